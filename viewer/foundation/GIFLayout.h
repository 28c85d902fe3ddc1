#pragma once
// The block structure of a GIF file, read without decoding a pixel: its logical screen and each
// frame's place and size from the frame's own image descriptor, with where the frame's data ends.
// A decoder (WIC) reads every frame's pixels when it opens a file, so callers measure a file here
// first and hand the decoder only the frames they accept (GIFPrefix). The file is outside input:
// every length in it is checked against what is there.

#include <cstddef>
#include <cstdint>
#include <vector>

struct TGIFFrameExtent {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::size_t End = 0;  // offset just past the frame's last data sub-block
};

struct TGIFLayout {
  int Width = 0, Height = 0;  // the logical screen
  // The frames whose blocks are whole, in file order.
  std::vector<TGIFFrameExtent> Frames;
  // The file ends with its trailer and every block before it is whole; otherwise the frames
  // listed are those before the first block that is cut short or not a GIF block.
  bool Complete = false;
};

// The file's layout; false (and an empty layout) when Data does not start with a GIF header and
// logical screen descriptor.
bool ReadGIFLayout(const std::uint8_t* Data, std::size_t Size, TGIFLayout& Layout);

// The file cut after its first Count frames (all of them when it has fewer) and closed with a
// trailer: a whole GIF that a decoder reads no further than those frames. Empty when that is no
// frame at all.
std::vector<std::uint8_t> GIFPrefix(const std::uint8_t* Data, const TGIFLayout& Layout, std::size_t Count);
