// Character formatting of a text object: the font, sizes, colours and styles of the object or of
// the characters at the cursor.
#include "TextObject.h"

#include "Fnc.h"

#include <algorithm>

namespace {

// Face names are kept in lower case on the object (ASCII letters; the font mapper ignores case).
std::u16string LowerCased(std::u16string S) {
  for (char16_t& C : S)
    if (C >= u'A' && C <= u'Z') C = char16_t(C - u'A' + u'a');
  return S;
}

// Scroll is taNone while a font name is applied, and put back on every way out.
class TScrollPause {
public:
  TScrollPause(TTextScrollType& Scroll) : fScroll(Scroll), fSaved(Scroll) { fScroll = TTextScrollType::taNone; }
  ~TScrollPause() { fScroll = fSaved; }
  TScrollPause(const TScrollPause&) = delete;
  TScrollPause& operator=(const TScrollPause&) = delete;

private:
  TTextScrollType& fScroll;
  TTextScrollType fSaved;
};

}  // namespace

// The character before the cursor, or the first of the selection. Positions are UTF-16 offsets,
// so they are limited by the unit count of the text (its per-unit records), not its character count.
const TPartialFontInfo* TTextObject::CursorFormat() {
  if (!fEditing) return nullptr;
  const int Units = fText->AnsiLength();
  int Pos;
  if (fCursorPosS != fCursorPosE)
    Pos = std::min(fCursorPosS, fCursorPosE);
  else if (fCursorPosE < 0)
    return nullptr;
  else
    Pos = std::max(fCursorPosE - 1, 0);
  Pos = std::min(Pos, Units - 1);
  if (Pos < 0) return nullptr;
  return fText->AnsiCharFontInfo(Pos + 1);
}

template <class TWrite> void TTextObject::ForEveryUnit(TWrite Write) {
  for (int I = 1; I <= fText->AnsiLength(); ++I) Write(*fText->AnsiCharFontInfo(I));
}

template <class TWrite, class TChange>
bool TTextObject::ChangeFormat(bool Rescroll, TWrite Write, TChange ChangeObject) {
  TVelLockGuard Guard(*this);
  if (HasPartialSelection()) {
    const int Lo = std::max(std::min(fCursorPosS, fCursorPosE), 0);
    const int Hi = std::min(std::max(fCursorPosS, fCursorPosE), fText->AnsiLength());
    for (int P = Lo; P < Hi; ++P) Write(*fText->AnsiCharFontInfo(P + 1));
    fText->WordUpdate();
  } else if (!ChangeObject()) {
    return false;
  }
  UpdateLineStrList();
  Relayout();
  if (Rescroll) InitScroll(true);
  return true;
}

// --- Name

std::u16string TTextObject::FontName() {
  TVelLockGuard Guard(*this);
  const TPartialFontInfo* F = CursorFormat();
  return F && F->FontNameEnabled() ? F->FontName() : fFontName;
}

void TTextObject::SetFontName(const std::u16string& Value) {
  TVelLockGuard Guard(*this);
  bool LaidOut = false;
  {
    TScrollPause Pause(fScroll);
    if (fText->AnsiLength() == 0) {
      fFontName = Value;
      return;
    }
    const std::u16string Lower = LowerCased(Value);
    LaidOut = ChangeFormat(
        true,
        [&](TPartialFontInfo& P) {
          P.SetFontName(Value);
          P.SetFontNameEnabled(!SameTextTrimmed(Value, fFontName));
        },
        [&] {
          if (SameTextTrimmed(Lower, fFontName)) return false;
          fFontName = Lower;
          ForEveryUnit([&](TPartialFontInfo& P) {
            P.SetFontName(Lower);
            P.SetFontNameEnabled(false);
          });
          return true;
        });
  }
  // That layout was one of static text, which takes the text lines down to the area's height only
  // and cuts a ticker's line at the area's width: a scrolling text is laid out again by its own
  // kind (a crawl's sliced layout from its first line), or it would keep those lines.
  if (LaidOut && fScroll != TTextScrollType::taNone) Relayout();
}

// --- Sizes

std::int32_t TTextObject::FontSize() {
  TVelLockGuard Guard(*this);
  const TPartialFontInfo* F = CursorFormat();
  return F && F->FontSizeEnabled() ? F->FontSize() : fFontSize;
}

void TTextObject::SetNumber(std::int32_t& Own, void (TPartialFontInfo::*SetValue)(std::int32_t),
                            void (TPartialFontInfo::*SetOn)(bool), std::int32_t Value) {
  ChangeFormat(
      true,
      [&](TPartialFontInfo& P) {
        (P.*SetValue)(Value);
        (P.*SetOn)(Value != Own);
      },
      [&] {
        if (Value == Own) return false;
        Own = Value;
        ForEveryUnit([&](TPartialFontInfo& P) {
          (P.*SetValue)(Value);
          (P.*SetOn)(false);
        });
        return true;
      });
}

void TTextObject::SetFontSize(std::int32_t Value) {
  SetNumber(fFontSize, &TPartialFontInfo::SetFontSize, &TPartialFontInfo::SetFontSizeEnabled, Value);
}

std::int32_t TTextObject::OutlineSize() {
  TVelLockGuard Guard(*this);
  const TPartialFontInfo* F = CursorFormat();
  return F && F->FontOutlineThickEnabled() ? F->FontOutlineThick() : fOutlineSize;
}

void TTextObject::SetOutlineSize(std::int32_t Value) {
  SetNumber(fOutlineSize, &TPartialFontInfo::SetFontOutlineThick, &TPartialFontInfo::SetFontOutlineThickEnabled, Value);
}

// --- Colours. A colour's RGB part and its alpha are overridden separately.

namespace {

// The parts of one colour of a record: its value and the two switches.
struct TColorParts {
  std::uint32_t (TPartialFontInfo::*Get)() const;
  void (TPartialFontInfo::*Set)(std::uint32_t);
  bool (TPartialFontInfo::*RGBOn)() const;
  void (TPartialFontInfo::*SetRGBOn)(bool);
  bool (TPartialFontInfo::*AlphaOn)() const;
  void (TPartialFontInfo::*SetAlphaOn)(bool);
};

const TColorParts FontParts{&TPartialFontInfo::FontColor,           &TPartialFontInfo::SetFontColor,
                            &TPartialFontInfo::FontColorRGBEnabled,   &TPartialFontInfo::SetFontColorRGBEnabled,
                            &TPartialFontInfo::FontColorAlphaEnabled, &TPartialFontInfo::SetFontColorAlphaEnabled};
const TColorParts OutlineParts{
    &TPartialFontInfo::FontOutlineColor,           &TPartialFontInfo::SetFontOutlineColor,
    &TPartialFontInfo::FontOutlineColorRGBEnabled,   &TPartialFontInfo::SetFontOutlineColorRGBEnabled,
    &TPartialFontInfo::FontOutlineColorAlphaEnabled, &TPartialFontInfo::SetFontOutlineColorAlphaEnabled};

constexpr std::uint32_t RGBMask = 0x00FFFFFFu, AlphaMask = 0xFF000000u;

// The colour the record shows over Own, each part from the record when its switch is on.
std::uint32_t ShownColor(const TPartialFontInfo* F, const TColorParts& C, std::uint32_t Own) {
  if (!F) return Own;
  const std::uint32_t Rec = (F->*C.Get)();
  return (((F->*C.RGBOn)() ? Rec : Own) & RGBMask) | (((F->*C.AlphaOn)() ? Rec : Own) & AlphaMask);
}

}  // namespace

// Mask selects the parts written (the RGB part, the alpha or both); on a selection each written
// part's switch is on where it differs from the object's own colour.
void TTextObject::SetColorBits(bool Outline, std::uint32_t Mask, std::uint32_t Value) {
  const TColorParts& C = Outline ? OutlineParts : FontParts;
  std::uint32_t& Own = Outline ? fOutlineColor : fFontColor;
  auto WriteValue = [&](TPartialFontInfo& P) { (P.*C.Set)(((P.*C.Get)() & ~Mask) | (Value & Mask)); };
  auto WriteSwitches = [&](TPartialFontInfo& P, bool RGBOn, bool AlphaOn) {
    if (Mask & RGBMask) (P.*C.SetRGBOn)(RGBOn);
    if (Mask & AlphaMask) (P.*C.SetAlphaOn)(AlphaOn);
  };
  ChangeFormat(
      false,
      [&](TPartialFontInfo& P) {
        WriteValue(P);
        WriteSwitches(P, ((Value ^ Own) & RGBMask) != 0, ((Value ^ Own) & AlphaMask) != 0);
      },
      [&] {
        if (((Value ^ Own) & Mask) == 0) return false;
        Own = (Own & ~Mask) | (Value & Mask);
        ForEveryUnit([&](TPartialFontInfo& P) {
          WriteValue(P);
          WriteSwitches(P, false, false);
        });
        return true;
      });
}

std::uint32_t TTextObject::FontColor() {
  TVelLockGuard Guard(*this);
  return ShownColor(CursorFormat(), FontParts, fFontColor);
}

void TTextObject::SetFontColor(std::uint32_t Value) { SetColorBits(false, RGBMask | AlphaMask, Value); }

TColorRGB TTextObject::FontColorRGB() { return TPartialFontInfo::RGBPart(FontColor()); }

void TTextObject::SetFontColorRGB(TColorRGB Value) { SetColorBits(false, RGBMask, TPartialFontInfo::WithRGB(0, Value)); }

std::uint8_t TTextObject::FontColorAlpha() { return TPartialFontInfo::AlphaPart(FontColor()); }

void TTextObject::SetFontColorAlpha(std::uint8_t Value) {
  SetColorBits(false, AlphaMask, TPartialFontInfo::WithAlpha(0, Value));
}

std::uint32_t TTextObject::OutlineColor() {
  TVelLockGuard Guard(*this);
  return ShownColor(CursorFormat(), OutlineParts, fOutlineColor);
}

void TTextObject::SetOutlineColor(std::uint32_t Value) { SetColorBits(true, RGBMask | AlphaMask, Value); }

TColorRGB TTextObject::OutlineColorRGB() { return TPartialFontInfo::RGBPart(OutlineColor()); }

void TTextObject::SetOutlineColorRGB(TColorRGB Value) {
  SetColorBits(true, RGBMask, TPartialFontInfo::WithRGB(0, Value));
}

std::uint8_t TTextObject::OutlineColorAlpha() { return TPartialFontInfo::AlphaPart(OutlineColor()); }

void TTextObject::SetOutlineColorAlpha(std::uint8_t Value) {
  SetColorBits(true, AlphaMask, TPartialFontInfo::WithAlpha(0, Value));
}

// --- Styles

TFontStyles TTextObject::FontStyles() {
  TVelLockGuard Guard(*this);
  return fFontStyles;
}

// On a selection a style whose override is off first takes the new value; then every style's
// switch is on where the new set differs from the object's.
void TTextObject::SetFontStyles(TFontStyles Value) {
  TVelLockGuard Guard(*this);
  if (!HasPartialSelection()) {
    TFontStyles Others = Value;
    Others.Set(TFontStyle::fsItalic, fFontStyles.Contains(TFontStyle::fsItalic));
    // Italic is drawn as a slant of the upright run: switching it needs no new layout.
    if (Value != fFontStyles && Others == fFontStyles) {
      fFontStyles = Value;
      return;
    }
  }
  ChangeFormat(
      true,
      [&](TPartialFontInfo& P) {
        for (TFontStyle S : AllFontStyles) {
          TFontStyles Styles = P.FontStyles();
          if (!P.FontStylesEnabled(S)) Styles.Set(S, Value.Contains(S));
          P.SetFontStyles(Styles);
          P.SetFontStylesEnabled(S, Value.Contains(S) != fFontStyles.Contains(S));
        }
      },
      [&] {
        if (Value == fFontStyles) return false;
        fFontStyles = Value;
        ForEveryUnit([&](TPartialFontInfo& P) {
          P.SetFontStyles(Value);
          for (TFontStyle S : AllFontStyles) P.SetFontStylesEnabled(S, false);
        });
        return true;
      });
}

bool TTextObject::StyleShown(TFontStyle Style) {
  TVelLockGuard Guard(*this);
  const TPartialFontInfo* F = CursorFormat();
  return F && F->FontStylesEnabled(Style) ? F->FontStyles().Contains(Style) : fFontStyles.Contains(Style);
}

void TTextObject::SetOneStyle(TFontStyle Style, bool Value) {
  ChangeFormat(
      true,
      [&](TPartialFontInfo& P) {
        TFontStyles Styles = P.FontStyles();
        Styles.Set(Style, Value);
        P.SetFontStyles(Styles);
        P.SetFontStylesEnabled(Style, Value != fFontStyles.Contains(Style));
      },
      [&] {
        if (Value == fFontStyles.Contains(Style)) return false;
        fFontStyles.Set(Style, Value);
        ForEveryUnit([&](TPartialFontInfo& P) {
          TFontStyles Styles = P.FontStyles();
          Styles.Set(Style, Value);
          P.SetFontStyles(Styles);
          P.SetFontStylesEnabled(Style, false);
        });
        return true;
      });
}

bool TTextObject::FontStyle_Bold() { return StyleShown(TFontStyle::fsBold); }
void TTextObject::SetFontStyle_Bold(bool Value) { SetOneStyle(TFontStyle::fsBold, Value); }
bool TTextObject::FontStyle_Italic() { return StyleShown(TFontStyle::fsItalic); }
void TTextObject::SetFontStyle_Italic(bool Value) { SetOneStyle(TFontStyle::fsItalic, Value); }
