/*
 * Turns 32-bit integer audio into floats scaled by the reference level, and rewrites interleaved
 * samples as planar blocks of one channel each.
 */
#include "audio.h"

#include <cmath>

namespace ndi::audio {

float scale_32s(int reference_level) {
    return static_cast<float>(std::pow(10.0, reference_level / 20.0) / 2147483648.0);
}

std::vector<float> planar_from_interleaved_32s(const std::int32_t* data, int channels, int samples,
                                               int reference_level) {
    const auto n = static_cast<std::size_t>(samples);
    std::vector<float> out(n * static_cast<std::size_t>(channels));
    // Reference level 0 gives 1/2^31, so full scale lands near 1.0; level 20 gives ten times that.
    const double scale = std::pow(10.0, reference_level / 20.0) / 2147483648.0;
    for (int c = 0; c < channels; ++c) {
        float* dst = out.data() + static_cast<std::size_t>(c) * n;
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = static_cast<float>(data[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] * scale);
    }
    return out;
}

}  // namespace ndi::audio
