/*
 * Converts a text object to bytes and back. TTextStreamReader and TTextStreamWriter move integers,
 * floats and counted UTF-16 strings over a TStream, and each keeps the first failure in fOk, so a
 * run of reads or writes is checked once at its end. Plain records sit between the stream and the
 * object. ToRecord copies the object under its lock, and WriteTextObjectRecord writes the text,
 * then the settings unless OnlyPartialProp, then one unit record per text unit.
 * ReadTextObjectRecord reads the same order back, and ApplyRecord sets the object from whatever
 * part arrived. Save and load must pass the same OnlyPartialProp, because the bytes do not say
 * whether settings are present.
 */
#include "TextObjectStream.h"

#include "Fnc.h"
#include "TextObject.h"

#include <algorithm>
#include <cstring>

// --- Reader and writer

bool TTextStreamReader::Read(void* Buffer, std::int64_t Count) {
  // Once a read has failed, every later read returns false without touching the stream, so a
  // caller can issue many reads and test Ok() once.
  if (!fOk) return false;
  if (!fS.ReadBuffer(Buffer, Count)) fOk = false;
  return fOk;
}

std::int32_t TTextStreamReader::I32() {
  std::uint8_t B[4] = {};
  // A failed read answers 0. Bytes are assembled low first, so 0x01 0x02 0x00 0x00 gives 0x0201 =
  // 513 whatever the host's byte order.
  if (!Read(B, 4)) return 0;
  return std::int32_t(std::uint32_t(B[0]) | std::uint32_t(B[1]) << 8 | std::uint32_t(B[2]) << 16 | std::uint32_t(B[3]) << 24);
}

float TTextStreamReader::F32() {
  // The 32 bits go through U32 and are copied into the float unchanged; memcpy does this without
  // breaking aliasing rules.
  const std::uint32_t Bits = U32();
  float V;
  std::memcpy(&V, &Bits, 4);
  return V;
}

std::uint8_t TTextStreamReader::U8() {
  std::uint8_t B = 0;
  // B stays 0 when the read fails, so Bool8 then answers false.
  Read(&B, 1);
  return B;
}

std::u16string TTextStreamReader::String() {
  const std::int32_t Count = I32();
  // A failed count read leaves fOk false as well, so the caller still sees the failure after this
  // empty result.
  if (!fOk || Count <= 0) return {};
  std::vector<std::uint8_t> Raw;
  // The byte count is formed in 64 bits, so even the largest Int32 count cannot overflow before
  // Bytes checks it against the bytes left.
  if (!Bytes(std::int64_t(Count) * 2, Raw)) return {};
  std::u16string S(size_t(Count), u'\0');
  // Each unit is stored low byte first: the bytes 0x41 0x00 become u'A'.
  for (size_t I = 0; I < S.size(); ++I) S[I] = char16_t(Raw[2 * I] | Raw[2 * I + 1] << 8);
  return S;
}

bool TTextStreamReader::Bytes(std::int64_t Count, std::vector<std::uint8_t>& Out) {
  // A count the stream cannot hold allocates nothing.
  if (!fOk || Count < 0 || Count > fS.Remaining()) {
    fOk = false;
    return false;
  }
  // Resizing happens only after the count has passed the Remaining() check above.
  Out.resize(size_t(Count));
  return Read(Out.data(), Count);
}

void TTextStreamWriter::Write(const void* Buffer, std::int64_t Count) {
  // After the first failure, later writes are skipped and fOk stays false.
  if (fOk && !fS.WriteBuffer(Buffer, Count)) fOk = false;
}

void TTextStreamWriter::String(const std::u16string& S) {
  // The count is in UTF-16 units, not bytes. For u"Hi" this writes 2 and then 4 bytes.
  I32(std::int32_t(S.size()));
  std::vector<std::uint8_t> Raw(S.size() * 2);
  for (size_t I = 0; I < S.size(); ++I) {
    // Each unit is split low byte first, which matches the order String() reads back.
    Raw[2 * I] = std::uint8_t(S[I]);
    Raw[2 * I + 1] = std::uint8_t(S[I] >> 8);
  }
  Bytes(Raw.data(), Raw.size());
}

// --- Unit records

TTextUnitRecord TTextUnitRecord::Of(const TPartialFontInfo& I) {
  // Copies the enable flags and the values separately, so a value is carried even when its flag is
  // off.
  TTextUnitRecord R;
  R.FontNameEnabled = I.FontNameEnabled();
  R.FontSizeEnabled = I.FontSizeEnabled();
  R.FontColorRGBEnabled = I.FontColorRGBEnabled();
  R.FontColorAlphaEnabled = I.FontColorAlphaEnabled();
  R.FontOutlineThickEnabled = I.FontOutlineThickEnabled();
  R.FontOutlineColorRGBEnabled = I.FontOutlineColorRGBEnabled();
  R.FontOutlineColorAlphaEnabled = I.FontOutlineColorAlphaEnabled();
  for (TFontStyle S : AllFontStyles) R.FontStylesEnabled[unsigned(S)] = I.FontStylesEnabled(S);
  R.FontSize = I.FontSize();
  R.FontColor = I.FontColor();
  R.FontOutlineThick = I.FontOutlineThick();
  R.FontOutlineColor = I.FontOutlineColor();
  R.FontStyles = I.FontStyles().Bits;
  R.FontName = I.FontName();
  return R;
}

void TTextUnitRecord::ApplyTo(TPartialFontInfo& I) const {
  I.SetFontNameEnabled(FontNameEnabled);
  I.SetFontSizeEnabled(FontSizeEnabled);
  I.SetFontColorRGBEnabled(FontColorRGBEnabled);
  I.SetFontColorAlphaEnabled(FontColorAlphaEnabled);
  I.SetFontOutlineThickEnabled(FontOutlineThickEnabled);
  I.SetFontOutlineColorRGBEnabled(FontOutlineColorRGBEnabled);
  I.SetFontOutlineColorAlphaEnabled(FontOutlineColorAlphaEnabled);
  for (TFontStyle S : AllFontStyles) I.SetFontStylesEnabled(S, FontStylesEnabled[unsigned(S)]);
  if (FontSize != I.FontSize()) I.SetFontSize(FontSize);
  I.SetFontColor(FontColor);
  if (FontOutlineThick != I.FontOutlineThick()) I.SetFontOutlineThick(FontOutlineThick);
  I.SetFontOutlineColor(FontOutlineColor);
  // Only the low four style bits are kept, one for each entry of FontStylesEnabled.
  I.SetFontStyles(TFontStyles{std::uint8_t(FontStyles & 0x0F)});
  I.SetFontName(FontName);
}

namespace {

// Must read in exactly WriteUnit's order: 7 flag bytes, 4 style flag bytes, four 4-byte values and
// the style byte make 28 bytes, and the name's 4-byte count brings the fixed part to 32.
void ReadUnit(TTextStreamReader& R, TTextUnitRecord& U) {
  U.FontNameEnabled = R.Bool8();
  U.FontSizeEnabled = R.Bool8();
  U.FontColorRGBEnabled = R.Bool8();
  U.FontColorAlphaEnabled = R.Bool8();
  U.FontOutlineThickEnabled = R.Bool8();
  U.FontOutlineColorRGBEnabled = R.Bool8();
  U.FontOutlineColorAlphaEnabled = R.Bool8();
  // The four style flags are read in index order, the same order WriteUnit writes them.
  for (bool& On : U.FontStylesEnabled) On = R.Bool8();
  U.FontSize = R.I32();
  U.FontColor = R.U32();
  U.FontOutlineThick = R.I32();
  U.FontOutlineColor = R.U32();
  U.FontStyles = R.U8();
  U.FontName = R.String();
}

void WriteUnit(TTextStreamWriter& W, const TTextUnitRecord& U) {
  for (bool On : {U.FontNameEnabled, U.FontSizeEnabled, U.FontColorRGBEnabled, U.FontColorAlphaEnabled,
                  U.FontOutlineThickEnabled, U.FontOutlineColorRGBEnabled, U.FontOutlineColorAlphaEnabled})
    W.U8(On);
  for (bool On : U.FontStylesEnabled) W.U8(On);
  W.I32(U.FontSize);
  W.U32(U.FontColor);
  W.I32(U.FontOutlineThick);
  W.U32(U.FontOutlineColor);
  W.U8(U.FontStyles);
  W.String(U.FontName);
}

}  // namespace

// --- Text object records

bool ReadTextObjectRecord(TTextStreamReader& R, bool OnlyPartialProp, TTextObjectRecord& Out) {
  // The record is reset first, so no field from an earlier use survives a short read.
  Out = TTextObjectRecord{};
  Out.Text = R.String();
  if (!R.Ok()) return false;
  // HasText is set only once the text was read whole. When even the text is missing, ApplyRecord
  // changes nothing.
  Out.HasText = true;
  if (!OnlyPartialProp) {
    TTextObjectSettings& S = Out.Settings;
    S.FontName = R.String();
    S.FontSize = R.I32();
    S.OutlineSize = R.I32();
    S.FontStyles = R.U8();
    S.FontColor = R.U32();
    S.OutlineColor = R.U32();
    S.WordWrap = R.Bool8();
    S.Alignment = R.U8();
    S.AlignmentV = R.U8();
    S.GradientUsed = R.I32();
    S.GradientDir = R.I32();
    S.GradientColor = R.U32();
    S.CharSpacing = R.I32();
    S.LineSpacing = R.I32();
    S.Scroll = R.I32();
    S.ScrollLoop = R.Bool8();
    // A cut inside the settings leaves HasSettings false, so ApplyRecord keeps the object's own
    // settings but still applies the text.
    if (!R.Ok()) return false;
    Out.HasSettings = true;
  }
  // One record per unit, each at least 32 bytes: a cut stream ends the list early.
  for (size_t I = 0; I < Out.Text.size(); ++I) {
    TTextUnitRecord U;
    ReadUnit(R, U);
    // A unit that was cut short is dropped, while the whole units before it stay in Out.Units for
    // the caller to apply.
    if (!R.Ok()) return false;
    Out.Units.push_back(std::move(U));
  }
  return true;
}

void WriteTextObjectRecord(TTextStreamWriter& W, const TTextObjectRecord& Rec, bool OnlyPartialProp) {
  // The order here is the one ReadTextObjectRecord expects: text, settings, units.
  W.String(Rec.Text);
  if (!OnlyPartialProp) {
    const TTextObjectSettings& S = Rec.Settings;
    W.String(S.FontName);
    W.I32(S.FontSize);
    W.I32(S.OutlineSize);
    W.U8(S.FontStyles);
    W.U32(S.FontColor);
    W.U32(S.OutlineColor);
    W.U8(S.WordWrap);
    W.U8(S.Alignment);
    W.U8(S.AlignmentV);
    W.I32(S.GradientUsed);
    W.I32(S.GradientDir);
    W.U32(S.GradientColor);
    W.I32(S.CharSpacing);
    W.I32(S.LineSpacing);
    W.I32(S.Scroll);
    W.U8(S.ScrollLoop);
  }
  // The reader takes one unit record per UTF-16 unit of Text, so Units must be that long for the
  // bytes after the record to line up.
  for (const TTextUnitRecord& U : Rec.Units) WriteUnit(W, U);
}

// --- The text object's part

namespace {

// A stored code outside its range reads as the default.
template <class TEnum> TEnum Code(std::int64_t V, TEnum Last) {
  // Any stored value outside 0..Last becomes the enum's zero value: a stored -1 reads as TEnum(0).
  return V >= 0 && V <= std::int64_t(Last) ? TEnum(V) : TEnum(0);
}

}  // namespace

TTextObjectRecord TTextObject::ToRecord() {
  TVelLockGuard Guard(*this);
  TTextObjectRecord Rec;
  Rec.Text = fText->Text();
  Rec.HasText = Rec.HasSettings = true;
  TTextObjectSettings& S = Rec.Settings;
  S.FontName = fFontName;
  S.FontSize = fFontSize;
  S.OutlineSize = fOutlineSize;
  S.FontStyles = fFontStyles.Bits;
  S.FontColor = fFontColor;
  S.OutlineColor = fOutlineColor;
  S.WordWrap = fWordWrap;
  S.Alignment = std::uint8_t(fAlignment);
  S.AlignmentV = std::uint8_t(fAlignmentV);
  S.GradientUsed = fGradientUsed;
  S.GradientDir = std::int32_t(fGradientDir);
  S.GradientColor = fGradientColor;
  S.CharSpacing = fCharSpacing;
  S.LineSpacing = fLineSpacing;
  S.Scroll = std::int32_t(fScroll);
  S.ScrollLoop = fScrollLoop;
  for (int I = 1; I <= fText->AnsiLength(); ++I) Rec.Units.push_back(TTextUnitRecord::Of(*fText->AnsiCharFontInfo(I)));
  return Rec;
}

void TTextObject::ApplyRecord(const TTextObjectRecord& Rec) {
  TVelLockGuard Guard(*this);
  if (!Rec.HasText) return;
  // The text is set before the units are applied, because the unit records index positions of the
  // new text.
  SetText(Rec.Text);
  if (Rec.HasSettings) {
    const TTextObjectSettings& S = Rec.Settings;
    fFontName = S.FontName;
    fFontSize = S.FontSize;
    fOutlineSize = S.OutlineSize;
    // Only the four style bits are kept, the same mask ApplyTo uses for units.
    fFontStyles = TFontStyles{std::uint8_t(S.FontStyles & 0x0F)};
    fFontColor = S.FontColor;
    fOutlineColor = S.OutlineColor;
    fWordWrap = S.WordWrap;
    fAlignment = Code(S.Alignment, TAlignment::taCenter);
    fAlignmentV = Code(S.AlignmentV, TVerticalAlignment::taVerticalCenter);
    fGradientUsed = S.GradientUsed;
    fGradientDir = Code(S.GradientDir, TTextGradientDir::tgdR2L);
    fGradientColor = S.GradientColor;
    fCharSpacing = S.CharSpacing;
    fLineSpacing = S.LineSpacing;
    fScroll = Code(S.Scroll, TTextScrollType::taToRight);
    fScrollLoop = S.ScrollLoop;
  }
  // A record with fewer unit records than the text leaves the remaining units' formatting as
  // SetText left it; extra records are ignored.
  const size_t Units = std::min(Rec.Units.size(), size_t(fText->AnsiLength()));
  for (size_t I = 0; I < Units; ++I) Rec.Units[I].ApplyTo(*fText->AnsiCharFontInfo(int(I) + 1));
  // Lines and scroll state are rebuilt last, after both the text and the formatting have changed.
  UpdateLineStrList();
  InitScroll(true);
}

bool TTextObject::SaveToStream(TStream* S, bool OnlyPartialProp) {
  if (!S) return false;
  try {
    TTextStreamWriter W(*S);
    // ToRecord takes the object's lock by itself, so this method does not take it.
    WriteTextObjectRecord(W, ToRecord(), OnlyPartialProp);
    return W.Ok();
  } catch (...) {  // out of memory in a memory stream: the write failed
    return false;
  }
}

bool TTextObject::LoadFromStream(TStream* S, bool OnlyPartialProp) {
  if (!S) return false;
  try {
    TTextStreamReader R(*S);
    TTextObjectRecord Rec;
    const bool Whole = ReadTextObjectRecord(R, OnlyPartialProp, Rec);
    ApplyRecord(Rec);  // what was read so far stays
    // False after a cut stream even though the whole part read before the cut has already been
    // applied.
    return Whole;
  } catch (...) {
    return false;
  }
}
