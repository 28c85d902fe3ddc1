// Lines, points, circles, wire solids, axis guides and the area guide on a real device: each picture
// is drawn into a render target and read back.
#include "DelDX11.h"
#include "DelDX11_Resource.h"
#include "DX11TestEngine.h"
#include "VelImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kGround = 0xFF204060u, kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu,
                        kWhite = 0xFFFFFFFFu, kYellow = 0xFFFFFF00u;

int Channel(std::uint32_t C, int Shift) { return int((C >> Shift) & 0xFF); }

// The pixels read back, with the questions the tests ask of them.
struct TPicture {
  int W = 0, H = 0;
  std::vector<std::uint32_t> Px;

  std::uint32_t At(int x, int y) const { return Px[std::size_t(y) * W + x]; }
  // Every pixel that is not Ground, as (x, y).
  std::vector<TPoint> Changed(std::uint32_t Ground) const {
    std::vector<TPoint> r;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (At(x, y) != Ground)
          r.push_back(TPoint{x, y});
    return r;
  }
  // Colour C on some pixel within one pixel of (x, y).
  bool NearHas(float x, float y, std::uint32_t C) const {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int px = int(std::floor(x)) + dx, py = int(std::floor(y)) + dy;
        if (px >= 0 && py >= 0 && px < W && py < H && At(px, py) == C)
          return true;
      }
    return false;
  }
};

// A ready orthographic engine (one unit a pixel, origin top-left) drawing into a target of its size
// cleared to kGround, blending and depth test off. The pixel offsets are global: every test leaves
// them as an orthographic engine has them.
class LinesTest : public ::testing::Test {
 protected:
  explicit LinesTest(int Width = 64, int Height = 64) : W(Width), H(Height), fTest(Width, Height) {}

  void SetUp() override {
    ASSERT_TRUE(Engine().Initialize()) << "no Direct3D 11 engine";
    Target = fTest.BindTarget(kGround);
    ASSERT_NE(Target, nullptr);
  }
  void TearDown() override {
    Engine().SetOrthoProj(true);
    PixelOffsetX = PixelOffsetY = 0.5f;
  }

  TDelDX11& Engine() { return fTest.Engine(); }
  const std::vector<std::string>& Log() const { return fTest.LogLines(); }
  TPicture Read() { return TPicture{W, H, DX11TestEngine::Read(*Target)}; }
  TPicture Draw(const std::function<bool(TDelDX11&)>& Paint) {
    Target->Clear(kGround);
    EXPECT_TRUE(Paint(Engine()));
    return Read();
  }

  // Perspective from Eye towards the origin, the view uploaded to the default shader.
  void LookFrom(const TVector3& Eye) {
    Engine().SetOrthoProj(false);
    Engine().SetLookPos(TVector3::Create(0, 0, 0), true);
    Engine().SetCamPos(Eye, true);
    Engine().SetShader(nullptr, nullptr, nullptr);
    Engine().UpdateShaderConstantViewMatrix(true);
    fEye = Eye;
  }
  // Where the view of LookFrom puts a world point in the picture (pixel edges, x right, y down),
  // worked out by hand without the engine's matrices: the camera's own axes (forward to the origin,
  // right = world up x forward, as the world is left-handed, up = forward x right), then the point
  // divided by its depth on a 45 degree vertical field of view over the target.
  TVector2 Projected(const TVector3& P) const {
    const double ex = fEye.x, ey = fEye.y, ez = fEye.z;
    const double len = std::sqrt(ex * ex + ey * ey + ez * ez);
    const double f[3] = {-ex / len, -ey / len, -ez / len};
    const double rlen = std::hypot(f[2], f[0]);
    const double r[3] = {f[2] / rlen, 0, -f[0] / rlen};  // (0, 1, 0) x f, normalised
    const double u[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
    const double d[3] = {P.x - ex, P.y - ey, P.z - ez};
    const auto dot = [&d](const double* a) { return a[0] * d[0] + a[1] * d[1] + a[2] * d[2]; };
    const double depth = dot(f), focal = 1 / std::tan(std::numbers::pi / 8), aspect = double(W) / H;
    return TVector2::Create(float(W / 2.0 * (1 + focal / aspect * dot(r) / depth)),
                            float(H / 2.0 * (1 - focal * dot(u) / depth)));
  }
  // The pixel rectangle, one pixel wider on each side, that holds the projections of Corners.
  TRect ProjectedBounds(const std::vector<TVector3>& Corners) {
    float l = 1e9f, t = 1e9f, r = -1e9f, b = -1e9f;
    for (const TVector3& c : Corners) {
      const TVector2 p = Projected(c);
      l = std::min(l, p.x);
      t = std::min(t, p.y);
      r = std::max(r, p.x);
      b = std::max(b, p.y);
    }
    return TRect{int(std::floor(l)) - 1, int(std::floor(t)) - 1, int(std::ceil(r)) + 1, int(std::ceil(b)) + 1};
  }
  static std::vector<TVector3> Cube(const TVector3& Centre, float Half) {
    std::vector<TVector3> r;
    for (int k = 0; k < 8; ++k)
      r.push_back(Centre + TVector3::Create(k & 1 ? Half : -Half, k & 2 ? Half : -Half, k & 4 ? Half : -Half));
    return r;
  }

  const int W, H;
  std::unique_ptr<TDelDX11RenderTarget> Target;

 private:
  DX11TestEngine fTest;
  TVector3 fEye = TVector3::Create(0, 0, -1);
};

// Pixels and the colours they must have.
struct TSpot {
  int x, y;
  std::uint32_t colour;
};
void ExpectPixels(const TPicture& P, std::initializer_list<TSpot> Spots) {
  for (const TSpot& s : Spots)
    EXPECT_EQ(P.At(s.x, s.y), s.colour) << "at " << s.x << "," << s.y;
}

bool Within(const TRect& R, const TPoint& P) { return P.X >= R.Left && P.X < R.Right && P.Y >= R.Top && P.Y < R.Bottom; }

// ------------------------------------------------------------------------------------------ lines

TEST_F(LinesTest, EveryLineFormLightsTheSamePixelCentresOnce) {
  // The reference: a segment along the pixel centres of row 30 from column 8 to column 56.
  const TPicture reference =
      Draw([](TDelDX11& e) { return e.RenderLine(TVector2::Create(8.5f, 30.5f), TVector2::Create(56.5f, 30.5f), kRed); });
  const auto lit = reference.Changed(kGround);
  ASSERT_GE(lit.size(), 46u);
  for (const TPoint& p : lit) {
    EXPECT_EQ(p.Y, 30);
    EXPECT_TRUE(p.X >= 8 && p.X <= 56) << p.X;
    EXPECT_EQ(reference.At(p.X, p.Y), kRed);
  }
  for (int x = 10; x <= 54; ++x)
    EXPECT_EQ(reference.At(x, 30), kRed) << x;

  struct Case {
    const char* name;
    std::function<bool(TDelDX11&)> draw;
  };
  const TPoint from{8, 30}, to{56, 30};
  const Case cases[] = {
      {"TPoint", [&](TDelDX11& e) { return e.RenderLine(from, to, kRed); }},
      {"TPoint, two colours", [&](TDelDX11& e) { return e.RenderLine(from, to, kRed, kRed); }},
      {"LineRender TPoint", [&](TDelDX11& e) { e.LineRender(from, to, kRed, kRed); return true; }},
      {"LineRender TVector2",
       [&](TDelDX11& e) { e.LineRender(TVector2::Create(8.5f, 30.5f), TVector2::Create(56.5f, 30.5f), kRed, kRed); return true; }},
      {"TVector3",
       [&](TDelDX11& e) { return e.RenderLine(TVector3::Create(8.5f, 30.5f, 0), TVector3::Create(56.5f, 30.5f, 0), kRed); }},
      {"RenderLines TPoint", [&](TDelDX11& e) { const TPoint l[] = {from, to}; return e.RenderLines(l, kRed, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Draw(c.draw).Px, reference.Px);
  }
}

TEST_F(LinesTest, ALineShadesFromItsFirstColourToItsSecond) {
  const TPicture p = Draw([](TDelDX11& e) { return e.RenderLine(TPoint{0, 20}, TPoint{63, 20}, kRed, kBlue); });
  // Red falls and blue rises along the interior; nothing else changes.
  for (int x = 2; x < 61; ++x) {
    SCOPED_TRACE(x);
    const std::uint32_t a = p.At(x, 20), b = p.At(x + 1, 20);
    EXPECT_EQ(Channel(a, 8), 0);
    EXPECT_GE(Channel(a, 16), Channel(b, 16));
    EXPECT_LE(Channel(a, 0), Channel(b, 0));
  }
  EXPECT_GT(Channel(p.At(4, 20), 16), 230);
  EXPECT_GT(Channel(p.At(59, 20), 0), 230);
  EXPECT_NEAR(Channel(p.At(32, 20), 16), 128, 8);
  for (const TPoint& q : p.Changed(kGround))
    EXPECT_EQ(q.Y, 20);
}

TEST_F(LinesTest, PolylinesAsStripOrList) {
  const TPoint corner[] = {{10, 10}, {50, 10}, {50, 50}};
  const TPicture strip = Draw([&](TDelDX11& e) { return e.RenderLines(corner, kGreen, true); });
  const TPicture list = Draw([&](TDelDX11& e) { return e.RenderLines(corner, kGreen, false); });
  EXPECT_EQ(strip.At(30, 10), kGreen);
  EXPECT_EQ(strip.At(50, 30), kGreen);
  EXPECT_EQ(list.At(30, 10), kGreen);
  EXPECT_EQ(list.At(50, 30), kGround);  // the odd last entry draws nothing

  // Per-vertex colours; three-dimensional and flat inputs land alike.
  const TVertex_PosColor coloured[] = {{TVector3::Create(4.5f, 40.5f, 0), kYellow}, {TVector3::Create(60.5f, 40.5f, 0), kYellow}};
  const TVector3 v3[] = {TVector3::Create(4.5f, 44.5f, 0), TVector3::Create(60.5f, 44.5f, 0)};
  const TVector2 v2[] = {TVector2::Create(4.5f, 48.5f), TVector2::Create(60.5f, 48.5f)};
  const TPicture forms = Draw([&](TDelDX11& e) {
    return e.RenderLines(coloured, false) && e.RenderLines(v3, kRed, true) && e.RenderLines(v2, kBlue, true);
  });
  EXPECT_EQ(forms.At(30, 40), kYellow);
  EXPECT_EQ(forms.At(30, 44), kRed);
  EXPECT_EQ(forms.At(30, 48), kBlue);

  // An empty list is refused before anything is drawn or logged.
  Target->Clear(kGround);
  const std::size_t logged = Log().size();
  EXPECT_FALSE(Engine().RenderLines(std::span<const TPoint>(), kRed, true));
  EXPECT_FALSE(Engine().RenderLines(std::span<const TVertex_PosColor>(), false));
  EXPECT_TRUE(Read().Changed(kGround).empty());
  EXPECT_EQ(Log().size(), logged);
}

// ----------------------------------------------------------------------------------------- points

TEST_F(LinesTest, APointLightsExactlyItsPixel) {
  const TVector2 at[] = {TVector2::Create(20.5f, 30.5f)};
  const auto one = Draw([&](TDelDX11& e) { return e.RenderPoints(at, kRed, nullptr); }).Changed(kGround);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (TPoint{20, 30}));

  // Integer points take no pixel offset: each still lights one pixel, beside its corner.
  const TPoint corners[] = {{5, 6}, {40, 50}};
  const auto two = Draw([&](TDelDX11& e) { return e.RenderPoints(corners, kRed, nullptr); }).Changed(kGround);
  ASSERT_EQ(two.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_LE(std::abs(two[std::size_t(k)].X - corners[k].X), 1);
    EXPECT_LE(std::abs(two[std::size_t(k)].Y - corners[k].Y), 1);
  }

  // A texture sampled at each point's UV, times its colour.
  std::vector<std::uint32_t> texels = {kRed, kGreen, kBlue, kWhite};
  TDelDX11Texture quadrants(Engine().DeviceContext());
  ASSERT_TRUE(quadrants.LoadFromDIB32(texels.data(), 2, 2, 0, 0, false, true));
  Engine().SetTextureFilterType(0, D3D11_FILTER_TYPE_POINT);
  TVertex_PosUVColor textured[2] = {TVertex_PosUVColor::Create(10.5f, 10.5f, 0.75f, 0.25f, kWhite),
                                    TVertex_PosUVColor::Create(11.5f, 10.5f, 0.75f, 0.75f, kYellow)};
  const TPicture t = Draw([&](TDelDX11& e) { return e.RenderPoints(textured, &quadrants); });
  EXPECT_EQ(t.At(10, 10), kGreen);
  EXPECT_EQ(t.At(11, 10), kYellow);  // white times yellow
  const TVertex_PosColor plain[] = {{TVector3::Create(12.5f, 10.5f, 0), kBlue}};
  const TVector3 flat[] = {TVector3::Create(13.5f, 10.5f, 0)};
  const TPicture u = Draw([&](TDelDX11& e) { return e.RenderPoints(plain, nullptr) && e.RenderPoints(flat, kRed, nullptr); });
  EXPECT_EQ(u.At(12, 10), kBlue);
  EXPECT_EQ(u.At(13, 10), kRed);
  EXPECT_FALSE(Engine().RenderPoints(std::span<const TVector2>(), kRed, nullptr));
}

// --------------------------------------------------------------------------------------- ellipses

TEST_F(LinesTest, ACircleFillsItsCentreAndLeavesItsCorners) {
  const TPicture p = Draw([](TDelDX11& e) { return e.RenderCircle(TVector2::Create(32, 32), 20, kRed, true, 64, 0, 0); });
  ExpectPixels(p, {{32, 32, kRed}, {50, 32, kRed}, {13, 32, kRed}, {32, 50, kRed}, {47, 47, kGround}, {16, 16, kGround},
                   {47, 16, kGround}, {16, 47, kGround}});
  for (const TPoint& q : p.Changed(kGround)) {
    const double dx = q.X + 0.5 - 32, dy = q.Y + 0.5 - 32;
    ASSERT_LE(std::sqrt(dx * dx + dy * dy), 20.01) << q.X << "," << q.Y;
  }

  // The ellipse inscribed in an area, the world matrix reset first.
  Engine().SetWorldMatrix(TMatrix4X4::CreateTrans(7, 7, 0));
  Target->Clear(kGround);
  Engine().CircleRender(TSingleRect::Create(8, 8, 56, 40), kBlue);
  EXPECT_TRUE(Engine().MatWorld() == TMatrix4X4::Create(true));
  const TPicture e = Read();
  ExpectPixels(e, {{32, 24, kBlue}, {9, 24, kBlue}, {54, 24, kBlue}, {32, 9, kBlue}, {10, 10, kGround}, {53, 37, kGround}});
  for (const TPoint& q : e.Changed(kGround))
    ASSERT_TRUE(q.X >= 8 && q.X < 56 && q.Y >= 8 && q.Y < 40) << q.X << "," << q.Y;

  // The outline only, and the integer form at its numbers.
  const TPicture o = Draw([](TDelDX11& e) { return e.RenderCircle(TPoint{32, 32}, 20, kGreen, false, 64, 0, 0); });
  EXPECT_EQ(o.At(32, 32), kGround);
  EXPECT_TRUE(o.NearHas(52, 32, kGreen));
  EXPECT_TRUE(o.NearHas(32, 12, kGreen));
}

TEST_F(LinesTest, RingsBlendTheirEdgesAndLeaveTheInsideWithoutFill) {
  Engine().SetBlendEnabled(0, TRUE);
  const TVector2 centre = TVector2::Create(32, 32);
  // R 12, T 8: the ring is solid from radius 14 to 20 and fades out by 22.
  const TPicture open = Draw([&](TDelDX11& e) { return e.RenderCircle(centre, 12, kRed, false, 64, 8, kBlue); });
  const TPicture filled = Draw([&](TDelDX11& e) { return e.RenderCircle(centre, 12, kRed, true, 64, 8, kBlue); });
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double r = std::hypot(x + 0.5 - 32, y + 0.5 - 32);
      if (r < 11.5) {
        ASSERT_EQ(open.At(x, y), kGround) << x << "," << y;
        ASSERT_EQ(filled.At(x, y), kRed) << x << "," << y;
      } else if (r > 14.5 && r < 19.5) {
        ASSERT_EQ(open.At(x, y), kBlue) << x << "," << y;
        ASSERT_EQ(filled.At(x, y), kBlue) << x << "," << y;
      } else if (r > 22.5) {
        ASSERT_EQ(open.At(x, y), kGround) << x << "," << y;
        ASSERT_EQ(filled.At(x, y), kGround) << x << "," << y;
      }
    }
  // Half-way through the outer fade: half blue over the ground.
  const std::uint32_t fade = open.At(32 + 21, 32);
  EXPECT_GT(Channel(fade, 0), 0x70);
  EXPECT_LT(Channel(fade, 0), 0xD8);
}

TEST_F(LinesTest, CirclesRefuseWhatTheyCannotDraw) {
  const TVector2 c = TVector2::Create(32, 32);
  struct Case {
    const char* name;
    std::function<bool(TDelDX11&)> draw;
    bool logged;
  };
  const Case cases[] = {
      {"two divisions", [&](TDelDX11& e) { return e.RenderCircle(c, 10, kRed, true, 2, 0, 0); }, false},
      {"radius 0", [&](TDelDX11& e) { return e.RenderCircle(c, 0, kRed, true, 32, 0, 0); }, false},
      {"NaN radius", [&](TDelDX11& e) { return e.RenderCircle(c, NAN, kRed, true, 32, 0, 0); }, false},
      {"infinite centre",
       [&](TDelDX11& e) { return e.RenderCircle(TVector2::Create(INFINITY, 0), 10, kRed, true, 32, 0, 0); }, false},
      {"a ring of 16384 divisions", [&](TDelDX11& e) { return e.RenderCircle(c, 10, kRed, true, 16384, 2, kBlue); }, true},
      {"two billion divisions", [&](TDelDX11& e) { return e.RenderCircle(c, 10, kRed, true, 2000000000, 0, 0); }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t lines = Log().size();
    Target->Clear(kGround);
    EXPECT_FALSE(k.draw(Engine()));
    EXPECT_TRUE(Read().Changed(kGround).empty());
    ASSERT_EQ(Log().size(), lines + (k.logged ? 1 : 0));
    if (k.logged) {
      EXPECT_NE(Log().back().find("divisions"), std::string::npos) << Log().back();
    }
  }
  // The largest ring 16-bit indices address is drawn.
  EXPECT_TRUE(Engine().RenderCircle(c, 10, kRed, true, 16383, 2, kBlue));
}

// ------------------------------------------------------------------------ wire solids (perspective)

// The perspective pictures on a square target and on a wide one: only a target whose sides differ
// tells a projection that scales x by the height over the width from one that scales it by the
// inverse.
struct TTargetSize {
  int W, H;
  const char* Name;
};
const TTargetSize kPerspectiveTargets[] = {{64, 64, "Square"}, {112, 63, "Wide16x9"}};
std::string TargetName(const ::testing::TestParamInfo<TTargetSize>& Info) { return Info.param.Name; }
void PrintTo(const TTargetSize& T, std::ostream* Out) { *Out << T.W << "x" << T.H; }

class PerspectiveTest : public LinesTest, public ::testing::WithParamInterface<TTargetSize> {
 protected:
  PerspectiveTest() : LinesTest(GetParam().W, GetParam().H) {}
};
INSTANTIATE_TEST_SUITE_P(Targets, PerspectiveTest, ::testing::ValuesIn(kPerspectiveTargets), TargetName);

TEST_P(PerspectiveTest, BoxCoversTheProjectionOfItsCorners) {
  LookFrom(TVector3::Create(2, 3, -6));
  const TVector3 lo = TVector3::Create(-1, -1, -1), hi = TVector3::Create(1, 1.5f, 1);
  const TPicture p = Draw([&](TDelDX11& e) { return e.RenderBox(lo, hi, kGreen, true); });
  const TVector2 mid = Projected(TVector3::Create(0, 0.25f, 0));
  std::vector<TVector3> corners;
  for (int k = 0; k < 8; ++k)
    corners.push_back(TVector3::Create(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z));
  for (const TVector3& c : corners) {
    // Two pixels in from each projected corner towards the middle.
    const TVector2 q = Projected(c);
    const double dx = mid.x - q.x, dy = mid.y - q.y, len = std::hypot(dx, dy);
    const int x = int(std::floor(q.x + 2 * dx / len)), y = int(std::floor(q.y + 2 * dy / len));
    EXPECT_EQ(p.At(x, y), kGreen) << x << "," << y;
  }
  EXPECT_EQ(p.At(int(mid.x), int(mid.y)), kGreen);
  const TRect bounds = ProjectedBounds(corners);
  EXPECT_GT(bounds.Right - bounds.Left, 8);
  for (const TPoint& q : p.Changed(kGround))
    ASSERT_TRUE(Within(bounds, q)) << q.X << "," << q.Y;

  // The wire form lights only the edges: the middle of the front face stays as it was.
  const TPicture wire = Draw([&](TDelDX11& e) { return e.RenderBox(lo, hi, kGreen, false); });
  EXPECT_GT(wire.Changed(kGround).size(), 40u);
  EXPECT_LT(wire.Changed(kGround).size(), p.Changed(kGround).size() / 2);
  EXPECT_TRUE(wire.NearHas(Projected(corners[0]).x, Projected(corners[0]).y, kGreen));
  EXPECT_TRUE(Engine().RenderBox(lo, lo, kGreen, true));  // degenerate, still drawn
}

TEST_P(PerspectiveTest, WireSolidsStayInsideTheirProjectedBounds) {
  LookFrom(TVector3::Create(2, 4, -8));
  struct Case {
    const char* name;
    std::function<void(TDelDX11&)> draw;
    TVector3 centre;   // of the cube that holds the solid
    float half;
    TVector3 through;  // a point every form draws through
    std::size_t minLit;
  };
  const float pi = float(std::numbers::pi);
  const Case cases[] = {
      {"sphere by matrix",
       [&](TDelDX11& e) { e.RenderSphere(TMatrix4X4::CreateTrans(0.5f, 0, 0), 2, pi / 2, pi, kYellow); },
       TVector3::Create(0.5f, 0, 0), 2, TVector3::Create(0.5f, 0, 0), 100},
      {"half sphere, scaled and moved",
       [&](TDelDX11& e) {
         e.RenderSphere(TVector3::Create(0, 0, 0), TVector3::Create(-1, 1, 0), TVector3::Create(2, 2, 2), 1, pi / 2,
                        pi / 2, kYellow);
       },
       TVector3::Create(-1, 1, 0), 2, TVector3::Create(-1, 1, 0), 60},
      {"cone by matrix", [&](TDelDX11& e) { e.RenderCone(TMatrix4X4::CreateTrans(0, -1, 0), 2, 1, kYellow); },
       TVector3::Create(0, 0, 0), 1, TVector3::Create(0, -1, 0), 25},
      {"cone turned upside down",
       [&](TDelDX11& e) {
         e.RenderCone(TVector3::Create(pi, 0, 0), TVector3::Create(0, 1, 0), TVector3::Create(1, 1, 1), 2, 1, kYellow);
       },
       TVector3::Create(0, 0, 0), 1, TVector3::Create(0, 1, 0), 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TPicture p = Draw([&](TDelDX11& e) { c.draw(e); return true; });
    const auto lit = p.Changed(kGround);
    EXPECT_GE(lit.size(), c.minLit);
    const TRect bounds = ProjectedBounds(Cube(c.centre, c.half));
    for (const TPoint& q : lit) {
      ASSERT_TRUE(Within(bounds, q)) << q.X << "," << q.Y;
      ASSERT_EQ(p.At(q.X, q.Y), kYellow);
    }
    const TVector2 through = Projected(c.through);
    EXPECT_TRUE(p.NearHas(through.x, through.y, kYellow));
  }
  TDelDX11Shader* shader;
  TDelDX11ShaderConst *constants, *psConstants;
  Engine().GetShader(shader, constants, psConstants);
  EXPECT_EQ(shader, nullptr);
  EXPECT_TRUE(Engine().MatWorld() == TMatrix4X4::CreateRotate(TVector3::Create(pi, 0, 0)) *
                                         TMatrix4X4::CreateTrans(0, 1, 0));
}

// ------------------------------------------------------------------------------------ axis guides

class AxisGuideTest : public PerspectiveTest {
 protected:
  // A shader of its own, blending on with factors of its own: what the guides must put back or
  // replace.
  void CallerState() {
    fCustom = std::make_unique<TDelDX11Shader>(Engine().DeviceContext());
    std::string text;
    ASSERT_TRUE(ReadProgramResource(u"DefaultShader2D", text));
    ASSERT_TRUE(fCustom->Compile(text, 4.0f));
    ASSERT_TRUE(Engine().SetShader(fCustom.get(), nullptr, nullptr));
    Engine().SetBlendEnabled(0, TRUE);
    Engine().SetRS_SRCBLEND(D3D11_BLEND_ONE);
    Engine().SetRS_DESTBLEND(D3D11_BLEND_ZERO);
  }
  void ExpectStateAfter() {
    EXPECT_EQ(Engine().RS_SRCBLEND(), std::uint32_t(D3D11_BLEND_ONE));
    EXPECT_EQ(Engine().RS_DESTBLEND(), std::uint32_t(D3D11_BLEND_ZERO));
    EXPECT_TRUE(Engine().BlendEnabled(0));
    TDelDX11Shader* shader;
    TDelDX11ShaderConst *constants, *psConstants;
    Engine().GetShader(shader, constants, psConstants);
    EXPECT_EQ(shader, nullptr) << "the default shader is selected";
    EXPECT_EQ(constants, nullptr);
  }

 private:
  std::unique_ptr<TDelDX11Shader> fCustom;
};

INSTANTIATE_TEST_SUITE_P(Targets, AxisGuideTest, ::testing::ValuesIn(kPerspectiveTargets), TargetName);

TEST_P(AxisGuideTest, AxisPlaneDrawsItsAxisColourAtTheProjectedOrigin) {
  LookFrom(TVector3::Create(0, 100, -100));
  CallerState();
  Engine().SetWorldMatrix(TMatrix4X4::CreateTrans(30, 0, 0));
  const TPicture p = Draw([](TDelDX11& e) { e.RenderAxisPlane(kRed, kBlue, kGreen, nullptr); return true; });
  ExpectStateAfter();
  EXPECT_TRUE(Engine().MatWorld() == TMatrix4X4::Create(true));
  const TVector2 origin = Projected(TVector3::Create(0, 0, 0));
  EXPECT_TRUE(p.NearHas(origin.x, origin.y, kRed));
  // Along the x axis too, and the grid's own colours elsewhere.
  const TVector2 onAxis = Projected(TVector3::Create(40, 0, 0));
  EXPECT_TRUE(p.NearHas(onAxis.x, onAxis.y, kRed));
  // Off the axes, which a projection stretched sideways would leave in place: the grid line x = 10
  // (a step of 10 at this distance) halfway between the lines z = -20 and z = -30.
  const TVector2 offAxis = Projected(TVector3::Create(10, 0, -25));
  EXPECT_TRUE(p.NearHas(offAxis.x, offAxis.y, kBlue)) << offAxis.x << "," << offAxis.y;
  int blue = 0, green = 0, other = 0;
  for (const TPoint& q : p.Changed(kGround)) {
    const std::uint32_t c = p.At(q.X, q.Y);
    blue += c == kBlue;
    green += c == kGreen;
    other += c != kBlue && c != kGreen && c != kRed;
  }
  EXPECT_GT(blue, 50);
  EXPECT_GT(green, 10);
  EXPECT_EQ(other, 0);

  // Colours of 0 take their defaults: a white axis; a rotation becomes the world matrix.
  const TVector3 turn = TVector3::Create(0, 0.3f, 0);
  const TPicture d = Draw([&](TDelDX11& e) { e.RenderAxisPlane(0, 0, 0, &turn); return true; });
  EXPECT_TRUE(d.NearHas(origin.x, origin.y, kWhite));
  EXPECT_TRUE(Engine().MatWorld() == TMatrix4X4::CreateRotate(turn));
  int greys = 0;
  for (const TPoint& q : d.Changed(kGround))
    greys += d.At(q.X, q.Y) == 0xFF404040u || d.At(q.X, q.Y) == 0xFF808080u;
  EXPECT_GT(greys, 50);
}

TEST_P(AxisGuideTest, AxisCirclesStayInsideTheirBoundsAndPutTheBlendBack) {
  LookFrom(TVector3::Create(3, 4, -10));
  CallerState();
  Engine().SetWorldMatrix(TMatrix4X4::CreateTrans(30, 0, 0));
  const TVector3 pos = TVector3::Create(0.5f, 0.5f, 0);
  const TPicture p = Draw([&](TDelDX11& e) { e.RenderAxisCircle(pos, 2, kYellow); return true; });
  ExpectStateAfter();
  EXPECT_TRUE(Engine().MatWorld() == TMatrix4X4::Create(true));
  const auto lit = p.Changed(kGround);
  EXPECT_GT(lit.size(), 80u);
  const TRect bounds = ProjectedBounds(Cube(pos, 2));
  for (const TPoint& q : lit)
    ASSERT_TRUE(Within(bounds, q)) << q.X << "," << q.Y;
  const TVector2 centre = Projected(pos);
  EXPECT_TRUE(p.NearHas(centre.x, centre.y, kYellow));

  // Alpha blended whatever the caller's factors were: half yellow over the ground.
  const TPicture half = Draw([&](TDelDX11& e) { e.RenderAxisCircle(pos, 2, 0x80FFFF00u); return true; });
  const auto halfLit = half.Changed(kGround);
  const auto blended = std::count_if(halfLit.begin(), halfLit.end(),
                                     [&](const TPoint& q) { return std::abs(Channel(half.At(q.X, q.Y), 16) - 0x8F) <= 3; });
  EXPECT_GT(blended * 4, std::ptrdiff_t(halfLit.size()) * 3);  // the rest lie where the strip crosses itself
}

// ------------------------------------------------------------------------------------- area guide

class AreaGuideTest : public LinesTest {
 protected:
  static constexpr std::uint32_t kLine = 0xFF000000u, kFill = kWhite, kSelection = kRed;
  // Half-pixel edges put the frame and the handles' centres on pixel centres.
  const TSingleRect Area = TSingleRect::Create(16.5f, 24.5f, 48.5f, 48.5f);

  bool Guide(const TMatrix4X4& TM, bool Rotation, bool Sizing, TAreaGuideType Selected = agRB) {
    return Engine().AreaGuideRender(TM, Area, 2, 3, 12, Selected, kLine, kFill, kSelection, Rotation, Sizing, 1);
  }
};

TEST_F(AreaGuideTest, HandlesShowInTheirColoursAndStateIsPutBack) {
  Engine().SetBlendEnabled(0, TRUE);
  Engine().SetDepthStencilEnabled(true);
  Engine().SetWorldMatrix(TMatrix4X4::CreateTrans(5, 5, 0));
  ASSERT_TRUE(Guide(TMatrix4X4::Create(true), true, true));
  EXPECT_TRUE(Engine().DepthStencilEnabled());
  EXPECT_TRUE(Engine().MatWorld() == TMatrix4X4::Create(true));
  const TPicture p = Read();

  // Centre (32, 36); the rotation handles 12 beyond the top and right edge middles.
  struct Handle {
    TAreaGuideType type;
    int x, y;
    std::uint32_t colour;
  };
  const Handle handles[] = {{agCenter, 32, 36, kFill}, {agLT, 16, 24, kFill}, {agT, 32, 24, kFill},
                            {agRT, 48, 24, kFill},     {agL, 16, 36, kFill},  {agR, 48, 36, kFill},
                            {agLB, 16, 48, kFill},     {agB, 32, 48, kFill},  {agRB, 48, 48, kSelection},
                            {agRot1, 32, 12, kFill},   {agRot2, 60, 36, kFill}};
  for (const Handle& h : handles) {
    SCOPED_TRACE(h.type);
    EXPECT_EQ(p.At(h.x, h.y), h.colour);
    EXPECT_EQ(p.At(h.x + 1, h.y + 1), h.colour);
    EXPECT_EQ(p.At(h.x, h.y + 4), kLine);  // the ring around it
    EXPECT_EQ(Engine().GetAreaGuideSelected(TVector2::Create(h.x + 1.5f, h.y + 0.5f), 2), h.type);
  }
  // The frame between the handles, the stalks between the circles, and the ground elsewhere.
  ExpectPixels(p, {{24, 24, kLine}, {16, 42, kLine}, {32, 18, kLine}, {54, 36, kLine}, {24, 30, kGround},
                   {40, 18, kGround}, {4, 4, kGround}});
}

TEST_F(AreaGuideTest, SwitchesAndTransformsDecideWhatIsDrawnAndFound) {
  // Without sizing only the frame and the rotation handles.
  ASSERT_TRUE(Guide(TMatrix4X4::Create(true), true, false));
  TPicture p = Read();
  ExpectPixels(p, {{32, 36, kGround}, {16, 24, kLine}, {32, 12, kFill}});
  EXPECT_EQ(Engine().GetAreaGuideSelected(TVector2::Create(32.5f, 36.5f), 3), agNone);
  EXPECT_EQ(Engine().GetAreaGuideSelected(TVector2::Create(32.5f, 12.5f), 3), agRot1);

  // Through a transform: the handles land where it puts the area.
  Target->Clear(kGround);
  ASSERT_TRUE(Guide(TMatrix4X4::CreateTrans(4, -8, 0), false, true, agCenter));
  p = Read();
  ExpectPixels(p, {{36, 28, kSelection}, {20, 16, kFill}, {32, 12, kGround}});  // no rotation handles
  EXPECT_EQ(Engine().GetAreaGuideSelected(TVector2::Create(20.5f, 16.5f), 2), agLT);

  // A degenerate transform puts every handle nowhere: nothing is drawn, nothing is found.
  TMatrix4X4 flat = TMatrix4X4::Create(true);
  flat._44 = 1e-6f;
  Target->Clear(kGround);
  EXPECT_TRUE(Guide(flat, true, true));
  EXPECT_TRUE(Read().Changed(kGround).empty());
  EXPECT_EQ(Engine().GetAreaGuideSelected(TVector2::Create(32.5f, 36.5f), 1e9f), agNone);

  // Draws that fail (a line thickness that is no number) leave the answer True: only an engine
  // that is not ready answers False. The handles are found where they were placed.
  EXPECT_TRUE(Engine().AreaGuideRender(TMatrix4X4::Create(true), Area, std::nanf(""), 3, 12, agNone, kLine, kFill,
                                       kSelection, true, true, 1));
  EXPECT_EQ(Engine().GetAreaGuideSelected(TVector2::Create(16.5f, 24.5f), 1), agLT);
}

TEST(AreaGuideWithoutDevice, NeedsAReadyEngine) {
  TDelDX11 engine;
  EXPECT_FALSE(engine.AreaGuideRender(TMatrix4X4::Create(true), TSingleRect::Create(0, 0, 10, 10), 1, 3, 5, agNone, 0,
                                      0, 0, true, true, 1));
  // Before any guide is drawn every handle lies at (0, 0): the first of them is found there.
  EXPECT_EQ(engine.GetAreaGuideSelected(TVector2::Create(0, 0), 0), agCenter);
  EXPECT_EQ(engine.GetAreaGuideSelected(TVector2::Create(3, 4), 5), agCenter);
  EXPECT_EQ(engine.GetAreaGuideSelected(TVector2::Create(3, 4), 4.9f), agNone);
}

// ---------------------------------------------------------------------------------- a whole scene

// Every guide in one picture, saved for a look at build/<tree>/bin/saved/guides.png: the ground grid,
// a box, a wire sphere, a cone and the axis circles in perspective, then a shaded line, a ring and a
// turned area guide over them in 2D.
class GuideSceneTest : public LinesTest {
 protected:
  GuideSceneTest() : LinesTest(480, 270) {}
};

TEST_F(GuideSceneTest, EveryGuideInOnePicture) {
  LookFrom(TVector3::Create(40, 45, -70));
  Engine().SetBlendEnabled(0, TRUE);
  Engine().RenderAxisPlane(0, 0, 0, nullptr);
  Engine().ResetWorldMatrix();
  ASSERT_TRUE(Engine().RenderBox(TVector3::Create(-8, 0, -8), TVector3::Create(8, 12, 8), 0x6000C0FFu, true));
  ASSERT_TRUE(Engine().RenderBox(TVector3::Create(-8, 0, -8), TVector3::Create(8, 12, 8), 0xFF00C0FFu, false));
  const float pi = float(std::numbers::pi);
  Engine().RenderSphere(TMatrix4X4::CreateTrans(-28, 10, 12), 10, pi / 2, pi, kYellow);
  Engine().RenderCone(TVector3::Create(pi, 0, 0), TVector3::Create(28, 16, 14), TVector3::Create(1, 1, 1), 16, 7,
                      0xFFFF80FFu);
  Engine().RenderAxisCircle(TVector3::Create(26, 8, -22), 8, 0xC0FFFFFFu);

  Engine().SetOrthoProj(true);
  Engine().SetShader(nullptr, nullptr, nullptr);
  Engine().ResetWorldMatrix();
  ASSERT_TRUE(Engine().RenderLine(TPoint{10, 258}, TPoint{470, 258}, kRed, kBlue));
  ASSERT_TRUE(Engine().RenderCircle(TVector2::Create(420, 60), 24, 0xFF203040u, true, 64, 6, kGreen));
  // A 120 x 60 area turned a little about its centre (330, 190).
  const TSingleRect area = TSingleRect::Create(-60, -30, 60, 30);
  const TMatrix4X4 tm = TMatrix4X4::CreateRotateZ(0.2f) * TMatrix4X4::CreateTrans(330, 190, 0);
  ASSERT_TRUE(Engine().AreaGuideRender(tm, area, 2, 5, 24, agRB, 0xFF000000u, kWhite, kRed, true, true, 1));

  TVelImage shot(false);
  ASSERT_TRUE(Engine().Capture(&shot, false));
  std::filesystem::create_directories("saved");
  EXPECT_TRUE(shot.SaveToFile("saved/guides.png"));
  const TPicture p = Read();
  const TVector2 rb = TVector2::Create(60, 30) * tm;
  EXPECT_EQ(Engine().GetAreaGuideSelected(rb, 1), agRB);
  EXPECT_EQ(p.At(int(rb.x), int(rb.y)), kRed);
  EXPECT_EQ(Engine().GetAreaGuideSelected(TVector2::Create(330, 190), 1), agCenter);
}

}  // namespace
