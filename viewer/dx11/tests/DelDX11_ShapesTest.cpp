// Meshes of the engine's lines, ellipses, wire solids and axis guides, and the area guide's layout.
#include "DelDX11_Shapes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace {

// The infinities and NaN feed the refusal cases; kPi gives the expected angles.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kPi = std::numbers::pi;

// Allows 1e-4 per coordinate, room for the float trigonometry in the meshes.
void ExpectAt(const TVertex_PosUVColor& V, float x, float y, float z) {
  EXPECT_NEAR(V.Pos.x, x, 1e-4);
  EXPECT_NEAR(V.Pos.y, y, 1e-4);
  EXPECT_NEAR(V.Pos.z, z, 1e-4);
}

void ExpectAt(const TVector2& P, float x, float y) {
  EXPECT_NEAR(P.x, x, 1e-4);
  EXPECT_NEAR(P.y, y, 1e-4);
}

// Every index names a vertex, every number is finite and every UV is (0, 0) unless told.
void ExpectSound(const TMesh2D& M, bool AllUVZero = true) {
  // Asserts stop at the first bad index or coordinate rather than report every vertex.
  ASSERT_FALSE(M.IsEmpty());
  for (std::uint16_t i : M.Indices)
    ASSERT_LT(i, M.Vertices.size());
  for (const TVertex_PosUVColor& v : M.Vertices) {
    ASSERT_TRUE(std::isfinite(v.Pos.x) && std::isfinite(v.Pos.y) && std::isfinite(v.Pos.z));
    if (AllUVZero) {
      ASSERT_TRUE(v.UV.u == 0 && v.UV.v == 0);
    }
  }
}

// Widens the 16-bit indices so they compare with int lists.
std::vector<int> Indices(const TMesh2D& M) { return std::vector<int>(M.Indices.begin(), M.Indices.end()); }

float Distance(const TVector3& A, const TVector3& B) { return (A - B).Length(); }

// ------------------------------------------------------------------------------- lines and points

TEST(LineMeshes, SegmentShadesFromOneEndToTheOther) {
  // The segment carries one colour per end and u values of 0 and 1, so it would fail the all-zero
  // UV check and passes false.
  const TMesh2D m = SegmentMesh(TVector3::Create(0, 0, 0), TVector3::Create(100, 0, 2), 0xFFFF0000u, 0xFF0000FFu);
  ExpectSound(m, false);
  EXPECT_EQ(m.Topology, tpLineList);
  EXPECT_EQ(Indices(m), (std::vector<int>{0, 1}));
  ExpectAt(m.Vertices[1], 100, 0, 2);
  EXPECT_EQ(m.Vertices[0].Col, 0xFFFF0000u);
  EXPECT_EQ(m.Vertices[1].Col, 0xFF0000FFu);
  EXPECT_EQ(m.Vertices[0].UV.u, 0.0f);
  EXPECT_EQ(m.Vertices[1].UV.u, 1.0f);
}

TEST(LineMeshes, PolylinesAsStripOrList) {
  const std::vector<TVertex_PosColor> three = {{TVector3::Create(1, 2, 3), 0xFF000001u},
                                               {TVector3::Create(4, 5, 6), 0xFF000002u},
                                               {TVector3::Create(7, 8, 9), 0xFF000003u}};
  // Both topologies use the same indices 0 to n-1; only the topology differs.
  for (bool strip : {true, false}) {
    SCOPED_TRACE(strip);
    const TMesh2D m = PolylineMesh(three, strip);
    ExpectSound(m);
    EXPECT_EQ(m.Topology, strip ? tpLineStrip : tpLineList);
    EXPECT_EQ(Indices(m), (std::vector<int>{0, 1, 2}));
    ExpectAt(m.Vertices[2], 7, 8, 9);
    EXPECT_EQ(m.Vertices[2].Col, 0xFF000003u);
  }
  // No points, and one point more than kMaxIndexedVertices, both give an empty mesh. Exactly
  // kMaxIndexedVertices points end on index 65535, the highest a 16-bit index holds.
  EXPECT_TRUE(PolylineMesh({}, true).IsEmpty());
  const std::vector<TVertex_PosColor> tooMany(std::size_t(kMaxIndexedVertices) + 1);
  EXPECT_TRUE(PolylineMesh(tooMany, false).IsEmpty());
  EXPECT_EQ(PolylineMesh(std::span(tooMany).first(kMaxIndexedVertices), false).Indices.back(), 65535);
}

TEST(LineMeshes, IntegerPointsTakeTheOffsetTheyAreGiven) {
  const TPoint p[] = {{10, 20}, {-3, 0}};
  // The offset is added to each integer point: (10, 20) plus a half is (10.5, 20.5), and (-3, 0)
  // gives x -2.5. A zero offset keeps the integers.
  const auto centred = ColoredPoints(p, 0xFFABCDEFu, TVector2::Create(0.5f, 0.5f));
  const auto asIs = ColoredPoints(p, 0xFFABCDEFu, TVector2::Create(0, 0));
  EXPECT_EQ(centred[0].Pos.x, 10.5f);
  EXPECT_EQ(centred[0].Pos.y, 20.5f);
  EXPECT_EQ(centred[1].Pos.x, -2.5f);
  EXPECT_EQ(asIs[0].Pos.x, 10.0f);
  EXPECT_EQ(asIs[0].Pos.y, 20.0f);
  EXPECT_EQ(asIs[1].Col, 0xFFABCDEFu);
  const TVector2 flat[] = {TVector2::Create(1, 2)};
  // Two-dimensional points get z 0; the second argument is the colour.
  EXPECT_EQ(ColoredPoints(flat, 7)[0].Pos.z, 0.0f);
  const TVertex_PosColor in[] = {{TVector3::Create(1, 2, 3), 9}};
  // PosColorVertices keeps position and colour and sets UV to zero.
  const auto v = PosColorVertices(in);
  EXPECT_EQ(v[0].Col, 9u);
  EXPECT_EQ(v[0].UV.v, 0.0f);
}

// --------------------------------------------------------------------------------------- ellipses

TEllipseParams Ellipse(float R, int Division, bool Fill, float LineThick = 0) {
  // A circle of radius R at the origin. LineThick 0 gives the plain polygon; a positive width adds
  // the ring in LineColor.
  TEllipseParams p;
  p.Center = TVector3::Create(0, 0, 0);
  p.RadiusX = p.RadiusY = R;
  p.Color = 0xFF112233u;
  p.Fill = Fill;
  p.Division = Division;
  p.LineThick = LineThick;
  p.LineColor = 0xC0FF0000u;
  return p;
}

TEST(EllipseMeshes, PlainPolygonsZigZagOrCloseTheirOutline) {
  struct Case {
    int division;
    bool fill;
    TTopology topology;
    std::vector<int> indices;
  };
  // Filled strips zig-zag between both ends (0, n-1, 1, n-2, and so on), so 5 points give 0, 4, 1,
  // 3, 2. Outlines walk the points and repeat 0 to close.
  const Case cases[] = {
      {4, true, tpTriangleStrip, {0, 3, 1, 2}},
      {5, true, tpTriangleStrip, {0, 4, 1, 3, 2}},
      {4, false, tpLineStrip, {0, 1, 2, 3, 0}},
      {3, false, tpLineStrip, {0, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.division) + (c.fill ? " filled" : " outline"));
    const TMesh2D m = EllipseMesh(Ellipse(10, c.division, c.fill));
    ExpectSound(m);
    EXPECT_EQ(m.Topology, c.topology);
    EXPECT_EQ(Indices(m), c.indices);
    EXPECT_EQ(int(m.Vertices.size()), c.division);
    for (const auto& v : m.Vertices)
      EXPECT_EQ(v.Col, 0xFF112233u);
  }
  const TMesh2D square = EllipseMesh(Ellipse(10, 4, true));
  // Points start on +x and turn towards +y: (10, 0), (0, 10), (-10, 0), (0, -10).
  ExpectAt(square.Vertices[0], 10, 0, 0);
  ExpectAt(square.Vertices[1], 0, 10, 0);
  ExpectAt(square.Vertices[2], -10, 0, 0);
  ExpectAt(square.Vertices[3], 0, -10, 0);

  // Radii per axis and the centre's depth.
  TEllipseParams p = Ellipse(0, 4, true);
  p.Center = TVector3::Create(50, 25, 0.5f);
  p.RadiusX = 50;
  p.RadiusY = 25;
  const TMesh2D e = EllipseMesh(p);
  // RadiusX and RadiusY scale the axes apart. The centre (50, 25) plus 50 on x gives (100, 25),
  // and plus 25 on y gives (50, 50), both at the centre's depth of 0.5.
  ExpectAt(e.Vertices[0], 100, 25, 0.5f);
  ExpectAt(e.Vertices[1], 50, 50, 0.5f);
}

TEST(EllipseMeshes, RingsHaveFourRingsAndFadingEdges) {
  for (bool fill : {true, false}) {
    SCOPED_TRACE(fill);
    const TMesh2D m = EllipseMesh(Ellipse(20, 8, fill, 4));
    ExpectSound(m);
    EXPECT_EQ(m.Topology, tpTriangleList);
    // One centre plus four rings of 8 makes 33 vertices. Three bands of 8 quads at 6 indices each
    // make 144, and the fill adds an 8-triangle fan of 24 indices for 168.
    EXPECT_EQ(m.Vertices.size(), 33u);
    EXPECT_EQ(m.Indices.size(), fill ? 168u : 144u);
    // Centre, then rings at R, R + T/4, R + T and R + 1.25 T.
    const std::uint32_t edge = 0x00FF0000u, inner = fill ? 0xFF112233u : edge;
    // With R 20 and T 4 the radii are 20, 20 + 1 = 21, 20 + 4 = 24 and 20 + 5 = 25.
    const float radius[4] = {20, 21, 24, 25};
    const std::uint32_t colour[4] = {inner, 0xC0FF0000u, 0xC0FF0000u, edge};
    EXPECT_EQ(m.Vertices[0].Col, inner);
    ExpectAt(m.Vertices[0], 0, 0, 0);
    for (int r = 0; r < 4; ++r)
      for (int i = 0; i < 8; ++i) {
        const auto& v = m.Vertices[std::size_t(1 + r * 8 + i)];
        EXPECT_NEAR(Distance(v.Pos, m.Vertices[0].Pos), radius[r], 1e-4);
        EXPECT_EQ(v.Col, colour[r]);
      }
    // With the fill the fan comes first and closes on the first ring point; each band closes too.
    const std::vector<int> idx = Indices(m);
    if (fill) {
      EXPECT_EQ(std::vector<int>(idx.begin(), idx.begin() + 3), (std::vector<int>{0, 1, 2}));
      // The eighth fan triangle, indices 21 to 23, closes with 0, 8, 1.
      EXPECT_EQ(std::vector<int>(idx.begin() + 21, idx.begin() + 24), (std::vector<int>{0, 8, 1}));
    }
    const std::size_t band = fill ? 24 : 0;
    // Each quad of a band is two triangles across adjacent rings, such as ring points 1 and 2 with
    // 9 and 10 of the next ring. The last quad wraps from 24 and 32 back to 17 and 25.
    EXPECT_EQ(std::vector<int>(idx.begin() + band, idx.begin() + band + 6), (std::vector<int>{1, 9, 2, 2, 9, 10}));
    EXPECT_EQ(std::vector<int>(idx.end() - 6, idx.end()), (std::vector<int>{24, 32, 17, 17, 32, 25}));
  }
}

TEST(EllipseMeshes, RefusesWhatCannotBeDrawnBeforeAllocating) {
  // Without a ring, up to 65536 points fit the indices 0 to 65535. With a ring, 1 + 4n vertices
  // must fit, so n stops at 16383, which gives 65533 vertices.
  EXPECT_EQ(MaxEllipseDivision(0), 65536);
  EXPECT_EQ(MaxEllipseDivision(-1), 65536);
  EXPECT_EQ(MaxEllipseDivision(0.5f), 16383);
  struct Case {
    const char* name;
    TEllipseParams params;
  };
  const auto with = [](auto Change) {
    TEllipseParams p = Ellipse(10, 16, true, 2);
    Change(p);
    return p;
  };
  // Each of these gives an empty mesh: fewer than three divisions, a radius that is not positive
  // and finite, a non-finite centre or ring width, an outer radius that overflows float (FLT_MAX +
  // FLT_MAX), and division counts past the limits above.
  const Case refused[] = {
      {"two divisions", Ellipse(10, 2, true)},
      {"negative divisions", Ellipse(10, -5, true)},
      {"radius 0", Ellipse(0, 16, true)},
      {"negative radius y", with([](TEllipseParams& p) { p.RadiusY = -1; })},
      {"NaN radius", with([](TEllipseParams& p) { p.RadiusX = kNaN; })},
      {"infinite radius", with([](TEllipseParams& p) { p.RadiusY = kInf; })},
      {"NaN centre", with([](TEllipseParams& p) { p.Center.x = kNaN; })},
      {"infinite centre", with([](TEllipseParams& p) { p.Center.z = -kInf; })},
      {"NaN ring width", with([](TEllipseParams& p) { p.LineThick = kNaN; })},
      {"infinite ring width", with([](TEllipseParams& p) { p.LineThick = kInf; })},
      {"ring beyond float", with([](TEllipseParams& p) { p.RadiusX = p.LineThick = FLT_MAX; })},
      {"ring of 16384 divisions", Ellipse(10, 16384, true, 1)},
      {"plain of 65537 divisions", Ellipse(10, 65537, false)},
      {"two billion divisions", Ellipse(10, 2000000000, true, 1)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(EllipseMesh(c.params).IsEmpty());
  }
  // The largest meshes 16-bit indices still address.
  const TMesh2D ring = EllipseMesh(Ellipse(10, 16383, false, 1));
  EXPECT_EQ(ring.Vertices.size(), 65533u);
  EXPECT_EQ(*std::max_element(ring.Indices.begin(), ring.Indices.end()), 65532);
  const TMesh2D plain = EllipseMesh(Ellipse(10, 65536, false));
  // A plain outline of 65536 points repeats index 0 to close, giving 65537 indices whose maximum
  // is 65535.
  EXPECT_EQ(plain.Indices.size(), 65537u);
  EXPECT_EQ(*std::max_element(plain.Indices.begin(), plain.Indices.end()), 65535);
  // A ring of negative width is the plain ellipse.
  EXPECT_EQ(EllipseMesh(Ellipse(10, 8, true, -kInf)).Vertices.size(), 8u);
}

// ------------------------------------------------------------------------------------ wire solids

TEST(WireSolids, BoxCornersFacesAndEdges) {
  const TVector3 lo = TVector3::Create(-1, -2, -3), hi = TVector3::Create(4, 5, 6);
  const TMesh2D filled = BoxMesh(lo, hi, 0xFF00FF00u, true);
  ExpectSound(filled);
  // Corner k takes x from hi when bit 1 is set, y from lo when bit 0 is set and z from lo when bit
  // 2 is set, so corner 5 is (-1, -2, -3) and corner 6 is (4, 5, -3).
  const float corners[8][3] = {{-1, 5, 6}, {-1, -2, 6}, {4, 5, 6}, {4, -2, 6},
                               {-1, 5, -3}, {-1, -2, -3}, {4, 5, -3}, {4, -2, -3}};
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    ExpectAt(filled.Vertices[std::size_t(k)], corners[k][0], corners[k][1], corners[k][2]);
    EXPECT_EQ(filled.Vertices[std::size_t(k)].Col, 0xFF00FF00u);
  }
  EXPECT_EQ(filled.Topology, tpTriangleList);
  EXPECT_EQ(Indices(filled), (std::vector<int>{0, 2, 4, 6, 4, 2, 4, 6, 5, 7, 5, 6, 5, 7, 1, 3, 1, 7,
                                               1, 3, 0, 2, 0, 3, 0, 4, 1, 5, 1, 4, 6, 2, 7, 3, 7, 2}));
  // Each face's two triangles lie in one plane of the box.
  for (std::size_t f = 0; f < 36; f += 6) {
    int same[3] = {0, 0, 0};
    for (int axis = 0; axis < 3; ++axis) {
      const auto coord = [&](std::size_t i) {
        const TVector3& p = filled.Vertices[filled.Indices[f + i]].Pos;
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
      };
      same[axis] = 1;
      for (std::size_t i = 1; i < 6; ++i)
        same[axis] &= coord(i) == coord(0);
    }
    EXPECT_EQ(same[0] + same[1] + same[2], 1) << "face " << f / 6;
  }
  const TMesh2D wire = BoxMesh(lo, hi, 0xFF00FF00u, false);
  EXPECT_EQ(wire.Topology, tpLineList);
  // The near ring 0-2-3-1 at z 6 comes first, then the far ring 4-6-7-5 at z -3, then four edges
  // joining k to k + 4.
  EXPECT_EQ(Indices(wire), (std::vector<int>{0, 2, 2, 3, 3, 1, 1, 0, 4, 6, 6, 7, 7, 5, 5, 4, 0, 4, 2, 6, 1, 5, 3, 7}));
  // Every edge joins two corners that differ in one coordinate only.
  for (std::size_t e = 0; e < 24; e += 2) {
    const TVector3 d = wire.Vertices[wire.Indices[e]].Pos - wire.Vertices[wire.Indices[e + 1]].Pos;
    EXPECT_EQ((d.x != 0) + (d.y != 0) + (d.z != 0), 1) << "edge " << e / 2;
  }
  // Equal lo and hi put all corners on one point, yet the mesh keeps its 8 vertices and valid
  // indices.
  ExpectSound(BoxMesh(lo, lo, 1, true));  // degenerate, still a box of 8 corners
}

TEST(WireSolids, ArcStepsHalveTheirCountBelowASixteenthTurn) {
  struct Case {
    float halfSpan;
    int maxCount;
    int count;
    double step;
  };
  // From the rows: π/2 with at most 8 keeps 8 steps of π/16, 1.0 falls to 4 steps of 0.25, 0.4 to
  // 2 steps of 0.2, and 0.2 or 0.1 to a single step of the whole span. A zero, negative, NaN or
  // infinite span gives no steps.
  const Case cases[] = {
      {float(kPi / 2), 8, 8, kPi / 16},
      {float(kPi), 16, 16, kPi / 16},
      {0.2f, 8, 1, 0.2},
      {0.4f, 8, 2, 0.2},
      {1.0f, 8, 4, 0.25},
      {0.1f, 8, 1, 0.1},
      {0, 16, 0, 0},
      {-1, 8, 0, 0},
      {kNaN, 8, 0, 0},
      {kInf, 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.halfSpan);
    const TArcSteps s = ArcSteps(c.halfSpan, c.maxCount);
    EXPECT_EQ(s.Count, c.count);
    EXPECT_NEAR(s.Step, c.step, 1e-6);
  }
}

TEST(WireSolids, SpherePatchesJoinEveryArcToTheCentre) {
  struct Case {
    float angleX, angleY;
    std::size_t vertices;  // 1 + (2a + 1)(2b + 2) + (2b + 1)(2a + 2)
  };
  // The counts a and b match ArcSteps(angleX, 8) and ArcSteps(angleY, 16): π/2 and π give 8 and
  // 16, and 0.2 gives a = 1.
  const Case cases[] = {
      {float(kPi / 2), float(kPi), 1173},  // 17 arcs of 33 points, 33 meridians of 17
      {0.2f, float(kPi), 1 + 3 * 34 + 33 * 4},
      {float(kPi / 2), 0, 1 + 17 * 2 + 1 * 18},  // each latitude arc a single point
      {0, 0, 1 + 2 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.angleX) + " x " + std::to_string(c.angleY));
    const TMesh2D m = WireSphereMesh(5, c.angleX, c.angleY, 0xFFFFFF00u);
    ExpectSound(m);
    EXPECT_EQ(m.Topology, tpLineStrip);
    EXPECT_EQ(m.Vertices.size(), c.vertices);
    EXPECT_EQ(m.Indices.size(), c.vertices);
    // The strip starts and ends on the centre, and every other point lies at the radius 5.
    EXPECT_EQ(Distance(m.Vertices.front().Pos, TVector3::Create(0, 0, 0)), 0.0f);
    EXPECT_EQ(Distance(m.Vertices.back().Pos, TVector3::Create(0, 0, 0)), 0.0f);
    for (const auto& v : m.Vertices) {
      const float d = Distance(v.Pos, TVector3::Create(0, 0, 0));
      ASSERT_TRUE(d == 0 || std::fabs(d - 5) < 1e-4) << d;
    }
  }
  // The whole sphere's first arc is the pole on +y (i = -8), its middle one the equator.
  const TMesh2D whole = WireSphereMesh(5, float(kPi / 2), float(kPi), 1);
  ExpectAt(whole.Vertices[1], 0, 5, 0);
  ExpectAt(whole.Vertices[1 + 8 * 34 + 16], 0, 0, 5);  // i = 0, j = 0
  ExpectAt(whole.Vertices[1 + 8 * 34 + 24], 5, 0, 0);  // i = 0, j = 8: a quarter turn
}

TEST(WireSolids, ConeHasSixteenSegmentsOfSixVertices) {
  const TMesh2D m = WireConeMesh(10, 3, 0xFF0000FFu);
  ExpectSound(m);
  EXPECT_EQ(m.Topology, tpLineList);
  ASSERT_EQ(m.Vertices.size(), 96u);
  for (int j = 0; j < 16; ++j) {
    SCOPED_TRACE(j);
    // Each 6-vertex block is three lines: apex to rim point a, rim point a to the next rim point
    // b, and the top centre (0, 10, 0) back to a. The rim lies at height 10 with radius 3, in
    // steps of π/8.
    const auto* s = &m.Vertices[std::size_t(j) * 6];
    const double a = j * kPi / 8, b = (j + 1) * kPi / 8;
    ExpectAt(s[0], 0, 0, 0);
    ExpectAt(s[1], float(3 * std::cos(a)), 10, float(3 * std::sin(a)));
    ExpectAt(s[2], s[1].Pos.x, 10, s[1].Pos.z);
    ExpectAt(s[3], float(3 * std::cos(b)), 10, float(3 * std::sin(b)));
    ExpectAt(s[4], 0, 10, 0);
    ExpectAt(s[5], s[1].Pos.x, 10, s[1].Pos.z);
  }
}

TEST(AxisGuides, AxisCircleIsOneStripOfThreeCrossedCircles) {
  const TVector3 pos = TVector3::Create(1, 2, 3);
  const TMesh2D m = AxisCircleMesh(pos, 4, 0x80FFFFFFu);
  ExpectSound(m);
  EXPECT_EQ(m.Topology, tpLineStrip);
  // Each circle has 32 points, a copy of its first to close it and a copy of point 16 to cross its
  // diameter. The first two circles also run from the centre out to radius 4 at 34–35 and 70–71,
  // so 36 + 36 + 34 = 106.
  ASSERT_EQ(m.Vertices.size(), 106u);
  // Circle starts, their diameters' copies, and the joins through the centre.
  const std::size_t starts[3] = {0, 36, 72};
  for (std::size_t s : starts) {
    SCOPED_TRACE(s);
    ExpectAt(m.Vertices[s + 32], m.Vertices[s].Pos.x, m.Vertices[s].Pos.y, m.Vertices[s].Pos.z);
    ExpectAt(m.Vertices[s + 33], m.Vertices[s + 16].Pos.x, m.Vertices[s + 16].Pos.y, m.Vertices[s + 16].Pos.z);
    for (std::size_t i = 0; i < 32; ++i)
      EXPECT_NEAR(Distance(m.Vertices[s + i].Pos, pos), 4, 1e-4);
  }
  // The circle about x around (1, 2, 3) starts at (1, 2, 3 + 4), and point 8 of 32 is a quarter
  // turn on at (1, 2 + 4, 3).
  ExpectAt(m.Vertices[0], 1, 2, 7);   // about x: starts on +z
  ExpectAt(m.Vertices[8], 1, 6, 3);   // a quarter turn on: +y
  ExpectAt(m.Vertices[34], 1, 2, 3);
  ExpectAt(m.Vertices[35], 1, 2, 7);
  ExpectAt(m.Vertices[44], 5, 2, 3);  // about y: a quarter turn on is +x
  ExpectAt(m.Vertices[70], 1, 2, 3);
  ExpectAt(m.Vertices[71], 5, 2, 3);
  ExpectAt(m.Vertices[72], 5, 2, 3);  // about z: starts on +x
  ExpectAt(m.Vertices[80], 1, 6, 3);
  for (const auto& v : m.Vertices)
    EXPECT_EQ(v.Col, 0x80FFFFFFu);
}

TEST(AxisGuides, GridStepFollowsTheDistanceAndStaysFinite) {
  struct Case {
    float distance;
    float step;
  };
  // Every row matches the largest power of ten not above a fifth of the distance: 141.42 / 5 ≈ 28
  // gives 10, 5 / 5 gives 1, and 4.9 / 5 just under 1 gives 0.1. Results stay between 1e-7 and
  // 1e34, and NaN takes the floor.
  const Case cases[] = {
      {100, 10},  {1, 0.1f},    {141.42f, 10},  {5, 1},          {4.9f, 0.1f},  {0.01f, 0.001f},
      {0.5f, 0.1f}, {0, 1e-7f}, {1e-30f, 1e-7f}, {kNaN, 1e-7f}, {kInf, 1e34f}, {FLT_MAX, 1e34f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    const float step = AxisGridStep(c.distance);
    EXPECT_TRUE(std::isfinite(step) && step > 0);
    EXPECT_NEAR(step, c.step, c.step * 1e-5);
  }
}

TEST(AxisGuides, GridCentreIsWhereTheLineOfSightMeetsTheGround) {
  struct Case {
    const char* name;
    TVector3 cam, look, centre;
  };
  // The ray from the camera through the look point is extended to y = 0, so a look point halfway
  // along still gives the origin. From (4, -10, 0) through (4, -5, 5) the ray reaches z 10. A ray
  // level with the ground, or climbing away from it, returns the look point.
  const Case cases[] = {
      {"looking at the origin", TVector3::Create(0, 100, -100), TVector3::Create(0, 0, 0), TVector3::Create(0, 0, 0)},
      {"beyond the look point", TVector3::Create(0, 100, -100), TVector3::Create(0, 50, -50), TVector3::Create(0, 0, 0)},
      {"from below", TVector3::Create(4, -10, 0), TVector3::Create(4, -5, 5), TVector3::Create(4, 0, 10)},
      {"parallel", TVector3::Create(0, 10, 0), TVector3::Create(5, 10, 5), TVector3::Create(5, 10, 5)},
      {"looking away", TVector3::Create(0, 10, 0), TVector3::Create(0, 20, 1), TVector3::Create(0, 20, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(AxisGridCentre(c.cam, c.look) == c.centre);
  }
  struct Snap {
    float coordinate, step, snapped;
  };
  // Snapping rounds to the nearest multiple with halves away from zero: 15 gives 20, -15 gives
  // -20, and -1234 with step 100 gives -1200.
  const Snap snaps[] = {{12, 10, 10}, {17, 10, 20}, {-17, 10, -20}, {15, 10, 20}, {-15, 10, -20},
                        {0, 10, 0},   {0.26f, 0.1f, 0.3f}, {-1234, 100, -1200}};
  for (const Snap& s : snaps) {
    SCOPED_TRACE(s.coordinate);
    EXPECT_NEAR(SnapToStep(s.coordinate, s.step), s.snapped, 1e-5);
  }
}

TEST(AxisGuides, GridLinesAndTheirColours) {
  const TAxisGridColors defaults = AxisGridDefaults(0, 0, 0);
  // All-zero arguments pick the three default colours, while nonzero ones are taken as given,
  // summing to 1 + 2 + 3 = 6.
  EXPECT_EQ(defaults.Axis, 0xFFFFFFFFu);
  EXPECT_EQ(defaults.Grid, 0xFF404040u);
  EXPECT_EQ(defaults.Grid10, 0xFF808080u);
  const TAxisGridColors given = AxisGridDefaults(1, 2, 3);
  EXPECT_EQ(given.Axis + given.Grid + given.Grid10, 6u);

  // The camera at (0, 100, -100) looking at the origin: step 10, lines 2000 long around the origin.
  const TAxisGridColors colours{0xFFAAAAAAu, 0xFF111111u, 0xFF999999u};
  // The camera's distance is √20000 ≈ 141.42, which gives step 10.
  const float step = AxisGridStep(TVector3::Create(0, 100, -100).Length());
  ASSERT_EQ(step, 10.0f);
  const TMesh2D m = AxisPlaneMesh(TVector3::Create(0, 0, 0), step, colours);
  ExpectSound(m);
  EXPECT_EQ(m.Topology, tpLineList);
  // There are 201 lines, i from -100 to 100, each drawn as a pair along x and a pair along z: 201
  // × 4 = 804 vertices. Every line is 200 steps, 2000 long, and lies flat at y 0.
  ASSERT_EQ(m.Vertices.size(), 804u);
  for (std::size_t k = 0; k < 804; k += 2) {
    const auto &a = m.Vertices[k], &b = m.Vertices[k + 1];
    ASSERT_EQ(Distance(a.Pos, b.Pos), 2000.0f);
    ASSERT_EQ(a.Pos.y, 0.0f);
    ASSERT_EQ(a.Col, b.Col);
  }
  struct Line {
    int i;               // -100 .. 100
    float at;            // its z (along x) or x (along z)
    std::uint32_t colour;
  };
  // Colour follows the line's coordinate: 0 takes Axis, multiples of ten steps take Grid10 (i =
  // -100, 10, 100), and the rest take Grid (i = -37, 1).
  const Line lines[] = {{-100, -1000, 0xFF999999u}, {-37, -370, 0xFF111111u}, {0, 0, 0xFFAAAAAAu},
                        {1, 10, 0xFF111111u},       {10, 100, 0xFF999999u},   {100, 1000, 0xFF999999u}};
  for (const Line& l : lines) {
    SCOPED_TRACE(l.i);
    const auto* v = &m.Vertices[std::size_t(l.i + 100) * 4];
    ExpectAt(v[0], -1000, 0, l.at);  // along x
    ExpectAt(v[1], 1000, 0, l.at);
    ExpectAt(v[2], l.at, 0, -1000);  // along z
    ExpectAt(v[3], l.at, 0, 1000);
    EXPECT_EQ(v[0].Col, l.colour);
    EXPECT_EQ(v[2].Col, l.colour);
  }

  // Centred off the origin: snapped to the step, the axis line where the coordinate is 0.
  const TMesh2D off = AxisPlaneMesh(TVector3::Create(123, 0, -47), 10, colours);
  const auto* middle = &off.Vertices[100 * 4];
  ExpectAt(middle[0], -880, 0, -50);
  ExpectAt(middle[2], 120, 0, -1050);
  EXPECT_EQ(middle[0].Col, 0xFF111111u);
  EXPECT_EQ(off.Vertices[std::size_t(-12 + 100) * 4 + 2].Col, 0xFFAAAAAAu);  // x = 0
  EXPECT_EQ(off.Vertices[std::size_t(5 + 100) * 4].Col, 0xFFAAAAAAu);        // z = 0
}

// ------------------------------------------------------------------------------------- area guide

const TSingleRect kArea = TSingleRect::Create(100, 100, 300, 200);
const TMatrix4X4 kIdentity = TMatrix4X4::Create(true);

TEST(AreaGuide, HandlePositionsOnTheScreen) {
  // Handle circles have radius 8 and stalks length 40, with both switches on.
  const TAreaGuideLayout l = AreaGuideLayout(kIdentity, kArea, 8, 40, true, true);
  // The centre comes first, then the eight sizing anchors row by row from top left. Rot1 sits 40
  // above the top anchor (200, 100), and Rot2 sits 40 right of the right anchor (300, 150).
  const float expected[][2] = {{0, 0},     {200, 150}, {100, 100}, {200, 100}, {300, 100}, {100, 150},
                               {300, 150}, {100, 200}, {200, 200}, {300, 200}, {200, 60},  {340, 150}};
  EXPECT_FALSE(l.Handles[agNone].Drawn);
  for (int t = agCenter; t <= agRot2; ++t) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(l.Handles[t].Drawn);
    ExpectAt(l.Positions()[t], expected[t][0], expected[t][1]);
  }
  // The stalks run between the anchor's and the handle's circles.
  ExpectAt(l.Stalks[0].From, 200, 68);
  ExpectAt(l.Stalks[0].To, 200, 92);
  ExpectAt(l.Stalks[1].From, 332, 150);
  ExpectAt(l.Stalks[1].To, 308, 150);

  // Moved, scaled and raised: the rotation handles take the last sizing handle's depth.
  const TMatrix4X4 tm = TMatrix4X4::CreateScale(2, 2, 1) * TMatrix4X4::CreateTrans(10, 20, 0.25f);
  const TAreaGuideLayout moved = AreaGuideLayout(tm, kArea, 8, 40, true, true);
  // Scaling then translating maps (100, 100) to (210, 220). The top anchor lands at (410, 220) and
  // Rot1 sits 40 above it at 180, so the stalk length is not scaled.
  ExpectAt(moved.Positions()[agLT], 210, 220);
  ExpectAt(moved.Positions()[agRot1], 410, 180);
  EXPECT_EQ(moved.Handles[agRot2].Pos.z, 0.25f);
}

TEST(AreaGuide, SwitchesAndDegenerateTransformsLeaveHandlesNowhere) {
  // A w of 1e-5 hides every handle, while a w of exactly 0 is left undivided and everything is
  // drawn; a NaN translation hides them all.
  TMatrix4X4 nearZeroW = kIdentity, zeroW = kIdentity, notANumber = kIdentity;
  nearZeroW._44 = 1e-5f;
  zeroW._44 = 0;
  notANumber._41 = kNaN;
  struct Case {
    const char* name;
    TMatrix4X4 tm;
    float handleLength;
    bool rotation, sizing;
    bool sized, rotated;  // which handles are drawn
  };
  const Case cases[] = {
      {"everything", kIdentity, 40, true, true, true, true},
      {"sizing off", kIdentity, 40, true, false, false, true},
      {"rotation off", kIdentity, 40, false, true, true, false},
      {"no stalk length", kIdentity, 0, true, true, true, false},
      {"NaN stalk length", kIdentity, kNaN, true, true, true, false},
      {"w near 0", nearZeroW, 40, true, true, false, false},
      {"w exactly 0 is not divided", zeroW, 40, true, true, true, true},
      {"NaN in the transform", notANumber, 40, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TAreaGuideLayout l = AreaGuideLayout(c.tm, kArea, 8, c.handleLength, c.rotation, c.sizing);
    const TAreaGuidePositions p = l.Positions();
    for (int t = agCenter; t <= agRot2; ++t) {
      // Handles up to agRB are the sizing handles and the rest are rotation handles; an undrawn
      // one reports +∞ in both coordinates.
      const bool drawn = t <= agRB ? c.sized : c.rotated;
      EXPECT_EQ(l.Handles[t].Drawn, drawn) << t;
      EXPECT_EQ(std::isfinite(p[t].x) && std::isfinite(p[t].y), drawn) << t;
      if (!drawn) {
        EXPECT_TRUE(p[t].x == kInf && p[t].y == kInf) << t;
      }
    }
  }
  // Without sizing the rotation handles sit where they would with it.
  const TAreaGuidePositions rotOnly = AreaGuideLayout(kIdentity, kArea, 8, 40, true, false).Positions();
  ExpectAt(rotOnly[agRot1], 200, 60);
  ExpectAt(rotOnly[agRot2], 340, 150);
  // A flat area: the top anchor is the centre, so its handle stays on it.
  const TAreaGuidePositions flat =
      AreaGuideLayout(kIdentity, TSingleRect::Create(100, 100, 300, 100), 8, 40, true, true).Positions();
  ExpectAt(flat[agRot1], 200, 100);
}

TEST(AreaGuide, HitsTheFirstHandleWithinReachInEnumerationOrder) {
  const TAreaGuidePositions drawn = AreaGuideLayout(kIdentity, kArea, 8, 40, true, true).Positions();
  const TAreaGuidePositions rotOnly = AreaGuideLayout(kIdentity, kArea, 8, 40, true, false).Positions();
  const TAreaGuidePositions nowhere = AreaGuideNowhere();
  struct Case {
    const char* name;
    const TAreaGuidePositions& positions;
    TVector2 at;
    float r;
    TAreaGuideType hit;
  };
  // Reach is inclusive: (303, 204) is exactly 5 from agRB at (300, 200) and hits, while 204.1
  // misses. With reach 50, (150, 100) is 50 from both agLT and the top anchor, and the earlier one
  // wins. (200, 125) is 25 from both the centre and the top anchor, and agCenter comes first.
  // (338, 151) is √5 from agRot2. Positions at infinity never hit even with infinite reach, and a
  // negative reach or a NaN point hits nothing.
  const Case cases[] = {
      {"a corner", drawn, TVector2::Create(101, 101), 5, agLT},
      {"just within reach", drawn, TVector2::Create(303, 204), 5, agRB},
      {"just out of reach", drawn, TVector2::Create(303, 204.1f), 5, agNone},
      {"between two, the earlier", drawn, TVector2::Create(150, 100), 50, agLT},
      {"the centre before the edges", drawn, TVector2::Create(200, 125), 60, agCenter},
      {"a rotation handle", drawn, TVector2::Create(338, 151), 3, agRot2},
      {"sizing off: no sizing handle", rotOnly, TVector2::Create(200, 100), 5, agNone},
      {"sizing off: a rotation handle", rotOnly, TVector2::Create(200, 60), 5, agRot1},
      {"nothing drawn yet", nowhere, TVector2::Create(0, 0), 5, agNone},
      {"nothing drawn, any reach", nowhere, TVector2::Create(0, 0), kInf, agNone},
      {"a negative reach", drawn, TVector2::Create(200, 150), -1, agNone},
      {"a NaN position", drawn, TVector2::Create(kNaN, 150), 1000, agNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AreaGuideHit(c.positions, c.at, c.r), c.hit);
  }
}

}  // namespace
