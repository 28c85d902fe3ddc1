/*
 * TFontStyle's enumerator values serve as bit positions. Mask turns one into a single-bit byte,
 * and TFontStyles tests, sets and clears those bits in Bits, while operator+ returns a changed
 * copy. AllFontStyles lists every enumerator so callers can loop over all four styles.
 */
#pragma once
// Font styles of viewer text: one bit per style, held in a single byte.

#include <cstdint>

enum class TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };

inline constexpr TFontStyle AllFontStyles[] = {TFontStyle::fsBold, TFontStyle::fsItalic,
                                               TFontStyle::fsUnderline, TFontStyle::fsStrikeOut};

// Bit 0 bold, 1 italic, 2 underline, 3 strike-out.
struct TFontStyles {
  std::uint8_t Bits = 0;

  static constexpr std::uint8_t Mask(TFontStyle Style) { return std::uint8_t(1u << unsigned(Style)); }
  constexpr bool Contains(TFontStyle Style) const { return (Bits & Mask(Style)) != 0; }
  constexpr void Include(TFontStyle Style) { Bits = std::uint8_t(Bits | Mask(Style)); }
  constexpr void Exclude(TFontStyle Style) { Bits = std::uint8_t(Bits & ~Mask(Style)); }
  constexpr void Set(TFontStyle Style, bool On) { On ? Include(Style) : Exclude(Style); }
  constexpr bool Empty() const { return Bits == 0; }
  // The defaulted comparison looks only at Bits, so two sets are equal exactly when they hold the
  // same styles.
  friend constexpr bool operator==(TFontStyles, TFontStyles) = default;
};

constexpr TFontStyles operator+(TFontStyles Styles, TFontStyle Style) {
  Styles.Include(Style);
  return Styles;
}
