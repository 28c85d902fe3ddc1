#pragma once
// The FPGA's two video inputs: the full picture ("vid_in") and the scaled preview ("pvw_in"). Thread
// "vidcap" keeps one capture running and the next one armed, and on every capture interrupt hands
// the finished full and preview pictures, as one pair, to the compressor. The tracker describes the
// signal with set_signal; a changed description reprograms the inputs at the next pass.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class hardware;
class video_compress;

class video_capture {
public:
    struct signal_t {
        bool valid = false;
        int format = 0;  // 1: 4:2:0, else 4:2:2
        int xRes = 0;
        int yRes = 0;    // one field for interlaced signals
        bool interlaced = false;
        int rate_numerator = 0;
        int rate_denominator = 0;
    };

    static constexpr uint32_t no_buffer = 0xFFFFFFFF;

    // One captured picture.
    struct frame_t {
        int stream_index = 0;  // 0 full, 1 preview
        int format = 0;
        int input_block = 0;   // word of the input block that fills it
        int xRes = 0;
        int yRes = 0;
        int stride = 0;
        int rate_numerator = 0;
        int rate_denominator = 0;
        int64_t timestamp = 0;  // 100 ns units; 0 until the picture is complete
        int field_id = 2;       // 2 progressive, else 0 or 1
        uint32_t buffer_address = no_buffer;  // physical; no_buffer while the preview input is off
    };

    struct frame_pair_t {
        std::shared_ptr<frame_t> full;
        std::shared_ptr<frame_t> preview;  // may be empty
    };

    // Register words of the input blocks.
    static constexpr uint32_t full_block = 512;
    static constexpr uint32_t full_address = 514;
    static constexpr uint32_t preview_block = 528;
    static constexpr uint32_t preview_address = 530;

    // `full_only` ("-F") may be null.
    video_capture(std::shared_ptr<hardware> hw, std::shared_ptr<video_compress> compressor, const bool* full_only);
    virtual ~video_capture();
    video_capture(const video_capture&) = delete;
    video_capture& operator=(const video_capture&) = delete;

    virtual void start();  // once per object
    bool enable();
    void set_signal(const signal_t& signal);
    void get_signal(signal_t& out) const;

    // A buffer of the raw video ring, `size` rounded up to 1 MiB; no_buffer when the rounded size
    // is larger than the whole region.
    uint32_t allocate(uint64_t size);

    // What set_format derived, for the tests and the pattern source.
    struct format_t {
        int format, xRes, yRes, stride;
        int preview_xRes, preview_yRes, preview_stride;
        bool preview_on;
        uint8_t full_mode, preview_mode;
    };
    format_t current_format() const;
    void set_format(int format, int xRes, int yRes, int stride, int rate_numerator, int rate_denominator);

protected:
    // A picture of the current format for stream 0 (full) or 1 (preview): progressive, no buffer yet.
    std::shared_ptr<frame_t> describe_frame(int stream_index) const;
    std::shared_ptr<frame_t> make_frame(int stream_index);
    // Whether the pair being made carries a preview picture: every second pair, or every one when
    // `every_pair`; none with the full-only flag.
    bool preview_turn(bool every_pair);
    // The process address of [physical, physical + size) in the raw video region; null outside it.
    uint8_t* raw_pointer(uint32_t physical, uint64_t size) const;
    // Null when the full picture gets no buffer.
    std::shared_ptr<frame_pair_t> make_frame_pair();
    // Hands a finished pair on (to the compressor).
    virtual void deliver(std::shared_ptr<frame_pair_t> pair);
    void wait_until_enabled();
    // Stops the thread, also while it waits to be enabled, and joins it.
    void stop_thread();
    bool stopping() const { return m_stop.load(); }
    // Takes the signal when it changed since `seen`; false while it is not valid.
    bool poll_signal(uint32_t& seen, signal_t& signal, bool& changed);

    std::shared_ptr<hardware> m_hw;
    std::shared_ptr<video_compress> m_compressor;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

private:
    void capture_frames();
    void reset_blocks();
    void program_modes();
    void arm_frames(const frame_pair_t& pair);
    void start_frames(const frame_pair_t& pair);
    bool inputs_idle();
    enum class capture_end { done, stopped, lost };
    capture_end wait_capture();

    std::mutex m_run_lock;
    std::condition_variable m_run_signal;
    bool m_run = false;

    mutable std::mutex m_signal_lock;
    signal_t m_signal;
    uint32_t m_signal_changes = 0;

    uint32_t m_raw_base = 0;
    uint32_t m_raw_size = 0;
    uint32_t m_raw_next = 0;

    format_t m_format{0, 3840, 2160, 5760, 640, 360, 960, true, 4, 1};
    int m_rate_numerator = 60000;
    int m_rate_denominator = 1001;
    bool m_interlaced = false;
    int m_preview_interval = 2;
    int m_preview_counter = 0;
    bool m_full_only = false;
};
