// The 32-bit pixel buffer and DXT decoding.
#include "VelImage.h"

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using fixtures::TBytes;

void Put16(TBytes& B, std::size_t At, std::uint16_t V) { B[At] = std::uint8_t(V); B[At + 1] = std::uint8_t(V >> 8); }
void Put32(TBytes& B, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i)
    B[At + i] = std::uint8_t(V >> (8 * i));
}

// A DDS file of W x H with the given blocks (128-byte header).
TBytes MakeDDS(std::uint32_t FourCC, int W, int H, const TBytes& Blocks) {
  TBytes f(128 + Blocks.size(), 0);
  std::memcpy(f.data(), "DDS ", 4);
  std::copy(Blocks.begin(), Blocks.end(), f.begin() + 128);
  Put32(f, 4, 124);
  Put32(f, 12, std::uint32_t(H));
  Put32(f, 16, std::uint32_t(W));
  Put32(f, 84, FourCC);
  return f;
}

// A colour block: color0, color1, one index byte per row.
TBytes ColorBlock(std::uint16_t C0, std::uint16_t C1, std::uint32_t Indices) {
  TBytes b(8);
  Put16(b, 0, C0);
  Put16(b, 2, C1);
  Put32(b, 4, Indices);
  return b;
}

std::vector<std::uint32_t> DecodeBlock(std::uint32_t FourCC, const TBytes& Block) {
  TVelColor32 px[16];
  EXPECT_TRUE(DecodeDXTBlock(FourCC, Block.data(), px));
  std::vector<std::uint32_t> v;
  for (auto& p : px)
    v.push_back(p.Value());
  return v;
}

TEST(DXT, ColourModes) {
  // Pure red and pure blue in four-colour mode: the thirds between them, all opaque.
  auto four = DecodeBlock(FourCC_DXT1, ColorBlock(0xF800, 0x001F, 0xE4E4E4E4));  // row: 0 1 2 3
  EXPECT_EQ(four[0], 0xFFFF0000u);
  EXPECT_EQ(four[1], 0xFF0000FFu);
  EXPECT_EQ(four[2], 0xFFAA0055u);
  EXPECT_EQ(four[3], 0xFF5500AAu);
  // color0 <= color1: halfway colour and transparent black, also when the two are equal.
  auto three = DecodeBlock(FourCC_DXT1, ColorBlock(0x001F, 0xF800, 0xE4E4E4E4));
  EXPECT_EQ(three[2], 0xFF7F007Fu);
  EXPECT_EQ(three[3], 0u);
  auto equal = DecodeBlock(FourCC_DXT1, ColorBlock(0x07E0, 0x07E0, 0xFFFFFFFF));
  for (auto p : equal)
    EXPECT_EQ(p, 0u);
}

TEST(DXT, AlphaOfDXT3AndDXT5) {
  TBytes b3(16, 0);
  b3[0] = 0x1F;  // pixel 0 nibble 15, pixel 1 nibble 1
  TBytes c = ColorBlock(0xFFFF, 0x0000, 0);
  std::copy(c.begin(), c.end(), b3.begin() + 8);
  auto d3 = DecodeBlock(FourCC_DXT3, b3);
  EXPECT_EQ(d3[0] >> 24, 255u);
  // Colour halves of DXT3/DXT5 always have four colours, whatever the order of the end colours.
  TBytes b3c(16, 0);
  TBytes rev = ColorBlock(0x0000, 0xFFFF, 0xFFFFFFFF);
  std::copy(rev.begin(), rev.end(), b3c.begin() + 8);
  EXPECT_EQ(DecodeBlock(FourCC_DXT3, b3c)[0] & 0xFFFFFF, 0xAAAAAAu);
  EXPECT_EQ(d3[1] >> 24, 17u);
  EXPECT_EQ(d3[0] & 0xFFFFFF, 0xFFFFFFu);

  // alpha0 == alpha1: the six-value table; index k at pixel k for k = 0..7.
  TBytes b5(16, 0);
  b5[0] = b5[1] = 100;
  std::uint64_t bits = 0;
  for (int k = 0; k < 8; ++k)
    bits |= std::uint64_t(k) << (3 * k);
  for (int i = 0; i < 6; ++i)
    b5[2 + i] = std::uint8_t(bits >> (8 * i));
  std::copy(c.begin(), c.end(), b5.begin() + 8);
  auto d5 = DecodeBlock(FourCC_DXT5, b5);
  const unsigned want[8] = {100, 100, 100, 100, 100, 100, 0, 255};
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(d5[k] >> 24, want[k]) << k;
  // alpha0 > alpha1: the eight-value table.
  b5[0] = 255;
  b5[1] = 0;
  d5 = DecodeBlock(FourCC_DXT5, b5);
  const unsigned want8[8] = {255, 0, 218, 182, 145, 109, 72, 36};
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(d5[k] >> 24, want8[k]) << k;
}

// Largest difference of one channel between two pixel values.
int ChannelDiff(std::uint32_t A, std::uint32_t B) {
  int d = 0;
  for (int c = 0; c < 32; c += 8)
    d = std::max(d, std::abs(int((A >> c) & 255) - int((B >> c) & 255)));
  return d;
}

// Every DDS fixture decodes to ImageMagick's pixels, by DecodeDXT and pixel by pixel by GetPixel.
// The end colours expand as v x 255 div 31 (or 63), ImageMagick repeats the top bits: one step apart
// at most.
TEST(DXT, FixturesMatchImageMagick) {
  auto list = fixtures::List(".dds");
  ASSERT_GE(list.size(), 6u);
  for (auto& fx : list) {
    SCOPED_TRACE(fx.Name);
    TBytes file = fx.File(), ref = fx.Reference();
    ASSERT_EQ(ref.size(), std::size_t(fx.Width) * fx.Height * 4);
    TDIB32 dib;
    ASSERT_TRUE(dib.SetDDS(file.data(), fx.Width, fx.Height, int(file.size()), false));
    for (int y = 0; y < fx.Height; ++y)
      for (int x = 0; x < fx.Width; ++x) {
        std::uint32_t want;
        std::memcpy(&want, &ref[(std::size_t(y) * fx.Width + x) * 4], 4);
        ASSERT_LE(ChannelDiff(dib.GetPixel(x, y), want), 1) << x << "," << y;
      }
    std::vector<std::uint32_t> single;
    for (int y = 0; y < fx.Height; ++y)
      for (int x = 0; x < fx.Width; ++x)
        single.push_back(dib.GetPixel(x, y));
    ASSERT_TRUE(dib.DecodeDXT());
    EXPECT_FALSE(dib.IsDDS());
    EXPECT_EQ(dib.DataSize(), fx.Width * fx.Height * 4);
    EXPECT_EQ(0, std::memcmp(dib.Buffer(), single.data(), ref.size()));
    EXPECT_FALSE(dib.DecodeDXT());
  }
}

TEST(DXT, RefusedFiles) {
  TBytes blocks(8 * 4, 0);
  struct TCase { const char* What; TBytes File; int W, H; } cases[] = {
    {"not DXT", MakeDDS(0x31495441, 8, 8, blocks), 8, 8},
    {"blocks cut short", MakeDDS(FourCC_DXT1, 8, 12, blocks), 8, 12},
    {"header size beyond the file", [&] { auto f = MakeDDS(FourCC_DXT1, 8, 8, blocks); Put32(f, 4, 0xFFFFFFF0); return f; }(), 8, 8},
    {"too short for a header", TBytes(60, 0), 8, 8},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.What);
    TDIB32 dib;
    ASSERT_TRUE(dib.SetDDS(c.File.data(), c.W, c.H, int(c.File.size()), false));
    EXPECT_FALSE(dib.DecodeDXT());
    EXPECT_TRUE(dib.IsDDS());
    EXPECT_EQ(dib.DataSize(), int(c.File.size()));
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x)
        dib.GetPixel(x, y);  // no read past the file
  }
}

TEST(DIB32, SetSizeReusesLargeEnoughBuffers) {
  TDIB32 dib;
  EXPECT_FALSE(dib.SetSize(0, 5, 0));
  EXPECT_FALSE(dib.SetSize(5, -1, 0));
  EXPECT_FALSE(dib.SetSize(40000, 40000, 0));  // above the limit
  EXPECT_EQ(dib.Buffer(), nullptr);
  ASSERT_TRUE(dib.SetSize(4, 4, 0));
  EXPECT_EQ(dib.DataSize(), 64);
  dib.Buffer()[0] = 7;
  std::uint8_t* first = dib.Buffer();
  ASSERT_TRUE(dib.SetSize(2, 2, 0));  // smaller: same memory, contents kept
  EXPECT_EQ(dib.Buffer(), first);
  EXPECT_EQ(dib.Buffer()[0], 7);
  EXPECT_EQ(dib.BufferSize(), 64);
  EXPECT_EQ(dib.DataSize(), 16);
  ASSERT_TRUE(dib.SetSize(8, 8, 0));
  EXPECT_EQ(dib.BufferSize(), 256);
  EXPECT_EQ(dib.Buffer()[0], 0);
  EXPECT_EQ(dib.GetPixel(8, 0), 0u);
  EXPECT_EQ(dib.GetPixel(0, -1), 0u);
}

TEST(DIB32, MemoryImportBorrows) {
  std::vector<std::uint32_t> lender(6, 0x11223344);
  {
    TDIB32 dib;
    ASSERT_TRUE(dib.SetSize(10, 10, 0));
    EXPECT_FALSE(dib.LoadFromBits(lender.data(), 3, 2, 24, false, true, false, nullptr, true));
    ASSERT_TRUE(dib.LoadFromBits(lender.data(), 3, 2, 32, false, true, false, nullptr, true));
    EXPECT_EQ(dib.Buffer(), reinterpret_cast<std::uint8_t*>(lender.data()));
    EXPECT_FALSE(dib.BufferIsMine());
    EXPECT_EQ(dib.GetPixel(2, 1), 0x11223344u);
    ASSERT_TRUE(dib.SetSize(2, 3, 0));  // fits the borrowed memory: written in place
    EXPECT_EQ(dib.Buffer(), reinterpret_cast<std::uint8_t*>(lender.data()));
    ASSERT_TRUE(dib.SetSize(5, 5, 0));  // does not: an own buffer
    EXPECT_TRUE(dib.BufferIsMine());
  }
  EXPECT_EQ(lender[5], 0x11223344u);  // still the caller's, not freed
}

// Row pitches and conversions of LoadFromBits for each bit count.
TEST(DIB32, LoadFromBitsConversions) {
  // 24-bit, width 1, two rows: rows 4 bytes apart even without DWordAlign; FlipY reverses rows.
  const std::uint8_t rgb24[] = {1, 2, 3, 0xEE, 4, 5, 6};
  TDIB32 dib;
  ASSERT_TRUE(dib.LoadFromBits(rgb24, 1, 2, 24, true, true, false, nullptr, false));
  EXPECT_EQ(dib.GetPixel(0, 0), 0xFF060504u);
  EXPECT_EQ(dib.GetPixel(0, 1), 0xFF030201u);
  EXPECT_EQ(TDIB32::SourceBytes(1, 2, 24, false), 7);

  // 16-bit 1:5:5:5: 0x7FFF is white, bit 15 ignored; alpha 0 without OpaqueAlpha.
  const std::uint8_t rgb16[] = {0xFF, 0xFF, 0x1F, 0x00};
  ASSERT_TRUE(dib.LoadFromBits(rgb16, 2, 1, 16, false, false, false, nullptr, false));
  EXPECT_EQ(dib.GetPixel(0, 0), 0x00FFFFFFu);
  EXPECT_EQ(dib.GetPixel(1, 0), 0x000000FFu);

  // 4-bit, width 5: rows 3 bytes apart, or 4 with DWordAlign; high nibble first; an index beyond
  // the palette leaves the pixel as it was.
  const std::uint8_t pal[] = {10, 20, 30, 0, 40, 50, 60, 0};
  TDIB32PaletteInfo info{4, 2, pal};
  const std::uint8_t nib[] = {0x01, 0x10, 0x20, 0x10, 0x01, 0x00, 0x99, 0x10};
  ASSERT_TRUE(dib.LoadFromBits(nib, 5, 2, 4, false, true, false, &info, false));
  EXPECT_EQ(dib.GetPixel(1, 0), 0xFF3C3228u);
  EXPECT_EQ(dib.GetPixel(2, 0), 0xFF3C3228u);
  EXPECT_EQ(dib.GetPixel(4, 0), 0u);  // index 2 >= Count
  EXPECT_EQ(dib.GetPixel(0, 1), 0xFF3C3228u);  // 0x10 at offset 3
  TDIB32 aligned;
  ASSERT_TRUE(aligned.LoadFromBits(nib, 5, 2, 4, false, true, true, &info, false));
  EXPECT_EQ(aligned.GetPixel(0, 1), 0xFF1E140Au);  // 0x01 at offset 4: index 0
  EXPECT_EQ(aligned.GetPixel(1, 1), 0xFF3C3228u);

  // 8-bit with 3-byte entries.
  const std::uint8_t pal3[] = {1, 2, 3, 4, 5, 6};
  TDIB32PaletteInfo info3{3, 2, pal3};
  const std::uint8_t idx[] = {1, 0};
  ASSERT_TRUE(dib.LoadFromBits(idx, 2, 1, 8, false, true, false, &info3, false));
  EXPECT_EQ(dib.GetPixel(0, 0), 0xFF060504u);

  // Refused after SetSize: the new size stays.
  EXPECT_FALSE(dib.LoadFromBits(idx, 7, 3, 8, false, true, false, nullptr, false));
  EXPECT_EQ(dib.Width(), 7);
  EXPECT_FALSE(dib.LoadFromBits(idx, 1, 1, 12, false, true, false, nullptr, false));
}

}  // namespace
