#pragma once
// The frames of an animated GIF, each composed onto the file's logical screen as a player shows
// it: a frame may cover only a sub-rectangle, its transparent colour lets the picture below show
// through, and its disposal says what the next frame is drawn over (what was there, the cleared
// rectangle, or the picture before it). Decoded with WIC; the composition is ours.

#include <cstdint>
#include <string>
#include <vector>

struct TGIFFrames {
  int Width = 0, Height = 0;
  // One picture per frame: Width x Height B, G, R, A pixels (0xAARRGGBB words), top row first.
  // Pixels a frame painted are opaque (alpha 255); pixels nothing painted are 0 (transparent).
  std::vector<std::vector<std::uint32_t>> Frames;
};

// False when WIC cannot open the file as a GIF or a frame cannot be read; the frames composed
// before the failure stay in Out.
bool DecodeGIFFrames(const std::u16string& FileName, TGIFFrames& Out);
