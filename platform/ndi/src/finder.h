// Keeps the list of sources seen on the network: listens to announcements, asks for them at
// start, queries NDI_EXTRA_IPS and the finder's own extra addresses every second, and forgets a
// source on its goodbye or when its announcements stop.
#pragma once

#include "discovery.h"
#include "net.h"
#include <ndi/ndi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ndi {

class Finder {
public:
    Finder(bool show_local_sources, const char* extra_ips);
    ~Finder();
    Finder(const Finder&) = delete;
    Finder& operator=(const Finder&) = delete;

    // Sorted by name; valid until the next call.
    const NDIlib_source_t* current(std::uint32_t* count);
    // True when the list changed since the last `current` (waiting up to timeout_ms for that).
    bool wait(std::uint32_t timeout_ms);

private:
    struct Entry {
        std::string name, url;
        bool loopback_url = false;
        std::chrono::steady_clock::time_point seen, url_seen;
    };
    void run();
    void read_waiting();
    void query(const std::vector<net::Interface>& interfaces);
    void take(const disc::Message& m, const net::Endpoint& from);
    void expire();
    bool is_local(std::uint32_t ip) const;

    net::WinsockUser winsock_;
    const bool show_local_;
    std::vector<std::uint32_t> extra_ips_;
    disc::Channel channel_;
    net::Socket query_socket_;
    std::vector<std::uint32_t> local_ips_;
    std::atomic<bool> stop_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t version_ = 0, reported_version_ = 0;
    std::vector<std::string> names_, urls_;
    std::vector<NDIlib_source_t> result_;

    std::thread thread_;
};

}  // namespace ndi
