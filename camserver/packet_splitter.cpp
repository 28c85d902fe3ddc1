#include "packet_splitter.h"

#include <algorithm>
#include <cstring>

void packet_splitter::reset(int delimiter)
{
    m_delimiter = delimiter;
    m_write = m_read = 0;
    for (auto& slot : m_slots)
        slot.fill(0);
    m_lengths.fill(0);
    m_partial.fill(0);
    m_partial_length = 0;
    m_discarding = false;
    m_dropped_full = m_dropped_overlong = 0;
}

void packet_splitter::feed(const uint8_t* bytes, size_t count)
{
    if (!bytes)
        return;
    const bool can_match = m_delimiter >= 0 && m_delimiter <= 255;
    size_t position = 0;
    while (position < count) {
        const uint8_t* start = bytes + position;
        const uint8_t* end = bytes + count;
        const uint8_t* found = can_match ? std::find(start, end, static_cast<uint8_t>(m_delimiter)) : end;
        if (found == end) {
            // No delimiter in the rest: it continues the unfinished packet, unless that grows too long,
            // in which case the whole packet is skipped up to its delimiter in a later piece.
            const size_t rest = count - position;
            if (m_discarding)
                return;
            if (m_partial_length + rest <= packet_size) {
                std::memcpy(m_partial.data() + m_partial_length, start, rest);
                m_partial_length += rest;
            } else {
                m_partial_length = 0;
                m_discarding = true;
                ++m_dropped_overlong;
            }
            return;
        }
        const size_t piece = static_cast<size_t>(found - start) + 1;
        if (m_discarding)
            m_discarding = false;  // the skipped packet ends here
        else if (m_partial_length + piece > packet_size)
            ++m_dropped_overlong;
        else
            finish(start, piece);
        m_partial_length = 0;
        position += piece;
    }
}

void packet_splitter::finish(const uint8_t* tail, size_t count)
{
    const unsigned next = (m_write + 1) % slots;
    if (next == m_read) {
        // Three are waiting: the newest goes, so that the ring never reads as empty when full.
        ++m_dropped_full;
        return;
    }
    auto& slot = m_slots[m_write];
    std::memcpy(slot.data(), m_partial.data(), m_partial_length);
    std::memcpy(slot.data() + m_partial_length, tail, count);
    m_lengths[m_write] = m_partial_length + count;
    m_write = next;
}

int packet_splitter::pop(uint8_t* destination, size_t capacity, size_t& length)
{
    if (m_read == m_write)
        return 0;
    const size_t n = m_lengths[m_read];
    if (!destination || capacity < n)
        return -1;
    std::memcpy(destination, m_slots[m_read].data(), n);
    length = n;
    const int waiting = static_cast<int>((m_write + slots - m_read) % slots);
    m_read = (m_read + 1) % slots;
    return waiting;
}
