/*
 * Binds a socket to one named network interface; true only when setsockopt accepts
 * SO_BINDTODEVICE.
 */
#include "camhead/net.h"

#include <sys/socket.h>

namespace camhead {

bool bind_to_device(int fd, const std::string& interface_name)
{
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface_name.c_str(),
                      static_cast<socklen_t>(interface_name.size())) == 0;
}

} // namespace camhead
