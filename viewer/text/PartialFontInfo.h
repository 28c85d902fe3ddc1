#pragma once
// The formatting of one UTF-16 code unit of a segmented text. Every font property may override the
// owning text object's font or leave it in force; a property whose Enabled flag is off uses the
// parent's value.

#include "FontStyles.h"
#include "Fnc_Init.h"

#include <cstdint>
#include <string>

class TPartialFontInfo {
public:
  TPartialFontInfo() { Clear(); }

  // Copies every flag and value as stored (no property side effects); nullptr clears.
  void Assign(const TPartialFontInfo* Src);
  // No overrides; both colours $FFFFFFFF.
  void Clear();
  // True when no property overrides the parent; the stored values are not looked at.
  bool IsEmpty() const;
  // Same effective formatting for word splitting: names equal after trimming and folding, equal sizes
  // and outline thicknesses, and for styles and colour parts equal flags and, where both are on,
  // equal values.
  bool IsSame(const TPartialFontInfo& Src) const;

  // Switching one of these three off also resets its value (empty name, size or thickness 0).
  bool FontNameEnabled() const { return fFontNameEnabled; }
  void SetFontNameEnabled(bool Value);
  bool FontSizeEnabled() const { return fFontSizeEnabled; }
  void SetFontSizeEnabled(bool Value);
  bool FontOutlineThickEnabled() const { return fFontOutlineThickEnabled; }
  void SetFontOutlineThickEnabled(bool Value);

  bool FontColorRGBEnabled() const { return fFontColorRGBEnabled; }
  void SetFontColorRGBEnabled(bool Value) { fFontColorRGBEnabled = Value; }
  bool FontColorAlphaEnabled() const { return fFontColorAlphaEnabled; }
  void SetFontColorAlphaEnabled(bool Value) { fFontColorAlphaEnabled = Value; }
  bool FontOutlineColorRGBEnabled() const { return fFontOutlineColorRGBEnabled; }
  void SetFontOutlineColorRGBEnabled(bool Value) { fFontOutlineColorRGBEnabled = Value; }
  bool FontOutlineColorAlphaEnabled() const { return fFontOutlineColorAlphaEnabled; }
  void SetFontOutlineColorAlphaEnabled(bool Value) { fFontOutlineColorAlphaEnabled = Value; }
  bool FontStylesEnabled(TFontStyle Style) const { return fFontStylesEnabled[unsigned(Style)]; }
  void SetFontStylesEnabled(TFontStyle Style, bool Value) { fFontStylesEnabled[unsigned(Style)] = Value; }

  // Writing a name, size or thickness switches its override on for a non-empty name or a positive
  // value and off otherwise; a name equal after trimming and folding case changes nothing.
  const std::u16string& FontName() const { return fFontName; }
  void SetFontName(const std::u16string& Value);
  std::int32_t FontSize() const { return fFontSize; }
  void SetFontSize(std::int32_t Value);
  std::int32_t FontOutlineThick() const { return fFontOutlineThick; }
  void SetFontOutlineThick(std::int32_t Value);

  // Colours are $AARRGGBB; their RGB part and alpha byte can be read and written on their own.
  std::uint32_t FontColor() const { return fFontColor; }
  void SetFontColor(std::uint32_t Value) { fFontColor = Value; }
  std::uint32_t FontOutlineColor() const { return fFontOutlineColor; }
  void SetFontOutlineColor(std::uint32_t Value) { fFontOutlineColor = Value; }
  TColorRGB FontColorRGB() const { return RGBPart(fFontColor); }
  void SetFontColorRGB(TColorRGB Value) { fFontColor = WithRGB(fFontColor, Value); }
  std::uint8_t FontColorAlpha() const { return AlphaPart(fFontColor); }
  void SetFontColorAlpha(std::uint8_t Value) { fFontColor = WithAlpha(fFontColor, Value); }
  TColorRGB FontOutlineColorRGB() const { return RGBPart(fFontOutlineColor); }
  void SetFontOutlineColorRGB(TColorRGB Value) { fFontOutlineColor = WithRGB(fFontOutlineColor, Value); }
  std::uint8_t FontOutlineColorAlpha() const { return AlphaPart(fFontOutlineColor); }
  void SetFontOutlineColorAlpha(std::uint8_t Value) { fFontOutlineColor = WithAlpha(fFontOutlineColor, Value); }

  TFontStyles FontStyles() const { return fFontStyles; }
  void SetFontStyles(TFontStyles Value) { fFontStyles = Value; }

  static TColorRGB RGBPart(std::uint32_t Color);
  static std::uint8_t AlphaPart(std::uint32_t Color) { return std::uint8_t(Color >> 24); }
  static std::uint32_t WithRGB(std::uint32_t Color, TColorRGB RGB);
  static std::uint32_t WithAlpha(std::uint32_t Color, std::uint8_t Alpha);

private:
  bool fFontNameEnabled;
  bool fFontSizeEnabled;
  bool fFontColorRGBEnabled;
  bool fFontColorAlphaEnabled;
  bool fFontOutlineThickEnabled;
  bool fFontOutlineColorRGBEnabled;
  bool fFontOutlineColorAlphaEnabled;
  bool fFontStylesEnabled[4];
  std::int32_t fFontSize;
  std::uint32_t fFontColor;
  std::int32_t fFontOutlineThick;
  std::uint32_t fFontOutlineColor;
  TFontStyles fFontStyles;
  std::u16string fFontName;
};
