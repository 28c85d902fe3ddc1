/*
 * Packs and unpacks TColorRGBA: each byte becomes byte x 1/255, and each float becomes round(c x
 * 255) masked to a byte. The platform colour keeps red lowest; the 32-bit form keeps blue lowest
 * with alpha on top.
 */
#include "DelDX11_Type.h"

namespace {

// 1/255 as a float: byte conversions multiply by it (they never divide by 255).
constexpr float kByteToUnit = 0.003921568859368563f;

// The mask lets callers pass the colour merely shifted. 255 gives 1.0 and 128 about 0.502.
float ByteToUnit(std::uint32_t Byte) { return static_cast<float>(double(Byte & 0xFF) * kByteToUnit); }

std::uint32_t UnitToByte(float Channel) { return static_cast<std::uint32_t>(RoundToInt(double(Channel) * 255.0)) & 0xFF; }

}  // namespace

TColorRGBA TColorRGBA::Create(TColor Color, float _Alpha) {
  return Create(ByteToUnit(Color), ByteToUnit(Color >> 8), ByteToUnit(Color >> 16), _Alpha);
}

TColorRGBA TColorRGBA::Create(std::uint32_t ColorDW) {
  return Create(ByteToUnit(ColorDW >> 16), ByteToUnit(ColorDW >> 8), ByteToUnit(ColorDW), ByteToUnit(ColorDW >> 24));
}

TColor TColorRGBA::ToColor() const { return UnitToByte(R) | UnitToByte(G) << 8 | UnitToByte(B) << 16; }

std::uint32_t TColorRGBA::ToColorDW() const {
  return UnitToByte(B) | UnitToByte(G) << 8 | UnitToByte(R) << 16 | UnitToByte(A) << 24;
}

bool operator==(const TColorRGBA& A, const TColorRGBA& B) { return A.ColorVector == B.ColorVector; }
