// What the operator changes in the view grid with the mouse and the keyboard: the selected view, the
// views shown at double size and the fill mode, plus the key table that picks controller targets.
// The main thread writes this state and the render thread reads it, so every value is atomic; a
// frame may mix values from before and after a change.
#pragma once

#include "ViewGrid.h"

#include <array>
#include <atomic>

enum class TViewMouseButton { Left, Right, Middle };

// The view under (X, Y) in a view area of AreaW x AreaH: the first drawn view, in order, whose cell
// holds the point, edges included (an expanded view's cell reaches over its neighbours; a view it
// covers is never found). -1 when none does.
int ViewAt(float X, float Y, float AreaW, float AreaH, const TViewFlags& Expand);

// The controller a key steers: 1 with Shift (also with Ctrl), 2 with Ctrl alone, else 0.
int KeyController(bool Shift, bool Ctrl);
// The view a main-keyboard key targets: '1'-'9' views 0-8, '0' view 9, 'A'-'F' views 10-15; -1 for
// every other key (the numeric keypad's digits included).
int KeyTargetView(unsigned VirtualKey);

class TViewControl {
 public:
  int Selected() const { return fSelected; }
  void SetSelected(int View) { fSelected = View; }
  bool Expand(int View) const { return View >= 0 && View < ViewCount && fExpand[std::size_t(View)]; }
  // Only a view that may expand is ever expanded.
  void SetExpand(int View, bool Value);
  TViewFlags ExpandFlags() const;
  bool FillMode() const { return fFillMode; }
  void SetFillMode(bool Value) { fFillMode = Value; }

  // A press in the view area: in fill mode the right or middle button ends it; otherwise the view
  // under the pointer becomes the selection and the middle button fills the screen with it.
  void MouseDown(TViewMouseButton Button, float X, float Y, float AreaW, float AreaH);
  // Fill mode off and the selected view's double size toggled (when it may expand).
  void DblClick();
  // The X key: the controller's target becomes the selection, then as a double click.
  void ExpandTarget(int Target);
  // The Z key: ends the fill mode, or selects the controller's target and fills the screen with it.
  void FillTarget(int Target);

 private:
  std::atomic<int> fSelected{0};
  std::array<std::atomic<bool>, ViewCount> fExpand{};
  std::atomic<bool> fFillMode{false};
};

// The reconnect watch, once a second per NDI view: a shown view whose picture does not flow is
// reconnected on every fifth tick; a view that is not shown lets its connection go at once.
enum class TWatchAction { None, Reconnect, Disconnect };
constexpr int ReconnectTicks = 5;
TWatchAction ReconnectWatchStep(bool Shown, bool Connected, bool VideoFlowing, int& Counter);
