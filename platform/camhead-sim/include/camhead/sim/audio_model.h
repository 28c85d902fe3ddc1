#pragma once
// The audio block of the simulated head (register block 544 of the register device, interrupt of
// "aud_in"). The program gives it the bus address and size of the next block (registers 546, 547)
// and starts it with byte 0 of register 544; the block fills one block at a time in real time at
// the input's sample rate with a stereo tone, raises the interrupt when a block is complete and
// goes on with the next one it was given. Register 545 reads the rate count (the rate in hundreds
// of hertz); the level words written to it are kept.
#include "camhead/sim/board.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace camhead::sim {

class audio_model final : public facility_model {
public:
    static constexpr uint32_t first_word = 544;  // control, level/rate, address, samples

    audio_model(std::shared_ptr<uio_model> irq_device, region reserved, std::shared_ptr<uint8_t> memory);
    ~audio_model() override;
    audio_model(const audio_model&) = delete;
    audio_model& operator=(const audio_model&) = delete;

    // The tone: channel 0 at 1 kHz, channel 1 at 2 kHz, half of full scale; `index` counts samples
    // from the start of the capture. At 48 kHz every 768-sample block starts at phase 0.
    static int32_t tone(int channel, uint64_t index, int rate);

    // The rate count the input shows (480 for 48 kHz); the block runs at count x 100 Hz.
    void set_rate_count(uint32_t count);
    uint32_t rate_count() const;
    std::vector<uint32_t> level_words() const;  // every word written to register 545
    uint64_t blocks_done() const;

    // Register side (from the register device's hooks): a store into the block's words, with the
    // bits written.
    void stored(register_file& regs, uint32_t word, uint32_t value, uint32_t written);
    // The program has closed the device: the filling stops.
    void released();

private:
    struct transfer {
        uint32_t offset;  // in the reserved region
        uint32_t samples;
    };
    void run();
    void fill(const transfer& t, int rate);
    void start_block(register_file& regs);

    std::shared_ptr<uio_model> m_irq_device;
    region m_reserved;
    std::shared_ptr<uint8_t> m_memory;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<transfer> m_transfers;  // the block being filled, then the next one
    uint32_t m_rate_count = 480;
    std::vector<uint32_t> m_levels;
    uint64_t m_blocks = 0;
    uint64_t m_sample_index = 0;
    bool m_running = false;  // the filling thread runs while blocks are given
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace camhead::sim
