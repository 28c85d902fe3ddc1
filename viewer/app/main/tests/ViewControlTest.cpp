/*
 * Tests for the operator controls of the sixteen-view grid. They check which view lies under the
 * pointer, including when expanded views cover others, and which controller and target view each
 * key maps to. They drive a TViewControl through mouse presses, double clicks and keyboard
 * targets, checking selection, fill mode and expansion after every step. They also cover the
 * per-tick reconnect watch, whose counter the caller keeps between calls. Each test is a table of
 * cases run in a loop, with a stream message naming the failing row.
 */
#include "ViewControl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Returns flags with only the listed views set; each index must be below the size of TViewFlags.
TViewFlags Expanded(std::initializer_list<int> Views) {
  TViewFlags flags{};
  for (int v : Views) flags[std::size_t(v)] = true;
  return flags;
}

}  // namespace

// The area is 1920x1047, so cells are 480 wide and 261.75 high and views run row by row: (1000,
// 300) is column 2, row 1, so 1*4+2 = view 6. Points outside the area give -1, and an expanded
// view claims the cells it covers.
TEST(ViewControlTest, ViewUnderThePointer) {
  struct Case {
    float X, Y;
    TViewFlags Expand;
    int View;
  };
  const std::vector<Case> cases{
      {10, 10, {}, 0},
      {480, 10, {}, 0},  // a shared edge belongs to the lower-numbered view
      {481, 10, {}, 1},
      {1919, 1046, {}, 15},
      {1000, 300, {}, 6},
      {2000, 10, {}, -1},
      {10, -1, {}, -1},
      {1000, 300, Expanded({5}), 5},   // view 6 lies under view 5
      {1000, 600, Expanded({5}), 5},   // view 10 too
      {1500, 300, Expanded({5}), 7},
      {600, 10, Expanded({0, 1}), 0},  // view 1 is covered by view 0
      {1000, 10, Expanded({0, 1}), 2},  // ... so view 2's cell is its own
      {1800, 100, Expanded({3}), 3},   // view 3 cannot expand
  };
  // The coordinates in the message identify the failing row.
  for (const Case& c : cases)
    EXPECT_EQ(ViewAt(c.X, c.Y, 1920, 1047, c.Expand), c.View) << c.X << "," << c.Y;
}

TEST(ViewControlTest, KeyTable) {
  // The first flag wins when both are set, as the "Shift wins" case expects.
  EXPECT_EQ(KeyController(false, false), 0);
  EXPECT_EQ(KeyController(true, false), 1);
  EXPECT_EQ(KeyController(false, true), 2);
  EXPECT_EQ(KeyController(true, true), 1);  // Shift wins
  // Digits '1'..'9' map to views 0..8, '0' to view 9 and 'A'..'F' to 10..15; every other code,
  // including the keypad digits, gives -1.
  const std::vector<std::pair<unsigned, int>> keys{
      {'1', 0}, {'9', 8}, {'0', 9}, {'A', 10}, {'F', 15}, {'G', -1}, {'R', -1},
      {0x61 /* numeric keypad 1 */, -1}, {0x60 /* numeric keypad 0 */, -1}, {0x0D, -1}};
  for (auto [key, view] : keys)
    EXPECT_EQ(KeyTargetView(key), view) << key;
}

// Sequences of operator actions and the selection, fill mode and expansion they leave.
TEST(ViewControlTest, SelectionFillAndExpansion) {
  // One action plus the selection, fill mode and expanded views expected right after it.
  struct Step {
    std::string Action;  // "L x y", "M x y", "R x y", "D", "X t", "Z t"
    int Selected;
    bool Fill;
    std::vector<int> Expanded;
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
  };
  // Example from the second case: a middle press on view 0 selects it and starts fill; a left
  // press during fill leaves the selection; a right press ends fill; a middle press on view 6
  // selects and fills; a second middle press ends fill but keeps view 6.
  const std::vector<Case> cases{
      {"left press selects", {{"L 1000 300", 6, false, {}}, {"L 5000 300", 6, false, {}}}},
      {"middle fills, right or middle ends it, left does not",
       {{"M 10 10", 0, true, {}}, {"L 1000 300", 0, true, {}}, {"R 1000 300", 0, false, {}},
        {"M 1000 300", 6, true, {}}, {"M 10 10", 6, false, {}}}},
      {"double click toggles expansion and ends fill",
       {{"L 700 400", 5, false, {}}, {"D", 5, false, {5}}, {"M 700 400", 5, true, {5}}, {"D", 5, false, {}}}},
      {"double click on views 3 and 12 changes nothing",
       {{"L 1800 100", 3, false, {}}, {"D", 3, false, {}}, {"L 100 900", 12, false, {}}, {"D", 12, false, {}}}},
      {"X with a target selects and toggles, again restores", {{"X 4", 4, false, {4}}, {"X 4", 4, false, {}}}},
      {"X and Z without a target", {{"X -1", -1, false, {}}, {"Z -1", -1, false, {}}, {"D", -1, false, {}}}},
      {"Z fills the target, Z again ends it", {{"Z 9", 9, true, {}}, {"Z 2", 9, false, {}}}},
      {"middle press outside every view with no selection", {{"Z -1", -1, false, {}}, {"M 5000 10", -1, false, {}}}},
  };
  for (const Case& c : cases) {
    // A fresh control for each case, so no state carries over between cases.
    TViewControl v;
    for (const Step& s : c.Steps) {
      char kind = 0;
      float a = 0, b = 0;
      // sscanf reads the letter and up to two numbers; "D" has none, so a and b stay 0, and
      // "X"/"Z" use a as the target view.
      std::sscanf(s.Action.c_str(), "%c %f %f", &kind, &a, &b);
      switch (kind) {
        case 'L': v.MouseDown(TViewMouseButton::Left, a, b, 1920, 1047); break;
        case 'M': v.MouseDown(TViewMouseButton::Middle, a, b, 1920, 1047); break;
        case 'R': v.MouseDown(TViewMouseButton::Right, a, b, 1920, 1047); break;
        case 'D': v.DblClick(); break;
        case 'X': v.ExpandTarget(int(a)); break;
        case 'Z': v.FillTarget(int(a)); break;
        // An unknown action letter fails the test rather than being skipped.
        default: FAIL() << s.Action;
      }
      // Collects the expanded views in ascending order so they compare directly with the expected
      // vector.
      std::vector<int> expanded;
      for (int i = 0; i < ViewCount; ++i)
        if (v.Expand(i)) expanded.push_back(i);
      EXPECT_EQ(v.Selected(), s.Selected) << c.Name << ": " << s.Action;
      EXPECT_EQ(v.FillMode(), s.Fill) << c.Name << ": " << s.Action;
      EXPECT_EQ(expanded, s.Expanded) << c.Name << ": " << s.Action;
    }
  }
}

// ReconnectWatchStep updates counter by reference, so it carries across the ticks of one case and
// starts at 0 for each case.
TEST(ViewControlTest, ReconnectWatch) {
  struct Tick {
    bool Shown, Connected, Flowing;
  };
  struct Case {
    const char* Name;
    std::vector<Tick> Ticks;
    std::string Actions;  // one letter a tick: . none, R reconnect, D disconnect
  };
  // Presets of shown, connected and flowing. "hidden" is covered but still connected; "hiddenIdle"
  // is covered and disconnected.
  const Tick stalled{true, true, false}, lost{true, false, false}, live{true, true, true}, hidden{false, true, false},
      hiddenIdle{false, false, false};
  // Example: nine stalled ticks give R on ticks 5 and 10. In the fourth case three stalled ticks
  // are followed by a live one, which resets the count, so R comes only on the fifth stalled tick
  // after it.
  const std::vector<Case> cases{
      {"a live view is left alone", {live, live, live, live, live, live}, "......"},
      {"a stalled view reconnects every fifth tick",
       {stalled, stalled, stalled, stalled, stalled, stalled, stalled, stalled, stalled, stalled}, "....R....R"},
      {"a lost connection too", {lost, lost, lost, lost, lost}, "....R"},
      {"video flowing again restarts the count", {stalled, stalled, stalled, live, stalled, stalled, stalled, stalled, stalled},
       "........R"},
      {"a covered view lets go at once and reconnects five ticks after it shows again",
       {hidden, hiddenIdle, lost, lost, lost, lost, lost}, "D.....R"},
  };
  for (const Case& c : cases) {
    int counter = 0;
    std::string got;
    for (const Tick& t : c.Ticks) {
      switch (ReconnectWatchStep(t.Shown, t.Connected, t.Flowing, counter)) {
        case TWatchAction::None: got += '.'; break;
        case TWatchAction::Reconnect: got += 'R'; break;
        case TWatchAction::Disconnect: got += 'D'; break;
      }
    }
    EXPECT_EQ(got, c.Actions) << c.Name;
  }
}
