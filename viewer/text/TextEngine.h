#pragma once
// What text objects read of the engine they draw with. Text objects also live without an engine
// (natively, in tests, or before the device exists): they then see a 1920 x 1080 display.

#include "VelMath.h"

class TDelDX11;

int TextDisplayWidth(const TDelDX11* Engine);
int TextDisplayHeight(const TDelDX11* Engine);
TVector2 TextDisplayCenter(const TDelDX11* Engine);
