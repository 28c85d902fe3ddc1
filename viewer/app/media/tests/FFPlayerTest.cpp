// The media player on the cross-built FFmpeg DLLs (bin/LibAV) with media made by Debian's ffmpeg.
#include "FFPlayer.h"

#include "Fnc.h"
#include "MainThreadSync.h"
#include "ReferencePictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::u16string Media(const char16_t* Name) { return GetAppPath() + u"testmedia\\" + Name; }

// Every picture of clip2s.mp4 as Debian's ffmpeg decodes it.
const std::vector<TReferencePicture>& ClipPictures() {
  static const std::vector<TReferencePicture> pictures =
      ReadReferencePictures(std::filesystem::path(Media(u"clip2s.bgra")), 320, 240);
  return pictures;
}

// Records what a player reports, from the player's thread.
struct TRecorder {
  std::mutex M;
  std::condition_variable Changed;
  std::vector<TPlayState> States;
  std::vector<std::int64_t> VideoPTS;
  int VideoWidth = 0, VideoHeight = 0;
  // How far the pictures are from Debian's ffmpeg's of the same time in the clip (clip2s.mp4 only).
  int PicturesCompared = 0;
  TPictureDistance Farthest;
  std::int64_t AudioBytes = 0;
  int AudioRate = 0, AudioChannels = 0;
  int Peak = 0;
  std::int64_t Duration = -1;
  int OpenWidth = -1;
  bool OpenFailed = false;

  void Attach(TFFPlayer& P) {
    P.TriggerEventInMainThread = false;
    P.VideoHook = true;
    P.AudioHook = true;
    P.OnState = [this](TFFPlayer*, TPlayState S) { Note([&] { States.push_back(S); }); };
    P.OnFileOpen = [this](TFFPlayer*, std::int64_t D, int W, int, int&, int&) {
      Note([&] {
        Duration = D;
        OpenWidth = W;
      });
    };
    P.OnOpenFailed = [this](TFFPlayer*) { Note([&] { OpenFailed = true; }); };
    P.OnVideoHook = [this](TFFPlayer*, TBitmap* B, std::int64_t PTS, bool& Update) {
      Update = false;
      Note([&] {
        VideoPTS.push_back(PTS);
        VideoWidth = B->Width();
        VideoHeight = B->Height();
        const std::size_t index = std::size_t((PTS + 20000) / 40000);  // 25 pictures a second
        if (index < ClipPictures().size() && B->Width() == 320 && B->Height() == 240) {
          const TPictureDistance d = PictureDistance(reinterpret_cast<const std::uint32_t*>(B->ScanLine(0)),
                                                     B->RowPitch() / 4, ClipPictures()[index]);
          ++PicturesCompared;
          Farthest.Worst = std::max(Farthest.Worst, d.Worst);
          Farthest.Mean = std::max(Farthest.Mean, d.Mean);
        }
      });
    };
    P.OnAudioHook = [this](TFFPlayer*, std::int64_t, const void* S, int Size, int Rate, int Channels) {
      Note([&] {
        AudioBytes += Size;
        AudioRate = Rate;
        AudioChannels = Channels;
        const auto* s = static_cast<const std::int16_t*>(S);
        for (int i = 0; i < Size / 2; ++i) Peak = std::max(Peak, std::abs(int{s[i]}));
      });
    };
  }
  template <typename F>
  void Note(F&& Change) {
    {
      std::lock_guard<std::mutex> lock(M);
      Change();
    }
    Changed.notify_all();
  }
  // Waits (at most a minute: only a hang misses it) until Done holds.
  template <typename F>
  bool WaitFor(F&& Done) {
    std::unique_lock<std::mutex> lock(M);
    return Changed.wait_for(lock, std::chrono::seconds(60), Done);
  }
  bool Has(TPlayState S) { return std::find(States.begin(), States.end(), S) != States.end(); }
};

TEST(FFPlayer, LoadsTheLibrariesFromAFolderOrRefusesIt) {
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("vor-empty-libav-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(empty);
  struct Case {
    std::u16string Folder;
    bool Loads;
  } cases[] = {
      {u"LibAV", true},                        // beside the program
      {GetAppPath() + u"LibAV\\", true},       // a full path
      {empty.u16string(), false},              // no DLLs there
  };
  for (const Case& c : cases) {
    TFFPlayer p;
    EXPECT_EQ(p.LoadAVLib(c.Folder), c.Loads) << std::string(c.Folder.begin(), c.Folder.end());
    EXPECT_EQ(p.AVLibLoaded(), c.Loads);
    if (!c.Loads) {
      EXPECT_NE(p.LastError().find("missing"), std::string::npos) << p.LastError();
      EXPECT_FALSE(p.TryOpen(Media(u"clip2s.mp4"), 1, nullptr));
    }
  }
  std::filesystem::remove_all(empty);
}

TEST(FFPlayer, PlaysAnMp4ToItsEnd) {
  TRecorder r;  // outlives the player, whose thread reports into it
  TFFPlayer p;
  ASSERT_TRUE(p.LoadAVLib(u"LibAV"));
  r.Attach(p);
  ASSERT_TRUE(p.TryOpen(Media(u"clip2s.mp4"), 1, nullptr));
  ASSERT_TRUE(r.WaitFor([&] { return r.Has(psEnd) || r.OpenFailed; }));
  std::lock_guard<std::mutex> lock(r.M);
  EXPECT_FALSE(r.OpenFailed);
  EXPECT_NEAR(r.Duration, 2000000, 100000);
  EXPECT_EQ(r.OpenWidth, 320);
  EXPECT_EQ(r.States.front(), psPlay);
  EXPECT_EQ(r.States.back(), psEnd);
  EXPECT_EQ(p.PlayState(), psEnd);
  // Every picture of the 25 fps file, in order, from position 0, as 32-bit 320 x 240 bitmaps.
  ASSERT_EQ(r.VideoPTS.size(), 50u);
  EXPECT_EQ(r.VideoPTS.front(), 0);
  EXPECT_TRUE(std::is_sorted(r.VideoPTS.begin(), r.VideoPTS.end()));
  EXPECT_NEAR(r.VideoPTS.back(), 1960000, 1000);
  EXPECT_EQ(r.VideoWidth, 320);
  EXPECT_EQ(r.VideoHeight, 240);
  // Each the picture Debian's ffmpeg decodes for its time, converted alike: rounding apart, every
  // channel of every pixel within 6 steps and within 1 on average.
  ASSERT_EQ(ClipPictures().size(), 50u);
  EXPECT_EQ(r.PicturesCompared, 50);
  EXPECT_LE(r.Farthest.Worst, 6);
  EXPECT_LE(r.Farthest.Mean, 1.0);
  // 44.1 kHz AAC comes out as 48 kHz 16-bit stereo: about 2 s of it, with the tone in it.
  EXPECT_EQ(r.AudioRate, 48000);
  EXPECT_EQ(r.AudioChannels, 2);
  EXPECT_NEAR(static_cast<double>(r.AudioBytes), 2 * 48000 * 4, 48000 * 4 * 0.1);
  EXPECT_GT(r.Peak, 2000);  // the test tone is at an eighth of full scale
}

TEST(FFPlayer, LoopsWhenAskedAndHonoursTheVolume) {
  TRecorder r;  // outlives the player, whose thread reports into it
  TFFPlayer p;
  ASSERT_TRUE(p.LoadAVLib(u"LibAV"));
  r.Attach(p);
  p.SetRepeatType(rtLoop);
  p.SetAudioVolume(0);
  ASSERT_TRUE(p.TryOpen(Media(u"clip2s.mp4"), 1, nullptr));
  // A picture at position 0 again after the last one: the file started over.
  ASSERT_TRUE(r.WaitFor([&] { return r.VideoPTS.size() > 55; }));
  p.Stop(true);
  std::lock_guard<std::mutex> lock(r.M);
  EXPECT_EQ(r.VideoPTS[50], 0);
  EXPECT_FALSE(r.Has(psEnd));
  EXPECT_EQ(r.Peak, 0);
  EXPECT_EQ(r.States.back(), psStop);
}

TEST(FFPlayer, PlaysAnMp3AsAudioOnly) {
  TRecorder r;  // outlives the player, whose thread reports into it
  TFFPlayer p;
  ASSERT_TRUE(p.LoadAVLib(u"LibAV"));
  r.Attach(p);
  ASSERT_TRUE(p.TryOpen(Media(u"tone.mp3"), 1, nullptr));
  ASSERT_TRUE(r.WaitFor([&] { return r.Has(psEnd) || r.OpenFailed; }));
  std::lock_guard<std::mutex> lock(r.M);
  EXPECT_EQ(r.OpenWidth, 0);
  EXPECT_TRUE(r.VideoPTS.empty());
  EXPECT_EQ(r.AudioRate, 48000);
  EXPECT_GT(r.AudioBytes, 48000 * 4 * 9 / 10);
}

TEST(FFPlayer, ReportsAFileItCannotPlay) {
  for (const char16_t* name : {u"notmedia.mp4", u"no such file.mp4"}) {
    TRecorder r;
    TFFPlayer p;
    ASSERT_TRUE(p.LoadAVLib(u"LibAV"));
    r.Attach(p);
    ASSERT_TRUE(p.TryOpen(Media(name), 1, nullptr));
    ASSERT_TRUE(r.WaitFor([&] { return r.OpenFailed; }));
    EXPECT_EQ(r.Duration, -1);
    p.Stop(true);  // nothing to stop: returns at once
  }
}

TEST(FFPlayer, PausesResumesSeeksAndRestartsAfterStop) {
  TRecorder r;  // outlives the player, whose thread reports into it
  TFFPlayer p;
  ASSERT_TRUE(p.LoadAVLib(u"LibAV"));
  r.Attach(p);
  ASSERT_TRUE(p.TryOpen(Media(u"clip2s.mp4"), 1, nullptr));
  ASSERT_TRUE(r.WaitFor([&] { return r.VideoPTS.size() >= 3; }));
  p.Pause();
  EXPECT_EQ(p.PlayState(), psPause);
  std::size_t seen;
  {
    std::lock_guard<std::mutex> lock(r.M);
    seen = r.VideoPTS.size();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard<std::mutex> lock(r.M);
    EXPECT_LE(r.VideoPTS.size(), seen + 1);  // at most the picture that was being handed over
  }
  // A jump while paused takes effect at once; Resume plays on from there.
  p.Seek(1500000);
  p.Resume();
  EXPECT_EQ(p.PlayState(), psResume);
  ASSERT_TRUE(r.WaitFor([&] { return r.VideoPTS.back() >= 1500000; }));
  // Stopped, then (as the input source does to play again) to 0, paused and resumed: from the start.
  p.Stop(true);
  EXPECT_EQ(p.PlayState(), psStop);
  {
    std::lock_guard<std::mutex> lock(r.M);
    r.VideoPTS.clear();
  }
  p.Seek(0);
  p.Pause();
  p.Resume();
  ASSERT_TRUE(r.WaitFor([&] { return r.VideoPTS.size() >= 2; }));
  std::lock_guard<std::mutex> lock(r.M);
  EXPECT_EQ(r.VideoPTS.front(), 0);
}

TEST(FFPlayer, RaisesEventsInTheMainThreadAndEndsFromIt) {
  MainThreadSync::Initialize();
  std::atomic<bool> opened{false};
  std::thread::id openedOn;
  {
    TFFPlayer p;  // events through the main thread: the default
    ASSERT_TRUE(p.LoadAVLib(u"LibAV"));
    p.OnFileOpen = [&](TFFPlayer*, std::int64_t, int, int, int&, int&) {
      openedOn = std::this_thread::get_id();
      opened = true;
    };
    p.OnState = [](TFFPlayer*, TPlayState) {};
    ASSERT_TRUE(p.TryOpen(Media(u"clip2s.mp4"), 1, nullptr));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!opened && std::chrono::steady_clock::now() < until) {
      MainThreadSync::CheckSynchronize();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(openedOn, std::this_thread::get_id());
    // Its thread now waits for the main thread to report psPlay: ending it here must not hang.
  }
}

}  // namespace
