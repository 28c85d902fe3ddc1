#pragma once
// The meshes and texture-coordinate arithmetic behind the engine's rectangles, frames and grid
// texture, as pure functions: the drawing methods of TDelDX11 only upload what these build.
//
// Numbers accumulate in double and are stored as float. Index buffers are 16-bit, so a mesh that
// would need more than 65536 vertices is refused (an empty mesh) rather than built with wrapped
// indices.

#include "DelDX11_Type.h"
#include "Fnc_Init.h"
#include "VelMath.h"

#include <array>
#include <cstdint>
#include <vector>

struct TMesh2D {
  std::vector<TVertex_PosUVColor> Vertices;
  std::vector<std::uint16_t> Indices;
  TTopology Topology = tpTriangleList;

  bool IsEmpty() const { return Vertices.empty() || Indices.empty(); }
};

// 0, 1, ..., Count - 1; empty when Count is not 1..65536.
std::vector<std::uint16_t> SequentialIndices(std::int64_t Count);

// The axis-aligned quad: vertices left-top, left-bottom, right-top, right-bottom with UV (x, y) at
// the left-top and (z, w) at the right-bottom corner. Fill: a triangle strip; otherwise the
// outline as a closed line strip of five indices.
TMesh2D QuadMesh(const TSingleRect& Area, std::uint32_t Color, const TVector4& UV, bool Fill);

// Widens or narrows UV so that a texture of aspect TextureAspect (width / height) keeps its aspect
// in a rectangle of aspect AreaAspect: rfIn narrows the range (the overhang is cut), rfOut widens
// it (to be cut back by ClipUVToArea). rfNone and equal aspects leave UV as it is.
TVector4 FitRatio(const TVector4& UV, double AreaAspect, double TextureAspect, TRatioFix RatioFix);

// Cuts UV back to 0..1 by moving Area's edges to match; W and H are the width and height the UV
// range spans. Edges land on multiples of 1/10000 pixel.
void ClipUVToArea(TSingleRect& Area, TVector4& UV, double W, double H);

// What RectRender draws: the rectangle and its texture coordinates after the aspect fit and the cut
// to 0..1. TextureSize is (0, 0) for a missing or empty texture (no aspect fit); pUV nil means
// (0, 0, 1, 1); RatioScale 0 or less means 1.
struct TQuadPlacement {
  TSingleRect Area;
  TVector4 UV;
};
TQuadPlacement PlaceTexture(const TRect& Area, const TVector4* pUV, TRatioFix RatioFix, float RatioScale,
                            TPoint TextureSize);

// A rectangle in one colour with UV (0, 0): filled, filled with a soft edge AntiAliasThick wide that
// fades to transparent outside it (bevelled corners), or outlined (a line strip; the edge ignored).
TMesh2D RectangleMesh(const TSingleRect& Area, std::uint32_t Color, bool Fill, float AntiAliasThick);

// The four bars of a rectangular frame Thick wide inside Area: left, right, top, bottom. A bar never
// reaches past the opposite edge; the top and bottom bars of a frame thicker than half the width
// have Left above Right (they lie within the side bars).
std::array<TSingleRect, 4> LineRectBars(const TSingleRect& Area, float Thick);

// A rectangle with round corners (CornerDivision segments per quarter circle) whose last 1.5 pixels
// fade into the edge colour, and an optional outline ring OutlineSize wide around it whose outer
// 1.5 pixels fade out. TextureSize as for PlaceTexture. Outline is left empty without a ring. False,
// both meshes empty, for CornerDivision below 1 or too many vertices for 16-bit indices.
struct TRoundRectParams {
  TSingleRect Area;
  std::uint32_t Color = 0xFFFFFFFF;
  TVector4 UV{{{0, 0, 1, 1}}};
  TRatioFix RatioFix = rfNone;
  float CornerR = 0;
  int CornerDivision = 1;
  float OutlineSize = 0;
  std::uint32_t OutlineColor = 0;
  float RatioScale = 0;
  TPoint TextureSize{0, 0};
};
bool RoundRectMeshes(const TRoundRectParams& P, TMesh2D& Body, TMesh2D& Outline);

// Nine-slice frame on a 4 x 4 vertex grid: the texture's borders SrcMargin (left, top, right,
// bottom, in texels of a TextureSize texture) drawn Scale times as wide; the middle cell only with
// CenterRender.
TMesh2D PhotoFrameMesh(const TSingleRect& Area, const TVector4& SrcMargin, const TVector2& Scale, TPoint TextureSize,
                       std::uint32_t Color, bool CenterRender);

// The 2 x CellSize square checkerboard as texture rows from the top, opaque $FFRRGGBB pixels from
// platform colours ($00BBGGRR): the top-left and bottom-right cells carry CellColor1, the other two
// CellColor0. Empty for CellSize outside 1..kMaxGridCellSize.
constexpr int kMaxGridCellSize = 8192;
std::vector<std::uint32_t> CheckerboardTexels(int CellSize, TColor CellColor0, TColor CellColor1);
