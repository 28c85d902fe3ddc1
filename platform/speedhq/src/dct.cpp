/*
 * Computes the 8x8 inverse and forward DCT used by the codec. idct_put turns dequantised
 * coefficients into clamped pixels and uses the rows/columns masks to skip empty parts. It takes
 * an integer path for blocks whose only coefficients sit in the first row, and for every block
 * when SSE2 is not built in; otherwise it uses a single-precision SSE2 path. fdct turns 8x8
 * samples into coefficients with three fraction bits, either in SSE2 or in a scalar float
 * fallback. Both SSE2 paths share transform_2d, which runs a four-column 1-D transform on the left
 * and right halves, transposes, and repeats.
 */
#include "dct.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace speedhq::detail {
namespace {

// cos(k pi / 16) in 12 fraction bits.
constexpr std::int32_t C1 = 4017, C2 = 3784, C3 = 3406, C4 = 2896, C5 = 2276, C6 = 1567, C7 = 799;

// One 8-point inverse transform; results are the exact values times 2^(13 - shift).
template <int Shift>
inline void idct8(std::int32_t x0, std::int32_t x1, std::int32_t x2, std::int32_t x3, std::int32_t x4,
                  std::int32_t x5, std::int32_t x6, std::int32_t x7, std::int32_t* y, int step) {
  // Even half: x0 and x4 give a0/a1 through C4, and x2 and x6 are rotated by the C2/C6 pair. Their
  // sums e0..e3 are the even-symmetric parts of the eight outputs.
  const std::int32_t a0 = (x0 + x4) * C4, a1 = (x0 - x4) * C4;
  const std::int32_t b0 = x2 * C2 + x6 * C6, b1 = x2 * C6 - x6 * C2;
  const std::int32_t e0 = a0 + b0, e3 = a0 - b0, e1 = a1 + b1, e2 = a1 - b1;
  // Odd half: each of o0..o3 weighs x1, x3, x5 and x7 by the cosines of a different output
  // position. Outputs k and 7 - k share the same e and o and differ only in the sign of o.
  const std::int32_t o0 = x1 * C1 + x3 * C3 + x5 * C5 + x7 * C7;
  const std::int32_t o1 = x1 * C3 - x3 * C7 - x5 * C1 - x7 * C5;
  const std::int32_t o2 = x1 * C5 - x3 * C1 + x5 * C7 + x7 * C3;
  const std::int32_t o3 = x1 * C7 - x3 * C5 + x5 * C3 - x7 * C1;
  // Half the divisor is added so that the arithmetic shift rounds to nearest (ties upward) instead
  // of toward minus infinity.
  constexpr std::int32_t r = 1 << (Shift - 1);
  y[0 * step] = (e0 + o0 + r) >> Shift;
  y[7 * step] = (e0 - o0 + r) >> Shift;
  y[1 * step] = (e1 + o1 + r) >> Shift;
  y[6 * step] = (e1 - o1 + r) >> Shift;
  y[2 * step] = (e2 + o2 + r) >> Shift;
  y[5 * step] = (e2 - o2 + r) >> Shift;
  y[3 * step] = (e3 + o3 + r) >> Shift;
  y[4 * step] = (e3 - o3 + r) >> Shift;
}

// The vertical pass keeps 3 fraction bits; the horizontal pass removes them.
constexpr int pass1_shift = 10;
// Worked flat block of value 100: the DC of 800 gives (800 * 2896 + 512) >> 10 = 2263 in the
// vertical pass, then (2263 * 2896 + 32768) >> 16 = 100 in the horizontal pass.
constexpr int pass2_shift = 16;

inline std::uint8_t clamp_pixel(std::int32_t v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// Horizontal pass of one row of the vertical pass's output; columns >= Used are zero.
template <int Used>
void store_row(const std::int32_t* t, std::uint8_t* out) {
  std::int32_t y[8];
  if constexpr (Used == 1) {
    // With only the DC column, every pixel of the row is equal. The one clamped byte is multiplied
    // by 0x0101010101010101 to fill all eight bytes, which go out in a single store.
    const std::uint64_t row = clamp_pixel((t[0] * C4 + (1 << (pass2_shift - 1))) >> pass2_shift) * 0x0101010101010101ull;
    std::memcpy(out, &row, 8);
    return;
  } else if constexpr (Used == 4) {
    // Columns 4..7 are known to be zero, so they are passed as constants and drop out of the sums.
    idct8<pass2_shift>(t[0], t[1], t[2], t[3], 0, 0, 0, 0, y, 1);
  } else {
    idct8<pass2_shift>(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], y, 1);
  }
  for (int x = 0; x < 8; ++x) out[x] = clamp_pixel(y[x]);
}

template <int Used>
void store_rows(const std::int32_t* t, std::uint8_t* out, std::ptrdiff_t stride) {
  for (int y = 0; y < 8; ++y) store_row<Used>(t + 8 * y, out + y * stride);
}

}  // namespace

#if defined(__SSE2__)
namespace {

// One 8-point inverse transform on four columns at once, in place: x[k] holds coefficient k, then
// sample k. Single precision keeps it exact to well below one step of the output.
inline void idct8_columns(__m128* x) {
  // Unlike C1..C7, these constants carry the factor 1/2 and are floats, so two passes give pixel
  // values directly, with no shift and no rounding term.
  const __m128 c1 = _mm_set1_ps(0.49039264f), c2 = _mm_set1_ps(0.46193977f), c3 = _mm_set1_ps(0.41573481f),
               c4 = _mm_set1_ps(0.35355339f), c5 = _mm_set1_ps(0.27778512f), c6 = _mm_set1_ps(0.19134172f),
               c7 = _mm_set1_ps(0.09754516f);  // cos(k pi / 16) / 2
  const __m128 a0 = _mm_mul_ps(_mm_add_ps(x[0], x[4]), c4), a1 = _mm_mul_ps(_mm_sub_ps(x[0], x[4]), c4);
  const __m128 b0 = _mm_add_ps(_mm_mul_ps(x[2], c2), _mm_mul_ps(x[6], c6));
  const __m128 b1 = _mm_sub_ps(_mm_mul_ps(x[2], c6), _mm_mul_ps(x[6], c2));
  const __m128 e0 = _mm_add_ps(a0, b0), e3 = _mm_sub_ps(a0, b0), e1 = _mm_add_ps(a1, b1), e2 = _mm_sub_ps(a1, b1);
  const __m128 o0 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x[1], c1), _mm_mul_ps(x[3], c3)),
                               _mm_add_ps(_mm_mul_ps(x[5], c5), _mm_mul_ps(x[7], c7)));
  const __m128 o1 = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(x[1], c3), _mm_mul_ps(x[3], c7)),
                               _mm_add_ps(_mm_mul_ps(x[5], c1), _mm_mul_ps(x[7], c5)));
  const __m128 o2 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(x[1], c5), _mm_mul_ps(x[3], c1)),
                               _mm_add_ps(_mm_mul_ps(x[5], c7), _mm_mul_ps(x[7], c3)));
  const __m128 o3 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(x[1], c7), _mm_mul_ps(x[3], c5)),
                               _mm_sub_ps(_mm_mul_ps(x[5], c3), _mm_mul_ps(x[7], c1)));
  // Every input has already been folded into locals, so the outputs can overwrite x in place in
  // any order.
  x[0] = _mm_add_ps(e0, o0);
  x[7] = _mm_sub_ps(e0, o0);
  x[1] = _mm_add_ps(e1, o1);
  x[6] = _mm_sub_ps(e1, o1);
  x[2] = _mm_add_ps(e2, o2);
  x[5] = _mm_sub_ps(e2, o2);
  x[3] = _mm_add_ps(e3, o3);
  x[4] = _mm_sub_ps(e3, o3);
}

// Transposes the 8x8 matrix held as left halves l[0..7] and right halves r[0..7].
inline void transpose8(__m128* l, __m128* r) {
  // Each macro transposes one 4x4 quadrant in place: top-left, bottom-left, top-right,
  // bottom-right.
  _MM_TRANSPOSE4_PS(l[0], l[1], l[2], l[3]);
  _MM_TRANSPOSE4_PS(l[4], l[5], l[6], l[7]);
  _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
  _MM_TRANSPOSE4_PS(r[4], r[5], r[6], r[7]);
  // The off-diagonal quadrants then change places: rows 4..7 of the left half trade with rows 0..3
  // of the right half.
  for (int k = 0; k < 4; ++k) std::swap(l[4 + k], r[k]);
}

// A separable 2-D transform from a 1-D one on four columns: vertical, then horizontal on the transposed
// block, transposed back.
template <class Transform1d>
inline void transform_2d(__m128* l, __m128* r, Transform1d transform) {
  // Each x[k] holds row k, so the first call runs down the columns. After the transpose the same
  // call runs along the original rows, and the second transpose restores raster layout.
  transform(l);
  transform(r);
  transpose8(l, r);
  transform(l);
  transform(r);
  transpose8(l, r);
}

// Taken whenever coefficients reach past the first row. It ignores the masks and transforms all 64
// inputs.
void idct_put_sse(const std::int32_t* in, std::uint8_t* out, std::ptrdiff_t stride) {
  __m128 l[8], r[8];
  for (int k = 0; k < 8; ++k) {
    l[k] = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * k)));
    r[k] = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * k + 4)));
  }
  transform_2d(l, r, idct8_columns);
  for (int y = 0; y < 8; ++y) {
    // The conversion rounds by the current SSE rounding mode. packs_epi32 saturates to 16 bits and
    // packus_epi16 clamps to 0..255, which does the work of clamp_pixel. Only the low 8 bytes of
    // each row are stored.
    const __m128i words = _mm_packs_epi32(_mm_cvtps_epi32(l[y]), _mm_cvtps_epi32(r[y]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * stride), _mm_packus_epi16(words, words));
  }
}

}  // namespace
#endif

// Sparse blocks are the common case: rows and columns without coefficients are left out of the sums.
void idct_put(const std::int32_t* in, unsigned rows, unsigned columns, std::uint8_t* out, std::ptrdiff_t stride) {
  alignas(32) std::int32_t t[64];
  // The masks are compared as numbers: columns <= 1 means only column 0 is set, and <= 0x0F means
  // only columns 0..3 are. For example, columns 0b101 picks the 4-column form.
  const int used = columns <= 1 ? 1 : columns <= 0x0F ? 4 : 8;
  // With one row, each column's vertical pass reduces to x0 * C4. So one value per column is
  // computed, and the horizontal pass runs once.
  if (rows <= 1) {  // only the first row: every output row is the same
    for (int c = 0; c < used; ++c) t[c] = (in[c] * C4 + (1 << (pass1_shift - 1))) >> pass1_shift;
    std::uint8_t row[8];
    if (used == 1) store_row<1>(t, row);
    else if (used == 4) store_row<4>(t, row);
    else store_row<8>(t, row);
    for (int y = 0; y < 8; ++y) std::memcpy(out + y * stride, row, 8);
    return;
  }
#if defined(__SSE2__)
  idct_put_sse(in, out, stride);
#else
  // Only the used columns of t are filled. store_rows<Used> reads no others, so the rest of t
  // stays unset.
  for (int c = 0; c < used; ++c) {
    // rows <= 0x0F means rows 4..7 are empty, so their inputs are passed as zero constants.
    if (rows <= 0x0F)
      idct8<pass1_shift>(in[c], in[8 + c], in[16 + c], in[24 + c], 0, 0, 0, 0, t + c, 8);
    else
      idct8<pass1_shift>(in[c], in[8 + c], in[16 + c], in[24 + c], in[32 + c], in[40 + c], in[48 + c],
                         in[56 + c], t + c, 8);
  }
  if (used == 1) store_rows<1>(t, out, stride);
  else if (used == 4) store_rows<4>(t, out, stride);
  else store_rows<8>(t, out, stride);
#endif
}

namespace {

// cos(k pi / 16) for k = 1..7 as floats; F4 also scales the DC and the k = 4 outputs.
constexpr float F1 = 0.98078528f, F2 = 0.92387953f, F3 = 0.83146961f, F4 = 0.70710678f, F5 = 0.55557023f,
                F6 = 0.38268343f, F7 = 0.19509032f;

// One 8-point forward transform, without the factor 1/2.
inline void fdct8(const float* x, int in_step, float* f, int out_step) {
  // Butterfly: s holds sums of mirrored samples, which feed the even outputs, and d holds their
  // differences, which feed the odd outputs.
  const float s0 = x[0] + x[7 * in_step], s1 = x[in_step] + x[6 * in_step];
  const float s2 = x[2 * in_step] + x[5 * in_step], s3 = x[3 * in_step] + x[4 * in_step];
  const float d0 = x[0] - x[7 * in_step], d1 = x[in_step] - x[6 * in_step];
  const float d2 = x[2 * in_step] - x[5 * in_step], d3 = x[3 * in_step] - x[4 * in_step];
  f[0] = F4 * (s0 + s1 + s2 + s3);
  f[4 * out_step] = F4 * (s0 - s1 - s2 + s3);
  f[2 * out_step] = F2 * (s0 - s3) + F6 * (s1 - s2);
  f[6 * out_step] = F6 * (s0 - s3) - F2 * (s1 - s2);
  f[1 * out_step] = F1 * d0 + F3 * d1 + F5 * d2 + F7 * d3;
  f[3 * out_step] = F3 * d0 - F7 * d1 - F1 * d2 - F5 * d3;
  f[5 * out_step] = F5 * d0 - F1 * d1 + F7 * d2 + F3 * d3;
  f[7 * out_step] = F7 * d0 - F5 * d1 + F3 * d2 - F1 * d3;
}

}  // namespace

#if defined(__SSE2__)
namespace {

// One 8-point forward transform (without the factor 1/2) on four columns at once, in place.
inline void fdct8_columns(__m128* x) {
  const __m128 f1 = _mm_set1_ps(F1), f2 = _mm_set1_ps(F2), f3 = _mm_set1_ps(F3), f4 = _mm_set1_ps(F4),
               f5 = _mm_set1_ps(F5), f6 = _mm_set1_ps(F6), f7 = _mm_set1_ps(F7);
  const __m128 s0 = _mm_add_ps(x[0], x[7]), s1 = _mm_add_ps(x[1], x[6]);
  const __m128 s2 = _mm_add_ps(x[2], x[5]), s3 = _mm_add_ps(x[3], x[4]);
  const __m128 d0 = _mm_sub_ps(x[0], x[7]), d1 = _mm_sub_ps(x[1], x[6]);
  const __m128 d2 = _mm_sub_ps(x[2], x[5]), d3 = _mm_sub_ps(x[3], x[4]);
  // s0 - s3 and s1 - s2 feed both outputs 2 and 6, so they are formed once.
  const __m128 s03 = _mm_sub_ps(s0, s3), s12 = _mm_sub_ps(s1, s2);
  x[0] = _mm_mul_ps(f4, _mm_add_ps(_mm_add_ps(s0, s3), _mm_add_ps(s1, s2)));
  x[4] = _mm_mul_ps(f4, _mm_sub_ps(_mm_add_ps(s0, s3), _mm_add_ps(s1, s2)));
  x[2] = _mm_add_ps(_mm_mul_ps(f2, s03), _mm_mul_ps(f6, s12));
  x[6] = _mm_sub_ps(_mm_mul_ps(f6, s03), _mm_mul_ps(f2, s12));
  x[1] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(f1, d0), _mm_mul_ps(f3, d1)), _mm_add_ps(_mm_mul_ps(f5, d2), _mm_mul_ps(f7, d3)));
  x[3] = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(f3, d0), _mm_mul_ps(f7, d1)), _mm_add_ps(_mm_mul_ps(f1, d2), _mm_mul_ps(f5, d3)));
  x[5] = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(f5, d0), _mm_mul_ps(f1, d1)), _mm_add_ps(_mm_mul_ps(f7, d2), _mm_mul_ps(f3, d3)));
  x[7] = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(f7, d0), _mm_mul_ps(f5, d1)), _mm_sub_ps(_mm_mul_ps(f3, d2), _mm_mul_ps(f1, d3)));
}

}  // namespace
#endif

void fdct(const std::int16_t* samples, std::int32_t* coefficients) {
#if defined(__SSE2__)
  __m128 l[8], r[8];
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 8; ++k) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 8 * k));
    // Negative lanes get all-ones in sign, so interleaving row with sign sign-extends each 16-bit
    // sample to 32 bits before the float conversion.
    const __m128i sign = _mm_cmpgt_epi16(zero, row);
    l[k] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(row, sign));
    r[k] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(row, sign));
  }
  transform_2d(l, r, fdct8_columns);
  // Two factors of 1/2 and three fraction bits: times 2.
  const __m128 two = _mm_set1_ps(2.0f);
  for (int k = 0; k < 8; ++k) {
    // cvtps_epi32 rounds by the current SSE rounding mode, which by default is to nearest with
    // ties to even. The scalar path below rounds ties away from zero instead.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 8 * k), _mm_cvtps_epi32(_mm_mul_ps(l[k], two)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 8 * k + 4), _mm_cvtps_epi32(_mm_mul_ps(r[k], two)));
  }
#else
  alignas(32) float in[64], rows[64], out[64];
  for (int i = 0; i < 64; ++i) in[i] = samples[i];
  // Rows first, then columns read and written with stride 8 so that each column result lands in
  // its raster position.
  for (int y = 0; y < 8; ++y) fdct8(in + 8 * y, 1, rows + 8 * y, 1);
  for (int x = 0; x < 8; ++x) fdct8(rows + x, 8, out + x, 8);
  // Two factors of 1/2 and three fraction bits: times 2.
  for (int i = 0; i < 64; ++i) {
    const float v = out[i] * 2.0f;
    // Adding 0.5 with the value's sign before truncating rounds half away from zero.
    coefficients[i] = std::int32_t(v + (v >= 0 ? 0.5f : -0.5f));
  }
#endif
}

}  // namespace speedhq::detail
