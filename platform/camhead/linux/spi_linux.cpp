// SPI through spidev ioctls.
#include "camhead/spi.h"

#include "unique_fd.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <vector>

namespace camhead {
namespace {

// An spi_device over one open spidev descriptor, which it owns and closes.
class spidev final : public spi_device {
public:
    explicit spidev(unique_fd fd) : m_fd(std::move(fd)) {}

    // Each setter changes the device defaults used by later transfers; true when the ioctl
    // succeeds.
    bool set_mode(uint8_t mode) override { return ioctl(m_fd.get(), SPI_IOC_WR_MODE, &mode) >= 0; }
    bool set_bits_per_word(uint8_t bits) override
    {
        return ioctl(m_fd.get(), SPI_IOC_WR_BITS_PER_WORD, &bits) >= 0;
    }
    bool set_max_speed(uint32_t hz) override { return ioctl(m_fd.get(), SPI_IOC_WR_MAX_SPEED_HZ, &hz) >= 0; }

    // Converts every spi_transfer into the kernel's spi_ioc_transfer and sends them all as one
    // SPI_IOC_MESSAGE. The vector value-initialises each entry, so fields not copied here stay 0.
    // The buffer pointers are passed as integers, as the kernel structure needs, and are filled or
    // read in place. True when the ioctl succeeds.
    bool transfer(const spi_transfer* transfers, size_t count) override
    {
        std::vector<spi_ioc_transfer> message(count);
        for (size_t i = 0; i < count; ++i) {
            const spi_transfer& t = transfers[i];
            spi_ioc_transfer& k = message[i];
            k.tx_buf = reinterpret_cast<uintptr_t>(t.tx);
            k.rx_buf = reinterpret_cast<uintptr_t>(t.rx);
            k.len = t.len;
            k.speed_hz = t.speed_hz;
            k.bits_per_word = t.bits_per_word;
            k.delay_usecs = t.delay_usecs;
            // The kernel field is a single bit, so any true flag becomes 1.
            k.cs_change = t.cs_change ? 1 : 0;
        }
        return ioctl(m_fd.get(), SPI_IOC_MESSAGE(count), message.data()) >= 0;
    }
    int descriptor() const override { return m_fd.get(); }

private:
    unique_fd m_fd;
};

} // namespace

// Null when the node cannot be opened.
std::unique_ptr<spi_device> open_spi(const std::string& path)
{
    unique_fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        return nullptr;
    return std::make_unique<spidev>(std::move(fd));
}

} // namespace camhead
