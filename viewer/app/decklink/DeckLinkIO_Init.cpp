/*
 * Maps the component's display-mode and pixel-format enumerations to the driver's codes through
 * tables indexed by enumerator value, and derives frame sizes and audio and frame rates from them.
 * The tables must keep the enumerators' order, since every lookup indexes or scans them by
 * position. Lookups never fail: anything out of range falls back to the unknown row, the unknown
 * mode code, -1 or 2vuy.
 */
#include "DeckLinkIO_Init.h"

#include <cmath>

// The rates are the nearest floats to the decimal figures (23.98, 29.97, 59.94).
const std::array<TDeckLinkDisplayModeInfo, kDeckLinkDisplayModeCount> DeckLinkDisplayModes = {{
    {FourCC("ntsc"), "NTSC       ", 60.0f, 720, 480, false},
    {FourCC("nt23"), "NTSC2398   ", 23.98f, 720, 480, false},
    {FourCC("pal "), "PAL        ", 50.0f, 768, 576, false},
    {FourCC("ntsp"), "NTSCp      ", 30.0f, 720, 480, false},
    {FourCC("palp"), "PALp       ", 25.0f, 768, 576, false},
    {FourCC("23ps"), "HD1080p2398", 23.98f, 1920, 1080, false},
    {FourCC("24ps"), "HD1080p24  ", 24.0f, 1920, 1080, false},
    {FourCC("Hp25"), "HD1080p25  ", 25.0f, 1920, 1080, false},
    {FourCC("Hp29"), "HD1080p2997", 29.97f, 1920, 1080, false},
    {FourCC("Hp30"), "HD1080p30  ", 30.0f, 1920, 1080, false},
    {FourCC("Hi50"), "HD1080i50  ", 50.0f, 1920, 1080, true},
    {FourCC("Hi59"), "HD1080i5994", 59.94f, 1920, 1080, true},
    {FourCC("Hi60"), "HD1080i6000", 60.0f, 1920, 1080, true},
    {FourCC("Hp50"), "HD1080p50  ", 50.0f, 1920, 1080, false},
    {FourCC("Hp59"), "HD1080p5994", 59.94f, 1920, 1080, false},
    {FourCC("Hp60"), "HD1080p6000", 60.0f, 1920, 1080, false},
    {FourCC("hp50"), "HD720p50   ", 50.0f, 1280, 720, false},
    {FourCC("hp59"), "HD720p5994 ", 59.94f, 1280, 720, false},
    {FourCC("hp60"), "HD720p60   ", 60.0f, 1280, 720, false},
    {FourCC("2k23"), "2k2398     ", 23.98f, 2048, 1080, false},
    {FourCC("2k24"), "2k24       ", 24.0f, 2048, 1080, false},
    {FourCC("2k25"), "2k25       ", 25.0f, 2048, 1080, false},
    {FourCC("2d23"), "2kDCI2398  ", 23.98f, 2048, 1080, false},
    {FourCC("2d24"), "2kDCI24    ", 24.0f, 2048, 1080, false},
    {FourCC("2d25"), "2kDCI25    ", 25.0f, 2048, 1080, false},
    {FourCC("4k23"), "4K2160p2398", 23.98f, 3840, 2160, false},
    {FourCC("4k24"), "4K2160p24  ", 24.0f, 3840, 2160, false},
    {FourCC("4k25"), "4K2160p25  ", 25.0f, 3840, 2160, false},
    {FourCC("4k29"), "4K2160p2997", 29.97f, 3840, 2160, false},
    {FourCC("4k30"), "4K2160p30  ", 30.0f, 3840, 2160, false},
    {FourCC("4k50"), "4K2160p50  ", 50.0f, 3840, 2160, false},
    {FourCC("4k59"), "4K2160p5994", 59.94f, 3840, 2160, false},
    {FourCC("4k60"), "4K2160p60  ", 60.0f, 3840, 2160, false},
    {FourCC("4d23"), "4kDCI2398  ", 23.98f, 4096, 2160, false},
    {FourCC("4d24"), "4kDCI24    ", 24.0f, 4096, 2160, false},
    {FourCC("4d25"), "4kDCI25    ", 25.0f, 4096, 2160, false},
    {0, "           ", 0.0f, 0, 0, false},
    {0, "           ", 0.0f, 0, 0, false},
    {0, "           ", 0.0f, 0, 0, false},
    {0, "           ", 0.0f, 0, 0, false},
    {0, "Unknown    ", 0.0f, 0, 0, false},
}};

// Indexed by TDeckLinkIO_PixelFormat, so the entries follow that enumeration's order.
const std::array<std::uint32_t, kDeckLinkPixelFormatCount> DeckLinkPixelFormats = {
    FourCC("2vuy"), FourCC("v210"), 32,             FourCC("BGRA"), FourCC("r210"), FourCC("R12B"),
    FourCC("R12L"), FourCC("R10l"), FourCC("R10b"), FourCC("hev1"), FourCC("AVdh")};

// The five formats tried per display mode when a device's modes are listed; each suffix ends the
// listed mode's name.
const std::array<TDeckLinkModePixelFormat, 5> DeckLinkModePixelFormats = {{
    {FourCC("2vuy"), "YUV_8Bit"},
    {FourCC("v210"), "YUV_10Bit"},
    {32, "ARGB_8Bit"},
    {FourCC("BGRA"), "BGRA_8Bit"},
    {FourCC("r210"), "RGB_10Bit"},
}};

// Clamping here means DisplayModeStr, VideoFrameRate and Interlaced give the Unknown row, with
// rate 0 and a blank-padded name, for any bad index.
const TDeckLinkDisplayModeInfo& DisplayModeInfo(int Mode) {
  if (Mode < 0 || Mode >= kDeckLinkDisplayModeCount)
    Mode = dmUnknown;
  return DeckLinkDisplayModes[std::size_t(Mode)];
}

// The scan stops before dm4kDCI2997, so the rows without a code are never returned; a code missing
// from the table falls to dmUnknown.
TDeckLinkIO_DisplayMode DisplayModeToIndex(std::uint32_t Code) {
  for (int i = 0; i < dm4kDCI2997; ++i)
    if (DeckLinkDisplayModes[std::size_t(i)].Code == Code)
      return TDeckLinkIO_DisplayMode(i);
  return dmUnknown;
}

// The same bound keeps the uncoded rows and dmUnknown from handing the driver a code of 0.
std::uint32_t IndexToDisplayMode(int Mode) {
  if (Mode < 0 || Mode >= dm4kDCI2997)
    return DeckLinkCode::ModeUnknown;
  return DeckLinkDisplayModes[std::size_t(Mode)].Code;
}

int PixelFormatToIndex(std::uint32_t Code) {
  for (int i = 0; i < kDeckLinkPixelFormatCount; ++i)
    if (DeckLinkPixelFormats[std::size_t(i)] == Code)
      return i;
  return -1;
}

std::uint32_t IndexToPixelFormat(int Format) {
  if (Format < 0 || Format >= kDeckLinkPixelFormatCount)
    return DeckLinkCode::Format2vuy;
  return DeckLinkPixelFormats[std::size_t(Format)];
}

// Example: Hp60 gives 192000 / 60 = 3200; hp59 gives 192000 / 59.94 ≈ 3203.2, so 3203.
int AudioSizeInFrameOf(int Mode) {
  const double rate = DisplayModeInfo(Mode).FrameRate;
  if (rate <= 0)
    return 0;
  return int(std::nearbyint(192000.0 / rate));  // the default rounding mode: ties to even
}

// Example: 1080p in 8-bit YUV gives 1920 x 1080 x 2 = 4147200 bytes; any other index, including -1
// from PixelFormatToIndex, uses 4 bytes per pixel.
int VideoFrameSizeOf(int Mode, int Format) {
  const TDeckLinkDisplayModeInfo& row = DisplayModeInfo(Mode);
  return row.Width * row.Height * (Format == pf8BitYUV ? 2 : 4);
}

void ComputeModeRates(TDeckLinkIOMode& Mode) {
  const std::int64_t duration = Mode.imFrameDuration, scale = Mode.imTimeScale;
  if (duration <= 0 || scale <= 0) {
    Mode.m_framesPerSecond = 0;
    Mode.m_audioBufferSampleLength = 0;
    return;
  }
  // Integer ceiling of scale / duration. Example: 60000 / 1001 gives (60000 + 1000) / 1001 = 60;
  // 30000 / 1000 gives 30.
  const std::int64_t fps = (scale + duration - 1) / duration;
  Mode.m_framesPerSecond = std::uint32_t(fps);
  // Kept in 64 bits because the product overflows 32: 60 x 48000 x 1001 = 2882880000, which
  // divided by 60000 gives 48048.
  Mode.m_audioBufferSampleLength = std::uint32_t(fps * 48000 * duration / scale);
}
