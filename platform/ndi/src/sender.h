// One named source: a TCP listener taking any number of receivers, each fed by its own writer
// thread from a bounded queue, and the discovery announcements of the source.
#pragma once

#include "discovery.h"
#include "net.h"
#include "wire.h"
#include <ndi/ndi.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ndi {

// Public sends may come from any thread. What receivers send arrives on per-connection reader
// threads and is handed out through capture, get_tally and connections.
class Sender {
public:
    Sender(const std::string& name, bool clock_video);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // When false, the listener could not be opened, no service thread runs and no receiver can
    // connect.
    bool ok() const { return listener_.valid(); }
    const NDIlib_source_t* source() const { return &source_; }
    const std::string& full_name() const { return full_name_; }
    std::uint16_t port() const { return port_; }

    void send_video(const NDIlib_video_frame_v2_t& frame);
    void send_audio(const wire::AudioDesc& desc, const float* planar, std::size_t channel_stride_floats,
                    const char* metadata);
    void send_metadata(const std::string& text, std::int64_t timecode);
    void add_connection_metadata(const std::string& text, std::int64_t timecode);
    void clear_connection_metadata();

    NDIlib_frame_type_e capture(NDIlib_metadata_frame_t* meta, std::uint32_t timeout_ms);
    bool get_tally(NDIlib_tally_t* tally, std::uint32_t timeout_ms);
    int connections(std::uint32_t timeout_ms);

private:
    // The order must match the local enum in wants, which compares the route as an int.
    enum class Route { video_full, video_preview, audio, metadata };
    struct Connection;

    void serve();
    void accept_one();
    void answer_discovery();
    void announce(disc::Kind kind);
    void reap(bool all);
    void read_loop(Connection& c);
    void write_loop(Connection& c);
    void activate(Connection& c, int bandwidth);
    void distribute(const std::shared_ptr<const wire::Bytes>& msg, Route route);
    void tally_changed();

    net::WinsockUser winsock_;
    std::string full_name_;
    std::uint64_t id_;
    net::Socket listener_;
    std::uint16_t port_ = 0;
    NDIlib_source_t source_{};
    std::string url_;
    disc::Channel channel_;
    std::vector<std::uint32_t> extra_ips_;
    // Set only by the destructor; it ends the service loop and every reader loop.
    std::atomic<bool> stop_{false};

    std::mutex mutex_;  // connections, connection metadata, tally, received metadata
    // Notified on new received metadata, tally changes, activations and ends of connections.
    std::condition_variable changed_;
    std::list<std::unique_ptr<Connection>> connections_;
    // Shared messages replayed to each connection when its hello arrives.
    std::vector<std::shared_ptr<const wire::Bytes>> conn_meta_;
    std::deque<wire::Text> received_;
    // The tally get_tally last returned; changes are measured against it.
    NDIlib_tally_t tally_reported_{};
    // Together with sent_preview_, tells distribute whether a preview frame went out within
    // preview_memory.
    std::chrono::steady_clock::time_point last_preview_{};
    bool sent_preview_ = false;

    std::thread service_;
};

}  // namespace ndi
