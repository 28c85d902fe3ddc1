// Our encoder against our decoder, the frame layout, argument checks and the encoder cores.
#include <gtest/gtest.h>
#include <speedhq/speedhq.h>

#include <cstring>

#include "tables.h"
#include "test_util.h"

namespace speedhq {
namespace {

using test::PlanarFrame;

// Each case pins entries 0, 1, 2, 3 and 63 of the reciprocal table for one scale. Entry 0 stays
// 32768 at every scale, while the others fall roughly as one over the scale: entry 1 goes from
// 32768 at scale 1 to 16384 at scale 2, 655 at scale 50 and 328 at scale 100.
TEST(SpeedhqTables, ReciprocalTablesFollowTheMatrix) {
  struct Case {
    int scale;
    std::uint32_t e0, e1, e2, e3, e63;
  };
  for (const Case c : {Case{1, 32768, 32768, 27594, 23831, 6317}, Case{2, 32768, 16384, 13797, 11916, 3158},
                       Case{50, 32768, 655, 552, 477, 126}, Case{100, 32768, 328, 276, 238, 63}}) {
    const QuantTable t = quant_reciprocals(c.scale);
    EXPECT_EQ(t[0], c.e0) << c.scale;
    EXPECT_EQ(t[1], c.e1) << c.scale;
    EXPECT_EQ(t[2], c.e2) << c.scale;
    EXPECT_EQ(t[3], c.e3) << c.scale;
    EXPECT_EQ(t[63], c.e63) << c.scale;
  }
}

// Walks scales 2..100 in order and keeps the previous table, so every entry must stay at or below
// 0x8000 and must never rise as the scale grows. Entry 0 is held at exactly 0x8000 for all of
// these scales.
TEST(SpeedhqTables, ReciprocalsNeverExceedTheCapAndFallWithTheScale) {
  QuantTable previous = quant_reciprocals(1);
  for (int scale = 2; scale <= 100; ++scale) {
    const QuantTable t = quant_reciprocals(scale);
    EXPECT_EQ(t[0], 0x8000u);
    for (int i = 1; i < 64; ++i) {
      EXPECT_LE(t[i], 0x8000u);
      EXPECT_LE(t[i], previous[i]) << "scale " << scale << " entry " << i;
    }
    previous = t;
  }
  EXPECT_EQ(quant_reciprocals(0), quant_reciprocals(1));  // a scale below 1 is taken as 1
}

TEST(SpeedhqTables, CodeTablesArePrefixFreeAndZigzagIsAPermutation) {
  EXPECT_NO_THROW(detail::ac_decode_tables());  // building them checks that no code prefixes another
  EXPECT_NO_THROW(detail::dc_decode_tables());
  // The zigzag table must be a permutation of 0..63, so each scan position picks exactly one
  // coefficient; counting the hits per index catches both repeats and gaps.
  std::array<int, 64> seen{};
  for (int i = 0; i < 64; ++i) ++seen[detail::zigzag[i]];
  for (int n : seen) EXPECT_EQ(n, 1);
  // Spot checks: scan position 2 is coefficient 8, and the last position maps to itself.
  EXPECT_EQ(detail::zigzag[2], 8);
  EXPECT_EQ(detail::zigzag[63], 63);
}

// Both fourcc constants are pinned to fixed values. chroma_of_fourcc maps the lower-case codes
// built by make_fourcc to 4:2:0 and 4:2:2, and gives no chroma for a different digit or an
// unrelated code.
TEST(SpeedhqFourcc, MapsFullAndPreviewCodes) {
  EXPECT_EQ(fourcc_shq0, 0x30514853u);
  EXPECT_EQ(fourcc_shq2, 0x32514853u);
  EXPECT_EQ(chroma_of_fourcc(make_fourcc('s', 'h', 'q', '0')), Chroma::yuv420);
  EXPECT_EQ(chroma_of_fourcc(make_fourcc('s', 'h', 'q', '2')), Chroma::yuv422);
  EXPECT_EQ(chroma_of_fourcc(make_fourcc('S', 'H', 'Q', '7')), std::nullopt);
  EXPECT_EQ(chroma_of_fourcc(make_fourcc('U', 'Y', 'V', 'Y')), std::nullopt);
}

// Decodes into a freshly zeroed PlanarFrame. A failed decode is recorded as a test failure, but
// the frame is still returned, so later comparisons run on whatever was written.
PlanarFrame decode_planes(std::span<const std::uint8_t> frame, Chroma chroma, int w, int h, int threads = 1) {
  PlanarFrame out(w, h, chroma);
  EXPECT_EQ(decode_planar(frame, chroma, w, h, out.planes(), threads), Result::ok);
  return out;
}

// One round-trip case: picture size, chroma layout, whether the frame is coded as two fields, the
// encoder quality, and the lowest PSNR in dB that the decoded planes may reach against the source.
struct RoundTrip {
  int width, height;
  Chroma chroma;
  bool two_fields;
  int quality;
  double min_psnr;
};

class SpeedhqRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(SpeedhqRoundTrip, DecodesWhatWeEncode) {
  const RoundTrip c = GetParam();
  const auto uyvy = test::make_uyvy(c.width, c.height, 7);
  // The reference planes come from the same UYVY with the same chroma layout and field flag the
  // encoder gets, so the PSNR compares like with like.
  const PlanarFrame source = test::planes_of_uyvy(uyvy, c.width, c.height, c.chroma, c.two_fields);
  std::vector<std::uint8_t> frame;
  // Options are given positionally as quality, chroma, the two-field flag and the thread count.
  ASSERT_EQ(encode_uyvy(uyvy.data(), c.width * 2, c.width, c.height, {c.quality, c.chroma, c.two_fields, 1}, frame),
            Result::ok);
  FrameInfo info;
  ASSERT_EQ(parse_header(frame, info), Result::ok);
  EXPECT_EQ(info.quality, c.quality);
  EXPECT_EQ(info.two_fields, c.two_fields);
  // Every encoded frame must end in four zero bytes; camera_frame appends the same tail.
  EXPECT_EQ(std::memcmp(frame.data() + frame.size() - 4, "\0\0\0\0", 4), 0);

  const PlanarFrame decoded = decode_planes(frame, c.chroma, c.width, c.height);
  EXPECT_GE(test::psnr(source, decoded), c.min_psnr);

  // The UYVY output carries the same samples, chroma repeated on the lines it covers.
  const std::ptrdiff_t stride = c.width * 2 + 6;
  // The row stride is six bytes wider than a UYVY row of 2 bytes per pixel, so a decoder that
  // assumed tightly packed rows would misplace every row after the first.
  std::vector<std::uint8_t> out(std::size_t(stride) * c.height);
  ASSERT_EQ(decode_uyvy(frame, c.chroma, c.width, c.height, out.data(), stride), Result::ok);
  int mismatches = 0;
  for (int r = 0; r < c.height; ++r) {
    int crow = r;
    // Maps an image row to the chroma row that covers it. Progressive 4:2:0 shares one chroma row
    // between rows 2k and 2k+1. Two-field 4:2:0 pairs rows of the same field, e.g. rows 5 and 7
    // both take chroma row 2*(5/4)+1 = 3. 4:2:2 keeps one chroma row per image row.
    if (c.chroma == Chroma::yuv420) crow = c.two_fields ? 2 * (r / 4) + r % 2 : r / 2;
    for (int x = 0; x < c.width; ++x) {
      // In each UYVY pixel pair, byte 0 holds Cb for even x and Cr for odd x, and byte 1 holds
      // luma; both pixels of a pair read chroma column x/2.
      const std::uint8_t* px = &out[std::size_t(r) * stride + std::size_t(x) * 2];
      const std::size_t ci = std::size_t(crow) * decoded.chroma_width() + x / 2;
      mismatches += px[1] != decoded.y[std::size_t(r) * c.width + x];
      mismatches += px[0] != (x % 2 == 0 ? decoded.cb[ci] : decoded.cr[ci]);
    }
  }
  EXPECT_EQ(mismatches, 0);

  // Bottom-up rows (a negative stride from the last row) give the same picture upside down.
  std::vector<std::uint8_t> flipped(out.size());
  // Starting at the last row with a negative stride writes image row 0 into the bottom buffer row,
  // so row r of out must equal row height-1-r of flipped.
  ASSERT_EQ(decode_uyvy(frame, c.chroma, c.width, c.height, flipped.data() + (c.height - 1) * stride, -stride),
            Result::ok);
  for (int r = 0; r < c.height; ++r)
    ASSERT_EQ(std::memcmp(&out[std::size_t(r) * stride], &flipped[std::size_t(c.height - 1 - r) * stride],
                          std::size_t(c.width) * 2),
              0);
}

// The cases cover both chroma layouts, qualities from 0 to 99, sizes that are not macroblock
// multiples, and two-field coding, including an odd height for 4:2:0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SpeedhqRoundTrip,
    ::testing::Values(RoundTrip{64, 48, Chroma::yuv422, false, 90, 38}, RoundTrip{64, 48, Chroma::yuv420, false, 90, 37},
                      RoundTrip{640, 360, Chroma::yuv422, false, 99, 45}, RoundTrip{640, 360, Chroma::yuv420, false, 50, 30},
                      RoundTrip{720, 540, Chroma::yuv422, false, 0, 20},  // the coarsest table
                      RoundTrip{90, 37, Chroma::yuv422, false, 80, 33},   // partial macroblocks right and below
                      RoundTrip{2, 1, Chroma::yuv420, false, 90, 30},     // smallest picture
                      RoundTrip{320, 180, Chroma::yuv422, true, 90, 36}, RoundTrip{320, 181, Chroma::yuv420, true, 90, 35}));

// Four encoder threads must produce output byte for byte identical to one thread, and four decode
// threads the same pixels, for progressive and two-field frames alike.
TEST(SpeedhqThreads, ParallelSlicesGiveTheSameBytes) {
  const int w = 352, h = 288;
  const auto uyvy = test::make_uyvy(w, h, 3);
  for (bool fields : {false, true}) {
    std::vector<std::uint8_t> one, four;
    ASSERT_EQ(encode_uyvy(uyvy.data(), w * 2, w, h, {85, Chroma::yuv422, fields, 1}, one), Result::ok);
    ASSERT_EQ(encode_uyvy(uyvy.data(), w * 2, w, h, {85, Chroma::yuv422, fields, 4}, four), Result::ok);
    EXPECT_EQ(one, four);
    std::vector<std::uint8_t> a(std::size_t(w) * h * 2), b(a.size()), c(a.size());
    ASSERT_EQ(decode_uyvy(one, Chroma::yuv422, w, h, a.data(), w * 2, 1), Result::ok);
    ASSERT_EQ(decode_uyvy(one, Chroma::yuv422, w, h, b.data(), w * 2, 4), Result::ok);
    EXPECT_EQ(a, b);
    FrameDecoder decoder(3);
    for (int round = 0; round < 3; ++round) {  // the pool's threads serve frame after frame
      // The buffer is cleared each round, so a reused FrameDecoder that skipped any part of the
      // picture would leave zeros and fail the comparison.
      std::fill(c.begin(), c.end(), 0);
      ASSERT_EQ(decoder.decode_uyvy(one, Chroma::yuv422, w, h, c.data(), w * 2), Result::ok);
      EXPECT_EQ(a, c);
    }
  }
}

// Covers the encoder's checks (odd width, stride below width*2, quality 100, null source) and the
// decoder's (stride below width*2, odd or zero width, height above max_dimension, null output).
// Each must return bad_argument.
TEST(SpeedhqArguments, RefusesWhatItCannotWorkWith) {
  const auto uyvy = test::make_uyvy(32, 16, 1);
  std::vector<std::uint8_t> frame, out(32 * 16 * 2);
  EXPECT_EQ(encode_uyvy(uyvy.data(), 64, 31, 16, {}, frame), Result::bad_argument);   // odd width
  EXPECT_EQ(encode_uyvy(uyvy.data(), 60, 32, 16, {}, frame), Result::bad_argument);   // stride too small
  EXPECT_EQ(encode_uyvy(uyvy.data(), 64, 32, 16, {100}, frame), Result::bad_argument);  // quality
  EXPECT_EQ(encode_uyvy(nullptr, 64, 32, 16, {}, frame), Result::bad_argument);
  ASSERT_EQ(encode_uyvy(uyvy.data(), 64, 32, 16, {}, frame), Result::ok);
  EXPECT_EQ(decode_uyvy(frame, Chroma::yuv422, 32, 16, out.data(), 62), Result::bad_argument);
  EXPECT_EQ(decode_uyvy(frame, Chroma::yuv422, 31, 16, out.data(), 64), Result::bad_argument);
  EXPECT_EQ(decode_uyvy(frame, Chroma::yuv422, 0, 16, out.data(), 64), Result::bad_argument);
  EXPECT_EQ(decode_uyvy(frame, Chroma::yuv422, 32, max_dimension + 1, out.data(), 64), Result::bad_argument);
  EXPECT_EQ(decode_uyvy(frame, Chroma::yuv422, 32, 16, nullptr, 64), Result::bad_argument);
}

// The cases show the layout the decoder checks. Byte 0 is the quality, and bytes 1..3 hold a
// 24-bit little-endian field offset. Each slice starts with a 24-bit length that counts its own
// three bytes, so a length of 2 is too short.
TEST(SpeedhqHeader, DamagedHeadersAndSliceTablesAreRefused) {
  const auto uyvy = test::make_uyvy(64, 64, 2);
  std::vector<std::uint8_t> good;
  ASSERT_EQ(encode_uyvy(uyvy.data(), 128, 64, 64, {}, good), Result::ok);
  // Reads the first slice's 24-bit little-endian length from bytes 4..6; the second slice
  // therefore starts at byte 4 + slice0.
  const std::uint32_t slice0 = good[4] | good[5] << 8 | good[6] << 16;
  struct Case {
    const char* what;
    std::size_t at;
    int bytes;  // little-endian value of this many bytes written at `at`
    std::uint32_t value;
    Result expected;
  };
  const Case cases[] = {
      {"quality 100", 0, 1, 100, Result::bad_header},
      {"field offset past the end", 1, 3, std::uint32_t(good.size()), Result::bad_header},
      {"first slice shorter than its length field", 4, 3, 2, Result::bad_slice_table},
      {"first slice past the end", 4, 3, std::uint32_t(good.size()), Result::bad_slice_table},
      {"second slice shorter than its length field", 4 + slice0, 3, 0, Result::bad_slice_table},
  };
  std::vector<std::uint8_t> out(64 * 64 * 2);
  for (const Case& c : cases) {
    std::vector<std::uint8_t> f = good;
    // Writes c.value over c.bytes bytes at c.at, lowest byte first, on a fresh copy of the good
    // frame so the cases never stack.
    for (int i = 0; i < c.bytes; ++i) f[c.at + std::size_t(i)] = std::uint8_t(c.value >> (8 * i));
    EXPECT_EQ(decode_uyvy(f, Chroma::yuv422, 64, 64, out.data(), 128), c.expected) << c.what;
  }
  // Frames cut to 0, 3, 4 or 7 bytes stop inside the header or inside the first slice's length
  // field, and none of them may decode as ok.
  for (std::size_t size : {0, 3, 4, 7}) {
    std::vector<std::uint8_t> f(good.begin(), good.begin() + std::ptrdiff_t(size));
    EXPECT_NE(decode_uyvy(f, Chroma::yuv422, 64, 64, out.data(), 128), Result::ok) << size;
  }
  // A slice whose bitstream stops early decodes as far as it goes and reports the damage.
  std::vector<std::uint8_t> cut = good;
  // Zeroes the first slice from 20 bytes past its length field to its end. The header and slice
  // table stay intact, so only the bitstream is damaged.
  std::memset(cut.data() + 4 + 3 + 20, 0, slice0 - 3 - 20);
  EXPECT_EQ(decode_uyvy(cut, Chroma::yuv422, 64, 64, out.data(), 128), Result::damaged_slice);
}

// The camera head's cores code the same slices as the whole-frame encoder, wherever they sit.
struct CoreCase {
  Chroma chroma;
  int width, height, cores;
};
class SpeedhqCores : public ::testing::TestWithParam<CoreCase> {};

// The camera path encodes each slice range on its own core into a fixed budget and then trims it.
// Decoded, it must match the whole-frame encoder sample for sample.
TEST_P(SpeedhqCores, TrimmedCoreSlicesDecodeLikeTheWholeFrame) {
  const CoreCase c = GetParam();
  const auto uyvy = test::make_uyvy(c.width, c.height, 11);
  const PlanarFrame planes = test::planes_of_uyvy(uyvy, c.width, c.height, c.chroma);
  const test::Capture capture = test::capture_of(uyvy, planes);
  // Starting at -1 means the check below also fails if camera_frame never writes the overflow
  // count.
  int overflows = -1;
  const auto frame = test::camera_frame(capture.job, 80, c.cores, &overflows);
  EXPECT_EQ(overflows, 0);
  ASSERT_FALSE(frame.empty());

  std::vector<std::uint8_t> whole;
  ASSERT_EQ(encode_uyvy(uyvy.data(), c.width * 2, c.width, c.height, {80, c.chroma}, whole), Result::ok);
  EXPECT_LE(frame.size(), whole.size() + 4);  // trimming leaves at most one zero byte per slice
  const PlanarFrame a = decode_planes(frame, c.chroma, c.width, c.height);
  const PlanarFrame b = decode_planes(whole, c.chroma, c.width, c.height);
  // psnr returns 99 only when every sample matches, so this demands identical pictures.
  EXPECT_EQ(test::psnr(a, b), 99);
}

// Core counts of 1, 2 and 4 give each core four, two or one slices (4 / cores), across both chroma
// layouts and several sizes.
INSTANTIATE_TEST_SUITE_P(Layouts, SpeedhqCores,
                         ::testing::Values(CoreCase{Chroma::yuv422, 1920, 540, 4}, CoreCase{Chroma::yuv422, 720, 480, 2},
                                           CoreCase{Chroma::yuv422, 640, 360, 1}, CoreCase{Chroma::yuv420, 1280, 720, 4},
                                           CoreCase{Chroma::yuv420, 640, 360, 1}, CoreCase{Chroma::yuv420, 320, 180, 2}));

// Scale 1 is the table with the largest reciprocals, and here the four slices together need more
// than the 4096-byte capacity. The core must stop writing at the capacity, still report each
// slice's full size, and leave the 64 guard bytes of 0xA5 untouched.
TEST(SpeedhqCoreOutput, StaysInsideItsBudgetAndReportsTheRealSize) {
  const int w = 256, h = 64;
  const auto uyvy = test::make_uyvy(w, h, 5);
  const QuantTable table = quant_reciprocals(1);
  std::vector<std::uint8_t> area(4096 + 64, 0xA5);
  CoreJob job;
  job.source = uyvy.data();
  job.source_size = uyvy.size();
  job.stride = w * 2;
  job.width = w;
  job.height = h;
  job.quant = &table;
  job.first_slice = 0;
  job.last_slice = 3;
  job.output = area.data();
  job.output_capacity = 4096;
  const CoreResult r = encode_core(job);
  ASSERT_EQ(r.result, Result::ok);
  std::size_t total = 0;
  for (auto n : r.slice_bytes) {
    // Each reported slice size is a whole number of core_slice_alignment units.
    EXPECT_EQ(n % core_slice_alignment, 0u);
    total += n;
  }
  EXPECT_GT(total, 4096u);
  for (std::size_t i = 4096; i < area.size(); ++i) ASSERT_EQ(area[i], 0xA5) << i;

  // Slices outside the job report nothing; a source too small for the picture is refused.
  job.first_slice = job.last_slice = 2;
  // With a one-slice job and no output capacity at all, slice 2 still reports a size, and slice 0,
  // outside the job, reports zero.
  job.output_capacity = 0;
  const CoreResult one = encode_core(job);
  EXPECT_EQ(one.slice_bytes[0], 0u);
  EXPECT_GT(one.slice_bytes[2], 0u);
  // A source one byte short of width*2*height is refused.
  job.source_size = uyvy.size() - 1;
  EXPECT_EQ(encode_core(job).result, Result::bad_argument);
  job.source_size = uyvy.size();
  // A width of 250 is even but not a multiple of 16, and the core refuses it; the fuzz test
  // expects the same.
  job.width = 250;
  EXPECT_EQ(encode_core(job).result, Result::bad_argument);
}

// trimmed_slice_length drops trailing zero bytes. After a last non-zero byte of 0x80 one zero byte
// is kept, while after 0x7F none is; all-zero and empty input both give 0.
TEST(SpeedhqCoreOutput, TrimmingKeepsTheBitsThatMatter) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::size_t expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, 4},           // last byte non-zero
      {{9, 9, 0x7F, 0, 0}, 3},     // trimmed to end at 0x7F
      {{9, 9, 0x80, 0, 0}, 4},     // one zero byte kept after 0x80
      {{0, 0, 0}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(trimmed_slice_length(c.bytes.data(), c.bytes.size()), c.expected);
}

}  // namespace
}  // namespace speedhq
