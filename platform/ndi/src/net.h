// Sockets for the runtime: one small portable layer over BSD sockets and Winsock.
// Addresses are IPv4 in network byte order (in_addr.s_addr).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ndi::net {

#ifdef _WIN32
using native_socket = std::uintptr_t;
#else
using native_socket = int;
#endif

// Keeps Winsock started while any runtime object lives (no-op elsewhere).
class WinsockUser {
public:
    WinsockUser();
    ~WinsockUser();
    WinsockUser(const WinsockUser&) = delete;
    WinsockUser& operator=(const WinsockUser&) = delete;

private:
    bool started_ = false;
};

class Socket {
public:
    Socket() = default;
    explicit Socket(native_socket s) : s_(s) {}
    ~Socket() { close(); }
    Socket(Socket&& o) noexcept : s_(o.release()) {}
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const;
    native_socket native() const { return s_; }
    native_socket release();
    void close();
    // Wakes any thread blocked on this socket; the socket stays open until close().
    void shutdown_both() const;
    // Ends our sending only: the peer reads to the end and then sees it close.
    void shutdown_send() const;

private:
    native_socket s_ = invalid();
    static native_socket invalid();
};

struct Endpoint {
    std::uint32_t ip = 0;  // network order
    std::uint16_t port = 0;  // host order
};

std::optional<std::uint32_t> parse_ipv4(const std::string& text);
std::string format_ipv4(std::uint32_t ip);
// "a.b.c.d:port" -> endpoint.
std::optional<Endpoint> parse_endpoint(const std::string& text);
bool is_loopback(std::uint32_t ip);

// TCP
Socket tcp_listen_any();
Socket tcp_accept(const Socket& listener, Endpoint* peer);
// Connects within timeout_ms; gives up early when stop becomes true.
Socket tcp_connect(const Endpoint& to, int timeout_ms, const std::atomic<bool>& stop);
void tcp_tune(const Socket& s);
// Whole-buffer transfers; false on error, peer close, or stop. Wait in short slices so that
// a stop request is seen even if the socket is never woken.
bool send_all(const Socket& s, const void* data, std::size_t size, const std::atomic<bool>& stop);
bool recv_all(const Socket& s, void* data, std::size_t size, const std::atomic<bool>& stop);

// Waits until one of the sockets is readable; returns the index or -1 on timeout/error.
int wait_readable(const std::vector<const Socket*>& sockets, int timeout_ms);

// UDP
Socket udp_bind(std::uint16_t port, bool reuse);
bool udp_join(const Socket& s, std::uint32_t group, std::uint32_t iface);
bool udp_send_to(const Socket& s, const void* data, std::size_t size, const Endpoint& to,
                 std::uint32_t multicast_iface);
// Returns bytes read (0..cap) or -1; non-blocking use after wait_readable.
int udp_recv_from(const Socket& s, void* data, std::size_t cap, Endpoint& from);
std::uint16_t local_port(const Socket& s);

struct Interface {
    std::uint32_t ip = 0;
    bool loopback = false;
};
// Up IPv4 interfaces that can carry multicast, and loopback. A fresh enumeration every call.
std::vector<Interface> ipv4_interfaces();
// How many enumerations this process has made (for tests).
std::uint64_t interface_scans();
// For tests: run by every enumeration before it lists, so that a test can make one fail.
inline std::function<void()> interface_scan_hook;
// The calling thread's network namespace (Linux; 0 elsewhere or when it cannot be told): a thread
// that entered another namespace sees that namespace's interfaces.
std::uint64_t network_namespace_id();

std::string host_name();

}  // namespace ndi::net
