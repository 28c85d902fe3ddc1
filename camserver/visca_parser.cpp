// The VISCA command parser: one message becomes one queued command, an inquiry number, or a refusal.
#include "debug.h"
#include "ptz.h"

#include <cstdio>
#include <initializer_list>

namespace {

// Speed bytes above 24 end the message with nothing queued. The same value stands in for a stored
// preset speed outside 1..24, and the 11 04 08 row writes it into every preset.
constexpr int max_speed = 24;
// Used only in the debug lines that print the limits; the refusal itself comes from
// in_position_area.
constexpr int32_t reported_margin = 8533;

// The view of one message with the rules every row shares.
struct message {
    // Points at the whole message from the address byte on; the view does not own it, and n is its
    // length.
    const uint8_t* b;
    size_t n;

    // Gives 0 past the end, so nibbles read on a short message get zeros instead of bytes beyond
    // it.
    uint8_t at(size_t i) const { return i < n ? b[i] : 0; }
    // Exactly `length` bytes with the terminator last.
    bool sized(size_t length) const { return n == length && b[length - 1] == 0xFF; }
    // Exactly `length` bytes, the terminator last, and these bytes from byte `from` on.
    bool is(size_t length, size_t from, std::initializer_list<uint8_t> bytes) const
    {
        // The length is checked first, and the second test keeps the compared bytes within the n
        // bytes.
        if (!sized(length) || from + bytes.size() > n)
            return false;
        size_t i = from;
        for (uint8_t v : bytes)
            if (b[i++] != v)
                return false;
        return true;
    }
    // Four nibble bytes 0p 0q 0r 0s from byte i as a signed 16-bit value (p carries the sign).
    int32_t nibbles(size_t i) const
    {
        // Only the low nibble of each byte counts. For example, 00 01 00 00 gives 0x0100 = 256,
        // and 0F 0F 0F 00 gives 0xFFF0, which is -16.
        const uint16_t v = static_cast<uint16_t>((at(i) & 0xF) << 12 | (at(i + 1) & 0xF) << 8 |
                                                 (at(i + 2) & 0xF) << 4 | (at(i + 3) & 0xF));
        return static_cast<int16_t>(v);
    }
};

// The direction bytes of a drive row, by (horizontal, vertical).
int drive_code(uint8_t h, uint8_t v)
{
    // Rows follow h and columns follow v. For example, h=2 (right) with v=1 (up) gives 0x117. h=3
    // with v=3 gives 0x118, which the drive row treats as stop.
    static const int codes[3][3] = {
        // v = 1 (up), 2 (down), 3 (none)
        {0x116, 0x114, 0x112},  // h = 1 (left)
        {0x117, 0x115, 0x113},  // h = 2 (right)
        {0x110, 0x111, 0x118},  // h = 3 (none)
    };
    // Direction bytes outside 1..3 give -1, and the caller rejects the message.
    if (h < 1 || h > 3 || v < 1 || v > 3)
        return -1;
    return codes[h - 1][v - 1];
}

} // namespace

// The result is accepted, refused, rejected or an inquiry number. accepted and reject() push
// exactly one entry; refused, `ends` and an inquiry number push nothing. `mode` is the expected
// address, so the first byte must be 0x80|mode.
unsigned ptz::parse_visca(const uint8_t* bytes, size_t length, int mode)
{
    using namespace visca_result;
    // A bad mode returns at once, before any entry could be queued.
    if (mode < 1 || mode > 7)
        return rejected;

    const message m{bytes, length};
    ptz_command cmd;
    // The common ends: queue the entry (code 0 for a rejected message) and give the result.
    const auto queue = [&](unsigned result) {
        push_command(cmd);
        return result;
    };
    const auto accept = [&](int32_t code, float a1 = 0, float a2 = 0) {
        cmd = {code, a1, a2};
        return queue(accepted);
    };
    const auto reject = [&] {
        cmd = {};
        return queue(rejected);
    };
    // `ends` has the same value as a rejection, so the caller answers both with the same error.
    // The difference is that nothing is queued here.
    const unsigned ends = rejected;  // out of range: nothing queued

    // Mode 1 needs a first byte of 0x81. Since length is at least 3, b[0] and b[1] can be read
    // directly.
    if (length < 3 || m.b[0] != (0x80 | mode))
        return reject();
    const uint8_t category = m.b[1];

    if (category == 0x01) {
        const uint8_t group = m.at(2), item = m.at(3);
        if (group == 0x06) {
            // 81 01 06 01 VV WW HH VV FF, nine bytes. Item 0x09 is the same row with 0x2000 added
            // to every code it queues.
            if ((item == 0x01 || item == 0x09) && m.sized(9)) {
                const uint8_t vv = m.b[4], ww = m.b[5];
                const int code = drive_code(m.b[6], m.b[7]);
                if (code < 0)
                    return reject();
                const int32_t free_mode = item == 0x09 ? 0x2000 : 0;
                // Stop is accepted whatever the speed bytes hold.
                if (code == 0x118)
                    return accept(free_mode + 0x118);
                if (vv > max_speed || ww > max_speed)
                    return ends;
                // Zero speeds in a moving direction are queued as stop, not as a move.
                if (vv == 0 && ww == 0)
                    return accept(free_mode + 0x118);
                return accept(free_mode + code, vv, ww);
            }
            // Fifteen bytes: speeds at 4 and 5, pan nibbles at 6..9, tilt nibbles at 10..13. Item
            // 0x03 is relative, and 0x02 and 0x09 are absolute.
            if ((item == 0x02 || item == 0x03 || item == 0x09) && m.sized(15)) {
                Stepper& s = *m_stepper;
                const uint8_t vv = m.b[4], ww = m.b[5];
                const int32_t code = item == 0x09 ? 0x211B : 0x11B;
                // Speeds 0 stop the head: refused only while the limit search still runs.
                if (vv == 0 && ww == 0 && s.m_limit_state != -1)
                    return accept(code == 0x211B ? 0x2118 : 0x118);
                // A move is refused unless m_limit_state is 1; a refusal queues nothing and writes
                // no target.
                if (s.m_limit_state != 1)
                    return refused;
                if (vv > max_speed || ww > max_speed)
                    return ends;
                // Each unit is 256 motor steps. For example, pan nibbles 00 00 01 00 give p=256
                // and an offset of 65536.
                const int32_t p = m.nibbles(6), t = m.nibbles(10);
                debug_print(4, "ABS : PAN(%X, %d) / TILT(%X, %d)\n", p * 256, p, t * 256, t);
                // The targets are written only for an accepted move: a waiting move runs on them.
                int64_t pan = int64_t(p) * 256, tilt = int64_t(t) * 256;
                // Relative targets add the actual positions, with motor 1 for pan and motor 0 for
                // tilt.
                if (item == 0x03) {
                    pan += actual(1);
                    tilt += actual(0);
                    debug_print(4, "Go to RELATIVE PAN  Pos %lld\n", static_cast<long long>(pan));
                    debug_print(4, "Go to RELATIVE TILT Pos %lld\n", static_cast<long long>(tilt));
                } else {
                    pan += s.m_pan_center;
                    tilt += s.m_tilt_center;
                    debug_print(4, "Go to ABSOLUTE PAN  Pos %lld\n", static_cast<long long>(pan));
                    debug_print(4, "Go to ABSOLUTE TILT Pos %lld\n", static_cast<long long>(tilt));
                }
                // An out-of-area target returns before set_position_target, so the previous target
                // stays in place.
                if (!s.in_position_area(pan, tilt)) {
                    debug_print(4, "PTZ_LIMIT_OFFSET %d\n", reported_margin);
                    debug_print(4, "up_limit    %d\t%d\n", s.m_tilt_up_limit, s.m_tilt_up_limit - reported_margin);
                    debug_print(4, "down_limit  %d\t%d\n", s.m_tilt_down_limit, s.m_tilt_down_limit + reported_margin);
                    debug_print(4, "right_limit %d\t%d\n", s.m_pan_right_limit, s.m_pan_right_limit - reported_margin);
                    debug_print(4, "left_limit  %d\t%d\n", s.m_pan_left_limit, s.m_pan_left_limit + reported_margin);
                    return refused;  // answered with an error and never driven past a limit
                }
                // The target is stored before the entry is queued, so the command that runs finds
                // it ready.
                s.set_position_target(static_cast<int32_t>(pan), static_cast<int32_t>(tilt));
                cmd = {code, static_cast<float>(vv), static_cast<float>(ww)};
                return queue(accepted);
            }
            // 81 01 06 04 FF and 81 01 06 05 FF, where byte 3 is the item.
            if (m.is(5, 3, {0x04}))
                return accept(0x119);
            if (m.is(5, 3, {0x05}))
                return accept(0x11A);
            if (m.is(6, 3, {0x06, 0x02}) || m.is(6, 3, {0x06, 0x03}))
                return accept(0x2003);
            if (m.is(6, 3, {0x06, 0x10}))
                return accept(0x2002);
            // A high nibble set in byte 4 rejects the row. Values 8..15 end it with nothing
            // queued.
            if (item == 0x31 && m.sized(6)) {
                const uint8_t p = m.b[4];
                if (p & 0xF0)
                    return reject();
                return p > 7 ? ends : accept(0x2010, p);
            }
            return reject();
        }
        if (group == 0x04) {
            // Six-byte 04 rows keep their value in byte 4, split into the nibbles hi and lo.
            if (m.sized(6)) {
                const uint8_t v = m.b[4], hi = v >> 4, lo = v & 0xF;
                switch (item) {
                case 0x00:  // power
                    if (hi)
                        return reject();
                    // Values 0x00, 0x01 and 0x04..0x0F end the row; only 2 and 3 are queued.
                    return (v == 2 || v == 3) ? accept(0x2000, v) : ends;
                case 0x07:  // zoom
                    if (v == 0x00)
                        return accept(0x120);
                    if (v == 0x02 || v == 0x03)
                        return accept(v == 0x02 ? 0x121 : 0x122, 4);
                    if (hi == 2 || hi == 3)
                        return lo > 7 ? ends : accept(hi == 2 ? 0x121 : 0x122, lo);
                    return reject();
                case 0x08:  // focus
                    if (v == 0x00)
                        return accept(0x132);
                    if (v == 0x02)
                        return accept(0x132, 32, 32);
                    if (v == 0x03)
                        return accept(0x132, 48, 48);
                    // a2 holds both the direction and the speed. For example, 0x25 gives a1=5 and
                    // a2=0x25.
                    if (hi == 2 || hi == 3)
                        return lo > 7 ? ends : accept(0x133, lo, (hi == 2 ? 0x20 : 0x30) + lo);
                    return reject();
                case 0x0B:  // iris
                    if (v == 0x00)
                        return accept(0x140);
                    if (v == 0x02 || v == 0x03)
                        return accept(0x141, v == 0x02 ? 83 : 85, v == 0x02 ? 83 : 85);
                    return reject();
                case 0x33:
                case 0x3A:
                    return v == 0x02 ? accept(0) : reject();
                case 0x35: {  // white balance
                    if (hi)
                        return reject();
                    // Values 4 and 5 share code 0x2015 and differ only in a1.
                    static const int32_t wb[] = {0x2011, 0x2012, 0x2013, 0x2014, 0x2015, 0x2015};
                    return v > 5 ? ends : accept(wb[v], v);
                }
                case 0x38:
                    if (v == 0x02 || v == 0x10)
                        return accept(0x130);
                    return v == 0x03 ? accept(0x131) : reject();
                case 0x39:
                    if (v == 0x00)
                        return accept(0x140);
                    if (v == 0x03)
                        return accept(0x141);
                    return (v == 0x0A || v == 0x0B) ? accept(0) : reject();
                default:
                    return reject();
                }
            }
            // Byte 4 is the kind (0 reset, 1 set, 2 recall) and byte 5 is the preset, 0..9.
            if (item == 0x3F && m.sized(7)) {
                const uint8_t kind = m.b[4], p = m.b[5];
                if (kind <= 0x02) {
                    if (p > 9)
                        return ends;
                    if (kind == 0x00)
                        return accept(0x125, p);
                    if (kind == 0x01)
                        return accept(0x123, p);
                    // The recall speed comes from the preset's stored speed. A stored value of 0
                    // or above 24 is replaced by 24.
                    const uint8_t speed = m_presets[p][1];
                    return accept(0x124, p, (speed >= 1 && speed <= max_speed) ? speed : max_speed);
                }
                // Kinds 0x22..0x25 with 7F map in order to 0x200A..0x200D. For example, 0x23 gives
                // x=3 and code 0x200B.
                if ((kind >> 4) == 2 && p == 0x7F) {
                    const int x = kind & 0xF;
                    return (x >= 2 && x <= 5) ? accept(0x200A + (x - 2), x) : ends;
                }
                return reject();
            }
            if (item == 0x47 && m.sized(9)) {
                const int32_t value = m.nibbles(4);
                // The value is signed, so a first nibble of 8 or more makes it negative, and it
                // ends the row like any value above 0x4000.
                return (value < 0 || value > 0x4000) ? ends : accept(0x126, static_cast<float>(value));
            }
            if (item == 0x48 && m.sized(9)) {
                // Each of bytes 4..7 must be a single nibble.
                for (size_t i = 4; i < 8; ++i)
                    if (m.b[i] > 0x0F)
                        return reject();
                return accept(0);
            }
            if (m.is(9, 3, {0x4B, 0x00, 0x00}))
                return accept(0);
            return reject();
        }
        // Eight bytes of the form 81 01 7E 01 kind a v FF.
        if (group == 0x7E && m.sized(8) && m.b[3] == 0x01) {
            const uint8_t kind = m.b[4], a = m.b[5], v = m.b[6];
            if (kind == 0x02) {
                if (a == 0x00 && v == 0x01)
                    return accept(0x2008);
                // Values 2..5 map to codes 0x2004..0x2007.
                if (a == 0x30 && v >= 0x02 && v <= 0x05)
                    return accept(0x2004 + (v - 2));
                return reject();
            }
            if ((kind == 0x06 || kind == 0x09 || kind == 0x0A) && a == 0x00) {
                if (v & 0xF0)
                    return reject();
                if (kind == 0x0A)
                    return (v == 2 || v == 3) ? accept(0x2001, v == 2 ? 1 : 0) : ends;
                return v <= 1 ? accept(kind == 0x06 ? 0x200E : 0x200F, v) : ends;
            }
            if (kind == 0x0B) {
                if (a & 0xF0)
                    return reject();
                if (a > 9 || v > max_speed)
                    return ends;
                // Stored here and read back by the recall row. The a ≤ 9 test keeps the index
                // within the presets that row uses.
                m_presets[a][1] = v;
                return accept(0);
            }
            return reject();
        }
        return reject();
    }

    if (category == 0x11) {
        if (m.is(6, 2, {0x04, 0x08})) {
            // Puts every preset's recall speed back to 24.
            for (auto& preset : m_presets)
                preset[1] = max_speed;
            return accept(0);
        }
        if (m.is(6, 2, {0x04, 0x07}) && (m.b[4] >> 4) == 4) {
            const int p = m.b[4] & 0xF;
            debug_print(4, "VISCA_PTZ_ZOOM_DIRECTION %d\n", p);
            return p <= 1 ? accept(0x128, p) : ends;
        }
        if (m.is(10, 2, {0x04, 0x47})) {
            // The high nibble of byte 4 picks the kind and the low nibble is the speed. The value
            // comes from bytes 5..8.
            const int kind = m.b[4] >> 4, t = m.b[4] & 0xF;
            const int32_t value = m.nibbles(5);
            if (kind == 1) {
                debug_print(4, "VISCA_PTZ_ZOOM_TORQUE %d\n", value);
                return (value < 0 || value > 1000) ? ends : accept(0x127, static_cast<float>(value));
            }
            if (kind == 2) {
                debug_print(4, "VISCA_PTZ_ZOOM_ABSOLUTE_POS %d, SPEED %d\n", value, t);
                return (value < 0 || value > 0x4000 || t > 7) ? ends : accept(0x126, static_cast<float>(value), t);
            }
            if (kind == 3) {
                debug_print(4, "VISCA_PTZ_ZOOM_RELATIVE_POS %d, SPEED %d\n", value, t);
                // A relative zoom checks only its speed; the signed value passes unchecked.
                return t > 7 ? ends : accept(0x129, static_cast<float>(value), t);
            }
            return reject();
        }
        if (m.is(5, 2, {0x06, 0x05})) {
            // The reset is done here: the zoom servo and its range search start again, else the
            // multi-port device is probed; when neither answers the reset has failed.
            if (!m_stepper->restart_zoom_servo() && !m_stepper->probe_multiport())
                return ends;
            return accept(0x12A);
        }
        return reject();
    }

    if (category == 0x09 || category == 0x19 || category == 0x29) {
        struct inquiry {
            unsigned number;
            uint8_t category;
            std::initializer_list<uint8_t> bytes;  // from byte 2
        };
        // Each entry matches address, category, its bytes from byte 2 and FF, which is bytes+3 in
        // all. For example, the 7 entry matches 81 09 06 12 FF.
        static const inquiry inquiries[] = {
            {7, 0x09, {0x06, 0x12}},        {8, 0x09, {0x04, 0x47}},        {9, 0x09, {0x04, 0x00}},
            {12, 0x09, {0x00, 0x02}},       {13, 0x09, {0x06, 0x23}},       {14, 0x09, {0x06, 0x24}},
            {15, 0x09, {0x7E, 0x01, 0x0A}}, {16, 0x09, {0x7E, 0x01, 0x06}}, {17, 0x09, {0x7E, 0x01, 0x09}},
            {18, 0x09, {0x06, 0x31}},       {19, 0x29, {0x04, 0x50}},       {20, 0x19, {0x04, 0x50}},
            {21, 0x09, {0x04, 0x35}},       {22, 0x09, {0x04, 0x38}},       {23, 0x09, {0x04, 0x39}},
            {24, 0x09, {0x7E, 0x7E, 0x00}}, {25, 0x09, {0x7E, 0x7E, 0x01}},
        };
        for (const inquiry& q : inquiries) {
            if (category != q.category || !m.is(q.bytes.size() + 3, 2, q.bytes))
                continue;
            // The zoom position inquiry is refused while the servo is in use but not yet ready.
            if (q.number == 8 && m_stepper->m_zoom_servo && !m_stepper->m_zoom_ready)
                return refused;
            // The power inquiry answers 9 in mode 1 and 10 in mode 2. In any other mode it is
            // rejected, which queues an empty entry.
            if (q.number == 9 && mode != 1)
                return mode == 2 ? 10 : reject();
            return q.number;
        }
        return reject();
    }
    return reject();
}

// position starts at 0. Whatever read_actual leaves in it is returned, and its status is not
// checked.
int32_t ptz::actual(int motor)
{
    int32_t position = 0;
    m_stepper->read_actual(motor, position);
    return position;
}
