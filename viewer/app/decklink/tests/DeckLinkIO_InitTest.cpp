/*
 * Checks the lookup tables that map display-mode and pixel-format indices to driver codes and
 * back, the per-mode name, size, rate and interlace data, and the audio bytes per frame derived
 * from each mode's rate. It also checks the frame rate and audio buffer length worked out for
 * modes the driver lists. Each test pairs table indices with expected codes or values and checks
 * both directions where the table has both. It also checks the fallbacks for unknown, code-less or
 * out-of-range input.
 */
#include "DeckLinkIO_Init.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DeckLinkTables, DisplayModeCodesRoundTripAndUnknownsFallBack) {
  struct Case {
    TDeckLinkIO_DisplayMode Mode;
    std::uint32_t Code;
  };
  const Case cases[] = {
      {dmNTSC, 0x6E747363},          {dmPAL, 0x70616C20},        {dmHD1080i6000, FourCC("Hi60")},
      {dmHD1080p6000, FourCC("Hp60")}, {dmHD720p5994, FourCC("hp59")}, {dm4kDCI25, FourCC("4d25")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexToDisplayMode(c.Mode), c.Code) << c.Mode;
    EXPECT_EQ(DisplayModeToIndex(c.Code), c.Mode) << c.Mode;
  }
  // Every index below dm4kDCI2997 must survive index to code to index, so each of those rows
  // carries a code of its own.
  for (int mode = 0; mode < dm4kDCI2997; ++mode)
    EXPECT_EQ(DisplayModeToIndex(IndexToDisplayMode(mode)), mode);
  // The rows without a code, dmUnknown and anything outside give the driver's unknown mode.
  for (int mode : {int(dm4kDCI2997), int(dm4kDCI30), int(dm4kDCI4795), int(dm4kDCI48), int(dmUnknown), -1, 99})
    EXPECT_EQ(IndexToDisplayMode(mode), FourCC("iunk")) << mode;
  EXPECT_EQ(DisplayModeToIndex(FourCC("iunk")), dmUnknown);
  EXPECT_EQ(DisplayModeToIndex(FourCC("zzzz")), dmUnknown);
  EXPECT_EQ(DisplayModeToIndex(0), dmUnknown);  // the code-less rows are never matched
}

TEST(DeckLinkTables, RowsHaveElevenCharacterNamesAndTheUnknownRowIsEmpty) {
  // Names are fixed at eleven characters, padded with spaces as the unknown row shows.
  for (const TDeckLinkDisplayModeInfo& row : DeckLinkDisplayModes)
    EXPECT_EQ(std::strlen(row.Name), 11u) << row.Name;
  const TDeckLinkDisplayModeInfo& unknown = DisplayModeInfo(dmUnknown);
  EXPECT_STREQ(unknown.Name, "Unknown    ");
  EXPECT_EQ(unknown.FrameRate, 0.0f);
  EXPECT_EQ(unknown.Width * unknown.Height, 0);
  EXPECT_FALSE(unknown.Interlaced);
  // A negative index falls back to the unknown row instead of reading outside the table.
  EXPECT_STREQ(DisplayModeInfo(-5).Name, "Unknown    ");
  EXPECT_TRUE(DisplayModeInfo(dmHD1080i5994).Interlaced);
  EXPECT_FALSE(DisplayModeInfo(dmHD1080p5994).Interlaced);
  EXPECT_EQ(DisplayModeInfo(dmPAL).Width, 768);
  EXPECT_EQ(DisplayModeInfo(dmHD1080p5994).FrameRate, 59.94f);
}

TEST(DeckLinkTables, AudioBytesPerFrameRoundToNearestFromTheStoredRate) {
  struct Case {
    TDeckLinkIO_DisplayMode Mode;
    int Bytes;
  };
  // Expected bytes are 192000 bytes per second divided by the stored rate and rounded to nearest:
  // 192000 / 59.94 = 3203.2 gives 3203, and 192000 / 23.98 = 8006.7 gives 8007. Rows with no rate
  // give 0.
  const Case cases[] = {
      {dmHD1080p6000, 3200}, {dmHD1080p5994, 3203}, {dmHD1080i50, 3840}, {dmHD1080p30, 6400},
      {dmHD1080p2997, 6406}, {dmHD1080p25, 7680},   {dmHD1080p24, 8000}, {dmHD1080p2398, 8007},
      {dmNTSC2398, 8007},    {dmUnknown, 0},        {dm4kDCI30, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AudioSizeInFrameOf(c.Mode), c.Bytes) << c.Mode;
}

TEST(DeckLinkTables, PixelFormatsAndFrameSizes) {
  const std::uint32_t codes[] = {FourCC("2vuy"), FourCC("v210"), 32, FourCC("BGRA"), FourCC("r210"), FourCC("R12B"),
                                 FourCC("R12L"), FourCC("R10l"), FourCC("R10b"), FourCC("hev1"), FourCC("AVdh")};
  for (int format = 0; format < kDeckLinkPixelFormatCount; ++format) {
    EXPECT_EQ(IndexToPixelFormat(format), codes[format]);
    EXPECT_EQ(PixelFormatToIndex(codes[format]), format);
  }
  EXPECT_EQ(PixelFormatToIndex(FourCC("nope")), -1);
  // An index past the table falls back to the first format's code.
  EXPECT_EQ(IndexToPixelFormat(42), FourCC("2vuy"));
  EXPECT_EQ(VideoFrameSizeOf(dmHD1080p6000, pf8BitYUV), 1920 * 1080 * 2);
  EXPECT_EQ(VideoFrameSizeOf(dmHD1080p6000, pf10BitYUV), 1920 * 1080 * 4);
  EXPECT_EQ(VideoFrameSizeOf(dmPAL, pf8BitBGRA), 768 * 576 * 4);
  EXPECT_EQ(VideoFrameSizeOf(dmUnknown, pf8BitYUV), 0);
  EXPECT_STREQ(DeckLinkModePixelFormats[2].Suffix, "ARGB_8Bit");
  EXPECT_EQ(DeckLinkModePixelFormats[2].Code, 32u);
  EXPECT_EQ(DeckLinkWaveFormat.nChannels, 2);
  EXPECT_EQ(DeckLinkWaveFormat.nAvgBytesPerSec, 192000u);
}

TEST(DeckLinkTables, ListedModeRatesAreRoundedUpAndZeroRatesGuarded) {
  struct Case {
    std::int64_t Duration, Scale;
    std::uint32_t Fps, Samples;
  };
  // Frames per second is Scale / Duration rounded up, so 60000 / 1001 = 59.94 gives 60. Samples
  // are fps × 48000 × Duration / Scale: 60 × 48000 × 1001 / 60000 = 48048. A zero or negative
  // duration, or a zero scale, gives 0 for both.
  const Case cases[] = {
      {1000, 60000, 60, 48000}, {1001, 60000, 60, 48048}, {1001, 30000, 30, 48048}, {1, 25, 25, 48000},
      {0, 60000, 0, 0},       {1000, 0, 0, 0},          {-1, 60000, 0, 0},
  };
  for (const Case& c : cases) {
    TDeckLinkIOMode mode;
    mode.imFrameDuration = c.Duration;
    mode.imTimeScale = c.Scale;
    ComputeModeRates(mode);
    EXPECT_EQ(mode.m_framesPerSecond, c.Fps) << c.Duration << "/" << c.Scale;
    EXPECT_EQ(mode.m_audioBufferSampleLength, c.Samples) << c.Duration << "/" << c.Scale;
  }
}

}  // namespace
