#include "camhead/sim/audio_model.h"

#include "models.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace camhead::sim {
namespace {

constexpr uint32_t control = 0, level = 1, address = 2, samples = 3;  // words after first_word
constexpr uint32_t channels = 2;

} // namespace

audio_model::audio_model(std::shared_ptr<uio_model> irq_device, region reserved, std::shared_ptr<uint8_t> memory)
    : m_irq_device(std::move(irq_device)), m_reserved(reserved), m_memory(std::move(memory))
{
}

audio_model::~audio_model() { released(); }

void audio_model::released()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_transfers.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    std::lock_guard lock(m_lock);
    m_stop = false;  // a program that opens the device again starts afresh
}

int32_t audio_model::tone(int channel, uint64_t index, int rate)
{
    const double pi = 3.14159265358979323846;
    const double hz = 1000.0 * (channel + 1);
    const double phase = 2 * pi * hz * static_cast<double>(index % static_cast<uint64_t>(rate)) / rate;
    return static_cast<int32_t>(std::lround(std::sin(phase) * 1073741824.0));
}

void audio_model::set_rate_count(uint32_t count)
{
    std::lock_guard lock(m_lock);
    m_rate_count = count;
}

uint32_t audio_model::rate_count() const
{
    std::lock_guard lock(m_lock);
    return m_rate_count;
}

std::vector<uint32_t> audio_model::level_words() const
{
    std::lock_guard lock(m_lock);
    return m_levels;
}

uint64_t audio_model::blocks_done() const
{
    std::lock_guard lock(m_lock);
    return m_blocks;
}

// Byte 0 of the control word is a command: 0x80 resets the block, 1 starts the block whose address
// and size are in registers 546 and 547. Words written to register 545 set the levels.
void audio_model::stored(register_file& regs, uint32_t word, uint32_t value, uint32_t written)
{
    if (word == first_word + level) {
        std::lock_guard lock(m_lock);
        if (m_levels.size() < 10000)
            m_levels.push_back(value);
        return;
    }
    if (word != first_word + control || !(written & 0xffu))
        return;
    if ((value & 0xffu) == 0x80) {
        // Reset: forget the blocks not yet begun, and restart the tone.
        std::lock_guard lock(m_lock);
        while (m_transfers.size() > 1)
            m_transfers.pop_back();
        m_sample_index = 0;
    } else if ((value & 0xffu) == 1) {
        start_block(regs);
    }
}

void audio_model::start_block(register_file& regs)
{
    // The bus may see memory with bit 31 set (the early Altera design).
    const uint32_t bus = regs.peek(first_word + address) & 0x7fffffffu;
    const uint32_t count = regs.peek(first_word + samples);
    const uint64_t bytes = uint64_t{count} * channels * 4;
    if (count == 0 || bus < m_reserved.address || bus - m_reserved.address > m_reserved.size ||
        bytes > m_reserved.size - (bus - m_reserved.address))
        return;  // a block outside the reserved region is not written
    const transfer t{bus - m_reserved.address, count};
    std::unique_lock lock(m_lock);
    if (m_stop)
        return;
    if (m_transfers.size() >= 2)
        m_transfers.back() = t;  // one next block is held: a new start replaces it
    else
        m_transfers.push_back(t);
    if (!m_running) {
        m_running = true;
        lock.unlock();
        if (m_thread.joinable())
            m_thread.join();  // the previous run has ended
        m_thread = std::thread(&audio_model::run, this);
    }
    m_wake.notify_all();
}

void audio_model::fill(const transfer& t, int rate)
{
    auto* out = reinterpret_cast<int32_t*>(m_memory.get() + t.offset);
    for (uint32_t i = 0; i < t.samples; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            const int32_t v = tone(static_cast<int>(c), m_sample_index + i, rate);
            std::memcpy(out + i * channels + c, &v, sizeof v);
        }
    m_sample_index += t.samples;
}

// Fills the blocks one after another, each taking its real time, and ends when none is left.
void audio_model::run()
{
    using clock = std::chrono::steady_clock;
    auto block_end = clock::now();
    std::unique_lock lock(m_lock);
    while (!m_stop && !m_transfers.empty()) {
        const transfer t = m_transfers.front();
        const int rate = m_rate_count ? static_cast<int>(m_rate_count) * 100 : 48000;
        fill(t, rate);
        block_end = std::max(block_end, clock::now() - std::chrono::milliseconds(50)) +
                    std::chrono::microseconds(uint64_t{t.samples} * 1000000 / static_cast<uint64_t>(rate));
        if (m_wake.wait_until(lock, block_end, [&] { return m_stop; }))
            break;
        m_transfers.pop_front();
        ++m_blocks;
        m_irq_device->irq.raise();
    }
    m_running = false;
}

void install_audio(board& b)
{
    auto regs = b.uio("ndi_regs");
    auto irq_device = b.uio("aud_in");
    const region reserved = b.config().reserved;
    auto memory = b.memory(reserved.address, reserved.size);
    if (!regs || !irq_device || !memory)
        return;
    auto audio = std::make_shared<audio_model>(irq_device, reserved, memory);
    std::weak_ptr<audio_model> weak = audio;
    register_file& file = regs->regs;
    file.on_store(audio_model::first_word, 2, [weak, &file](uint32_t word, uint32_t value, uint32_t written) {
        if (auto a = weak.lock())
            a->stored(file, word, value, written);
    });
    file.on_read(audio_model::first_word + level, 1, [weak](uint32_t, uint32_t stored) {
        auto a = weak.lock();
        return a ? a->rate_count() : stored;
    });
    irq_device->on_last_close([weak] {
        if (auto a = weak.lock())
            a->released();
    });
    b.attach_model(audio);
}

} // namespace camhead::sim
