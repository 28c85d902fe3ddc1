#pragma once
// What text objects need of the engine they draw with, in one place: the display size, the clock of
// the caret's blink, uploading a glyph bitmap and drawing its quads, and the engine state a text
// object sets around its words. Text objects also live without an engine (natively, in tests, or
// before the device exists): they then see a 1920 x 1080 display, and natively an upload only drops
// the bitmap and drawing draws nothing, so everything a frame decides still runs.

#include "DelDX11_Type.h"
#include "Graphics.h"
#include "VelMath.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class TDelDX11;

inline constexpr int TextDefaultDisplayWidth = 1920, TextDefaultDisplayHeight = 1080;

int TextDisplayWidth(const TDelDX11* Engine);
int TextDisplayHeight(const TDelDX11* Engine);
TVector2 TextDisplayCenter(const TDelDX11* Engine);

// Milliseconds of the caret's blink and of the layout's time slices: the system tick count, or the
// clock a test puts in its place (an empty function restores the system's).
std::uint32_t TextClock();
void SetTextClock(std::function<std::uint32_t()> Clock);

// An uploaded glyph picture; empty when the upload failed (the run then draws without pixels).
class TGlyphTexture {
public:
  virtual ~TGlyphTexture() = default;
  virtual bool Empty() const { return false; }
  // Another texture object holding the same picture (shared, not copied).
  virtual std::unique_ptr<TGlyphTexture> Share() const { return std::make_unique<TGlyphTexture>(); }
};

// Uploads a glyph bitmap (32-bit, alpha = coverage) upright. Loaded tells whether the texture holds
// the picture; without an engine under Windows nothing is made (nullptr).
std::unique_ptr<TGlyphTexture> TextUploadGlyph(TDelDX11* Engine, const TBitmap& Bitmap, bool& Loaded);

using TGlyphQuad = std::array<TVertex_PosUVColor, 4>;  // top-left, top-right, bottom-left, bottom-right

// Everything one run draws in one frame, in drawing order: the selection highlight, the run (its
// wire frame first when asked; with an outline, one list of twelve vertices: the run, then the ring),
// then the caret marks. Untextured parts use the engine's default shader.
struct TGlyphDraw {
  bool HasSelection = false;
  TGlyphQuad Selection{};
  TGlyphTexture* Texture = nullptr;  // nullptr: the run has no picture to draw
  bool Wireframe = false;
  TGlyphQuad Run{};
  bool WithOutline = false;
  std::array<TVertex_PosUVColor, 12> RunAndRing{};
  bool HasLoMark = false, HasHiMark = false;
  TGlyphQuad LoMark{}, HiMark{};
};
void TextDrawGlyph(TDelDX11* Engine, const TGlyphDraw& Draw);

// The cull mode and the address modes of texture slots 0 and 1 a text object changes while it draws.
struct TTextDrawState {
  int CullMode = 0, AddrMode0 = 0, AddrMode1 = 0;
};
// Saves that state, then draws without culling, slot 0 clamped and slot 1 wrapped, through the
// world matrix TM (the identity for nullptr).
TTextDrawState TextBeginDraw(TDelDX11* Engine, const TMatrix4X4* TM);
// Puts the saved cull and address modes back (the world matrix stays as set).
void TextEndDraw(TDelDX11* Engine, const TTextDrawState& Saved);
