// Desktop duplication on a real engine. Wine cannot duplicate an output, so the set-up failures and
// the retry on a private engine run for real; copying, time-outs, lost access and stand-by run
// through a fake duplication that hands out real textures on the engine's device.
#include "DX11TestEngine.h"
#include "DXGICapture.h"
#include "FakeDuplication.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr int W = 64, H = 32;
constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u;

class DXGICaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dx.Engine().Initialize());
    capturer.OnLog = [this](const std::string& Text) { log.push_back(Text); };
  }
  void TearDown() override { Application().MainForm = nullptr; }

  int LinesWith(const std::string& Text) const {
    return int(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(Text) != l.npos; }));
  }
  bool AllPixels(std::uint32_t Color) const {
    const auto pixels = DX11TestEngine::Read(*capturer.CapturedTexture());
    return !pixels.empty() && std::all_of(pixels.begin(), pixels.end(), [&](std::uint32_t p) { return p == Color; });
  }

  DX11TestEngine dx{W, H};
  TDXGIScreenCapturer capturer;
  std::vector<std::string> log;
};

TEST_F(DXGICaptureTest, WithoutAnEngineNothingIsTriedOrLogged) {
  EXPECT_FALSE(capturer.Initialize(nullptr, 0, true));
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(capturer.CaptureScreen(3));
}

// The platform's duplication answers E_NOTIMPL here: the failure is logged, and the retry makes a
// private engine on the main form (high-performance adapter first, then the default one), which
// cannot duplicate either and goes again.
TEST_F(DXGICaptureTest, PlatformFailureLogsAndRetriesOnAPrivateEngine) {
  struct Case {
    unsigned output;
    bool mainForm;
    const char* failure;
    int privateEngines;
  };
  const Case cases[] = {
      {0, false, "DXGIScreenCapturer : DXGIOutput1.DuplicateOutput(fDelDX11.Device, fDXGIDeskDupl) failed.", 0},
      {0, true, "DXGIScreenCapturer : DXGIOutput1.DuplicateOutput(fDelDX11.Device, fDXGIDeskDupl) failed.", 2},
      {7, true, "DXGIScreenCapturer : DXGIAdapter.EnumOutputs(Output, DXGIOutput) failed.", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "output " << c.output << " main form " << c.mainForm);
    log.clear();
    Application().MainForm = c.mainForm ? &dx.Window() : nullptr;
    TDXGIScreenCapturer fresh;
    fresh.OnLog = capturer.OnLog;
    EXPECT_FALSE(fresh.Initialize(&dx.Engine(), c.output, true));
    EXPECT_FALSE(fresh.Ready());
    EXPECT_EQ(fresh.DelDX11(), &dx.Engine());
    EXPECT_FALSE(fresh.CaptureScreen(3));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), c.failure);
    EXPECT_EQ(LinesWith("NotSupportThenRetryToDevice0 = True."), 1);
    EXPECT_EQ(LinesWith("DXGIScreenCapturer : fDelDX11_0.Initialize() succeeded : "), c.privateEngines);
    EXPECT_EQ(LinesWith("DXGIScreenCapturer : Initialize(fDelDX11_0, Output) failed."), c.privateEngines);
    EXPECT_EQ(LinesWith("succeeded."), 0);
  }
  // Without the retry flag only the failure is logged.
  log.clear();
  EXPECT_FALSE(capturer.Initialize(&dx.Engine(), 0, false));
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(DXGICaptureTest, FramesAreCopiedAndATimeOutKeepsThePictureButCounts) {
  auto fake = TFakeDuplication::Create(dx.Engine().Device(), W, H);
  auto installed = fake->Install();
  ASSERT_TRUE(capturer.Initialize(&dx.Engine(), 0, true));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(capturer.Ready());
  EXPECT_EQ(capturer.DelDX11(), &dx.Engine());
  ASSERT_NE(capturer.CapturedTexture(), nullptr);
  EXPECT_EQ(capturer.CapturedTexture()->Width(), unsigned(W));
  EXPECT_EQ(capturer.CapturedTexture()->Height(), unsigned(H));
  EXPECT_EQ(capturer.CapturedTexture()->FrameNumber, 1u);

  struct Step {
    TFakeDuplication::TStep step;
    std::uint32_t color;
    std::uint32_t shown;
  };
  const Step steps[] = {
      {TFakeDuplication::TStep::Frame, kRed, kRed},
      {TFakeDuplication::TStep::TimeOut, 0, kRed},
      {TFakeDuplication::TStep::TimeOut, 0, kRed},
      {TFakeDuplication::TStep::Frame, kGreen, kGreen},
  };
  std::uint64_t frame = 1;
  for (const Step& s : steps) {
    fake->Push(s.step, s.color);
    EXPECT_TRUE(capturer.CaptureScreen(3));
    EXPECT_EQ(capturer.CapturedTexture()->FrameNumber, ++frame);
    EXPECT_TRUE(AllPixels(s.shown)) << "frame " << frame;
  }
  EXPECT_EQ(fake->LastTimeOut(), 3u);
  EXPECT_EQ(fake->Acquired(), 2);
  EXPECT_EQ(fake->Released(), 2);
  EXPECT_FALSE(capturer.NeedRestore());
}

TEST_F(DXGICaptureTest, LostAccessAsksForANewCapturer) {
  auto fake = TFakeDuplication::Create(dx.Engine().Device(), W, H);
  auto installed = fake->Install();
  ASSERT_TRUE(capturer.Initialize(&dx.Engine(), 0, false));
  fake->Push(TFakeDuplication::TStep::Frame, kRed);
  fake->Push(TFakeDuplication::TStep::AccessLost);
  EXPECT_TRUE(capturer.CaptureScreen(3));
  EXPECT_FALSE(capturer.CaptureScreen(3));
  EXPECT_TRUE(capturer.NeedRestore());
  EXPECT_TRUE(AllPixels(kRed));
}

// While the engine's window is minimised its swap chain is occluded: nothing is captured, and the
// first capture after it asks the owner to start over.
TEST_F(DXGICaptureTest, StandByLeadsToARestore) {
  auto fake = TFakeDuplication::Create(dx.Engine().Device(), W, H);
  auto installed = fake->Install();
  ASSERT_TRUE(capturer.Initialize(&dx.Engine(), 0, false));
  const HWND window = dx.Window().Handle();
  ShowWindow(window, SW_SHOWMINNOACTIVE);
  ASSERT_TRUE(dx.Engine().IsStandByMode());
  fake->Push(TFakeDuplication::TStep::Frame, kRed);
  EXPECT_FALSE(capturer.CaptureScreen(3));
  EXPECT_FALSE(capturer.CaptureScreen(3));
  EXPECT_FALSE(capturer.NeedRestore());
  EXPECT_EQ(fake->Acquired(), 0);
  ShowWindow(window, SW_RESTORE);
  ASSERT_FALSE(dx.Engine().IsStandByMode());
  EXPECT_TRUE(capturer.CaptureScreen(3));
  EXPECT_TRUE(capturer.NeedRestore());
  EXPECT_TRUE(AllPixels(kRed));
}

}  // namespace
