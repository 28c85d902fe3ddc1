// One view's source under Wine: the NDI kind through the proxy receiver, the kind switch, the
// source's sound level, and kind switches racing a render thread.
#include "SourceTestSupport.h"

#include "VelInputSource.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

class VelInputSourceTest : public TEngineSuite {
 protected:
  // A source set up as the main window sets up its sixteen.
  static std::unique_ptr<TVelInputSource> ViewSource() {
    auto src = std::make_unique<TVelInputSource>(&Engine());
    src->SetUseNDIProxy(true);
    src->SetSkipNDIInitialize(true);
    return src;
  }

  // One render tick of the main window: update, then the texture to draw.
  static TDelDX11TextureCore* Tick(TVelInputSource& Src) {
    TEngineHold hold;
    Src.VideoTextureUpdate(false, false, 0, nullptr);
    return Src.GetRGBTexture(0, 0, true);
  }

  static bool ShowsPicture(TVelInputSource& Src) { return Tick(Src) != Engine().BlackTexture(); }
};

TEST_F(VelInputSourceTest, NDIThroughTheProxyThenNoneThenNDIAgain) {
  constexpr int W = 16, H = 200;
  TTestSender sender("A3 view " + UniqueTag());
  sender.StartStream(BarsPicture(W, H), W, H, 30);
  auto src = ViewSource();
  EXPECT_EQ(src->GetRGBTexture(0, 0, true), Engine().BlackTexture());  // stNone

  ASSERT_TRUE(src->Initialize(sender.Source(), true, true));
  EXPECT_EQ(src->SrcType(), stNDI);
  ASSERT_NE(src->NDI(), nullptr);
  ASSERT_NE(src->NDI_Proxy(), nullptr);
  EXPECT_EQ(src->NDISource(), sender.Source());  // remembered by the main receiver
  ASSERT_TRUE(WaitUntil([&] { return ShowsPicture(*src); }));
  EXPECT_EQ(src->NDI()->RecvFrameCount(), 0);  // the main receiver receives nothing
  {
    TEngineHold hold;
    TDelDX11TextureCore* picture = src->GetRGBTexture(0, 0, true);
    const auto px = DX11TestEngine::Read(*picture);
    ASSERT_EQ(px.size(), std::size_t(W * H));
    for (int x = 0; x < W; ++x)
      EXPECT_LE(ChannelDistance(px[std::size_t(100) * W + x], BarsColour(x)), 2) << x;
  }

  src->SetSrcType(stNone);
  EXPECT_EQ(src->NDI(), nullptr);
  EXPECT_EQ(src->NDI_Proxy(), nullptr);
  EXPECT_EQ(Tick(*src), Engine().BlackTexture());
  EXPECT_EQ(src->GetAudioReadableSize(), 0);
  EXPECT_TRUE(src->NDISource().IsEmpty());

  ASSERT_TRUE(src->Initialize(sender.Source(), true, true));
  ASSERT_NE(src->NDI_Proxy(), nullptr);
  {
    // A new receiver holds only frames it received itself (it receives at once: read the ring first).
    const int held = src->NDI_Proxy()->RecvFrameCount();
    EXPECT_LE(std::uint64_t(held), src->NDI_Proxy()->FrameNumber());
  }
  EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(*src); }));

  // The same kind again changes nothing.
  TNDIRecvDX* proxy = src->NDI_Proxy();
  src->SetSrcType(stNDI);
  EXPECT_EQ(src->NDI_Proxy(), proxy);
  sender.StopStream();
}

TEST_F(VelInputSourceTest, LevelsOfTheSendersToneOnBothChannels) {
  const std::string name = "A3 tone " + UniqueTag();
  TToolProcess tool({"ndi-test-sender", "--name", name, "--size", "64x36", "--fps", "30"});
  ASSERT_TRUE(tool.Running());
  const TNDISource found = FindToolSource(name);
  ASSERT_FALSE(found.IsEmpty());
  auto src = ViewSource();
  ASSERT_TRUE(src->Initialize(found, true, true));
  ASSERT_TRUE(WaitUntil([&] { return src->GetAudioReadableSize() >= 4800 * 4; }));
  // The tone is a quarter of full scale: -12.04 dB.
  TVector2 db;
  ASSERT_TRUE(src->AudioReadFlush(src->GetAudioReadableSize(), 1, &db));
  EXPECT_NEAR(db.x, -12.04, 0.5);
  EXPECT_NEAR(db.y, -12.04, 0.5);
  EXPECT_GT(src->AudioSPS() + src->AudioFPS(), 0);
}

// The main thread switches kinds while a render thread updates and draws every 5 ms.
TEST_F(VelInputSourceTest, KindSwitchesRaceTheRenderThread) {
  constexpr int W = 32, H = 200;
  TTestSender sender("A3 race " + UniqueTag());
  sender.StartStream(BarsPicture(W, H), W, H, 60);
  auto src = ViewSource();
  TDelDX11RenderTarget target(Engine().DeviceContext(), 64, 64, false, false);
  std::atomic<bool> stop{false};
  std::atomic<int> ticks{0};
  std::thread render([&] {
    while (!stop.load()) {
      {
        TEngineHold hold;
        src->VideoTextureUpdate(false, false, 0, nullptr);
        TDelDX11TextureCore* picture = src->GetRGBTexture(0, 0, true);
        TVector2 db;
        src->AudioReadFlush(src->GetAudioReadableSize(), 1, &db);
        Engine().SetRenderTarget(&target, nullptr, true, false);
        Engine().RectRender(picture, TRect{0, 0, 64, 64}, 0xFFFFFFFFu, false, nullptr, rfNone, 0, true);
        Engine().RestoreRenderTarget(true);
      }
      ++ticks;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (int i = 0; i < 100; ++i) {
    if (i % 2 == 0)
      EXPECT_TRUE(src->Initialize(sender.Source(), true, true));
    else
      src->SetSrcType(stNone);
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
  }
  ASSERT_TRUE(src->Initialize(sender.Source(), true, true));
  EXPECT_TRUE(WaitUntil([&] {
    TEngineHold hold;
    return src->GetRGBTexture(0, 0, true) != Engine().BlackTexture();
  }));
  stop = true;
  render.join();
  EXPECT_GT(ticks.load(), 0);
  src.reset();  // destroyed while the sender still sends
  sender.StopStream();
}

}  // namespace
