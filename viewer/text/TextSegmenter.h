#pragma once
// Where segmented text gets its platform facts: the script items of a text (with their direction)
// and, per item, which code units start a character and which may start a word. Windows answers
// through Uniscribe; elsewhere a rule-based segmenter answers, and tests can script exact answers
// for chosen texts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TScriptItem {
  std::int32_t CharPos;  // first code unit of the item, from 0
  bool RTL;
};

struct TScriptLogAttr {
  bool CharStop;  // the unit starts a character (grapheme cluster)
  bool WordStop;  // the unit may start a word
};

class TTextSegmenter {
public:
  virtual ~TTextSegmenter() = default;
  // Fills Items with the script items of Text, in order. False when the text cannot be itemized (an
  // empty text never can); Items is then undefined.
  virtual bool Itemize(const std::u16string& Text, std::vector<TScriptItem>& Items) = 0;
  // Fills Attrs with one entry per code unit of item ItemIndex of the last Itemize of Text.
  // False when the item cannot be broken.
  virtual bool Break(const std::u16string& Text, int ItemIndex, std::vector<TScriptLogAttr>& Attrs) = 0;
};

using TTextSegmenterFactory = std::function<std::unique_ptr<TTextSegmenter>()>;

// A new segmenter of the kind in force: the platform's unless a factory was installed.
std::unique_ptr<TTextSegmenter> CreateTextSegmenter();
// Installs the factory every later CreateTextSegmenter uses (nullptr restores the platform's). Call it
// while no segmented text is being created on another thread.
void SetTextSegmenterFactory(TTextSegmenterFactory Factory);

// The portable rule-based segmenter: items at changes between right-to-left letters, digits and other
// text; every unit a character stop except a low surrogate after a high one and a combining mark;
// word stops where a space, a punctuation mark or a change between letters and digits begins.
std::unique_ptr<TTextSegmenter> CreateRuleTextSegmenter();

#ifdef _WIN32
// Uniscribe (ScriptItemize, ScriptBreak). Uniscribe marks both halves of a surrogate pair as
// character stops: the low half's stop is cleared.
std::unique_ptr<TTextSegmenter> CreateUniscribeTextSegmenter();
#endif
