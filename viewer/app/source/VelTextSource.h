#pragma once
// The text kind of an input source: a list of placed text objects, scrolled and drawn every render
// tick into a picture of the engine's display size, which the view shows as any source's picture.

#include "DelDX11.h"
#include "TextObjectList.h"

#include <memory>
#include <string>

class TVelTextSource {
public:
  explicit TVelTextSource(TDelDX11* Engine) : fDelDX11(Engine), fList(Engine) {}
  TVelTextSource(const TVelTextSource&) = delete;
  TVelTextSource& operator=(const TVelTextSource&) = delete;

  // The first item's text becomes Text; an empty list first gets an item.
  void SetText(const std::u16string& Text);
  TTextObjectList& List() { return fList; }
  // Under the engine's lock: the items scroll by their speed and the list is drawn over opaque
  // black into the picture; the output the engine drew into before is bound again. False when the
  // picture cannot be made or bound.
  bool Update();
  // The last picture drawn; nullptr before the first.
  TDelDX11TextureCore* Picture() { return fPicture.get(); }

private:
  TDelDX11* fDelDX11;
  TTextObjectList fList;
  std::unique_ptr<TDelDX11RenderTarget> fPicture;
};
