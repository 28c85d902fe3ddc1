// UIO devices through sysfs and their /dev nodes.
#include "uio_linux.h"

#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// sysfs entries carry 64-bit directory cookies: a 32-bit offset type cannot list them.
static_assert(sizeof(off_t) >= 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace camhead {
namespace {

// The first line of the file without its newline; empty when the file is missing or empty.
std::string read_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Base 0 reads "0x" as hex, so "0x43c00000" gives 0x43c00000. An empty or unreadable file gives 0,
// and a value above 32 bits keeps only its low 32 bits.
uint32_t read_hex(const std::string& path)
{
    const std::string text = read_line(path);
    return text.empty() ? 0 : static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 0));
}

// One UIO map as sysfs describes it, plus its mapping once open() has run. base stays MAP_FAILED
// while unmapped, and word() uses that to refuse access before open.
struct map_info {
    uint32_t addr = 0, size = 0, offset = 0;
    void* base = MAP_FAILED;  // the mmap of the page(s) holding the map
    // Length given to mmap and munmap: offset plus size. The mapping starts on the page boundary,
    // so the registers begin `offset` bytes in.
    size_t mapped = 0;
    // The mapping starts on the page boundary, so the map's in-page offset is added back to reach
    // its first register.
    volatile uint8_t* regs() const { return static_cast<volatile uint8_t*>(base) + offset; }
};

class linux_uio_device final : public uio_device {
public:
    linux_uio_device(std::string name, std::string devname, std::string node, std::vector<map_info> maps)
        : m_name(std::move(name)), m_devname(std::move(devname)), m_node(std::move(node)),
          m_maps(std::move(maps))
    {
    }
    ~linux_uio_device() override { unmap_all(); }

    const std::string& name() const override { return m_name; }
    std::string devname() const override { return m_devname; }
    int map_count() const override { return static_cast<int>(m_maps.size()); }
    uint32_t map_addr(int map) const override { return valid(map) ? m_maps[map].addr : 0; }
    uint32_t map_size(int map) const override { return valid(map) ? m_maps[map].size : 0; }
    uint32_t map_offset(int map) const override { return valid(map) ? m_maps[map].offset : 0; }

    // Reopening first drops the earlier mappings, and the old descriptor closes when m_fd is
    // replaced. If a mapping fails, every map ends up unmapped while the node stays open.
    int open() override
    {
        unmap_all();
        m_fd = unique_fd(::open(m_node.c_str(), O_RDWR | O_CLOEXEC));
        if (!m_fd)
            return -1;
        const long page = sysconf(_SC_PAGESIZE);
        for (size_t i = 0; i < m_maps.size(); ++i) {
            map_info& m = m_maps[i];
            // The kernel serves map i at file offset i pages.
            m.mapped = m.offset + m.size;
            m.base = mmap(nullptr, m.mapped, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd.get(),
                          static_cast<off_t>(i) * page);
            if (m.base == MAP_FAILED) {
                // munmap inside unmap_all may change errno, so the mmap failure's code is saved
                // and restored for the caller.
                const int err = errno;
                unmap_all();
                errno = err;
                return -1;
            }
        }
        return 0;
    }

    // Each access goes through word(). A misaligned, out-of-range or unmapped access reads 0 or
    // writes nothing. The volatile pointer makes every call a real bus access that is never merged
    // or skipped.
    uint32_t read32(int map, uint32_t offset) override
    {
        const map_info* m = word(map, offset, 4);
        return m ? *reinterpret_cast<volatile uint32_t*>(m->regs() + offset) : 0;
    }
    void write32(int map, uint32_t offset, uint32_t value) override
    {
        if (const map_info* m = word(map, offset, 4))
            *reinterpret_cast<volatile uint32_t*>(m->regs() + offset) = value;
    }
    uint8_t read8(int map, uint32_t offset) override
    {
        const map_info* m = word(map, offset, 1);
        return m ? m->regs()[offset] : 0;
    }
    void write8(int map, uint32_t offset, uint8_t value) override
    {
        if (const map_info* m = word(map, offset, 1))
            m->regs()[offset] = value;
    }

    int enable_irq() override { return write_irq_control(1); }
    int disable_irq() override { return write_irq_control(0); }

    // Returns -1 before open. The time-out is cut to whole milliseconds: 1 s and 2500 µs waits
    // 1002 ms. After a signal, poll starts over with the full time-out.
    int irqwait_timeout(const timeval* timeout) override
    {
        if (!m_fd)
            return -1;
        pollfd p{m_fd.get(), POLLIN, 0};
        const int ms = timeout ? static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000) : -1;
        int r;
        do
            r = poll(&p, 1, ms);
        while (r < 0 && errno == EINTR);
        if (r <= 0)
            return -1;
        uint32_t count = 0;
        // A ready node yields the 4-byte interrupt count; a short read counts as an error.
        if (::read(m_fd.get(), &count, sizeof count) != static_cast<ssize_t>(sizeof count))
            return -1;
        // Masking the top bit keeps the count non-negative as an int, so it cannot be mistaken for
        // the -1 error.
        return static_cast<int>(count & 0x7fffffff);
    }

private:
    bool valid(int map) const { return map >= 0 && map < static_cast<int>(m_maps.size()); }

    // Returns the map when a `width`-byte access at `offset` is aligned to `width` and lies wholly
    // inside the map, else null. offset <= size is tested first, so size - offset cannot wrap, and
    // offset + width is never formed. With size 0x1000, offset 0xFFC passes (4 <= 4) and offset
    // 0x1000 fails (4 <= 0).
    const map_info* word(int map, uint32_t offset, uint32_t width) const
    {
        if (!valid(map) || m_maps[map].base == MAP_FAILED)
            return nullptr;
        const map_info& m = m_maps[map];
        return (offset % width == 0 && offset <= m.size && width <= m.size - offset) ? &m : nullptr;
    }

    // UIO takes a 4-byte write of 1 to unmask the interrupt and 0 to mask it. Returns -1 before
    // open or on a short write.
    int write_irq_control(int32_t on)
    {
        if (!m_fd)
            return -1;
        return ::write(m_fd.get(), &on, sizeof on) == static_cast<ssize_t>(sizeof on) ? 0 : -1;
    }

    // Setting base back to MAP_FAILED lets open() and the destructor call this again without
    // unmapping twice.
    void unmap_all()
    {
        for (map_info& m : m_maps) {
            if (m.base != MAP_FAILED)
                munmap(m.base, m.mapped);
            m.base = MAP_FAILED;
        }
    }

    std::string m_name, m_devname, m_node;
    std::vector<map_info> m_maps;
    unique_fd m_fd;
};

} // namespace

// The device comes back unopened. Maps are read from map0 upward and stop at the first missing
// folder, so a device without maps gets an empty list.
std::unique_ptr<uio_device> linux_uio::find(const std::string& class_dir, const std::string& dev_dir,
                                            const std::string& name)
{
    DIR* dir = opendir(class_dir.c_str());
    if (!dir)
        return nullptr;
    std::string found;
    while (const dirent* e = readdir(dir)) {
        const std::string entry = e->d_name;
        // rfind at position 0 is a prefix test, which also skips "." and "..". The first match in
        // readdir order wins when names repeat.
        if (entry.rfind("uio", 0) == 0 && read_line(class_dir + "/" + entry + "/name") == name) {
            found = entry;
            break;
        }
    }
    closedir(dir);
    if (found.empty())
        return nullptr;

    std::vector<map_info> maps;
    for (int i = 0;; ++i) {
        const std::string map_dir = class_dir + "/" + found + "/maps/map" + std::to_string(i);
        if (access(map_dir.c_str(), F_OK) != 0)
            break;
        map_info m;
        m.addr = read_hex(map_dir + "/addr");
        m.size = read_hex(map_dir + "/size");
        m.offset = read_hex(map_dir + "/offset");
        maps.push_back(m);
    }
    return std::make_unique<linux_uio_device>(name, found, dev_dir + "/" + found, std::move(maps));
}

std::unique_ptr<uio_device> uio_find_by_uio_name(const std::string& name)
{
    return linux_uio::find("/sys/class/uio", "/dev", name);
}

} // namespace camhead
