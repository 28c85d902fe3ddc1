// Network identity from the interface ioctls (shared by the board and the simulator: the network
// is the host's own in both).
#include "camhead/net.h"

#include "unique_fd.h"

#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace camhead {
namespace {

ifreq request_for(const std::string& interface_name)
{
    ifreq r{};
    std::strncpy(r.ifr_name, interface_name.c_str(), IFNAMSIZ - 1);
    return r;
}

bool read_ipv4(int fd, unsigned long request, const std::string& interface_name, std::array<uint8_t, 4>& out)
{
    ifreq r = request_for(interface_name);
    r.ifr_addr.sa_family = AF_INET;
    if (ioctl(fd, request, &r) != 0)
        return false;
    sockaddr_in a{};
    std::memcpy(&a, &r.ifr_addr, sizeof a);
    std::memcpy(out.data(), &a.sin_addr.s_addr, 4);  // network order is first byte first
    return true;
}

} // namespace

bool read_net_identity(const std::string& interface_name, net_identity& out)
{
    out = net_identity{};
    char host[101] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        out.host_name = host;

    unique_fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    ifreq r = request_for(interface_name);
    if (ioctl(fd.get(), SIOCGIFHWADDR, &r) == 0) {
        std::memcpy(out.mac.data(), r.ifr_hwaddr.sa_data, 6);
        out.has_mac = true;
    }
    out.has_address = read_ipv4(fd.get(), SIOCGIFADDR, interface_name, out.address);
    out.has_mask = read_ipv4(fd.get(), SIOCGIFNETMASK, interface_name, out.mask);
    return true;
}

} // namespace camhead
