// SpeedHQ 4:2:0 / 4:2:2 video codec: decoder to UYVY or planar, whole-frame encoder from UYVY, and the
// slice encoder of one camera-head encoder core.
//
// Frame layout (what travels in an NDI video frame with a SpeedHQ FourCC):
//   byte 0      quality 0..99; the quantiser matrix is scaled by 100 - quality
//   bytes 1-3   24-bit little-endian offset of the second field; 4 marks a frame of a single field
//   then        per field four slices back to back, each starting with its 24-bit little-endian length
//               (the length counts the whole slice including those three bytes)
//   last 4      zero (written by our encoders; decoders do not need it)
// Slice s of a field holds the macroblock rows s, s + 4, s + 8 ... of that field.
//
// Every entry point is thread-safe and keeps no state between calls (FrameEncoder keeps buffers only).
// Decoders treat their input as untrusted: a damaged frame gives an error or a damaged picture, and
// never a read or write outside the given buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace speedhq {

enum class Chroma : std::uint8_t { yuv420, yuv422 };

// FourCCs, first character in the lowest byte. Upper case for full streams, lower case for preview
// streams of the camera head; the bitstream is the same.
constexpr std::uint32_t make_fourcc(char a, char b, char c, char d) {
  return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
         std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}
constexpr std::uint32_t fourcc_shq0 = make_fourcc('S', 'H', 'Q', '0');  // 4:2:0
constexpr std::uint32_t fourcc_shq2 = make_fourcc('S', 'H', 'Q', '2');  // 4:2:2
// The chroma layout of "SHQ0", "SHQ2", "shq0" and "shq2"; nothing for any other code (alpha variants
// included: they are not supported).
std::optional<Chroma> chroma_of_fourcc(std::uint32_t fourcc);

constexpr std::size_t header_size = 4;
constexpr std::size_t trailer_size = 4;
constexpr std::uint32_t single_field_offset = 4;
constexpr int max_dimension = 16384;  // largest width or height either side accepts

enum class Result : std::uint8_t {
  ok,
  bad_argument,     // a size, stride, pointer or quality the call cannot work with
  bad_header,       // quality byte or field offset out of range
  bad_slice_table,  // slice lengths that do not fit the frame
  damaged_slice,    // a slice's bitstream is invalid or truncated; the picture is partly decoded
};
const char* describe(Result r);

// ---- Quantiser tables ----------------------------------------------------------------------------
// The default MPEG-2 intra matrix in raster order (entry 0 is not used by SpeedHQ).
extern const std::array<std::uint8_t, 64> intra_matrix;
// Reciprocal quantiser steps as an encoder core takes them: raster order, 19 fraction bits, entry 0
// 0x8000, every entry capped at 0x8000. scale = 100 - quality, 1..100.
using QuantTable = std::array<std::uint32_t, 64>;
QuantTable quant_reciprocals(int scale);

// ---- Decoder -------------------------------------------------------------------------------------
struct FrameInfo {
  int quality = 0;
  bool two_fields = false;             // both fields of an interlaced picture in one frame
  std::uint32_t second_field_offset = single_field_offset;
};
// Reads and checks the 4-byte header.
Result parse_header(std::span<const std::uint8_t> frame, FrameInfo& info);

// Decodes a frame of width x height pixels (for a single-field frame of interlaced video, the field's
// size) into UYVY (bytes U Y0 V Y1) rows of `stride` bytes. width must be even. 4:2:0 chroma is
// repeated on the two lines it covers. threads > 1 decodes slices in parallel on that many threads.
Result decode_uyvy(std::span<const std::uint8_t> frame, Chroma chroma, int width, int height,
                   std::uint8_t* out, std::ptrdiff_t stride, int threads = 1);

// Planar output: chroma planes are (width + 1) / 2 wide and, for 4:2:0, (height + 1) / 2 high.
struct Planes {
  std::uint8_t* y = nullptr;
  std::uint8_t* cb = nullptr;
  std::uint8_t* cr = nullptr;
  std::ptrdiff_t y_stride = 0;
  std::ptrdiff_t c_stride = 0;
};
Result decode_planar(std::span<const std::uint8_t> frame, Chroma chroma, int width, int height,
                     const Planes& out, int threads = 1);

namespace detail {
class WorkerPool;
}

// A decoder that keeps `threads` - 1 worker threads between frames (cheaper than starting them per
// frame); the same results as the functions above. One object per thread of use.
class FrameDecoder {
 public:
  explicit FrameDecoder(int threads = 1);
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;
  Result decode_uyvy(std::span<const std::uint8_t> frame, Chroma chroma, int width, int height,
                     std::uint8_t* out, std::ptrdiff_t stride);
  Result decode_planar(std::span<const std::uint8_t> frame, Chroma chroma, int width, int height,
                       const Planes& out);

 private:
  std::unique_ptr<detail::WorkerPool> pool_;
};

// ---- Whole-frame encoder (from UYVY) --------------------------------------------------------------
struct EncodeOptions {
  int quality = 90;                // 0..99
  Chroma chroma = Chroma::yuv422;  // 4:2:0 averages the chroma of line pairs (of each field)
  bool two_fields = false;         // code the picture as two interlaced fields in one frame
  int threads = 1;                 // slices coded in parallel (FrameEncoder keeps its threads)
};

// Keeps its scratch buffers between frames; one object per thread of use.
class FrameEncoder {
 public:
  FrameEncoder();
  ~FrameEncoder();
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;
  // Codes width x height pixels (width even) of UYVY rows `stride` bytes apart into `out`
  // (replaced): header, slices, trailer.
  Result encode(const std::uint8_t* uyvy, std::ptrdiff_t stride, int width, int height,
                const EncodeOptions& options, std::vector<std::uint8_t>& out);

 private:
  struct Scratch;
  std::unique_ptr<Scratch> scratch_;
  std::unique_ptr<detail::WorkerPool> pool_;
};

// One-shot form of FrameEncoder::encode.
Result encode_uyvy(const std::uint8_t* uyvy, std::ptrdiff_t stride, int width, int height,
                   const EncodeOptions& options, std::vector<std::uint8_t>& out);

// ---- Camera-head encoder core ----------------------------------------------------------------------
// Capture layouts a core reads:
//  - 4:2:2: UYVY words (Cb, Y0, Cr, Y1), `stride` bytes per row.
//  - 4:2:0: per row, each group of 16 pixels takes 24 bytes: the 16 Y bytes, then 8 chroma bytes, one
//    per pixel pair: Cb on even rows, Cr on odd rows.
struct CoreJob {
  const std::uint8_t* source = nullptr;  // the captured picture
  std::size_t source_size = 0;           // bytes readable at source
  int stride = 0;                        // bytes per source row
  int width = 0;                         // coded width: a multiple of 16 (4:2:2) or 64 (4:2:0)
  int height = 0;
  bool yuv420 = false;
  const QuantTable* quant = nullptr;     // the table slot the job names
  int first_slice = 0;                   // slices first..last (0..3) of the picture
  int last_slice = 3;
  std::uint8_t* output = nullptr;        // where the core writes its slices back to back
  std::size_t output_capacity = 0;       // the core's budget; nothing is written beyond it
};
// Output: each slice starts with its 24-bit length, then the bitstream, zero padding up to a multiple
// of `core_slice_alignment` bytes; the length field and slice_bytes both count the padded slice.
// Slice s + 1 starts slice_bytes[s] after slice s. A slice that does not fit the budget is still
// measured: slice_bytes then exceeds what was written. Slices outside the job report 0.
constexpr std::size_t core_slice_alignment = 16;
struct CoreResult {
  Result result = Result::ok;
  std::array<std::uint32_t, 4> slice_bytes{};
};
CoreResult encode_core(const CoreJob& job);
// Length of a core's slice of `raw` bytes without the zero padding after its code: it ends at the
// last non-zero byte, and a last byte of 0x80 or above keeps one zero byte after it.
std::size_t trimmed_slice_length(const std::uint8_t* slice, std::size_t raw);

}  // namespace speedhq
