// The screen kinds of the input source under Wine: desktop duplication (the platform refuses it
// here; a fake duplication stands in on the source's engine or on a private one) and the capture
// library, beside our stand-in WGC.dll, which copies the Xvfb screen. One case runs in a second
// process without the library.
#include "SourceTestSupport.h"

#include "FakeDuplication.h"
#include "Fnc.h"
#include "RecordBytes.h"
#include "ScreenCaptureInput.h"
#include "SolidWindow.h"
#include "TextEncoding.h"
#include "VelInputSource.h"
#include "WGC.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

namespace {

using Microsoft::WRL::ComPtr;
using TStep = TFakeDuplication::TStep;

constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;
constexpr int kDesktopW = 32, kDesktopH = 16;

class ScreenCaptureInputTest : public TEngineSuite {
 protected:
  void SetUp() override {
    TEngineSuite::SetUp();
    source = std::make_unique<TVelInputSource>(&Engine());
    source->OnLog = [h = log.Handler()](const std::string& Line) { h(Utf8ToUtf16(Line)); };
  }
  void TearDown() override {
    source.reset();
    TDXGIScreenCapturer::SetDuplicateOutputFunc(nullptr);
    Application().MainForm = nullptr;
  }

  // One render tick as the host runs it: a desktop frame, the texture update, the picture.
  TDelDX11TextureCore* Tick(bool Capture, bool* Updated = nullptr) {
    TEngineHold hold;
    if (Capture)
      source->ScreenCapture();
    const bool updated = source->VideoTextureUpdate(false, false, 0, nullptr);
    if (Updated)
      *Updated = updated;
    return source->GetRGBTexture(0, 0, true);
  }
  static std::uint32_t PixelAt(TDelDX11TextureCore* Texture, int X, int Y) {
    TEngineHold hold;
    std::uint32_t pixel = 0;
    Texture->Capture(&pixel, 4, TRect{X, Y, X + 1, Y + 1}, false);
    return pixel;
  }
  // The upper and the lower half of a desktop picture.
  static std::pair<std::uint32_t, std::uint32_t> Halves(TDelDX11TextureCore* Texture) {
    return {PixelAt(Texture, kDesktopW / 2, 1), PixelAt(Texture, kDesktopW / 2, kDesktopH - 2)};
  }

  TLogCollector log;
  std::unique_ptr<TVelInputSource> source;
};

TEST_F(ScreenCaptureInputTest, InvalidMonitorLeavesNoKindAndTheRefusedDuplicationIsLogged) {
  for (int monitor : {-1, GetSystemMetrics(SM_CMONITORS), 256}) {
    SCOPED_TRACE(monitor);
    source->Initialize(0x0000FFu);
    EXPECT_FALSE(source->Initialize_ScreenCapture(monitor, false));
    EXPECT_EQ(source->SrcType(), stNone);
  }
  // The platform cannot duplicate here: the kind stays, with nothing to show.
  EXPECT_TRUE(source->Initialize_ScreenCapture(0, true));
  EXPECT_EQ(source->SrcType(), stScreenCapture);
  EXPECT_EQ(log.Count(u"TVelInputSource : fScreenCapturer.Initialize() failed."), 1);
  EXPECT_EQ(log.Count(u"DXGIScreenCapturer : DXGIOutput1.DuplicateOutput(fDelDX11.Device, fDXGIDeskDupl) failed."), 1);
  EXPECT_EQ(log.Count(u"NotSupportThenRetryToDevice0 = True."), 1);
  EXPECT_FALSE(source->ScreenCapture());
  EXPECT_EQ(Tick(true), Engine().BlackTexture());
  EXPECT_FALSE(source->ScreenCapturerNeedRestore());
}

TEST_F(ScreenCaptureInputTest, OnTheSourcesEngineTheCapturersTextureIsShown) {
  auto fake = TFakeDuplication::Create(Engine().Device(), kDesktopW, kDesktopH);
  auto installed = fake->Install();
  ASSERT_TRUE(source->Initialize_ScreenCapture(0, false));
  EXPECT_EQ(log.Count(u"TVelInputSource : fScreenCapturer.Initialize() succeeded."), 1);
  fake->Push(TStep::Frame, kRed, kGreen);
  TDelDX11TextureCore* shown = Tick(true);
  EXPECT_EQ(shown, source->ScreenCaptureInput().Capturer()->CapturedTexture());
  EXPECT_EQ(Halves(shown), std::make_pair(kRed, kGreen));
  EXPECT_EQ(source->ReadableVideoFrameCount(), 0);
  // A time-out counts as a frame taken; lost access does not and asks for a restore.
  fake->Push(TStep::TimeOut);
  fake->Push(TStep::AccessLost);
  Tick(true);
  Tick(true);
  EXPECT_EQ(source->ScreenCaptureInput().FrameCount(), 2u);
  EXPECT_EQ(log.Count(u"TVelInputSource : ScreenCapture() failed."), 1);
  EXPECT_TRUE(source->ScreenCapturerNeedRestore());
  // The cursor switch only records the wish for duplication.
  source->SetMouseCaptureInScreenCaptureMode(true);
  EXPECT_TRUE(source->MouseCaptureInScreenCaptureMode());
  EXPECT_EQ(source->SrcType(), stScreenCapture);
}

// Duplication refused on the source's device but possible on a private engine: the frames are
// read back into the frame list and uploaded upright; the head frame stays until pushed out.
TEST_F(ScreenCaptureInputTest, APrivateEnginesFramesTravelThroughTheFrameList) {
  TWinControl mainForm(nullptr, 64, 64);
  Application().MainForm = &mainForm;
  ComPtr<TFakeDuplication> fake;
  TDXGIScreenCapturer::SetDuplicateOutputFunc(
      [&](IDXGIOutput1*, ID3D11Device* Device, IDXGIOutputDuplication** Duplication) -> HRESULT {
        if (Device == Engine().Device())
          return E_NOTIMPL;
        fake = TFakeDuplication::Create(Device, kDesktopW, kDesktopH);
        fake.CopyTo(Duplication);
        return S_OK;
      });
  const std::uint32_t beforeStart = TickCount();
  ASSERT_TRUE(source->Initialize_ScreenCapture(0, false));
  const std::uint32_t afterStart = TickCount();
  ASSERT_TRUE(fake);
  EXPECT_EQ(log.Count(u"Initialize(fDelDX11_0, Output) succeeded."), 1);
  EXPECT_TRUE(source->ScreenCaptureInput().OnOtherEngine());
  EXPECT_EQ(PixelAt(Tick(false), 1, 1) & 0xFFFFFFu, 0u);  // black until a frame arrives

  fake->Push(TStep::Frame, kBlue, kRed);
  bool updated = false;
  TDelDX11TextureCore* shown = Tick(true, &updated);
  EXPECT_TRUE(updated);
  EXPECT_EQ(Halves(shown), std::make_pair(kBlue, kRed));
  EXPECT_EQ(source->ReadableVideoFrameCount(), 1);
  Tick(false, &updated);
  EXPECT_FALSE(updated);
  // Never more than four wait; the newest is what the next update would show after them.
  for (std::uint32_t c : {kGreen, kGreen, kGreen, kGreen, kRed})
    fake->Push(TStep::Frame, c);
  for (int i = 0; i < 5; ++i) {
    TEngineHold hold;
    EXPECT_TRUE(source->ScreenCapture());
  }
  EXPECT_EQ(source->ReadableVideoFrameCount(), 4);
  // Six captures since the start, over the milliseconds between the start and the query.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint32_t beforeQuery = TickCount();
  const float fps = source->VideoFPS();
  const std::uint32_t afterQuery = TickCount();
  EXPECT_GE(fps, 6000.0f / float(afterQuery - beforeStart) - 0.01f);
  EXPECT_LE(fps, 6000.0f / float(beforeQuery - afterStart) + 0.01f);
  EXPECT_EQ(source->VideoFPS(), 0.0f) << "the count starts again after a query";
}

class WgcSourceTest : public ScreenCaptureInputTest {
 protected:
  void SetUp() override {
    ScreenCaptureInputTest::SetUp();
    ASSERT_TRUE(IsWgcLoaded()) << "the stand-in WGC.dll is not in the search path";
  }
};

TEST_F(WgcSourceTest, ARedWindowShowsInTheViewAndNothingArrivesAfterStop) {
  TSolidWindow red(300, 200, 160, 100, RGB(255, 0, 0));
  ASSERT_NE(red.Handle(), nullptr);
  ASSERT_TRUE(source->Initialize_WGC(0, true));
  EXPECT_EQ(source->SrcType(), stWGC);
  EXPECT_TRUE(PumpUntil([&] { return PixelAt(Tick(false), 380, 250) == kRed; }, 30));
  EXPECT_NE(PixelAt(Tick(false), 200, 150), kRed);
  source->SetMouseCaptureInScreenCaptureMode(false);

  source->SetSrcType(stNone);
  const std::uint64_t arrived = source->ScreenCaptureInput().WGCFramesArrived();
  EXPECT_GT(arrived, 0u);
  Sleep(200);
  using TDeliver = std::int32_t (*)(std::int32_t);
  auto deliver = reinterpret_cast<TDeliver>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"WGC.dll"), "StandInDeliverLateFrame")));
  ASSERT_NE(deliver, nullptr);
  EXPECT_EQ(deliver(0), 1);
  EXPECT_EQ(source->ScreenCaptureInput().WGCFramesArrived(), arrived);
  EXPECT_EQ(Tick(false), Engine().BlackTexture());
}

TEST_F(WgcSourceTest, ASlotBeyondTheTableIsRefused) {
  EXPECT_FALSE(source->Initialize_WGC(kWgcSlots, false));
  EXPECT_EQ(source->SrcType(), stWGC);
  EXPECT_EQ(Tick(false)->Width(), Engine().BlackTexture()->Width());
  source->SetSrcType(stNone);
}

// Run by the entry without the library in the search path.
TEST_F(ScreenCaptureInputTest, WithoutTheCaptureLibraryTheKindStays) {
  ASSERT_FALSE(IsWgcLoaded());
  source->Initialize(0x00FF00u);
  EXPECT_FALSE(source->Initialize_WGC(0, false));
  EXPECT_EQ(source->SrcType(), stColor);

  // A settings record of the kind still sets it, and keeps its monitor and cursor flag for a later
  // start: saving writes the same record back.
  const TBytes record = Join({I32(stWGC), I32(1), {1}});
  TMemoryStream in(record);
  ASSERT_TRUE(source->LoadFromStream(&in, true, 0, false, false, u""));
  EXPECT_EQ(source->SrcType(), stWGC);
  EXPECT_EQ(source->ScreenCaptureMonIndex(), 1);
  EXPECT_TRUE(source->MouseCaptureInScreenCaptureMode());
  TMemoryStream out;
  ASSERT_TRUE(source->SaveToStream(&out));
  EXPECT_EQ(out.Bytes(), record);
}

}  // namespace
