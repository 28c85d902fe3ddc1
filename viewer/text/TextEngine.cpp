/*
 * Provides the caret's clock and, outside Windows, the engine calls that text objects make. The
 * clock is the tick count unless SetTextClock installed another. Without a device the display
 * takes the default size, an upload reports success with an empty texture object, and drawing and
 * state calls do nothing.
 */
#include "TextEngine.h"

#include "Fnc.h"

#include <mutex>

namespace {

std::mutex ClockLock;
std::function<std::uint32_t()> InjectedClock;

}  // namespace

std::uint32_t TextClock() {
  std::lock_guard<std::mutex> Guard(ClockLock);
  // The installed clock runs while the non-recursive lock is held, so it must not call TextClock
  // or SetTextClock.
  return InjectedClock ? InjectedClock() : TickCount();
}

void SetTextClock(std::function<std::uint32_t()> Clock) {
  std::lock_guard<std::mutex> Guard(ClockLock);
  InjectedClock = std::move(Clock);
}

TVector2 TextDisplayCenter(const TDelDX11* Engine) {
  // Half of each display side, giving (960, 540) for the default display.
  return TVector2::Create(float(TextDisplayWidth(Engine) * 0.5), float(TextDisplayHeight(Engine) * 0.5));
}

#ifndef _WIN32
int TextDisplayWidth(const TDelDX11*) { return TextDefaultDisplayWidth; }
int TextDisplayHeight(const TDelDX11*) { return TextDefaultDisplayHeight; }

// No device here: the upload stands for a successful one, drawing and engine state do nothing.
std::unique_ptr<TGlyphTexture> TextUploadGlyph(TDelDX11*, const TBitmap&, bool& Loaded) {
  Loaded = true;
  return std::make_unique<TGlyphTexture>();
}
void TextDrawGlyph(TDelDX11*, const TGlyphDraw&) {}
TTextDrawState TextBeginDraw(TDelDX11*, const TMatrix4X4*) { return {}; }
void TextEndDraw(TDelDX11*, const TTextDrawState&) {}
#endif
