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
#include "ViewerBench.h"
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
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

std::string FormatMs(double V) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", V);
  return text;
}

double Percentile(std::vector<double> V, double P) {
  if (V.empty())
    return 0;
  std::sort(V.begin(), V.end());
  return V[std::min(V.size() - 1, std::size_t(P * double(V.size() - 1) + 0.5))];
}

// Waits until the device has carried out everything issued so far. Under Wine that is wined3d's
// command thread and the software rasteriser behind it, whose work Present otherwise hides: timing
// each step of a frame up to its drain shows where that work goes.
class TDeviceDrain {
 public:
  explicit TDeviceDrain(TDelDX11& Engine) : fContext(Engine.DeviceContext()) {
    const D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
    if (Engine.Device())
      Engine.Device()->CreateQuery(&desc, &fQuery);
  }
  ~TDeviceDrain() {
    if (fQuery)
      fQuery->Release();
  }
  TDeviceDrain(const TDeviceDrain&) = delete;
  TDeviceDrain& operator=(const TDeviceDrain&) = delete;
  bool Ready() const { return fQuery && fContext; }
  void operator()() {
    fContext->End(fQuery);
    BOOL done = FALSE;
    while (fContext->GetData(fQuery, &done, sizeof done, 0) == S_FALSE)
      std::this_thread::yield();
  }

 private:
  ID3D11DeviceContext* fContext;
  ID3D11Query* fQuery = nullptr;
};

// Processor time of the threads that do the device's work under Wine, read from Linux's /proc
// through Wine's Z: drive: wined3d's command thread and the software rasteriser's threads. Wine
// resolves /proc/self in its server, so our process is the one of our program's name that has a
// wined3d command thread (the newest, if several run). On Windows the figures stay 0.
class TDeviceThreads {
 public:
  TDeviceThreads() {
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    const std::string comm = std::filesystem::path(exe).filename().string().substr(0, 15);
    std::error_code error;
    long long newest = -1;
    for (const auto& process : std::filesystem::directory_iterator("Z:/proc", error)) {
      if (FirstLine(process.path() / "comm") != comm)
        continue;
      std::vector<std::filesystem::path> command, raster;
      std::error_code taskError;
      for (const auto& task : std::filesystem::directory_iterator(process.path() / "task", taskError)) {
        const std::string name = FirstLine(task.path() / "comm");
        if (name == "wined3d_cs")
          command.push_back(task.path() / "schedstat");
        else if (name.rfind("llvmpipe-", 0) == 0)
          raster.push_back(task.path() / "schedstat");
      }
      const long long started = StartTime(process.path() / "stat");
      if (!command.empty() && started > newest) {
        newest = started;
        fCommand = command;
        fRaster = raster;
      }
    }
  }
  // Milliseconds on a processor so far: the command thread, the rasteriser's threads together.
  std::pair<double, double> Now() const { return {Sum(fCommand), Sum(fRaster)}; }

 private:
  static std::string FirstLine(const std::filesystem::path& File) {
    std::ifstream in(File);
    std::string line;
    std::getline(in, line);
    return line;
  }
  // Field 22 of /proc/PID/stat, after the name in parentheses.
  static long long StartTime(const std::filesystem::path& File) {
    const std::string line = FirstLine(File);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
      return -1;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i)
      if (i == 22)
        return std::atoll(field.c_str());
    return -1;
  }
  static double Sum(const std::vector<std::filesystem::path>& Files) {
    double ns = 0;
    for (const auto& file : Files) {
      std::ifstream in(file);
      double v = 0;
      if (in >> v)
        ns += v;
    }
    return ns / 1e6;
  }
  std::vector<std::filesystem::path> fCommand, fRaster;
};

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

using TSources = std::vector<std::unique_ptr<TVelInputSource>>;

// The first Views sources as the views' input sources; ring drops are counted in Drops.
TSources OpenViews(TDelDX11& Engine, const std::vector<TNDISource>& Sources, int Views, std::atomic<int>& Drops) {
  TSources views;
  for (int i = 0; i < Views && i < int(Sources.size()); ++i) {
    auto src = std::make_unique<TVelInputSource>(&Engine);
    src->OnLog = [&Drops](const std::string& Line) {
      if (Line.find("Flushed") != std::string::npos)
        ++Drops;
    };
    src->SetUseNDIProxy(true);
    src->SetSkipNDIInitialize(true);
    src->Initialize(Sources[std::size_t(i)], true, true);
    views.push_back(std::move(src));
  }
  return views;
}

TRect Cell(std::size_t I) {
  constexpr int cols = 4, cellW = 1920 / cols, cellH = 1080 / cols;
  const int c = int(I) % cols, r = int(I) / cols;
  return TRect{c * cellW, r * cellH, (c + 1) * cellW, (r + 1) * cellH};
}

void DrawView(TDelDX11& Engine, TVelInputSource& Source, std::size_t I) {
  Engine.RectRender(Source.GetRGBTexture(0, 0, true), Cell(I), 0xFFFFFFFFu, false, nullptr, rfIn, 0, true);
}

void ReadLevels(TVelInputSource& Source) {
  TVector2 db;
  Source.AudioReadFlush(Source.GetAudioReadableSize(), 1, &db);
}

// Sleeps to the next 33 ms tick (or starts afresh after a frame longer than two ticks).
void WaitForTick(Clock::time_point& Next) {
  Next += std::chrono::milliseconds(33);
  std::this_thread::sleep_until(std::max(Next, Clock::now()));
  if (Clock::now() > Next + std::chrono::milliseconds(33))
    Next = Clock::now();
}

struct TSteps {
  int Views;
  double Begin, Update, Draw, Audio, End;
};

// Frames as the main window draws them, each view updated, drawn and its levels read in turn.
TSteps FreeRunningRow(TDelDX11& Engine, TSources& Views, std::atomic<int>& Drops, double Seconds) {
  // Frames the receivers got, against the frames the views took.
  const auto received = [&] {
    std::uint64_t n = 0;
    for (const auto& src : Views)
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
  const TDeviceThreads threads;
  const auto cpuBefore = threads.Now();
  const double renderBefore = ThreadCpuMs();
  const auto end = Clock::now() + std::chrono::milliseconds(int(Seconds * 1000));
  auto next = Clock::now();
  while (Clock::now() < end) {
    const auto start = Clock::now();
    if (!Engine.RenderBegin(true, false))
      break;
    const auto begun = Clock::now();
    tBegin.push_back(Ms(begun - start));
    double update = 0, draw = 0, audio = 0;
    for (std::size_t i = 0; i < Views.size(); ++i) {
      const auto t0 = Clock::now();
      // Timed when a frame was taken (a tick without a new frame costs nothing).
      const bool took = Views[i]->VideoTextureUpdate(false, false, 0, nullptr);
      const auto t1 = Clock::now();
      update += Ms(t1 - t0);
      if (took) {
        perView.push_back(Ms(t1 - t0));
        ++taken;
      }
      DrawView(Engine, *Views[i], i);
      const auto t2 = Clock::now();
      draw += Ms(t2 - t1);
      ReadLevels(*Views[i]);
      audio += Ms(Clock::now() - t2);
    }
    tUpdate.push_back(update);
    tDraw.push_back(draw);
    tAudio.push_back(audio);
    const auto ending = Clock::now();
    if (Views.size() == 16 && Clock::now() + std::chrono::milliseconds(100) > end) {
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
    WaitForTick(next);
  }
  const double perSource = Seconds * double(std::max<std::size_t>(1, Views.size()));
  // Processor time per frame: the render thread, wined3d's command thread, the rasteriser.
  const double frames = double(std::max<std::size_t>(1, perFrame.size()));
  const auto cpuAfter = threads.Now();
  std::printf("| %zu | %.2f / %.2f | %.1f / %.1f | %.1f / %.1f | %d of %zu | %.1f | %.1f / %.1f / %.1f |\n",
              Views.size(), Percentile(perView, 0.5), Percentile(perView, 0.99),
              double(received() - receivedBefore) / perSource, taken / perSource, Percentile(perFrame, 0.5),
              Percentile(perFrame, 0.99), late, perFrame.size(), Drops.load() * 60.0 / Seconds,
              (ThreadCpuMs() - renderBefore) / frames, (cpuAfter.first - cpuBefore.first) / frames,
              (cpuAfter.second - cpuBefore.second) / frames);
  std::fflush(stdout);
  return {int(Views.size()), Percentile(tBegin, 0.5), Percentile(tUpdate, 0.5), Percentile(tDraw, 0.5),
          Percentile(tAudio, 0.5), Percentile(tEnd, 0.5)};
}

// The same frames with the device drained after each step, so that each step's time includes the
// device's work for it: the clear, the updates (upload and conversion of every view), the cell
// draws, the present; besides, the uploads alone (as many dynamic textures of the receive texture's
// size written through a discarding map). For each step: the wall time (median) and the processor
// time of wined3d's command thread and of the rasteriser's threads (mean per frame), which the
// machine's load stretches far less. The command thread also spins a while for work before it
// sleeps, so its figure is an upper bound; the rasteriser's threads sleep when idle.
void DrainedRow(TDelDX11& Engine, TSources& Views, double Seconds) {
  TDeviceDrain drain(Engine);
  const TDeviceThreads threads;
  if (!drain.Ready())
    return;
  const int texW = 320, texH = 360;  // the UYVY words of a 640 x 360 preview
  std::vector<std::uint32_t> picture(std::size_t(texW) * texH, 0x80108010u);
  std::vector<std::unique_ptr<TDelDX11Texture>> uploads;
  for (std::size_t i = 0; i < Views.size(); ++i)
    uploads.push_back(std::make_unique<TDelDX11Texture>(Engine.DeviceContext()));
  enum { kUpload, kClear, kUpdate, kDraw, kPresent, kFrame, kSteps };
  struct TStep {
    std::vector<double> Wall;
    double Command = 0, Raster = 0;
  } steps[kSteps];
  int frames = 0;
  const auto end = Clock::now() + std::chrono::milliseconds(int(Seconds * 1000));
  auto next = Clock::now();
  while (Clock::now() < end) {
    drain();
    auto mark = Clock::now();
    auto cpu = threads.Now();
    const auto lap = [&](int Step) {
      drain();
      const auto now = Clock::now();
      const auto cpuNow = threads.Now();
      const double wall = Ms(now - mark), command = cpuNow.first - cpu.first, raster = cpuNow.second - cpu.second;
      steps[Step].Wall.push_back(wall);
      steps[Step].Command += command;
      steps[Step].Raster += raster;
      if (Step != kUpload) {
        steps[kFrame].Command += command;
        steps[kFrame].Raster += raster;
      }
      mark = now;
      cpu = threads.Now();
      return wall;
    };
    for (auto& texture : uploads)
      texture->UpdateFromDIB32(picture.data(), texW, texH, texW * 4, true);
    lap(kUpload);
    if (!Engine.RenderBegin(true, false))
      break;
    double frame = lap(kClear);
    for (auto& src : Views)
      src->VideoTextureUpdate(false, false, 0, nullptr);
    frame += lap(kUpdate);
    for (std::size_t i = 0; i < Views.size(); ++i)
      DrawView(Engine, *Views[i], i);
    frame += lap(kDraw);
    for (auto& src : Views)
      ReadLevels(*src);
    Engine.RenderEnd();
    frame += lap(kPresent);
    steps[kFrame].Wall.push_back(frame);
    ++frames;
    WaitForTick(next);
  }
  const auto cell = [&](const TStep& Step) {
    const double n = std::max(1, frames);
    return FormatMs(Percentile(Step.Wall, 0.5)) + " / " + FormatMs(Step.Command / n) + " / " +
           FormatMs(Step.Raster / n);
  };
  std::printf("| %zu | %s | %s | %s | %s | %s | %.1f | %s |\n", Views.size(), cell(steps[kClear]).c_str(),
              cell(steps[kUpdate]).c_str(), cell(steps[kDraw]).c_str(), cell(steps[kPresent]).c_str(),
              cell(steps[kFrame]).c_str(), Percentile(steps[kFrame].Wall, 0.99), cell(steps[kUpload]).c_str());
  std::fflush(stdout);
}

void ViewTable(TDelDX11& Engine, const std::vector<TNDISource>& Sources, double Seconds, const std::vector<int>& Rows) {
  std::printf("\n16 views of preview-size SpeedHQ sources (%.0f s per row, 33 ms tick)\n", Seconds);
  std::printf("| views | VideoTextureUpdate per taken frame median / p99 (ms) | frames received / taken per view per s | "
              "whole frame median / p99 (ms) | frames over 33 ms | ring drops per minute | processor ms per frame: "
              "render thread / command thread / rasteriser |\n"
              "|---|---|---|---|---|---|---|\n");
  std::vector<TSteps> breakdown;
  std::vector<std::string> drained;
  for (int views : Rows) {
    std::atomic<int> drops{0};
    TSources sources = OpenViews(Engine, Sources, views, drops);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // connections settle
    drops = 0;
    breakdown.push_back(FreeRunningRow(Engine, sources, drops, Seconds));
  }
  std::printf("\nWhere a frame goes (median ms per frame)\n| views | clear | updates | pictures and draws | "
              "level reads | present |\n|---|---|---|---|---|---|\n");
  for (const TSteps& b : breakdown)
    std::printf("| %d | %.2f | %.2f | %.2f | %.2f | %.2f |\n", b.Views, b.Begin, b.Update, b.Draw, b.Audio, b.End);
  std::printf("\nThe device's work per step, drained after each step (%.0f s per row; ms per frame: wall median / "
              "command thread / rasteriser threads)\n| views | clear | updates (upload and conversion) | cell draws | "
              "present | whole frame | whole frame p99 (wall) | uploads alone |\n|---|---|---|---|---|---|---|---|\n",
              Seconds / 2);
  std::fflush(stdout);
  for (int views : Rows) {
    std::atomic<int> drops{0};
    TSources sources = OpenViews(Engine, Sources, views, drops);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    DrainedRow(Engine, sources, Seconds / 2);
  }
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

  TBenchScreen screen;
  if (screen.Start())
    ViewTable(screen.Engine, sources, seconds, rows);
  if (pi.hProcess) {
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  return 0;
}
