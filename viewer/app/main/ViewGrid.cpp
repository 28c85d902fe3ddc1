/*
 * Computes the grid's geometry from plain numbers: LayoutGrid walks the views in order, placing
 * each uncovered one through GridCellRect and marking the cells an expanded view takes over. The
 * ring, caption and meter functions work inside those cells, and meter levels go from dB through
 * LevelFraction and NextHold into MeterGeometry's pixel rectangles.
 */
#include "ViewGrid.h"

#include <algorithm>

bool ViewCanExpand(int View) {
  // In a 4 x 4 grid this admits views 0-2, 4-6 and 8-10, whose right, lower and lower-right
  // neighbours all exist.
  return View >= 0 && View < ViewCount && View % GridColumns < GridColumns - 1 && View / GridColumns < GridRows - 1;
}

TSingleRect GridCellRect(int View, float CellW, float CellH, bool Expanded) {
  const int c = View % GridColumns, r = View / GridColumns;
  // For view 6 with 200 x 150 cells: column 2, row 1 gives 400,150 to 600,300; expanded, 400,150
  // to 800,450; inset, 401,151 to 799,449.
  TSingleRect cell = TSingleRect::Create(c * CellW, r * CellH, (c + 1) * CellW, (r + 1) * CellH);
  if (Expanded) {
    cell.Right = cell.Left + 2 * (cell.Right - cell.Left);
    cell.Bottom = cell.Top + 2 * (cell.Bottom - cell.Top);
  }
  return TSingleRect::Create(cell.Left + 1, cell.Top + 1, cell.Right - 1, cell.Bottom - 1);
}

TGridLayout LayoutGrid(float DisplayW, float DisplayH, const TViewFlags& Expand) {
  const float w = DisplayW / GridColumns, h = DisplayH / GridRows;
  TGridLayout layout;
  TViewFlags covered{};
  for (int i = 0; i < ViewCount; ++i) {
    // Drawn stays false for a covered view, so with views 0 and 1 both expanded, 0 covers 1, 4 and
    // 5, and 1 is not drawn.
    if (covered[std::size_t(i)])
      continue;
    const bool expanded = Expand[std::size_t(i)] && ViewCanExpand(i);
    layout.Drawn[std::size_t(i)] = true;
    layout.Cells[std::size_t(i)] = GridCellRect(i, w, h, expanded);
    covered[std::size_t(i)] = true;
    if (expanded)
      for (int n : {i + 1, i + GridColumns, i + GridColumns + 1})
        covered[std::size_t(n)] = true;
  }
  return layout;
}

float RingWidth(const TSingleRect& Cell, bool ViewExpanded) {
  const float w = (Cell.Right - Cell.Left) / 64;
  return ViewExpanded ? w / 2 : w;
}

TSingleRect CaptionBarRect(const TSingleRect& Rect, bool Selected, bool ViewExpanded) {
  TSingleRect bar = TSingleRect::Create(Rect.Left, Rect.Bottom - CaptionBarHeight, Rect.Right, Rect.Bottom);
  if (Selected) {
    const float w = RingWidth(Rect, ViewExpanded);
    bar = TSingleRect::Create(bar.Left + w, bar.Top - w, bar.Right - w, bar.Bottom - w);
  }
  return bar;
}

// -30 dB gives 0.5, -70 dB gives 0, and +6 dB gives 1.1.
float LevelFraction(float dB) { return std::max(0.0f, (dB - MeterFloorDB) / -MeterFloorDB); }

float NextHold(float Hold, float Level, float Fall) { return std::max(Hold - Fall, Level); }

float SilentLevel(float dB) { return std::max(MeterFloorDB, dB - MeterSilentFallDB); }

TRect MeterBarsRect(const TSingleRect& Cell) {
  return TSingleRect::Create(Cell.Left + 10, Cell.Top + 30, Cell.Right - 10, Cell.Bottom - 30).Round();
}

namespace {

// Where a level of Fraction lies between a column's Bottom (0) and Top (1).
std::int32_t LevelY(float Top, float Bottom, float Fraction) {
  return RoundToInt(double(Bottom) * (1 - Fraction) + double(Top) * Fraction);
}

}  // namespace

TMeterGeometry MeterGeometry(const TRect& Bars, const TVector2& Level, const TVector2& Hold) {
  const float wb = float(Bars.Right - Bars.Left), hb = float(Bars.Bottom - Bars.Top);
  const std::int32_t g = RoundToInt(hb / 128);
  // The column is wb * 8 / 960 wide; with wb 960 it spans 15 to 23 past Bars.Left.
  const float left = Bars.Left + wb / 64, right = Bars.Left + wb * 23 / 960;
  const float top = Bars.Top + 0.05f * hb, bottom = Bars.Bottom - 0.05f * hb;

  TMeterGeometry m{};
  m.Background = TSingleRect::Create(left - g, top - g, right + (right - left) + 2 * g, bottom + g).Round();
  const TRect column = TSingleRect::Create(left, top, right, bottom).Round();
  const std::int32_t shift = column.Right - column.Left + g;
  const std::array<float, 2> level{Level.x, Level.y}, hold{Hold.x, Hold.y};
  for (std::size_t ch = 0; ch < 2; ++ch) {
    TRect bar = column;
    bar.Left += std::int32_t(ch) * shift;
    bar.Right += std::int32_t(ch) * shift;
    bar.Top = LevelY(top, bottom, level[ch]);
    m.Bar[ch] = bar;
    // The bar shows the lower part of the ramp up to its level, so each height keeps the same
    // colour however high the bar reaches.
    m.BarUV[ch] = TVector4::Create(0, 1 - level[ch], 1, 1);
    TRect line = bar;
    line.Bottom = LevelY(top, bottom, hold[ch]);
    line.Top = line.Bottom - g;
    m.HoldLine[ch] = line;
  }
  return m;
}
