#pragma once
// Quantiser tables of the SpeedHQ encoder cores, built from the default intra matrix of MPEG-2 in
// raster order (row by row of the 8x8 block).
#include <array>
#include <cstdint>

using quant_table = std::array<uint16_t, 64>;

// Reciprocal steps 2^19 / (scale * M[i]) rounded, capped at 0x8000; entry 0 is 0x8000. `scale`
// is 100 - quality (1 to 100); a scale below 1 is taken as 1.
void make_quant_reciprocals(quant_table& table, int scale);

// The matrix scaled by 100 - quality, in 16 bits; entry 0 is 16.
void make_quant_matrix(quant_table& table, int quality);
