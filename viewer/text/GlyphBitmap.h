#pragma once
// Pixel passes over a 32-bit glyph bitmap: where the ink ends, the outline ring grown from the run's
// shape, and the pass that turns drawn white-on-black text into an alpha mask.

#include "Graphics.h"

#include <cstdint>

// Bounds that keep a glyph bitmap cheap and uploadable: the side a Direct3D 11 texture may have,
// the point size GDI is asked for, and the outline radius (dilation costs pixels x radius squared).
constexpr int GlyphMaxSide = 16384;
constexpr int GlyphMaxFontSize = 1000;
constexpr int GlyphMaxOutline = 32;

// One past the last column in Start..End-1 holding a non-zero pixel, or Start when there is none.
// End below Start means the bitmap's width; End is clipped to the width.
int FindInkRight(TBitmap& Bitmap, int Start, int End);
// Grows every inked pixel of the left half into the right half by a disc of radius R (white, alpha 0).
void DilateOutline(TBitmap& Bitmap, int R);
// Alpha := coverage from the colour bytes (with Smooth the 3x3 mean, only where there is ink), then
// every pixel's colour becomes white.
void GlyphAlphaPass(TBitmap& Bitmap, bool Smooth);
