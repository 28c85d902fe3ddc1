/*
 * Encodes pictures into slices of an intra-only block bitstream. Each slice takes macroblock rows
 * from either a UYVY picture or a packed 4:2:0 capture layout, splits them into 8x8 blocks,
 * transforms and quantises each block, then codes it with DC difference codes and AC run/level
 * codes. FrameEncoder::encode runs one job per field slice on a reused worker pool, and each job
 * writes into its own scratch buffer. It then joins those buffers behind a header, with a 24-bit
 * little-endian length before each slice and an offset to the second field. encode_core codes a
 * range of slices of one progressive picture directly into a caller buffer and pads each slice to
 * an alignment.
 */
#include <speedhq/speedhq.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bits.h"
#include "dct.h"
#include "layout.h"
#include "parallel.h"
#include "tables.h"

namespace speedhq {
namespace {
using namespace detail;

// Worst case of one block: the longest DC code with 11 bits, 63 escapes and the end of block.
constexpr std::size_t max_block_bytes = (10 + 11 + 63 * 24 + 4 + 7) / 8;

// Bit r set for every non-zero q[r].
inline std::uint64_t raster_nonzero(const std::int32_t* q) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  // In the SSE2 path, each of the 16 steps compares four levels with zero. The float cast lets
  // movemask pick one bit per lane, so the result is a 4-bit mask of zero lanes. Inverting it
  // gives the non-zero bits, which are placed at bits 4k..4k+3. For example, levels {5,0,0,-1}
  // give zeros 0b0110 and non-zero bits 0b1001.
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 16; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 4 * k));
    const unsigned zeros = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, zero))));
    mask |= std::uint64_t(~zeros & 0xF) << (4 * k);
  }
#else
  for (int r = 0; r < 64; ++r) mask |= std::uint64_t(q[r] != 0) << r;
#endif
  return mask;
}

// Raster-order bit mask to scan-order bit mask, a byte (one block row) at a time.
inline std::uint64_t scan_order_mask(std::uint64_t raster) {
  // The table is built once, on the first call. scan_index inverts zigzag, and t[row][v] sets the
  // scan bit of each raster position whose bit is set in byte v of that row. For example, raster 8
  // (row 1, column 0) is third in the zigzag order, so t[1][1] is bit 2.
  static const auto table = [] {
    std::array<std::array<std::uint64_t, 256>, 8> t{};
    std::array<int, 64> scan_index{};
    for (int i = 0; i < 64; ++i) scan_index[zigzag[i]] = i;
    for (int row = 0; row < 8; ++row)
      for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 8; ++c)
          if (v & (1 << c)) t[row][v] |= std::uint64_t(1) << scan_index[row * 8 + c];
    return t;
  }();
  std::uint64_t scan = 0;
  // Eight table lookups, one per byte of the raster mask, replace 64 separate bit moves.
  for (int row = 0; row < 8; ++row) scan |= table[row][(raster >> (8 * row)) & 0xFF];
  return scan;
}

class BlockEncoder {
 public:
  // Steps finer than one coefficient unit (entries above 0x8000) gain nothing: they are capped, which
  // keeps the quantiser's products within 32 bits.
  explicit BlockEncoder(const QuantTable& quant) {
    for (int i = 0; i < 64; ++i) reciprocal_[i] = std::min<std::uint32_t>(quant[std::size_t(i)], 0x8000);
  }

  // Codes one 8x8 block of samples. last_dc carries the DC predictor of one component between
  // calls. Blocks of the same component must be coded in bitstream order, because each DC is coded
  // as a difference from the previous one.
  void encode(BitWriter& bw, const std::int16_t* samples, std::int32_t& last_dc, bool luma) const {
    alignas(32) std::int32_t f[64];
    alignas(32) std::int32_t q[64];
    fdct(samples, f);
    // Coefficients have 3 fraction bits, reciprocals 19: round to the nearest level.
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t magnitude = std::min<std::uint32_t>(std::uint32_t(std::abs(f[i])), 0xFFFF);
      // Magnitudes are capped at 0xFFFF and reciprocals at 0x8000, so the product plus the
      // rounding half stays below 2^32. For example, a DC of 8000 (1000.0) with reciprocal 0x8000
      // gives (8000*32768 + 131072) >> 18 = 1000.
      const auto level = std::int32_t((magnitude * reciprocal_[i] + (1u << 17)) >> 18);
      q[i] = f[i] < 0 ? -level : level;
    }
    // DC is kept to 11 bits. The size is the bit width of |diff|, from 0 to 11, and indexes the 12
    // DC codes. A positive diff is sent as is. A negative diff is sent as diff + 2^size - 1:
    // last_dc 1024 with dc 1029 gives diff -5, size 3, and field value 2.
    const std::int32_t dc = std::clamp(q[0], 0, 2047);
    const std::int32_t diff = last_dc - dc;  // the decoder subtracts it
    last_dc = dc;
    const int size = std::bit_width(std::uint32_t(std::abs(diff)));
    const Code c = (luma ? dc_luma_codes : dc_chroma_codes)[std::size_t(size)];
    bw.put(c.bits, c.length);
    if (size > 0) bw.put(std::uint32_t(diff > 0 ? diff : diff + (1 << size) - 1), size);
    // Non-zero levels in scan order as a bit mask, walked without a branch per coefficient.
    std::uint64_t nonzero = scan_order_mask(raster_nonzero(q)) & ~std::uint64_t(1);
    // Each pass takes the lowest remaining scan index and clears it. Bit 0 was masked off because
    // scan 0 is the DC, which is already coded.
    for (int last = 0; nonzero != 0; nonzero &= nonzero - 1) {
      const int i = std::countr_zero(nonzero);
      // last starts at the DC, so a first AC at scan 1 has run 0. Non-zero levels at scan 1 and 4
      // give runs 0 and 2.
      const int run = i - last - 1;
      last = i;
      // The clamp keeps level + 2048 within the 12-bit escape field, 0..4095.
      const std::int32_t level = std::clamp(q[zigzag[i]], -2048, 2047);
      // A length of 0 means (run, |level|) has no code of its own, and the 24-bit escape is used
      // instead. The escape packs its 6-bit code in bits 0..5, the run in bits 6..11 and level +
      // 2048 in bits 12..23. For a regular code, the sign bit sits just above the code because
      // bits are packed first bit lowest.
      const AcEncodeEntry& e = ac_encode(run, std::abs(level));
      if (e.length > 0)
        bw.put(e.bits | std::uint32_t(level < 0) << e.length, e.length + 1);
      else
        bw.put(ac_escape.bits | std::uint32_t(run) << 6 | std::uint32_t(level + 2048) << 12, 24);
    }
    // End of block is written for every block, even when it has no AC levels.
    bw.put(ac_end_of_block.bits, ac_end_of_block.length);
  }

 private:
  std::uint32_t reciprocal_[64];
};

// Last source row of the same field (or of the picture) for lines past the bottom.
inline int clamp_row(int row, int height, int parity_step, int parity) {
  // Below the bottom edge, rows repeat the last row of the same parity in two-field pictures. For
  // example, height 5 with parity 1 maps row 7 to 3. With height 1, parity 1 falls to -1, and the
  // result is clamped to row 0.
  if (row < height) return row;
  row = height - 1;
  if (parity_step == 2 && (row & 1) != parity) --row;
  return std::max(row, 0);
}

// Picture given as UYVY rows.
struct UyvySource {
  const std::uint8_t* p;
  std::ptrdiff_t stride;

  // UYVY stores each pixel pair as Cb, Y0, Cr, Y1, so luma sits at odd bytes 2x+1, Cb at 4p and Cr
  // at 4p+2. Columns past the width repeat the last column.
  void fetch(const Geometry& g, int field, int mbx, int mby, Macroblock<std::int16_t>& mb) const {
    const int step = g.two_fields ? 2 : 1;
    const int last_pair = g.width / 2 - 1;
    int rows[16];
    for (int k = 0; k < 16; ++k) rows[k] = clamp_row(g.frame_row(mby * 16 + k, field), g.height, step, field);
    const bool inside = mbx * 16 + 16 <= g.width;  // no column repeated at the right edge
    for (int k = 0; k < 16; ++k) {
      const std::uint8_t* line = p + rows[k] * stride;
      if (inside) {
        const std::uint8_t* from = line + mbx * 32 + 1;
        for (int i = 0; i < 16; ++i) mb.y[k * 16 + i] = from[2 * i];
      } else {
        for (int i = 0; i < 16; ++i) mb.y[k * 16 + i] = line[2 * std::min(mbx * 16 + i, g.width - 1) + 1];
      }
    }
    for (int k = 0; k < g.chroma_rows_per_mb(); ++k) {
      // For 4:2:0, chroma row k averages field rows 2k and 2k+1. For 4:2:2, a and b are the same
      // row, so (a+a+1)>>1 returns the sample unchanged.
      const std::uint8_t* a = p + rows[g.chroma == Chroma::yuv420 ? 2 * k : k] * stride;
      const std::uint8_t* b = g.chroma == Chroma::yuv420 ? p + rows[2 * k + 1] * stride : a;
      for (int j = 0; j < 8; ++j) {
        // Pairs past the right edge repeat the last pair. With width 20 and mbx 1, pairs 8..15
        // become 8, 9, 9, ...
        const int o = 4 * std::min(mbx * 8 + j, last_pair);
        mb.cb[k * 8 + j] = std::int16_t((a[o] + b[o] + 1) >> 1);
        mb.cr[k * 8 + j] = std::int16_t((a[o + 2] + b[o + 2] + 1) >> 1);
      }
    }
  }
};

// The camera head's 4:2:0 capture: per row 24 bytes per 16 pixels (16 Y, then Cb on even rows or Cr on
// odd rows for the 8 pixel pairs).
struct Capture420Source {
  const std::uint8_t* p;
  std::ptrdiff_t stride;

  // Each 16-pixel group takes 24 bytes of a row: luma at offsets 0..15 and chroma at 16..23. Cb
  // comes from even rows and Cr from odd rows, each clamped to rows of its own parity. Columns are
  // not clamped, and the field is ignored.
  void fetch(const Geometry& g, int, int mbx, int mby, Macroblock<std::int16_t>& mb) const {
    const std::uint8_t* group = p + mbx * 24;
    for (int k = 0; k < 16; ++k) {
      const std::uint8_t* line = group + clamp_row(mby * 16 + k, g.height, 1, 0) * stride;
      for (int i = 0; i < 16; ++i) mb.y[k * 16 + i] = line[i];
    }
    for (int k = 0; k < 8; ++k) {
      const std::uint8_t* cb = group + 16 + clamp_row(mby * 16 + 2 * k, g.height, 2, 0) * stride;
      const std::uint8_t* cr = group + 16 + clamp_row(mby * 16 + 2 * k + 1, g.height, 2, 1) * stride;
      for (int j = 0; j < 8; ++j) {
        mb.cb[k * 8 + j] = cb[j];
        mb.cr[k * 8 + j] = cr[j];
      }
    }
  }
};

void copy_block(const std::int16_t* from, int stride, std::int16_t* block) {
  for (int r = 0; r < 8; ++r) std::memcpy(block + 8 * r, from + r * stride, 8 * sizeof(std::int16_t));
}

// Codes the macroblock rows of one slice of one field (without the slice's length).
template <class Source>
void encode_slice(const Source& source, const Geometry& g, int field, int slice, const BlockEncoder& blocks,
                  BitWriter& bw) {
  Macroblock<std::int16_t> mb;
  alignas(32) std::int16_t b[64];
  const bool is422 = g.chroma == Chroma::yuv422;
  // A slice owns every slices_per_field-th macroblock row, starting at its own index, so slice 1
  // gets rows 1, 5, 9 and so on. The three DC predictors restart at 1024 at the start of each row.
  for (int mby = slice; mby < g.mb_rows(); mby += slices_per_field) {
    std::int32_t dc[3] = {1024, 1024, 1024};
    for (int mbx = 0; mbx < g.mb_cols(); ++mbx) {
      source.fetch(g, field, mbx, mby, mb);
      // Luma blocks go top-left, top-right, bottom-left, bottom-right: (q>>1)*128 steps down 8
      // rows of 16 samples. Cb and Cr follow, then a second Cb/Cr pair for 4:2:2.
      for (int q = 0; q < 4; ++q) {
        copy_block(mb.y + (q >> 1) * 128 + (q & 1) * 8, 16, b);
        blocks.encode(bw, b, dc[0], true);
      }
      for (int half = 0; half < (is422 ? 2 : 1); ++half) {
        copy_block(mb.cb + half * 64, 8, b);
        blocks.encode(bw, b, dc[1], false);
        copy_block(mb.cr + half * 64, 8, b);
        blocks.encode(bw, b, dc[2], false);
      }
    }
  }
  bw.flush();
}

std::size_t slice_bound(const Geometry& g, int slice) {
  // This counts the rows the slice owns; mb_rows 9 with slice 1 gives (8+3)/4 = 2. Every block is
  // sized at its worst case, with 8 more bytes on top.
  const int rows = std::max(0, (g.mb_rows() - slice + slices_per_field - 1) / slices_per_field);
  return std::size_t(rows) * std::size_t(g.mb_cols()) * std::size_t(g.blocks_per_mb()) * max_block_bytes + 8;
}

void put_le24(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
}

}  // namespace

// One buffer and one coded size per job, indexed by field * slices_per_field + slice. The buffers
// are kept between frames, so they only grow.
struct FrameEncoder::Scratch {
  std::vector<std::uint8_t> slices[2 * slices_per_field];
  std::size_t sizes[2 * slices_per_field] = {};
};

FrameEncoder::FrameEncoder() : scratch_(std::make_unique<Scratch>()) {}
FrameEncoder::~FrameEncoder() = default;

Result FrameEncoder::encode(const std::uint8_t* uyvy, std::ptrdiff_t stride, int width, int height,
                            const EncodeOptions& options, std::vector<std::uint8_t>& out) {
  // The magnitude of stride must cover a row of width/2 UYVY pairs. Quality 0..99 maps to
  // quantiser scale 100..1.
  if (!uyvy || !valid_dimensions(width, height) || width % 2 != 0 || std::abs(stride) < 2 * std::ptrdiff_t(width) ||
      options.quality < 0 || options.quality > 99)
    return Result::bad_argument;
  const Geometry g{options.chroma, width, height, options.two_fields};
  const QuantTable quant = quant_reciprocals(100 - options.quality);
  const BlockEncoder blocks(quant);
  const UyvySource source{uyvy, stride};
  Scratch& s = *scratch_;
  const int jobs = g.fields() * slices_per_field;
  const int threads = std::clamp(options.threads, 1, 8);
  // The pool is rebuilt only when the thread count changes. Otherwise its threads carry over
  // between frames.
  if (!pool_ || pool_->threads() != threads) pool_ = std::make_unique<WorkerPool>(threads);
  pool_->run(jobs, [&](int j) {
    std::vector<std::uint8_t>& buffer = s.slices[j];
    // Each job touches only its own buffer and size slot, so the jobs share no written state.
    const std::size_t bound = slice_bound(g, j % slices_per_field);
    if (buffer.size() < bound) buffer.resize(bound);
    BitWriter bw(buffer.data(), buffer.size());
    encode_slice(source, g, j / slices_per_field, j % slices_per_field, blocks, bw);
    s.sizes[j] = bw.size();
  });

  // Each stored slice length counts its own 3 length bytes. A length that does not fit 24 bits
  // rejects the frame.
  std::size_t total = header_size + trailer_size;
  for (int j = 0; j < jobs; ++j) {
    if (s.sizes[j] + 3 > 0xFFFFFF) return Result::bad_argument;  // a slice length has 24 bits
    total += s.sizes[j] + 3;
  }
  out.resize(total);
  std::uint8_t* p = out.data();
  p[0] = std::uint8_t(options.quality);
  p += header_size;
  // Bytes 1..3 of the header get the offset, from the start of out, of the first second-field
  // slice. A single-field frame gets single_field_offset instead.
  std::uint32_t second_field = single_field_offset;
  for (int j = 0; j < jobs; ++j) {
    if (j == slices_per_field) {
      second_field = std::uint32_t(p - out.data());
      if (second_field > 0xFFFFFF) return Result::bad_argument;
    }
    put_le24(p, std::uint32_t(s.sizes[j] + 3));
    std::memcpy(p + 3, s.slices[j].data(), s.sizes[j]);
    p += s.sizes[j] + 3;
  }
  put_le24(out.data() + 1, second_field);
  std::memset(p, 0, trailer_size);
  return Result::ok;
}

Result encode_uyvy(const std::uint8_t* uyvy, std::ptrdiff_t stride, int width, int height,
                   const EncodeOptions& options, std::vector<std::uint8_t>& out) {
  // A fresh encoder per call means no pool or scratch buffers are reused between calls.
  FrameEncoder encoder;
  return encoder.encode(uyvy, stride, width, height, options, out);
}

CoreResult encode_core(const CoreJob& job) {
  CoreResult result;
  // The capture layout takes 24 bytes per 16 pixels (1.5 bytes per pixel), and UYVY takes 2. The
  // source_size check requires the last row to end inside the source.
  const std::ptrdiff_t row_bytes = job.yuv420 ? std::ptrdiff_t(job.width) * 3 / 2 : std::ptrdiff_t(job.width) * 2;
  if (!job.source || !job.quant || (!job.output && job.output_capacity > 0) || !valid_dimensions(job.width, job.height) ||
      job.width % 16 != 0 || job.stride < row_bytes || job.first_slice < 0 || job.last_slice > 3 ||
      job.first_slice > job.last_slice ||
      job.source_size < std::size_t(job.height - 1) * std::size_t(job.stride) + std::size_t(row_bytes)) {
    result.result = Result::bad_argument;
    return result;
  }
  const Geometry g{job.yuv420 ? Chroma::yuv420 : Chroma::yuv422, job.width, job.height, false};
  const BlockEncoder blocks(*job.quant);
  std::size_t pos = 0;
  for (int s = job.first_slice; s <= job.last_slice; ++s) {
    // Once pos passes the capacity, start is pinned to the buffer end and room to 0, so later
    // slices get no writable space.
    std::uint8_t* start = job.output + std::min(pos, job.output_capacity);
    const std::size_t room = pos < job.output_capacity ? job.output_capacity - pos : 0;
    BitWriter bw(start, room);
    bw.put(0, 24);  // the length, filled in below
    if (job.yuv420) encode_slice(Capture420Source{job.source, job.stride}, g, 0, s, blocks, bw);
    else encode_slice(UyvySource{job.source, job.stride}, g, 0, s, blocks, bw);
    const std::size_t written = bw.size();
    // written includes the 24 reserved length bits. It is rounded up to a multiple of
    // core_slice_alignment, and the gap is zeroed as far as room allows.
    const std::size_t raw = (written + core_slice_alignment - 1) / core_slice_alignment * core_slice_alignment;
    if (written < room) std::memset(start + written, 0, std::min(raw, room) - written);
    if (room >= 3) put_le24(start, std::uint32_t(raw & 0xFFFFFF));
    result.slice_bytes[std::size_t(s)] = std::uint32_t(raw);
    pos += raw;
  }
  return result;
}

std::size_t trimmed_slice_length(const std::uint8_t* p, std::size_t raw) {
  // Removes trailing zero bytes back to the last non-zero byte, keeping one extra zero byte when
  // that byte has its top bit set. For example, "..., 0x90, 0, 0" keeps "0x90, 0", and "..., 0x12,
  // 0" keeps just "0x12". An all-zero slice gives 0.
  if (raw == 0 || p[raw - 1] != 0) return raw;
  for (std::size_t j = raw - 1; j-- > 0;)
    if (p[j] != 0) return j + (p[j] >= 0x80 ? 2 : 1);
  return 0;
}

}  // namespace speedhq
