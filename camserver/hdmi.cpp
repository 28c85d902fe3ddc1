/*
 * Drives an HDMI receiver over I2C and steps the FPGA's HDMI control through its start sequence.
 * The constructor starts a monitor thread that loads the EDID into FPGA registers and sets up the
 * receiver. The thread then polls the receiver every 50 ms through a four-state machine (no
 * signal, clock present, waiting, locked) until the destructor sets the stop flag. All receiver
 * access goes through read_reg and write_reg, which fail at once without a bus and report a
 * failing bus only once. While locked, the thread classifies the timing into a format number,
 * follows changes within related pairs and watches the audio register.
 */
#include "hdmi.h"

#include "debug.h"
#include "hardware.h"

#include <cerrno>
#include <cstdio>
#include <pthread.h>

namespace {

constexpr uint32_t control_block = 0x400, edid_block = 0x480;
// FPGA HDMI control values of the start: EDID being loaded, receiver being set up, running.
constexpr uint32_t control_edid = 2, control_setup = 3, control_running = 1;
constexpr int poll_ms = 50;
// Polls with a clock before the input path is reset (about a second), and stable polls before
// each of the next two steps.
constexpr int clock_polls = 20, settle_polls = 3;

// Receiver registers.
constexpr uint8_t status_reg = 0x10, audio_reg = 0x15, colour_reg = 0xAE, csc_reg = 0x20;
// Bits of the receiver's status register, tested in every poll state.
constexpr uint8_t clock_bit = 0x02, stable_bit = 0x04;

// Format pairs whose members the output follows without a new detection.
constexpr int partners[][2] = {{5, 6}, {8, 9}, {13, 14}, {16, 17}, {18, 19}, {26, 27}, {29, 30}};

bool within(int v, int low, int high) { return v >= low && v <= high; }

struct rate_band {
    unsigned low, high;
    int id;
};

// The first band that contains f wins. With no matching band the previous format is kept, so a
// 720-line input at 40 Hz keeps the previous format.
template <size_t N>
int by_rate(unsigned f, const rate_band (&bands)[N], int previous)
{
    for (const rate_band& b : bands)
        if (f >= b.low && f <= b.high)
            return b.id;
    return previous;
}

// The pair check is symmetric, so 5 to 6 and 6 to 5 both match.
bool partner_of(int n, int mode)
{
    for (const auto& p : partners)
        if ((p[0] == n && p[1] == mode) || (p[1] == n && p[0] == mode))
            return true;
    return false;
}

} // namespace

unsigned hdmi_frame_rate(const hdmi_timing_t& t)
{
    // A zero or negative field gives 0, which classify_hdmi_timing treats as an unknown format.
    if (t.clock_count <= 0 || t.total_width <= 0 || t.total_height <= 0)
        return 0;
    // 64 bits: a count of 1 means 3.456 GHz.
    const uint64_t pixel_rate = uint64_t{3456000u / static_cast<unsigned>(t.clock_count)} * 1000;
    const uint64_t line_rate = pixel_rate / static_cast<unsigned>(t.total_width);
    return static_cast<unsigned>(static_cast<double>(line_rate) / t.total_height + 0.5);
}

int classify_hdmi_timing(const hdmi_timing_t& t, int previous)
{
    const unsigned f = hdmi_frame_rate(t);
    // Only rates from 1 to 63 are classified.
    if (f == 0 || f >= 64)
        return hdmi_unknown_format;
    const int w = t.active_width, h = t.active_height;
    if (t.interlaced) {
        if (within(w, 716, 724) && within(h, 236, 244))
            return 2;
        if (within(w, 716, 724) && within(h, 284, 292))
            return 1;
        // Each band is {low rate, high rate, format}.
        static const rate_band i1080[] = {{23, 24, 21}, {25, 26, 22}, {48, 52, 4}, {58, 62, 6}};
        if (within(w, 1916, 1924) && within(h, 536, 544))
            return by_rate(f, i1080, previous);
        return hdmi_unknown_format;
    }
    static const rate_band p720[] = {{23, 24, 24}, {25, 26, 25}, {28, 32, 27}, {48, 52, 7}, {58, 62, 9}};
    static const rate_band p1080[] = {{23, 24, 11}, {25, 26, 12}, {28, 32, 14}, {47, 53, 15}, {57, 63, 17}};
    if (within(w, 1276, 1284) && within(h, 716, 724))
        return by_rate(f, p720, previous);
    if (within(w, 1916, 1924) && within(h, 1076, 1084))
        return by_rate(f, p1080, previous);
    return hdmi_unknown_format;
}

hdmi::hdmi(std::shared_ptr<hardware> hw, const char* bus) : m_hw(std::move(hw)), m_edid(hdmi_edid())
{
    debug_print(3, "hdmi_monitor Constructor\n");
    // A bus that fails to open is reported here, and the thread still starts and writes the FPGA
    // control values.
    m_bus = camhead::open_i2c(bus);
    if (!m_bus)
        debug_print(1, "Could not open %s\n", bus);
    // The thread starts last, after every member it uses has been initialised.
    m_thread = std::thread([this] { monitor_loop(); });
}

hdmi::~hdmi()
{
    debug_print(3, "\n hdmi_monitor Destructor\n");
    std::fflush(stdout);
    {
        // The flag is set under the lock that pause waits with, so a waiting pause cannot miss it.
        std::lock_guard lock(m_stop_lock);
        m_stop = true;
    }
    m_stop_signal.notify_all();
    // The thread goes before the bus it uses.
    if (m_thread.joinable())
        m_thread.join();
    m_bus.reset();
    m_hw.reset();
}

bool hdmi::pause(int ms)
{
    std::unique_lock lock(m_stop_lock);
    // True after the full wait, and false as soon as stop is set, so every loop built on pause
    // ends promptly.
    return !m_stop_signal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

// An absent or silent receiver fails every access: it is reported once until an access succeeds.
bool hdmi::access_failed(int result, const char* what)
{
    // A success clears the failing flag, so the next failure is reported again.
    if (result >= 0) {
        m_bus_failing = false;
        return false;
    }
    if (!m_bus_failing)
        std::perror(what);
    m_bus_failing = true;
    return true;
}

int hdmi::write_reg(uint8_t reg, uint8_t value)
{
    if (!m_bus)
        return -1;
    uint8_t data[2] = {reg, value};
    // One write message: the register number followed by the value.
    camhead::i2c_message message{m_address, 0, 2, data};
    return access_failed(m_bus->transfer(&message, 1), "ioctl(I2C_RDWR) in i2c_write") ? -1 : 0;
}

int hdmi::read_reg(uint8_t reg, uint8_t& value)
{
    value = 0;
    if (!m_bus)
        return -1;
    uint8_t pointer = reg, data = 0;
    // The register pointer is written first, and the byte is then read with the no-start flag in
    // the same transfer.
    camhead::i2c_message messages[2] = {
        {m_address, 0, 1, &pointer},
        {m_address, camhead::i2c_message::read | camhead::i2c_message::no_start, 1, &data},
    };
    if (access_failed(m_bus->transfer(messages, 2), "ioctl(I2C_RDWR) in i2c_read"))
        return -1;
    value = data;
    return 0;
}

void hdmi::set_bits(uint8_t reg, uint8_t bits)
{
    uint8_t v = 0;
    // A failed read leaves v at 0, so set_bits then writes only `bits`, and keep_bits and pulse
    // also start from 0.
    read_reg(reg, v);
    write_reg(reg, v | bits);
}

void hdmi::keep_bits(uint8_t reg, uint8_t mask)
{
    uint8_t v = 0;
    read_reg(reg, v);
    write_reg(reg, v & mask);
}

void hdmi::pulse(uint8_t reg, uint8_t set, uint8_t mask)
{
    uint8_t v = 0;
    read_reg(reg, v);
    // Both writes derive from the value read, not from the first write: v | set first, then v &
    // mask.
    write_reg(reg, v | set);
    write_reg(reg, v & mask);
}

uint8_t hdmi::status()
{
    uint8_t v = 0;
    read_reg(status_reg, v);
    return v;
}

void hdmi::load_edid()
{
    // The EDID fills 64 words (256 bytes), and its byte 0 goes into the least significant byte of
    // each word.
    for (uint32_t i = 0; i < 64; ++i) {
        const uint8_t* b = &m_edid[4 * i];
        m_hw->write32(edid_block, i, uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
    }
}

void hdmi::set_output_mode(int mode) { output_mode(mode, nullptr); }

void hdmi::set_output_mode_with_audio(uint8_t code, int mode) { output_mode(mode, &code); }

void hdmi::output_mode(int mode, const uint8_t* audio_code)
{
    // With an audio code bit 0x40 of register 0x77 is set, and without one it is cleared.
    if (audio_code)
        set_bits(0x77, 0x40);
    else
        keep_bits(0x77, 0xBF);
    uint8_t v = 0;
    read_reg(0x87, v);
    // Sets bits 0x18, then clears 0x10 again, leaving only 0x08 added to the value read.
    write_reg(0x87, v | 0x18);
    write_reg(0x87, (v | 0x18) & 0xEF);
    pulse(0x05, 0x04, 0xFB);
    // Only the low two bits of the mode are written.
    write_reg(0x88, static_cast<uint8_t>(mode & 3));
    // When an audio code is given, it is written four times.
    for (int i = 0; audio_code && i < 4; ++i)
        write_reg(0x7E, *audio_code);
    write_reg(0x89, 0x3E);
}

bool hdmi::video_stable() { return status() & stable_bit; }

void hdmi::write_colour_table()
{
    static const uint8_t table[] = {0x00, 0x80, 0x00, 0xb8, 0x05, 0xb4, 0x01, 0x93, 0x00, 0x49,
                                    0x3c, 0x18, 0x04, 0x9f, 0x3f, 0xd9, 0x3c, 0x10, 0x3f, 0x18, 0x04};
    // The 21 table bytes go to consecutive registers starting at 0x21.
    for (uint8_t i = 0; i < sizeof table; ++i)
        write_reg(static_cast<uint8_t>(0x21 + i), table[i]);
}

void hdmi::init_receiver()
{
    write_reg(0x06, 0x00);
    set_bits(0x07, 0x0C);
    static const uint8_t setup[][2] = {
        {0x05, 0x10}, {0x05, 0xA1}, {0x07, 0x0C}, {0x0F, 0x00}, {0x3B, 0x40}, {0x68, 0x03}, {0x6B, 0x11},
        {0x6C, 0x00}, {0x93, 0x43}, {0x94, 0x4F}, {0x95, 0x87}, {0x96, 0x33}, {0x56, 0x01}, {0x97, 0x0E},
        {0x20, 0x87}, {0x89, 0x33}, {0x9B, 0x01}, {0x1D, 0x30}, {0x75, 0x60}, {0x3D, 0x40}, {0x1B, 0x20},
        {0x1C, 0x40}, {0x78, 0xC1},
    };
    for (const auto& [reg, value] : setup)
        write_reg(reg, value);
    set_bits(0x89, 0x7F);
    write_reg(0x05, 0x20);
    // The result of pause is not checked, so a stop during setup does not cut the sequence short.
    pause(50);
    uint8_t v = 0;
    read_reg(0x9B, v);
    v &= 0x3F;
    // Toggles 0x80 and 0xC0 on top of the low six bits of 0x9B sixteen times, then writes the
    // plain value back.
    for (int i = 0; i < 16; ++i) {
        write_reg(0x9B, v | 0x80);
        write_reg(0x9B, v | 0xC0);
    }
    write_reg(0x9B, v);
    write_reg(0x05, 0x21);
    set_bits(0x89, 0x7F);
    write_reg(0x05, 0x20);
    set_bits(0x07, 0x0C);
    keep_bits(0x73, 0x0F);
    write_reg(0x11, 0x89);
    pause(50);
    keep_bits(0x07, 0xF3);
    write_colour_table();
    set_output_mode(0);
}

void hdmi::classify(int& id)
{
    id = hdmi_unknown_format;
    // Timing is read only in the waiting and locked states; every other state reports an unknown
    // format.
    if (m_state != waiting && m_state != locked)
        return;
    uint8_t scan = 0, w_high = 0, w_low = 0, tw_low = 0, h_high = 0, h_low = 0, th_low = 0, clock = 0;
    read_reg(0x58, scan);
    read_reg(0x5A, w_high);
    read_reg(0x5B, w_low);
    read_reg(0x59, tw_low);
    read_reg(0x60, h_high);
    read_reg(0x61, h_low);
    read_reg(0x5F, th_low);
    read_reg(0x64, clock);
    hdmi_timing_t t;
    t.interlaced = scan & 0x02;
    // Bits 4..7 of the high register give bits 8..11 of the active size, and bits 0..3 give those
    // of the total. For example, w_high 0x76, w_low 0x80 and tw_low 0x72 give an active width of
    // 1920 and a total of 1650.
    t.active_width = ((w_high << 4) & 0xF00) | w_low;
    t.active_height = ((h_high << 4) & 0xF00) | h_low;
    t.total_width = ((w_high << 8) & 0xFFF) | tw_low;
    t.total_height = ((h_high << 8) & 0xFFF) | th_low;
    t.clock_count = clock;
    id = classify_hdmi_timing(t, m_mode);
    // Formats 1 and 2, the 720-wide interlaced ones, also get a write to 0x1C.
    if (id == 1 || id == 2)
        write_reg(0x1C, 0xD4);
}

void hdmi::monitor_loop()
{
    pthread_setname_np(pthread_self(), "hdmi");
    // The FPGA sees the control values edid, setup and running in that order, even when there is
    // no bus.
    m_hw->write32(control_block, 0, control_edid);
    load_edid();
    m_hw->write32(control_block, 0, control_setup);
    if (m_bus)
        init_receiver();
    m_hw->write32(control_block, 0, control_running);
    if (!m_bus)
        return;  // nothing to poll: reported once by the constructor
    while (pause(poll_ms)) {
        switch (m_state) {
        case no_signal: poll_no_signal(); break;
        case clock_present: poll_clock(); break;
        case waiting: poll_waiting(); break;
        case locked: poll_locked(); break;
        default:
            // Any unexpected state restarts from no signal.
            m_counter = 0;
            m_state = no_signal;
            break;
        }
    }
}

void hdmi::poll_no_signal()
{
    // Without a clock the mode, stable flag and counter are all reset.
    if (!(status() & clock_bit)) {
        m_mode = hdmi_no_format;
        m_stable = 0;
        m_counter = 0;
        return;
    }
    // The counter must pass clock_polls, so the reset happens on the 21st poll with a clock, about
    // a second at 50 ms.
    if (++m_counter <= clock_polls)
        return;
    // A clock for about a second: the input path is reset.
    set_bits(0x97, 0x20);
    set_bits(0x05, 0x86);
    set_bits(0x73, 0x08);
    keep_bits(0x97, 0xDF);
    keep_bits(0x05, 0x79);
    keep_bits(0x73, 0xF7);
    m_counter = 0;
    m_state = clock_present;
}

void hdmi::poll_clock()
{
    const uint8_t s = status();
    if (!(s & clock_bit)) {
        m_state = no_signal;
        // A lost clock returns to no signal, and the counter starts at 1 if the stable bit is
        // still set.
        m_counter = (s & stable_bit) ? 1 : 0;
        return;
    }
    if (!(s & stable_bit)) {
        m_counter = 0;
        return;
    }
    // Three consecutive polls with both clock and stable bits are needed before the colour space
    // is set.
    if (++m_counter < settle_polls)
        return;
    uint8_t csc = 0, colour = 0;
    read_reg(csc_reg, csc);
    read_reg(colour_reg, colour);
    // Bits 0x60 of the colour register select the value for the colour-space register. The value
    // 0x60 leaves that register unchanged.
    switch (colour & 0x60) {
    case 0x20:
        write_reg(csc_reg, 0x04);
        std::puts("YUV422");
        break;
    case 0x40:
        write_reg(csc_reg, 0x08);
        std::puts("YUV444");
        break;
    case 0x00:
        write_reg(csc_reg, 0x12);
        std::puts("RGB\r");
        break;
    default: std::puts("Color Mode Invalid!!!\r"); break;
    }
    std::fflush(stdout);
    write_reg(0x1B, 0x20);
    write_reg(0x1C, 0xD0);
    keep_bits(0x1C, 0xFE);
    pulse(0x1B, 0x02, 0xFE);
    pulse(0x89, 0x40, 0xBF);
    pulse(0x20, 0x80, 0x7F);
    m_counter = 0;
    m_state = waiting;
}

void hdmi::poll_waiting()
{
    // The first sample comes on the third poll after setup.
    if (++m_counter < settle_polls)
        return;
    m_counter = 0;
    // m_stable holds status & stable_bit, either 0 or 0x04, and poll_locked compares later
    // statuses against it in the same form.
    m_stable = status() & stable_bit;
    if (m_stable) {
        int n = 0;
        classify(n);
        // An unknown classification keeps the previous mode.
        if (n != hdmi_unknown_format)
            m_mode = n;
    } else {
        m_mode = hdmi_no_format;
    }
    m_state = locked;
    std::puts("HDMI detected");
    std::fflush(stdout);
}

void hdmi::poll_locked()
{
    const uint8_t s = status();
    // Both bits must be present. Three consecutive bad polls drop to no signal and reset the
    // output mode and the audio state, and any good poll resets the count.
    if ((s & (clock_bit | stable_bit)) != (clock_bit | stable_bit)) {
        if (++m_counter >= settle_polls) {
            m_counter = 0;
            m_state = no_signal;
            set_output_mode(0);
            m_audio_state = 0;
        }
    } else {
        m_counter = 0;
    }
    const uint8_t again = status();
    // A change of the stable bit against the saved flag restarts detection. The rest of this poll
    // still runs, including classification and the audio check.
    if ((again & stable_bit) != m_stable)
        m_state = no_signal;
    if (again & stable_bit) {
        int n = 0;
        classify(n);
        // Only a real format is passed on; no-format and unknown results change nothing here.
        if (n != hdmi_no_format && n != hdmi_unknown_format)
            take_format(n);
    } else {
        m_mode = hdmi_no_format;
        m_stable = 0;
    }
    watch_audio();
}

// A newly classified format while locked: the output follows a change within a pair of related
// formats (and to the 720-wide interlaced ones); anything else starts detection again.
void hdmi::take_format(int n)
{
    const int mode = m_mode;
    // The first format after no format is taken directly.
    if (mode == hdmi_no_format) {
        m_mode = n;
        return;
    }
    if (n == mode)
        return;
    std::printf("Resolution %d %d\r\n", mode, n);
    std::fflush(stdout);
    // For example, when locked at 5, a classification of 6 is followed with a 50 ms pause, while
    // 11 restarts detection.
    if (n == 1 || n == 2 || partner_of(n, mode)) {
        m_mode = n;
        pause(poll_ms);
        return;
    }
    m_state = no_signal;
    m_mode = hdmi_no_format;
}

void hdmi::watch_audio()
{
    // State 8 means the output mode was already reset once in this lock. After that, each poll
    // checks audio bits 0x18 and pulses register 0x05 with 10 ms between the writes. A drop out of
    // lock sets the state back to 0.
    if (m_audio_state == 8) {
        uint8_t v = 0;
        read_reg(audio_reg, v);
        if (v & 0x18) {
            write_reg(0x05, 0x24);
            pause(10);
            write_reg(0x05, 0x20);
        }
        return;
    }
    set_output_mode(0);
    m_audio_state = 8;
    std::printf("m_Dev.audState : %d\n", m_audio_state);
    std::fflush(stdout);
}
