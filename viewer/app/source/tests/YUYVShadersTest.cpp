// The two conversion shaders compiled by the platform's compiler and drawn into a render target:
// every pixel read back against the conversion formula.
#include "DX11TestEngine.h"
#include "UYVYTestSupport.h"
#include "YUYVShaders.h"

#include "DelDX11_Resource.h"

#include <gtest/gtest.h>

namespace {

// A packed texel holds two picture pixels, so the frame texture is 8 x 8 and each woven field 8 x
// 4.
constexpr int kPictureW = 16, kPictureH = 8;

class YUYVShaderTest : public ::testing::Test {
 protected:
  // One engine for the suite: starting one under Wine costs seconds.
  static void SetUpTestSuite() {
    // Built at the picture size, so GetDisplayArea covers exactly the 16 x 8 target that Convert
    // draws into.
    fEngine = new DX11TestEngine(kPictureW, kPictureH);
    fEngine->Engine().Initialize();
  }
  static void TearDownTestSuite() {
    delete fEngine;
    // Resetting to null lets a later SetUpTestSuite start fresh instead of seeing a freed engine.
    fEngine = nullptr;
  }
  // A failed assertion in SetUp skips the test body, so no test draws without a device.
  void SetUp() override { ASSERT_TRUE(Engine().DXReady()) << "no Direct3D 11 engine"; }
  static TDelDX11& Engine() { return fEngine->Engine(); }

  // A texture of packed pairs, W texels by H rows, pair At(x, y).
  std::unique_ptr<TDelDX11Texture> Packed(int W, int H, TUYVYPair (*At)(int x, int y)) {
    // Row-major layout: for W = 8, texel (3, 2) sits at index 19.
    std::vector<std::uint32_t> texels(std::size_t(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        texels[std::size_t(y) * W + x] = PackUYVY(At(x, y));
    auto t = std::make_unique<TDelDX11Texture>(Engine().DeviceContext());
    // EXPECT rather than ASSERT, since ASSERT may only be used in functions returning void.
    EXPECT_TRUE(t->LoadFromDIB32(texels.data(), W, H, 0, 0, false, true));
    return t;
  }

  // Draws Field0 (and Field1 into slot 1) through the shader over a picture-sized target, the way
  // the texture path does: point sampling, the picture size as the shader's constant.
  std::vector<std::uint32_t> Convert(TDelDX11Shader& Shader, TDelDX11Texture* Field0, TDelDX11Texture* Field1) {
    TDelDX11ShaderConst consts(Engine().DeviceContext(), 1, true, true);
    // Constant slot 0 holds (16, 8, 0.0625, 0.125): the picture size and its reciprocals.
    consts.SetParams(0, TVector4::Create(kPictureW, kPictureH, 1.0f / kPictureW, 1.0f / kPictureH));
    TDelDX11RenderTarget target(Engine().DeviceContext(), kPictureW, kPictureH, false, false);
    // Every state change sits between Lock and UnLock. Afterwards slot 1, the shader and the
    // render target are undone, so the next Convert or test starts with nothing left bound.
    Engine().Lock();
    EXPECT_TRUE(Engine().SetShader(&Shader, &consts, nullptr));
    EXPECT_TRUE(Engine().SetRenderTarget(&target, nullptr, true, false));
    // Point sampling makes each output pixel read exactly one packed texel, so chroma is not
    // blended across neighbouring pairs.
    Engine().SetTextureFilterType(0, D3D11_FILTER_TYPE_POINT);
    Engine().SetTextureAddrMode(0, D3D11_TEXTURE_ADDRESS_CLAMP);
    Engine().SetTex(1, Field1);
    // Field0 is the drawn texture, and the shader also reads Field1 from slot 1 when one is set.
    EXPECT_TRUE(Engine().RectRender(Field0, Engine().GetDisplayArea(), 0xFFFFFFFFu, false, nullptr, rfNone, 0, true));
    Engine().SetTex(1, nullptr);
    Engine().SetShader(nullptr, nullptr, nullptr);
    Engine().RestoreRenderTarget(true);
    Engine().UnLock();
    // Read yields the target's pixels row-major, as the tests index them: y * kPictureW + x.
    return DX11TestEngine::Read(target);
  }

  static DX11TestEngine* fEngine;
};
DX11TestEngine* YUYVShaderTest::fEngine = nullptr;

TEST_F(YUYVShaderTest, BothKindsCompileFromTheProgramsResourcesAndFromTheBuiltInText) {
  for (const auto kind : {TYUYVShaderKind::Frame, TYUYVShaderKind::WovenFields}) {
    TDelDX11Shader fromProgram(Engine().DeviceContext());
    EXPECT_TRUE(CompileYUYVShader(fromProgram, kind)) << fromProgram.ErrorCode();
    TDelDX11Shader builtIn(Engine().DeviceContext());
    EXPECT_TRUE(builtIn.Compile(YUYVShaderText(kind), 4.0f)) << builtIn.ErrorCode();
    EXPECT_EQ(builtIn.InputElements().size(), 3u);
  }
  std::string resource;
  // The resource text must equal the built-in woven-fields text, so both compile paths give the
  // same shader.
  ASSERT_TRUE(ReadProgramResource(u"YUYVShader_i", resource));
  EXPECT_EQ(resource, YUYVShaderText(TYUYVShaderKind::WovenFields));
}

// Every bar is one texel column; its two lumas land on alternate picture columns.
TEST_F(YUYVShaderTest, FrameShaderGivesTheFormulaWithLumasAlternatingByColumn) {
  TDelDX11Shader shader(Engine().DeviceContext());
  ASSERT_TRUE(CompileYUYVShader(shader, TYUYVShaderKind::Frame)) << shader.ErrorCode();
  // The texture is 8 texels wide, with column x holding bar x on every row.
  const auto bars = Packed(kPictureW / 2, kPictureH, [](int x, int) { return ColourBars()[std::size_t(x)]; });
  const std::vector<std::uint32_t> rgb = Convert(shader, bars.get(), nullptr);
  ASSERT_EQ(rgb.size(), std::size_t(kPictureW * kPictureH));
  for (int y = 0; y < kPictureH; ++y)
    for (int x = 0; x < kPictureW; ++x) {
      const TUYVYPair p = ColourBars()[std::size_t(x / 2)];
      // Picture column x comes from pair x / 2: even columns use Y0 and odd ones Y1. For example,
      // x = 5 reads Y1 of bar 2.
      const std::uint32_t want = ExpectedRGB(x % 2 ? p.Y1 : p.Y0, p.U, p.V);
      // A tolerance of 2 per channel absorbs rounding differences between the GPU and the formula.
      EXPECT_LE(ChannelDistance(rgb[std::size_t(y) * kPictureW + x], want), 2)
          << "pixel " << x << "," << y << std::hex << " got " << rgb[std::size_t(y) * kPictureW + x] << " want "
          << want;
    }
}

TEST_F(YUYVShaderTest, WovenShaderTakesEvenRowsFromFieldZeroAndOddRowsFromFieldOne) {
  TDelDX11Shader shader(Engine().DeviceContext());
  ASSERT_TRUE(CompileYUYVShader(shader, TYUYVShaderKind::WovenFields)) << shader.ErrorCode();
  // Y0 equals Y1 in each field, so every column of a row expects the same colour.
  constexpr TUYVYPair kField0{162, 162, 44, 142}, kField1{35, 35, 212, 114};
  const auto field0 = Packed(kPictureW / 2, kPictureH / 2, [](int, int) { return kField0; });
  const auto field1 = Packed(kPictureW / 2, kPictureH / 2, [](int, int) { return kField1; });
  const std::vector<std::uint32_t> rgb = Convert(shader, field0.get(), field1.get());
  ASSERT_EQ(rgb.size(), std::size_t(kPictureW * kPictureH));
  for (int y = 0; y < kPictureH; ++y) {
    // Even rows come from field 0 and odd rows from field 1: y = 3 expects kField1.
    const TUYVYPair p = y % 2 ? kField1 : kField0;
    for (int x = 0; x < kPictureW; ++x)
      EXPECT_LE(ChannelDistance(rgb[std::size_t(y) * kPictureW + x], ExpectedRGB(p.Y0, p.U, p.V)), 2)
          << "pixel " << x << "," << y;
  }
}

}  // namespace
