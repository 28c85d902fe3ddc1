// The SRT receiver library binding against the stand-in library beside the tests.
#include "srt2raw.h"

#include "SrtStandIn.h"

#include "Fnc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the callbacks saw, copied out of the library's frames.
struct TSeen {
  std::mutex M;
  std::condition_variable Changed;
  int VideoFrames = 0, AudioFrames = 0;
  std::int32_t LastChannel = -1;
  std::thread::id Thread;
  video_frame_t Video{};
  std::vector<std::uint8_t> Y, U, V;
  audio_frame_t Audio{};
  std::vector<std::vector<float>> Samples;
  float AudioPeak = 0;

  template <typename F>
  bool WaitFor(F&& Done) {
    std::unique_lock<std::mutex> lock(M);
    return Changed.wait_for(lock, std::chrono::seconds(90), Done);
  }
} gSeen;

void OnVideo(video_frame_t* F, std::int32_t ChnIndex) {
  {
    std::lock_guard<std::mutex> lock(gSeen.M);
    ++gSeen.VideoFrames;
    gSeen.LastChannel = ChnIndex;
    gSeen.Thread = std::this_thread::get_id();
    gSeen.Video = *F;
    const std::size_t luma = static_cast<std::size_t>(F->width) * F->height, chroma = luma / 4;
    gSeen.Y.assign((*F->data)[0], (*F->data)[0] + luma);
    gSeen.U.assign((*F->data)[1], (*F->data)[1] + chroma);
    gSeen.V.assign((*F->data)[2], (*F->data)[2] + chroma);
  }
  gSeen.Changed.notify_all();
}

void OnAudio(audio_frame_t* F, std::int32_t ChnIndex) {
  {
    std::lock_guard<std::mutex> lock(gSeen.M);
    ++gSeen.AudioFrames;
    gSeen.LastChannel = ChnIndex;
    gSeen.Audio = *F;
    gSeen.Samples.assign(F->channels, {});
    for (int c = 0; c < F->channels; ++c) {
      gSeen.Samples[c].assign((*F->data)[c], (*F->data)[c] + F->nb_samples);
      for (float s : gSeen.Samples[c]) gSeen.AudioPeak = std::max(gSeen.AudioPeak, std::fabs(s));
    }
  }
  gSeen.Changed.notify_all();
}

void Reset() {
  std::lock_guard<std::mutex> lock(gSeen.M);
  gSeen.VideoFrames = gSeen.AudioFrames = 0;
  gSeen.LastChannel = -1;
  gSeen.AudioPeak = 0;
}

// A receiver record as the viewer prepares it: zero-filled, the port as index, the URL, the callbacks.
srt2raw_receiver_t Record(int Port, const std::string& Host = "0.0.0.0") {
  srt2raw_receiver_t r;
  std::memset(&r, 0, sizeof r);
  r.index = Port;
  const std::string url = "srt://" + Host + ":" + std::to_string(Port);
  std::memcpy(r.url, url.c_str(), std::min(url.size(), sizeof r.url - 1));
  r.pVideoCallBack = OnVideo;
  r.pAudioCallBack = OnAudio;
  return r;
}

using TTestDeliver = std::int32_t (*)(std::int32_t Index, video_frame_t* Video, audio_frame_t* Audio);
TTestDeliver TestDeliver() {
  return reinterpret_cast<TTestDeliver>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"libkvr-srt2raw.dll"), "srt2raw_test_deliver")));
}

// First in this program: nothing is loaded until a folder holds the library.
TEST(Srt2Raw, LoadsOnlyFromAFolderThatHoldsTheLibrary) {
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("vor-no-srt2raw-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(empty);
  EXPECT_FALSE(LoadSrt2RawLibrary(empty.u16string() + u"\\"));
  EXPECT_FALSE(IsSrt2RawLoaded());
  EXPECT_EQ(srt2raw_receiver_init, nullptr);
  std::filesystem::remove_all(empty);
  // The stand-in never sits beside the programs, where the viewer would take it for the library.
  EXPECT_FALSE(LoadSrt2RawLibrary(GetAppPath()));
  EXPECT_FALSE(IsSrt2RawLoaded());

  ASSERT_TRUE(LoadSrt2RawLibrary(SrtStandInFolder()));
  EXPECT_TRUE(IsSrt2RawLoaded());
  EXPECT_NE(srt2raw_receiver_init, nullptr);
  EXPECT_NE(srt2raw_receiver_start, nullptr);
  EXPECT_NE(srt2raw_receiver_stop, nullptr);
  EXPECT_NE(srt2raw_receiver_restart, nullptr);
  // Loaded once: a later call answers from the bound entry points, whatever the folder.
  EXPECT_TRUE(LoadSrt2RawLibrary(u"C:\\nowhere\\"));
}

TEST(Srt2Raw, SyntheticFramesReachTheCallbacksOnTheLibrarysThread) {
  ASSERT_TRUE(LoadSrt2RawLibrary(SrtStandInFolder()));
  ASSERT_NE(TestDeliver(), nullptr);
  Reset();
  srt2raw_receiver_t r = Record(18291, "127.0.0.1");
  ASSERT_EQ(srt2raw_receiver_init(&r, r.index), 0);
  ASSERT_EQ(srt2raw_receiver_start(&r), 0);

  // A 4 x 2 picture and two channels of three samples, every byte and sample distinct.
  std::uint8_t y[8] = {16, 32, 48, 64, 80, 96, 112, 128}, u[2] = {90, 100}, v[2] = {150, 160};
  TVideoFrameData planes{y, u, v};
  video_frame_t video{4, 2, 0, 25, 1, 1, 90000, 3600, &planes};
  float left[3] = {0.5f, -0.25f, 1.5f}, right[3] = {-1.0f, 0.0f, 0.125f};
  TAudioFrameData channels{left, right};
  audio_frame_t audio{48000, 2, 8, 3, 1, 48000, 960, &channels};
  ASSERT_EQ(TestDeliver()(r.index, &video, &audio), 0);
  {
    std::lock_guard<std::mutex> lock(gSeen.M);
    EXPECT_EQ(gSeen.VideoFrames, 1);
    EXPECT_EQ(gSeen.AudioFrames, 1);
    EXPECT_EQ(gSeen.LastChannel, 18291);
    EXPECT_NE(gSeen.Thread, std::this_thread::get_id());
    EXPECT_EQ(gSeen.Y, std::vector<std::uint8_t>(y, y + 8));
    EXPECT_EQ(gSeen.U, std::vector<std::uint8_t>(u, u + 2));
    EXPECT_EQ(gSeen.V, std::vector<std::uint8_t>(v, v + 2));
    EXPECT_EQ(gSeen.Video.pts, 3600);
    EXPECT_EQ(gSeen.Audio.nb_samples, 3);
    EXPECT_EQ(gSeen.Samples[1], std::vector<float>(right, right + 3));
  }
  // Another index has no receiver; after the stop no callback comes and a second stop is refused.
  EXPECT_EQ(TestDeliver()(r.index + 1, &video, nullptr), -1);
  EXPECT_EQ(srt2raw_receiver_stop(&r), 0);
  EXPECT_EQ(TestDeliver()(r.index, &video, &audio), -1);
  EXPECT_EQ(srt2raw_receiver_stop(&r), -1);
  std::lock_guard<std::mutex> lock(gSeen.M);
  EXPECT_EQ(gSeen.VideoFrames, 1);
}

TEST(Srt2Raw, RefusesToStartOnAnUnusableUrl) {
  ASSERT_TRUE(LoadSrt2RawLibrary(SrtStandInFolder()));
  for (const char* url : {"", "udp://0.0.0.0:9000", "srt://0.0.0.0:", "srt://0.0.0.0:70000", "srt://nohost:9000"}) {
    srt2raw_receiver_t r = Record(9000);
    std::memset(r.url, 0, sizeof r.url);
    std::memcpy(r.url, url, std::min(std::strlen(url), sizeof r.url - 1));
    ASSERT_EQ(srt2raw_receiver_init(&r, r.index), 0);
    EXPECT_NE(srt2raw_receiver_start(&r), 0) << url;
  }
}

// Needs Debian's ffmpeg calling the port (the CTest entry runs under with-srt-sender.sh).
TEST(Srt2Raw, EndToEndBarsAndToneFromFfmpeg) {
  const char* port = std::getenv("VOR_SRT_SENDER_PORT");
  ASSERT_NE(port, nullptr) << "run under tests/with-srt-sender.sh";
  ASSERT_TRUE(LoadSrt2RawLibrary(SrtStandInFolder()));
  Reset();
  srt2raw_receiver_t r = Record(std::atoi(port));
  ASSERT_EQ(srt2raw_receiver_init(&r, r.index), 0);
  ASSERT_EQ(srt2raw_receiver_start(&r), 0);
  const bool received = gSeen.WaitFor([] { return gSeen.VideoFrames >= 10 && gSeen.AudioFrames >= 10; });
  ASSERT_EQ(srt2raw_receiver_stop(&r), 0);
  ASSERT_TRUE(received);
  std::lock_guard<std::mutex> lock(gSeen.M);
  EXPECT_EQ(gSeen.LastChannel, r.index);
  EXPECT_EQ(gSeen.Video.width, 320);
  EXPECT_EQ(gSeen.Video.height, 240);
  EXPECT_EQ(gSeen.Video.time_base_d, 90000);
  // The bars: a row near the top crosses seven of them, each of its own brightness.
  std::set<int> levels;
  for (int x = 0; x < 320; ++x) levels.insert(gSeen.Y[20 * 320 + x] / 8);
  EXPECT_GE(levels.size(), 6u);
  EXPECT_EQ(gSeen.Audio.sample_rate, 48000);
  EXPECT_EQ(gSeen.Audio.channels, 2);
  EXPECT_GT(gSeen.AudioPeak, 0.05f);
  // Nothing after the stop.
  const int frames = gSeen.VideoFrames + gSeen.AudioFrames;
  gSeen.M.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  gSeen.M.lock();
  EXPECT_EQ(gSeen.VideoFrames + gSeen.AudioFrames, frames);
}

}  // namespace
