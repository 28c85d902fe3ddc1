/*
 * Every property is a stored value beside an Enabled flag. Clear resets both, IsEmpty reads only
 * flags, and IsSame compares flags together with values. The name, size and thickness setters keep
 * the pair consistent from either side: the Enabled setter clears the value when switched off, and
 * the value setter derives the flag from the new value. Colour flags and values are set
 * independently.
 */
#include "PartialFontInfo.h"

#include "Fnc.h"

void TPartialFontInfo::Assign(const TPartialFontInfo* Src) {
  if (!Src) {
    Clear();
    return;
  }
  // Self-assignment is skipped.
  if (Src != this) *this = *Src;
}

void TPartialFontInfo::Clear() {
  fFontNameEnabled = fFontSizeEnabled = fFontColorRGBEnabled = fFontColorAlphaEnabled = false;
  fFontOutlineThickEnabled = fFontOutlineColorRGBEnabled = fFontOutlineColorAlphaEnabled = false;
  // All four style flags go off; the styles themselves are emptied below.
  for (bool& enabled : fFontStylesEnabled) enabled = false;
  fFontSize = 0;
  fFontColor = 0xFFFFFFFFu;
  fFontOutlineThick = 0;
  fFontOutlineColor = 0xFFFFFFFFu;
  fFontStyles = {};
  fFontName.clear();
}

bool TPartialFontInfo::IsEmpty() const {
  if (fFontNameEnabled || fFontSizeEnabled || fFontColorRGBEnabled || fFontColorAlphaEnabled ||
      fFontOutlineThickEnabled || fFontOutlineColorRGBEnabled || fFontOutlineColorAlphaEnabled)
    return false;
  for (bool enabled : fFontStylesEnabled)
    if (enabled) return false;
  return true;
}

namespace {

// Equal flags, and equal values where both flags are on.
template <typename T>
bool SameOverride(bool EnabledA, const T& A, bool EnabledB, const T& B) {
  // E.g. both off with different values is a match; one on and one off never is.
  return EnabledA == EnabledB && (!EnabledA || A == B);
}

}  // namespace

bool TPartialFontInfo::IsSame(const TPartialFontInfo& Src) const {
  if (!SameTextTrimmed(fFontName, Src.fFontName)) return false;
  // These stored values are compared without their flags.
  if (fFontSize != Src.fFontSize || fFontOutlineThick != Src.fFontOutlineThick) return false;
  for (TFontStyle style : AllFontStyles)
    if (!SameOverride(FontStylesEnabled(style), fFontStyles.Contains(style), Src.FontStylesEnabled(style),
                      Src.fFontStyles.Contains(style)))
      return false;
  return SameOverride(fFontColorRGBEnabled, FontColorRGB(), Src.fFontColorRGBEnabled, Src.FontColorRGB()) &&
         SameOverride(fFontColorAlphaEnabled, FontColorAlpha(), Src.fFontColorAlphaEnabled,
                      Src.FontColorAlpha()) &&
         SameOverride(fFontOutlineColorRGBEnabled, FontOutlineColorRGB(), Src.fFontOutlineColorRGBEnabled,
                      Src.FontOutlineColorRGB()) &&
         SameOverride(fFontOutlineColorAlphaEnabled, FontOutlineColorAlpha(),
                      Src.fFontOutlineColorAlphaEnabled, Src.FontOutlineColorAlpha());
}

void TPartialFontInfo::SetFontNameEnabled(bool Value) {
  // An unchanged flag is a no-op, and switching on keeps whatever value is stored.
  if (Value == fFontNameEnabled) return;
  fFontNameEnabled = Value;
  if (!Value) fFontName.clear();
}

void TPartialFontInfo::SetFontSizeEnabled(bool Value) {
  if (Value == fFontSizeEnabled) return;
  fFontSizeEnabled = Value;
  if (!Value) fFontSize = 0;
}

void TPartialFontInfo::SetFontOutlineThickEnabled(bool Value) {
  if (Value == fFontOutlineThickEnabled) return;
  fFontOutlineThickEnabled = Value;
  if (!Value) fFontOutlineThick = 0;
}

void TPartialFontInfo::SetFontName(const std::u16string& Value) {
  // A name that SameTextTrimmed takes as equal returns here, leaving the stored spelling and the
  // flag unchanged.
  if (SameTextTrimmed(Value, fFontName)) return;
  fFontName = Value;
  fFontNameEnabled = !fFontName.empty();
}

void TPartialFontInfo::SetFontSize(std::int32_t Value) {
  // Writing the current value returns early and leaves the flag as it is: after
  // SetFontSizeEnabled(true) at size 0, SetFontSize(0) keeps the override on.
  if (Value == fFontSize) return;
  fFontSize = Value;
  fFontSizeEnabled = Value > 0;
}

void TPartialFontInfo::SetFontOutlineThick(std::int32_t Value) {
  if (Value == fFontOutlineThick) return;
  fFontOutlineThick = Value;
  fFontOutlineThickEnabled = Value > 0;
}

TColorRGB TPartialFontInfo::RGBPart(std::uint32_t Color) {
  return TColorRGB{std::uint8_t(Color), std::uint8_t(Color >> 8), std::uint8_t(Color >> 16)};
}

std::uint32_t TPartialFontInfo::WithRGB(std::uint32_t Color, TColorRGB RGB) {
  return (Color & 0xFF000000u) | std::uint32_t(RGB.R) << 16 | std::uint32_t(RGB.G) << 8 | RGB.B;
}

std::uint32_t TPartialFontInfo::WithAlpha(std::uint32_t Color, std::uint8_t Alpha) {
  // E.g. WithAlpha(0xFF112233, 0x80) gives 0x80112233.
  return (Color & 0x00FFFFFFu) | std::uint32_t(Alpha) << 24;
}
