#pragma once
// The motion controller of pan (motor 1) and tilt (motor 0) on one TMC5041, and the owner of the
// zoom servo state: it finds both axes' switch limits at start, offers speed and position moves,
// follows the driver's ramp events on thread "ctrlPTZ" and stops both motors on SIGINT, SIGTERM
// and SIGHUP.
#include "MultiPort.h"
#include "tmc5041.h"

#include "camhead/sts_servo.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class hardware;

namespace motor {
constexpr int tilt = 0, pan = 1;
}

// Ends the process with `status` once what it printed is out, the running head halted first (a
// driver left running would carry the head on without the server): for a serial link or a socket
// the head cannot work without.
[[noreturn]] void end_process(int status);

class Stepper : public TMC5041 {
public:
    Stepper(std::shared_ptr<hardware> hw, bool limit_check, int* eeprom, float speed_up, int limit_degree);
    ~Stepper();

    // Opens the driver, checks the link, writes the start-up registers and starts the limit search.
    bool start(const char* spi_path);
    void close();

    int rotate(int motor, int32_t speed);
    int rotate_positive(int motor, uint32_t speed) { return rotate(motor, static_cast<int32_t>(speed)); }
    int rotate_negative(int motor, uint32_t speed) { return rotate(motor, -static_cast<int32_t>(speed)); }
    int stop_motor(int motor) { return rotate(motor, 0); }
    int move_to(int motor, int32_t target, uint32_t speed);
    int move_by(int motor, int32_t offset, uint32_t speed);
    uint32_t speed_of(int index) const;

    bool set_switch_mode(int motor, uint32_t value);
    bool get_switch_mode(int motor, uint32_t& value);
    uint32_t tilt_ramp_status() const { return m_tilt_status; }
    uint32_t pan_ramp_status() const { return m_pan_status; }
    void set_max_speed_up(float factor) { m_speed_up = factor; }

    // XACTUAL of a motor; false when it cannot be read.
    bool read_actual(int motor, int32_t& position);
    // The zoom servo (id 1 on /dev/ttyS1). Every exchange with it holds the servo lock.
    int init_zoom_servo(uint8_t id);
    void start_zoom_servo_thread();
    // Stops the zoom-servo thread, closes both serial links, detects and starts again; false when
    // no servo answers.
    bool restart_zoom_servo();
    bool set_zoom_torque_limit(int16_t value);
    bool read_zoom_torque_limit();
    bool set_zoom_direction(uint8_t value);
    bool read_zoom_direction();
    // Zoom commands act only on a servo that answers and has found its range. A command checks it
    // under the servo lock with its write: a restart clears it before taking the servo, and a goal
    // written during the new calibration would be taken as a step (it runs the servo in step mode)
    // and drive the servo against the wrong end stop.
    bool zoom_usable() const { return m_zoom_servo && m_zoom_ready; }
    // A usable zoom that a command may still move: not once the head is halted (it still reports
    // its position, to an inquiry or a preset stored meanwhile).
    bool zoom_movable() const { return zoom_usable() && !m_zoom_halted; }
    // Sets the run loop's drive (direction and speed index > 0 towards lower positions, < 0
    // towards higher, 0 stands; servo speed and acceleration) under the servo lock; false, and the
    // drive left standing, once the head is halted.
    bool set_zoom_drive(int8_t direction, int32_t speed, int32_t acceleration);
    // Present position of the zoom servo; false (position -1) when the read fails.
    bool read_zoom_position(int& position);
    // A position write to a movable zoom; false when it fails or the zoom is not movable.
    bool zoom_write_position(int position, int speed, int acceleration);
    // Runs `f` on the servo link under the servo lock.
    template <class F>
    auto with_servo(F f)
    {
        std::lock_guard lock(m_servo_lock);
        return f(m_servo);
    }
    // Looks for the camera block's multi-port device; false when none answers.
    bool probe_multiport();
    // The multi-port link, under the link lock (its line may be closed and opened by another thread).
    bool multiport_send(char c1, char c2);
    bool multiport_send_frame(const char* frame);
    int multiport_descriptor();
    int multiport_read(uint8_t* buffer, size_t size);  // bytes read, 0 when none or closed

    // Motor-channel operations on motor 0 or 1 (false for any other), within one position limit
    // pair that serves both motors (the whole 32-bit range until set).
    bool sync_position(int motor, int32_t position);
    bool set_target_position(int motor, int32_t position, int32_t speed);
    bool set_target_speed(int motor, int32_t speed);
    void hold_positions();
    // Moves to `position` and waits until the motor stands there: false after `timeout_ms`, or,
    // with a time-out of 0, once the motor has stood still short of its target.
    bool move_and_wait(int motor, int32_t position, unsigned timeout_ms);
    bool set_min_limit(int motor, int32_t minimum);
    bool set_max_limit(int motor, int32_t maximum);
    // Current settings in register steps (0..31).
    bool read_run_current(int motor, uint32_t& value);
    bool read_hold_current(int motor, uint32_t& value);
    bool set_hold_current(int motor, uint32_t value, bool quiet = false);
    bool set_run_current(int motor, uint32_t value);

    // The target of the position move last accepted: written by the VISCA parser ("viscaPTZ") only
    // for a move it accepts, read where the move runs ("queuePTZ").
    void set_position_target(int32_t pan, int32_t tilt);
    void position_target(int32_t& pan, int32_t& tilt) const;
    // A position move may end only here: each axis the area margin inside its two limits.
    bool in_position_area(int64_t pan, int64_t tilt) const;

    // Stops both motors and the zoom for good: no move that any thread sends afterwards reaches the
    // driver or the servo (the zoom drive stands, the servo's torque is switched off, no zoom
    // command, calibration or restart starts it again). Every way out of the program passes here first.
    void halt();
    // The one move that may follow the halt, the QC exercise's home: `move` runs on this thread
    // with the driver taking its motion writes alone, and then the driver is sealed: no motion write
    // passes afterwards, a stop included, so the move is the driver's last word. Once sealed, `move`
    // is not run.
    template <class F>
    void last_move(F move)
    {
        if (!admit_last_move())
            return;
        move();
        seal_motion();
    }
    // What a terminating signal does: the head halted and the signal's name printed.
    void stop_for_signal(int signal);
    // Blocks until the limit search has ended or `timeout_ms` passed; true when it ended.
    bool wait_search_end(int timeout_ms);

    std::shared_ptr<hardware> m_hw;
    int* m_eeprom;
    std::atomic<bool> m_limit_check;
    float m_speed_up;
    int32_t m_limit_degree;

    std::atomic<bool> m_zoom_ready{false};
    int32_t m_last_cmd = 0;
    std::atomic<int32_t> m_limit_state{-1};  // -1 search running, 0 no limit check, 1 limits known, -2 free
    std::atomic<int32_t> m_saved_limit_state{-1};
    int32_t m_pan_left_limit = 0, m_pan_right_limit = 0, m_pan_center = 0;
    int32_t m_tilt_down_limit = 0, m_tilt_up_limit = 0, m_tilt_center = 0;
    int32_t m_pan_travel_max = 0, m_pan_travel_min = 0;
    std::atomic<int32_t> m_zoom_width{0};
    std::atomic<bool> m_multiport{false};
    std::atomic<bool> m_zoom_servo{false};
    std::atomic<bool> m_zoom_stop{false};
    std::atomic<uint8_t> m_zoom_reverse{0};
    std::atomic<int16_t> m_zoom_torque{450};
    std::atomic<int32_t> m_zoom_max{0}, m_zoom_min{0};
    // The drive of the run loop, under the servo lock: > 0 steps towards lower positions, < 0
    // towards higher ones, 0 stands.
    int8_t m_zoom_dir = 0;
    int32_t m_zoom_speed = 0, m_zoom_acc = 0;
    std::mutex m_servo_lock;

private:
    mutable std::mutex m_target_lock;
    int32_t m_pan_target = 0, m_tilt_target = 0;  // under m_target_lock
    std::mutex m_restart_lock;  // one restart or probe at a time
    std::mutex m_link_lock;     // guards the multi-port link's line
    void init_motors();
    void limit_search();
    bool search_axis(int motor);
    void control_loop();
    void safe_area();
    void set_tilt_current(uint32_t value);
    void ramp(int motor, uint32_t a1, uint32_t v1, uint32_t amax, uint32_t dmax, uint32_t d1);
    uint32_t read(int motor, tmc::reg r);
    void write(int motor, tmc::reg r, uint32_t value);
    void wait_switch_released(int motor, uint32_t switches);
    bool pause_ms(int ms);  // false when stopped meanwhile
    bool zoom_pause_ms(int ms);  // false when the zoom-servo thread is asked to end meanwhile
    void zoom_servo_loop();
    bool zoom_calibrate();
    struct zoom_feedback {
        int position = 0, speed = 0, load = 0, moving = 0, target = 0;
    };
    bool zoom_poll(zoom_feedback& state, bool until_still);
    void zoom_run();
    void stop_zoom_servo_thread();
    void halt_zoom();
    // Runs `f` on the servo link under the servo lock unless the zoom is halted: a write that
    // starts the servo moving. False when halted (`f` not run).
    template <class F>
    bool zoom_move(F f)
    {
        std::lock_guard lock(m_servo_lock);
        if (m_zoom_halted)
            return false;
        f(m_servo);
        return true;
    }

    bool channel_messages() const;
    bool within_limits(int motor, int32_t position, const char* action) const;
    bool read_signed(int motor, tmc::reg r, int32_t& value);

    std::atomic<uint32_t> m_tilt_status{0}, m_pan_status{0};
    uint32_t m_search_latches[2] = {};  // latch flags a switch poll read (and so cleared) during the search
    int32_t m_position_min = INT32_MIN, m_position_max = INT32_MAX;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_zoom_halted{false};  // set once, under m_servo_lock
    bool m_left_signals = false;  // the signals stopped this Stepper until it closed
    std::atomic<bool> m_search_done{false};
    std::thread m_search_thread, m_control_thread, m_zoom_thread;
    camhead::sts_servo m_servo;
    MultiPort m_multiport_link;
};
