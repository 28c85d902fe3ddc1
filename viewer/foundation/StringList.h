// The string list the viewer's units build on: UTF-16 strings, each with an object reference,
// optionally kept sorted, with text, delimited-text, stream and file forms.
#pragma once

#include "Classes.h"
#include "TextEncoding.h"

#include <functional>
#include <string>
#include <vector>

// Ordinal comparisons: CompareStr compares UTF-16 code units; CompareText first folds a-z to upper case.
int CompareStr(const std::u16string& A, const std::u16string& B);
int CompareText(const std::u16string& A, const std::u16string& B);
// Locale-aware comparisons (the user's locale on Windows; a fixed case-folding order elsewhere).
int AnsiCompareStr(const std::u16string& A, const std::u16string& B);
int AnsiCompareText(const std::u16string& A, const std::u16string& B);

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList;
// Compares the list's entries at two indexes: negative when Index1 sorts first.
using TStringListSortCompare = std::function<int(TStringList& List, int Index1, int Index2)>;

class TStringList : public TObject {
public:
  TStringList() = default;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  int Count() const { return static_cast<int>(fItems.size()); }
  // Index must be valid (0..Count-1) for these four.
  const std::u16string& Strings(int Index) const { return fItems[Index].S; }
  TObject* Objects(int Index) const { return fItems[Index].Obj; }
  void SetStrings(int Index, const std::u16string& S);
  void SetObjects(int Index, TObject* Obj);

  // In sorted mode Add places S at its sorted position and follows Duplicates; -1 when refused.
  virtual int Add(const std::u16string& S) { return AddObject(S, nullptr); }
  virtual int AddObject(const std::u16string& S, TObject* Obj);
  // Ignored when Index is outside 0..Count or the list is in sorted mode.
  bool InsertObject(int Index, const std::u16string& S, TObject* Obj);
  virtual void Delete(int Index);
  void Clear();
  void Exchange(int Index1, int Index2);
  virtual int IndexOf(const std::u16string& S) const;
  int IndexOfObject(const TObject* Obj) const;
  // Binary search under the list's own order: True when found; Index gets the position or insertion point.
  bool Find(const std::u16string& S, int& Index) const;

  // Rearranges the list with Compare. Any comparison, consistent or not, gives a permutation.
  void CustomSort(const TStringListSortCompare& Compare);
  // The list's own order: AnsiCompareStr or AnsiCompareText following CaseSensitive.
  void Sort();
  int CompareStrings(const std::u16string& A, const std::u16string& B) const;

  bool CaseSensitive() const { return fCaseSensitive; }
  void SetCaseSensitive(bool Value);
  bool Sorted() const { return fSorted; }
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return fDuplicates; }
  void SetDuplicates(TDuplicates Value) { fDuplicates = Value; }
  char16_t Delimiter() const { return fDelimiter; }
  void SetDelimiter(char16_t Value) { fDelimiter = Value; }
  char16_t QuoteChar() const { return fQuoteChar; }
  void SetQuoteChar(char16_t Value) { fQuoteChar = Value; }

  // Every string followed by CR LF.
  std::u16string Text() const;
  // Replaces the content by the lines of Value (ending at CR LF, LF or CR).
  void SetText(const std::u16string& Value);
  // Strings joined by Delimiter; those holding blanks, control characters, the delimiter or the quote are quoted.
  std::u16string DelimitedText() const;
  // Replaces the content by the items of Value, split at the delimiter and at blanks outside quotes.
  void SetDelimitedText(const std::u16string& Value);

  // The encoding last loaded with, used when saving without one (nullptr: the ANSI code page).
  const TEncoding* Encoding() const { return fEncoding; }
  // Decodes Bytes: Encoding when given (its preamble skipped when present), else by byte-order mark or ANSI.
  void SetTextBytes(const uint8_t* Bytes, size_t Count, const TEncoding* Encoding);
  // The preamble of the encoding (given, else the loaded one, else ANSI) followed by the text.
  std::vector<uint8_t> GetTextBytes(const TEncoding* Encoding) const;
  // Reads the rest of the stream as text. False when it cannot be read.
  bool LoadFromStream(TStream& S, const TEncoding* Encoding = nullptr);
  bool SaveToStream(TStream& S, const TEncoding* Encoding = nullptr) const;
  // False when the file cannot be opened, read, created or written.
  bool LoadFromFile(const std::u16string& FileName, const TEncoding* Encoding = nullptr);
  bool SaveToFile(const std::u16string& FileName, const TEncoding* Encoding = nullptr) const;

  // Copies the strings and objects, case sensitivity, duplicates rule and sorted mode of Src.
  void Assign(const TStringList& Src);

  TNotifyEvent OnChange;
  // Changes between BeginUpdate and EndUpdate raise OnChange once, at the last EndUpdate.
  void BeginUpdate() { ++fUpdateCount; }
  void EndUpdate();

protected:
  void Changed();

private:
  struct TItem {
    std::u16string S;
    TObject* Obj = nullptr;
  };
  void InsertItem(int Index, const std::u16string& S, TObject* Obj);

  std::vector<TItem> fItems;
  bool fCaseSensitive = false;
  bool fSorted = false;
  TDuplicates fDuplicates = TDuplicates::dupIgnore;
  char16_t fDelimiter = u',';
  char16_t fQuoteChar = u'"';
  const TEncoding* fEncoding = nullptr;
  int fUpdateCount = 0;
  bool fChangedInUpdate = false;
};
