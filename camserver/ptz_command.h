#pragma once
// One PTZ command and the bounded queue that carries every command to thread "queuePTZ". The queue
// holds no lock of its own: its users hold ptz's queue mutex around every operation.
#include <array>
#include <cstdint>

struct ptz_command {
    int32_t code = 0;  // 0 does nothing, -1 ends the consumer
    float arg1 = 0;
    float arg2 = 0;
};

// True for codes where a newer entry makes an older waiting one of the same code pointless (moves,
// speeds, stops, modes): a run of them may collapse to its newest. Preset stores and recalls, relative
// moves, key presses and one-shot actions are never collapsed: each one was answered as done.
bool last_one_wins(int32_t code);

class ptz_command_queue;

// Takes the oldest entry; a run of waiting entries with its code then collapses to the newest of
// them when last_one_wins. The queue is not empty.
void pop_collapsed(ptz_command_queue& queue, ptz_command& out);

class ptz_command_queue {
public:
    static constexpr int slots = 64;  // at most 63 wait

    void clear();
    bool empty() const { return m_read == m_write; }
    int size() const { return (m_write - m_read + slots) % slots; }
    bool full() const { return size() == slots - 1; }
    // When full, the oldest waiting entry is dropped first.
    void push(const ptz_command& entry);
    void front(ptz_command& out) const { out = m_slots[m_read]; }  // not empty
    void pop(ptz_command& out);                                     // not empty
    int back(ptz_command& out) const;                               // 0, or -1 when empty
    int read_index() const { return m_read; }

private:
    std::array<ptz_command, slots> m_slots{};
    int32_t m_write = 0;
    int32_t m_read = 0;
};
