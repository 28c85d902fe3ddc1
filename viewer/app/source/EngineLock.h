#pragma once
// The engine's lock for a scope (none without an engine). Whatever takes the source's lock as well
// takes the engine's first.

#include "DelDX11.h"

class TEngineLock {
 public:
  explicit TEngineLock(TDelDX11* Engine) : fEngine(Engine) {
    if (fEngine)
      fEngine->Lock();
  }
  ~TEngineLock() {
    if (fEngine)
      fEngine->UnLock();
  }
  TEngineLock(const TEngineLock&) = delete;
  TEngineLock& operator=(const TEngineLock&) = delete;

 private:
  TDelDX11* fEngine;
};
