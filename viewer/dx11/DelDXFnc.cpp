/*
 * Turns sound percentages into DirectSound hundredths of a decibel and pan units, measures
 * distances, and turns play times into byte offsets for the DirectSound player.
 */
#include "DelDXFnc.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::int32_t PercentToDSVolume(float X) {
  // Outside 0..100 the root would give a gain above full or NaN.
  X = std::clamp(X, 0.0f, 100.0f);
  // u equals X/100. For X 50: u is 0.5, its fourth root is 0.8409, and (1 - 0.8409) x -10000 gives
  // -1591.
  const float u = static_cast<float>(1.0 - (100.0 - X) / 100.0);
  const float r = static_cast<float>(std::sqrt(std::sqrt(static_cast<double>(u))));
  return RoundToInt((1.0 - r) * -10000.0);
}

std::int32_t PercentToDSPan(std::int32_t X) {
  const double f = X / 100.0;
  const std::int32_t magnitude = RoundToInt(f * f * f * f * 10000.0);
  return X > 0 ? magnitude : X < 0 ? -magnitude : 0;
}

float Vector3Distance(const TVector3& A, const TVector3& B) {
  const double dx = static_cast<double>(A.x) - B.x;
  const double dy = static_cast<double>(A.y) - B.y;
  const double dz = static_cast<double>(A.z) - B.z;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

std::uint32_t TimeMSToBufferPos(double StartTimeMS, std::uint32_t SamplesPerSec, std::uint16_t BlockAlign) {
  // !(x > 0) also sends NaN to 0.
  if (!(StartTimeMS > 0)) return 0;
  // 1500 ms at 44100 Hz is 66150 frames, which with block 4 is 264600 bytes.
  const double frames = std::nearbyint(StartTimeMS / 1000.0 * SamplesPerSec);
  const double bytes = frames * BlockAlign;
  constexpr double limit = std::numeric_limits<std::uint32_t>::max();
  return bytes >= limit ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(bytes);
}
