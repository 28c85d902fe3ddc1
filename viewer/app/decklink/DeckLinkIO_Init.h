#pragma once
// The DeckLink component's tables: its display-mode and pixel-format enumerations mapped to the
// driver's four-character codes, the display modes' names, rates and sizes, and what follows from
// them (audio bytes per frame, frame sizes, a listed mode's derived rates). Portable: no driver
// declarations are needed here, only the codes' values.

#include "DelDXSound_Format.h"

#include <array>
#include <cstdint>
#include <string>

// The code 'abcd' as (a << 24) | (b << 16) | (c << 8) | d.
constexpr std::uint32_t FourCC(const char (&Code)[5]) {
  return std::uint32_t(std::uint8_t(Code[0])) << 24 | std::uint32_t(std::uint8_t(Code[1])) << 16 |
         std::uint32_t(std::uint8_t(Code[2])) << 8 | std::uint32_t(std::uint8_t(Code[3]));
}

enum TDeckLinkIO_DisplayMode {
  dmNTSC, dmNTSC2398, dmPAL, dmNTSCp, dmPALp,
  dmHD1080p2398, dmHD1080p24, dmHD1080p25, dmHD1080p2997, dmHD1080p30,
  dmHD1080i50, dmHD1080i5994, dmHD1080i6000,
  dmHD1080p50, dmHD1080p5994, dmHD1080p6000,
  dmHD720p50, dmHD720p5994, dmHD720p60,
  dm2k2398, dm2k24, dm2k25, dm2kDCI2398, dm2kDCI24, dm2kDCI25,
  dm4K2160p2398, dm4K2160p24, dm4K2160p25, dm4K2160p2997, dm4K2160p30, dm4K2160p50, dm4K2160p5994, dm4K2160p60,
  dm4kDCI2398, dm4kDCI24, dm4kDCI25,
  dm4kDCI2997, dm4kDCI30, dm4kDCI4795, dm4kDCI48,  // no driver code: never set, never read back
  dmUnknown
};
inline constexpr int kDeckLinkDisplayModeCount = dmUnknown + 1;

enum TDeckLinkIO_PixelFormat {
  pf8BitYUV, pf10BitYUV, pf8BitARGB, pf8BitBGRA, pf10BitRGB, pf12BitRGB, pf12BitRGBLE, pf10BitRGBXLE,
  pf10BitRGBX, pfH265, pfDNxHR
};
inline constexpr int kDeckLinkPixelFormatCount = pfDNxHR + 1;

enum TDeckLinkIO_IOMode { ioInput, ioOutput };

// Driver codes the component uses by value.
namespace DeckLinkCode {
inline constexpr std::uint32_t ModeUnknown = FourCC("iunk");
inline constexpr std::uint32_t ModeHp60 = FourCC("Hp60");
inline constexpr std::uint32_t ModeHi60 = FourCC("Hi60");
inline constexpr std::uint32_t Format2vuy = FourCC("2vuy");
inline constexpr std::uint32_t FormatV210 = FourCC("v210");
inline constexpr std::uint32_t FormatARGB = 32;
inline constexpr std::uint32_t FormatBGRA = FourCC("BGRA");
inline constexpr std::uint32_t FormatR210 = FourCC("r210");
}  // namespace DeckLinkCode

// One row of the display-mode table.
struct TDeckLinkDisplayModeInfo {
  std::uint32_t Code;  // 0 for the rows without a driver code
  const char* Name;    // 11 characters, blank-padded on the right
  float FrameRate;
  int Width, Height;
  bool Interlaced;
};
extern const std::array<TDeckLinkDisplayModeInfo, kDeckLinkDisplayModeCount> DeckLinkDisplayModes;
extern const std::array<std::uint32_t, kDeckLinkPixelFormatCount> DeckLinkPixelFormats;

// The row of Mode; the dmUnknown row for a value outside the enumeration.
const TDeckLinkDisplayModeInfo& DisplayModeInfo(int Mode);
// Any code not in the table gives dmUnknown.
TDeckLinkIO_DisplayMode DisplayModeToIndex(std::uint32_t Code);
// The rows without a code (and dmUnknown) give the driver's unknown mode.
std::uint32_t IndexToDisplayMode(int Mode);
// A code not in the table gives -1.
int PixelFormatToIndex(std::uint32_t Code);
// An enumerator outside the table gives 2vuy.
std::uint32_t IndexToPixelFormat(int Format);

// Bytes of 48 kHz 16-bit stereo audio in one frame time: round(192000 / rate), ties to even; 0 for a
// mode without a rate.
int AudioSizeInFrameOf(int Mode);
// Width x height x 2 for 8-bit YUV, x 4 for every other format.
int VideoFrameSizeOf(int Mode, int Format);

// The formats tried for every display mode when a device's modes are listed, with their name suffix.
struct TDeckLinkModePixelFormat {
  std::uint32_t Code;
  const char* Suffix;
};
extern const std::array<TDeckLinkModePixelFormat, 5> DeckLinkModePixelFormats;

// PCM, 2 channels, 48000 Hz, 16 bits: what the component captures and plays.
inline constexpr TWaveFormat18 DeckLinkWaveFormat{WaveFormatPCM, 2, 48000, 192000, 4, 16, 0};

// One mode of a device as the driver lists it.
struct TDeckLinkIOMode {
  std::uint32_t imDisplayMode = 0;
  std::uint32_t imPixelFormat = 0;
  std::uint32_t imFieldDominance = 0;
  int imWidth = 0, imHeight = 0;
  std::int64_t imFrameDuration = 0, imTimeScale = 0;  // rate = time scale / duration
  std::uint32_t m_framesPerSecond = 0;                 // rate rounded up
  std::uint32_t m_audioBufferSampleLength = 0;         // 48 kHz sample frames per frame
  std::string imModeName;
};

// Fills the two derived fields from the duration and time scale; both 0 when either is not positive
// (a driver that reports no rate).
void ComputeModeRates(TDeckLinkIOMode& Mode);
