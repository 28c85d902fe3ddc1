/*
 * Implements the text object's state: construction and teardown around the shared glyph cache,
 * copying and comparing, setting the text and cutting it into text lines, glyph lookups, the
 * setters and the cursor. Setters that change what is laid out mark a crawl's sliced layout stale
 * and call Relayout, which keeps the area's size and centres it on (0, 0) through AreaUpdate. Most
 * public methods take the object's re-entrant lock, so they can call one another freely. Cursor
 * ends are UTF-16 offsets clamped to the text's length.
 */
#include "TextObject.h"

#include "Fnc.h"
#include "TextEngine.h"

#include <algorithm>
#include <cmath>

TTextObject::TTextObject(TDelDX11* Engine)
    : fDelDX(Engine),
      fText(std::make_unique<TVelMultiByteString>()),
      fLineStrList(std::make_unique<TVelMultiByteStringList>()),
      fAlignedLineStrList(std::make_unique<TVelMultiByteStringList>()),
      fRenderLineStrList(std::make_unique<TVelMultiByteStringList>()) {
  // The text list starts with one line of a single NUL unit, so TextLineCount answers 1 before any
  // text is set.
  fLineStrList->Add(std::u16string(1, u'\0'), nullptr);
  // Each construction registers one cache user; the destructor's RemoveUser must match it.
  TGlyphCache::AddUser();
}

TTextObject::~TTextObject() {
  // Leave the lock before the base class destroys it: a thread still waiting for it (a render
  // thread finishing a frame) then gets it and lets go before the lock goes away.
  Lock();
  fRenderLineStrList.reset();
  fAlignedLineStrList.reset();
  fLineStrList.reset();
  fText.reset();
  UnLock();
  TGlyphCache::RemoveUser();
}

// --- Copying and comparing

void TTextObject::Assign(TTextObject* Src) {
  if (!Src) return;
  TVelLockGuard SrcGuard(*Src);
  TVelLockGuard Guard(*this);
  // The self check comes after both guards; because the lock is re-entrant, locking the same
  // object twice does not block.
  if (Src == this) return;
  fDelDX = Src->fDelDX;
  fArea = Src->fArea;
  fFontName = Src->fFontName;
  fFontSize = Src->fFontSize;
  fOutlineSize = Src->fOutlineSize;
  fFontStyles = Src->fFontStyles;
  fFontColor = Src->fFontColor;
  fOutlineColor = Src->fOutlineColor;
  fWordWrap = Src->fWordWrap;
  fAlignment = Src->fAlignment;
  fAlignmentV = Src->fAlignmentV;
  fGradientUsed = Src->fGradientUsed;
  fGradientDir = Src->fGradientDir;
  fGradientColor = Src->fGradientColor;
  fCharSpacing = Src->fCharSpacing;
  fLineSpacing = Src->fLineSpacing;
  fScroll = Src->fScroll;
  fScrollLoop = Src->fScrollLoop;
  fTextLineSizeH = Src->fTextLineSizeH;
  fRenderPosYDecValue = Src->fRenderPosYDecValue;
  // The lists are copied as they stand rather than cut and laid out again, so the copy keeps Src's
  // layout and any sliced-crawl progress.
  fText->Assign(Src->fText.get());
  fAreaUpdating = Src->fAreaUpdating;
  fAreaUpdatingLineIndex = Src->fAreaUpdatingLineIndex;
  fAreaUpdatingWrapW = Src->fAreaUpdatingWrapW;
  fAreaUpdatingStale = Src->fAreaUpdatingStale;
  fLineStrList->Assign(*Src->fLineStrList);
  fAlignedLineStrList->Assign(*Src->fAlignedLineStrList);
  fLaidOutLines = Src->fLaidOutLines;
  // Render lines are rebuilt from the copied laid-out list instead of copied, since
  // BuildRenderLines derives them.
  BuildRenderLines();
  // With false, a single text line keeps the copied layout; more text lines make InitScroll lay
  // out again.
  InitScroll(false);
}

bool TTextObject::isSame(TTextObject* Src) {
  if (!Src) return false;
  TVelLockGuard SrcGuard(*Src);
  TVelLockGuard Guard(*this);
  const TVelMultiByteString &A = *fText, &B = *Src->fText;
  // Unit records are compared first, then character records; each length check comes before its
  // loop so both objects' indexes stay in range.
  if (A.Text() != B.Text() || A.AnsiLength() != B.AnsiLength()) return false;
  for (int I = 1; I <= A.AnsiLength(); ++I)
    if (!A.AnsiCharFontInfo(I)->IsSame(*B.AnsiCharFontInfo(I))) return false;
  if (A.TextLength() != B.TextLength()) return false;
  for (int I = 1; I <= A.TextLength(); ++I)
    if (!A.TextCharFontInfo(I)->IsSame(*B.TextCharFontInfo(I))) return false;
  // GradientUsed counts only as on or off: 1 and 7 compare equal.
  return fFontName == Src->fFontName && fFontSize == Src->fFontSize && fOutlineSize == Src->fOutlineSize &&
         fFontStyles == Src->fFontStyles && fFontColor == Src->fFontColor && fOutlineColor == Src->fOutlineColor &&
         fWordWrap == Src->fWordWrap && fAlignment == Src->fAlignment && fAlignmentV == Src->fAlignmentV &&
         (fGradientUsed != 0) == (Src->fGradientUsed != 0) && fGradientDir == Src->fGradientDir &&
         fGradientColor == Src->fGradientColor && fCharSpacing == Src->fCharSpacing &&
         fLineSpacing == Src->fLineSpacing && fScroll == Src->fScroll && fScrollLoop == Src->fScrollLoop;
}

// --- Text and lines

std::u16string TTextObject::Text() {
  TVelLockGuard Guard(*this);
  return fText->Text();
}

void TTextObject::SetText(const std::u16string& Value) {
  TVelLockGuard Guard(*this);
  // Equal text returns at once, leaving the cursor, lines and scroll untouched.
  if (fText->Text() == Value) return;
  fText->SetText(Value);
  // Both cursor ends are clamped to the new length, which also restarts the caret blink.
  SetCursorPosS(fCursorPosS);
  SetCursorPosE(fCursorPosE);
  UpdateLineStrList();
  // InitScroll(true) always lays out, since it forces the line index to change.
  InitScroll(true);
}

int TTextObject::GetWideLength() {
  TVelLockGuard Guard(*this);
  return fText->AnsiLength();
}

void TTextObject::AddTextLine(int First, int Count, bool Last) {
  TVelMultiByteString Line;
  // First is 0-based while CopyAnsiFrom starts from 1, hence the +1.
  Line.CopyAnsiFrom(fText.get(), First + 1, Count);
  if (Last) Line.Add(u"\r");  // stands for the end of the text
  fLineStrList->Add(Line, true);
}

// The text is cut only after CR LF pairs, each line keeping the units (and their records) it covers:
// the line before a pair ends with its CR, the next begins with its LF. Lone CRs and LFs stay inside
// their line, so the lines always hold every unit of the text once, plus the final CR.
void TTextObject::UpdateLineStrList() {
  TVelLockGuard Guard(*this);
  TVelLockGuard ListGuard(*fLineStrList);
  fLineStrList->Clear();
  fAreaUpdatingStale = true;  // the lines laid out so far were cut from the old text lines
  const std::u16string& S = fText->Text();
  // An empty text gives one empty line without the final CR; AreaUpdate treats it as an end marker
  // and lays nothing out, yet still counts one line of height.
  if (S.empty()) {
    fLineStrList->Add(std::u16string(), nullptr);
    return;
  }
  int Start = 0;
  // The next search starts after the pair, so adjacent pairs each cut: "a\r\n\r\nb" gives "a\r",
  // "\n\r" and "\nb" plus the added CR.
  for (size_t Pair = S.find(u"\r\n"); Pair != std::u16string::npos; Pair = S.find(u"\r\n", Pair + 2)) {
    AddTextLine(Start, int(Pair) + 1 - Start, false);
    Start = int(Pair) + 1;
  }
  AddTextLine(Start, int(S.size()) - Start, true);
}

void TTextObject::PartialFontClear() {
  {
    TVelLockGuard Guard(*this);
    for (int I = 1; I <= fText->TextLength(); ++I) fText->TextCharFontInfo(I)->Clear();
  }
  UpdateLineStrList();
  Relayout();
}

int TTextObject::TextLineCount() {
  TVelLockGuard Guard(*this);
  return fLineStrList->Count();
}

int TTextObject::RenderLineCount() {
  TVelLockGuard Guard(*this);
  return fAlignedLineStrList->Count();
}

namespace {

std::u16string LineText(TVelMultiByteStringList& List, int Index) {
  const TVelMultiByteString* Line = List.Strings(Index);
  return Line ? Line->Text() : std::u16string();
}

}  // namespace

std::u16string TTextObject::TextLine(int Index) {
  TVelLockGuard Guard(*this);
  return LineText(*fLineStrList, Index);
}

std::u16string TTextObject::AlignedLine(int Index) {
  TVelLockGuard Guard(*this);
  return LineText(*fAlignedLineStrList, Index);
}

std::u16string TTextObject::RenderLine(int Index) {
  TVelLockGuard Guard(*this);
  return LineText(*fRenderLineStrList, Index);
}

int TTextObject::AlignedLineWidth(int Index) {
  TVelLockGuard Guard(*this);
  return LaidOutLine(Index).Width;
}

const TTextObject::TLaidOutLine& TTextObject::LaidOutLine(int Line) const {
  // A static empty line answers any index outside the list (width 0, no words), so callers need no
  // bounds check.
  static const TLaidOutLine None;
  return Line >= 0 && Line < int(fLaidOutLines.size()) ? fLaidOutLines[size_t(Line)] : None;
}

// --- Glyphs

TGlyphFont TTextObject::GlyphFont() const {
  // Colours and alignment are not part of the font the cache is asked for.
  TGlyphFont F;
  F.FontName = fFontName;
  F.FontSize = fFontSize;
  F.OutlineSize = fOutlineSize;
  F.FontStyles = fFontStyles;
  F.CharSpacing = fCharSpacing;
  F.Engine = fDelDX;
  return F;
}

TFontCacheObject* TTextObject::GetFontCacheObject(const std::u16string& S, const TPartialFontInfo* Font,
                                                  bool CreateIfMissing) {
  TVelLockGuard Guard(*this);
  TGlyphCache* Cache = TGlyphCache::Shared();
  // Without a shared cache this answers nullptr, and GetGlyphSize then answers (0, 0).
  return Cache ? Cache->Lookup(GlyphFont(), S, Font, CreateIfMissing) : nullptr;
}

TPoint TTextObject::GetGlyphSize(const std::u16string& S, const TPartialFontInfo* Font) {
  const TFontCacheObject* Entry = GetFontCacheObject(S, Font, true);
  return Entry ? TPoint{Entry->BitmapW(), Entry->BitmapH()} : TPoint{0, 0};
}

bool TTextObject::DeleteFontCacheObject(int Index) {
  TGlyphCache* Cache = TGlyphCache::Shared();
  return Cache && Cache->DeleteFontCacheObject(Index);
}

void TTextObject::ClearCache() {
  if (TGlyphCache* Cache = TGlyphCache::Shared()) Cache->ClearCache();
}

int TTextObject::GetLineHeight() {
  TVelLockGuard Guard(*this);
  // Integer percent of the height: a height of 30 with spacing 50 gives 45; with -33, 30 - 9 = 21
  // (the fraction truncated toward zero); with -100, 0, clamped to 1.
  const std::int64_t Pitch = std::int64_t(fTextLineSizeH) + std::int64_t(fTextLineSizeH) * fLineSpacing / 100;
  // A spacing of -100 or less would give no pitch at all (lines on top of each other, and a
  // division by zero wherever lines are counted).
  return int(std::clamp<std::int64_t>(Pitch, 1, MaxInt));
}

// --- Scrolling and settings

void TTextObject::InitScroll(bool AllowAreaUpdate) {
  // Starting from -1 makes SetLineIndex(0) see a change and lay out; the else branch sets 0
  // directly with no layout.
  fLineIndex = -1;
  if (AllowAreaUpdate || TextLineCount() > 1)
    SetLineIndex(0);
  else
    fLineIndex = 0;
  fScrollPosition = fPrevScrollCharFirstIndex = fPrevScrollCharFirstPosX = 0;
}

void TTextObject::Relayout() {
  TVelLockGuard Guard(*this);
  // Marked stale so a crawl's next slice starts afresh; W and H go in as both minimum and maximum
  // to keep the size, though a size below 1 lets AreaUpdate derive the maximum itself.
  fAreaUpdatingStale = true;
  const int W = fArea.Right - fArea.Left, H = fArea.Bottom - fArea.Top;
  AreaUpdate(true, W, H, W, H);
}

TRect TTextObject::Area() {
  TVelLockGuard Guard(*this);
  return fArea;
}

void TTextObject::SetArea(const TRect& Value) {
  TVelLockGuard Guard(*this);
  fArea = Value;
}

TSingleRect TTextObject::AreaF() {
  const TRect A = Area();
  return TSingleRect::Create(float(A.Left), float(A.Top), float(A.Right), float(A.Bottom));
}

void TTextObject::SetAreaF(const TSingleRect& Value) {
  // Each edge is rounded on its own before the layout runs.
  SetArea(TRect{RoundToInt(Value.Left), RoundToInt(Value.Top), RoundToInt(Value.Right), RoundToInt(Value.Bottom)});
  Relayout();
}

void TTextObject::SetWordWrap(bool Value) {
  TVelLockGuard Guard(*this);
  // Only a real change marks the crawl's lines stale.
  if (fWordWrap != Value) fAreaUpdatingStale = true;  // laid out at the next layout
  fWordWrap = Value;
}

void TTextObject::SetAlignment(TAlignment Value) {
  TVelLockGuard Guard(*this);
  fAlignment = Value;
}

void TTextObject::SetAlignmentV(TVerticalAlignment Value) {
  TVelLockGuard Guard(*this);
  fAlignmentV = Value;
}

void TTextObject::SetGradientUsed(std::int32_t Value) {
  TVelLockGuard Guard(*this);
  fGradientUsed = Value;
}

void TTextObject::SetGradientDir(TTextGradientDir Value) {
  TVelLockGuard Guard(*this);
  fGradientDir = Value;
}

void TTextObject::SetGradientColor(std::uint32_t Value) {
  TVelLockGuard Guard(*this);
  fGradientColor = Value;
}

void TTextObject::SetCharSpacing(std::int32_t Value) {
  TVelLockGuard Guard(*this);
  if (fCharSpacing == Value) return;
  fCharSpacing = Value;
  InitScroll(true);
  Relayout();
}

void TTextObject::SetLineSpacing(std::int32_t Value) {
  TVelLockGuard Guard(*this);
  if (fLineSpacing == Value) return;
  fLineSpacing = Value;
  Relayout();
}

void TTextObject::SetLineIndex(std::int32_t Value) {
  TVelLockGuard Guard(*this);
  if (fLineIndex == Value) return;
  fLineIndex = Value;
  Relayout();
}

void TTextObject::SetScroll(TTextScrollType Value) {
  if (fScroll == Value) return;
  TVelLockGuard Guard(*this);
  fScroll = Value;
  // Restarting scroll with true lays out again for the new scroll kind.
  InitScroll(true);
}

void TTextObject::SetScrollLoop(bool Value) {
  if (fScrollLoop == Value) return;
  TVelLockGuard Guard(*this);
  fScrollLoop = Value;
  InitScroll(true);
}

bool TTextObject::Scrolling(int DeltaValue, const TRect&) {
  // While nothing scrolls the position stays as it is and the answer is False.
  if (fScroll == TTextScrollType::taNone) return false;
  TVelLockGuard Guard(*this);
  fScrollPosition += DeltaValue;
  return true;
}

std::int64_t TTextObject::ScrollPosition() {
  TVelLockGuard Guard(*this);
  return fScrollPosition;
}

// --- Cursor

void TTextObject::SetCursorPosS(std::int32_t Value) {
  TVelLockGuard Guard(*this);
  // GetWideLength counts UTF-16 units, so with an empty text both ends clamp to 0.
  fCursorPosS = std::clamp(Value, 0, GetWideLength());
  fCursorBlinkTimeS = TextClock();
}

void TTextObject::SetCursorPosE(std::int32_t Value) {
  TVelLockGuard Guard(*this);
  fCursorPosE = std::clamp(Value, 0, GetWideLength());
  fCursorBlinkTimeS = TextClock();
}

bool TTextObject::HasPartialSelection() {
  TVelLockGuard Guard(*this);
  const int Length = GetWideLength();
  // A selection spanning the whole text in either direction is not partial: with length 5, S=5 and
  // E=0 answer False, while S=1 and E=4 answer True.
  const bool Whole = (fCursorPosS == 0 && fCursorPosE == Length) || (fCursorPosS == Length && fCursorPosE == 0);
  return fCursorPosS != fCursorPosE && !Whole;
}
