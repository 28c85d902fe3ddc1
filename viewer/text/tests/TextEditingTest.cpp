// Editing a text object with keys and the mouse, on the fixed-width canvas (every unit a box 10
// pixels wide and high, CR and LF one pixel wide) and the rule-based segmenter. One table of key and
// mouse sequences; before every step the object is drawn (without a device), as on screen, so the
// vertical keys read where the caret was drawn.
#include "FixedWidthFixture.h"
#include "TextObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// skCutReverse is a cut with the reverse flag set; skDouble is a double click that relies on an
// earlier step having placed the caret.
enum TStepKind { skKey, skClick, skDrag, skDouble, skPaste, skCut, skCutReverse };

// Only the fields of its Kind are read: Key, Shift and Ctrl for keys, P for clicks, P and To for
// drags, Paste for pastes.
struct TStep {
  TStepKind Kind = skKey;
  std::uint16_t Key = 0;
  bool Shift = false, Ctrl = false;
  TPoint P{}, To{};
  std::u16string Paste;
};

TStep Step(TStepKind Kind, TPoint P = {}, TPoint To = {}) {
  TStep S;
  S.Kind = Kind;
  S.P = P;
  S.To = To;
  return S;
}
TStep Key(std::uint16_t K, bool Shift = false, bool Ctrl = false) {
  TStep S = Step(skKey);
  S.Key = K;
  S.Shift = Shift;
  S.Ctrl = Ctrl;
  return S;
}
TStep Click(int X, int Y) { return Step(skClick, {X, Y}); }
TStep Drag(int X, int Y, int ToX, int ToY) { return Step(skDrag, {X, Y}, {ToX, ToY}); }
TStep DoubleClick(int X, int Y) { return Step(skDouble, {X, Y}); }
TStep Paste(const std::u16string& Text) {
  TStep S = Step(skPaste);
  S.Paste = Text;
  return S;
}
// Cut(true) keeps the selection and removes the rest: "abcde" with 1 to 3 selected leaves "bc".
TStep Cut(bool Reverse = false) { return Step(Reverse ? skCutReverse : skCut); }

// Windows virtual-key codes; 46, Delete, is written out in its case.
constexpr std::uint16_t Back = 8, PgUp = 33, PgDn = 34, End = 35, Home = 36, Left = 37, Up = 38, Right = 39,
                        Down = 40, A = 65;

// E may lie before S, as in 4, 1, which gives a backward selection.
struct TCase {
  const char* Name;
  std::u16string Text;
  int S, E;  // the cursor before the steps
  std::vector<TStep> Steps;
  std::u16string ExpectText;
  int ExpectS, ExpectE;
  bool ExpectHandled = true;  // of the last key
  // 40 holds both lines of Two at 10 pixels each; 10 lays out only the first line.
  int AreaH = 40;
};

class TextEditing : public FixedWidthTextTest {};

TEST_F(TextEditing, KeyAndMouseSequences) {
  const std::u16string Two = u"ab\r\ncd";  // lines "ab" and "cd"; units a0 b1 CR2 LF3 c4 d5
  const TCase Cases[] = {
      {"Left from after LF skips the pair", Two, 4, 4, {Key(Left)}, Two, 2, 2},
      {"Right from before CR skips the pair", Two, 2, 2, {Key(Right)}, Two, 4, 4},
      {"Right at the end stays", Two, 6, 6, {Key(Right)}, Two, 6, 6},
      {"Left at the start stays", Two, 0, 0, {Key(Left)}, Two, 0, 0},
      {"Backspace removes CR LF at once", Two, 4, 4, {Key(Back)}, u"abcd", 2, 2},
      {"Backspace removes one letter", Two, 5, 5, {Key(Back)}, u"ab\r\nd", 4, 4},
      {"Backspace removes the selection", Two, 1, 5, {Key(Back)}, u"ad", 1, 1},
      {"Backspace at the start does nothing", Two, 0, 0, {Key(Back)}, Two, 0, 0, false},
      {"Shift+Left extends", u"abcde", 3, 3, {Key(Left, true)}, u"abcde", 3, 2},
      {"Shift+Right twice extends", u"abcde", 1, 1, {Key(Right, true), Key(Right, true)}, u"abcde", 1, 3},
      {"Left collapses a selection to its start", u"abcde", 4, 1, {Key(Left)}, u"abcde", 1, 1},
      {"Right collapses a selection to its end", u"abcde", 4, 1, {Key(Right)}, u"abcde", 4, 4},
      {"Ctrl+A selects all", Two, 2, 2, {Key(A, false, true)}, Two, 0, 6},
      {"A without Ctrl is not handled", Two, 2, 2, {Key(A)}, Two, 2, 2, false},
      {"Delete is not handled", Two, 2, 2, {Key(46)}, Two, 2, 2, false},
      {"Click above the area: start", Two, 5, 5, {Click(5, -3)}, Two, 0, 0},
      {"Click below the area: end", Two, 1, 1, {Click(5, 45)}, Two, 6, 6},
      {"Click left of a line: after its LF", Two, 0, 0, {Click(-4, 15)}, Two, 4, 4},
      {"Click right of a line: before its CR", Two, 0, 0, {Click(60, 5)}, Two, 2, 2},
      {"Click in a letter's right half: after it", Two, 0, 0, {Click(17, 5)}, Two, 2, 2},
      {"Click in a letter's left half: before it", Two, 0, 0, {Click(12, 5)}, Two, 1, 1},
      {"Click under the last line: end", Two, 0, 0, {Click(5, 30)}, Two, 6, 6},
      {"Drag selects", Two, 0, 0, {Drag(3, 5, 60, 15)}, Two, 0, 6},
      {"Double click selects the word", u"ab cd", 0, 0, {Click(33, 5), DoubleClick(33, 5)}, u"ab cd", 3, 5},
      {"Page Down: last line at the caret's x", Two, 1, 1, {Key(PgDn)}, Two, 5, 5},
      {"Page Up: first line at the caret's x", Two, 5, 5, {Key(PgUp)}, Two, 1, 1},
      {"Down then Up", Two, 1, 1, {Key(Down), Key(Up)}, Two, 1, 1},
      {"End: before the line's CR", Two, 0, 0, {Key(End)}, Two, 2, 2},
      {"Home: after the line's LF", Two, 6, 6, {Key(Home)}, Two, 4, 4},
      {"Shift+End selects to the line end", Two, 0, 0, {Key(End, true)}, Two, 0, 2},
      {"Paste at the caret", u"ab", 1, 1, {Paste(u"xy")}, u"axyb", 3, 3},
      {"Paste after a selection", u"ab", 0, 2, {Paste(u"xy")}, u"abxy", 4, 4},
      {"Cut the selection", u"abcde", 1, 3, {Cut()}, u"ade", 1, 1},
      {"Cut all but the selection", u"abcde", 1, 3, {Cut(true)}, u"bc", 0, 0},
      // Only the first text line fits the area: keys still move by one character of the text.
      {"Backspace past the laid-out part", u"ab\r\ncd\r\nef", 10, 10, {Key(Back)}, u"ab\r\ncd\r\ne", 9, 9, true, 10},
      {"Left past the laid-out part", u"ab\r\ncd\r\nef", 10, 10, {Key(Left)}, u"ab\r\ncd\r\nef", 9, 9, true, 10},
  };
  // Each case builds a fresh object with a 10-pixel font and no outline, so unit boxes match the
  // canvas widths used in the table.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTextObject T(nullptr);
    T.SetFontSize(10);
    T.SetOutlineSize(0);
    T.SetText(C.Text);
    T.SetArea(TRect{0, 0, 100, C.AreaH});
    T.AreaUpdate(false, 100, C.AreaH, 100, C.AreaH);
    T.SetCursorPosS(C.S);
    T.SetCursorPosE(C.E);
    // Starts true, so a case without key steps expects Handled to stay true.
    bool Handled = true;
    for (const TStep& Step : C.Steps) {
      // Drawn before each step, not after the last, so a step sees the caret where the previous
      // one left it; e.g. Page Down from unit 1 (x 10) lands on line two at x 10, after c, at 5.
      T.Render(nullptr, true, T.Area(), false, 1);
      switch (Step.Kind) {
        case skKey: {
          std::uint16_t K = Step.Key;
          // KeyDown can clear K: a handled key comes back as 0, an unhandled one unchanged, as the
          // next line checks.
          Handled = T.KeyDown(K, Step.Shift, Step.Ctrl);
          EXPECT_EQ(K, Handled ? 0 : Step.Key) << "a handled key is consumed";
          break;
        }
        case skClick:
          // A click is a start and end at one point: Click(17, 5) falls in b's right half (x 10 to
          // 20) and gives 2; Click(-4, 15), left of line two, gives 4, after its LF.
          T.SelectStart(Step.P);
          T.SelectEnd(Step.P);
          break;
        case skDrag:
          T.SelectStart(Step.P);
          // Selecting moves the selection end before the drag finishes at To.
          T.Selecting(Step.To);
          T.SelectEnd(Step.To);
          break;
        case skDouble:
          // Returns false here; the selection is checked through the cursor: Click(33, 5) puts the
          // caret before c at 3, then the double click selects 3 to 5.
          EXPECT_FALSE(T.SelectWordFromCurrentCursorPos(Step.P));
          break;
        case skPaste: {
          // The pasted text comes from a second object with no engine.
          TTextObject Src(nullptr);
          Src.SetText(Step.Paste);
          EXPECT_TRUE(T.Insert(&Src));
          break;
        }
        case skCut:
        case skCutReverse:
          EXPECT_TRUE(T.CutSelectedText(Step.Kind == skCutReverse));
          break;
      }
    }
    EXPECT_EQ(Handled, C.ExpectHandled);
    EXPECT_EQ(T.Text(), C.ExpectText);
    EXPECT_EQ(T.CursorPosS(), C.ExpectS);
    EXPECT_EQ(T.CursorPosE(), C.ExpectE);
  }
}

// Pasting an object into itself doubles its text at the caret.
TEST_F(TextEditing, PastingIntoItselfReadsTheTextAsItWas) {
  // Inserting T into itself at 1 puts the whole old "abc" there: "a" + "abc" + "bc" gives
  // "aabcbc", and the caret end moves from 1 by 3 to 4.
  TTextObject T(nullptr);
  T.SetText(u"abc");
  T.SetCursorPosS(1);
  T.SetCursorPosE(1);
  EXPECT_TRUE(T.Insert(&T));
  EXPECT_EQ(T.Text(), u"aabcbc");
  EXPECT_EQ(T.CursorPosE(), 4);
  // A null source makes Insert return false.
  EXPECT_FALSE(T.Insert(nullptr));
}

}  // namespace
