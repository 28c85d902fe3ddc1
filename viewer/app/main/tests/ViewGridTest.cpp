/*
 * Tests the grid layout of sixteen views in four rows and four columns at 1920x1080, where each
 * cell is 480x270 and inset by one pixel. It checks which views may expand and the cell rectangles
 * and drawn flags when some do. It also checks the selection-ring width, the caption bar position,
 * the audio level scale with its falling holds, and the pixel geometry of the two-bar level meter.
 */
#include "ViewGrid.h"

#include <gtest/gtest.h>

namespace {

TViewFlags Expanded(std::initializer_list<int> Views) {
  TViewFlags flags{};
  for (int v : Views) flags[std::size_t(v)] = true;
  return flags;
}

// Compares each edge with float tolerance.
void ExpectRect(const TSingleRect& R, float L, float T, float Ri, float B) {
  EXPECT_FLOAT_EQ(R.Left, L);
  EXPECT_FLOAT_EQ(R.Top, T);
  EXPECT_FLOAT_EQ(R.Right, Ri);
  EXPECT_FLOAT_EQ(R.Bottom, B);
}

}  // namespace

TEST(ViewGrid, ExpandableViewsAreThoseOfTheFirstThreeColumnsAndRows) {
  for (int v = -1; v <= ViewCount; ++v) {
    // v % 4 is the column and v / 4 the row, so views 3, 7, 11 and 12..15 cannot expand, and -1
    // and 16 are out of range.
    const bool expected = v >= 0 && v < ViewCount && v % 4 < 3 && v / 4 < 3;
    EXPECT_EQ(ViewCanExpand(v), expected) << v;
  }
}

TEST(ViewGrid, CellsAndCoverage) {
  struct Case {
    const char* What;
    TViewFlags Expand;
    std::vector<int> Hidden;
    int View;
    float L, T, R, B;
  };
  // An expanded view spans two by two cells. View 5 runs from 481 to 1439 by 271 to 809 and hides
  // 6, 9 and 10. With views 0 and 1 both set, view 0 covers view 1, so view 1's own expansion is
  // not drawn and view 2 keeps its normal cell.
  const Case cases[] = {
      {"first cell at 1920x1080", {}, {}, 0, 1, 1, 479, 269},
      {"middle cell", {}, {}, 5, 481, 271, 959, 539},
      {"last cell", {}, {}, 15, 1441, 811, 1919, 1079},
      {"view 5 expanded covers 6, 9, 10", Expanded({5}), {6, 9, 10}, 5, 481, 271, 1439, 809},
      {"views 0 and 1 expanded: 0 covers 1", Expanded({0, 1}), {1, 4, 5}, 0, 1, 1, 959, 539},
      {"views 0 and 1 expanded: view 2 stays normal", Expanded({0, 1}), {1, 4, 5}, 2, 961, 1, 1439, 269},
      {"view 3 may not expand", Expanded({3}), {}, 3, 1441, 1, 1919, 269},
      {"view 15 may not expand", Expanded({15}), {}, 15, 1441, 811, 1919, 1079},
      {"view 10 expanded reaches the corner", Expanded({10}), {11, 14, 15}, 10, 961, 541, 1919, 1079},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const TGridLayout layout = LayoutGrid(1920, 1080, c.Expand);
    for (int v = 0; v < ViewCount; ++v) {
      const bool hidden = std::find(c.Hidden.begin(), c.Hidden.end(), v) != c.Hidden.end();
      // Drawn is false exactly for the views covered by an expanded one.
      EXPECT_EQ(layout.Drawn[std::size_t(v)], !hidden) << "view " << v;
    }
    ExpectRect(layout.Cells[std::size_t(c.View)], c.L, c.T, c.R, c.B);
  }
}

TEST(ViewGrid, RingWidthFollowsTheViewsOwnExpansion) {
  const TGridLayout normal = LayoutGrid(1920, 1080, {});
  // The cell is 478 pixels wide (1 to 479), and 478 / 64 = 7.46875.
  EXPECT_FLOAT_EQ(RingWidth(normal.Cells[0], false), 7.46875f);
  const TGridLayout big = LayoutGrid(1920, 1080, Expanded({0}));
  // The expanded cell is 958 wide, so the width is halved: 958 / 64 / 2.
  EXPECT_FLOAT_EQ(RingWidth(big.Cells[0], true), 958.0f / 64 / 2);
  // A normal view keeps its width whatever another view's expansion.
  EXPECT_FLOAT_EQ(RingWidth(big.Cells[2], false), 7.46875f);
}

TEST(ViewGrid, CaptionBarSitsAtTheBottomAndInsideTheSelectionRing) {
  const TSingleRect cell = GridCellRect(0, 480, 270, false);
  // A 32-pixel bar along the cell's bottom edge, from 237 to 269.
  ExpectRect(CaptionBarRect(cell, false, false), 1, 237, 479, 269);
  const float w = 7.46875f;
  // With the ring shown, every edge of the bar moves inward by the ring width.
  ExpectRect(CaptionBarRect(cell, true, false), 1 + w, 237 - w, 479 - w, 269 - w);
  const TSingleRect whole = TSingleRect::Create(0, 0, 1920, 1080);
  // The whole-screen case insets by 15 on each side, which equals 1920 / 64 / 2, and keeps the
  // 32-pixel height: 1033 to 1065.
  ExpectRect(CaptionBarRect(whole, true, true), 15, 1048 - 15, 1905, 1080 - 15);
}

TEST(ViewGrid, LevelsAndHolds) {
  struct Case {
    float dB, Fraction;
  };
  // The scale is linear from -60 dB (0) to 0 dB (1). Below -60 it clamps to 0, but above 0 dB it
  // is not clamped: 6 dB gives 1.1.
  for (const Case& c : {Case{-60, 0}, Case{-75, 0}, Case{0, 1}, Case{-30, 0.5f}, Case{6, 1.1f}})
    EXPECT_FLOAT_EQ(LevelFraction(c.dB), c.Fraction) << c.dB;

  // Each call drops the level by 2 dB, down to a floor of -60 dB.
  for (const auto& [from, to] : {std::pair{-10.0f, -12.0f}, {-59.0f, -60.0f}, {-60.0f, -60.0f}})
    EXPECT_FLOAT_EQ(SilentLevel(from), to) << from;

  // A hold never lies below the level, and from full scale falls to the bottom in 256 frames.
  EXPECT_FLOAT_EQ(NextHold(0.2f, 0.7f, MeterHoldFall), 0.7f);
  float hold = 1;
  int frames = 0;
  // The 1000-frame cap ends the loop if the hold never reaches 0.
  while (hold > 0 && frames < 1000) {
    hold = NextHold(hold, 0, MeterHoldFall);
    ++frames;
  }
  EXPECT_EQ(frames, 256);
}

TEST(ViewGrid, MeterGeometry) {
  const TSingleRect cell = GridCellRect(0, 480, 270, false);
  const TRect bars = MeterBarsRect(cell);
  // The meter area is inset 10 pixels from the cell's sides and 30 from its top and bottom.
  EXPECT_EQ(bars, (TRect{11, 31, 469, 239}));

  // Columns 18..22 (bottom 228.6, top 41.4), gaps and hold lines 2 pixels.
  const TMeterGeometry empty = MeterGeometry(bars, TVector2::Create(0, 0), TVector2::Create(0, 0));
  EXPECT_EQ(empty.Background, (TRect{16, 39, 30, 231}));
  EXPECT_EQ(empty.Bar[0], (TRect{18, 229, 22, 229}));  // no height
  EXPECT_EQ(empty.Bar[1], (TRect{24, 229, 28, 229}));
  EXPECT_EQ(empty.HoldLine[0], (TRect{18, 227, 22, 229}));

  // A half-level bar reaches 228.6 - 0.5 * 187.2 = 135, its texture starts at v = 0.5, and its
  // hold line sits in the 2 pixels above, at 133..135.
  const TMeterGeometry m = MeterGeometry(bars, TVector2::Create(1, 0.5f), TVector2::Create(1, 0.5f));
  EXPECT_EQ(m.Bar[0], (TRect{18, 41, 22, 229}));
  EXPECT_FLOAT_EQ(m.BarUV[0].y, 0);
  EXPECT_EQ(m.Bar[1], (TRect{24, 135, 28, 229}));
  EXPECT_FLOAT_EQ(m.BarUV[1].y, 0.5f);
  EXPECT_EQ(m.HoldLine[1], (TRect{24, 133, 28, 135}));
}
