/*
 * Runs one source: the service thread accepts receivers on the TCP listener, answers discovery
 * queries, and once per announce period re-announces and reaps finished connections. Each accepted
 * connection gets a reader thread, which needs a hello first and then takes metadata and tally,
 * and a writer thread that drains a bounded queue for that connection. send_video, send_audio and
 * send_metadata build one shared wire message, and distribute hands those same bytes to each
 * active connection whose bandwidth wants that route. mutex_ guards the connection list,
 * connection metadata, received metadata and tallies, and changed_ wakes capture, get_tally and
 * connections when any of these change. The destructor stops and joins the service thread, then
 * sends bye, then closes and joins every connection.
 */
#include "sender.h"

#include "clock.h"
#include "lend.h"

#include <algorithm>
#include <random>

namespace ndi {

namespace {
// Queue caps for each connection, counted by kind: video (full and preview together), audio, and
// everything else. At the cap, push drops the oldest item of that kind.
constexpr std::size_t max_queued_video = 16;
constexpr std::size_t max_queued_audio = 64;
constexpr std::size_t max_queued_other = 256;
// received_ holds at most this many metadata messages from receivers, and the oldest goes first.
constexpr std::size_t max_received = 256;
// After the last preview frame, the sender counts as having a preview for this long. Once that
// time has passed, lowest-bandwidth receivers get full video again.
constexpr auto preview_memory = std::chrono::seconds(2);

// Two random_device draws fill the upper and lower words. The steady clock count is XORed in as
// well, so ids made at different moments also differ by time.
std::uint64_t random_id() {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The local enum must follow the order of Sender::Route, because distribute passes the route cast
// to int. Metadata-only gets metadata. Audio-only gets audio and metadata. Lowest gets everything
// except full video while the sender has a recent preview, and falls back to full video when it
// has none. Any other bandwidth gets everything except preview. Example: lowest with a preview
// gives full false, preview true.
bool wants(int bandwidth, int route, bool sender_has_preview) {
    enum { full, preview, audio, metadata };
    switch (bandwidth) {
    case NDIlib_recv_bandwidth_metadata_only: return route == metadata;
    case NDIlib_recv_bandwidth_audio_only: return route == audio || route == metadata;
    case NDIlib_recv_bandwidth_lowest:
        if (route == full) return !sender_has_preview;
        return true;
    default: return route != preview;
    }
}
}  // namespace

// Each accepted receiver has one socket, read by reader and written by writer. stop ends both
// loops, and done marks the connection for reaping. queue and stop are guarded by mutex; active,
// bandwidth and tally are guarded by the sender's mutex_.
struct Sender::Connection {
    net::Socket socket;
    std::atomic<bool> stop{false};
    // Set only when read_loop ends; reap then closes, joins and frees the connection.
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable wake;
    struct Item {
        std::shared_ptr<const wire::Bytes> msg;
        Route route;
    };
    std::deque<Item> queue;
    bool active = false;  // after its hello; guarded by the sender's mutex
    // Holds this default only until the hello sets it; distribute skips connections that are not
    // yet active, so the default is never used to route.
    int bandwidth = NDIlib_recv_bandwidth_highest;
    NDIlib_tally_t tally{};
    std::thread reader, writer;

    // Counts the queued items of the same kind and, once that count has reached the limit, erases
    // the first (oldest) one before appending. Example: with 16 video frames queued, a 17th drops
    // the oldest video frame but leaves audio and metadata alone.
    void push(std::shared_ptr<const wire::Bytes> msg, Route route) {
        {
            std::lock_guard lock(mutex);
            const bool video = route == Route::video_full || route == Route::video_preview;
            const std::size_t limit = video ? max_queued_video : route == Route::audio ? max_queued_audio : max_queued_other;
            auto same = [&](const Item& i) {
                const bool v = i.route == Route::video_full || i.route == Route::video_preview;
                return video ? v : i.route == route;
            };
            if (static_cast<std::size_t>(std::count_if(queue.begin(), queue.end(), same)) >= limit)
                queue.erase(std::find_if(queue.begin(), queue.end(), same));  // a slow receiver loses its oldest
            queue.push_back({std::move(msg), route});
        }
        // Notified after the lock is released, so the woken writer does not block on it straight
        // away.
        wake.notify_one();
    }
    void close() {
        {
            // Under the writer's lock: set between its look at `stop` and its wait, the flag and the
            // wake-up would both be missed, and the writer would wait for good (and the sender's
            // service thread with it, joining that writer).
            std::lock_guard lock(mutex);
            stop = true;
        }
        // Shutting down both directions ends any send or receive in progress. Both threads can
        // then see stop and return.
        socket.shutdown_both();
        wake.notify_all();
    }
};

// The full name is the host name followed by the given name in parentheses, or "Sender" when the
// given name is empty; for example host "studio" with name "" gives "studio (Sender)". Addresses
// from NDI_EXTRA_IPS also receive unicast announcements.
Sender::Sender(const std::string& name, bool)
    : full_name_(net::host_name() + " (" + (name.empty() ? std::string("Sender") : name) + ")"),
      id_(random_id()),
      listener_(net::tcp_listen_any()),
      extra_ips_(disc::parse_ip_list(disc::env("NDI_EXTRA_IPS"))) {
    // If the listener failed, there is no port, no announcement and no service thread.
    if (!ok()) return;
    port_ = net::local_port(listener_);
    url_ = "127.0.0.1:" + std::to_string(port_);
    // source_ holds c_str pointers into full_name_ and url_. Both strings must therefore stay
    // alive and unchanged for as long as source() is handed out.
    source_ = {full_name_.c_str(), url_.c_str()};
    // One announcement goes out before the service thread starts, so the source is visible without
    // waiting a full period.
    announce(disc::Kind::announce);
    service_ = std::thread([this] { serve(); });
}

// The service thread is stopped and joined first, so nothing is accepted or reaped alongside the
// teardown. Bye goes out next, and then every remaining connection is closed and joined.
Sender::~Sender() {
    stop_ = true;
    if (service_.joinable()) service_.join();
    announce(disc::Kind::bye);
    reap(true);
}

// The 100 ms wait bounds how long stop_ can go unseen. Index 0 (the listener) means a receiver is
// waiting; index 1 (the discovery socket) means a datagram arrived.
void Sender::serve() {
    auto next_announce = std::chrono::steady_clock::now() + disc::announce_period;
    while (!stop_) {
        const int ready = net::wait_readable({&listener_, &channel_.socket()}, 100);
        if (ready == 0) accept_one();
        if (ready == 1) answer_discovery();
        // Reaping rides on the announce timer, so finished connections are freed at most one
        // period after they end.
        if (const auto now = std::chrono::steady_clock::now(); now >= next_announce) {
            // A late announcement is not made up for with a burst: one is enough to be seen.
            next_announce = now + disc::announce_period;
            channel_.refresh();
            announce(disc::Kind::announce);
            reap(false);
        }
    }
}

// An announce also goes as announce_unicast to each extra IP on the discovery port. A bye goes
// only by multicast.
void Sender::announce(disc::Kind kind) {
    disc::Message m;
    m.kind = kind;
    m.id = id_;
    m.name = full_name_;
    m.tcp_port = port_;
    channel_.multicast(m);
    if (kind == disc::Kind::announce) {
        m.kind = disc::Kind::announce_unicast;
        for (auto ip : extra_ips_) channel_.unicast(m, {ip, disc::port});
    }
}

// Only queries are answered. A direct query is answered to its sender's address, and a forwarded
// one to the origin it carries. Any other message is read and dropped.
void Sender::answer_discovery() {
    net::Endpoint from;
    const auto m = channel_.receive(from);
    if (!m || (m->kind != disc::Kind::query && m->kind != disc::Kind::query_forwarded)) return;
    disc::Message a;
    a.kind = disc::Kind::announce;
    a.id = id_;
    a.name = full_name_;
    a.tcp_port = port_;
    channel_.unicast(a, m->kind == disc::Kind::query ? from : m->origin);
}

// The connection is listed under mutex_ before its threads start. The reference they capture stays
// valid because the list owns it through a unique_ptr, and reap joins both threads before freeing
// it. A failed accept is ignored.
void Sender::accept_one() {
    net::Socket s = net::tcp_accept(listener_, nullptr);
    if (!s.valid()) return;
    auto c = std::make_unique<Connection>();
    c->socket = std::move(s);
    Connection& ref = *c;
    {
        std::lock_guard lock(mutex_);
        connections_.push_back(std::move(c));
    }
    ref.reader = std::thread([this, &ref] { read_loop(ref); });
    ref.writer = std::thread([this, &ref] { write_loop(ref); });
}

// Moves the chosen connections out under mutex_, then closes and joins them outside the lock. The
// lock must be released first because read_loop and write_loop take mutex_ themselves, so joining
// under it could deadlock. all is used only by the destructor.
void Sender::reap(bool all) {
    std::list<std::unique_ptr<Connection>> gone;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                gone.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : gone) {
        c->close();
        if (c->reader.joinable()) c->reader.join();
        if (c->writer.joinable()) c->writer.join();
    }
    if (!gone.empty()) tally_changed();
}

// The first message must be a hello with a matching protocol version; until it arrives, the
// connection is inactive and receives nothing. After the hello only metadata and tally are
// accepted, and any parse failure, other type or socket end leaves the loop. On leaving, the
// connection drops out of tally and counts, done marks it for reaping, and close ends the writer.
void Sender::read_loop(Connection& c) {
    bool greeted = false;
    while (!c.stop && !stop_) {
        std::uint8_t head[wire::header_size];
        if (!net::recv_all(c.socket, head, sizeof head, c.stop)) break;
        // parse_header refuses lengths above max_to_sender, which bounds the payload buffer
        // allocated below.
        const auto h = wire::parse_header(head, wire::max_to_sender);
        if (!h) break;
        wire::Bytes payload(h->length);
        if (!net::recv_all(c.socket, payload.data(), payload.size(), c.stop)) break;
        if (!greeted) {
            const auto hello = h->type == wire::Type::hello ? wire::parse_hello(payload) : std::nullopt;
            if (!hello) break;
            activate(c, hello->bandwidth);
            greeted = true;
        } else if (h->type == wire::Type::metadata) {
            auto t = wire::parse_text(payload);
            if (!t) break;
            {
                std::lock_guard lock(mutex_);
                // When full, the oldest message is dropped, so a program that never calls capture
                // keeps at most max_received of them.
                if (received_.size() >= max_received) received_.pop_front();
                received_.push_back(std::move(*t));
            }
            changed_.notify_all();
        } else if (h->type == wire::Type::tally) {
            const auto t = wire::parse_tally(payload);
            if (!t) break;
            {
                std::lock_guard lock(mutex_);
                // Replaces this connection's own tally; get_tally ORs it with the others.
                c.tally = {t->first, t->second};
            }
            tally_changed();
        } else {
            break;  // nothing else may come from a receiver
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Cleared under mutex_, so get_tally and connections stop counting this connection before
        // the notification below.
        c.active = false;
        c.tally = {};
    }
    c.done = true;
    c.close();
    tally_changed();
}

// Connection metadata is queued before active is set, both under mutex_. distribute also takes
// mutex_ and skips inactive connections, so no frame can get ahead of that metadata.
void Sender::activate(Connection& c, int bandwidth) {
    {
        std::lock_guard lock(mutex_);
        c.bandwidth = bandwidth;
        // Connection metadata goes first, ahead of any frame.
        for (const auto& m : conn_meta_) c.push(m, Route::metadata);
        c.active = true;
    }
    changed_.notify_all();
}

// Takes one item under c.mutex and sends it outside the lock, so push never waits on the network.
// stop is checked before the queue, so a closing connection returns with items still queued.
void Sender::write_loop(Connection& c) {
    while (true) {
        Connection::Item item;
        {
            std::unique_lock lock(c.mutex);
            c.wake.wait(lock, [&] { return c.stop || !c.queue.empty(); });
            if (c.stop) return;  // ended by its reader or by the sender's end
            item = std::move(c.queue.front());
            c.queue.pop_front();
        }
        if (!net::send_all(c.socket, item.msg->data(), item.msg->size(), c.stop)) break;
    }
    // If stop was set, the connection is already being ended by close, so nothing more is done
    // here.
    if (c.stop) return;
    // The receiver went, or takes nothing more: it gets and counts for nothing from now on. Its reader
    // still takes what it sent before it went (a PTZ command sent just before a receiver leaves is
    // still carried out) and ends the connection when the socket ends; a receiver that is somehow
    // still there sees our end and goes.
    c.socket.shutdown_send();
    {
        std::lock_guard lock(mutex_);
        c.active = false;
    }
    tally_changed();
}

// A preview frame stamps last_preview_. Example: with a preview at t, a full frame at t+1.5 s
// reaches only receivers not on lowest bandwidth, while at t+2.5 s lowest receivers get full
// frames again. The one shared message is pushed to every connection that wants it, so the bytes
// are built once.
void Sender::distribute(const std::shared_ptr<const wire::Bytes>& msg, Route route) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (route == Route::video_preview) {
        sent_preview_ = true;
        last_preview_ = now;
    }
    const bool has_preview = sent_preview_ && now - last_preview_ < preview_memory;
    for (auto& c : connections_)
        if (c->active && !c->done && wants(c->bandwidth, static_cast<int>(route), has_preview)) c->push(msg, route);
}

// Frames with no data, or with a size outside 1..max_dimension, are dropped silently. SpeedHQ data
// goes as one block of the given size. Uncompressed frames are repacked to the tight row size: for
// UYVY at 1920 wide, row is 960 × 4 = 3840 bytes, so with stride 4096 the last 256 bytes of each
// row are skipped and the wire stride is 3840.
void Sender::send_video(const NDIlib_video_frame_v2_t& f) {
    if (!f.p_data || f.xres < 1 || f.yres < 1 || f.xres > wire::max_dimension || f.yres > wire::max_dimension) return;
    const auto fourcc = static_cast<std::uint32_t>(f.FourCC);
    wire::VideoDesc d;
    d.xres = f.xres;
    d.yres = f.yres;
    d.fourcc = fourcc;
    d.rate_n = f.frame_rate_N;
    d.rate_d = f.frame_rate_D;
    d.aspect = f.picture_aspect_ratio;
    // A frame format outside 0..3 is sent as 1, which keeps it inside the range parse_video
    // accepts.
    d.format = f.frame_format_type >= 0 && f.frame_format_type <= 3 ? f.frame_format_type : 1;
    d.timestamp = now_100ns();
    d.timecode = f.timecode == NDIlib_send_timecode_synthesize ? d.timestamp : f.timecode;
    const std::string meta = f.p_metadata ? f.p_metadata : "";
    std::shared_ptr<const wire::Bytes> msg;
    if (wire::is_speedhq(fourcc)) {
        // For SpeedHQ, line_stride_or_data_size_in_bytes is the compressed size, and it is copied
        // as a single row of that length.
        if (f.line_stride_or_data_size_in_bytes < 1 ||
            static_cast<std::uint32_t>(f.line_stride_or_data_size_in_bytes) > wire::max_to_receiver - 4096)
            return;
        const auto size = static_cast<std::size_t>(f.line_stride_or_data_size_in_bytes);
        d.stride_or_size = f.line_stride_or_data_size_in_bytes;
        msg = std::make_shared<const wire::Bytes>(wire::make_video(d, f.p_data, size, size, 1, meta));
    } else {
        const std::size_t row = wire::row_bytes(fourcc, f.xres);
        // Unknown fourccs give row 0 and are dropped. A stride of zero or less means tightly
        // packed rows.
        if (row == 0 || row * static_cast<std::size_t>(f.yres) > wire::max_to_receiver - 4096) return;
        const std::size_t stride = f.line_stride_or_data_size_in_bytes > 0
                                       ? static_cast<std::size_t>(f.line_stride_or_data_size_in_bytes)
                                       : row;
        // A stride shorter than a row is refused.
        if (stride < row) return;
        d.stride_or_size = static_cast<std::int32_t>(row);
        msg = std::make_shared<const wire::Bytes>(
            wire::make_video(d, f.p_data, row, stride, static_cast<std::size_t>(f.yres), meta));
    }
    distribute(msg, wire::is_preview_fourcc(fourcc) ? Route::video_preview : Route::video_full);
}

// A null buffer or a description out of range drops the block. Each channel's samples lie
// contiguous, channel_stride_floats floats after the previous channel's.
void Sender::send_audio(const wire::AudioDesc& desc, const float* planar, std::size_t channel_stride_floats,
                        const char* metadata) {
    if (!planar || desc.channels < 1 || desc.channels > wire::max_channels || desc.samples < 1 ||
        desc.samples > wire::max_samples || desc.sample_rate < 1)
        return;
    wire::AudioDesc d = desc;
    d.timestamp = now_100ns();
    if (d.timecode == NDIlib_send_timecode_synthesize) d.timecode = d.timestamp;
    auto msg = std::make_shared<const wire::Bytes>(
        wire::make_audio(d, planar, channel_stride_floats, metadata ? metadata : ""));
    distribute(msg, Route::audio);
}

void Sender::send_metadata(const std::string& text, std::int64_t timecode) {
    if (timecode == NDIlib_send_timecode_synthesize) timecode = now_100ns();
    distribute(std::make_shared<const wire::Bytes>(wire::make_text(wire::Type::metadata, timecode, text)),
               Route::metadata);
}

// The message is kept in conn_meta_, so each later receiver gets it at its hello, and it is also
// pushed now to every active connection. Clearing affects only later hellos; copies already queued
// still go out.
void Sender::add_connection_metadata(const std::string& text, std::int64_t timecode) {
    if (timecode == NDIlib_send_timecode_synthesize) timecode = now_100ns();
    auto msg = std::make_shared<const wire::Bytes>(wire::make_text(wire::Type::conn_meta, timecode, text));
    std::lock_guard lock(mutex_);
    conn_meta_.push_back(msg);
    for (auto& c : connections_)
        if (c->active && !c->done) c->push(msg, Route::metadata);
}

void Sender::clear_connection_metadata() {
    std::lock_guard lock(mutex_);
    conn_meta_.clear();
}

// Waits up to the timeout for metadata from any receiver. The message is removed even when meta is
// null, and none is returned in that case. length counts one byte more than the text, for the
// terminating zero.
NDIlib_frame_type_e Sender::capture(NDIlib_metadata_frame_t* meta, std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline_after(timeout_ms), [&] { return !received_.empty(); }))
        return NDIlib_frame_type_none;
    const wire::Text t = std::move(received_.front());
    received_.pop_front();
    lock.unlock();
    if (!meta) return NDIlib_frame_type_none;
    meta->p_data = lend::give_text(t.text);
    meta->length = static_cast<int>(t.text.size() + 1);
    meta->timecode = t.timecode;
    return NDIlib_frame_type_metadata;
}

void Sender::tally_changed() {
    changed_.notify_all();
}

// The tally is the OR over active connections; for example, one receiver on program and another on
// preview gives both true. The call waits until the tally differs from the last one reported, up
// to the timeout. Either way the current tally is reported and remembered, and the return value
// says whether it changed.
bool Sender::get_tally(NDIlib_tally_t* tally, std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    auto current = [&] {
        NDIlib_tally_t t{};
        for (auto& c : connections_) {
            if (!c->active) continue;
            t.on_program = t.on_program || c->tally.on_program;
            t.on_preview = t.on_preview || c->tally.on_preview;
        }
        return t;
    };
    auto differs = [&] {
        const auto t = current();
        return t.on_program != tally_reported_.on_program || t.on_preview != tally_reported_.on_preview;
    };
    const bool changed = changed_.wait_until(lock, deadline_after(timeout_ms), differs);
    tally_reported_ = current();
    if (tally) *tally = tally_reported_;
    return changed;
}

// Waits up to the timeout for at least one active connection that is not done, then returns the
// count, which is 0 on timeout.
int Sender::connections(std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    auto count = [&] {
        return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                              [](const auto& c) { return c->active && !c->done; }));
    };
    changed_.wait_until(lock, deadline_after(timeout_ms), [&] { return count() > 0; });
    return count();
}

}  // namespace ndi
