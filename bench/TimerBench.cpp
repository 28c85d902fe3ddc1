// The threaded timer's pace: for each mode and interval, ticks counted over a run, the mean and the
// spread of the intervals between ticks, and the worst lag a tick reported. A timed run printed
// as a table (Windows; here under Wine): scripts/wine-run build/win/bin/bench_timer.exe [seconds]
#include "MainThreadSync.h"
#include "TimerEX.h"

#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

struct TRun {
  const char* Mode;
  int IntervalMs;
  std::vector<LONGLONG> Ticks;  // performance counter at each tick
  int WorstLag = 0;
};

void Measure(TRun& Run, bool Hard, DWORD Seconds) {
  TTimer2 timer;
  std::mutex lock;
  timer.SetUseSynchronize(false);
  timer.SetInterval(Run.IntervalMs);
  if (Hard) {
    timer.SetUseHardTimer(true);
    timer.SetHardInterval(Run.IntervalMs);
  }
  timer.SetOnTimer([&](TObject*, int Lag) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    std::lock_guard guard(lock);
    Run.Ticks.push_back(now.QuadPart);
    Run.WorstLag = std::max(Run.WorstLag, Lag);
  });
  timer.SetEnabled(true);
  Sleep(Seconds * 1000);
  timer.SetEnabled(false);
}

double Percentile(std::vector<double> Values, double P) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  return Values[std::min(Values.size() - 1, static_cast<std::size_t>(P * double(Values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const DWORD seconds = argc > 1 ? DWORD(std::max(1, std::atoi(argv[1]))) : 2;
  MainThreadSync::Initialize();
  timeBeginPeriod(1);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const double msPerCount = 1000.0 / double(frequency.QuadPart);

  std::printf("TTimer2 over %lu s per row\n\n", static_cast<unsigned long>(seconds));
  std::printf("| mode | interval ms | ticks | expected | mean interval ms | p1 ms | p99 ms | worst lag ms |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (int interval : {33, 16, 5}) {
    for (bool hard : {false, true}) {
      TRun run{hard ? "hard" : "soft", interval, {}, 0};
      Measure(run, hard, seconds);
      std::vector<double> gaps;
      for (std::size_t i = 1; i < run.Ticks.size(); ++i) gaps.push_back(double(run.Ticks[i] - run.Ticks[i - 1]) * msPerCount);
      const double mean =
          run.Ticks.size() > 1 ? double(run.Ticks.back() - run.Ticks.front()) * msPerCount / double(run.Ticks.size() - 1) : 0;
      std::printf("| %s | %d | %zu | %lu | %.2f | %.2f | %.2f | %d |\n", run.Mode, interval, run.Ticks.size(),
                  static_cast<unsigned long>(seconds * 1000 / DWORD(interval) + 1), mean, Percentile(gaps, 0.01),
                  Percentile(gaps, 0.99), run.WorstLag);
    }
  }
  timeEndPeriod(1);
  return 0;
}
