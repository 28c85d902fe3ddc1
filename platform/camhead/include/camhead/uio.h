#pragma once
// Userspace-I/O devices of the FPGA: lookup by name, maps, register access and interrupt waits.
#include <cstdint>
#include <memory>
#include <string>
#include <sys/time.h>

namespace camhead {

class uio_device {
public:
    virtual ~uio_device() = default;

    virtual const std::string& name() const = 0;  // the name its driver gives it ("ndi_regs")
    virtual std::string devname() const = 0;      // the kernel's node name ("uio3")
    virtual int map_count() const = 0;
    // Physical address, size and in-page offset of a map (0 for a map that does not exist).
    virtual uint32_t map_addr(int map) const = 0;
    virtual uint32_t map_size(int map) const = 0;
    virtual uint32_t map_offset(int map) const = 0;

    // Opens the device node and maps every map. 0 on success, -1 with errno set.
    virtual int open() = 0;

    // Register access on an opened map, by byte offset. An access outside the map (or before open)
    // reads 0 and writes nothing.
    virtual uint32_t read32(int map, uint32_t offset) = 0;
    virtual void write32(int map, uint32_t offset, uint32_t value) = 0;
    virtual uint8_t read8(int map, uint32_t offset) = 0;
    virtual void write8(int map, uint32_t offset, uint8_t value) = 0;

    // Interrupts: enable re-arms the line and must precede every wait. 0 on success, -1 on error.
    virtual int enable_irq() = 0;
    virtual int disable_irq() = 0;
    // Waits for the interrupt; a null time-out waits for ever. Result: the device's interrupt count
    // (>= 0) when one came, -1 on time-out or error.
    virtual int irqwait_timeout(const timeval* timeout) = 0;
};

// The device whose UIO name is `name`, not yet opened; null when there is none.
std::unique_ptr<uio_device> uio_find_by_uio_name(const std::string& name);

} // namespace camhead
