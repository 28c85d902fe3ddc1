// The zoom servo on /dev/ttyS1: detection, the calibration that finds both ends of the zoom travel,
// the run loop that steps the servo while a zoom drive is active, and its settings in the EEPROM.
// Also the multi-port link that takes the serial line when no servo answers.
#include "Stepper.h"
#include "sleep.h"

#include "debug.h"
#include "eeprom.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>

namespace {

constexpr uint8_t servo_id = 1;
constexpr const char* servo_line = "/dev/ttyS1";
constexpr unsigned servo_baud = 115200;
constexpr int16_t default_torque = 450;
constexpr int calibration_step = 10000, calibration_speed = 400, calibration_acc = 50;
constexpr int drive_step = 60;


} // namespace

bool Stepper::zoom_pause_ms(int ms)
{
    const auto ending = [this] { return m_stop || m_zoom_stop || m_zoom_halted; };
    for (int waited = 0; waited < ms && !ending(); waited += 10)
        sleep_ms(std::min(10, ms - waited));
    return !ending();
}

void Stepper::halt_zoom()
{
    std::lock_guard lock(m_servo_lock);
    if (m_zoom_halted.exchange(true))
        return;
    m_zoom_dir = 0;
    // The servo stops where it stands, whatever it was told (a drive's step, an absolute move, a
    // calibration run); its thread ends on the flag and no command writes a goal any more.
    if (m_zoom_servo && m_servo.is_open())
        m_servo.set_torque_switch(servo_id, 0);
}

bool Stepper::set_zoom_drive(int8_t direction, int32_t speed, int32_t acceleration)
{
    std::lock_guard lock(m_servo_lock);
    if (m_zoom_halted)
        return false;
    m_zoom_dir = direction;
    m_zoom_speed = speed;
    m_zoom_acc = acceleration;
    return true;
}

int Stepper::init_zoom_servo(uint8_t id)
{
    m_zoom_ready = false;
    m_zoom_servo = false;
    std::unique_lock lock(m_servo_lock);
    if (!m_servo.open(servo_line, servo_baud)) {
        lock.unlock();  // the way out halts the head, the zoom under this lock too
        std::puts("Failed to init sms/sts motor");
        end_process(1);
    }
    const int answer = m_servo.ping(id);
    if (answer != id) {
        std::puts("\nZoomServo Close.");
        m_servo.close();
        return 1;
    }
    std::printf("\nZoomServo detect ok.\n");
    std::fflush(stdout);
    m_zoom_servo = true;
    read_zoom_torque_limit();
    read_zoom_direction();
    m_servo.unlock_eeprom(id);
    m_servo.set_mode(id, camhead::sts::step_mode);
    m_servo.set_angle_limits(id, 0, 0);
    m_servo.set_torque_limit(id, static_cast<uint16_t>(m_zoom_torque.load()));
    m_servo.set_torque_switch(id, 0);
    m_servo.set_middle(id);
    m_servo.write_byte(id, camhead::sts::position_p, 100);
    m_servo.write_byte(id, camhead::sts::position_d, 1);
    m_servo.write_byte(id, camhead::sts::position_i, 100);
    return 1;
}

void Stepper::start_zoom_servo_thread()
{
    m_zoom_thread = std::thread(&Stepper::zoom_servo_loop, this);
}

void Stepper::stop_zoom_servo_thread()
{
    m_zoom_stop = true;
    if (m_zoom_thread.joinable())
        m_zoom_thread.join();
}

bool Stepper::restart_zoom_servo()
{
    std::lock_guard restart(m_restart_lock);
    if (m_zoom_halted)
        return false;  // a calibration would move the zoom
    stop_zoom_servo_thread();
    // Cleared after the join (the thread's run loop sets it) and before the servo is set up again:
    // from here on no zoom command writes a goal.
    m_zoom_ready = false;
    with_servo([](camhead::sts_servo& servo) { servo.close(); });
    {
        std::lock_guard link(m_link_lock);
        m_multiport_link.close();
    }
    m_zoom_stop = false;
    m_zoom_servo = false;
    m_multiport = false;
    init_zoom_servo(servo_id);
    if (m_zoom_servo) {
        start_zoom_servo_thread();
        return true;
    }
    std::printf("\n\nZoom Servo Limit Re-Start Failed\n");
    std::fflush(stdout);
    return false;
}

bool Stepper::read_zoom_position(int& position)
{
    position = with_servo([](camhead::sts_servo& servo) { return servo.read_position(servo_id); });
    return position != -1;
}

bool Stepper::zoom_write_position(int position, int speed, int acceleration)
{
    return with_servo([&](camhead::sts_servo& servo) {
        return zoom_movable() && servo.write_position(servo_id, position, static_cast<uint16_t>(speed),
                                                     static_cast<uint8_t>(acceleration)) == 0;
    });
}

// Polls the servo every 10 ms until it presses against an end stop (standing, its load at the
// torque limit) or, with `until_still`, until it stops moving; false when asked to end first.
bool Stepper::zoom_poll(zoom_feedback& state, bool until_still)
{
    for (;;) {
        const bool read = with_servo([&](camhead::sts_servo& servo) {
            if (servo.feedback(servo_id) == -1)
                return false;
            state = {servo.cached_position(), servo.cached_speed(), servo.cached_load(), servo.cached_moving(),
                     servo.cached_target()};
            return true;
        });
        if (read) {
            debug_print(4, "targetPos = %d ", state.target);
            debug_print(4, "pos = %d ", state.position);
            debug_print(4, "Speed = %d ", state.speed);
            debug_print(4, "Load = %d ", state.load);
            debug_print(4, "Move = %d \n", state.moving);
        }
        if (until_still ? state.moving == 0 : (read && state.speed == 0 && std::abs(state.load) == m_zoom_torque))
            return true;
        if (!zoom_pause_ms(10))
            return false;
    }
}

void Stepper::zoom_servo_loop()
{
    debug_print(4, "Zoom Servo Limit start\n\n");
    if (!m_stop && !m_zoom_stop && zoom_calibrate())
        zoom_run();
    with_servo([](camhead::sts_servo& servo) { return servo.set_torque_switch(servo_id, 0); });
}

// Finds both ends of the zoom travel by pressing against them at the torque limit, centres the
// servo and takes the usable range; false when asked to end first or when the range is empty.
bool Stepper::zoom_calibrate()
{
    using namespace camhead;
    const uint16_t torque = static_cast<uint16_t>(m_zoom_torque.load());
    // Each write that sets the servo going is refused once the head is halted.
    const bool started = zoom_move([&](sts_servo& servo) {
        servo.write_byte(servo_id, 30, 1);
        servo.write_word(servo_id, sts::acceleration, calibration_acc);
        servo.write_word(servo_id, sts::running_speed, 0);
        servo.set_angle_limits(servo_id, 0, 0);
        servo.set_mode(servo_id, sts::step_mode);
        servo.set_torque_limit(servo_id, torque);
        debug_print(4, "Servo reverse Start\n");
        servo.write_position(servo_id, -calibration_step, calibration_speed, calibration_acc);
    });
    zoom_feedback state;
    if (!started || !zoom_pause_ms(100) || !zoom_poll(state, false))
        return false;

    debug_print(4, "#1 Servo reverse Limit Finish %d, %d, %d, %d\n", state.position, state.speed, state.load,
                state.moving);
    with_servo([](sts_servo& servo) { return servo.set_torque_switch(servo_id, 0); });
    if (!zoom_pause_ms(1000))
        return false;
    debug_print(4, "#1 Servo forward Start\n\n");
    for (int i = 0; i < 3; ++i) {
        with_servo([](sts_servo& servo) { return servo.set_middle(servo_id); });
        if (!zoom_pause_ms(10))
            return false;
    }
    if (!zoom_move([](sts_servo& servo) {
            servo.write_position(servo_id, calibration_step, calibration_speed, calibration_acc);
        }) ||
        !zoom_pause_ms(100) || !zoom_poll(state, false))
        return false;

    debug_print(4, "#2 Servo forward Limit Finish %d, %d, %d, %d\n", state.position, state.speed, state.load,
                state.moving);
    with_servo([](sts_servo& servo) { return servo.set_torque_switch(servo_id, 0); });
    if (!zoom_pause_ms(1000))
        return false;
    // In step mode the position shows the part of the step still to go.
    const int width = calibration_step - state.position;
    m_zoom_width = width;
    debug_print(4, "#2 Servo forward POS %d, %d, %d\n", state.position, 0, width);
    debug_print(4, "#2 Servo Move to Centor %d\n", width / 2);
    if (!zoom_move([&](sts_servo& servo) {
            servo.write_position(servo_id, -(width / 2), calibration_speed, calibration_acc);
        }) ||
        !zoom_pause_ms(1000) || (state.moving != 0 && !zoom_poll(state, true)))
        return false;

    const auto report = [&](bool with_width) {
        int offset = 0, target = 0, position = 0;
        with_servo([&](sts_servo& servo) {
            offset = servo.read_offset(servo_id);
            target = servo.read_target(servo_id);
            position = servo.read_position(servo_id);
            return 0;
        });
        if (with_width)
            debug_print(4, "#3 Servo Center POS %d %d %d %d\n", position, target, offset, width);
        else
            debug_print(4, "#3 Servo Center POS %d %d %d\n", position, target, offset);
    };
    report(false);
    if (!zoom_move([&](sts_servo& servo) {
            servo.set_mode(servo_id, sts::position_mode);
            servo.set_angle_limits(servo_id, 0, 4095);
            servo.set_torque_limit(servo_id, torque);
            servo.set_torque_switch(servo_id, 0x81);
        }) ||
        !zoom_pause_ms(1000))
        return false;
    for (int i = 0; i < 2; ++i)
        with_servo([](sts_servo& servo) { return servo.set_middle(servo_id); });
    if (!zoom_pause_ms(100))
        return false;
    report(true);
    if (!zoom_pause_ms(10))
        return false;
    // The servo's middle is 2048; the range keeps 50 steps from each end.
    m_zoom_max = width / 2 + 1998;
    m_zoom_min = 2098 - width / 2;
    debug_print(3, "#4 Zoom Servo Limit End. (MIN Pos: %d MAX Pos: %d\n\n", m_zoom_min.load(), m_zoom_max.load());
    if (m_zoom_max <= m_zoom_min) {
        // A travel too short for a range: the zoom stays "not ready".
        debug_print(1, "Zoom servo travel too short (%d)\n", width);
        return false;
    }
    return true;
}

// Steps the servo by 60 towards the drive's direction every 30 ms while a drive is active.
void Stepper::zoom_run()
{
    m_zoom_ready = true;
    int failures = 0;
    bool was_moving = false;
    while (!m_stop && !m_zoom_stop && !m_zoom_halted) {
        int pause = 30;
        {
            std::lock_guard lock(m_servo_lock);
            if (m_zoom_halted)
                break;  // halted while this waited: not one more step
            const int p = m_servo.read_position(servo_id);
            if (p == -1) {
                pause = 10;
                if (++failures > 10 && m_zoom_servo) {
                    debug_print(4, "\nZoomServo detect Err.\n\n");
                    m_zoom_servo = false;
                    failures = 0;
                }
            } else {
                failures = 0;
                if (!m_zoom_servo) {
                    debug_print(4, "\nZoomServo detect Ok.\n\n");
                    m_zoom_servo = true;
                }
                int target = -1;
                if (m_zoom_dir > 0 && p - drive_step > m_zoom_min)
                    target = p - drive_step;
                else if (m_zoom_dir < 0 && p + drive_step < m_zoom_max)
                    target = p + drive_step;
                if (target >= 0) {
                    if (m_servo.write_position(servo_id, target, static_cast<uint16_t>(m_zoom_speed),
                                               static_cast<uint8_t>(m_zoom_acc)) == -1)
                        debug_print(4, "WritePosEx(-1) Err %d\n", 0);
                } else if (m_zoom_dir == 0) {
                    const int moving = m_servo.read_moving(servo_id);
                    const int position = m_servo.read_position(servo_id);
                    if (moving == -1)
                        debug_print(4, "Move(-1) Err %d, Pos(%d)\n", 0, position);
                    else if (was_moving && moving == 0)
                        debug_print(4, "ZOOM STOP POS : %d (MIN Pos: %d MAX Pos: %d)\n", position, m_zoom_min.load(),
                                    m_zoom_max.load());
                    if (moving != -1)
                        was_moving = moving != 0;
                }
            }
        }
        zoom_pause_ms(pause);
    }
}

bool Stepper::read_zoom_torque_limit()
{
    uint8_t bytes[2] = {};
    // A short read (a device that could not be opened) keeps the default as a failed one does.
    if (eeprom_read(*m_eeprom, eeprom::torque_offset, bytes, 2) != 2) {
        debug_print(1, "Cannot read eeprom!\n");
        return false;
    }
    const uint16_t stored = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    if (stored > 1000) {
        set_zoom_torque_limit(default_torque);
        debug_print(1, "DEFAULT ZOOM TORQUE LIMIT (DEFAULT_ZOOM_SERVO_TORQUE_LIMIT)\n");
    } else {
        m_zoom_torque = static_cast<int16_t>(stored);
        debug_print(4, "ZOOM TORQUE LIMIT : %d\n", static_cast<int>(stored));
    }
    return true;
}

bool Stepper::set_zoom_torque_limit(int16_t value)
{
    m_zoom_torque = value;
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(uint16_t(value) >> 8)};
    if (eeprom_write(*m_eeprom, eeprom::torque_offset, bytes, 2) != 2) {
        debug_print(1, "Cannot write eeprom\n");
        return false;
    }
    debug_print(4, "ZOOM_TORQUE_LIMIT_ADDR write 0x%X(%d)\n", uint16_t(value), value);
    return true;
}

bool Stepper::read_zoom_direction()
{
    uint8_t value = 0;
    if (eeprom_read(*m_eeprom, eeprom::direction_offset, &value, 1) != 1) {
        debug_print(1, "Cannot read eeprom!\n");
        return false;
    }
    if (value == 0) {
        m_zoom_reverse = 0;
        debug_print(4, "ZOOM COOMAND DIR : forward(0)\n");
    } else if (value == 1) {
        m_zoom_reverse = 1;
        debug_print(4, "ZOOM COMMAND DIR : reverse(1)\n");
    } else {
        set_zoom_direction(0);
        debug_print(4, "DEFAULT ZOOM SERVO DIRECTION (forward(0))\n");
    }
    return true;
}

bool Stepper::set_zoom_direction(uint8_t value)
{
    m_zoom_reverse = value;
    if (eeprom_write(*m_eeprom, eeprom::direction_offset, &value, 1) != 1) {
        debug_print(1, "Cannot write eeprom\n");
        return false;
    }
    debug_print(4, "ZOOM_DIR_REVERSE_ADDR write 0x%X(%d)\n", value, value);
    return true;
}

bool Stepper::probe_multiport()
{
    std::lock_guard restart(m_restart_lock);
    m_multiport = false;
    std::lock_guard link(m_link_lock);
    m_multiport = m_multiport_link.ping();
    return m_multiport;
}

bool Stepper::multiport_send(char c1, char c2)
{
    std::lock_guard link(m_link_lock);
    return m_multiport_link.send_code(c1, c2);
}

bool Stepper::multiport_send_frame(const char* frame)
{
    std::lock_guard link(m_link_lock);
    return m_multiport_link.send_frame(frame);
}

int Stepper::multiport_descriptor()
{
    std::lock_guard link(m_link_lock);
    return m_multiport ? m_multiport_link.descriptor() : -1;
}

int Stepper::multiport_read(uint8_t* buffer, size_t size)
{
    std::lock_guard link(m_link_lock);
    return m_multiport_link.read_burst(buffer, static_cast<int>(size));
}
