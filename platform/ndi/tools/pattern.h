// The test picture and tone that the test sender makes and the receive checker expects.
#pragma once

#include <cstdint>
#include <vector>

namespace ndi_tools {

// Moving colour bars with the frame number in the top left corner, UYVY, width even.
void draw_bars(std::vector<std::uint8_t>& uyvy, int width, int height, long frame);
// A number (0..63) that tells one source's picture from another's, stamped over the bars: a row of
// six blocks, white for a 1 bit and black for a 0, most significant first. The row spans columns
// 1/8 to 7/8 of the width and rows 70 % to 84 % of the height, clear of the counter at the top and
// the middle of the picture, so it keeps its place at any scale.
void draw_mark(std::vector<std::uint8_t>& uyvy, int width, int height, int number);
constexpr int mark_bits = 6;
// Blacks out the picture's left eighth below the counter (from 1/5 of the height down) and its bottom
// 15 %, clear of the counter and the mark: where a viewer draws a level meter and a caption over
// the picture, so that a test reads them on a black ground that no bar passes through.
void draw_dark_margins(std::vector<std::uint8_t>& uyvy, int width, int height);
// Sample `index` of a 1 kHz tone at 48 kHz, `amplitude` of full scale (a quarter, -12 dB, unless
// told), as 32-bit integers.
std::int32_t tone_sample(long long index, double amplitude = 0.25);
constexpr int tone_rate = 48000;

}  // namespace ndi_tools
