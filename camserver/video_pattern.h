#pragma once
// A moving test pattern in place of the camera: drawn once into raw video memory (two pictures'
// height of rows), then handed to the compressor as frame pairs whose buffers slide one row a frame
// down the drawing, at the rate of the signal the tracker describes. It never touches the FPGA's
// video inputs, so it tests the compression and sending path without a camera signal.
#include "video_capture.h"

#include <cstdint>

class video_pattern : public video_capture {
public:
    // Throws "Pattern generator cannot access raw video memory!" when the head has no raw video
    // region mapped.
    video_pattern(std::shared_ptr<hardware> hw, std::shared_ptr<video_compress> compressor, const bool* full_only);
    ~video_pattern() override;

    void start() override;  // thread "vidpat"

    // Draws `rows` rows of the pattern for a picture of `xRes` x `yRes` (4:2:0 for format 1, else
    // 4:2:2) at `address`, rows `stride` bytes apart, no byte beyond a row's stride.
    static void draw_pattern(uint8_t* address, int format, int xRes, int yRes, int stride, int rows);

    // Microseconds between two pairs: the signal's frame period.
    uint32_t frame_period_us() const { return m_period_us; }

    static constexpr int pattern_frames = 2;

private:
    void capture_frames();
    // Follows a new signal, whose format replaced `before`: the period, and the pattern drawn again
    // when the size or format changed. False when the pattern cannot be drawn for it.
    bool follow_signal(const signal_t& signal, const format_t& before);
    std::shared_ptr<frame_pair_t> make_frame_pair();
    std::shared_ptr<frame_t> make_frame(int stream_index);
    uint32_t full_buffer();
    uint32_t preview_buffer();

    uint32_t m_full_pattern = no_buffer;
    uint32_t m_preview_pattern = no_buffer;
    bool m_drawn = false;
    uint32_t m_counter = 0;
    uint32_t m_preview_divider = 1;
    std::atomic<uint32_t> m_period_us{16683};
};
