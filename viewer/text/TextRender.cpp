// Drawing a text object: where each word of the laid-out lines goes (alignment, ticker and crawl
// scrolling, right-to-left order, mirrored brackets), its colours, the caret's blink phase, and what
// the frame leaves for the cursor keys.
#include "TextObject.h"

#include "TextEngine.h"

#include <algorithm>

namespace {

constexpr int NoClipAbove = -1073741824;

// A right-to-left bracket is drawn with its partner's glyph.
std::u16string Mirrored(const std::u16string& W) {
  static const std::u16string Pairs = u"(){}[]<>\u00AB\u00BB";
  if (W.size() != 1) return W;
  const size_t At = Pairs.find(W[0]);
  if (At == std::u16string::npos) return W;
  return std::u16string(1, Pairs[At ^ 1]);
}

bool IsBlankLine(const std::u16string& S) {
  return std::all_of(S.begin(), S.end(), [](char16_t C) { return C == u'\r' || C == u'\n' || C == 0 || C == u'\t' || C == u' '; });
}

std::uint32_t Pick(bool Override, std::uint32_t Mine, std::uint32_t Object, std::uint32_t Mask) {
  return ((Override ? Mine : Object) & Mask);
}

}  // namespace

struct TTextObject::TRenderPass {
  TRect Area{}, Clip{};
  TRect GradientRect{};  // the clip as given: lifting its top for drawing must not stretch the gradient
  bool ShowCursor = false, CaretOn = false, Wireframe = false;
  float GlobalAlpha = 1;
  int CS = -1, CE = -1, Lo = -1, Hi = -1;
  int LH = 1;
  std::int64_t X = 0, Y = 0, LineTop = 0;
  int LineChars0 = 0;
  int PrevDrawnChars = -1;
  bool FirstLineVisited = true;
};

bool TTextObject::Render(const TMatrix4X4* TM, bool ShowCursor, const TRect& ClipRect, bool Wireframe,
                         float GlobalAlpha) {
  TRenderPass P;
  P.Area = Area();
  if (P.Area.Right <= P.Area.Left || P.Area.Bottom <= P.Area.Top) return false;
  P.Clip = ClipRect;
  P.GradientRect = ClipRect;
  P.ShowCursor = ShowCursor;
  P.Wireframe = Wireframe;
  P.GlobalAlpha = GlobalAlpha;
  ContinueCrawlLayout(ClipRect);
  // The caret phase and cursor characters are found before the object's lock is taken.
  const std::uint32_t Now = TextClock();
  P.CS = WidePosToCharIndex(fCursorPosS);
  P.CE = WidePosToCharIndex(fCursorPosE);
  P.Lo = std::min(P.CS, P.CE);
  P.Hi = std::max(P.CS, P.CE);
  // The caret is on during the first half of each 1000-tick period from fCursorBlinkTimeS: 1250
  // ticks after it the remainder is 250, so on, and at 1700 it is 700, so off. The unsigned
  // subtraction keeps this right when the clock wraps. With no cursor (Lo < 0) the caret stays
  // off.
  P.CaretOn = P.Lo >= 0 && std::uint32_t(Now - fCursorBlinkTimeS) % 1000 < 500;

  TVelLockGuard Guard(*this);
  // Feedback is cleared every frame, so cursor positions left from a previous frame never survive
  // into this one.
  fFeedback = TTextRenderFeedback{};
  const int N = fRenderLineStrList->Count();
  if (N == 0) return false;
  const TTextDrawState Saved = TextBeginDraw(fDelDX, TM);
  struct TRestore {
    TDelDX11* Engine;
    const TTextDrawState& State;
    // The draw state saved by TextBeginDraw is restored on every return path, including the early
    // false returns inside the line loop.
    ~TRestore() { TextEndDraw(Engine, State); }
  } Restore{fDelDX, Saved};

  P.LH = GetLineHeight();
  const std::int64_t ClipH = std::int64_t(P.Clip.Bottom) - P.Clip.Top;
  int FirstLine = 0, LastLine = N - 1;
  switch (fScroll) {
    case TTextScrollType::taToLeft:
      // A left-scrolling ticker starts at the clip's right edge and moves left by the scroll
      // position.
      P.X = std::int64_t(P.Clip.Right) - std::int32_t(fScrollPosition);
      P.Y = P.Clip.Top;
      break;
    case TTextScrollType::taToTop: {
      // In a loop, the crawl starts over once every line has passed: the scroll position is past
      // the clip height plus all N lines.
      if (fScrollLoop && fScrollPosition > ClipH + std::int64_t(P.LH) * N) fScrollPosition = 0;
      const std::int64_t Pos = std::int32_t(fScrollPosition);
      P.X = P.Clip.Left;
      P.Y = P.Clip.Bottom - Pos;
      FirstLine = int(std::clamp<std::int64_t>((Pos - ClipH) / P.LH, 0, N - 1));
      LastLine = int(std::min<std::int64_t>(N - 1, ClipH / P.LH + FirstLine + 1));
      P.Y += std::int64_t(P.LH) * FirstLine;
      break;
    }
    case TTextScrollType::taToRight:
      P.X = std::int64_t(P.Clip.Left) + std::int32_t(fScrollPosition);
      P.Y = P.Clip.Top;
      break;
    default:
      P.X = P.Area.Left;
      P.Y = P.Area.Top;
  }
  // A top-aligned object that does not crawl is never clipped above. GradientRect keeps the
  // original clip for the gradient.
  if (fScroll != TTextScrollType::taToTop && fAlignmentV == TVerticalAlignment::taAlignTop) P.Clip.Top = NoClipAbove;

  fRenderPosYDecValue = 0;
  if (fScroll != TTextScrollType::taToTop && fAlignmentV != TVerticalAlignment::taAlignTop) {
    const int K = fScroll != TTextScrollType::taNone ? 1 : N;
    const std::int64_t BlockH = K < 1 ? 0 : std::int64_t(P.LH) * (K - 1) + fTextLineSizeH;
    const std::int64_t AreaH = std::int64_t(P.Area.Bottom) - P.Area.Top;
    // A ticker aligns one line and a still object aligns all N lines. For N=3, LH=20,
    // fTextLineSizeH=16 and an area 100 high, BlockH is 56: centred gives an offset of 22 and
    // bottom-aligned gives 44.
    fRenderPosYDecValue = std::int32_t(fAlignmentV == TVerticalAlignment::taVerticalCenter ? (AreaH - BlockH) / 2 : AreaH - BlockH);
    P.Y += fRenderPosYDecValue;
  }

  // The first line that fails ends the frame and Render answers false.
  for (int I = FirstLine; I <= LastLine; ++I)
    if (!DrawRenderLine(P, I % N)) return false;

  // The composition character is drawn at the end cursor's position. That position is the one the
  // line loop has just written to fFeedback, so this must come after the loop.
  if (!fCompositChar.empty()) {
    if (TFontCacheObject* Glyph = GetFontCacheObject(fCompositChar, nullptr, true)) {
      const int DW = TextDisplayWidth(fDelDX), DH = TextDisplayHeight(fDelDX);
      TGlyphRenderArgs A;
      A.Pos = TPoint{fFeedback.CurrCursorERenderPosX, fFeedback.CurrCursorRenderPosY};
      A.FontColor = 0xFFFFFFFFu;
      A.OutlineColor = 0x00FFFFFFu;
      A.GradientDir = fGradientDir;
      A.GradientColor = fGradientColor;
      A.Styles = FontStyles();
      A.ShowCursor = ShowCursor;
      A.LoOff = -1;
      A.HiOff = MaxInt;
      // The clip covers the whole display in both directions around the origin, so the composition
      // glyph is never cut by the object's clip.
      A.ClipRect = TRect{-DW, -DH, DW, DH};
      A.Wireframe = Wireframe;
      A.GlobalAlpha = GlobalAlpha;
      Glyph->Render(*this, A);
    }
  }
  // A crawl rasterises the line about to scroll in one frame ahead.
  if (fScroll == TTextScrollType::taToTop && LastLine + 1 < N) {
    const TVelMultiByteString* Next = fRenderLineStrList->Strings(LastLine + 1);
    for (int J = 1; Next && J <= Next->WordCount(); ++J) GetFontCacheObject(Next->TextWord(J), Next->TextWordFontInfo(J), true);
  }
  return true;
}

void TTextObject::ContinueCrawlLayout(const TRect& ClipRect) {
  TVelLockGuard Guard(*this);
  // Only a crawl whose sliced layout is still under way needs more lines laid out before drawing.
  if (fScroll != TTextScrollType::taToTop || !fAreaUpdating) return;
  // The lines this frame draws and the one it rasterises ahead, as Render picks them.
  const int LH = GetLineHeight();
  const std::int64_t ClipH = std::int64_t(ClipRect.Bottom) - ClipRect.Top;
  const std::int64_t FirstLine = std::max<std::int64_t>(0, (std::int32_t(fScrollPosition) - ClipH) / LH);
  // Enough lines for the window Render will draw plus the look-ahead line. With ClipH 100, LH 20
  // and scroll position 160, FirstLine is 3 and Needed is 3+5+3 = 11.
  const std::int64_t Needed = FirstLine + ClipH / LH + 3;
  const TRect Kept = fArea;
  // Each call lays out at least one more text line or ends the sliced layout (starting it afresh
  // at most once, when its lines had gone stale), so this ends.
  while (fAreaUpdating && RenderLineCount() < Needed) {
    AreaUpdate(false, Kept.Right - Kept.Left, Kept.Bottom - Kept.Top, Kept.Right - Kept.Left, Kept.Bottom - Kept.Top);
    // The area is put back after each slice, so the object's area stays as it was before the loop.
    fArea = Kept;
  }
}

bool TTextObject::DrawRenderLine(TRenderPass& P, int Li) {
  const TVelMultiByteString* RL = fRenderLineStrList->Strings(Li);
  if (!RL) return true;
  const bool ToLeft = fScroll == TTextScrollType::taToLeft, ToRight = fScroll == TTextScrollType::taToRight;
  const int W = AlignedLineWidth(Li);
  if (!ToLeft && !ToRight) {
    switch (fAlignment) {
      case TAlignment::taRightJustify: P.X = std::int64_t(P.Area.Right) - W; break;
      case TAlignment::taCenter: P.X = P.Area.Left + (std::int64_t(P.Area.Right) - P.Area.Left - W) / 2; break;
      default: P.X = P.Area.Left;
    }
  }
  int FirstWord = 1;
  // A ticker resumes from the word it recorded in an earlier frame. X is that word's saved
  // position moved by the current scroll position.
  if ((ToLeft || ToRight) && fPrevScrollCharFirstIndex > 0) {
    FirstWord = int(std::min<std::int64_t>(fPrevScrollCharFirstIndex, MaxInt));
    P.X = ToLeft ? fPrevScrollCharFirstPosX - std::int32_t(fScrollPosition) : fPrevScrollCharFirstPosX + std::int32_t(fScrollPosition);
  }
  // Where each logical word's characters start within the line, counted from the first word drawn
  // (the words before it count none).
  const TLaidOutLine& Laid = LaidOutLine(Li);
  // Skipped counts the characters of the words before FirstWord, so that WordStart is measured
  // only over the words this frame draws.
  const int Skipped = Laid.WordFirstChar[size_t(std::clamp(FirstWord - 1, 0, Laid.WordCount()))];
  const int LineChars = Laid.WordFirstChar.back() - Skipped;
  // A ticker keeps the top of the first line it visits; a still object or crawl takes each line's
  // own top.
  if (!(ToLeft || ToRight) || P.FirstLineVisited) P.LineTop = P.Y;
  P.FirstLineVisited = false;

  const bool Visible = P.Y + P.LH >= P.Area.Top && P.Y <= P.Area.Bottom;
  // A non-scrolling line outside the area marks that the area is too small for the text.
  if (!Visible && fScroll == TTextScrollType::taNone) fAreaNotEnough = true;
  const int Words = RL->WordCount();
  for (int J = FirstWord; Visible && J <= Words; ++J) {
    // A right-moving ticker walks the words from last to first, taking each word's width off X
    // before drawing it.
    const int Pos = ToRight ? Words - J + 1 : J;
    const std::uint8_t Flags = RL->TextWordFlags(Pos);
    const bool RTL = Flags & wfRTL;
    const bool RTLDrawn = RTL && !(Flags & wfDigit);
    std::u16string Word = RL->TextWord(Pos);
    // A bracket in right-to-left text is swapped for its partner; digits in such text are not
    // drawn right-to-left.
    if (RTL && (Flags & (wfOpenBracket | wfCloseOrStop))) Word = Mirrored(Word);
    const TPartialFontInfo* Font = RL->TextWordFontInfo(Pos);
    TFontCacheObject* Glyph = GetFontCacheObject(Word, Font, true);
    if (!Glyph) return false;
    const int GW = Glyph->BitmapW();
    // The glyph's bottom sits on LineTop + fTextLineSizeH, so glyphs of different heights share a
    // baseline.
    const std::int64_t GY = P.LineTop + fTextLineSizeH - Glyph->BitmapH();

    const int Logical = int(RL->TextWordAddingIndex(Pos));  // from 0
    const bool Known = Logical >= 0 && Logical < Laid.WordCount();
    // WordStart is the word's first character within the whole text: the characters of earlier
    // lines plus the word's offset in this line.
    const int WordStart = P.LineChars0 + (Known ? std::max(Laid.WordFirstChar[size_t(Logical)] - Skipped, 0) : 0);
    const int WordChars = Laid.WordChars(Logical);
    auto Holds = [&](int C) { return WordStart <= C && C < WordStart + WordChars; };
    if (ToRight) P.X -= GW;

    // Width of the word's first n characters, for a cursor end inside it.
    const TVelMultiByteString* LaidText = fAlignedLineStrList->Strings(Li);
    auto PrefixW = [&](int Nc) {
      return LaidText ? GetGlyphSize(LaidText->Copy(WordStart - P.LineChars0 + 1, Nc), Font).X : 0;
    };
    auto CursorX = [&](int C) {
      const int Nc = C - WordStart;
      if (Nc < 1) return std::int32_t(P.X + (RTLDrawn ? GW : 0));
      // For a word drawn right-to-left the cursor is measured from the right edge. With X=100,
      // GW=40 and a 2-character prefix 15 wide, it is at 125 rather than 115.
      return std::int32_t(RTLDrawn ? P.X + GW - PrefixW(Nc) : P.X + PrefixW(Nc));
    };
    if (Holds(P.CS)) {
      fFeedback.CurrWordCursorPos = WordStart;
      if (!RTL) fFeedback.PrevWordLen = P.PrevDrawnChars;
      fFeedback.WordBlockS = WordStart;
      fFeedback.WordBlockE = WordStart + WordChars;
      fFeedback.CurrWordLen = WordChars;
      fFeedback.CurrCursorSLineIndex = Li;
      fFeedback.CurrCursorRenderPosY = std::int32_t(GY);
      fFeedback.CurrCursorSRenderPosX = CursorX(P.CS);
    }
    if (P.CE == P.CS) {
      fFeedback.CurrCursorELineIndex = fFeedback.CurrCursorSLineIndex;
      fFeedback.CurrCursorERenderPosX = fFeedback.CurrCursorSRenderPosX;
    } else if (Holds(P.CE)) {
      fFeedback.CurrCursorELineIndex = Li;
      fFeedback.CurrCursorERenderPosX = CursorX(P.CE);
    }

    TGlyphRenderArgs A;
    A.Pos = TPoint{std::int32_t(P.X - fOutlineSize), std::int32_t(GY - fOutlineSize)};
    A.FontColor = fFontColor;
    A.OutlineColor = fOutlineColor;
    A.Styles = fFontStyles;
    if (Font) {
      // Colour and alpha are overridden separately. A unit with only RGB enabled, colour
      // 0x80112233, over object colour 0xFF000000 gives 0xFF112233.
      A.FontColor = Pick(Font->FontColorRGBEnabled(), Font->FontColor(), fFontColor, 0x00FFFFFFu) |
                    Pick(Font->FontColorAlphaEnabled(), Font->FontColor(), fFontColor, 0xFF000000u);
      A.OutlineColor = Pick(Font->FontOutlineColorRGBEnabled(), Font->FontOutlineColor(), fOutlineColor, 0x00FFFFFFu) |
                       Pick(Font->FontOutlineColorAlphaEnabled(), Font->FontOutlineColor(), fOutlineColor, 0xFF000000u);
      for (TFontStyle Style : AllFontStyles)
        if (Font->FontStylesEnabled(Style)) A.Styles.Set(Style, Font->FontStyles().Contains(Style));
    }
    A.GradientUsed = fGradientUsed != 0;
    A.GradientDir = fGradientDir;
    A.GradientColor = fGradientColor;
    A.SelLoIn = P.ShowCursor && P.CaretOn && Holds(P.Lo);
    A.SelHiIn = P.ShowCursor && P.CaretOn && Holds(P.Hi);
    A.ShowCursor = P.ShowCursor;
    // The selection ends are passed relative to the word, so a negative or too-large offset lies
    // outside it.
    A.LoOff = P.Lo - WordStart;
    A.HiOff = P.Hi - WordStart;
    A.RTLDrawn = RTLDrawn;
    A.ClipRect = P.Clip;
    A.GradientRect = P.GradientRect;
    A.Wireframe = P.Wireframe;
    A.GlobalAlpha = P.GlobalAlpha;
    const bool Drawn = Glyph->Render(*this, A);
    P.PrevDrawnChars = WordChars;

    if (ToLeft) {
      // A left ticker records the first word drawn, and its position with the scroll position
      // added back, so the next frame can start there. When a word after the recorded one fails to
      // draw, the record is cleared and drawing starts from the first word again.
      if (Drawn && fPrevScrollCharFirstIndex < 1) {
        fPrevScrollCharFirstIndex = Pos;
        fPrevScrollCharFirstPosX = fScrollPosition + P.X;
      } else if (!Drawn && fPrevScrollCharFirstIndex < Pos) {
        fPrevScrollCharFirstIndex = fPrevScrollCharFirstPosX = 0;
      }
    } else if (ToRight && fPrevScrollCharFirstIndex < 1) {
      fPrevScrollCharFirstIndex = J;
      // A right ticker records the loop index J and the word's right edge without the scroll
      // position.
      fPrevScrollCharFirstPosX = P.X + GW - fScrollPosition;
    }
    if (!ToRight) P.X += GW;
    // Once the ticker has passed the far clip edge, the rest of the text is not drawn this frame.
    if ((ToLeft && P.X > P.Clip.Right) || (ToRight && P.X < P.Clip.Left)) return false;
  }
  P.Y = P.LineTop + P.LH;
  P.LineChars0 += LineChars;
  if (ToLeft || ToRight) TickerLineEnd(P, Li);
  return true;
}

void TTextObject::TickerLineEnd(TRenderPass& P, int Li) {
  const TVelMultiByteString* RL = fRenderLineStrList->Strings(Li);
  const bool Blank = RL && IsBlankLine(RL->Text());
  if (fScroll == TTextScrollType::taToLeft) {
    if (Blank) P.X = P.Clip.Left;
    // When the end of the line has scrolled past the left clip edge, or the line is blank, the
    // scroll state is reset and the ticker moves to the next line.
    if (P.X <= P.Clip.Left) {
      fScrollPosition = fPrevScrollCharFirstIndex = fPrevScrollCharFirstPosX = 0;
      AdvanceTickerLine();
    }
  } else {
    if (Blank) P.X = P.Clip.Right;
    if (P.X >= P.Clip.Right) {
      AdvanceTickerLine();
      fScrollPosition = fPrevScrollCharFirstIndex = fPrevScrollCharFirstPosX = 0;
    }
  }
}

void TTextObject::AdvanceTickerLine() {
  const int Lines = TextLineCount();
  if (fLineIndex < Lines - 1)
    SetLineIndex(fLineIndex + 1);
  else if (fScrollLoop)
    SetLineIndex(0);
  else
    SetLineIndex(Lines);
}

TTextRenderFeedback TTextObject::RenderFeedback() {
  TVelLockGuard Guard(*this);
  // A copy is returned under the lock, because Render writes fFeedback while holding it.
  return fFeedback;
}

std::int32_t TTextObject::RenderPosYDecValue() {
  TVelLockGuard Guard(*this);
  return fRenderPosYDecValue;
}
