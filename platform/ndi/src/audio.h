// Audio sample conversion. Full-scale 32-bit integer audio at reference level L dB maps to the
// float value 10^(L/20); floats travel planar (one channel after the other).
#pragma once

#include <cstdint>
#include <vector>

namespace ndi::audio {

float scale_32s(int reference_level);
// Interleaved 32-bit integers to planar floats.
std::vector<float> planar_from_interleaved_32s(const std::int32_t* data, int channels, int samples,
                                               int reference_level);

}  // namespace ndi::audio
