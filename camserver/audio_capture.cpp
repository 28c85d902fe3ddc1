/*
 * Runs the capture side of the audio path. A thread programs the FPGA audio block one block
 * address ahead, waits for its interrupt, stamps the finished block and pushes it to the
 * audio_compress queue. Blocks are cut in turn from a ring over reserved-memory area 3. A shared
 * list of the ranges that live blocks still hold keeps a ring position from going back to the FPGA
 * until the block's last owner lets go. Format, level and switch calls reach the block's registers
 * from other threads, and m_lock guards the format fields that the capture thread reads.
 */
#include "audio_capture.h"
#include "sleep.h"

#include "audio_compress.h"
#include "debug.h"
#include "hardware.h"


#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <pthread.h>

namespace {

constexpr uint32_t audio_block = 544;
constexpr uint32_t control_index = 0, level_index = 1, address_index = 2, samples_index = 3;
constexpr uint32_t strobe = 0x10, switch_bit = 0x40;


} // namespace

// Matches the count against a window of one either side of each rate's count: 441 gives 44100. 500
// matches no row and gives 48000 with `recognised` false.
int sample_rate_of_count(uint32_t count, bool& recognised)
{
    struct row {
        uint32_t low, high;
        int rate;
    };
    static const row rows[] = {{479, 481, 48000}, {440, 442, 44100}, {959, 961, 96000}, {319, 321, 32000}};
    recognised = true;
    for (const row& r : rows)
        if (count >= r.low && count <= r.high)
            return r.rate;
    recognised = false;
    return 48000;
}

bool audio_capture::held_blocks::overlaps(uint32_t offset, uint32_t size) const
{
    // Half-open ranges meet when each starts before the other ends: a held (0, 100) meets a query
    // (50, 100) but not (100, 50).
    for (const auto& [o, s] : ranges)
        if (offset < o + s && o < offset + size)
            return true;
    return false;
}

audio_capture::audio_capture(std::shared_ptr<hardware> hw, std::shared_ptr<audio_compress> send)
    : m_hw(std::move(hw)), m_send(std::move(send))
{
    debug_print(3, "audio_capture Constructor\n");
    region_t area;
    m_hw->get_device().get_area(3, area);
    m_area_offset = m_next_offset = area.address;
    m_area_size = area.size;
    // Runs before the thread starts, so each of the default two channels gets level 0 before any
    // capture.
    set_level(0);
    write_control(1, static_cast<uint8_t>(m_bits_a | m_bits_b));
    m_thread = std::thread(&audio_capture::capture_frames, this);
}

audio_capture::~audio_capture()
{
    debug_print(3, "audio_capture Destructor\n");
    std::fflush(stdout);
    // Set before the wake-up, so that a make_frame waiting for a released block sees it and
    // returns; the thread is joined before m_send goes, because it pushes to m_send last.
    m_stop = true;
    m_held->released.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_send.reset();
    m_hw.reset();
}

void audio_capture::write_control(uint32_t byte, uint8_t value)
{
    m_hw->write8(audio_block, control_index, byte, value);
}

void audio_capture::capture_frames()
{
    pthread_setname_np(pthread_self(), "audcap");
    if (!set_thread_priority(1))
        debug_print(1, "audio_capture::capture_frames: Could not set thread priority!\n");
    write_control(0, 0x80);
    write_control(3, 0xC0);
    m_hw->write32(audio_block, control_index, 0);
    write_control(1, static_cast<uint8_t>(m_bits_a | m_bits_b));

    // The first block is programmed and started before the loop, so one address is always queued
    // ahead of the one being waited on.
    std::shared_ptr<frame_t> current = make_frame();
    if (current)
        program_transfer(*current);
    write_control(2, 0xC0);
    write_control(0, 1);
    {
        std::lock_guard lock(m_lock);
        m_active = true;
    }
    while (current) {
        if (m_stop)
            break;
        bool active;
        {
            std::lock_guard lock(m_lock);
            active = m_active;
        }
        // set_format with an unrecognised format clears m_active, and the loop then idles in 100
        // ms steps instead of programming blocks.
        if (!active) {
            sleep_ms(100);
            continue;
        }
        m_hw->enable_irq(3);
        std::shared_ptr<frame_t> next = make_frame();
        if (!next)
            break;  // stopped while every block of the area was still held
        // The next address is programmed and started before the wait, so that when the interrupt
        // arrives `current`, made one round earlier, is the one stamped and pushed.
        program_transfer(*next);
        write_control(0, 1);
        bool done = false;
        while (!done && !m_stop)
            done = m_hw->wait_irq_timeout(3, timeval{0, 200000}) >= 0;
        if (!done)
            break;  // an unfinished block is not handed on
        write_control(3, 0xC0);
        current->timestamp = timestamp_100ns();
        debug_char(2, ':');
        m_send->push(std::move(current));
        current = std::move(next);
    }
    // The empty block ends "audcomp" only if the send path is enabled; push drops it otherwise.
    m_send->push(nullptr);
}

uint32_t audio_capture::ring_step(uint32_t size)
{
    uint32_t offset = m_next_offset;
    // Compared in 64 bits so that an offset near the top of the 32-bit range cannot wrap. With an
    // area at 0x1000 of 0x3000 bytes, next offset 0x3800 and size 0x1000, the end 0x4800 passes
    // 0x4000, so the block starts at 0x1000 and the next offset becomes 0x2000.
    if (uint64_t{offset} + size > uint64_t{m_area_offset} + m_area_size)
        offset = m_area_offset;
    m_next_offset = offset + size;
    return offset;
}

// The next block of the ring. Memory that a block still held elsewhere (queued or being sent)
// occupies is not handed to the FPGA again: such ring positions are passed over, and when every
// position is held the capture waits for a release.
std::shared_ptr<audio_capture::frame_t> audio_capture::make_frame()
{
    std::lock_guard lock(m_lock);
    // Four bytes per sample: the default 2 channels of 768 samples make 6144 bytes.
    const uint64_t bytes = uint64_t(m_channels) * uint64_t(m_samples) * 4;
    if (m_channels <= 0 || m_samples <= 0 || bytes > m_area_size)
        return nullptr;
    const auto size = static_cast<uint32_t>(bytes);
    const uint32_t positions = m_area_size / size;
    uint32_t offset = 0;
    std::unique_lock held(m_held->lock);
    for (;;) {
        bool found = false;
        // At most as many steps as whole blocks fit in the area, so one round visits each ring
        // position before waiting.
        for (uint32_t tries = 0; tries < positions && !found; ++tries) {
            offset = ring_step(size);
            found = !m_held->overlaps(offset, size);
        }
        if (found)
            break;
        if (m_stop)
            return nullptr;
        m_held->released.wait_for(held, std::chrono::milliseconds(200));
    }
    m_held->ranges.emplace_back(offset, size);
    held.unlock();

    // The deleter holds only a weak reference, so it can run after the capture is destroyed; it
    // then just frees the frame.
    std::weak_ptr<held_blocks> ranges = m_held;
    const auto release = [ranges, offset](frame_t* f) {
        if (auto h = ranges.lock()) {
            {
                std::lock_guard l(h->lock);
                // The size is computed again from the frame's own fields; they are copied from the
                // same m_channels and m_samples, so the pair matches the one registered above.
                std::erase(h->ranges, std::pair<uint32_t, uint32_t>{offset, static_cast<uint32_t>(f->channels) *
                                                                               static_cast<uint32_t>(f->samples) * 4});
            }
            h->released.notify_all();
        }
        delete f;
    };
    auto* f = new frame_t{m_channels, m_samples, m_sample_rate, 0, 20.0f, offset,
                          reinterpret_cast<int32_t*>(m_hw->reserved_ptr(offset))};
    return std::shared_ptr<frame_t>(f, release);
}

void audio_capture::program_transfer(const frame_t& frame)
{
    if ((m_hw->read32(audio_block, control_index) & 3) == 1)
        m_hw->read32(audio_block, control_index);
    // The FPGA is given the bus address of the block's offset and the sample count per channel,
    // not the byte count.
    m_hw->write32(audio_block, address_index, m_hw->reserved_bus_address(frame.offset));
    m_hw->write32(audio_block, samples_index, static_cast<uint32_t>(frame.samples));
}

void audio_capture::start_transfer() { write_control(0, 1); }

uint32_t audio_capture::allocate_block(int samples, int channels)
{
    // Advances the ring by the block's bytes, e.g. 768 samples of 2 channels move it by 6144,
    // without the held-range check make_frame does.
    return ring_step(static_cast<uint32_t>(samples) * static_cast<uint32_t>(channels) * 4);
}

void audio_capture::get_format(format_t& out)
{
    std::lock_guard lock(m_lock);
    bool recognised = false;
    // The rate is stored, so every block made afterwards carries it.
    m_sample_rate = sample_rate_of_count(m_hw->read32(audio_block, level_index), recognised);
    out.recognised = recognised;
    out.bits_a = static_cast<int32_t>(m_bits_a);
    out.bits_b = static_cast<int32_t>(m_bits_b);
    out.channels = m_channels;
    out.sample_rate = m_sample_rate;
}

void audio_capture::set_format(const format_t& format)
{
    std::lock_guard lock(m_lock);
    m_active = format.recognised;
    m_bits_a = static_cast<uint32_t>(format.bits_a);
    m_bits_b = static_cast<uint32_t>(format.bits_b);
    m_channels = format.channels;
    m_sample_rate = format.sample_rate;
    write_control(1, static_cast<uint8_t>(m_bits_a | m_bits_b));
}

void audio_capture::set_level(int level)
{
    std::lock_guard lock(m_lock);
    m_level = level;
    // One write per channel: the channel index goes in the top byte, the level's low byte in bits
    // 16 to 23 and the constant in the low half, so channel 1 at level 5 writes 0x01050555.
    for (int32_t i = 0; i < m_channels; ++i)
        m_hw->write32(audio_block, level_index,
                      (static_cast<uint32_t>(i) << 24) | ((static_cast<uint32_t>(level) & 0xff) << 16) | m_level_constant);
}

bool audio_capture::switch_on() { return (m_hw->read8(audio_block, control_index, 1) & switch_bit) != 0; }

void audio_capture::set_switch(uint8_t wanted)
{
    // `wanted` is compared with the masked bit, so it must be 0 or 0x40.
    if ((m_hw->read8(audio_block, control_index, 1) & switch_bit) == wanted)
        return;
    const uint8_t b = m_hw->read8(audio_block, control_index, 1);
    // The strobe bit is pulsed low, high, low with the other bits kept as read, and a 1 ms pause
    // follows.
    write_control(1, static_cast<uint8_t>(b & ~strobe));
    write_control(1, static_cast<uint8_t>(b | strobe));
    write_control(1, static_cast<uint8_t>(b & ~strobe));
    sleep_ms(1);
}
