// The per-unit formatting record: overrides, the side effects of its properties, and IsSame.
#include "PartialFontInfo.h"

#include <gtest/gtest.h>

namespace {

// A fresh record has no overrides and both colours all ones.
TEST(PartialFontInfo, NewAndClearedRecordsAreEmptyWithWhiteColours) {
  TPartialFontInfo info;
  EXPECT_TRUE(info.IsEmpty());
  EXPECT_EQ(info.FontColor(), 0xFFFFFFFFu);
  EXPECT_EQ(info.FontOutlineColor(), 0xFFFFFFFFu);

  info.SetFontName(u"Arial");
  info.SetFontSize(12);
  info.SetFontOutlineThick(2);
  info.SetFontColor(0x10203040);
  info.SetFontStylesEnabled(TFontStyle::fsBold, true);
  info.SetFontStyles(TFontStyles{} + TFontStyle::fsBold);
  EXPECT_FALSE(info.IsEmpty());
  // Clear resets values and flags alike, back to the state of a new record.
  info.Clear();
  EXPECT_TRUE(info.IsEmpty());
  EXPECT_EQ(info.FontName(), u"");
  EXPECT_EQ(info.FontSize(), 0);
  EXPECT_EQ(info.FontOutlineThick(), 0);
  EXPECT_EQ(info.FontColor(), 0xFFFFFFFFu);
  EXPECT_TRUE(info.FontStyles().Empty());
}

TEST(PartialFontInfo, EveryEnabledFlagMakesTheRecordNonEmpty) {
  using TSetter = void (*)(TPartialFontInfo&);
  // Captureless lambdas convert to plain function pointers, so the eleven flag setters fit one
  // array.
  const TSetter setters[] = {
      [](TPartialFontInfo& I) { I.SetFontNameEnabled(true); },
      [](TPartialFontInfo& I) { I.SetFontSizeEnabled(true); },
      [](TPartialFontInfo& I) { I.SetFontOutlineThickEnabled(true); },
      [](TPartialFontInfo& I) { I.SetFontColorRGBEnabled(true); },
      [](TPartialFontInfo& I) { I.SetFontColorAlphaEnabled(true); },
      [](TPartialFontInfo& I) { I.SetFontOutlineColorRGBEnabled(true); },
      [](TPartialFontInfo& I) { I.SetFontOutlineColorAlphaEnabled(true); },
      [](TPartialFontInfo& I) { I.SetFontStylesEnabled(TFontStyle::fsBold, true); },
      [](TPartialFontInfo& I) { I.SetFontStylesEnabled(TFontStyle::fsItalic, true); },
      [](TPartialFontInfo& I) { I.SetFontStylesEnabled(TFontStyle::fsUnderline, true); },
      [](TPartialFontInfo& I) { I.SetFontStylesEnabled(TFontStyle::fsStrikeOut, true); },
  };
  for (size_t i = 0; i < std::size(setters); ++i) {
    TPartialFontInfo info;
    setters[i](info);
    EXPECT_FALSE(info.IsEmpty()) << "flag " << i;
  }
  // Values alone are not overrides.
  TPartialFontInfo values;
  // Setting colour or style values leaves their flags off, so the record stays empty.
  values.SetFontColor(0x12345678);
  values.SetFontStyles(TFontStyles{} + TFontStyle::fsItalic);
  EXPECT_TRUE(values.IsEmpty());
}

TEST(PartialFontInfo, FontNameComparesTrimmedAndFoldedAndFollowsItsFlag) {
  TPartialFontInfo info;
  // Setting a non-empty name turns its override on.
  info.SetFontName(u"Tahoma");
  EXPECT_TRUE(info.FontNameEnabled());
  info.SetFontNameEnabled(false);  // switching off resets the name
  EXPECT_EQ(info.FontName(), u"");

  info.SetFontName(u"Tahoma");
  info.SetFontNameEnabled(false);
  // Disabling emptied the name, so setting "Tahoma" again is a change and switches the flag back
  // on.
  info.SetFontName(u"Tahoma");
  ASSERT_TRUE(info.FontNameEnabled());
  // Same name in other case and with blanks around it: nothing changes, not even the stored spelling.
  info.SetFontNameEnabled(true);
  info.SetFontName(u"  tAHOMA ");
  EXPECT_EQ(info.FontName(), u"Tahoma");
  EXPECT_TRUE(info.FontNameEnabled());

  info.SetFontName(u"DejaVu Sans");
  EXPECT_EQ(info.FontName(), u"DejaVu Sans");
  EXPECT_TRUE(info.FontNameEnabled());
  // An empty name switches the override off.
  info.SetFontName(u"");
  EXPECT_EQ(info.FontName(), u"");
  EXPECT_FALSE(info.FontNameEnabled());
}

TEST(PartialFontInfo, SizeAndOutlineThicknessSwitchTheirOverrideByValue) {
  struct TProperty {
    const char* Name;
    // Member-function pointers let one loop run the same checks on size and outline thickness.
    void (TPartialFontInfo::*Set)(std::int32_t);
    std::int32_t (TPartialFontInfo::*Get)() const;
    void (TPartialFontInfo::*SetEnabled)(bool);
    bool (TPartialFontInfo::*Enabled)() const;
  };
  const TProperty properties[] = {
      {"size", &TPartialFontInfo::SetFontSize, &TPartialFontInfo::FontSize, &TPartialFontInfo::SetFontSizeEnabled,
       &TPartialFontInfo::FontSizeEnabled},
      {"outline", &TPartialFontInfo::SetFontOutlineThick, &TPartialFontInfo::FontOutlineThick,
       &TPartialFontInfo::SetFontOutlineThickEnabled, &TPartialFontInfo::FontOutlineThickEnabled},
  };
  for (const TProperty& p : properties) {
    SCOPED_TRACE(p.Name);
    TPartialFontInfo info;
    (info.*p.SetEnabled)(true);
    (info.*p.Set)(0);  // unchanged value: no side effect
    EXPECT_TRUE((info.*p.Enabled)());
    (info.*p.Set)(12);
    EXPECT_TRUE((info.*p.Enabled)());
    (info.*p.Set)(-3);
    EXPECT_EQ((info.*p.Get)(), -3);
    EXPECT_FALSE((info.*p.Enabled)());
    (info.*p.Set)(12);
    (info.*p.SetEnabled)(false);
    // Switching the override off resets the value to 0.
    EXPECT_EQ((info.*p.Get)(), 0);
  }
}

TEST(PartialFontInfo, ColourPartsReplaceTheirBitsOnly) {
  TPartialFontInfo info;
  info.SetFontColor(0x80FFFFFF);
  // The first RGB field lands in the lowest byte and alpha stays in the top byte: alpha 0x80 with
  // 0x11, 0x22, 0x33 gives 0x80332211; setting alpha after that keeps the colour bytes.
  info.SetFontColorRGB(TColorRGB{0x11, 0x22, 0x33});
  EXPECT_EQ(info.FontColor(), 0x80332211u);
  info.SetFontColorAlpha(0x40);
  EXPECT_EQ(info.FontColor(), 0x40332211u);
  EXPECT_EQ(info.FontColorRGB(), (TColorRGB{0x11, 0x22, 0x33}));
  EXPECT_EQ(info.FontColorAlpha(), 0x40);

  info.SetFontOutlineColor(0x01020304);
  // Order does not matter: alpha 0xFE over 0x01020304 gives 0xFE020304, then the RGB parts give
  // 0xFECCBBAA.
  info.SetFontOutlineColorAlpha(0xFE);
  info.SetFontOutlineColorRGB(TColorRGB{0xAA, 0xBB, 0xCC});
  EXPECT_EQ(info.FontOutlineColor(), 0xFECCBBAAu);

  // Colour and style flags never change as a side effect.
  EXPECT_FALSE(info.FontColorRGBEnabled());
  // Toggling a colour flag leaves the stored colour untouched.
  info.SetFontColorRGBEnabled(true);
  info.SetFontColorRGBEnabled(false);
  EXPECT_EQ(info.FontColor(), 0x40332211u);
}

TEST(PartialFontInfo, AssignCopiesStoredValuesWithoutSideEffects) {
  TPartialFontInfo src;
  src.SetFontName(u"Arial");
  src.SetFontNameEnabled(true);
  src.SetFontSize(-2);  // stored, override off
  src.SetFontColor(0x11223344);
  src.SetFontColorAlphaEnabled(true);
  src.SetFontStylesEnabled(TFontStyle::fsUnderline, true);
  src.SetFontStyles(TFontStyles{} + TFontStyle::fsUnderline);
  TPartialFontInfo dst;
  // Assign copies values and flags as stored, so size -2 arrives with its flag off and nothing is
  // switched by a setter.
  dst.Assign(&src);
  EXPECT_EQ(dst.FontName(), u"Arial");
  EXPECT_EQ(dst.FontSize(), -2);
  EXPECT_FALSE(dst.FontSizeEnabled());
  EXPECT_EQ(dst.FontColor(), 0x11223344u);
  EXPECT_TRUE(dst.FontColorAlphaEnabled());
  EXPECT_TRUE(dst.FontStylesEnabled(TFontStyle::fsUnderline));
  EXPECT_TRUE(dst.FontStyles().Contains(TFontStyle::fsUnderline));
  // Assigning from null empties the record.
  dst.Assign(nullptr);
  EXPECT_TRUE(dst.IsEmpty());
}

TEST(PartialFontInfo, IsSameComparesOnlyWhatOverrides) {
  struct TCase {
    const char* Name;
    void (*ChangeB)(TPartialFontInfo&);
    bool Same;
  };
  const TCase cases[] = {
      {"colour value with its flags off", [](TPartialFontInfo& B) { B.SetFontColor(0x00000000); }, true},
      {"outline colour value with its flags off", [](TPartialFontInfo& B) { B.SetFontOutlineColor(0); }, true},
      {"style bit with its flag off", [](TPartialFontInfo& B) { B.SetFontStyles(TFontStyles{} + TFontStyle::fsBold); },
       true},
      {"name in other case", [](TPartialFontInfo& B) { B.SetFontName(u" arial"); }, true},
      {"other name", [](TPartialFontInfo& B) { B.SetFontName(u"Tahoma"); }, false},
      {"size value, flags not compared", [](TPartialFontInfo& B) { B.SetFontSize(-1); }, false},
      {"outline thickness", [](TPartialFontInfo& B) { B.SetFontOutlineThick(1); }, false},
      {"bold flag on one side only", [](TPartialFontInfo& B) { B.SetFontStylesEnabled(TFontStyle::fsBold, true); },
       false},
      {"colour RGB flag", [](TPartialFontInfo& B) { B.SetFontColorRGBEnabled(true); }, false},
      {"colour alpha flag", [](TPartialFontInfo& B) { B.SetFontColorAlphaEnabled(true); }, false},
      {"outline RGB flag", [](TPartialFontInfo& B) { B.SetFontOutlineColorRGBEnabled(true); }, false},
      {"outline alpha flag", [](TPartialFontInfo& B) { B.SetFontOutlineColorAlphaEnabled(true); }, false},
  };
  // Each case starts from two records named Arial and changes only b; IsSame is checked both ways
  // round, so it must be symmetric.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPartialFontInfo a, b;
    a.SetFontName(u"Arial");
    b.SetFontName(u"Arial");
    c.ChangeB(b);
    EXPECT_EQ(a.IsSame(b), c.Same);
    EXPECT_EQ(b.IsSame(a), c.Same);
  }

  // With both RGB flags on the colour parts are compared, and the alpha only with its own flags.
  TPartialFontInfo a, b;
  // The alphas differ, but with both alpha flags off only the equal RGB parts count.
  a.SetFontColor(0x10FFFFFF);
  b.SetFontColor(0x20FFFFFF);
  a.SetFontColorRGBEnabled(true);
  b.SetFontColorRGBEnabled(true);
  EXPECT_TRUE(a.IsSame(b));
  // Now the RGB parts differ under their enabled flags.
  b.SetFontColorRGB(TColorRGB{0, 0, 0});
  EXPECT_FALSE(a.IsSame(b));
  // The name, size and thickness flags are not compared.
  TPartialFontInfo e, f;
  f.SetFontNameEnabled(true);
  f.SetFontSizeEnabled(true);
  f.SetFontOutlineThickEnabled(true);
  // Only f has these flags on, yet the records still compare equal.
  EXPECT_TRUE(e.IsSame(f));
  // Both bold flags on: the bits decide.
  TPartialFontInfo c, d;
  c.SetFontStylesEnabled(TFontStyle::fsBold, true);
  d.SetFontStylesEnabled(TFontStyle::fsBold, true);
  EXPECT_TRUE(c.IsSame(d));
  // d gains the bold bit while both flags are on, so the records differ.
  d.SetFontStyles(TFontStyles{} + TFontStyle::fsBold);
  EXPECT_FALSE(c.IsSame(d));
}

}  // namespace
