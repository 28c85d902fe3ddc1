// Small decisions of the main window that need no window: the remembered monitor, the engine's
// drawing size, and when the title bar shows.
#pragma once

#include "Fnc_Init.h"

#include <string>

// The monitor index kept in the registry: its decimal value when it names one of MonitorCount
// monitors, else 0 (missing, not a number, out of range).
int MonitorIndexFromSetting(const std::u16string& Value, int MonitorCount);

// The drawing size only grows: each axis takes the monitor's size when that is larger.
TPoint GrownDisplaySize(const TPoint& Display, const TPoint& Monitor);

// The title bar's height and the line below it.
constexpr int TitleBarHeight = 32;
constexpr int TitleLineHeight = 1;

// In the normal window state the title bar always shows; otherwise only while the pointer (view-area
// coordinates) lies within the bar's own bounds, edges included.
bool TitleBarShown(bool NormalState, int X, int Y, int ClientWidth);
