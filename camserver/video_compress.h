#pragma once
// The video compressor. For now only its frame record, which the NDI sender reads.
#include <cstdint>

class video_compress {
public:
    // One compressed picture of the full or the preview stream.
    struct frame_t {
        int xRes = 0;
        int yRes = 0;
        int rate_numerator = 0;
        int rate_denominator = 1;
        uint32_t fourcc = 0;
        int64_t timestamp = 0;  // 100 ns units
        int field_id = -1;      // 0 or 1 for a field, anything else for a progressive picture
        uint8_t* packed_data = nullptr;
        int packed_size = 0;  // bytes
    };
};
