// Meshes and texture placement of the engine's rectangles, frames and grid texture.
#include "DelDX11_Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

namespace {

// Each side is compared within 1e-4, because the placement code computes these floats through
// divisions.
void ExpectRect(const TSingleRect& R, float L, float T, float Rt, float B) {
  EXPECT_NEAR(R.Left, L, 1e-4);
  EXPECT_NEAR(R.Top, T, 1e-4);
  EXPECT_NEAR(R.Right, Rt, 1e-4);
  EXPECT_NEAR(R.Bottom, B, 1e-4);
}

void ExpectUV(const TVector4& UV, float x, float y, float z, float w) {
  EXPECT_NEAR(UV.x, x, 1e-5);
  EXPECT_NEAR(UV.y, y, 1e-5);
  EXPECT_NEAR(UV.z, z, 1e-5);
  EXPECT_NEAR(UV.w, w, 1e-5);
}

// Every index names a vertex and every number is finite: what a draw may be handed.
void ExpectSound(const TMesh2D& M) {
  for (std::uint16_t i : M.Indices)
    ASSERT_LT(i, M.Vertices.size());
  for (const TVertex_PosUVColor& v : M.Vertices) {
    ASSERT_TRUE(std::isfinite(v.Pos.x) && std::isfinite(v.Pos.y) && std::isfinite(v.Pos.z));
    ASSERT_TRUE(std::isfinite(v.UV.u) && std::isfinite(v.UV.v));
  }
}

// The bounds start inverted at ±1e9, so the first vertex sets all four sides. An empty mesh
// returns that inverted sentinel.
TSingleRect Bounds(const TMesh2D& M) {
  TSingleRect b = TSingleRect::Create(1e9f, 1e9f, -1e9f, -1e9f);
  for (const TVertex_PosUVColor& v : M.Vertices) {
    b.Left = std::min(b.Left, v.Pos.x);
    b.Top = std::min(b.Top, v.Pos.y);
    b.Right = std::max(b.Right, v.Pos.x);
    b.Bottom = std::max(b.Bottom, v.Pos.y);
  }
  return b;
}

// The position takes 12 bytes (three floats), so UV starts at 12 and colour at 20. V, vDiffuse and
// xyz are other names for the same fields. The byte checks assume the 32-bit colour is stored low
// byte first: 0x80FF0000 gives bytes 00, 00, FF, 80.
TEST(Vertex, RecordsHaveTheBufferLayouts) {
  TVertex_PosUVColor v = TVertex_PosUVColor::Create(1, 2, 0.25f, 0.75f, 0x80FF0000u);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v);
  EXPECT_EQ(offsetof(TVertex_PosUVColor, UV), 12u);
  EXPECT_EQ(offsetof(TVertex_PosUVColor, Col), 20u);
  EXPECT_EQ(bytes[20], 0x00);  // blue first, alpha last
  EXPECT_EQ(bytes[22], 0xFF);
  EXPECT_EQ(bytes[23], 0x80);
  EXPECT_EQ(v.V, 0.75f);
  EXPECT_EQ(v.vDiffuse, 0x80FF0000u);
  EXPECT_EQ(v.xyz.y, 2.0f);
  EXPECT_EQ(offsetof(TVertex_3D, UV3), 48u);
  EXPECT_EQ(offsetof(TVertex_3D, Bin), 68u);
}

// Indices are 16-bit, so 65536 values (0..65535) is the most that fits. Zero, negative and larger
// counts yield an empty vector rather than wrapped indices.
TEST(SequentialIndices, CountsUpToTheSixteenBitLimitAndRefusesMore) {
  EXPECT_TRUE(SequentialIndices(0).empty());
  EXPECT_TRUE(SequentialIndices(-3).empty());
  EXPECT_TRUE(SequentialIndices(65537).empty());
  const auto full = SequentialIndices(65536);
  ASSERT_EQ(full.size(), 65536u);
  EXPECT_EQ(full[0], 0);
  EXPECT_EQ(full[65535], 65535);
}

// Vertices run left-top, left-bottom, right-top, right-bottom. UV (x, y, z, w) gives u-left,
// v-top, u-right and v-bottom. The fill strips 0,2,1,3 into two triangles. The outline visits the
// corners in order and ends back at 0 to close the loop.
TEST(QuadMesh, FilledStripOrClosedOutline) {
  const TMesh2D fill = QuadMesh(TSingleRect::Create(1, 2, 3, 4), 0xFF00FF00u, TVector4::Create(0.1f, 0.2f, 0.3f, 0.4f), true);
  EXPECT_EQ(fill.Topology, tpTriangleStrip);
  EXPECT_EQ(fill.Indices, (std::vector<std::uint16_t>{0, 2, 1, 3}));
  ASSERT_EQ(fill.Vertices.size(), 4u);
  const float expected[4][4] = {{1, 2, 0.1f, 0.2f}, {1, 4, 0.1f, 0.4f}, {3, 2, 0.3f, 0.2f}, {3, 4, 0.3f, 0.4f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fill.Vertices[i].Pos.x, expected[i][0]);
    EXPECT_EQ(fill.Vertices[i].Pos.y, expected[i][1]);
    EXPECT_EQ(fill.Vertices[i].UV.u, expected[i][2]);
    EXPECT_EQ(fill.Vertices[i].UV.v, expected[i][3]);
    EXPECT_EQ(fill.Vertices[i].Col, 0xFF00FF00u);
  }
  const TMesh2D line = QuadMesh(TSingleRect::Create(1, 2, 3, 4), 0, TVector4::Create(0, 0, 1, 1), false);
  EXPECT_EQ(line.Topology, tpLineStrip);
  EXPECT_EQ(line.Indices, (std::vector<std::uint16_t>{0, 1, 3, 2, 0}));
}

TEST(PlaceTexture, FitsAspectAndCutsTextureCoordinatesToTheArea) {
  struct Case {
    const char* name;
    TRect area;
    TPoint texture;
    TRatioFix fix;
    float scale;
    TVector4 uv;
    TSingleRect rect;
    TVector4 expectedUV;
  };
  const TVector4 full = TVector4::Create(0, 0, 1, 1);
  // For "wide into square, out", 400 * 1080 / 1920 gives a height of 225, centred as (400-225)/2 =
  // 87.5 .. 312.5. For "in" the area is kept and u is cut to the visible share 1080/1920 = 0.5625,
  // so the margin is (1-0.5625)/2 = 0.21875. Scale 2 makes the 100x100 texture count as 2:1. A
  // caller range of u 0..2 keeps only the half within 0..1, so the area shrinks to 0..200.
  const Case cases[] = {
      {"wide into square, out", {0, 0, 400, 400}, {1920, 1080}, rfOut, 0, full, TSingleRect::Create(0, 87.5f, 400, 312.5f), full},
      {"wide into square, in", {0, 0, 400, 400}, {1920, 1080}, rfIn, 0, full, TSingleRect::Create(0, 0, 400, 400),
       TVector4::Create(0.21875f, 0, 0.78125f, 1)},
      {"square into wide, out", {0, 0, 800, 400}, {1000, 1000}, rfOut, 0, full, TSingleRect::Create(200, 0, 600, 400), full},
      {"square into wide, in", {0, 0, 800, 400}, {1000, 1000}, rfIn, 0, full, TSingleRect::Create(0, 0, 800, 400),
       TVector4::Create(0, 0.25f, 1, 0.75f)},
      {"scale 2 doubles the width", {0, 0, 400, 400}, {100, 100}, rfOut, 2, full, TSingleRect::Create(0, 100, 400, 300), full},
      {"same aspect", {10, 10, 170, 100}, {16, 9}, rfOut, 0, full, TSingleRect::Create(10, 10, 170, 100), full},
      {"stretched", {0, 0, 400, 400}, {1920, 1080}, rfNone, 0, full, TSingleRect::Create(0, 0, 400, 400), full},
      {"no texture", {0, 0, 400, 400}, {0, 0}, rfOut, 0, full, TSingleRect::Create(0, 0, 400, 400), full},
      {"empty area", {0, 0, 0, 400}, {1920, 1080}, rfOut, 0, full, TSingleRect::Create(0, 0, 0, 400), full},
      {"caller range beyond 1", {0, 0, 400, 400}, {0, 0}, rfNone, 0, TVector4::Create(0, 0, 2, 1),
       TSingleRect::Create(0, 0, 200, 400), full},
      {"caller range below 0", {100, 0, 300, 100}, {0, 0}, rfNone, 0, TVector4::Create(-1, 0, 1, 1),
       TSingleRect::Create(200, 0, 300, 100), full},
      {"reversed range is left", {0, 0, 100, 100}, {0, 0}, rfNone, 0, TVector4::Create(1, 0, -1, 1),
       TSingleRect::Create(0, 0, 100, 100), TVector4::Create(1, 0, -1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TQuadPlacement p = PlaceTexture(c.area, &c.uv, c.fix, c.scale, c.texture);
    ExpectRect(p.Area, c.rect.Left, c.rect.Top, c.rect.Right, c.rect.Bottom);
    ExpectUV(p.UV, c.expectedUV.x, c.expectedUV.y, c.expectedUV.z, c.expectedUV.w);
  }
  // The letterbox first widens V to -0.38889 .. 1.38889, then cuts it back.
  const TVector4 widened = FitRatio(full, 1.0, 1920.0 / 1080, rfOut);
  ExpectUV(widened, 0, -0.388889f, 1, 1.388889f);
  // A null UV pointer is treated as the full 0..1 range.
  const TQuadPlacement nilUV = PlaceTexture({0, 0, 10, 10}, nullptr, rfNone, 0, {4, 4});
  ExpectUV(nilUV.UV, 0, 0, 1, 1);
}

// A soft edge of 2 adds eight outer vertices 2 px beyond the rectangle (8,18..32,42). They carry
// the colour with alpha cleared (0x80FF0000 becomes 0x00FF0000). The 42 indices form 14 triangles.
// The outline form ignores the edge, and an edge of 0 falls back to a plain strip.
TEST(RectangleMesh, SoftEdgeFadesOutsideAndOutlineIgnoresIt) {
  const TMesh2D soft = RectangleMesh(TSingleRect::Create(10, 20, 30, 40), 0x80FF0000u, true, 2);
  ExpectSound(soft);
  ASSERT_EQ(soft.Vertices.size(), 12u);
  EXPECT_EQ(soft.Indices.size(), 42u);
  EXPECT_EQ(soft.Topology, tpTriangleList);
  for (std::size_t i = 0; i < 12; ++i)
    EXPECT_EQ(soft.Vertices[i].Col, i < 4 ? 0x80FF0000u : 0x00FF0000u) << i;
  ExpectRect(Bounds(soft), 8, 18, 32, 42);

  const TMesh2D outline = RectangleMesh(TSingleRect::Create(10, 20, 30, 40), 0xFFFFFFFFu, false, 2);
  EXPECT_EQ(outline.Vertices.size(), 4u);
  EXPECT_EQ(outline.Topology, tpLineStrip);
  EXPECT_EQ(outline.Indices.size(), 5u);
  EXPECT_EQ(RectangleMesh(TSingleRect::Create(0, 0, 1, 1), 0, true, 0).Topology, tpTriangleStrip);
}

TEST(LineRectBars, FourBarsInsideTheAreaOverlappingWhenThick) {
  const auto bars = LineRectBars(TSingleRect::Create(0, 0, 100, 50), 4);
  ExpectRect(bars[0], 0, 0, 4, 50);
  ExpectRect(bars[1], 96, 0, 100, 50);
  ExpectRect(bars[2], 4, 0, 96, 4);
  ExpectRect(bars[3], 4, 46, 96, 50);
  const auto thick = LineRectBars(TSingleRect::Create(0, 0, 10, 50), 8);
  EXPECT_GT(thick[2].Left, thick[2].Right);
  // Thicker than the area: every bar stays inside it.
  for (const TSingleRect& bar : LineRectBars(TSingleRect::Create(10, 12, 30, 20), 15)) {
    EXPECT_GE(std::min(bar.Left, bar.Right), 10);
    EXPECT_LE(std::max(bar.Left, bar.Right), 30);
    EXPECT_GE(bar.Top, 12);
    EXPECT_LE(bar.Bottom, 20);
  }
}

// These counts follow body 8d+12 vertices and 36d+54 indices, and ring 12d+12 vertices and 48d+48
// indices. With an outline of 0 there is no ring. d = 5460 gives a ring of 65532 vertices, the
// largest that still fits 16-bit indices.
TEST(RoundRect, MeshSizesFollowTheDivisionCount) {
  struct Case {
    int division;
    float outline;
    std::size_t bodyVertices, bodyIndices, ringVertices, ringIndices;
  };
  const Case cases[] = {
      {4, 0, 44, 198, 0, 0},
      {4, 3, 44, 198, 60, 240},
      {1, 2, 20, 90, 24, 96},
      {5460, 1, 43692, 196614, 65532, 262128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.division);
    TRoundRectParams p;
    p.Area = TSingleRect::Create(0, 0, 100, 50);
    p.CornerR = 10;
    p.CornerDivision = c.division;
    p.OutlineSize = c.outline;
    p.OutlineColor = 0xFF0000FFu;
    TMesh2D body, ring;
    ASSERT_TRUE(RoundRectMeshes(p, body, ring));
    EXPECT_EQ(body.Vertices.size(), c.bodyVertices);
    EXPECT_EQ(body.Indices.size(), c.bodyIndices);
    EXPECT_EQ(ring.Vertices.size(), c.ringVertices);
    EXPECT_EQ(ring.Indices.size(), c.ringIndices);
    ExpectSound(body);
    ExpectSound(ring);
  }
}

// Divisions of 0 or below, and 5461 (a ring of 12*5461+12 = 65544 vertices), are refused. Both
// meshes are left empty.
TEST(RoundRect, RefusesDivisionCountsThatDivideByZeroOrOverflowIndices) {
  for (int division : {0, -1, 5461, 1 << 30}) {
    TRoundRectParams p;
    p.Area = TSingleRect::Create(0, 0, 100, 50);
    p.CornerDivision = division;
    p.OutlineSize = 2;
    TMesh2D body, ring;
    EXPECT_FALSE(RoundRectMeshes(p, body, ring)) << division;
    EXPECT_TRUE(body.IsEmpty() && ring.IsEmpty());
  }
}

// An outline of 3 insets the body by 3 on each side (3..97, 3..47). The ring reaches 1.5 beyond
// the area.
TEST(RoundRect, OutlineShrinksTheBodyAndFadesOutsideTheArea) {
  TRoundRectParams p;
  p.Area = TSingleRect::Create(0, 0, 100, 50);
  p.Color = 0xFFFF0000u;
  p.CornerR = 8;
  p.CornerDivision = 6;
  p.OutlineSize = 3;
  p.OutlineColor = 0xFF00FF00u;
  TMesh2D body, ring;
  ASSERT_TRUE(RoundRectMeshes(p, body, ring));
  ExpectRect(Bounds(body), 3, 3, 97, 47);
  ExpectRect(Bounds(ring), -1.5f, -1.5f, 101.5f, 51.5f);
  // The body's rim takes the outline colour; the ring's rim is the outline colour made transparent.
  EXPECT_EQ(body.Vertices[2].Col, 0xFF00FF00u);
  EXPECT_EQ(ring.Vertices[2].Col, 0x0000FF00u);
  for (const TVertex_PosUVColor& v : ring.Vertices)
    EXPECT_EQ(v.UV.u, 0.5f);
  // UV spans the body: its left-most point has u 0, its right-most u 1.
  for (const TVertex_PosUVColor& v : body.Vertices) {
    if (v.Pos.x == 3) {
      EXPECT_NEAR(v.UV.u, 0, 1e-6);
    }
    if (v.Pos.x == 97) {
      EXPECT_NEAR(v.UV.u, 1, 1e-6);
    }
  }
}

// Every case must still succeed and produce finite meshes. The area is normalised by swapping
// before the bounds check, so a reversed area is tested against its ordered form.
TEST(RoundRect, DegenerateShapesStayInsideTheirRectangleAndFinite) {
  struct Case {
    const char* name;
    TSingleRect area;
    float radius, outline;
  };
  const Case cases[] = {
      {"outline leaves a body of height 0", TSingleRect::Create(0, 0, 100, 50), 10, 30},
      {"radius 0", TSingleRect::Create(0, 0, 100, 50), 0, 0},
      {"radius below the fade", TSingleRect::Create(0, 0, 100, 50), 1, 0},
      {"negative radius", TSingleRect::Create(0, 0, 100, 50), -5, 0},
      {"radius beyond half: a disc", TSingleRect::Create(0, 0, 40, 40), 100, 0},
      {"reversed area", TSingleRect::Create(100, 50, 0, 0), 10, 2},
      {"zero area", TSingleRect::Create(5, 5, 5, 5), 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRoundRectParams p;
    p.Area = c.area;
    p.CornerR = c.radius;
    p.CornerDivision = 8;
    p.OutlineSize = c.outline;
    p.RatioFix = rfOut;
    p.TextureSize = {64, 32};
    TMesh2D body, ring;
    ASSERT_TRUE(RoundRectMeshes(p, body, ring));
    ExpectSound(body);
    ExpectSound(ring);
    TSingleRect inside = c.area;
    if (inside.Right < inside.Left)
      std::swap(inside.Left, inside.Right);
    if (inside.Bottom < inside.Top)
      std::swap(inside.Top, inside.Bottom);
    const TSingleRect b = Bounds(body);
    EXPECT_GE(b.Left, inside.Left - 1e-3f);
    EXPECT_GE(b.Top, inside.Top - 1e-3f);
    EXPECT_LE(b.Right, inside.Right + 1e-3f);
    EXPECT_LE(b.Bottom, inside.Bottom + 1e-3f);
  }
}

// A radius of 100 on a 40x40 area is limited to 20, so every body vertex lies within the disc
// centred at (20,20).
TEST(RoundRect, DiscWhenTheRadiusReachesHalfTheSide) {
  TRoundRectParams p;
  p.Area = TSingleRect::Create(0, 0, 40, 40);
  p.CornerR = 100;
  p.CornerDivision = 16;
  TMesh2D body, ring;
  ASSERT_TRUE(RoundRectMeshes(p, body, ring));
  for (const TVertex_PosUVColor& v : body.Vertices)
    EXPECT_LE(std::hypot(v.Pos.x - 20.0, v.Pos.y - 20.0), 20.0 + 1e-4);
}

// The rounded body takes the same letterboxed 87.5..312.5 rectangle as PlaceTexture, and v stays
// within 0..1.
TEST(RoundRect, LetterboxedTextureRoundsTheShrunkRectangle) {
  TRoundRectParams p;
  p.Area = TSingleRect::Create(0, 0, 400, 400);
  p.RatioFix = rfOut;
  p.TextureSize = {1920, 1080};
  p.CornerR = 10;
  p.CornerDivision = 4;
  TMesh2D body, ring;
  ASSERT_TRUE(RoundRectMeshes(p, body, ring));
  ExpectRect(Bounds(body), 0, 87.5f, 400, 312.5f);
  for (const TVertex_PosUVColor& v : body.Vertices) {
    EXPECT_GE(v.UV.v, -1e-5f);
    EXPECT_LE(v.UV.v, 1 + 1e-5f);
  }
}

// Borders of 8 texels, scaled by 2, give 16 px on screen. Over a 32-texel texture they span 8/32 =
// 0.25 in UV. The 16 vertices form a 4x4 grid in row-major order.
TEST(PhotoFrameMesh, NineSliceGridWithOrWithoutTheMiddle) {
  const TMesh2D m = PhotoFrameMesh(TSingleRect::Create(0, 0, 100, 80), TVector4::Create(8, 8, 8, 8), TVector2::Create(2, 2),
                                   {32, 32}, 0x7FFFFFFFu, true);
  ASSERT_EQ(m.Vertices.size(), 16u);
  const float xs[4] = {0, 16, 84, 100}, ys[4] = {0, 16, 64, 80}, uv[4] = {0, 0.25f, 0.75f, 1};
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      const TVertex_PosUVColor& v = m.Vertices[4 * row + col];
      EXPECT_EQ(v.Pos.x, xs[col]);
      EXPECT_EQ(v.Pos.y, ys[row]);
      EXPECT_EQ(v.UV.u, uv[col]);
      EXPECT_EQ(v.UV.v, uv[row]);
      EXPECT_EQ(v.Col, 0x7FFFFFFFu);
    }
  // Nine cells of two triangles each. The middle row lists left, right, then centre, so the
  // centre's six indices sit at 30..35.
  const std::vector<std::uint16_t> all = {0, 1, 4,  4,  1, 5,  1, 2,  5,  5,  2,  6,  2,  3,  6,  6,  3,  7,
                                          4, 5, 8,  8,  5, 9,  6, 7,  10, 10, 7,  11, 5,  6,  9,  6,  9,  10,
                                          8, 9, 12, 12, 9, 13, 9, 10, 13, 13, 10, 14, 10, 11, 14, 14, 11, 15};
  EXPECT_EQ(m.Indices, all);
  std::vector<std::uint16_t> open = all;
  open.erase(open.begin() + 30, open.begin() + 36);
  EXPECT_EQ(PhotoFrameMesh(TSingleRect::Create(0, 0, 100, 80), TVector4::Create(8, 8, 8, 8), TVector2::Create(2, 2), {32, 32},
                           0, false)
                .Indices,
            open);
  // A texture without size gives plain corner coordinates rather than a division by zero.
  ExpectSound(PhotoFrameMesh(TSingleRect::Create(0, 0, 10, 10), TVector4::Create(1, 1, 1, 1), TVector2::Create(1, 1), {0, 0}, 0, true));
}

// A cell size of 8 gives a 16x16 texture of four cells. The top-left and bottom-right cells take
// the second colour. The colour's bytes are reversed and alpha is forced to FF. A size of zero,
// below zero or above kMaxGridCellSize yields no texels.
TEST(CheckerboardTexels, TwoByTwoCellsTopLeftInTheSecondColour) {
  const TColor white = 0xFFFFFF, silver = 0xC0C0C0, red = 0x0000FF;
  const auto t = CheckerboardTexels(8, white, silver);
  ASSERT_EQ(t.size(), 256u);
  EXPECT_EQ(t[0], 0xFFC0C0C0u);            // top-left
  EXPECT_EQ(t[7 * 16 + 7], 0xFFC0C0C0u);
  EXPECT_EQ(t[8], 0xFFFFFFFFu);            // top-right
  EXPECT_EQ(t[8 * 16], 0xFFFFFFFFu);       // bottom-left
  EXPECT_EQ(t[15 * 16 + 15], 0xFFC0C0C0u); // bottom-right
  EXPECT_EQ(CheckerboardTexels(1, red, white)[1], 0xFFFF0000u);  // platform red becomes $FFFF0000
  EXPECT_TRUE(CheckerboardTexels(0, white, silver).empty());
  EXPECT_TRUE(CheckerboardTexels(-4, white, silver).empty());
  EXPECT_TRUE(CheckerboardTexels(kMaxGridCellSize + 1, white, silver).empty());
}

}  // namespace
