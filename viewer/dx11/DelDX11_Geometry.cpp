#include "DelDX11_Geometry.h"

#include "Fnc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

float F(double Value) { return static_cast<float>(Value); }

constexpr std::uint32_t ClearAlpha(std::uint32_t Color) { return Color & 0x00FFFFFFu; }

void AddTriangle(std::vector<std::uint16_t>& Indices, int A, int B, int C) {
  Indices.push_back(static_cast<std::uint16_t>(A));
  Indices.push_back(static_cast<std::uint16_t>(B));
  Indices.push_back(static_cast<std::uint16_t>(C));
}

// A negative width or height made positive around the same centre.
TSingleRect Normalized(TSingleRect R) {
  if (R.Right < R.Left)
    std::swap(R.Left, R.Right);
  if (R.Bottom < R.Top)
    std::swap(R.Top, R.Bottom);
  return R;
}

// One edge moved by k / 10000 pixel: the sum in double, stored as float, divided in float.
float MoveEdge(float Edge, double k) { return F(double(Edge) * 10000 + k) / 10000.0f; }

// One axis of ClipUVToArea: the range Lo..Hi spans Size pixels between the edges.
void CutRange(float& Lo, float& Hi, double Size, float& EdgeLo, float& EdgeHi) {
  const double d = double(Hi) - Lo;
  if (!(d > 0))
    return;
  if (Lo < 0) {
    EdgeLo = MoveEdge(EdgeLo, std::nearbyint(-Size * Lo / d * 10000));
    Lo = 0;
  }
  if (Hi > 1) {
    EdgeHi = MoveEdge(EdgeHi, std::nearbyint(Size * (1 - double(Hi)) / d * 10000));
    Hi = 1;
  }
}

// The point at Radius from Centre in the direction of -(cos a, sin a).
TVector2 OnCircle(const TVector2& Centre, double Radius, double Angle) {
  return TVector2::Create(F(Centre.x - Radius * std::cos(Angle)), F(Centre.y - Radius * std::sin(Angle)));
}

// Texture coordinates across R for every vertex; a side of length 0 takes the range's start.
void MapUV(std::vector<TVertex_PosUVColor>& Vertices, const TSingleRect& R, const TVector4& UV) {
  const double w = double(R.Right) - R.Left, h = double(R.Bottom) - R.Top;
  for (TVertex_PosUVColor& v : Vertices) {
    v.UV.u = w != 0 ? F(UV.x + (double(UV.z) - UV.x) * (double(v.Pos.x) - R.Left) / w) : UV.x;
    v.UV.v = h != 0 ? F(UV.y + (double(UV.w) - UV.y) * (double(v.Pos.y) - R.Top) / h) : UV.y;
  }
}

// Start angles of the four corners in 1/10000 radian: each a rounded quarter turn after the last.
std::array<double, 5> CornerStartAngles() {
  std::array<double, 5> s{};
  for (int j = 1; j < 5; ++j)
    s[j] = std::nearbyint(s[j - 1] + 15707.963267948966);
  return s;
}

}  // namespace

std::vector<std::uint16_t> SequentialIndices(std::int64_t Count) {
  std::vector<std::uint16_t> r;
  if (Count < 1 || Count > kMaxIndexedVertices)
    return r;
  r.resize(static_cast<std::size_t>(Count));
  for (std::size_t i = 0; i < r.size(); ++i)
    r[i] = static_cast<std::uint16_t>(i);
  return r;
}

TMesh2D QuadMesh(const TSingleRect& Area, std::uint32_t Color, const TVector4& UV, bool Fill) {
  TMesh2D m;
  m.Vertices = {
      TVertex_PosUVColor::Create(Area.Left, Area.Top, UV.x, UV.y, Color),
      TVertex_PosUVColor::Create(Area.Left, Area.Bottom, UV.x, UV.w, Color),
      TVertex_PosUVColor::Create(Area.Right, Area.Top, UV.z, UV.y, Color),
      TVertex_PosUVColor::Create(Area.Right, Area.Bottom, UV.z, UV.w, Color),
  };
  if (Fill) {
    m.Indices = {0, 2, 1, 3};
    m.Topology = tpTriangleStrip;
  } else {
    m.Indices = {0, 1, 3, 2, 0};
    m.Topology = tpLineStrip;
  }
  return m;
}

TVector4 FitRatio(const TVector4& UV, double AreaAspect, double TextureAspect, TRatioFix RatioFix) {
  TVector4 r = UV;
  const double a = AreaAspect, t = TextureAspect;
  if (RatioFix == rfNone || !(a > 0) || !(t > 0) || a == t)
    return r;
  // rfIn narrows the V range of an area wider than the texture and the U range of a narrower one;
  // rfOut widens the other range. c is half the change, negative when the range narrows.
  const bool alongV = (a > t) == (RatioFix == rfIn);
  float& lo = alongV ? r.y : r.x;
  float& hi = alongV ? r.w : r.z;
  const double d = double(hi) - lo;
  const double ratio = alongV ? t / a : a / t;
  const float c = F((d * ratio - d) / 2);
  lo = F(double(lo) - c);
  hi = F(double(hi) + c);
  return r;
}

void ClipUVToArea(TSingleRect& Area, TVector4& UV, double W, double H) {
  CutRange(UV.x, UV.z, W, Area.Left, Area.Right);
  CutRange(UV.y, UV.w, H, Area.Top, Area.Bottom);
}

TQuadPlacement PlaceTexture(const TRect& Area, const TVector4* pUV, TRatioFix RatioFix, float RatioScale,
                            TPoint TextureSize) {
  TQuadPlacement p{TSingleRect::Create(Area), pUV ? *pUV : TVector4::Create(0, 0, 1, 1)};
  const double w = double(Area.Right) - Area.Left, h = double(Area.Bottom) - Area.Top;
  if (RatioFix != rfNone && TextureSize.X > 0 && TextureSize.Y > 0 && w > 0 && h > 0) {
    double t = double(TextureSize.X) / TextureSize.Y;
    if (RatioScale > 0)
      t *= RatioScale;
    p.UV = FitRatio(p.UV, w / h, t, RatioFix);
  }
  ClipUVToArea(p.Area, p.UV, w, h);
  return p;
}

TMesh2D RectangleMesh(const TSingleRect& Area, std::uint32_t Color, bool Fill, float AntiAliasThick) {
  const float l = Area.Left, t = Area.Top, r = Area.Right, b = Area.Bottom;
  if (!Fill || !(AntiAliasThick > 0))
    return QuadMesh(Area, Color, TVector4::Create(0, 0, 0, 0), Fill);
  const float a = AntiAliasThick;
  const std::uint32_t clear = ClearAlpha(Color);
  TMesh2D m;
  const float corners[12][2] = {{l, t},     {l, b},     {r, t},     {r, b},     {l, t - a}, {r, t - a},
                                {r + a, t}, {r + a, b}, {r, b + a}, {l, b + a}, {l - a, b}, {l - a, t}};
  for (int i = 0; i < 12; ++i)
    m.Vertices.push_back(TVertex_PosUVColor::Create(corners[i][0], corners[i][1], 0, 0, i < 4 ? Color : clear));
  // The core, then the bands and bevelled corners clockwise from the top.
  m.Indices = {0, 2, 1, 1, 2, 3, 4, 5, 0,  0, 5, 2, 2, 5, 6, 2, 6, 3, 3, 6,  7,
               3, 7, 8, 1, 3, 9, 9, 3, 8, 1, 9, 10, 11, 0, 10, 10, 0, 1, 11, 4, 0};
  m.Topology = tpTriangleList;
  return m;
}

std::array<TSingleRect, 4> LineRectBars(const TSingleRect& A, float Thick) {
  // Each bar ends at the far edge at the latest: a frame thicker than the area fills it and
  // never spills out of it.
  const float t = Thick;
  const float left = std::min(A.Left + t, A.Right), right = std::max(A.Right - t, A.Left);
  const float top = std::min(A.Top + t, A.Bottom), bottom = std::max(A.Bottom - t, A.Top);
  return {TSingleRect::Create(A.Left, A.Top, left, A.Bottom), TSingleRect::Create(right, A.Top, A.Right, A.Bottom),
          TSingleRect::Create(A.Left + t, A.Top, A.Right - t, top),
          TSingleRect::Create(A.Left + t, bottom, A.Right - t, A.Bottom)};
}

bool RoundRectMeshes(const TRoundRectParams& P, TMesh2D& Body, TMesh2D& Outline) {
  Body = {};
  Outline = {};
  const int D = P.CornerDivision;
  // The outline ring is the larger mesh: 12 x D + 12 vertices.
  if (D < 1 || 12LL * D + 12 > kMaxIndexedVertices)
    return false;

  TSingleRect area = Normalized(P.Area);
  const float o = std::min(P.OutlineSize, std::min(area.Width(), area.Height()) / 2);
  if (o > 0)
    area = TSingleRect::Create(area.Left + o, area.Top + o, area.Right - o, area.Bottom - o);

  TVector4 uv = P.UV;
  const double w = area.Width(), h = area.Height();
  if (P.RatioFix != rfNone && P.TextureSize.X > 0 && P.TextureSize.Y > 0 && std::fabs(w) > 0.0001 &&
      std::fabs(h) > 0.0001) {
    double t = double(P.TextureSize.X) / P.TextureSize.Y;
    if (P.RatioScale > 0)
      t *= P.RatioScale;
    uv = FitRatio(uv, w / h, t, P.RatioFix);
  }
  TSingleRect R = area;
  ClipUVToArea(R, uv, w, h);
  R = Normalized(R);

  // A radius below the 1.5-pixel fade fades over the radius instead (the inner ring would otherwise
  // turn inside out); a negative one is no radius.
  const double m = std::max(0.0, std::min(double(P.CornerR), std::min(R.Width(), R.Height()) / 2.0));
  const double inner = std::max(0.0, m - 1.5);
  const std::uint32_t edge = o > 0 ? P.OutlineColor : ClearAlpha(P.Color);
  const double phi = (std::numbers::pi / 2) / D;
  const std::array<double, 5> start = CornerStartAngles();
  const std::array<TVector2, 4> centre = {
      TVector2::Create(F(R.Left + m), F(R.Top + m)), TVector2::Create(F(R.Right - m), F(R.Top + m)),
      TVector2::Create(F(R.Right - m), F(R.Bottom - m)), TVector2::Create(F(R.Left + m), F(R.Bottom - m))};
  const auto angle = [&](double Start, int k) { return (Start + phi * k * 10000) / 10000; };
  const auto vertex = [](const TVector2& Pos, std::uint32_t Color) {
    return TVertex_PosUVColor::Create(Pos.x, Pos.y, 0, 0, Color);
  };

  // Body: per corner its centre, then inner and outer points along the quarter circle.
  const int V = 2 * D + 3;
  for (int j = 0; j < 4; ++j) {
    const int c = static_cast<int>(Body.Vertices.size());
    Body.Vertices.push_back(vertex(centre[j], P.Color));
    for (int k = 0; k <= D; ++k) {
      const double a = angle(start[j], k);
      Body.Vertices.push_back(vertex(OnCircle(centre[j], inner, a), P.Color));
      Body.Vertices.push_back(vertex(OnCircle(centre[j], m, a), edge));
    }
    for (int k = 0; k < D; ++k) {
      const int in = c + 1 + 2 * k, out = c + 2 + 2 * k;
      AddTriangle(Body.Indices, c, in, in + 2);
      AddTriangle(Body.Indices, in, out, out + 2);
      AddTriangle(Body.Indices, in, out + 2, in + 2);
    }
  }
  for (int i = 0; i < 4; ++i) {
    const int f = i * V, g = f + V - 2, n = ((i + 1) % 4) * V;
    AddTriangle(Body.Indices, f, g, n + 1);
    AddTriangle(Body.Indices, f, n + 1, n);
    AddTriangle(Body.Indices, g, f + V - 1, n + 2);
    AddTriangle(Body.Indices, g, n + 2, n + 1);
  }
  AddTriangle(Body.Indices, 0, V, 3 * V);
  AddTriangle(Body.Indices, 3 * V, V, 2 * V);
  MapUV(Body.Vertices, R, uv);
  Body.Topology = tpTriangleList;

  if (o > 0) {
    // Ring: three points per step (inner edge, outer edge, faded rim), the directions of the body's
    // corners one full turn on.
    const std::uint32_t rim = ClearAlpha(P.OutlineColor);
    for (int j = 0; j < 4; ++j) {
      const int first = static_cast<int>(Outline.Vertices.size());
      for (int k = 0; k <= D; ++k) {
        const double a = angle(start[4] + start[j], k);
        Outline.Vertices.push_back(vertex(OnCircle(centre[j], m, a), P.OutlineColor));
        Outline.Vertices.push_back(vertex(OnCircle(centre[j], m + o, a), P.OutlineColor));
        Outline.Vertices.push_back(vertex(OnCircle(centre[j], m + o + 1.5, a), rim));
      }
      for (int k = 0; k < D; ++k) {
        const int b = first + 3 * k;
        AddTriangle(Outline.Indices, b, b + 1, b + 4);
        AddTriangle(Outline.Indices, b, b + 4, b + 3);
        AddTriangle(Outline.Indices, b + 1, b + 2, b + 5);
        AddTriangle(Outline.Indices, b + 1, b + 5, b + 4);
      }
    }
    const int V3 = 3 * (D + 1);
    for (int i = 0; i < 4; ++i) {
      const int g = (i + 1) * V3, n = ((i + 1) % 4) * V3;
      AddTriangle(Outline.Indices, g - 3, g - 2, n + 1);
      AddTriangle(Outline.Indices, g - 3, n + 1, n);
      AddTriangle(Outline.Indices, g - 2, g - 1, n + 2);
      AddTriangle(Outline.Indices, g - 2, n + 2, n + 1);
    }
    for (TVertex_PosUVColor& v : Outline.Vertices)
      v.UV = TVector2::Create(0.5f, 0.5f);
    Outline.Topology = tpTriangleList;
  }
  return true;
}

TMesh2D PhotoFrameMesh(const TSingleRect& Area, const TVector4& SrcMargin, const TVector2& Scale, TPoint TextureSize,
                       std::uint32_t Color, bool CenterRender) {
  const double invW = TextureSize.X > 0 ? 1.0 / TextureSize.X : 0, invH = TextureSize.Y > 0 ? 1.0 / TextureSize.Y : 0;
  const float xs[4] = {Area.Left, F(Area.Left + double(SrcMargin.x) * Scale.x), F(Area.Right - double(SrcMargin.z) * Scale.x),
                       Area.Right};
  const float ys[4] = {Area.Top, F(Area.Top + double(SrcMargin.y) * Scale.y), F(Area.Bottom - double(SrcMargin.w) * Scale.y),
                       Area.Bottom};
  const float us[4] = {0, F(SrcMargin.x * invW), F(1 - SrcMargin.z * invW), 1};
  const float vs[4] = {0, F(SrcMargin.y * invH), F(1 - SrcMargin.w * invH), 1};
  TMesh2D m;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      m.Vertices.push_back(TVertex_PosUVColor::Create(xs[col], ys[row], us[col], vs[row], Color));
  // Cells by their top-left vertex: the top row, the two sides, the bottom row; the middle between.
  for (int a : {0, 1, 2, 4, 6}) {
    AddTriangle(m.Indices, a, a + 1, a + 4);
    AddTriangle(m.Indices, a + 4, a + 1, a + 5);
  }
  if (CenterRender) {
    AddTriangle(m.Indices, 5, 6, 9);
    AddTriangle(m.Indices, 6, 9, 10);
  }
  for (int a : {8, 9, 10}) {
    AddTriangle(m.Indices, a, a + 1, a + 4);
    AddTriangle(m.Indices, a + 4, a + 1, a + 5);
  }
  m.Topology = tpTriangleList;
  return m;
}

std::vector<std::uint32_t> CheckerboardTexels(int CellSize, TColor CellColor0, TColor CellColor1) {
  std::vector<std::uint32_t> texels;
  if (CellSize < 1 || CellSize > kMaxGridCellSize)
    return texels;
  const std::uint32_t c0 = 0xFF000000u | RGBToBGR(CellColor0), c1 = 0xFF000000u | RGBToBGR(CellColor1);
  const int side = 2 * CellSize;
  texels.resize(static_cast<std::size_t>(side) * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      texels[static_cast<std::size_t>(y) * side + x] = (x / CellSize + y / CellSize) % 2 == 0 ? c1 : c0;
  return texels;
}
