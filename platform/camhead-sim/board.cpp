/*
 * Builds the simulated camera-head board: a list of UIO register windows, anonymous memory for the
 * reserved and raw regions, and a device-tree directory under a root folder that describes those
 * regions. One process-wide board is created on first use by current(), or replaced by
 * configure(). Models attach to the board, and lookups by name return null when nothing matches.
 * Each uio_model counts its users so that stop callbacks run only when the last one closes.
 */
#include "camhead/sim/board.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/mman.h>

namespace camhead::sim {
namespace fs = std::filesystem;

// One 8 KiB register window, then eight 4 KiB windows spaced 64 KiB apart: ndi_enc sits at
// 0x43c10000, vid_in at 0x43c20000, and so on up to aud_out at 0x43c80000.
std::vector<uio_device_desc> all_devices()
{
    // Register map: 8 KiB covers every register block the program addresses.
    std::vector<uio_device_desc> d{{"ndi_regs", 0x43c00000, 0x2000}};
    uint32_t addr = 0x43c10000;
    for (const char* name : {"ndi_enc", "vid_in", "pvw_in", "aud_in", "vid_track", "ndi_dec", "vid_out", "aud_out"}) {
        d.push_back({name, addr, 0x1000});
        addr += 0x10000;
    }
    return d;
}

board_config default_config()
{
    board_config c;
    c.devices = all_devices();
    c.id_word = 0x80010000;    // the product board, design version 1.0.0
    c.date_word = 0x20261201;
    c.reserved = {0x30000000, 0x8000000};  // 128 MiB: the encoder output area holds a dozen 1080p frames
    c.raw = {0x38000000, 0x8000000};
    return c;
}

void uio_model::opened()
{
    std::lock_guard lock(m_users_lock);
    ++m_users;
}

// The callbacks are copied under the lock and run after it is released, so a callback that joins a
// thread or registers another callback does not block on m_users_lock. They run only when the
// count drops to zero or below.
void uio_model::closed()
{
    std::vector<std::function<void()>> stops;
    {
        std::lock_guard lock(m_users_lock);
        if (--m_users > 0)
            return;
        stops = m_on_last_close;
    }
    for (auto& stop : stops)
        stop();
}

void uio_model::on_last_close(std::function<void()> stop)
{
    std::lock_guard lock(m_users_lock);
    m_on_last_close.push_back(std::move(stop));
}

ram::ram(region r) : m_region(r)
{
    // Untouched pages cost nothing, so a large raw video region is cheap.
    void* p = mmap(nullptr, r.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        throw std::runtime_error("simulated board: cannot allocate physical memory");
    m_data = static_cast<uint8_t*>(p);
}

ram::~ram() { munmap(m_data, m_region.size); }

namespace {

std::string default_root()
{
    const char* env = std::getenv("CAMHEAD_SIM_ROOT");
    return (env && *env) ? env : "sim-root";
}

std::mutex g_current_lock;
std::shared_ptr<board> g_current;

// Each cell is written as four big-endian bytes, as device-tree reg properties are. With wide
// cells, the address and size each take two cells with a zero high word, so the reserved region
// gives 0, 0x30000000, 0, 0x08000000 (16 bytes).
void write_reg_file(const fs::path& node, region r, bool wide)
{
    fs::create_directories(node);
    std::vector<uint32_t> cells = wide ? std::vector<uint32_t>{0, r.address, 0, r.size}
                                       : std::vector<uint32_t>{r.address, r.size};
    std::ofstream out(node / "reg", std::ios::binary | std::ios::trunc);
    for (uint32_t c : cells) {
        const char be[4] = {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
        out.write(be, 4);
    }
}

} // namespace

// The root becomes absolute and normalised, with no trailing slash except for "/" itself. Memory
// is mapped only for regions of nonzero size. The device tree is written before models are
// installed.
board::board(board_config config) : m_config(std::move(config))
{
    if (m_config.root.empty())
        m_config.root = default_root();
    m_config.root = fs::absolute(m_config.root).lexically_normal().string();
    if (m_config.root.size() > 1 && m_config.root.back() == '/')
        m_config.root.pop_back();
    fs::create_directories(m_config.root);

    for (size_t i = 0; i < m_config.devices.size(); ++i)
        m_uio.push_back(std::make_shared<uio_model>(m_config.devices[i], static_cast<int>(i)));
    if (m_config.reserved.size)
        m_ram.push_back(std::make_shared<ram>(m_config.reserved));
    if (m_config.raw.size)
        m_ram.push_back(std::make_shared<ram>(m_config.raw));
    write_device_tree();
    install_models(*this);
}

void board::write_device_tree() const
{
    const fs::path nodes = path("/proc/device-tree/reserved-memory");
    // Clears nodes left by an earlier board in the same root, so a raw node does not outlive a
    // configuration without one.
    fs::remove_all(nodes);
    fs::create_directories(nodes);
    // The reserved node depends on reserved_node, not on the size, so memory can be mapped for a
    // region the tree does not list.
    if (m_config.reserved_node)
        write_reg_file(nodes / "VodAza_Reserved", m_config.reserved, m_config.wide_cells);
    if (m_config.raw.size)
        write_reg_file(nodes / "VodAza_Video", m_config.raw, m_config.wide_cells);
}

std::shared_ptr<board> board::current()
{
    std::lock_guard lock(g_current_lock);
    if (!g_current) {
        g_current = std::make_shared<board>(default_config());
        std::fprintf(stderr, "camhead-sim: simulated camera head, files under %s\n", g_current->root().c_str());
    }
    return g_current;
}

// The new board is built outside the lock. Holders of the previous board's pointer keep it alive.
std::shared_ptr<board> board::configure(board_config config)
{
    auto b = std::make_shared<board>(std::move(config));
    std::lock_guard lock(g_current_lock);
    g_current = b;
    return b;
}

std::shared_ptr<uio_model> board::uio(const std::string& name) const
{
    for (const auto& m : m_uio)
        if (m->desc.name == name)
            return m;
    return nullptr;
}

// Checking size before subtracting keeps the arithmetic from wrapping. For example, address
// 0x30001000 with size 0x1000 in the reserved region gives offset 0x1000. The returned pointer
// shares ownership of the ram, so the mapping outlives the board's list.
std::shared_ptr<uint8_t> board::memory(uint64_t address, size_t size) const
{
    for (const auto& r : m_ram) {
        const region w = r->where();
        if (address >= w.address && size <= w.size && address - w.address <= w.size - size)
            return std::shared_ptr<uint8_t>(r, r->data() + (address - w.address));
    }
    return nullptr;
}

void board::attach_model(std::shared_ptr<facility_model> model)
{
    std::lock_guard lock(m_lock);
    m_models.push_back(std::move(model));
}

void board::publish_axis(axis a, std::function<double()> position)
{
    std::lock_guard lock(m_lock);
    m_axes[a] = std::move(position);
}

// Returns 0 for an axis nobody published. The reader is copied and called outside the lock, so it
// may itself use the board.
double board::axis_position(axis a) const
{
    std::function<double()> read;
    {
        std::lock_guard lock(m_lock);
        auto it = m_axes.find(a);
        if (it == m_axes.end())
            return 0;
        read = it->second;
    }
    return read();
}

void board::attach_spi(const std::string& node, std::shared_ptr<spi_model> model)
{
    std::lock_guard lock(m_lock);
    m_spi[node] = std::move(model);
}

void board::attach_i2c(const std::string& node, std::shared_ptr<i2c_model> model)
{
    std::lock_guard lock(m_lock);
    m_i2c[node] = std::move(model);
}

void board::attach_serial(const std::string& node, std::shared_ptr<serial_model> model)
{
    std::lock_guard lock(m_lock);
    m_serial[node] = std::move(model);
}

namespace {
// Yields an empty pointer for an unknown node. The callers hold m_lock.
template <class Map>
typename Map::mapped_type find_in(const Map& map, const std::string& node)
{
    auto it = map.find(node);
    return it == map.end() ? nullptr : it->second;
}
} // namespace

std::shared_ptr<spi_model> board::spi(const std::string& node) const
{
    std::lock_guard lock(m_lock);
    return find_in(m_spi, node);
}

std::shared_ptr<i2c_model> board::i2c(const std::string& node) const
{
    std::lock_guard lock(m_lock);
    return find_in(m_i2c, node);
}

std::shared_ptr<serial_model> board::serial(const std::string& node) const
{
    std::lock_guard lock(m_lock);
    return find_in(m_serial, node);
}

} // namespace camhead::sim
