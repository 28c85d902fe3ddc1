#pragma once
// Small routines of the Direct3D engine that need no Direct3D.

#include <cstdint>

// Blends two $AARRGGBB colours byte by byte: Color1 x (1 - Rate) + Color2 x Rate, rounded to the
// nearest (halves to even), low byte kept. Rate is not limited: outside 0..1 it extrapolates and
// each byte wraps.
std::uint32_t LerpColorDW(std::uint32_t Color1, std::uint32_t Color2, float Rate);
