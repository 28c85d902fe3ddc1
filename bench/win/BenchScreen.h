#pragma once
// The full-HD screen the viewer's benches draw on: a window of that size and the engine on it, set up
// as the main window sets up its own.
#include "DelDX11.h"

#include <cstdio>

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
