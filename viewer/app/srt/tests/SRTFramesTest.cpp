// What the SRT input makes of the library's frames, and the list that routes its callbacks.
#include "SRTFrames.h"
#include "SRTSourceList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

// A 4 x 4 picture whose every luma and chroma byte is distinct.
struct TPicture {
  std::uint8_t Y[16], U[4], V[4];
  TVideoFrameData Planes{};
  video_frame_t Frame{};
  TPicture(int Width = 4, int Height = 4) {
    for (int i = 0; i < 16; ++i) Y[i] = static_cast<std::uint8_t>(10 + i);
    for (int i = 0; i < 4; ++i) {
      U[i] = static_cast<std::uint8_t>(100 + i);
      V[i] = static_cast<std::uint8_t>(200 + i);
    }
    Planes[0] = Y;
    Planes[1] = U;
    Planes[2] = V;
    Frame.width = Width;
    Frame.height = Height;
    Frame.data = &Planes;
  }
};

TEST(SRTFrames, PacksPlanesAsUYVYWithTheFirstRowLast) {
  TPicture p;
  TBitmap slot;
  ASSERT_TRUE(PackSRTVideoFrame(p.Frame, slot));
  ASSERT_EQ(slot.Width(), 2);
  ASSERT_EQ(slot.Height(), 4);
  ASSERT_EQ(slot.PixelFormat(), TPixelFormat::pf32bit);
  for (int r = 0; r < 4; ++r) {
    const std::uint8_t* row = slot.ScanLine(3 - r);
    for (int j = 0; j < 2; ++j) {
      const int c = (r / 2) * 2 + j;  // rows 0 and 1 share chroma row 0, rows 2 and 3 row 1
      EXPECT_EQ(row[4 * j + 0], p.U[c]) << r << "," << j;
      EXPECT_EQ(row[4 * j + 1], p.Y[4 * r + 2 * j]);
      EXPECT_EQ(row[4 * j + 2], p.V[c]);
      EXPECT_EQ(row[4 * j + 3], p.Y[4 * r + 2 * j + 1]);
    }
  }
}

TEST(SRTFrames, RefusesFramesThatCannotBeReadSafely) {
  struct Case {
    const char* What;
    int Width, Height;
    int NullPlane;  // -1: none, 3: the plane table itself
  } cases[] = {
      {"odd width", 3, 4, -1},        {"odd height", 4, 3, -1},     {"zero width", 0, 4, -1},
      {"negative height", 4, -4, -1}, {"too wide", 8194, 4, -1},    {"no luma", 4, 4, 0},
      {"no V plane", 4, 4, 2},        {"no plane table", 4, 4, 3},
  };
  for (const Case& c : cases) {
    TPicture p(c.Width, c.Height);
    if (c.NullPlane == 3)
      p.Frame.data = nullptr;
    else if (c.NullPlane >= 0)
      p.Planes[c.NullPlane] = nullptr;
    TBitmap slot;
    slot.SetSize(5, 5);
    EXPECT_FALSE(PackSRTVideoFrame(p.Frame, slot)) << c.What;
    EXPECT_EQ(slot.Width(), 5) << c.What;
  }
}

TEST(SRTFrames, ConvertsFloatAudioToRoundedClampedSamples) {
  float left[4] = {0.5f, -1.5f, 1.5f, std::numeric_limits<float>::quiet_NaN()};
  float right[4] = {-0.25f, 1.0f, -1.0f, 0.0f};
  float third[4] = {0.9f, 0.9f, 0.9f, 0.9f};
  TAudioFrameData planes{left, right, third};
  audio_frame_t frame{};
  frame.data = &planes;
  frame.nb_samples = 4;
  std::vector<std::int16_t> out;

  frame.channels = 1;  // mono stays one channel
  ASSERT_EQ(ConvertSRTAudioFrame(frame, out), 1);
  EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 4), (std::vector<std::int16_t>{16384, -32768, 32767, 0}));

  for (int channels : {2, 3}) {  // the first two of more channels, interleaved
    frame.channels = channels;
    ASSERT_EQ(ConvertSRTAudioFrame(frame, out), 2);
    EXPECT_EQ(out, (std::vector<std::int16_t>{16384, -8192, -32768, 32767, 32767, -32767, 0, 0}));
  }

  struct Case {
    const char* What;
    int Channels, Samples;
    bool NullRight;
  } refused[] = {{"no channels", 0, 4, false},
                 {"negative channels", -2, 4, false},
                 {"negative samples", 2, -1, false},
                 {"absurd samples", 2, 1 << 30, false},
                 {"missing channel", 2, 4, true}};
  for (const Case& c : refused) {
    frame.channels = c.Channels;
    frame.nb_samples = c.Samples;
    planes[1] = c.NullRight ? nullptr : right;
    std::vector<std::int16_t> kept{7};
    EXPECT_EQ(ConvertSRTAudioFrame(frame, kept), 0) << c.What;
    EXPECT_EQ(kept, std::vector<std::int16_t>{7}) << c.What;
  }
}

TEST(SRTFrames, AudioGapIs150MillisecondsInTimestampUnits) {
  struct Case {
    std::int32_t Num, Den;
    std::int64_t Gap;
  } cases[] = {{1, 90000, 13500}, {1, 48000, 7200}, {1, 1000, 150}, {2, 25, 2},
               {0, 90000, 0},     {-1, 90000, 0},   {1, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(SRTAudioPTSGap(c.Num, c.Den), c.Gap) << c.Num << "/" << c.Den;
}

struct TFakeSource {
  std::atomic<bool> Listening{true};
  std::atomic<int> Frames{0};
};

TEST(SRTSourceList, RoutesToTheLastListeningSourceOfThePort) {
  TSRTSourceList<TFakeSource> list;
  TFakeSource a, b, other;
  list.Add(9000, &a);
  list.Add(9001, &other);
  list.Add(9000, &b);
  auto accepts = [](TFakeSource& S) { return S.Listening.load(); };
  auto count = [](TFakeSource& S) { ++S.Frames; };
  EXPECT_TRUE(list.Dispatch(9000, accepts, count));
  EXPECT_EQ(b.Frames, 1);
  b.Listening = false;  // gone to another kind: the earlier one takes the frames
  EXPECT_TRUE(list.Dispatch(9000, accepts, count));
  EXPECT_EQ(a.Frames, 1);
  EXPECT_FALSE(list.Dispatch(9002, accepts, count));
  list.Remove(&a);
  EXPECT_FALSE(list.Dispatch(9000, accepts, count));
  EXPECT_EQ(list.Count(), 2);
}

// Remove returns only after the handler running in the source has finished. The handler stays inside
// until Remove has taken the entry out (and a little longer, unless Remove returns meanwhile): a Remove
// that did not wait would return while the handler is still inside, and say so.
TEST(SRTSourceList, RemovalWaitsForACallbackInsideTheSource) {
  TSRTSourceList<TFakeSource> list;
  TFakeSource s;
  list.Add(9000, &s);
  std::atomic<bool> inside{false}, handlerDone{false}, removed{false}, doneAtRemoval{false};
  std::thread callback([&] {
    list.Dispatch(
        9000, [](TFakeSource&) { return true; },
        [&](TFakeSource& S) {
          inside = true;
          while (list.Count() != 0) std::this_thread::yield();  // Remove has begun
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
          while (!removed && std::chrono::steady_clock::now() < until) std::this_thread::yield();
          ++S.Frames;
          handlerDone = true;
        });
  });
  while (!inside) std::this_thread::yield();
  std::thread remover([&] {
    list.Remove(&s);
    doneAtRemoval = handlerDone.load();
    removed = true;
  });
  callback.join();
  remover.join();
  EXPECT_TRUE(doneAtRemoval) << "Remove returned while the handler was still inside the source";
  EXPECT_EQ(s.Frames, 1);
}

}  // namespace
