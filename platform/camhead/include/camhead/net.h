#pragma once
// The head's network identity: host name and the hardware and IPv4 addresses of an interface.
#include <array>
#include <cstdint>
#include <string>

namespace camhead {

struct net_identity {
    std::string host_name;
    bool has_mac = false, has_address = false, has_mask = false;  // which reads succeeded
    std::array<uint8_t, 6> mac{};
    std::array<uint8_t, 4> address{};  // first byte most significant
    std::array<uint8_t, 4> mask{};
};

// Reads the identity of `interface_name`; a field whose read fails stays zero with its flag
// clear. False (and nothing read) when no socket could be opened to ask.
bool read_net_identity(const std::string& interface_name, net_identity& out);

} // namespace camhead

namespace camhead {

// Ties a socket to one network interface (its datagrams go out and come in there only). False with
// errno set on failure.
bool bind_to_device(int fd, const std::string& interface_name);

} // namespace camhead
