#pragma once
// Small value types shared by the whole viewer: integer point and rectangle, platform colour,
// three-byte colour and fixed-size array views of buffers.

#include <cstdint>

// Integer point and rectangle with the platform's layout (32-bit signed fields, in this order).
struct TPoint {
  std::int32_t X, Y;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  std::int32_t Left, Top, Right, Bottom;
  friend bool operator==(const TRect&, const TRect&) = default;
};

// A platform colour, $00BBGGRR: red in the low byte. Values that name system colours are not
// resolved: only their three low bytes are used.
using TColor = std::uint32_t;

// Three bytes, blue first, no padding: the order of a 24-bit pixel.
struct TColorRGB {
  std::uint8_t B, G, R;

  static TColorRGB CreateByColor(TColor Color);
  void InitByColor(TColor Color);
  TColor ToColor() const;
  friend bool operator==(const TColorRGB&, const TColorRGB&) = default;
};
static_assert(sizeof(TColorRGB) == 3);

// Fixed-size arrays; their pointer types index into buffers of any length.
using TInt16Array = std::int16_t[65536];
using TSingleArray = float[65536];
using TDoubleArray = double[65536];
using TDWORDArray = std::uint32_t[65536];
using TAnsiChar64 = char[64];
using PInt16Array = std::int16_t*;
using PFloatArray = float*;
using PDoubleArray = double*;
using PDWORDArray = std::uint32_t*;
