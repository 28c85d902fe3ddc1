#pragma once
// General routines of the viewer.

#include "Fnc_Init.h"

#include <cstdint>

// --- Colour values: four bytes, byte 0 the lowest. A platform colour keeps red in byte 0; a 32-bit
// pixel keeps blue in byte 0 and alpha in byte 3.

// Bytes 0 and 2 exchanged, byte 1 kept, byte 3 cleared. BGRToRGB is the same operation.
std::uint32_t RGBToBGR(std::uint32_t Color);
std::uint32_t BGRToRGB(std::uint32_t Color);

constexpr std::uint8_t ColorByte0(std::uint32_t Color) { return static_cast<std::uint8_t>(Color); }
constexpr std::uint8_t ColorByte1(std::uint32_t Color) { return static_cast<std::uint8_t>(Color >> 8); }
constexpr std::uint8_t ColorByte2(std::uint32_t Color) { return static_cast<std::uint8_t>(Color >> 16); }

// B0 | B1 << 8 | B2 << 16, byte 3 zero.
constexpr std::uint32_t PackColorBytes(std::uint8_t B0, std::uint8_t B1, std::uint8_t B2) {
  return B0 | static_cast<std::uint32_t>(B1) << 8 | static_cast<std::uint32_t>(B2) << 16;
}
