/*
 * Implements a list of UTF-16 strings, each paired with an object pointer. The list is kept either
 * in insertion order or, in sorted mode, ordered by CompareStrings so that Find can binary-search
 * it. AddObject, Find and IndexOf all branch on fSorted. Every change goes through Changed, and
 * BeginUpdate/EndUpdate collapse a batch of changes into a single OnChange. SetText and
 * SetDelimitedText rebuild the list through AddObject, so in sorted mode their items are placed
 * and deduplicated like any Add. Loading from bytes, streams and files decodes through
 * SetTextBytes into SetText; saving goes back out through Text and GetTextBytes.
 */
#include "StringList.h"

#include <algorithm>
#include <numeric>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

// Collapses any comparison result to -1, 0 or 1, so callers see the same range on every platform.
int Sign(int v) { return (v > 0) - (v < 0); }

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

template <typename Fold>
int CompareFolded(const std::u16string& A, const std::u16string& B, Fold fold) {
  // Compares folded code units up to the shorter length; on a shared prefix the shorter string
  // sorts first, e.g. "ab" before "abc".
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t a = fold(A[i]), b = fold(B[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

#ifdef _WIN32
int CompareLocale(const std::u16string& A, const std::u16string& B, DWORD Flags) {
  const int r = CompareStringW(LOCALE_USER_DEFAULT, Flags, reinterpret_cast<const wchar_t*>(A.data()),
                               static_cast<int>(A.size()), reinterpret_cast<const wchar_t*>(B.data()),
                               static_cast<int>(B.size()));
  // CompareStringW answers CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN (1, 2, 3), so
  // subtracting CSTR_EQUAL gives -1, 0 or 1. A result of 0 means the call failed, and the ordinal
  // comparison is used instead.
  return r == 0 ? CompareStr(A, B) : r - CSTR_EQUAL;
}
#else
// Lower case for ASCII and the Latin-1 letters: the order letters take regardless of case.
char16_t FoldLatin(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  return c;
}
#endif

// NUL is not blank here: SetDelimitedText's blank skipping stops at it, and the separate NUL case
// there consumes it.
bool IsBlank(char16_t c) { return c >= 1 && c <= u' '; }

}  // namespace

int CompareStr(const std::u16string& A, const std::u16string& B) {
  return CompareFolded(A, B, [](char16_t c) { return c; });
}

int CompareText(const std::u16string& A, const std::u16string& B) { return CompareFolded(A, B, UpperAscii); }

int AnsiCompareText(const std::u16string& A, const std::u16string& B) {
#ifdef _WIN32
  return CompareLocale(A, B, NORM_IGNORECASE);
#else
  return CompareFolded(A, B, FoldLatin);
#endif
}

int AnsiCompareStr(const std::u16string& A, const std::u16string& B) {
#ifdef _WIN32
  return CompareLocale(A, B, 0);
#else
  // Letters first by their folded order; between strings differing only in case, lower case first.
  const int folded = AnsiCompareText(A, B);
  // FoldLatin maps each code unit to exactly one, so folded equality implies equal lengths and
  // indexing B by A's positions stays in range.
  if (folded != 0) return folded;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i] != B[i]) return A[i] > B[i] ? -1 : 1;
  return 0;
#endif
}

void TStringList::SetStrings(int Index, const std::u16string& S) {
  if (fSorted) return;  // a sorted list keeps its order: replace by Delete and Add
  fItems[Index].S = S;
  Changed();
}

void TStringList::SetObjects(int Index, TObject* Obj) {
  fItems[Index].Obj = Obj;
  Changed();
}

void TStringList::InsertItem(int Index, const std::u16string& S, TObject* Obj) {
  fItems.insert(fItems.begin() + Index, TItem{S, Obj});
  Changed();
}

int TStringList::AddObject(const std::u16string& S, TObject* Obj) {
  // Unsorted lists append; in sorted mode Find overwrites index with the match or the insertion
  // point. With dupIgnore the existing entry's index is returned and nothing is added; with
  // dupAccept the new string goes in at the found position, next to its equals.
  int index = Count();
  if (fSorted && Find(S, index)) {
    if (fDuplicates == TDuplicates::dupIgnore) return index;
    if (fDuplicates == TDuplicates::dupError) return -1;
  }
  InsertItem(index, S, Obj);
  return index;
}

bool TStringList::InsertObject(int Index, const std::u16string& S, TObject* Obj) {
  // Index == Count appends at the end.
  if (fSorted || Index < 0 || Index > Count()) return false;
  InsertItem(Index, S, Obj);
  return true;
}

void TStringList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) return;
  fItems.erase(fItems.begin() + Index);
  Changed();
}

void TStringList::Clear() {
  // An already empty list raises no OnChange.
  if (fItems.empty()) return;
  fItems.clear();
  Changed();
}

void TStringList::Exchange(int Index1, int Index2) {
  if (Index1 < 0 || Index2 < 0 || Index1 >= Count() || Index2 >= Count() || Index1 == Index2) return;
  std::swap(fItems[Index1], fItems[Index2]);
  Changed();
}

int TStringList::IndexOf(const std::u16string& S) const {
  if (fSorted) {
    int index = 0;
    return Find(S, index) ? index : -1;
  }
  // Unsorted lookups still use CompareStrings, so CaseSensitive decides whether "A" matches "a".
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(fItems[i].S, S) == 0) return i;
  return -1;
}

int TStringList::IndexOfObject(const TObject* Obj) const {
  // Matches by pointer identity only; nullptr finds the first entry with no object.
  for (int i = 0; i < Count(); ++i)
    if (fItems[i].Obj == Obj) return i;
  return -1;
}

bool TStringList::Find(const std::u16string& S, int& Index) const {
  bool found = false;
  // Works as a lower-bound search: an equal element moves hi left, so with dupAccept lo ends on
  // the first of a run of equals. Other modes stop at the first equal hit, because lo = mid ends
  // the loop. E.g. items a, c, e and S = d: mid 1 (c < d) gives lo 2, mid 2 (e > d) gives hi 1, so
  // Index is 2 and the result is false.
  int lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = CompareStrings(fItems[mid].S, S);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (fDuplicates != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  Index = lo;
  return found;
}

// A bottom-up merge sort of positions: every step stays inside the list whatever Compare answers,
// and Compare always sees the list in its original order.
void TStringList::CustomSort(const TStringListSortCompare& Compare) {
  const size_t n = fItems.size();
  // Zero or one item, or an empty Compare, leaves the list untouched and raises no OnChange.
  if (n < 2 || !Compare) return;
  std::vector<int> order(n), merged(n);
  std::iota(order.begin(), order.end(), 0);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      // Takes from the right run only when it sorts strictly first, so equal items keep their
      // relative order. Each pass fills every slot of merged; e.g. n = 5 runs passes of width 1, 2
      // and 4.
      size_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) merged[k++] = Compare(*this, order[b], order[a]) < 0 ? order[b++] : order[a++];
      while (a < mid) merged[k++] = order[a++];
      while (b < hi) merged[k++] = order[b++];
    }
    order.swap(merged);
  }
  if (fItems.size() != n) return;  // Compare changed the list: its positions mean nothing now
  std::vector<TItem> sorted;
  sorted.reserve(n);
  // order is a permutation of 0..n-1, so each item is moved out exactly once.
  for (int i : order) sorted.push_back(std::move(fItems[i]));
  fItems = std::move(sorted);
  Changed();
}

int TStringList::CompareStrings(const std::u16string& A, const std::u16string& B) const {
  // Sign keeps Find and Sort independent of the magnitudes the comparisons return.
  return Sign(fCaseSensitive ? AnsiCompareStr(A, B) : AnsiCompareText(A, B));
}

void TStringList::Sort() {
  CustomSort([](TStringList& L, int i, int j) { return L.CompareStrings(L.fItems[i].S, L.fItems[j].S); });
}

void TStringList::SetCaseSensitive(bool Value) {
  if (Value == fCaseSensitive) return;
  fCaseSensitive = Value;
  // The sorted order depends on the case rule, so a sorted list is re-sorted.
  if (fSorted) Sort();
}

void TStringList::SetSorted(bool Value) {
  if (Value == fSorted) return;
  // Sorting happens before fSorted is set; turning sorted mode off keeps the current order.
  if (Value) Sort();
  fSorted = Value;
}

std::u16string TStringList::Text() const {
  // An empty list gives an empty string. An empty item gives a bare CR LF, which SetText reads
  // back as one empty line.
  std::u16string out;
  for (const TItem& item : fItems) {
    out += item.S;
    out += u"\r\n";
  }
  return out;
}

void TStringList::SetText(const std::u16string& Value) {
  // BeginUpdate makes Clear and all the adds raise a single OnChange at the end.
  BeginUpdate();
  Clear();
  size_t start = 0;
  while (start < Value.size()) {
    size_t end = Value.find_first_of(u"\r\n", start);
    if (end == std::u16string::npos) end = Value.size();
    AddObject(Value.substr(start, end - start), nullptr);
    start = end;
    // CR LF counts as one break, and a lone CR or LF as one each, so "a\n\nb" gives a, an empty
    // line, b. A break at the very end adds no empty line.
    if (start < Value.size()) start += (Value[start] == u'\r' && start + 1 < Value.size() && Value[start + 1] == u'\n') ? 2 : 1;
  }
  EndUpdate();
}

std::u16string TStringList::DelimitedText() const {
  // A lone empty string is written as two quotes so it survives a reload; an empty result would
  // parse back as an empty list.
  if (Count() == 1 && fItems[0].S.empty()) return std::u16string(2, fQuoteChar);
  std::u16string out;
  for (int i = 0; i < Count(); ++i) {
    const std::u16string& s = fItems[i].S;
    if (i > 0) out += fDelimiter;
    // Empty strings among others stay unquoted: two delimiters in a row, or a trailing one, read
    // back as an empty item.
    const bool quote = std::any_of(s.begin(), s.end(), [&](char16_t c) {
      return c <= u' ' || c == fQuoteChar || c == fDelimiter;
    });
    if (!quote) {
      out += s;
      continue;
    }
    out += fQuoteChar;
    for (char16_t c : s) {
      // Quote characters are doubled: a"b becomes "a""b".
      if (c == fQuoteChar) out += fQuoteChar;
      out += c;
    }
    out += fQuoteChar;
  }
  return out;
}

void TStringList::SetDelimitedText(const std::u16string& Value) {
  BeginUpdate();
  Clear();
  const size_t n = Value.size();
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < n && IsBlank(Value[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    std::u16string item;
    // A quoted item runs to the next single quote character, or to the end of Value when none
    // closes it. Text right after the closing quote starts a new item.
    if (Value[i] == fQuoteChar) {
      ++i;
      while (i < n) {
        if (Value[i] != fQuoteChar) {
          item += Value[i++];
        } else if (i + 1 < n && Value[i + 1] == fQuoteChar) {
          item += fQuoteChar;  // a doubled quote stands for one
          i += 2;
        } else {
          ++i;
          break;
        }
      }
    } else {
      // An unquoted item ends at a blank, control character or delimiter, so "a b" gives two
      // items.
      const size_t start = i;
      while (i < n && Value[i] > u' ' && Value[i] != fDelimiter) ++i;
      item = Value.substr(start, i - start);
    }
    AddObject(item, nullptr);
    skipBlanks();
    // Only a delimiter that is the very last character adds the empty item; one followed by blanks
    // does not.
    if (i < n && Value[i] == fDelimiter) {
      if (i + 1 == n) AddObject(u"", nullptr);  // a trailing delimiter ends an empty item
      ++i;
      skipBlanks();
    } else if (i < n && Value[i] <= u' ') {
      ++i;  // a NUL separates items like a blank
    }
  }
  EndUpdate();
}

void TStringList::SetTextBytes(const uint8_t* Bytes, size_t Count, const TEncoding* Encoding) {
  size_t skip = 0;
  if (Encoding) {
    // A given encoding is used as is; only its own preamble is skipped.
    skip = Encoding->PreambleAt(Bytes, Count);
  } else {
    Encoding = TEncoding::FromPreamble(Bytes, Count, skip);
    if (!Encoding) Encoding = TEncoding::ANSI();
  }
  // Remembered so that GetTextBytes saves in the encoding the text came in.
  fEncoding = Encoding;
  SetText(Encoding->GetString(Bytes + skip, Count - skip));
}

std::vector<uint8_t> TStringList::GetTextBytes(const TEncoding* Encoding) const {
  if (!Encoding) Encoding = fEncoding ? fEncoding : TEncoding::ANSI();
  std::vector<uint8_t> out = Encoding->Preamble();
  const std::vector<uint8_t> text = Encoding->GetBytes(Text());
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

bool TStringList::LoadFromStream(TStream& S, const TEncoding* Encoding) {
  std::vector<uint8_t> bytes(static_cast<size_t>(S.Remaining()));
  // On a failed read the list keeps its content.
  if (!S.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()))) return false;
  SetTextBytes(bytes.data(), bytes.size(), Encoding);
  return true;
}

bool TStringList::SaveToStream(TStream& S, const TEncoding* Encoding) const {
  const std::vector<uint8_t> bytes = GetTextBytes(Encoding);
  return S.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool TStringList::LoadFromFile(const std::u16string& FileName, const TEncoding* Encoding) {
  std::unique_ptr<TFileStream> f = TFileStream::Open(FileName, TFileMode::fmOpenRead);
  // A file that cannot be opened leaves the list unchanged.
  return f && LoadFromStream(*f, Encoding);
}

bool TStringList::SaveToFile(const std::u16string& FileName, const TEncoding* Encoding) const {
  std::unique_ptr<TFileStream> f = TFileStream::Open(FileName, TFileMode::fmCreate);
  return f && SaveToStream(*f, Encoding);
}

void TStringList::Assign(const TStringList& Src) {
  if (&Src == this) return;
  // Object pointers are copied, not the objects. Delimiter, quote character, encoding and OnChange
  // stay as they were.
  fItems = Src.fItems;
  fCaseSensitive = Src.fCaseSensitive;
  fDuplicates = Src.fDuplicates;
  fSorted = Src.fSorted;
  Changed();
}

void TStringList::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored. Only the outermost one fires, and only
  // if something changed.
  if (fUpdateCount > 0 && --fUpdateCount == 0 && fChangedInUpdate) {
    fChangedInUpdate = false;
    Changed();
  }
}

void TStringList::Changed() {
  if (fUpdateCount > 0) {
    fChangedInUpdate = true;
    return;
  }
  if (OnChange) OnChange(this);
}
