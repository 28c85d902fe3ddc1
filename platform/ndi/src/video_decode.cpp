#include "video_decode.h"

#ifdef VOR_NDI_HAVE_SPEEDHQ
#include <speedhq/speedhq.h>
#endif

namespace ndi {

#ifdef VOR_NDI_HAVE_SPEEDHQ
bool decode_speedhq(const std::uint8_t* data, std::size_t size, std::uint32_t fourcc, int xres, int yres,
                    std::uint8_t* uyvy, std::size_t stride) {
    const auto chroma = speedhq::chroma_of_fourcc(fourcc);
    if (!chroma || xres % 2 != 0) return false;
    // Large pictures (the full stream) decode on a few threads; previews stay on the caller's.
    const int threads = static_cast<long long>(xres) * yres >= 1280 * 720 ? 4 : 1;
    return speedhq::decode_uyvy({data, size}, *chroma, xres, yres, uyvy, static_cast<std::ptrdiff_t>(stride),
                                threads) == speedhq::Result::ok;
}
#else
bool decode_speedhq(const std::uint8_t*, std::size_t, std::uint32_t, int, int, std::uint8_t*, std::size_t) {
    return false;
}
#endif

}  // namespace ndi
