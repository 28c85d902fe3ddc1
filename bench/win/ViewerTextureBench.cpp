// The viewer's texture path under Wine, a timed run printing its own tables (not a test):
//  1. CopyMemoryFast against MoveThreading for the frame sizes of the receiver's ring;
//  2. 1, 4 and 16 views fed by "ndi-test-sender --count 16" preview-size SpeedHQ sources, drawn
//     each 33 ms tick as the main window draws them: time per view in VideoTextureUpdate, time per
//     whole frame (median, p99) and ring drops per minute.
// Usage (under Xvfb, with the runtime and ndi-test-sender beside it):
//   bench_viewer_textures.exe [seconds per view count, default 20] [NAME] [VIEWS]
// With NAME the 16 sources "NAME 1" ... "NAME 16" of a sender already running are used (the Linux
// ndi-test-sender keeps its encoding and sending out of the Wine server the views use); without it
// the program starts ndi-test-sender.exe itself. VIEWS runs that one view count only.
#include "DelDX11.h"
#include "MoveFast.h"
#include "NDI_DLL.h"
#include "NDI_Find.h"
#include "VelInputSource.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

double Percentile(std::vector<double> V, double P) {
  if (V.empty())
    return 0;
  std::sort(V.begin(), V.end());
  return V[std::min(V.size() - 1, std::size_t(P * double(V.size() - 1) + 0.5))];
}

void CopyTable() {
  struct Size {
    const char* Name;
    std::size_t Bytes;
  };
  const Size sizes[] = {{"640 x 360 UYVY (preview)", 640 * 360 * 2},
                        {"960 x 540 UYVY", 960 * 540 * 2},
                        {"1920 x 1080 UYVY (full)", 1920 * 1080 * 2},
                        {"1920 x 1080 BGRA", 1920 * 1080 * 4}};
  std::printf("\nCopy of one ring frame (median of 200, microseconds)\n");
  std::printf("| frame | CopyMemoryFast | MoveThreading 2 | MoveThreading 4 | MoveThreading 8 |\n|---|---|---|---|---|\n");
  for (const Size& s : sizes) {
    std::vector<char> src(s.Bytes, 1), dst(s.Bytes, 0);
    auto time = [&](int Threads) {
      std::vector<double> t;
      for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        if (Threads == 0)
          CopyMemoryFast(dst.data(), src.data(), std::ptrdiff_t(s.Bytes));
        else
          MoveThreading(src.data(), dst.data(), s.Bytes, Threads);
        t.push_back(Ms(Clock::now() - start) * 1000);
      }
      return Percentile(t, 0.5);
    };
    std::printf("| %s | %.0f | %.0f | %.0f | %.0f |\n", s.Name, time(0), time(2), time(4), time(8));
  }
}

std::vector<TNDISource> FindSources(const std::string& Prefix, int Count) {
  TNDIFind find(false);
  std::vector<TNDISource> found;
  for (int attempt = 0; attempt < 100 && int(found.size()) < Count; ++attempt) {
    find.Find(300);
    found.clear();
    for (int i = 0; i < find.DeviceCount(); ++i) {
      const TNDISource s = find.GetDeviceSource(i);
      if (s.Name.find("(" + Prefix + " ") != std::string::npos)
        found.push_back(s);
    }
  }
  return found;
}

void ViewTable(TDelDX11& Engine, const std::vector<TNDISource>& Sources, double Seconds, const std::vector<int>& Rows) {
  std::printf("\n16 views of preview-size SpeedHQ sources (%.0f s per row, 33 ms tick)\n", Seconds);
  std::printf("| views | VideoTextureUpdate per taken frame median / p99 (ms) | frames received / taken per view per s | "
              "whole frame median / p99 (ms) | frames over 33 ms | ring drops per minute |\n"
              "|---|---|---|---|---|---|\n");
  struct TBreakdown {
    int Views;
    double Begin, Update, Draw, Audio, End;
  };
  std::vector<TBreakdown> breakdown;
  for (int views : Rows) {
    std::atomic<int> drops{0};
    std::vector<std::unique_ptr<TVelInputSource>> sources;
    for (int i = 0; i < views && i < int(Sources.size()); ++i) {
      auto src = std::make_unique<TVelInputSource>(&Engine);
      src->OnLog = [&drops](const std::string& Line) {
        if (Line.find("Flushed") != std::string::npos)
          ++drops;
      };
      src->SetUseNDIProxy(true);
      src->SetSkipNDIInitialize(true);
      src->Initialize(Sources[std::size_t(i)], true, true);
      sources.push_back(std::move(src));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // connections settle
    drops = 0;
    // Frames the receivers got, against the frames the views took.
    const auto received = [&] {
      std::uint64_t n = 0;
      for (const auto& src : sources)
        if (TNDIRecvDX* recv = src->NDI_Proxy() ? src->NDI_Proxy() : src->NDI())
          n += recv->FrameNumber();
      return n;
    };
    const std::uint64_t receivedBefore = received();
    std::vector<double> perView, perFrame;
    // Where a frame's time goes: clearing, the updates, choosing and drawing the pictures, the
    // level reads, presenting.
    std::vector<double> tBegin, tUpdate, tDraw, tAudio, tEnd;
    int late = 0, taken = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(int(Seconds * 1000));
    auto next = Clock::now();
    const int cols = 4, cellW = 1920 / cols, cellH = 1080 / cols;
    while (Clock::now() < end) {
      const auto start = Clock::now();
      if (!Engine.RenderBegin(true, false))
        break;
      const auto begun = Clock::now();
      tBegin.push_back(Ms(begun - start));
      double update = 0, draw = 0, audio = 0;
      for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto t0 = Clock::now();
        // Timed when a frame was taken (a tick without a new frame costs nothing).
        const bool took = sources[i]->VideoTextureUpdate(false, false, 0, nullptr);
        const auto t1 = Clock::now();
        update += Ms(t1 - t0);
        if (took) {
          perView.push_back(Ms(t1 - t0));
          ++taken;
        }
        TDelDX11TextureCore* picture = sources[i]->GetRGBTexture(0, 0, true);
        const int c = int(i) % cols, r = int(i) / cols;
        Engine.RectRender(picture, TRect{c * cellW, r * cellH, (c + 1) * cellW, (r + 1) * cellH}, 0xFFFFFFFFu, false,
                          nullptr, rfIn, 0, true);
        const auto t2 = Clock::now();
        draw += Ms(t2 - t1);
        TVector2 db;
        sources[i]->AudioReadFlush(sources[i]->GetAudioReadableSize(), 1, &db);
        audio += Ms(Clock::now() - t2);
      }
      tUpdate.push_back(update);
      tDraw.push_back(draw);
      tAudio.push_back(audio);
      const auto ending = Clock::now();
      if (views == 16 && Clock::now() + std::chrono::milliseconds(100) > end) {
        // The last 16-view frame, for a look: bench-16-views.png beside the program.
        TVelImage shot(false);
        if (Engine.Capture(&shot, false))
          shot.SaveToFile(std::filesystem::path("bench-16-views.png"));
      }
      Engine.RenderEnd();
      tEnd.push_back(Ms(Clock::now() - ending));
      const double frame = Ms(Clock::now() - start);
      perFrame.push_back(frame);
      late += frame > 33;
      next += std::chrono::milliseconds(33);
      std::this_thread::sleep_until(std::max(next, Clock::now()));
      if (Clock::now() > next + std::chrono::milliseconds(33))
        next = Clock::now();
    }
    const double perSource = Seconds * double(std::max<std::size_t>(1, sources.size()));
    std::printf("| %d | %.2f / %.2f | %.1f / %.1f | %.1f / %.1f | %d of %zu | %.1f |\n", views,
                Percentile(perView, 0.5), Percentile(perView, 0.99), double(received() - receivedBefore) / perSource,
                taken / perSource,
                Percentile(perFrame, 0.5), Percentile(perFrame, 0.99), late, perFrame.size(),
                drops.load() * 60.0 / Seconds);
    breakdown.push_back({views, Percentile(tBegin, 0.5), Percentile(tUpdate, 0.5), Percentile(tDraw, 0.5),
                         Percentile(tAudio, 0.5), Percentile(tEnd, 0.5)});
    std::fflush(stdout);
    sources.clear();
  }
  std::printf("\nWhere a frame goes (median ms per frame)\n| views | clear | updates | pictures and draws | "
              "level reads | present |\n|---|---|---|---|---|---|\n");
  for (const TBreakdown& b : breakdown)
    std::printf("| %d | %.2f | %.2f | %.2f | %.2f | %.2f |\n", b.Views, b.Begin, b.Update, b.Draw, b.Audio, b.End);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
  // A third argument runs one row only (a view count), e.g. for a profiler.
  std::vector<int> rows{1, 4, 16};
  if (argc > 3)
    rows = {std::clamp(std::atoi(argv[3]), 1, 16)};
  CopyTable();
  std::fflush(stdout);

  NDIDLLStartUp();
  if (!NDILibLoaded()) {
    std::printf("no NDI runtime beside the program\n");
    return 1;
  }
  std::string prefix = argc > 2 ? argv[2] : "";
  PROCESS_INFORMATION pi{};
  if (prefix.empty()) {
    prefix = "BENCH" + std::to_string(GetCurrentProcessId());
    std::string command =
        "ndi-test-sender.exe --name " + prefix + " --count 16 --format shq --preview --size 1280x720 --fps 30";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      std::printf("cannot start ndi-test-sender\n");
      return 1;
    }
  }
  const std::vector<TNDISource> sources = FindSources(prefix, 16);
  std::printf("\n%zu sources found\n", sources.size());

  TWinControl control(nullptr, 1920, 1080);
  TDelDX11 engine(&control);
  engine.SetDisplayWidth(1920);
  engine.SetDisplayHeight(1080);
  engine.SetOrthoProj(true);
  engine.Loaded();
  if (!engine.Initialize()) {
    std::printf("no Direct3D 11 engine\n");
  } else {
    ViewTable(engine, sources, seconds, rows);
  }
  if (pi.hProcess) {
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  return 0;
}
