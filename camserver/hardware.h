#pragma once
// The camera head's one FPGA access object: finds and opens the FPGA's userspace-I/O devices,
// maps the reserved memory regions, identifies the platform and offers register access, interrupt
// waits and address conversion to every component that touches the FPGA.
#include "device.h"

#include "camhead/physmem.h"
#include "camhead/uio.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/time.h>

struct platform_info_t {
    uint32_t id = 0;    // identity register
    uint32_t date = 0;  // build-date register
    std::string board_name;
    uint8_t id_bytes[4] = {};  // platform, version major, minor, patch
};

// Interrupt-table indexes.
enum irq_index : int {
    irq_ndi_enc, irq_vid_in, irq_pvw_in, irq_aud_in, irq_vid_track, irq_ndi_dec, irq_vid_out, irq_aud_out,
    irq_count
};

class hardware {
public:
    // Throws std::runtime_error with a fixed text ("Cannot ...") for a missing required device,
    // region or mapping.
    hardware();
    ~hardware();
    hardware(const hardware&) = delete;
    hardware& operator=(const hardware&) = delete;

    // Registers of the register device: byte offset ((block + index) * 4) AND the register mask.
    void write32(uint32_t block, uint32_t index, uint32_t value);
    uint32_t read32(uint32_t block, uint32_t index);
    void write8(uint32_t block, uint32_t index, uint32_t byte, uint8_t value);  // byte 0 = least significant
    uint8_t read8(uint32_t block, uint32_t index, uint32_t byte);

    // Interrupts by table index; enable before every wait. An entry whose group was not found does
    // nothing, and its waits fail at once (-1).
    void enable_irq(int index);
    void disable_irq(int index);
    int wait_irq(int index);
    int wait_irq_timeout(int index, const timeval& timeout);  // >= 0 interrupt, < 0 time-out or error

    uint8_t* reserved_ptr(uint32_t offset) const { return m_reserved_map + offset; }
    uint32_t reserved_bus_address(uint32_t offset) const;
    uint8_t* raw_ptr() const { return m_raw_map; }  // null without a raw region
    void set_translate(bool on) { m_translate = on; }

    bool is_ready() const;
    bool has_inputs() const;
    bool has_outputs() const;
    platform_info_t platform_info() const;
    const device& get_device() const { return *m_device; }
    uint32_t register_mask() const { return m_register_mask; }

    // Reads a device-tree "reg" property of one (32-bit cells) or two (64-bit cells) address and
    // size pairs. Messages print from debug level `level`. The number of cells, or -1.
    static int read_dt_reg(const std::string& path, region_t& out, int level);

private:
    enum dev_index { d_regs, d_enc, d_vid_in, d_pvw_in, d_aud_in, d_track, d_dec, d_vid_out, d_aud_out, d_count };
    struct uio_slot {
        std::unique_ptr<camhead::uio_device> dev;  // looked up (found)
        bool open = false;
    };

    bool open_device(dev_index i, const char* name);
    void open_required(dev_index i, const char* name, const char* label);
    bool open_group(dev_index first, dev_index last, const char* const* names, const char* const* labels,
                    const char* group);
    void identify_platform();
    void map_regions();
    camhead::uio_device* irq_device(int index) const;
    uint32_t register_offset(uint32_t block, uint32_t index) const;

    std::unique_ptr<device> m_device;
    std::unique_ptr<camhead::phys_memory> m_memory;
    region_t m_reserved;
    std::unique_ptr<camhead::memory_mapping> m_reserved_mapping;
    uint8_t* m_reserved_map = nullptr;
    region_t m_raw;
    std::unique_ptr<camhead::memory_mapping> m_raw_mapping;
    uint8_t* m_raw_map = nullptr;
    bool m_translate = false;
    platform_info_t m_platform;
    uint32_t m_register_mask = 0xfff;
    std::array<uio_slot, d_count> m_uio;
    std::array<camhead::uio_device*, irq_count> m_irq{};
};

// Wall-clock time in 100 ns units since 1970.
int64_t timestamp_100ns();
// Puts the calling thread under real-time FIFO scheduling at the maximum priority - `offset`; false
// when the system refuses.
bool set_thread_priority(int offset);
