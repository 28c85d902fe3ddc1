// Picture geometry shared by the decoder and the encoders: macroblocks, fields and slices.
#pragma once

#include <speedhq/speedhq.h>

namespace speedhq::detail {

constexpr int slices_per_field = 4;

struct Geometry {
  Chroma chroma = Chroma::yuv422;
  int width = 0;
  int height = 0;
  bool two_fields = false;

  int mb_cols() const { return (width + 15) / 16; }
  // Both fields of a two-field frame have as many macroblock rows as the taller one needs.
  int mb_rows() const { return two_fields ? (height + 31) / 32 : (height + 15) / 16; }
  int fields() const { return two_fields ? 2 : 1; }
  int chroma_rows_per_mb() const { return chroma == Chroma::yuv420 ? 8 : 16; }
  int blocks_per_mb() const { return chroma == Chroma::yuv420 ? 6 : 8; }
  // Frame row of line `line` of field `field` (or of the progressive picture).
  int frame_row(int line, int field) const { return two_fields ? 2 * line + field : line; }
  int chroma_width() const { return (width + 1) / 2; }
  int chroma_height() const { return chroma == Chroma::yuv420 ? (height + 1) / 2 : height; }
};

// One decoded or source macroblock: 16x16 luma, chroma 8 wide and 8 (4:2:0) or 16 (4:2:2) high.
template <class T>
struct Macroblock {
  T y[16 * 16];
  T cb[16 * 8];
  T cr[16 * 8];
};

inline bool valid_dimensions(int width, int height) {
  return width >= 1 && height >= 1 && width <= max_dimension && height <= max_dimension;
}

}  // namespace speedhq::detail
