/*
 * Models the HDMI receiver chip as an I2C device whose timing and status registers are worked out
 * from the current video signal on each transfer. measure_hdmi_timing turns a signal into frame
 * totals and a clock count, and read_register serves them. Register writes are kept in a 256-byte
 * array and a capped history, which also records writes of the FPGA control word. m_lock guards
 * all chip state, and signal() takes it itself, so transfer must fetch the signal before locking.
 */
#include "camhead/sim/hdmi_receiver_model.h"

#include "models.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace camhead::sim {
namespace {

// Registers the model computes.
constexpr uint8_t status_reg = 0x10, audio_reg = 0x15, scan_reg = 0x58, total_width_low = 0x59,
                  width_high = 0x5A, active_width_low = 0x5B, total_height_low = 0x5F, height_high = 0x60,
                  active_height_low = 0x61, clock_reg = 0x64, colour_reg = 0xAE;
constexpr uint8_t clock_present = 0x02, video_stable = 0x04, audio_flags = 0x18;
constexpr uint8_t reset_reg = 0x05, audio_reset_bit = 0x04;

struct totals {
    int width, lines;  // per frame
};

// Totals of a frame by active size and frame rate (CEA-861 for the sizes the head knows).
totals frame_totals(int width, int lines, int whole_rate)
{
    // whole_rate is the frame rate truncated: 59.94 arrives as 59, 23.976 as 23, and 1080i50 as 25
    // because interlaced signals pass their frame rate.
    const bool fifty = whole_rate == 50 || whole_rate == 25;
    const bool twenty_four = whole_rate == 24 || whole_rate == 23;
    if (width == 1920 && lines == 1080)
        return {twenty_four ? 2750 : fifty ? 2640 : 2200, 1125};
    if (width == 1280 && lines == 720) {
        const int w = whole_rate >= 59  ? 1650
                      : whole_rate == 50 ? 1980
                      : whole_rate >= 29 ? 3300
                      : whole_rate == 25 ? 3960
                                         : 4125;
        return {w, 750};
    }
    if (width == 720 && lines == 576)
        return {864, 625};
    if (width == 720 && lines == 480)
        return {858, 525};
    // Unknown sizes get a sixth and a twenty-fourth of blanking, so 1024x768 gives totals of 1194
    // and 800.
    return {width + width / 6, lines + lines / 24};
}

} // namespace

hdmi_timing measure_hdmi_timing(const video_signal& s)
{
    hdmi_timing t;
    // With no valid signal every field stays zero.
    if (!s.valid())
        return t;
    const int fields = s.interlaced ? 2 : 1;
    const double frame_rate = double(s.rate_numerator) / s.rate_denominator / fields;
    const totals f = frame_totals(s.width, s.height * fields, static_cast<int>(frame_rate));
    t.interlaced = s.interlaced;
    t.active_width = s.width;
    t.active_height = s.height;
    t.total_width = f.width;
    // The totals are per frame, so an interlaced field gets half the lines (1125 / 2 = 562 for
    // 1080i).
    t.total_height = f.lines / fields;
    const double pixel_khz = double(f.width) * f.lines * frame_rate / 1000;
    // For 1080p at 59.94: 2200 x 1125 x 59.94 / 1000 is about 148352 kHz, so 3456000 / 148352
    // rounds to 23. Very fast or very slow clocks are held to 1..255.
    const long count = std::lround(3456000.0 / pixel_khz);
    t.clock_count = static_cast<int>(std::clamp(count, 1L, 255L));
    return t;
}

hdmi_receiver_model::hdmi_receiver_model(board& b, bool present, hdmi_colour colour)
    : m_board(b), m_present(present), m_colour(colour)
{
}

void hdmi_receiver_model::set_signal(const video_signal& s)
{
    std::lock_guard lock(m_lock);
    m_own_signal = s;
}

void hdmi_receiver_model::set_colour(hdmi_colour c)
{
    std::lock_guard lock(m_lock);
    m_colour = c;
}

video_signal hdmi_receiver_model::signal() const
{
    {
        std::lock_guard lock(m_lock);
        if (m_own_signal)
            return *m_own_signal;
    }
    auto input = m_board.find_model<video_input_model>();
    return input ? input->signal() : video_signal{};
}

int hdmi_receiver_model::transfer(i2c_message* messages, size_t count)
{
    // Fetched before the lock, because signal() locks m_lock itself and the mutex is not
    // recursive.
    const video_signal s = signal();
    const hdmi_timing t = measure_hdmi_timing(s);
    std::lock_guard lock(m_lock);
    // On the first transfer, and whenever the signal differs from the last one seen, the audio
    // flags are set again.
    if (!m_last_seen || !(*m_last_seen == s))
        m_audio_flags = audio_flags;  // the audio stream restarts with the signal
    m_last_seen = s;
    for (size_t i = 0; i < count; ++i) {
        i2c_message& m = messages[i];
        // Messages earlier in the same call have already been applied when a later one fails.
        if (!m_present || m.addr != hdmi_address || (m.len > 0 && !m.buf)) {
            errno = ENXIO;  // no acknowledge
            return -1;
        }
        if (m.flags & i2c_message::read) {
            for (uint16_t k = 0; k < m.len; ++k)
                m.buf[k] = read_register(m_pointer++, s, t);
            continue;
        }
        if (m.len == 0)
            continue;
        // The first byte sets the pointer. A one-byte write only sets it, ready for a following
        // read message.
        m_pointer = m.buf[0];
        for (uint16_t k = 1; k < m.len; ++k)
            write_register(m_pointer++, m.buf[k]);
    }
    return static_cast<int>(count);
}

uint8_t hdmi_receiver_model::read_register(uint8_t reg, const video_signal& s, const hdmi_timing& t)
{
    switch (reg) {
    case status_reg: {
        // The clock and stable bits follow the signal. The other bits are whatever the program
        // last wrote.
        const uint8_t kept = m_regs[reg] & ~(clock_present | video_stable);
        return s.valid() ? uint8_t(kept | clock_present | video_stable) : kept;
    }
    case audio_reg: return uint8_t((m_regs[reg] & ~audio_flags) | (s.valid() ? m_audio_flags : 0));
    case scan_reg: return uint8_t((m_regs[reg] & ~0x02) | (t.interlaced ? 0x02 : 0));
    case total_width_low: return uint8_t(t.total_width);
    // Upper nibbles of active and total width: for 1920 and 2200 this gives 0x78, with low bytes
    // 0x80 and 0x98.
    case width_high: return uint8_t((t.active_width >> 8 & 0x0F) << 4 | (t.total_width >> 8 & 0x0F));
    case active_width_low: return uint8_t(t.active_width);
    case total_height_low: return uint8_t(t.total_height);
    case height_high: return uint8_t((t.active_height >> 8 & 0x0F) << 4 | (t.total_height >> 8 & 0x0F));
    case active_height_low: return uint8_t(t.active_height);
    case clock_reg: return uint8_t(s.valid() ? t.clock_count : 0);
    // Bits 5-6 always report m_colour, whatever was written there.
    case colour_reg: return uint8_t((m_regs[reg] & ~0x60) | static_cast<uint8_t>(m_colour));
    default: return m_regs[reg];
    }
}

void hdmi_receiver_model::write_register(uint8_t reg, uint8_t value)
{
    // Registers served from the signal are also stored, but their reads are still computed.
    m_regs[reg] = value;
    if (reg == reset_reg && (value & audio_reset_bit))
        m_audio_flags = 0;
    // Once 100000 records exist, further writes go unrecorded. This cap is shared with
    // control-word records.
    if (m_writes.size() < 100000)  // a bounded history
        m_writes.push_back({false, reg, value});
}

void hdmi_receiver_model::control_written(uint32_t value)
{
    std::lock_guard lock(m_lock);
    if (m_writes.size() < 100000)
        m_writes.push_back({true, hdmi_control_word, value});
}

std::vector<hdmi_receiver_model::write_record> hdmi_receiver_model::writes() const
{
    std::lock_guard lock(m_lock);
    return m_writes;
}

void hdmi_receiver_model::clear_writes()
{
    std::lock_guard lock(m_lock);
    m_writes.clear();
}

uint8_t hdmi_receiver_model::stored(uint8_t reg) const
{
    std::lock_guard lock(m_lock);
    return m_regs[reg];
}

std::vector<uint8_t> hdmi_receiver_model::edid() const
{
    std::vector<uint8_t> bytes;
    auto regs = m_board.uio("ndi_regs");
    // Without the register device the EDID is empty. Each word gives its low byte first.
    for (uint32_t w = 0; regs && w < edid_words; ++w) {
        const uint32_t word = regs->regs.peek(edid_first_word + w);
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<uint8_t>(word >> (8 * k)));
    }
    return bytes;
}

void install_hdmi_receiver(board& b)
{
    const char* env = std::getenv("CAMHEAD_SIM_HDMI");
    const std::string choice = env ? env : "";
    // An unset or unknown value means YUV 4:2:2 with the chip present.
    const hdmi_colour colour = choice == "rgb" ? hdmi_colour::rgb : choice == "yuv444" ? hdmi_colour::yuv444
                                                                                       : hdmi_colour::yuv422;
    // With "none" the chip is still attached, but it refuses every message with ENXIO.
    auto chip = std::make_shared<hdmi_receiver_model>(b, choice != "none", colour);
    if (auto regs = b.uio("ndi_regs")) {
        // The hook holds the chip weakly, so after the board drops it the writes are ignored.
        std::weak_ptr<hdmi_receiver_model> weak = chip;
        regs->regs.on_write(hdmi_control_word, 1, [weak](uint32_t, uint32_t value) {
            if (auto c = weak.lock())
                c->control_written(value);
        });
    }
    b.attach_i2c(hdmi_bus, chip);
    b.attach_model(chip);
}

} // namespace camhead::sim
