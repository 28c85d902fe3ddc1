#pragma once
// The interrupt of one simulated UIO device. An event raised while nobody waits stays pending until
// a wait takes it, so no interrupt is lost between a program's waits.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/time.h>

namespace camhead::sim {

class irq_line {
public:
    // One interrupt event (from a model's thread).
    void raise();
    // Waits for an event (a null time-out waits for ever) and takes every pending one. Result: the
    // total number of events so far, or -1 on time-out.
    int wait(const timeval* timeout);

    void set_enabled(bool on);
    bool enabled() const;
    uint32_t pending() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_raised;
    uint32_t m_pending = 0;
    uint32_t m_total = 0;
    bool m_enabled = false;
};

} // namespace camhead::sim
