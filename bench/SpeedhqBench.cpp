// SpeedHQ throughput, ours against libavcodec's, on the same 1080p 4:2:2 frames: frames per second
// ("items_per_second") for decoding and encoding on one thread and on four.
//   Ours, four threads: the slices of each frame in parallel (FrameDecoder / FrameEncoder keep their
//   worker threads).
//   libavcodec decoding, four threads: its own frame threads (pipelined).
//   libavcodec encoding, four threads: its encoder has no threads of its own, so four encoders each
//   take every fourth frame.
#include <benchmark/benchmark.h>
#include <speedhq/speedhq.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ffmpeg_codec.h"
#include "test_util.h"

namespace {

using namespace speedhq;

constexpr int width = 1920, height = 1080, frame_count = 8;
constexpr int qscale = 5;  // libavcodec's "-q:v 5" is quality 90

struct Frames {
  std::vector<std::vector<std::uint8_t>> uyvy;
  std::vector<test::PlanarFrame> planes;
  std::vector<std::vector<std::uint8_t>> coded;  // by libavcodec, decoded by both
  Frames() {
    test::FfmpegEncoder encoder(Chroma::yuv422, width, height, qscale);
    for (int i = 0; i < frame_count; ++i) {
      uyvy.push_back(test::make_uyvy(width, height, unsigned(100 + i)));
      planes.push_back(test::planes_of_uyvy(uyvy.back(), width, height, Chroma::yuv422));
      coded.push_back(encoder.encode(planes.back()));
    }
  }
};
const Frames& frames() {
  static const Frames f;
  return f;
}

// Frames per second, and the mean size of the frames decoded or made.
void report(benchmark::State& state, std::size_t coded_bytes) {
  state.SetItemsProcessed(state.iterations());
  state.counters["coded_KiB"] = double(coded_bytes) / double(std::max<std::int64_t>(state.iterations(), 1)) / 1024;
}
std::size_t decoded_bytes(benchmark::State& state) {
  std::size_t bytes = 0;
  for (std::int64_t i = 0; i < state.iterations(); ++i) bytes += frames().coded[std::size_t(i) % frame_count].size();
  return bytes;
}

void BM_DecodeOurs(benchmark::State& state) {
  const Frames& f = frames();
  std::vector<std::uint8_t> out(std::size_t(width) * height * 2);
  FrameDecoder decoder(int(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const Result r = decoder.decode_uyvy(f.coded[i++ % frame_count], Chroma::yuv422, width, height, out.data(),
                                         width * 2);
    if (r != Result::ok) state.SkipWithError(describe(r));
    benchmark::DoNotOptimize(out.data());
  }
  report(state, decoded_bytes(state));
}

void BM_DecodeLibavcodec(benchmark::State& state) {
  const Frames& f = frames();
  test::FfmpegDecoder decoder(fourcc_shq2, width, height, int(state.range(0)));
  test::PlanarFrame out(width, height, Chroma::yuv422);
  std::size_t i = 0;
  for (auto _ : state) {
    // Frame threads hand a frame back only once their pipeline is full; count what comes out.
    if (!decoder.send(f.coded[i++ % frame_count])) state.SkipWithError("libavcodec refused a frame");
    decoder.receive(&out);
  }
  decoder.drain();
  report(state, decoded_bytes(state));
}

void BM_EncodeOurs(benchmark::State& state) {
  const Frames& f = frames();
  FrameEncoder encoder;
  std::vector<std::uint8_t> out;
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const Result r = encoder.encode(f.uyvy[i++ % frame_count].data(), width * 2, width, height,
                                    {100 - 2 * qscale, Chroma::yuv422, false, int(state.range(0))}, out);
    if (r != Result::ok) state.SkipWithError(describe(r));
    bytes += out.size();
  }
  report(state, bytes);
}

void BM_EncodeLibavcodec(benchmark::State& state) {
  const Frames& f = frames();
  const int threads = int(state.range(0));
  std::vector<std::unique_ptr<test::FfmpegEncoder>> encoders;
  for (int t = 0; t < threads; ++t)
    encoders.push_back(std::make_unique<test::FfmpegEncoder>(Chroma::yuv422, width, height, qscale));
  std::atomic<std::size_t> bytes{0};
  for (auto _ : state) {
    // One round: every encoder codes one frame, in parallel.
    std::vector<std::jthread> pool;
    for (int t = 1; t < threads; ++t)
      pool.emplace_back([&, t] { bytes += encoders[std::size_t(t)]->encode(f.planes[std::size_t(t)]).size(); });
    bytes += encoders[0]->encode(f.planes[0]).size();
  }
  report(state, bytes / std::size_t(threads));
  state.SetItemsProcessed(state.iterations() * threads);
}

BENCHMARK(BM_DecodeOurs)->ArgName("threads")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLibavcodec)->ArgName("threads")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOurs)->ArgName("threads")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibavcodec)->ArgName("threads")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
