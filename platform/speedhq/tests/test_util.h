// Pictures and measures shared by the codec tests and the benchmark.
#pragma once

#include <speedhq/speedhq.h>

#include <cstdint>
#include <span>
#include <vector>

namespace speedhq::test {

// A picture as three planes (chroma half width; half height for 4:2:0).
struct PlanarFrame {
  PlanarFrame() = default;
  PlanarFrame(int w, int h, Chroma c);
  int width = 0;
  int height = 0;
  Chroma chroma = Chroma::yuv422;
  std::vector<std::uint8_t> y, cb, cr;
  int chroma_width() const { return (width + 1) / 2; }
  int chroma_height() const { return chroma == Chroma::yuv420 ? (height + 1) / 2 : height; }
  Planes planes() { return {y.data(), cb.data(), cr.data(), width, chroma_width()}; }
};

// A camera-like test picture in UYVY (stride 2 * width): smooth gradients, hard edges, fine detail and
// a little noise, different for every seed.
std::vector<std::uint8_t> make_uyvy(int width, int height, unsigned seed);

// The planes our encoder codes from that UYVY picture (4:2:0 averages the chroma of line pairs, of each
// field when `two_fields`).
PlanarFrame planes_of_uyvy(std::span<const std::uint8_t> uyvy, int width, int height, Chroma chroma,
                           bool two_fields = false);

// The camera head's 4:2:0 capture layout of those planes (stride width * 3 / 2).
std::vector<std::uint8_t> capture420_of(const PlanarFrame& planes);

// A captured picture as the camera head's input blocks write it (UYVY for 4:2:2, the 4:2:0 layout
// above), with a core job that reads all of it (no table, slices or output yet).
struct Capture {
  std::vector<std::uint8_t> bytes;
  CoreJob job;
};
Capture capture_of(std::span<const std::uint8_t> uyvy, const PlanarFrame& planes);

// Runs `cores` encoder cores (1, 2 or 4) over a captured picture as the camera head does: each core
// codes its share of the four slices into its budget of the output area; the slices are then trimmed of
// their zero padding and packed into one frame (header, slices, zero trailer). `overflows` counts slices
// larger than their core's budget.
std::vector<std::uint8_t> camera_frame(const CoreJob& picture, int quality, int cores, int* overflows = nullptr);

// PSNR in dB over all samples of the three planes (99 for identical pictures).
double psnr(const PlanarFrame& a, const PlanarFrame& b);

}  // namespace speedhq::test
