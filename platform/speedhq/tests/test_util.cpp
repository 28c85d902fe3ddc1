/*
 * Supplies the test fixtures: a seeded synthetic UYVY picture, its split into 8-bit planes with
 * 4:2:2 or 4:2:0 chroma (progressive or by field), the source layouts encode_core reads, and a
 * PSNR that scores two planar pictures. camera_frame drives encode_core one job per core, each
 * with a fixed output budget. It then trims each slice and strings the slices into one frame after
 * a four-byte header. Capture owns the bytes its job points at, so the job is usable only while
 * that Capture lives.
 */
#include "test_util.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace speedhq::test {

PlanarFrame::PlanarFrame(int w, int h, Chroma c) : width(w), height(h), chroma(c) {
  y.assign(std::size_t(w) * std::size_t(h), 0);
  cb.assign(std::size_t(chroma_width()) * std::size_t(chroma_height()), 0);
  cr.assign(cb.size(), 0);
}

// Output depends only on the seed. Each two-pixel group is written as U, Y0, V, Y1, with smooth
// gradients, hard-edged patches, finer detail in the lower 30% and ±3 noise, all rounded and
// clamped to 0..255.
std::vector<std::uint8_t> make_uyvy(int width, int height, unsigned seed) {
  std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height) * 2);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-3, 3);
  const double phase = seed * 0.7;
  auto px = [](double v) { return std::uint8_t(std::clamp(int(std::lround(v)), 0, 255)); };
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; x += 2) {
      const double u = double(x) / width, v = double(r) / height;
      double luma = 60 + 120 * u * (1 - v) + 40 * std::sin(6 * u + 9 * v + phase);
      if ((x / 48 + r / 40) % 5 == 0) luma += 50;  // hard-edged patches
      if (v > 0.7) luma += 25 * std::sin(x * 0.9 + r * 0.3);  // fine detail
      std::uint8_t* p = &out[std::size_t(r) * width * 2 + std::size_t(x) * 2];
      p[0] = px(128 + 60 * std::cos(3 * u + phase) * (1 - v));
      p[1] = px(luma + noise(rng));
      p[2] = px(128 + 50 * std::sin(4 * v + u + phase));
      p[3] = px(luma + 8 * std::sin(x * 0.5) + noise(rng));
    }
  }
  return out;
}

PlanarFrame planes_of_uyvy(std::span<const std::uint8_t> uyvy, int width, int height, Chroma chroma,
                           bool two_fields) {
  // Luma is copied unchanged. Chroma is the rounded mean of two source rows; for 4:2:2 both rows
  // are the same, so chroma equals the source.
  PlanarFrame f(width, height, chroma);
  const std::size_t stride = std::size_t(width) * 2;
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x) f.y[std::size_t(r) * width + x] = uyvy[r * stride + 2 * x + 1];
  for (int r = 0; r < f.chroma_height(); ++r) {
    int a = r, b = r;
    if (chroma == Chroma::yuv420) {
      if (two_fields) {  // chroma row r belongs to field r % 2, field chroma line r / 2
        const int field = r % 2, line = r / 2;
        // For field f and field line L the two rows are 4L + f and 4L + 2 + f, e.g. chroma row 3
        // averages rows 5 and 7.
        a = 2 * (2 * line) + field;
        b = 2 * (2 * line + 1) + field;
        // Rows past the end fall back to the last row of the same field, e.g. at height 181, row
        // 181 of field 1 becomes 179. The max with 0 covers a one-row picture.
        auto last_of_field = [&](int row) {
          if (row < height) return row;
          row = height - 1;
          if (row % 2 != field) --row;
          return std::max(row, 0);
        };
        a = last_of_field(a);
        b = last_of_field(b);
      } else {
        a = 2 * r;
        // For an odd height, the last chroma row uses the final image row twice.
        b = std::min(2 * r + 1, height - 1);
      }
    }
    for (int c = 0; c < f.chroma_width(); ++c) {
      const std::size_t o = std::size_t(c) * 4;
      // (a+b+1)>>1 rounds halves up, e.g. 10 and 11 give 11.
      f.cb[std::size_t(r) * f.chroma_width() + c] = std::uint8_t((uyvy[a * stride + o] + uyvy[b * stride + o] + 1) >> 1);
      f.cr[std::size_t(r) * f.chroma_width() + c] =
          std::uint8_t((uyvy[a * stride + o + 2] + uyvy[b * stride + o + 2] + 1) >> 1);
    }
  }
  return f;
}

std::vector<std::uint8_t> capture420_of(const PlanarFrame& f) {
  // Each 16-pixel group takes 24 bytes: 16 luma, then 8 chroma. Even rows carry Cb and odd rows
  // Cr, both from chroma row r/2; e.g. x = 18 puts luma at byte 26 and chroma at byte 41.
  const int stride = f.width * 3 / 2;
  std::vector<std::uint8_t> out(std::size_t(f.width) * f.height * 2);  // the size of a capture buffer
  for (int r = 0; r < f.height; ++r) {
    std::uint8_t* row = &out[std::size_t(r) * stride];
    const auto& chroma = r % 2 == 0 ? f.cb : f.cr;
    for (int x = 0; x < f.width; ++x) {
      row[(x / 16) * 24 + x % 16] = f.y[std::size_t(r) * f.width + x];
      if (x % 2 == 0)
        row[(x / 16) * 24 + 16 + (x % 16) / 2] = chroma[std::size_t(r / 2) * f.chroma_width() + x / 2];
    }
  }
  return out;
}

std::vector<std::uint8_t> camera_frame(const CoreJob& picture, int quality, int cores, int* overflows) {
  // d is the budget unit, (width+16)*(height+16)/2 bytes. Each core gets per_core = 4 / cores
  // slices and per_core * d bytes of the 4d area, so cores must divide 4.
  const std::size_t d = std::size_t(picture.width + 16) * std::size_t(picture.height + 16) / 2;
  const int per_core = 4 / cores;
  const std::size_t budget = std::size_t(per_core) * d;
  std::vector<std::uint8_t> area(4 * d);
  // Quality maps to table scale 100 - quality, e.g. 80 gives scale 20.
  const QuantTable table = quant_reciprocals(100 - quality);
  std::vector<CoreResult> results;
  for (int k = 0; k < cores; ++k) {
    CoreJob job = picture;
    job.quant = &table;
    job.first_slice = k * per_core;
    job.last_slice = job.first_slice + per_core - 1;
    job.output = area.data() + k * budget;
    job.output_capacity = budget;
    results.push_back(encode_core(job));
  }
  int overflow = 0;
  // A slice counts as an overflow when its reported size exceeds its core's whole budget.
  for (int s = 0; s < 4; ++s)
    if (results[std::size_t(s / per_core)].slice_bytes[std::size_t(s)] > budget) ++overflow;
  if (overflows) *overflows = overflow;
  if (overflow > 0) return {};  // the camera drops such a frame
  // The header is the quality byte followed by the three bytes 4, 0, 0.
  std::vector<std::uint8_t> frame = {std::uint8_t(quality), 4, 0, 0};
  std::uint8_t* core_start = area.data();
  std::uint8_t* p = core_start;
  for (int s = 0; s < 4; ++s) {
    const std::size_t raw = results[std::size_t(s / per_core)].slice_bytes[std::size_t(s)];
    if (raw > std::size_t(area.data() + area.size() - p)) return {};  // slices of one core past its budget
    // The trimmed length overwrites the slice's 3-byte little-endian length field, so the decoder
    // sees the shorter slice. The pointer still advances by the untrimmed size, because the core
    // wrote its next slice there.
    const std::size_t t = trimmed_slice_length(p, raw);
    if (t >= 3) {
      p[0] = std::uint8_t(t);
      p[1] = std::uint8_t(t >> 8);
      p[2] = std::uint8_t(t >> 16);
    }
    frame.insert(frame.end(), p, p + t);
    if ((s + 1) % per_core != 0) {
      p += raw;
    } else {
      core_start += budget;
      p = core_start;
    }
  }
  // The frame ends in four zero bytes, as our encoder's frames do.
  frame.insert(frame.end(), 4, 0);
  return frame;
}

Capture capture_of(std::span<const std::uint8_t> uyvy, const PlanarFrame& planes) {
  Capture c;
  const bool yuv420 = planes.chroma == Chroma::yuv420;
  c.bytes = yuv420 ? capture420_of(planes) : std::vector<std::uint8_t>(uyvy.begin(), uyvy.end());
  c.job.source = c.bytes.data();
  c.job.source_size = c.bytes.size();
  // 4:2:2 jobs read the UYVY bytes directly at 2 bytes per pixel; 4:2:0 jobs read capture420_of's
  // packed layout at 1.5 bytes per pixel.
  c.job.stride = yuv420 ? planes.width * 3 / 2 : planes.width * 2;
  c.job.width = planes.width;
  c.job.height = planes.height;
  c.job.yuv420 = yuv420;
  return c;
}

double psnr(const PlanarFrame& a, const PlanarFrame& b) {
  double sum = 0;
  std::size_t n = 0;
  auto add = [&](const std::vector<std::uint8_t>& p, const std::vector<std::uint8_t>& q) {
    for (std::size_t i = 0; i < p.size() && i < q.size(); ++i) {
      const double d = double(p[i]) - q[i];
      sum += d * d;
    }
    n += p.size();
  };
  add(a.y, b.y);
  add(a.cb, b.cb);
  add(a.cr, b.cr);
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace speedhq::test
