#pragma once

#include <cstddef>
#include <cstdint>

namespace ndi {

// Decodes one SpeedHQ frame into UYVY rows `stride` bytes apart; false when the frame does not
// decode (or no decoder is built in).
bool decode_speedhq(const std::uint8_t* data, std::size_t size, std::uint32_t fourcc, int xres, int yres,
                    std::uint8_t* uyvy, std::size_t stride);

}  // namespace ndi
