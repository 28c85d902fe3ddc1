// The input source's settings record under Wine: each kind saved and loaded into a new source
// comes back as the same record and shows the same picture; refused records change nothing.
#include "SourceTestSupport.h"

#include "RecordBytes.h"
#include "TextEncoding.h"
#include "TextObjectList.h"
#include "VelInputSource.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

class VelInputSourceSettingsTest : public TEngineSuite {
 protected:
  // A source set up as the main window sets up its sixteen, logging into Log.
  static std::unique_ptr<TVelInputSource> ViewSource(TLogCollector* Log = nullptr) {
    auto src = std::make_unique<TVelInputSource>(&Engine());
    src->SetUseNDIProxy(true);
    src->SetSkipNDIInitialize(true);
    if (Log)
      src->OnLog = [h = Log->Handler()](const std::string& Line) { h(Utf8ToUtf16(Line)); };
    return src;
  }

  static TBytes Saved(TVelInputSource& Src) {
    TMemoryStream s;
    EXPECT_TRUE(Src.SaveToStream(&s));
    return s.Bytes();
  }

  static bool Load(TVelInputSource& Src, const TBytes& Record) {
    TMemoryStream s(Record);
    return Src.LoadFromStream(&s, true, 0, false, false, u"");
  }

  // The picture a render tick draws.
  static std::vector<std::uint32_t> Shown(TVelInputSource& Src) {
    TEngineHold hold;
    Src.VideoTextureUpdate(false, false, 0, nullptr);
    return DX11TestEngine::Read(*Src.GetRGBTexture(0, 0, true));
  }

  static fs::path Folder(const std::string& Name) {
    const fs::path folder = fs::current_path() / "settings-test" / Name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
  }

  static fs::path WritePNG(const fs::path& File, std::uint32_t Colour) {
    std::vector<std::uint32_t> pixels(16, Colour);
    TVelImage image(true);
    EXPECT_TRUE(image.Import(pixels.data(), 4, 4, int(pixels.size() * 4), false, false));
    EXPECT_TRUE(image.SaveToFile(File));
    return File;
  }
};

TEST_F(VelInputSourceSettingsTest, EveryKindComesBackTheSameAndShowsTheSamePicture) {
  const fs::path folder = Folder("kinds");
  const fs::path png = WritePNG(folder / "blue.png", 0xFF0000FF);
  WritePNG(folder / "red.png", 0xFFFF0000);
  std::ofstream(folder / "frames.txt", std::ios::binary) << "red.png\r\nblue.png\r\nFrameDuration=100000\r\n";
  constexpr int W = 16, H = 32;
  TTestSender sender("K5 settings " + UniqueTag());
  sender.StartStream(BarsPicture(W, H), W, H, 30);

  struct Case {
    TVelInputSourceType Kind;
    std::function<void(TVelInputSource&)> SetUp;
    bool Picture = false;  // shows more than black in this build
  };
  // Kinds whose components are not in this build start from a record of their values.
  auto fromRecord = [](TBytes Record) { return [Record](TVelInputSource& Src) { ASSERT_TRUE(Load(Src, Record)); }; };
  const Case cases[] = {
      {stNone, [](TVelInputSource&) {}},
      {stNDI, [&](TVelInputSource& Src) { ASSERT_TRUE(Src.Initialize(sender.Source(), true, true)); }, true},
      {stImage, [&](TVelInputSource& Src) { ASSERT_TRUE(Src.Initialize(png.u16string(), 0, false, u"", true)); }, true},
      {stColor, [](TVelInputSource& Src) { ASSERT_TRUE(Src.Initialize(0x00123456u)); }, true},
      {stVideo, fromRecord(Join({I32(stVideo), Wide(u"C:\\clips\\a.mp4")}))},
      {stDeckLink, fromRecord(Join({I32(stDeckLink), I32(3)}))},
      {stWebCam, fromRecord(Join({I32(stWebCam), Wide(u"USB Cam"), Wide(u"USB Mic")}))},
      {stScreenCapture, fromRecord(Join({I32(stScreenCapture), I32(0), {1}}))},
      {stWGC, fromRecord(Join({I32(stWGC), I32(0), {1}}))},
      {stText,
       [](TVelInputSource& Src) {
         Src.SetSrcType(stText);
         ASSERT_NE(Src.TextObjectList(), nullptr);
         Src.TextObjectList()->Add(u"On air");
       }},
      {stSequenceImages,
       [&](TVelInputSource& Src) { ASSERT_TRUE(Src.Initialize_SequenceImages((folder / "frames.txt").u16string())); },
       true},
      {stSRT, fromRecord(Join({I32(stSRT), I32(9000)}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TVelInputSource::KindName(c.Kind));
    auto first = ViewSource();
    c.SetUp(*first);
    ASSERT_EQ(first->SrcType(), c.Kind);
    auto black = [](const std::vector<std::uint32_t>& Px) {
      return std::all_of(Px.begin(), Px.end(), [](std::uint32_t p) { return (p & 0xFFFFFFu) == 0; });
    };
    std::vector<std::uint32_t> picture;
    ASSERT_TRUE(WaitUntil([&] {
      picture = Shown(*first);
      return !picture.empty() && black(picture) != c.Picture;
    }));
    const TBytes record = Saved(*first);
    ASSERT_EQ(TBytes(record.begin(), record.begin() + 4), I32(c.Kind));

    auto second = ViewSource();
    ASSERT_TRUE(Load(*second, record));
    EXPECT_EQ(second->SrcType(), c.Kind);
    EXPECT_EQ(Saved(*second), record);
    // Pictures of NDI sources and image sequences arrive on their own time.
    EXPECT_TRUE(WaitUntil([&] { return Shown(*second) == picture; }));
  }
  sender.StopStream();
}

TEST_F(VelInputSourceSettingsTest, ValuesOfEachKindAreInPlaceAfterLoading) {
  auto src = ViewSource();
  ASSERT_TRUE(Load(*src, Join({I32(stSRT), I32(9000)})));
  EXPECT_EQ(src->SRTPortNumber(), 9000);
  ASSERT_TRUE(Load(*src, Join({I32(stDeckLink), I32(2)})));
  EXPECT_EQ(src->SRTPortNumber(), 0);  // left with the SRT kind
  EXPECT_EQ(src->DeckLinkDeviceNum(), 2);
  ASSERT_TRUE(Load(*src, Join({I32(stScreenCapture), I32(0), {1}})));
  EXPECT_EQ(src->SrcType(), stScreenCapture);
  EXPECT_EQ(src->ScreenCaptureMonIndex(), 0);
  EXPECT_TRUE(src->MouseCaptureInScreenCaptureMode());
  ASSERT_TRUE(Load(*src, Join({I32(stWebCam), Wide(u"Cam"), Wide(u"Mic")})));
  EXPECT_EQ(src->WebCamVideoDeviceName(), u"Cam");
  EXPECT_EQ(src->WebCamAudioDeviceName(), u"Mic");
  ASSERT_TRUE(Load(*src, Join({I32(stColor), I32(0x00FF0000)})));
  EXPECT_EQ(src->SrcColor(), 0x00FF0000u);
  EXPECT_EQ(Shown(*src), std::vector<std::uint32_t>{0xFF0000FFu});
}

// Without the file and device names a video record only switches the kind and leaves the name
// unread; an NDI record with NDIInitSkip only records the source.
TEST_F(VelInputSourceSettingsTest, WhatTheLoadingFlagsLeaveOut) {
  auto src = ViewSource();
  const TBytes video = Join({I32(stVideo), Wide(u"C:\\a.mp4")});
  TMemoryStream s(video);
  ASSERT_TRUE(src->LoadFromStream(&s, false, 0, false, false, u""));
  EXPECT_EQ(src->SrcType(), stVideo);
  EXPECT_EQ(src->MediaFileName(), u"");
  EXPECT_EQ(s.Position(), 4);

  TNDISource source;
  source.Name = "HOST (Cam 1)";
  source.Url = "127.0.0.1:1";
  auto ndi = ViewSource();
  ASSERT_TRUE(ndi->Initialize(source, true, true));
  TMemoryStream record;
  ASSERT_TRUE(ndi->SaveToStream(&record));
  record.SetPosition(0);
  auto again = ViewSource();
  ASSERT_TRUE(again->LoadFromStream(&record, true, 0, false, true, u""));
  EXPECT_EQ(again->NDISource(), source);
  EXPECT_FALSE(again->NDI_Proxy()->Ready());  // not started
}

TEST_F(VelInputSourceSettingsTest, RefusedRecordsChangeNothing) {
  TLogCollector log;
  auto src = ViewSource(&log);
  ASSERT_TRUE(src->Initialize(0x000000FFu));
  const TBytes cut = {3, 0, 0, 0, 0x56, 0x34};
  const TBytes lying = Join({I32(stImage), I32(0x7FFFFFFF), {'a', 0}});
  const TBytes unknown = I32(12);
  for (const TBytes& record : {cut, lying, unknown}) {
    EXPECT_FALSE(Load(*src, record));
    EXPECT_EQ(src->SrcType(), stColor);
    EXPECT_EQ(src->SrcColor(), 0x000000FFu);
    EXPECT_EQ(Shown(*src), std::vector<std::uint32_t>{0xFFFF0000u});
  }
  EXPECT_EQ(log.Count(u"the settings record is cut short or damaged."), 3);
  EXPECT_FALSE(src->LoadFromStream(nullptr, true, 0, false, false, u""));
  EXPECT_FALSE(src->SaveToStream(nullptr));
}

}  // namespace
