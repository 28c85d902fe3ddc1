// The webcam kind under Wine: Wine has no camera, so a virtual camera of our own (a DirectShow
// source filter registered for this process under the video-input category) stands in and sends
// numbered pictures when asked.
#include "SourceTestSupport.h"

#include "TextEncoding.h"
#include "VelInputSource.h"
#include "VirtualCamera.h"
#include "WebCamInput.h"

#include <gmock/gmock.h>

namespace {

constexpr char16_t kCameraName[] = u"Vorlane Test Camera";
constexpr std::uint32_t kBlue = 0x0000FFu, kGreen = 0x00FF00u;

class WebCamInputTest : public TEngineSuite {
 protected:
  void SetUp() override {
    TEngineSuite::SetUp();
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    fComInitialized = hr == S_OK || hr == S_FALSE;
    camera = std::make_unique<TVirtualCamera>(kCameraName);
    ASSERT_TRUE(camera->Registered());
    source = std::make_unique<TVelInputSource>(&Engine());
    source->OnLog = [h = log.Handler()](const std::string& Line) { h(Utf8ToUtf16(Line)); };
  }
  void TearDown() override {
    source.reset();
    camera.reset();
    if (fComInitialized)
      CoUninitialize();
  }

  // The frame numbers of the waiting pictures, oldest first.
  std::vector<std::uint64_t> Waiting() {
    TVelLockGuard list(*source->FrameListLock());
    std::vector<std::uint64_t> numbers;
    for (int i = 0; i < source->ReadableVideoFrameCount(); ++i)
      numbers.push_back(source->WebCamInput().Stream(i)->FrameNumber);
    return numbers;
  }
  // One render tick: the texture update, then the picture's top-left pixel and its centre.
  std::pair<std::uint32_t, std::uint32_t> Tick(bool* Updated = nullptr) {
    TEngineHold hold;
    const bool updated = source->VideoTextureUpdate(false, false, 0, nullptr);
    if (Updated)
      *Updated = updated;
    TDelDX11TextureCore* shown = source->GetRGBTexture(0, 0, true);
    std::uint32_t corner = 0, centre = 0;
    shown->Capture(&corner, 4, TRect{0, 0, 1, 1}, false);
    const int x = int(shown->Width() / 2), y = int(shown->Height() / 2);
    shown->Capture(&centre, 4, TRect{x, y, x + 1, y + 1}, false);
    return {corner, centre};
  }

  TLogCollector log;
  std::unique_ptr<TVirtualCamera> camera;
  std::unique_ptr<TVelInputSource> source;

 private:
  bool fComInitialized = false;
};

TEST_F(WebCamInputTest, TheCameraIsFoundByNameAndItsPicturesArriveNumberedFromOne) {
  EXPECT_THAT(TWCamera::DeviceNames(), ::testing::Contains(std::u16string(kCameraName)));
  ASSERT_TRUE(source->Initialize_WebCam(kCameraName, false, 0));
  EXPECT_EQ(source->SrcType(), stWebCam);
  EXPECT_EQ(source->SourceName(), kCameraName);
  EXPECT_EQ(source->WebCam()->State(), csRunning);
  EXPECT_EQ(Tick().second & 0xFFFFFFu, 0u);  // black before the first picture

  const int before = camera->Delivered();
  ASSERT_TRUE(camera->Deliver(1, kBlue));
  EXPECT_EQ(Waiting(), std::vector<std::uint64_t>{1});
  bool updated = false;
  const auto [corner, centre] = Tick(&updated);
  EXPECT_TRUE(updated);
  EXPECT_EQ(centre, 0xFF000000u | kBlue);
  // The picture's top-left pixel carries its number: the picture is upright.
  EXPECT_EQ(corner, 0xFF000000u | std::uint32_t(before + 1));
  EXPECT_TRUE(Waiting().empty());
  Tick(&updated);
  EXPECT_FALSE(updated);

  // A fifth waiting picture drops the oldest.
  ASSERT_TRUE(camera->Deliver(5, kGreen));
  EXPECT_EQ(Waiting(), (std::vector<std::uint64_t>{3, 4, 5, 6}));
  EXPECT_EQ(Tick().second, 0xFF000000u | kGreen);
  EXPECT_EQ(Waiting(), (std::vector<std::uint64_t>{4, 5, 6}));

  // Leaving the kind stops the camera: nothing more arrives.
  source->SetSrcType(stNone);
  EXPECT_FALSE(camera->Deliver(1, kBlue));
  EXPECT_EQ(source->WebCam(), nullptr);
}

// Another camera chosen while one runs: the first one stops and the second one's pictures show.
TEST_F(WebCamInputTest, ASecondCameraReplacesTheFirst) {
  TVirtualCamera second(u"Vorlane Second Camera");
  ASSERT_TRUE(second.Registered());
  ASSERT_TRUE(source->Initialize_WebCam(kCameraName, false, 0));
  ASSERT_TRUE(camera->Deliver(1, kBlue));
  EXPECT_EQ(Tick().second, 0xFF000000u | kBlue);

  ASSERT_TRUE(source->Initialize_WebCam(u"Vorlane Second Camera", false, 0));
  EXPECT_EQ(source->SourceName(), u"Vorlane Second Camera");
  EXPECT_EQ(source->WebCamVideoDeviceName(), u"Vorlane Second Camera");
  EXPECT_EQ(source->WebCam()->State(), csRunning);
  EXPECT_FALSE(camera->Deliver(1, kBlue)) << "the first camera still runs";
  ASSERT_TRUE(second.Deliver(1, kGreen));
  EXPECT_EQ(Tick().second, 0xFF000000u | kGreen);
  source->SetSrcType(stNone);
}

TEST_F(WebCamInputTest, AnUnknownNameIsLoggedAndTheViewStaysBlack) {
  EXPECT_FALSE(source->Initialize_WebCam(u"No Such Camera", false, 0));
  EXPECT_EQ(log.Count(u"TVelInputSource : No Such Camera not found."), 1);
  EXPECT_EQ(source->SrcType(), stWebCam);
  EXPECT_EQ(Tick().second & 0xFFFFFFu, 0u);
}

TEST_F(WebCamInputTest, TheCustomDialogReplacesThePropertyPages) {
  int shown = 0;
  source->WebCamInput().OnShowCustomDlgForWebcam = [&](TObject*) { ++shown; };
  ASSERT_TRUE(source->Initialize_WebCam(kCameraName, true, 0));
  EXPECT_EQ(shown, 1);
}

TEST_F(WebCamInputTest, SoundComesFromTheDefaultWaveInDevice) {
  source->Initialize(0x0000FFu);
  EXPECT_FALSE(source->Initialize_WebCamAudio(-1, u"default"));
  ASSERT_TRUE(source->Initialize_WebCam(kCameraName, false, 0));
  const bool opened = source->Initialize_WebCamAudio(-1, u"default");
  EXPECT_EQ(opened, waveInGetNumDevs() > 0);
  EXPECT_EQ(source->WebCamAudioDeviceID(), -1);
  EXPECT_EQ(source->WebCamAudioDeviceName(), u"default");
  EXPECT_EQ(source->GetAudioBufferSize(), 192000);
  EXPECT_EQ(source->Audio().SampleRate(), 48000);
  EXPECT_EQ(source->Audio().Channels(), 2);
  EXPECT_EQ(source->WebCamInput().AudioIn()->Active(), opened);
  source->SetSrcType(stNone);
  EXPECT_FALSE(source->WebCamInput().AudioIn()->Active());
  EXPECT_TRUE(source->WebCamAudioDeviceName().empty());
}

}  // namespace
