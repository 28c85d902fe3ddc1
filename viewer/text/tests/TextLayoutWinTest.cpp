// Layout over real glyphs (GDI Tahoma and Uniscribe under Wine): a line is as wide as its characters'
// bitmaps overlapping by their outline margins inside a word, and wraps where the next one would pass.
#ifdef _WIN32
#include "TextObject.h"

#include <gtest/gtest.h>

namespace {

// The width the layout rules give one unwrapped line of T's text: every character's bitmap, less
// twice the outline for each character after the first of its word.
int WordsWidth(TTextObject& T, const std::u16string& Line) {
  TVelMultiByteString S;
  S.SetText(Line);
  int Width = 0, Char = 1;
  for (int K = 1; K <= S.WordCount(); ++K) {
    const int End = S.CharPosToAnsiPos(Char) - 1 + int(S.TextWord(K).size());
    for (bool First = true; Char <= S.TextLength() && S.CharPosToAnsiPos(Char) - 1 < End; ++Char, First = false)
      Width += T.GetGlyphSize(S.TextChar(Char), nullptr).X - (First ? 0 : 2 * T.OutlineSize());
  }
  return Width;
}

TEST(TextLayoutGdi, LinesAreTheirGlyphsLessTheOutlineInsideWords) {
  TTextObject T(nullptr);
  T.SetFontSize(28);
  T.SetOutlineSize(3);
  T.SetText(u"Wave to all");
  T.AreaUpdate(true, 0, 0, MaxInt, MaxInt);
  ASSERT_EQ(T.RenderLineCount(), 1);
  const int Width = WordsWidth(T, u"Wave to all\r");
  EXPECT_EQ(T.AlignedLineWidth(0), Width);
  // Six characters follow another of their word: each overlaps it by both outline margins.
  int Bitmaps = 0;
  for (char16_t C : std::u16string(u"Wave to all\r")) Bitmaps += T.GetGlyphSize(std::u16string(1, C), nullptr).X;
  EXPECT_EQ(Width, Bitmaps - 6 * 2 * 3);
  EXPECT_EQ(T.TextLineSizeH(), T.GetGlyphSize(u"W", nullptr).Y);

  // Wrapped at just under the whole width: the last letter moves to a line of its own.
  T.SetWordWrap(true);
  T.AreaUpdate(false, 0, 0, Width - 2, MaxInt);
  ASSERT_EQ(T.RenderLineCount(), 2);
  EXPECT_EQ(T.AlignedLine(0), u"Wave to al");
  EXPECT_EQ(T.AlignedLine(1), u"l\r");
}

}  // namespace
#endif
