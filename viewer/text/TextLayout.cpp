// Line layout of a text object: the text lines cut into laid-out lines of known pixel width, and
// the rectangles and position conversions read from them.
#include "TextObject.h"

#include "Fnc.h"
#include "TextEngine.h"

#include <algorithm>

namespace {

// Characters that never start a new line and are not drawn.
bool IsControlUnit(char16_t C) { return C == u'\r' || C == u'\n' || C == u'\t' || C == 0; }

bool IsSingleControl(const std::u16string& S) { return S.size() == 1 && IsControlUnit(S[0]); }

// A text line with nothing to draw that ends the text: its line is not laid out.
bool IsEndMarker(const std::u16string& S) { return S.empty() || S == u"\n" || S == u"\r" || S == u"\r\n"; }

std::int32_t ClampInt(std::int64_t V) { return std::int32_t(std::clamp<std::int64_t>(V, -MaxInt - 1LL, MaxInt)); }

}  // namespace

struct TTextObject::TLayoutState {
  std::int64_t WrapW = MaxInt, MaxH = MaxInt;
  std::int64_t Right = 0, Bottom = 0;
  int Pitch = 1;
};

// Stores the line of T's units First..First+Count-1 (0-based) with its width, grows the area by one
// line, and answers False when the area then passes the height limit.
bool TTextObject::FinishLine(TLayoutState& St, TVelMultiByteString& T, int First, int Count, std::int64_t Width) {
  TVelMultiByteString Line;
  Line.CopyAnsiFrom(&T, First + 1, Count);
  fAlignedLineStrList->Add(Line, true);
  fLaidOutLines.push_back(TLaidOutLine{ClampInt(Width), Line.WordFirstChars()});
  St.Right = std::max(St.Right, Width);
  St.Bottom += St.Pitch;
  if (St.Bottom - fTextLineSizeH / 2 > St.MaxH) {
    fAreaUpdating = false;
    fAreaNotEnough = true;
    return false;
  }
  return true;
}

// Every character is a unit of its own, except that a right-to-left word is one unit. Characters
// after the first of a word overlap their neighbour's outline margin. The line holds a contiguous
// run of T's units, so it is kept as a range and copied out when it ends.
bool TTextObject::LayoutLine(TLayoutState& St, TVelMultiByteString& T) {
  std::int64_t Width = 0;
  int LineFirst = 0, LineEnd = 0;  // units of the current output line, 0-based, end exclusive
  bool LineHasInk = false;         // holds a unit outside the control set
  int NextChar = 1, NextCharUnit = 0;  // the next character and its first unit (from 0)
  auto TakeChar = [&] { NextCharUnit += int(T.TextChar(NextChar++).size()); };
  int WordEnd = 0;
  bool Full = false;
  for (int K = 1; K <= T.WordCount() && !Full; ++K) {
    const std::u16string Word = T.TextWord(K);
    const int WordFirst = WordEnd;
    WordEnd += int(Word.size());
    auto InWord = [&] { return NextChar <= T.TextLength() && NextCharUnit < WordEnd; };
    struct TUnit { int First, Count; std::int64_t Width; };
    std::vector<TUnit> Units;
    if (T.TextWordIsRTL(K)) {
      const int C = NextChar;
      while (InWord()) TakeChar();
      Units.push_back({WordFirst, int(Word.size()), GetGlyphSize(Word, T.TextCharFontInfo(C)).X});
    } else {
      for (bool First = true; InWord(); TakeChar()) {
        const std::u16string Ch = T.TextChar(NextChar);
        std::int64_t W = GetGlyphSize(Ch, T.TextCharFontInfo(NextChar)).X;
        if (!First) W -= 2 * std::int64_t(fOutlineSize);
        First = false;
        Units.push_back({NextCharUnit, int(Ch.size()), W});
      }
    }
    for (const TUnit& U : Units) {
      const std::u16string UText = T.Text().substr(size_t(U.First), size_t(U.Count));
      if (fWordWrap && LineHasInk && Width + U.Width > St.WrapW && !IsSingleControl(UText)) {
        if (!FinishLine(St, T, LineFirst, LineEnd - LineFirst, Width)) return false;
        LineFirst = U.First;
        LineHasInk = false;
        Width = 0;
      }
      LineEnd = U.First + U.Count;
      LineHasInk = LineHasInk || std::any_of(UText.begin(), UText.end(), [](char16_t C) { return !IsControlUnit(C); });
      Width += U.Width;
      // Without wrapping a line that filled the width takes no further words; the rest of the
      // text line is not shown.
      if (!fWordWrap && Width >= St.WrapW) Full = true;
    }
  }
  return FinishLine(St, T, LineFirst, LineEnd - LineFirst, Width);
}

bool TTextObject::AreaUpdate(bool CenterToZero, int MinW, int MinH, int MaxW, int MaxH) {
  TVelLockGuard Guard(*this);
  fAreaNotEnough = false;
  const int OrigMaxH = MaxH;
  fTextLineSizeH = GetGlyphSize(u"W", nullptr).Y;
  TLayoutState St;
  St.Pitch = GetLineHeight();

  const int AreaW = fArea.Right - fArea.Left;
  const bool Ticker = fScroll == TTextScrollType::taToLeft || fScroll == TTextScrollType::taToRight;
  const bool Crawl = fScroll == TTextScrollType::taToTop;
  if (MaxW < 1) MaxW = fWordWrap && AreaW != 0 ? std::abs(AreaW) : MaxInt;
  if (Crawl)
    MaxH = MaxInt;
  else if (MaxH < 1)
    MaxH = TextDisplayHeight(fDelDX);
  St.WrapW = Ticker ? MaxInt : MaxW;
  if (fScroll == TTextScrollType::taNone && fAlignmentV != TVerticalAlignment::taAlignTop) MaxH = MaxInt;
  St.MaxH = MaxH;

  fArea = TRect{0, 0, 0, 0};
  TVelLockGuard AlignedGuard(*fAlignedLineStrList);
  TVelLockGuard RenderGuard(*fRenderLineStrList);
  const int Lines = fLineStrList->Count();
  std::uint32_t Deadline = 0;
  if (Crawl) {
    // A running sliced layout resumes only over what it began with: lines not gone stale, its next
    // text line still among the text lines, the same wrap width. Otherwise it starts afresh.
    const bool Resume = fAreaUpdating && !fAreaUpdatingStale && fAreaUpdatingLineIndex < Lines &&
                        fAreaUpdatingWrapW == St.WrapW;
    if (!Resume) {
      fAlignedLineStrList->Clear();
      fLaidOutLines.clear();
      fAreaUpdating = true;
      fAreaUpdatingLineIndex = 0;
      fAreaUpdatingWrapW = St.WrapW;
    }
    Deadline = TextClock() + 3;
  } else {
    fAlignedLineStrList->Clear();
    fLaidOutLines.clear();
    fAreaUpdating = false;  // only a crawl is laid out in slices
  }
  fAreaUpdatingStale = false;

  // Horizontal tickers show one text line at a time.
  int FirstLine = 0, LastLine = Lines - 1;
  if (Ticker) {
    FirstLine = fLineIndex;
    LastLine = std::min(fLineIndex, Lines - 1);
  }
  if (Crawl) FirstLine = std::max(FirstLine, fAreaUpdatingLineIndex);

  int Taken = 0;  // text lines this call lays out
  for (int Idx = std::max(FirstLine, 0); Idx <= LastLine; ++Idx) {
    ++Taken;
    if (Crawl) fAreaUpdatingLineIndex = Idx + 1;
    TVelMultiByteString T;
    T.Assign(fLineStrList->Strings(Idx));
    if (Idx == Lines - 1) {
      fAreaUpdating = false;
      if (IsEndMarker(T.Text())) break;
    } else if (T.Text().empty()) {
      T.SetText(u" ");
    }
    if (!LayoutLine(St, T)) break;
    // Each call of a crawl lays out at least eleven lines, then stops at the first line boundary
    // after its slice of time.
    if (Crawl && std::int32_t(TextClock() - Deadline) > 0 && Idx > FirstLine + 10) break;
  }
  // A slice that took no text line would take none the next time either: the sliced layout ends
  // here rather than have a caller waiting for its end ask again for ever.
  if (Crawl && Taken == 0) fAreaUpdating = false;

  // The last line counts without its extra spacing; an empty text still takes one line.
  St.Bottom += fTextLineSizeH - St.Pitch;
  if (St.Bottom < St.Pitch) St.Bottom = St.Pitch;
  BuildRenderLines();
  if (OrigMaxH > 0) MaxH = OrigMaxH;
  fArea.Right = ClampInt(std::min<std::int64_t>(MaxW, std::max<std::int64_t>(MinW, St.Right)));
  fArea.Bottom = ClampInt(std::min<std::int64_t>(MaxH, std::max<std::int64_t>(MinH, St.Bottom)));
  if (CenterToZero) {
    const int Dx = (fArea.Right - fArea.Left) / 2, Dy = (fArea.Bottom - fArea.Top) / 2;
    fArea = TRect{fArea.Left - Dx, fArea.Top - Dy, fArea.Right - Dx, fArea.Bottom - Dy};
  }
  return true;
}

// The list's own copies are reversed: copying a string segments it again, in logical order.
void TTextObject::BuildRenderLines() {
  TVelLockGuard AlignedGuard(*fAlignedLineStrList);
  TVelLockGuard RenderGuard(*fRenderLineStrList);
  fRenderLineStrList->Clear();
  for (int I = 0; I < fAlignedLineStrList->Count(); ++I)
    fRenderLineStrList->Strings(fRenderLineStrList->Add(*fAlignedLineStrList->Strings(I), true))->ReverseRTLWords();
}

TRect TTextObject::GetRenderLineArea(int Index) {
  TVelLockGuard Guard(*this);
  const int N = RenderLineCount();
  if (Index < 0 || Index >= N) return TRect{0, 0, 0, 0};
  const int W = AlignedLineWidth(Index), LH = GetLineHeight();
  const TRect A = fArea;
  TRect R{};
  switch (fAlignment) {
    case TAlignment::taRightJustify:
      R.Right = A.Right;
      R.Left = R.Right - W;
      break;
    case TAlignment::taCenter:
      R.Left = A.Left + (A.Right - A.Left) / 2 - W / 2;
      R.Right = R.Left + W;
      break;
    default:
      R.Left = A.Left;
      R.Right = R.Left + W;
  }
  switch (fAlignmentV) {
    case TVerticalAlignment::taAlignBottom:
      R.Bottom = ClampInt(A.Bottom - std::int64_t(LH) * (N - Index - 1));
      R.Top = ClampInt(std::int64_t(R.Bottom) - LH);
      break;
    case TVerticalAlignment::taVerticalCenter:
      R.Top = ClampInt(A.Top + std::int64_t(LH) * Index + (A.Bottom - A.Top) / 2 - std::int64_t(LH) * N / 2);
      R.Bottom = ClampInt(std::int64_t(R.Top) + LH);
      break;
    default:
      R.Top = ClampInt(A.Top + std::int64_t(Index) * LH);
      R.Bottom = ClampInt(std::int64_t(R.Top) + LH);
  }
  return R;
}

TRect TTextObject::RenderArea() {
  TVelLockGuard Guard(*this);
  const int N = RenderLineCount();
  if (N == 0) return TRect{0, 0, 0, 0};
  TRect U = GetRenderLineArea(0);
  for (int I = 1; I < N; ++I) {
    const TRect R = GetRenderLineArea(I);
    U = TRect{std::min(U.Left, R.Left), std::min(U.Top, R.Top), std::max(U.Right, R.Right), std::max(U.Bottom, R.Bottom)};
  }
  return U;
}

// Walks the laid-out lines' characters until Target units (ByUnits) or characters are covered and
// answers the other count there, or the totals when the lines run out. Only the laid-out list's lock
// is taken, so drawing may call this before it takes the object's lock.
int TTextObject::CountLaidOut(int Target, bool ByUnits) {
  if (Target <= 0) return Target;
  TVelLockGuard Guard(*fAlignedLineStrList);
  int Units = 0, Chars = 0;
  for (int L = 0; L < fAlignedLineStrList->Count(); ++L) {
    const TVelMultiByteString& Line = *fAlignedLineStrList->Strings(L);
    if ((ByUnits ? Units + Line.AnsiLength() : Chars + Line.TextLength()) < Target) {
      Units += Line.AnsiLength();
      Chars += Line.TextLength();
      continue;
    }
    for (int C = 1; C <= Line.TextLength(); ++C) {
      ++Chars;
      Units += int(Line.TextChar(C).size());
      if ((ByUnits ? Units : Chars) >= Target) return ByUnits ? Chars : Units;
    }
  }
  return ByUnits ? Chars : Units;
}

int TTextObject::WidePosToCharIndex(int P) { return CountLaidOut(P, true); }

int TTextObject::CharIndexToWidePos(int N) { return CountLaidOut(N, false); }
