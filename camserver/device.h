#pragma once
// How the FPGA's bus masters see memory: the layout of the reserved region and the conversion of
// physical addresses to bus addresses. `device_cyclone` serves the Altera platform, whose bridge
// sees the processor's memory with bit 31 set.
#include <cstdint>

struct region_t {
    uint32_t address = 0;
    uint32_t size = 0;
};

class device {
public:
    device() = default;
    virtual ~device() = default;

    // Area 0 takes the reserved region but its last 64 KiB, which are area 3 (audio).
    virtual void set_reserved(const region_t& reserved);
    virtual void get_area(int n, region_t& out) const;  // n in 0..3
    // A raw region at address 0 means "none given": the whole low 512 MiB.
    virtual void set_raw(const region_t& raw);
    virtual void get_raw(region_t& out) const;
    virtual uint32_t bus_address(uint32_t physical) const { return physical; }

    bool is_generic() const { return m_generic; }

protected:
    explicit device(bool generic) : m_generic(generic) {}

private:
    bool m_generic = true;
    region_t m_area[4] = {{0, 0x7ff0000}, {0, 0}, {0, 0}, {0x7ff0000, 0x10000}};
    region_t m_raw;
};

class device_cyclone : public device {
public:
    device_cyclone() : device(false) {}
    uint32_t bus_address(uint32_t physical) const override { return physical | 0x80000000u; }
};
