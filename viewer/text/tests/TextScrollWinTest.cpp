// Where a text object's words land on a real device, with the fixed-width canvas (every unit a
// box of the font size, ink in all but its last column) so positions are exact: vertical alignment,
// the caret's blink phases on an injected clock, a horizontal ticker's start, advance and end, and
// the crawl's loop.
#ifdef _WIN32
#include "FixedWidthFixture.h"
#include "TextDrawFixture.h"
#include "TextObject.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class TextScrollDraw : public FixedWidthTextTest, public TextDrawTest {
protected:
  void SetUp() override {
    FixedWidthTextTest::SetUp();
    StartEngine(200, 100);
  }
  void TearDown() override {
    Object.reset();
    StopEngine();
    FixedWidthTextTest::TearDown();
  }
  // A text object of font size Size without outline, laid out from (0, 0) in an area W x H.
  TTextObject& Make(const std::u16string& Text, int Size, int W, int H, TTextScrollType Scroll = TTextScrollType::taNone) {
    Object = std::make_unique<TTextObject>(&Engine());
    Object->SetFontSize(Size);
    Object->SetOutlineSize(0);
    Object->SetScroll(Scroll);
    Object->SetText(Text);
    Object->SetArea(TRect{0, 0, W, H});
    Object->AreaUpdate(false, W, H, W, H);
    return *Object;
  }
  // One frame into the cleared target; the ink it left.
  TRect Frame(const TRect& Clip, bool ShowCursor = false, bool* Result = nullptr, const TMatrix4X4* TM = nullptr) {
    ClearTarget();
    const bool R = Object->Render(TM, ShowCursor, Clip, false, 1);
    if (Result) *Result = R;
    return InkBox(Read());
  }
  std::unique_ptr<TTextObject> Object;
};

const TRect Empty{0, 0, 0, 0};

TEST_F(TextScrollDraw, VerticalAlignmentPlacesTheLinesBlock) {
  struct TCase {
    TVerticalAlignment V;
    int Dec, InkTop, InkBottom;
  } Cases[] = {{TVerticalAlignment::taAlignTop, 0, 0, 30},
               {TVerticalAlignment::taAlignBottom, 70, 70, 100},
               {TVerticalAlignment::taVerticalCenter, 35, 35, 65}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(int(C.V));
    TTextObject& T = Make(u"ab\r\ncd\r\nef", 10, 200, 100);
    T.SetAlignmentV(C.V);
    const TRect Ink = Frame(T.Area());
    EXPECT_EQ(T.RenderPosYDecValue(), C.Dec);
    EXPECT_EQ(Ink.Top, C.InkTop);
    EXPECT_EQ(Ink.Bottom, C.InkBottom);
    EXPECT_EQ(Ink.Left, 0);
  }
}

// Top-aligned text is not clipped above, but its gradient still spans the clip rectangle given.
TEST_F(TextScrollDraw, GradientSpansTheClipOfTopAlignedText) {
  TTextObject& T = Make(u"ab", 10, 200, 100);
  T.SetGradientUsed(1);
  T.SetGradientDir(TTextGradientDir::tgdU2D);
  T.SetGradientColor(0xFF000000u);
  Frame(T.Area());
  const auto P = Read();
  for (int Y : {0, 5, 9}) {
    const int Want = int(std::lround(255 * (1 - (Y + 0.5) / 100)));
    EXPECT_NEAR(int(At(P, 2, Y) & 0xFF), Want, 2) << "row " << Y;
  }
}

TEST_F(TextScrollDraw, CaretShowsForHalfASecondFromEachCursorChange) {
  std::uint32_t Now = 5000;
  SetTextClock([&] { return Now; });
  TTextObject& T = Make(u"ab", 10, 200, 100);
  T.SetFontColor(0);  // the letters draw nothing; only the caret marks show
  T.AreaUpdate(false, 200, 100, 200, 100);
  T.SetCursorPosS(1);
  T.SetCursorPosE(1);
  struct TCase {
    std::uint32_t After;
    bool Shown;
  } Cases[] = {{0, true}, {499, true}, {500, false}, {999, false}, {1000, true}, {1499, true}, {1500, false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.After);
    Now = 5000 + C.After;
    const TRect Ink = Frame(T.Area(), true);
    if (C.Shown) {
      EXPECT_EQ(Ink.Left, 10) << "the caret stands after the first letter";
      EXPECT_EQ(Ink.Top, 0);
      EXPECT_EQ(Ink.Bottom, 10);
    } else {
      EXPECT_EQ(Ink, Empty);
    }
  }
  Now = 5000 + 700;  // hidden phase; a cursor change restarts the shown half
  T.SetCursorPosE(2);
  T.SetCursorPosS(2);
  EXPECT_EQ(Frame(T.Area(), true).Left, 20);
  EXPECT_EQ(Frame(T.Area(), false), Empty) << "no caret without ShowCursor";
}

TEST_F(TextScrollDraw, TickerEntersAtTheRightEdgeAndMovesToTheNextLine) {
  for (bool Loop : {false, true}) {
    SCOPED_TRACE(Loop);
    TTextObject& T = Make(u"ab\r\ncdef", 10, 200, 100, TTextScrollType::taToLeft);
    T.SetScrollLoop(Loop);
    const TRect Clip{0, 0, 100, 20};
    bool Drawn = true;
    EXPECT_EQ(Frame(Clip, false, &Drawn), Empty) << "at position 0 the first word starts at the clip's right edge";
    EXPECT_FALSE(Drawn) << "the rest of the line is beyond the clip";
    T.Scrolling(30, Clip);
    EXPECT_EQ(Frame(Clip), (TRect{70, 0, 89, 10}));
    T.Scrolling(100, Clip);  // the whole line has left on the left
    EXPECT_EQ(Frame(Clip), Empty);
    EXPECT_EQ(T.LineIndex(), 1);
    EXPECT_EQ(T.ScrollPosition(), 0);
    T.Scrolling(50, Clip);
    EXPECT_EQ(Frame(Clip), (TRect{51, 0, 90, 10})) << "the second line after its one-pixel LF";
    T.Scrolling(200, Clip);
    Frame(Clip);
    T.Scrolling(30, Clip);
    if (Loop) {
      EXPECT_EQ(T.LineIndex(), 0);
      EXPECT_EQ(Frame(Clip), (TRect{70, 0, 89, 10})) << "the first line again";
    } else {
      EXPECT_EQ(T.LineIndex(), 2) << "past the last line";
      EXPECT_EQ(Frame(Clip, false, &Drawn), Empty);
      EXPECT_FALSE(Drawn);
    }
  }
}

// Like an item: the area centred on (0, 0) is the clip, moved onto the target by the world matrix.
TEST_F(TextScrollDraw, CrawlRisesFromTheBottomAndLoops) {
  TTextObject& T = Make(u"ab\r\ncd\r\nef", 20, 100, 100, TTextScrollType::taToTop);
  T.SetScrollLoop(true);
  ASSERT_EQ(T.Area(), (TRect{-50, -50, 50, 50}));
  const TRect Clip = T.Area();
  const TMatrix4X4 Move = TMatrix4X4::CreateTrans(TVector2::Create(50, 50));
  auto Frame = [&](const TRect& C) { return TextScrollDraw::Frame(C, false, nullptr, &Move); };
  EXPECT_EQ(Frame(Clip), Empty) << "the first line starts below the clip";
  T.Scrolling(30, Clip);
  EXPECT_EQ(Frame(Clip), (TRect{0, 70, 40, 100})) << "the second line, after its LF, is cut at the bottom";
  T.Scrolling(130, Clip);  // 160 = clip height + 3 lines of 20: the last line has just left
  EXPECT_EQ(Frame(Clip), Empty);
  EXPECT_EQ(T.ScrollPosition(), 160);
  T.Scrolling(1, Clip);
  EXPECT_EQ(Frame(Clip), Empty);
  EXPECT_EQ(T.ScrollPosition(), 0) << "past the loop point the crawl starts over";
  T.Scrolling(20, Clip);
  EXPECT_EQ(Frame(Clip), (TRect{0, 80, 39, 100}));
}

// Only frames run: each one that reaches the end of what a crawl has laid out gets its next slice.
// The clock jumps 10 ms between reads, so each layout call stops once past its first eleven lines.
TEST_F(TextScrollDraw, ACrawlLaidOutInSlicesReachesItsLastLine) {
  std::uint32_t Now = 0;
  SetTextClock([&] { return Now += 10; });
  constexpr int Lines = 60;
  std::u16string Text;
  for (int I = 1; I < Lines; ++I) Text += u"x\r\n";
  Text += u"omega";
  TTextObject& T = Make(Text, 10, 100, 50, TTextScrollType::taToTop);
  ASSERT_TRUE(T.AreaUpdating());
  ASSERT_LT(T.RenderLineCount(), Lines);
  const TRect Clip = T.Area();
  // Until the last line's top is 20 pixels above the clip's bottom.
  while (T.ScrollPosition() < 10 * (Lines - 1) + 20) {
    T.Scrolling(10, Clip);
    Frame(Clip);
  }
  EXPECT_EQ(Frame(Clip), (TRect{1, 0, 50, 40})) << "the last line's five letters after its LF, x lines above";
  EXPECT_EQ(T.RenderLineCount(), Lines);
}

}  // namespace
#endif
