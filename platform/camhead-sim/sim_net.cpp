// A desktop seldom has the head's "eth0": there the simulated head's sockets take every interface.
#include "camhead/net.h"

#include <atomic>
#include <cstdio>
#include <net/if.h>
#include <sys/socket.h>

namespace camhead {

bool bind_to_device(int fd, const std::string& interface_name)
{
    if (if_nametoindex(interface_name.c_str()) == 0) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            std::fprintf(stderr, "camhead-sim: no interface %s here; its sockets listen on every interface\n",
                         interface_name.c_str());
        return true;
    }
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface_name.c_str(),
                      static_cast<socklen_t>(interface_name.size())) == 0;
}

} // namespace camhead
