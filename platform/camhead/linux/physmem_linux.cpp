// Physical memory through /dev/mem.
#include "physmem_linux.h"

#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>

// Regions lie anywhere in the 32-bit physical space (and beyond on larger boards): the file offset
// that names them must not be a signed 32-bit number.
static_assert(sizeof(off_t) >= 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace camhead {
namespace {

class mmap_region final : public memory_mapping {
public:
    mmap_region(void* data, size_t size) : m_data(data), m_size(size) {}
    ~mmap_region() override { munmap(m_data, m_size); }
    void* data() const override { return m_data; }
    size_t size() const override { return m_size; }

private:
    void* m_data;
    size_t m_size;
};

class dev_mem final : public phys_memory {
public:
    explicit dev_mem(unique_fd fd) : m_fd(std::move(fd)) {}

    std::unique_ptr<memory_mapping> map(uint64_t address, size_t size) override
    {
        if (address > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
            errno = EOVERFLOW;
            return nullptr;
        }
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd.get(),
                       static_cast<off_t>(address));
        if (p == MAP_FAILED)
            return nullptr;
        return std::make_unique<mmap_region>(p, size);
    }

private:
    unique_fd m_fd;
};

} // namespace

std::unique_ptr<phys_memory> linux_physmem::open(const std::string& node)
{
    unique_fd fd(::open(node.c_str(), O_RDWR | O_SYNC | O_CLOEXEC));
    if (!fd)
        return nullptr;
    return std::make_unique<dev_mem>(std::move(fd));
}

std::unique_ptr<phys_memory> open_phys_memory() { return linux_physmem::open("/dev/mem"); }

} // namespace camhead
