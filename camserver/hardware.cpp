/*
 * Opens the FPGA's userspace-I/O devices, maps its reserved memory and routes register and
 * interrupt access through them. The constructor keeps a fixed order. The required register device
 * fixes the register mask, the input and output groups fill the interrupt table, and map_regions
 * maps the reserved region and the optional raw region. identify_platform then reads the identity
 * registers, and only after that is the device object chosen from the platform byte and given both
 * regions. Every register access goes through register_offset, so an index beyond the map wraps
 * inside it. A 100 ns timestamp anchored at static initialisation is provided as well.
 */
#include "hardware.h"

#include "debug.h"

#include "camhead/paths.h"
#include "camhead/sched.h"

#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <stdexcept>
#include <sys/time.h>

namespace {

const char* const reserved_reg_path = "/proc/device-tree/reserved-memory/VodAza_Reserved/reg";
const char* const raw_reg_path = "/proc/device-tree/reserved-memory/VodAza_Video/reg";
constexpr uint32_t audio_area_size = 0x10000;

// Returns null for an unlisted platform byte; identify_platform replaces that with its own text.
const char* board_name(uint8_t platform)
{
    switch (platform) {
    case 0x01: return "Early Altera design";
    case 0x02: return "Early Xilinx design";
    case 0x10: return "Digilent Zybo-Z7-20";
    case 0x11: return "Digilent Zybo-Z7-10";
    case 0x12: return "Xilinx ZCU104";
    case 0x13: return "Arrow/Terasic SoCKit";
    case 0x80: return "Brisko NDI Product";
    default: return nullptr;
    }
}

// Device-tree cells are stored big-endian, so the first byte is the most significant.
uint32_t read_be32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Every register offset is masked with the map's size - 1: the map must still hold the whole word
// at the highest offset the mask lets through.
bool holds_every_register(uint32_t map_size)
{
    // For a 0x1000-byte map, the highest masked offset is 0xffc and 0xffc + 4 = 0x1000 fits. A
    // 6-byte map fails, because (5 & ~3) + 4 = 8. The size >= 4 test comes first so that size - 1
    // cannot wrap.
    return map_size >= 4 && ((map_size - 1) & ~3u) + 4 <= map_size;
}

} // namespace

hardware::hardware()
{
    // The register device.
    open_required(d_regs, "ndi_regs", "NDI Registers");
    const uint32_t map_size = m_uio[d_regs].dev->map_size(0);
    if (!holds_every_register(map_size))
        throw std::runtime_error("Register map of uio device ndi_regs is too small!");
    // For a 0x1000-byte map the mask is 0xfff.
    m_register_mask = map_size - 1;

    static const char* const input_names[] = {"ndi_enc", "vid_in", "pvw_in", "aud_in", "vid_track"};
    static const char* const input_labels[] = {"NDI Encode", "Video In", "Preview", "Audio", "Tracking"};
    // dev_index starts with d_regs at 0, so i - 1 is the matching irq_index; d_enc 1 maps to
    // irq_ndi_enc 0. When a group is absent, its interrupt entries stay null.
    if (open_group(d_enc, d_track, input_names, input_labels, "input"))
        for (int i = d_enc; i <= d_track; ++i)
            m_irq[i - 1] = m_uio[i].dev.get();

    static const char* const output_names[] = {"ndi_dec", "vid_out", "aud_out"};
    static const char* const output_labels[] = {"NDI Decode", "Video Out", "Audio Out"};
    if (open_group(d_dec, d_aud_out, output_names, output_labels, "output"))
        for (int i = d_dec; i <= d_aud_out; ++i)
            m_irq[i - 1] = m_uio[i].dev.get();

    map_regions();
    identify_platform();

    // Platform byte 1 selects device_cyclone, and every other byte selects the base device. An
    // unknown platform keeps byte 0, and only bytes 1 to 3 are zeroed.
    m_device = m_platform.id_bytes[0] == 1 ? std::make_unique<device_cyclone>() : std::make_unique<device>();
    m_device->set_reserved(m_reserved);
    m_device->set_raw(m_raw);

    camhead::uio_device& regs = *m_uio[d_regs].dev;
    debug_print(3, "ndi maps    : %i\n", regs.map_count());
    debug_print(3, "ndi map addr: 0x%08x\n", regs.map_addr(0));
    debug_print(3, "ndi map size: 0x%08x\n", regs.map_size(0));
    debug_print(3, "ndi map mask: 0x%08x\n", m_register_mask);
    debug_print(3, "ndi map offs: 0x%08x\n", regs.map_offset(0));
    debug_print(3, "rsvd memory : %p:0x%08zx\n", static_cast<void*>(m_reserved_map), size_t{m_reserved.size});
    if (m_raw_map)
        debug_print(3, "rsvd raw    : %p:0x%08zx\n", static_cast<void*>(m_raw_map), size_t{m_raw.size});
    else
        debug_print(3, "rsvd raw    : not present\n");
    region_t raw;
    m_device->get_raw(raw);
    debug_print(3, "RAW memory  : 0x%08x:0x%08x\n", raw.address, raw.size);

    // Mark the whole reserved region so stale data from the FPGA is recognisable.
    auto* words = reinterpret_cast<uint32_t*>(m_reserved_map);
    // Only whole words are written, size / 4 of them. Any trailing bytes of a size that is not a
    // multiple of 4 stay as they were.
    for (uint32_t i = 0; i < m_reserved.size / 4; ++i)
        words[i] = 0xdeaddead;
}

hardware::~hardware()
{
    // The mappings are released before the physical-memory object they came from, and the uio
    // devices go last in reverse index order.
    m_raw_mapping.reset();
    m_reserved_mapping.reset();
    m_memory.reset();
    for (int i = d_count - 1; i >= 0; --i)
        m_uio[i].dev.reset();
}

bool hardware::open_device(dev_index i, const char* name)
{
    m_uio[i].dev = camhead::uio_find_by_uio_name(name);
    // The slot keeps a found device even when open() fails. Only a return of 0 marks the slot
    // open.
    m_uio[i].open = m_uio[i].dev && m_uio[i].dev->open() == 0;
    return m_uio[i].open;
}

void hardware::open_required(dev_index i, const char* name, const char* label)
{
    // The message for the register device ends with a newline, and the others do not.
    if (!open_device(i, name))
        throw std::runtime_error(std::string("Cannot find uio device ") + name + (i == d_regs ? "!\n" : "!"));
    debug_print(3, "%s UIO Device: %s\n", label, m_uio[i].dev->devname().c_str());
}

// A group is there when its first device is; then every other device of it must be there too.
bool hardware::open_group(dev_index first, dev_index last, const char* const* names, const char* const* labels,
                          const char* group)
{
    if (!open_device(first, names[0])) {
        debug_print(1, "Did not find uio device %s!\n", names[0]);
        debug_print(1, "...not looking for other %s devices.\n", group);
        return false;
    }
    debug_print(3, "%s UIO Device: %s\n", labels[0], m_uio[first].dev->devname().c_str());
    // Names and labels are indexed relative to `first`. A missing later member throws from
    // open_required, so only the first device of a group may be absent.
    for (int i = first + 1; i <= last; ++i)
        open_required(static_cast<dev_index>(i), names[i - first], labels[i - first]);
    return true;
}

void hardware::map_regions()
{
    // The reserved region is required, and its messages print from level 1. The raw region is
    // optional: its messages print only from level 3, and a failed read leaves it zeroed.
    if (read_dt_reg(camhead::machine_path(reserved_reg_path), m_reserved, 2) < 0)
        throw std::runtime_error("Cannot read VodAza_Reserved reg details from device-tree!");
    // The audio area takes the last 64 KiB; a smaller region would put the encoder's area outside it.
    if (m_reserved.size <= audio_area_size)
        throw std::runtime_error("VodAza_Reserved memory region is too small!");
    if (read_dt_reg(camhead::machine_path(raw_reg_path), m_raw, 4) < 0)
        m_raw = {};

    m_memory = camhead::open_phys_memory();
    if (!m_memory)
        throw std::runtime_error("Cannot open /dev/mem!");
    m_reserved_mapping = m_memory->map(m_reserved.address, m_reserved.size);
    if (!m_reserved_mapping)
        throw std::runtime_error("Cannot map VodAza_Reserved memory region!");
    m_reserved_map = static_cast<uint8_t*>(m_reserved_mapping->data());
    // A zero raw address skips the mapping, so m_raw_map stays null and raw_ptr returns null.
    if (m_raw.address != 0) {
        m_raw_mapping = m_memory->map(m_raw.address, m_raw.size);
        if (!m_raw_mapping)
            throw std::runtime_error("Cannot map VodAza_Video memory region!");
        m_raw_map = static_cast<uint8_t*>(m_raw_mapping->data());
    }
}

void hardware::identify_platform()
{
    camhead::uio_device& regs = *m_uio[d_regs].dev;
    // The identity word is at 0xffc and the build date at 0xff8, both masked like every other
    // register.
    m_platform.id = regs.read32(0, 0xffc & m_register_mask);
    m_platform.date = regs.read32(0, 0xff8 & m_register_mask);
    // Byte 0 is the most significant byte, so an id of 0x01020304 gives {1, 2, 3, 4}.
    for (int i = 0; i < 4; ++i)
        m_platform.id_bytes[i] = static_cast<uint8_t>(m_platform.id >> (24 - 8 * i));
    const char* name = board_name(m_platform.id_bytes[0]);
    if (!name) {
        name = "Unknown platform";
        m_platform.id_bytes[1] = m_platform.id_bytes[2] = m_platform.id_bytes[3] = 0;
    }
    m_platform.board_name = name;
}

uint32_t hardware::register_offset(uint32_t block, uint32_t index) const
{
    // The word index becomes a byte offset that wraps inside the map. For example, block 0x400 and
    // index 2 give 0x1008 & 0xfff = 0x008.
    return ((block + index) * 4) & m_register_mask;
}

void hardware::write32(uint32_t block, uint32_t index, uint32_t value)
{
    m_uio[d_regs].dev->write32(0, register_offset(block, index), value);
}

uint32_t hardware::read32(uint32_t block, uint32_t index)
{
    return m_uio[d_regs].dev->read32(0, register_offset(block, index));
}

void hardware::write8(uint32_t block, uint32_t index, uint32_t byte, uint8_t value)
{
    // Masked offsets are multiples of 4, and byte & 3 adds at most 3, so holds_every_register
    // keeps the byte inside the map. A byte number of 5 selects byte 1.
    m_uio[d_regs].dev->write8(0, register_offset(block, index) + (byte & 3), value);
}

uint8_t hardware::read8(uint32_t block, uint32_t index, uint32_t byte)
{
    return m_uio[d_regs].dev->read8(0, register_offset(block, index) + (byte & 3));
}

camhead::uio_device* hardware::irq_device(int index) const
{
    // Out-of-range indexes and entries of absent groups both give null, and each caller then does
    // nothing or returns -1.
    return (index >= 0 && index < irq_count) ? m_irq[index] : nullptr;
}

void hardware::enable_irq(int index)
{
    if (auto* d = irq_device(index))
        d->enable_irq();
}

void hardware::disable_irq(int index)
{
    if (auto* d = irq_device(index))
        d->disable_irq();
}

int hardware::wait_irq(int index)
{
    auto* d = irq_device(index);
    // A null timeout pointer is passed for the untimed wait.
    return d ? d->irqwait_timeout(nullptr) : -1;
}

int hardware::wait_irq_timeout(int index, const timeval& timeout)
{
    auto* d = irq_device(index);
    return d ? d->irqwait_timeout(&timeout) : -1;
}

uint32_t hardware::reserved_bus_address(uint32_t offset) const
{
    const uint32_t physical = m_reserved.address + offset;
    // Translation is off until set_translate(true). Until then the bus address is the physical
    // address of the region start plus the offset.
    return m_translate ? m_device->bus_address(physical) : physical;
}

bool hardware::is_ready() const
{
    // Ready needs the register device, at least one of the encoder or decoder devices, and the
    // reserved mapping.
    return m_uio[d_regs].dev && (m_uio[d_enc].dev || m_uio[d_dec].dev) && m_reserved_map;
}

bool hardware::has_inputs() const
{
    return m_uio[d_enc].dev && m_uio[d_vid_in].dev && m_uio[d_aud_in].dev && m_uio[d_track].dev;
}

bool hardware::has_outputs() const
{
    return m_uio[d_dec].dev && m_uio[d_vid_out].dev && m_uio[d_aud_out].dev;
}

platform_info_t hardware::platform_info() const { return m_platform; }

int hardware::read_dt_reg(const std::string& path, region_t& out, int level)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        debug_print(level - 1, "Could not open %s for reading!\n", path.c_str());
        return -1;
    }
    uint8_t cells[16];
    // Reads at most four 4-byte items. Two items are a 32-bit address and size; four are two
    // 64-bit cells, whose low halves sit at bytes 4 and 12. Any other count fails.
    const size_t count = std::fread(cells, 4, 4, f);
    int result = static_cast<int>(count);
    if (count == 2) {
        out = {read_be32(cells), read_be32(cells + 4)};
    } else if (count == 4) {
        out = {read_be32(cells + 4), read_be32(cells + 12)};  // the low halves of 64-bit cells
    } else {
        debug_print(1, "Could not read %s\n", path.c_str());
        result = -1;
    }
    // A failing fclose returns -1 even after a good parse, but `out` has already been written by
    // then.
    if (std::fclose(f) != 0) {
        debug_print(1, "Error closing file %s!\n", path.c_str());
        return -1;
    }
    if (result > 0)
        debug_print(3, "%s: %p:0x%08zx\n", path.c_str(), reinterpret_cast<void*>(uintptr_t{out.address}),
                    size_t{out.size});
    return result;
}

// Timestamps go out with every frame: the clock must not wrap in 2038 on the 32-bit board.
static_assert(sizeof(time_t) >= 8, "build with a 64-bit time_t (_TIME_BITS=64)");

namespace {

int64_t clock_ns()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // For example, 2 s and 5 ns give 2000000005.
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

struct time_base {
    int64_t base;   // wall clock at start, 100 ns units
    int64_t start;  // system clock at start, ns
    time_base()
    {
        timeval tv;
        gettimeofday(&tv, nullptr);
        // Microseconds times 10 give 100 ns units.
        base = int64_t{tv.tv_sec} * 10000000 + int64_t{tv.tv_usec} * 10;
        start = clock_ns();
    }
};
// Built once during static initialisation, so every timestamp shares this one anchor.
const time_base g_time_base;

} // namespace

// The elapsed nanoseconds are divided by 100 to match the base's units, so 1.5 ms after start
// gives base + 15000.
int64_t timestamp_100ns() { return g_time_base.base + (clock_ns() - g_time_base.start) / 100; }

bool set_thread_priority(int offset) { return camhead::set_realtime_priority(offset); }
