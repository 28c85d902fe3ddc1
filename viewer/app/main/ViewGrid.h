// The geometry of the viewer's 4 x 4 view grid as plain functions: where each view's cell lies, which
// views an expanded neighbour covers, the width of the selection and controller rings, the caption
// bar, and the stereo level meter with its falling hold lines. The main window draws with these; they
// need no window and no device.
#pragma once

#include "VelMath.h"

#include <array>

constexpr int ViewCount = 16;
constexpr int GridColumns = 4;
constexpr int GridRows = 4;
constexpr float CaptionBarHeight = 32;
// Level range of the meters in dB: -60 draws an empty bar, 0 a full one.
constexpr float MeterFloorDB = -60;
// dB a silent meter falls per frame.
constexpr float MeterSilentFallDB = 2;
// Fraction of the column a hold line falls per frame once its level has dropped.
constexpr float MeterHoldFall = 1.0f / 256;

using TViewFlags = std::array<bool, ViewCount>;

// Views of the first three columns and rows may be shown at double size.
bool ViewCanExpand(int View);

// The cell of a view in a grid of cells CellW x CellH: twice as wide and high when expanded, then
// moved in by one pixel at every edge so the background shows as a 2-pixel line between cells.
TSingleRect GridCellRect(int View, float CellW, float CellH, bool Expanded);

// One grid frame: the views drawn, in order, and their cells. A view covered by a lower-numbered
// expanded view is not drawn. Expansion of a view that may not expand is ignored.
struct TGridLayout {
  TViewFlags Drawn{};
  std::array<TSingleRect, ViewCount> Cells{};
};
TGridLayout LayoutGrid(float DisplayW, float DisplayH, const TViewFlags& Expand);

// Width of one ring inside a view's cell: 1/64 of the cell's width, halved for an expanded view so
// that its rings are as wide as those of a normal one.
float RingWidth(const TSingleRect& Cell, bool ViewExpanded);

// The caption bar over the bottom of Rect; inside the selection ring when the view is selected.
TSingleRect CaptionBarRect(const TSingleRect& Rect, bool Selected, bool ViewExpanded);

// Meter levels.
// The level as a fraction of the column: 0 at -60 dB and below, 1 at 0 dB (louder is not cut).
float LevelFraction(float dB);
// A hold falls by Fall per frame and never lies below the current level (all as fractions).
float NextHold(float Hold, float Level, float Fall);
// A silent channel's level falls by 2 dB per frame, not below -60.
float SilentLevel(float dB);

// What one meter draws inside Bars (the cell inset by 10 at the sides and 30 at the top and bottom):
// its background, the two level bars with the part of the colour ramp they show, and the two hold
// lines. Levels and holds are fractions of the column.
struct TMeterGeometry {
  TRect Background;
  std::array<TRect, 2> Bar;      // left, right
  std::array<TVector4, 2> BarUV;  // texture coordinates of the ramp (left, top, right, bottom)
  std::array<TRect, 2> HoldLine;
};
TRect MeterBarsRect(const TSingleRect& Cell);
TMeterGeometry MeterGeometry(const TRect& Bars, const TVector2& Level, const TVector2& Hold);
