/*
 * Decodes the FPGA tracking word into a signal description and runs thread "track", which waits
 * for the vid_track interrupt in 100 ms steps. Every wake-up, timed out or not, refreshes the
 * audio rate, but only a real interrupt is acknowledged and reported to the output and the
 * capture. The destructor clears m_running and joins, so teardown waits up to one wait step.
 */
#include "track.h"

#include "debug.h"
#include "hardware.h"

#include <pthread.h>

namespace {

// One rate window: a measured period inside [low, high] gives the rate numerator / denominator.
struct rate_row {
    uint32_t low, high;  // period in microseconds
    int numerator, denominator;
};

// The first row whose period window holds the measured period; anything else is 60 Hz.
constexpr rate_row rate_rows[] = {
    {16650, 16682, 60000, 1000}, {0, 16699, 60000, 1001},     {19984, 20016, 50000, 1000},
    {33317, 33349, 30000, 1000}, {33350, 33382, 30000, 1001}, {39984, 40016, 25000, 1000},
    {41650, 41682, 24000, 1000}, {41692, 41724, 24000, 1001},
};

} // namespace

video_capture::signal_t decode_tracking(uint32_t reg)
{
    video_capture::signal_t s;
    // The first size bit set wins; with none of 0x80, 0x40, 0x20 the description stays invalid
    // with zero sizes, though its rate is still filled in.
    if (reg & 0x80) {
        s = {true, 0, 1920, 1080, false, 0, 0};
    } else if (reg & 0x40) {
        s = {true, 0, 1920, 540, true, 0, 0};
    } else if (reg & 0x20) {
        s = {true, 0, 1280, 720, false, 0, 0};
    }
    const uint32_t period = reg >> 16;
    s.rate_numerator = 60000;
    s.rate_denominator = 1000;
    // Example: a period of 20000 falls in the 50 Hz row and 16660 in the first row (60000/1000);
    // the second row's low bound of 0 catches every period below 16650 as 60000/1001.
    for (const rate_row& r : rate_rows) {
        if (period >= r.low && period <= r.high) {
            s.rate_numerator = r.numerator;
            s.rate_denominator = r.denominator;
            break;
        }
    }
    return s;
}

void print_signal(std::FILE* out, const video_capture::signal_t& s)
{
    // Integer division, so 60000/1001 prints as 59; a zero denominator prints 0.
    const int whole = s.rate_denominator ? s.rate_numerator / s.rate_denominator : 0;
    std::fprintf(out, "Signal : %ix%ip%i %i\n", s.xRes, s.yRes, whole, s.valid ? 1 : 0);
    std::fflush(out);
}

track::track(std::shared_ptr<hardware> hw, std::shared_ptr<video_capture> capture, audio_rate_function audio_rate,
             std::FILE* out)
    : m_hw(std::move(hw)), m_capture(std::move(capture)), m_audio_rate(std::move(audio_rate)), m_out(out)
{
    // Started in the body, after every member including m_running is initialised, so run() never
    // sees a half-built object.
    m_thread = std::thread([this] { run(); });
}

track::~track()
{
    m_running = false;
    m_thread.join();
}

void track::video_format(int& width, int& height, bool& interlaced, int& whole_rate) const
{
    if (!m_capture)
        return;
    video_capture::signal_t s;
    m_capture->get_signal(s);
    width = s.xRes;
    height = s.yRes;
    interlaced = s.interlaced;
    whole_rate = s.rate_denominator ? s.rate_numerator / s.rate_denominator : 0;
}

void track::audio_rate(int& rate) const
{
    if (m_audio_rate)
        rate = m_audio_rate();
}

void track::refresh_audio() const
{
    if (m_audio_rate)
        m_audio_rate();
}

void track::report()
{
    const video_capture::signal_t s = decode_tracking(m_hw->read32(tracking_block, 0));
    print_signal(m_out, s);
    if (m_capture)
        m_capture->set_signal(s);
}

void track::run()
{
    pthread_setname_np(pthread_self(), "track");
    m_hw->write8(tracking_block, 0, 0, 3);
    report();
    const timeval step{0, 100000};
    while (m_running) {
        // Re-enabled on each pass so that the next change raises the interrupt again.
        m_hw->enable_irq(irq_vid_track);
        const int got = m_hw->wait_irq_timeout(irq_vid_track, step);
        refresh_audio();
        if (got < 0)
            continue;
        m_hw->write8(tracking_block, 0, 0, 7);
        debug_char(2, 'T');
        report();
    }
    m_hw->write8(tracking_block, 0, 0, 0);
}
