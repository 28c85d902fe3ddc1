/*
 * Builds vertex and index meshes for lines, ellipses, boxes, wire spheres and cones, axis circles
 * and the ground grid, and lays out and hit-tests the handles of the area guide. Each function
 * takes plain parameters and returns a new mesh or layout, computing coordinates in double and
 * narrowing them to float through F. PolylineMesh and EllipseMesh refuse sizes that 16-bit indices
 * cannot address before allocating. The area guide runs in three steps: AreaGuideLayout places the
 * handles, TAreaGuideLayout::Positions keeps their screen points, and AreaGuideHit later finds
 * which one a pointer falls on.
 */
#include "DelDX11_Shapes.h"

#include "DelDX11_Fnc.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kInf = std::numeric_limits<float>::infinity();

// Applied after each double operation, so every intermediate is rounded as a float variable would
// be.
float F(double Value) { return static_cast<float>(Value); }

bool IsFinite(const TVector3& V) { return std::isfinite(V.x) && std::isfinite(V.y) && std::isfinite(V.z); }
bool IsFinite(const TVector2& V) { return std::isfinite(V.x) && std::isfinite(V.y); }

TVertex_PosUVColor Vertex(const TVector3& Pos, std::uint32_t Color) {
  // Value-initialised, so UV is (0, 0) unless the caller sets it.
  TVertex_PosUVColor v{};
  v.Pos = Pos;
  v.Col = Color;
  return v;
}

// A mesh of the given topology whose indices are 0 .. n - 1.
TMesh2D InOrder(std::vector<TVertex_PosUVColor> Vertices, TTopology Topology) {
  TMesh2D m;
  // The index count is taken before Vertices is moved from.
  m.Indices = SequentialIndices(static_cast<std::int64_t>(Vertices.size()));
  m.Vertices = std::move(Vertices);
  m.Topology = Topology;
  return m;
}

// Point i of N on the ellipse of radii (Rx, Ry) about Centre.
TVector3 EllipsePoint(const TVector3& Centre, float Rx, float Ry, int I, int N) {
  // Each offset is rounded to float before it is added to the centre in double, and the sum is
  // rounded again; z is copied from the centre.
  const double a = I * (2 * kPi / N);
  return TVector3::Create(F(Centre.x + double(F(Rx * std::cos(a)))), F(Centre.y + double(F(Ry * std::sin(a)))),
                          Centre.z);
}

void PlainEllipse(const TEllipseParams& P, TMesh2D& M) {
  const int n = P.Division;
  M.Vertices.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i)
    M.Vertices.push_back(Vertex(EllipsePoint(P.Center, P.RadiusX, P.RadiusY, i, n), P.Color));
  if (P.Fill) {
    // Zig-zag across the polygon: 0, N-1, 1, N-2, 2, ...
    M.Topology = tpTriangleStrip;
    // For N = 5 the indices are 0, 4, 1, 3, 2: triangles (0,4,1), (4,1,3) and (1,3,2) cover the
    // convex polygon without a centre vertex.
    for (int k = 0; k < n; ++k)
      M.Indices.push_back(static_cast<std::uint16_t>(k % 2 == 0 ? k / 2 : n - k / 2 - 1));
  } else {
    M.Topology = tpLineStrip;
    // N + 1 indices; the last, N % N = 0, closes the outline. With N = 65536 the largest index is
    // 65535, the 16-bit maximum.
    for (int k = 0; k <= n; ++k)
      M.Indices.push_back(static_cast<std::uint16_t>(k % n));
  }
}

// The ring: centre, then four rings of N points (inner edge, solid from a quarter of the width, end
// of the solid part, faded outer edge), joined by a fan (with Fill) and three bands.
bool RingEllipse(const TEllipseParams& P, TMesh2D& M) {
  const int n = P.Division;
  // c is the fade width. For LineThick 8 the four radii are R, R + 2, R + 8 and R + 10: a solid
  // band 6 wide with a 2-wide fade on each side.
  const float t = P.LineThick, c = F(t / 4.0);
  // Zeroes the top byte and keeps the other three; the outer ring, and the inner ring without
  // Fill, use this colour.
  const std::uint32_t edge = P.LineColor & 0x00FFFFFFu;
  const std::uint32_t inner = P.Fill ? P.Color : edge;
  const double grow[4] = {0, c, t, double(t) + c};
  const std::uint32_t colour[4] = {inner, P.LineColor, P.LineColor, edge};
  float rx[4], ry[4];
  for (int r = 0; r < 4; ++r) {
    rx[r] = F(P.RadiusX + grow[r]);
    ry[r] = F(P.RadiusY + grow[r]);
    // A finite radius plus a finite width can still overflow float, so each grown radius is
    // checked again.
    if (!std::isfinite(rx[r]) || !std::isfinite(ry[r]))
      return false;
  }
  M.Topology = tpTriangleList;
  M.Vertices.reserve(4 * std::size_t(n) + 1);
  M.Vertices.push_back(Vertex(P.Center, inner));
  // Vertex 0 is the centre, and point i of ring r is vertex r * N + i + 1. The largest index is
  // 4N, which MaxEllipseDivision keeps within 16 bits.
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < n; ++i)
      M.Vertices.push_back(Vertex(EllipsePoint(P.Center, rx[r], ry[r], i, n), colour[r]));
  M.Indices.reserve(std::size_t(P.Fill ? 21 : 18) * n);
  const auto add = [&M](int A, int B, int C) {
    for (int i : {A, B, C})
      M.Indices.push_back(static_cast<std::uint16_t>(i));
  };
  // A fan from the centre to ring 0 adds 3N indices that fill the inside.
  if (P.Fill)
    for (int i = 0; i < n; ++i)
      add(0, i + 1, (i + 1) % n + 1);
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < n; ++i) {
      const int next = (i + 1) % n;
      const int in = b * n + 1, out = (b + 1) * n + 1;
      // Two triangles per step join point i and its successor on ring b to ring b + 1; three bands
      // of 6N indices give 18N.
      add(in + i, out + i, in + next);
      add(in + next, out + i, out + next);
    }
  return true;
}

// Below this exponent the grid's lines would be closer than the axis colour's tolerance; above
// the other, a line 100 steps long would leave float's range.
constexpr double kMinGridExponent = -6;
constexpr double kMaxGridExponent = 35;

std::uint32_t GridLineColor(float Q, float Step, const TAxisGridColors& Colors) {
  // Coordinates within 1e-7 of zero are the axis line itself.
  if (std::fabs(Q) < 1e-7f)
    return Colors.Axis;
  return std::fmod(std::nearbyint(double(Q) / Step), 10.0) == 0 ? Colors.Grid10 : Colors.Grid;
}

}  // namespace

// ------------------------------------------------------------------------- lines, points, ellipses

TMesh2D SegmentMesh(const TVector3& Pos0, const TVector3& Pos1, std::uint32_t Color0, std::uint32_t Color1) {
  // InOrder gives indices 0 and 1; only the second vertex gets UV (1, 0), marking the far end.
  TMesh2D m = InOrder({Vertex(Pos0, Color0), Vertex(Pos1, Color1)}, tpLineList);
  m.Vertices[1].UV = TVector2::Create(1, 0);
  return m;
}

std::vector<TVertex_PosUVColor> PosColorVertices(std::span<const TVertex_PosColor> PosList) {
  std::vector<TVertex_PosUVColor> r;
  r.reserve(PosList.size());
  for (const TVertex_PosColor& p : PosList)
    r.push_back(Vertex(p.Pos, p.Col));
  return r;
}

TMesh2D PolylineMesh(std::span<const TVertex_PosColor> PosList, bool IsStrip) {
  // Checked before any vertex is copied.
  if (PosList.empty() || PosList.size() > std::size_t(kMaxIndexedVertices))
    return {};
  return InOrder(PosColorVertices(PosList), IsStrip ? tpLineStrip : tpLineList);
}

std::vector<TVertex_PosColor> ColoredPoints(std::span<const TVector3> PosList, std::uint32_t Color) {
  std::vector<TVertex_PosColor> r;
  r.reserve(PosList.size());
  for (const TVector3& p : PosList)
    r.push_back({p, Color});
  return r;
}

std::vector<TVertex_PosColor> ColoredPoints(std::span<const TVector2> PosList, std::uint32_t Color) {
  std::vector<TVertex_PosColor> r;
  r.reserve(PosList.size());
  for (const TVector2& p : PosList)
    r.push_back({TVector3::Create(p, 0), Color});
  return r;
}

std::vector<TVertex_PosColor> ColoredPoints(std::span<const TPoint> PosList, std::uint32_t Color,
                                            const TVector2& Offset) {
  std::vector<TVertex_PosColor> r;
  r.reserve(PosList.size());
  for (const TPoint& p : PosList)
    r.push_back({TVector3::Create(F(p.X + double(Offset.x)), F(p.Y + double(Offset.y)), 0), Color});
  return r;
}

// A ring needs 4N + 1 vertices, hence (max - 1) / 4; a plain ellipse needs N.
int MaxEllipseDivision(float LineThick) { return LineThick > 0 ? (kMaxIndexedVertices - 1) / 4 : kMaxIndexedVertices; }

TMesh2D EllipseMesh(const TEllipseParams& P) {
  const bool ring = P.LineThick > 0;
  // A plain ellipse accepts any LineThick that is not NaN, negative infinity included; +Inf counts
  // as a ring and fails the finiteness test.
  const bool sound = IsFinite(P.Center) && std::isfinite(P.RadiusX) && std::isfinite(P.RadiusY) && P.RadiusX > 0 &&
                     P.RadiusY > 0 && (ring ? std::isfinite(P.LineThick) : !std::isnan(P.LineThick));
  // Division is checked against the limit of the chosen shape before anything is allocated.
  if (!sound || P.Division < 3 || P.Division > MaxEllipseDivision(P.LineThick))
    return {};
  TMesh2D m;
  if (ring) {
    if (!RingEllipse(P, m))
      return {};
  } else {
    PlainEllipse(P, m);
  }
  return m;
}

// ------------------------------------------------------------------------ wire solids, axis guides

TMesh2D BoxMesh(const TVector3& Min, const TVector3& Max, std::uint32_t Color, bool Fill) {
  // Indices into the eight corners built below: 36 for twelve triangles, 24 for twelve edges.
  static const std::uint16_t kFaces[36] = {0, 2, 4, 6, 4, 2, 4, 6, 5, 7, 5, 6, 5, 7, 1, 3, 1, 7,
                                           1, 3, 0, 2, 0, 3, 0, 4, 1, 5, 1, 4, 6, 2, 7, 3, 7, 2};
  static const std::uint16_t kEdges[24] = {0, 2, 2, 3, 3, 1, 1, 0, 4, 6, 6, 7, 7, 5, 5, 4, 0, 4, 2, 6, 1, 5, 3, 7};
  TMesh2D m;
  // Corner k: x from bit 1 (Min, Max), y from bit 0 (Max, Min), z from bit 2 (Max, Min).
  for (int k = 0; k < 8; ++k)
    m.Vertices.push_back(Vertex(TVector3::Create(k & 2 ? Max.x : Min.x, k & 1 ? Min.y : Max.y, k & 4 ? Min.z : Max.z),
                                Color));
  if (Fill)
    m.Indices.assign(std::begin(kFaces), std::end(kFaces));
  else
    m.Indices.assign(std::begin(kEdges), std::end(kEdges));
  m.Topology = Fill ? tpTriangleList : tpLineList;
  return m;
}

TArcSteps ArcSteps(float HalfSpan, int MaxCount) {
  // Starts at MaxCount equal steps. A MaxCount of 0 makes Step infinite or NaN, which the next
  // test rejects.
  TArcSteps s{MaxCount, double(HalfSpan) / MaxCount};
  if (!(s.Step > 0) || !std::isfinite(s.Step))
    return {0, 0};
  // Halving keeps the covered half-span unchanged. HalfSpan pi/4 with MaxCount 8 starts at pi/32,
  // too small, and ends at 4 steps of pi/16; pi/2 keeps 8 steps of pi/16.
  while (s.Step < kPi / 16 && s.Count > 1) {
    s.Count /= 2;
    s.Step *= 2;
  }
  return s;
}

TMesh2D WireSphereMesh(float Radius, float AngleX, float AngleY, std::uint32_t Color) {
  const TArcSteps lat = ArcSteps(AngleX, 8), lon = ArcSteps(AngleY, 16);
  const auto point = [&](int i, int j) {
    // theta is the angle from +y, so i = 0 lies on the equator (y = 0); phi turns from +z toward
    // +x.
    const double theta = lat.Step * i + kPi / 2, phi = lon.Step * j;
    const float rho = F(Radius * std::sin(theta)), y = F(Radius * std::cos(theta));
    return Vertex(TVector3::Create(F(rho * std::sin(phi)), y, F(rho * std::cos(phi))), Color);
  };
  const TVertex_PosUVColor centre = Vertex(TVector3::Create(0, 0, 0), Color);
  std::vector<TVertex_PosUVColor> v{centre};
  // Latitude rows hold 2 * lon.Count + 1 points plus the centre, and meridians 2 * lat.Count + 1
  // plus the centre. With 8 and 16 steps that is 1 + 17 * 34 + 33 * 18 = 1173.
  v.reserve(1 + std::size_t(2 * lat.Count + 1) * (2 * lon.Count + 2) + std::size_t(2 * lon.Count + 1) * (2 * lat.Count + 2));
  for (int i = -lat.Count; i <= lat.Count; ++i) {
    for (int j = -lon.Count; j <= lon.Count; ++j)
      v.push_back(point(i, j));
    // Going back to the centre after each arc lets the single strip continue to the next arc.
    v.push_back(centre);
  }
  for (int j = -lon.Count; j <= lon.Count; ++j) {
    for (int i = -lat.Count; i <= lat.Count; ++i)
      v.push_back(point(i, j));
    v.push_back(centre);
  }
  return InOrder(std::move(v), tpLineStrip);
}

TMesh2D WireConeMesh(float Height, float Radius, std::uint32_t Color) {
  const auto rim = [&](int j) {
    // j % 16 makes rim(16) the same point as rim(0), closing the base.
    const double a = (j % 16) * (kPi / 8);
    return Vertex(TVector3::Create(F(Radius * std::cos(a)), Height, F(Radius * std::sin(a))), Color);
  };
  const TVertex_PosUVColor apex = Vertex(TVector3::Create(0, 0, 0), Color);
  const TVertex_PosUVColor base = Vertex(TVector3::Create(0, Height, 0), Color);
  std::vector<TVertex_PosUVColor> v;
  v.reserve(96);
  // Each j adds three segments of two vertices: apex to rim, rim to next rim, and base centre to
  // rim; 16 * 6 = 96.
  for (int j = 0; j < 16; ++j)
    v.insert(v.end(), {apex, rim(j), rim(j), rim(j + 1), base, rim(j)});
  return InOrder(std::move(v), tpLineList);
}

TMesh2D AxisCircleMesh(const TVector3& Pos, float R, std::uint32_t Color) {
  // Each circle in its own plane as (a, b) offsets: its 32 points, then points 0 and 16 again (the
  // diameter).
  std::vector<TVertex_PosUVColor> v;
  v.reserve(106);
  const auto circle = [&](auto Place) {
    const std::size_t first = v.size();
    for (int i = 0; i < 32; ++i) {
      const double phi = i * (kPi / 16);
      v.push_back(Vertex(Place(F(R * std::sin(phi)), F(R * std::cos(phi))), Color));
    }
    // Adding point 0 again closes the circle, and point 16, its opposite, draws the diameter: 34
    // vertices per circle.
    v.push_back(v[first]);
    v.push_back(v[first + 16]);
  };
  const auto at = [&](double dx, double dy, double dz) {
    return TVector3::Create(F(Pos.x + dx), F(Pos.y + dy), F(Pos.z + dz));
  };
  circle([&](float s, float c) { return at(0, s, c); });  // about x
  // Pos, then the next circle's point 0, carry the strip from the diameter's end through the
  // centre to the next circle; 3 * 34 + 4 = 106.
  v.push_back(Vertex(Pos, Color));
  v.push_back(Vertex(at(0, 0, R), Color));
  circle([&](float s, float c) { return at(s, 0, c); });  // about y
  v.push_back(Vertex(Pos, Color));
  v.push_back(Vertex(at(R, 0, 0), Color));
  circle([&](float s, float c) { return at(c, s, 0); });  // about z
  return InOrder(std::move(v), tpLineStrip);
}

TAxisGridColors AxisGridDefaults(std::uint32_t ColorAxis, std::uint32_t ColorGrid, std::uint32_t ColorGrid10) {
  // A zero argument selects the default, so zero itself cannot be passed through.
  return {ColorAxis ? ColorAxis : 0xFFFFFFFFu, ColorGrid ? ColorGrid : 0xFF404040u,
          ColorGrid10 ? ColorGrid10 : 0xFF808080u};
}

TVector3 AxisGridCentre(const TVector3& CamPos, const TVector3& LookPos) {
  TVector3 hit;
  // The plane (0, 1, 0, 0) is y = 0; when no intersection is reported, the look-at point itself
  // centres the grid.
  if (IntersectLinePlane(CamPos, LookPos, TVector4::Create(0, 1, 0, 0), false, hit))
    return hit;
  return LookPos;
}

float AxisGridStep(float Distance) {
  // log10 of twice the distance, rounded to float. For 100, 2.30 gives exponent 2 and step 10; for
  // 0.01, -1.70 truncates to -1, minus 1 gives -2 and step 0.001.
  const double v = F(std::log10(2.0 * Distance));
  double e = v < 0 ? std::trunc(v) - 1 : std::trunc(v);
  if (!(e >= kMinGridExponent))  // also the camera on the plane (-Inf) and NaN
    e = kMinGridExponent;
  if (e > kMaxGridExponent)
    e = kMaxGridExponent;
  // The exponent is clamped to -6 .. 35, so the step lies between 1e-7 and 1e34.
  return F(std::pow(10.0, e) / 10);
}

float SnapToStep(float Coordinate, float Step) {
  // r is the remainder after truncating Coordinate / Step toward zero, and down is that multiple
  // toward zero; each step is rounded to float.
  const float r = F(Coordinate - double(F(std::trunc(double(F(double(Coordinate) / Step))) * Step)));
  const float down = F(double(Coordinate) - r);
  // A remainder of half a step or more moves one step away from zero. With step 1: 2.7 gives down
  // 2, r 0.7, result 3; -2.3 gives -2; exactly 2.5 gives 3.
  if (Step / 2 > std::fabs(r))
    return down;
  return F(double(down) + (r < 0 ? -double(Step) : double(Step)));
}

TMesh2D AxisPlaneMesh(const TVector3& Centre, float Step, const TAxisGridColors& Colors) {
  // Snapping keeps lines on world multiples of Step, so the grid does not slide as the centre
  // moves and the colours stay on the right lines.
  const float gx = SnapToStep(Centre.x, Step), gz = SnapToStep(Centre.z, Step);
  const float h = F(100.0 * Step);
  std::vector<TVertex_PosUVColor> v;
  v.reserve(804);
  for (int i = -100; i <= 100; ++i) {
    const float u = F(double(i) * Step);
    const float qz = F(double(gz) + u), qx = F(double(gx) + u);
    // Colour comes from each line's world coordinate, so the line at 0 gets the axis colour and
    // every tenth multiple gets Grid10.
    const std::uint32_t cz = GridLineColor(qz, Step, Colors), cx = GridLineColor(qx, Step, Colors);
    // Four vertices per i: a line along x at z = qz, then a line along z at x = qx, each reaching
    // 100 steps to either side of the snapped centre.
    v.push_back(Vertex(TVector3::Create(F(double(gx) - h), 0, qz), cz));
    v.push_back(Vertex(TVector3::Create(F(double(gx) + h), 0, qz), cz));
    v.push_back(Vertex(TVector3::Create(qx, 0, F(double(gz) - h)), cx));
    v.push_back(Vertex(TVector3::Create(qx, 0, F(double(gz) + h)), cx));
  }
  return InOrder(std::move(v), tpLineList);
}

// ------------------------------------------------------------------------------------- area guide

TAreaGuidePositions AreaGuideNowhere() {
  TAreaGuidePositions p;
  // Infinite positions fail IsFinite in AreaGuideHit, so a handle left here can never be hit.
  p.fill(TVector2::Create(kInf, kInf));
  return p;
}

TVector3 AreaGuideScreenPoint(const TMatrix4X4& TM, float X, float Y) { return TVector3::Create(X, Y, 0) * TM; }

TAreaGuidePositions TAreaGuideLayout::Positions() const {
  TAreaGuidePositions p = AreaGuideNowhere();
  // Only drawn handles copy their screen xy; the rest keep the infinite position.
  for (int t = agCenter; t <= agRot2; ++t)
    if (Handles[t].Drawn)
      p[t] = Handles[t].Pos.xy;
  return p;
}

TAreaGuideLayout AreaGuideLayout(const TMatrix4X4& TM, const TSingleRect& Area, float CircleR, float HandleLength,
                                 bool AllowRotation, bool AllowSizing) {
  TAreaGuideLayout L;
  L.Handles.fill({TVector3::Create(kInf, kInf, kInf), false});
  L.Stalks.fill({});
  // The centre is computed in double, so the sum of two large edges cannot overflow float before
  // halving.
  const float cx = F((double(Area.Left) + Area.Right) / 2), cy = F((double(Area.Top) + Area.Bottom) / 2);
  const auto screen = [&](float X, float Y) { return AreaGuideScreenPoint(TM, X, Y); };

  float z = 0;  // the depth of the last sizing handle drawn carries over to the rotation handles
  if (AllowSizing) {
    const auto at = [](float X, float Y) { return TVector2::Create(X, Y); };
    // Each entry sits at its TAreaGuideType index: the centre, then the top, middle and bottom
    // rows from left to right.
    const TVector2 local[agRB + 1] = {at(0, 0),           at(cx, cy),        at(Area.Left, Area.Top),
                                      at(cx, Area.Top),   at(Area.Right, Area.Top), at(Area.Left, cy),
                                      at(Area.Right, cy), at(Area.Left, Area.Bottom), at(cx, Area.Bottom),
                                      at(Area.Right, Area.Bottom)};
    for (int t = agCenter; t <= agRB; ++t) {
      const TVector3 p = screen(local[t].x, local[t].y);
      // A point whose projection is not finite stays undrawn and leaves z unchanged.
      if (IsFinite(p)) {
        L.Handles[t] = {p, true};
        z = p.z;
      }
    }
  }
  // !(HandleLength > 0) also rejects NaN, which would otherwise spread into f below.
  if (!AllowRotation || !(HandleLength > 0))
    return L;

  const auto flat = [](const TVector3& P) { return IsFinite(P) ? P.xy : TVector2::Create(kInf, kInf); };
  const TVector2 centre = flat(screen(cx, cy));
  const TVector2 anchors[2] = {flat(screen(cx, Area.Top)), flat(screen(Area.Right, cy))};
  // f is the share of the handle length covered by one circle: CircleR 5 with HandleLength 40
  // gives f = 0.125.
  const double f = double(CircleR) / HandleLength;
  for (int k = 0; k < 2; ++k) {
    const TVector2 a = anchors[k];
    const double dx = double(a.x) - centre.x, dy = double(a.y) - centre.y;
    const float len = F(std::sqrt(dx * dx + dy * dy));
    // When the anchor coincides with the centre, the direction is zero and the handle sits on the
    // anchor.
    const float ux = len == 0 ? 0 : F(dx / len), uy = len == 0 ? 0 : F(dy / len);
    const TVector2 h = TVector2::Create(F(a.x + double(ux) * HandleLength), F(a.y + double(uy) * HandleLength));
    // An infinite anchor or centre gives a non-finite handle, which is skipped; its stalk keeps
    // its default value.
    if (!IsFinite(h))
      continue;
    L.Handles[agRot1 + k] = {TVector3::Create(h, z), true};
    // From lies CircleR from the handle toward the anchor, and To lies CircleR from the anchor
    // toward the handle, so the stalk spans only the gap between the two circles.
    L.Stalks[k] = {TVector2::Create(F(f * a.x + (1 - f) * h.x), F(f * a.y + (1 - f) * h.y)),
                   TVector2::Create(F((1 - f) * a.x + f * h.x), F((1 - f) * a.y + f * h.y))};
  }
  return L;
}

TAreaGuideType AreaGuideHit(const TAreaGuidePositions& Positions, const TVector2& Position, float R) {
  for (int t = agCenter; t <= agRot2; ++t) {
    const TVector2& p = Positions[t];
    if (!IsFinite(p))
      continue;
    // Each product and sum is rounded to float, matching float arithmetic while computing in
    // double.
    const float dx = F(double(p.x) - Position.x), dy = F(double(p.y) - Position.y);
    const float d = F(std::sqrt(double(F(double(F(double(dx) * dx)) + F(double(dy) * dy)))));
    // The boundary counts as a hit; where handles overlap, the earlier one in enumeration order
    // wins.
    if (d <= R)
      return static_cast<TAreaGuideType>(t);
  }
  return agNone;
}
