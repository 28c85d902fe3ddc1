/*
 * Wraps BSD sockets and Winsock behind one set of free functions and the move-only Socket owner,
 * with the platform differences kept in a few helpers at the top. Every socket made by
 * tcp_listen_any, tcp_accept, tcp_connect and udp_bind is switched to non-blocking mode. For that
 * reason send_all, recv_all and tcp_connect loop on the call and, when it would block, wait in 100
 * ms polls, re-reading the caller's stop flag each round. Addresses stay in network byte order
 * throughout; ports are converted to and from host order only where a sockaddr is built or read.
 * Interface enumeration bumps a process-wide counter and runs an optional test hook first.
 */
#include "net.h"

#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ndi::net {

namespace {

#ifdef _WIN32
using pollfd_t = WSAPOLLFD;
int do_poll(pollfd_t* fds, std::size_t n, int timeout) { return WSAPoll(fds, static_cast<ULONG>(n), timeout); }
// Interrupted calls count as would-block, so an EINTR or WSAEINTR is retried after a poll instead
// of ending a transfer or connect.
bool would_block() {
    const int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR;
}
void set_nonblocking(native_socket s) {
    u_long on = 1;
    ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on);
}
constexpr int send_flags = 0;
#else
using pollfd_t = pollfd;
int do_poll(pollfd_t* fds, std::size_t n, int timeout) { return ::poll(fds, n, timeout); }
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == EINTR; }
// The current flags are read first so that adding O_NONBLOCK keeps any other flags already set on
// the descriptor.
void set_nonblocking(native_socket s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK); }
// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE, which
// ends the process by default.
constexpr int send_flags = MSG_NOSIGNAL;
#endif

// Longest single wait in the blocking loops; it bounds how long a stop request can go unseen, e.g.
// a 1000 ms connect takes up to ten polls.
constexpr int slice_ms = 100;

// Returns the poll result on time-out (0) or error (negative). Otherwise it returns 1 when the
// asked-for event, a hangup or an error is reported, so the caller retries its call and learns the
// real error from it. It returns -1 for any other event, such as an invalid descriptor.
int poll_one(const Socket& s, short events, int timeout_ms) {
    pollfd_t p{};
    p.fd = static_cast<decltype(p.fd)>(s.native());
    p.events = events;
    const int r = do_poll(&p, 1, timeout_ms);
    if (r <= 0) return r;
    if (p.revents & (events | POLLHUP | POLLERR)) return 1;
    return -1;
}

// Only the port is converted here (host to network order); ip is already in network order and is
// copied as is.
sockaddr_in to_sockaddr(const Endpoint& e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = e.ip;
    a.sin_port = htons(e.port);
    return a;
}

// The cast target is whatever type socket() returns on this platform; the value is passed through
// a char pointer because Winsock's setsockopt takes one. Failures are ignored.
void set_int_option(const Socket& s, int level, int name, int value) {
    setsockopt(static_cast<decltype(socket(0, 0, 0))>(s.native()), level, name,
               reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

#ifdef _WIN32
// started_ records whether WSAStartup succeeded, so the destructor only calls WSACleanup for a
// start that counted.
WinsockUser::WinsockUser() {
    WSADATA d;
    started_ = WSAStartup(MAKEWORD(2, 2), &d) == 0;
}
WinsockUser::~WinsockUser() {
    if (started_) WSACleanup();
}
native_socket Socket::invalid() { return static_cast<native_socket>(INVALID_SOCKET); }
// The handle is set to invalid even when it already was, so close() can run any number of times
// and the destructor after it does nothing.
void Socket::close() {
    if (valid()) closesocket(static_cast<SOCKET>(s_));
    s_ = invalid();
}
void Socket::shutdown_both() const {
    if (valid()) ::shutdown(static_cast<SOCKET>(s_), SD_BOTH);
}
void Socket::shutdown_send() const {
    if (valid()) ::shutdown(static_cast<SOCKET>(s_), SD_SEND);
}
#else
WinsockUser::WinsockUser() = default;
WinsockUser::~WinsockUser() = default;
native_socket Socket::invalid() { return -1; }
void Socket::close() {
    if (valid()) ::close(s_);
    s_ = invalid();
}
void Socket::shutdown_both() const {
    if (valid()) ::shutdown(s_, SHUT_RDWR);
}
void Socket::shutdown_send() const {
    if (valid()) ::shutdown(s_, SHUT_WR);
}
#endif

// Self-assignment is skipped, since closing first would destroy the very handle about to be taken.
Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        close();
        s_ = o.release();
    }
    return *this;
}
bool Socket::valid() const { return s_ != invalid(); }
native_socket Socket::release() {
    native_socket s = s_;
    s_ = invalid();
    return s;
}

// inet_pton accepts only the dotted four-part form; 15 characters is the length of the longest
// such text, 255.255.255.255.
std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
    in_addr a{};
    if (text.empty() || text.size() > 15 || inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return a.s_addr;
}

std::string format_ipv4(std::uint32_t ip) {
    const auto* b = reinterpret_cast<const unsigned char*>(&ip);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::optional<Endpoint> parse_endpoint(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto ip = parse_ipv4(text.substr(0, colon));
    const std::string port = text.substr(colon + 1);
    if (!ip || port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return Endpoint{*ip, static_cast<std::uint16_t>(value)};
}

// The first byte in memory of a network-order address is its first octet, so this tests for
// 127.x.x.x.
bool is_loopback(std::uint32_t ip) { return reinterpret_cast<const unsigned char*>(&ip)[0] == 127; }

// Binds to port 0 so the system picks a free port, which local_port can read back; the backlog is
// 64. The listener is non-blocking, so tcp_accept returns an invalid Socket when no connection is
// waiting.
Socket tcp_listen_any() {
    Socket s(static_cast<native_socket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!s.valid()) return s;
    sockaddr_in a = to_sockaddr({INADDR_ANY, 0});
    if (::bind(s.native(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.native(), 64) != 0)
        return Socket();
    set_nonblocking(s.native());
    return s;
}

// An accepted socket is made non-blocking and tuned like an outgoing one; peer may be null and is
// filled only on success.
Socket tcp_accept(const Socket& listener, Endpoint* peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    Socket s(static_cast<native_socket>(::accept(listener.native(), reinterpret_cast<sockaddr*>(&a), &len)));
    if (s.valid()) {
        set_nonblocking(s.native());
        tcp_tune(s);
        if (peer) *peer = Endpoint{a.sin_addr.s_addr, ntohs(a.sin_port)};
    }
    return s;
}

// Disables Nagle batching so small control messages go out at once, and asks for 4 MiB send and
// receive buffers; the system may grant less, and errors are ignored.
void tcp_tune(const Socket& s) {
    set_int_option(s, IPPROTO_TCP, TCP_NODELAY, 1);
    set_int_option(s, SOL_SOCKET, SO_SNDBUF, 4 << 20);
    set_int_option(s, SOL_SOCKET, SO_RCVBUF, 4 << 20);
}

// Starts a non-blocking connect and, unless it completes at once, polls for writability in slices
// until timeout_ms or stop. Writability only says the attempt finished, so SO_ERROR is read to
// tell success from a refused or failed connect. Every failure returns an invalid Socket, and the
// one made here is closed as it goes out of scope.
Socket tcp_connect(const Endpoint& to, int timeout_ms, const std::atomic<bool>& stop) {
    Socket s(static_cast<native_socket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!s.valid()) return s;
    set_nonblocking(s.native());
    tcp_tune(s);
    sockaddr_in a = to_sockaddr(to);
    if (::connect(s.native(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    if (!would_block()) return Socket();
    for (int waited = 0; waited < timeout_ms && !stop.load(); waited += slice_ms) {
        const int r = poll_one(s, POLLOUT, slice_ms);
        if (r < 0) return Socket();
        if (r == 0) continue;
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(s.native(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (err != 0) return Socket();
        return s;
    }
    return Socket();
}

namespace {
// Moves the whole buffer with `op` (send or recv), waiting in short slices when the socket is busy.
template <class Op>
bool transfer(const Socket& s, char* p, std::size_t size, short event, const std::atomic<bool>& stop, Op op) {
    // Loops until all size bytes have moved. A return of 0 (peer closed, for recv) or a real error
    // ends it with false; a would-block waits one slice and retries, so stop is checked at least
    // every 100 ms. Each call is capped at 1 GiB so the count fits the int that send and recv take
    // on Winsock.
    while (size > 0) {
        if (stop.load()) return false;
        const int chunk = static_cast<int>(size > (1u << 30) ? (1u << 30) : size);
        const auto n = op(p, chunk);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && would_block()) {
            if (poll_one(s, event, slice_ms) < 0) return false;
            continue;
        }
        return false;
    }
    return true;
}
}  // namespace

// The const_cast only lets both directions share transfer; the send lambda never writes through
// the pointer.
bool send_all(const Socket& s, const void* data, std::size_t size, const std::atomic<bool>& stop) {
    return transfer(s, const_cast<char*>(static_cast<const char*>(data)), size, POLLOUT, stop,
                    [&](char* p, int n) { return ::send(s.native(), p, n, send_flags); });
}

bool recv_all(const Socket& s, void* data, std::size_t size, const std::atomic<bool>& stop) {
    return transfer(s, static_cast<char*>(data), size, POLLIN, stop,
                    [&](char* p, int n) { return ::recv(s.native(), p, n, 0); });
}

// Returns the first socket in list order that shows data, hangup or error, so when several are
// ready the lower index wins. A hangup or error counts as readable so that the caller's next
// receive reports it.
int wait_readable(const std::vector<const Socket*>& sockets, int timeout_ms) {
    std::vector<pollfd_t> fds(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        fds[i].fd = static_cast<decltype(fds[i].fd)>(sockets[i]->native());
        fds[i].events = POLLIN;
    }
    if (do_poll(fds.data(), fds.size(), timeout_ms) <= 0) return -1;
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) return static_cast<int>(i);
    return -1;
}

// reuse sets SO_REUSEADDR before bind, letting several sockets share a port such as a multicast
// one. Multicast TTL 1 keeps datagrams on the local subnet, and loopback on lets other sockets on
// this host receive what this one sends.
Socket udp_bind(std::uint16_t port, bool reuse) {
    Socket s(static_cast<native_socket>(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)));
    if (!s.valid()) return s;
    if (reuse) set_int_option(s, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in a = to_sockaddr({INADDR_ANY, port});
    if (::bind(s.native(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Socket();
    set_int_option(s, IPPROTO_IP, IP_MULTICAST_TTL, 1);
    set_int_option(s, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
    set_nonblocking(s.native());
    return s;
}

// Joins group on the interface with address iface; INADDR_ANY leaves the choice of interface to
// the system.
bool udp_join(const Socket& s, std::uint32_t group, std::uint32_t iface) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = group;
    m.imr_interface.s_addr = iface;
    return setsockopt(s.native(), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&m), sizeof m) == 0;
}

bool udp_send_to(const Socket& s, const void* data, std::size_t size, const Endpoint& to,
                 std::uint32_t multicast_iface) {
    sockaddr_in a = to_sockaddr(to);
#ifdef _WIN32
    // On Windows the interface is socket state, so it also stays set for later sends from this
    // socket that pass no interface.
    if (multicast_iface != 0) {
        in_addr i{};
        i.s_addr = multicast_iface;
        setsockopt(s.native(), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&i), sizeof i);
    }
    return ::sendto(s.native(), static_cast<const char*>(data), static_cast<int>(size), send_flags,
                    reinterpret_cast<sockaddr*>(&a), sizeof a) == static_cast<int>(size);
#else
    // The interface goes with the datagram (its address as the source picks the interface of a
    // multicast), not as socket state: nothing for two threads to race on, and it also works where
    // IP_MULTICAST_IF is not available (user-mode emulators).
    iovec io{const_cast<void*>(data), size};
    msghdr m{};
    m.msg_name = &a;
    m.msg_namelen = sizeof a;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // Without an interface no control data is attached and the system routes as usual. With one,
    // IP_PKTINFO's ipi_spec_dst supplies the source address for this datagram alone.
    if (multicast_iface != 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = multicast_iface;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    // Success means the whole datagram was accepted; any other count gives false.
    return ::sendmsg(s.native(), &m, send_flags) == static_cast<ssize_t>(size);
#endif
}

// from is left untouched when the receive fails.
int udp_recv_from(const Socket& s, void* data, std::size_t cap, Endpoint& from) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const auto n = ::recvfrom(s.native(), static_cast<char*>(data), static_cast<int>(cap), 0,
                              reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return -1;
    from = Endpoint{a.sin_addr.s_addr, ntohs(a.sin_port)};
    return static_cast<int>(n);
}

// Returns 0 when the socket has no name, the same value as an unbound port.
std::uint16_t local_port(const Socket& s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(s.native(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

namespace {
// Counts every enumeration in the process; read by interface_scans.
std::atomic<std::uint64_t> scans{0};
}  // namespace

std::uint64_t interface_scans() { return scans; }

std::uint64_t network_namespace_id() {
#ifdef _WIN32
    return 0;
#else
    // The inode of the thread's namespace link identifies the namespace, so threads in the same
    // namespace get the same number; 0 when /proc cannot be read.
    struct stat st {};
    return ::stat("/proc/thread-self/ns/net", &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
#endif
}

std::vector<Interface> ipv4_interfaces() {
    ++scans;
    if (interface_scan_hook) interface_scan_hook();
    std::vector<Interface> out;
#ifdef _WIN32
    // GetAdaptersAddresses sets size to what it needs when the buffer is too small, so the loop
    // regrows and retries at most three times, since adapters can appear between calls. Any other
    // result leaves the list empty.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buf;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 3 && r == ERROR_BUFFER_OVERFLOW; ++tries) {
        buf.resize(size);
        r = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (r != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp) continue;
        const bool loop = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        if (!loop && (a->Flags & IP_ADAPTER_NO_MULTICAST)) continue;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (u->Address.lpSockaddr->sa_family != AF_INET) continue;
            const auto ip = reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr;
            out.push_back({ip, loop || is_loopback(ip)});
        }
    }
#else
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (auto* a = list; a; a = a->ifa_next) {
        // Entries with no address or a non-IPv4 family are skipped; getifaddrs lists one entry per
        // address, so an interface with two IPv4 addresses appears twice.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
        const bool loop = (a->ifa_flags & IFF_LOOPBACK) != 0;
        if (!loop && !(a->ifa_flags & IFF_MULTICAST)) continue;
        out.push_back({reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr, loop});
    }
    freeifaddrs(list);
#endif
    return out;
}

// Keeps the part before the first dot and upper-cases ASCII letters: studio-a.local gives
// STUDIO-A. Reading at most 255 bytes into a zeroed 256-byte buffer keeps the text terminated even
// if it is cut short; failure or an empty name gives HOST.
std::string host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == 0) return "HOST";
    std::string s(buf);
    if (auto dot = s.find('.'); dot != std::string::npos) s.resize(dot);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace ndi::net
