#pragma once
// Cuts a byte stream that arrives in arbitrary pieces (a serial line, a stream socket) into packets
// that each end with a delimiter byte, and keeps up to three finished packets for a reader.
#include <array>
#include <cstddef>
#include <cstdint>

class packet_splitter {
public:
    static constexpr size_t packet_size = 200;  // the longest packet, delimiter included

    // A delimiter outside 0..255 never matches.
    explicit packet_splitter(int delimiter) { reset(delimiter); }

    // Forgets every packet, the unfinished one and the counts.
    void reset(int delimiter);
    // The next piece of the stream.
    void feed(const uint8_t* bytes, size_t count);
    // Copies the oldest packet to `destination` (room for `capacity` bytes) and its length to
    // `length`. Result: the number of packets that were waiting (1..3), 0 when none, -1 when the
    // packet does not fit (it stays waiting).
    int pop(uint8_t* destination, size_t capacity, size_t& length);

    // Finished packets dropped because three were already waiting.
    unsigned dropped_full() const { return m_dropped_full; }
    // Packets longer than packet_size, discarded up to their delimiter.
    unsigned dropped_overlong() const { return m_dropped_overlong; }

private:
    static constexpr unsigned slots = 4;  // one always free: at most three wait

    void finish(const uint8_t* tail, size_t count);

    int m_delimiter = -1;
    size_t m_partial_length = 0;
    std::array<uint8_t, packet_size> m_partial{};
    // An overlong packet is being skipped: bytes are dropped up to and including its delimiter.
    bool m_discarding = false;
    unsigned m_write = 0, m_read = 0;
    std::array<std::array<uint8_t, packet_size>, slots> m_slots{};
    std::array<size_t, slots> m_lengths{};
    unsigned m_dropped_full = 0, m_dropped_overlong = 0;
};
