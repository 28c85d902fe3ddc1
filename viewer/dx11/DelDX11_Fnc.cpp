#include "DelDX11_Fnc.h"

#include "VelMath.h"

std::uint32_t LerpColorDW(std::uint32_t Color1, std::uint32_t Color2, float Rate) {
  const float keep = static_cast<float>(1.0 - double(Rate));
  std::uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double blended = double((Color1 >> shift) & 0xFF) * keep + double((Color2 >> shift) & 0xFF) * Rate;
    result |= (static_cast<std::uint32_t>(RoundToInt(blended)) & 0xFF) << shift;
  }
  return result;
}
