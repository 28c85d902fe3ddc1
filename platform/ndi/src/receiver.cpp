/*
 * Runs one network thread per Receiver that connects to a source, given either by address or by a
 * name looked up with a Finder. The thread speaks the wire protocol over TCP and queues the parsed
 * video, audio and text for callers of capture. connect bumps a generation counter and shuts the
 * current socket, which ends the running session so run picks up the new target; shut does the
 * same with the stop flag. mutex_ guards target, tally and queue, while socket_mutex_ guards the
 * shared socket pointer and is taken first when both are held. Frames handed out point into memory
 * kept alive through lend until the caller frees them.
 */
#include "receiver.h"

#include "clock.h"
#include "finder.h"
#include "lend.h"
#include "ptz.h"
#include "video_decode.h"

#include <algorithm>

namespace ndi {

namespace {
// Per-kind queue limits; video is also capped at 256 MiB of queued payload, so at most 16 frames
// and fewer when they are large.
constexpr std::size_t max_queued_video = 16;
constexpr std::size_t max_queued_video_bytes = 256u << 20;
constexpr std::size_t max_queued_audio = 64;
constexpr std::size_t max_queued_text = 256;
constexpr auto retry_delay = std::chrono::milliseconds(250);
}  // namespace

Receiver::Receiver(const NDIlib_recv_create_v3_t& s)
    : bandwidth_(s.bandwidth),
      compressed_(s.color_format == NDIlib_recv_color_format_compressed),
      name_(s.p_ndi_recv_name ? s.p_ndi_recv_name : "") {
    // connect runs before the thread starts, so the first round of run already sees the requested
    // target.
    connect(&s.source_to_connect_to);
    thread_ = std::thread([this] { run(); });
}

Receiver::~Receiver() {
    shut();
    if (thread_.joinable()) thread_.join();
}

void Receiver::shut() {
    {
        // Under the lock a capture and the network thread look at it under: set between a waiter's
        // look and its sleep, the flag and the wake-up below would both be missed, and a capture
        // would sleep out its caller's time-out with the receiver kept alive.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    {
        std::lock_guard lock(socket_mutex_);
        if (socket_) socket_->shutdown_both();
    }
    wake_.notify_all();
}

// A parsed URL address wins; the name is kept only when no address parsed, to be looked up later.
// Shutting the socket wakes the session's blocking reads so it ends and run retries with the new
// generation.
void Receiver::connect(const NDIlib_source_t* source) {
    std::optional<net::Endpoint> to;
    if (source && source->p_url_address) to = net::parse_endpoint(source->p_url_address);
    {
        std::lock_guard lock(mutex_);
        target_ = to;
        target_name_ = source && source->p_ndi_name && !to ? source->p_ndi_name : "";
        ++generation_;
    }
    {
        std::lock_guard lock(socket_mutex_);
        if (socket_) socket_->shutdown_both();
    }
    wake_.notify_all();
}

// Each round takes a consistent snapshot of target and generation, runs at most one session, then
// waits 250 ms before retrying unless connect or shut changes things first. The Finder is made on
// first need and kept across rounds so its source list can fill.
void Receiver::run() {
    std::unique_ptr<Finder> finder;  // only for a source given by name alone
    while (!stop_) {
        std::optional<net::Endpoint> to;
        std::string name;
        std::uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            to = target_;
            name = target_name_;
            generation = generation_;
        }
        if (!to && !name.empty()) {
            if (!finder) finder = std::make_unique<Finder>(true, nullptr);
            std::uint32_t n = 0;
            const NDIlib_source_t* list = finder->current(&n);
            for (std::uint32_t i = 0; i < n && !to; ++i)
                if (name == list[i].p_ndi_name) to = net::parse_endpoint(list[i].p_url_address);
        }
        if (to) session(*to, generation);
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, retry_delay, [&] { return stop_ || generation_ != generation; });
    }
}

// The socket is published only if no connect or shut happened during tcp_connect; checking under
// both locks means a later connect or shut always finds it to shut down. The hello goes first,
// then the last stored tally. Reading goes on until error, stop or a message that handle refuses,
// and the socket pointer is dropped at the end.
bool Receiver::session(const net::Endpoint& to, std::uint64_t generation) {
    auto socket = std::make_shared<net::Socket>(net::tcp_connect(to, 1000, stop_));
    if (!socket->valid()) return false;
    {
        std::lock_guard lock(socket_mutex_);
        std::lock_guard state(mutex_);
        if (stop_ || generation != generation_) return false;
        socket_ = socket;
    }
    wire::Hello hello;
    hello.bandwidth = bandwidth_;
    hello.name = name_;
    bool ok = write(wire::make_hello(hello));
    std::optional<NDIlib_tally_t> tally;
    {
        std::lock_guard lock(mutex_);
        tally = tally_;
    }
    if (ok && tally) ok = write(wire::make_tally(tally->on_program, tally->on_preview));
    if (ok) connected_ = true;
    while (ok && !stop_) {
        std::uint8_t head[wire::header_size];
        if (!net::recv_all(*socket, head, sizeof head, stop_)) break;
        // The header's length is checked against the receiver limit before the payload buffer is
        // allocated.
        const auto h = wire::parse_header(head, wire::max_to_receiver);
        if (!h) break;
        wire::Bytes payload(h->length);
        if (!net::recv_all(*socket, payload.data(), payload.size(), stop_)) break;
        if (!handle(h->type, std::move(payload))) break;
    }
    connected_ = false;
    ptz_supported_ = false;
    std::lock_guard lock(socket_mutex_);
    socket_.reset();
    return ok;
}

bool Receiver::handle(wire::Type type, wire::Bytes&& payload) {
    switch (type) {
    case wire::Type::conn_meta:
    case wire::Type::metadata: {
        auto t = wire::parse_text(payload);
        if (!t) return false;
        // Read before the frames behind it, so that a caller sees PTZ support by its first frame.
        if (type == wire::Type::conn_meta && ptz::announces_ptz(t->text)) ptz_supported_ = true;
        push(std::move(*t));
        return true;
    }
    case wire::Type::video: {
        auto v = wire::parse_video(std::make_shared<const wire::Bytes>(std::move(payload)));
        if (!v) return false;
        push(std::move(*v));
        return true;
    }
    case wire::Type::audio: {
        auto a = wire::parse_audio(std::make_shared<const wire::Bytes>(std::move(payload)));
        if (!a) return false;
        push(std::move(*a));
        return true;
    }
    default: return false;  // a sender never sends anything else
    }
}

// Evicts the oldest items of the incoming kind until there is room: with 16 videos queued, a 17th
// drops the oldest first. For video it also evicts while the queued payloads, not counting the new
// frame, exceed 256 MiB and one remains. Items of other kinds are never touched.
void Receiver::push(Item&& item) {
    {
        std::lock_guard lock(mutex_);
        const auto kind = item.index();
        auto count = [&] {
            return static_cast<std::size_t>(
                std::count_if(queue_.begin(), queue_.end(), [&](const Item& i) { return i.index() == kind; }));
        };
        auto video_bytes = [&] {
            std::size_t n = 0;
            for (const auto& i : queue_)
                if (auto* v = std::get_if<wire::Video>(&i)) n += v->payload->size();
            return n;
        };
        const std::size_t limit = kind == 0 ? max_queued_video : kind == 1 ? max_queued_audio : max_queued_text;
        // The caller is not keeping up: the oldest of the kind goes.
        while (count() >= limit || (kind == 0 && count() > 0 && video_bytes() > max_queued_video_bytes))
            queue_.erase(std::find_if(queue_.begin(), queue_.end(), [&](const Item& i) { return i.index() == kind; }));
        queue_.push_back(std::move(item));
    }
    wake_.notify_all();
}

// Copies the shared socket under its lock so a session ending mid-send cannot free it;
// write_mutex_ keeps messages from different threads from interleaving on the stream. False when
// no session holds a socket.
bool Receiver::write(const wire::Bytes& msg) {
    std::shared_ptr<net::Socket> socket;
    {
        std::lock_guard lock(socket_mutex_);
        socket = socket_;
    }
    if (!socket) return false;
    std::lock_guard lock(write_mutex_);
    return net::send_all(*socket, msg.data(), msg.size(), stop_);
}

bool Receiver::send_metadata(const std::string& text, std::int64_t timecode) {
    if (stop_ || !connected_) return false;
    if (timecode == NDIlib_send_timecode_synthesize) timecode = now_100ns();
    return write(wire::make_text(wire::Type::metadata, timecode, text));
}

// The tally is stored for every later session's start and sent now only when connected; the result
// of that send is not reported.
bool Receiver::set_tally(const NDIlib_tally_t& tally) {
    {
        std::lock_guard lock(mutex_);
        tally_ = tally;
    }
    if (connected_) write(wire::make_tally(tally.on_program, tally.on_preview));
    return true;
}

NDIlib_recv_queue_t Receiver::queue() const {
    NDIlib_recv_queue_t q{};
    std::lock_guard lock(mutex_);
    for (const auto& i : queue_) {
        if (i.index() == 0) ++q.video_frames;
        else if (i.index() == 1) ++q.audio_frames;
        else ++q.metadata_frames;
    }
    return q;
}

// SpeedHQ frames are decoded to UYVY unless the caller asked for compressed frames. The decoded
// picture, or otherwise the received payload, is registered with lend so p_data stays valid until
// the frame is freed. A failed decode returns false with out partly filled.
bool Receiver::deliver_video(const wire::Video& v, NDIlib_video_frame_v2_t* out) {
    const auto& d = v.desc;
    const std::uint8_t* data = v.payload->data() + v.data_offset;
    *out = NDIlib_video_frame_v2_t{};
    out->xres = d.xres;
    out->yres = d.yres;
    out->frame_rate_N = d.rate_n;
    out->frame_rate_D = d.rate_d;
    out->picture_aspect_ratio = d.aspect;
    out->frame_format_type = static_cast<NDIlib_frame_format_type_e>(d.format);
    out->timecode = d.timecode;
    out->timestamp = d.timestamp;
    if (wire::is_speedhq(d.fourcc) && !compressed_) {
        const std::size_t stride = wire::row_bytes(NDIlib_FourCC_video_type_UYVY, d.xres);
        auto picture = std::make_shared<std::vector<std::uint8_t>>(stride * static_cast<std::size_t>(d.yres));
        if (!decode_speedhq(data, v.data_size, d.fourcc, d.xres, d.yres, picture->data(), stride)) return false;
        out->FourCC = NDIlib_FourCC_video_type_UYVY;
        out->line_stride_or_data_size_in_bytes = static_cast<int>(stride);
        out->p_data = picture->data();
        lend::give(std::move(picture), out->p_data);
    } else {
        out->FourCC = static_cast<NDIlib_FourCC_video_type_e>(d.fourcc);
        out->line_stride_or_data_size_in_bytes = d.stride_or_size;
        out->p_data = const_cast<std::uint8_t*>(data);
        lend::give(v.payload, data);
    }
    if (!v.metadata.empty()) out->p_metadata = lend::give_text(v.metadata);
    return true;
}

// Waits until the deadline for a wanted item, dropping unwanted ones from the queue's front; an
// undecodable video is skipped and the wait resumes with the same deadline. Returns none on
// time-out or stop, even if items remain.
NDIlib_frame_type_e Receiver::capture(NDIlib_video_frame_v2_t* video, NDIlib_audio_frame_v2_t* audio2,
                                      NDIlib_audio_frame_v3_t* audio3, NDIlib_metadata_frame_t* meta,
                                      std::uint32_t timeout_ms) {
    const auto deadline = deadline_after(timeout_ms);
    const bool want_audio = audio2 || audio3;
    while (true) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            auto wanted = [&](const Item& i) {
                return (i.index() == 0 && video) || (i.index() == 1 && want_audio) || (i.index() == 2 && meta);
            };
            // Frames of a kind the caller does not take are dropped, as the caller asked.
            auto ready = [&] {
                while (!queue_.empty() && !wanted(queue_.front())) queue_.pop_front();
                if (stop_ || !queue_.empty()) return true;
                if (capture_sleeps_hook) capture_sleeps_hook();
                return false;
            };
            if (!wake_.wait_until(lock, deadline, ready) || stop_) return NDIlib_frame_type_none;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        if (auto* v = std::get_if<wire::Video>(&item)) {
            if (deliver_video(*v, video)) return NDIlib_frame_type_video;
            continue;  // undecodable: try the next frame
        }
        if (auto* a = std::get_if<wire::Audio>(&item)) {
            const auto& d = a->desc;
            auto* data = const_cast<std::uint8_t*>(a->payload->data() + a->data_offset);
            lend::give(a->payload, data);
            char* m = a->metadata.empty() ? nullptr : lend::give_text(a->metadata);
            // Planar float audio: each channel's plane holds samples floats of 4 bytes, e.g. 1600
            // samples gives a 6400-byte channel stride. audio2 is filled when both are given.
            const int stride = d.samples * 4;
            if (audio2)
                *audio2 = {d.sample_rate, d.channels, d.samples, d.timecode, reinterpret_cast<float*>(data), stride, m,
                           d.timestamp};
            else
                *audio3 = {d.sample_rate, d.channels, d.samples, d.timecode, NDIlib_FourCC_audio_type_FLTP, data,
                           stride, m, d.timestamp};
            return NDIlib_frame_type_audio;
        }
        const auto& t = std::get<wire::Text>(item);
        meta->p_data = lend::give_text(t.text);
        // The length counts the terminating zero of the lent-out copy.
        meta->length = static_cast<int>(t.text.size() + 1);
        meta->timecode = t.timecode;
        return NDIlib_frame_type_metadata;
    }
}

}  // namespace ndi
