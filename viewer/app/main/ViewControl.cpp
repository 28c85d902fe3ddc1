/*
 * Hit-tests the grid with the same covering walk as LayoutGrid, maps keys to controllers and
 * views, and turns mouse and key events into changes of the selection, expansion and fill mode.
 * ReconnectWatchStep keeps each view's tick count in the caller's Counter.
 */
#include "ViewControl.h"

int ViewAt(float X, float Y, float AreaW, float AreaH, const TViewFlags& Expand) {
  const float cw = AreaW / GridColumns, ch = AreaH / GridRows;
  TViewFlags covered{};
  for (int i = 0; i < ViewCount; ++i) {
    // A view hidden under an expanded neighbour is not on the screen to be pointed at.
    if (covered[std::size_t(i)])
      continue;
    const bool expanded = Expand[std::size_t(i)] && ViewCanExpand(i);
    if (expanded)
      for (int n : {i + 1, i + GridColumns, i + GridColumns + 1})
        covered[std::size_t(n)] = true;
    // With an 800 x 600 area the cells are 200 x 150, so view 5 spans 200,150 to 400,300, or to
    // 600,450 when expanded.
    const float left = float(i % GridColumns) * cw, top = float(i / GridColumns) * ch;
    const float scale = expanded ? 2.0f : 1.0f;
    // Edges are included, so a point on a shared border goes to the lower-numbered view.
    if (X >= left && X <= left + scale * cw && Y >= top && Y <= top + scale * ch)
      return i;
  }
  return -1;
}

int KeyController(bool Shift, bool Ctrl) { return Shift ? 1 : Ctrl ? 2 : 0; }

int KeyTargetView(unsigned VirtualKey) {
  if (VirtualKey >= '1' && VirtualKey <= '9')
    return int(VirtualKey - '1');
  if (VirtualKey == '0')
    return 9;
  if (VirtualKey >= 'A' && VirtualKey <= 'F')
    return int(VirtualKey - 'A') + 10;
  return -1;
}

void TViewControl::SetExpand(int View, bool Value) {
  if (View >= 0 && View < ViewCount)
    fExpand[std::size_t(View)] = Value && ViewCanExpand(View);
}

TViewFlags TViewControl::ExpandFlags() const {
  TViewFlags flags{};
  for (int i = 0; i < ViewCount; ++i)
    flags[std::size_t(i)] = fExpand[std::size_t(i)];
  return flags;
}

void TViewControl::MouseDown(TViewMouseButton Button, float X, float Y, float AreaW, float AreaH) {
  // A left press in fill mode changes nothing, not even the selection.
  if (fFillMode) {
    if (Button != TViewMouseButton::Left)
      fFillMode = false;
    return;
  }
  const int view = ViewAt(X, Y, AreaW, AreaH, ExpandFlags());
  if (view >= 0)
    fSelected = view;
  // A press outside every view keeps the old selection, and a middle press then still fills the
  // screen with it.
  if (Button == TViewMouseButton::Middle && fSelected >= 0)
    fFillMode = true;
}

void TViewControl::DblClick() {
  fFillMode = false;
  const int selected = fSelected;
  if (ViewCanExpand(selected))
    SetExpand(selected, !Expand(selected));
}

void TViewControl::ExpandTarget(int Target) {
  fSelected = Target;
  DblClick();
}

void TViewControl::FillTarget(int Target) {
  if (fFillMode) {
    fFillMode = false;
    return;
  }
  fSelected = Target;
  fFillMode = Target >= 0;
}

TWatchAction ReconnectWatchStep(bool Shown, bool Connected, bool VideoFlowing, int& Counter) {
  if (!Shown) {
    Counter = 0;
    return Connected ? TWatchAction::Disconnect : TWatchAction::None;
  }
  if (Connected && VideoFlowing) {
    Counter = 0;
    return TWatchAction::None;
  }
  // A shown view without flowing video returns None on ticks 1 to 4 and Reconnect on tick 5, which
  // resets Counter, so the next reconnect comes on tick 10.
  if (++Counter < ReconnectTicks)
    return TWatchAction::None;
  Counter = 0;
  return TWatchAction::Reconnect;
}
