#pragma once
// A serial bus servo of the STS/SMS family, spoken to with its maker's published packet protocol:
// instruction packets FF FF id length instruction parameters checksum, answered by status packets
// FF FF id length error parameters checksum (length = parameters + 2; checksum = the inverted low
// byte of the sum from id on). Words are little-endian; a signed position or speed carries its sign
// in bit 15, a load in bit 10.
#include "camhead/serial.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camhead {

namespace sts {

// Instructions.
constexpr uint8_t ping = 0x01, read = 0x02, write = 0x03;

// Addresses of the servo's memory table.
constexpr uint8_t min_angle_limit = 9, max_angle_limit = 11, position_p = 21, position_d = 22, position_i = 23,
                  position_offset = 31, operating_mode = 33, torque_switch = 40, acceleration = 41,
                  goal_position = 42, running_speed = 46, torque_limit = 48, eeprom_lock = 55,
                  present_position = 56, present_speed = 58, present_load = 60, moving = 66, target_word = 67;
// The status block that one feedback read brings in: addresses 56 to 70.
constexpr uint8_t status_first = 56, status_size = 15;

// Operating modes.
constexpr uint8_t position_mode = 0, step_mode = 3;

// Checksum of a packet's bytes from the id to the last parameter.
uint8_t checksum(const uint8_t* from_id, size_t count);
// A whole packet: FF FF id length code parameters checksum (code: instruction or error byte).
std::vector<uint8_t> packet(uint8_t id, uint8_t code, const std::vector<uint8_t>& parameters);

// Signed values in the servo's sign-and-magnitude forms.
uint16_t encode_signed(int value, int sign_bit);
int decode_signed(uint16_t raw, int sign_bit);

} // namespace sts

class sts_servo {
public:
    sts_servo() = default;
    ~sts_servo() { close(); }
    sts_servo(const sts_servo&) = delete;
    sts_servo& operator=(const sts_servo&) = delete;

    // Opens the head's serial line `path` at `baud`; false with errno set when it cannot be opened.
    bool open(const std::string& path, unsigned baud);
    void close();
    bool is_open() const { return m_line != nullptr; }

    // The answering id, or -1. A servo answers at once; detection waits up to a second all the same,
    // so that a busy line (or a simulated servo on a loaded machine) is not taken for no servo.
    int ping(uint8_t id);

    // Memory access: 0 done (value for reads), -1 on failure.
    int write_byte(uint8_t id, uint8_t address, uint8_t value);
    int write_word(uint8_t id, uint8_t address, uint16_t value);
    int read_byte(uint8_t id, uint8_t address);
    int read_word(uint8_t id, uint8_t address);

    int unlock_eeprom(uint8_t id) { return write_byte(id, sts::eeprom_lock, 0); }
    int set_mode(uint8_t id, uint8_t mode) { return write_byte(id, sts::operating_mode, mode); }
    // Refused (-1, nothing sent) for a minimum above 4094 or a maximum above 4095.
    int set_angle_limits(uint8_t id, uint16_t min, uint16_t max);
    int set_torque_limit(uint8_t id, uint16_t limit) { return write_word(id, sts::torque_limit, limit); }
    int set_torque_switch(uint8_t id, uint8_t value) { return write_byte(id, sts::torque_switch, value); }
    // The servo takes its present position as the middle of its scale.
    int set_middle(uint8_t id);
    // Goal position (a relative step in step mode) with running speed and acceleration.
    int write_position(uint8_t id, int position, uint16_t speed, uint8_t acceleration);

    // Reads the status block into the cache; -1 on failure.
    int feedback(uint8_t id);
    // Values of the last feedback.
    int cached_position() const { return sts::decode_signed(cached(sts::present_position), 15); }
    int cached_speed() const { return sts::decode_signed(cached(sts::present_speed), 15); }
    int cached_load() const { return sts::decode_signed(cached(sts::present_load), 10); }
    int cached_moving() const { return m_status[sts::moving - sts::status_first]; }
    int cached_target() const { return cached(sts::target_word); }

    // Direct reads; -1 on failure.
    int read_position(uint8_t id);
    int read_moving(uint8_t id) { return read_byte(id, sts::moving); }
    int read_offset(uint8_t id);
    int read_target(uint8_t id) { return read_word(id, sts::target_word); }

    // How long one answer may take.
    void set_timeout_ms(int ms) { m_timeout_ms = ms; }

private:
    bool send(uint8_t id, uint8_t instruction, const std::vector<uint8_t>& parameters);
    // One status packet with `expected` parameters, whole and with a good checksum, within
    // `timeout_ms` (the answer timeout when negative).
    bool receive(size_t expected, std::vector<uint8_t>& packet, int timeout_ms = -1);
    // Sends one instruction and reads its status packet into `answer` (its parameters); false on
    // a missing, short or damaged answer.
    bool exchange(uint8_t id, uint8_t instruction, const std::vector<uint8_t>& parameters, std::vector<uint8_t>& answer,
                  size_t expected);
    uint16_t cached(uint8_t address) const;

    std::unique_ptr<serial_line> m_line;
    uint8_t m_status[sts::status_size] = {};
    int m_timeout_ms = 100;
};

} // namespace camhead
