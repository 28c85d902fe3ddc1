#pragma once
// The text kind of an input source: a list of placed text objects kept for editing and for the
// settings record. The view itself shows the engine's black texture.

#include "DelDX11.h"
#include "TextObjectList.h"

#include <string>

class TVelTextSource {
public:
  explicit TVelTextSource(TDelDX11* Engine) : fList(Engine) {}
  TVelTextSource(const TVelTextSource&) = delete;
  TVelTextSource& operator=(const TVelTextSource&) = delete;

  // The first item's text becomes Text; an empty list first gets an item.
  void SetText(const std::u16string& Text);
  TTextObjectList& List() { return fList; }

private:
  TTextObjectList fList;
};
