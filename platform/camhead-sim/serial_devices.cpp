// The zoom servo and the multi-port device on the simulated head's serial line.
#include "camhead/sim/serial_devices.h"

#include "camhead/sts_servo.h"
#include "models.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace camhead::sim {

namespace {
// 2048 is the middle of the servo's position scale and 4095 its highest reading.
constexpr int scale_middle = 2048, scale_top = 4095;
constexpr uint16_t fastest = 3400;  // steps per second when the running speed is 0
} // namespace

// The servo starts still, at 40% of its travel. The offset puts the travel's midpoint at scale
// 2048: for travel 3000 the offset is 548, so position 1200 reads 1748. A time scale of 0 or less
// falls back to 1.
servo_model::servo_model(int travel, double time_scale, int id)
    : m_travel(travel), m_id(id), m_time_scale(time_scale > 0 ? time_scale : 1), m_position(travel * 0.4),
      m_goal(m_position), m_offset(scale_middle - travel / 2.0), m_last(std::chrono::steady_clock::now())
{
    // Byte 5 of the memory carries the id for reads of the memory; execute answers by m_id.
    m_memory[5] = static_cast<uint8_t>(id);
    set_word(sts::max_angle_limit, scale_top);
    set_word(sts::torque_limit, 1000);
    m_memory[sts::eeprom_lock] = 1;
}

uint16_t servo_model::word(uint8_t address) const
{
    // Little-endian byte pair. The second address wraps at 256, so address 255 pairs with byte 0.
    return static_cast<uint16_t>(m_memory[address] | m_memory[uint8_t(address + 1)] << 8);
}

void servo_model::set_word(uint8_t address, uint16_t value)
{
    m_memory[address] = static_cast<uint8_t>(value);
    m_memory[uint8_t(address + 1)] = static_cast<uint8_t>(value >> 8);
}

int servo_model::physical_position()
{
    std::lock_guard lock(m_lock);
    advance();
    return static_cast<int>(std::lround(m_position));
}

int servo_model::scale_position()
{
    std::lock_guard lock(m_lock);
    advance();
    return static_cast<int>(std::lround(m_position + m_offset));
}

void servo_model::set_answering(bool on)
{
    std::lock_guard lock(m_lock);
    m_answering = on;
}

// Moves the position on by the time since the last call, scaled by m_time_scale. It moves at the
// running speed, or at 3400 steps per second when that is 0. The timestamp is renewed even while
// idle, so a new move is timed from the call that started it. For example, at speed 1000, 0.01 s
// gives a step of 10.
void servo_model::advance()
{
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - m_last).count();
    m_last = now;
    if (!m_moving || !m_torque || m_stalled)
        return;
    const uint16_t speed = word(sts::running_speed) ? word(sts::running_speed) : fastest;
    const double step = speed * seconds * m_time_scale;
    const double to_go = m_goal - m_position;
    // Snaps to the goal when it is within one step, otherwise steps toward it: from 1200 toward
    // 1205 with a step of 10, it lands on 1205.
    double next = std::abs(to_go) <= step ? m_goal : m_position + std::copysign(step, to_go);
    // Leaving 0..travel clamps to the end and marks a stall. m_moving stays set, so the status
    // shows it pushing until torque is switched off or a new goal comes.
    if (next < 0 || next > m_travel) {
        next = std::clamp<double>(next, 0, m_travel);
        m_stalled = true;  // pressed against an end stop, still pushing
    } else if (next == m_goal) {
        m_moving = false;
    }
    m_position = next;
}

// Applies the effects of a write whose bytes execute has already put into memory.
void servo_model::written(uint8_t address)
{
    if (address == sts::torque_switch) {
        const uint8_t v = m_memory[sts::torque_switch];
        if (v & 0x80)
            m_offset = scale_middle - m_position;  // "set middle": here is the middle of the scale
        // Only bit 0, torque on or off, stays in the register.
        m_memory[sts::torque_switch] = v & 1;
        m_torque = v & 1;
        if (!m_torque) {
            m_moving = m_stalled = false;
            m_goal = m_position;
        }
    } else if (address == sts::goal_position) {
        int goal = sts::decode_signed(word(sts::goal_position), 15);
        m_torque = true;
        m_memory[sts::torque_switch] |= 1;
        // In step mode the goal is a signed distance from where the servo is now. Otherwise the
        // goal is a scale reading, clamped to the angle limits when they form a range, then turned
        // into a position: with offset 548, goal 2048 becomes 1500.
        if (m_memory[sts::operating_mode] == sts::step_mode) {
            m_goal = m_position + goal;
        } else {
            const int low = word(sts::min_angle_limit), high = word(sts::max_angle_limit);
            if (high > low)
                goal = std::clamp(goal, low, high);
            m_goal = goal - m_offset;
        }
        m_stalled = false;
        m_moving = m_goal != m_position;
    }
}

// Fills the status registers from the simulated motion so that a read sees current values. In step
// mode the position reports the distance still to go while pushing. Otherwise it reports the scale
// reading, clamped to 0..4095. Load is the torque limit when stalled and a fifth of it while
// moving, signed by direction.
void servo_model::refresh_status()
{
    advance();
    const bool pushing = m_moving && m_torque;
    const double to_go = m_goal - m_position;
    const int position = m_memory[sts::operating_mode] == sts::step_mode
                             ? static_cast<int>(std::lround(pushing ? to_go : 0))
                             : std::clamp(static_cast<int>(std::lround(m_position + m_offset)), 0, scale_top);
    set_word(sts::present_position, sts::encode_signed(position, 15));
    const int direction = to_go < 0 ? -1 : 1;
    const int speed = pushing && !m_stalled ? (word(sts::running_speed) ? word(sts::running_speed) : fastest) : 0;
    set_word(sts::present_speed, sts::encode_signed(direction * speed, 15));
    const int limit = word(sts::torque_limit);
    const int load = !pushing ? 0 : m_stalled ? limit : limit / 5;
    set_word(sts::present_load, sts::encode_signed(direction * load, 10));
    m_memory[sts::moving] = pushing ? 1 : 0;
    set_word(sts::target_word, word(sts::goal_position));
}

// Answers only its own id, and only while answering is on. Ping, read and write each get a status
// packet, which for a read carries the bytes asked for. Any other instruction gets nothing.
void servo_model::execute(uint8_t id, uint8_t instruction, const std::vector<uint8_t>& p, std::vector<uint8_t>& reply)
{
    if (id != m_id || !m_answering)
        return;
    std::vector<uint8_t> data;
    if (instruction == sts::read && p.size() == 2) {
        refresh_status();
        // p[0] is the first address and p[1] the count; the addresses wrap at 256.
        for (unsigned i = 0; i < p[1]; ++i)
            data.push_back(m_memory[uint8_t(p[0] + i)]);
    } else if (instruction == sts::write && !p.empty()) {
        // Advancing before the new bytes land settles the elapsed time under the old goal and
        // speed.
        advance();
        for (size_t i = 1; i < p.size(); ++i)
            m_memory[uint8_t(p[0] + i - 1)] = p[i];
        const auto covers = [&](uint8_t a) { return a >= p[0] && a < p[0] + p.size() - 1; };
        if (covers(sts::torque_switch))
            written(sts::torque_switch);
        // A move starts when the whole goal word is written.
        if (covers(sts::goal_position) && covers(sts::goal_position + 1))
            written(sts::goal_position);
    } else if (instruction != sts::ping) {
        return;
    }
    const auto answer = sts::packet(id, 0, data);
    reply.insert(reply.end(), answer.begin(), answer.end());
}

// Buffers bytes across calls and runs each complete packet. Bytes are dropped until an FF FF
// header is found. The length byte at index 3 gives total = length + 4, so length 4 means 8 bytes,
// with parameters at indexes 5 and 6. A length below 2 cannot be a packet, so one byte is dropped
// and the search resumes. A packet with a bad checksum is dropped without a reply.
void servo_model::received(const uint8_t* data, size_t size, std::vector<uint8_t>& reply)
{
    std::lock_guard lock(m_lock);
    m_input.insert(m_input.end(), data, data + size);
    for (;;) {
        // FF FF id length instruction parameters checksum
        while (m_input.size() >= 2 && !(m_input[0] == 0xFF && m_input[1] == 0xFF))
            m_input.erase(m_input.begin());
        if (m_input.size() < 4)
            return;
        const size_t total = size_t{m_input[3]} + 4;
        if (m_input[3] < 2) {
            m_input.erase(m_input.begin());
            continue;
        }
        if (m_input.size() < total)
            return;
        // The checksum covers id, length, instruction and parameters: total - 3 bytes from index
        // 2.
        if (m_input[total - 1] == sts::checksum(m_input.data() + 2, total - 3))
            execute(m_input[2], m_input[4], {m_input.begin() + 5, m_input.begin() + static_cast<std::ptrdiff_t>(total - 1)},
                    reply);
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(total));
    }
}

// Collects frames from '#' to the next '*', across calls. A '*' with no earlier '#' is dropped
// together with the text before it; a '#' after it is kept. Only "#kevro*" gets an answer.
void multiport_model::received(const uint8_t* data, size_t size, std::vector<uint8_t>& reply)
{
    std::lock_guard lock(m_lock);
    m_input.append(reinterpret_cast<const char*>(data), size);
    // Frames run from '#' to '*'.
    for (size_t end; (end = m_input.find('*')) != std::string::npos;) {
        const size_t start = m_input.find('#');
        if (start < end) {
            const std::string frame = m_input.substr(start, end - start + 1);
            m_frames.push_back(frame);
            if (frame == "#kevro*")
                reply.insert(reply.end(), {'$', 'k', 'e', 'v', 'r', 'o', '*'});
        }
        m_input.erase(0, end + 1);
    }
}

std::vector<std::string> multiport_model::frames()
{
    std::lock_guard lock(m_lock);
    return m_frames;
}

void install_serial_device(board& b)
{
    // The device defaults to the servo. "absent" attaches nothing, and any unknown name attaches a
    // model that never answers.
    const char* choice = std::getenv("CAMHEAD_SIM_TTYS1");
    const std::string device = choice ? choice : "servo";
    const char* scale = std::getenv("CAMHEAD_SIM_MOTOR_SPEEDUP");
    if (device == "servo") {
        // The servo has a travel of 3000. CAMHEAD_SIM_MOTOR_SPEEDUP speeds up its motion in time.
        auto servo = std::make_shared<servo_model>(3000, scale ? std::atof(scale) : 1.0);
        b.attach_serial("/dev/ttyS1", servo);
        // The servo turns the zoom ring: its lower end stop is full tele, its upper one full wide.
        std::weak_ptr<servo_model> weak = servo;
        b.publish_axis(axis::zoom, [weak] {
            auto s = weak.lock();
            // Position 0 gives 1.0 and 3000 gives 0.0; once the servo is gone, the axis reads 0.
            return s ? 1.0 - s->physical_position() / 3000.0 : 0.0;
        });
    } else if (device == "multiport") {
        b.attach_serial("/dev/ttyS1", std::make_shared<multiport_model>());
    } else if (device != "absent") {
        // Nothing on the line: whatever is sent goes unanswered.
        struct silent final : serial_model {
            void received(const uint8_t*, size_t, std::vector<uint8_t>&) override {}
        };
        b.attach_serial("/dev/ttyS1", std::make_shared<silent>());
    }
}

} // namespace camhead::sim
