// Segmented text with scripted segmentations: the word rules, editing, copying and visual order.
#include "ScriptedSegmenter.h"
#include "TextTestUtil.h"
#include "VelMultiByteString.h"

#include <gtest/gtest.h>

namespace {

using TWords = std::vector<std::u16string>;
using TFlags = std::vector<int>;

// Hebrew letters for right-to-left text.
constexpr char16_t Alef = 0x05D0, Bet = 0x05D1, Gimel = 0x05D2, Dalet = 0x05D3;
// Tests TVelMultiByteString, which holds text as UTF-16 units with one partial font record per
// unit, numbered from 1, and a list of words built from that text. Cases that need a fixed
// segmentation build a TScriptedSegmentation from the text plus two strings, items and stops, with
// one character per unit, before calling SetText. The helpers Sized, Format and SizesOf write and
// read one font size per unit. The tests cover reads outside the text, the word rules and their
// flags, reordering into visual order, editing that keeps formatting, the copy family and the
// parent font queries.
const std::u16string AB{Alef, Bet}, GD{Gimel, Dalet};

TPartialFontInfo Sized(int Size) {
  TPartialFontInfo info;
  info.SetFontSize(Size);
  return info;
}

void Format(TVelMultiByteString& S, int Unit, const TPartialFontInfo& Info) {
  S.AnsiCharFontInfo(Unit)->Assign(&Info);
}

std::vector<int> SizesOf(const TVelMultiByteString& S) {
  std::vector<int> sizes;
  // Units run from 1 to AnsiLength(). A unit whose size was never set reads 0, which the tables
  // below treat as unformatted.
  for (int i = 1; i <= S.AnsiLength(); ++i) sizes.push_back(S.AnsiCharFontInfo(i)->FontSize());
  return sizes;
}

TEST(VelMultiByteString, EmptyTextHasNothingAndOutOfRangeReadsAreEmpty) {
  TVelMultiByteString s;
  EXPECT_EQ(s.AnsiLength(), 0);
  EXPECT_EQ(s.TextLength(), 0);
  EXPECT_EQ(s.WordCount(), 0);
  EXPECT_FALSE(s.TextHasRTL());
  EXPECT_EQ(s.TextWord(1), u"");
  EXPECT_EQ(s.AnsiCharFontInfo(1), nullptr);
  EXPECT_FALSE(s.ParentFontNameUsed());

  s.SetText(u"ab");
  s.SetText(u"");
  EXPECT_EQ(s.WordCount(), 0);
  EXPECT_EQ(s.AnsiCharFontInfo(1), nullptr);

  s.SetText(u"ab cd");
  // Index 0, -1 and 100 all fall outside the 1-based ranges. Every reader then returns an empty
  // string, false, 0 or null instead of failing.
  for (int index : {0, -1, 100}) {
    EXPECT_EQ(s.TextWord(index), u"");
    EXPECT_EQ(s.TextChar(index), u"");
    EXPECT_FALSE(s.TextWordIsRTL(index));
    EXPECT_FALSE(s.TextWordIsNumeric(index));
    EXPECT_FALSE(s.TextWordIsBracket(index));
    EXPECT_FALSE(s.TextWordIsUnbroken(index));
    EXPECT_EQ(s.TextWordAddingIndex(index), 0u);
    EXPECT_EQ(s.TextWordFontInfo(index), nullptr);
    EXPECT_EQ(s.TextCharFontInfo(index), nullptr);
  }
  EXPECT_EQ(s.TextChar(s.TextLength() + 1), u"");
  // Unit indexes start at 1, so unit 0 has no record even though the text is not empty.
  EXPECT_EQ(s.AnsiCharFontInfo(0), nullptr);
}

// Each row: a text, its scripted items and stops, and the words and flags the rules make of them.
struct TWordCase {
  const char* Name;
  std::u16string Text;
  // Items and Stops each hold one character per unit of Text.
  std::string Items, Stops;
  TWords Words;
  // One value per word, in word order.
  TFlags Flags;
};

// The scripted segmentation lives for one iteration and is created before SetText, so each case's
// items and stops are already in place when its words are built.
void ExpectWords(const std::vector<TWordCase>& Cases) {
  for (const TWordCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    TScriptedSegmentation scripted({{c.Text, c.Items, c.Stops}});
    TVelMultiByteString s;
    s.SetText(c.Text);
    EXPECT_EQ(WordsOf(s), c.Words);
    EXPECT_EQ(FlagsOf(s), c.Flags);
    ExpectSegmentationCoversText(s);
  }
}

TEST(VelMultiByteString, WordClosingRules) {
  // A c in the stops does not end a word where a w does. "1,234" with "w.c.." stays one number
  // word, while "w.w.." splits it after the comma. The emoji row shows that a split after a mark
  // keeps both units of a surrogate pair in one word.
  ExpectWords({
      {"trailing space of a word becomes its own word", u"ab cd", "L....", "w..w.", {u"ab", u" ", u"cd"},
       {0, 0, 0}},
      {"three full stops split, flagged as marks but not as a stop", u"...", "L..", "w..", {u".", u".", u"."},
       {0x08, 0x08, 0x08}},
      {"two spaces stay one blank word", u"a  b", "L...", "ww.w", {u"a", u"  ", u"b"}, {0, 0x20, 0}},
      {"leading blanks, a TAB included, become single spaces", u" \tab", "L...", "w...", {u" ", u" ", u"ab"},
       {0x20, 0x20, 0x20}},
      {"CR LF is one blank word", u"a\r\nb", "L...", "ww.w", {u"a", u"\r\n", u"b"}, {0, 0, 0}},
      {"a lone comma is a stop mark", u"a, b", "L...", "ww.w", {u"a", u",", u" ", u"b"}, {0, 0x0C, 0x0C, 0}},
      {"brackets", u"(a) [b] {c} <d>", "L..............", "www.www.www.www",
       {u"(", u"a", u")", u" ", u"[", u"b", u"]", u" ", u"{", u"c", u"}", u" ", u"<", u"d", u">"},
       {2, 0, 4, 4, 2, 0, 4, 4, 2, 0, 4, 4, 2, 0, 4}},
      {"guillemets", u"\u00ABa\u00BB", "L..", "www", {u"\u00AB", u"a", u"\u00BB"}, {2, 0, 4}},
      {"marks followed by text split unit by unit", u"?!x", "L..", "w..", {u"?", u"!", u"x"}, {8, 8, 8}},
      {"a mark split keeps a surrogate pair whole", u"!\U0001F600", "L..", "w.c", {u"!", u"\U0001F600"}, {8, 8}},
      {"digits", u"12ab", "L...", "w...", {u"12ab"}, {0x10}},
      {"complex script, Thai excluded", u"\u0E01 \u0915", "L..", "w.w", {u"\u0E01", u" ", u"\u0915"},
       {0, 0, 0x40}},
      {"a number cut into items stays one word", u"1,234", "L.L..", "w.c..", {u"1,234"}, {0x10}},
      {"the number rule, seen from the digit before the separator", u"1.5 x", "LL...", "wc.ww",
       {u"1.5", u" ", u"x"}, {0x10, 0x20, 0}},
      {"a word stop still splits a number", u"1,234", "L.L..", "w.w..", {u"1,", u"234"}, {0x10, 0x10}},
      {"a decimal number at the end is never lost", u"x 1.5", "L.LLL", "ww...", {u"x", u" ", u"1.5"},
       {0, 0x20, 0x10}},
      {"its last part when stops split it", u"x 1.5", "L.LLL", "wwwww", {u"x", u" ", u"1", u".", u"5"},
       {0, 0x20, 0x10, 0x0C, 0x10}},
  });
}

TEST(VelMultiByteString, RightToLeftPropagation) {
  // The flags of spaces, digits, marks and brackets depend on the right-to-left words beside them.
  // Each case therefore pins both neighbours through its items, and the same space gets different
  // flags before and after a right-to-left word.
  ExpectWords({
      {"a digit word after a right-to-left word", AB + u" 12", "R..L.", "w..w.", {AB, u" ", u"12"},
       {0x41, 0x41, 0x11}},
      {"a left-to-right space before a right-to-left word", u"ab " + AB, "L..R.", "w..w.", {u"ab", u" ", AB},
       {0, 0x01, 0x41}},
      {"a left-to-right space after a right-to-left word", AB + u" ab", "R.LL.", "w.ww.", {AB, u" ", u"ab"},
       {0x41, 0x21, 0}},
      {"opening brackets lean to their contents, closing ones to what they close",
       u"(" + AB + u") (ab)", "LR.L.....", "ww.w.ww.w", {u"(", AB, u")", u" ", u"(", u"ab", u")"},
       {0x03, 0x41, 0x05, 0x05, 0x02, 0, 0x04}},
      {"a mark between right-to-left words", AB + u"-" + GD, "R.LR.", "w.ww.",
       {AB, u"-", GD}, {0x41, 0x09, 0x41}},
  });
}

TEST(VelMultiByteString, FormattingChangesStartWords) {
  TVelMultiByteString s;
  s.SetText(u"abc");
  // With no formatting, the three letters form one word.
  ASSERT_EQ(WordsOf(s), (TWords{u"abc"}));
  TPartialFontInfo bold;
  bold.SetFontStylesEnabled(TFontStyle::fsBold, true);
  bold.SetFontStyles(TFontStyles{} + TFontStyle::fsBold);
  Format(s, 2, bold);
  // WordUpdate rebuilds the words, and the bold unit 2 then stands alone, splitting "abc" into
  // three words.
  s.WordUpdate();
  EXPECT_EQ(WordsOf(s), (TWords{u"a", u"b", u"c"}));
  // The word's font info is the same record as its unit's, not a copy.
  EXPECT_EQ(s.TextWordFontInfo(2), s.AnsiCharFontInfo(2));

  TVelMultiByteString plain;
  plain.SetText(u"abc");
  plain.SetUsePartialFontInWordUpdate(false);
  // On the same unformatted text the two settings give different words: off yields one word per
  // unit, on yields "abc" as one word.
  EXPECT_EQ(WordsOf(plain), (TWords{u"a", u"b", u"c"}));
  plain.SetUsePartialFontInWordUpdate(true);
  EXPECT_EQ(WordsOf(plain), (TWords{u"abc"}));
}

TEST(VelMultiByteString, ReverseRTLWordsGivesVisualOrder) {
  // The c stops keep each word whole, and the R item makes the last five units right-to-left.
  TScriptedSegmentation scripted({{u"ab cd " + AB + u" " + GD, "L.....R....", "wccwccwccwc"}});
  TVelMultiByteString s;
  s.SetText(u"ab cd " + AB + u" " + GD);
  ASSERT_EQ(FlagsOf(s), (TFlags{0, 0, 0, 0x01, 0x41, 0x41, 0x41}));
  // The call returns true because right-to-left words are present. Afterwards the words read in
  // visual order: GD comes first and "ab" is word 5.
  EXPECT_TRUE(s.ReverseRTLWords());
  EXPECT_EQ(WordsOf(s), (TWords{GD, u" ", AB, u" ", u"ab", u" ", u"cd"}));
  // Adding indexes keep the logical order; the text and characters are untouched.
  EXPECT_EQ(s.TextWordAddingIndex(1), 6u);
  // TextWordAddingIndex is the word's 0-based position in logical order. GD was the seventh of
  // seven words, giving 6, and "ab" was the first, giving 0.
  EXPECT_EQ(s.TextWordAddingIndex(5), 0u);
  EXPECT_EQ(s.TextChar(1), u"a");
  // WordUpdate rebuilds the words in logical order from the unchanged text.
  s.WordUpdate();
  EXPECT_EQ(s.TextWord(1), u"ab");

  TVelMultiByteString ltr;
  ltr.SetText(u"ab cd");
  // With no right-to-left word nothing is reordered, and the call returns false.
  EXPECT_FALSE(ltr.ReverseRTLWords());
  EXPECT_EQ(WordsOf(ltr), (TWords{u"ab", u" ", u"cd"}));
}

TEST(VelMultiByteString, SetTextKeepsFormattingAroundTheEdit) {
  struct TCase {
    const char* Name;
    std::u16string Old, New;
    int CursorS;
    std::vector<int> OldSizes, NewSizes;
  };
  // A size of 0 means unformatted. In "aa" to "aaa", CursorS 1 makes the new unit copy the first
  // a's 10, and CursorS 3 makes it copy the last a's 20. In the third row, "bc" is replaced by
  // "XY"; b is the first replaced unit with a size, so X and Y both take 20. In the fourth row, b
  // and c have no size, so X and Y take a's 10. In the line-break row, the CR LF gives no template
  // and X takes a's 10.
  const TCase cases[] = {
      {"repeated letter typed after the first", u"aa", u"aaa", 1, {10, 20}, {10, 10, 20}},
      {"repeated letter typed at the end", u"aa", u"aaa", 3, {10, 20}, {10, 20, 20}},
      {"typed text takes the first formatted replaced unit", u"abcd", u"aXYd", 3, {10, 20, 0, 30}, {10, 20, 20, 30}},
      {"unformatted replaced units: the unit before", u"abcd", u"aXYd", 3, {10, 0, 0, 30}, {10, 10, 10, 30}},
      {"line breaks give no template", u"a\r\nb", u"aXb", 2, {10, 20, 20, 0}, {10, 10, 0}},
      {"insertion at the start is cleared", u"ab", u"Xab", 1, {10, 20}, {0, 10, 20}},
      {"a blank text takes no template", u"ab", u"  ", 2, {10, 20}, {0, 0}},
      {"a whole text replaced takes the template", u"ab", u"X", 1, {10, 20}, {10}},
      {"negative cursor counts as 0", u"ab", u"abab", -5, {10, 20}, {0, 0, 10, 20}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVelMultiByteString s;
    s.SetText(c.Old);
    for (int i = 0; i < int(c.OldSizes.size()); ++i)
      if (c.OldSizes[i] > 0) Format(s, i + 1, Sized(c.OldSizes[i]));
    s.SetText(c.New, c.CursorS);
    EXPECT_EQ(SizesOf(s), c.NewSizes);
    ExpectSegmentationCoversText(s);
  }
}

TEST(VelMultiByteString, CharPosToAnsiPosAcrossASurrogatePair) {
  TVelMultiByteString s;
  s.SetText(u"\U0001F600b");
  ASSERT_EQ(s.TextLength(), 2);
  // The emoji fills units 1 and 2, so character 2, the b, starts at unit 3.
  EXPECT_EQ(s.CharPosToAnsiPos(1), 1);
  EXPECT_EQ(s.CharPosToAnsiPos(2), 3);
  EXPECT_EQ(s.CharPosToAnsiPos(3), 3);  // beyond the last character: the last unit
  // Positions below 1 are returned unchanged.
  EXPECT_EQ(s.CharPosToAnsiPos(0), 0);
  EXPECT_EQ(s.CharPosToAnsiPos(-2), -2);
}

// A combining mark and a surrogate pair are one character each: the words' first characters count them once.
TEST(VelMultiByteString, WordFirstCharsCountWholeCharacters) {
  const std::u16string text = u"ab c\u0301d \U0001F600x";
  TScriptedSegmentation scripted({{text, "L.........", "wccw.ccw.c"}});
  TVelMultiByteString s;
  EXPECT_EQ(s.WordFirstChars(), std::vector<int>{0});
  s.SetText(text);
  ASSERT_EQ(WordsOf(s), (TWords{u"ab", u" ", u"c\u0301d", u" ", u"\U0001F600x"}));
  EXPECT_EQ(s.WordFirstChars(), (std::vector<int>{0, 2, 3, 5, 6, 8}));
}

TEST(VelMultiByteString, CopyAndCopyAnsiClip) {
  TVelMultiByteString s;
  s.SetText(u"a\U0001F600c");
  // CopyAnsi counts UTF-16 units and clips a length that runs past the end. A start of 0, a start
  // past the end or a length of 0 gives an empty string.
  EXPECT_EQ(s.CopyAnsi(1, 100), u"a\U0001F600c");
  EXPECT_EQ(s.CopyAnsi(5, 1), u"");
  EXPECT_EQ(s.CopyAnsi(0, 1), u"");
  EXPECT_EQ(s.CopyAnsi(2, 0), u"");
  // Copy counts characters, so character 2 is the emoji's whole surrogate pair.
  EXPECT_EQ(s.Copy(2, 1), u"\U0001F600");
  EXPECT_EQ(s.Copy(2, 100), u"\U0001F600c");
  EXPECT_EQ(s.Copy(4, 1), u"");
  EXPECT_EQ(s.Copy(1, -1), u"");
  // The largest int length still returns the whole text from character 1.
  EXPECT_EQ(s.Copy(1, 0x7FFFFFFF), u"a\U0001F600c");
}

TEST(VelMultiByteString, DeleteRemovesOrKeepsARangeWithItsRecords) {
  struct TCase {
    int AnsiIndex, Length;
    bool Reverse, Result;
    std::u16string Text;
    std::vector<int> Sizes;
  };
  // The text is "abcd" with sizes 1..4. With Reverse the range is kept and the rest deleted, so
  // {2,2,true} keeps "bc", and {5,1,true}, a range past the end, keeps nothing. A start of 0 or a
  // length of 0 fails and changes nothing. A start past the end without Reverse succeeds and
  // removes nothing, and an overlong length is clipped, so {2,10} leaves "a".
  const TCase cases[] = {
      {2, 10, false, true, u"a", {1}},   {2, 2, true, true, u"bc", {2, 3}}, {0, 1, false, false, u"abcd", {1, 2, 3, 4}},
      {1, 0, false, false, u"abcd", {1, 2, 3, 4}}, {2, 2, false, true, u"ad", {1, 4}},
      {5, 1, false, true, u"abcd", {1, 2, 3, 4}}, {5, 1, true, true, u"", {}},
      {3, 0x7FFFFFFF, true, true, u"cd", {3, 4}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.AnsiIndex << "," << c.Length << "," << c.Reverse);
    TVelMultiByteString s;
    s.SetText(u"abcd");
    for (int i = 1; i <= 4; ++i) Format(s, i, Sized(i));
    EXPECT_EQ(s.Delete(c.AnsiIndex, c.Length, c.Reverse), c.Result);
    EXPECT_EQ(s.Text(), c.Text);
    EXPECT_EQ(SizesOf(s), c.Sizes);
    ExpectSegmentationCoversText(s);
  }
}

TEST(VelMultiByteString, InsertFillsWhatTheSourceLeavesToTheParent) {
  TVelMultiByteString src;
  src.SetText(u"XY");
  TPartialFontInfo own;
  own.SetFontName(u"Arial");
  own.SetFontColorRGBEnabled(true);
  own.SetFontColorRGB({1, 2, 3});
  own.SetFontStylesEnabled(TFontStyle::fsItalic, true);
  own.SetFontOutlineThick(3);
  Format(src, 1, own);

  TVelMultiByteString s;
  s.SetText(u"ab");
  const TColorRGB red{0, 0, 0xFF}, blue{0xFF, 0, 0};
  // Position 2 puts the source before unit 2. Each property the source leaves disabled is filled
  // from the defaults passed here: font name, size, colour and alpha, outline colour and alpha,
  // and styles.
  ASSERT_TRUE(s.Insert(2, &src, u"Tahoma", 0, red, 0x80, blue, 0x40,
                       TFontStyles{} + TFontStyle::fsBold + TFontStyle::fsItalic));
  EXPECT_EQ(s.Text(), u"aXYb");
  const TPartialFontInfo& x = *s.AnsiCharFontInfo(2);
  const TPartialFontInfo& y = *s.AnsiCharFontInfo(3);
  EXPECT_EQ(x.FontName(), u"Arial");
  EXPECT_EQ(y.FontName(), u"Tahoma");
  EXPECT_TRUE(y.FontNameEnabled());
  // Size 0 stays 0 and stays enabled: the defaults were written through the property.
  EXPECT_TRUE(y.FontSizeEnabled());
  EXPECT_EQ(y.FontSize(), 0);
  // The colour packs the first RGB component into the low byte and the alpha into the high byte.
  // The source's {1, 2, 3} with the default alpha 0x80 gives 0x80030201, red {0, 0, 0xFF} gives
  // 0x80FF0000, and the outline's blue with alpha 0x40 gives 0x400000FF.
  EXPECT_EQ(x.FontColor(), 0x80030201u);
  EXPECT_EQ(y.FontColor(), 0x80FF0000u);
  EXPECT_EQ(y.FontOutlineColor(), 0x400000FFu);
  EXPECT_TRUE(y.FontColorAlphaEnabled() && y.FontOutlineColorRGBEnabled() && y.FontOutlineColorAlphaEnabled());
  // Italic was overridden (off) by the source; bold comes from the defaults.
  EXPECT_FALSE(x.FontStyles().Contains(TFontStyle::fsItalic));
  EXPECT_TRUE(x.FontStyles().Contains(TFontStyle::fsBold));
  EXPECT_TRUE(y.FontStyles().Contains(TFontStyle::fsItalic));
  for (TFontStyle style : AllFontStyles) EXPECT_TRUE(y.FontStylesEnabled(style));
  // The outline thickness has no default.
  EXPECT_EQ(x.FontOutlineThick(), 3);
  EXPECT_FALSE(y.FontOutlineThickEnabled());
  // The units already in the string keep their records, so a's record is still empty.
  EXPECT_TRUE(s.AnsiCharFontInfo(1)->IsEmpty());
  ExpectSegmentationCoversText(s);

  // The position is clamped; no source is refused.
  EXPECT_TRUE(s.Insert(-4, &src, u"", 0, red, 0, red, 0, {}));
  EXPECT_TRUE(s.Insert(100, &src, u"", 0, red, 0, red, 0, {}));
  // -4 is taken as the start and 100 as the end, giving "XY" + "aXYb" + "XY".
  EXPECT_EQ(s.Text(), u"XYaXYbXY");
  EXPECT_FALSE(s.Insert(1, nullptr, u"", 0, red, 0, red, 0, {}));
  // Inserting a string into itself.
  EXPECT_TRUE(s.Insert(1, &s, u"", 0, red, 0, red, 0, {}));
  // At position 1, all eight earlier units are copied in front of themselves, doubling the text.
  EXPECT_EQ(s.Text(), u"XYaXYbXYXYaXYbXY");
  ExpectSegmentationCoversText(s);
}

TEST(VelMultiByteString, AssignAndIsSame) {
  TVelMultiByteString a, b;
  TObject tag;
  a.SetText(u"ab cd");
  Format(a, 4, Sized(30));
  a.WordUpdate();
  a.SetObj(&tag);
  b.Assign(&a);
  EXPECT_EQ(b.Text(), u"ab cd");
  EXPECT_EQ(b.Obj(), &tag);
  EXPECT_EQ(SizesOf(b), SizesOf(a));
  EXPECT_NE(b.AnsiCharFontInfo(4), a.AnsiCharFontInfo(4));  // own records
  EXPECT_TRUE(a.IsSame(&b));
  EXPECT_EQ(WordsOf(b), WordsOf(a));

  b.AnsiCharFontInfo(5)->SetFontSize(31);
  EXPECT_FALSE(a.IsSame(&b));
  b.AnsiCharFontInfo(5)->SetFontSize(30);
  // Setting size 0 and disabling it makes the record equal to a's unformatted unit 5 again.
  b.AnsiCharFontInfo(5)->SetFontSize(0);
  b.AnsiCharFontInfo(5)->SetFontSizeEnabled(false);
  EXPECT_TRUE(a.IsSame(&b));
  b.SetText(u"ab ce");
  EXPECT_FALSE(a.IsSame(&b));
  EXPECT_FALSE(a.IsSame(nullptr));

  b.Assign(&a);
  // Assigning b to itself keeps its content.
  b.Assign(&b);
  EXPECT_EQ(b.Text(), u"ab cd");
  // Assigning from null empties the text and the words and clears Obj.
  b.Assign(nullptr);
  EXPECT_EQ(b.Text(), u"");
  EXPECT_EQ(b.WordCount(), 0);
  EXPECT_EQ(b.Obj(), nullptr);
}

TEST(VelMultiByteString, CopyFamilyReplacesTheContent) {
  TVelMultiByteString src;
  src.SetText(u"ab cd");
  for (int i = 1; i <= 5; ++i) Format(src, i, Sized(i));
  src.SetUsePartialFontInWordUpdate(false);  // keep "ab" one word despite the formatting
  src.SetUsePartialFontInWordUpdate(true);

  struct TCase {
    const char* Name;
    void (*Copy)(TVelMultiByteString& Dst, const TVelMultiByteString* Src);
    std::u16string Text;
    std::vector<int> Sizes;
  };
  // Every unit of src has its own size, so its words split at each unit and word 2 is "b".
  // CopyCharFrom clips a range that starts at 0, keeping only character 1 of (0, 2), while
  // CopyAnsiFrom treats start 0 as 1 and still copies two units. Every case replaces dst's old
  // text, even with an out-of-range word or no source.
  const TCase cases[] = {
      {"word 2", [](TVelMultiByteString& D, const TVelMultiByteString* S) { D.CopyWordFrom(S, 2); }, u"b", {2}},
      {"word out of range", [](TVelMultiByteString& D, const TVelMultiByteString* S) { D.CopyWordFrom(S, 9); }, u"", {}},
      {"characters 2..4", [](TVelMultiByteString& D, const TVelMultiByteString* S) { D.CopyCharFrom(S, 2, 3); },
       u"b c", {2, 3, 4}},
      {"one character", [](TVelMultiByteString& D, const TVelMultiByteString* S) { D.CopyCharFrom(S, 5); }, u"d", {5}},
      {"characters past the end", [](TVelMultiByteString& D, const TVelMultiByteString* S) { D.CopyCharFrom(S, 4, 9); },
       u"cd", {4, 5}},
      {"characters from 0", [](TVelMultiByteString& D, const TVelMultiByteString* S) { D.CopyCharFrom(S, 0, 2); },
       u"a", {1}},
      {"units 3..4", [](TVelMultiByteString& D, const TVelMultiByteString* S) { D.CopyAnsiFrom(S, 3, 2); }, u" c", {3, 4}},
      {"units from 0", [](TVelMultiByteString& D, const TVelMultiByteString* S) { D.CopyAnsiFrom(S, 0, 2); },
       u"ab", {1, 2}},
      {"units past the end", [](TVelMultiByteString& D, const TVelMultiByteString* S) { D.CopyAnsiFrom(S, 6, 2); },
       u"", {}},
      {"no source", [](TVelMultiByteString& D, const TVelMultiByteString*) { D.CopyAnsiFrom(nullptr, 1, 2); }, u"", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVelMultiByteString dst;
    dst.SetText(u"old text");
    c.Copy(dst, &src);
    EXPECT_EQ(dst.Text(), c.Text);
    EXPECT_EQ(SizesOf(dst), c.Sizes);
    ExpectSegmentationCoversText(dst);
  }
}

TEST(VelMultiByteString, AddAppendsWithOrWithoutFormatting) {
  TVelMultiByteString s, more;
  s.SetText(u"ab");
  Format(s, 2, Sized(7));
  more.SetText(u" c");
  Format(more, 2, Sized(9));
  s.Add(more);
  EXPECT_EQ(s.Text(), u"ab c");
  // Add(more) brings more's formatting along, so more's unit 2 with size 9 becomes unit 4.
  EXPECT_EQ(SizesOf(s), (std::vector<int>{0, 7, 0, 9}));
  s.Add(u"d");
  EXPECT_EQ(SizesOf(s), (std::vector<int>{0, 7, 0, 9, 0}));
  // Adding plain text gives the new unit an empty record.
  EXPECT_TRUE(s.AnsiCharFontInfo(5)->IsEmpty());
  // Adding the string to itself appends a copy of all five units with their sizes.
  s.Add(s);
  EXPECT_EQ(s.Text(), u"ab cdab cd");
  EXPECT_EQ(SizesOf(s), (std::vector<int>{0, 7, 0, 9, 0, 0, 7, 0, 9, 0}));
  ExpectSegmentationCoversText(s);
}

TEST(VelMultiByteString, ParentFontUsedWhileAnyUnitLeavesAPropertyToTheParent) {
  using TQuery = bool (TVelMultiByteString::*)() const;
  using TEnable = void (*)(TPartialFontInfo&);
  struct TCase {
    const char* Name;
    TQuery Query;
    TEnable Enable;
  };
  // A query is true while any unit leaves that property disabled. With "ab", it stays true after
  // unit 1 enables the property and turns false only once unit 2 does too. An empty string has no
  // units and gives false.
  const TCase cases[] = {
      {"name", &TVelMultiByteString::ParentFontNameUsed, [](TPartialFontInfo& I) { I.SetFontNameEnabled(true); }},
      {"size", &TVelMultiByteString::ParentFontSizeUsed, [](TPartialFontInfo& I) { I.SetFontSizeEnabled(true); }},
      {"colour", &TVelMultiByteString::ParentFontColorRGBUsed,
       [](TPartialFontInfo& I) { I.SetFontColorRGBEnabled(true); }},
      {"alpha", &TVelMultiByteString::ParentFontColorAlphaUsed,
       [](TPartialFontInfo& I) { I.SetFontColorAlphaEnabled(true); }},
      {"outline", &TVelMultiByteString::ParentFontOutlineThickUsed,
       [](TPartialFontInfo& I) { I.SetFontOutlineThickEnabled(true); }},
      {"outline colour", &TVelMultiByteString::ParentFontOutlineColorRGBUsed,
       [](TPartialFontInfo& I) { I.SetFontOutlineColorRGBEnabled(true); }},
      {"outline alpha", &TVelMultiByteString::ParentFontOutlineColorAlphaUsed,
       [](TPartialFontInfo& I) { I.SetFontOutlineColorAlphaEnabled(true); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVelMultiByteString s;
    EXPECT_FALSE((s.*c.Query)());
    s.SetText(u"ab");
    EXPECT_TRUE((s.*c.Query)());
    c.Enable(*s.AnsiCharFontInfo(1));
    EXPECT_TRUE((s.*c.Query)());
    c.Enable(*s.AnsiCharFontInfo(2));
    EXPECT_FALSE((s.*c.Query)());
  }
  TVelMultiByteString s;
  s.SetText(u"a");
  // Styles are queried one at a time: enabling underline on the only unit still leaves bold to the
  // parent.
  EXPECT_TRUE(s.ParentFontStylesUsed(TFontStyle::fsUnderline));
  s.AnsiCharFontInfo(1)->SetFontStylesEnabled(TFontStyle::fsUnderline, true);
  EXPECT_FALSE(s.ParentFontStylesUsed(TFontStyle::fsUnderline));
  EXPECT_TRUE(s.ParentFontStylesUsed(TFontStyle::fsBold));
}

}  // namespace
