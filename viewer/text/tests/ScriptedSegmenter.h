#pragma once
// A segmenter whose answers the test writes down: for each scripted text, one letter per code unit
// says where items start ("L" left-to-right, "R" right-to-left, "." continues the item) and what
// stops each unit carries ("w" word and character stop, "c" character stop only, "." neither).
// Texts not in the table go to the rule-based segmenter.
#include "TextSegmenter.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct TScriptedText {
  std::u16string Text;
  std::string Items;
  std::string Stops;
};

class TScriptedSegmenter : public TTextSegmenter {
public:
  explicit TScriptedSegmenter(std::shared_ptr<const std::vector<TScriptedText>> Table)
      : fTable(std::move(Table)), fFallback(CreateRuleTextSegmenter()) {}

  bool Itemize(const std::u16string& Text, std::vector<TScriptItem>& Items) override {
    fScripted = nullptr;
    for (const TScriptedText& entry : *fTable)
      if (entry.Text == Text) fScripted = &entry;
    if (!fScripted) return fFallback->Itemize(Text, Items);
    Items.clear();
    for (size_t i = 0; i < Text.size(); ++i)
      if (fScripted->Items[i] != '.') Items.push_back({int(i), fScripted->Items[i] == 'R'});
    return !Items.empty();
  }

  bool Break(const std::u16string& Text, int ItemIndex, std::vector<TScriptLogAttr>& Attrs) override {
    if (!fScripted) return fFallback->Break(Text, ItemIndex, Attrs);
    Attrs.clear();
    int item = -1;
    for (size_t i = 0; i < Text.size(); ++i) {
      if (fScripted->Items[i] != '.') ++item;
      if (item == ItemIndex) Attrs.push_back({fScripted->Stops[i] != '.', fScripted->Stops[i] == 'w'});
    }
    return !Attrs.empty();
  }

private:
  std::shared_ptr<const std::vector<TScriptedText>> fTable;
  std::unique_ptr<TTextSegmenter> fFallback;
  const TScriptedText* fScripted = nullptr;
};

// Installs a scripted segmenter for the lifetime of the object.
class TScriptedSegmentation {
public:
  explicit TScriptedSegmentation(std::vector<TScriptedText> Table) {
    for (const TScriptedText& entry : Table)
      if (entry.Items.size() != entry.Text.size() || entry.Stops.size() != entry.Text.size())
        throw std::logic_error("scripted segmentation needs one letter per unit");
    auto table = std::make_shared<const std::vector<TScriptedText>>(std::move(Table));
    SetTextSegmenterFactory([table] { return std::make_unique<TScriptedSegmenter>(table); });
  }
  ~TScriptedSegmentation() { SetTextSegmenterFactory(nullptr); }
  TScriptedSegmentation(const TScriptedSegmentation&) = delete;
  TScriptedSegmentation& operator=(const TScriptedSegmentation&) = delete;
};
