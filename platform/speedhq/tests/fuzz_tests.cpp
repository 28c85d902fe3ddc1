// Damaged and hostile input: bounded random mutation of valid frames. Every buffer is sized exactly, so
// AddressSanitizer (in the asan tree) reports any access outside it; guard bytes catch writes elsewhere.
#include <gtest/gtest.h>
#include <speedhq/speedhq.h>

#include <random>

#include "test_util.h"

namespace speedhq {
namespace {

void mutate(std::vector<std::uint8_t>& f, std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  switch (rng() % 6) {
    case 0:  // a few bit flips
      for (int i = 0, n = 1 + int(rng() % 8); i < n && !f.empty(); ++i) f[pick(f.size())] ^= std::uint8_t(1u << (rng() % 8));
      break;
    case 1:  // random bytes
      for (int i = 0, n = 1 + int(rng() % 4); i < n && !f.empty(); ++i) f[pick(f.size())] = std::uint8_t(rng());
      break;
    case 2:  // truncation
      f.resize(pick(f.size() + 1));
      break;
    case 3:  // a random 24-bit length or field offset somewhere in the slice table area
      if (f.size() > 8) {
        const std::size_t at = 1 + pick(std::min<std::size_t>(f.size() - 3, 64));
        const std::uint32_t v = rng() % 4 == 0 ? std::uint32_t(rng()) : std::uint32_t(pick(f.size() + 8));
        f[at] = std::uint8_t(v);
        f[at + 1] = std::uint8_t(v >> 8);
        f[at + 2] = std::uint8_t(v >> 16);
      }
      break;
    case 4:  // a run of zeros or ones inside the bitstream
      if (f.size() > 8) {
        const std::size_t at = 4 + pick(f.size() - 4), n = std::min<std::size_t>(f.size() - at, 1 + rng() % 32);
        std::fill_n(f.begin() + std::ptrdiff_t(at), n, rng() % 2 ? 0x00 : 0xFF);
      }
      break;
    default:  // pure garbage after a plausible header
      for (std::size_t i = 4; i < f.size(); ++i) f[i] = std::uint8_t(rng());
      break;
  }
}

TEST(SpeedhqFuzz, DamagedFramesNeverReachOutsideTheBuffers) {
  std::mt19937 rng(12345);
  std::vector<std::vector<std::uint8_t>> bases;
  const int w = 96, h = 64;
  const auto uyvy = test::make_uyvy(w, h, 4);
  for (Chroma c : {Chroma::yuv422, Chroma::yuv420})
    for (bool fields : {false, true})
      for (int q : {10, 95}) {
        bases.emplace_back();
        ASSERT_EQ(encode_uyvy(uyvy.data(), w * 2, w, h, {q, c, fields}, bases.back()), Result::ok);
      }
  int decoded_ok = 0, refused = 0;
  for (int iteration = 0; iteration < 1500; ++iteration) {
    std::vector<std::uint8_t> f = bases[std::size_t(iteration) % bases.size()];
    for (int m = 0, n = 1 + int(rng() % 3); m < n; ++m) mutate(f, rng);
    // Exact-size copy, so nothing past the frame is readable.
    const std::vector<std::uint8_t> frame(f.begin(), f.end());
    const Chroma chroma = rng() % 2 ? Chroma::yuv420 : Chroma::yuv422;
    const int dw = rng() % 4 == 0 ? 2 * (1 + int(rng() % 80)) : w;
    const int dh = rng() % 4 == 0 ? 1 + int(rng() % 150) : h;
    const int threads = 1 + int(rng() % 2);
    std::vector<std::uint8_t> out(std::size_t(dw) * 2 * std::size_t(dh));
    const Result r = decode_uyvy(frame, chroma, dw, dh, out.data(), dw * 2, threads);
    test::PlanarFrame planes(dw, dh, chroma);
    const Result rp = decode_planar(frame, chroma, dw, dh, planes.planes(), threads);
    EXPECT_EQ(r, rp);
    (r == Result::ok ? decoded_ok : refused) += 1;
  }
  // Both outcomes occur: damage is reported, and some damage goes unnoticed as a damaged picture.
  EXPECT_GT(decoded_ok, 0);
  EXPECT_GT(refused, 0);
}

TEST(SpeedhqFuzz, EncoderCoreJobsStayInsideTheirBuffers) {
  std::mt19937 rng(777);
  const QuantTable table = quant_reciprocals(10);
  for (int iteration = 0; iteration < 200; ++iteration) {
    const bool yuv420 = rng() % 2;
    const int width = 16 * (1 + int(rng() % 12)) + (rng() % 8 == 0 ? int(rng() % 16) : 0);
    const int height = 1 + int(rng() % 70);
    const int row = yuv420 ? width * 3 / 2 : width * 2;
    const int stride = row + int(rng() % 3) * 8 - (rng() % 8 == 0 ? 8 : 0);
    std::size_t source_size = std::size_t(std::max(stride, 1)) * std::size_t(height);
    if (rng() % 4 == 0) source_size -= std::min<std::size_t>(source_size, rng() % 64);
    std::vector<std::uint8_t> source(source_size);
    for (auto& b : source) b = std::uint8_t(rng());
    const std::size_t capacity = rng() % 3 == 0 ? rng() % 512 : 64 * 1024;
    std::vector<std::uint8_t> output(capacity + 32, 0x5A);
    CoreJob job;
    job.source = source.data();
    job.source_size = source.size();
    job.stride = stride;
    job.width = width;
    job.height = height;
    job.yuv420 = yuv420;
    job.quant = &table;
    job.first_slice = int(rng() % 4);
    job.last_slice = job.first_slice + int(rng() % (4 - job.first_slice));
    job.output = output.data();
    job.output_capacity = capacity;
    const CoreResult r = encode_core(job);
    const bool fits = width % 16 == 0 && stride >= row &&
                      source.size() >= std::size_t(height - 1) * std::size_t(stride) + std::size_t(row);
    EXPECT_EQ(r.result == Result::ok, fits) << width << "x" << height << " stride " << stride;
    for (std::size_t i = capacity; i < output.size(); ++i) ASSERT_EQ(output[i], 0x5A);
  }
}

}  // namespace
}  // namespace speedhq
