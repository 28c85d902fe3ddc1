// The text object against the fixed-width canvas (every unit a box of the font size, outline r on
// each side) and the rule-based segmenter: its text lines, cursor, cache life, layout and
// conversions, and the character formatting.
#include "FixedWidthFixture.h"
#include "TextEngine.h"
#include "TextObject.h"
#include "TextTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using TLines = std::vector<std::u16string>;

class TextObjectTest : public FixedWidthTextTest {
protected:
  static TLines TextLines(TTextObject& T) {
    TLines L;
    for (int I = 0; I < T.TextLineCount(); ++I) L.push_back(T.TextLine(I));
    return L;
  }
  static TLines AlignedLines(TTextObject& T) {
    TLines L;
    for (int I = 0; I < T.RenderLineCount(); ++I) L.push_back(T.AlignedLine(I));
    return L;
  }
  static std::vector<int> Widths(TTextObject& T) {
    std::vector<int> W;
    for (int I = 0; I < T.RenderLineCount(); ++I) W.push_back(T.AlignedLineWidth(I));
    return W;
  }
  // A text object with font size Size and outline Outline over Text.
  static std::unique_ptr<TTextObject> Make(const std::u16string& Text, int Size = 10, int Outline = 0) {
    auto T = std::make_unique<TTextObject>(nullptr);
    T->SetFontSize(Size);
    T->SetOutlineSize(Outline);
    T->SetText(Text);
    return T;
  }
};

// --- Lines, cursor, cache life

TEST_F(TextObjectTest, ANewObjectHoldsOneNulLineAndNoLayout) {
  TTextObject T(nullptr);
  EXPECT_EQ(T.Text(), u"");
  EXPECT_EQ(T.CursorPosS(), -1);
  EXPECT_EQ(T.CursorPosE(), -1);
  EXPECT_EQ(TextLines(T), TLines{std::u16string(1, u'\0')});
  EXPECT_EQ(T.RenderLineCount(), 0);
  EXPECT_EQ(T.Area(), (TRect{0, 0, 0, 0}));
  EXPECT_EQ(T.FontName(), u"Tahoma");
  EXPECT_EQ(T.FontSize(), 20);
  EXPECT_EQ(T.OutlineSize(), 4);
  EXPECT_EQ(T.OutlineColor(), 0xFF0000FFu);
}

TEST_F(TextObjectTest, TextLinesAreCutAfterEveryCRLFAndHoldEveryUnitOnce) {
  struct TCase {
    std::u16string Text;
    TLines Lines;
  } Cases[] = {
      {u"ab", {u"ab\r"}},
      {u"a\r\nb", {u"a\r", u"\nb\r"}},
      {u"a\r\n", {u"a\r", u"\n\r"}},
      {u"", {u""}},
      {u"a\rb\nc", {u"a\rb\nc\r"}},  // lone breaks do not cut
      // Lone breaks beside a pair stay in their line, so no unit is lost.
      {u"a\rb\r\nc\nd", {u"a\rb\r", u"\nc\nd\r"}},
      {u"\r\n\r\n", {u"\r", u"\n\r", u"\n\r"}},
  };
  for (const auto& C : Cases) {
    auto T = Make(C.Text);
    EXPECT_EQ(TextLines(*T), C.Lines) << Utf8(C.Text);
    if (!C.Text.empty()) {
      std::u16string Joined;
      for (const auto& L : C.Lines) Joined += L;
      EXPECT_EQ(Joined, C.Text + u"\r");
    }
  }
}

TEST_F(TextObjectTest, TextLinesKeepTheFormattingOfTheirUnits) {
  auto T = Make(u"a\rb\r\nc");
  T->Segmented().AnsiCharFontInfo(6)->SetFontSize(33);  // 'c', after the lone CR and the pair
  T->UpdateLineStrList();
  T->AreaUpdate(false, 0, 0, MaxInt, MaxInt);
  // Every unit 10 wide but 'c' (33) and the breaks (1).
  EXPECT_EQ(AlignedLines(*T), (TLines{u"a\rb\r", u"\nc\r"}));
  EXPECT_EQ(Widths(*T), (std::vector<int>{22, 35}));
}

TEST_F(TextObjectTest, CursorEndsAreClampedToTheText) {
  auto T = Make(u"abcde");
  struct TCase { int Set, Want; } Cases[] = {{99, 5}, {-3, 0}, {2, 2}, {5, 5}};
  for (const auto& C : Cases) {
    T->SetCursorPosS(C.Set);
    T->SetCursorPosE(C.Set);
    EXPECT_EQ(T->CursorPosS(), C.Want) << C.Set;
    EXPECT_EQ(T->CursorPosE(), C.Want) << C.Set;
  }
  T->SetText(u"ab");
  EXPECT_EQ(T->CursorPosS(), 2);
  EXPECT_EQ(T->CursorPosE(), 2);
}

TEST_F(TextObjectTest, PartialSelectionExcludesTheWholeText) {
  auto T = Make(u"abcde");
  struct TCase { int S, E; bool Partial; } Cases[] = {
      {0, 0, false}, {0, 5, false}, {5, 0, false}, {0, 2, true}, {3, 1, true}, {2, 2, false}, {1, 5, true}};
  for (const auto& C : Cases) {
    T->SetCursorPosS(C.S);
    T->SetCursorPosE(C.E);
    EXPECT_EQ(T->HasPartialSelection(), C.Partial) << C.S << ".." << C.E;
  }
}

TEST_F(TextObjectTest, TheGlyphCacheLivesWhileAnyTextObjectLives) {
  ASSERT_EQ(TGlyphCache::Shared(), nullptr);
  auto A = Make(u"ab");
  auto B = Make(u"cd");
  ASSERT_NE(TGlyphCache::Shared(), nullptr);
  EXPECT_GT(TGlyphCache::Shared()->Count(), 0);
  A.reset();
  EXPECT_NE(TGlyphCache::Shared(), nullptr);
  B.reset();
  EXPECT_EQ(TGlyphCache::Shared(), nullptr);
  EXPECT_EQ(TGlyphCache::UserCount(), 0);
  TTextObject Fresh(nullptr);
  ASSERT_NE(TGlyphCache::Shared(), nullptr);
  EXPECT_EQ(TGlyphCache::Shared()->Count(), 0);
}

// The cache is shared: an entry one object deletes is gone for the others.
TEST_F(TextObjectTest, DeletingACacheEntryFreesItForEveryObject) {
  auto A = Make(u"ab");
  auto B = Make(u"cd");
  TGlyphCache& Cache = *TGlyphCache::Shared();
  const int Count = Cache.Count();
  const TFontCacheObject* Letter = A->GetFontCacheObject(u"a", nullptr, false);
  int At = 0;
  while (At < Count && Cache.Entry(At) != Letter) ++At;
  ASSERT_LT(At, Count);
  EXPECT_TRUE(B->DeleteFontCacheObject(At));
  EXPECT_EQ(Cache.Count(), Count - 1);
  EXPECT_EQ(A->GetFontCacheObject(u"a", nullptr, false), nullptr);
  for (int Outside : {-1, Count - 1}) EXPECT_FALSE(A->DeleteFontCacheObject(Outside)) << Outside;
  EXPECT_EQ(Cache.Count(), Count - 1);
}

TEST_F(TextObjectTest, SettingTheSameTextLaysOutNothing) {
  auto T = Make(u"abc");
  const TRect Marked{1, 2, 3, 4};
  T->SetArea(Marked);
  T->SetText(u"abc");
  EXPECT_EQ(T->Area(), Marked);
  T->SetText(u"abd");
  EXPECT_NE(T->Area(), Marked);
}

TEST_F(TextObjectTest, LinePitchAddsThePercentageAndNeverReachesZero) {
  // The line height is the height of "W": size + 2 x outline with this canvas.
  struct TCase { int Size, Outline, Spacing, Pitch; } Cases[] = {
      {25, 4, 10, 36},  // 33 + 3
      {40, 0, 50, 60},
      {40, 0, -25, 30},
      {40, 0, 0, 40},
      {40, 0, -100, 1},
      {40, 0, -250, 1},
  };
  for (const auto& C : Cases) {
    auto T = Make(u"a", C.Size, C.Outline);
    T->SetLineSpacing(C.Spacing);
    EXPECT_EQ(T->TextLineSizeH(), C.Size + 2 * C.Outline);
    EXPECT_EQ(T->GetLineHeight(), C.Pitch) << C.Size << " " << C.Spacing;
  }
}

TEST_F(TextObjectTest, CopiesCompareEqualAndComparisonFollowsItsRules) {
  auto A = Make(u"ab\r\ncd", 30, 2);
  A->SetCursorPosS(0);
  A->SetCursorPosE(1);
  A->SetFontSize(50);  // overrides unit 0
  A->SetWordWrap(true);
  A->SetGradientUsed(1);
  auto B = Make(u"");
  B->Assign(A.get());
  EXPECT_TRUE(B->isSame(A.get()));
  EXPECT_EQ(TextLines(*B), TextLines(*A));

  struct TCase {
    const char* What;
    std::function<void(TTextObject&)> Change;
    bool Same;
  } Cases[] = {
      {"gradient flag value", [](TTextObject& T) { T.SetGradientUsed(-1); }, true},
      {"area", [](TTextObject& T) { T.SetArea(TRect{0, 0, 5, 5}); }, true},
      {"object font name case", [](TTextObject& T) { T.Segmented().SetText(u""); }, false},
      {"override name case",
       [](TTextObject& T) { T.Segmented().AnsiCharFontInfo(1)->SetFontName(u" ARIAL "); }, true},
      {"override size", [](TTextObject& T) { T.Segmented().AnsiCharFontInfo(1)->SetFontSize(51); }, false},
      {"line spacing", [](TTextObject& T) { T.SetLineSpacing(3); }, false},
      {"scroll loop", [](TTextObject& T) { T.SetScrollLoop(true); }, false},
  };
  A->Segmented().AnsiCharFontInfo(1)->SetFontName(u"arial");
  for (const auto& C : Cases) {
    auto X = Make(u"");
    X->Assign(A.get());
    C.Change(*X);
    EXPECT_EQ(X->isSame(A.get()), C.Same) << C.What;
  }
  EXPECT_FALSE(A->isSame(nullptr));
}

TEST_F(TextObjectTest, ObjectFontNamesCompareExactly) {
  auto A = Make(u"x");
  auto B = Make(u"x");
  A->SetFontName(u"Arial");  // stored lower-cased
  B->Assign(A.get());
  EXPECT_TRUE(B->isSame(A.get()));  // the source's lock first, as Assign takes them
  B->SetText(u"");
  B->SetFontName(u"ARIAL");  // an empty text keeps the name as given
  B->SetText(u"x");
  EXPECT_FALSE(B->isSame(A.get()));
}

// --- Layout

TEST_F(TextObjectTest, WithoutWrapALineIsTheSumOfItsCharactersLessTheOutlineInsideWords) {
  auto T = Make(u"abc de", 20, 4);
  T->AreaUpdate(true, 0, 0, MaxInt, MaxInt);
  // Words "abc", " ", "de", CR: a first character is 28 wide, later ones 28 - 2 x 4.
  EXPECT_EQ(AlignedLines(*T), TLines{u"abc de\r"});
  EXPECT_EQ(Widths(*T), std::vector<int>{68 + 28 + 48 + 1});
  EXPECT_EQ(T->Area(), (TRect{-72, -14, 73, 14}));
  EXPECT_FALSE(T->AreaNotEnough());
}

TEST_F(TextObjectTest, WrappingCutsAtTheWidth) {
  struct TCase {
    std::u16string Text;
    int MaxW;
    TLines Lines;
    std::vector<int> Widths;
  } Cases[] = {
      {u"abcdefg", 35, {u"abc", u"def", u"g\r"}, {30, 30, 11}},
      {u"ab cd", 25, {u"ab", u" c", u"d\r"}, {20, 20, 11}},  // a space may start a line
      {u"abc", 30, {u"abc\r"}, {31}},                       // a CR never does
      {u"ab\tc", 20, {u"ab\t", u"c\r"}, {100, 11}},          // nor a TAB (eight spaces wide)
      {u"a\r\nbcd", 25, {u"a\r", u"\nbc", u"d\r"}, {11, 21, 11}},
      {u"a\r\n", 100, {u"a\r", u"\n\r"}, {11, 2}},  // a text ending in CR LF ends in LF CR
  };
  for (const auto& C : Cases) {
    auto T = Make(C.Text);
    T->SetWordWrap(true);
    T->AreaUpdate(false, 0, 0, C.MaxW, MaxInt);
    EXPECT_EQ(AlignedLines(*T), C.Lines) << Utf8(C.Text);
    EXPECT_EQ(Widths(*T), C.Widths) << Utf8(C.Text);
    EXPECT_EQ(T->RenderLineCount(), int(C.Lines.size()));
  }
}

TEST_F(TextObjectTest, WithoutWrapAFullLineDropsTheFollowingWords) {
  auto T = Make(u"abc de");
  T->AreaUpdate(false, 0, 0, 20, MaxInt);
  // "abc" passes 20 on its second letter; its last letter still counts, " de" and CR do not.
  EXPECT_EQ(AlignedLines(*T), TLines{u"abc"});
  EXPECT_EQ(T->Area().Right, 20);
}

TEST_F(TextObjectTest, AnEmptyTextLaysOutNoLineButTakesOneLineOfHeight) {
  auto T = Make(u"x", 20, 0);
  T->SetText(u"");
  T->AreaUpdate(false, 0, 0, MaxInt, MaxInt);
  EXPECT_EQ(T->RenderLineCount(), 0);
  EXPECT_EQ(T->Area(), (TRect{0, 0, 0, 20}));
  EXPECT_EQ(T->RenderArea(), (TRect{0, 0, 0, 0}));
}

TEST_F(TextObjectTest, LineSpacingWidensEveryPitchButTheLast) {
  auto T = Make(u"a\r\nb\r\nc", 20, 0);
  T->SetLineSpacing(100);
  T->AreaUpdate(false, 0, 0, MaxInt, MaxInt);
  EXPECT_EQ(T->RenderLineCount(), 3);
  EXPECT_EQ(T->Area().Bottom - T->Area().Top, 100);
}

TEST_F(TextObjectTest, AHeightLimitStopsTheLayoutAndIsReported) {
  auto T = Make(u"a\r\nb\r\nc\r\nd\r\ne", 20, 0);
  T->AreaUpdate(false, 0, 0, MaxInt, 50);
  // Bottoms 20, 40, 60, 80 less half a line: the fourth (70) passes 50.
  EXPECT_TRUE(T->AreaNotEnough());
  EXPECT_EQ(T->RenderLineCount(), 4);
  EXPECT_EQ(T->Area().Bottom, 50);
  // Bottom and centre alignment lift the limit.
  T->SetAlignmentV(TVerticalAlignment::taAlignBottom);
  T->AreaUpdate(false, 0, 0, MaxInt, 50);
  EXPECT_FALSE(T->AreaNotEnough());
  EXPECT_EQ(T->RenderLineCount(), 5);
}

TEST_F(TextObjectTest, ATickerLaysOutOnlyItsLineUnwrapped) {
  auto T = Make(u"aaaa\r\nbbbb\r\ncccc\r\ndddd");
  T->SetWordWrap(true);
  T->SetArea(TRect{0, 0, 15, 100});
  T->SetScroll(TTextScrollType::taToLeft);
  T->ClearCache();
  T->SetLineIndex(2);
  EXPECT_EQ(AlignedLines(*T), TLines{u"\ncccc\r"});
  for (const char16_t* Unseen : {u"a", u"b", u"d"})
    EXPECT_EQ(T->GetFontCacheObject(Unseen, nullptr, false), nullptr) << Utf8(Unseen);
  T->SetLineIndex(7);  // past the last line: nothing
  EXPECT_EQ(T->RenderLineCount(), 0);
}

TEST_F(TextObjectTest, PositionsConvertBetweenUnitsAndCharacters) {
  auto Plain = Make(u"abc");
  for (int N = 0; N <= 4; ++N) {
    EXPECT_EQ(Plain->WidePosToCharIndex(N), N);
    EXPECT_EQ(Plain->CharIndexToWidePos(N), N);
  }
  EXPECT_EQ(Plain->WidePosToCharIndex(99), 4);  // all characters, the end marker included
  EXPECT_EQ(Plain->CharIndexToWidePos(99), 4);
  EXPECT_EQ(Plain->WidePosToCharIndex(-2), -2);

  const std::u16string Pair{u'a', char16_t(0xD83D), char16_t(0xDE00), u'b'};
  auto Wide = Make(Pair);
  struct TCase { int Units, Chars; } Cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}};
  for (const auto& C : Cases) EXPECT_EQ(Wide->WidePosToCharIndex(C.Units), C.Chars) << C.Units;
  EXPECT_EQ(Wide->CharIndexToWidePos(2), 3);
  EXPECT_EQ(Wide->CharIndexToWidePos(3), 4);

  // Laid out in part: only the laid-out lines count.
  auto Cut = Make(u"ab\r\ncd\r\nef", 20, 0);
  Cut->AreaUpdate(false, 0, 0, MaxInt, 20);
  ASSERT_EQ(Cut->RenderLineCount(), 2);
  EXPECT_EQ(Cut->WidePosToCharIndex(99), 7);  // "ab\r" and "\ncd\r"
}

TEST_F(TextObjectTest, LineRectanglesFollowTheAlignments) {
  // Three lines 31, 22 and 12 wide (letters 10, breaks 1), pitch 10, in an area of 60 x 50 from (0, 0).
  auto T = Make(u"abc\r\nde\r\nf");
  T->AreaUpdate(false, 60, 50, 60, 50);
  ASSERT_EQ(Widths(*T), (std::vector<int>{31, 22, 12}));
  struct TCase {
    TAlignment H;
    TVerticalAlignment V;
    int Index;
    TRect Want;
  } Cases[] = {
      {TAlignment::taLeftJustify, TVerticalAlignment::taAlignTop, 0, {0, 0, 31, 10}},
      {TAlignment::taLeftJustify, TVerticalAlignment::taAlignTop, 2, {0, 20, 12, 30}},
      {TAlignment::taRightJustify, TVerticalAlignment::taAlignBottom, 2, {48, 40, 60, 50}},
      {TAlignment::taRightJustify, TVerticalAlignment::taAlignBottom, 0, {29, 20, 60, 30}},
      {TAlignment::taCenter, TVerticalAlignment::taVerticalCenter, 0, {15, 10, 46, 20}},
      {TAlignment::taCenter, TVerticalAlignment::taVerticalCenter, 2, {24, 30, 36, 40}},
      {TAlignment::taLeftJustify, TVerticalAlignment::taAlignTop, 3, {0, 0, 0, 0}},
      {TAlignment::taLeftJustify, TVerticalAlignment::taAlignTop, -1, {0, 0, 0, 0}},
  };
  for (const auto& C : Cases) {
    T->SetAlignment(C.H);
    T->SetAlignmentV(C.V);
    EXPECT_EQ(T->GetRenderLineArea(C.Index), C.Want) << int(C.H) << "/" << int(C.V) << " line " << C.Index;
  }
  T->SetAlignment(TAlignment::taLeftJustify);
  T->SetAlignmentV(TVerticalAlignment::taAlignTop);
  EXPECT_EQ(T->RenderArea(), (TRect{0, 0, 31, 30}));
}

TEST_F(TextObjectTest, ACrawlLaysOutInSlicesOfAtLeastElevenLines) {
  std::u16string Text;
  for (int I = 0; I < 30; ++I) Text += u"x\r\n";
  auto T = Make(Text);
  T->SetAreaF(TSingleRect::Create(0, 0, 100, 50));
  T->SetScroll(TTextScrollType::taToTop);
  // Every call lays out more until all 31 text lines (the last LF CR included) are done. The calls
  // keep the area's size, as drawing does (a new width would start the layout afresh).
  int Calls = 1;
  while (T->AreaUpdating() && Calls < 100) {
    T->AreaUpdate(false, 100, 50, 100, 50);
    ++Calls;
  }
  EXPECT_FALSE(T->AreaUpdating());
  EXPECT_EQ(T->RenderLineCount(), 31);
  EXPECT_LE(Calls, 3);
}

// Drawing alone carries a crawl through all its slices: each frame that reaches the end of what is
// laid out gets the next slice. The clock jumps 10 ms between reads, so every layout call stops
// once past its first eleven lines. Here a glyph's first draw stands for an upload that worked
// (under Windows an upload needs a device: the drawing tests read the crawl's pixels there).
#ifndef _WIN32
TEST_F(TextObjectTest, ADrawnCrawlReachesItsLastLineThroughItsSlices) {
  std::uint32_t Now = 0;
  SetTextClock([&] { return Now += 10; });
  struct TRestoreClock {
    ~TRestoreClock() { SetTextClock(nullptr); }
  } RestoreClock;
  constexpr int Lines = 40;
  std::u16string Text;
  for (int I = 1; I < Lines; ++I) Text += u"x\r\n";
  Text += u"omega";
  auto T = Make(Text);  // font size 10: a line pitch of 10
  T->SetArea(TRect{0, 0, 100, 50});
  T->SetScroll(TTextScrollType::taToTop);
  ASSERT_TRUE(T->AreaUpdating());
  ASSERT_EQ(T->RenderLineCount(), 12);

  // A word's first draw uploads its glyph (looking it up ahead of time does not).
  auto OmegaDrawn = [&] {
    const TFontCacheObject* Glyph = T->GetFontCacheObject(u"omega", nullptr, false);
    return Glyph && Glyph->Texture();
  };
  const TRect Clip = T->Area();
  int LastLineDrawnAt = -1;
  for (int Frame = 0; Frame < 60 && LastLineDrawnAt < 0; ++Frame) {
    T->Scrolling(10, Clip);
    T->Render(nullptr, false, Clip, false, 1);
    if (OmegaDrawn()) LastLineDrawnAt = Frame;
  }
  EXPECT_EQ(T->RenderLineCount(), Lines);
  EXPECT_FALSE(T->AreaUpdating());
  // The last line's top reaches the clip's bottom once 39 pitches have scrolled by.
  EXPECT_EQ(LastLineDrawnAt, 38) << "the frame that first drew the last line";
  EXPECT_EQ(T->Area(), Clip) << "the slices leave the area as its owner made it";
}
#endif

// A change that makes a crawl's laid-out lines stale while its sliced layout runs (eleven lines of
// forty laid out) starts that layout afresh: once frames have carried it to its end, its lines are
// those its final settings give laid out in one go. Each frame must return: a layout that resumed
// past the end of new text lines used to lay out nothing and never finish, and Render's wait for the
// lines it draws then looped for good. Every layout call reads the clock, so a step that reads it
// 100,000 times is taken as hung and thrown out of.
TEST_F(TextObjectTest, AChangeThatMakesACrawlsLinesStaleStartsItsLayoutAfresh) {
  struct THung {};
  std::uint32_t Now = 0;
  int Reads = 0;
  SetTextClock([&] {
    if (++Reads > 100000) throw THung{};
    return Now += 10;
  });
  struct TRestoreClock {
    ~TRestoreClock() { SetTextClock(nullptr); }
  } RestoreClock;
  std::u16string Forty;
  for (int I = 1; I < 40; ++I) Forty += u"xxxxxxxx\r\n";
  Forty += u"omega";
  const std::u16string Three = u"a\r\nb\r\nc";

  struct TCase {
    const char* What;
    std::function<void(TTextObject&)> Change;
    std::u16string Text;  // the settings it leaves: text, font size, area width
    int FontSize, Width;
  } Cases[] = {
      {"SetText of three lines", [&](TTextObject& T) { T.SetText(Three); }, Three, 10, 100},
      {"SetText of other forty lines", [&](TTextObject& T) { T.SetText(u"yy\r\n" + Forty.substr(10)); },
       u"yy\r\n" + Forty.substr(10), 10, 100},
      {"SetFontSize", [](TTextObject& T) { T.SetFontSize(20); }, Forty, 20, 100},
      {"SetAreaF narrower", [](TTextObject& T) { T.SetAreaF(TSingleRect::Create(0, 0, 50, 50)); }, Forty, 10, 50},
      {"the owner lays out narrower", [](TTextObject& T) { T.AreaUpdate(true, 50, 50, 50, 50); }, Forty, 10, 50},
      {"SetScroll to a ticker and back",
       [](TTextObject& T) {
         T.SetScroll(TTextScrollType::taToLeft);
         T.SetScroll(TTextScrollType::taToTop);
       },
       Forty, 10, 100},
      // Its own layout is that of static text, which stops at the area's height.
      {"SetFontName", [](TTextObject& T) { T.SetFontName(u"DejaVu Sans"); }, Forty, 10, 100},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    Reads = 0;
    auto T = Make(Forty);  // font size 10 without outline: letters 10 wide, breaks 1, a pitch of 10
    T->SetWordWrap(true);
    T->SetArea(TRect{0, 0, 100, 50});
    T->SetScroll(TTextScrollType::taToTop);
    ASSERT_TRUE(T->AreaUpdating());
    ASSERT_EQ(T->RenderLineCount(), 12) << "the first slice";
    try {
      Reads = 0;
      C.Change(*T);
    } catch (THung) {
      ADD_FAILURE() << "the change did not return";
      continue;
    }
    int Frame = 0;
    bool Hung = false;
    for (; T->AreaUpdating() && Frame < 500 && !Hung; ++Frame) {
      const TRect Clip = T->Area();
      T->Scrolling(10, Clip);
      try {
        Reads = 0;
        T->Render(nullptr, false, Clip, false, 1);
      } catch (THung) {
        ADD_FAILURE() << "Render of frame " << Frame << " did not return (" << T->RenderLineCount()
                      << " lines laid out)";
        Hung = true;
      }
    }
    if (Hung) continue;
    EXPECT_FALSE(T->AreaUpdating()) << "after " << Frame << " frames";

    TTextObject Want(nullptr);
    Want.SetFontSize(C.FontSize);
    Want.SetOutlineSize(0);
    Want.SetWordWrap(true);
    Want.SetText(C.Text);
    Want.AreaUpdate(false, C.Width, 0, C.Width, MaxInt);
    EXPECT_EQ(T->Area().Right - T->Area().Left, C.Width);
    EXPECT_EQ(AlignedLines(*T), AlignedLines(Want));
    EXPECT_EQ(Widths(*T), Widths(Want));
  }
}

// A scrolling text given another font name is laid out as its scroll kind lays it out, as one set up
// in that font is: the name's own layout, that of static text (every text line, cut at the area's
// width and height), does not stay. Line 0 is wider than the area, the eight lines higher.
TEST_F(TextObjectTest, AScrollingTextGivenAnotherFontNameIsLaidOutByItsScrollKind) {
  std::u16string Text = u"aaaa bbbb cccc dddd";
  for (int I = 1; I < 8; ++I) Text += u"\r\nzz";
  auto SetUp = [&](TTextObject& T, TTextScrollType Kind) {
    T.SetArea(TRect{0, 0, 100, 50});
    T.SetScroll(Kind);
  };
  const struct {
    const char* What;
    TTextScrollType Kind;
  } Kinds[] = {{"ticker to the left", TTextScrollType::taToLeft},
               {"ticker to the right", TTextScrollType::taToRight},
               {"crawl", TTextScrollType::taToTop}};
  for (const auto& [What, Kind] : Kinds) {
    SCOPED_TRACE(What);
    auto T = Make(Text);
    SetUp(*T, Kind);
    T->SetFontName(u"DejaVu Sans");
    auto Want = Make(Text);
    Want->SetFontName(u"DejaVu Sans");
    SetUp(*Want, Kind);
    EXPECT_EQ(T->Scroll(), Kind);
    EXPECT_EQ(AlignedLines(*T), AlignedLines(*Want));
    EXPECT_EQ(Widths(*T), Widths(*Want));
  }
}

// --- Character formatting

struct TFormatCase {
  const char* What;
  std::u16string Text;
  int S, E;
  bool Editing;
  std::function<void(TTextObject&)> Act;
  std::function<void(TTextObject&)> Check;
};

TPartialFontInfo& Unit(TTextObject& T, int Index) { return *T.Segmented().AnsiCharFontInfo(Index + 1); }

// Sizes 40 and 60 on units 0 and 1 of the text.
void TwoSizes(TTextObject& T) {
  Unit(T, 0).SetFontSize(40);
  Unit(T, 1).SetFontSize(60);
}

TEST_F(TextObjectTest, FormattingReadsAtTheCursorAndWritesTheSelectionOrTheObject) {
  const TFormatCase Cases[] = {
      {"not editing: the object's value", u"abcd", 0, 2, false, TwoSizes,
       [](TTextObject& T) { EXPECT_EQ(T.FontSize(), 10); }},
      {"cursor at 0: unit 0", u"abcd", 0, 0, true, TwoSizes, [](TTextObject& T) { EXPECT_EQ(T.FontSize(), 40); }},
      {"cursor at 2: unit 1", u"abcd", 2, 2, true, TwoSizes, [](TTextObject& T) { EXPECT_EQ(T.FontSize(), 60); }},
      {"a mixed selection reports its first unit", u"abcd", 2, 0, true, TwoSizes,
       [](TTextObject& T) { EXPECT_EQ(T.FontSize(), 40); }},
      {"empty text: the object's value", u"", 0, 0, true, [](TTextObject&) {},
       [](TTextObject& T) { EXPECT_EQ(T.FontSize(), 10); }},
      {"cursor past a surrogate pair reads a unit of the text",
       std::u16string{u'a', char16_t(0xD83D), char16_t(0xDE00)}, 3, 3, true,
       [](TTextObject& T) { Unit(T, 2).SetFontSize(70); }, [](TTextObject& T) { EXPECT_EQ(T.FontSize(), 70); }},
      {"size on a selection overrides those units", u"abcd", 1, 3, false, [](TTextObject& T) { T.SetFontSize(30); },
       [](TTextObject& T) {
         EXPECT_EQ(T.FontSize(), 10);
         for (int I : {1, 2}) EXPECT_TRUE(Unit(T, I).FontSizeEnabled() && Unit(T, I).FontSize() == 30) << I;
         for (int I : {0, 3}) EXPECT_FALSE(Unit(T, I).FontSizeEnabled()) << I;
       }},
      {"the object's own size on a selection switches the override off", u"abcd", 0, 2, false,
       [](TTextObject& T) {
         TwoSizes(T);
         T.SetFontSize(10);
       },
       [](TTextObject& T) {
         for (int I : {0, 1}) EXPECT_TRUE(!Unit(T, I).FontSizeEnabled() && Unit(T, I).FontSize() == 0) << I;
       }},
      {"a whole-text selection changes the object and drops overrides", u"abcd", 4, 0, false,
       [](TTextObject& T) {
         TwoSizes(T);
         T.SetFontSize(30);
       },
       [](TTextObject& T) {
         EXPECT_EQ(T.FontSize(), 30);
         for (int I = 0; I < 4; ++I) EXPECT_FALSE(Unit(T, I).FontSizeEnabled()) << I;
         EXPECT_EQ(T.TextLineSizeH(), 30);  // laid out again
       }},
      {"a name on the object is kept lower-cased", u"ab", 0, 0, false, [](TTextObject& T) { T.SetFontName(u"DejaVu Sans"); },
       [](TTextObject& T) { EXPECT_EQ(T.FontName(), u"dejavu sans"); }},
      {"a name on a selection is kept as given", u"ab", 0, 1, true, [](TTextObject& T) { T.SetFontName(u"DejaVu Sans"); },
       [](TTextObject& T) {
         EXPECT_EQ(Unit(T, 0).FontName(), u"DejaVu Sans");
         EXPECT_EQ(T.FontName(), u"DejaVu Sans");
         EXPECT_FALSE(Unit(T, 1).FontNameEnabled());
       }},
      {"a name on an empty text changes only the name", u"", 0, 0, false,
       [](TTextObject& T) {
         T.SetScroll(TTextScrollType::taToTop);
         T.SetFontName(u"DejaVu Sans");
       },
       [](TTextObject& T) {
         EXPECT_EQ(T.FontName(), u"DejaVu Sans");
         EXPECT_EQ(T.Scroll(), TTextScrollType::taToTop);
       }},
      {"rgb on a selection keeps the units' alpha override", u"ab", 0, 1, false,
       [](TTextObject& T) {
         Unit(T, 0).SetFontColorAlpha(0x40);
         Unit(T, 0).SetFontColorAlphaEnabled(true);
         T.SetFontColorRGB(TColorRGB{0x11, 0x22, 0x33});
       },
       [](TTextObject& T) {
         EXPECT_EQ(Unit(T, 0).FontColor(), 0x40332211u);
         EXPECT_TRUE(Unit(T, 0).FontColorAlphaEnabled());
         EXPECT_TRUE(Unit(T, 0).FontColorRGBEnabled());
       }},
      {"a colour on a selection switches only the differing parts", u"ab", 0, 1, true,
       [](TTextObject& T) { T.SetOutlineColor(0xFF123456); },
       [](TTextObject& T) {
         EXPECT_TRUE(Unit(T, 0).FontOutlineColorRGBEnabled());
         EXPECT_FALSE(Unit(T, 0).FontOutlineColorAlphaEnabled());  // FF as the object's
         EXPECT_EQ(T.OutlineColor(), 0xFF123456u);
         EXPECT_EQ(T.OutlineColorAlpha(), 0xFF);
       }},
      {"alpha on the object keeps its colour part", u"ab", 0, 0, false,
       [](TTextObject& T) {
         Unit(T, 1).SetFontColorAlphaEnabled(true);
         T.SetFontColorAlpha(0x80);
       },
       [](TTextObject& T) {
         EXPECT_EQ(T.FontColor(), 0x80FFFFFFu);
         EXPECT_FALSE(Unit(T, 1).FontColorAlphaEnabled());
       }},
      {"italic alone through the style set keeps overrides and layout", u"ab", 0, 0, false,
       [](TTextObject& T) {
         Unit(T, 0).SetFontStylesEnabled(TFontStyle::fsItalic, true);
         T.SetArea(TRect{1, 1, 1, 1});
         T.SetFontStyles(TFontStyles{} + TFontStyle::fsItalic);
       },
       [](TTextObject& T) {
         EXPECT_TRUE(T.FontStyle_Italic());
         EXPECT_TRUE(Unit(T, 0).FontStylesEnabled(TFontStyle::fsItalic));
         EXPECT_EQ(T.Area(), (TRect{1, 1, 1, 1}));
       }},
      {"italic through its own property drops overrides and lays out", u"ab", 0, 0, false,
       [](TTextObject& T) {
         Unit(T, 0).SetFontStylesEnabled(TFontStyle::fsItalic, true);
         T.SetArea(TRect{1, 1, 1, 1});
         T.SetFontStyle_Italic(true);
       },
       [](TTextObject& T) {
         EXPECT_TRUE(T.FontStyle_Italic());
         EXPECT_FALSE(Unit(T, 0).FontStylesEnabled(TFontStyle::fsItalic));
         EXPECT_NE(T.Area(), (TRect{1, 1, 1, 1}));
       }},
      {"styles on a selection switch the styles that differ", u"ab", 1, 2, true,
       [](TTextObject& T) { T.SetFontStyles(TFontStyles{} + TFontStyle::fsBold + TFontStyle::fsUnderline); },
       [](TTextObject& T) {
         EXPECT_TRUE(Unit(T, 1).FontStylesEnabled(TFontStyle::fsBold));
         EXPECT_TRUE(Unit(T, 1).FontStyles().Contains(TFontStyle::fsUnderline));
         EXPECT_FALSE(Unit(T, 1).FontStylesEnabled(TFontStyle::fsItalic));
         EXPECT_TRUE(T.FontStyle_Bold());
         EXPECT_TRUE(T.FontStyles().Empty());  // the set always answers the object's
       }},
      {"the object's own value changes nothing, layout included", u"ab", 0, 0, false,
       [](TTextObject& T) {
         T.SetArea(TRect{1, 1, 1, 1});
         T.SetFontSize(10);
         T.SetFontColor(0xFFFFFFFF);
         T.SetFontName(u" TAHOMA ");
         T.SetFontStyle_Bold(false);
       },
       [](TTextObject& T) {
         EXPECT_EQ(T.Area(), (TRect{1, 1, 1, 1}));
         EXPECT_EQ(T.FontName(), u"Tahoma");
       }},
      {"outline size on the object re-measures the glyphs", u"ab", 0, 0, false,
       [](TTextObject& T) { T.SetOutlineSize(3); },
       [](TTextObject& T) { EXPECT_EQ(T.TextLineSizeH(), 16); }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    auto T = Make(C.Text);
    T->SetCursorPosS(C.S);
    T->SetCursorPosE(C.E);
    T->SetEditing(C.Editing);
    C.Act(*T);
    C.Check(*T);
  }
}

}  // namespace
