#pragma once
// Value conversions of the DirectSound player that need no DirectSound: percentages to the
// platform's volume and pan units, distances between positions, and play times to buffer offsets.

#include "VelMath.h"

#include <cstdint>

// A volume of 0..100 percent in hundredths of a decibel: 100 is 0 (full), 0 is -10000 (silence),
// 50 is -1591; the curve follows the fourth root of the fraction. Values outside 0..100 are clamped.
std::int32_t PercentToDSVolume(float X);
// A pan of -100..100 as the platform's -10000..10000: sign(x) x (x/100)^4 x 10000, rounded. Not clamped.
std::int32_t PercentToDSPan(std::int32_t X);
// Euclidean distance, computed in double.
float Vector3Distance(const TVector3& A, const TVector3& B);
// The byte offset of a play time in milliseconds: whole sample frames (rounded, halves to even)
// times the block alignment. Negative times give 0; offsets beyond 32 bits saturate.
std::uint32_t TimeMSToBufferPos(double StartTimeMS, std::uint32_t SamplesPerSec, std::uint16_t BlockAlign);
