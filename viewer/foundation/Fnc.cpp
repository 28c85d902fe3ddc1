#include "Fnc.h"

std::uint32_t RGBToBGR(std::uint32_t Color) {
  return PackColorBytes(ColorByte2(Color), ColorByte1(Color), ColorByte0(Color));
}

std::uint32_t BGRToRGB(std::uint32_t Color) {
  return RGBToBGR(Color);
}
