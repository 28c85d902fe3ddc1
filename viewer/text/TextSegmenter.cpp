/*
 * Splits UTF-16 text into script items and marks character and word stops for each item by fixed
 * rules. Itemize starts a new item wherever the run kind changes between right-to-left letters,
 * digits and other text. Blanks, ASCII punctuation, combining marks and low surrogates never
 * change the run. Itemize keeps each item's start and end in the segmenter, so Break answers only
 * for items of the text last given to Itemize. CreateTextSegmenter prefers an installed factory,
 * read under a mutex, over the platform default.
 */
#include "TextSegmenter.h"

#include <mutex>

namespace {

bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

// Marks that join the unit before them into one character.
bool IsCombiningMark(char16_t C) {
  return (C >= 0x0300 && C <= 0x036F) || (C >= 0x0591 && C <= 0x05C7) || (C >= 0x064B && C <= 0x065F);
}

bool IsRTLLetter(char16_t C) {
  return (C >= 0x0590 && C <= 0x08FF) || (C >= 0xFB1D && C <= 0xFDFF) || (C >= 0xFE70 && C <= 0xFEFF);
}

bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }
bool IsBlank(char16_t C) { return C <= 0x20; }
bool IsPunctuation(char16_t C) {
  return C < 0x80 && !IsBlank(C) && !IsDigit(C) && !(C >= u'A' && C <= u'Z') && !(C >= u'a' && C <= u'z');
}

enum class TRun { Other, RTL, Digits };

TRun RunOf(char16_t C, TRun Current) {
  if (IsRTLLetter(C)) return TRun::RTL;
  if (IsDigit(C)) return TRun::Digits;
  // These units stay in the current run. In "ab 12" the space stays in the first item and '1' at
  // index 3 opens a digit item.
  if (IsBlank(C) || IsPunctuation(C) || IsCombiningMark(C) || IsLowSurrogate(C)) return Current;
  return TRun::Other;
}

class TRuleSegmenter : public TTextSegmenter {
public:
  bool Itemize(const std::u16string& Text, std::vector<TScriptItem>& Items) override {
    Items.clear();
    fEnds.clear();
    if (Text.empty()) return false;
    TRun run = RunOf(Text[0], TRun::Other);
    Items.push_back({0, run == TRun::RTL});
    for (size_t i = 1; i < Text.size(); ++i) {
      const TRun next = RunOf(Text[i], run);
      if (next == run) continue;
      run = next;
      // Each change closes the previous item at i, so item k spans fStarts[k] up to fEnds[k].
      fEnds.push_back(std::int32_t(i));
      Items.push_back({std::int32_t(i), run == TRun::RTL});
    }
    fEnds.push_back(std::int32_t(Text.size()));
    fStarts.clear();
    for (const TScriptItem& item : Items) fStarts.push_back(item.CharPos);
    return true;
  }

  bool Break(const std::u16string& Text, int ItemIndex, std::vector<TScriptLogAttr>& Attrs) override {
    // The item must come from the last Itemize and must fit inside the given Text.
    if (ItemIndex < 0 || size_t(ItemIndex) >= fStarts.size() || size_t(fEnds[ItemIndex]) > Text.size())
      return false;
    const size_t first = size_t(fStarts[ItemIndex]), end = size_t(fEnds[ItemIndex]);
    Attrs.assign(end - first, TScriptLogAttr{});
    for (size_t i = first; i < end; ++i) {
      const char16_t c = Text[i];
      // A combining mark, or a low surrogate right after a high one, joins the unit before it and
      // gets neither a character stop nor a word stop.
      const bool joins = i > first && (IsCombiningMark(c) || (IsLowSurrogate(c) && IsHighSurrogate(Text[i - 1])));
      TScriptLogAttr& attr = Attrs[i - first];
      attr.CharStop = !joins;
      if (joins) continue;
      const char16_t prev = i > first ? Text[i - 1] : u' ';
      // In "a,b" the comma is a word stop because it is punctuation, and 'b' is one because it
      // follows punctuation.
      attr.WordStop = i == first || (IsBlank(prev) && !IsBlank(c)) || IsPunctuation(c) ||
                      (IsPunctuation(prev) && !IsBlank(c));
    }
    return true;
  }

private:
  std::vector<std::int32_t> fStarts, fEnds;
};

std::mutex FactoryLock;
TTextSegmenterFactory InstalledFactory;

}  // namespace

std::unique_ptr<TTextSegmenter> CreateRuleTextSegmenter() { return std::make_unique<TRuleSegmenter>(); }

std::unique_ptr<TTextSegmenter> CreateTextSegmenter() {
  {
    std::lock_guard<std::mutex> guard(FactoryLock);
    // The installed factory is called while the lock is held, so a concurrent
    // SetTextSegmenterFactory cannot swap it mid-call.
    if (InstalledFactory) return InstalledFactory();
  }
#ifdef _WIN32
  return CreateUniscribeTextSegmenter();
#else
  return CreateRuleTextSegmenter();
#endif
}

void SetTextSegmenterFactory(TTextSegmenterFactory Factory) {
  std::lock_guard<std::mutex> guard(FactoryLock);
  InstalledFactory = std::move(Factory);
}
