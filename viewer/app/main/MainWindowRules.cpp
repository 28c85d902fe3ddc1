/*
 * Window-free rules: a stored monitor index checked against the monitor count, a drawing size that
 * grows per axis, and title-bar visibility from the window state and the pointer.
 */
#include "MainWindowRules.h"

#include "Fnc.h"

#include <algorithm>

int MonitorIndexFromSetting(const std::u16string& Value, int MonitorCount) {
  const std::int32_t n = StrToIntDef(Value, 0);
  return n >= 0 && n < MonitorCount ? n : 0;
}

TPoint GrownDisplaySize(const TPoint& Display, const TPoint& Monitor) {
  if (Display.X >= Monitor.X && Display.Y >= Monitor.Y)
    return Display;
  return TPoint{std::max(Display.X, Monitor.X), std::max(Display.Y, Monitor.Y)};
}

bool TitleBarShown(bool NormalState, int X, int Y, int ClientWidth) {
  return NormalState || (X >= 0 && X <= ClientWidth && Y >= 0 && Y <= TitleBarHeight);
}
