// The input source's media-file kind under Wine with the cross-built FFmpeg (bin/LibAV) and media
// made by Debian's ffmpeg (bin/testmedia): loading the libraries, a clip through the frame list and
// the ring, each kind of file by its name, looping, transport and the play list's rules.
#include "SourceTestSupport.h"

#include "Fnc.h"
#include "ReferencePictures.h"
#include "TextEncoding.h"
#include "VelInputSource.h"
#include "VelInputSourceMedia.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kScreen = 1;  // any window handle: the player draws nothing

std::u16string TestMedia(const char16_t* Name) { return GetAppPath() + u"testmedia\\" + Name; }

// A folder of this test's own, emptied first.
fs::path Folder(const std::string& Name) {
  const fs::path folder = fs::current_path() / "media-test" / Name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

class VelInputSourceMediaTest : public TEngineSuite {
 protected:
  std::unique_ptr<TVelInputSource> Source() {
    auto src = std::make_unique<TVelInputSource>(&Engine());
    src->OnLog = [h = fLog.Handler()](const std::string& Line) { h(Utf8ToUtf16(Line)); };
    return src;
  }

  // States reported through OnVideoState, recorded from the player's thread.
  void RecordStates(TVelInputSource& Src) {
    Src.Media()->OnVideoState = [this](TVelInputSource*, TPlayState State) {
      std::lock_guard<std::mutex> hold(fStatesLock);
      fStates.push_back(State);
    };
  }
  int StateCount(TPlayState State) {
    std::lock_guard<std::mutex> hold(fStatesLock);
    return int(std::count(fStates.begin(), fStates.end(), State));
  }

  // One render tick; the picture read back, and its frame number.
  static std::vector<std::uint32_t> Tick(TVelInputSource& Src, std::uint64_t* FrameNumber = nullptr) {
    TEngineHold hold;
    Src.VideoTextureUpdate(false, false, 0, nullptr);
    TDelDX11TextureCore* shown = Src.GetRGBTexture(0, 0, true);
    if (FrameNumber)
      *FrameNumber = shown->FrameNumber;
    return DX11TestEngine::Read(*shown);
  }
  static bool Black(const std::vector<std::uint32_t>& Px) {
    return std::all_of(Px.begin(), Px.end(), [](std::uint32_t p) { return (p & 0xFFFFFF) == 0; });
  }

  // Waits for the open's outcome.
  bool Opened(const std::u16string& File) {
    return WaitUntil([&] { return fLog.Count(File + u" open succeeded.") > 0; });
  }

  TLogCollector fLog;
  std::mutex fStatesLock;
  std::vector<TPlayState> fStates;
};

TEST_F(VelInputSourceMediaTest, LibrariesFromTheGivenFolderElseLibAVElseNone) {
  const fs::path emptyA = Folder("no-libs-a"), emptyB = Folder("no-libs-b");
  const std::u16string libav = GetAppPath() + u"LibAV";
  struct Case {
    const char* Name;
    std::u16string AVLibPath, Fallback;
    bool Loaded;
  };
  const Case cases[] = {
      {"the given folder", libav, emptyB.u16string(), true},
      {"LibAV beside the program", u"", u"LibAV", true},
      {"the given folder empty, then LibAV", emptyA.u16string(), u"LibAV", true},
      {"neither", emptyA.u16string(), emptyB.u16string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVelSourceMedia::SetFallbackAVLibFolder(c.Fallback);
    TLogCollector log;
    auto src = std::make_unique<TVelInputSource>(&Engine());
    src->OnLog = [h = log.Handler()](const std::string& Line) { h(Utf8ToUtf16(Line)); };
    const bool opened = src->Initialize(TestMedia(u"clip2s.mp4"), kScreen, false, c.AVLibPath, false);
    EXPECT_EQ(src->SrcType(), stVideo);
    ASSERT_NE(src->Media()->VideoPlayer(), nullptr);
    EXPECT_EQ(src->Media()->VideoPlayer()->AVLibLoaded(), c.Loaded);
    EXPECT_EQ(opened, c.Loaded);
    EXPECT_EQ(log.Count(u"TVelInputSource : LoadAVLib() failed."), c.Loaded ? 0 : 1);
    EXPECT_EQ(log.Count(u"fSrc_Video.TryOpen() error."), c.Loaded ? 0 : 1);
    // Without the libraries there is no ring either.
    EXPECT_EQ(src->GetAudioBufferSize(), c.Loaded ? 192000 : 0);
  }
  TVelSourceMedia::SetFallbackAVLibFolder(u"LibAV");
}

TEST_F(VelInputSourceMediaTest, AClipPlaysIntoTheFrameListAndTheRingToItsEnd) {
  auto src = Source();
  RecordStates(*src);
  const std::u16string clip = TestMedia(u"clip2s.mp4");
  ASSERT_TRUE(src->Initialize(clip, kScreen, false, u"", false));
  EXPECT_EQ(fLog.Count(u"TVelInputSource : fSrc_Video.Open - " + clip), 1);
  EXPECT_EQ(src->Media()->VideoPlayState(), psPlay);  // while opening
  // The first picture the hook hands over is number 1.
  ASSERT_TRUE(WaitUntil([&] { return src->ReadableVideoFrameCount() > 0; }));
  {
    TVelLockGuard list(*src->FrameListLock());
    EXPECT_EQ(src->VideoBitmap(0)->FrameNumber, 1u);
    EXPECT_EQ(src->VideoBitmap(0)->Width(), 320);
  }
  EXPECT_TRUE(Opened(clip));
  EXPECT_NEAR(double(src->Media()->VideoDuration()), 2000000.0, 100000.0);
  // Ticks show the pictures: picture n is the clip's picture n - 1 as Debian's ffmpeg decodes it,
  // every channel within 6 steps (rounding apart). The sound arrives at 48 kHz in stereo with the
  // tone's level.
  const std::vector<TReferencePicture> clipPictures =
      ReadReferencePictures(fs::path(TestMedia(u"clip2s.bgra")), 320, 240);
  ASSERT_EQ(clipPictures.size(), 50u);
  float level = -1000;
  int pictures = 0;
  TPictureDistance farthest;
  ASSERT_TRUE(WaitUntil([&] {
    std::uint64_t number = 0;
    const std::vector<std::uint32_t> shown = Tick(*src, &number);
    if (number >= 1 && number <= clipPictures.size() && shown.size() == 320u * 240u) {
      const TPictureDistance d = PictureDistance(shown.data(), 320, clipPictures[number - 1]);
      farthest.Worst = std::max(farthest.Worst, d.Worst);
      farthest.Mean = std::max(farthest.Mean, d.Mean);
      ++pictures;
    }
    TVector2 db{};
    src->AudioReadFlush(src->GetAudioReadableSize(), 1, &db);
    level = std::max(level, std::min(db.x, db.y));
    return StateCount(psEnd) > 0;
  }));
  EXPECT_GT(pictures, 0);
  EXPECT_LE(farthest.Worst, 6);
  EXPECT_LE(farthest.Mean, 1.0);
  EXPECT_GT(level, -30.0f);
  EXPECT_EQ(src->Audio().SampleRate(), 48000);
  EXPECT_EQ(src->Audio().Channels(), 2);
  EXPECT_GT(src->Media()->GetPlayTimeSec(), 1.5);
  EXPECT_LE(src->Media()->VideoPosition(), src->Media()->VideoDuration());
  EXPECT_EQ(src->MaxAudioVolume(), 128);
  EXPECT_EQ(src->AudioVolume(), 128);
}

TEST_F(VelInputSourceMediaTest, EachKindOfFileByItsName) {
  const fs::path folder = Folder("kinds");
  std::ofstream(folder / "sound.flac") << "not played";
  struct Case {
    const char* Name;
    std::u16string File;
    std::uint64_t Screen;
    bool Result;
    TVelInputSourceType Kind;
    const char16_t* Log;  // a line the open writes, or null
  };
  const Case cases[] = {
      {"a video", TestMedia(u"clip2s.mp4"), kScreen, true, stVideo, u" open succeeded."},
      {"mp3: sound only", TestMedia(u"tone.mp3"), kScreen, true, stVideo, u" open succeeded."},
      {"flac: refused", (folder / "sound.flac").u16string(), kScreen, false, stNone, nullptr},
      {"no media inside", TestMedia(u"notmedia.mp4"), kScreen, true, stVideo, u" open failed."},
      {"a GIF: an image source", TestMedia(u"anim.gif"), kScreen, true, stImage, nullptr},
      {"a video without a window", TestMedia(u"clip2s.mp4"), 0, false, stNone, u"File Open Failed - "},
      {"a missing file", (folder / "missing.mp4").u16string(), kScreen, false, stNone, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogCollector log;
    auto src = std::make_unique<TVelInputSource>(&Engine());
    src->OnLog = [h = log.Handler()](const std::string& Line) { h(Utf8ToUtf16(Line)); };
    EXPECT_EQ(src->Initialize(c.File, c.Screen, false, u"", false), c.Result);
    EXPECT_EQ(src->SrcType(), c.Kind);
    if (c.Log) {
      EXPECT_TRUE(WaitUntil([&] { return log.Count(c.Log) > 0; }));
    }
  }
  // The sound of an mp3 goes into the ring; it has no picture to show.
  auto src = Source();
  ASSERT_TRUE(src->Initialize(TestMedia(u"tone.mp3"), kScreen, false, u"", false));
  EXPECT_TRUE(src->AudioOnly());
  EXPECT_TRUE(WaitUntil([&] { return src->GetAudioReadableSize() > 48000; }));
  EXPECT_TRUE(Black(Tick(*src)));
  // A GIF's frames become animation textures.
  ASSERT_TRUE(src->Initialize(TestMedia(u"anim.gif"), kScreen, false, u"", false));
  EXPECT_GT(src->AnimCount(), 1);
  EXPECT_FALSE(src->AudioOnly());
}

// One file (or a list of one) loops when VideoLoop is on; a list of two never loops a single file.
TEST_F(VelInputSourceMediaTest, LoopsWithOneListEntryButNotWithTwo) {
  const fs::path folder = Folder("loop");
  for (const char* name : {"a.mp4", "b.mp4"})
    fs::copy_file(fs::path(TestMedia(u"clip2s.mp4")), folder / name);
  for (int entries : {1, 2}) {
    SCOPED_TRACE(entries);
    auto src = Source();
    RecordStates(*src);
    src->Media()->SetVideoLoop(true);
    std::vector<std::u16string> list = {(folder / "a.mp4").u16string()};
    if (entries == 2)
      list.push_back((folder / "b.mp4").u16string());
    ASSERT_TRUE(src->Initialize(list, kScreen, false, u""));
    EXPECT_EQ(src->Media()->MediaFileCount(), entries);
    EXPECT_EQ(src->Media()->VideoPlayer()->RepeatType(), entries == 1 ? rtLoop : rtNone);
    ASSERT_TRUE(Opened(list[0]));
    // Near the end: a loop starts over, a list of two ends.
    src->Media()->SetVideoPosition(1700000);
    if (entries == 2) {
      EXPECT_TRUE(WaitUntil([&] { return StateCount(psEnd) > 0; }));
      continue;
    }
    EXPECT_TRUE(WaitUntil([&] { return src->Media()->VideoPosition() >= 1700000; }));
    EXPECT_TRUE(WaitUntil([&] { return src->Media()->VideoPosition() < 500000; }));
    EXPECT_EQ(StateCount(psEnd), 0);
  }
}

TEST_F(VelInputSourceMediaTest, TransportStopPlayAndPlayAfterTheEnd) {
  auto src = Source();
  RecordStates(*src);
  const std::u16string clip = TestMedia(u"clip2s.mp4");
  ASSERT_TRUE(src->Initialize(clip, kScreen, false, u"", false));
  ASSERT_TRUE(Opened(clip));
  ASSERT_TRUE(WaitUntil([&] { return src->Media()->VideoPosition() > 200000; }));
  EXPECT_TRUE(src->Media()->VideoPause());
  EXPECT_TRUE(WaitUntil([&] { return src->Media()->VideoPlayState() == psPause; }));
  EXPECT_TRUE(src->Media()->VideoPlay());
  EXPECT_TRUE(WaitUntil([&] { return src->Media()->VideoPlayState() == psResume || src->Media()->VideoPlayState() == psPlay; }));
  // Stopped, play starts from the beginning and reports psPlay itself.
  EXPECT_TRUE(src->Media()->VideoStop(true));
  EXPECT_EQ(src->Media()->VideoPlayState(), psStop);
  const int plays = StateCount(psPlay);
  EXPECT_TRUE(src->Media()->VideoPlay());
  EXPECT_GT(StateCount(psPlay), plays);
  EXPECT_TRUE(WaitUntil([&] { return src->Media()->VideoPosition() < 300000; }));
  // At the end, play seeks to the start and plays on.
  src->Media()->SetVideoPosition(1800000);
  ASSERT_TRUE(WaitUntil([&] { return StateCount(psEnd) > 0; }));
  EXPECT_TRUE(src->Media()->VideoPlay());
  EXPECT_TRUE(WaitUntil([&] { return src->Media()->VideoPosition() < 300000; }));
  EXPECT_TRUE(src->Media()->VideoRewind());
  EXPECT_EQ(fLog.Count(u"error."), 0);
}

// The play list's rules on four copies of the clip: which entry plays after a deletion or an
// exchange, and what the index reads.
TEST_F(VelInputSourceMediaTest, PlayListRules) {
  const fs::path folder = Folder("list");
  std::vector<std::u16string> files;
  for (const char* name : {"clip1.mp4", "clip2.mp4", "clip3.mp4", "clip10.mp4"}) {
    fs::copy_file(fs::path(TestMedia(u"clip2s.mp4")), folder / name);
    files.push_back((folder / name).u16string());
  }
  struct Case {
    const char* Name;
    int Entries;  // the first ones of files
    int Playing;
    std::function<bool(TVelSourceMedia&)> Change;
    bool Result;
    int Index;        // afterwards
    int PlayingFile;  // index into files of the file playing afterwards, -1 for none
  };
  const Case cases[] = {
      {"delete the playing entry 2 of 3: the third plays", 3, 1,
       [](TVelSourceMedia& M) { return M.DelMediaFile(1, false); }, true, 1, 2},
      {"delete the playing last entry: wraps to the first", 3, 2,
       [](TVelSourceMedia& M) { return M.DelMediaFile(2, false); }, true, 0, 0},
      {"delete the only entry: stopped", 1, 0, [](TVelSourceMedia& M) { return M.DelMediaFile(0, false); }, true, -1,
       -1},
      {"delete entry 0 while entry 2 plays: it plays on at 1", 3, 2,
       [](TVelSourceMedia& M) { return M.DelMediaFile(0, false); }, true, 1, 2},
      {"delete outside the list", 3, 0, [](TVelSourceMedia& M) { return M.DelMediaFile(3, false); }, false, 0, 0},
      {"exchange 0 and 3 while 3 plays", 4, 3, [](TVelSourceMedia& M) { return M.MediaFileExchange(0, 3); }, true, 0,
       3},
      {"exchange an entry with itself", 4, 1, [](TVelSourceMedia& M) { return M.MediaFileExchange(1, 1); }, false, 1,
       1},
      {"index outside the list: stopped", 4, 1,
       [](TVelSourceMedia& M) {
         M.SetMediaFileIndex(7);
         return true;
       },
       true, -1, -1},
      {"clear", 4, 1,
       [](TVelSourceMedia& M) {
         M.ClearMediaFiles();
         return M.MediaFileCount() == 0;
       },
       true, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto src = Source();
    // Given in another order: the list is sorted naturally (clip10 last).
    std::vector<std::u16string> given(files.begin(), files.begin() + c.Entries);
    std::reverse(given.begin(), given.end());
    ASSERT_TRUE(src->Initialize(given, kScreen, false, u""));
    ASSERT_EQ(src->Media()->MediaFileNames(), std::vector<std::u16string>(files.begin(), files.begin() + c.Entries));
    src->Media()->SetMediaFileIndex(c.Playing);
    ASSERT_EQ(src->MediaFileName(), files[std::size_t(c.Playing)]);
    EXPECT_EQ(c.Change(*src->Media()), c.Result);
    EXPECT_EQ(src->Media()->MediaFileIndex(), c.Index);
    EXPECT_EQ(src->MediaFileName(), c.PlayingFile < 0 ? u"" : files[std::size_t(c.PlayingFile)]);
    if (c.Index < 0) {
      EXPECT_TRUE(WaitUntil([&] { return src->Media()->VideoPlayState() == psStop; }));
      EXPECT_TRUE(Black(Tick(*src)));
    }
  }
}

TEST_F(VelInputSourceMediaTest, AListOpensItsFirstPlayableEntry) {
  const fs::path folder = Folder("first-playable");
  const std::u16string missing = (folder / "a-missing.mp4").u16string(), clip = (folder / "b-clip.mp4").u16string();
  fs::copy_file(fs::path(TestMedia(u"clip2s.mp4")), fs::path(clip));
  auto src = Source();
  EXPECT_FALSE(src->Initialize(std::vector<std::u16string>{}, kScreen, false, u""));
  ASSERT_TRUE(src->Initialize(std::vector<std::u16string>{clip, missing}, kScreen, false, u""));
  EXPECT_EQ(fLog.Count(u" is Invalid file."), 1);
  EXPECT_EQ(fLog.Count(missing + u" is Invalid file."), 1);
  EXPECT_EQ(src->MediaFileName(), clip);
  EXPECT_EQ(src->Media()->MediaFileIndex(), 0);
  EXPECT_TRUE(Opened(clip));
  // A list with nothing playable.
  EXPECT_FALSE(src->Initialize(std::vector<std::u16string>{missing}, kScreen, false, u""));
  EXPECT_EQ(fLog.Count(u"Initialize() failed."), 1);
}

}  // namespace
