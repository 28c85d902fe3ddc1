/*
 * Implements a 64-slot ring that always leaves one slot empty, so read equal to write means empty
 * and 63 waiting means full. A push onto a full ring discards the oldest entry. pop_collapsed uses
 * last_one_wins to merge a run of repeats at the front into its newest.
 */
#include "ptz_command.h"

bool last_one_wins(int32_t code)
{
    switch (code) {
    case 0:
    case 0x100: case 0x102: case 0x104: case 0x106:              // NDI pan-tilt speed and position
    case 0x110: case 0x111: case 0x112: case 0x113: case 0x114:  // drives and stop
    case 0x115: case 0x116: case 0x117: case 0x118: case 0x11B:  // (targets of 0x11B are absolute)
    case 0x2110: case 0x2111: case 0x2112: case 0x2113: case 0x2114:
    case 0x2115: case 0x2116: case 0x2117: case 0x2118: case 0x211B:
    case 0x120: case 0x121: case 0x122: case 0x126:              // zoom stop, drive, absolute
    case 0x200: case 0x202: case 0x204:
    case 0x130: case 0x131: case 0x132: case 0x133:              // focus
    case 0x140: case 0x141:                                      // exposure
    case 0x300: case 0x302: case 0x304: case 0x306: case 0x308:  // white balance
    case 0x400: case 0x402: case 0x404: case 0x500: case 0x502:
    case 0x700:                                                  // flip
    case 0x2001:                                                 // tally
    case 0x200E: case 0x200F: case 0x2010:                       // reversal, ramp
    case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015:
        return true;
    default:
        return false;
    }
}

void ptz_command_queue::clear()
{
    m_slots.fill({});
    m_read = m_write = 0;
}

void ptz_command_queue::push(const ptz_command& entry)
{
    // Advancing read first drops the oldest entry and keeps the empty slot: read 5, write 4
    // becomes read 6, write 5.
    if (full())
        m_read = (m_read + 1) % slots;
    m_slots[m_write] = entry;
    m_write = (m_write + 1) % slots;
}

void ptz_command_queue::pop(ptz_command& out)
{
    out = m_slots[m_read];
    m_read = (m_read + 1) % slots;
}

int ptz_command_queue::back(ptz_command& out) const
{
    if (empty())
        return -1;
    // Adding slots avoids a negative index, so write 0 reads slot 63.
    out = m_slots[(m_write + slots - 1) % slots];
    return 0;
}

void pop_collapsed(ptz_command_queue& queue, ptz_command& out)
{
    queue.pop(out);
    ptz_command next;
    // Only an unbroken run at the front merges: 0x110, 0x110, 0x120 yields the second 0x110 and
    // leaves 0x120 waiting.
    while (last_one_wins(out.code) && !queue.empty() && (queue.front(next), next.code == out.code))
        queue.pop(out);
}
