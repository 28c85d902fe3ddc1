#pragma once
// UYVY test pictures and the conversion the viewer promises for them: Y' = 1.164 (Y - 16/255),
// R = Y' + 1.793 V', G = Y' - 0.534 V' - 0.213 U', B = Y' + 2.115 U' (U', V' centred on 0.5).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

// One packed texel: two picture pixels sharing U and V.
struct TUYVYPair {
  std::uint8_t Y0, Y1, U, V;
};

// As stored in memory: U, Y0, V, Y1 (the B, G, R, A bytes of a 32-bit texel).
inline std::uint32_t PackUYVY(const TUYVYPair& P) {
  return std::uint32_t(P.U) | std::uint32_t(P.Y0) << 8 | std::uint32_t(P.V) << 16 | std::uint32_t(P.Y1) << 24;
}

// The opaque $AARRGGBB colour the conversion gives for one pixel.
inline std::uint32_t ExpectedRGB(std::uint8_t Y, std::uint8_t U, std::uint8_t V) {
  const double y = 1.164 * (Y / 255.0 - 16.0 / 255.0), u = U / 255.0 - 0.5, v = V / 255.0 - 0.5;
  const auto byte = [](double c) { return std::uint32_t(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
  return 0xFF000000u | byte(y + 1.793 * v) << 16 | byte(y - 0.534 * v - 0.213 * u) << 8 | byte(y + 2.115 * u);
}

// Largest difference of the four channels of two $AARRGGBB colours.
inline int ChannelDistance(std::uint32_t A, std::uint32_t B) {
  int d = 0;
  for (int shift = 0; shift < 32; shift += 8)
    d = std::max(d, std::abs(int((A >> shift) & 0xFF) - int((B >> shift) & 0xFF)));
  return d;
}

// 75% colour bars (white, yellow, cyan, green, magenta, red, blue, black) in studio-range YUV, each
// pair with a second luma a little apart so the two pixels of a texel are told apart.
inline std::vector<TUYVYPair> ColourBars() {
  return {{180, 170, 128, 128}, {162, 150, 44, 142}, {131, 140, 156, 44}, {112, 100, 72, 58},
          {84, 95, 184, 198},   {65, 75, 100, 212},  {35, 45, 212, 114},  {16, 30, 128, 128}};
}
