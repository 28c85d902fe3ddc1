// The input source's SRT kind under Wine, against the stand-in receiver library beside the tests:
// without the library, synthetic frames through the library's test export (the frame slot's layout,
// the RGB picture, the sound in the ring, the time gap and the start synchronisation, routing by
// port, stop and restart), and end to end with Debian's ffmpeg sending bars and a tone (its own
// CTest entries: see CMakeLists.txt).
#include "SourceTestSupport.h"

#include "SrtStandIn.h"
#include "TextEncoding.h"
#include "ThreadPool.h"
#include "VelInputSource.h"
#include "VelInputSourceMedia.h"
#include "VelInputSourceSRT.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

using TTestDeliver = std::int32_t (*)(std::int32_t Index, video_frame_t* Video, audio_frame_t* Audio);

// The stand-in's test-only export (the viewer never calls it).
TTestDeliver Deliver() {
  HMODULE library = GetModuleHandleW(L"libkvr-srt2raw.dll");
  return library ? reinterpret_cast<TTestDeliver>(reinterpret_cast<void*>(GetProcAddress(library, "srt2raw_test_deliver")))
                 : nullptr;
}

// A planar 4:2:0 picture as the library hands it over.
struct TPlanarPicture {
  int W, H;
  std::vector<std::uint8_t> Y, U, V;
  TVideoFrameData Planes{};
  video_frame_t Frame{};

  TPlanarPicture(int Width, int Height, std::int64_t PTS = 0)
      : W(Width), H(Height), Y(std::size_t(Width) * Height), U(std::size_t(Width / 2) * (Height / 2)), V(U.size()) {
    Planes[0] = Y.data();
    Planes[1] = U.data();
    Planes[2] = V.data();
    Frame = video_frame_t{Width, Height, 0, 25, 1, 1, 90000, PTS, &Planes};
  }
};

// Colour bars in the upper half, white in the lower half, so a picture upside down shows.
TPlanarPicture BarsAboveWhite(int W, int H, std::int64_t PTS = 0) {
  TPlanarPicture p(W, H, PTS);
  const auto bars = ColourBars();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const TUYVYPair& bar = bars[std::size_t(x / 2) % bars.size()];
      const bool top = y < H / 2;
      p.Y[std::size_t(y) * W + x] = top ? (x % 2 ? bar.Y1 : bar.Y0) : 235;
      if (y % 2 == 0 && x % 2 == 0) {
        const std::size_t c = std::size_t(y / 2) * (W / 2) + x / 2;
        p.U[c] = top ? bar.U : 128;
        p.V[c] = top ? bar.V : 128;
      }
    }
  return p;
}

// Planar float sound as the library hands it over.
struct TPlanarSound {
  std::vector<std::vector<float>> Channels;
  TAudioFrameData Pointers{};
  audio_frame_t Frame{};

  TPlanarSound(int Rate, std::vector<std::vector<float>> Samples, std::int64_t PTS, int TimeBaseDen = 48000)
      : Channels(std::move(Samples)) {
    for (std::size_t c = 0; c < Channels.size(); ++c)
      Pointers[c] = Channels[c].data();
    Frame = audio_frame_t{Rate, int(Channels.size()), 8, int(Channels[0].size()), 1, TimeBaseDen, PTS, &Pointers};
  }
};

bool Near(std::uint32_t A, std::uint32_t B, int Tolerance = 3) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(int(A >> shift & 0xFF) - int(B >> shift & 0xFF)) > Tolerance)
      return false;
  return true;
}

class VelInputSourceSRTTest : public TEngineSuite {
 protected:
  void SetUp() override {
    TEngineSuite::SetUp();
    TVelSourceSRT::SetLibraryFolder(SrtStandInFolder());
  }

  std::unique_ptr<TVelInputSource> Source() {
    auto src = std::make_unique<TVelInputSource>(&Engine());
    src->OnLog = [h = fLog.Handler()](const std::string& Line) { h(Utf8ToUtf16(Line)); };
    return src;
  }

  // One render tick; the picture read back.
  static std::vector<std::uint32_t> Tick(TVelInputSource& Src, bool* Taken = nullptr) {
    TEngineHold hold;
    const bool taken = Src.VideoTextureUpdate(false, false, 0, nullptr);
    if (Taken)
      *Taken = taken;
    return DX11TestEngine::Read(*Src.GetRGBTexture(0, 0, true));
  }

  // The waiting sound, as 16-bit samples.
  static std::vector<std::int16_t> RingSamples(TVelInputSource& Src) {
    std::vector<std::int16_t> samples(std::size_t(Src.GetAudioReadableSize()) / 2);
    int size = int(samples.size() * 2);
    Src.ReadAudio(samples.data(), size, 48000, 2, 16, false, 1, nullptr, false, false);
    samples.resize(std::size_t(size) / 2);
    return samples;
  }

  TLogCollector fLog;
};

// Run alone in a fresh program (the library, once loaded, stays): a folder without it.
TEST_F(VelInputSourceSRTTest, WithoutTheLibraryTheViewStaysBlackAndNothingIsLogged) {
  const fs::path empty = fs::current_path() / "srt-no-library";
  fs::create_directories(empty);
  TVelSourceSRT::SetLibraryFolder(empty.u16string() + u"\\");
  auto src = Source();
  EXPECT_FALSE(src->Initialize_SRT(0));
  EXPECT_EQ(src->SrcType(), stNone);
  EXPECT_TRUE(src->Initialize_SRT(9000));
  EXPECT_EQ(src->SrcType(), stSRT);
  EXPECT_EQ(src->SRTPortNumber(), 9000);
  EXPECT_EQ(src->SourceName(), u"SRT:9000");
  EXPECT_FALSE(IsSrt2RawLoaded());
  const std::vector<std::uint32_t> px = Tick(*src);
  EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](std::uint32_t p) { return (p & 0xFFFFFF) == 0; }));
  src.reset();
  EXPECT_EQ(fLog.Count(u"SRT"), 0);
}

TEST_F(VelInputSourceSRTTest, SyntheticPictureLandsInTheSlotAndBecomesTheRGBPicture) {
  auto src = Source();
  ASSERT_TRUE(src->Initialize_SRT(18293));
  ASSERT_EQ(fLog.Count(u"TVelInputSource : SRT started... srt://0.0.0.0:18293"), 1);
  ASSERT_NE(Deliver(), nullptr);

  // Slot layout on a 4 x 2 picture whose every byte differs: U, Y0, V, Y1 per pixel pair, the first
  // picture row in the slot's last row, one chroma row for both picture rows.
  TPlanarPicture small(4, 2, 3600);
  small.Y = {10, 11, 12, 13, 20, 21, 22, 23};
  small.U = {100, 101};
  small.V = {200, 201};
  ASSERT_EQ(Deliver()(18293, &small.Frame, nullptr), 0);
  {
    TVelLockGuard list(*src->FrameListLock());
    ASSERT_EQ(src->ReadableVideoFrameCount(), 1);
    TSrc_VideoBitmap& slot = *src->VideoBitmap(0);
    ASSERT_EQ(slot.Width(), 2);
    ASSERT_EQ(slot.Height(), 2);
    const std::vector<std::uint8_t> last(slot.ScanLine(1), slot.ScanLine(1) + 8), first(slot.ScanLine(0), slot.ScanLine(0) + 8);
    EXPECT_EQ(last, (std::vector<std::uint8_t>{100, 10, 200, 11, 101, 12, 201, 13}));
    EXPECT_EQ(first, (std::vector<std::uint8_t>{100, 20, 200, 21, 101, 22, 201, 23}));
    EXPECT_EQ(slot.FrameNumber, 0u);
    EXPECT_EQ(slot.PTS, 3600);
    EXPECT_TRUE(slot.ModifiedFlag);
  }
  // Pictures the slot cannot take are refused: odd or negative sides, a missing plane.
  for (auto [w, h] : {std::pair{5, 2}, {4, 3}, {-4, 2}, {0, 0}}) {
    TPlanarPicture bad(4, 2);
    bad.Frame.width = w;
    bad.Frame.height = h;
    EXPECT_EQ(Deliver()(18293, &bad.Frame, nullptr), 0);
  }
  TPlanarPicture noPlane(4, 2);
  noPlane.Planes[2] = nullptr;
  EXPECT_EQ(Deliver()(18293, &noPlane.Frame, nullptr), 0);
  EXPECT_EQ(src->ReadableVideoFrameCount(), 1);
  EXPECT_EQ(src->SRTFrameNumber(), 1);
  src->ClearVideoFrames();

  // A picture of the display's size through the conversion: bars on top, white below.
  const int w = Engine().DisplayWidth(), h = Engine().DisplayHeight();
  TPlanarPicture bars = BarsAboveWhite(w, h);
  ASSERT_EQ(Deliver()(18293, &bars.Frame, nullptr), 0);
  bool taken = false;
  const std::vector<std::uint32_t> px = Tick(*src, &taken);
  EXPECT_TRUE(taken);
  ASSERT_EQ(px.size(), std::size_t(w) * h);
  for (int x = 0; x < w; ++x) {
    EXPECT_TRUE(Near(px[std::size_t(x)], BarsColour(x))) << "x " << x << std::hex << " " << px[std::size_t(x)];
    EXPECT_TRUE(Near(px[std::size_t(h - 1) * w + x], ExpectedRGB(235, 128, 128))) << "x " << x;
  }
}

TEST_F(VelInputSourceSRTTest, SoundGoesIntoTheRingAsStereo) {
  auto src = Source();
  ASSERT_TRUE(src->Initialize_SRT(18293));
  ASSERT_NE(Deliver(), nullptr);
  struct Case {
    const char* Name;
    int Rate;
    std::vector<std::vector<float>> Channels;
    std::vector<std::int16_t> Ring;  // empty: only the stereo halves are compared
  };
  const Case cases[] = {
      {"stereo at 48 kHz as it is", 48000, {{0.5f, -0.25f, 1.5f}, {-1.0f, 0.0f, -2.0f}},
       {16384, -32767, -8192, 0, 32767, -32768}},
      {"three channels: the first two", 48000, {{0.5f, 0.5f}, {0.25f, 0.25f}, {1.0f, 1.0f}},
       {16384, 8192, 16384, 8192}},
      {"mono becomes equal halves", 48000, {std::vector<float>(480, 0.5f)}, {}},
      {"another rate is converted", 44100, {std::vector<float>(441, 0.25f), std::vector<float>(441, -0.25f)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    src->Audio().ClearRing();
    TPlanarSound sound(c.Rate, c.Channels, 960);
    ASSERT_EQ(Deliver()(18293, nullptr, &sound.Frame), 0);
    const std::vector<std::int16_t> ring = RingSamples(*src);
    EXPECT_EQ(src->Audio().SampleRate(), 48000);
    EXPECT_EQ(src->Audio().Channels(), 2);
    if (!c.Ring.empty()) {
      EXPECT_EQ(ring, c.Ring);
      continue;
    }
    ASSERT_GE(ring.size(), 2 * 400u);
    const std::int16_t left = std::int16_t(std::lround(c.Channels[0][0] * 32767));
    const std::int16_t right = std::int16_t(std::lround(c.Channels.back()[0] * 32767));
    for (std::size_t i = 0; i + 1 < ring.size(); i += 2) {
      EXPECT_NEAR(ring[i], left, 1) << i;
      EXPECT_NEAR(ring[i + 1], right, 1) << i;
    }
  }
  // Sound the ring cannot take is dropped: no channels, a negative count, a missing channel.
  for (int variant = 0; variant < 3; ++variant) {
    src->Audio().ClearRing();
    TPlanarSound sound(48000, {{0.5f, 0.5f}, {0.5f, 0.5f}}, 960);
    if (variant == 0)
      sound.Frame.channels = 0;
    if (variant == 1)
      sound.Frame.nb_samples = -5;
    if (variant == 2)
      sound.Pointers[1] = nullptr;
    ASSERT_EQ(Deliver()(18293, nullptr, &sound.Frame), 0);
    EXPECT_EQ(src->GetAudioReadableSize(), 0) << variant;
  }
}

// For 120 frames a picture stays shown while the sound has not caught up with it (its time plus
// 150 ms not below the last sound's time); from then on every shown picture goes.
TEST_F(VelInputSourceSRTTest, PicturesWaitForTheSoundDuringTheFirst120Frames) {
  auto src = Source();
  ASSERT_TRUE(src->Initialize_SRT(18293));
  ASSERT_NE(Deliver(), nullptr);
  struct Case {
    int TimeBaseDen;
    std::int64_t Gap;
  };
  for (const Case& c : {Case{90000, 13500}, Case{48000, 7200}}) {
    src->SetSrcType(stNone);
    ASSERT_TRUE(src->Initialize_SRT(18293));
    TPlanarSound sound(48000, {{0.1f}, {0.1f}}, 10 * c.Gap, c.TimeBaseDen);
    ASSERT_EQ(Deliver()(18293, nullptr, &sound.Frame), 0);
    EXPECT_EQ(src->SRT()->AudioPTSGap(), c.Gap);
    TPlanarPicture late(4, 2, 9 * c.Gap), due(4, 2, 9 * c.Gap - 1);
    ASSERT_EQ(Deliver()(18293, &late.Frame, nullptr), 0);
    bool taken = false;
    Tick(*src, &taken);
    Tick(*src, &taken);
    EXPECT_TRUE(taken);
    EXPECT_EQ(src->ReadableVideoFrameCount(), 1) << "the sound has not reached it";
    src->ClearVideoFrames();
    ASSERT_EQ(Deliver()(18293, &due.Frame, nullptr), 0);
    Tick(*src, &taken);
    EXPECT_EQ(src->ReadableVideoFrameCount(), 0);
  }
  // Past frame 120 nothing waits; the list holds at most 12 frames.
  for (int i = 0; i < 130; ++i) {
    TPlanarPicture p(4, 2, 1 << 30);
    ASSERT_EQ(Deliver()(18293, &p.Frame, nullptr), 0);
  }
  EXPECT_EQ(src->ReadableVideoFrameCount(), 12);
  Tick(*src);
  EXPECT_EQ(src->ReadableVideoFrameCount(), 11);
}

TEST_F(VelInputSourceSRTTest, CallbacksGoToTheLastSourceStillListeningOnThePort) {
  auto first = Source(), second = Source();
  ASSERT_TRUE(first->Initialize_SRT(18294));
  ASSERT_TRUE(second->Initialize_SRT(18294));
  ASSERT_NE(Deliver(), nullptr);
  TPlanarPicture p(4, 2);
  ASSERT_EQ(Deliver()(18294, &p.Frame, nullptr), 0);
  EXPECT_EQ(first->ReadableVideoFrameCount(), 0);
  EXPECT_EQ(second->ReadableVideoFrameCount(), 1);
  second->SetSrcType(stNone);
  ASSERT_EQ(Deliver()(18294, &p.Frame, nullptr), 0);
  EXPECT_EQ(first->ReadableVideoFrameCount(), 1);
  second.reset();
  ASSERT_EQ(Deliver()(18294, &p.Frame, nullptr), 0);
  EXPECT_EQ(first->ReadableVideoFrameCount(), 2);
}

TEST_F(VelInputSourceSRTTest, StopLogsAndARestartWaitsForIt) {
  auto src = Source();
  // Leaving the kind stops the receiver from a pool thread; setting it again at once waits for
  // that stop and listens on the same port again.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(src->Initialize_SRT(18295));
    src->SetSrcType(stNone);
    EXPECT_EQ(src->SRTPortNumber(), 0);
  }
  ASSERT_TRUE(src->Initialize_SRT(18295));
  EXPECT_TRUE(WaitUntil([&] { return fLog.Count(u"TVelInputSource : SRT stopped... srt://0.0.0.0:18295") == 3; }));
  EXPECT_EQ(fLog.Count(u"SRT started... srt://0.0.0.0:18295"), 4);
  EXPECT_EQ(fLog.Count(u"failed"), 0);
  // Another port replaces the receiver.
  ASSERT_TRUE(src->Initialize_SRT(18296));
  EXPECT_EQ(src->SourceName(), u"SRT:18296");
  ASSERT_NE(Deliver(), nullptr);
  TPlanarPicture p(4, 2);
  EXPECT_EQ(Deliver()(18296, &p.Frame, nullptr), 0);
  EXPECT_EQ(src->ReadableVideoFrameCount(), 1);
  // Destroying the source stops its receiver before the source goes.
  src.reset();
  EXPECT_EQ(Deliver()(18296, &p.Frame, nullptr), -1);
  EXPECT_EQ(fLog.Count(u"SRT stopped... srt://0.0.0.0:18296"), 1);
}

// A start waits for the stop of the receiver before it, holding the engine as every kind switch
// does. Pool tasks that wait for the engine (as image-sequence loaders do) may fill the default
// pool meanwhile: the stop must not queue behind them. The thread that starts holds the engine
// throughout, so no pool task can have ended before the start returns unless the start freed them;
// the wait for the start only bounds the hang of a start stuck behind them.
TEST_F(VelInputSourceSRTTest, AStartDoesNotWaitBehindPoolTasksThatWaitForTheEngine) {
  auto src = Source();
  ASSERT_TRUE(src->Initialize_SRT(18294));
  TVelThreadPool& pool = TVelThreadPool::Default();
  const int workers = int(pool.WorkerCount());
  std::atomic<bool> giveUp{false}, restarted{false};
  std::atomic<int> waiting{0}, finished{0};
  int finishedBeforeTheStart = -1;
  std::thread host([&] {
    TEngineHold hold;
    for (int i = 0; i < workers; ++i)
      pool.Submit([&] {
        ++waiting;
        bool locked = false;
        while (!giveUp && !(locked = Engine().TryLock()))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (locked)
          Engine().UnLock();
        ++finished;
      });
    while (waiting < workers)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    src->SetSrcType(stNone);  // the stop is queued now
    src->Initialize_SRT(18294);
    finishedBeforeTheStart = finished;
    restarted = true;
  });
  WaitUntil([&] { return restarted.load(); });
  giveUp = true;  // frees the pool if the start is stuck behind it
  host.join();
  ASSERT_TRUE(WaitUntil([&] { return finished == workers; }));
  EXPECT_EQ(finishedBeforeTheStart, 0) << "the start waited for a stop queued behind the busy pool";
  EXPECT_EQ(src->SrcType(), stSRT);
  EXPECT_EQ(fLog.Count(u"SRT started... srt://0.0.0.0:18294"), 2);
}

// A view leaving a media file for an SRT stream: the media player ends before the SRT kind's frame
// slots are made, so none of the clip's pictures lands in them, however long the SRT start takes
// (here its log line is slow). Round after round, as a host switching views back and forth does.
TEST_F(VelInputSourceSRTTest, AMediaFilesPlayerEndsBeforeTheSRTKindStarts) {
  TLogCollector log;
  std::atomic<bool> slowStart{false};
  auto src = std::make_unique<TVelInputSource>(&Engine());
  src->OnLog = [&, h = log.Handler()](const std::string& Line) {
    h(Utf8ToUtf16(Line));
    if (slowStart && Line.find("SRT started") != std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  const std::u16string clip = GetAppPath() + u"testmedia\\clip2s.mp4";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    slowStart = false;
    ASSERT_TRUE(src->Initialize(clip, 1, false, u"", false));
    ASSERT_TRUE(WaitUntil([&] { return src->ReadableVideoFrameCount() > 0; }));
    slowStart = true;
    ASSERT_TRUE(src->Initialize_SRT(18295));
    EXPECT_EQ(src->ReadableVideoFrameCount(), 0) << "a picture of the clip in the SRT kind's slots";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(src->ReadableVideoFrameCount(), 0);
    EXPECT_EQ(src->Media()->VideoPlayer(), nullptr);
  }
  slowStart = false;
  src.reset();
  EXPECT_EQ(log.Count(u"SRT started... srt://0.0.0.0:18295"), 5);
}

// Needs Debian's ffmpeg calling VOR_SRT_SENDER_PORT on loopback (its own CTest entry).
TEST_F(VelInputSourceSRTTest, EndToEndBarsAndToneFromFfmpeg) {
  const char* sender = std::getenv("VOR_SRT_SENDER_PORT");
  ASSERT_NE(sender, nullptr) << "run under tests/with-srt-sender.sh";
  const int port = std::atoi(sender);
  auto src = Source();
  ASSERT_TRUE(src->Initialize_SRT(port));
  // The render loop: a tick every 33 ms until the bars show and the sound is loud enough.
  const int w = Engine().DisplayWidth(), h = Engine().DisplayHeight();
  std::vector<std::uint32_t> px;
  float level = -1000;
  const bool seen = WaitUntil(
      [&] {
        px = Tick(*src);
        TVector2 db{};
        src->AudioReadFlush(src->GetAudioReadableSize(), 1, &db);
        level = std::max(level, std::max(db.x, db.y));
        // Until the first picture the source shows the engine's small black texture.
        if (px.size() != std::size_t(w) * h)
          return false;
        std::set<std::uint32_t> colours;
        for (int x = 0; x < w; ++x)
          colours.insert(px[std::size_t(w) * 4 + x] & 0xF0F0F0);
        return colours.size() >= 6 && level > -30;
      },
      90000);
  EXPECT_TRUE(seen) << "level " << level << " dB, frames " << src->SRTFrameNumber();
  // The picture, for a look by eye.
  if (const char* shot = std::getenv("VOR_SRT_SCREENSHOT"); shot && seen) {
    TVelImage image(true);
    image.Import(px.data(), w, h, int(px.size() * 4), false, false);
    image.SaveToFile(fs::path(shot));
  }
  src->SetSrcType(stNone);
  EXPECT_TRUE(WaitUntil([&] { return fLog.Count(u"SRT stopped... srt://0.0.0.0:" + Utf8ToUtf16(sender)) == 1; }));
}

}  // namespace
