// camhead's UIO interface over the simulated devices.
#include "camhead/sim/board.h"
#include "camhead/uio.h"

#include <cerrno>

namespace camhead {
namespace {

// Each device shows exactly one map, map 0, backed by the model's registers. Until open()
// succeeds, reads give 0, writes are dropped and the interrupt calls return -1.
class sim_uio_device final : public uio_device {
public:
    explicit sim_uio_device(std::shared_ptr<sim::uio_model> m) : m_model(std::move(m)) {}
    ~sim_uio_device() override
    {
        // closed() is sent only by a handle that opened the model, so each opened() call is
        // matched by one closed() call.
        if (m_open)
            m_model->closed();
    }

    const std::string& name() const override { return m_model->desc.name; }
    // The name comes from the model's node index, so index 0 gives "uio0".
    std::string devname() const override { return "uio" + std::to_string(m_model->node_index); }
    int map_count() const override { return 1; }
    uint32_t map_addr(int map) const override { return map == 0 ? m_model->desc.map_addr : 0; }
    uint32_t map_size(int map) const override { return map == 0 ? m_model->desc.map_size : 0; }
    uint32_t map_offset(int) const override { return 0; }

    int open() override
    {
        // Opening fails with EACCES when the descriptor marks the device as not openable. Repeated
        // opens send opened() only once.
        if (!m_model->desc.openable) {
            errno = EACCES;
            return -1;
        }
        if (!m_open)
            m_model->opened();
        m_open = true;
        return 0;
    }

    uint32_t read32(int map, uint32_t offset) override { return usable(map) ? m_model->regs.read32(offset) : 0; }
    void write32(int map, uint32_t offset, uint32_t value) override
    {
        if (usable(map))
            m_model->regs.write32(offset, value);
    }
    uint8_t read8(int map, uint32_t offset) override { return usable(map) ? m_model->regs.read8(offset) : 0; }
    void write8(int map, uint32_t offset, uint8_t value) override
    {
        if (usable(map))
            m_model->regs.write8(offset, value);
    }

    int enable_irq() override { return set_irq(true); }
    int disable_irq() override { return set_irq(false); }
    // Returns the model's wait result. The board tests show this is the running total of
    // interrupts raised so far, or -1 on timeout.
    int irqwait_timeout(const timeval* timeout) override { return m_open ? m_model->irq.wait(timeout) : -1; }

private:
    bool usable(int map) const { return m_open && map == 0; }
    int set_irq(bool on)
    {
        if (!m_open)
            return -1;
        m_model->irq.set_enabled(on);
        return 0;
    }

    std::shared_ptr<sim::uio_model> m_model;
    bool m_open = false;
};

} // namespace

// Returns null when the current board has no model of that name.
std::unique_ptr<uio_device> uio_find_by_uio_name(const std::string& name)
{
    auto model = sim::board::current()->uio(name);
    if (!model)
        return nullptr;
    return std::make_unique<sim_uio_device>(std::move(model));
}

} // namespace camhead
