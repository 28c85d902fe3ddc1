#pragma once
// spidev: a full-duplex SPI device node.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace camhead {

// One transfer of a message; the chip select is released after it when cs_change is set and it
// is not the last one (the spidev rule).
struct spi_transfer {
    const uint8_t* tx = nullptr;
    uint8_t* rx = nullptr;
    uint32_t len = 0;
    uint32_t speed_hz = 0;
    uint8_t bits_per_word = 0;
    uint16_t delay_usecs = 0;
    bool cs_change = false;
};

class spi_device {
public:
    virtual ~spi_device() = default;  // closes
    // Each returns false with errno set on failure.
    virtual bool set_mode(uint8_t mode) = 0;
    virtual bool set_bits_per_word(uint8_t bits) = 0;
    virtual bool set_max_speed(uint32_t hz) = 0;
    // One message of `count` transfers.
    virtual bool transfer(const spi_transfer* transfers, size_t count) = 0;
    // The node's open file descriptor.
    virtual int descriptor() const = 0;
};

// Opens the node read/write. Null with errno set on failure.
std::unique_ptr<spi_device> open_spi(const std::string& path);

} // namespace camhead
