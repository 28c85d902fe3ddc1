/*
 * Draws the test picture into a UYVY byte buffer and makes the tone's samples, which the test
 * sender sends and the receive checker rebuilds to compare. draw_bars sizes the buffer to width ×
 * height × 2 bytes. draw_dark_margins and draw_mark then write into that buffer without resizing,
 * so they must come after it. Every 4-byte group (U, Y, V, Y) covers two pixels, which is why
 * every writer steps x by two and keeps x even.
 */
#include "pattern.h"

#include <cmath>
#include <string>

namespace ndi_tools {

namespace {
// Y, U, V of the eight bars (white, yellow, cyan, green, magenta, red, blue, black), studio range.
constexpr std::uint8_t bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                     {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
// 3x5 digits, one 3-bit group per row, top row in the highest bits.
constexpr std::uint16_t digits[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};
}  // namespace

void draw_bars(std::vector<std::uint8_t>& f, int w, int h, long frame) {
    f.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 2);
    // The bars slide 4 pixels per frame and wrap at the width: with w = 1280, frame 400 gives 1600
    // % 1280 = 320.
    const int shift = static_cast<int>(frame * 4 % w);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = f.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 2;
        for (int x = 0; x < w; x += 2) {
            // The pair's left pixel picks one of eight equal-width bars: x = 0 with shift 320 and
            // w = 1280 gives 320 × 8 / 1280 = 2, the third bar.
            const auto& c = bars[((x + shift) % w) * 8 / w];
            row[x * 2 + 0] = c[1];
            row[x * 2 + 1] = c[0];
            row[x * 2 + 2] = c[2];
            row[x * 2 + 3] = c[0];
        }
    }
    const std::string text = std::to_string(frame);
    // The digit block size grows with the height but never drops below 2: h = 720 gives 18.
    const int scale = h / 40 > 2 ? h / 40 : 2;
    for (std::size_t d = 0; d < text.size(); ++d)
        for (int gy = 0; gy < 5 * scale; ++gy)
            for (int gx = 0; gx < 4 * scale; gx += 2) {
                // Each digit takes 4 × scale columns, three lit columns and a gap, after a margin
                // of 2 × scale. x is rounded down to even so each write fills a whole pixel pair.
                const int x = (scale * 2 + static_cast<int>(d) * 4 * scale + gx) & ~1, y = scale * 2 + gy;
                // Clips a counter too long or tall for the picture instead of writing past the
                // buffer.
                if (x + 1 >= w || y >= h) continue;
                const int col = gx / scale, line = gy / scale;
                // col 3 is the gap and is never lit. The top row's left column reads bit 14, and
                // each row down is three bits lower.
                const bool on = col < 3 && ((digits[text[d] - '0'] >> (14 - line * 3 - col)) & 1);
                std::uint8_t* p = f.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 2;
                p[0] = 128;
                p[2] = 128;
                // Neutral chroma (128) with equal luma in both pixels gives plain white or black.
                p[1] = p[3] = on ? 235 : 16;
            }
}

namespace {
// Pixels [x0, x1) x [y0, y1) black; x0 even.
void fill_black(std::vector<std::uint8_t>& f, int w, int x0, int y0, int x1, int y1) {
    // Writes into an existing w-wide buffer; an odd x0 would split a U/Y/V/Y group.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; x += 2) {
            std::uint8_t* p = f.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 2;
            p[0] = p[2] = 128;
            p[1] = p[3] = 16;
        }
}
}  // namespace

void draw_dark_margins(std::vector<std::uint8_t>& f, int w, int h) {
    // h = 720 gives bottom = 720 − 108 = 612, where the full-width band starts.
    const int bottom = h - h * 15 / 100;
    // The left band is rounded to an even width: w = 1280 gives (161) & ~1 = 160 pixels, running
    // from row 144 to 612.
    fill_black(f, w, 0, h / 5, (w / 8 + 1) & ~1, bottom);
    fill_black(f, w, 0, bottom, w, h);
}

void draw_mark(std::vector<std::uint8_t>& f, int w, int h, int number) {
    const int left = w / 8, right = w - w / 8, top = h * 70 / 100, bottom = h * 84 / 100;
    for (int y = top; y < bottom; ++y)
        for (int x = left & ~1; x < right; x += 2) {
            // The block index runs from 0 at left to mark_bits − 1 near right. With w = 1280 (left
            // 160, span 960), x = 320 gives 160 × 6 / 960 = 1.
            const int bit = (x - left) * mark_bits / (right - left);
            const bool on = (number >> (mark_bits - 1 - bit)) & 1;
            std::uint8_t* p = f.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 2;
            p[0] = p[2] = 128;
            p[1] = p[3] = on ? 235 : 16;
        }
}

std::int32_t tone_sample(long long index, double amplitude) {
    const double t = static_cast<double>(index) / tone_rate;
    // The phase depends only on the sample index, so blocks made one after another join without a
    // jump. Amplitude 0.25 peaks near 2^29.
    return static_cast<std::int32_t>(std::lround(std::sin(2 * 3.14159265358979323846 * 1000 * t) * amplitude * 2147483647.0));
}

}  // namespace ndi_tools
