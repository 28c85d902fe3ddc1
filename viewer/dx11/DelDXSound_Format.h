#pragma once
// The byte formats the DirectSound player reads and writes, without DirectSound: the header of a
// RIFF WAVE image, per-channel gains on its samples, and the sound-list stream that holds several
// WAVE images with their names. Every size read from a stream is checked against what the stream
// holds before anything is read or allocated for it.

#include "Classes.h"
#include "Fnc_Init.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The 18 bytes of the platform's WAVEFORMATEX, in its memory layout.
#pragma pack(push, 1)
struct TWaveFormat18 {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(TWaveFormat18) == 18);

inline constexpr std::uint16_t WaveFormatPCM = 1;
inline constexpr std::uint16_t WaveFormatExtensible = 0xFFFE;

struct TWaveHeader {
  TWaveFormat18 Format;   // cbSize is 0 for plain PCM (the file's fmt chunk may be shorter than 18 bytes)
  std::int64_t Base;      // stream position of "RIFF"
  std::int64_t DataPos;   // stream position of the first sample byte
  std::uint32_t DataSize; // bytes of samples, all of them within the stream
};

// Reads a RIFF WAVE header at StartPos (the current position when negative): "RIFF", "WAVE", then
// a "fmt " chunk, or a "JUNK" chunk after which "fmt " is searched; the format must be PCM, or
// extensible with integer PCM samples; then "data" is searched. True leaves the stream at the first sample. False for any
// other layout, a stream that ends early, or a data size larger than what follows it.
bool ReadWaveHeader(TStream& S, std::int64_t StartPos, TWaveHeader& Header);

// A RIFF WAVE image of DataSize bytes of silence (128 for 8-bit samples, else 0). Format is the
// format record as the platform gives it: 16 bytes of it are written for PCM, 18 + cbSize (at
// most 40) for other tags.
std::vector<std::uint8_t> MakeSilentWaveImage(const TWaveFormat18& Format, const std::uint8_t* Extension,
                                              std::uint32_t DataSize);

// One gain per channel, applied while a wave is loaded.
using TChannelVolume = std::array<double, 8>;

// Scales the samples in place, the channel cycling from sample to sample. 8-bit samples are
// unsigned around 128, 16-bit ones signed; results are rounded (halves to even) and clamped. Other
// depths, and channels beyond the eighth, are left as they are.
void ApplyChannelGains(std::uint8_t* Data, std::size_t Size, const TWaveFormat18& Format, const TChannelVolume& Gains);

// --- Sound-list stream: a 24-byte header (magic, version, entry count), then per entry 64 name
// bytes, the image size and the image.

inline constexpr char SoundListMagic[16] = "DelDXSoundList ";  // 15 characters and a zero byte
inline constexpr std::int32_t SoundListVersion = 1;

bool WriteSoundListHeader(TStream& S, std::int32_t Count);
// False when fewer than 24 bytes remain, the magic differs (its zero byte included) or the
// version is above 1. Count may be 0 or negative (no entries).
bool ReadSoundListHeader(TStream& S, std::int32_t& Count);
bool WriteSoundListEntry(TStream& S, const TAnsiChar64& Name, const std::vector<std::uint8_t>& Image);
// Reads an entry's name and image size, leaving the stream at the image. False when the stream
// ends inside them or the size is negative or larger than what remains.
bool ReadSoundListEntryHead(TStream& S, TAnsiChar64& Name, std::int32_t& Size);

// A zero-padded name of at most 64 bytes in the system code page, and back (up to the first zero byte).
void NameToAnsi64(const std::u16string& Name, TAnsiChar64& Dest);
std::u16string Ansi64ToName(const TAnsiChar64& Name);
