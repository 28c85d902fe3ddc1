#pragma once
// Small stand-ins for the FPGA's video blocks on a simulated board, for tests that need to steer
// them: encoder cores that write fixed slices (or never finish), and a video input that completes a
// capture on every tick of its own clock.
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace test {

// A board for the video tests: a 4 MiB reserved region, and none of the board's own video models.
inline std::shared_ptr<camhead::sim::board> video_board(const temp_dir& dir, uint32_t raw_size = 0x8000000)
{
    auto c = small_board();
    c.reserved.size = 0x400000;
    c.raw.size = raw_size;
    c.video_models = false;
    return make_board(dir, std::move(c));
}

// Encoder cores: each started core writes its slices (a length field, `payload` bytes s + 1, zero
// padding to `raw` bytes) and reports `raw` per slice; once the last present core is started all of
// them show done and "ndi_enc" is raised, as `mode` says.
class fake_encoder {
public:
    fake_encoder(std::shared_ptr<camhead::sim::board> board, int cores) : m_board(std::move(board)), m_cores(cores)
    {
        m_regs = m_board->uio("ndi_regs");
        for (int k = 0; k < 4; ++k)
            m_regs->regs.poke(64 * k + 15, k < cores ? 1 : 0);
        for (int k = 0; k < cores; ++k)
            m_regs->regs.on_write(64 * k, 1, [this, k](uint32_t word, uint32_t value) { written(k, word, value); });
    }

    enum mode_t { finish, no_interrupt, stall };
    std::atomic<mode_t> mode{finish};
    std::atomic<uint32_t> raw{16};
    std::atomic<uint32_t> payload{5};
    std::atomic<int> jobs{0};  // pictures coded

    uint32_t word(int core, int w) const { return m_regs->regs.peek(64 * core + w); }

private:
    void written(int k, uint32_t word, uint32_t value)
    {
        if (value >> 24) {  // byte 3 written: the done bits are cleared
            value &= 0x00ffffff;
            m_regs->regs.poke(word, value);
        }
        if ((value & 0xff) != 1)
            return;
        m_regs->regs.poke(word, value & ~0xffu);  // the start is taken
        if (k != m_cores - 1)
            return;
        ++jobs;
        if (mode == stall)
            return;
        for (int core = 0; core < m_cores; ++core)
            code(core);
        if (mode == finish)
            m_board->uio("ndi_enc")->irq.raise();
    }

    void code(int k)
    {
        const int per_core = 4 / m_cores;
        const uint32_t r = raw, n = payload;
        const uint32_t output = m_regs->regs.peek(64 * k + 5);
        auto memory = m_board->memory(output, size_t(r) * per_core);
        for (int i = 0; i < per_core; ++i) {
            const int s = k * per_core + i;
            if (memory && r >= 3 + n) {
                uint8_t* p = memory.get() + size_t(i) * r;
                std::memset(p, 0, r);
                p[0] = uint8_t(r);
                p[1] = uint8_t(r >> 8);
                p[2] = uint8_t(r >> 16);
                std::memset(p + 3, s + 1, n);
            }
            m_regs->regs.poke(64 * k + 11 + s, r);
        }
        m_regs->regs.poke(64 * k, m_regs->regs.peek(64 * k) | 0xC0000000u);
    }

    std::shared_ptr<camhead::sim::board> m_board;
    std::shared_ptr<camhead::sim::uio_model> m_regs;
    int m_cores;
};

// The video input blocks: a start latches the buffer address; each tick of the fake's clock
// completes the running capture (raising "vid_in") and begins the queued one. Byte 1 bit 3 of the
// full block reads set for field 0, which alternates with every completed capture.
class fake_video_input {
public:
    explicit fake_video_input(std::shared_ptr<camhead::sim::board> board, std::chrono::milliseconds tick =
                                                                              std::chrono::milliseconds(3))
        : m_board(std::move(board)), m_tick(tick)
    {
        m_regs = m_board->uio("ndi_regs");
        for (uint32_t block : {512u, 528u}) {
            m_regs->regs.on_write(block, 1, [this, block](uint32_t, uint32_t value) { written(block, value); });
            m_regs->regs.on_read(block, 1, [this, block](uint32_t, uint32_t stored) { return read(block, stored); });
        }
        m_clock = std::thread([this] { run(); });
    }
    ~fake_video_input()
    {
        m_stop = true;
        m_clock.join();
    }

    struct block_state {
        uint32_t running = 0, queued = 0;  // buffer addresses, 0 none
        int starts = 0;
        int lost_starts = 0;  // starts made while deaf
        std::vector<uint32_t> completed;
    };
    // While deaf, starts are ignored (a capture the inputs lose).
    std::atomic<bool> deaf{false};

    // An interrupt with no capture behind it.
    void stray() { m_board->uio("vid_in")->irq.raise(); }

    bool completed(uint32_t address) const
    {
        std::lock_guard lock(m_lock);
        const auto& c = m_block[0].completed;
        return std::find(c.begin(), c.end(), address) != c.end();
    }

    block_state state(uint32_t block) const
    {
        std::lock_guard lock(m_lock);
        return m_block[block == 512 ? 0 : 1];
    }

private:
    void written(uint32_t block, uint32_t value)
    {
        std::lock_guard lock(m_lock);
        block_state& b = m_block[block == 512 ? 0 : 1];
        const uint8_t command = value & 0xff;
        if (command == 0x80)
            b.running = b.queued = 0;
        if (command == 1 && deaf)
            ++b.lost_starts;
        if (command == 1 && !deaf) {
            ++b.starts;
            const uint32_t address = m_regs->regs.peek(block + 2);
            (b.running ? b.queued : b.running) = address;
        }
        if (value >> 24)
            m_done[block == 512 ? 0 : 1] = false;
        m_regs->regs.poke(block, value & 0x00ffff00);
    }

    uint32_t read(uint32_t block, uint32_t stored)
    {
        std::lock_guard lock(m_lock);
        const int i = block == 512 ? 0 : 1;
        const block_state& b = m_block[i];
        uint32_t v = stored & 0x00ffff00;
        v |= b.running ? (b.queued ? 3 : 1) : 0;
        v |= m_done[i] ? 0xC0000000u : 0;
        if (i == 0 && m_field == 0)
            v |= 0x0800;
        else
            v &= ~0x0800u;
        return v;
    }

    void run()
    {
        while (!m_stop) {
            std::this_thread::sleep_for(m_tick);
            bool raise = false;
            {
                std::lock_guard lock(m_lock);
                for (int i = 0; i < 2; ++i) {
                    block_state& b = m_block[i];
                    // Like the inputs, which hold the next field's status until the last one is
                    // acknowledged: a late capture thread sees every field, however loaded the machine.
                    if (!b.running || m_done[i])
                        continue;
                    b.completed.push_back(b.running);
                    b.running = b.queued;
                    b.queued = 0;
                    m_done[i] = true;
                    raise |= i == 0;
                }
                if (raise)
                    m_field ^= 1;
            }
            if (raise)
                m_board->uio("vid_in")->irq.raise();
        }
    }

    std::shared_ptr<camhead::sim::board> m_board;
    std::shared_ptr<camhead::sim::uio_model> m_regs;
    std::chrono::milliseconds m_tick;
    mutable std::mutex m_lock;
    block_state m_block[2];
    bool m_done[2] = {};
    int m_field = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_clock;
};

} // namespace test
