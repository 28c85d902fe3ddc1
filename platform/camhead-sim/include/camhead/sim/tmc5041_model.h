#pragma once
// The pan/tilt driver chip on the simulated head: register access with pipelined replies,
// positioning and velocity ramps that run in (optionally scaled) real time, stop switches that latch
// and stop a motor, and the driver's interrupt on the decoder device (interrupt 5 of the program).
#include "camhead/sim/board.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace camhead::sim {

class tmc5041_model final : public spi_model {
public:
    struct axis_switches {
        int64_t left = 0;   // physical position at and below which the left (negative) switch is on
        int64_t right = 0;  // at and above which the right (positive) switch is on
    };
    // Motor 0 is tilt, motor 1 pan; positions are microsteps from where each motor stood at power-on.
    // `time_scale` > 1 runs the motors that many times faster than real time.
    tmc5041_model(std::shared_ptr<uio_model> irq_device, std::array<axis_switches, 2> switches, double time_scale);
    ~tmc5041_model() override;

    bool transfer(const spi_transfer* transfers, size_t count) override;
    // The chip's clock runs while the program has the node open (or, for tests driving the model
    // directly, from the first transfer until the model goes).
    void opened() override;
    void closed() override;

    // The state of a motor as a test sees it.
    int64_t physical_position(int motor) const;
    double velocity(int motor) const;  // in the chip's velocity units, signed

    // From here on every write of a motion register leaves both motors' motion registers in the file
    // at `path` (made afresh), so what the driver was last told outlives the program however it ends.
    void record_motion(const std::string& path);

    // What the driver was last told to do with one motor.
    struct motion_registers {
        uint32_t rampmode = 0, vmax = 0;
        int32_t xtarget = 0;
    };
    // The record that record_motion() keeps, motor 0 first; none when it is missing or unreadable.
    static std::optional<std::array<motion_registers, 2>> read_motion_record(const std::string& path);


private:
    struct motor_state {
        double x = 0;          // XACTUAL
        int64_t offset = 0;    // physical position - XACTUAL
        double v = 0;          // VACTUAL
        bool left_on = false, right_on = false;
        bool latch_l = false, latch_r = false, pos_event = false, moving = false;
        int32_t xlatch = 0;
    };
    void datagram(const uint8_t* tx, uint8_t* rx);
    uint32_t read(uint8_t address);
    void write(uint8_t address, uint32_t value);
    uint32_t ramp_stat(int motor, bool clear);
    void run();
    void stop_clock();
    void step(int motor, double dt);
    void write_motion_record();

    std::shared_ptr<uio_model> m_irq_device;
    std::array<axis_switches, 2> m_switches;
    double m_time_scale;
    mutable std::mutex m_lock;
    std::array<uint32_t, 128> m_regs{};
    std::array<motor_state, 2> m_motor{};
    uint32_t m_pending = 0;  // data requested by the previous datagram
    std::condition_variable m_wake;
    bool m_stop = false;
    int m_users = 0;
    std::thread m_thread;  // started by the first transfer after an open
    std::mutex m_thread_lock;  // guards starting and joining m_thread
    int m_record_fd = -1;      // the motion record, under m_lock
};

// Switches of the simulated head, placed so that the limit search finds both axes.
std::array<tmc5041_model::axis_switches, 2> default_switches();

// The simulated head's driver keeps its motion record in this file of the board's folder.
constexpr const char* motion_record_file = "tmc5041-motion";

} // namespace camhead::sim
