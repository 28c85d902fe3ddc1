/*
 * Runs the compressor's pipeline: pairs queued by queue_input are coded on "vidcomp", which
 * fetches the sender's quality, allocates output, programs the encoder cores, waits for them and
 * queues each coded frame for copying. "vidcomp:copy" packs a frame's slices into its own buffer,
 * or drops it when its output has been reused, and routes it by stream index to the full or
 * preview send queue, where the two send threads hand it to m_send. Per-stream size and quality
 * carry over between pictures in m_stream. The destructor stops the queues in pipeline order.
 */
#include "video_compress.h"

#include "debug.h"
#include "hardware.h"
#include "network_send.h"


#include <algorithm>
#include <cstdio>
#include <pthread.h>

namespace {

// The largest int64_t, set as the timecode of the target-size query instead of a picture's time.
constexpr int64_t synthesize_timecode = 0x7FFFFFFFFFFFFFFF;

// Builds an NDI record for a progressive picture; every field not set here stays zeroed by the
// value-initialisation.
NDIlib_video_frame_v2_t query_record(int xres, int yres, uint32_t fourcc, int rate_n, int rate_d)
{
    NDIlib_video_frame_v2_t v{};
    v.xres = xres;
    v.yres = yres;
    v.FourCC = static_cast<NDIlib_FourCC_video_type_e>(fourcc);
    v.frame_rate_N = rate_n;
    v.frame_rate_D = rate_d;
    v.frame_format_type = NDIlib_frame_format_type_progressive;
    return v;
}

} // namespace

video_compress::video_compress(std::shared_ptr<hardware> hw, std::shared_ptr<network_send> sender, send_function send)
    : m_hw(std::move(hw)), m_sender(std::move(sender)), m_send(std::move(send))
{
    debug_print(3, "video_compress Constructor\n");
    // The default send function calls the sender through a raw pointer, which stays valid because
    // m_sender holds the sender and the threads are joined before members are destroyed.
    if (!m_send && m_sender) {
        network_send* s = m_sender.get();
        m_send = [s](const std::shared_ptr<frame_t>& frame, int stream) { s->send_video(frame, stream); };
    }
    region_t area;
    // Area 0 is the output area that allocate_output hands out.
    m_hw->get_device().get_area(0, area);
    m_area_start = area.address;
    m_area_size = area.size;
    // -1 is outside the 0 to 99 qualities, so no slot matches until a table has been loaded into
    // it.
    std::fill(std::begin(m_slot_quality), std::end(m_slot_quality), -1);
    // The core count must be known before the threads start, since coding and packing split their
    // work by m_cores.
    count_cores();

    m_compress_thread = std::thread([this] { compress_frames(); });
    m_copy_thread = std::thread([this] { copy_frames(); });
    m_full_thread = std::thread(&video_compress::send_full, this);
    m_preview_thread = std::thread(&video_compress::send_prvw, this);
}

video_compress::~video_compress()
{
    debug_print(3, "\n video_compress Destructor\n");
    std::fflush(stdout);
    // A picture whose encoder interrupt never comes is given up rather than waited for.
    m_stop = true;
    // Each thread is joined before the queue it feeds is stopped, so nothing can be pushed behind
    // a stop.
    m_input.push_stop('q');
    m_compress_thread.join();
    m_copy.push_stop('n');
    m_copy_thread.join();
    // One call stops both send queues, then both send threads are joined.
    m_full.push_stop('x', &m_preview, 'X');
    m_full_thread.join();
    m_preview_thread.join();
}

void video_compress::enable() { m_input.open(); }

void video_compress::queue_input(std::shared_ptr<frame_pair> pair)
{
    const char added = pair && pair->preview ? 'b' : 'q';
    m_input.push(std::move(pair), added);
}

void video_compress::queue_copy(std::shared_ptr<frame_t> frame) { m_copy.push(std::move(frame), 'n'); }

void video_compress::queue_send(std::shared_ptr<frame_t> frame)
{
    if (!frame) {
        // A null frame stops both send queues, as the destructor does.
        m_full.push_stop('x', &m_preview, 'X');
        return;
    }
    // Stream 1 goes to the preview queue; any other index goes to the full one.
    if (frame->stream_index == 1)
        m_preview.push(std::move(frame), 'F');
    else
        m_full.push(std::move(frame), 'f');
}

video_compress::drop_counts video_compress::drops() const
{
    return {m_input.dropped(), m_copy.dropped(), m_full.dropped(), m_preview.dropped(), m_encoder_lost.load(),
            m_overwritten.load()};
}

uint32_t video_compress::fourcc(int stream_index, int format)
{
    const char digit = format == 1 ? '0' : '2';
    const char* letters = stream_index == 1 ? "shq" : "SHQ";
    // The letters fill the low three bytes in order and the digit the top byte: stream 0 in format
    // 0 gives 'S','H','Q','2' from lowest byte up, stream 1 in format 1 gives 's','h','q','0'.
    return uint32_t(uint8_t(letters[0])) | uint32_t(uint8_t(letters[1])) << 8 | uint32_t(uint8_t(letters[2])) << 16 |
           uint32_t(uint8_t(digit)) << 24;
}

std::shared_ptr<video_compress::frame_t> video_compress::make_frame(const video_capture::frame_t& picture)
{
    auto f = std::make_shared<frame_t>();
    f->stream_index = picture.stream_index;
    // 4:2:0 rounds down to a multiple of 64 (1000 becomes 960); 4:2:2 keeps a multiple of 64
    // (1920) and otherwise rounds down to a multiple of 16 and marks the cut (1000 becomes 992). A
    // 4:2:0 width under 64 codes as 0, which prepare_frame refuses.
    if (picture.format == 1) {
        f->format = 1;
        f->xRes = picture.xRes / 64 * 64;
    } else if (picture.xRes % 64 != 0) {
        f->xRes = picture.xRes / 16 * 16;
        f->width_cut = 1;
    } else {
        f->xRes = picture.xRes;
    }
    f->yRes = picture.yRes;
    f->stride = picture.stride;
    f->rate_numerator = picture.rate_numerator;
    f->rate_denominator = picture.rate_denominator;
    f->timestamp = picture.timestamp;
    f->field_id = picture.field_id;
    f->fourcc = fourcc(picture.stream_index, f->format);
    f->output_offset = -1;
    return f;
}

void video_compress::update_frame_size(stream_state& s, const video_capture::frame_t& picture)
{
    // The size query uses the captured width, not the coded one.
    NDIlib_video_frame_v2_t v = query_record(picture.xRes, picture.yRes,
                                             fourcc(picture.stream_index, picture.format == 1 ? 1 : 0),
                                             picture.rate_numerator, picture.rate_denominator);
    v.timecode = synthesize_timecode;
    // Without a sender the target size is 0.
    s.target_size = m_sender ? NDIlib_send_get_target_frame_size(m_sender->instance(), &v) : 0;
    s.xRes = picture.xRes;
    s.yRes = picture.yRes;
    s.rate_numerator = picture.rate_numerator;
    s.rate_denominator = picture.rate_denominator;
    debug_print(3, "Frame size: %i\n", s.target_size);
}

// The sender's quality for this frame, kept to what the quantiser tables can scale (0 to 99).
int video_compress::query_quality(const frame_t& frame)
{
    stream_state& s = m_stream[frame.stream_index == 1 ? 1 : 0];
    // Without a sender the quality stays the stream's last one, 99 at the start.
    if (!m_sender)
        return s.q_factor;
    NDIlib_video_frame_v2_t v =
        query_record(frame.xRes, frame.yRes, frame.fourcc, frame.rate_numerator, frame.rate_denominator);
    v.picture_aspect_ratio = 16.0f / 9.0f;
    v.timecode = frame.timestamp;
    v.timestamp = 0;
    return std::clamp(NDIlib_send_get_q_factor(m_sender->instance(), &v), 0, 99);
}

std::shared_ptr<video_compress::frame_t> video_compress::prepare_frame(const video_capture::frame_t& picture)
{
    stream_state& s = m_stream[picture.stream_index == 1 ? 1 : 0];
    // The target size is fetched again only when size or rate differs from the stream's last
    // picture.
    if (picture.xRes != s.xRes || picture.yRes != s.yRes || picture.rate_numerator != s.rate_numerator ||
        picture.rate_denominator != s.rate_denominator)
        update_frame_size(s, picture);
    auto frame = make_frame(picture);
    // A frame with nothing to code, or too large for the output area, is refused before any core
    // is touched; allocation must precede program_cores, which reads the output offset and core
    // budget.
    if (frame->xRes <= 0 || frame->yRes <= 0 || !allocate_output(*frame))
        return nullptr;
    // Both fields of a frame are coded at the quality fetched for the first.
    if (picture.field_id == 2 || picture.field_id == 0)
        s.q_factor = query_quality(*frame);
    // The slot must be chosen before program_cores, which writes it into each core's job word.
    select_quantiser(*frame, s.q_factor);
    program_cores(*frame, picture.buffer_address);
    return frame;
}

// Codes one picture; false when it gave nothing to send.
bool video_compress::encode(std::shared_ptr<frame_t>& frame, const video_capture::frame_t& picture)
{
    // frame is left null when prepare_frame refuses the picture.
    frame = prepare_frame(picture);
    if (!frame)
        return false;
    start_cores();
    debug_char(4, 'C');
    const bool finished = wait_encoder();
    // Whatever the outcome, each core's status byte is written as reset_cores writes it and the
    // interrupt is enabled again, so the next picture starts from the same state.
    for (int k = 0; k < m_cores; ++k)
        m_hw->write8(core_word(k, 0), 0, 3, 0xC0);
    m_hw->enable_irq(irq_ndi_enc);
    // frame may still hold the prepared record; the caller drops it.
    if (!finished) {
        m_encoder_lost.fetch_add(1);
        debug_print(1, "video_compress: encoder did not finish, picture dropped\n");
        return false;
    }
    debug_char(2, '+');
    // Sent only when all four slices fit their cores' budgets.
    return collect_slices(*frame) == 0;
}

void video_compress::compress_frames()
{
    pthread_setname_np(pthread_self(), "vidcomp");
    debug_print(3, "compress_frames thread\n");
    if (!set_thread_priority(0))
        debug_print(1, "video_compress::compress_frames: Could not set thread priority!\n");
    // The cores are reset on this thread, before the first picture, since only it drives them.
    reset_cores();

    // The loop ends when pop gives no pair, after the destructor's stop.
    while (auto pair = m_input.pop()) {
        debug_char(4, pair->preview ? 'P' : 'p');
        std::shared_ptr<frame_t> full;
        const bool full_coded = pair->full && encode(full, *pair->full);
        pair->full.reset();
        // A preview whose buffer is no_buffer marks the preview input as off.
        const bool preview_off = pair->preview && pair->preview->buffer_address == video_capture::no_buffer;
        // With the preview input off the full picture's code goes out on the preview stream too,
        // unless that code was dropped. The copy is taken before the full frame is queued: from
        // then on the packing thread owns the full frame's packed fields.
        std::shared_ptr<frame_t> copy;
        if (preview_off && full_coded)
            copy = preview_copy(*full, *pair->preview);
        if (full_coded)
            queue_copy(std::move(full));
        if (copy)
            queue_copy(std::move(copy));
        // With no preview, or one served by the copy, nothing more is coded for this pair.
        if (!pair->preview || preview_off)
            continue;
        std::shared_ptr<frame_t> preview;
        if (encode(preview, *pair->preview))
            queue_copy(std::move(preview));
    }
    debug_print(3, "compress_frames thread done!\n");
}

std::shared_ptr<video_compress::frame_t> video_compress::preview_copy(const frame_t& full,
                                                                   const video_capture::frame_t& picture)
{
    // Geometry, stream index and FourCC come from the preview picture, the coding results from the
    // full frame, so the copy points at the same slices and pack_frame checks the same claim.
    auto copy = make_frame(picture);
    copy->quality = full.quality;
    copy->table_slot = full.table_slot;
    copy->output_offset = full.output_offset;
    copy->core_budget = full.core_budget;
    std::copy(std::begin(full.header), std::end(full.header), copy->header);
    copy->trailer = full.trailer;
    std::copy(std::begin(full.slice_sizes), std::end(full.slice_sizes), copy->slice_sizes);
    std::copy(std::begin(full.slice_addresses), std::end(full.slice_addresses), copy->slice_addresses);
    copy->packed_size = full.packed_size;
    copy->output_claim = full.output_claim;
    return copy;
}

void video_compress::copy_frames()
{
    pthread_setname_np(pthread_self(), "vidcomp:copy");
    debug_print(3, "copy_frames thread\n");
    for (;;) {
        auto frame = m_copy.pop();
        debug_char(4, 'c');
        if (!frame)
            break;
        // A frame whose output was reused is counted and dropped instead of sent.
        if (pack_frame(*frame)) {
            queue_send(std::move(frame));
        } else {
            m_overwritten.fetch_add(1);
            debug_char(1, '%');
        }
    }
    debug_print(3, "copy_frames thread done!\n");
}

void video_compress::send_frames(int stream)
{
    const bool full = stream == 0;
    pthread_setname_np(pthread_self(), full ? "send_full" : "send_prvw");
    debug_print(3, full ? "send_full thread\n" : "send_prvw thread\n");
    frame_queue<frame_t>& queue = full ? m_full : m_preview;
    std::shared_ptr<frame_t> frame;  // kept until the next one is taken
    for (;;) {
        frame = queue.pop();
        debug_char(4, full ? 's' : 'S');
        if (!frame)
            break;
        // The frame goes out as the packing thread copied it: by now the output area may hold
        // later pictures over its slices.
        if (m_send)
            m_send(frame, stream);
    }
    debug_print(3, full ? "send_full thread done!\n" : "send_prvw thread done!\n");
}
