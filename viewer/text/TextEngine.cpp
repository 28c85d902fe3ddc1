#include "TextEngine.h"

#ifdef _WIN32
#include "DelDX11.h"
#endif

namespace {

constexpr int DefaultWidth = 1920, DefaultHeight = 1080;

}  // namespace

#ifdef _WIN32
int TextDisplayWidth(const TDelDX11* Engine) { return Engine ? Engine->DisplayWidth() : DefaultWidth; }
int TextDisplayHeight(const TDelDX11* Engine) { return Engine ? Engine->DisplayHeight() : DefaultHeight; }
#else
int TextDisplayWidth(const TDelDX11*) { return DefaultWidth; }
int TextDisplayHeight(const TDelDX11*) { return DefaultHeight; }
#endif

TVector2 TextDisplayCenter(const TDelDX11* Engine) {
  return TVector2::Create(float(TextDisplayWidth(Engine) * 0.5), float(TextDisplayHeight(Engine) * 0.5));
}
