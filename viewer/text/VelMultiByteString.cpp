/*
 * Keeps a UTF-16 text with one owned formatting record per code unit, and derives from the pair a
 * list of characters and a list of tagged words. Every edit (SetText, Insert, Delete, Add,
 * Replace, the Copy…From methods) changes fText and fAnsiCharFontInfoList together and then calls
 * WordUpdate. WordUpdate asks the segmenter for script items and per-unit break attributes, builds
 * characters and words, and lets CloseWord tag each word and PropagateRTL spread right-to-left
 * direction to neutral neighbours. Character and word entries hold raw pointers into the owned
 * records, so they stay valid only until the next edit. TVelMultiByteStringList owns such strings
 * behind its lock and can split a multi-line string into one string per line.
 */
#include "VelMultiByteString.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace {

// Every unit at or below U+0020 counts as blank: space, tab, CR, LF and NUL alike.
bool IsBlankUnit(char16_t C) { return C <= 0x20; }
bool IsAsciiDigit(char16_t C) { return C >= u'0' && C <= u'9'; }
bool IsNumberSeparator(char16_t C) { return C == u',' || C == u'.'; }
bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

// True for an empty string as well, since all_of over an empty range is true.
bool IsBlankText(const std::u16string& S) { return std::all_of(S.begin(), S.end(), IsBlankUnit); }

std::u16string Trimmed(const std::u16string& S) {
  const auto first = std::find_if_not(S.begin(), S.end(), IsBlankUnit);
  const auto last = std::find_if_not(S.rbegin(), S.rend(), IsBlankUnit).base();
  // For an all-blank string, first reaches end while last stays at begin, so first < last fails
  // and the result is empty; "  ab\t" gives "ab".
  return first < last ? std::u16string(first, last) : std::u16string();
}

// The ten punctuation marks that are split off one unit at a time.
bool IsMark(char16_t C) {
  switch (C) {
    case u'!': case u'"': case u'\'': case u',': case u'-': case u'.': case u':': case u';': case u'?': case u'`':
      return true;
    default:
      return false;
  }
}

bool IsOpeningBracket(const std::u16string& S) {
  // Compares the whole trimmed word, so only a one-unit word matches: "(" does, "(a" does not.
  return S == u"(" || S == u"{" || S == u"[" || S == u"\u00AB" || S == u"<";
}

bool IsClosingOrStop(const std::u16string& S) {
  // Also counts the full stop, the comma and the Arabic comma U+060C as stops.
  return S == u")" || S == u"}" || S == u"]" || S == u"\u00BB" || S == u"." || S == u"," || S == u"\u060C" ||
         S == u">";
}

// Scripts whose text must stay joined (no character spacing may be applied inside it).
bool IsComplexScript(char16_t C) {
  // Both ends are inclusive. Every range lies below 0xD800, so no surrogate unit is ever a
  // complex-script unit.
  static constexpr struct { char16_t First, Last; } ranges[] = {
      {0x0590, 0x06FF}, {0x0780, 0x07BF}, {0x0900, 0x0DFF}, {0x0E80, 0x10FF}, {0x1200, 0x137F},
      {0x1780, 0x18AF}, {0x1950, 0x197F}, {0x19E0, 0x19FF}, {0xA000, 0xA4CF}};
  return std::any_of(std::begin(ranges), std::end(ranges), [C](auto R) { return C >= R.First && C <= R.Last; });
}

// Drops the adding index in bits 0-31 and keeps bits 32-39, the flag byte.
std::uint8_t TagFlags(std::uint64_t Tag) { return std::uint8_t(Tag >> 32); }

// A property the record leaves to the parent is switched on and given the default, written through
// its property (so a name or size keeps its override only when the default is a real one).
template <typename TArg, typename TValue>
void FillFromDefault(TPartialFontInfo& R, bool (TPartialFontInfo::*Enabled)() const,
                     void (TPartialFontInfo::*Enable)(bool), void (TPartialFontInfo::*Set)(TArg),
                     const TValue& Default) {
  // An override that is already on is left as it is. Otherwise the property is enabled first and
  // then set to the default.
  if ((R.*Enabled)()) return;
  (R.*Enable)(true);
  (R.*Set)(Default);
}

}  // namespace

// The segmenter is held for the object's whole life and reused by every WordUpdate.
TVelMultiByteString::TVelMultiByteString() : fSegmenter(CreateTextSegmenter()) {}

TVelMultiByteString::~TVelMultiByteString() = default;

// Resets text, records and everything derived from them, but neither fObj nor
// fUsePartialFontInWordUpdate.
void TVelMultiByteString::Clear() {
  fText.clear();
  fAnsiCharFontInfoList.clear();
  fScriptItem.clear();
  fCharList.clear();
  fWordList.clear();
  fTextHasRTL = fTextHasUnbroken = false;
}

// Both arguments are taken by value and moved in. WordUpdate and the accessors index records by
// unit position, so the caller must pass as many records as units.
void TVelMultiByteString::Replace(std::u16string Text, TRecordList Records) {
  fText = std::move(Text);
  fAnsiCharFontInfoList = std::move(Records);
  WordUpdate();
}

TVelMultiByteString::TRecordList TVelMultiByteString::CopiesOf(const TPartialFontInfo* Info, size_t Count) {
  // Each copy is a new record filled through Assign, so the copies share no object with Info or
  // with each other.
  TRecordList records;
  for (size_t k = 0; k < Count; ++k) {
    records.push_back(std::make_unique<TPartialFontInfo>());
    records.back()->Assign(Info);
  }
  return records;
}

TVelMultiByteString::TRecordList TVelMultiByteString::CopyRecords(const TVelMultiByteString& Src, int First,
                                                                  int Count) {
  TRecordList records;
  for (int k = 0; k < Count; ++k) {
    auto record = std::make_unique<TPartialFontInfo>();
    // AnsiCharFontInfo gives nullptr for a unit beyond Src's text.
    record->Assign(Src.AnsiCharFontInfo(First + k));
    records.push_back(std::move(record));
  }
  return records;
}

void TVelMultiByteString::Assign(const TVelMultiByteString* Src) {
  // Assigning a string to itself returns at once and changes nothing.
  if (Src == this) return;
  if (!Src || Src->fText.empty()) {
    Clear();
    fObj = nullptr;
    return;
  }
  // Copies units 1 through AnsiLength, so the new string has exactly one record per unit.
  Replace(Src->fText, CopyRecords(*Src, 1, Src->AnsiLength()));
  fObj = Src->fObj;
}

bool TVelMultiByteString::IsSame(const TVelMultiByteString* Dst) const {
  if (!Dst || Dst->fText != fText) return false;
  if (Dst->fAnsiCharFontInfoList.size() != fAnsiCharFontInfoList.size()) return false;
  for (size_t i = 0; i < fAnsiCharFontInfoList.size(); ++i)
    if (!fAnsiCharFontInfoList[i]->IsSame(*Dst->fAnsiCharFontInfoList[i])) return false;
  if (Dst->fCharList.size() != fCharList.size()) return false;
  for (size_t i = 0; i < fCharList.size(); ++i) {
    const TPartialFontInfo *own = fCharList[i].FontInfo, *other = Dst->fCharList[i].FontInfo;
    // Each string owns its own records, so the pointers are equal only when both are null or Dst
    // is this string. Otherwise the records are compared by value, and a single null counts as a
    // difference.
    if (own != other && (!own || !other || !own->IsSame(*other))) return false;
  }
  return true;
}

void TVelMultiByteString::SetText(const std::u16string& Value, int CursorS) {
  // Unchanged text keeps its records and derived lists and is not re-segmented.
  if (Value == fText) return;
  const std::u16string old = std::move(fText);
  fText = Value;
  const int oldLength = int(old.size()), newLength = int(Value.size());

  // The caret bounds the common prefix: "aa" -> "aaa" typed at position 1 inserts at unit 2.
  int prefix = 0;
  // A negative CursorS counts as 0. Then the prefix is empty and the whole match is found from the
  // end.
  const int prefixLimit = std::min({oldLength, newLength, std::max(CursorS, 0)});
  while (prefix < prefixLimit && old[prefix] == Value[prefix]) ++prefix;
  int suffix = 0;
  // The suffix limit keeps prefix plus suffix within both lengths, so the counts of units replaced
  // and added below are never negative.
  const int suffixLimit = std::min(oldLength, newLength) - prefix;
  while (suffix < suffixLimit && old[oldLength - 1 - suffix] == Value[newLength - 1 - suffix]) ++suffix;

  // New units take the formatting of the first formatted unit they replace (line breaks and NULs
  // carry none worth keeping), else that of the unit before them.
  const TPartialFontInfo* tmpl = nullptr;
  // New text that is all blank skips the search, so it takes the record of the unit before the
  // edit, or nullptr at the start of the text.
  if (!IsBlankText(Value))
    for (int pos = prefix; pos < oldLength - suffix; ++pos) {
      const char16_t unit = old[pos];
      if (unit == 0 || unit == u'\n' || unit == u'\r') continue;
      if (!fAnsiCharFontInfoList[pos]->IsEmpty()) {
        tmpl = fAnsiCharFontInfoList[pos].get();
        break;
      }
    }
  // Even when a source is found, a pure deletion adds nothing: newLength - prefix - suffix is 0,
  // so CopiesOf makes no records.
  const TPartialFontInfo* source = tmpl ? tmpl : prefix > 0 ? fAnsiCharFontInfoList[prefix - 1].get() : nullptr;
  TRecordList added = CopiesOf(source, size_t(newLength - prefix - suffix));
  const auto at = fAnsiCharFontInfoList.begin() + prefix;
  // Erasing and then inserting at the same position changes the record count by exactly newLength
  // - oldLength, so records stay one per unit.
  fAnsiCharFontInfoList.erase(at, at + (oldLength - suffix - prefix));
  fAnsiCharFontInfoList.insert(fAnsiCharFontInfoList.begin() + prefix, std::make_move_iterator(added.begin()),
                               std::make_move_iterator(added.end()));
  WordUpdate();
}

void TVelMultiByteString::WordUpdate() {
  fCharList.clear();
  fWordList.clear();
  // Everything is cleared before itemizing. A failed Itemize therefore leaves TextLength and
  // WordCount at 0 while the text and the records stay.
  fTextHasRTL = fTextHasUnbroken = false;
  const int length = AnsiLength();
  if (!fSegmenter->Itemize(fText, fScriptItem)) return;
  fCharList.reserve(size_t(length));  // at most one character per unit: a long text is not moved as it grows

  // Both helpers take 1-based positions: unit(1) is fText[0].
  auto unit = [this](int Pos) { return fText[size_t(Pos - 1)]; };  // 1-based
  auto record = [this](int Pos) { return fAnsiCharFontInfoList[size_t(Pos - 1)].get(); };
  // An item boundary inside "1,234" or "1.5" keeps the number one word.
  auto insideNumber = [&](int Last) {
    // Looks at the last unit of an item. In "1,234", an item ending at the comma (Last 2) has '1'
    // before it and '2' after it, so the result is true and the word continues into the next item.
    return (1 < Last && Last < length && IsNumberSeparator(unit(Last)) && IsAsciiDigit(unit(Last - 1)) &&
            IsAsciiDigit(unit(Last + 1))) ||
           (Last + 2 <= length && IsAsciiDigit(unit(Last)) && IsNumberSeparator(unit(Last + 1)) &&
            IsAsciiDigit(unit(Last + 2)));
  };

  std::u16string word, character;
  TPartialFontInfo* current = nullptr;  // record of the character most recently started
  bool rtl = false;
  for (size_t i = 0; i < fScriptItem.size(); ++i) {
    rtl = fScriptItem[i].RTL;
    if (rtl) fTextHasRTL = true;
    const int first = fScriptItem[i].CharPos;
    // The last item runs to the end of the text.
    const int end = i + 1 < fScriptItem.size() ? fScriptItem[i + 1].CharPos : length;
    // A skipped item adds no characters or words, so TextLength then counts fewer units than
    // AnsiLength.
    if (first < 0 || end > length || end <= first) continue;
    if (!fSegmenter->Break(fText, int(i), fScriptLogAttr)) continue;
    // Clips the item to the number of attributes Break returned.
    const int last = first + std::min(end - first, int(fScriptLogAttr.size()));
    character.clear();
    for (int g = first + 1; g <= last; ++g) {
      const TScriptLogAttr& attr = fScriptLogAttr[size_t(g - first - 1)];
      // With the option on, a change of record between neighbouring units also starts a word: in
      // "ab" with only b bold, the words are "a" and "b".
      const bool startsWord =
          attr.WordStop || (g > 1 && !(fUsePartialFontInWordUpdate && record(g)->IsSame(*record(g - 1))));
      // A word carried over from the previous item (inside a number) is closed here with this
      // item's direction and the record current before this unit.
      if (startsWord && !word.empty()) {
        CloseWord(std::move(word), rtl, current);
        word.clear();
      }
      word.push_back(unit(g));
      // A character's record is that of its first unit, also when the platform set no stop there.
      if (attr.CharStop || character.empty()) {
        // The pending character is saved with the record of its first unit before the next
        // character starts.
        if (!character.empty()) fCharList.push_back({character, current});
        character.assign(1, unit(g));
        current = record(g);
      } else {
        character.push_back(unit(g));
      }
    }
    // A character never spans two items: the pending one is saved when its item ends.
    if (!character.empty()) fCharList.push_back({character, current});
    // The word stays open across the item boundary only when that boundary falls inside a number.
    if (!word.empty() && !insideNumber(last)) {
      CloseWord(std::move(word), rtl, current);
      word.clear();
    }
  }
  // Only reached when a later item could not be broken: the last word is never lost.
  if (!word.empty()) CloseWord(std::move(word), rtl, current);

  // Runs after all words exist, because each decision looks at both neighbours of a word.
  PropagateRTL();
  fTextHasUnbroken =
      std::any_of(fWordList.begin(), fWordList.end(), [](const TWordEntry& W) { return TagFlags(W.Tag) & wfUnbroken; });
}

void TVelMultiByteString::CloseWord(std::u16string W, bool RTL, TPartialFontInfo* FontInfo) {
  // Every entry split from W below gets this same flag byte.
  std::uint8_t flags = RTL ? wfRTL : 0;
  const std::u16string trimmed = Trimmed(W);
  if (IsOpeningBracket(trimmed)) flags |= wfOpenBracket;
  if (IsClosingOrStop(trimmed)) flags |= wfCloseOrStop;
  // Tested on the untrimmed word. " 12" is therefore tagged wfSpace, not wfDigit, and both entries
  // it yields, " " and "12", carry wfSpace.
  if (W[0] == u' ')
    flags |= wfSpace;
  else if (IsAsciiDigit(W[0]))
    flags |= wfDigit;
  else if (IsMark(W[0]))
    flags |= wfMark;
  if (std::any_of(W.begin(), W.end(), IsComplexScript)) flags |= wfUnbroken;

  auto add = [&](std::u16string Text) {
    // The adding index is the list size before the push, so the first word gets 0 and each split
    // piece gets its own index.
    const std::uint64_t tag = std::uint64_t(flags) << 32 | std::uint32_t(fWordList.size());
    fWordList.push_back({std::move(Text), tag, FontInfo});
  };
  // Surrounding blanks become single-space words of their own; a blank word stays whole.
  const bool blank = IsBlankText(W);
  if (!blank) {
    // Each leading blank unit, tab or CR included, becomes one " " entry.
    const size_t leading = size_t(std::find_if_not(W.begin(), W.end(), IsBlankUnit) - W.begin());
    for (size_t k = 0; k < leading; ++k) add(u" ");
    W.erase(0, leading);
  }
  const size_t lengthBeforeTrim = W.size();
  // Trailing blanks are cut here and added back as single spaces after the body, using
  // lengthBeforeTrim.
  if (!blank) W.erase(size_t(std::find_if_not(W.rbegin(), W.rend(), IsBlankUnit).base() - W.begin()));
  // "..." becomes three words and "-5" becomes "-" and "5". "a." stays whole because it does not
  // begin with a mark. A blank W never enters this branch.
  if (W.size() >= 2 && IsMark(W[0])) {
    // "..." or "?!" become one word per mark; a surrogate pair stays one word.
    for (size_t k = 0; k < W.size(); ++k) {
      const size_t n = k + 1 < W.size() && IsHighSurrogate(W[k]) && IsLowSurrogate(W[k + 1]) ? 2 : 1;
      add(W.substr(k, n));
      k += n - 1;
    }
  } else if (!W.empty()) {
    add(W);
  }
  for (size_t k = W.size(); k < lengthBeforeTrim; ++k) add(u" ");
}

void TVelMultiByteString::PropagateRTL() {
  const int count = WordCount();
  // A neighbour outside the list counts as left-to-right.
  auto isRTL = [this, count](int K) { return K >= 0 && K < count && (TagFlags(fWordList[K].Tag) & wfRTL); };
  // Brackets lean towards their contents, stops towards what they end, neutral words towards
  // either right-to-left neighbour. Each change is seen by the words after it in the same pass.
  auto step = [&](int K) {
    TWordEntry& word = fWordList[K];
    const std::uint8_t flags = TagFlags(word.Tag);
    // Flags are only ever set here, never cleared, so a word that is already right-to-left stays
    // so.
    if (flags & wfRTL) return;
    bool becomesRTL;
    if (flags & wfOpenBracket)
      becomesRTL = isRTL(K + 1);
    else if (flags & wfCloseOrStop)
      becomesRTL = isRTL(K - 1);
    else if (IsBlankText(word.Text) || (flags & (wfMark | wfDigit)))
      becomesRTL = isRTL(K - 1) || isRTL(K + 1);
    else
      becomesRTL = false;
    if (becomesRTL) word.Tag |= std::uint64_t(wfRTL) << 32;
  };
  // The forward pass spreads direction rightwards through chains of neutral words and the backward
  // pass spreads it leftwards. For [R, " ", "1"], the space becomes right-to-left from R, and then
  // "1" does from the space.
  for (int k = 0; k < count; ++k) step(k);
  for (int k = count - 1; k >= 0; --k) step(k);
}

bool TVelMultiByteString::ReverseRTLWords() {
  if (!fTextHasRTL) return false;
  // For [L1, " ", L2, R1, R2], the whole reversal gives [R2, R1, L2, " ", L1], and re-reversing
  // the left-to-right run gives [R2, R1, L1, " ", L2]. Tags keep their adding index, so each
  // word's logical position can still be read.
  std::reverse(fWordList.begin(), fWordList.end());
  // Runs of left-to-right words read left to right again; a lone space does not open a run.
  int runFirst = -1, runLast = -1;
  auto closeRun = [&] {
    if (runFirst >= 0) std::reverse(fWordList.begin() + runFirst, fWordList.begin() + runLast + 1);
    runFirst = -1;
  };
  for (int k = 0; k < WordCount(); ++k) {
    if (TagFlags(fWordList[k].Tag) & wfRTL) {
      closeRun();
    } else if (runFirst >= 0) {
      runLast = k;
    } else if (fWordList[k].Text != u" ") {
      runFirst = runLast = k;
    }
  }
  // Closes a run that reaches the end of the list.
  closeRun();
  return true;
}

bool TVelMultiByteString::Insert(int AnsiIndex, const TVelMultiByteString* Src, const std::u16string& DefaultFontName,
                                 std::int32_t DefaultFontSize, TColorRGB DefaultFontColorRGB,
                                 std::uint8_t DefaultFontColorAlpha, TColorRGB DefaultOutlineColorRGB,
                                 std::uint8_t DefaultOutlineColorAlpha, TFontStyles DefaultFontStyles) {
  if (!Src) return false;
  const std::u16string inserted = Src->fText;
  // Text and records are copied before this string changes, so inserting a string into itself
  // reads its old content.
  TRecordList records = CopyRecords(*Src, 1, Src->AnsiLength());
  for (auto& record : records) {
    TPartialFontInfo& r = *record;
    using R = TPartialFontInfo;
    FillFromDefault(r, &R::FontNameEnabled, &R::SetFontNameEnabled, &R::SetFontName, DefaultFontName);
    FillFromDefault(r, &R::FontSizeEnabled, &R::SetFontSizeEnabled, &R::SetFontSize, DefaultFontSize);
    FillFromDefault(r, &R::FontColorRGBEnabled, &R::SetFontColorRGBEnabled, &R::SetFontColorRGB,
                    DefaultFontColorRGB);
    FillFromDefault(r, &R::FontColorAlphaEnabled, &R::SetFontColorAlphaEnabled, &R::SetFontColorAlpha,
                    DefaultFontColorAlpha);
    FillFromDefault(r, &R::FontOutlineColorRGBEnabled, &R::SetFontOutlineColorRGBEnabled,
                    &R::SetFontOutlineColorRGB, DefaultOutlineColorRGB);
    FillFromDefault(r, &R::FontOutlineColorAlphaEnabled, &R::SetFontOutlineColorAlphaEnabled,
                    &R::SetFontOutlineColorAlpha, DefaultOutlineColorAlpha);
    // Each style has its own enabled flag, so defaults are filled in one style at a time and the
    // style set is written once afterwards.
    TFontStyles styles = r.FontStyles();
    for (TFontStyle style : AllFontStyles)
      if (!r.FontStylesEnabled(style)) {
        r.SetFontStylesEnabled(style, true);
        styles.Set(style, DefaultFontStyles.Contains(style));
      }
    r.SetFontStyles(styles);
  }
  // AnsiIndex 1 inserts at the front. With 5 units, AnsiIndex 9 clamps to position 5 and appends.
  const int at = std::clamp(AnsiIndex - 1, 0, AnsiLength());
  fText.insert(size_t(at), inserted);
  fAnsiCharFontInfoList.insert(fAnsiCharFontInfoList.begin() + at, std::make_move_iterator(records.begin()),
                               std::make_move_iterator(records.end()));
  WordUpdate();
  return true;
}

bool TVelMultiByteString::Delete(int AnsiIndex, int Length, bool Reverse) {
  if (int(fAnsiCharFontInfoList.size()) < AnsiLength() || AnsiIndex < 1 || Length <= 0) return false;
  const int first = AnsiIndex - 1;
  // Computed in 64 bits so that a Length near the int maximum cannot overflow. With 5 units,
  // AnsiIndex 4 and Length 10 give n = 2. A start past the end gives 0.
  const int n = std::max(0, int(std::min<std::int64_t>(Length, std::int64_t(AnsiLength()) - AnsiIndex + 1)));
  auto& records = fAnsiCharFontInfoList;
  // With n 0 nothing is removed, but the text is still re-segmented and the result is still true.
  if (!Reverse) {
    if (n > 0) {
      fText.erase(size_t(first), size_t(n));
      records.erase(records.begin() + first, records.begin() + first + n);
    }
  } else if (n == 0) {
    fText.clear();
    records.clear();
  } else {
    fText = fText.substr(size_t(first), size_t(n));
    // The tail is erased first, so first still indexes the right record when the head is erased.
    records.erase(records.begin() + first + n, records.end());
    records.erase(records.begin(), records.begin() + first);
  }
  WordUpdate();
  return true;
}

void TVelMultiByteString::Add(const TVelMultiByteString& Src) {
  // Both copies are taken before appending, so Add(*this) doubles the text and its formatting.
  const std::u16string added = Src.fText;
  TRecordList records = CopyRecords(Src, 1, Src.AnsiLength());
  if (added.empty()) return;
  fText += added;
  std::move(records.begin(), records.end(), std::back_inserter(fAnsiCharFontInfoList));
  WordUpdate();
}

void TVelMultiByteString::Add(const std::u16string& Src) {
  if (Src.empty()) return;
  fText += Src;
  // Each appended unit gets a default-constructed record.
  for (size_t k = 0; k < Src.size(); ++k) fAnsiCharFontInfoList.push_back(std::make_unique<TPartialFontInfo>());
  WordUpdate();
}

void TVelMultiByteString::CopyWordFrom(const TVelMultiByteString* Src, int Index) {
  if (!Src) {
    Replace({}, {});
    return;
  }
  std::u16string text = Src->TextWord(Index);
  const TPartialFontInfo* info = Src->TextWordFontInfo(Index);
  // Every unit takes the word's single record, so differences in formatting inside the word are
  // not kept. An index outside the word list gives an empty text and no records.
  TRecordList records = CopiesOf(info, text.size());
  Replace(std::move(text), std::move(records));
}

void TVelMultiByteString::CopyCharFrom(const TVelMultiByteString* Src, int Index, int Count) {
  if (!Src) {
    Replace({}, {});
    return;
  }
  // The records follow the units actually copied (character 1 onward when Index is below 1).
  const int firstChar = std::max(Index, 1);
  // 64-bit arithmetic keeps Index + Count - 1 from overflowing. Index 0 with Count 3 gives
  // characters 1 to 2 only.
  const std::int64_t lastChar = std::min<std::int64_t>(std::int64_t(Index) + Count - 1, Src->TextLength());
  std::u16string text;
  for (std::int64_t c = firstChar; c <= lastChar; ++c) text += Src->TextChar(int(c));
  // When no character is copied, the count is 0 and no record is copied, wherever the start lands.
  TRecordList records = CopyRecords(*Src, Src->CharPosToAnsiPos(firstChar), int(text.size()));
  Replace(std::move(text), std::move(records));
}

void TVelMultiByteString::CopyAnsiFrom(const TVelMultiByteString* Src, int AnsiIndex, int Count) {
  if (!Src) {
    Replace({}, {});
    return;
  }
  // A start below 1 counts as 1, for the text and for the records alike.
  const int first = std::max(AnsiIndex, 1);
  // CopyAnsi clips Count at the end of the text. A start past the end or a Count of 0 or less
  // gives no text and no records.
  std::u16string text = Src->CopyAnsi(first, Count);
  TRecordList records = CopyRecords(*Src, first, int(text.size()));
  Replace(std::move(text), std::move(records));
}

std::u16string TVelMultiByteString::Copy(int StartPos, int Count) const {
  if (StartPos < 1 || StartPos > TextLength() || Count <= 0) return {};
  const std::int64_t last = std::min<std::int64_t>(std::int64_t(StartPos) + Count - 1, TextLength());
  std::u16string result;
  // Characters are concatenated whole, so the result can hold more units than Count.
  for (std::int64_t c = StartPos; c <= last; ++c) result += fCharList[size_t(c - 1)].Text;
  return result;
}

std::u16string TVelMultiByteString::CopyAnsi(int AnsiStartPos, int Count) const {
  if (AnsiStartPos < 1 || AnsiStartPos > AnsiLength() || Count <= 0) return {};
  // substr clips at the end: with 5 units, start 4 and count 10 give 2 units.
  return fText.substr(size_t(AnsiStartPos - 1), size_t(Count));
}

int TVelMultiByteString::CharPosToAnsiPos(int Index) const {
  if (Index <= 0) return Index;
  if (Index > TextLength()) return AnsiLength();
  int position = 1;
  // Sums the unit lengths of the preceding characters. For characters "a", a two-unit pair and
  // "b", Index 3 gives 1 + 1 + 2 = 4.
  for (int c = 0; c < Index - 1; ++c) position += int(fCharList[size_t(c)].Text.size());
  return position;
}

std::vector<int> TVelMultiByteString::WordFirstChars() const {
  std::vector<int> first;
  first.reserve(fWordList.size() + 1);
  size_t chars = 0, charUnit = 0;  // characters passed, and the unit where the next one begins
  // chars and charUnit persist across calls and only move forward, so the whole pass is linear in
  // words plus characters.
  auto charsBefore = [&](size_t Unit) {
    for (; chars < fCharList.size() && charUnit < Unit; ++chars) charUnit += fCharList[chars].Text.size();
    return int(chars);
  };
  size_t wordUnit = 0;
  for (const TWordEntry& word : fWordList) {
    first.push_back(charsBefore(wordUnit));
    wordUnit += word.Text.size();
  }
  // For words "ab", " ", "c" over the characters a, b, space, c, the result is [0, 2, 3, 4].
  first.push_back(charsBefore(wordUnit));
  return first;
}

bool TVelMultiByteString::ParentUsed(bool (TPartialFontInfo::*Enabled)() const) const {
  // any_of over an empty record list is false, which gives False for an empty text.
  return std::any_of(fAnsiCharFontInfoList.begin(), fAnsiCharFontInfoList.end(),
                     [Enabled](const std::unique_ptr<TPartialFontInfo>& R) { return !((*R).*Enabled)(); });
}

bool TVelMultiByteString::ParentFontStylesUsed(TFontStyle Style) const {
  return std::any_of(fAnsiCharFontInfoList.begin(), fAnsiCharFontInfoList.end(),
                     [Style](const std::unique_ptr<TPartialFontInfo>& R) { return !R->FontStylesEnabled(Style); });
}

void TVelMultiByteString::SetUsePartialFontInWordUpdate(bool Value) {
  // Only a real change re-segments, since the option changes where words start.
  if (Value == fUsePartialFontInWordUpdate) return;
  fUsePartialFontInWordUpdate = Value;
  WordUpdate();
}

std::u16string TVelMultiByteString::TextChar(int Index) const {
  return Index >= 1 && Index <= TextLength() ? fCharList[size_t(Index - 1)].Text : std::u16string();
}

const TVelMultiByteString::TWordEntry* TVelMultiByteString::Word(int Index) const {
  // Indexes are 1-based: word Index is fWordList[Index - 1].
  return Index >= 1 && Index <= WordCount() ? &fWordList[size_t(Index - 1)] : nullptr;
}

std::u16string TVelMultiByteString::TextWord(int Index) const {
  const TWordEntry* word = Word(Index);
  return word ? word->Text : std::u16string();
}

std::uint32_t TVelMultiByteString::TextWordAddingIndex(int Index) const {
  const TWordEntry* word = Word(Index);
  // The low 32 bits: the word's position in the list when WordUpdate added it. ReverseRTLWords
  // does not change it.
  return word ? std::uint32_t(word->Tag) : 0;
}

std::uint8_t TVelMultiByteString::TextWordFlags(int Index) const {
  const TWordEntry* word = Word(Index);
  return word ? TagFlags(word->Tag) : 0;
}

TPartialFontInfo* TVelMultiByteString::AnsiCharFontInfo(int Index) const {
  return Index >= 1 && Index <= AnsiLength() ? fAnsiCharFontInfoList[size_t(Index - 1)].get() : nullptr;
}

TPartialFontInfo* TVelMultiByteString::TextCharFontInfo(int Index) const {
  return Index >= 1 && Index <= TextLength() ? fCharList[size_t(Index - 1)].FontInfo : nullptr;
}

TPartialFontInfo* TVelMultiByteString::TextWordFontInfo(int Index) const {
  const TWordEntry* word = Word(Index);
  return word ? word->FontInfo : nullptr;
}

// --- TVelMultiByteStringList

TVelMultiByteStringList::~TVelMultiByteStringList() {
  // The owned strings are destroyed while the list's lock is held.
  TVelLockGuard guard(*this);
  fStringList.clear();
}

int TVelMultiByteStringList::Count() {
  TVelLockGuard guard(*this);
  return int(fStringList.size());
}

TVelMultiByteString* TVelMultiByteStringList::Strings(int Index) {
  TVelLockGuard guard(*this);
  return Index >= 0 && Index < int(fStringList.size()) ? fStringList[size_t(Index)].get() : nullptr;
}

TObject* TVelMultiByteStringList::Objects(int Index) {
  TVelLockGuard guard(*this);
  // Strings takes the same lock again inside this guard.
  TVelMultiByteString* s = Strings(Index);
  return s ? s->Obj() : nullptr;
}

void TVelMultiByteStringList::SetObjects(int Index, TObject* Value) {
  TVelLockGuard guard(*this);
  if (TVelMultiByteString* s = Strings(Index)) s->SetObj(Value);
}

void TVelMultiByteStringList::Assign(TVelMultiByteStringList& Src) {
  if (&Src == this) return;
  // Takes this list's lock and then Src's. The nested Add takes this lock again. DoNotSplit is
  // true, so each string is copied as one entry even when it holds CR LF.
  TVelLockGuard own(*this);
  TVelLockGuard other(Src);
  fStringList.clear();
  for (const auto& s : Src.fStringList) Add(*s, true);
}

bool TVelMultiByteStringList::IsSame(TVelMultiByteStringList* Dst) {
  if (!Dst) return false;
  // Each accessor holds its list's lock only for its own call.
  const int count = Count();
  if (count != Dst->Count()) return false;
  for (int i = 0; i < count; ++i) {
    const TVelMultiByteString* own = Strings(i);
    if (!own || !own->IsSame(Dst->Strings(i))) return false;
  }
  return true;
}

void TVelMultiByteStringList::Clear() {
  TVelLockGuard guard(*this);
  while (!fStringList.empty()) fStringList.pop_back();
}

int TVelMultiByteStringList::Add(const std::u16string& S, TObject* AObject) {
  TVelLockGuard guard(*this);
  auto s = std::make_unique<TVelMultiByteString>();
  // On a new empty string the common prefix is empty and no record exists to search, so every unit
  // gets a copy of nullptr through CopiesOf.
  s->SetText(S);
  s->SetObj(AObject);
  fStringList.push_back(std::move(s));
  return int(fStringList.size()) - 1;
}

int TVelMultiByteStringList::Add(const TVelMultiByteString& MBS, bool DoNotSplit) {
  TVelLockGuard guard(*this);
  const std::u16string& text = MBS.Text();
  // A text with a lone CR or LF but no CR LF pair is kept as one string.
  if (DoNotSplit || text.find(u"\r\n") == std::u16string::npos) {
    auto s = std::make_unique<TVelMultiByteString>();
    s->Assign(&MBS);
    fStringList.push_back(std::move(s));
    return int(fStringList.size()) - 1;
  }
  // Lines end at CR LF, CR or LF (LF CR is a break and then an empty line); a break at the very
  // end adds no empty line. Each line keeps its units' formatting.
  const size_t length = text.size();
  size_t start = 0;
  std::vector<std::unique_ptr<TVelMultiByteString>> lines;
  // "a\r\r\nb" gives "a", "" and "b": the first CR ends "a", and the CR LF pair ends an empty
  // line.
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != u'\r' && text[end] != u'\n') ++end;
    lines.push_back(std::make_unique<TVelMultiByteString>());
    // An empty line copies a count of 0 and becomes an empty string.
    lines.back()->CopyAnsiFrom(&MBS, int(start) + 1, int(end - start));
    if (end < length && text[end] == u'\r') ++end;
    if (end < length && text[end] == u'\n') ++end;
    start = end;
  }
  std::move(lines.begin(), lines.end(), std::back_inserter(fStringList));
  // The index of the last line appended.
  return int(fStringList.size()) - 1;
}

bool TVelMultiByteStringList::Delete(int Index) {
  TVelLockGuard guard(*this);
  if (Index < 0 || Index >= int(fStringList.size())) return false;
  // Later strings move down one index, and pointers to the deleted string from Strings are no
  // longer valid.
  fStringList.erase(fStringList.begin() + Index);
  return true;
}
