#pragma once
// A queue between two threads of the capture pipeline: it never makes the producer wait. After an
// append it keeps at most three entries, dropping the oldest and printing the queue's drop
// character for each. A null entry is the stop marker for the thread that reads it.
#include "debug.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

template <class T>
class frame_queue {
public:
    using entry = std::shared_ptr<T>;
    static constexpr size_t depth = 3;

    // A closed queue refuses entries (they are dropped uncounted) but lets stop markers through.
    frame_queue(char dropped, bool open) : m_dropped_char(dropped), m_open(open) {}
    frame_queue(const frame_queue&) = delete;
    frame_queue& operator=(const frame_queue&) = delete;

    void open()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
    }

    // Appends `e` (printing `added` at debug level above 4); false when the queue is closed.
    bool push(entry e, char added)
    {
        {
            std::lock_guard lock(m_lock);
            if (!m_open)
                return false;
            debug_char(4, added);
            m_entries.push_back(std::move(e));
            while (m_entries.size() > depth) {
                m_entries.pop_front();
                m_dropped.fetch_add(1);
                debug_char(1, m_dropped_char);
            }
        }
        m_ready.notify_one();
        return true;
    }

    // Appends a stop marker, dropping nothing. With `then` the next queue's marker is appended
    // before this queue's lock is let go, so a reader of either sees both markers in one order.
    void push_stop(char added, frame_queue* then = nullptr, char then_added = 0)
    {
        {
            std::lock_guard lock(m_lock);
            debug_char(4, added);
            m_entries.push_back(nullptr);
            m_ready.notify_one();
            if (then)
                then->push_stop(then_added);
        }
    }

    // The oldest entry; waits while there is none.
    entry pop()
    {
        std::unique_lock lock(m_lock);
        m_ready.wait(lock, [this] { return !m_entries.empty(); });
        entry e = std::move(m_entries.front());
        m_entries.pop_front();
        return e;
    }

    uint64_t dropped() const { return m_dropped.load(); }
    size_t size() const
    {
        std::lock_guard lock(m_lock);
        return m_entries.size();
    }

private:
    const char m_dropped_char;
    mutable std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<entry> m_entries;
    bool m_open;
    std::atomic<uint64_t> m_dropped{0};
};
