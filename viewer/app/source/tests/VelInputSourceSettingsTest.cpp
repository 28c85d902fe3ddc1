// The input source's settings record under Wine: each kind saved and loaded into a new source
// comes back as the same record and shows the same picture; refused records change nothing.
#include "SourceTestSupport.h"

#include "RecordBytes.h"
#include "TextEncoding.h"
#include "TextObjectList.h"
#include "VelInputSource.h"
#include "VelInputSourceMedia.h"
#include "VelInputSourceSRT.h"
#include "VirtualCamera.h"
#include "WebCamInput.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

constexpr char16_t kCameraName[] = u"Vorlane Settings Camera";

// The camera a webcam record names is a virtual one of this process. SRT records find no receiver
// library, so nothing listens on their ports.
class VelInputSourceSettingsTest : public TEngineSuite {
 protected:
  void SetUp() override {
    TEngineSuite::SetUp();
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    fComInitialized = hr == S_OK || hr == S_FALSE;
    fCamera = std::make_unique<TVirtualCamera>(kCameraName);
    ASSERT_TRUE(fCamera->Registered());
    TVelSourceSRT::SetLibraryFolder(Folder("no-srt-library").u16string() + u"\\");
  }
  void TearDown() override {
    TVelSourceSRT::SetLibraryFolder(u"");
    fCamera.reset();
    if (fComInitialized)
      CoUninitialize();
  }

  // A source set up as the main window sets up its sixteen, logging into Log. The webcam's
  // settings dialogs are counted in Dialogs instead of shown.
  static std::unique_ptr<TVelInputSource> ViewSource(TLogCollector* Log = nullptr, int* Dialogs = nullptr) {
    auto src = std::make_unique<TVelInputSource>(&Engine());
    src->SetUseNDIProxy(true);
    src->SetSkipNDIInitialize(true);
    if (Log)
      src->OnLog = [h = Log->Handler()](const std::string& Line) { h(Utf8ToUtf16(Line)); };
    src->WebCamInput().OnShowCustomDlgForWebcam = [Dialogs](TObject*) {
      if (Dialogs)
        ++*Dialogs;
    };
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

 private:
  bool fComInitialized = false;
  std::unique_ptr<TVirtualCamera> fCamera;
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
  // Kinds that show black here start from a record of their values.
  auto fromRecord = [](TBytes Record) { return [Record](TVelInputSource& Src) { ASSERT_TRUE(Load(Src, Record)); }; };
  const Case cases[] = {
      {stNone, [](TVelInputSource&) {}},
      {stNDI, [&](TVelInputSource& Src) { ASSERT_TRUE(Src.Initialize(sender.Source(), true, true)); }, true},
      {stImage, [&](TVelInputSource& Src) { ASSERT_TRUE(Src.Initialize(png.u16string(), 0, false, u"", true)); }, true},
      {stColor, [](TVelInputSource& Src) { ASSERT_TRUE(Src.Initialize(0x00123456u)); }, true},
      {stVideo, fromRecord(Join({I32(stVideo), Wide(u"C:\\clips\\a.mp4")}))},
      {stDeckLink, fromRecord(Join({I32(stDeckLink), I32(3)}))},
      {stWebCam, fromRecord(Join({I32(stWebCam), Wide(kCameraName), Wide(u"USB Mic")}))},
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
  TLogCollector log;
  int dialogs = 0;
  auto src = ViewSource(&log, &dialogs);
  ASSERT_TRUE(Load(*src, Join({I32(stSRT), I32(9000)})));
  EXPECT_EQ(src->SRTPortNumber(), 9000);
  // A record of another port moves a listening source there.
  ASSERT_TRUE(Load(*src, Join({I32(stSRT), I32(9001)})));
  EXPECT_EQ(src->SrcType(), stSRT);
  EXPECT_EQ(src->SRTPortNumber(), 9001);
  EXPECT_EQ(src->SourceName(), u"SRT:9001");
  ASSERT_TRUE(Load(*src, Join({I32(stDeckLink), I32(2)})));
  EXPECT_EQ(src->SRTPortNumber(), 0);  // left with the SRT kind
  EXPECT_EQ(src->DeckLinkDeviceNum(), 2);
  ASSERT_TRUE(Load(*src, Join({I32(stScreenCapture), I32(0), {1}})));
  EXPECT_EQ(src->SrcType(), stScreenCapture);
  EXPECT_EQ(src->ScreenCaptureMonIndex(), 0);
  EXPECT_TRUE(src->MouseCaptureInScreenCaptureMode());

  // The webcam opens by its name with its settings dialog, then its sound by the name given.
  ASSERT_TRUE(Load(*src, Join({I32(stWebCam), Wide(kCameraName), Wide(u"Mic")})));
  EXPECT_EQ(src->WebCamVideoDeviceName(), kCameraName);
  EXPECT_EQ(src->WebCamAudioDeviceName(), u"Mic");
  EXPECT_EQ(dialogs, 1);
  // A camera that is not there: the kind stays, its sound is not opened.
  auto other = ViewSource(&log, &dialogs);
  ASSERT_TRUE(Load(*other, Join({I32(stWebCam), Wide(u"No Such Camera"), Wide(u"Mic")})));
  EXPECT_EQ(other->SrcType(), stWebCam);
  EXPECT_EQ(other->WebCamVideoDeviceName(), u"No Such Camera");
  EXPECT_EQ(other->WebCamAudioDeviceName(), u"");
  EXPECT_EQ(log.Count(u"No Such Camera not found."), 1);
  EXPECT_EQ(dialogs, 1);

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

  // A webcam record read so empties the device names a camera of the kind had.
  auto cam = ViewSource();
  const TBytes webcam = Join({I32(stWebCam), Wide(kCameraName), Wide(u"Mic")});
  ASSERT_TRUE(Load(*cam, webcam));
  ASSERT_EQ(cam->WebCamVideoDeviceName(), kCameraName);
  TMemoryStream unnamed(webcam);
  ASSERT_TRUE(cam->LoadFromStream(&unnamed, false, 0, false, false, u""));
  EXPECT_EQ(cam->SrcType(), stWebCam);
  EXPECT_EQ(cam->WebCamVideoDeviceName(), u"");
  EXPECT_EQ(cam->WebCamAudioDeviceName(), u"");
  EXPECT_EQ(unnamed.Position(), 4);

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

// The play list's text form on a source: read without opening anything, written back in the
// encoding it came in, the old file kept as the backup.
TEST_F(VelInputSourceSettingsTest, PlayListFilesRoundTripThroughTheSource) {
  const fs::path folder = Folder("play-list");
  const fs::path png = WritePNG(folder / "blue.png", 0xFF0000FF);
  const std::u16string names[] = {png.u16string(), u"C:\\clips\\b.mp4", u"C:\\clips\\\u00e9t\u00e9.mp4"};
  // UTF-16LE with its byte-order mark, CR LF after each name.
  TBytes text = {0xFF, 0xFE};
  for (const std::u16string& name : names)
    for (char16_t c : name + u"\r\n")
      text.insert(text.end(), {std::uint8_t(c & 0xFF), std::uint8_t(c >> 8)});
  const fs::path list = folder / "list.txt";
  std::ofstream(list, std::ios::binary).write(reinterpret_cast<const char*>(text.data()), std::streamsize(text.size()));
  auto read = [](const fs::path& File) {
    std::ifstream in(File, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), {});
  };

  TLogCollector log;
  auto src = ViewSource(&log);
  std::vector<TMediaFileEntry> handed{{u"kept", nullptr}};
  EXPECT_FALSE(src->Media()->GetMediaFileList(handed)) << "no list yet";
  EXPECT_FALSE(src->SaveMediaFileList((folder / "none.txt").u16string())) << "no list yet";
  EXPECT_FALSE(src->LoadMediaFileList((folder / "missing.txt").u16string()));
  ASSERT_TRUE(src->LoadMediaFileList(list.u16string()));
  TVelSourceMedia& media = *src->Media();
  EXPECT_EQ(media.MediaFileNames(), std::vector<std::u16string>(std::begin(names), std::end(names)));
  EXPECT_EQ(media.MediaFileIndex(), 0);
  EXPECT_EQ(src->MediaFileName(), list.u16string());
  EXPECT_EQ(src->SrcType(), stNone) << "nothing opened";
  EXPECT_NE(media.Thumbnail(0), nullptr) << "the image's thumbnail";
  // Handed out behind what the target holds, each entry with the list's own thumbnail.
  ASSERT_TRUE(media.GetMediaFileList(handed));
  ASSERT_EQ(handed.size(), 1 + std::size(names));
  EXPECT_EQ(handed[0].Name, u"kept");
  for (int i = 0; i < int(std::size(names)); ++i) {
    EXPECT_EQ(handed[std::size_t(i) + 1].Name, names[i]);
    EXPECT_EQ(handed[std::size_t(i) + 1].Thumbnail, media.Thumbnail(i));
  }

  // Saved twice under one name: the second save keeps the first file as the backup.
  const fs::path copy = folder / "copy.lst";
  ASSERT_TRUE(src->SaveMediaFileList(copy.u16string()));
  EXPECT_EQ(read(copy), text);
  EXPECT_FALSE(fs::exists(folder / "copy.~lst"));
  media.DelMediaFile(2, false);
  ASSERT_TRUE(src->SaveMediaFileList(copy.u16string()));
  EXPECT_EQ(read(folder / "copy.~lst"), text);
  EXPECT_EQ(read(copy), TBytes(text.begin(), text.end() - std::ptrdiff_t((names[2].size() + 2) * 2)));

  // The stream forms carry the same text; reading one into a list there empties it first.
  TMemoryStream saved;
  ASSERT_TRUE(src->SaveMediaFileList(&saved));
  EXPECT_EQ(saved.Bytes(), read(copy));
  TMemoryStream original(text);
  ASSERT_TRUE(src->LoadMediaFileList(&original));
  EXPECT_EQ(media.MediaFileCount(), 3);
  EXPECT_EQ(media.MediaFileIndex(), -1) << "emptying the old list stopped it";
  EXPECT_FALSE(src->LoadMediaFileList(static_cast<TStream*>(nullptr)));
  EXPECT_FALSE(src->SaveMediaFileList(static_cast<TStream*>(nullptr)));

  // A video record plays the list's first entry in place of its own name (here refused: no
  // screen handle).
  ASSERT_TRUE(Load(*src, Join({I32(stVideo), Wide(u"C:\\other.mp4")})));
  EXPECT_EQ(src->MediaFileName(), names[0]);
}

}  // namespace
