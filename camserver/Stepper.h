#pragma once
// The motion controller of pan (motor 1) and tilt (motor 0) on one TMC5041, and the owner of the
// zoom servo state: it finds both axes' switch limits at start, offers speed and position moves,
// follows the driver's ramp events on thread "ctrlPTZ" and stops both motors on SIGINT, SIGTERM
// and SIGHUP.
#include "tmc5041.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class hardware;

namespace motor {
constexpr int tilt = 0, pan = 1;
}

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
    // Present position of the zoom servo, read under the servo lock; false when the read fails.
    bool read_zoom_position(int& position);
    // Restarts the zoom servo and its limit search; false when no servo answers.
    bool restart_zoom_servo();
    // Looks for the camera block's multi-port device; false when none answers.
    bool probe_multiport();

    // What a terminating signal does: both motors stopped and the signal's name printed.
    void stop_for_signal(int signal);
    // Blocks until the limit search has ended or `timeout_ms` passed; true when it ended.
    bool wait_search_end(int timeout_ms);

    std::shared_ptr<hardware> m_hw;
    int* m_eeprom;
    std::atomic<bool> m_limit_check;
    float m_speed_up;
    int32_t m_limit_degree;

    bool m_zoom_ready = false;
    int32_t m_pan_target = 0, m_tilt_target = 0;
    int32_t m_last_cmd = 0;
    std::atomic<int32_t> m_limit_state{-1};  // -1 search running, 0 no limit check, 1 limits known, -2 free
    std::atomic<int32_t> m_saved_limit_state{-1};
    int32_t m_pan_left_limit = 0, m_pan_right_limit = 0, m_pan_center = 0;
    int32_t m_tilt_down_limit = 0, m_tilt_up_limit = 0, m_tilt_center = 0;
    int32_t m_pan_travel_max = 0, m_pan_travel_min = 0;
    int32_t m_zoom_width = 0;
    bool m_multiport = false;
    bool m_zoom_servo = false;
    bool m_zoom_reverse = false;
    int32_t m_zoom_torque = 450;
    int32_t m_zoom_max = 0, m_zoom_min = 0;
    std::mutex m_servo_lock;

private:
    void init_motors();
    void limit_search();
    bool search_axis(int motor);
    void control_loop();
    void safe_area();
    void set_tilt_current(uint32_t value);
    void ramp(int motor, uint32_t a1, uint32_t v1, uint32_t amax, uint32_t dmax, uint32_t d1);
    uint32_t read(int motor, tmc::reg r);
    void write(int motor, tmc::reg r, uint32_t value);
    void wait_switch_released(int motor);
    bool pause_ms(int ms);  // false when stopped meanwhile

    std::atomic<uint32_t> m_tilt_status{0}, m_pan_status{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_search_done{false};
    std::thread m_search_thread, m_control_thread;
};
