#pragma once
// DDS files made in memory for the tests: DXT levels of one solid colour each (so a level read from
// the wrong place shows), and one-pixel uncompressed files.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dds_test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kDXT1 = 0x31545844, kDXT5 = 0x35545844;

// A distinct 5:6:5 colour per mip level, and what it decodes to.
inline std::uint16_t Solid565(int Mip) {
  const std::uint16_t colours[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410, 0x0000};
  return colours[Mip % 6];
}
inline std::uint32_t SolidColour(int Mip) {
  const std::uint32_t c = Solid565(Mip);
  const std::uint32_t r = ((c >> 11) & 31) * 255 / 31, g = ((c >> 5) & 63) * 255 / 63, b = (c & 31) * 255 / 31;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// Blocks of one level: colour0 = colour1, every index 0; DXT5 alpha 255 throughout.
inline Bytes SolidDXT1Levels(std::uint32_t FourCC, int W, int H, int Mip) {
  const int blocks = ((W + 3) / 4) * ((H + 3) / 4);
  Bytes block;
  if (FourCC == kDXT5)
    block = {255, 255, 0, 0, 0, 0, 0, 0};
  const std::uint16_t c = Solid565(Mip);
  const Bytes colour = {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c), std::uint8_t(c >> 8), 0, 0, 0, 0};
  block.insert(block.end(), colour.begin(), colour.end());
  Bytes out;
  for (int i = 0; i < blocks; ++i)
    out.insert(out.end(), block.begin(), block.end());
  return out;
}

inline void Put(Bytes& B, std::size_t At, std::uint32_t V) { std::memcpy(&B[At], &V, 4); }

inline Bytes Header(int W, int H, int Mips) {
  Bytes file(128, 0);
  std::memcpy(file.data(), "DDS ", 4);
  Put(file, 4, 124);
  Put(file, 8, 0x1007 | (Mips > 1 ? 0x20000 : 0));
  Put(file, 12, std::uint32_t(H));
  Put(file, 16, std::uint32_t(W));
  Put(file, 28, std::uint32_t(Mips));
  Put(file, 76, 32);
  Put(file, 108, 0x1000);
  return file;
}

template <class LevelFn>
Bytes MakeDDS(std::uint32_t FourCC, int W, int H, int Mips, int Faces, LevelFn Level) {
  Bytes file = Header(W, H, Mips);
  Put(file, 80, 0x4);
  Put(file, 84, FourCC);
  if (Faces == 6)
    Put(file, 112, 0x200 | 0xFC00);
  for (int face = 0; face < Faces; ++face)
    for (int mip = 0; mip < Mips; ++mip) {
      const Bytes level = Level(FourCC, std::max(1, W >> mip), std::max(1, H >> mip), mip);
      file.insert(file.end(), level.begin(), level.end());
    }
  return file;
}

// A 1 x 1 uncompressed file with those masks (an alpha mask turns the alpha flag on).
inline Bytes MakeRGB(std::uint32_t Bits, std::uint32_t R, std::uint32_t G, std::uint32_t B, std::uint32_t A,
                     const Bytes& Pixel) {
  Bytes file = Header(1, 1, 1);
  Put(file, 80, 0x40 | (A ? 0x1 : 0));
  Put(file, 88, Bits);
  Put(file, 92, R);
  Put(file, 96, G);
  Put(file, 100, B);
  Put(file, 104, A);
  file.insert(file.end(), Pixel.begin(), Pixel.end());
  return file;
}

}  // namespace dds_test
