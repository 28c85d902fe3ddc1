#pragma once
// Segmented multi-script text: a UTF-16 text cut into script items, characters (grapheme clusters)
// and words, each word tagged (right-to-left, numeric, bracket or stop mark, complex script), and one
// formatting record per code unit. Positions are 1-based: unit ("Ansi") positions 1..AnsiLength,
// character positions 1..TextLength, word positions 1..WordCount. No lock: the owner serialises use.

#include "Classes.h"
#include "PartialFontInfo.h"
#include "TextSegmenter.h"
#include "VelClasses.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Word tag flags (bits 32-39 of a word's tag; bits 0-31 hold its adding index).
enum : std::uint8_t {
  wfRTL = 0x01,
  wfOpenBracket = 0x02,
  wfCloseOrStop = 0x04,  // closing bracket or stop mark
  wfMark = 0x08,         // begins with one of the ten punctuation marks
  wfDigit = 0x10,        // begins with an ASCII digit
  wfSpace = 0x20,        // begins with a space
  wfUnbroken = 0x40,     // holds complex-script text that must stay joined
};

class TVelMultiByteString : public TObject {
public:
  TVelMultiByteString();
  ~TVelMultiByteString() override;
  TVelMultiByteString(const TVelMultiByteString&) = delete;
  TVelMultiByteString& operator=(const TVelMultiByteString&) = delete;

  // Copies text, per-unit formatting and Obj; nullptr or an empty text empties this string.
  void Assign(const TVelMultiByteString* Src);
  // Same text, and the same formatting on every unit and every character.
  bool IsSame(const TVelMultiByteString* Dst) const;

  const std::u16string& Text() const { return fText; }
  void SetText(const std::u16string& Value) { SetText(Value, int(Value.size())); }
  // Replaces the text keeping the formatting of the unchanged prefix and suffix. CursorS is the caret
  // position after the edit: the common prefix is counted no further than it. New units take the
  // formatting of the first formatted unit they replace, else of the unit before them.
  void SetText(const std::u16string& Value, int CursorS);
  // Recomputes items, characters, words and their tags from the text and the per-unit records.
  void WordUpdate();

  // Inserts Src's text before unit AnsiIndex (clamped to the text); the new units keep Src's
  // overrides and take the given defaults for everything Src leaves to the parent (not the outline
  // thickness). False for no Src.
  bool Insert(int AnsiIndex, const TVelMultiByteString* Src, const std::u16string& DefaultFontName,
              std::int32_t DefaultFontSize, TColorRGB DefaultFontColorRGB, std::uint8_t DefaultFontColorAlpha,
              TColorRGB DefaultOutlineColorRGB, std::uint8_t DefaultOutlineColorAlpha,
              TFontStyles DefaultFontStyles);
  // Removes Length units from AnsiIndex on, or with Reverse keeps only them. False for a start below 1,
  // a length of 0 or less, or records out of step with the text.
  bool Delete(int AnsiIndex, int Length, bool Reverse);
  // Appends Src's text with its formatting; the string form appends units that use the parent font.
  void Add(const TVelMultiByteString& Src);
  void Add(const std::u16string& Src);

  // These replace the whole content with a piece of Src (nothing for no Src).
  void CopyWordFrom(const TVelMultiByteString* Src, int Index);
  void CopyCharFrom(const TVelMultiByteString* Src, int Index) { CopyCharFrom(Src, Index, 1); }
  void CopyCharFrom(const TVelMultiByteString* Src, int Index, int Count);
  void CopyAnsiFrom(const TVelMultiByteString* Src, int AnsiIndex, int Count);

  // Characters StartPos .. StartPos+Count-1 (clipped); empty outside the text.
  std::u16string Copy(int StartPos, int Count) const;
  // Units AnsiStartPos .. AnsiStartPos+Count-1 (clipped); empty outside the text.
  std::u16string CopyAnsi(int AnsiStartPos, int Count) const;

  // Puts the words in visual (drawing) order; False, nothing changed, for a text without
  // right-to-left items. The next WordUpdate restores logical order.
  bool ReverseRTLWords();
  // The unit where character Index begins; Index itself when <= 0, AnsiLength beyond the last character.
  int CharPosToAnsiPos(int Index) const;
  // For every word in list order the number of characters that begin before its first unit, then
  // the number that begin before the end of the last word: where each word's characters start.
  std::vector<int> WordFirstChars() const;

  // True when some unit still uses the parent's value (its override is off); False for an empty text.
  bool ParentFontNameUsed() const { return ParentUsed(&TPartialFontInfo::FontNameEnabled); }
  bool ParentFontSizeUsed() const { return ParentUsed(&TPartialFontInfo::FontSizeEnabled); }
  bool ParentFontColorRGBUsed() const { return ParentUsed(&TPartialFontInfo::FontColorRGBEnabled); }
  bool ParentFontColorAlphaUsed() const { return ParentUsed(&TPartialFontInfo::FontColorAlphaEnabled); }
  bool ParentFontOutlineThickUsed() const { return ParentUsed(&TPartialFontInfo::FontOutlineThickEnabled); }
  bool ParentFontOutlineColorRGBUsed() const { return ParentUsed(&TPartialFontInfo::FontOutlineColorRGBEnabled); }
  bool ParentFontOutlineColorAlphaUsed() const {
    return ParentUsed(&TPartialFontInfo::FontOutlineColorAlphaEnabled);
  }
  bool ParentFontStylesUsed(TFontStyle Style) const;

  int AnsiLength() const { return int(fText.size()); }
  int TextLength() const { return int(fCharList.size()); }
  int WordCount() const { return int(fWordList.size()); }
  bool TextHasRTL() const { return fTextHasRTL; }
  bool TextHasUnbroken() const { return fTextHasUnbroken; }
  TObject* Obj() const { return fObj; }
  void SetObj(TObject* Value) { fObj = Value; }
  bool UsePartialFontInWordUpdate() const { return fUsePartialFontInWordUpdate; }
  void SetUsePartialFontInWordUpdate(bool Value);

  // Out-of-range indexes give an empty text, False, 0 or nullptr.
  std::u16string TextChar(int Index) const;
  std::u16string TextWord(int Index) const;
  bool TextWordIsRTL(int Index) const { return TextWordFlags(Index) & wfRTL; }
  bool TextWordIsNumeric(int Index) const { return TextWordFlags(Index) & wfDigit; }
  bool TextWordIsBracket(int Index) const { return TextWordFlags(Index) & (wfOpenBracket | wfCloseOrStop); }
  bool TextWordIsUnbroken(int Index) const { return TextWordFlags(Index) & wfUnbroken; }
  std::uint32_t TextWordAddingIndex(int Index) const;
  // The word's flag byte (wfRTL ... wfUnbroken).
  std::uint8_t TextWordFlags(int Index) const;
  TPartialFontInfo* AnsiCharFontInfo(int Index) const;
  TPartialFontInfo* TextCharFontInfo(int Index) const;
  TPartialFontInfo* TextWordFontInfo(int Index) const;

private:
  struct TCharEntry {
    std::u16string Text;
    TPartialFontInfo* FontInfo;  // record of the character's first unit
  };
  struct TWordEntry {
    std::u16string Text;
    std::uint64_t Tag;           // adding index in bits 0-31, flags in bits 32-39
    TPartialFontInfo* FontInfo;  // record of the character that was current when the word closed
  };
  using TRecordList = std::vector<std::unique_ptr<TPartialFontInfo>>;

  const TWordEntry* Word(int Index) const;
  void Clear();
  // Replaces text and records with the given ones (Records.size() == Text.size()) and re-segments.
  void Replace(std::u16string Text, TRecordList Records);
  // Records copied from Src's units First.. (1-based; a unit Src lacks gives a cleared record).
  // Count copies of Info (cleared records for nullptr).
  static TRecordList CopiesOf(const TPartialFontInfo* Info, size_t Count);
  static TRecordList CopyRecords(const TVelMultiByteString& Src, int First, int Count);
  void CloseWord(std::u16string W, bool RTL, TPartialFontInfo* FontInfo);
  void PropagateRTL();
  // Some unit's record has the given override off.
  bool ParentUsed(bool (TPartialFontInfo::*Enabled)() const) const;

  std::u16string fText;
  std::unique_ptr<TTextSegmenter> fSegmenter;
  std::vector<TScriptItem> fScriptItem;
  std::vector<TScriptLogAttr> fScriptLogAttr;
  std::vector<TCharEntry> fCharList;
  std::vector<TWordEntry> fWordList;  // also the per-word font records
  TObject* fObj = nullptr;
  bool fTextHasRTL = false;
  bool fTextHasUnbroken = false;
  TRecordList fAnsiCharFontInfoList;  // one record per code unit, owned
  bool fUsePartialFontInWordUpdate = true;
};

// A locked list of segmented strings; it owns them and copies what it is given.
class TVelMultiByteStringList : public TVelLockableObject {
public:
  TVelMultiByteStringList() = default;
  ~TVelMultiByteStringList() override;

  int Count();
  // The string at Index (from 0); nullptr outside the list. Valid while it stays in the list.
  TVelMultiByteString* Strings(int Index);
  TObject* Objects(int Index);
  void SetObjects(int Index, TObject* Value);

  // Takes this list's lock, then Src's, and copies every string of Src.
  void Assign(TVelMultiByteStringList& Src);
  bool IsSame(TVelMultiByteStringList* Dst);
  void Clear();
  // Appends a string of text S whose Obj is AObject; returns its index.
  int Add(const std::u16string& S, TObject* AObject);
  int AddObject(const std::u16string& S, TObject* AObject) { return Add(S, AObject); }
  // Appends a copy of MBS, or unless DoNotSplit one string per line of a text holding a CR LF pair
  // (lines end at CR LF, CR or LF; the breaks are not copied). Returns the last index appended.
  int Add(const TVelMultiByteString& MBS, bool DoNotSplit);
  // False for an Index outside the list.
  bool Delete(int Index);

private:
  std::vector<std::unique_ptr<TVelMultiByteString>> fStringList;
};
