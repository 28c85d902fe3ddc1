// Source discovery: small text datagrams on a multicast group (TTL 1) sent on every usable
// interface, plus unicast to the addresses listed in NDI_EXTRA_IPS. Every sender and finder
// binds the discovery port; a unicast datagram reaches only one socket of a host, so whoever
// gets one re-multicasts it on loopback for every sender and finder of that host.
#pragma once

#include "net.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ndi::disc {

constexpr std::uint16_t port = 5960;
std::uint32_t group();  // 239.255.59.60
constexpr auto announce_period = std::chrono::milliseconds(1000);
// A source stays listed this long after its last announcement, and keeps the address it was found at
// while that address is heard within this time, though another interface announces it too: on a busy
// machine announcements arrive seconds late or are lost, and a list that drops sources or swaps their
// addresses under an operator's menu is worse than one that notices a vanished sender a few seconds
// later (a sender that ends says bye).
constexpr auto source_lifetime = std::chrono::milliseconds(10000);

enum class Kind {
    announce,            // A: a sender is here (multicast, or a unicast answer to a query)
    bye,                 // B: a sender is gone
    query,               // QM: finders ask every sender to announce at once
    query_unicast,       // QU: the same, sent to one host's discovery port
    query_forwarded,     // QF: a QU passed on over loopback; origin is the finder's address
    announce_unicast,    // AU: an announcement sent to one host's discovery port
    announce_forwarded,  // AF: an AU passed on over loopback; origin is the sender's address
};

struct Message {
    Kind kind = Kind::announce;
    std::uint64_t id = 0;
    std::string name;
    std::uint16_t tcp_port = 0;
    net::Endpoint origin;  // forwarded kinds only
};

std::string encode(const Message& m);
std::optional<Message> parse(const char* data, std::size_t size);

// The host's interfaces as discovery sees them: one enumeration serves every thread of the process
// in the same network namespace for `interface_scan_period`. Every sender and finder looks at the
// interfaces every second, and one enumeration can take a tenth of a second (Wine) and far more on a
// busy machine: a program with a dozen sources spent its time enumerating, and its next source's
// start waited behind the others' enumerations. While one caller enumerates, the others go on with
// the list they had. An enumeration that throws changes nothing: its caller gets the list there was
// (the exception when there was none yet), and the next caller enumerates again.
constexpr auto interface_scan_period = std::chrono::seconds(5);
std::vector<net::Interface> host_interfaces();

// The interfaces discovery uses: every up multicast-capable IPv4 interface, or only those whose
// addresses NDI_INTERFACES lists (comma-separated); loopback is always used. `all` is the host's
// interfaces (host_interfaces()).
std::vector<net::Interface> active_interfaces(const std::vector<net::Interface>& all);
// Comma-separated IPv4 addresses; anything else in the list is skipped.
std::vector<std::uint32_t> parse_ip_list(const std::string& list);
std::string env(const char* name);

// The socket bound to the discovery port and joined to the group on every active interface.
class Channel {
public:
    Channel();
    bool ok() const { return socket_.valid(); }
    const net::Socket& socket() const { return socket_; }
    // Joins interfaces that appeared since the last call (`all` as for active_interfaces).
    void refresh(const std::vector<net::Interface>& all);
    void refresh() { refresh(host_interfaces()); }
    void multicast(const Message& m);
    void multicast_loopback(const Message& m);
    void unicast(const Message& m, const net::Endpoint& to);
    // Reads one datagram; forwards unicast kinds over loopback and gives back the message.
    std::optional<Message> receive(net::Endpoint& from);

private:
    net::Socket socket_;
    std::vector<net::Interface> interfaces_;
    std::vector<std::uint32_t> joined_;
};

}  // namespace ndi::disc
