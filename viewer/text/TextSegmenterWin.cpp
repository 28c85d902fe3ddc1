// Uniscribe behind the segmenter interface.
#include "TextSegmenter.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <usp10.h>

namespace {

constexpr size_t InitialBufferEntries = 256;

class TUniscribeSegmenter : public TTextSegmenter {
public:
  TUniscribeSegmenter() : fScriptItem(InitialBufferEntries), fScriptLogAttr(InitialBufferEntries) {}

  bool Itemize(const std::u16string& Text, std::vector<TScriptItem>& Items) override {
    fItemCount = 0;
    Items.clear();
    // The buffers only grow: a text of steady length allocates nothing here.
    const size_t needed = Text.size() + 1;
    if (fScriptItem.size() < needed) fScriptItem.resize(needed);
    if (fScriptLogAttr.size() < needed) fScriptLogAttr.resize(needed);
    // One item fewer than the buffer holds leaves room for the closing entry Uniscribe writes.
    int count = 0;
    const HRESULT hr = ScriptItemize(reinterpret_cast<const WCHAR*>(Text.c_str()), int(Text.size()),
                                     int(fScriptItem.size()) - 1, nullptr, nullptr, fScriptItem.data(), &count);
    if (FAILED(hr) || count <= 0 || size_t(count) >= fScriptItem.size()) return false;
    fItemCount = count;
    for (int i = 0; i < count; ++i) Items.push_back({fScriptItem[i].iCharPos, fScriptItem[i].a.fRTL != 0});
    return true;
  }

  bool Break(const std::u16string& Text, int ItemIndex, std::vector<TScriptLogAttr>& Attrs) override {
    if (ItemIndex < 0 || ItemIndex >= fItemCount) return false;
    const int first = fScriptItem[ItemIndex].iCharPos;
    const int end = ItemIndex + 1 < fItemCount ? fScriptItem[ItemIndex + 1].iCharPos : int(Text.size());
    if (first < 0 || end <= first || size_t(end) > Text.size()) return false;
    const WCHAR* units = reinterpret_cast<const WCHAR*>(Text.c_str()) + first;
    if (FAILED(ScriptBreak(units, end - first, &fScriptItem[ItemIndex].a, fScriptLogAttr.data()))) return false;
    Attrs.resize(size_t(end - first));
    for (int j = 0; j < end - first; ++j) {
      const SCRIPT_LOGATTR& attr = fScriptLogAttr[j];
      // Both halves of a surrogate pair come back as character stops: the pair is one character.
      const bool lowAfterHigh = j > 0 && IS_LOW_SURROGATE(units[j]) && IS_HIGH_SURROGATE(units[j - 1]);
      Attrs[j].CharStop = attr.fCharStop && !lowAfterHigh;
      Attrs[j].WordStop = attr.fWordStop && !lowAfterHigh;
    }
    return true;
  }

private:
  std::vector<SCRIPT_ITEM> fScriptItem;
  std::vector<SCRIPT_LOGATTR> fScriptLogAttr;
  int fItemCount = 0;
};

}  // namespace

std::unique_ptr<TTextSegmenter> CreateUniscribeTextSegmenter() { return std::make_unique<TUniscribeSegmenter>(); }
