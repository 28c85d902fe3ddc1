// Editing a text object in place: the hit test from a point to a cursor position, mouse selection,
// the cursor keys and Backspace, cutting the selection and pasting another text object in.
#include "TextObject.h"

#include "TextEngine.h"

#include <algorithm>
#include <cmath>

namespace {

// Tab and NUL count as controls alongside CR and LF, so Backspace and the arrow keys also treat a
// tab next to a line break as one pair.
bool IsControlUnit(char16_t C) { return C == u'\r' || C == u'\n' || C == u'\t' || C == 0; }

enum : std::uint16_t {
  VkBack = 8, VkPrior = 33, VkNext = 34, VkEnd = 35, VkHome = 36, VkLeft = 37, VkUp = 38, VkRight = 39, VkDown = 40,
  VkA = 65
};

// Characters of the whole text before unit offset P, and the unit offset where character N ends.
// Keys move through the text itself, so a caret beyond the laid-out part (a crawl still laying out,
// a cut-off line) still moves by one character.
int UnitToChar(const TVelMultiByteString& T, int P) {
  // Negative offsets pass through unchanged, so an unset caret of -1 stays -1.
  if (P <= 0) return P;
  int N = 0;
  while (N < T.TextLength() && T.CharPosToAnsiPos(N + 1) - 1 < P) ++N;
  return N;
}

int CharToUnit(const TVelMultiByteString& T, int N) {
  if (N <= 0) return N;
  // Past the last character the result is the text's unit length, which is the end of the text.
  if (N >= T.TextLength()) return T.AnsiLength();
  return T.CharPosToAnsiPos(N + 1) - 1;
}

// Both units around offset P (before and after it) are line-break controls.
bool BetweenControls(const std::u16string& S, int P) {
  // Lets the arrow keys keep the caret off the offset between two control units, such as between a
  // CR and its LF.
  return P > 0 && P < int(S.size()) && IsControlUnit(S[size_t(P - 1)]) && IsControlUnit(S[size_t(P)]);
}

}  // namespace

// Maps a point, relative to the area's top-left, to a character index within the laid-out lines,
// then returns it as a UTF-16 offset. Snap moves the result past a character when the point lies
// in its trailing half.
int TTextObject::PosToCursorPos(const TPoint& Pos, bool Snap) {
  TVelLockGuard Guard(*this);
  const TRect A = fArea;
  const std::int64_t X = std::clamp<std::int64_t>(std::int64_t(A.Left) + Pos.X, A.Left, std::int64_t(A.Right) - 1);
  std::int64_t Y = std::int64_t(A.Top) + Pos.Y;
  int R = -1;
  // A point above the area gives 0; a point below it gives the text's length.
  if (Y < A.Top) {
    R = 0;
  } else if (Y >= A.Bottom) {
    R = GetWideLength();
  } else if (X >= A.Left && X < A.Right) {
    // Subtracts the same offset that CaretPoint adds, so a point taken from CaretPoint maps back
    // to its own line.
    Y -= fRenderPosYDecValue;
    std::int64_t LineBottom = A.Top;
    int CharsBefore = 0;
    const int Pitch = GetLineHeight();
    const int Lines = fAlignedLineStrList->Count();
    int I = 0;
    for (; I < Lines; ++I) {
      LineBottom += I == 0 ? fTextLineSizeH : Pitch;
      if (Y >= LineBottom) {
        CharsBefore += fAlignedLineStrList->Strings(I)->TextLength();
        continue;
      }
      break;
    }
    R = CharsBefore;
    const TVelMultiByteString* RL = fRenderLineStrList->Strings(I);
    const TVelMultiByteString* LL = fAlignedLineStrList->Strings(I);
    if (I < Lines && RL && LL) {
      // The line's words in visual order: logical index, characters, glyph width.
      const TLaidOutLine& Laid = LaidOutLine(I);
      const std::vector<int>& Start = Laid.WordFirstChar;
      struct TWord { int Logical, Chars, Units; std::int64_t W; bool RTL; const TPartialFontInfo* Font; };
      std::vector<TWord> Words;
      std::int64_t LineW = 0;
      for (int J = 1; J <= RL->WordCount(); ++J) {
        // Clamped into the laid-out words, so WordChars is never asked for a word outside the
        // line.
        const int Logical = std::clamp(int(RL->TextWordAddingIndex(J)), 0, std::max(Laid.WordCount() - 1, 0));
        const std::u16string Text = RL->TextWord(J);
        const TPartialFontInfo* Font = RL->TextWordFontInfo(J);
        const std::int64_t W = GetGlyphSize(Text, Font).X;
        Words.push_back({Logical, Laid.WordChars(Logical), int(Text.size()), W, RL->TextWordIsRTL(J), Font});
        LineW += W;
      }
      const bool HasRTL = RL->TextHasRTL();
      // UTF-16 lengths of the words logically before word Logical.
      auto UnitsBefore = [&](int Logical) {
        int U = 0;
        for (const TWord& W : Words)
          if (W.Logical < Logical) U += W.Units;
        return U;
      };
      auto IsLF = [&](int J) { return RL->TextWord(J) == u"\n"; };
      std::int64_t LineX = A.Left;
      if (fAlignment == TAlignment::taRightJustify)
        LineX = A.Right - LineW;
      else if (fAlignment == TAlignment::taCenter)
        LineX = A.Left + (std::int64_t(A.Right) - A.Left - LineW) / 2;
      const int N = int(Words.size());
      // Left of the line gives the line start, skipping a leading LF word. With RTL text it gives
      // the visually first word's left edge instead, which is its last character when that word is
      // RTL.
      if (X <= std::max<std::int64_t>(LineX, A.Left)) {
        if (!HasRTL || N == 0)
          R = CharsBefore + (N > 1 && IsLF(1) ? 1 : 0);
        else
          R = CharsBefore + UnitsBefore(Words[0].Logical) + (Words[0].RTL ? Words[0].Chars - 1 : 0);
      } else if (X >= std::min<std::int64_t>(std::int64_t(A.Right) - 1, LineX + LineW)) {
        if (!HasRTL)
          R = CharsBefore + RL->TextLength() - 1;
        else
          R = CharsBefore + UnitsBefore(Words[size_t(N - 1)].Logical) + (Words[size_t(N - 1)].RTL ? 0 : Words[size_t(N - 1)].Chars) +
              (N > 1 && IsLF(N) ? 1 : 0);
      } else {
        int CharsInLine = 0;
        bool Hit = false;
        // Walks the words from left to right, adding widths, until it reaches the word that
        // contains X.
        for (const TWord& W : Words) {
          if (!(LineX <= X && X < LineX + W.W)) {
            CharsInLine += W.Chars;
            LineX += W.W;
            continue;
          }
          Hit = true;
          std::int64_t PrevW = 0, CurW = 0;
          int J = 1;
          for (; J <= W.Chars; ++J) {
            PrevW = CurW;
            // Measures the word's first J characters from its logical start. For an RTL word the
            // width is counted from the word's right edge, because its first character is drawn
            // rightmost.
            CurW = GetGlyphSize(LL->Copy(Start[size_t(W.Logical)] + 1, J), W.Font).X;
            if (W.RTL) CurW = W.W - CurW;
            // Stops at the first character whose right edge (left edge for RTL) reaches X, or at
            // the word's last character.
            const bool Reached = W.RTL ? X >= LineX + CurW : LineX + CurW >= X;
            if (Reached || J == W.Chars) break;
            ++CharsInLine;
          }
          // For a word starting at character 4 with X in its third character (J = 3), R is
          // CharsBefore + 6.
          R = CharsBefore + (HasRTL ? UnitsBefore(W.Logical) : Start[size_t(W.Logical)]) + J - 1;
          const double Half = double(CurW - PrevW) * 0.5;
          const double Left = double(LineX + CurW - X);
          // If a character spans 100–120 and X is 115, then Left = 5 < Half = 10, so the caret
          // goes after it. This never happens at position 0 or once CharsInLine has reached the
          // line's length.
          if (Snap && R > 0 && CharsInLine < RL->TextLength() && (W.RTL ? Left > Half : Half > Left)) ++R;
          break;
        }
        if (!Hit) R = CharsBefore + CharsInLine - 1;
      }
    }
  }
  return CharIndexToWidePos(R);
}

void TTextObject::SelectStart(const TPoint& Pos) {
  TVelLockGuard Guard(*this);
  // Both ends start at the hit point, so a click without a drag selects nothing.
  SetCursorPosS(PosToCursorPos(Pos, true));
  SetCursorPosE(fCursorPosS);
}

void TTextObject::Selecting(const TPoint& Pos) {
  TVelLockGuard Guard(*this);
  SetCursorPosE(PosToCursorPos(Pos, true));
}

void TTextObject::SelectEnd(const TPoint& Pos) {
  TVelLockGuard Guard(*this);
  SetCursorPosE(PosToCursorPos(Pos, true));
  // With no start set (negative), the selection collapses to the end point.
  if (fCursorPosS < 0) fCursorPosS = fCursorPosE;
}

// Works from the word block and word positions recorded in fFeedback. If the point lies inside the
// block, converted to unit offsets, the block is selected. Otherwise selection runs from the
// current word's start to its end, or back to the previous word's start when there is a previous
// word and the point differs from the old start.
bool TTextObject::SelectWordFromCurrentCursorPos(const TPoint& MPos) {
  TVelLockGuard Guard(*this);
  if (fCursorPosS < 0 || fFeedback.CurrWordCursorPos < 0) return false;
  const TTextRenderFeedback F = fFeedback;
  const int At = PosToCursorPos(MPos, false);
  const int Chars = fText->TextLength(), Units = fText->AnsiLength();
  int Lo = Units, Hi = Units;
  // A block that starts at or past the end of the text leaves both bounds at the unit length.
  if (F.WordBlockS < Chars) {
    Lo = fText->CharPosToAnsiPos(F.WordBlockS + 1) - 1;
    Hi = F.WordBlockE < Chars ? fText->CharPosToAnsiPos(F.WordBlockE + 1) - 1 : Units;
  }
  if (F.WordBlockS >= 0 && F.WordBlockE >= 0 && At >= 0 && Lo <= At && At <= Hi) {
    SetCursorPosS(Lo);
    SetCursorPosE(Hi);
  } else {
    const int S = fCursorPosS;
    SetCursorPosS(CharIndexToWidePos(F.CurrWordCursorPos));
    if (F.PrevWordLen < 1 || At == S)
      SetCursorPosE(CharIndexToWidePos(F.CurrWordCursorPos + F.CurrWordLen + 1) - 1);
    else
      SetCursorPosE(CharIndexToWidePos(F.CurrWordCursorPos - F.PrevWordLen));
  }
  return false;
}

TPoint TTextObject::CaretPoint() {
  const int Pitch = GetLineHeight();
  const int AreaW = fArea.Right - fArea.Left;
  const int X = std::max(std::min(fFeedback.CurrCursorERenderPosX - fArea.Left, AreaW - 1), 1);
  const double Y = std::nearbyint(double(Pitch) * fFeedback.CurrCursorELineIndex + Pitch * 0.5);
  return TPoint{X, int(Y) + fRenderPosYDecValue};
}

// Each known key moves fCursorPosE; Page Up/Down, Home/End and Up/Down do so by hit-testing a
// moved caret point. A handled key is cleared, and an unknown key returns false with Key
// untouched.
bool TTextObject::KeyDown(std::uint16_t& Key, bool Shift, bool Ctrl) {
  TVelLockGuard Guard(*this);
  const int Length = GetWideLength();
  if (Key == VkA && Ctrl) {
    SetCursorPosS(0);
    SetCursorPosE(Length);
    Key = 0;
    return true;
  }
  const std::u16string& S = fText->Text();
  const bool Selected = fCursorPosS != fCursorPosE;
  const int Pitch = GetLineHeight();
  auto Hit = [&](TPoint P) { SetCursorPosE(PosToCursorPos(P, true)); };
  bool Handled = true;
  switch (Key) {
    case VkBack:
      if (!Selected && fCursorPosE > 0) {
        const int E = fCursorPosE;
        // Steps back one character in units, so a surrogate pair is removed whole.
        int NewS = std::max(CharToUnit(*fText, UnitToChar(*fText, E) - 1), 0);
        // A CR LF pair goes at once.
        if (Length >= E && NewS > 0 && IsControlUnit(S[size_t(NewS - 1)]) && IsControlUnit(S[size_t(E - 1)])) --NewS;
        const std::u16string Rest = S.substr(0, size_t(NewS)) + S.substr(size_t(E));
        fCursorPosS = NewS;
        SetText(Rest);
        SetCursorPosS(NewS);
        SetCursorPosE(NewS);
      } else {
        // Handled takes CutSelectedText's result, so a failed delete returns false and leaves Key
        // untouched.
        Handled = CutSelectedText(false);
      }
      break;
    case VkPrior: {
      TPoint P = CaretPoint();
      // Page Up hit-tests the caret's column at the area's top.
      P.Y = 0;
      Hit(P);
      break;
    }
    case VkNext: {
      TPoint P = CaretPoint();
      // Page Down aims at the bottom pixel of the last line; the product is computed in 64 bits
      // and clamped to int.
      P.Y = int(std::clamp<std::int64_t>(std::int64_t(fAlignedLineStrList->Count()) * Pitch - 1, -MaxInt, MaxInt));
      Hit(P);
      break;
    }
    case VkEnd: {
      TPoint P = CaretPoint();
      P.X = fArea.Right - fArea.Left - 1;
      Hit(P);
      break;
    }
    case VkHome: {
      TPoint P = CaretPoint();
      P.X = 0;
      Hit(P);
      break;
    }
    case VkUp: {
      TPoint P = CaretPoint();
      // Up and Down move one pitch from the middle of the caret's line.
      P.Y = std::max(0, P.Y - Pitch);
      Hit(P);
      break;
    }
    case VkDown: {
      TPoint P = CaretPoint();
      // Down stops half a pitch above the area's bottom, because a point at or past Bottom would
      // hit the text's end instead.
      P.Y = std::min(fArea.Bottom - fArea.Top - Pitch / 2, P.Y + Pitch);
      Hit(P);
      break;
    }
    case VkLeft:
      if (!Selected || Shift) {
        // The previous character's offset, never below 0. With Shift the end moves even when a
        // selection exists.
        int E = std::max(CharToUnit(*fText, UnitToChar(*fText, fCursorPosE) - 1), 0);
        if (BetweenControls(S, E)) --E;  // never between the CR and LF of a pair
        SetCursorPosE(E);
      } else {
        // Without Shift, a selection collapses to its lower end; the start is copied from it
        // below.
        SetCursorPosE(std::min(fCursorPosS, fCursorPosE));
      }
      break;
    case VkRight:
      if (!Selected || Shift) {
        // Clamped to the text's length; a position just after a CR is pushed past its LF.
        int E = std::min(CharToUnit(*fText, UnitToChar(*fText, fCursorPosE) + 1), Length);
        if (BetweenControls(S, E)) ++E;
        SetCursorPosE(E);
      } else {
        SetCursorPosE(std::max(fCursorPosS, fCursorPosE));
      }
      break;
    default:
      return false;
  }
  if (!Handled) return false;
  Key = 0;
  // Without Shift the start follows the end, leaving no selection.
  if (!Shift) SetCursorPosS(fCursorPosE);
  // Every handled key restarts the blink time.
  fCursorBlinkTimeS = TextClock();
  return true;
}

// Passes Delete the lower end plus one and the selection's length. Reverse, which Delete also
// receives, puts the caret at 0; otherwise the caret goes to the lower end. Lines and scrolling
// are rebuilt afterwards.
bool TTextObject::CutSelectedText(bool Reverse) {
  TVelLockGuard Guard(*this);
  const int Lo = std::min(fCursorPosS, fCursorPosE);
  const bool Result = fText->Delete(Lo + 1, std::abs(fCursorPosE - fCursorPosS), Reverse);
  if (Reverse) {
    SetCursorPosS(0);
    SetCursorPosE(0);
  } else {
    SetCursorPosS(Lo);
    SetCursorPosE(fCursorPosS);
  }
  UpdateLineStrList();
  InitScroll(true);
  return Result;
}

bool TTextObject::Insert(TTextObject* Src) {
  if (!Src) return false;
  TVelLockGuard Guard(*this);
  TVelLockGuard SrcGuard(*Src);
  // A copy of Src's text: pasting an object into itself reads the text as it was.
  TVelMultiByteString Pasted;
  Pasted.Assign(Src->fText.get());
  const std::u16string Name = Src->FontName();
  const std::int32_t Size = Src->FontSize();
  const TColorRGB Rgb = Src->FontColorRGB(), OutlineRgb = Src->OutlineColorRGB();
  const std::uint8_t Alpha = Src->FontColorAlpha(), OutlineAlpha = Src->OutlineColorAlpha();
  const TFontStyles Styles = Src->FontStyles();
  // Inserts at the larger end, or at 0 when both ends are unset, so a selection keeps its text and
  // the paste lands after it.
  const int At = std::max({fCursorPosS, fCursorPosE, 0});
  const bool Result = fText->Insert(At + 1, &Pasted, Name, Size, Rgb, Alpha, OutlineRgb, OutlineAlpha, Styles);
  // The caret goes after the pasted units: At 5 with 3 pasted units gives 8.
  SetCursorPosE(At + Pasted.AnsiLength());
  SetCursorPosS(fCursorPosE);
  UpdateLineStrList();
  InitScroll(true);
  return Result;
}
