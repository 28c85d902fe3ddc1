#pragma once
// The motion controller of pan, tilt and the zoom servo: the state that the PTZ command layer reads
// and writes (limits, targets, zoom servo state). The TMC5041 driver, the limit search and the zoom
// servo link fill it in; until a motor has been started, the limit area is not established and
// positions read as 0.
#include <cstdint>
#include <memory>
#include <mutex>

class hardware;

class Stepper {
public:
    Stepper(std::shared_ptr<hardware> hw, bool limit_check, int* eeprom, float speed_up, int limit_degree);

    // XACTUAL of a motor (0 tilt, 1 pan); false when it cannot be read.
    bool read_actual(int motor, int32_t& position);
    // Present position of the zoom servo, read under the servo lock; false when the read fails.
    bool read_zoom_position(int& position);
    // Restarts the zoom servo and its limit search; false when no servo answers.
    bool restart_zoom_servo();
    // Looks for the camera block's multi-port device; false when none answers.
    bool probe_multiport();

    std::shared_ptr<hardware> m_hw;
    int* m_eeprom;
    bool m_limit_check;
    float m_speed_up;
    int32_t m_limit_degree;

    bool m_zoom_ready = false;
    int32_t m_pan_target = 0, m_tilt_target = 0;
    int32_t m_limit_state = -1;  // -1 search running, 0 no limit check, 1 limits known, -2 free
    int32_t m_pan_left_limit = 0, m_pan_right_limit = 0, m_pan_center = 0;
    int32_t m_tilt_down_limit = 0, m_tilt_up_limit = 0, m_tilt_center = 0;
    int32_t m_zoom_width = 0;
    bool m_multiport = false;
    bool m_zoom_servo = false;
    bool m_zoom_reverse = false;
    int32_t m_zoom_torque = 450;
    int32_t m_zoom_max = 0, m_zoom_min = 0;
    std::mutex m_servo_lock;
};
