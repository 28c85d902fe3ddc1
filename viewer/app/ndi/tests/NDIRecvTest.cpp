#include "../NDI_DX.h"
#include "../NDI_Find.h"
#include "../NDI_Recv.h"
#include "NDITestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

constexpr int W = 64, H = 36;

// Counts what a receiver raises; every counter may be read while the receive thread writes.
struct TRecvEvents {
  explicit TRecvEvents(TNDIRecv& Recv) {
    Recv.OnLog = Log.Handler();
    Recv.OnRecvVideo = [this](TNDIRecv*) { ++Video; };
    Recv.OnRecvMeta = [this](TNDIRecv*) { ++Meta; };
    Recv.OnDisconnected = [this](TObject*) { ++Disconnected; };
  }
  std::atomic<int> Video{0}, Meta{0}, Disconnected{0};
  TLogCollector Log;
};

// Shuts the program's shared finder down however the test ends: left running after a failed
// assertion, its thread in the runtime would outlive the runtime that later tests unload.
struct TSharedFinderScope {
  ~TSharedFinderScope() { SharedNDIFindShutDown(); }
};

}  // namespace

TEST(NDIRecv, SourceWithoutUrlIsRefusedAndNothingRuns) {
  EnsureRuntime();
  TNDIRecv recv;
  EXPECT_FALSE(recv.Initialize(TNDISource{"CAM", ""}, true, false));
  EXPECT_FALSE(recv.Ready());
  EXPECT_TRUE(recv.Finalize(false));
}

TEST(NDIRecv, NamesWithLowerCaseNdiHxMarkTheSource) {
  EnsureRuntime();
  struct Case {
    const char* Name;
    bool HX;
  } cases[] = {{"HOST (cam ndi-hx)", true}, {"HOST (cam NDI-HX)", false}, {"HOST (cam)", false}};
  for (const Case& c : cases) {
    TNDIRecv recv;
    recv.SetAutoRecv(false);
    ASSERT_TRUE(recv.Initialize(TNDISource{c.Name, "127.0.0.1:9"}, 100, false)) << c.Name;
    EXPECT_EQ(recv.IsHX(), c.HX) << c.Name;
    EXPECT_EQ(recv.BandWidth(), 100);
    EXPECT_FALSE(recv.PTZ_StorePreset(9));
    EXPECT_FALSE(recv.PTZ_Zoom(0.5f));  // not a PTZ source
  }
}

TEST(NDIRecv, FiveReadsWithoutVideoMakeItWaitUnlessHeld) {
  TNDIRecv recv;
  recv.SetSource(TNDISource{"CAM", "127.0.0.1:9"});
  for (int i = 0; i < 4; ++i) recv.VideoFPS();
  EXPECT_FALSE(recv.Waiting());
  recv.VideoFPS();
  EXPECT_TRUE(recv.Waiting());
  recv.SetHoldRecv(true);
  recv.VideoFPS();
  EXPECT_FALSE(recv.Waiting());
}

TEST(NDIRecv, LostSenderTimesOutOnceAndResumedFramesConnectAgain) {
  EnsureRuntime();
  TTestSender sender(UniqueTag() + " Timeout");
  const std::vector<uint8_t> picture = MakeUYVYPicture(W, H, W * 2);
  sender.StartStream(picture, W, H, 60);
  TNDIRecv recv;
  TRecvEvents events(recv);
  // Each frame's report sees the frame counted: its number is the count of reports so far. (Read on
  // the receive thread; from here the stream would race the two counts.)
  std::atomic<int> misnumbered{0};
  recv.OnRecvVideo = [&](TNDIRecv* R) {
    if (R->FrameNumber() != static_cast<uint64_t>(events.Video.load()) + 1) ++misnumbered;
    ++events.Video;
  };
  ASSERT_TRUE(recv.Initialize(sender.Source(), false, false));
  ASSERT_TRUE(WaitUntil([&] { return events.Video > 3 && recv.VideoConnected(); }));
  EXPECT_EQ(recv.FrameWidth(), W);
  EXPECT_EQ(recv.FrameHeight(), H);
  EXPECT_EQ(misnumbered, 0);

  sender.SendMetadata("<scene>Studio LiGhTiNg rig</scene>");
  EXPECT_TRUE(WaitUntil([&] { return recv.IsMayByLighting(); }));
  EXPECT_GE(events.Meta, 1);

  // Counted from the stop: a stream that a loaded machine held up for longer than the time-out has
  // timed out already (and connected again with its next frame), and so may frames still on their
  // way when it stops. Every report comes with its log line.
  const int reportsBefore = events.Disconnected;
  sender.StopStream();
  ASSERT_TRUE(WaitUntil([&] { return events.Disconnected > reportsBefore && !recv.Connected(); }));
  EXPECT_FALSE(recv.VideoConnected());
  const int reports = events.Disconnected;
  EXPECT_EQ(events.Log.Count(u"Connection Timeout"), reports);
  // Further silence counts nothing: no second report (well beyond another 500 ticks).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(events.Disconnected, reports);
  EXPECT_EQ(events.Log.Count(u"Connection Timeout"), reports);

  // Resumed frames bring no report of their own: the count as the first of them arrives is unchanged.
  // (A report after it would need another silence as long as the time-out, which a loaded machine can
  // make.) The stream is stopped, so no frame handler runs while this one is put in.
  std::atomic<int> disconnectsAtResume{-1};
  recv.OnRecvVideo = [&](TNDIRecv*) {
    int none = -1;
    disconnectsAtResume.compare_exchange_strong(none, events.Disconnected.load());
    ++events.Video;
  };
  const int before = events.Video;
  sender.StartStream(picture, W, H, 60);
  ASSERT_TRUE(WaitUntil([&] { return events.Video > before && recv.VideoConnected(); }));
  EXPECT_EQ(disconnectsAtResume, reports);
  recv.Finalize(false);
  EXPECT_FALSE(recv.Ready());
  EXPECT_FALSE(recv.IsMayByLighting());
}

TEST(NDIRecv, ReconnectFollowsASenderThatCameBackOnAnotherPort) {
  EnsureRuntime();
  const std::string name = UniqueTag() + " Moving";
  const std::vector<uint8_t> picture = MakeUYVYPicture(W, H, W * 2);
  auto first = std::make_unique<TTestSender>(name);
  first->StartStream(picture, W, H, 60);
  const TSharedFinderScope finderScope;
  TNDIFind* shared = SharedNDIFind();  // the finder Reconnect asks
  ASSERT_TRUE(WaitUntil([&] { return shared->Contained(first->Source()); }));

  TNDIRecv recv;
  TRecvEvents events(recv);
  ASSERT_TRUE(recv.Initialize(first->Source(), true, false));
  ASSERT_TRUE(WaitUntil([&] { return events.Video > 0; }));
  // Reconnecting while the source is still listed keeps it.
  EXPECT_TRUE(recv.Reconnect(false));
  EXPECT_EQ(recv.Source(), first->Source());
  const int before = events.Video;
  ASSERT_TRUE(WaitUntil([&] { return events.Video > before; }));

  // The sender's end is reported (counted from it: a stream held up by a loaded machine may have
  // timed out before).
  const TNDISource old = first->Source();
  const int reportsBefore = events.Disconnected;
  first.reset();
  ASSERT_TRUE(WaitUntil([&] { return events.Disconnected > reportsBefore && !recv.Connected(); }));
  TTestSender second(name);
  ASSERT_NE(second.Source().Url, old.Url);
  second.StartStream(picture, W, H, 60);
  ASSERT_TRUE(WaitUntil([&] { return shared->Contained(second.Source()) && !shared->Contained(old); }));

  EXPECT_TRUE(recv.Reconnect(false));
  EXPECT_EQ(recv.Source(), second.Source());
  const int resumed = events.Video;
  ASSERT_TRUE(WaitUntil([&] { return events.Video > resumed && recv.Connected(); }));

  // With ReInitialize a new runtime receiver takes the kept settings.
  EXPECT_TRUE(recv.Reconnect(true));
  EXPECT_EQ(recv.BandWidth(), 0);
  const int again = events.Video;
  ASSERT_TRUE(WaitUntil([&] { return events.Video > again; }));
}

TEST(NDIRecv, TwoHundredCyclesWhileASixtyFpsSenderIsCaptured) {
  EnsureRuntime();
  TTestSender sender(UniqueTag() + " Cycles");
  sender.StartStream(MakeUYVYPicture(640, 360, 1280), 640, 360, 60);
  std::mt19937 random(7);
  int withFrames = 0;
  for (int i = 0; i < 200; ++i) {
    auto recv = std::make_unique<TNDIRecvDX>(nullptr, nullptr, nullptr, true);
    std::atomic<int> audio{0};
    recv->OnNDIRecvAudio = [&](TNDIRecvDX*, const uint8_t*, int, int, int) { ++audio; };
    ASSERT_TRUE(recv->Initialize(sender.Source(), i % 2 == 0, false));
    // Every tenth cycle waits for a frame, so destruction meets a receiver in full flow.
    if (i % 10 == 0 && WaitUntil([&] { return recv->FrameNumber() > 0; })) ++withFrames;
    else std::this_thread::sleep_for(std::chrono::milliseconds(random() % 8));
    if (i % 3 == 0) recv->Finalize(false);
    recv.reset();
  }
  EXPECT_EQ(withFrames, 20);
}
