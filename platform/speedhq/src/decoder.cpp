/*
 * Decodes SpeedHQ frames into UYVY or planar pictures. decode_frame checks the size and header,
 * then splits each field into four slice jobs with slice_table. A runner (threads started per
 * call, or the FrameDecoder's pool) runs decode_slice for each job. decode_slice reads blocks
 * through one shared BlockDecoder and hands each finished macroblock to a sink that writes it into
 * the caller's buffers. Each job stores its own Result, and the first non-ok one in job order is
 * returned.
 */
#include <speedhq/speedhq.h>

#include <algorithm>
#include <array>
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

std::optional<Chroma> chroma_of_fourcc(std::uint32_t fourcc) {
  // Clearing bit 5 of the first three bytes turns lower-case letters into upper case. The fourth
  // byte is left alone, so the digit still tells the layouts apart. Mixed case such as "sHq0"
  // matches too.
  const std::uint32_t upper = fourcc & ~std::uint32_t(0x202020);  // "shq" -> "SHQ"
  if (upper == fourcc_shq0) return Chroma::yuv420;
  if (upper == fourcc_shq2) return Chroma::yuv422;
  return std::nullopt;
}

const char* describe(Result r) {
  switch (r) {
    case Result::ok: return "ok";
    case Result::bad_argument: return "bad argument";
    case Result::bad_header: return "bad frame header";
    case Result::bad_slice_table: return "bad slice lengths";
    case Result::damaged_slice: return "damaged slice";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

Result parse_header(std::span<const std::uint8_t> frame, FrameInfo& info) {
  if (frame.size() < header_size) return Result::bad_header;
  info.quality = frame[0];
  // Quality 100 or more would give a quantiser scale of zero or less.
  if (info.quality >= 100) return Result::bad_header;
  const std::uint32_t offset = frame[1] | std::uint32_t(frame[2]) << 8 | std::uint32_t(frame[3]) << 16;
  // The offset must leave room for a 3-byte slice length inside the frame. In a 1000-byte frame,
  // offsets up to 996 pass: 4 and 996 mean one field, while 500 means two.
  if (offset + 3 >= frame.size()) return Result::bad_header;
  info.second_field_offset = offset;
  // An offset of 4, or one that points at the trailer, marks a frame of a single field.
  info.two_fields = offset != single_field_offset && offset != frame.size() - trailer_size;
  return Result::ok;
}

namespace {
using namespace detail;

std::uint32_t read_le24(const std::uint8_t* p) { return p[0] | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16; }

// One slice of one field. begin and end bound its bitstream within the frame, without the length
// field.
struct SliceJob {
  int field = 0;
  int slice = 0;
  std::size_t begin = 0;  // first bitstream byte (after the length)
  std::size_t end = 0;
};

// Splits the field [start, end) into its four slices; the last one runs to the end of the field.
bool slice_table(std::span<const std::uint8_t> frame, int field, std::size_t start, std::size_t end,
                 SliceJob* jobs) {
  // end - start >= 3 ensures the first slice's length can be read.
  if (end < start || end - start < 3 || end > frame.size()) return false;
  std::size_t offsets[slices_per_field + 1];
  offsets[0] = start;
  offsets[slices_per_field] = end;
  for (int s = 1; s < slices_per_field; ++s) {
    // Only the first three lengths are read. The fourth slice always runs to the field end, so its
    // own length field is never consulted.
    const std::uint32_t length = read_le24(frame.data() + offsets[s - 1]);
    offsets[s] = offsets[s - 1] + length;
    // Each length counts its own three bytes, so less than 3 is invalid. The next slice must also
    // leave 3 bytes for its length inside the field, which keeps every read_le24 and every job
    // inside the frame.
    if (length < 3 || offsets[s] > end - 3) return false;
  }
  for (int s = 0; s < slices_per_field; ++s) jobs[s] = {field, s, offsets[s] + 3, offsets[s + 1]};
  return true;
}

class BlockDecoder {
 public:
  // quant_ is kept in scan order so the decode loop can index it by the scan position i. At
  // quality 90 (scale 10), a matrix entry of 16 becomes 160.
  explicit BlockDecoder(int quality) {
    const int scale = 100 - quality;
    for (int i = 0; i < 64; ++i) quant_[i] = std::int32_t(intra_matrix[zigzag[i]]) * scale;
  }

  // Decodes one block into 8x8 pixels; false when the bitstream is invalid. `coef` is all zero on entry
  // and is left all zero (clearing only what was set is cheaper than clearing the block).
  bool decode(BitReader& br, std::int32_t& last_dc, bool luma, std::int32_t* coef, std::uint8_t* out,
              std::ptrdiff_t stride) const {
    // Raster positions written in this block, so that clear() can zero just those.
    std::uint8_t set[64];
    int set_count = 0;
    br.refill();
    // The lookup byte packs the code length in its low four bits and the bit size of the DC
    // difference above them. A byte of 0 marks a bit pattern that starts no valid code.
    const std::uint8_t dc_code = (luma ? dc_.luma : dc_.chroma)[br.peek(dc_lookup_bits)];
    if (dc_code == 0) return false;
    br.skip(dc_code & 15);
    const int size = dc_code >> 4;
    if (size > 0) {
      br.refill();
      const std::int32_t v = std::int32_t(br.read(size));
      // A size-bit value with its top bit set is positive; any other value v stands for v -
      // (2^size - 1). Example: size 3 with bits 010 gives 2 - 7 = -5, so last_dc rises by 5.
      last_dc -= (v >> (size - 1)) ? v : v - ((1 << size) - 1);  // the difference is subtracted
    }
    // last_dc carries over unclamped to the next block of the same component; only the stored
    // coefficient is clamped to idct_put's range.
    coef[0] = std::clamp(last_dc, -2048, 2047);
    // Bit 0 of both masks starts set because the DC is always written.
    unsigned rows = 1, columns = 1;
    // i is the scan position, 0 for the DC. Each run moves it on to the next coded coefficient.
    for (int i = 0;;) {
      br.refill();
      const AcDecodeEntry* e = &ac_.primary[br.peek(ac_primary_bits)];
      // Codes longer than the primary lookup need a second lookup on the bits that follow, indexed
      // from the base the entry names.
      if (e->kind == AcKind::secondary) {
        br.skip(ac_primary_bits);
        e = &ac_.secondary[e->secondary + br.peek(ac_secondary_bits)];
      }
      std::int32_t level;
      switch (e->kind) {
        case AcKind::coefficient:
          br.skip(e->length);
          i += e->run;
          level = e->level;
          break;
        case AcKind::coefficient_sign_next:
          br.skip(e->length);
          i += e->run;
          level = br.read(1) ? -e->level : e->level;
          break;
        case AcKind::escape:
          br.skip(ac_escape.length);
          // Escape: a 6-bit run stored minus one, then a 12-bit level offset by 2048, giving
          // -2048..2047.
          i += std::int32_t(br.read(6)) + 1;
          level = std::int32_t(br.read(12)) - 2048;
          break;
        case AcKind::end_of_block:
          br.skip(ac_end_of_block.length);
          idct_put(coef, rows, columns, out, stride);
          clear(coef, set, set_count);
          // A block that parsed only by reading the zero bits past the end of the slice counts as
          // damaged.
          return !br.past_end();
        default:
          clear(coef, set, set_count);
          return false;
      }
      // Checked before zigzag[i], so a long run cannot index outside the 64 entries.
      if (i > 63) {
        clear(coef, set, set_count);
        return false;
      }
      const int pos = zigzag[i];
      set[set_count++] = std::uint8_t(pos);  // at most 63: every coefficient advances i
      // level * quant fits in 32 bits: escape levels are at most 2048 in size, matrix entries are
      // below 256 and the scale is at most 100. The shift drops four fraction bits, rounding
      // negatives down.
      coef[pos] = std::clamp((level * quant_[i]) >> 4, -2048, 2047);
      // Records the coefficient's row and column so idct_put can skip the empty ones.
      rows |= 1u << (pos >> 3);
      columns |= 1u << (pos & 7);
    }
  }

 private:
  static void clear(std::int32_t* coef, const std::uint8_t* set, int count) {
    // The DC slot is written for every block, so it is cleared unconditionally.
    coef[0] = 0;
    for (int k = 0; k < count; ++k) coef[set[k]] = 0;
  }

  std::int32_t quant_[64];
  const AcDecodeTables& ac_ = ac_decode_tables();
  const DcDecodeTables& dc_ = dc_decode_tables();
};

// Decodes the macroblocks of one slice and hands each to the sink.
template <class Sink>
Result decode_slice(const BlockDecoder& blocks, std::span<const std::uint8_t> frame, const SliceJob& job,
                    const Geometry& g, const Sink& sink) {
  // The reader sees only this slice's bytes, so a damaged slice cannot read into its neighbour.
  BitReader br(frame.data() + job.begin, job.end - job.begin);
  Macroblock<std::uint8_t> mb;
  // Zeroed once here; decode() returns it to all zero after each block.
  alignas(32) std::int32_t c[64] = {};
  const bool is422 = g.chroma == Chroma::yuv422;
  // Slice s takes macroblock rows s, s + 4, s + 8 ... of its field, so no two slices of a field
  // share a row.
  for (int mby = job.slice; mby < g.mb_rows(); mby += slices_per_field) {
    // The luma, Cb and Cr predictors restart at 1024 at the start of each macroblock row. That is
    // a flat 128 under the DC = 8 v convention.
    std::int32_t dc[3] = {1024, 1024, 1024};
    for (int mbx = 0; mbx < g.mb_cols(); ++mbx) {
      // Four luma blocks of the 16-wide buffer: top-left at 0, top-right at 8, then bottom-left at
      // 128 (row 8) and bottom-right at 136. One Cb and one Cr block follow.
      bool ok = blocks.decode(br, dc[0], true, c, mb.y, 16) && blocks.decode(br, dc[0], true, c, mb.y + 8, 16) &&
                blocks.decode(br, dc[0], true, c, mb.y + 128, 16) &&
                blocks.decode(br, dc[0], true, c, mb.y + 136, 16) && blocks.decode(br, dc[1], false, c, mb.cb, 8) &&
                blocks.decode(br, dc[2], false, c, mb.cr, 8);
      // 4:2:2 adds a second Cb and Cr block after the first pair, for chroma rows 8..15 of the
      // macroblock.
      if (ok && is422)
        ok = blocks.decode(br, dc[1], false, c, mb.cb + 64, 8) && blocks.decode(br, dc[2], false, c, mb.cr + 64, 8);
      // Macroblocks already handed to the sink stay written. The rest of this slice's rows are
      // left as they were in the output.
      if (!ok) return Result::damaged_slice;
      sink(g, job.field, mbx, mby, mb);
    }
  }
  return Result::ok;
}

// One line of a macroblock as UYVY: U Y0 V Y1 for each of `pairs` pixel pairs.
inline void interleave_line(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int pairs,
                            std::uint8_t* d) {
#if defined(__SSE2__)
  // Full 16-pixel rows: unpacking Cb with Cr gives Cb Cr byte pairs, and unpacking those with the
  // luma bytes gives U Y0 V Y1 order across 32 bytes.
  if (pairs == 8) {
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i chroma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(chroma, luma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi8(chroma, luma));
    return;
  }
#endif
  // Used for right-edge macroblocks with fewer than eight pairs, and for builds without SSE2.
  for (int p = 0; p < pairs; ++p) {
    d[4 * p] = cb[p];
    d[4 * p + 1] = y[2 * p];
    d[4 * p + 2] = cr[p];
    d[4 * p + 3] = y[2 * p + 1];
  }
}

struct UyvySink {
  std::uint8_t* out;
  std::ptrdiff_t stride;
  void operator()(const Geometry& g, int field, int mbx, int mby, const Macroblock<std::uint8_t>& mb) const {
    // Clips the rightmost macroblock. For width 1000, mbx 62 has 8 pixels left, so it writes 4
    // pairs.
    const int pairs = std::min(8, (g.width - mbx * 16) / 2);
    const int chroma_shift = g.chroma == Chroma::yuv420 ? 1 : 0;
    for (int k = 0; k < 16; ++k) {
      const int row = g.frame_row(mby * 16 + k, field);
      // Stops at the first row at or past height, so the last macroblock row is cut at the
      // picture's bottom.
      if (row >= g.height) break;
      // In 4:2:0, chroma row k / 2 serves luma rows k and k + 1, so each chroma line is repeated
      // on two output lines.
      const int c = (k >> chroma_shift) * 8;
      // Each macroblock covers 16 pixels of 2 bytes, hence 32 bytes per mbx.
      interleave_line(mb.y + k * 16, mb.cb + c, mb.cr + c, pairs, out + row * stride + mbx * 32);
    }
  }
};

struct PlanarSink {
  Planes planes;
  void operator()(const Geometry& g, int field, int mbx, int mby, const Macroblock<std::uint8_t>& mb) const {
    // The same right-edge clipping as UyvySink, applied separately to the luma and chroma plane
    // widths.
    const int luma_width = std::min(16, g.width - mbx * 16);
    const int chroma_width = std::min(8, g.chroma_width() - mbx * 8);
    for (int k = 0; k < 16; ++k) {
      const int row = g.frame_row(mby * 16 + k, field);
      if (row >= g.height) break;
      std::memcpy(planes.y + row * planes.y_stride + mbx * 16, mb.y + k * 16, std::size_t(luma_width));
    }
    // Chroma rows go through the same field mapping as luma, bounded by the chroma height.
    for (int k = 0; k < g.chroma_rows_per_mb(); ++k) {
      const int row = g.frame_row(mby * g.chroma_rows_per_mb() + k, field);
      if (row >= g.chroma_height()) break;
      std::memcpy(planes.cb + row * planes.c_stride + mbx * 8, mb.cb + k * 8, std::size_t(chroma_width));
      std::memcpy(planes.cr + row * planes.c_stride + mbx * 8, mb.cr + k * 8, std::size_t(chroma_width));
    }
  }
};

// `run(count, job)` runs the slice jobs, on one thread or several.
template <class Sink, class Runner>
Result decode_frame(std::span<const std::uint8_t> frame, Chroma chroma, int width, int height, const Sink& sink,
                    const Runner& run) {
  if (!valid_dimensions(width, height)) return Result::bad_argument;
  FrameInfo info;
  if (Result r = parse_header(frame, info); r != Result::ok) return r;
  const Geometry g{chroma, width, height, info.two_fields};
  SliceJob jobs[2 * slices_per_field];
  if (info.two_fields) {
    // Field 0 runs from the header to the second field offset. Field 1 runs from there to the end
    // of the frame, trailer included.
    if (!slice_table(frame, 0, header_size, info.second_field_offset, jobs) ||
        !slice_table(frame, 1, info.second_field_offset, frame.size(), jobs + slices_per_field))
      return Result::bad_slice_table;
  } else if (!slice_table(frame, 0, header_size, frame.size(), jobs)) {
    return Result::bad_slice_table;
  }
  // Built once and shared by every slice job. decode() is const and keeps its per-block state in
  // its arguments.
  const BlockDecoder blocks(info.quality);
  // Each job writes only its own entry, and entries for jobs that do not run stay ok. They are
  // read only after run returns, so run must finish every job before returning.
  std::array<Result, 2 * slices_per_field> results{};
  run(g.fields() * slices_per_field,
      [&](int i) { results[std::size_t(i)] = decode_slice(blocks, frame, jobs[i], g, sink); });
  // Every slice has been decoded by this point; the first failure in field-then-slice order is the
  // one reported.
  for (Result r : results)
    if (r != Result::ok) return r;
  return Result::ok;
}

bool uyvy_arguments_fit(std::uint8_t* out, int width, std::ptrdiff_t stride) {
  // The stride is compared by magnitude, so negative strides pass. Each pixel takes 2 bytes.
  return out != nullptr && width % 2 == 0 && std::abs(stride) >= 2 * std::ptrdiff_t(width);
}

bool planar_arguments_fit(const Planes& out, int width) {
  // Chroma rows need (width + 1) / 2 bytes. Height is left to valid_dimensions in decode_frame.
  return out.y && out.cb && out.cr && std::abs(out.y_stride) >= width && std::abs(out.c_stride) >= (width + 1) / 2;
}

auto threads_started_per_call(int threads) {
  // The threads live only for this call.
  return [threads](int count, const SliceJobFn& job) { run_parallel(count, threads, job); };
}

}  // namespace

Result decode_uyvy(std::span<const std::uint8_t> frame, Chroma chroma, int width, int height, std::uint8_t* out,
                   std::ptrdiff_t stride, int threads) {
  if (!uyvy_arguments_fit(out, width, stride)) return Result::bad_argument;
  return decode_frame(frame, chroma, width, height, UyvySink{out, stride}, threads_started_per_call(threads));
}

Result decode_planar(std::span<const std::uint8_t> frame, Chroma chroma, int width, int height, const Planes& out,
                     int threads) {
  if (!planar_arguments_fit(out, width)) return Result::bad_argument;
  return decode_frame(frame, chroma, width, height, PlanarSink{out}, threads_started_per_call(threads));
}

// The thread count is clamped to 1..8: 16 gives 8 and 0 gives 1.
FrameDecoder::FrameDecoder(int threads) : pool_(std::make_unique<WorkerPool>(std::clamp(threads, 1, 8))) {}
FrameDecoder::~FrameDecoder() = default;

Result FrameDecoder::decode_uyvy(std::span<const std::uint8_t> frame, Chroma chroma, int width, int height,
                                 std::uint8_t* out, std::ptrdiff_t stride) {
  if (!uyvy_arguments_fit(out, width, stride)) return Result::bad_argument;
  // Same as the free decode_uyvy, except that slices run on the pool this object keeps.
  return decode_frame(frame, chroma, width, height, UyvySink{out, stride},
                      [this](int count, const SliceJobFn& job) { pool_->run(count, job); });
}

Result FrameDecoder::decode_planar(std::span<const std::uint8_t> frame, Chroma chroma, int width, int height,
                                   const Planes& out) {
  if (!planar_arguments_fit(out, width)) return Result::bad_argument;
  return decode_frame(frame, chroma, width, height, PlanarSink{out},
                      [this](int count, const SliceJobFn& job) { pool_->run(count, job); });
}

}  // namespace speedhq
