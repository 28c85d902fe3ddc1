// One receiver: a network thread that keeps one TCP connection to the chosen source
// (reconnecting while the source is away) and a bounded queue of frames for capture.
#pragma once

#include "net.h"
#include "wire.h"
#include <ndi/ndi.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace ndi {

class Receiver {
public:
    explicit Receiver(const NDIlib_recv_create_v3_t& settings);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Null disconnects. A source without an address is looked up by its name, again at every
    // reconnection, so that a source that moved is followed.
    void connect(const NDIlib_source_t* source);
    // Exactly one of audio2/audio3 may be given (the other null).
    NDIlib_frame_type_e capture(NDIlib_video_frame_v2_t* video, NDIlib_audio_frame_v2_t* audio2,
                                NDIlib_audio_frame_v3_t* audio3, NDIlib_metadata_frame_t* meta,
                                std::uint32_t timeout_ms);
    bool send_metadata(const std::string& text, std::int64_t timecode);
    bool set_tally(const NDIlib_tally_t& tally);
    NDIlib_recv_queue_t queue() const;
    int connections() const { return connected_ ? 1 : 0; }
    bool ptz_supported() const { return ptz_supported_; }
    // Wakes every capture and makes the object refuse further work; the destructor joins.
    void shut();

    // For tests: run by a capture that found nothing to take, under the receiver's lock, just before
    // it sleeps, so that a test can hold a capture in that moment.
    static inline std::function<void()> capture_sleeps_hook;

private:
    using Item = std::variant<wire::Video, wire::Audio, wire::Text>;
    void run();
    bool session(const net::Endpoint& to, std::uint64_t generation);
    bool handle(wire::Type type, wire::Bytes&& payload);
    void push(Item&& item);
    bool write(const wire::Bytes& msg);
    bool deliver_video(const wire::Video& v, NDIlib_video_frame_v2_t* out);

    net::WinsockUser winsock_;
    const int bandwidth_;
    const bool compressed_;
    const std::string name_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> ptz_supported_{false};

    mutable std::mutex mutex_;  // target, queue, tally
    std::condition_variable wake_;  // queue items, retarget, stop
    std::optional<net::Endpoint> target_;
    std::string target_name_;
    std::uint64_t generation_ = 0;
    std::deque<Item> queue_;
    std::optional<NDIlib_tally_t> tally_;

    std::mutex socket_mutex_;  // the current socket pointer
    std::shared_ptr<net::Socket> socket_;
    std::mutex write_mutex_;  // one message at a time on the socket

    std::thread thread_;
};

}  // namespace ndi
