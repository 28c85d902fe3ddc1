/*
 * Records what the program writes to the tally lamp's register word: the latest value, and a
 * history capped at 100000 entries. Each access goes through one lock. install_lamp hooks that
 * word only when the board has the "ndi_regs" device.
 */
#include "camhead/sim/lamp_model.h"

#include "models.h"

namespace camhead::sim {

uint32_t lamp_model::value() const
{
    std::lock_guard lock(m_lock);
    return m_value;
}

std::vector<uint32_t> lamp_model::writes() const
{
    std::lock_guard lock(m_lock);
    return m_writes;
}

void lamp_model::clear()
{
    std::lock_guard lock(m_lock);
    m_writes.clear();
}

void lamp_model::written(uint32_t value)
{
    std::lock_guard lock(m_lock);
    m_value = value;
    if (m_writes.size() < 100000)  // a bounded history
        m_writes.push_back(value);
}

void install_lamp(board& b)
{
    auto regs = b.uio("ndi_regs");
    if (!regs)
        return;
    auto lamp = std::make_shared<lamp_model>();
    // The hook holds only a weak pointer, so once the lamp model is gone a write to the word is
    // ignored.
    std::weak_ptr<lamp_model> weak = lamp;
    regs->regs.on_write(lamp_model::word, 1, [weak](uint32_t, uint32_t value) {
        if (auto l = weak.lock())
            l->written(value);
    });
    b.attach_model(lamp);
}

} // namespace camhead::sim
