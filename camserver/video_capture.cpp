/*
 * Drives the FPGA's full and preview video inputs from thread "vidcap". The tracker's set_signal
 * bumps a change counter under m_signal_lock; the capture thread polls it, derives sizes and
 * preview scaling through set_format and reprograms the inputs. Buffers come from the raw video
 * region taken in the constructor, handed out as a wrapping ring. The thread resets the blocks,
 * waits for enable(), then keeps one pair capturing and the next armed, timestamping each finished
 * pair and handing it on; stop_thread ends it, also while it waits to be enabled.
 */
#include "video_capture.h"
#include "sleep.h"

#include "debug.h"
#include "hardware.h"
#include "video_compress.h"


#include <cerrno>
#include <ctime>
#include <pthread.h>

namespace {

constexpr uint32_t ring_unit = 0x100000;


} // namespace

// The full-only flag is read once here; later changes to *full_only are not seen.
video_capture::video_capture(std::shared_ptr<hardware> hw, std::shared_ptr<video_compress> compressor,
                             const bool* full_only)
    : m_hw(std::move(hw)), m_compressor(std::move(compressor)), m_full_only(full_only && *full_only)
{
    region_t raw;
    m_hw->get_device().get_raw(raw);
    m_raw_base = m_raw_next = raw.address;
    m_raw_size = raw.size;
    if (m_full_only)
        m_format.preview_on = false;
    debug_print(3, "video_capture Constructor\n");
}

video_capture::~video_capture()
{
    debug_print(3, "\n video_capture Destructor\n");
    std::fflush(stdout);
    stop_thread();
}

void video_capture::stop_thread()
{
    // Set before the notify so that the waiting predicate finds it; notifying under the lock keeps
    // the wake-up from falling between the predicate check and the wait.
    m_stop = true;
    {
        // A thread still waiting for the run flag is let go too.
        std::lock_guard lock(m_run_lock);
        m_run_signal.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void video_capture::start()
{
    // A second call would assign to a joinable std::thread, which terminates the program.
    m_thread = std::thread([this] { capture_frames(); });
}

bool video_capture::enable()
{
    std::lock_guard lock(m_run_lock);
    m_run = true;
    m_run_signal.notify_all();
    return true;
}

void video_capture::set_signal(const signal_t& signal)
{
    std::lock_guard lock(m_signal_lock);
    m_signal = signal;
    ++m_signal_changes;
}

void video_capture::get_signal(signal_t& out) const
{
    std::lock_guard lock(m_signal_lock);
    out = m_signal;
}

uint32_t video_capture::allocate(uint64_t size)
{
    // Example: a 1920x1080 picture at 2 bytes per pixel is 4147200 bytes, rounded up to 4 MiB.
    const uint64_t rounded = (size + ring_unit - 1) / ring_unit * ring_unit;
    if (rounded > m_raw_size)
        return no_buffer;
    uint64_t address = m_raw_next;
    // A buffer that would run past the end restarts at the base, so no buffer ever straddles the
    // end of the region; the sum is taken in 64 bits so that it cannot wrap.
    if (address + rounded > uint64_t{m_raw_base} + m_raw_size)
        address = m_raw_base;
    m_raw_next = static_cast<uint32_t>(address + rounded);
    return static_cast<uint32_t>(address);
}

video_capture::format_t video_capture::current_format() const { return m_format; }

void video_capture::set_format(int format, int xRes, int yRes, int stride, int rate_numerator, int rate_denominator)
{
    format_t& f = m_format;
    f.format = format;
    f.xRes = xRes;
    f.yRes = yRes;
    f.stride = stride;
    m_rate_numerator = rate_numerator;
    m_rate_denominator = rate_denominator;
    int divider;
    // Example: 4:2:0 at 3840x2160 with stride 5760 is wider than 2563, so the divider is 6 and the
    // preview is 640x360 with stride 960. Likewise 4:2:2 at 1920x1080 with stride 3840 gets
    // divider 3 and a 640x360 preview with stride 1280.
    if (format == 1) {
        f.full_mode = 4;
        const bool narrow = xRes <= 2563;
        divider = narrow ? 4 : 6;
        f.preview_mode = narrow ? 0 : 1;
        f.preview_on = true;
    } else {
        f.full_mode = 1;
        // Pictures up to 720 wide get no preview at all.
        if (xRes <= 720) {
            divider = 1;
            f.preview_mode = 0;
            f.preview_on = false;
        } else {
            const bool narrow = xRes <= 1281;
            divider = narrow ? 2 : 3;
            f.preview_mode = narrow ? 0 : 1;
            f.preview_on = true;
        }
    }
    f.preview_xRes = xRes / divider;
    f.preview_yRes = yRes / divider;
    f.preview_stride = stride / divider;
    if (m_full_only)
        f.preview_on = false;
    debug_print(3, "\n Set %s format: xRes=%i yRes=%i stride=%i\n", format == 1 ? "420" : "422", xRes, yRes, stride);
}

std::shared_ptr<video_capture::frame_t> video_capture::describe_frame(int stream_index) const
{
    auto frame = std::make_shared<frame_t>();
    const bool full = stream_index == 0;
    frame->stream_index = stream_index;
    frame->format = m_format.format;
    frame->input_block = full ? full_block : preview_block;
    frame->xRes = full ? m_format.xRes : m_format.preview_xRes;
    frame->yRes = full ? m_format.yRes : m_format.preview_yRes;
    frame->stride = full ? m_format.stride : m_format.preview_stride;
    frame->rate_numerator = m_rate_numerator;
    frame->rate_denominator = m_rate_denominator;
    frame->timestamp = 0;
    frame->field_id = 2;
    return frame;
}

std::shared_ptr<video_capture::frame_t> video_capture::make_frame(int stream_index)
{
    auto frame = describe_frame(stream_index);
    const bool full = stream_index == 0;
    if (m_interlaced)
        frame->field_id = (m_hw->read8(full_block, 0, 1) & 0x08) ? 0 : 1;
    if (full || m_format.preview_on) {
        const int64_t pixels = int64_t{frame->xRes} * frame->yRes;
        // Two bytes per pixel whatever the format; a zero size leaves the frame without a buffer.
        frame->buffer_address = pixels > 0 ? allocate(static_cast<uint64_t>(pixels) * 2) : no_buffer;
    }
    return frame;
}

std::shared_ptr<video_capture::frame_pair_t> video_capture::make_frame_pair()
{
    auto pair = std::make_shared<frame_pair_t>();
    pair->full = make_frame(0);
    // The pair is dropped only when the full picture has no buffer.
    if (pair->full->buffer_address == no_buffer)
        return nullptr;
    if (preview_turn(m_interlaced))
        pair->preview = make_frame(1);
    return pair;
}

bool video_capture::preview_turn(bool every_pair)
{
    // The counter advances on every call: with an interval of 2 the calls give false, true, false,
    // true. With the full-only flag the counter still resets, but the answer is false.
    if (++m_preview_counter < m_preview_interval && !every_pair)
        return false;
    m_preview_counter = 0;
    return !m_full_only;
}

uint8_t* video_capture::raw_pointer(uint32_t physical, uint64_t size) const
{
    uint8_t* base = m_hw->raw_ptr();
    // The bounds check avoids computing physical + size: size is first checked against the region,
    // so m_raw_size - size cannot wrap.
    if (!base || physical < m_raw_base || size > m_raw_size || physical - m_raw_base > m_raw_size - size)
        return nullptr;
    return base + (physical - m_raw_base);
}

void video_capture::wait_until_enabled()
{
    std::unique_lock lock(m_run_lock);
    m_run_signal.wait(lock, [this] { return m_run || m_stop.load(); });
}

bool video_capture::poll_signal(uint32_t& seen, signal_t& signal, bool& changed)
{
    std::lock_guard lock(m_signal_lock);
    // A signal that is not valid leaves `seen` unchanged, so a change made meanwhile is still
    // reported once the signal turns valid.
    if (!m_signal.valid)
        return false;
    signal = m_signal;
    // Any set_signal counts as a change, even one with identical values.
    changed = m_signal_changes != seen;
    seen = m_signal_changes;
    m_interlaced = signal.interlaced;
    if (changed) {
        // 4:2:0 takes 1.5 bytes per pixel and 4:2:2 takes 2: a width of 1920 gives a stride of
        // 2880 or 3840.
        const int stride = signal.format == 1 ? signal.xRes + signal.xRes / 2 : 2 * signal.xRes;
        set_format(signal.format, signal.xRes, signal.yRes, stride, signal.rate_numerator, signal.rate_denominator);
    }
    return true;
}

void video_capture::reset_blocks()
{
    for (uint32_t block : {full_block, preview_block}) {
        m_hw->write8(block, 0, 0, 0x80);
        m_hw->write8(block, 0, 3, 0xC0);
        m_hw->write32(block, 0, 0);
    }
}

void video_capture::program_modes()
{
    m_hw->write8(full_block, 0, 1, m_format.full_mode);
    m_hw->write8(preview_block, 0, 1, m_format.preview_mode);
}

bool video_capture::inputs_idle()
{
    // Idle means neither input's low two status bits are set and the full input shows no pending
    // end-of-capture bits, the bits wait_capture treats as a finished capture.
    return (m_hw->read8(full_block, 0, 0) & 3) == 0 && (m_hw->read8(preview_block, 0, 0) & 3) == 0 &&
           (m_hw->read8(full_block, 0, 3) & 0xC0) == 0;
}

void video_capture::arm_frames(const frame_pair_t& pair)
{
    for (uint32_t block : {full_block, preview_block})
        if ((m_hw->read32(block, 0) & 3) == 1)
            m_hw->read32(block, 0);  // the FPGA wants a busy status read twice
    // The preview address is written only when this pair carries a preview and the preview input
    // is on.
    m_hw->write32(full_address, 0, pair.full->buffer_address);
    if (pair.preview && m_format.preview_on)
        m_hw->write32(preview_address, 0, pair.preview->buffer_address);
}

void video_capture::start_frames(const frame_pair_t& pair)
{
    m_hw->write8(full_block, 0, 0, 1);
    if (pair.preview && m_format.preview_on)
        m_hw->write8(preview_block, 0, 0, 1);
}

void video_capture::deliver(std::shared_ptr<frame_pair_t> pair)
{
    // Without a compressor finished pairs are dropped here.
    if (m_compressor)
        m_compressor->queue_input(std::move(pair));
}

// How the capture of the pair in flight ended. An interrupt counts only when the full input's
// interrupt status shows a finished capture, so an interrupt left pending from an earlier capture
// is not taken for it. When no interrupt comes and the inputs read idle twice in a row, the
// capture is lost (a picture takes less than a wait step) and the inputs must be started again.
video_capture::capture_end video_capture::wait_capture()
{
    const timeval step{0, 200000};
    int idle_steps = 0;
    for (;;) {
        if (m_hw->wait_irq_timeout(irq_vid_in, step) >= 0) {
            // An interrupt without the end bits is not this capture's end: the interrupt is
            // re-armed and the wait goes on.
            if (m_hw->read8(full_block, 0, 3) & 0xC0)
                return capture_end::done;
            m_hw->enable_irq(irq_vid_in);
            continue;
        }
        // The stop flag is checked only on a timed-out step.
        if (m_stop)
            return capture_end::stopped;
        // Busy inputs reset the count, so only two consecutive idle 200 ms steps count as a lost
        // capture.
        idle_steps = inputs_idle() ? idle_steps + 1 : 0;
        if (idle_steps >= 2)
            return capture_end::lost;
    }
}

void video_capture::capture_frames()
{
    pthread_setname_np(pthread_self(), "vidcap");
    debug_print(3, "video_capture::capture_frames thread\n");
    if (!set_thread_priority(1))
        debug_print(1, "video_capture::capture_frames: Could not set thread priority!\n");

    reset_blocks();
    wait_until_enabled();
    program_modes();
    m_hw->write8(full_block, 0, 2, 0xC0);

    // The counter starts at 0 and only set_signal can make the signal valid, so the first valid
    // poll always reports a change and programs the modes.
    uint32_t seen = 0;
    bool too_large_reported = false;
    std::shared_ptr<frame_pair_t> current;
    while (!m_stop) {
        signal_t signal;
        bool changed = false;
        if (!poll_signal(seen, signal, changed)) {
            sleep_ms(100);
            continue;
        }
        if (changed) {
            program_modes();
            // The end bits are cleared on both inputs after reprogramming, and a new size gets its
            // own too-large message.
            m_hw->write8(full_block, 0, 3, 0xC0);
            m_hw->write8(preview_block, 0, 3, 0xC0);
            too_large_reported = false;
        }

        // The inputs are started afresh only at first and after a lost capture: a pair armed
        // earlier is never given up while the inputs may still be finishing it.
        if (!current) {
            current = make_frame_pair();
            if (!current) {
                // A picture that does not fit the raw video region is never captured.
                if (!too_large_reported)
                    debug_print(1, "video_capture: %ix%i pictures do not fit the raw video memory\n",
                                m_format.xRes, m_format.yRes);
                too_large_reported = true;
                sleep_ms(100);
                continue;
            }
            arm_frames(*current);
            start_frames(*current);
            debug_char(2, 'R');
        }

        m_hw->enable_irq(irq_vid_in);
        // The pair already capturing is waited on while the next one is armed, so the inputs go on
        // without a gap. When no next pair can be made, the next pass starts the inputs afresh.
        std::shared_ptr<frame_pair_t> in_flight = std::move(current);
        current = make_frame_pair();
        if (current) {
            arm_frames(*current);
            start_frames(*current);
        }

        const capture_end end = wait_capture();
        if (end == capture_end::stopped)
            break;  // with a capture unfinished: nothing to hand on
        if (end == capture_end::lost) {
            // The armed pair is dropped as well, so the next pass re-arms the inputs and starts
            // them again.
            current.reset();
            continue;
        }
        // The end bits are cleared so that they are not taken as the next capture's end.
        m_hw->write8(full_block, 0, 3, 0xC0);
        // Both pictures of the pair share one timestamp, taken after the interrupt.
        const int64_t now = timestamp_100ns();
        in_flight->full->timestamp = now;
        if (in_flight->preview)
            in_flight->preview->timestamp = now;
        debug_char(2, '.');
        deliver(std::move(in_flight));
    }
    // On exit, the control words of both inputs are zeroed.
    m_hw->write32(full_block, 0, 0);
    m_hw->write32(preview_block, 0, 0);
}
