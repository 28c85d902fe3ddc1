/*
 * Tests the platform-independent helpers of Fnc, Graphics and StringList against expected outputs.
 * The areas covered are colour bytes, file names, number and address parsing, fixed buffers,
 * rectangles, decibel gain, audio resampling, bitmap alpha, tint and copy, trimmed comparison and
 * natural sorting. Most tests loop over a const array of cases and tag each failure with its
 * input, so a failing row can be found. No test shares state with another; each builds its own
 * buffers and bitmaps.
 */
#include "Fnc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

// For 0xFF112233, byte 0 (0x33) and byte 2 (0x11) change places, 0x22 stays and the top 0xFF is
// cleared, giving 0x00332211. Both directions are expected to map every input to the same output.
TEST(ColorBytes, SwapsExchangeRedAndBlueAndClearTheTopByte) {
  struct TCase {
    std::uint32_t In, Out;
  };
  const TCase cases[] = {
      {0xFF112233u, 0x00332211u},
      {0x00000000u, 0x00000000u},
      {0x000000FFu, 0x00FF0000u},
      {0x80FF00FFu, 0x00FF00FFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RGBToBGR(c.In), c.Out) << std::hex << c.In;
    EXPECT_EQ(BGRToRGB(c.In), c.Out) << std::hex << c.In;
  }
}

TEST(ColorBytes, PackAndSplitAreInverse) {
  // These checks run at compile time, so PackColorBytes and ColorByte2 must stay constexpr. The
  // first argument lands in the lowest byte, so (1, 2, 3) packs to 0x030201.
  static_assert(PackColorBytes(1, 2, 3) == 0x030201u);
  static_assert(ColorByte2(PackColorBytes(1, 2, 3)) == 3);
  const std::uint32_t value = 0xA1B2C3D4u;
  EXPECT_EQ(ColorByte0(value), 0xD4);
  EXPECT_EQ(ColorByte1(value), 0xC3);
  EXPECT_EQ(ColorByte2(value), 0xB2);
  // Only three bytes are split and packed back, so the top byte 0xA1 is lost and the round trip
  // gives 0x00B2C3D4.
  EXPECT_EQ(PackColorBytes(ColorByte0(value), ColorByte1(value), ColorByte2(value)), 0x00B2C3D4u);
}

}  // namespace

namespace {

// Either slash ends a directory, and so does a drive colon. Only the last dot after that splits
// the name, so dots in "d.x" or "dir.ext" are ignored and "a.b.c" gives name "a.b". A leading dot
// stays in the name and also yields an extension. A trailing dot gives an empty extension.
TEST(FileNames, NameAndExtensionParts) {
  struct TCase {
    std::u16string In, Name, Ext;
  };
  const TCase cases[] = {
      {u"C:\\a\\.hidden", u".hidden", u"hidden"},
      {u"C:\\a\\b.", u"b", u""},
      {u"C:\\d.x\\a.b.c", u"a.b", u"c"},
      {u"x.tar.gz", u"x.tar", u"gz"},
      {u"C:\\dir.ext\\abc", u"abc", u""},
      {u"D:name.txt", u"name", u"txt"},
      {u"some/where/clip.MP4", u"clip", u"MP4"},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileNameOnly(c.In), c.Name);
    EXPECT_EQ(ExtractFileExtNoDot(c.In), c.Ext);
  }
  // Passing true adds the *.ts and *.tp patterns to the end of the fixed list.
  EXPECT_EQ(GetVideoFileFilter(false), u"*.avi;*.mpg;*.mpeg;*.mp4;*.wmv;*.mov;*.mkv;*.divx");
  EXPECT_EQ(GetVideoFileFilter(true), u"*.avi;*.mpg;*.mpeg;*.mp4;*.wmv;*.mov;*.mkv;*.divx;*.ts;*.tp");
}

TEST(TextAndNumbers, SignAndFirstNumber) {
  EXPECT_EQ(Sign(2.5f), 1);
  EXPECT_EQ(Sign(-0.001f), -1);
  EXPECT_EQ(Sign(0.0f), 0);
  // NaN is neither above nor below zero, so it is expected to give 0.
  EXPECT_EQ(Sign(std::nanf("")), 0);

  struct TCase {
    std::u16string In;
    std::int32_t Out;
  };
  // Only the first run of digits counts: in "ab2.10" the dot ends it at 2. Without digits the
  // fallback -1 comes back. The value accumulates in 32 bits, so 4294967297 (2^32 + 1) becomes 1
  // and 2147483648 becomes the lowest int32.
  const TCase cases[] = {
      {u"ab12c34", 12}, {u"ab2.10", 2}, {u"COM7", 7}, {u"no digits", -1}, {u"", -1},
      {u"x4294967297", 1},  // wraps at 32 bits
      {u"2147483648", -2147483647 - 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtractFirstNumber(c.In, -1), c.Out);
}

TEST(TextAndNumbers, FixedBuffersAndZeroedBlocks) {
  char buffer[6];
  std::memset(buffer, 'x', sizeof buffer);
  // At most the count is copied. When the source fills it, no zero is added, so "abcd" is followed
  // by the old 'x' bytes.
  EXPECT_TRUE(StrToFixedBuffer(buffer, "abcdef", 4));
  EXPECT_EQ(std::string(buffer, 6), "abcdxx");  // exactly four bytes, no terminating zero
  // A shorter source is zero-padded up to the count: "ab" with 5 zeroes bytes 2 to 4 and leaves
  // byte 5 untouched.
  EXPECT_TRUE(StrToFixedBuffer(buffer, "ab", 5));
  EXPECT_EQ(std::string(buffer, 6), std::string("ab\0\0\0x", 6));
  // A count of 0 still succeeds; only the null buffer is refused.
  EXPECT_TRUE(StrToFixedBuffer(buffer, "ab", 0));
  EXPECT_FALSE(StrToFixedBuffer(nullptr, "ab", 4));

  // Zero and negative sizes give null. Otherwise the block is zero-filled and is released with
  // std::free.
  EXPECT_EQ(AllocZeroed(0), nullptr);
  EXPECT_EQ(AllocZeroed(-3), nullptr);
  auto* block = static_cast<unsigned char*>(AllocZeroed(100));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(std::all_of(block, block + 100, [](unsigned char b) { return b == 0; }));
  std::free(block);

  int object = 0;
  // MakeMethod stores both pointers as given; any function address can serve as the code part.
  const TMethod method = MakeMethod(reinterpret_cast<void*>(&AllocZeroed), &object);
  EXPECT_EQ(method.Data, &object);
  EXPECT_EQ(method.Code, reinterpret_cast<void*>(&AllocZeroed));
}

TEST(Rectangles, ContainmentAndOverlap) {
  const TRect outer{0, 0, 10, 10};
  struct TCase {
    TRect Inner;
    bool Whole, Touching;
  };
  // Each rectangle is left, top, right, bottom, with inclusive edges. With true the inner must lie
  // wholly inside; with false a shared edge is enough. So {10, 0, 20, 10} touches at x = 10, while
  // {11, 0, 20, 10} and one ending at y = -1 do not.
  const TCase cases[] = {
      {{0, 0, 10, 10}, true, true},     {{2, 2, 5, 5}, true, true},     {{10, 0, 20, 10}, false, true},
      {{5, 5, 15, 15}, false, true},    {{11, 0, 20, 10}, false, false}, {{0, -5, 10, -1}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RectContains(c.Inner, outer, true), c.Whole) << c.Inner.Left << "," << c.Inner.Top;
    EXPECT_EQ(RectContains(c.Inner, outer, false), c.Touching) << c.Inner.Left << "," << c.Inner.Top;
  }
}

TEST(TextAndNumbers, IPv4AddressesAreStrictDottedQuads) {
  struct TCase {
    std::u16string In;
    bool Valid;
  };
  const TCase cases[] = {
      {u"192.168.1.1", true}, {u"10.0.0.1", true},    {u"255.255.255.255", true}, {u"0.0.0.1", true},
      {u"0.0.0.0", false},    {u"1.2.3", false},      {u"1.2.3.4.5", false},      {u"1.2.3.256", false},
      {u"a.b.c.d", false},    {u"1.2.3.", false},     {u".1.2.3", false},         {u"1..2.3", false},
      {u" 1.2.3.4", false},   {u"1.2.3.4 ", false},   {u"+1.2.3.4", false},       {u"1.2.3.-4", false},
      {u"010.1.1.1", false},  {u"0x1.2.3.4", false},  {u"1.2.3.1000", false},     {u"\"1.2.3.4\"", false},
      {u"", false},           {u"1.2.3.4\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsValidIPv4(c.In), c.Valid) << std::string(c.In.begin(), c.In.end());
}

TEST(Audio, GainInDecibels) {
  // The value is scaled by 10^(dB / 20): -6 dB gives about 0.501, +20 dB turns 2 into 20, and
  // minus infinity gives exactly 0.
  EXPECT_DOUBLE_EQ(ApplyGainDB(0, 1), 1);
  EXPECT_NEAR(ApplyGainDB(-6, 1), 0.501, 0.001);
  EXPECT_EQ(ApplyGainDB(-std::numeric_limits<double>::infinity(), 1), 0);
  EXPECT_DOUBLE_EQ(ApplyGainDB(20, 2), 20);
}

TEST(Audio, LinearResamplingInterpolatesBetweenNeighbours) {
  struct TCase {
    std::vector<double> Src, Expected;
  };
  // Output i is read at source position i * srcCount / dstCount, interpolated, and held at the
  // last sample beyond it. Three samples to six step by 0.5, so position 2.5 gives 20. Six to
  // three step by 2, giving 0, 2, 4.
  const TCase cases[] = {
      {{0, 10, 20}, {0, 5, 10, 15, 20, 20}},
      {{0, 1, 2, 3, 4, 5}, {0, 2, 4}},
      {{0, 4}, {0, 2, 4, 4}},
      {{7}, {7, 7, 7}},
      {{1, 2, 3}, {1, 2, 3}},
      {{0, 3, 6, 9}, {0, 6}},
  };
  for (const auto& c : cases) {
    // Prefilled with -1 so any output left unwritten fails its comparison.
    std::vector<double> out(c.Expected.size(), -1);
    ResampleLinear(c.Src, static_cast<int>(c.Src.size()), out, static_cast<int>(out.size()));
    for (std::size_t i = 0; i < out.size(); ++i)
      EXPECT_NEAR(out[i], c.Expected[i], 1e-12) << "output " << i << " of " << c.Src.size() << " to " << out.size();
  }
}

TEST(Audio, LinearResamplingStaysInsideItsSpans) {
  const std::vector<double> src{1, 2, 3};
  std::vector<double> dst(4, -1);
  // Counts are limited to the span sizes: three samples to three step by 1, so dst[2] is 3 and
  // dst[3] keeps -1.
  ResampleLinear(src, 1000, std::span<double>(dst).first(3), 1000);  // counts beyond the spans
  EXPECT_EQ(dst[3], -1);
  EXPECT_EQ(dst[2], 3);
  // An empty source writes zeros to every output.
  ResampleLinear({}, 5, dst, 4);  // nothing to read from
  EXPECT_EQ(dst, std::vector<double>(4, 0));
  // Negative or zero counts carry no expectation beyond returning without fault.
  ResampleLinear(src, -2, dst, -1);
  ResampleLinear(src, 3, dst, 0);
}

TEST(Audio, Resampling16BitBlocksAlwaysGivesStereo) {
  // Mono, 3 frames to 6: both samples of each frame equal, half values rounded to even.
  const std::int16_t mono[] = {0, 5, 10};
  std::int16_t out[12];
  // The third argument is a byte count, hence sizeof. Three frames to six step by 0.5, giving 0,
  // 2.5, 5, 7.5, 10 and 10. After rounding, each value goes to both samples of its frame.
  ASSERT_TRUE(ResampleAudio16(3, 1, sizeof mono, mono, 6, 2, out));
  const std::int16_t monoExpected[] = {0, 0, 2, 2, 5, 5, 8, 8, 10, 10, 10, 10};  // 2.5 -> 2, 7.5 -> 8
  EXPECT_TRUE(std::equal(std::begin(out), std::end(out), monoExpected));

  // Four channels, 2 frames to 4: only the first two channels, each on its own.
  const std::int16_t quad[] = {100, -100, 7, 7, 300, -300, 7, 7};
  std::int16_t stereo[4 * 4];
  std::fill(std::begin(stereo), std::end(stereo), 1234);
  // Two frames to four step by 0.5, so channel 0 gives 100, 200, 300, 300 and channel 1 the
  // negatives. Channels 2 and 3 are dropped.
  ASSERT_TRUE(ResampleAudio16(2, 4, sizeof quad, quad, 4, 4, stereo));
  const std::int16_t quadExpected[] = {100, -100, 200, -200, 300, -300, 300, -300};
  EXPECT_TRUE(std::equal(quadExpected, quadExpected + 8, stereo));
  EXPECT_EQ(stereo[8], 1234);  // stereo output: the rest of a four-channel buffer is not written

  // Extremes survive rounding without wrapping.
  const std::int16_t loud[] = {32767, -32768, 32767, -32768};
  std::int16_t loudOut[6];
  // Both frames hold the same extremes, so every interpolated value equals them, and rounding must
  // not carry it past the int16 range.
  ASSERT_TRUE(ResampleAudio16(2, 2, sizeof loud, loud, 3, 2, loudOut));
  EXPECT_EQ(loudOut[0], 32767);
  EXPECT_EQ(loudOut[1], -32768);
}

TEST(Audio, Resampling16BitRefusesCountsThatDoNotFitTheBuffers) {
  const std::int16_t src[4] = {1, 2, 3, 4};
  std::int16_t dst[8] = {};
  struct TCase {
    int SrcFrames, SrcChannels, SrcBytes, DstFrames, DstChannels;
  };
  // Refusal happens when frames times channels exceed SrcBytes / 2, when the destination has fewer
  // than two channels, or when any count is zero or negative. A refusal must leave dst all zeros.
  const TCase refused[] = {
      {4, 2, 8, 2, 2},   // 8 samples claimed, 4 given
      {2, 2, 8, 4, 1},   // one output channel cannot hold stereo
      {0, 2, 8, 4, 2},   // nothing to read
      {2, 0, 8, 4, 2},   // no channels
      {2, 2, 8, 0, 2},   // nothing to write
      {2, 2, 8, -4, 2},
      {-2, 2, 8, 4, 2},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(ResampleAudio16(c.SrcFrames, c.SrcChannels, c.SrcBytes, src, c.DstFrames, c.DstChannels, dst));
    EXPECT_TRUE(std::all_of(std::begin(dst), std::end(dst), [](std::int16_t s) { return s == 0; }));
  }
  EXPECT_FALSE(ResampleAudio16(2, 2, 8, nullptr, 4, 2, dst));
  EXPECT_FALSE(ResampleAudio16(2, 2, 8, src, 4, 2, nullptr));
  // Nothing to convert: the samples are handed over as they are.
  ASSERT_TRUE(ResampleAudio16(2, 2, 8, src, 2, 2, dst));
  EXPECT_TRUE(std::equal(src, src + 4, dst));
}

}  // namespace

#include "Graphics.h"

namespace {

// A 32-bit bitmap whose pixel (x, y) is (x, y, 10 * y, 7).
void MakeRows(TBitmap& Bitmap, int Width, int Height) {
  // SetSize without a format gives 32-bit pixels: four bytes each, byte 3 being the one the alpha
  // routines change.
  ASSERT_TRUE(Bitmap.SetSize(Width, Height));
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      std::uint8_t* p = Bitmap.ScanLine(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(10 * y);
      p[3] = 7;
    }
}

TEST(BitmapRoutines, AlphaFillInvertAndTintOnlyTouch32BitBitmaps) {
  TBitmap b;
  MakeRows(b, 3, 2);
  // Row 1, pixel 2 is checked: its alpha becomes 200 while byte 2 keeps 10 * 1.
  ASSERT_TRUE(FillBitmapAlpha(&b, 200));
  EXPECT_EQ(b.ScanLine(1)[2 * 4 + 3], 200);
  EXPECT_EQ(b.ScanLine(1)[2 * 4 + 2], 10);
  // 255 - a, the colour bytes left alone; twice gives the alpha back.
  b.ScanLine(0)[3] = 0;
  // 0 becomes 255 and 200 becomes 55.
  ASSERT_TRUE(InvertBitmapAlpha(&b));
  EXPECT_EQ(b.ScanLine(0)[3], 255);
  EXPECT_EQ(b.ScanLine(1)[2 * 4 + 3], 55);
  EXPECT_EQ(b.ScanLine(1)[2 * 4 + 2], 10);
  ASSERT_TRUE(InvertBitmapAlpha(&b));
  EXPECT_EQ(b.ScanLine(1)[2 * 4 + 3], 200);

  std::uint8_t* p = b.ScanLine(0);
  p[0] = 30, p[1] = 60, p[2] = 90, p[3] = 0;
  int changes = 0;
  b.OnChange = [&](TBitmap*) { ++changes; };
  // With white, each colour byte becomes 255, and byte 3 becomes 60 for the old colour 30, 60, 90.
  // OnChange fires once for the call, not once per pixel.
  ASSERT_TRUE(TintBitmap(&b, 0x00FFFFFFu));
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 255);
  EXPECT_EQ(p[2], 255);
  EXPECT_EQ(p[3], 60);
  EXPECT_EQ(changes, 1);
  // Bytes 0, 1, 2 of the colour go to bytes 0, 1, 2 of the pixel.
  ASSERT_TRUE(TintBitmap(&b, 0x00030201u));
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[2], 3);

  // 24-bit bitmaps and null pointers are refused by all three routines.
  TBitmap rgb;
  ASSERT_TRUE(rgb.SetPixelFormat(TPixelFormat::pf24bit));
  ASSERT_TRUE(rgb.SetSize(2, 2));
  EXPECT_FALSE(FillBitmapAlpha(&rgb, 1));
  EXPECT_FALSE(InvertBitmapAlpha(&rgb));
  EXPECT_FALSE(TintBitmap(&rgb, 0));
  EXPECT_FALSE(FillBitmapAlpha(nullptr, 1));
  EXPECT_FALSE(InvertBitmapAlpha(nullptr));
  EXPECT_FALSE(TintBitmap(nullptr, 0));
}

TEST(BitmapRoutines, CopyTakesFormatSizeAndRowsOptionallyFlipped) {
  TBitmap src;
  MakeRows(src, 5, 4);
  for (bool flip : {false, true}) {
    TBitmap dst;
    ASSERT_TRUE(dst.SetPixelFormat(TPixelFormat::pf24bit));
    // The destination takes the source's 32-bit format and size, replacing the 24-bit format set
    // beforehand. Byte 1 holds the source row, so with flip, row y shows 3 - y.
    ASSERT_TRUE(CopyBitmap(&dst, &src, flip));
    ASSERT_EQ(dst.PixelFormat(), TPixelFormat::pf32bit);
    ASSERT_EQ(dst.Width(), 5);
    ASSERT_EQ(dst.Height(), 4);
    for (int y = 0; y < 4; ++y)
      EXPECT_EQ(dst.ScanLine(y)[3 * 4 + 1], flip ? 3 - y : y) << "row " << y << " flip " << flip;
  }
  // One row: taken over whole.
  TBitmap line, dst;
  ASSERT_TRUE(line.SetPixelFormat(TPixelFormat::pf24bit));
  ASSERT_TRUE(line.SetSize(3, 1));
  line.ScanLine(0)[8] = 99;
  ASSERT_TRUE(CopyBitmap(&dst, &line, true));
  EXPECT_EQ(dst.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(dst.ScanLine(0)[8], 99);
  // Onto itself: flipped in place.
  ASSERT_TRUE(CopyBitmap(&src, &src, true));
  EXPECT_EQ(src.ScanLine(0)[1], 3);
  EXPECT_EQ(src.ScanLine(3)[1], 0);
  EXPECT_FALSE(CopyBitmap(nullptr, &src, false));
  EXPECT_FALSE(CopyBitmap(&src, nullptr, false));
}

}  // namespace

#include "StringList.h"

namespace {

TEST(TextAndNumbers, SameTextTrimmedIgnoresCaseAndOuterBlanks) {
  struct TCase {
    std::u16string A, B;
    bool Same;
  };
  // Case is ignored, and characters up to the space, control characters included, are stripped at
  // both ends. Inner spacing must match exactly, so "Cam  1" differs from "Cam 1".
  const TCase cases[] = {
      {u"  Cam 1\t", u"cam 1", true},
      {u"PTZ (camera)\t10.0.0.5:5961", u"ptz (CAMERA)\t10.0.0.5:5961 \r\n", true},
      {u"Cam 1", u"Cam  1", false},
      {u"Cam 1", u"Cam 2", false},
      {u"\x01\x1f", u"", true},
      {u"", u"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SameTextTrimmed(c.A, c.B), c.Same) << Utf16ToUtf8(c.A) << " vs " << Utf16ToUtf8(c.B);
}

TEST(TextAndNumbers, SortNaturalOrdersNumbersByValue) {
  TStringList list;
  for (const char16_t* s : {u"cam10.png", u"cam9.png", u"cam100.png", u"cam1.png", u"cam20.png"})
    list.Add(s);
  // Digit runs compare by value, so 9 sorts before 10 and 20 before 100.
  SortNatural(&list);
  const std::u16string expected[] = {u"cam1.png", u"cam9.png", u"cam10.png", u"cam20.png", u"cam100.png"};
  ASSERT_EQ(list.Count(), 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(list.Strings(i), expected[i]) << i;
  // A null list is accepted and ignored.
  SortNatural(nullptr);
}

}  // namespace
