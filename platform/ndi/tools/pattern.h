// The test picture and tone that the test sender makes and the receive checker expects.
#pragma once

#include <cstdint>
#include <vector>

namespace ndi_tools {

// Moving colour bars with the frame number in the top left corner, UYVY, width even.
void draw_bars(std::vector<std::uint8_t>& uyvy, int width, int height, long frame);
// Sample `index` of a 1 kHz tone at 48 kHz, a quarter of full scale, as 32-bit integers.
std::int32_t tone_sample(long long index);
constexpr int tone_rate = 48000;

}  // namespace ndi_tools
