// The engine's receiver on the render side: colour bars from a test sender uploaded and converted,
// read back against the conversion formula; the reduced copies a small view gets.
#include "SourceTestSupport.h"
#include "YUYVShaders.h"

#include "NDI_DXRender.h"

namespace {

class NDITextureUpdateTest : public TEngineSuite {
 protected:
  void SetUp() override {
    TEngineSuite::SetUp();
    if (HasFatalFailure())
      return;
    TEngineHold hold;
    fShader = std::make_unique<TDelDX11Shader>(Engine().DeviceContext());
    ASSERT_TRUE(CompileYUYVShader(*fShader, TYUYVShaderKind::Frame));
    fConsts = std::make_unique<TDelDX11ShaderConst>(Engine().DeviceContext(), 1, true, true);
  }

  // A receiver of the sender's stream that has one frame waiting.
  std::unique_ptr<TNDIRecvDX> Receive(TTestSender& Sender, int W, int H,
                                      const std::vector<TUYVYPair>& Bars = ColourBars()) {
    auto recv = std::make_unique<TNDIRecvDX>(&Engine(), fShader.get(), fConsts.get(), false);
    EXPECT_TRUE(recv->Initialize(Sender.Source(), false, false));
    Sender.StartStream(BarsPicture(W, H, Bars), W, H, 30);
    EXPECT_TRUE(WaitUntil([&] { return recv->RecvFrameCount() > 0 && recv->Connected(); }));
    return recv;
  }

  std::unique_ptr<TDelDX11Shader> fShader;
  std::unique_ptr<TDelDX11ShaderConst> fConsts;
};

TEST_F(NDITextureUpdateTest, BarsComeOutByTheFormulaWithLumasAlternatingByColumn) {
  constexpr int W = 16, H = 200;  // taller than 180: no line doubling
  TTestSender sender("A3 bars " + UniqueTag());
  auto recv = Receive(sender, W, H);
  TEngineHold hold;
  EXPECT_EQ(recv->GetRGBTexture(0, 0), nullptr);  // nothing before the first update
  ASSERT_TRUE(recv->TextureUpdate(true, false, 0, nullptr));
  TDelDX11TextureCore* rgb = recv->GetRGBTexture(0, 0);
  ASSERT_NE(rgb, nullptr);
  ASSERT_EQ(rgb->Width(), unsigned(W));
  ASSERT_EQ(rgb->Height(), unsigned(H));
  const std::vector<std::uint32_t> px = DX11TestEngine::Read(*rgb);
  for (int y = 0; y < H; y += 7)
    for (int x = 0; x < W; ++x)
      ASSERT_LE(ChannelDistance(px[std::size_t(y) * W + x], BarsColour(x)), 2)
          << "pixel " << x << "," << y << std::hex << " got " << px[std::size_t(y) * W + x] << " want "
          << BarsColour(x);
  // The receive texture holds the packed frame as sent, top line first.
  TBitmap frame;
  ASSERT_TRUE(recv->GetCurrentBitmap(&frame));
  EXPECT_EQ(frame.Width(), W / 2);
  EXPECT_EQ(frame.ScanLine(0)[1], ColourBars()[0].Y0);
  sender.StopStream();
}

TEST_F(NDITextureUpdateTest, SmallViewsGetTheReducedCopyThatStillCoversThem) {
  constexpr int W = 640, H = 360;
  constexpr TUYVYPair kYellow{162, 162, 44, 142};
  TTestSender sender("A3 reduced " + UniqueTag());
  auto recv = Receive(sender, W, H, {kYellow});
  TEngineHold hold;
  ASSERT_TRUE(recv->TextureUpdate(true, false, 0, nullptr));
  const auto sizeOf = [&](int X, int Y) {
    TDelDX11TextureCore* t = recv->GetRGBTexture(X, Y);
    return t ? std::pair{int(t->Width()), int(t->Height())} : std::pair{0, 0};
  };
  EXPECT_EQ(sizeOf(300, 200), (std::pair{640, 360}));  // reduced copies are off
  SetUseRGBTextureMipLevel(*recv, true);
  struct Case {
    int X, Y, W, H;
  };
  // Copies of 320 x 180, 160 x 90 and 80 x 45: the smallest whose width + height reaches the view's.
  for (const Case& c : {Case{300, 200, 320, 180}, Case{100, 50, 160, 90}, Case{80, 45, 80, 45}, Case{0, 0, 640, 360},
                        Case{2000, 2000, 640, 360}}) {
    EXPECT_EQ(sizeOf(c.X, c.Y), (std::pair{c.W, c.H})) << c.X << " x " << c.Y;
  }
  // The copy shows the picture all over.
  TDelDX11TextureCore* small = recv->GetRGBTexture(100, 50);
  ASSERT_NE(small, nullptr);
  const std::uint32_t want = ExpectedRGB(kYellow.Y0, kYellow.U, kYellow.V);
  const std::vector<std::uint32_t> px = DX11TestEngine::Read(*small);
  ASSERT_EQ(px.size(), std::size_t(160 * 90));
  for (std::size_t i = 0; i < px.size(); i += 37)
    ASSERT_LE(ChannelDistance(px[i], want), 2) << i << std::hex << " got " << px[i] << " want " << want;
  EXPECT_EQ(small->FrameNumber, recv->GetRGBTexture(0, 0)->FrameNumber);
  sender.StopStream();
}

}  // namespace
