/*
 * Converts between a platform colour, red in its low byte, and the three-byte pixel colour
 * TColorRGB.
 */
#include "Fnc_Init.h"

#include "Fnc.h"

TColorRGB TColorRGB::CreateByColor(TColor Color) {
  TColorRGB result;
  result.InitByColor(Color);
  return result;
}

void TColorRGB::InitByColor(TColor Color) {
  R = ColorByte0(Color);
  G = ColorByte1(Color);
  B = ColorByte2(Color);
}

TColor TColorRGB::ToColor() const {
  return PackColorBytes(R, G, B);
}
