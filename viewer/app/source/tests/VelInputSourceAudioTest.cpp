// An input source's sound: conversion into the ring, the level measurement and the reads.
#include "VelInputSourceAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace {

// 48000 bytes hold 12000 stereo 16-bit frames at 4 bytes each, 250 ms at 48000 Hz.
constexpr int kRingBytes = 48000;

// Frame-major layout: frame i, channel c lands at i * Channels + c; At is a plain function
// pointer, so only capture-free lambdas fit.
std::vector<std::int16_t> Interleave(int Frames, int Channels, std::int16_t (*At)(int Frame, int Channel)) {
  std::vector<std::int16_t> v(std::size_t(Frames) * Channels);
  for (int i = 0; i < Frames; ++i)
    for (int c = 0; c < Channels; ++c)
      v[std::size_t(i) * Channels + c] = At(i, c);
  return v;
}

// Two bytes per 16-bit sample.
int Bytes(const std::vector<std::int16_t>& V) { return int(V.size() * 2); }

std::vector<std::int16_t> ReadAll(TVelInputSourceAudio& Audio) {
  // ReadableSize is halved into samples, so an odd trailing byte is left in the ring.
  std::vector<std::int16_t> out(std::size_t(Audio.ReadableSize()) / 2);
  Audio.Ring()->Read(out.data(), Bytes(out), false);
  return out;
}

// A sine of Amplitude (full scale 1.0) on both sides at 1 kHz, 48000 Hz.
std::vector<std::int16_t> Tone(int Frames, double Amplitude) {
  // 48000 / 1000 gives 48 samples per cycle; left and right get the same value.
  std::vector<std::int16_t> v(std::size_t(Frames) * 2);
  for (int i = 0; i < Frames; ++i)
    v[std::size_t(i) * 2] = v[std::size_t(i) * 2 + 1] =
        std::int16_t(std::lround(32767 * Amplitude * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0)));
  return v;
}

class SourceAudioTest : public ::testing::Test {
 protected:
  // Each test starts with its own fresh ring of kRingBytes.
  void SetUp() override { Audio.MakeRing(kRingBytes); }
  TVelInputSourceAudio Audio;
};

TEST_F(SourceAudioTest, BlocksAreStoredAsStereoAtTheTargetRate) {
  struct Case {
    const char* Name;
    int Rate, Channels, Frames, WantFrames;
  };
  // 441 frames at 44100 Hz are 10 ms, so 480 at 48000; 1000 frames give 1000 * 48000 / 44100 =
  // 1088.4, rounded to 1088; 320 at 32000 are also 10 ms, so 480.
  const Case cases[] = {
      {"48000 stereo stays as it is", 48000, 2, 480, 480},
      {"44100 stereo goes through the linear path", 44100, 2, 441, 480},
      {"44100 odd length rounds", 44100, 2, 1000, int(std::lround(1000 * 48000.0 / 44100))},
      {"32000 (ratio 2/3) linear", 32000, 2, 320, 480},
      {"mono 48000 doubled onto both sides", 48000, 1, 480, 480},
      {"four channels keep the first two", 48000, 4, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Emptied per case so ReadAll sees only this case's output.
    Audio.ClearRing();
    // Values i * 10 + ch let the unresampled path be checked sample by sample; mono puts channel
    // 0's value on both sides, and four channels must lose 2 and 3.
    const auto block = Interleave(c.Frames, c.Channels, [](int i, int ch) { return std::int16_t(i * 10 + ch); });
    Audio.NDIRecvAudio(block.data(), Bytes(block), c.Rate, c.Channels);
    EXPECT_EQ(Audio.SampleRate(), 48000);
    EXPECT_EQ(Audio.Channels(), 2);
    const auto out = ReadAll(Audio);
    ASSERT_EQ(out.size(), std::size_t(c.WantFrames) * 2);
    // Only the 48000 Hz cases are compared exactly; resampled outputs are interpolated values.
    if (c.Rate == 48000)
      for (int i = 0; i < c.Frames; ++i) {
        EXPECT_EQ(out[std::size_t(i) * 2], std::int16_t(i * 10));
        EXPECT_EQ(out[std::size_t(i) * 2 + 1], std::int16_t(i * 10 + (c.Channels > 1 ? 1 : 0)));
      }
  }
}

TEST_F(SourceAudioTest, LinearPathInterpolatesBetweenNeighbours) {
  // A ramp stays a ramp: each output lies on the line through the input samples.
  const double in[] = {0, 10, 20, 30};
  double out[8];
  // Output i sits at input position i * 4 / 8, so 0.5 apart: 0, 5, ... 30 at position 3, and
  // output 7, past the last input, holds 30; with 2 outputs positions are 0 and 2, giving 0 and
  // 20.
  TVelInputSourceAudio::LinearResample(in, 4, out, 8);
  const double want[] = {0, 5, 10, 15, 20, 25, 30, 30};
  for (int i = 0; i < 8; ++i)
    EXPECT_DOUBLE_EQ(out[i], want[i]) << i;
  TVelInputSourceAudio::LinearResample(in, 4, out, 2);
  EXPECT_DOUBLE_EQ(out[0], 0);
  EXPECT_DOUBLE_EQ(out[1], 20);
}

TEST_F(SourceAudioTest, LargeUpConversionStreamsAcrossBlocksAndFollowsAFormatChange) {
  // 16000 Hz mono ramp in two blocks: three outputs per input, no step at the border.
  auto ramp = [](int From, int Frames) {
    std::vector<std::int16_t> v(static_cast<std::size_t>(Frames));
    for (int i = 0; i < Frames; ++i)
      v[static_cast<std::size_t>(i)] = std::int16_t((From + i) * 30);
    return v;
  };
  // Ramp steps of 30 at 16000 Hz become 10 per output at 48000 Hz; the two blocks continue one
  // line, so a jump at the block border would break the step check.
  const auto a = ramp(0, 100), b = ramp(100, 100);
  Audio.NDIRecvAudio(a.data(), Bytes(a), 16000, 1);
  Audio.NDIRecvAudio(b.data(), Bytes(b), 16000, 1);
  const auto out = ReadAll(Audio);
  // Up to three frames may still be held back at the end.
  ASSERT_GE(out.size(), std::size_t(2 * (600 - 3)));
  for (std::size_t i = 0; i + 1 < out.size() / 2; ++i) {
    EXPECT_EQ(out[i * 2], out[i * 2 + 1]);
    EXPECT_NEAR(out[(i + 1) * 2] - out[i * 2], 10, 1) << "frame " << i;
  }
  // Now stereo at 8000 Hz: six outputs per input, the sides kept apart.
  const auto stereo = Interleave(50, 2, [](int, int ch) { return std::int16_t(ch ? -1000 : 1000); });
  Audio.NDIRecvAudio(stereo.data(), Bytes(stereo), 8000, 2);
  const auto out2 = ReadAll(Audio);
  ASSERT_GE(out2.size(), std::size_t(2 * 290));
  for (std::size_t i = 0; i < out2.size() / 2; ++i) {
    EXPECT_EQ(out2[i * 2], 1000);
    EXPECT_EQ(out2[i * 2 + 1], -1000);
  }
}

TEST_F(SourceAudioTest, A16kHzMonoSineKeepsItsFrequencyAt48kHzStereo) {
  // 1 kHz at 16000 Hz mono, in blocks of 20 ms as a recording device hands them over.
  constexpr int kBlockFrames = 320, kBlocks = 10;
  std::vector<std::int16_t> block(kBlockFrames);
  for (int b = 0; b < kBlocks; ++b) {
    for (int i = 0; i < kBlockFrames; ++i)
      block[std::size_t(i)] =
          std::int16_t(std::lround(16000 * std::sin(2 * std::numbers::pi * 1000 * (b * kBlockFrames + i) / 16000.0)));
    Audio.NDIRecvAudio(block.data(), Bytes(block), 16000, 1);
  }
  const auto out = ReadAll(Audio);
  // 10 blocks of 320 frames are 3200 inputs, tripled to about 9600 output frames.
  ASSERT_NEAR(double(out.size() / 2), kBlocks * kBlockFrames * 3, 3);
  // Rising zero crossings of the left side, placed between their two samples.
  std::vector<double> rising;
  for (std::size_t i = 1; i < out.size() / 2; ++i) {
    EXPECT_EQ(out[i * 2], out[i * 2 + 1]) << "frame " << i;
    const double a = out[(i - 1) * 2], b = out[i * 2];
    if (a < 0 && b >= 0)
      rising.push_back(double(i - 1) + a / (a - b));
  }
  ASSERT_GE(rising.size(), 150u);
  // Cycles between the first and last rising crossing, over that span in seconds at 48000 Hz, give
  // the frequency; 9600 frames are 200 ms, about 200 crossings.
  EXPECT_NEAR(double(rising.size() - 1) * 48000 / (rising.back() - rising.front()), 1000, 1);
  // The resampled peak must keep the input's 16000 amplitude within 200.
  EXPECT_NEAR(*std::max_element(out.begin(), out.end()), 16000, 200);
}

TEST_F(SourceAudioTest, PeakLevels) {
  const std::int16_t silence[] = {0, 0, 0, 0};
  // Silence gives minus infinity on the first side.
  EXPECT_TRUE(std::isinf(TVelInputSourceAudio::AudioPeakDB(silence, 2, 1).x));
  EXPECT_LT(TVelInputSourceAudio::AudioPeakDB(silence, 2, 1).y, 0);
  const std::int16_t full[] = {32767, -32768, 0, 0};
  const TVector2 db = TVelInputSourceAudio::AudioPeakDB(full, 2, 1);
  // 32767 reads as 0 dB, so -32768 comes out a little above 0 dB; volume 0.5 gives 20 log10(0.5) =
  // -6.02 dB, and volume 0 gives minus infinity.
  EXPECT_FLOAT_EQ(db.x, 0);
  EXPECT_NEAR(db.y, 20 * std::log10(32768.0 / 32767), 1e-6);
  EXPECT_NEAR(TVelInputSourceAudio::AudioPeakDB(full, 2, 0.5f).x, -6.02, 0.01);
  EXPECT_TRUE(std::isinf(TVelInputSourceAudio::AudioPeakDB(full, 2, 0).x));
}

TEST_F(SourceAudioTest, FlushMeasuresWhatItDrops) {
  const auto tone = Tone(4800, 0.5);  // -6.02 dB
  Audio.NDIRecvAudio(tone.data(), Bytes(tone), 48000, 2);
  TVector2 db;
  // Only half the tone's bytes are flushed and measured; the other half stays readable.
  ASSERT_TRUE(Audio.ReadFlush(Bytes(tone) / 2, 1, &db));
  EXPECT_NEAR(db.x, -6.02, 0.5);
  EXPECT_NEAR(db.y, -6.02, 0.5);
  EXPECT_EQ(Audio.ReadableSize(), Bytes(tone) / 2);

  // Three bytes: nothing measured, still dropped.
  ASSERT_TRUE(Audio.ReadFlush(3, 1, &db));
  EXPECT_TRUE(std::isinf(db.x) && std::isinf(db.y));
  EXPECT_EQ(Audio.ReadableSize(), Bytes(tone) / 2 - 3);

  // Without a ring: False and silence.
  TVelInputSourceAudio none;
  db = TVector2::Create(1, 1);
  EXPECT_FALSE(none.ReadFlush(100, 1, &db));
  EXPECT_TRUE(std::isinf(db.x) && std::isinf(db.y));
}

TEST_F(SourceAudioTest, FlushAcrossTheEndOfStorageMeasuresOnlyUpToIt) {
  // Read position 400 bytes before the end, 800 bytes waiting across the wrap: loud after the wrap.
  std::vector<std::int16_t> filler(std::size_t(kRingBytes - 400) / 2, 0);
  Audio.Ring()->Write(filler.data(), Bytes(filler));
  Audio.Ring()->RFlush(Bytes(filler));
  std::vector<std::int16_t> block(400, 0);  // 800 bytes: 400 quiet, then 400 loud
  for (std::size_t i = 200; i < block.size(); ++i)
    block[i] = 30000;
  Audio.Ring()->Write(block.data(), Bytes(block));
  TVector2 db;
  // The first 400 bytes (quiet) run up to the end, the loud 400 wrap to the start; only the first
  // part is measured and dropped, so 400 stay readable.
  ASSERT_TRUE(Audio.ReadFlush(800, 1, &db));
  EXPECT_TRUE(std::isinf(db.x));  // only the quiet part up to the end was measured
  EXPECT_EQ(Audio.ReadableSize(), 400);
  // Without a level the whole size goes.
  Audio.Ring()->Write(block.data(), 400);
  // With no level asked for, the whole 800 requested go: the 400 left plus the 400 just written.
  ASSERT_TRUE(Audio.ReadFlush(800, 1, nullptr));
  EXPECT_EQ(Audio.ReadableSize(), 0);
}

TEST_F(SourceAudioTest, ReadChecksTheFormatAndScalesFoldsAndMixes) {
  // Left 4000 and right 1000 over 100 frames, 400 bytes.
  const auto block = Interleave(100, 2, [](int, int ch) { return std::int16_t(ch ? 1000 : 4000); });
  auto fill = [&] {
    Audio.ClearRing();
    Audio.NDIRecvAudio(block.data(), Bytes(block), 48000, 2);
  };
  fill();
  std::vector<std::int16_t> target(400, 7);
  int size = Bytes(target);
  TVector2 db;
  // A rate other than the stored 48000 is refused and the target is left as it was.
  EXPECT_FALSE(Audio.Read(target.data(), size, 44100, 2, 16, false, 1, &db, false, false));
  EXPECT_EQ(target[0], 7);

  // Volume 0 without mixing: zeroes as much as was waiting, True though less than asked.
  EXPECT_TRUE(Audio.Read(target.data(), size, 48000, 2, 16, false, 0, &db, false, false));
  EXPECT_EQ(size, Bytes(block));
  EXPECT_EQ(target[0], 0);
  EXPECT_EQ(target[size / 2], 7);
  EXPECT_EQ(Audio.ReadableSize(), 0);

  // Half volume, folded to the louder (left) side.
  fill();
  size = Bytes(block);
  // Both sides take the louder left side: 4000 * 0.5 = 2000, about -24.3 dB.
  EXPECT_TRUE(Audio.Read(target.data(), size, 48000, 2, 16, false, 0.5f, &db, true, false));
  EXPECT_EQ(target[0], 2000);
  EXPECT_EQ(target[1], 2000);
  EXPECT_FLOAT_EQ(db.x, db.y);
  EXPECT_NEAR(db.x, 20 * std::log10(2000 / 32767.0), 1e-4);

  // Mixing clamps at full scale.
  fill();
  std::vector<std::int16_t> mix(200, 30000);
  size = Bytes(mix);
  // Mixing adds to what is there: 30000 + 4000 = 34000 clamps to 32767, and 30000 + 1000 = 31000
  // fits.
  EXPECT_TRUE(Audio.Read(mix.data(), size, 48000, 2, 16, true, 1, nullptr, false, false));
  EXPECT_EQ(mix[0], 32767);
  EXPECT_EQ(mix[1], 31000);

  // A short read stretched over the whole length asked for.
  fill();
  std::vector<std::int16_t> wide(400, 0);
  size = Bytes(wide);
  // 400 bytes stretched over the 800 asked for: size stays 800 and the last frame equals the last
  // input frame.
  EXPECT_TRUE(Audio.Read(wide.data(), size, 48000, 2, 16, true, 1, nullptr, false, true));
  EXPECT_EQ(size, Bytes(wide));
  EXPECT_EQ(wide[398], 4000);
  EXPECT_EQ(wide[399], 1000);
}

TEST_F(SourceAudioTest, TargetRateRewritesThePlayersFilter) {
  Audio.SetTargetSampleRate(44100);
  EXPECT_EQ(Audio.TargetSampleRate(), 44100);
  // The filter text carries the new rate, two channels and 16-bit samples.
  EXPECT_EQ(Audio.ResamplingFilter(), "aresample=ochl=2:osr=44100:osf=s16");
}

TEST_F(SourceAudioTest, MakingTheRingAgainEmptiesAndResizesTheSameRing) {
  const auto block = Tone(100, 0.5);
  Audio.NDIRecvAudio(block.data(), Bytes(block), 48000, 2);
  TVelQueBuffer* ring = Audio.Ring();
  // Making the ring again keeps the same ring object, resizes it and drops the waiting data.
  Audio.MakeRing(192000);
  EXPECT_EQ(Audio.Ring(), ring);
  EXPECT_EQ(Audio.BufferSize(), 192000);
  EXPECT_EQ(Audio.ReadableSize(), 0);
}

TEST_F(SourceAudioTest, ProducerAndLevelReaderRunTogether) {
  std::atomic<bool> stop{false};
  // Three formats in turn force a conversion change on every block while the main thread flushes
  // and measures.
  std::thread producer([&] {
    const auto tone = Tone(480, 0.25);
    const auto mono = Interleave(441, 1, [](int i, int) { return std::int16_t(i); });
    while (!stop.load()) {
      Audio.NDIRecvAudio(tone.data(), Bytes(tone), 48000, 2);
      Audio.NDIRecvAudio(mono.data(), Bytes(mono), 44100, 1);
      Audio.NDIRecvAudio(mono.data(), Bytes(mono), 16000, 1);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    TVector2 db;
    Audio.ReadFlush(Audio.ReadableSize(), 1, &db);
    // The tone peaks near -12 dB and the mono ramp stays small, so any level above full scale
    // would come from mixed-up data.
    EXPECT_LE(db.x, 0.01f);
  }
  stop = true;
  producer.join();
}

}  // namespace
