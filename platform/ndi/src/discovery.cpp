/*
 * Encodes and parses the line-based discovery datagrams, and owns the UDP socket that sends and
 * receives them. A message is a header line naming its kind, followed by key=value lines; encode
 * and parse agree on the kind codes and on lowercase hex ids. host_interfaces caches the interface
 * list per network namespace, active_interfaces narrows that list, and Channel joins and sends on
 * what remains. Channel::receive turns unicast kinds into forwarded copies re-sent on loopback, so
 * every local socket sees them.
 */
#include "discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

namespace ndi::disc {

namespace {

constexpr const char* tag = "VNDI1";
constexpr std::size_t max_datagram = 1400;

const char* kind_name(Kind k) {
    switch (k) {
    case Kind::announce: return "A";
    case Kind::bye: return "B";
    case Kind::query: return "QM";
    case Kind::query_unicast: return "QU";
    case Kind::query_forwarded: return "QF";
    case Kind::announce_unicast: return "AU";
    case Kind::announce_forwarded: return "AF";
    }
    return "?";
}

// Inverse of kind_name by linear search; "?" and any unknown code give nullopt.
std::optional<Kind> kind_from(const std::string& s) {
    for (Kind k : {Kind::announce, Kind::bye, Kind::query, Kind::query_unicast, Kind::query_forwarded,
                   Kind::announce_unicast, Kind::announce_forwarded})
        if (s == kind_name(k)) return k;
    return std::nullopt;
}

// Kinds whose text carries id, port and name; parse requires all three of them.
bool carries_source(Kind k) {
    return k == Kind::announce || k == Kind::bye || k == Kind::announce_unicast || k == Kind::announce_forwarded;
}
bool is_forwarded(Kind k) { return k == Kind::query_forwarded || k == Kind::announce_forwarded; }

// Accepts only lowercase hex of 1 to 16 digits, the form encode writes with %016llx: "00ff" gives
// 255, and "FF" is refused.
std::optional<std::uint64_t> parse_hex64(const std::string& s) {
    if (s.empty() || s.size() > 16) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return std::nullopt;
        v = v << 4 | static_cast<unsigned>(d);
    }
    return v;
}

}  // namespace

std::uint32_t group() { return *net::parse_ipv4("239.255.59.60"); }

std::string encode(const Message& m) {
    char id[17];
    // Sixteen digits plus the terminator, e.g. id 255 becomes "00000000000000ff".
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(m.id));
    std::string s = std::string(tag) + " " + kind_name(m.kind) + "\n";
    if (carries_source(m.kind)) {
        s += "id=" + std::string(id) + "\n";
        s += "port=" + std::to_string(m.tcp_port) + "\n";
        // Names are cut to 255 bytes, the limit parse enforces on receipt.
        s += "name=" + m.name.substr(0, 255) + "\n";
    }
    if (is_forwarded(m.kind)) s += "origin=" + net::format_ipv4(m.origin.ip) + ":" + std::to_string(m.origin.port) + "\n";
    return s;
}

std::optional<Message> parse(const char* data, std::size_t size) {
    if (size == 0 || size > max_datagram) return std::nullopt;
    const std::string text(data, size);
    std::size_t pos = 0;
    // Yields only lines ended by '\n', so trailing text without one is silently dropped; encode
    // ends every line with a newline.
    auto next_line = [&](std::string& line) {
        if (pos >= text.size()) return false;
        const auto end = text.find('\n', pos);
        if (end == std::string::npos) return false;
        line = text.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string line;
    if (!next_line(line) || line.rfind(std::string(tag) + " ", 0) != 0) return std::nullopt;
    // The text after the tag and its space names the kind, e.g. "QU"; anything else rejects the
    // datagram.
    const auto kind = kind_from(line.substr(std::char_traits<char>::length(tag) + 1));
    if (!kind) return std::nullopt;
    Message m;
    m.kind = *kind;
    bool have_id = false, have_port = false, have_name = false, have_origin = false;
    // Unknown keys are skipped and a repeated key keeps its last value; a line without '=' rejects
    // the whole datagram.
    while (next_line(line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "id") {
            const auto id = parse_hex64(value);
            if (!id) return std::nullopt;
            m.id = *id;
            have_id = true;
        } else if (key == "port") {
            // Reuses endpoint parsing with a placeholder address, so the port text is checked the
            // same way as an origin's.
            const auto ep = net::parse_endpoint("0.0.0.0:" + value);
            if (!ep) return std::nullopt;
            m.tcp_port = ep->port;
            have_port = true;
        } else if (key == "name") {
            if (value.empty() || value.size() > 255) return std::nullopt;
            // Control characters such as tab or carriage return are refused, so a name can never
            // break the line format.
            if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }))
                return std::nullopt;
            m.name = value;
            have_name = true;
        } else if (key == "origin") {
            const auto ep = net::parse_endpoint(value);
            if (!ep) return std::nullopt;
            m.origin = *ep;
            have_origin = true;
        }
    }
    if (carries_source(m.kind) && !(have_id && have_port && have_name)) return std::nullopt;
    if (is_forwarded(m.kind) && !have_origin) return std::nullopt;
    return m;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::vector<std::uint32_t> parse_ip_list(const std::string& list) {
    std::vector<std::uint32_t> out;
    std::size_t pos = 0;
    // Uses <= so the item after the last comma is still read; an empty list runs once with an
    // empty item, which is skipped.
    while (pos <= list.size()) {
        auto end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(pos, end - pos);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (auto ip = net::parse_ipv4(item); ip && std::find(out.begin(), out.end(), *ip) == out.end())
            out.push_back(*ip);
        pos = end + 1;
    }
    return out;
}

std::vector<net::Interface> host_interfaces() {
    using Clock = std::chrono::steady_clock;
    struct Scan {
        std::vector<net::Interface> list;
        std::optional<Clock::time_point> taken;
        bool running = false;
    };
    static std::mutex mutex;
    static std::condition_variable scanned;
    static std::map<std::uint64_t, Scan> scans;  // by network namespace: threads of a program may live in several
    std::unique_lock lock(mutex);
    // On a namespace's first call, operator[] creates a Scan that is not running and has never
    // been taken.
    Scan& s = scans[net::network_namespace_id()];
    // A list stays fresh for interface_scan_period after it was taken.
    const auto fresh = [&] { return s.taken && Clock::now() - *s.taken < interface_scan_period; };
    if (fresh()) return s.list;
    if (s.running) {
        if (s.taken) return s.list;  // another caller enumerates: go on with the list there is
        scanned.wait(lock, [&] { return !s.running; });  // the first list of all is waited for
        if (s.taken) return s.list;
    }
    // Enumerates outside the lock, so other callers keep getting the cached list meanwhile.
    s.running = true;
    lock.unlock();
    std::optional<std::vector<net::Interface>> list;
    std::exception_ptr failure;
    try {
        list = net::ipv4_interfaces();
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    // Whether or not the listing worked: else the waiters would wait, and every later caller be
    // handed the list there was, for good.
    s.running = false;
    scanned.notify_all();
    if (list) {
        s.list = *list;
        s.taken = Clock::now();
        return *list;
    }
    if (s.taken) return s.list;  // the next caller lists again
    // Reached only when no list was ever taken, so the first enumeration's failure goes to its
    // caller.
    std::rethrow_exception(failure);
}

std::vector<net::Interface> active_interfaces(const std::vector<net::Interface>& all) {
    const auto only = parse_ip_list(env("NDI_INTERFACES"));
    std::vector<net::Interface> out;
    bool have_loopback = false;
    for (const auto& i : all) {
        // The NDI_INTERFACES filter never removes loopback interfaces; an empty or wholly
        // unparseable variable keeps every interface.
        if (!i.loopback && !only.empty() && std::find(only.begin(), only.end(), i.ip) == only.end()) continue;
        if (i.loopback) {
            // Only the first loopback interface is kept, so loopback copies go out once.
            if (have_loopback) continue;
            have_loopback = true;
        }
        out.push_back(i);
    }
    if (!have_loopback) out.push_back({*net::parse_ipv4("127.0.0.1"), true});
    return out;
}

Channel::Channel() : socket_(net::udp_bind(port, true)) { refresh(); }

// joined_ only grows: an address joins the group once and is never joined again, even after
// vanishing and returning, while a failed join is retried on the next refresh.
void Channel::refresh(const std::vector<net::Interface>& all) {
    if (!ok()) return;
    // Replaced on each refresh, so sends follow the current interface set even though joins are
    // kept.
    interfaces_ = active_interfaces(all);
    for (const auto& i : interfaces_) {
        if (std::find(joined_.begin(), joined_.end(), i.ip) != joined_.end()) continue;
        if (net::udp_join(socket_, group(), i.ip)) joined_.push_back(i.ip);
    }
}

void Channel::multicast(const Message& m) {
    const std::string s = encode(m);
    // One copy goes out per active interface, loopback included.
    for (const auto& i : interfaces_) net::udp_send_to(socket_, s.data(), s.size(), {group(), port}, i.ip);
}

void Channel::multicast_loopback(const Message& m) {
    const std::string s = encode(m);
    for (const auto& i : interfaces_)
        if (i.loopback) net::udp_send_to(socket_, s.data(), s.size(), {group(), port}, i.ip);
}

void Channel::unicast(const Message& m, const net::Endpoint& to) {
    const std::string s = encode(m);
    net::udp_send_to(socket_, s.data(), s.size(), to, 0);
}

std::optional<Message> Channel::receive(net::Endpoint& from) {
    // One byte over the limit, so an oversize datagram reads as longer than max_datagram and parse
    // refuses it instead of accepting a cut copy.
    char buf[max_datagram + 1];
    const int n = net::udp_recv_from(socket_, buf, sizeof buf, from);
    if (n <= 0) return std::nullopt;
    auto m = parse(buf, static_cast<std::size_t>(n));
    if (!m) return std::nullopt;
    if (m->kind == Kind::query_unicast || m->kind == Kind::announce_unicast) {
        Message f = *m;
        f.kind = m->kind == Kind::query_unicast ? Kind::query_forwarded : Kind::announce_forwarded;
        f.origin = m->kind == Kind::query_unicast ? from : net::Endpoint{from.ip, m->tcp_port};
        multicast_loopback(f);
        return std::nullopt;  // every local socket, this one included, sees the forwarded copy
    }
    return m;
}

}  // namespace ndi::disc
