// The engine's drawing on a real device: every picture is drawn into a render target (or the back
// buffer) and read back pixel by pixel.
#include "DelDX11.h"
#include "DelDX11_Resource.h"
#include "DX11TestEngine.h"
#include "VelImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

constexpr std::uint32_t kBlack = 0xFF000000u, kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu,
                        kWhite = 0xFFFFFFFFu, kGround = 0xFF204060u;

// A ready engine (64 x 64 unless a test sets another size in its constructor) drawing into a
// target of its display size, bound with its viewport and cleared to the ground colour; blending
// and the depth test off.
class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fEngine = std::make_unique<DX11TestEngine>(DisplayW, DisplayH);
    ASSERT_TRUE(Engine().Initialize()) << "no Direct3D 11 engine";
    Target = std::make_unique<TDelDX11RenderTarget>(Engine().DeviceContext(), DisplayW, DisplayH, false, false);
    ASSERT_FALSE(Target->IsEmpty());
    ASSERT_TRUE(Engine().SetRenderTarget(Target.get(), nullptr, true, false));
    Target->Clear(kGround);
    Engine().SetBlendEnabled(0, FALSE);
    Engine().SetDepthStencilEnabled(false);
  }

  TDelDX11& Engine() { return fEngine->Engine(); }
  const std::vector<std::string>& Log() const { return fEngine->LogLines(); }
  static std::vector<std::uint32_t> Read(const TDelDX11TextureCore& Texture) { return DX11TestEngine::Read(Texture); }
  std::vector<std::uint32_t> Read() { return Read(*Target); }

  std::unique_ptr<TDelDX11Texture> SolidTexture(int W, int H, const std::function<std::uint32_t(int, int)>& At) {
    std::vector<std::uint32_t> px(std::size_t(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        px[std::size_t(y) * W + x] = At(x, y);
    auto t = std::make_unique<TDelDX11Texture>(Engine().DeviceContext());
    EXPECT_TRUE(t->LoadFromDIB32(px.data(), W, H, 0, 0, false, true));
    return t;
  }

  int DisplayW = 64, DisplayH = 64;
  std::unique_ptr<TDelDX11RenderTarget> Target;

 private:
  std::unique_ptr<DX11TestEngine> fEngine;
};

bool Inside(const TRect& R, int x, int y) { return x >= R.Left && x < R.Right && y >= R.Top && y < R.Bottom; }

// Each channel within Tolerance.
bool Near(std::uint32_t A, std::uint32_t B, int Tolerance) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((A >> shift) & 0xFF) - int((B >> shift) & 0xFF)) > Tolerance)
      return false;
  return true;
}

// Colour Top with alpha over Ground, as the standard alpha blend makes it (opaque result).
std::uint32_t Over(std::uint32_t Top, std::uint32_t Ground) {
  const int a = int(Top >> 24);
  std::uint32_t r = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const int t = int((Top >> shift) & 0xFF), g = int((Ground >> shift) & 0xFF);
    r |= std::uint32_t((t * a + g * (255 - a) + 127) / 255) << shift;
  }
  return r;
}

TEST_F(DrawTest, FilledRectanglesChangeExactlyTheirPixels) {
  const TRect r{10, 12, 30, 20};
  struct Case {
    const char* name;
    std::function<bool(TDelDX11&)> draw;
  };
  const Case cases[] = {
      {"RenderRectangle", [&](TDelDX11& e) { return e.RenderRectangle(r, kGreen, true); }},
      {"RectRender without texture",
       [&](TDelDX11& e) { return e.RectRender(nullptr, r, kGreen, false, nullptr, rfOut, 0, true); }},
      {"Render2D at pixel centres", [&](TDelDX11& e) { return e.Render2D(r, kGreen, nullptr, nullptr, true); }},
      {"RenderLineRect thicker than the area",
       [&](TDelDX11& e) { return e.RenderLineRect(r, kGreen, 15, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target->Clear(kGround);
    ASSERT_TRUE(c.draw(Engine()));
    const auto px = Read();
    int wrong = 0;
    for (int y = 0; y < DisplayH; ++y)
      for (int x = 0; x < DisplayW; ++x)
        wrong += px[std::size_t(y) * DisplayW + x] != (Inside(r, x, y) ? kGreen : kGround);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(DrawTest, OutlinesAndSoftEdges) {
  // A line-rectangle frame 2 wide leaves its inside; a soft edge fades outside the filled core.
  ASSERT_TRUE(Engine().RenderLineRect(TRect{4, 4, 24, 20}, kRed, 2, nullptr));
  auto px = Read();
  EXPECT_EQ(px[4 * DisplayW + 4], kRed);
  EXPECT_EQ(px[5 * DisplayW + 22], kRed);
  EXPECT_EQ(px[10 * DisplayW + 10], kGround);
  EXPECT_EQ(px[3 * DisplayW + 10], kGround);

  Target->Clear(kBlack);
  Engine().SetBlendEnabled(0, TRUE);
  ASSERT_TRUE(Engine().RenderRectangle(TSingleRect::Create(20, 20, 40, 40), kWhite, true, nullptr, 4));
  px = Read();
  EXPECT_EQ(px[30 * DisplayW + 30], kWhite);
  const std::uint32_t fade = px[30 * DisplayW + 41];  // half-way through the edge
  EXPECT_GT(fade & 0xFF, 0x30u);
  EXPECT_LT(fade & 0xFF, 0xD0u);
  EXPECT_EQ(px[30 * DisplayW + 45], kBlack);
}

TEST_F(DrawTest, RatioFixCropsOrLetterboxesAFourQuadrantTexture) {
  // 32 x 16: red, green over blue, white.
  const auto texture = SolidTexture(32, 16, [](int x, int y) {
    return y < 8 ? (x < 16 ? kRed : kGreen) : (x < 16 ? kBlue : kWhite);
  });
  struct Case {
    TRatioFix fix;
    TSingleRect drawn;  // where the texture lands
    TVector4 uv;        // the part of it that shows
  };
  const TRect area{8, 8, 56, 56};
  const Case cases[] = {
      {rfNone, TSingleRect::Create(8, 8, 56, 56), TVector4::Create(0, 0, 1, 1)},
      {rfOut, TSingleRect::Create(8, 20, 56, 44), TVector4::Create(0, 0, 1, 1)},
      {rfIn, TSingleRect::Create(8, 8, 56, 56), TVector4::Create(0.25f, 0, 0.75f, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.fix));
    Target->Clear(kGround);
    ASSERT_TRUE(Engine().RectRender(texture.get(), area, kWhite, false, nullptr, c.fix, 0, true));
    const auto px = Read();
    int wrong = 0, checked = 0;
    for (int y = 0; y < DisplayH; ++y)
      for (int x = 0; x < DisplayW; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        const TSingleRect& d = c.drawn;
        const double u = c.uv.x + (cx - d.Left) / (d.Right - d.Left) * (c.uv.z - c.uv.x);
        const double v = c.uv.y + (cy - d.Top) / (d.Bottom - d.Top) * (c.uv.w - c.uv.y);
        // Pixels within one pixel of an edge of the quad or of a quadrant may go either way.
        const double du = (c.uv.z - c.uv.x) / (d.Right - d.Left), dv = (c.uv.w - c.uv.y) / (d.Bottom - d.Top);
        const bool nearEdge = std::abs(cx - d.Left) < 1 || std::abs(cx - d.Right) < 1 || std::abs(cy - d.Top) < 1 ||
                              std::abs(cy - d.Bottom) < 1 || std::abs(u - 0.5) < du || std::abs(v - 0.5) < dv;
        if (nearEdge)
          continue;
        const bool in = cx > d.Left && cx < d.Right && cy > d.Top && cy < d.Bottom;
        const std::uint32_t expected = !in ? kGround : v < 0.5 ? (u < 0.5 ? kRed : kGreen) : (u < 0.5 ? kBlue : kWhite);
        ++checked;
        wrong += px[std::size_t(y) * DisplayW + x] != expected;
      }
    EXPECT_GT(checked, DisplayW * DisplayH / 2);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(DrawTest, FullRectRenderCoversTheDisplayAndPutsItsSwitchesBack) {
  const auto quadrants = SolidTexture(2, 2, [](int x, int y) { return y == 0 ? (x == 0 ? kRed : kGreen) : (x == 0 ? kBlue : kWhite); });
  Engine().SetBlendEnabled(0, TRUE);
  Engine().SetDepthStencilEnabled(true);
  Engine().SetWorldMatrix(TMatrix4X4::CreateTrans(5, 5, 0));
  for (bool bigTri : {false, true}) {
    SCOPED_TRACE(bigTri);
    Target->Clear(kGround);
    ASSERT_TRUE(Engine().FullRectRender(quadrants.get(), TVector4::Create(0, 0, 1, 1), false, false, kWhite, bigTri));
    const auto px = Read();
    EXPECT_EQ(px[10 * DisplayW + 10], kRed);
    EXPECT_EQ(px[10 * DisplayW + 50], kGreen);
    EXPECT_EQ(px[50 * DisplayW + 10], kBlue);
    EXPECT_EQ(px[50 * DisplayW + 50], kWhite);
    EXPECT_TRUE(Engine().BlendEnabled(0));
    EXPECT_TRUE(Engine().DepthStencilEnabled());
    EXPECT_TRUE(Engine().MatWorld() == TMatrix4X4::Create(true));
  }
  // With the magic numbers the quad moves by them: a shift of a whole pixel shows the ground
  // colour in the first column and row.
  MagicNumX = MagicNumY = 1;
  Target->Clear(kGround);
  ASSERT_TRUE(Engine().FullRectRender(quadrants.get(), false, true, kWhite, false));
  MagicNumX = MagicNumY = 0.5f;
  EXPECT_EQ(PixelOffsetX, 0.5f);
  const auto px = Read();
  EXPECT_EQ(px[0], kGround);
  EXPECT_EQ(px[DisplayW + 1], kRed);
}

TEST_F(DrawTest, PhotoFrameBlendsARingAndLeavesInsideAndOutside) {
  Engine().SetBlendEnabled(0, TRUE);
  const TSingleRect area = TSingleRect::Create(8, 8, 56, 48);
  ASSERT_TRUE(Engine().PhotoFrameRender(nullptr, area, TVector4::Create(4, 4, 4, 4), TVector2::Create(1, 1), 0x7FFFFFFFu,
                                        false));
  const auto px = Read();
  const std::uint32_t ring = Over(0x7FFFFFFFu, kGround);
  const TRect outer{8, 8, 56, 48}, inner{12, 12, 52, 44};
  int wrong = 0;
  for (int y = 0; y < DisplayH; ++y)
    for (int x = 0; x < DisplayW; ++x) {
      const std::uint32_t got = px[std::size_t(y) * DisplayW + x];
      const bool onRing = Inside(outer, x, y) && !Inside(inner, x, y);
      wrong += onRing ? !Near(got, ring, 2) : got != kGround;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(DrawTest, RoundRectanglesKeepInsideTheirAreaAndRefuseBadDivisions) {
  Engine().SetBlendEnabled(0, TRUE);
  const TSingleRect area = TSingleRect::Create(10, 10, 50, 40);
  ASSERT_TRUE(Engine().RoundRectRender(nullptr, area, kRed, TVector4::Create(0, 0, 1, 1), rfNone, 8, 6, 2, kBlue, 0,
                                       nullptr));
  auto px = Read();
  EXPECT_EQ(px[25 * DisplayW + 30], kRed);   // the middle
  EXPECT_EQ(px[25 * DisplayW + 10], kBlue);  // the outline on the left side
  EXPECT_EQ(px[10 * DisplayW + 10], kGround);  // the corner is round
  for (int y = 0; y < DisplayH; ++y)
    for (int x = 0; x < DisplayW; ++x)
      if (x < 8 || x > 51 || y < 8 || y > 41) {
        ASSERT_EQ(px[std::size_t(y) * DisplayW + x], kGround) << x << "," << y;
      }

  // No division count, and an outline that leaves a body of height 0: nothing wrong is drawn.
  Target->Clear(kGround);
  EXPECT_FALSE(Engine().RoundRectRender(nullptr, area, kRed, TVector4::Create(0, 0, 1, 1), rfNone, 8, 0, 0, 0, 0, nullptr));
  EXPECT_TRUE(Engine().RoundRectRender(nullptr, TSingleRect::Create(10, 10, 50, 20), kRed, TVector4::Create(0, 0, 1, 1),
                                       rfNone, 8, 4, 30, kBlue, 0, nullptr));
  px = Read();
  for (int y = 0; y < DisplayH; ++y)
    for (int x = 0; x < DisplayW; ++x) {
      const std::uint32_t p = px[std::size_t(y) * DisplayW + x];
      if (x < 8 || x > 51 || y < 8 || y > 21) {
        ASSERT_EQ(p, kGround) << x << "," << y;
      }
      ASSERT_NE(p & 0x00FF0000u, 0x00FF0000u) << "body drawn at " << x << "," << y;
    }
}

// The draws stream through two shared buffers: many draws in a row wrap round them, and a draw
// larger than a buffer makes it grow; every one of them lands where it was asked.
TEST_F(DrawTest, ManyDrawsAndALargeOneStreamThroughTheSharedBuffers) {
  // 4096 one-pixel rectangles, one per pixel of the target, alternating colours.
  for (int y = 0; y < DisplayH; ++y)
    for (int x = 0; x < DisplayW; ++x)
      ASSERT_TRUE(Engine().RenderRectangle(TRect{x, y, x + 1, y + 1}, (x + y) % 2 ? kRed : kBlue, true));
  std::vector<std::uint32_t> px = Read();
  for (int y = 0; y < DisplayH; ++y)
    for (int x = 0; x < DisplayW; ++x)
      ASSERT_EQ(px[std::size_t(y) * DisplayW + x], (x + y) % 2 ? kRed : kBlue) << x << "," << y;

  // One triangle list of 6 x 4096 vertices (590 KB, more than the buffer holds) over the target.
  std::vector<TVertex_PosUVColor> quads;
  for (int y = 0; y < DisplayH; ++y)
    for (int x = 0; x < DisplayW; ++x) {
      const float l = float(x), t = float(y), r = l + 1, b = t + 1;
      const std::uint32_t c = (x + y) % 2 ? kBlue : kRed;
      for (const auto& [vx, vy] : {std::pair{l, t}, {r, t}, {l, b}, {l, b}, {r, t}, {r, b}})
        quads.push_back(TVertex_PosUVColor::Create(vx, vy, 0, 0, c));
    }
  std::vector<std::uint16_t> indices(quads.size());
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = std::uint16_t(i);
  ASSERT_TRUE(Engine().Render2D(quads, indices, tpTriangleList, nullptr));
  px = Read();
  for (int y = 0; y < DisplayH; ++y)
    for (int x = 0; x < DisplayW; ++x)
      ASSERT_EQ(px[std::size_t(y) * DisplayW + x], (x + y) % 2 ? kBlue : kRed) << x << "," << y;
}

TEST_F(DrawTest, DrawCoreRefusesWhatItCannotDraw) {
  std::vector<TVertex_PosUVColor> many(70000, TVertex_PosUVColor::Create(1, 1, 0, 0, kRed));
  EXPECT_FALSE(Engine().Render2D(many, tpPointList, nullptr));
  EXPECT_FALSE(Engine().Render2D(many.data(), 0, tpPointList, nullptr));
  EXPECT_NE(std::find(Log().begin(), Log().end(), "fDevice.CreateBuffer(VertexBuffer) failed"), Log().end());
  EXPECT_FALSE(Engine().Render2D(TSingleRect::Create(0, 0, 4, 4), nullptr, nullptr, true));
  EXPECT_FALSE(Engine().Render2D(TVector2::Create(0, 0), nullptr, nullptr));
  EXPECT_FALSE(Engine().Render2D(static_cast<TDelDX11TextureCore*>(nullptr), nullptr));
  // A texture drawn at its own size at a point; then a nil texture draws the colour.
  const auto texture = SolidTexture(6, 4, [](int, int) { return kBlue; });
  ASSERT_TRUE(Engine().Render2D(TVector2::Create(2, 3), texture.get(), nullptr));
  ASSERT_TRUE(Engine().Render2D(TSingleRect::Create(20, 20, 22, 22), kRed, nullptr, nullptr, true));
  const auto px = Read();
  EXPECT_EQ(px[3 * DisplayW + 2], kBlue);
  EXPECT_EQ(px[6 * DisplayW + 7], kBlue);
  EXPECT_EQ(px[7 * DisplayW + 7], kGround);
  EXPECT_EQ(px[21 * DisplayW + 21], kRed);
  EXPECT_TRUE(Read().size() == px.size());
}

TEST_F(DrawTest, CheckerboardTextureAndItsGridRepeatWithThePeriod) {
  std::unique_ptr<TDelDX11Texture> grid;
  EXPECT_FALSE(Engine().GetGridTexture(grid, 0, 0xFFFFFF, 0xC0C0C0));
  EXPECT_EQ(grid, nullptr);
  ASSERT_TRUE(Engine().GetGridTexture(grid, 4, 0xFFFFFF, 0xC0C0C0));
  ASSERT_EQ(grid->Width(), 8u);
  const auto texels = Read(*grid);
  EXPECT_EQ(texels[0], 0xFFC0C0C0u);
  EXPECT_EQ(texels[4], kWhite);
  EXPECT_EQ(texels[4 * 8], kWhite);
  EXPECT_EQ(texels[7 * 8 + 7], 0xFFC0C0C0u);

  // The quad sits on pixel centres, so each pixel samples where two texels meet: point sampling
  // shows the cells clean.
  Engine().SetTextureFilterType(0, D3D11_FILTER_TYPE_POINT);
  Engine().SetBlendEnabled(0, FALSE);
  ASSERT_TRUE(Engine().GridRender(grid.get(), 0, 0, nullptr));
  EXPECT_FALSE(Engine().BlendEnabled(0));
  const auto px = Read();
  int wrong = 0;
  for (int y = 0; y + 8 < DisplayH; ++y)
    for (int x = 0; x + 8 < DisplayW; ++x) {
      const std::uint32_t p = px[std::size_t(y) * DisplayW + x];
      wrong += (p != kWhite && p != 0xFFC0C0C0u) || p != px[std::size_t(y) * DisplayW + x + 8] ||
               p != px[std::size_t(y + 8) * DisplayW + x] || p == px[std::size_t(y) * DisplayW + (x + 4)];
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(DrawTest, CaptureReadsTheBoundTargetElseTheBackBuffer) {
  Target->Clear(kGreen);
  Engine().ClearScreen(kRed, false);  // the bound target
  TBitmap bitmap;
  ASSERT_TRUE(Engine().Capture(&bitmap, true));
  ASSERT_EQ(bitmap.Width(), DisplayW);
  EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(bitmap.ScanLine(0)), kRed);

  ASSERT_TRUE(Engine().RestoreRenderTarget(true));
  Engine().ClearScreen(kBlue, false);
  TVelImage image(false);
  ASSERT_TRUE(Engine().Capture(&image, TRect{2, 2, 6, 5}, false));
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(image.PDIB32())[0], kBlue);
  EXPECT_EQ(Read()[0], kRed);  // the target kept its own picture
}

TEST(DrawWithoutDevice, CaptureAndGridNeedAReadyEngine) {
  TDelDX11 engine;
  TBitmap bitmap;
  EXPECT_FALSE(engine.Capture(&bitmap, false));
  std::unique_ptr<TDelDX11Texture> grid;
  EXPECT_FALSE(engine.GetGridTexture(grid, 8, 0, 0xFFFFFF));
  EXPECT_FALSE(engine.GridRender(nullptr, 0, 0, nullptr));
}

// ----------------------------------------------------------------------------------- view grid

// The viewer's picture: a 4 x 4 grid of views over a 1920 x 1080 display, 2-pixel gaps of the clear
// colour between the cells, one view selected.
class ViewGridTest : public DrawTest {
 protected:
  ViewGridTest() {
    DisplayW = 1920;
    DisplayH = 1080;
  }

  static TRect Cell(int View) {
    const int c = View % 4, r = View / 4, w = 1920 / 4, h = 1080 / 4;
    return TRect{c * w + 1, r * h + 1, (c + 1) * w - 1, (r + 1) * h - 1};
  }
  // A distinct opaque colour per view; each picture has a white top-left quarter to show its way up.
  static std::uint32_t ViewColor(int View) {
    return 0xFF000000u | std::uint32_t(40 + View * 12) << 16 | std::uint32_t((View * 97) & 0xFF) << 8 |
           std::uint32_t(255 - View * 15);
  }
};

TEST_F(ViewGridTest, SixteenPicturesWithGapsAndASelectionFrame) {
  constexpr std::uint32_t kSilver = 0xFFC0C0C0u, kSelection = 0x7FFFFFFFu;
  constexpr int kSelected = 5;
  Target->Clear(kSilver);
  std::vector<std::unique_ptr<TDelDX11Texture>> pictures;
  for (int i = 0; i < 16; ++i) {
    pictures.push_back(SolidTexture(64, 36, [i](int x, int y) { return x < 32 && y < 18 ? kWhite : ViewColor(i); }));
    ASSERT_TRUE(Engine().RectRender(pictures.back().get(), Cell(i), kWhite, false, nullptr, rfNone, 0, true));
  }
  Engine().SetBlendEnabled(0, TRUE);
  const TSingleRect selected = TSingleRect::Create(Cell(kSelected));
  const float ring = selected.Width() / 64;  // 7.46875
  ASSERT_TRUE(Engine().PhotoFrameRender(nullptr, selected, TVector4::Create(ring, ring, ring, ring),
                                        TVector2::Create(1, 1), kSelection, false));

  TVelImage shot(false);
  ASSERT_TRUE(Engine().Capture(&shot, false));
  ASSERT_EQ(shot.Width(), 1920);
  std::filesystem::create_directories("saved");
  EXPECT_TRUE(shot.SaveToFile("saved/view-grid.png"));

  const auto px = Read();
  const auto at = [&](int x, int y) { return px[std::size_t(y) * 1920 + x]; };
  int wrong = 0;
  // The gaps: the first and last column and row of every cell's span.
  for (int k = 0; k < 4; ++k)
    for (int y = 0; y < 1080; ++y)
      wrong += (at(k * 480, y) != kSilver) + (at(k * 480 + 479, y) != kSilver);
  for (int k = 0; k < 4; ++k)
    for (int x = 0; x < 1920; ++x)
      wrong += (at(x, k * 270) != kSilver) + (at(x, k * 270 + 269) != kSilver);
  EXPECT_EQ(wrong, 0);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const TRect c = Cell(i);
    const int midX = (c.Left + c.Right) / 2, midY = (c.Top + c.Bottom) / 2;
    // Inside the ring: the picture, its white quarter at the top-left.
    EXPECT_EQ(at(c.Left + 20, c.Top + 20), kWhite);
    EXPECT_EQ(at(midX + 20, midY + 20), ViewColor(i));
    EXPECT_EQ(at(c.Right - 20, c.Bottom - 20), ViewColor(i));
    // The selected view's edge is the picture under the half-white ring; the others are plain.
    const std::uint32_t edge = at(c.Left + 3, c.Bottom - 3);
    if (i == kSelected)
      EXPECT_TRUE(Near(edge, Over(kSelection, ViewColor(i)), 2)) << std::hex << edge;
    else
      EXPECT_EQ(edge, ViewColor(i));
  }
  // The ring is 7.46875 pixels wide: pixel 6 inside the cell is covered, pixel 8 not.
  const TRect sel = Cell(kSelected);
  EXPECT_NE(at(sel.Left + 6, sel.Bottom - 60), ViewColor(kSelected));
  EXPECT_EQ(at(sel.Left + 8, sel.Bottom - 60), ViewColor(kSelected));
}

// ------------------------------------------------------------------------------- deinterlacing

// A pass-through shader of the form the pass expects: it copies each source texel.
const char kCopyShader[] = R"(//#define EVEN_ODD_FULL_DEINTERLACING
cbuffer ShaderConst : register(b0) { matrix WVPMatrix; float4 Param0; float4 Param1; };
Texture2D Texture0 : register(t0);
SamplerState Sampler0 : register(s0);
struct VS_INPUT { float4 Pos : POSITION; float2 UV : TEXCOORD0; float4 Color : COLOR; };
struct PS_INPUT { float4 Pos : SV_POSITION; float2 UV : TEXCOORD0; };
PS_INPUT vs(VS_INPUT input) { PS_INPUT o; input.Pos.w = 1.0f; o.Pos = mul(WVPMatrix, input.Pos); o.UV = input.UV; return o; }
float4 ps(PS_INPUT input) : SV_TARGET { return Texture0.Sample(Sampler0, input.UV); }
)";

class DeinterlaceTest : public DrawTest {
 protected:
  std::unique_ptr<TDelDX11Texture> Source(int W, int H, std::int32_t Field,
                                          const std::function<std::uint32_t(int, int)>& At) {
    auto t = SolidTexture(W, H, At);
    t->Field = Field;
    t->FrameNumber = 77;
    return t;
  }
};

TEST_F(DeinterlaceTest, CopyingShaderReproducesTheSourceAndEveryStateIsRestored) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "vorlane-copy-deinterlace.hlsl";
  std::ofstream(file) << kCopyShader;
  ASSERT_TRUE(Engine().LoadDeinterlaceShader(file.u16string()));
  std::filesystem::remove(file);
  EXPECT_FALSE(Engine().LoadDeinterlaceShader(u"no-such-shader.hlsl"));

  // States that differ from what the pass uses.
  auto custom = std::make_unique<TDelDX11Shader>(Engine().DeviceContext());
  std::string text;
  ASSERT_TRUE(ReadProgramResource(u"DefaultShader2D", text));
  ASSERT_TRUE(custom->Compile(text, 4.0f));
  TDelDX11ShaderConst customConst(Engine().DeviceContext(), 1, true, true);
  ASSERT_TRUE(Engine().SetShader(custom.get(), &customConst, nullptr));
  Engine().SetBlendEnabled(0, TRUE);
  Engine().SetDepthStencilEnabled(true);
  Engine().SetTextureFilterType(0, D3D11_FILTER_TYPE_LINEAR);
  Engine().SetTextureAddrMode(0, D3D11_TEXTURE_ADDRESS_MIRROR);
  const TMatrix4X4 world = TMatrix4X4::CreateTrans(3, 4, 0);
  Engine().SetWorldMatrix(world);
  ASSERT_TRUE(Engine().SetRenderArea(TRect{1, 2, 40, 30}));

  const auto src = Source(37, 23, 2, [](int x, int y) { return 0xFF000000u | std::uint32_t(x * 7) << 16 | std::uint32_t(y * 11) << 8 | std::uint32_t((x * y) & 0xFF); });
  std::unique_ptr<TDelDX11RenderTarget> dst;
  ASSERT_TRUE(Engine().GetDeinterlacedTexture(src.get(), dst));
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(Read(*dst), Read(*src));
  EXPECT_EQ(dst->FrameNumber, 77u);
  EXPECT_EQ(dst->Field, 2);

  EXPECT_TRUE(Engine().BlendEnabled(0));
  EXPECT_TRUE(Engine().DepthStencilEnabled());
  EXPECT_EQ(Engine().GetTextureFilterType(0), D3D11_FILTER_TYPE_LINEAR);
  EXPECT_EQ(Engine().GetTextureAddrMode(0), D3D11_TEXTURE_ADDRESS_MIRROR);
  EXPECT_TRUE(Engine().MatWorld() == world);
  EXPECT_EQ(Engine().GetRenderArea(), (TRect{1, 2, 40, 30}));
  EXPECT_EQ(Engine().GetRenderTarget(), Target.get());
  TDelDX11Shader* shader;
  TDelDX11ShaderConst *shaderConst, *psConst;
  Engine().GetShader(shader, shaderConst, psConst);
  EXPECT_EQ(shader, custom.get());
  EXPECT_EQ(shaderConst, &customConst);
  EXPECT_EQ(psConst, nullptr);
  // Drawing goes on into the caller's target.
  Engine().SetShader(nullptr, nullptr, nullptr);
  Engine().ResetWorldMatrix();
  Engine().SetDepthStencilEnabled(false);
  Engine().SetRenderArea(Engine().GetDisplayArea());
  Target->Clear(kGround);
  ASSERT_TRUE(Engine().RenderRectangle(TRect{0, 0, 2, 2}, kRed, true));
  EXPECT_EQ(Read()[0], kRed);

  // A source of the same size is drawn into the same target; one of another size remakes it; a
  // missing source gives False. The texture is held here, so a remade one cannot take its place.
  const Microsoft::WRL::ComPtr<ID3D11Texture2D> before = dst->Texture2D();
  const auto same = Source(37, 23, 2, [](int, int) { return kRed; });
  ASSERT_TRUE(Engine().GetDeinterlacedTexture(same.get(), dst));
  EXPECT_EQ(dst->Texture2D(), before.Get());
  EXPECT_EQ(Read(*dst), Read(*same));
  const auto small = Source(8, 6, 0, [](int, int) { return kBlue; });
  ASSERT_TRUE(Engine().GetDeinterlacedTexture(small.get(), dst));
  EXPECT_EQ(dst->Size(), (TPoint{8, 6}));
  EXPECT_NE(dst->Texture2D(), before.Get());
  EXPECT_EQ(Read(*dst), Read(*small));
  EXPECT_FALSE(Engine().GetDeinterlacedTexture(nullptr, dst));
  TDelDX11Texture empty(Engine().DeviceContext());
  EXPECT_FALSE(Engine().GetDeinterlacedTexture(&empty, dst));
}

TEST_F(DeinterlaceTest, ProgramShaderKeepsStillPicturesAndMendsCombing) {
  // Rows alternate between two pictures: a woven frame of moving content.
  const auto combed = [](int, int y) { return y % 2 ? kWhite : kBlack; };
  const auto still = [](int x, int y) { return 0xFF000000u | std::uint32_t(x * 8) << 16 | std::uint32_t(y * 8) << 8; };
  struct Case {
    const char* name;
    std::int32_t field;
    std::function<std::uint32_t(int, int)> picture;
    std::function<bool(std::uint32_t got, std::uint32_t source, int y)> expect;
  };
  const Case cases[] = {
      {"field 0 keeps even rows and interpolates odd ones", 0, combed,
       [](std::uint32_t got, std::uint32_t src, int y) { return y % 2 == 0 ? got == src : Near(got, kBlack, 1); }},
      {"field 1 keeps odd rows", 1, combed,
       [](std::uint32_t got, std::uint32_t src, int y) { return y % 2 == 1 ? got == src : Near(got, kWhite, 1); }},
      {"full pass flattens combing", -1, combed,
       [](std::uint32_t got, std::uint32_t, int) { return Near(got, 0xFF808080u, 1); }},
      {"a smooth picture passes unchanged", 0, still,
       [](std::uint32_t got, std::uint32_t src, int) { return got == src; }},
      {"also through the full pass", 5, still, [](std::uint32_t got, std::uint32_t src, int) { return got == src; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = Source(16, 16, c.field, c.picture);
    std::unique_ptr<TDelDX11RenderTarget> dst;
    ASSERT_TRUE(Engine().GetDeinterlacedTexture(src.get(), dst));
    const auto in = Read(*src), out = Read(*dst);
    int wrong = 0;
    for (int y = 1; y < 15; ++y)  // the first and last rows have a neighbour on one side only
      for (int x = 0; x < 16; ++x)
        wrong += !c.expect(out[y * 16 + x], in[y * 16 + x], y);
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_NE(std::find(Log().begin(), Log().end(), "DeinterlaceShader load succeeded."), Log().end());
}

}  // namespace
