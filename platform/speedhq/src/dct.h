// 8x8 transforms in the MPEG convention: a flat block of value v has the DC coefficient 8 v.
#pragma once

#include <cstddef>
#include <cstdint>

namespace speedhq::detail {

// Inverse transform of coefficients (raster order, each within [-2048, 2047]; bit r of `rows` / bit c of
// `columns` set when row r / column c may hold a non-zero coefficient) into 8x8 pixels clamped to
// 0..255, `stride` bytes apart.
void idct_put(const std::int32_t* coefficients, unsigned rows, unsigned columns, std::uint8_t* out,
              std::ptrdiff_t stride);

// Forward transform of 8x8 samples; coefficients come out scaled by 8 (three fraction bits).
void fdct(const std::int16_t* samples, std::int32_t* coefficients);

}  // namespace speedhq::detail
