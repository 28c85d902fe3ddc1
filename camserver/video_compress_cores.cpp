// The FPGA's SpeedHQ encoder cores as the compressor drives them: every picture is coded as four
// slices shared evenly among the cores, each core writing into its own budget of the output area.
#include "debug.h"
#include "hardware.h"
#include "video_compress.h"

#include <speedhq/speedhq.h>

#include <chrono>
#include <cstring>

namespace {

constexpr uint32_t output_alignment = 4096;
// A picture whose encoder interrupt has not come after this long is given up.
constexpr auto encoder_patience = std::chrono::seconds(1);

} // namespace

void video_compress::count_cores()
{
    if (m_hw->read32(core_word(3, 15), 0) != 0)
        m_cores = 4;
    else if (m_hw->read32(core_word(1, 15), 0) != 0)
        m_cores = 2;
    else
        m_cores = 1;
    debug_print(3, "Found %i encoder cores\n", m_cores);
}

void video_compress::reset_cores()
{
    for (int k = 0; k < m_cores; ++k)
        m_hw->write8(core_word(k, 0), 0, 3, 0xC0);
    for (int k = 0; k < m_cores; ++k)
        m_hw->write32(core_word(k, 0), 0, 0);
    m_hw->enable_irq(irq_ndi_enc);
    for (int k = 0; k < m_cores; ++k)
        m_hw->write8(core_word(k, 0), 0, 2, 0xC0);
}

bool video_compress::allocate_output(frame_t& frame)
{
    const uint64_t d = (uint64_t(frame.xRes) + 16) * (uint64_t(frame.yRes) + 16) / 2;
    const uint64_t size = (4 * d + output_alignment - 1) / output_alignment * output_alignment;
    if (size > m_area_size)
        return false;
    uint64_t claimed = m_area_claimed.load();
    uint64_t at = claimed % m_area_size;
    if (at + size > m_area_size) {
        claimed += m_area_size - at;  // the tail is skipped: start again at the area's beginning
        at = 0;
    }
    frame.core_budget = static_cast<int>((4 / m_cores) * d);
    frame.output_offset = static_cast<int>(m_area_start + at);
    frame.output_claim = claimed;
    m_area_claimed.store(claimed + size);
    return true;
}

void video_compress::select_quantiser(frame_t& frame, int quality)
{
    frame.quality = quality;
    // The five slots loaded last, the earliest of them first.
    for (int i = 3; i < table_slots; ++i) {
        const int slot = (m_next_slot + i) % table_slots;
        if (m_slot_quality[slot] == quality) {
            frame.table_slot = slot;
            return;
        }
    }
    quant_table table;
    make_quant_reciprocals(table, 100 - quality);
    load_quantiser(m_next_slot, table);
    frame.table_slot = m_next_slot;
    m_slot_quality[m_next_slot] = quality;
    debug_print(2, "Q%i:%i", quality, m_next_slot);
    m_next_slot = (m_next_slot + 1) % table_slots;
}

void video_compress::load_quantiser(int slot, const quant_table& table)
{
    for (uint32_t i = 0; i < table.size(); ++i)
        for (int k = 0; k < m_cores; ++k)
            m_hw->write32(core_word(k, 2), 0, 0x80000000u | uint32_t(slot) << 26 | i << 20 | table[i]);
}

void video_compress::program_cores(const frame_t& frame, uint32_t source)
{
    const uint32_t output = m_hw->reserved_bus_address(static_cast<uint32_t>(frame.output_offset));
    const int per_core = 4 / m_cores;
    for (int k = 0; k < m_cores; ++k) {
        const uint32_t first = uint32_t(k * per_core), last = first + uint32_t(per_core) - 1;
        const uint32_t job = (uint32_t(frame.table_slot) & 0xff) | first << 8 | last << 12 |
                             uint32_t(frame.format == 1) << 16 | uint32_t(frame.width_cut & 1) << 17;
        m_hw->write32(core_word(k, 3), 0, job);
        m_hw->write32(core_word(k, 4), 0, source);
        m_hw->write32(core_word(k, 5), 0, output + uint32_t(k) * uint32_t(frame.core_budget));
        m_hw->write32(core_word(k, 6), 0, uint32_t(frame.xRes));
        m_hw->write32(core_word(k, 7), 0, uint32_t(frame.yRes));
        m_hw->write32(core_word(k, 8), 0, uint32_t(frame.stride));
    }
}

void video_compress::start_cores()
{
    for (int k = 0; k < m_cores; ++k)
        m_hw->write8(core_word(k, 0), 0, 0, 1);
}

bool video_compress::cores_done()
{
    for (int k = 0; k < m_cores; ++k)
        if ((m_hw->read8(core_word(k, 0), 0, 3) & 0xC0) == 0)
            return false;
    return true;
}

// True once every core reports its job done. An interrupt that comes while a core still works is
// not taken for the end of this picture; cores that show done without an interrupt are noticed at
// the next step; after encoder_patience, or at shut-down, the picture is given up.
bool video_compress::wait_encoder()
{
    const timeval step{0, 100000};
    const auto deadline = std::chrono::steady_clock::now() + encoder_patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_hw->wait_irq_timeout(irq_ndi_enc, step) >= 0) {
            if (cores_done())
                return true;
            m_hw->enable_irq(irq_ndi_enc);
        } else if (cores_done()) {
            return true;  // the interrupt was lost, the picture was not
        } else if (m_stop) {
            return false;
        }
    }
    return false;
}

int video_compress::collect_slices(frame_t& frame)
{
    frame.header[0] = static_cast<uint8_t>(frame.quality);
    frame.header[1] = 4;
    frame.header[2] = frame.header[3] = 0;
    frame.trailer = 0;
    frame.packed_size = 4;
    int overflows = 0;
    const int per_core = 4 / m_cores;
    const size_t budget = static_cast<size_t>(frame.core_budget);
    uint8_t* const output = m_hw->reserved_ptr(static_cast<uint32_t>(frame.output_offset));
    size_t used = 0;  // of the current core's budget
    for (int s = 0; s < 4; ++s) {
        const int k = s / per_core;
        uint8_t* const p = output + size_t(k) * budget + used;
        const size_t raw = m_hw->read32(core_word(k, 11 + uint32_t(s)), 0);
        size_t t = 0;
        if (raw > budget - used) {
            // Longer than what is left of the core's budget: the tail was never written, and
            // reading it would leave the frame's output.
            ++overflows;
            used = budget;
        } else {
            t = speedhq::trimmed_slice_length(p, raw);
            if (raw >= 3) {
                p[0] = uint8_t(t);
                p[1] = uint8_t(t >> 8);
                p[2] = uint8_t(t >> 16);
            }
            used += raw;
        }
        frame.slice_sizes[s] = static_cast<int>(t);
        frame.slice_addresses[s] = p;
        frame.packed_size += static_cast<int>(t);
        if ((s + 1) % per_core == 0)
            used = 0;
    }
    frame.packed_size += 4;
    return overflows;
}

bool video_compress::output_intact(const frame_t& frame) const
{
    return m_area_claimed.load() - frame.output_claim <= m_area_size;
}

bool video_compress::pack_frame(frame_t& frame)
{
    // The output is handed out again before the encoder writes over it, so a copy made while
    // the frame's claim still holds, checked again afterwards, is a copy of its own slices.
    if (!output_intact(frame))
        return false;
    size_t total = 8;
    for (int s = 0; s < 4; ++s)
        total += static_cast<size_t>(frame.slice_sizes[s]);
    auto packed = std::make_unique<uint8_t[]>(total);
    uint8_t* out = packed.get();
    std::memcpy(out, frame.header, 4);
    out += 4;
    for (int s = 0; s < 4; ++s) {
        if (frame.slice_sizes[s] > 0)
            std::memcpy(out, frame.slice_addresses[s], static_cast<size_t>(frame.slice_sizes[s]));
        out += frame.slice_sizes[s];
    }
    std::memcpy(out, &frame.trailer, 4);
    if (!output_intact(frame))
        return false;
    frame.packed_data = std::move(packed);
    frame.packed_size = static_cast<int>(total);
    return true;
}
