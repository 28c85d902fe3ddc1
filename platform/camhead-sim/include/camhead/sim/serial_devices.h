#pragma once
// The devices that can sit on the head's serial line /dev/ttyS1: the zoom servo (a serial bus
// servo on the zoom ring, between two end stops) or the camera block's multi-port device.
// $CAMHEAD_SIM_TTYS1 chooses for a new board: "servo" (the default), "multiport", "none" (the line
// is there with nothing on it: it opens, and nothing answers) or "absent" (no line: opening fails).
#include "camhead/sim/board.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace camhead::sim {

// The servo: a 256-byte memory table, motion at its running speed (times `time_scale`), end stops
// `travel` steps apart against which it stalls with its load at the torque limit.
// Position mode: goals and positions on the servo's scale, whose middle (2048) is set where the
// servo stands by "set middle" (bit 7 of the torque switch). Step mode: a goal is a step from
// where the servo stands, and the position reads the part of that step still to go.
class servo_model final : public serial_model {
public:
    explicit servo_model(int travel = 3000, double time_scale = 1, int id = 1);
    void received(const uint8_t* data, size_t size, std::vector<uint8_t>& reply) override;

    // Where the servo stands: steps above the lower end stop.
    int physical_position();
    // Its position on its own scale (position mode).
    int scale_position();
    void set_answering(bool on);  // off: the servo stays silent, as when it is unplugged

private:
    void execute(uint8_t id, uint8_t instruction, const std::vector<uint8_t>& parameters, std::vector<uint8_t>& reply);
    void written(uint8_t address);
    void advance();
    uint16_t word(uint8_t address) const;
    void set_word(uint8_t address, uint16_t value);
    void refresh_status();

    std::mutex m_lock;
    const int m_travel, m_id;
    const double m_time_scale;
    std::vector<uint8_t> m_input;  // bytes of a packet not complete yet
    uint8_t m_memory[256] = {};
    double m_position;            // physical, steps above the lower stop
    double m_goal;                // physical goal of the running move
    double m_offset;              // scale position = physical + offset
    bool m_torque = false, m_moving = false, m_stalled = false, m_answering = true;
    std::chrono::steady_clock::time_point m_last;
};

// The multi-port device: answers the ping, keeps the key codes it gets.
class multiport_model final : public serial_model {
public:
    void received(const uint8_t* data, size_t size, std::vector<uint8_t>& reply) override;
    // Every frame received so far ("#7470*", ...).
    std::vector<std::string> frames();

private:
    std::mutex m_lock;
    std::string m_input;
    std::vector<std::string> m_frames;
};

} // namespace camhead::sim
