/*
 * Drives the two motor channels of a TMC5041 over SPI. SPI opens and configures the device and
 * sends a buffer as a run of 5-byte datagrams, each closed by its own chip select, while TMC5041
 * builds register reads and writes on top of it. Each read or write is sent as two datagrams and
 * the answer is taken from the second, and registers the chip cannot read are answered from a
 * shadow of the last value written. Writes that move a motor or shape its ramp pass a motion gate
 * under m_motion_lock, which shut_motion, admit_last_move and seal_motion narrow step by step.
 * open and close hold m_device_lock exclusively, while transfers hold it shared.
 */
#include "tmc5041.h"

#include "debug.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr uint32_t spi_speed = 4000000;
constexpr int datagram = 5;

// Big-endian: the bytes 01 02 03 04 give 0x01020304.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The address byte comes first, then the value with its most significant byte first; callers set
// bit 7 of the address for a write.
void put_datagram(uint8_t* p, uint8_t address, uint32_t value)
{
    p[0] = address;
    p[1] = uint8_t(value >> 24);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 8);
    p[4] = uint8_t(value);
}

// Indexed by the bit of the status byte that each name stands for.
const char* const status_names[8] = {"RESET",          "DRIVER_ERROR",     "STALL_GUARD", "STAND_STILL",
                                     "VELOCITY_REACHED", "POSITION_REACHED", "STOP_L",      "STOP_R"};

// For example, status 0x09 gives "[RESET STAND_STILL]", and 0 gives "[]".
std::string status_text(uint8_t status)
{
    std::string s = "[";
    for (int bit = 0; bit < 8; ++bit)
        if (status & (1u << bit)) {
            if (s.size() > 1)
                s += ' ';
            s += status_names[bit];
        }
    return s + "]";
}

// A count of 32 is handled on its own because shifting 1u by 32 is undefined; a count of 4 gives
// 0xF.
uint32_t field_mask(int bit_count)
{
    return bit_count >= 32 ? 0xffffffffu : (1u << bit_count) - 1;
}

// The writes that start, steer or stop a motor's run, and of those the ones a stop makes (speed 0,
// velocity mode); the writes that shape a run's ramp.
constexpr uint32_t velocity_positive = 1;
// Compares against both motors' addresses of each listed register.
bool is_one_of(uint8_t address, std::initializer_list<tmc::reg> registers)
{
    for (int motor : {0, 1})
        for (tmc::reg r : registers)
            if (address == tmc::address(motor, r))
                return true;
    return false;
}
bool moves_a_motor(uint8_t address)
{
    return is_one_of(address, {tmc::RAMPMODE, tmc::VMAX, tmc::XTARGET});
}
bool shapes_a_ramp(uint8_t address)
{
    return is_one_of(address, {tmc::VSTART, tmc::A1, tmc::V1, tmc::AMAX, tmc::DMAX, tmc::D1, tmc::VSTOP});
}
// True for VMAX 0 or RAMPMODE velocity_positive on either motor; any other value of these
// registers moves a motor.
bool keeps_it_still(uint8_t address, uint32_t value)
{
    for (int motor : {0, 1})
        if ((address == tmc::address(motor, tmc::VMAX) && value == 0) ||
            (address == tmc::address(motor, tmc::RAMPMODE) && value == velocity_positive))
            return true;
    return false;
}

} // namespace

namespace tmc {

const std::array<uint8_t, 128>& access_table()
{
    // Built once on the first call. Addresses left out stay 0, so they are neither readable nor
    // writable, and read_register and write_register refuse them.
    static const std::array<uint8_t, 128> table = [] {
        std::array<uint8_t, 128> t{};
        for (int a : {0x00, 0x20, 0x21, 0x2D, 0x34, 0x40, 0x41, 0x4D, 0x54, 0x6C, 0x7C})
            t[a] = readable | writable;
        for (int a : {0x01, 0x04, 0x11, 0x19, 0x22, 0x35, 0x36, 0x42, 0x55, 0x56, 0x6A, 0x6B, 0x6F, 0x7A, 0x7B, 0x7F})
            t[a] = readable;
        // Each pair is an inclusive range of addresses.
        const int write_only[][2] = {{0x03, 0x03}, {0x05, 0x05}, {0x10, 0x10}, {0x18, 0x18}, {0x23, 0x28},
                                     {0x2A, 0x2C}, {0x30, 0x32}, {0x43, 0x48}, {0x4A, 0x4C}, {0x50, 0x52},
                                     {0x60, 0x69}, {0x6D, 0x6D}, {0x7D, 0x7D}};
        for (const auto& range : write_only)
            for (int a = range[0]; a <= range[1]; ++a)
                t[a] = writable;
        return t;
    }();
    return table;
}

const std::array<uint32_t, 128>& startup_table()
{
    // Entries not set here stay 0; write_registers sends every writable entry, zeros included.
    static const std::array<uint32_t, 128> table = [] {
        std::array<uint32_t, 128> t{};
        t[GCONF] = 0x308;
        t[0x10] = t[0x18] = 0x6087F;  // PWMCONF of both motors
        for (int motor = 0; motor < 2; ++motor) {
            // Returns a reference into t at this motor's address of r.
            auto at = [&](reg r) -> uint32_t& { return t[address(motor, r)]; };
            at(A1) = 1000;
            at(V1) = 1000;
            at(AMAX) = 16384;
            at(DMAX) = 16384;
            at(D1) = 1000;
            at(VSTOP) = 10;
            at(IHOLD_IRUN) = 0xF1703;
            at(VCOOLTHRS) = 0x7FFFF;
            at(VHIGH) = 0x7FFFF;
            at(SW_MODE) = 0x8AF;
        }
        // The chip's power-on microstep sine table (MSLUT 0..7, MSLUTSEL, MSLUTSTART).
        const uint32_t sine[] = {0xAAAAB554, 0x4A9554AA, 0x24492929, 0x10104222, 0xFBFFFFFF,
                                 0xB5BB777D, 0x49295556, 0x00404222, 0xFFFF8056, 0x00F70000};
        for (int i = 0; i < 10; ++i)
            t[0x60 + i] = sine[i];
        t[0x6C] = t[0x7C] = 0x1050F;  // CHOPCONF of both motors
        return t;
    }();
    return table;
}

} // namespace tmc

bool SPI::is_open() const
{
    std::shared_lock lock(m_device_lock);
    return m_device != nullptr;
}

int SPI::descriptor() const
{
    std::shared_lock lock(m_device_lock);
    return m_device ? m_device->descriptor() : -1;
}

bool SPI::open(const char* path)
{
    // close is called before the exclusive lock is taken because close takes the same lock itself.
    // Each later failure logs and returns false.
    close();
    std::unique_lock lock(m_device_lock);
    debug_print(4, "Device %s: open\n", path ? path : "NULL");
    m_path = path ? path : "";
    m_device = camhead::open_spi(m_path);
    if (!m_device) {
        debug_print(1, "Device %s: opening: %s\n", m_path.c_str(), std::strerror(errno));
        return false;
    }
    if (!m_device->set_mode(3)) {
        debug_print(1, "Device %s: Setting SPI mode 0x%02x: %s\n", m_path.c_str(), 3, std::strerror(errno));
        return false;
    }
    if (!m_device->set_bits_per_word(8)) {
        debug_print(1, "Device %s: Setting SPI bits to %d: %s\n", m_path.c_str(), 8, std::strerror(errno));
        return false;
    }
    if (!m_device->set_max_speed(spi_speed)) {
        debug_print(1, "Device %s: Setting SPI speed to %d: %s\n", m_path.c_str(), int(spi_speed),
                    std::strerror(errno));
        return false;
    }
    return true;
}

bool SPI::close()
{
    std::unique_lock lock(m_device_lock);
    if (m_device) {
        debug_print(4, "SPI Shutting down existing device with file descriptor %d\n", m_device->descriptor());
        m_device.reset();
    }
    return true;
}

bool SPI::transfer(const uint8_t* tx, uint8_t* rx, int length)
{
    // 10 bytes make two datagrams; a length of 7 or 0 is refused before the lock is taken.
    if (length <= 0 || length % datagram != 0) {
        debug_print(1, "SPI send/receive: length %d not a nonzero multiple of 5\n", length);
        return false;
    }
    // Shared, so transfers can run side by side, but never while open or close swaps m_device.
    std::shared_lock lock(m_device_lock);
    if (!m_device) {
        errno = EBADF;
        debug_print(1, "SPI send/receive: %s", std::strerror(errno));
        return false;
    }
    const int count = length / datagram;
    std::vector<camhead::spi_transfer> transfers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& t = transfers[static_cast<size_t>(i)];
        t.tx = tx + i * datagram;
        t.rx = rx + i * datagram;
        t.len = datagram;
        t.speed_hz = spi_speed;
        t.bits_per_word = 8;
        t.cs_change = i + 1 < count;  // the chip latches each datagram on the rising chip select
    }
    if (!m_device->transfer(transfers.data(), transfers.size())) {
        debug_print(1, "SPI send/receive: %s", std::strerror(errno));
        return false;
    }
    return true;
}

bool TMC5041::transfer(const uint8_t* tx, uint8_t* rx, int length)
{
    // The byte dump is built only when both this object's verbosity and the global level are high
    // enough.
    const bool bytes = m_verbosity >= 5 && debug_level > 4;
    std::string line;
    if (bytes) {
        char hex[8];
        line = "TX";
        for (int i = 0; i < length; ++i) {
            std::snprintf(hex, sizeof hex, " %02X", tx[i]);
            line += hex;
        }
    }
    const bool ok = SPI::transfer(tx, rx, length);
    if (bytes) {
        char hex[8];
        // The first byte received is the chip's status for the first datagram.
        line += " RX " + status_text(length > 0 ? rx[0] : 0);
        for (int i = 0; i < length; ++i) {
            std::snprintf(hex, sizeof hex, " %02X", rx[i]);
            line += hex;
        }
        debug_print(4, "%s   Return %s\n", line.c_str(), ok ? "true" : "false");
    }
    return ok;
}

void TMC5041::trace(const char* label, uint8_t address, uint32_t value, const char* note, int level)
{
    // Prints only when debug_level is above the message's own level.
    if (debug_level <= level)
        return;
    debug_print(level, "%s TMC5041@0x%04x = %d (0x%08x) %s%s%s%s", label, address, int32_t(value), value,
                status_text(m_last_status).c_str(), note ? " " : "", note ? note : "", note ? "\n" : "\n");
}

bool TMC5041::read_register(uint8_t address, uint32_t& value)
{
    // Masking to 7 bits drops the write flag and keeps the index within the 128-entry table.
    const uint8_t a = address & 0x7f;
    const uint8_t access = tmc::access_table()[a];
    if (access & tmc::readable) {
        // The read request goes out twice: the chip answers a read one datagram late, so the
        // status is rx[5] and the value rx[6..9].
        uint8_t tx[10] = {a, 0, 0, 0, 0, a, 0, 0, 0, 0}, rx[10] = {};
        if (!transfer(tx, rx, 10)) {
            trace("get", a, 0, "error", 1);
            return false;
        }
        value = be32(rx + 6);
        m_last_status = rx[5];
        if (m_verbosity >= 4)
            trace("get", a, value, nullptr, 4);
        return true;
    }
    // A write-only register answers with m_shadow, which only write_unchecked updates after a
    // write it has verified.
    if (access & tmc::writable) {
        value = m_shadow[a];
        if (m_verbosity >= 4)
            trace("get", a, value, "cached", 4);
        return true;
    }
    trace("get", a, 0, "error register is undefined", 1);
    return false;
}

bool TMC5041::write_register(uint8_t address, uint32_t value)
{
    const uint8_t a = address & 0x7f;
    if (!(tmc::access_table()[a] & tmc::writable)) {
        trace("SET", a, value, "error register not writeable", 1);
        return false;
    }
    // Writes that neither move a motor nor shape a ramp skip the gate and the lock.
    const bool moves = moves_a_motor(a);
    if (!moves && !shapes_a_ramp(a))
        return write_unchecked(a, value);
    std::lock_guard lock(m_motion_lock);
    bool passes = true;
    switch (m_motion_gate) {
    case motion_gate::open: break;
    // For example, VMAX 0 passes and VMAX 1000 is refused, while ramp-shaping writes always pass.
    case motion_gate::stops_only: passes = !moves || keeps_it_still(a, value); break;  // a stop shapes its ramp
    // Only the thread that last called admit_last_move may move or shape; every other thread is
    // refused.
    case motion_gate::last_move: passes = std::this_thread::get_id() == m_last_mover; break;
    case motion_gate::sealed: passes = false; break;
    }
    if (!passes) {
        trace("SET", a, value, "refused: the motors are stopped for good", 4);
        return false;
    }
    return write_unchecked(a, value);
}

// Narrows only the open gate, so it never loosens last_move or sealed.
void TMC5041::shut_motion()
{
    std::lock_guard lock(m_motion_lock);
    if (m_motion_gate == motion_gate::open)
        m_motion_gate = motion_gate::stops_only;
}

// Works from open, stops_only or last_move, and hands the gate to the calling thread; once sealed
// it always returns false.
bool TMC5041::admit_last_move()
{
    std::lock_guard lock(m_motion_lock);
    if (m_motion_gate == motion_gate::sealed)
        return false;
    m_motion_gate = motion_gate::last_move;
    m_last_mover = std::this_thread::get_id();
    return true;
}

void TMC5041::seal_motion()
{
    std::lock_guard lock(m_motion_lock);
    m_motion_gate = motion_gate::sealed;
}

bool TMC5041::write_unchecked(uint8_t a, uint32_t value)
{
    uint8_t tx[10] = {}, rx[10] = {};
    put_datagram(tx, a | 0x80, value);
    // The all-zero second datagram clocks out the chip's reply to the write, which must carry the
    // written value. On a mismatch, m_shadow and m_last_status are left unchanged.
    if (!transfer(tx, rx, 10) || be32(rx + 6) != value) {
        if (m_verbosity >= 4)
            trace("get", a, be32(rx + 6), "error", 4);
        return false;
    }
    m_last_status = rx[5];
    m_shadow[a] = value;
    if (m_verbosity >= 4)
        trace("SET", a, value, nullptr, 4);
    return true;
}

bool TMC5041::read_field(uint8_t address, uint32_t& value, int first_bit, int bit_count)
{
    uint32_t whole = 0;
    if (!read_register(address, whole))
        return false;
    // Whole 0x12345678 with first_bit 8 and count 8 gives 0x56; a first_bit of 32 or more gives 0.
    value = first_bit >= 32 ? 0 : (whole >> first_bit) & field_mask(bit_count);
    return true;
}

// Read, modify and write: for a write-only register the old bits come from the shadow.
bool TMC5041::write_field(uint8_t address, uint32_t value, int first_bit, int bit_count)
{
    uint32_t old = 0;
    if (!read_register(address, old))
        return false;
    // Old 0x00FF, value 1, first_bit 4, count 2 gives mask 0x30, shifted 0x10 and updated 0xDF.
    const uint32_t mask = first_bit >= 32 ? 0 : field_mask(bit_count) << first_bit;
    const uint32_t shifted = first_bit >= 32 ? 0 : value << first_bit;
    const uint32_t updated = (shifted & mask) | (old & ~mask);
    if (m_verbosity >= 4)
        debug_print(4, "M:    old %08x value %08x firstBit %d numBits %d mask %08x new %08x", old, value, first_bit,
                    bit_count, mask, updated);
    return write_register(address, updated);
}

// Each write's result is ignored, so refused or failed registers are skipped silently, gated ones
// included.
void TMC5041::write_registers(const std::array<uint32_t, 128>& values)
{
    for (int a = 0; a < 128; ++a)
        if (tmc::access_table()[a] & tmc::writable)
            write_register(static_cast<uint8_t>(a), values[a]);
}

bool TMC5041::handshake(int motor)
{
    // Writes two values into XACTUAL and reads each back in one 25-byte burst, so the motor's
    // position register is left holding the second value.
    const uint8_t x = tmc::address(motor, tmc::XACTUAL);
    constexpr uint32_t first = 0x12345678, second = 0x0badcafe, filler = 0x5a5a5a5a;
    uint8_t tx[25], rx[25] = {};
    put_datagram(tx, x | 0x80, first);
    put_datagram(tx + 5, x, filler);
    put_datagram(tx + 10, x | 0x80, second);
    put_datagram(tx + 15, x, filler);
    put_datagram(tx + 20, x, filler);
    if (!transfer(tx, rx, 25)) {
        debug_print(2, "M%d: Handshake failed: send/receive\n", motor);
        return false;
    }
    if (m_verbosity >= 3)
        for (int i = 0; i < 5; ++i) {
            const uint8_t* s = tx + 5 * i;
            const uint8_t* r = rx + 5 * i;
            debug_print(4, "%d: sent %02x %02x %02x %02x %02x   recv %02x %02x %02x %02x %02x\n", i, s[0], s[1], s[2],
                        s[3], s[4], r[0], r[1], r[2], r[3], r[4]);
        }
    const struct {
        int datagram;
        uint32_t expected;
        const char* when;
    } checks[] = {{1, first, "first set"}, {2, first, "first get"}, {3, second, "second set"}, {4, second, "second get"}};
    for (const auto& c : checks) {
        // The +1 skips the status byte of each reply.
        const uint8_t* r = rx + 5 * c.datagram + 1;
        if (be32(r) != c.expected) {
            debug_print(2, "M%d: Handshake failed: got %02x %02x %02x %02x after %s\n", motor, r[0], r[1], r[2], r[3],
                        c.when);
            return false;
        }
    }
    debug_print(3, "M%d: Handshake successful\n", motor);
    return true;
}
