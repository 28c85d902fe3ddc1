/*
 * Parses and builds RIFF WAVE images and the sound-list stream using TStream's seek, read and
 * write calls. ReadWaveHeader finds the format and data chunks by absolute seeks from a base
 * position, using FindTag's byte-by-byte scan, and returns their positions. ApplyChannelGains then
 * works on the sample bytes in place, and MakeSilentWaveImage writes a header of the same shape in
 * front of silence. The sound-list routines write and read fixed-size fields at the stream's
 * current position, so a header and then each entry must be read back in the order they were
 * written.
 */
#include "DelDXSound_Format.h"

#include "Fnc.h"
#include "TextEncoding.h"
#include "VelMath.h"

#include <algorithm>
#include <cstring>

namespace {

// False when the seek lands anywhere but Pos or fewer than four bytes follow; on success the
// stream is four bytes past Pos.
bool ReadTag(TStream& S, std::int64_t Pos, char (&Tag)[4]) {
  return S.Seek(Pos, TSeekOrigin::soBeginning) == Pos && S.ReadBuffer(Tag, 4);
}

bool TagIs(const char (&Tag)[4], const char* Expected) { return std::memcmp(Tag, Expected, 4) == 0; }

// The first position at or after From where Name stands, or -1 when the stream ends first.
std::int64_t FindTag(TStream& S, std::int64_t From, const char* Name) {
  const std::int64_t size = S.Size();
  char tag[4];
  // Steps one byte at a time, so a match may lie anywhere, not only at a chunk boundary; each step
  // seeks afresh, and the loop stops once fewer than four bytes remain.
  for (std::int64_t p = From; p + 4 <= size; ++p) {
    if (!ReadTag(S, p, tag)) return -1;
    if (TagIs(tag, Name)) return p;
  }
  return -1;
}

// The sub-format GUID of integer PCM, as it lies in a file.
constexpr std::uint8_t SubFormatPCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// An extensible record names its sample kind in its sub-format; the buffer is made for integer
// PCM, so any other kind (floating point samples above all) is refused. A record too short to
// name one is taken as PCM.
bool ExtensibleHoldsPCM(TStream& S, std::int64_t FormatPos, const TWaveFormat18& Format) {
  // The sub-format follows the 18-byte record, a two-byte sample field and a four-byte channel
  // mask, so cbSize must reach 2 + 4 + 16 = 22 to hold it; hence the read at FormatPos + 24.
  if (Format.cbSize < 22) return true;
  std::uint8_t subFormat[16];
  const std::int64_t at = FormatPos + 18 + 6;
  return S.Seek(at, TSeekOrigin::soBeginning) == at && S.ReadBuffer(subFormat, 16) &&
         std::memcmp(subFormat, SubFormatPCM, 16) == 0;
}

}  // namespace

bool ReadWaveHeader(TStream& S, std::int64_t StartPos, TWaveHeader& Header) {
  // A negative StartPos takes the current position; a stream that reports a negative position is
  // refused.
  const std::int64_t base = StartPos < 0 ? S.Position() : StartPos;
  if (base < 0) return false;
  char tag[4];
  // Fixed RIFF layout: the tag at base, four size bytes, "WAVE" at base + 8, the first chunk's tag
  // at base + 12.
  if (!ReadTag(S, base, tag) || !TagIs(tag, "RIFF")) return false;
  if (!ReadTag(S, base + 8, tag) || !TagIs(tag, "WAVE")) return false;
  if (!ReadTag(S, base + 12, tag)) return false;

  // Where the format data starts, and where the search for the sample data begins.
  std::int64_t formatPos, searchFrom;
  // For a canonical file at base 0: "fmt " at 12, its data at 20, and the data search from 34
  // finds "data" at 36, so DataPos is 44.
  if (TagIs(tag, "fmt ")) {
    formatPos = base + 20;
    searchFrom = base + 34;
  } else if (TagIs(tag, "JUNK")) {
    // The scan starts at the JUNK chunk's contents, past its tag and size, and the data search
    // then begins at the format record.
    const std::int64_t fmt = FindTag(S, base + 16, "fmt ");
    if (fmt < 0) return false;
    formatPos = fmt + 8;
    searchFrom = formatPos;
  } else {
    return false;
  }

  TWaveFormat18 format;
  // Always reads 18 bytes, even when the chunk holds only 16.
  if (S.Seek(formatPos, TSeekOrigin::soBeginning) != formatPos || !S.ReadBuffer(&format, sizeof format)) return false;
  if (format.wFormatTag != WaveFormatPCM && format.wFormatTag != WaveFormatExtensible) return false;
  if (format.wFormatTag == WaveFormatExtensible && !ExtensibleHoldsPCM(S, formatPos, format)) return false;
  // A 16-byte PCM chunk leaves the last two bytes read to whatever follows it.
  if (format.wFormatTag == WaveFormatPCM) format.cbSize = 0;

  const std::int64_t data = FindTag(S, searchFrom, "data");
  if (data < 0) return false;
  std::uint32_t dataSize;
  if (S.Seek(data + 4, TSeekOrigin::soBeginning) != data + 4 || !S.ReadBuffer(&dataSize, 4)) return false;
  // Remaining is measured from data + 8, the first sample byte, where the stream now sits.
  if (dataSize > S.Remaining()) return false;

  // Header is written only here; on any False it keeps its old contents.
  Header.Format = format;
  Header.Base = base;
  Header.DataPos = data + 8;
  Header.DataSize = dataSize;
  return true;
}

std::vector<std::uint8_t> MakeSilentWaveImage(const TWaveFormat18& Format, const std::uint8_t* Extension,
                                              std::uint32_t DataSize) {
  // No extension for PCM or without Extension bytes; otherwise at most the 22 bytes an extensible
  // record carries.
  const std::uint16_t extension =
      Format.wFormatTag == WaveFormatPCM || !Extension ? 0 : std::min<std::uint16_t>(Format.cbSize, 22);
  const std::uint32_t formatSize = Format.wFormatTag == WaveFormatPCM ? 16 : 18u + extension;
  // RIFF header 12, fmt chunk header 8, the format, data chunk header 8: 44 bytes for PCM, 68 for
  // an extension of 22.
  const std::size_t header = 12 + 8 + formatSize + 8;
  // The fill value is the silence level; the header bytes are overwritten by put below.
  std::vector<std::uint8_t> image(header + DataSize, Format.wBitsPerSample == 8 ? 128 : 0);
  std::size_t at = 0;
  const auto put = [&](const void* Bytes, std::size_t Count) {
    std::memcpy(image.data() + at, Bytes, Count);
    at += Count;
  };
  const auto put32 = [&](std::uint32_t Value) { put(&Value, 4); };
  TWaveFormat18 format = Format;
  format.cbSize = extension;
  put("RIFF", 4);
  // The RIFF size excludes its own tag and size field.
  put32(static_cast<std::uint32_t>(image.size() - 8));
  put("WAVEfmt ", 8);
  put32(formatSize);
  // 16 bytes for PCM leaves cbSize out; otherwise all 18 are written, with cbSize set to the
  // extension actually written.
  put(&format, std::min<std::size_t>(formatSize, sizeof format));
  if (extension) put(Extension, extension);
  put("data", 4);
  put32(DataSize);
  return image;
}

void ApplyChannelGains(std::uint8_t* Data, std::size_t Size, const TWaveFormat18& Format, const TChannelVolume& Gains) {
  const std::size_t channels = Format.nChannels;
  // Zero channels would make the modulo below divide by zero, so nothing is done.
  if (channels == 0 || !Data) return;
  // The sample index modulo the channel count picks the gain; a channel of 8 or more has none, and
  // its sample is skipped.
  const auto gain = [&](std::size_t sample, double& g) {
    const std::size_t channel = sample % channels;
    if (channel >= Gains.size()) return false;
    g = Gains[channel];
    return true;
  };
  double g;
  if (Format.wBitsPerSample == 8) {
    for (std::size_t i = 0; i < Size; ++i) {
      if (!gain(i, g)) continue;
      // Example: byte 200 with gain 0.5 gives (200 - 128) * 0.5 = 36, stored as 164.
      Data[i] = static_cast<std::uint8_t>(std::clamp(RoundToInt((Data[i] - 128) * g) + 128, 0, 255));
    }
  } else if (Format.wBitsPerSample == 16) {
    // A trailing odd byte is not touched; memcpy reads each 16-bit sample without an aligned
    // access.
    for (std::size_t i = 0; i + 1 < Size; i += 2) {
      if (!gain(i / 2, g)) continue;
      std::int16_t v;
      std::memcpy(&v, Data + i, 2);
      // Example: 30000 with gain 1.5 gives 45000, clamped to 32767.
      v = static_cast<std::int16_t>(std::clamp(RoundToInt(v * g), -32768, 32767));
      std::memcpy(Data + i, &v, 2);
    }
  }
}

bool WriteSoundListHeader(TStream& S, std::int32_t Count) {
  // 16 magic bytes with the zero, then version and count: the 24 bytes ReadSoundListHeader
  // expects.
  return S.WriteBuffer(SoundListMagic, sizeof SoundListMagic) && S.WriteBuffer(&SoundListVersion, 4) &&
         S.WriteBuffer(&Count, 4);
}

bool ReadSoundListHeader(TStream& S, std::int32_t& Count) {
  if (S.Remaining() < 24) return false;
  char magic[16];
  std::int32_t version, count;
  if (!S.ReadBuffer(magic, 16) || !S.ReadBuffer(&version, 4) || !S.ReadBuffer(&count, 4)) return false;
  // Any version up to SoundListVersion passes, 0 and negative ones included; Count is set only on
  // success.
  if (std::memcmp(magic, SoundListMagic, 16) != 0 || version > SoundListVersion) return false;
  Count = count;
  return true;
}

bool WriteSoundListEntry(TStream& S, const TAnsiChar64& Name, const std::vector<std::uint8_t>& Image) {
  const auto size = static_cast<std::int32_t>(Image.size());
  // The image follows its size directly, the layout ReadSoundListEntryHead reads back.
  return S.WriteBuffer(Name, 64) && S.WriteBuffer(&size, 4) && S.WriteBuffer(Image.data(), size);
}

bool ReadSoundListEntryHead(TStream& S, TAnsiChar64& Name, std::int32_t& Size) {
  std::int32_t size;
  // Name is filled even when the size read then fails or is refused.
  if (!S.ReadBuffer(Name, 64) || !S.ReadBuffer(&size, 4)) return false;
  if (size < 0 || size > S.Remaining()) return false;
  Size = size;
  return true;
}

void NameToAnsi64(const std::u16string& Name, TAnsiChar64& Dest) {
  // Converts to the system ANSI code page, then into the fixed 64-byte field.
  const std::vector<std::uint8_t> bytes = TEncoding::ANSI()->GetBytes(Name);
  StrToFixedBuffer(Dest, std::string(bytes.begin(), bytes.end()), 64);
}

std::u16string Ansi64ToName(const TAnsiChar64& Name) {
  // Without a zero byte, all 64 bytes form the name.
  const char* end = std::find(Name, Name + 64, '\0');
  return TEncoding::ANSI()->GetString(reinterpret_cast<const std::uint8_t*>(Name), static_cast<std::size_t>(end - Name));
}
