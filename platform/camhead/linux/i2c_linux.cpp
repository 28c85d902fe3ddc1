// I2C through i2c-dev's combined-transfer ioctl.
#include "camhead/i2c.h"

#include "unique_fd.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <vector>

namespace camhead {
namespace {

// An i2c_bus over one open i2c-dev descriptor; the descriptor is owned here and closes with the
// object.
class i2c_dev final : public i2c_bus {
public:
    explicit i2c_dev(unique_fd fd) : m_fd(std::move(fd)) {}

    // Copies each message field for field into the kernel's i2c_msg, so the caller's buffers are
    // written from and read into in place. All of them go out as one combined I2C_RDWR transfer,
    // and the ioctl result comes back unchanged (-1 on failure).
    int transfer(i2c_message* messages, size_t count) override
    {
        std::vector<i2c_msg> msgs(count);
        for (size_t i = 0; i < count; ++i)
            msgs[i] = i2c_msg{messages[i].addr, messages[i].flags, messages[i].len, messages[i].buf};
        i2c_rdwr_ioctl_data data{msgs.data(), static_cast<__u32>(count)};
        return ioctl(m_fd.get(), I2C_RDWR, &data);
    }

private:
    unique_fd m_fd;
};

} // namespace

// Null when the node cannot be opened.
std::unique_ptr<i2c_bus> open_i2c(const std::string& path)
{
    unique_fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        return nullptr;
    return std::make_unique<i2c_dev>(std::move(fd));
}

} // namespace camhead
