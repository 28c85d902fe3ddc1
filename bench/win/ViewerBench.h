#pragma once
// What the viewer's benches share: the full-HD screen they draw on (a window of that size and the
// engine on it, set up as the main window sets up its own) and processor-time reads.
#include "DelDX11.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

// Kernel plus user time, in ms.
inline double CpuMs(const FILETIME& Kernel, const FILETIME& User) {
  const auto ms = [](const FILETIME& T) { return double((std::uint64_t(T.dwHighDateTime) << 32) | T.dwLowDateTime) / 1e4; };
  return ms(Kernel) + ms(User);
}

// Processor time of the calling thread so far (ms).
inline double ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  return GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user) ? CpuMs(kernel, user) : 0;
}

// Processor time of the whole process so far (ms).
inline double ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  return GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user) ? CpuMs(kernel, user) : 0;
}

struct TBenchScreen {
  TWinControl Control{nullptr, 1920, 1080};
  TDelDX11 Engine{&Control};
  // False, with a message, when no Direct3D 11 engine starts.
  bool Start() {
    Engine.SetDisplayWidth(1920);
    Engine.SetDisplayHeight(1080);
    Engine.SetOrthoProj(true);
    Engine.Loaded();
    if (Engine.Initialize())
      return true;
    std::printf("no Direct3D 11 engine\n");
    return false;
  }
};
