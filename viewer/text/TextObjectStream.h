#pragma once
// The byte form of text objects and their lists: little-endian integers and Singles, strings as an
// Int32 count of UTF-16 units followed by the units. Reading goes through plain records first, every
// count and length checked against the bytes the stream still holds, so a damaged or cut stream
// reads as far as it is whole and then answers False.

#include "Classes.h"
#include "FontStyles.h"
#include "PartialFontInfo.h"

#include <cstdint>
#include <string>
#include <vector>

// Reads that fail (and stay failed) when the stream holds fewer bytes than asked for.
class TTextStreamReader {
public:
  explicit TTextStreamReader(TStream& S) : fS(S) {}
  bool Ok() const { return fOk; }
  std::int32_t I32();
  std::uint32_t U32() { return std::uint32_t(I32()); }
  float F32();
  std::uint8_t U8();
  bool Bool8() { return U8() != 0; }
  // A count of 0 or less is the empty string; a count past the stream's end fails.
  std::u16string String();
  // Exactly Count bytes, or a failure (nothing allocated for a count past the end).
  bool Bytes(std::int64_t Count, std::vector<std::uint8_t>& Out);
  TStream& Stream() { return fS; }

private:
  bool Read(void* Buffer, std::int64_t Count);
  TStream& fS;
  bool fOk = true;
};

// Writes that remember whether any of them failed.
class TTextStreamWriter {
public:
  explicit TTextStreamWriter(TStream& S) : fS(S) {}
  bool Ok() const { return fOk; }
  void I32(std::int32_t V) { Write(&V, 4); }
  void U32(std::uint32_t V) { Write(&V, 4); }
  void F32(float V) { Write(&V, 4); }
  void U8(std::uint8_t V) { Write(&V, 1); }
  void String(const std::u16string& S);
  void Bytes(const void* Data, std::size_t Count) { Write(Data, std::int64_t(Count)); }

private:
  void Write(const void* Buffer, std::int64_t Count);
  TStream& fS;
  bool fOk = true;
};

// The object's own settings as the stream carries them (codes as stored).
struct TTextObjectSettings {
  std::u16string FontName;
  std::int32_t FontSize = 0, OutlineSize = 0;
  std::uint8_t FontStyles = 0;
  std::uint32_t FontColor = 0, OutlineColor = 0;
  bool WordWrap = false;
  std::uint8_t Alignment = 0, AlignmentV = 0;
  std::int32_t GradientUsed = 0, GradientDir = 0;
  std::uint32_t GradientColor = 0;
  std::int32_t CharSpacing = 0, LineSpacing = 0, Scroll = 0;
  bool ScrollLoop = false;
};

// One UTF-16 unit's formatting as the stream carries it (32 bytes and the name).
struct TTextUnitRecord {
  bool FontNameEnabled = false, FontSizeEnabled = false, FontColorRGBEnabled = false, FontColorAlphaEnabled = false,
       FontOutlineThickEnabled = false, FontOutlineColorRGBEnabled = false, FontOutlineColorAlphaEnabled = false;
  bool FontStylesEnabled[4] = {false, false, false, false};
  std::int32_t FontSize = 0;
  std::uint32_t FontColor = 0;
  std::int32_t FontOutlineThick = 0;
  std::uint32_t FontOutlineColor = 0;
  std::uint8_t FontStyles = 0;
  std::u16string FontName;

  static TTextUnitRecord Of(const TPartialFontInfo& Info);
  // Through the record's own setters, flags first and then values, so a saved record reads back
  // equal into a cleared one.
  void ApplyTo(TPartialFontInfo& Info) const;
};

// A text object's part of a stream: the text, the settings (absent with OnlyPartialProp) and one
// formatting record per UTF-16 unit of the text.
struct TTextObjectRecord {
  std::u16string Text;
  bool HasText = false, HasSettings = false;
  TTextObjectSettings Settings;
  std::vector<TTextUnitRecord> Units;
};

// Reads as much of the record as the stream holds: the text first, then the settings, then the
// unit records; False when any of it was missing. Record fields are applied by the caller.
bool ReadTextObjectRecord(TTextStreamReader& R, bool OnlyPartialProp, TTextObjectRecord& Out);
void WriteTextObjectRecord(TTextStreamWriter& W, const TTextObjectRecord& Rec, bool OnlyPartialProp);


// The fixed head of a list stream.
inline constexpr char TextObjectListMagic[] = "TextObjectListFile#0#0";
inline constexpr int TextObjectListMagicSize = 22;
inline constexpr std::int32_t TextObjectListVersion = 3;
