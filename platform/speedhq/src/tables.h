// Code tables of the SpeedHQ bitstream: scan order, DC size codes, AC run/level codes, and the lookup
// tables built from them. Bits are packed little-endian: the first bit of a code is bit 0 of its value.
#pragma once

#include <array>
#include <cstdint>

namespace speedhq::detail {

// Zigzag scan: scan index -> raster position in the 8x8 block.
extern const std::array<std::uint8_t, 64> zigzag;

struct Code {
  std::uint16_t bits;  // little-endian code value
  std::uint8_t length;
};

// DC size codes (MPEG-2 luminance / chrominance), index = number of extra bits 0..11.
extern const std::array<Code, 12> dc_luma_codes;
extern const std::array<Code, 12> dc_chroma_codes;

// AC codes: escape (then 6 bits run, 12 bits level + 2048) and end of block.
constexpr Code ac_escape{0x0020, 6};
constexpr Code ac_end_of_block{0x0006, 4};
constexpr int ac_max_run = 31;    // largest run with codes of its own
constexpr int ac_max_level = 40;  // largest level with a code of its own (at run 0)

// Encoder: the code of (run, |level|) followed by its sign bit, or length 0 when escape is needed.
struct AcEncodeEntry {
  std::uint32_t bits;  // code, sign bit clear
  std::uint8_t length; // code length (the sign bit comes after it)
};
const AcEncodeEntry& ac_encode(int run, int level);

// Decoder lookup: the low `ac_primary_bits` of the bit cache index the primary table; longer codes go
// through a secondary table of `ac_secondary_bits` more bits.
constexpr int ac_primary_bits = 10;
constexpr int ac_secondary_bits = 6;
enum class AcKind : std::uint8_t { coefficient, coefficient_sign_next, escape, end_of_block, secondary, invalid };
struct AcDecodeEntry {
  std::int16_t level;   // signed when the sign is folded in (kind coefficient)
  std::uint8_t run;     // coefficients skipped + 1
  std::uint8_t length;  // bits consumed (with the sign bit when folded in)
  AcKind kind;
  std::uint16_t secondary;  // start of the secondary table
};
struct AcDecodeTables {
  std::array<AcDecodeEntry, 1u << ac_primary_bits> primary;
  std::array<AcDecodeEntry, 64u << ac_secondary_bits> secondary;  // enough for every long prefix
};
const AcDecodeTables& ac_decode_tables();

// DC size lookup by the low 10 bits: size in the high nibble, code length in the low one (0 = invalid).
constexpr int dc_lookup_bits = 10;
struct DcDecodeTables {
  std::array<std::uint8_t, 1u << dc_lookup_bits> luma;
  std::array<std::uint8_t, 1u << dc_lookup_bits> chroma;
};
const DcDecodeTables& dc_decode_tables();

}  // namespace speedhq::detail
