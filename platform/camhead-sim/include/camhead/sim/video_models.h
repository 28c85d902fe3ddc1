#pragma once
// The video side of the simulated FPGA, on the register device "ndi_regs":
// - the camera's signal with its clock, the signal tracker's register (interrupt "vid_track"), and the
//   full and preview input blocks, which write the camera's picture into raw video memory at the end
//   of every frame they were started for (interrupt "vid_in");
// - the SpeedHQ encoder cores, which code a captured picture into slices in the reserved memory
//   (one interrupt "ndi_enc" when every core has finished).
#include "camhead/sim/board.h"
#include "camhead/sim/video_picture.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace camhead::sim {

struct video_signal {
    int width = 0;             // of one picture (one field of interlaced video); 0: no signal
    int height = 0;
    bool interlaced = false;
    int rate_numerator = 0;    // pictures (fields) per second
    int rate_denominator = 1;
    uint32_t period_us() const;  // of one picture, as the tracker measures it
    bool valid() const { return width > 0 && height > 0 && rate_numerator > 0 && rate_denominator > 0; }
    bool operator==(const video_signal&) const = default;
};

// "1080p59.94", "1080i50" (fields per second), "720p60" ... or "none"; nothing for other texts.
// Rates: 60, 59.94, 50, 30, 29.97, 25, 24, 23.98.
std::optional<video_signal> parse_video_signal(const std::string& text);

// Words of the register device's map.
constexpr uint32_t full_input_word = 512;
constexpr uint32_t full_address_word = 514;
constexpr uint32_t preview_input_word = 528;
constexpr uint32_t preview_address_word = 530;
constexpr uint32_t tracker_word = 560;
constexpr uint32_t encoder_core_words = 64;  // core k owns words 64k .. 64k + 63
constexpr int encoder_cores_present = 4;

class video_input_model final : public facility_model {
public:
    video_input_model(board& b, video_signal initial);
    ~video_input_model() override;

    // The camera changes its signal: the tracker's register follows and "vid_track" is raised.
    void set_signal(const video_signal& s);
    video_signal signal() const;
    // Frames (fields) begun since the clock started; the clock starts with the first write to an
    // input block.
    uint32_t frames() const;

    // Register hooks (installed by install_video_models).
    void stored(uint32_t word, uint32_t value, uint32_t written);
    uint32_t read(uint32_t word, uint32_t stored);
    // The program let go of the registers: the clock stops and the blocks forget their starts.
    void released();

private:
    struct block {
        std::optional<uint32_t> current;  // started: waits for a frame, or captures the frame in progress
        bool live = false;                // current captures the frame in progress
        std::optional<uint32_t> queued;   // started behind current
        bool done = false;                // interrupt status (byte 3 bits 6-7)
    };
    struct capture {
        bool preview;
        uint32_t address;
    };
    void start_clock();
    void run();
    void frame_boundary(std::unique_lock<std::mutex>& lock);
    void write_picture(const capture& c, const view& v, const video_signal& s, uint32_t full_mode,
                       uint32_t preview_mode) const;
    bool joins_full_capture() const;
    uint32_t next_start_frame(const block& b) const;

    board& m_board;
    std::shared_ptr<uio_model> m_regs, m_vid_in, m_pvw_in, m_track;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    video_signal m_signal;
    bool m_resync = false;  // the signal changed: the clock restarts its frame timing
    bool m_stop = false;
    uint32_t m_frame = 0;   // the frame in progress
    block m_full, m_preview;
    std::thread m_clock;
};

class encoder_model final : public facility_model {
public:
    encoder_model(board& b, int cores);
    ~encoder_model() override;

    void stored(uint32_t word, uint32_t value, uint32_t written);
    uint32_t read(uint32_t word, uint32_t stored);
    // The program let go of the registers: the cores' threads end (they start again with a job).
    void released();

private:
    struct job {
        uint32_t words[9];  // words 0..8 of the core as written
        std::array<uint32_t, 64> table;
    };
    struct core {
        std::array<std::array<uint32_t, 64>, 8> tables{};
        std::optional<job> waiting;
        bool busy = false;
        bool done = false;
        std::array<uint32_t, 4> slice_bytes{};
        std::thread worker;
    };
    void work(int k);
    void start_workers();
    std::array<uint32_t, 4> encode(const job& j) const;

    board& m_board;
    std::shared_ptr<uio_model> m_regs, m_enc;
    const int m_cores;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    unsigned m_started = 0;  // cores started since the last interrupt
    std::vector<core> m_core;
};

// Attaches both models to a board (unless its configuration turns them off).
void install_video_models(board& b);

} // namespace camhead::sim
