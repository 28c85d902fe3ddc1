#pragma once
// i2c-dev: combined transfers on an I2C bus.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace camhead {

struct i2c_message {
    static constexpr uint16_t read = 0x0001;     // the message reads from the chip
    static constexpr uint16_t no_start = 0x4000; // no repeated start before it
    uint16_t addr = 0;  // 7-bit address
    uint16_t flags = 0;
    uint16_t len = 0;
    uint8_t* buf = nullptr;
};

class i2c_bus {
public:
    virtual ~i2c_bus() = default;  // closes
    // One combined transfer. The number of messages done, or -1 with errno set.
    virtual int transfer(i2c_message* messages, size_t count) = 0;
};

// Opens the bus node read/write. Null with errno set on failure.
std::unique_ptr<i2c_bus> open_i2c(const std::string& path);

} // namespace camhead
