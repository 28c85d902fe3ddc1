#pragma once
// A block of editable multi-script text drawn by the engine: the segmented text with per-character
// font overrides, an object font with colours and outline, gradient, word wrap, alignment, character
// and line spacing, scrolling, a two-ended cursor, and a cached layout:
//   text lines     the text cut after every CR LF pair; every line ends with CR, every line after the
//                  first begins with LF, the last line's CR stands for the end of the text;
//   laid-out lines the text lines wrapped to the area, each with its width in pixels;
//   render lines   copies of the laid-out lines with right-to-left runs in visual order.
// Every operation that touches the text or the lists runs under the object's re-entrant lock.
// All text objects share one glyph cache: the first creates it, the last one destroyed frees it,
// so text objects are created and destroyed by one thread at a time.

#include "FontCache.h"
#include "FontStyles.h"
#include "PartialFontInfo.h"
#include "VelClasses.h"
#include "VelMath.h"
#include "VelMultiByteString.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TDelDX11;
class TStream;
struct TTextObjectRecord;

enum class TTextScrollType : std::int32_t { taNone, taToLeft, taToTop, taToRight };
enum class TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };
enum class TVerticalAlignment : std::uint8_t { taAlignTop, taAlignBottom, taVerticalCenter };

inline constexpr int MaxInt = 2147483647;

// What the last Render left for the cursor keys and word selection: the word holding the cursor's
// anchor (character indexes and counts) and where both cursor ends were drawn.
struct TTextRenderFeedback {
  std::int32_t CurrWordCursorPos = -1;  // first character of the anchor's word
  std::int32_t PrevWordLen = -1;        // characters of the word drawn before it
  std::int32_t WordBlockS = -1, WordBlockE = -1;
  std::int32_t CurrWordLen = -1;
  std::int32_t CurrCursorSRenderPosX = 0, CurrCursorSLineIndex = -1;
  std::int32_t CurrCursorERenderPosX = 0, CurrCursorELineIndex = -1;
  std::int32_t CurrCursorRenderPosY = 0;
};

class TTextObject : public TVelLockableObject {
public:
  explicit TTextObject(TDelDX11* Engine);
  ~TTextObject() override;

  // Copies the font, layout settings, area, text and line lists of Src (taking Src's lock first);
  // the cursor, editing state and scroll position are not copied. Nothing for nullptr.
  void Assign(TTextObject* Src);
  // Same text, same per-unit and per-character formatting, same object settings (the font name
  // exactly). The area, cursor and editing state are not compared. False for nullptr.
  bool isSame(TTextObject* Src);

  // --- Text and lines
  std::u16string Text();
  // Re-segments, clamps the cursor, rebuilds the text lines and lays out again; nothing when equal.
  void SetText(const std::u16string& Value);
  int GetWideLength();
  // Called after every change of the text.
  void UpdateLineStrList();
  // Drops every character's overrides, then rebuilds the lines and lays out again.
  void PartialFontClear();
  int TextLineCount();
  int RenderLineCount();
  // Copies (nullptr outside the list) for inspection.
  std::u16string TextLine(int Index);
  std::u16string RenderLine(int Index);
  std::u16string AlignedLine(int Index);
  int AlignedLineWidth(int Index);

  // --- Glyphs
  // The cache entry of S in Font over the object font (the object's own fields, not the formatting
  // at the cursor); created when missing and CreateIfMissing.
  TFontCacheObject* GetFontCacheObject(const std::u16string& S, const TPartialFontInfo* Font, bool CreateIfMissing);
  // The bitmap size of S's cache entry, outline margins included.
  TPoint GetGlyphSize(const std::u16string& S, const TPartialFontInfo* Font);
  // Frees the shared cache's entry at Index and removes it; False outside the cache.
  bool DeleteFontCacheObject(int Index);
  // Empties the shared cache (for every text object).
  void ClearCache();
  // The line pitch: the line height plus LineSpacing percent of it; at least 1.
  int GetLineHeight();
  int TextLineSizeH() const { return fTextLineSizeH; }

  // --- Layout
  // Lays the text lines out within MinW..MaxW x MinH..MaxH (a maximum below 1 is derived from the
  // area, the display and the scroll mode) and sets Area, centred on (0, 0) when CenterToZero.
  // A crawl is laid out in time slices: while AreaUpdating, each call lays out at least one more
  // text line (from the first again when the lines laid out have gone stale or the wrap width
  // changed), or ends the sliced layout.
  bool AreaUpdate(bool CenterToZero, int MinW, int MinH, int MaxW, int MaxH);
  // Laid-out line Index placed in Area by the alignments; (0,0,0,0) outside the list.
  TRect GetRenderLineArea(int Index);
  // The union of all laid-out lines' rectangles.
  TRect RenderArea();
  // A UTF-16 offset into a count of characters and back, over the laid-out lines.
  int WidePosToCharIndex(int P);
  int CharIndexToWidePos(int N);
  // Restarts scrolling from the first line (laying out again when AllowAreaUpdate or when there is
  // more than one text line).
  void InitScroll(bool AllowAreaUpdate);

  // --- Drawing (the caller holds the engine's lock; the object takes its own). Draws the laid-out
  // lines one quad per word through TM (the identity for nullptr): aligned, or scrolled as a
  // ticker or crawl against ClipRect, with the caret blinking (shown 500 ms, hidden 500 ms from each
  // cursor change) and the selection when ShowCursor. False when there is nothing to draw, a glyph
  // cannot be had, or a ticker reached the far edge of the clip rectangle.
  bool Render(const TMatrix4X4* TM, bool ShowCursor, const TRect& ClipRect, bool Wireframe, float GlobalAlpha);
  TTextRenderFeedback RenderFeedback();
  std::int32_t RenderPosYDecValue();

  // --- Cursor, selection and editing. Positions given are relative to the area's top-left corner;
  // the vertical keys and word selection read where the last Render drew the cursor.
  // The UTF-16 offset a point falls on; with Snap a point in the later half of a character goes
  // after it.
  int PosToCursorPos(const TPoint& Pos, bool Snap);
  void SelectStart(const TPoint& Pos);   // button down
  void Selecting(const TPoint& Pos);     // moved with the button down
  void SelectEnd(const TPoint& Pos);     // button up
  // Double click: selects the word under the cursor (or back to the word before); answers False.
  bool SelectWordFromCurrentCursorPos(const TPoint& MPos);
  // Backspace, Page Up/Down, End, Home and the arrows (Shift extends the selection), Ctrl+A. True,
  // and Key := 0, when the key was handled.
  bool KeyDown(std::uint16_t& Key, bool Shift, bool Ctrl);
  // Deletes the selection, or with Reverse everything but the selection.
  bool CutSelectedText(bool Reverse);
  // Inserts Src's whole text at the caret (after the selection, which stays in the text).
  bool Insert(TTextObject* Src);

  // Advances the scroll position by DeltaValue; False, nothing moved, while the text does not scroll.
  bool Scrolling(int DeltaValue, const TRect& ClipRect);
  std::int64_t ScrollPosition();

  // --- Stream form: the text, unless OnlyPartialProp the object's settings, then one formatting
  // record per UTF-16 unit. False for no stream, a failed write, or a stream that ran out (what was
  // read before stays).
  bool SaveToStream(TStream* S, bool OnlyPartialProp);
  bool LoadFromStream(TStream* S, bool OnlyPartialProp);

  // --- Settings
  TRect Area();
  void SetArea(const TRect& Value);  // no layout
  TSingleRect AreaF();
  void SetAreaF(const TSingleRect& Value);  // rounded, then laid out
  bool WordWrap() const { return fWordWrap; }
  void SetWordWrap(bool Value);
  TAlignment Alignment() const { return fAlignment; }
  void SetAlignment(TAlignment Value);
  TVerticalAlignment AlignmentV() const { return fAlignmentV; }
  void SetAlignmentV(TVerticalAlignment Value);
  std::int32_t GradientUsed() const { return fGradientUsed; }
  void SetGradientUsed(std::int32_t Value);
  TTextGradientDir GradientDir() const { return fGradientDir; }
  void SetGradientDir(TTextGradientDir Value);
  std::uint32_t GradientColor() const { return fGradientColor; }
  void SetGradientColor(std::uint32_t Value);
  std::int32_t CharSpacing() const { return fCharSpacing; }
  void SetCharSpacing(std::int32_t Value);
  std::int32_t LineSpacing() const { return fLineSpacing; }
  void SetLineSpacing(std::int32_t Value);
  TTextScrollType Scroll() const { return fScroll; }
  void SetScroll(TTextScrollType Value);
  bool ScrollLoop() const { return fScrollLoop; }
  void SetScrollLoop(bool Value);
  std::int32_t LineIndex() const { return fLineIndex; }
  void SetLineIndex(std::int32_t Value);
  bool AreaUpdating() const { return fAreaUpdating; }
  bool AreaNotEnough() const { return fAreaNotEnough; }
  bool Editing() const { return fEditing; }
  void SetEditing(bool Value) { fEditing = Value; }
  const std::u16string& CompositChar() const { return fCompositChar; }
  void SetCompositChar(const std::u16string& Value) { fCompositChar = Value; }
  TDelDX11* Engine() const { return fDelDX; }

  // --- Cursor: UTF-16 offsets clamped to 0..GetWideLength; -1 before the first text is set.
  std::int32_t CursorPosS() const { return fCursorPosS; }
  void SetCursorPosS(std::int32_t Value);
  std::int32_t CursorPosE() const { return fCursorPosE; }
  void SetCursorPosE(std::int32_t Value);
  // The cursor ends differ and do not span the whole text.
  bool HasPartialSelection();

  // --- Character formatting. Getters answer the object's value, or while editing the formatting of
  // the character before the cursor (or at the selection's start). Setters change the selected
  // characters when part of the text is selected, else the object (dropping that attribute's
  // per-character overrides), and lay the text out again.
  std::u16string FontName();
  void SetFontName(const std::u16string& Value);
  std::int32_t FontSize();
  void SetFontSize(std::int32_t Value);
  std::int32_t OutlineSize();
  void SetOutlineSize(std::int32_t Value);
  std::uint32_t FontColor();
  void SetFontColor(std::uint32_t Value);
  TColorRGB FontColorRGB();
  void SetFontColorRGB(TColorRGB Value);
  std::uint8_t FontColorAlpha();
  void SetFontColorAlpha(std::uint8_t Value);
  std::uint32_t OutlineColor();
  void SetOutlineColor(std::uint32_t Value);
  TColorRGB OutlineColorRGB();
  void SetOutlineColorRGB(TColorRGB Value);
  std::uint8_t OutlineColorAlpha();
  void SetOutlineColorAlpha(std::uint8_t Value);
  // Always the object's own styles.
  TFontStyles FontStyles();
  void SetFontStyles(TFontStyles Value);
  bool FontStyle_Bold();
  void SetFontStyle_Bold(bool Value);
  bool FontStyle_Italic();
  void SetFontStyle_Italic(bool Value);
  TFontStyles FontStylesForCache() const { return fFontStyles; }

  // The segmented text itself (for readers that hold the object's lock).
  TVelMultiByteString& Segmented() { return *fText; }

protected:
  // Lays out again keeping the area's size, after a change of what is laid out: a crawl's sliced
  // layout starts afresh.
  void Relayout();

private:
  // The font the glyph cache is asked for: the object's own fields.
  TGlyphFont GlyphFont() const;
  // The record formatting getters read while editing, or nullptr for the object's own values.
  const TPartialFontInfo* CursorFormat();
  TTextObjectRecord ToRecord();
  // Sets the text, the settings read (codes outside their range as the defaults) and the unit
  // records read, then lays out again.
  void ApplyRecord(const TTextObjectRecord& Rec);
  // Applies a formatting change: Write to each selected unit's record when part of the text is
  // selected, else ChangeObject (which answers False when the value is the object's already).
  // True when it changed something and laid the text out again.
  template <class TWrite, class TChange>
  bool ChangeFormat(bool Rescroll, TWrite Write, TChange ChangeObject);
  int CountLaidOut(int Target, bool ByUnits);
  // A size (font or outline) written to the object or the selection.
  void SetNumber(std::int32_t& Own, void (TPartialFontInfo::*SetValue)(std::int32_t),
                 void (TPartialFontInfo::*SetOn)(bool), std::int32_t Value);
  // Writes the parts of the font (or outline) colour that Mask selects.
  void SetColorBits(bool Outline, std::uint32_t Mask, std::uint32_t Value);
  // One style as shown at the cursor; one style written.
  bool StyleShown(TFontStyle Style);
  void SetOneStyle(TFontStyle Style, bool Value);
  // Calls Write on the record of every unit of the text.
  template <class TWrite> void ForEveryUnit(TWrite Write);
  // Appends LF/CR-framed text line copies of fText's units First..First+Count-1 (0-based).
  void AddTextLine(int First, int Count, bool Last);
  // One text line laid out into the aligned list; False when the height limit stopped the layout.
  struct TLayoutState;
  bool LayoutLine(TLayoutState& St, TVelMultiByteString& T);
  bool FinishLine(TLayoutState& St, TVelMultiByteString& T, int First, int Count, std::int64_t Width);

  // A crawl laid out in time slices gets its next slices once a frame reaches the end of what is
  // laid out; the area stays as its owner made it.
  void ContinueCrawlLayout(const TRect& ClipRect);
  // The render lines: copies of the laid-out lines with right-to-left words in visual order.
  void BuildRenderLines();
  struct TRenderPass;
  // Draws the words of one render line; False when the frame must end here.
  bool DrawRenderLine(TRenderPass& P, int Line);
  // After a ticker's line has been drawn: the next text line once this one has left the clip.
  void TickerLineEnd(TRenderPass& P, int Line);
  // The next text line of a ticker (the first again with ScrollLoop, else past the last).
  void AdvanceTickerLine();
  // The caret point of the vertical and line-end keys, from the last Render.
  TPoint CaretPoint();
  // What drawing and hit testing read of a laid-out line, worked out once when the line is laid
  // out, so that a frame costs the words it draws and not the whole line.
  struct TLaidOutLine {
    std::int32_t Width = 0;  // pixels
    // The first character (from 0) of each word in logical order, then the line's character count.
    std::vector<int> WordFirstChar{0};
    int WordCount() const { return int(WordFirstChar.size()) - 1; }
    // Characters of word K (from 0); 0 outside the line.
    int WordChars(int K) const {
      return K >= 0 && K < WordCount() ? WordFirstChar[size_t(K) + 1] - WordFirstChar[size_t(K)] : 0;
    }
  };
  // Laid-out line Line; an empty one outside the list.
  const TLaidOutLine& LaidOutLine(int Line) const;

  TDelDX11* fDelDX;
  std::unique_ptr<TVelMultiByteString> fText;
  bool fEditing = false;
  std::unique_ptr<TVelMultiByteStringList> fLineStrList;
  std::unique_ptr<TVelMultiByteStringList> fAlignedLineStrList;
  std::vector<TLaidOutLine> fLaidOutLines;  // in step with the laid-out list
  std::unique_ptr<TVelMultiByteStringList> fRenderLineStrList;
  std::int32_t fTextLineSizeH = 0;
  TRect fArea{0, 0, 0, 0};
  std::int32_t fRenderPosYDecValue = 0;
  std::u16string fCompositChar;
  std::u16string fFontName = u"Tahoma";
  std::int32_t fFontSize = 20;
  std::int32_t fOutlineSize = 4;
  TFontStyles fFontStyles;
  std::uint32_t fFontColor = 0xFFFFFFFFu;
  std::uint32_t fOutlineColor = 0xFF0000FFu;
  bool fWordWrap = false;
  TAlignment fAlignment = TAlignment::taLeftJustify;
  TVerticalAlignment fAlignmentV = TVerticalAlignment::taAlignTop;
  std::int32_t fGradientUsed = 0;
  TTextGradientDir fGradientDir = TTextGradientDir::tgdD2U;
  std::uint32_t fGradientColor = 0;
  std::int32_t fCharSpacing = 0;
  std::int32_t fLineSpacing = 0;
  TTextScrollType fScroll = TTextScrollType::taNone;
  bool fScrollLoop = false;
  std::int32_t fCursorPosS = -1;
  std::int32_t fCursorPosE = -1;
  std::uint32_t fCursorBlinkTimeS = 0;
  std::int32_t fLineIndex = 0;
  TTextRenderFeedback fFeedback;
  std::int64_t fScrollPosition = 0;
  std::int64_t fPrevScrollCharFirstIndex = 0;
  std::int64_t fPrevScrollCharFirstPosX = 0;
  bool fAreaUpdating = false;
  std::int32_t fAreaUpdatingLineIndex = 0;
  // What a crawl's sliced layout began with: the wrap width its lines were cut to; and whether its
  // lines have gone stale since (new text lines, font, spacing, area or scroll kind), so that its
  // next slice starts afresh instead of resuming.
  std::int64_t fAreaUpdatingWrapW = 0;
  bool fAreaUpdatingStale = false;
  bool fAreaNotEnough = false;

};
