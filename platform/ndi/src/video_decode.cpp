#include "video_decode.h"

namespace ndi {

bool decode_speedhq(const std::uint8_t*, std::size_t, std::uint32_t, int, int, std::uint8_t*, std::size_t) {
    return false;
}

}  // namespace ndi
