// DDS files decoded for textures: formats, faces, mip levels and their completion, and files that
// lie about their sizes.
#include "DelDX11_DDS.h"
#include "DDSTestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using dds_test::Bytes;
using dds_test::MakeDDS;

// Each level of the DXT1 file is filled with its own solid colour, SolidColour(mip), so this test
// checks that each level's texels are read from that level's place in the file.
TEST(DDS, DxtLevelsLandWhereTheFileKeepsThem) {
  // 8 x 4 with its full chain (8x4, 4x2, 2x1, 1x1), each level one solid colour.
  const Bytes file = MakeDDS(dds_test::kDXT1, 8, 4, 4, 1, dds_test::SolidDXT1Levels);
  TDDSImage image;
  ASSERT_TRUE(DecodeDDS(file.data(), file.size(), image));
  ASSERT_EQ(image.Levels, 4);
  EXPECT_EQ(image.Faces, 1);
  for (int mip = 0; mip < 4; ++mip) {
    const TDDSLevel& level = image.Level(0, mip);
    // Sizes halve at each level but never drop below 1: at mip 3 the width is 8 >> 3 = 1 and the
    // height is max(1, 4 >> 3) = 1.
    EXPECT_EQ(level.Width, std::max(1, 8 >> mip));
    EXPECT_EQ(level.Height, std::max(1, 4 >> mip));
    const std::uint32_t expected = dds_test::SolidColour(mip);
    // Each decoded texel takes 4 bytes and is read as one uint32, so it can be compared with the
    // expected value directly.
    for (std::size_t i = 0; i < level.Texels.size(); i += 4) {
      std::uint32_t texel;
      std::memcpy(&texel, &level.Texels[i], 4);
      ASSERT_EQ(texel, expected) << "level " << mip << " texel " << i / 4;
    }
  }
}

TEST(DDS, UncompressedChannelOrders) {
  struct Case {
    const char* name;
    std::uint32_t bits, r, g, b, a;
    Bytes pixel;
    std::uint32_t expected;  // $AARRGGBB
  };
  // Each case gives the bit count and the red, green, blue and alpha masks. For BGRA, the bytes 10
  // 20 30 40 read with red mask 0xFF0000 give red 0x30, green 0x20, blue 0x10 and alpha 0x40,
  // which is 0x40302010. A zero alpha mask gives an opaque 0xFF alpha.
  const Case cases[] = {
      {"BGRA", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, {0x10, 0x20, 0x30, 0x40}, 0x40302010},
      {"RGBA", 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, {0x10, 0x20, 0x30, 0x40}, 0x40102030},
      {"BGRX: opaque", 32, 0xFF0000, 0xFF00, 0xFF, 0, {0x10, 0x20, 0x30, 0x40}, 0xFF302010},
      {"BGR 24", 24, 0xFF0000, 0xFF00, 0xFF, 0, {0x10, 0x20, 0x30}, 0xFF302010},
  };
  for (const Case& c : cases) {
    const Bytes file = dds_test::MakeRGB(c.bits, c.r, c.g, c.b, c.a, c.pixel);
    TDDSImage image;
    ASSERT_TRUE(DecodeDDS(file.data(), file.size(), image)) << c.name;
    std::uint32_t texel;
    std::memcpy(&texel, image.Level(0, 0).Texels.data(), 4);
    EXPECT_EQ(texel, c.expected) << c.name;
  }
  // A 16-bit layout with these masks is expected to be refused.
  const Bytes fiveSixFive = dds_test::MakeRGB(16, 0xF800, 0x7E0, 0x1F, 0, {0, 0});
  TDDSImage image;
  EXPECT_FALSE(DecodeDDS(fiveSixFive.data(), fiveSixFive.size(), image));
}

TEST(DDS, CubeMapsNeedAllSixFaces) {
  const Bytes cube = MakeDDS(dds_test::kDXT1, 4, 4, 1, 6, dds_test::SolidDXT1Levels);
  TDDSImage image;
  ASSERT_TRUE(DecodeDDS(cube.data(), cube.size(), image));
  EXPECT_EQ(image.Faces, 6);
  EXPECT_EQ(image.Images.size(), 6u);
  Bytes fiveFaces = cube;
  // The decoder refuses a cube that is missing a face.
  fiveFaces[113] &= ~0x80;  // one face flag off
  EXPECT_FALSE(DecodeDDS(fiveFaces.data(), fiveFaces.size(), image));
}

TEST(DDS, RefusesFilesThatLieAboutTheirSizes) {
  const Bytes valid = MakeDDS(dds_test::kDXT5, 8, 8, 4, 1, dds_test::SolidDXT1Levels);
  // put overwrites four bytes at a given offset with v, in the host's byte order.
  const auto put = [](Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    bool ok;
  };
  // A mip count beyond what an 8x8 image can have is cut down to the full chain rather than
  // refused. A count that fits but whose data has been cut short is refused.
  const Case cases[] = {
      {"valid", [](Bytes&) {}, true},
      {"one byte short", [](Bytes& b) { b.pop_back(); }, false},
      {"header only", [](Bytes& b) { b.resize(128); }, false},
      {"not DDS", [](Bytes& b) { b[0] = 'X'; }, false},
      {"width 0x7FFFFFFF", [&](Bytes& b) { put(b, 16, 0x7FFFFFFF); }, false},
      {"height 0", [&](Bytes& b) { put(b, 12, 0); }, false},
      {"header size pointing past the end", [&](Bytes& b) { put(b, 4, 0xFFFFFFF0); }, false},
      {"header size too small", [&](Bytes& b) { put(b, 4, 4); }, false},
      {"unknown FourCC", [&](Bytes& b) { put(b, 84, 0x31545845); }, false},
      {"mip count beyond the chain is capped", [&](Bytes& b) { put(b, 28, 0xFFFFFFFF); }, true},
      {"more levels than the data", [&](Bytes& b) { put(b, 28, 4); b.resize(b.size() - 16); }, false},
  };
  for (const Case& c : cases) {
    Bytes file = valid;
    c.change(file);
    TDDSImage image;
    EXPECT_EQ(DecodeDDS(file.data(), file.size(), image), c.ok) << c.name;
  }
}

// The file is changed at random 3000 times: one to three bytes are overwritten within the first
// 132, and one time in four the file is cut short. The test passes when nothing crashes, whatever
// DecodeDDS returns.
TEST(DDS, MutatedFilesNeverReadOutside) {
  const Bytes valid = MakeDDS(dds_test::kDXT5, 8, 8, 4, 1, dds_test::SolidDXT1Levels);
  std::uint32_t state = 12345;
  // This linear congruential generator has a fixed seed, so every run makes the same changes. The
  // shift drops its weakest low bits.
  const auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };
  for (int n = 0; n < 3000; ++n) {
    Bytes file = valid;
    for (int e = 0; e < 1 + int(next() % 3); ++e) {
      const std::size_t at = next() % 132;
      file[at] = std::uint8_t(next());
    }
    if (next() % 4 == 0)
      file.resize(next() % file.size());
    TDDSImage image;
    // CompleteMipChain only runs on images that DecodeDDS accepted.
    if (DecodeDDS(file.data(), file.size(), image))
      CompleteMipChain(image);
  }
}

TEST(DDS, CompletingTheChainAveragesEachLevel) {
  // The count goes on until both sides reach 1: 32x16 gives 32, 16, 8, 4, 2, 1, so 6 levels, and
  // 5x3 gives 5x3, 2x1, 1x1, so 3.
  EXPECT_EQ(FullMipCount(1, 1), 1);
  EXPECT_EQ(FullMipCount(32, 16), 6);
  EXPECT_EQ(FullMipCount(5, 3), 3);
  TDDSImage image;
  image.Width = 4;
  image.Height = 2;
  image.Faces = 1;
  image.Levels = 1;
  TDDSLevel top{4, 2, {}};
  // Texel i has i*10 in its first byte, so row 0 holds 0 to 30 and row 1 holds 40 to 70. The other
  // bytes are the same in every texel.
  for (int i = 0; i < 8; ++i)
    top.Texels.insert(top.Texels.end(), {std::uint8_t(i * 10), 0, 255, 4});
  image.Images.push_back(top);
  CompleteMipChain(image);
  ASSERT_EQ(image.Levels, 3);
  EXPECT_EQ(image.Level(0, 1).Width, 2);
  EXPECT_EQ(image.Level(0, 1).Height, 1);
  EXPECT_EQ(image.Level(0, 1).Texels[0], 25);  // (0 + 10 + 40 + 50) / 4
  EXPECT_EQ(image.Level(0, 1).Texels[4], 45);  // (20 + 30 + 60 + 70) / 4
  // Level 2 is 1x1: (25 + 45) / 2 = 35, and a byte that is 255 in every texel stays 255.
  EXPECT_EQ(image.Level(0, 2).Texels[0], 35);
  EXPECT_EQ(image.Level(0, 2).Texels[2], 255);
}

}  // namespace
