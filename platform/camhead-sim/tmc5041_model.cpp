/*
 * Models a two-motor stepper controller behind a simulated SPI device. Five-byte datagrams read
 * and write a register file indexed by 7-bit address, and reads of position, velocity, latch and
 * ramp status are computed from each motor's motion state. A clock thread is started by the first
 * transfer and stopped when the last user closes. Each tick it advances both motors under the same
 * mutex, applying ramps, target stops and end switches, and raises the board interrupt on a
 * reached target or a switch edge. Writes to mode, speed and target are mirrored into a
 * fixed-width record file that read_motion_record parses back. install_tmc5041 attaches one
 * instance to the board and publishes its positions as pan and tilt angles.
 */
#include "camhead/sim/tmc5041_model.h"

#include "models.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace camhead::sim {
namespace {

constexpr double clock_hz = 16e6;
// Worked value: 16e6/16777216 is about 0.954, so a VMAX of 100000 moves about 95367 microsteps a
// second.
constexpr double steps_per_unit = clock_hz / 16777216.0;      // microsteps per second per velocity unit
// Worked value: 16e6/131072 is about 122.07, so an AMAX of 1000 changes velocity by about 122070
// units a second.
constexpr double accel_per_unit = clock_hz / (512.0 * 256.0);  // velocity units per second per AMAX unit

// Register offsets of a motor and the bits of SW_MODE and RAMP_STAT the model uses.
enum : uint8_t { RAMPMODE = 0x0, XACTUAL = 0x1, VACTUAL = 0x2, AMAX = 0x6, VMAX = 0x7, DMAX = 0x8, XTARGET = 0xD,
                 SW_MODE = 0x14, RAMP_STAT = 0x15, XLATCH = 0x16 };
constexpr uint32_t stop_l_enable = 1u << 0, stop_r_enable = 1u << 1, latch_l_active = 1u << 5,
                   latch_r_active = 1u << 7;

// Motor 0's registers sit at 0x20..0x3f and motor 1's at 0x40..0x5f; any other address maps to
// motor 0, so read and write check is_motor_register first.
int motor_of(uint8_t address) { return address >= 0x40 && address < 0x60 ? 1 : 0; }
bool is_motor_register(uint8_t address) { return address >= 0x20 && address < 0x60; }

// One line a motor, its fields padded to fixed widths: every record has the same length, so one
// write at the start of the file replaces the previous record whole.
constexpr const char* record_line = "%-4s RAMPMODE %10u VMAX %10u XTARGET %11d\n";
constexpr const char* motor_names[2] = {"tilt", "pan"};

// Clamps before rounding so out-of-range positions or velocities saturate instead of wrapping: 3e9
// gives 2147483647.
int32_t to_s32(double x) { return static_cast<int32_t>(std::llround(std::clamp(x, -2147483648.0, 2147483647.0))); }

} // namespace

// Each pair is the left and right switch position, compared in step with the physical position,
// that is x plus offset.
std::array<tmc5041_model::axis_switches, 2> default_switches()
{
    // Tilt: 493613 microsteps between the switches, the upper one 253614 above the start.
    // Pan: 600000 between them, the start in the middle.
    return {{{-240000, 253614}, {-300000, 300000}}};
}

// A scale of zero or below, including what atof returns for a non-numeric setting, falls back to
// 1, which is real time.
tmc5041_model::tmc5041_model(std::shared_ptr<uio_model> irq_device, std::array<axis_switches, 2> switches,
                             double time_scale)
    : m_irq_device(std::move(irq_device)), m_switches(switches), m_time_scale(time_scale > 0 ? time_scale : 1)
{
}

tmc5041_model::~tmc5041_model()
{
    // Joins the clock thread before the file descriptor is closed.
    stop_clock();
    if (m_record_fd >= 0)
        ::close(m_record_fd);
}

void tmc5041_model::record_motion(const std::string& path)
{
    std::lock_guard lock(m_lock);
    if (m_record_fd >= 0)
        ::close(m_record_fd);
    // Reopening closes the earlier record; if open fails, m_record_fd stays negative and later
    // record writes are skipped.
    m_record_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Writes the current registers at once, so the file holds both lines right after opening.
    write_motion_record();
}

// Written through to the file at once: a program that ends with _exit or a signal leaves it complete.
void tmc5041_model::write_motion_record()
{
    if (m_record_fd < 0)
        return;
    std::string text;
    for (int motor = 0; motor < 2; ++motor) {
        // Gives base 0x20 for motor 0 (tilt) and 0x40 for motor 1 (pan).
        const uint8_t base = static_cast<uint8_t>(0x20 << motor);
        char line[80];
        // XTARGET is printed signed, so 0xFFFFFF9C appears as -100; the widths fit any uint32 and
        // int32, which keeps every record the same length.
        std::snprintf(line, sizeof line, record_line, motor_names[motor], m_regs[base + RAMPMODE], m_regs[base + VMAX],
                      static_cast<int32_t>(m_regs[base + XTARGET]));
        text += line;
    }
    // pwrite at offset 0 overwrites in place without moving a file position, and the constant
    // length leaves no stale tail.
    if (pwrite(m_record_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        std::fprintf(stderr, "camhead-sim: cannot write the driver's motion record\n");
}

std::optional<std::array<tmc5041_model::motion_registers, 2>> tmc5041_model::read_motion_record(const std::string& path)
{
    // Returns nullopt when the file is missing, a field fails to parse, or the lines are not tilt
    // then pan in that order; it takes no lock and touches no model.
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return std::nullopt;
    std::array<motion_registers, 2> record;
    bool whole = true;
    for (int motor = 0; motor < 2 && whole; ++motor) {
        // %7s with an 8-byte zeroed buffer leaves room for the terminator.
        char name[8] = {};
        motion_registers& m = record[static_cast<size_t>(motor)];
        whole = std::fscanf(file, " %7s RAMPMODE %u VMAX %u XTARGET %d", name, &m.rampmode, &m.vmax, &m.xtarget) == 4 &&
                std::string(name) == motor_names[motor];
    }
    std::fclose(file);
    return whole ? std::optional(record) : std::nullopt;
}

void tmc5041_model::stop_clock()
{
    // Holding m_thread_lock through the whole shutdown keeps transfer from starting a new thread
    // between the join and the reset of m_stop.
    std::lock_guard thread_lock(m_thread_lock);
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    // Wakes run out of its 1 ms wait at once rather than at the timeout.
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_lock);
    // Cleared after the join so the next transfer can start a fresh clock thread.
    m_stop = false;
}

void tmc5041_model::opened()
{
    std::lock_guard lock(m_lock);
    ++m_users;
}

void tmc5041_model::closed()
{
    {
        std::lock_guard lock(m_lock);
        // Only the last close stops the clock; earlier closes just count down. The next transfer
        // starts it again.
        if (--m_users > 0)
            return;
    }
    stop_clock();
}

int64_t tmc5041_model::physical_position(int motor) const
{
    std::lock_guard lock(m_lock);
    // x is the controller's own count, which XACTUAL writes can rebase; adding offset gives the
    // position the switches and camera axes use.
    return std::llround(m_motor[motor].x) + m_motor[motor].offset;
}

double tmc5041_model::velocity(int motor) const
{
    std::lock_guard lock(m_lock);
    return m_motor[motor].v;
}

bool tmc5041_model::transfer(const spi_transfer* transfers, size_t count)
{
    {
        std::lock_guard thread_lock(m_thread_lock);
        // Started lazily here, which also restarts it after closed has stopped it.
        if (!m_thread.joinable())
            m_thread = std::thread(&tmc5041_model::run, this);
    }
    // The whole batch runs under m_lock, so no clock step falls between two datagrams of one call.
    std::lock_guard lock(m_lock);
    for (size_t i = 0; i < count; ++i) {
        const spi_transfer& t = transfers[i];
        // A transfer whose length is not a multiple of 5 fails the call, though the transfers
        // before it have already taken effect.
        if (t.len % 5 != 0)
            return false;
        for (uint32_t at = 0; at < t.len; at += 5) {
            uint8_t rx[5];
            datagram(t.tx + at, rx);
            // A null rx discards the replies; the register effects still happen.
            if (t.rx)
                std::copy(rx, rx + 5, t.rx + at);
        }
    }
    return true;
}

void tmc5041_model::datagram(const uint8_t* tx, uint8_t* rx)
{
    const motor_state& m0 = m_motor[0];
    // The first reply byte reports motor 0 only: bit 3 when it stands still, bits 6 and 7 for its
    // left and right switch.
    rx[0] = static_cast<uint8_t>((m0.v == 0 ? 1u << 3 : 0) | (m0.left_on ? 1u << 6 : 0) | (m0.right_on ? 1u << 7 : 0));
    // Bytes 1..4 carry the result of the previous datagram: a read of XACTUAL returns its value in
    // the reply to the next datagram, and a write echoes the written value there.
    rx[1] = uint8_t(m_pending >> 24);
    rx[2] = uint8_t(m_pending >> 16);
    rx[3] = uint8_t(m_pending >> 8);
    rx[4] = uint8_t(m_pending);
    const uint8_t address = tx[0] & 0x7f;
    const uint32_t value = uint32_t(tx[1]) << 24 | uint32_t(tx[2]) << 16 | uint32_t(tx[3]) << 8 | tx[4];
    if (tx[0] & 0x80) {
        write(address, value);
        m_pending = value;
    } else {
        // The read runs now, so side effects such as clearing RAMP_STAT flags happen at this
        // datagram even though the value goes out with the next one.
        m_pending = read(address);
    }
}

uint32_t tmc5041_model::read(uint8_t address)
{
    if (!is_motor_register(address))
        return m_regs[address];
    const int motor = motor_of(address);
    motor_state& m = m_motor[motor];
    switch (address - (0x20 << motor)) {
    case XACTUAL: return uint32_t(to_s32(m.x));
    // Returned as a 24-bit two's-complement field: a velocity of -1 reads as 0xFFFFFF.
    case VACTUAL: return uint32_t(to_s32(m.v)) & 0xffffff;
    // Reading clears the latch and position-reached flags, so a second read shows them cleared.
    case RAMP_STAT: return ramp_stat(motor, true);
    case XLATCH: return uint32_t(m.xlatch);
    default: return m_regs[address];
    }
}

void tmc5041_model::write(uint8_t address, uint32_t value)
{
    // Every write lands in m_regs first; step and write_motion_record take mode, speeds and target
    // from there.
    m_regs[address] = value;
    if (!is_motor_register(address))
        return;
    const int motor = motor_of(address);
    motor_state& m = m_motor[motor];
    const uint8_t offset = static_cast<uint8_t>(address - (0x20 << motor));
    if (offset == XACTUAL) {
        const int64_t physical = std::llround(m.x) + m.offset;
        m.x = static_cast<int32_t>(value);
        // Rebases the count but keeps the physical position: with x at 100 and offset 0, writing 0
        // gives x 0 and offset 100, so the motor does not move.
        m.offset = physical - static_cast<int32_t>(value);
    } else if (offset == XTARGET || offset == RAMPMODE) {
        // A new target or mode rearms the position-reached event for the move that follows.
        m.pos_event = false;
        m.moving = true;
    }
    if (offset == RAMPMODE || offset == VMAX || offset == XTARGET)
        write_motion_record();
}

uint32_t tmc5041_model::ramp_stat(int motor, bool clear)
{
    motor_state& m = m_motor[motor];
    const uint32_t sw = m_regs[(0x20 << motor) + SW_MODE];
    const bool stopped_l = m.left_on && (sw & stop_l_enable) && m.v == 0;
    const bool stopped_r = m.right_on && (sw & stop_r_enable) && m.v == 0;
    // Reported only in positioning mode (RAMPMODE 0) and only when the rounded count equals the
    // signed target.
    const bool at_target = m_regs[(0x20 << motor) + RAMPMODE] == 0 &&
                           to_s32(m.x) == static_cast<int32_t>(m_regs[(0x20 << motor) + XTARGET]);
    const uint32_t status = (m.left_on ? 1u : 0) | (m.right_on ? 2u : 0) | (m.latch_l ? 4u : 0) | (m.latch_r ? 8u : 0) |
                            (stopped_l ? 16u : 0) | (stopped_r ? 32u : 0) | (m.pos_event ? 128u : 0) |
                            (at_target ? 1u << 9 : 0) | (m.v == 0 ? 1u << 10 : 0);
    if (clear)
        m.latch_l = m.latch_r = m.pos_event = false;
    return status;
}

void tmc5041_model::run()
{
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(m_lock);
    auto last = clock::now();
    while (!m_stop) {
        // Wakes about every millisecond, or early on notify; the lock is released only while
        // waiting, so register access interleaves with whole steps.
        m_wake.wait_for(lock, std::chrono::milliseconds(1));
        const auto now = clock::now();
        // Elapsed real time times the speedup: with a scale of 10, a 1 ms tick advances motion by
        // 10 ms.
        const double dt = std::chrono::duration<double>(now - last).count() * m_time_scale;
        last = now;
        for (int motor = 0; motor < 2; ++motor)
            step(motor, dt);
    }
}

void tmc5041_model::step(int motor, double dt)
{
    motor_state& m = m_motor[motor];
    const uint8_t base = static_cast<uint8_t>(0x20 << motor);
    const uint32_t mode = m_regs[base + RAMPMODE], sw = m_regs[base + SW_MODE];
    const double vmax = std::min<uint32_t>(m_regs[base + VMAX], 0x7fffff);
    // Both rates are at least 1, so a zero AMAX or DMAX still lets the motor move and brake;
    // outside positioning mode AMAX also serves as the braking rate.
    const double acc = std::max(1.0, double(m_regs[base + AMAX]) * accel_per_unit);
    const double dec = std::max(1.0, double(mode == 0 ? m_regs[base + DMAX] : m_regs[base + AMAX]) * accel_per_unit);
    bool event = false;

    // New velocity: towards ±VMAX, or in positioning mode as fast as still lets the motor stop on target.
    if (mode == 0) {
        const double dist = static_cast<int32_t>(m_regs[base + XTARGET]) - m.x;
        const double dir = dist > 0 ? 1 : dist < 0 ? -1 : 0;
        // Moving away from the target, the motor brakes to zero before it turns.
        if (m.v * dir < 0) {
            m.v = m.v > 0 ? std::max(0.0, m.v - dec * dt) : std::min(0.0, m.v + dec * dt);
        } else if (dir != 0) {
            // The highest speed from which braking at dec still stops on target, from v² =
            // 2·dec·distance with the distance in velocity-unit seconds. DMAX 1000 gives dec ≈
            // 122070, and 1000 microsteps (≈1048.6 unit seconds) allow about 16000 units.
            const double allowed = std::min(vmax, std::sqrt(2 * dec * std::abs(dist) / steps_per_unit));
            double speed = std::abs(m.v);
            // Accelerates up to the allowed speed, or brakes down to it as the remaining distance
            // shrinks.
            speed = speed < allowed ? std::min(allowed, speed + acc * dt) : std::max(allowed, speed - dec * dt);
            const double travel = speed * steps_per_unit * dt;
            // A target behind an enabled stop switch is never reached, however long the step (a late
            // clock tick must not carry the motor across the switch).
            const double target_physical = double(static_cast<int32_t>(m_regs[base + XTARGET])) + double(m.offset);
            const axis_switches& s = m_switches[motor];
            const bool behind_switch = (dir > 0 && (sw & stop_r_enable) && target_physical > double(s.right)) ||
                                       (dir < 0 && (sw & stop_l_enable) && target_physical < double(s.left));
            // Snaps onto the target when this step would reach or pass it, or when the motor has
            // stopped within one microstep; moving is cleared here, so the event fires once per
            // move.
            if (!behind_switch && (travel >= std::abs(dist) || (speed == 0 && std::abs(dist) < 1))) {
                m.x = static_cast<int32_t>(m_regs[base + XTARGET]);
                m.v = 0;
                if (m.moving) {
                    m.pos_event = true;
                    m.moving = false;
                    event = true;
                }
            } else {
                m.v = dir * speed;
            }
        } else if (m.moving) {
            m.v = 0;
            m.pos_event = true;
            m.moving = false;
            event = true;
        }
    } else if (mode == 1 || mode == 2) {
        const double want = mode == 1 ? vmax : -vmax;
        // Velocity modes ramp at AMAX towards +VMAX (mode 1) or -VMAX (mode 2), in either
        // direction.
        m.v = m.v < want ? std::min(want, m.v + acc * dt) : std::max(want, m.v - acc * dt);
    } else {
        // Any other mode stops the motor at once.
        m.v = 0;
    }

    // A stop switch blocks motion into it.
    const bool was_left = m.left_on, was_right = m.right_on;
    if ((m.v < 0 && m.left_on && (sw & stop_l_enable)) || (m.v > 0 && m.right_on && (sw & stop_r_enable)))
        m.v = 0;
    // x stays fractional, so slow speeds add up across ticks.
    m.x += m.v * steps_per_unit * dt;
    double physical = m.x + double(m.offset);
    const axis_switches& s = m_switches[motor];
    // If this tick carried the motor past an enabled switch, it is put back exactly on the switch
    // and stopped, however large dt was.
    if (m.v < 0 && physical <= double(s.left) && (sw & stop_l_enable)) {
        m.x = double(s.left - m.offset);
        m.v = 0;
        physical = double(s.left);
    } else if (m.v > 0 && physical >= double(s.right) && (sw & stop_r_enable)) {
        m.x = double(s.right - m.offset);
        m.v = 0;
        physical = double(s.right);
    }
    // Switch states follow the physical position whether or not stopping is enabled, so a disabled
    // switch can be passed and reads as on beyond it.
    m.left_on = physical <= double(s.left);
    m.right_on = physical >= double(s.right);
    // Latches only on the edge where the switch turns on; xlatch holds the count x, not the
    // physical position.
    if (m.left_on && !was_left && (sw & latch_l_active)) {
        m.latch_l = true;
        m.xlatch = to_s32(m.x);
    }
    if (m.right_on && !was_right && (sw & latch_r_active)) {
        m.latch_r = true;
        m.xlatch = to_s32(m.x);
    }
    if (m.left_on != was_left || m.right_on != was_right)
        event = true;
    // At most one interrupt per motor per tick, for a reached target or any switch edge, and only
    // when an interrupt device was given.
    if (event && m_irq_device)
        m_irq_device->irq.raise();
}

void install_tmc5041(board& b)
{
    const char* scale = std::getenv("CAMHEAD_SIM_MOTOR_SPEEDUP");
    auto chip = std::make_shared<tmc5041_model>(b.uio("ndi_dec"), default_switches(), scale ? std::atof(scale) : 1.0);
    chip->record_motion(b.root() + "/" + motion_record_file);
    b.attach_spi("/dev/spidev32766.0", chip);
    // The camera looks where the motors stand: motor 1 pans, motor 0 tilts.
    constexpr double microsteps_per_degree = 8533;
    // The axis callbacks hold only a weak reference, so once the board drops the model they report
    // 0 degrees instead of reaching freed state.
    std::weak_ptr<tmc5041_model> weak = chip;
    b.publish_axis(axis::pan, [weak] {
        auto c = weak.lock();
        // Uses the physical position, offset included, so XACTUAL rebasing does not move the
        // camera view.
        return c ? c->physical_position(1) / microsteps_per_degree : 0.0;
    });
    b.publish_axis(axis::tilt, [weak] {
        auto c = weak.lock();
        return c ? c->physical_position(0) / microsteps_per_degree : 0.0;
    });
}

} // namespace camhead::sim
