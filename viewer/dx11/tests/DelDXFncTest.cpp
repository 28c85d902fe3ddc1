// The sound player's value conversions: volume and pan curves, distances and play-time offsets.
#include "DelDXFnc.h"

#include <gtest/gtest.h>

namespace {

TEST(PercentToDSVolume, FollowsTheFourthRootCurveInHundredthsOfDecibel) {
  const struct {
    float percent;
    std::int32_t hundredths;
  } cases[] = {
      {100, 0}, {50, -1591}, {0, -10000},
      // Outside the percent range the curve is clamped rather than turned into a gain above full or NaN.
      {150, 0}, {-20, -10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(PercentToDSVolume(c.percent), c.hundredths);
  }
}

TEST(PercentToDSPan, FollowsTheFourthPowerWithTheSignOfThePan) {
  const struct {
    std::int32_t percent, pan;
  } cases[] = {
      {100, 10000}, {-100, -10000}, {-50, -625}, {50, 625}, {0, 0},
      {150, 50625},  // not clamped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(PercentToDSPan(c.percent), c.pan);
  }
}

TEST(Vector3Distance, IsEuclidean) {
  EXPECT_FLOAT_EQ(Vector3Distance(TVector3::Create(1, 2, 3), TVector3::Create(4, 6, 3)), 5.0f);
  EXPECT_FLOAT_EQ(Vector3Distance(TVector3::Create(-1, -1, -1), TVector3::Create(-1, -1, -1)), 0.0f);
}

TEST(TimeMSToBufferPos, CountsWholeFramesOfTheTime) {
  const struct {
    double ms;
    std::uint32_t rate;
    std::uint16_t align;
    std::uint32_t pos;
  } cases[] = {
      {250, 48000, 4, 48000},   // a quarter second of 16-bit stereo
      {1000, 44100, 2, 88200},
      {0.01, 48000, 4, 0},      // 0.48 frames rounds to none
      {0.03125, 48000, 2, 4},   // 1.5 frames: halves to even
      {-5, 48000, 4, 0},
      {1e12, 48000, 4, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(TimeMSToBufferPos(c.ms, c.rate, c.align), c.pos);
  }
}

}  // namespace
