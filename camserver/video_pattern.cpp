/*
 * Stands in for captured video: when the signal's size or format changes it draws a colour pattern
 * pattern_frames pictures tall into raw video memory, once for the full picture and once for the
 * preview. The "vidpat" thread then delivers a picture pair at the signal's frame rate, each
 * picture's buffer starting further down its drawing so the output scrolls. m_counter, advanced by
 * full_buffer and read by preview_buffer, keeps both streams in step.
 */
#include "video_pattern.h"
#include "sleep.h"

#include "debug.h"
#include "hardware.h"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace {

// One channel of the pattern: 255 (0.5 + 0.5 cos a), limited to 0..255 and truncated.
int channel(float a)
{
    // Example: a of 0 gives 255, a of pi gives 0, and pi/2 gives 127 after truncation.
    const float level = std::clamp(0.5f + 0.5f * std::cos(a), 0.0f, 1.0f);
    return static_cast<int>(255.0f * level);
}

struct ycbcr {
    uint8_t y, cb, cr;
};

uint8_t limit(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The colour at row position u (picture heights from the top) and column position t (widths).
ycbcr pattern_colour(float u, float t)
{
    const int r = channel(9.5f * u + 9.0f * t);
    const int g = channel(40.5f * u + 12.0f * t);
    const int b = channel(15.5f * u + 23.0f * t);
    // Shifts of negative numbers round towards minus infinity.
    return {limit(((47 * r + 157 * g + 16 * b) >> 8) + 16), limit(((112 * b - 87 * g - 26 * r) >> 8) + 128),
            limit(((112 * r - 102 * g - 10 * b) >> 8) + 128)};
}

} // namespace

video_pattern::video_pattern(std::shared_ptr<hardware> hw, std::shared_ptr<video_compress> compressor,
                             const bool* full_only)
    : video_capture(std::move(hw), std::move(compressor), full_only)
{
    debug_print(3, "video_pattern Constructor\n");
    // Drawing needs a CPU pointer into the raw video memory.
    if (!m_hw->raw_ptr())
        throw std::runtime_error("Pattern generator cannot access raw video memory!");
    // No format yet: the first valid signal always leads to drawing.
    set_format(0, 0, 0, 0, 60000, 1001);
}

video_pattern::~video_pattern()
{
    debug_print(3, "video_pattern Destructor\n");
    std::fflush(stdout);
    stop_thread();  // it runs this object's code
}

void video_pattern::start()
{
    m_thread = std::thread([this] { capture_frames(); });
}

void video_pattern::draw_pattern(uint8_t* address, int format, int xRes, int yRes, int stride, int rows)
{
    debug_print(3, "ptr:%p x:%i y:%i s:%i\n", static_cast<void*>(address), xRes, yRes, stride);
    // Nothing is drawn for a null address or any size that is zero or negative.
    if (!address || rows <= 0 || xRes <= 0 || yRes <= 0 || stride <= 0)
        return;
    // rows may span several picture heights; u then passes 1 and the pattern simply continues
    // below the first picture.
    for (int i = 0; i < rows; ++i) {
        uint8_t* row = address + static_cast<size_t>(i) * static_cast<size_t>(stride);
        const auto put = [&](int offset, uint8_t value) {
            if (offset < stride)  // a last pair or group that overhangs the row is cut off
                row[offset] = value;
        };
        const float u = static_cast<float>(i) / static_cast<float>(yRes);
        for (int x = 0; x < xRes; x += 2) {
            const ycbcr first = pattern_colour(u, static_cast<float>(x) / static_cast<float>(xRes));
            const ycbcr second = pattern_colour(u, static_cast<float>(x + 1) / static_cast<float>(xRes));
            if (format == 1) {
                // 4:2:0: groups of 16 pixels in 24 bytes, 16 Y then one chroma byte a pair (Cb on
                // even rows, Cr on odd ones).
                const int group = (x / 16) * 24;
                put(group + x % 16, first.y);
                put(group + (x + 1) % 16, second.y);
                put(group + 16 + (x % 16) / 2, i % 2 == 0 ? first.cb : first.cr);
            } else {
                // 4:2:2 takes four bytes a pair: Cb from the first pixel's colour and Cr from the
                // second's, each followed by that pixel's Y.
                put(2 * x, first.cb);
                put(2 * x + 1, first.y);
                put(2 * x + 2, second.cr);
                put(2 * x + 3, second.y);
            }
        }
    }
}

bool video_pattern::follow_signal(const signal_t& signal, const format_t& before)
{
    const format_t f = current_format();  // taken from the signal already
    // Frame period in microseconds, rounded down: 1001/60000 gives 16683.
    m_period_us = static_cast<uint32_t>(uint64_t(uint32_t(signal.rate_denominator)) * 1000000u /
                                        uint32_t(signal.rate_numerator));
    // When only the rate changed the drawing is kept.
    const bool redraw = !m_drawn || before.format != f.format || before.xRes != f.xRes || before.yRes != f.yRes ||
                        before.stride != f.stride;
    if (!redraw)
        return true;

    std::puts("Generating video pattern...");
    std::fflush(stdout);
    // m_drawn stays false until both drawings are done, so a half-made drawing is never delivered.
    m_drawn = false;
    const uint64_t full_size = uint64_t(f.stride) * f.yRes * pattern_frames;
    const uint64_t preview_size = uint64_t(f.preview_stride) * f.preview_yRes * pattern_frames;
    m_full_pattern = allocate(full_size);
    m_preview_pattern = allocate(preview_size);
    uint8_t* full = raw_pointer(m_full_pattern, full_size);
    uint8_t* preview = raw_pointer(m_preview_pattern, preview_size);
    // Both drawings must fit the raw video ring side by side.
    const bool apart = m_full_pattern >= m_preview_pattern + preview_size || m_preview_pattern >= m_full_pattern + full_size;
    // On failure m_drawn stays false and the caller waits as if there were no signal.
    if (m_full_pattern == no_buffer || m_preview_pattern == no_buffer || !full || !preview || !apart) {
        debug_print(1, "video_pattern: a %ix%i pattern does not fit the raw video memory\n", f.xRes, f.yRes);
        return false;
    }
    draw_pattern(full, f.format, f.xRes, f.yRes, f.stride, f.yRes * pattern_frames);
    draw_pattern(preview, f.format, f.preview_xRes, f.preview_yRes, f.preview_stride, f.preview_yRes * pattern_frames);
    m_counter = 0;
    // Full columns per preview column, at least 1: 1920 over a 960 preview gives 2.
    m_preview_divider = f.preview_xRes > 0 ? std::max(1, f.xRes / f.preview_xRes) : 1;
    m_drawn = true;
    std::puts("...done!");
    std::fflush(stdout);
    return true;
}

uint32_t video_pattern::full_buffer()
{
    const format_t f = current_format();
    // Start rows run over yRes × (pattern_frames − 1), so yRes drawn rows always follow the start
    // row.
    const uint32_t window = uint32_t(f.yRes) * (pattern_frames - 1);
    const uint32_t address = m_full_pattern + uint32_t(f.stride) * (window ? m_counter % window : 0);
    // 4:2:0 keeps its chroma rows in step: two rows a frame.
    m_counter = f.format == 1 ? (m_counter + 2) & ~1u : m_counter + 1;
    return address;
}

uint32_t video_pattern::preview_buffer()
{
    const format_t f = current_format();
    // no_buffer makes the compressor send the full picture's code on the preview stream too.
    if (!f.preview_on)
        return no_buffer;
    // Example: m_counter 6 with divider 2 gives row 3, cut to row 2 for 4:2:0.
    uint32_t e = m_counter / m_preview_divider;
    if (f.format == 1)
        e &= ~1u;
    const uint32_t window = uint32_t(f.preview_yRes) * (pattern_frames - 1);
    return m_preview_pattern + uint32_t(f.preview_stride) * (window ? e % window : 0);
}

std::shared_ptr<video_capture::frame_t> video_pattern::make_frame(int stream_index)
{
    auto frame = describe_frame(stream_index);
    // full_buffer advances m_counter, so a pair's preview, made after its full picture, reads the
    // advanced count.
    frame->buffer_address = stream_index == 0 ? full_buffer() : preview_buffer();
    return frame;
}

std::shared_ptr<video_capture::frame_pair_t> video_pattern::make_frame_pair()
{
    auto pair = std::make_shared<frame_pair_t>();
    pair->full = make_frame(0);
    // The preview is added only when preview_turn allows it for this pair.
    if (preview_turn(false))
        pair->preview = make_frame(1);
    return pair;
}

void video_pattern::capture_frames()
{
    pthread_setname_np(pthread_self(), "vidpat");
    debug_print(3, "video_pattern::capture_frames thread\n");
    if (!set_thread_priority(1))
        debug_print(1, "video_pattern::capture_frames: Could not set thread priority!\n");
    wait_until_enabled();

    using clock = std::chrono::steady_clock;
    uint32_t seen = 0;
    auto next = clock::now();
    while (!m_stop) {
        signal_t signal;
        bool changed = false;
        const format_t before = current_format();
        // A signal without a size or a rate is no signal.
        const bool usable = poll_signal(seen, signal, changed) && signal.xRes > 0 && signal.yRes > 0 &&
                            signal.rate_numerator > 0 && signal.rate_denominator > 0;
        // The pattern is drawn only on a change of signal; a failed drawing makes the thread wait
        // as with no signal.
        if (usable && changed && !follow_signal(signal, before))
            m_drawn = false;
        if (!usable || !m_drawn) {
            sleep_ms(100);
            // The pacing clock restarts after a wait, so delivery does not burst to catch up.
            next = clock::now();
            continue;
        }
        // Built before the pause; both pictures are stamped with one time taken after it.
        auto pair = make_frame_pair();
        // Paced by the clock, so that the pairs come at the signal's rate however long each takes.
        next += std::chrono::microseconds(m_period_us.load());
        const auto now = clock::now();
        // A late pair goes out at once and pacing restarts from now rather than catching up.
        if (next < now)
            next = now;
        else
            std::this_thread::sleep_until(next);
        const int64_t stamp = timestamp_100ns();
        pair->full->timestamp = stamp;
        if (pair->preview)
            pair->preview->timestamp = stamp;
        debug_char(2, '.');
        deliver(std::move(pair));
    }
}
