// The Stepper's motor-channel operations: positioning and velocity moves of one motor, position
// sync, the limit pair and the motor currents, with "M%d: " messages at high debug levels.
#include "Stepper.h"
#include "sleep.h"

#include "debug.h"

#include <algorithm>
#include <chrono>

namespace {

// The velocity limit written with every positioning move and with a sync in positioning mode; the
// `speed` given to set_target_position is never written here.
constexpr uint32_t default_vmax = 100000;
// RAMPMODE values as the code below uses them: ramp_positive or ramp_negative is chosen by the
// sign of a speed, and ramp_hold is set while XACTUAL is rewritten.
constexpr uint32_t ramp_positioning = 0, ramp_positive = 1, ramp_negative = 2, ramp_hold = 3;
// IHOLD_IRUN fields.
constexpr int ihold_bit = 0, irun_bit = 8, current_bits = 5;
constexpr uint32_t current_max = 31;
// With still_polls_limit 10, a motor that stands still is given up after about 100 ms of polling,
// plus the time the register reads take.
constexpr int poll_ms = 10;
// With no time-out, a wait gives up once the motor has stood still this many polls short of its target.
constexpr int still_polls_limit = 10;

// Only motors 0 and 1 are accepted; hold_positions takes its motors from motor::pan and
// motor::tilt instead of checking.
bool valid_motor(int motor) { return motor == 0 || motor == 1; }

} // namespace

// Channel messages need verbosity 3 or more; refusals outside the limits and over-tight limits
// print at level 1 regardless of verbosity.
bool Stepper::channel_messages() const { return m_verbosity >= 3; }

// The 32-bit register is reinterpreted as two's complement, so 0xFFFFFFFF reads as -1; on a failed
// read `value` is left untouched.
bool Stepper::read_signed(int motor, tmc::reg r, int32_t& value)
{
    uint32_t v = 0;
    if (!read_register(tmc::address(motor, r), v))
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

// `action` names the refused operation in the message ("sync to", "set target").
bool Stepper::within_limits(int motor, int32_t position, const char* action) const
{
    // Both bounds are inclusive: with limits [-1000, 1000], 1000 passes and 1001 is refused. The
    // one pair of limits applies to both motors.
    if (position >= m_position_min && position <= m_position_max)
        return true;
    debug_print(1, "M%d: Unable to %s position %d outside defined limits [%d, %d]\n", motor, action, position,
                m_position_min, m_position_max);
    return false;
}

// Renames the present position as `position` without moving the motor, then puts the ramp mode
// back as it was.
bool Stepper::sync_position(int motor, int32_t position)
{
    if (!valid_motor(motor) || !within_limits(motor, position, "sync to"))
        return false;
    if (channel_messages())
        debug_print(4, "M%d: Syncing current position to %d\n", motor, position);
    // When this read fails, `mode` stays 0, so the positioning branch is taken and the result is
    // false.
    uint32_t mode = 0;
    bool ok = read_register(tmc::address(motor, tmc::RAMPMODE), mode);
    // Held while XACTUAL changes, so that the ramp does not run towards the old target meanwhile.
    ok = write_register(tmc::address(motor, tmc::RAMPMODE), ramp_hold) && ok;
    // Each write comes before `&& ok`, so it is still made after an earlier one failed; the result
    // is false if any failed.
    ok = write_register(tmc::address(motor, tmc::XACTUAL), static_cast<uint32_t>(position)) && ok;
    // In positioning mode the target is set to the new position as well, so the ramp does not
    // drive the motor from the renamed position back towards the old XTARGET.
    if (mode == ramp_positioning) {
        ok = write_register(tmc::address(motor, tmc::RAMPMODE), ramp_positioning) && ok;
        ok = write_register(tmc::address(motor, tmc::VMAX), default_vmax) && ok;
        ok = write_register(tmc::address(motor, tmc::XTARGET), static_cast<uint32_t>(position)) && ok;
    } else {
        ok = write_register(tmc::address(motor, tmc::RAMPMODE), mode) && ok;
    }
    return ok;
}

// Starts a positioning move and returns without waiting. When the motor is already at `position`,
// it is put in velocity mode at `speed` instead, and m_target_reached is set.
bool Stepper::set_target_position(int motor, int32_t position, int32_t speed)
{
    if (!valid_motor(motor) || !within_limits(motor, position, "set target"))
        return false;
    if (channel_messages())
        debug_print(4, "M%d: Setting target position to %d\n", motor, position);
    int32_t actual = 0;
    if (!read_signed(motor, tmc::XACTUAL, actual)) {
        if (channel_messages())
            debug_print(4, "M%d: Error reading position\n", motor);
        return false;
    }
    if (channel_messages())
        debug_print(4, "M%d: Actual position %d\n", motor, actual);
    if (actual == position) {
        if (channel_messages())
            debug_print(4, "M%d: Already at target\n", motor);
        set_target_speed(motor, speed);
        m_target_reached = true;
        return true;
    }
    // move_and_wait loops until this flag is true; it sets the flag itself once XACTUAL equals the
    // target.
    m_target_speed = speed;
    m_target_reached = false;
    bool ok = write_register(tmc::address(motor, tmc::RAMPMODE), ramp_positioning);
    ok = write_register(tmc::address(motor, tmc::VMAX), default_vmax) && ok;
    ok = write_register(tmc::address(motor, tmc::XTARGET), static_cast<uint32_t>(position)) && ok;
    uint32_t events = 0;
    read_register(tmc::address(motor, tmc::RAMP_STAT), events);  // clears the events of earlier moves
    return ok;
}

bool Stepper::set_target_speed(int motor, int32_t speed)
{
    if (!valid_motor(motor))
        return false;
    if (channel_messages())
        debug_print(4, "M%d: Setting target speed to %d\n", motor, speed);
    // The magnitude is taken in unsigned arithmetic, so INT32_MIN gives 2147483648 without signed
    // overflow; -500 gives VMAX 500 in ramp_negative.
    const uint32_t magnitude = speed < 0 ? 0u - static_cast<uint32_t>(speed) : static_cast<uint32_t>(speed);
    const bool ok = write_register(tmc::address(motor, tmc::RAMPMODE), speed < 0 ? ramp_negative : ramp_positive);
    return write_register(tmc::address(motor, tmc::VMAX), magnitude) && ok;
}

// Sets each motor's target to where it now stands. Only XTARGET is written; a motor whose position
// cannot be read is skipped.
void Stepper::hold_positions()
{
    for (int motor : {motor::pan, motor::tilt}) {
        int32_t actual = 0;
        if (read_signed(motor, tmc::XACTUAL, actual))
            write_register(tmc::address(motor, tmc::XTARGET), static_cast<uint32_t>(actual));
    }
}

// Starts the move with speed 0 and polls every poll_ms until XACTUAL equals `position`. A nonzero
// timeout ends the wait with false after timeout_ms; with timeout 0, a run of still polls ends it
// instead.
bool Stepper::move_and_wait(int motor, int32_t position, unsigned timeout_ms)
{
    using clock = std::chrono::steady_clock;
    if (!set_target_position(motor, position, 0))
        return false;
    const auto start = clock::now();
    const auto elapsed_ms = [&] {
        return static_cast<unsigned long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count());
    };
    int polls = 0, still_polls = 0;
    while (!m_target_reached) {
        // The time is checked before each sleep and counted from after the move started, so a 25
        // ms timeout allows about three polls.
        if (timeout_ms != 0 && elapsed_ms() > timeout_ms)
            return false;
        sleep_ms(poll_ms);
        ++polls;
        // The chip tells when the motor has arrived, or has stopped short (a switch, a stop).
        int32_t actual = 0, velocity = 0;
        // A failed position read counts as not arrived yet.
        if (read_signed(motor, tmc::XACTUAL, actual) && actual == position) {
            m_target_reached = true;
            break;
        }
        if (timeout_ms == 0 && read_signed(motor, tmc::VACTUAL, velocity)) {
            // Only the low 24 bits of VACTUAL are tested. Any nonzero velocity resets the count,
            // so the motor must stand still for 10 polls in a row. With a nonzero timeout, a
            // stalled motor waits until the timeout.
            still_polls = (velocity & 0xffffff) == 0 ? still_polls + 1 : 0;
            if (still_polls >= still_polls_limit)
                return false;
        }
    }
    // The position is read again for the message; when this read fails, the result is false even
    // though the target was reached.
    int32_t actual = 0;
    if (!read_signed(motor, tmc::XACTUAL, actual))
        return false;
    if (channel_messages()) {
        const unsigned long long ms = elapsed_ms();
        debug_print(4, "M%d: Reached target position at %d after %d polls in %llus %llums\n", motor, actual, polls,
                    ms / 1000, ms % 1000);
    }
    return true;
}

// A minimum above the present position is refused: at 200, a minimum of 300 fails and 200 is
// accepted. Only the present position is compared; m_position_max is not.
bool Stepper::set_min_limit(int motor, int32_t minimum)
{
    int32_t actual = 0;
    if (!valid_motor(motor) || !read_signed(motor, tmc::XACTUAL, actual))
        return false;
    if (actual < minimum) {
        debug_print(1, "M%d: Unable to set minimum position limit %d above current position %d\n", motor, minimum,
                    actual);
        return false;
    }
    if (channel_messages())
        debug_print(4, "M%d: Setting minimum position limit to %d\n", motor, minimum);
    m_position_min = minimum;
    return true;
}

// The mirror of set_min_limit: at 200, a maximum of 150 fails.
bool Stepper::set_max_limit(int motor, int32_t maximum)
{
    int32_t actual = 0;
    if (!valid_motor(motor) || !read_signed(motor, tmc::XACTUAL, actual))
        return false;
    if (actual > maximum) {
        debug_print(1, "M%d: Unable to set maximum position limit %d below current position %d\n", motor, maximum,
                    actual);
        return false;
    }
    if (channel_messages())
        debug_print(4, "M%d: Setting maximum position limit to %d\n", motor, maximum);
    m_position_max = maximum;
    return true;
}

bool Stepper::read_run_current(int motor, uint32_t& value)
{
    return valid_motor(motor) && read_field(tmc::address(motor, tmc::IHOLD_IRUN), value, irun_bit, current_bits);
}

bool Stepper::read_hold_current(int motor, uint32_t& value)
{
    return valid_motor(motor) && read_field(tmc::address(motor, tmc::IHOLD_IRUN), value, ihold_bit, current_bits);
}

// Values above current_max are written as current_max, so a request of 40 writes 31. The message
// shows the request, the value written and the field read back; `quiet` suppresses it.
bool Stepper::set_hold_current(int motor, uint32_t value, bool quiet)
{
    if (!valid_motor(motor))
        return false;
    const uint32_t written = std::min(value, current_max);
    bool ok = write_field(tmc::address(motor, tmc::IHOLD_IRUN), written, ihold_bit, current_bits);
    uint32_t now = 0;
    ok = read_hold_current(motor, now) && ok;
    if (!quiet && channel_messages())
        debug_print(4, "%d: Setting hold current %umA with iHold %u, resulting in %umA\n", motor, value, written, now);
    return ok;
}

// The hold field is read before the run field is written and then written back quietly, so the
// hold setting stays as it was. A failed hold read stops the call before any write.
bool Stepper::set_run_current(int motor, uint32_t value)
{
    uint32_t hold = 0;
    if (!read_hold_current(motor, hold))
        return false;
    const uint32_t written = std::min(value, current_max);
    bool ok = write_field(tmc::address(motor, tmc::IHOLD_IRUN), written, irun_bit, current_bits);
    uint32_t now = 0;
    ok = read_run_current(motor, now) && ok;
    if (channel_messages())
        debug_print(4, "M%d: Setting run current %umA with iRun %u, resulting in %umA\n", motor, value, written, now);
    return set_hold_current(motor, hold, true) && ok;
}
