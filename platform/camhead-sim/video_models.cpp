/*
 * Models the video capture inputs and the encoder cores on a simulated board through hooks on the
 * register device's words. The input model's clock thread ticks at the signal's frame rate, and
 * each start written by the program becomes a capture that spans one whole frame. At each frame
 * boundary the finished captures are rendered into board memory, outside the lock, and their
 * interrupts are raised. The encoder model copies a core's job words and quantiser table when a
 * start is written. A worker thread per core codes the job with speedhq and raises the shared
 * encoder interrupt once all started cores are idle. install_video_models wires both models; they
 * hold only weak references and stop their threads when the register device's last user closes.
 */
#include "camhead/sim/video_models.h"

#include "models.h"

#include <speedhq/speedhq.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace camhead::sim {
namespace {

constexpr uint32_t byte0 = 0xffu, byte1 = 0xffu << 8, byte2 = 0xffu << 16, byte3 = 0xffu << 24;
constexpr uint32_t start_command = 1, reset_command = 0x80;
constexpr uint32_t irq_bits = 0xC0;   // interrupt enable (byte 2) and status (byte 3)
constexpr uint32_t first_field_bit = 1u << 11;  // byte 1 bit 3 of the full input

uint8_t byte_of(uint32_t value, int n) { return static_cast<uint8_t>(value >> (8 * n)); }
// Interrupts count as enabled only when both irq_bits are set in byte 2.
bool irq_enabled(uint32_t word) { return (byte_of(word, 2) & irq_bits) == irq_bits; }
// A write of byte n that carries this command.
bool commands(uint32_t value, uint32_t written, int n, uint32_t command)
{
    // True when the store covered byte n (written has bits there) and that byte of value holds
    // every command bit: storing 0xC0 into byte 3 matches irq_bits with n 3.
    return (written & (0xffu << (8 * n))) && (byte_of(value, n) & command) == command;
}

// Registers watched through weak references: a model goes with its board, while a program may still
// hold the devices.
template <class Model>
void serve(uio_model& regs, uint32_t first, uint32_t count, const std::shared_ptr<Model>& model)
{
    std::weak_ptr<Model> weak = model;
    regs.regs.on_store(first, count, [weak](uint32_t word, uint32_t value, uint32_t written) {
        if (auto m = weak.lock())
            m->stored(word, value, written);
    });
    // With the model gone, reads return the stored word unchanged.
    regs.regs.on_read(first, count, [weak](uint32_t word, uint32_t stored) {
        auto m = weak.lock();
        return m ? m->read(word, stored) : stored;
    });
}

template <class Model>
void stop_when_released(uio_model& regs, const std::shared_ptr<Model>& model)
{
    std::weak_ptr<Model> weak = model;
    // The model's released runs when the last user closes the register device, stopping its
    // threads until a later store restarts them.
    regs.on_last_close([weak] {
        if (auto m = weak.lock())
            m->released();
    });
}

// Bit 31 of a bus address marks the reserved region on the early Altera design.
uint64_t physical_of_bus(const board& b, uint32_t bus)
{
    // On that design bus 0x80001000 gives physical 0x00001000; otherwise the bus address is used
    // as it is.
    return (b.config().id_word >> 24) == 0x01 ? (bus & 0x7fffffffu) : bus;
}

// Bytes from `address` to the end of region `r` (0 outside it): the video blocks write only into
// their own region (pictures into the raw one, slices into the reserved one).
uint64_t room_in(const region& r, uint64_t address)
{
    // A region at 0x1000 of size 0x100 and address 0x10f0 leave 0x10 bytes; an address below the
    // region or at its end gives 0.
    return address >= r.address && address - r.address < r.size ? r.size - (address - r.address) : 0;
}

} // namespace

uint32_t video_signal::period_us() const
{
    if (!valid())
        return 0;
    // Whole microseconds: 59.94 (60000/1001) gives 16683.33, rounded to 16683.
    return static_cast<uint32_t>(std::llround(1e6 * rate_denominator / rate_numerator));
}

std::optional<video_signal> parse_video_signal(const std::string& text)
{
    // "none" returns a default-constructed signal rather than nullopt.
    if (text == "none")
        return video_signal{};
    struct rate {
        const char* name;
        int numerator, denominator;
    };
    static constexpr rate rates[] = {{"60", 60000, 1000},    {"59.94", 60000, 1001}, {"50", 50000, 1000},
                                     {"30", 30000, 1000},    {"29.97", 30000, 1001}, {"25", 25000, 1000},
                                     {"24", 24000, 1000},    {"23.98", 24000, 1001}};
    video_signal s;
    std::string rest;
    // A format prefix must be followed exactly by one of the rate names: "720p50" gives 1280×720
    // at 50000/1000, while "1080p48" or "1080p60.0" give nullopt. The interlaced format carries
    // the field height, 540.
    if (text.rfind("1080p", 0) == 0)
        s = {1920, 1080, false, 0, 1}, rest = text.substr(5);
    else if (text.rfind("1080i", 0) == 0)
        s = {1920, 540, true, 0, 1}, rest = text.substr(5);
    else if (text.rfind("720p", 0) == 0)
        s = {1280, 720, false, 0, 1}, rest = text.substr(4);
    else
        return std::nullopt;
    for (const rate& r : rates)
        if (rest == r.name) {
            s.rate_numerator = r.numerator;
            s.rate_denominator = r.denominator;
            return s;
        }
    return std::nullopt;
}

// ---- Video input and tracker ----------------------------------------------------------------------

video_input_model::video_input_model(board& b, video_signal initial)
    : m_board(b), m_regs(b.uio("ndi_regs")), m_vid_in(b.uio("vid_in")), m_pvw_in(b.uio("pvw_in")),
      m_track(b.uio("vid_track")), m_signal(initial)
{
}

video_input_model::~video_input_model()
{
    // Stops the clock thread before the members go away.
    released();
}

void video_input_model::released()
{
    std::thread clock;
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        // The thread is moved out under the lock and joined without it, because run needs m_lock
        // to see m_stop and leave.
        clock = std::move(m_clock);
    }
    m_wake.notify_all();
    if (clock.joinable())
        clock.join();
    std::lock_guard lock(m_lock);
    // Reset after the join so the next store can start a new clock; captures in flight are
    // dropped.
    m_stop = false;
    m_full = m_preview = block{};
}

void video_input_model::set_signal(const video_signal& s)
{
    {
        std::lock_guard lock(m_lock);
        m_signal = s;
        // m_resync makes run restart its timing or leave its no-signal wait; the tracker interrupt
        // tells the program the input changed.
        m_resync = true;
    }
    m_wake.notify_all();
    if (m_track)
        m_track->irq.raise();
}

video_signal video_input_model::signal() const
{
    std::lock_guard lock(m_lock);
    return m_signal;
}

uint32_t video_input_model::frames() const
{
    std::lock_guard lock(m_lock);
    return m_frame;
}

void video_input_model::start_clock()
{
    // Called with m_lock held; it does nothing while released is stopping the thread.
    if (!m_clock.joinable() && !m_stop)
        m_clock = std::thread(&video_input_model::run, this);
}

void video_input_model::stored(uint32_t word, uint32_t value, uint32_t written)
{
    if (word != full_input_word && word != preview_input_word)
        return;  // buffer addresses are taken when a start is written; the tracker's bits are kept apart
    std::lock_guard lock(m_lock);
    // Any store to an input word starts the clock if it is not running.
    start_clock();
    block& b = word == full_input_word ? m_full : m_preview;
    // Writing both status bits into byte 3 acknowledges the interrupt.
    if (commands(value, written, 3, irq_bits))
        b.done = false;
    // Either the reset command or a whole-word write of zero drops the current and queued
    // captures.
    if (commands(value, written, 0, reset_command) || (written == 0xffffffffu && value == 0)) {
        b = block{};
    } else if (commands(value, written, 0, start_command)) {
        const uint32_t address = m_regs->regs.peek(word == full_input_word ? full_address_word : preview_address_word);
        // With nothing current, the start captures the next whole frame; otherwise it is queued,
        // and a second queued start replaces the first. A preview started while the full capture
        // is live joins that same frame.
        if (!b.current)
            b.current = address, b.live = &b == &m_preview && joins_full_capture();
        else
            b.queued = address;
    }
}

// The program starts a pair's preview right after its full picture, but a frame may begin between the
// two writes. The preview then takes the frame the full input is capturing, as when both starts come
// within one frame: the pair's two pictures show the same frame and the full input's interrupt, raised
// once both are written, finds its preview there.
bool video_input_model::joins_full_capture() const
{
    return m_full.current && m_full.live && !m_full.queued;
}

uint32_t video_input_model::next_start_frame(const block& b) const
{
    // The frame a start written now would capture. With m_frame at 10, an idle or live block gives
    // 11; a current capture still waiting for its frame takes 11 itself, so a new start gets 12.
    if (!b.current || b.live)
        return m_frame + 1;
    return m_frame + 2;  // behind a start that waits for the next frame
}

uint32_t video_input_model::read(uint32_t word, uint32_t stored)
{
    std::lock_guard lock(m_lock);
    if (word == tracker_word) {
        uint32_t format = 0;
        if (m_signal.valid() && m_signal.width == 1920 && m_signal.height == 1080 && !m_signal.interlaced)
            format = 0x80;
        else if (m_signal.valid() && m_signal.width == 1920 && m_signal.height == 540 && m_signal.interlaced)
            format = 0x40;
        else if (m_signal.valid() && m_signal.width == 1280 && m_signal.height == 720 && !m_signal.interlaced)
            format = 0x20;
        // Keeps the program's low five bits, adds a format bit chosen from the signal (0 for any
        // other format or no signal), and puts the period in the top half: 1080p59.94 reads 0x80 |
        // 16683 << 16.
        return (stored & 0x1f) | format | m_signal.period_us() << 16;
    }
    if (word != full_input_word && word != preview_input_word)
        return stored;
    const block& b = word == full_input_word ? m_full : m_preview;
    // Bytes 1 and 2 come from the stored word; byte 0 reports a current capture (bit 0) and a
    // queued one (bit 1); byte 3 shows the done status.
    uint32_t value = stored & (byte1 | byte2);
    value |= (b.current ? 1u : 0) | (b.queued ? 2u : 0);
    if (b.done)
        value |= irq_bits << 24;
    value &= ~first_field_bit;
    // For interlaced input, bit 11 of the full word says a start now would land on an even frame,
    // which frame_boundary numbers as field 0.
    if (word == full_input_word && m_signal.interlaced && next_start_frame(b) % 2 == 0)
        value |= first_field_bit;
    return value;
}

void video_input_model::run()
{
    pthread_setname_np(pthread_self(), "sim:video");  // not taken for one of the program's own threads
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(m_lock);
    auto next = clock::now();
    bool timing = false;
    while (!m_stop) {
        if (!m_signal.valid()) {
            timing = false;
            // With no valid signal the thread sleeps until a signal change or a stop.
            m_wake.wait(lock, [this] { return m_stop || m_resync; });
            m_resync = false;
            continue;
        }
        const auto period = std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(double(m_signal.rate_denominator) / m_signal.rate_numerator));
        // After a start or a resync, the first boundary comes one full period later.
        if (!timing || m_resync) {
            next = clock::now() + period;
            timing = true;
            m_resync = false;
        }
        // A stop or a signal change ends the wait early, and the loop starts over without a
        // boundary.
        if (m_wake.wait_until(lock, next, [this] { return m_stop || m_resync; }))
            continue;
        frame_boundary(lock);
        next += period;
        if (next < clock::now())  // fell behind by a whole frame: the camera does not wait
            next = clock::now() + period;
    }
}

void video_input_model::frame_boundary(std::unique_lock<std::mutex>& lock)
{
    // ended is the number of the frame just finished; the rendered views carry it as their
    // counter.
    const uint32_t ended = m_frame++;
    std::vector<capture> finished;
    for (block* b : {&m_full, &m_preview}) {
        // A live capture ends here, and a queued one becomes current and live for the frame now
        // beginning. A current capture that was not yet live becomes live now and ends at the next
        // boundary, so every capture spans a whole frame.
        if (b->current && b->live) {
            finished.push_back({b == &m_preview, *b->current});
            b->current = b->queued;
            b->live = b->current.has_value();
            b->queued.reset();
        } else if (b->current) {
            b->live = true;
        }
    }
    if (finished.empty())
        return;
    // The signal and capture modes are copied while still locked because rendering runs unlocked.
    const video_signal s = m_signal;
    const uint32_t full_mode = byte_of(m_regs->regs.peek(full_input_word), 1);
    const uint32_t preview_mode = byte_of(m_regs->regs.peek(preview_input_word), 1);

    // The pictures are written without the lock: the program may arm the next capture meanwhile.
    lock.unlock();
    const auto milli = [](double v) { return static_cast<int32_t>(std::llround(v * 1000)); };
    view v;
    v.counter = ended;
    v.pan_mdeg = milli(m_board.axis_position(axis::pan));
    v.tilt_mdeg = milli(m_board.axis_position(axis::tilt));
    v.zoom = static_cast<uint16_t>(std::lround(std::clamp(m_board.axis_position(axis::zoom), 0.0, 1.0) * 65535));
    // Interlaced frames alternate fields 0 and 1 by frame parity; progressive frames carry 2.
    v.field = s.interlaced ? static_cast<uint8_t>(ended % 2) : 2;
    for (const capture& c : finished)
        write_picture(c, v, s, full_mode, preview_mode);
    lock.lock();

    for (const capture& c : finished) {
        const uint32_t word = c.preview ? preview_input_word : full_input_word;
        // A capture whose interrupt is disabled is still written, but done stays false and no
        // interrupt is raised.
        if (!irq_enabled(m_regs->regs.peek(word)))
            continue;
        (c.preview ? m_preview : m_full).done = true;
        if (auto& line = c.preview ? m_pvw_in : m_vid_in)
            line->irq.raise();
    }
}

void video_input_model::write_picture(const capture& c, const view& v, const video_signal& s, uint32_t full_mode,
                                      uint32_t preview_mode) const
{
    // Mode 4 in byte 1 of the full input word selects 4:2:0 for both pictures.
    const bool yuv420 = full_mode == 4;
    const picture_layout layout = yuv420 ? picture_layout::yuv420 : picture_layout::uyvy;
    int divider = 1;
    // The divider is 2, or 3 when bit 0 of the preview mode is set, doubled for 4:2:0: 1920×1080
    // with bit 0 and 4:2:0 gives 6, so 320×180.
    if (c.preview)
        divider = (preview_mode & 1 ? 3 : 2) * (yuv420 ? 2 : 1);
    const int width = s.width / divider, height = s.height / divider;
    const size_t stride = row_bytes(layout, width);
    if (width < 2 || height < 1)
        return;
    const size_t size = stride * size_t(height);
    // Memory is mapped only when the whole picture fits between the address and the end of the raw
    // region.
    auto memory = room_in(m_board.config().raw, c.address) >= size ? m_board.memory(c.address, size) : nullptr;
    if (memory)  // a buffer outside the raw video region: the picture is lost
        render_picture(v, layout, width, height, memory.get(), static_cast<ptrdiff_t>(stride));
}

// ---- Encoder cores --------------------------------------------------------------------------------

encoder_model::encoder_model(board& b, int cores)
    : m_board(b), m_regs(b.uio("ndi_regs")), m_enc(b.uio("ndi_enc")), m_cores(cores), m_core(size_t(cores))
{
}

encoder_model::~encoder_model()
{
    released();
}

// Under m_lock.
void encoder_model::start_workers()
{
    // Starts nothing while released is joining the threads.
    if (m_stop)
        return;
    // One thread per core, started only where none is running.
    for (int k = 0; k < m_cores; ++k)
        if (!m_core[size_t(k)].worker.joinable())
            m_core[size_t(k)].worker = std::thread(&encoder_model::work, this, k);
}

void encoder_model::released()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        for (core& c : m_core)
            workers.push_back(std::move(c.worker));
    }
    m_wake.notify_all();
    for (auto& w : workers)
        if (w.joinable())
            w.join();
    std::lock_guard lock(m_lock);
    m_stop = false;
    // Clears pending jobs and status; the quantiser tables stay loaded.
    m_started = 0;
    for (core& c : m_core)
        c.waiting.reset(), c.busy = false, c.done = false;
}

void encoder_model::stored(uint32_t word, uint32_t value, uint32_t written)
{
    // Each core owns encoder_core_words consecutive words from word 0; stores past the last
    // present core are ignored.
    const int k = static_cast<int>(word / encoder_core_words);
    const uint32_t index = word % encoder_core_words;
    if (k >= m_cores)
        return;
    std::lock_guard lock(m_lock);
    core& c = m_core[size_t(k)];
    if (index == 2 && (value & 0x80000000u)) {  // quantiser table port
        // Bits 26..28 pick one of 8 tables, bits 20..25 the entry, and the low 20 bits hold the
        // value.
        c.tables[(value >> 26) & 7][(value >> 20) & 63] = value & 0xfffff;
        return;
    }
    if (index != 0)
        return;
    if (commands(value, written, 3, irq_bits))
        c.done = false;
    if (commands(value, written, 0, start_command)) {  // a start while coding runs next
        job j;
        // The job is the core's first nine words as they stand at the start, so the program may
        // set up the next job while this one codes.
        for (uint32_t i = 0; i < 9; ++i)
            j.words[i] = m_regs->regs.peek(word + i);
        const uint32_t slot = j.words[3] & 0xff;
        // The slot is the job word's low byte; slot 8 or above gives a zero table, and encode
        // rejects such a job.
        j.table = slot < 8 ? c.tables[slot] : std::array<uint32_t, 64>{};
        start_workers();
        // Only one job waits per core: another start before the worker takes it replaces it.
        c.waiting = j;
        c.busy = true;
        c.done = false;
        // Marks this core as started since the last shared completion interrupt.
        m_started |= 1u << k;
        m_wake.notify_all();
    }
}

uint32_t encoder_model::read(uint32_t word, uint32_t stored)
{
    const int k = static_cast<int>(word / encoder_core_words);
    const uint32_t index = word % encoder_core_words;
    // For words beyond the present cores, word 15 reads 0 and the rest read as stored; present
    // cores read 1 there, so the program can count cores.
    if (k >= m_cores)
        return index == 15 ? 0 : stored;
    std::lock_guard lock(m_lock);
    const core& c = m_core[size_t(k)];
    switch (index) {
    // Bytes 1 and 2 as stored, bit 0 busy, and byte 3 the done status.
    case 0: return (stored & (byte1 | byte2)) | (c.busy ? 1u : 0) | (c.done ? irq_bits << 24 : 0);
    // Words 11..14 give the byte count of each of the core's four slices from its last job.
    case 11: case 12: case 13: case 14: return c.slice_bytes[index - 11];
    case 15: return 1;
    default: return stored;
    }
}

void encoder_model::work(int k)
{
    const std::string name = "sim:encoder" + std::to_string(k);
    pthread_setname_np(pthread_self(), name.c_str());
    core& c = m_core[size_t(k)];
    std::unique_lock lock(m_lock);
    for (;;) {
        // Each worker sleeps until its own core has a waiting job or a stop is requested.
        m_wake.wait(lock, [&] { return m_stop || c.waiting; });
        if (m_stop)
            return;
        const job j = *c.waiting;
        c.waiting.reset();
        // Coding runs without the lock, so other cores and register access go on meanwhile.
        lock.unlock();
        const auto sizes = encode(j);
        lock.lock();
        c.slice_bytes = sizes;
        // A job that arrived during coding keeps the core busy and is taken on the next loop.
        c.busy = c.waiting.has_value();
        // done is set only if the core's interrupt is enabled when coding ends.
        c.done = irq_enabled(m_regs->regs.peek(uint32_t(k) * encoder_core_words));
        // Mask of all cores, 0xF for four. The shared interrupt fires once every core has been
        // started since the last one and none is busy; then the tally restarts.
        const unsigned all = (1u << m_cores) - 1;
        const bool finished = m_started == all &&
                              std::none_of(m_core.begin(), m_core.end(), [](const core& o) { return o.busy; });
        if (finished) {
            m_started = 0;
            if (m_enc && irq_enabled(m_regs->regs.peek(0)))
                m_enc->irq.raise();
        }
    }
}

// One core's job: its slices from the captured picture into its share of the output area. A job
// that names memory outside the board or a picture the core cannot code gives empty slices.
std::array<uint32_t, 4> encoder_model::encode(const job& j) const
{
    // Job word: bits 0..7 table slot, 8..11 first slice, 12..15 last slice, bit 16 4:2:0. Words
    // 4..8 give the source address, output bus address, width, height and stride.
    const uint32_t job_word = j.words[3];
    const int width = static_cast<int>(j.words[6]), height = static_cast<int>(j.words[7]);
    const int stride = static_cast<int>(j.words[8]);
    speedhq::CoreJob cj;
    cj.yuv420 = job_word & (1u << 16);
    cj.first_slice = static_cast<int>((job_word >> 8) & 0xf);
    cj.last_slice = static_cast<int>((job_word >> 12) & 0xf);
    cj.width = width;
    cj.height = height;
    cj.stride = stride;
    if ((job_word & 0xff) >= 8 || width <= 0 || height <= 0 || stride <= 0 || width > speedhq::max_dimension ||
        height > speedhq::max_dimension || cj.last_slice > 3)
        return {};
    // Counts height-1 full strides plus one real row, so padding after the last row need not exist
    // in memory.
    const size_t source_size = size_t(height - 1) * size_t(stride) + row_bytes(cj.yuv420 ? picture_layout::yuv420
                                                                                       : picture_layout::uyvy,
                                                                            width);
    auto source = m_board.memory(j.words[4], source_size);
    const uint64_t out = physical_of_bus(m_board, j.words[5]);
    // 4/m_cores whole shares, by integer division, of (width+16)(height+16)/2 bytes: four cores at
    // 1920×1080 get 1936·1096/2 = 1060928 bytes, then cut to the room left in the reserved region.
    const uint64_t budget = uint64_t(4 / m_cores) * (uint64_t(width + 16) * uint64_t(height + 16) / 2);
    const size_t capacity = static_cast<size_t>(std::min(budget, room_in(m_board.config().reserved, out)));
    auto output = capacity ? m_board.memory(out, capacity) : nullptr;
    if (!source || !output)
        return {};
    const speedhq::QuantTable table = j.table;
    cj.source = source.get();
    cj.source_size = source_size;
    cj.quant = &table;
    cj.output = output.get();
    cj.output_capacity = capacity;
    const speedhq::CoreResult r = speedhq::encode_core(cj);
    // A failed encode reports zero-length slices, as a rejected job does.
    if (r.result != speedhq::Result::ok)
        return {};
    return r.slice_bytes;
}

void install_video_models(board& b)
{
    auto regs = b.uio("ndi_regs");
    // Nothing is installed when the board disables the video models or has no register device.
    if (!b.config().video_models || !regs)
        return;
    std::string text = b.config().video_signal;
    // The signal comes from the board config, then CAMHEAD_SIM_VIDEO, then 1080p59.94; an unknown
    // name falls back to that default with a message.
    if (text.empty()) {
        const char* env = std::getenv("CAMHEAD_SIM_VIDEO");
        text = env && *env ? env : "1080p59.94";
    }
    auto signal = parse_video_signal(text);
    if (!signal) {
        std::fprintf(stderr, "camhead-sim: unknown video signal \"%s\", using 1080p59.94\n", text.c_str());
        signal = parse_video_signal("1080p59.94");
    }
    auto input = std::make_shared<video_input_model>(b, *signal);
    for (uint32_t word : {full_input_word, preview_input_word, tracker_word})  // words between belong to others
        serve(*regs, word, 1, input);
    stop_when_released(*regs, input);
    b.attach_model(input);
    auto encoder = std::make_shared<encoder_model>(b, encoder_cores_present);
    // Both models hook the same register device and both stop when its last user closes.
    serve(*regs, 0, encoder_core_words * encoder_cores_present, encoder);
    stop_when_released(*regs, encoder);
    b.attach_model(encoder);
}

} // namespace camhead::sim
