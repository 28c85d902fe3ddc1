// The engine component on a real device and swap chain (a hidden window under Xvfb): its life
// cycle, the frame cycle and lock, clearing and presenting, render areas and matrices, state
// tables, texture slots, shader selection and extra output windows.
#include "DX11TestEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int W = 64, H = 48;
constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dx.Engine().Initialize()) << (dx.LogLines().empty() ? "" : dx.LogLines().back()); }
  TDelDX11& e() { return dx.Engine(); }

  // A W x H picture of random opaque texels as a texture.
  std::unique_ptr<TDelDX11Texture> Picture(std::uint32_t Seed, int PW = 8, int PH = 8) {
    std::vector<std::uint32_t> pixels(std::size_t(PW) * PH);
    std::uint32_t x = Seed;
    for (auto& p : pixels) {
      x = x * 1664525u + 1013904223u;
      p = x | 0xFF000000u;
    }
    auto texture = std::make_unique<TDelDX11Texture>(e().DeviceContext());
    texture->LoadFromDIB32(pixels.data(), PW, PH, 0, 0, false, true);
    return texture;
  }

  // Draws Texture over its own size at the top-left corner with point sampling and compares.
  void ExpectTextureDrawnAtOrigin(TDelDX11TextureCore& Texture) {
    e().SetTextureFilterType(0, D3D11_FILTER_TYPE_POINT);
    ASSERT_TRUE(e().ClearScreen(0xFF000000u, false));
    dx.DrawQuad(0, 0, float(Texture.Width()), float(Texture.Height()), kWhite, &Texture);
    const auto screen = dx.ReadBackBuffer();
    const auto texels = DX11TestEngine::Read(Texture);
    ASSERT_EQ(screen.size(), std::size_t(W * H));
    ASSERT_EQ(texels.size(), std::size_t(Texture.Width()) * Texture.Height());
    ASSERT_GT(texels.size(), 0u);
    for (std::uint32_t y = 0; y < Texture.Height(); ++y)
      for (std::uint32_t x = 0; x < Texture.Width(); ++x)
        ASSERT_EQ(screen[y * W + x], texels[y * Texture.Width() + x]) << x << "," << y;
  }

  // The sampler state bound to a pixel-shader slot (zeros when none).
  D3D11_SAMPLER_DESC BoundSampler(UINT Slot) {
    Microsoft::WRL::ComPtr<ID3D11SamplerState> sampler;
    e().DeviceContext()->PSGetSamplers(Slot, 1, &sampler);
    D3D11_SAMPLER_DESC desc{};
    if (sampler)
      sampler->GetDesc(&desc);
    return desc;
  }

  DX11TestEngine dx{W, H};
};

TEST_F(EngineTest, ReinitialisingRaisesEachEventOnceAndStillDraws) {
  int initialised = 0, finalised = 0;
  e().OnInitialize = [&](TObject*) { ++initialised; };
  e().OnFinalize = [&](TObject*) { ++finalised; };
  e().Finalize();
  EXPECT_EQ(finalised, 1);
  EXPECT_FALSE(e().DXReady());
  EXPECT_EQ(e().Device(), nullptr);
  e().Finalize();  // nothing made: no second event
  EXPECT_EQ(finalised, 1);
  ASSERT_TRUE(e().Initialize());
  EXPECT_EQ(initialised, 1);
  // A second Initialize on a ready engine finalises first.
  ASSERT_TRUE(e().Initialize());
  EXPECT_EQ(finalised, 2);
  EXPECT_EQ(initialised, 2);
  ASSERT_TRUE(e().DXReady());
  EXPECT_EQ(e().DisplayWidth(), W);

  // The defaults are bound again on the new device.
  EXPECT_EQ(e().FillMode(), D3D11_FILL_SOLID);
  EXPECT_EQ(e().CullMode(), D3D11_CULL_NONE);
  EXPECT_TRUE(e().DepthStencilEnabled());
  for (int slot : {0, 15}) {
    EXPECT_EQ(e().GetTextureFilterType(slot), D3D11_FILTER_TYPE_LINEAR);
    EXPECT_EQ(e().GetTextureAddrMode(slot), D3D11_TEXTURE_ADDRESS_CLAMP);
  }
  EXPECT_TRUE(e().BlendEnabled(0));
  TDelDX11Shader* shader = e().DefaultShader();
  TDelDX11ShaderConst *vsConst = e().DefaultShaderConst(), *psConst = vsConst;
  e().GetShader(shader, vsConst, psConst);
  EXPECT_EQ(shader, nullptr);
  EXPECT_EQ(vsConst, nullptr);
  EXPECT_EQ(psConst, nullptr);
  EXPECT_NE(dx.LogLines().back().find(" Initialize() succeeded : "), std::string::npos);

  auto picture = Picture(7);
  ExpectTextureDrawnAtOrigin(*picture);
}

TEST_F(EngineTest, SettingsFixedWhileReadyAndClearColourWithoutAlpha) {
  for (int value : {0, -5, 1280})
    e().SetDisplayWidth(value);
  EXPECT_EQ(e().DisplayWidth(), W);
  e().SetVSync(true);
  EXPECT_FALSE(e().VSync());
  e().Finalize();
  e().SetDisplayWidth(-5);
  EXPECT_EQ(e().DisplayWidth(), W);
  e().SetDisplayWidth(32);
  EXPECT_EQ(e().DisplayWidth(), 32);

  e().SetClearColor(0x00C0C0C0u);  // silver
  EXPECT_EQ(e().ClearColor(), 0x00C0C0C0u);
  EXPECT_EQ(e().ClearColorRGBA().A, 0.0f);
}

TEST_F(EngineTest, ClearScreenReadsBackTheColour) {
  ASSERT_TRUE(e().ClearScreen(0xFF102030u, false));
  auto pixels = dx.ReadBackBuffer();
  EXPECT_EQ(CountColor(pixels, W, 0, 0, W, H, 0xFF102030u).Inside, W * H);

  // The argument-less form uses ClearColor with alpha 0.
  e().SetClearColor(0x00302010u);  // $00BBGGRR: red $10, green $20, blue $30
  ASSERT_TRUE(e().ClearScreen());
  pixels = dx.ReadBackBuffer();
  EXPECT_EQ(CountColor(pixels, W, 0, 0, W, H, 0x00102030u).Inside, W * H);

  // With a render target bound, Clear clears the target and leaves the back buffer.
  TDelDX11RenderTarget target(e().DeviceContext(), 8, 4, false, false);
  ASSERT_TRUE(e().SetRenderTarget(&target, nullptr, true, true));
  EXPECT_EQ(e().GetRenderTarget(), &target);
  ASSERT_TRUE(e().ClearScreen(kGreen, false));
  EXPECT_EQ(CountColor(DX11TestEngine::Read(target), 8, 0, 0, 8, 4, kGreen).Inside, 32);
  ASSERT_TRUE(e().RestoreRenderTarget(true));
  EXPECT_EQ(e().GetRenderTarget(), nullptr);
  EXPECT_EQ(dx.ReadBackBuffer(), pixels);
}

TEST_F(EngineTest, RenderAreaLeavesPixelsOutsideUntouched) {
  ASSERT_TRUE(e().ClearScreen(kBlue, false));
  ASSERT_TRUE(e().SetRenderArea(TRect{16, 8, 48, 40}));
  EXPECT_EQ(e().GetRenderArea(), (TRect{16, 8, 48, 40}));
  EXPECT_FALSE(e().SetRenderArea(TRect{10, 10, 10, 20}));
  EXPECT_EQ(e().GetRenderArea(), (TRect{16, 8, 48, 40}));
  EXPECT_EQ(e().RenderAreaScale(), TVector2::Create(0.5f, 32.0f / 48));

  // The whole display drawn: it lands in the render area only, scaled into it.
  dx.DrawQuad(0, 0, W, H, kRed);
  const auto count = CountColor(dx.ReadBackBuffer(), W, 16, 8, 48, 40, kRed);
  EXPECT_EQ(count.Inside, 32 * 32);
  EXPECT_EQ(count.Outside, 0);
  EXPECT_EQ(CountColor(dx.ReadBackBuffer(), W, 16, 8, 48, 40, kBlue).Outside, W * H - 32 * 32);
}

TEST_F(EngineTest, WorldTranslationMovesAQuadByExactlyThatManyPixels) {
  const struct {
    float dx, dy;
  } moves[] = {{0, 0}, {5, 0}, {0, 7}, {-3, 11}};
  for (const auto& move : moves) {
    SCOPED_TRACE(testing::Message() << move.dx << "," << move.dy);
    ASSERT_TRUE(e().ClearScreen(0xFF000000u, false));
    e().SetWorldMatrix(TVector3::Create(move.dx, move.dy, 0), TVector3::Create(0, 0, 0), TVector3::Create(1, 1, 1));
    dx.DrawQuad(10, 12, 20, 18, kRed);
    const int l = 10 + int(move.dx), t = 12 + int(move.dy);
    const auto count = CountColor(dx.ReadBackBuffer(), W, l, t, l + 10, t + 6, kRed);
    EXPECT_EQ(count.Inside, 60);
    EXPECT_EQ(count.Outside, 0);
  }
  e().ResetWorldMatrix();
  EXPECT_EQ(e().MatWorld(), TMatrix4X4::Create(true));
}

TEST_F(EngineTest, FrameBracketHoldsTheLockAgainstOtherThreads) {
  const auto otherThreadGetsLock = [this] {
    bool got = false;
    std::thread([&] {
      got = e().TryLock();
      if (got)
        e().UnLock();
    }).join();
    return got;
  };
  ASSERT_TRUE(e().RenderBegin(true, true));
  EXPECT_TRUE(e().Locked());
  EXPECT_FALSE(otherThreadGetsLock());
  EXPECT_TRUE(e().RenderEnd());
  EXPECT_TRUE(otherThreadGetsLock());
  EXPECT_FALSE(e().Locked());

  // A failing RenderBegin holds no lock: without a device the clear fails.
  e().Finalize();
  EXPECT_FALSE(e().RenderBegin(true, false));
  EXPECT_FALSE(e().RenderBegin(false, true));
  EXPECT_TRUE(otherThreadGetsLock());
  EXPECT_FALSE(e().Locked());
  // Only the lock, then: no device needed.
  ASSERT_TRUE(e().RenderBegin(false, false));
  EXPECT_FALSE(otherThreadGetsLock());
  EXPECT_FALSE(e().RenderEnd());  // nothing to present, the lock is released all the same
  EXPECT_TRUE(otherThreadGetsLock());
}

TEST_F(EngineTest, PresentCountsFramesAndChecksTheDevice) {
  EXPECT_TRUE(e().DeviceCheck());
  const int before = e().FrameCount();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(e().RenderBegin(true, true));
    ASSERT_TRUE(e().RenderEnd());
  }
  EXPECT_EQ(e().FrameCount(), before + 3);
  Sleep(20);  // some time must pass for a rate; reading it restarts the count
  EXPECT_GT(e().FPS(), 0.0f);
  EXPECT_EQ(e().FrameCount(), 0);
  e().Finalize();
  EXPECT_FALSE(e().DeviceCheck());
  EXPECT_FALSE(e().Present());
  EXPECT_FALSE(e().IsStandByMode());
}

TEST_F(EngineTest, ReadyForAFrameOnceTheLastOneIsDrawn) {
  EXPECT_TRUE(e().ReadyForFrame());  // nothing presented yet
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(e().RenderBegin(true, true));
    ASSERT_TRUE(e().RenderEnd());
    // The frame gets drawn without anyone waiting for it: a drawing loop that asks is never held
    // back for good (the bound is only there to end a hang).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!e().ReadyForFrame() && std::chrono::steady_clock::now() < limit)
      Sleep(1);
    EXPECT_TRUE(e().ReadyForFrame()) << "frame " << i;
  }
  e().Finalize();
  EXPECT_TRUE(e().ReadyForFrame());  // no device: nothing to wait for
}

TEST_F(EngineTest, TextureSlotsFollowWhatIsActuallyBound) {
  auto first = Picture(1), second = Picture(2);
  EXPECT_TRUE(e().SetTex(0, first.get()));
  EXPECT_FALSE(e().SetTex(0, first.get()));  // already bound
  EXPECT_EQ(e().GetTex(0), first.get());
  EXPECT_FALSE(e().SetTex(16, first.get()));
  EXPECT_EQ(e().GetTex(16), nullptr);

  // The same object reloaded with a new picture is bound again and draws the new picture.
  ExpectTextureDrawnAtOrigin(*first);
  std::vector<std::uint32_t> pixels = DX11TestEngine::Read(*second);
  ASSERT_TRUE(first->LoadFromDIB32(pixels.data(), 8, 8, 0, 0, false, true));
  ExpectTextureDrawnAtOrigin(*first);

  // nil and an empty texture both show the default white picture, never the last one.
  TDelDX11Texture empty(e().DeviceContext());
  for (TDelDX11TextureCore* texture : {static_cast<TDelDX11TextureCore*>(nullptr), static_cast<TDelDX11TextureCore*>(&empty)}) {
    e().SetTex(0, first.get());
    EXPECT_EQ(e().SetTex(0, texture), texture == nullptr);  // True: the default texture's own picture
    ASSERT_TRUE(e().ClearScreen(0xFF000000u, false));
    dx.DrawQuad(0, 0, 8, 8, kRed, texture);
    EXPECT_EQ(CountColor(dx.ReadBackBuffer(), W, 0, 0, 8, 8, kRed).Inside, 64);
  }
  EXPECT_EQ(e().GetTex(0), &empty);
  // Once loaded, the empty texture's picture shows although the slot already records it.
  ASSERT_TRUE(empty.LoadFromDIB32(pixels.data(), 8, 8, 0, 0, false, true));
  ExpectTextureDrawnAtOrigin(empty);
}

TEST_F(EngineTest, StateTablesBindTheRecordedCombination) {
  ID3D11DeviceContext* context = e().DeviceContext();
  e().SetTextureAddrMode(0, D3D11_TEXTURE_ADDRESS_WRAP);
  e().SetTextureFilterType(0, D3D11_FILTER_TYPE_POINT);
  EXPECT_EQ(BoundSampler(0).Filter, D3D11_FILTER_MIN_MAG_MIP_POINT);
  EXPECT_EQ(BoundSampler(0).AddressU, D3D11_TEXTURE_ADDRESS_WRAP);
  EXPECT_EQ(BoundSampler(1).AddressV, D3D11_TEXTURE_ADDRESS_CLAMP);
  e().SetTextureFilterType(16, D3D11_FILTER_TYPE_POINT);
  e().SetTextureAddrMode(0, D3D11_TEXTURE_ADDRESS_MODE(9));  // no such table entry
  EXPECT_EQ(e().GetTextureAddrMode(0), D3D11_TEXTURE_ADDRESS_WRAP);
  EXPECT_EQ(e().GetTextureFilterType(16), D3D11_FILTER_TYPE_POINT);
  EXPECT_EQ(e().GetTextureAddrMode(16), D3D11_TEXTURE_ADDRESS_WRAP);

  const auto boundRaster = [context] {
    Microsoft::WRL::ComPtr<ID3D11RasterizerState> state;
    context->RSGetState(&state);
    D3D11_RASTERIZER_DESC desc{};
    if (state)
      state->GetDesc(&desc);
    return desc;
  };
  e().SetCullMode(D3D11_CULL_BACK);
  EXPECT_EQ(boundRaster().CullMode, D3D11_CULL_BACK);
  EXPECT_EQ(boundRaster().FillMode, D3D11_FILL_SOLID);
  e().SetFillMode(D3D11_FILL_WIREFRAME);
  EXPECT_EQ(boundRaster().FillMode, D3D11_FILL_WIREFRAME);
  EXPECT_EQ(boundRaster().CullMode, D3D11_CULL_BACK);

  const auto boundDepth = [context] {
    Microsoft::WRL::ComPtr<ID3D11DepthStencilState> state;
    UINT ref = 0;
    context->OMGetDepthStencilState(&state, &ref);
    D3D11_DEPTH_STENCIL_DESC desc{};
    if (state)
      state->GetDesc(&desc);
    return std::make_pair(desc, ref);
  };
  e().SetRS_ZENABLE(2);
  EXPECT_EQ(e().RS_ZENABLE(), 0u);
  EXPECT_FALSE(boundDepth().first.DepthEnable);
  e().SetRS_ZENABLE(1);
  EXPECT_TRUE(boundDepth().first.DepthEnable);
  EXPECT_EQ(boundDepth().second, 1u);
  e().SetZWriteEnabled(true);  // recorded False after Create: binds the writing state
  EXPECT_EQ(boundDepth().first.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ALL);
  EXPECT_EQ(boundDepth().first.DepthFunc, D3D11_COMPARISON_LESS);
  e().SetZWriteEnabled(false);  // the "read-only" state: LESS_EQUAL, still writing without MSAA
  EXPECT_EQ(boundDepth().first.DepthFunc, D3D11_COMPARISON_LESS_EQUAL);

  // Blend: outside 0..7 reads False / 1 and writes nothing.
  EXPECT_EQ(e().SrcBlend(8), D3D11_BLEND(1));
  EXPECT_FALSE(e().BlendEnabled(8));
  EXPECT_EQ(e().RS_SEPARATEALPHABLENDENABLE(), 1u);
  e().SetRS_SEPARATEALPHABLENDENABLE(0);
  EXPECT_EQ(e().RS_SEPARATEALPHABLENDENABLE(), 0u);
  EXPECT_EQ(e().DestBlendAlpha(0), D3D11_BLEND_INV_SRC_ALPHA);
  e().SetRS_SEPARATEALPHABLENDENABLE(1);
  EXPECT_EQ(e().RS_SEPARATEALPHABLENDENABLE(), 0u);
  const auto boundBlend = [context] {
    Microsoft::WRL::ComPtr<ID3D11BlendState> state;
    float factor[4];
    UINT mask = 0;
    context->OMGetBlendState(&state, factor, &mask);
    D3D11_BLEND_DESC desc{};
    if (state)
      state->GetDesc(&desc);
    return std::make_pair(desc, mask);
  };
  e().SetRS_DESTBLEND(D3D11_BLEND_ONE);
  EXPECT_EQ(boundBlend().first.RenderTarget[0].DestBlend, D3D11_BLEND_ONE);
  EXPECT_EQ(boundBlend().second, 0x00FFFFFFu);
  e().SetRS_ALPHABLENDENABLE(0);
  EXPECT_FALSE(boundBlend().first.RenderTarget[0].BlendEnable);
}

TEST_F(EngineTest, SamplerAliasesReadAndWriteTheSlotsSampler) {
  ID3D11DeviceContext* context = e().DeviceContext();
  using TFilterGet = D3D11_FILTER_TYPE (TDelDX11::*)(int) const;
  using TFilterSet = void (TDelDX11::*)(int, D3D11_FILTER_TYPE);
  const struct {
    const char* Name;
    TFilterGet Get;
    TFilterSet Set;
  } filters[] = {{"SAMP_MINFILTER", &TDelDX11::SAMP_MINFILTER, &TDelDX11::SetSAMP_MINFILTER},
                 {"SAMP_MAGFILTER", &TDelDX11::SAMP_MAGFILTER, &TDelDX11::SetSAMP_MAGFILTER},
                 {"SAMP_MIPFILTER", &TDelDX11::SAMP_MIPFILTER, &TDelDX11::SetSAMP_MIPFILTER}};
  for (const auto& f : filters) {
    SCOPED_TRACE(f.Name);
    (e().*f.Set)(2, D3D11_FILTER_TYPE_POINT);
    EXPECT_EQ(e().GetTextureFilterType(2), D3D11_FILTER_TYPE_POINT);
    EXPECT_EQ(BoundSampler(2).Filter, D3D11_FILTER_MIN_MAG_MIP_POINT);
    e().SetTextureFilterType(2, D3D11_FILTER_TYPE_LINEAR);
    EXPECT_EQ((e().*f.Get)(2), D3D11_FILTER_TYPE_LINEAR);
    EXPECT_EQ(BoundSampler(2).Filter, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
    EXPECT_EQ((e().*f.Get)(16), D3D11_FILTER_TYPE_POINT);  // outside the slots
  }
  using TAddrGet = D3D11_TEXTURE_ADDRESS_MODE (TDelDX11::*)(int) const;
  using TAddrSet = void (TDelDX11::*)(int, D3D11_TEXTURE_ADDRESS_MODE);
  const struct {
    const char* Name;
    TAddrGet Get;
    TAddrSet Set;
  } modes[] = {{"SAMP_ADDRESSU", &TDelDX11::SAMP_ADDRESSU, &TDelDX11::SetSAMP_ADDRESSU},
               {"SAMP_ADDRESSV", &TDelDX11::SAMP_ADDRESSV, &TDelDX11::SetSAMP_ADDRESSV}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.Name);
    (e().*m.Set)(3, D3D11_TEXTURE_ADDRESS_MIRROR);
    EXPECT_EQ(e().GetTextureAddrMode(3), D3D11_TEXTURE_ADDRESS_MIRROR);
    // One mode for every coordinate, whichever name set it.
    EXPECT_EQ(BoundSampler(3).AddressU, D3D11_TEXTURE_ADDRESS_MIRROR);
    EXPECT_EQ(BoundSampler(3).AddressV, D3D11_TEXTURE_ADDRESS_MIRROR);
    e().SetTextureAddrMode(3, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ((e().*m.Get)(3), D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ((e().*m.Get)(-1), D3D11_TEXTURE_ADDRESS_WRAP);
  }

  // A black and a white texel stretched over the width: point magnification shows only the two,
  // linear blends greys between them.
  const std::uint32_t texels[2] = {0xFF000000u, kWhite};
  TDelDX11Texture pair(context);
  ASSERT_TRUE(pair.LoadFromDIB32(texels, 2, 1, 0, 0, false, true));
  e().SetBlendEnabled(0, FALSE);
  const auto greys = [&](D3D11_FILTER_TYPE Filter) {
    e().SetSAMP_MAGFILTER(0, Filter);
    EXPECT_TRUE(e().ClearScreen(0xFF0000FFu, false));
    dx.DrawQuad(0, 0, W, H, kWhite, &pair);
    const auto screen = dx.ReadBackBuffer();
    int between = 0, ends = 0;
    for (int x = 0; x < W; ++x) {
      const std::uint32_t p = screen[std::size_t(H / 2) * W + x];
      (p == 0xFF000000u || p == kWhite ? ends : between)++;
    }
    EXPECT_EQ(ends + between, W);
    return between;
  };
  EXPECT_EQ(greys(D3D11_FILTER_TYPE_POINT), 0);
  EXPECT_GT(greys(D3D11_FILTER_TYPE_LINEAR), W / 4);
}

TEST_F(EngineTest, StateSettersBeforeInitializeOnlyRecord) {
  TWinControl window(nullptr, 16, 16);
  TDelDX11 engine(&window);
  engine.SetCullMode(D3D11_CULL_BACK);
  engine.SetTextureFilterType(3, D3D11_FILTER_TYPE_LINEAR);
  EXPECT_EQ(engine.CullMode(), D3D11_CULL_BACK);
  EXPECT_EQ(engine.GetTextureFilterType(3), D3D11_FILTER_TYPE_LINEAR);
  EXPECT_FALSE(engine.SetTex(0, nullptr));
  EXPECT_FALSE(engine.RestoreRenderTarget(true));
  EXPECT_FALSE(engine.SetRenderTarget(nullptr, nullptr, true, true));
  engine.SetFullScreen(true);
  EXPECT_TRUE(engine.FullScreen());
  engine.Finalize();
  EXPECT_FALSE(engine.FullScreen());
}

// Colour from a pixel-only constant buffer (slot b1: four extended parameters, then Param0).
const char* const kPixelConstShader = R"(
cbuffer MatrixBuffer : register(b0)
{
    matrix WVPMatrix;
};
cbuffer PixelBuffer : register(b1)
{
    float4 Ext[4];
    float4 Param0;
};
struct VS_INPUT
{
    float4 Pos : POSITION;
    float2 UV : TEXCOORD0;
    float4 Color : COLOR;
};
struct PS_INPUT
{
    float4 Pos : SV_POSITION;
};
PS_INPUT vs(VS_INPUT input)
{
    PS_INPUT output;
    input.Pos.w = 1.0f;
    output.Pos = mul(WVPMatrix, input.Pos);
    return output;
}
float4 ps(PS_INPUT input) : SV_TARGET
{
    return Param0;
}
)";

TEST_F(EngineTest, ShaderSelectionKeepsNoStalePixelConstants) {
  TDelDX11Shader shader(e().DeviceContext());
  ASSERT_TRUE(shader.Compile(kPixelConstShader, 4.0f)) << shader.ErrorCode();
  TDelDX11ShaderConst vsConst(e().DeviceContext(), 0, true, false);
  TDelDX11ShaderConst redConst(e().DeviceContext(), 1, false, true), greenConst(e().DeviceContext(), 1, false, true);
  redConst.SetParams(0, TVector4::Create(1, 0, 0, 1));
  greenConst.SetParams(0, TVector4::Create(0, 1, 0, 1));

  const auto drawn = [this] {
    EXPECT_TRUE(e().ClearScreen(0xFF000000u, false));
    dx.DrawQuad(0, 0, 4, 4, kWhite);
    const auto pixels = dx.ReadBackBuffer();
    return pixels.size() > std::size_t(W + 1) ? pixels[W + 1] : 0xDEADu;
  };
  ASSERT_TRUE(e().SetShader(&shader, &vsConst, &redConst));
  EXPECT_EQ(drawn(), kRed);
  // Only the pixel buffer changes: it is the one used.
  ASSERT_TRUE(e().SetShader(&shader, &vsConst, &greenConst));
  EXPECT_EQ(drawn(), kGreen);
  TDelDX11Shader* s;
  TDelDX11ShaderConst *c, *p;
  e().GetShader(s, c, p);
  EXPECT_EQ(s, &shader);
  EXPECT_EQ(c, &vsConst);
  EXPECT_EQ(p, &greenConst);
  // None: the slot is empty (the shader reads zeros: transparent, blended away), not green.
  ASSERT_TRUE(e().SetShader(&shader, &vsConst, nullptr));
  EXPECT_EQ(drawn(), 0xFF000000u);

  // The defaults come back with nil.
  ASSERT_TRUE(e().SetShader(nullptr, nullptr, nullptr));
  EXPECT_EQ(drawn(), kWhite);
}

TEST_F(EngineTest, ProjectionAndCoordinates) {
  // Orthographic: a pixel and its world point convert back and forth.
  for (const TPoint p : {TPoint{0, 0}, TPoint{10, 10}, TPoint{63, 47}}) {
    const TVector3 world = e().Pos2DTo3D(p, 0);
    EXPECT_EQ(e().Pos3DTo2D(world), p);
  }

  int projEvents = 0;
  e().OnSetProjMatrix = [&](TObject*, const TMatrix4X4&) { ++projEvents; };
  const TMatrix4X4 ortho = e().ProjMatrix();
  e().SetProjectionInvertY(true);
  EXPECT_EQ(e().ProjMatrix(), ortho * TMatrix4X4::CreateScale(1, -1, 1));
  e().SetProjectionInvertY(false);
  e().SetDepthNear(e().DepthNear());  // unchanged: no rebuild
  EXPECT_EQ(projEvents, 2);

  e().SetOrthoProj(false);
  EXPECT_EQ(PixelOffsetY, -0.5f);
  const TVector3 start = e().Pos2DTo3D(TPoint{10, 10}, 0);
  EXPECT_NEAR(e().Pos3DTo2Df(start).x, 10.5f, 1e-3);
  EXPECT_NEAR(e().Pos3DTo2Df(start).y, 9.5f, 1e-3);
  e().SetOrthoProj(true);
  EXPECT_EQ(PixelOffsetY, 0.5f);

  // The camera centred on the display in 2D.
  EXPECT_EQ(e().Camera().fCamPos, TVector3::Create(W / 2.0f, H / 2.0f, 0));
  EXPECT_EQ(e().Camera().fLookPos, TVector3::Create(W / 2.0f, H / 2.0f, 100));
}

TEST_F(EngineTest, SizeResetMakesNewBuffersAndKeepsTheViewport) {
  const D3D11_VIEWPORT before = e().ViewPort();
  ASSERT_TRUE(e().SizeReset(32, 24));
  EXPECT_EQ(e().DisplayWidth(), 32);
  EXPECT_EQ(e().DisplayHeight(), 24);
  D3D11_TEXTURE2D_DESC desc{};
  e().BackBuffer()->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 32u);
  e().DepthBuffer()->GetDesc(&desc);
  EXPECT_EQ(desc.Height, 24u);
  EXPECT_EQ(e().ViewPort().Width, before.Width);
  ASSERT_TRUE(e().ClearScreen(kRed, false));
  EXPECT_EQ(CountColor(dx.ReadBackBuffer(), 32, 0, 0, 32, 24, kRed).Inside, 32 * 24);
  EXPECT_FALSE(e().Locked());
}

TEST_F(EngineTest, SecondWindowPresentsItsOwnPicture) {
  ASSERT_TRUE(e().ClearScreen(kBlue, false));
  const auto mainPixels = dx.ReadBackBuffer();
  const std::uint64_t mainHandle = e().ScreenHandle();
  TWinControl second(nullptr, 20, 10);
  const auto secondHandle = reinterpret_cast<std::uint64_t>(second.Handle());

  e().SetScreenHandle(secondHandle);
  EXPECT_EQ(e().ScreenWindow(), &dx.Window());
  EXPECT_EQ(e().ScreenHandle(), secondHandle);
  TDelDX11Window* window = e().CurrentWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Width(), unsigned(W));  // extra windows take the display size
  ASSERT_TRUE(e().ClearScreen(kGreen, false));
  EXPECT_EQ(CountColor(DX11TestEngine::Read(*window), W, 0, 0, W, H, kGreen).Inside, W * H);
  EXPECT_TRUE(e().Present());
  EXPECT_EQ(dx.ReadBackBuffer(), mainPixels);

  // Back and forth: one window for one handle.
  e().SetScreenHandle(mainHandle);
  EXPECT_EQ(e().CurrentWindow(), nullptr);
  e().SetScreenHandle(secondHandle);
  EXPECT_EQ(e().CurrentWindow(), window);
  EXPECT_EQ(e().WindowCount(), 1);
  e().SetScreenHandle(mainHandle);
  ASSERT_TRUE(e().ClearScreen(kRed, false));
  EXPECT_EQ(CountColor(dx.ReadBackBuffer(), W, 0, 0, W, H, kRed).Inside, W * H);

  // Made directly with no size, a window takes its handle's size.
  TDelDX11Window sized(&e(), 0, 0, secondHandle, false);
  EXPECT_EQ(sized.Width(), 20u);
  EXPECT_EQ(sized.Height(), 10u);
  EXPECT_EQ(sized.DepthStencilView(), nullptr);

  e().Finalize();
  EXPECT_EQ(e().WindowCount(), 0);
  EXPECT_EQ(e().CurrentWindow(), nullptr);
}

TEST(EngineSetUp, AFailedInitializeRaisesNoEventAndKeepsNoDevice) {
  TDelDX11 engine;  // no window: the swap chain cannot be made
  std::vector<std::string> log;
  int events = 0;
  engine.OnLog = [&](const std::string& Text) { log.push_back(Text); };
  engine.OnInitialize = engine.OnFinalize = [&](TObject*) { ++events; };
  EXPECT_FALSE(engine.Initialize());
  EXPECT_FALSE(engine.DXReady());
  EXPECT_EQ(engine.Device(), nullptr);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "CreateDeviceAndSwapChain() failed");
  engine.Finalize();
  EXPECT_EQ(events, 0);
}

TEST_F(EngineTest, AFreedScreenWindowIsForgotten) {
  auto panel = std::make_unique<TWinControl>(nullptr, 16, 16);
  e().SetScreenWindow(panel.get());
  EXPECT_EQ(e().ScreenWindow(), panel.get());
  e().SetScreenWindow(&dx.Window());
  panel.reset();
  EXPECT_EQ(e().ScreenWindow(), &dx.Window());
  EXPECT_TRUE(e().RestoreRenderTarget(true));
}

TEST(EngineSetUp, RefreshRateAndSamplesFollowTheSettings) {
  const struct {
    const char* name;
    int w, h;
    bool vsync, msaa;
    UINT numerator, samples;
  } cases[] = {
      // The display (Xvfb) offers 1920 x 1080: no limit asks for 0/1 even with VSync.
      {"display size, VSync", 1920, 1080, true, false, 0, 1},
      {"no mode of the size keeps VSync's 60", 64, 48, true, false, 60, 1},
      {"no mode of the size, no VSync", 64, 48, false, false, 0, 1},
      {"four samples", 64, 48, false, true, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DX11TestEngine dx{c.w, c.h};
    TDelDX11& e = dx.Engine();
    e.SetVSync(c.vsync);
    e.SetMultiSampleAntiAliasing(c.msaa);
    ASSERT_TRUE(e.Initialize());
    EXPECT_EQ(e.SwapChainDesc().BufferDesc.RefreshRate.Numerator, c.numerator);
    EXPECT_EQ(e.SwapChainDesc().BufferDesc.RefreshRate.Denominator, 1u);
    EXPECT_EQ(e.SwapChainDesc().SampleDesc.Count, c.samples);
    D3D11_TEXTURE2D_DESC depth{};
    e.DepthBuffer()->GetDesc(&depth);
    EXPECT_EQ(depth.SampleDesc.Count, c.samples);
    Microsoft::WRL::ComPtr<ID3D11DepthStencilView> view = e.GetDepthStencilView();
    D3D11_DEPTH_STENCIL_VIEW_DESC viewDesc{};
    view->GetDesc(&viewDesc);
    EXPECT_EQ(viewDesc.ViewDimension, c.msaa ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D);
    // The "read-only" depth state writes nothing only with multisampling.
    e.SetZWriteEnabled(true);
    e.SetZWriteEnabled(false);
    Microsoft::WRL::ComPtr<ID3D11DepthStencilState> state;
    UINT ref = 0;
    e.DeviceContext()->OMGetDepthStencilState(&state, &ref);
    D3D11_DEPTH_STENCIL_DESC stateDesc{};
    state->GetDesc(&stateDesc);
    EXPECT_EQ(stateDesc.DepthWriteMask, c.msaa ? D3D11_DEPTH_WRITE_MASK_ZERO : D3D11_DEPTH_WRITE_MASK_ALL);
    EXPECT_FALSE(e.IsNvidia());  // the default adapter path: SelectHighPerformanceAdapter is off
  }
}

// --- Start at the first idle moment ----------------------------------------------------------------

TEST(EngineAutoInit, InitialisesAtTheFirstIdleMomentOnceAndRestoresTheIdleHandler) {
  TApplication& app = Application();
  int appIdles = 0;
  app.OnIdle = [&](TObject*, bool&) { ++appIdles; };
  {
    TWinControl window(nullptr, 16, 16);
    TDelDX11 engine(&window);
    int initialised = 0;
    engine.OnInitialize = [&](TObject*) { ++initialised; };
    engine.SetAutoInit(true);
    engine.Loaded();
    EXPECT_EQ(engine.ScreenWindow(), &window);
    EXPECT_EQ(engine.ScreenHandle(), reinterpret_cast<std::uint64_t>(window.Handle()));
    EXPECT_FALSE(engine.DXReady());
    PostMessageW(window.Handle(), WM_NULL, 0, 0);
    app.HandleMessage();  // a message: no idle moment yet
    EXPECT_FALSE(engine.DXReady());
    EXPECT_TRUE(app.Idle());
    EXPECT_EQ(initialised, 1);
    EXPECT_TRUE(engine.DXReady());
    EXPECT_EQ(appIdles, 0);
    app.Idle();
    app.Idle();
    EXPECT_EQ(initialised, 1);
    EXPECT_EQ(appIdles, 2);
  }
  {  // Without AutoInit nothing happens; destroyed before its idle moment, it leaves no handler behind.
    TWinControl window(nullptr, 16, 16);
    TDelDX11 manual(&window);
    manual.Loaded();
    auto pending = std::make_unique<TDelDX11>(&window);
    pending->SetAutoInit(true);
    pending->Loaded();
    pending.reset();
    app.Idle();
    EXPECT_FALSE(manual.DXReady());
    EXPECT_EQ(appIdles, 3);
  }
  app.OnIdle = nullptr;
}

}  // namespace
