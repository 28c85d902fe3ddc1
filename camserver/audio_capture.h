#pragma once
// The audio capture. For now only its block record, which the NDI sender reads.
#include <cstdint>

class audio_capture {
public:
    // One block of interleaved signed 32-bit samples.
    struct frame_t {
        int channels = 0;
        int samples = 0;  // per channel
        int sample_rate = 0;
        int64_t timestamp = 0;  // 100 ns units
        float reference_level = 20.0f;
        int32_t* data = nullptr;
    };
};
