/*
 * Defines the bitstream's fixed tables and the lookups built from them. These are the intra
 * quantiser matrix and its scaled reciprocals, the zigzag scan, the DC size codes turned from
 * MSB-first strings into little-endian values, and the AC run/level codes. The encode lookup, the
 * two-level AC decode lookup and the DC decode lookups are function-local statics, built once on
 * first use. The AC code list is walked in the same run-then-level order everywhere, so the
 * position of each code fixes its (run, level).
 */
#include "tables.h"

#include <speedhq/speedhq.h>

#include <stdexcept>

namespace speedhq {

const std::array<std::uint8_t, 64> intra_matrix = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,
};

// Each entry is round(2^19 / (scale * matrix)), capped at 0x8000, and DC always gets 0x8000.
// Scales below 1 are raised to 1, which avoids dividing by zero. For example, scale 10 with matrix
// 16 gives (80 + 524288) / 160 = 3277. Scale 1 with matrix 16 gives 32768, which is the cap.
QuantTable quant_reciprocals(int scale) {
  QuantTable t{};
  t[0] = 0x8000;
  if (scale < 1) scale = 1;
  for (int i = 1; i < 64; ++i) {
    const std::uint32_t m = std::uint32_t(scale) * intra_matrix[i];
    std::uint32_t v = (m / 2 + 0x80000) / m;
    t[i] = v >= 0x8000 ? 0x8000 : v;
  }
  return t;
}

}  // namespace speedhq

namespace speedhq::detail {
namespace {

// Walks the anti-diagonals in alternating directions and turns at each edge of the block. The
// first entries are 0, 1, 8, 16, 9, 2.
constexpr std::array<std::uint8_t, 64> make_zigzag() {
  std::array<std::uint8_t, 64> z{};
  int x = 0, y = 0;
  for (int i = 0; i < 64; ++i) {
    z[i] = std::uint8_t(y * 8 + x);
    if ((x + y) % 2 == 0) {  // moving up and right
      if (x == 7) ++y;
      else if (y == 0) ++x;
      else { ++x; --y; }
    } else {                 // moving down and left
      if (y == 7) ++x;
      else if (x == 0) ++y;
      else { --x; ++y; }
    }
  }
  return z;
}

// MPEG bit strings (first bit most significant) turned into little-endian code values.
constexpr Code reversed(std::uint16_t msb_first, std::uint8_t length) {
  // For example, reversed(0b100, 3) moves the leading 1 to bit 0 and gives value 1.
  std::uint16_t v = 0;
  for (int i = 0; i < length; ++i) v |= std::uint16_t(((msb_first >> (length - 1 - i)) & 1) << i);
  return {v, length};
}

// AC codes in order of run, then level 1 upwards; the run has codes for levels 1..max_level_of_run.
constexpr std::array<std::uint8_t, ac_max_run + 1> max_level_of_run = {
    40, 20, 11, 5, 4, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // runs 0..16
    1,  1,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,        // runs 17..31
};
// There are 121 entries, which equals the sum of max_level_of_run (40+20+11+5+4+3+3, then 2 for
// each of runs 7..16, then 1 for each of runs 17..31).
constexpr Code ac_codes[121] = {
    {0x0001, 2},  {0x0003, 3},  {0x000E, 4},  {0x0007, 5},  {0x0017, 5},  {0x0028, 6},  {0x0008, 6},
    {0x006F, 7},  {0x001F, 7},  {0x00C4, 8},  {0x0044, 8},  {0x005F, 8},  {0x00DF, 8},  {0x007F, 8},
    {0x00FF, 8},  {0x3E00, 14}, {0x1E00, 14}, {0x2E00, 14}, {0x0E00, 14}, {0x3600, 14}, {0x1600, 14},
    {0x2600, 14}, {0x0600, 14}, {0x3A00, 14}, {0x1A00, 14}, {0x2A00, 14}, {0x0A00, 14}, {0x3200, 14},
    {0x1200, 14}, {0x2200, 14}, {0x0200, 14}, {0x0C00, 15}, {0x7400, 15}, {0x3400, 15}, {0x5400, 15},
    {0x1400, 15}, {0x6400, 15}, {0x2400, 15}, {0x4400, 15}, {0x0400, 15},  // run 0
    {0x0002, 3},  {0x000C, 5},  {0x004F, 7},  {0x00E4, 8},  {0x0004, 8},  {0x0D00, 13}, {0x1500, 13},
    {0x7C00, 15}, {0x3C00, 15}, {0x5C00, 15}, {0x1C00, 15}, {0x6C00, 15}, {0x2C00, 15}, {0x4C00, 15},
    {0xC800, 16}, {0x4800, 16}, {0x8800, 16}, {0x0800, 16}, {0x0300, 13}, {0x1D00, 13},  // run 1
    {0x0014, 5},  {0x0070, 7},  {0x003F, 8},  {0x00C0, 10}, {0x0500, 13}, {0x0180, 12}, {0x0280, 12},
    {0x0C80, 12}, {0x0080, 12}, {0x0B00, 13}, {0x1300, 13},                              // run 2
    {0x001C, 5},  {0x0064, 8},  {0x0380, 12}, {0x1900, 13}, {0x0D80, 12},                // run 3
    {0x0018, 6},  {0x00BF, 8},  {0x0480, 12}, {0x0B80, 12},                              // run 4
    {0x0038, 6},  {0x0040, 9},  {0x0900, 13},                                            // run 5
    {0x0030, 7},  {0x0780, 12}, {0x2800, 16},                                            // run 6
    {0x0010, 7},  {0x0A80, 12}, {0x0050, 7},  {0x0880, 12}, {0x000F, 7},  {0x1100, 13},  // runs 7-9
    {0x002F, 7},  {0x0100, 13}, {0x0084, 8},  {0x5800, 16}, {0x00A4, 8},  {0x9800, 16},  // runs 10-12
    {0x0024, 8},  {0x1800, 16}, {0x0140, 9},  {0xE800, 16}, {0x01C0, 9},  {0x6800, 16},  // runs 13-15
    {0x02C0, 10}, {0xA800, 16},                                                          // run 16
    {0x0F80, 12}, {0x0580, 12}, {0x0980, 12}, {0x0E80, 12}, {0x0680, 12}, {0x1F00, 13}, {0x0F00, 13},
    {0x1700, 13}, {0x0700, 13}, {0x1B00, 13}, {0xF800, 16}, {0x7800, 16}, {0xB800, 16}, {0x3800, 16},
    {0xD800, 16},                                                                        // runs 17-31
};

struct AcEncodeTable {
  AcEncodeEntry entries[ac_max_run + 1][ac_max_level + 1]{};
  // Pairs that the walk does not reach keep length 0, which the encoder reads as the escape case.
  // Level 0 is never filled.
  AcEncodeTable() {
    int index = 0;
    for (int run = 0; run <= ac_max_run; ++run)
      for (int level = 1; level <= max_level_of_run[run]; ++level, ++index)
        entries[run][level] = {ac_codes[index].bits, ac_codes[index].length};
  }
};

struct TablesBuilder {
  // Fills every primary entry whose low bits match the code.
  static void fill(AcDecodeTables& t, std::uint32_t bits, int length, AcDecodeEntry e, int& next_secondary) {
    // The decoder indexes by the low bits of its bit cache, so a short code fills every slot that
    // agrees with it in those bits. A 4-bit code fills 2^6 = 64 slots. Writing a slot that is
    // already filled means one code is a prefix of another, which throws.
    if (length <= ac_primary_bits) {
      for (std::uint32_t hi = 0; hi < (1u << (ac_primary_bits - length)); ++hi) {
        AcDecodeEntry& slot = t.primary[bits | hi << length];
        if (slot.kind != AcKind::invalid) throw std::logic_error("speedhq: AC codes are not prefix-free");
        slot = e;
      }
      return;
    }
    // A longer code points its primary slot at a fresh block of 64 secondary entries. The slot
    // records 10 consumed bits. The leftover bits index inside the block, and the entry's length
    // is cut to just those leftover bits. For example, a 14-bit code leaves 4 bits and fills 4
    // secondary slots.
    AcDecodeEntry& p = t.primary[bits & ((1u << ac_primary_bits) - 1)];
    if (p.kind != AcKind::secondary) {
      if (p.kind != AcKind::invalid) throw std::logic_error("speedhq: AC codes are not prefix-free");
      p = {0, 0, ac_primary_bits, AcKind::secondary, std::uint16_t(next_secondary)};
      next_secondary += 1 << ac_secondary_bits;
      if (next_secondary > int(t.secondary.size())) throw std::logic_error("speedhq: secondary table too small");
    }
    const int rest = length - ac_primary_bits;
    const std::uint32_t sub = bits >> ac_primary_bits;
    e.length = std::uint8_t(e.length - ac_primary_bits);
    for (std::uint32_t hi = 0; hi < (1u << (ac_secondary_bits - rest)); ++hi)
      t.secondary[p.secondary + (sub | hi << rest)] = e;
  }
};

AcDecodeTables build_ac_decode() {
  AcDecodeTables t{};
  const AcDecodeEntry invalid{0, 0, 0, AcKind::invalid, 0};
  t.primary.fill(invalid);
  t.secondary.fill(invalid);
  int next_secondary = 0;
  int index = 0;
  for (int run = 0; run <= ac_max_run; ++run) {
    for (int level = 1; level <= max_level_of_run[run]; ++level, ++index) {
      const Code c = ac_codes[index];
      // Short codes get two entries, one with a signed level per sign bit, so one lookup also
      // reads the sign. Longer codes leave the sign for the decoder to read next. run is stored
      // plus one.
      if (c.length + 1 <= ac_primary_bits) {  // fold the sign bit into the lookup
        for (int sign = 0; sign < 2; ++sign)
          TablesBuilder::fill(t, c.bits | std::uint32_t(sign) << c.length, c.length + 1,
                              {std::int16_t(sign ? -level : level), std::uint8_t(run + 1),
                               std::uint8_t(c.length + 1), AcKind::coefficient, 0},
                              next_secondary);
      } else {
        TablesBuilder::fill(t, c.bits, c.length,
                            {std::int16_t(level), std::uint8_t(run + 1), c.length,
                             AcKind::coefficient_sign_next, 0},
                            next_secondary);
      }
    }
  }
  TablesBuilder::fill(t, ac_escape.bits, ac_escape.length, {0, 0, ac_escape.length, AcKind::escape, 0},
                      next_secondary);
  TablesBuilder::fill(t, ac_end_of_block.bits, ac_end_of_block.length,
                      {0, 0, ac_end_of_block.length, AcKind::end_of_block, 0}, next_secondary);
  return t;
}

// Each slot holds size << 4 | length and stays 0 when no code matches. Luma size 0 (reversed to
// value 1, length 3) fills slots 1, 9, 17, ... with 0x03.
void build_dc(std::array<std::uint8_t, 1u << dc_lookup_bits>& lookup, const std::array<Code, 12>& codes) {
  lookup.fill(0);
  for (int size = 0; size < 12; ++size) {
    const Code c = codes[size];
    for (std::uint32_t hi = 0; hi < (1u << (dc_lookup_bits - c.length)); ++hi)
      lookup[c.bits | hi << c.length] = std::uint8_t(size << 4 | c.length);
  }
}

}  // namespace

const std::array<std::uint8_t, 64> zigzag = make_zigzag();

const std::array<Code, 12> dc_luma_codes = {
    reversed(0b100, 3),     reversed(0b00, 2),        reversed(0b01, 2),        reversed(0b101, 3),
    reversed(0b110, 3),     reversed(0b1110, 4),      reversed(0b11110, 5),     reversed(0b111110, 6),
    reversed(0b1111110, 7), reversed(0b11111110, 8),  reversed(0b111111110, 9), reversed(0b111111111, 9),
};
const std::array<Code, 12> dc_chroma_codes = {
    reversed(0b00, 2),        reversed(0b01, 2),         reversed(0b10, 2),         reversed(0b110, 3),
    reversed(0b1110, 4),      reversed(0b11110, 5),      reversed(0b111110, 6),     reversed(0b1111110, 7),
    reversed(0b11111110, 8),  reversed(0b111111110, 9),  reversed(0b1111111110, 10), reversed(0b1111111111, 10),
};

// A run or level beyond the table gives the same zero-length entry as an uncovered pair, which
// sends the caller to the escape.
const AcEncodeEntry& ac_encode(int run, int level) {
  static const AcEncodeTable table;
  static const AcEncodeEntry none{0, 0};
  if (run > ac_max_run || level > ac_max_level) return none;
  return table.entries[run][level];
}

const AcDecodeTables& ac_decode_tables() {
  static const AcDecodeTables tables = build_ac_decode();
  return tables;
}

const DcDecodeTables& dc_decode_tables() {
  // Built on first call. The luma and chroma lookups come from their own code sets.
  static const DcDecodeTables tables = [] {
    DcDecodeTables t{};
    build_dc(t.luma, dc_luma_codes);
    build_dc(t.chroma, dc_chroma_codes);
    return t;
  }();
  return tables;
}

}  // namespace speedhq::detail
