#pragma once
// Audio capture through the FPGA's audio block: thread "audcap" keeps the block supplied with the
// address of the next block in the audio area of the reserved memory, timestamps each finished
// block and hands it to the send path.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class audio_compress;
class hardware;

// The sample rate that a rate count (the input's rate in hundreds of hertz) stands for; 48000 and
// `recognised` false for a count that matches none.
int sample_rate_of_count(uint32_t count, bool& recognised);

class audio_capture {
public:
    // One block of interleaved signed 32-bit samples in the reserved region.
    struct frame_t {
        int32_t channels = 0;
        int32_t samples = 0;  // per channel
        int32_t sample_rate = 0;
        int64_t timestamp = 0;  // 100 ns units; 0 until the block is complete
        float reference_level = 20.0f;
        uint32_t offset = 0;  // in the reserved region
        int32_t* data = nullptr;
    };
    struct format_t {
        bool recognised = false;  // also the active flag for set_format
        int32_t bits_a = 0;
        int32_t bits_b = 0;
        int32_t channels = 0;
        int32_t samples = 0;  // neither get_format nor set_format touches it
        int32_t sample_rate = 0;
    };

    audio_capture(std::shared_ptr<hardware> hw, std::shared_ptr<audio_compress> send);
    ~audio_capture();
    audio_capture(const audio_capture&) = delete;
    audio_capture& operator=(const audio_capture&) = delete;

    // Reads the input's rate count; the blocks made from now on carry the rate found.
    void get_format(format_t& out);
    void set_format(const format_t& format);
    void set_level(int level);
    bool switch_on();
    void set_switch(uint8_t wanted);  // 0 or 0x40
    uint32_t allocate_block(int samples, int channels);
    void start_transfer();

private:
    // Blocks whose memory someone still holds; shared with the blocks' deleters, which may run
    // after the capture has gone.
    struct held_blocks {
        std::mutex lock;
        std::condition_variable released;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;  // offset, size
        bool overlaps(uint32_t offset, uint32_t size) const;
    };

    void capture_frames();
    std::shared_ptr<frame_t> make_frame();
    void program_transfer(const frame_t& frame);
    uint32_t ring_step(uint32_t size);  // the next block offset of the ring, advanced by `size`
    void write_control(uint32_t byte, uint8_t value);

    std::atomic<bool> m_stop{false};
    bool m_active = false;
    uint32_t m_bits_a = 1;
    uint32_t m_bits_b = 0;
    int32_t m_channels = 2;
    int32_t m_samples = 768;
    int32_t m_sample_rate = 48000;
    std::shared_ptr<hardware> m_hw;
    std::shared_ptr<audio_compress> m_send;
    std::thread m_thread;
    uint32_t m_area_offset = 0;
    uint32_t m_area_size = 0;
    uint32_t m_next_offset = 0;
    std::mutex m_lock;
    int m_level = 0;
    static constexpr uint16_t m_level_constant = 0x555;
    std::shared_ptr<held_blocks> m_held = std::make_shared<held_blocks>();
};
