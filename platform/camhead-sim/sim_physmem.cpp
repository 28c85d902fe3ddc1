// camhead's physical memory over the simulated regions.
#include "camhead/physmem.h"
#include "camhead/sim/board.h"

#include <cerrno>

namespace camhead {
namespace {

// Hands out the board's own bytes rather than a copy, so writes through data() reach the simulated
// memory, and holding the shared pointer keeps that region alive for as long as the mapping
// exists.
class sim_mapping final : public memory_mapping {
public:
    sim_mapping(std::shared_ptr<uint8_t> data, size_t size) : m_data(std::move(data)), m_size(size) {}
    void* data() const override { return m_data.get(); }
    size_t size() const override { return m_size; }

private:
    std::shared_ptr<uint8_t> m_data;  // keeps the region alive
    size_t m_size;
};

class sim_memory final : public phys_memory {
public:
    explicit sim_memory(std::shared_ptr<sim::board> b) : m_board(std::move(b)) {}
    std::unique_ptr<memory_mapping> map(uint64_t address, size_t size) override
    {
        // A null result from the board means the range is not inside a simulated region, for
        // example one crossing a region's end. Both that and a zero size fail with EINVAL.
        auto data = m_board->memory(address, size);
        if (!data || size == 0) {
            errno = EINVAL;
            return nullptr;
        }
        return std::make_unique<sim_mapping>(std::move(data), size);
    }

private:
    std::shared_ptr<sim::board> m_board;
};

} // namespace

std::unique_ptr<phys_memory> open_phys_memory()
{
    auto b = sim::board::current();
    // With dev_mem off in the board's configuration, opening fails with ENOENT, as if the memory
    // device were absent.
    if (!b->config().dev_mem) {
        errno = ENOENT;
        return nullptr;
    }
    return std::make_unique<sim_memory>(std::move(b));
}

} // namespace camhead
