/*
 * Counts raised interrupts under one lock. raise adds one to a pending count and to a running
 * total, then wakes every waiter. wait blocks until something is pending, or returns -1 once the
 * timeout passes. Otherwise it clears the pending count and returns the total cut to 31 bits. The
 * enabled flag is only stored and reported.
 */
#include "camhead/sim/irq_line.h"

#include <chrono>

namespace camhead::sim {

void irq_line::raise()
{
    {
        std::lock_guard lock(m_lock);
        ++m_pending;
        ++m_total;
    }
    m_raised.notify_all();
}

int irq_line::wait(const timeval* timeout)
{
    std::unique_lock lock(m_lock);
    const auto ready = [this] { return m_pending > 0; };
    if (!timeout) {
        m_raised.wait(lock, ready);
    } else {
        const auto span = std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec);
        if (!m_raised.wait_for(lock, span, ready))
            return -1;
    }
    // Several raises that come before one wait are folded into a single wake-up; the returned
    // total still counts each of them.
    m_pending = 0;
    return static_cast<int>(m_total & 0x7fffffff);
}

void irq_line::set_enabled(bool on)
{
    std::lock_guard lock(m_lock);
    m_enabled = on;
}

bool irq_line::enabled() const
{
    std::lock_guard lock(m_lock);
    return m_enabled;
}

uint32_t irq_line::pending() const
{
    std::lock_guard lock(m_lock);
    return m_pending;
}

} // namespace camhead::sim
