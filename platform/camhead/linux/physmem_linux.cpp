// Physical memory through /dev/mem.
#include "camhead/physmem.h"

#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>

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

std::unique_ptr<phys_memory> open_phys_memory()
{
    unique_fd fd(::open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC));
    if (!fd)
        return nullptr;
    return std::make_unique<dev_mem>(std::move(fd));
}

} // namespace camhead
