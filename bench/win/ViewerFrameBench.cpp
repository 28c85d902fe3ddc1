// The viewer's drawing loop under Wine, a timed run printing its own table (not a test): a 1920 x 1080
// grid of sixteen filled cells drawn on a 33 ms tick, as the main window draws its views, once with
// every tick drawing and once asking ReadyForFrame first (a tick whose previous frame is still being
// drawn is skipped). Frames presented and skipped per second, the drawing thread's processor time and
// the whole process's, per second of run.
// Usage (under Xvfb): bench_viewer_frames.exe [seconds per row, default 10]
#include "ViewerBench.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void DrawGrid(TDelDX11& Engine, int Frame) {
  for (int i = 0; i < 16; ++i) {
    const int c = i % 4, r = i / 4;
    const std::uint32_t shade = std::uint32_t((Frame * 7 + i * 16) & 0xFF);
    Engine.RenderRectangle(TRect{c * 480, r * 270, (c + 1) * 480 - 1, (r + 1) * 270 - 1},
                           0xFF000000u | shade << 16 | (255 - shade) << 8 | 0x40, true);
  }
}

void Row(TDelDX11& Engine, bool AskFirst, double Seconds) {
  int drawn = 0, skipped = 0;
  const double threadBefore = ThreadCpuMs(), processBefore = ProcessCpuMs();
  const auto start = Clock::now();
  const auto end = start + std::chrono::milliseconds(int(Seconds * 1000));
  auto next = start;
  while (Clock::now() < end) {
    if (AskFirst && !Engine.ReadyForFrame()) {
      ++skipped;
    } else if (Engine.RenderBegin(true, false)) {
      DrawGrid(Engine, drawn);
      Engine.RenderEnd();
      ++drawn;
    }
    next += std::chrono::milliseconds(33);
    std::this_thread::sleep_until(std::max(next, Clock::now()));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("| %s | %.1f | %.1f | %.0f | %.0f |\n", AskFirst ? "asks ReadyForFrame" : "draws every tick",
              drawn / seconds, skipped / seconds, (ThreadCpuMs() - threadBefore) / seconds / 10,
              (ProcessCpuMs() - processBefore) / seconds / 10);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  TBenchScreen screen;
  if (!screen.Start())
    return 1;
  TDelDX11& engine = screen.Engine;
  std::printf("| loop | frames/s | skipped ticks/s | drawing thread CPU %% | process CPU %% |\n|---|---|---|---|---|\n");
  Row(engine, false, seconds);
  Row(engine, true, seconds);
  return 0;
}
