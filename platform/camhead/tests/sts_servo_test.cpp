// The servo kit against frames worked out by hand from the servo maker's published packet protocol,
// not against our simulated servo: a pseudo-terminal stands in for the line, and the test plays the
// servo. Instruction: FF FF id length instruction parameters checksum; status: FF FF id length
// error parameters checksum; length = parameters + 2; checksum = NOT(id + length + code +
// parameters) & 0xFF; words little-endian; a negative position or speed sets bit 15, a negative
// load bit 10 and a negative position offset bit 11.
#include "camhead/sts_servo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes hex(const std::string& text)
{
    std::istringstream in(text);
    bytes out;
    for (unsigned v; in >> std::hex >> v;)
        out.push_back(uint8_t(v));
    return out;
}

std::string show(const bytes& b)
{
    std::string s;
    char two[4];
    for (uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02X ", v);
        s += two;
    }
    return s;
}

// One request the kit must send and the servo's answer to it (empty: the servo stays silent).
struct exchange {
    std::string request, answer;
};

// A pseudo-terminal: the kit opens its terminal end as the head's serial line; the test reads and
// writes the other end as the servo.
class servo_line {
public:
    servo_line()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
            m_terminal = ptsname(m_master);
    }
    ~servo_line()
    {
        if (m_master >= 0)
            close(m_master);
    }
    const std::string& terminal() const { return m_terminal; }
    // Nothing arrives from the kit within `ms`.
    bool silent(int ms)
    {
        pollfd p{m_master, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }

    // Plays the servo for `script` while `call` runs; what the kit sent for each request.
    std::vector<bytes> play(const std::vector<exchange>& script, const std::function<void()>& call)
    {
        std::vector<bytes> sent;
        std::thread servo([&] {
            for (const exchange& e : script) {
                sent.push_back(read_bytes(hex(e.request).size()));
                const bytes answer = hex(e.answer);
                if (!answer.empty() && write(m_master, answer.data(), answer.size()) != ssize_t(answer.size()))
                    return;
            }
        });
        call();
        servo.join();
        return sent;
    }

private:
    // Up to `count` bytes, as many as come within 10 s (a kit that sends too little is seen short).
    bytes read_bytes(size_t count)
    {
        bytes got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            uint8_t chunk[64];
            const ssize_t n = read(m_master, chunk, std::min(sizeof chunk, count - got.size()));
            if (n > 0)
                got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }

    int m_master = -1;
    std::string m_terminal;
};

struct golden_case {
    const char* what;
    std::vector<exchange> script;
    std::function<int(camhead::sts_servo&)> call;
    int result;
};

// Each operation of the kit that the zoom uses, with its frames on the line.
const golden_case cases[] = {
    {"ping id 1", {{"FF FF 01 02 01 FB", "FF FF 01 02 00 FC"}}, [](camhead::sts_servo& s) { return s.ping(1); }, 1},
    {"ping unanswered", {{"FF FF 01 02 01 FB", ""}}, [](camhead::sts_servo& s) { return s.ping(1); }, -1},
    {"read present position 2048 (word at 56)", {{"FF FF 01 04 02 38 02 BE", "FF FF 01 04 00 00 08 F2"}},
     [](camhead::sts_servo& s) { return s.read_position(1); }, 2048},
    {"read present position -10: sign in bit 15", {{"FF FF 01 04 02 38 02 BE", "FF FF 01 04 00 0A 80 70"}},
     [](camhead::sts_servo& s) { return s.read_position(1); }, -10},
    {"a status with a wrong checksum is refused", {{"FF FF 01 04 02 38 02 BE", "FF FF 01 04 00 00 08 F3"}},
     [](camhead::sts_servo& s) { return s.read_position(1); }, -1},
    {"a status from another id is refused", {{"FF FF 01 04 02 38 02 BE", "FF FF 02 04 00 00 08 F1"}},
     [](camhead::sts_servo& s) { return s.read_position(1); }, -1},
    {"noise before the status is skipped", {{"FF FF 01 04 02 38 02 BE", "00 17 FF FF 01 04 00 00 08 F2"}},
     [](camhead::sts_servo& s) { return s.read_position(1); }, 2048},
    {"read position offset -5: sign in bit 11 (word at 31)", {{"FF FF 01 04 02 1F 02 D7", "FF FF 01 04 00 05 08 ED"}},
     [](camhead::sts_servo& s) { return s.read_offset(1); }, -5},
    {"read moving flag (byte at 66)", {{"FF FF 01 04 02 42 01 B5", "FF FF 01 03 00 01 FA"}},
     [](camhead::sts_servo& s) { return s.read_moving(1); }, 1},
    {"write goal -10000 at speed 400, acceleration 50 (from 41: acc, position, time, speed)",
     {{"FF FF 01 0A 03 29 32 10 A7 00 00 90 01 4E", "FF FF 01 02 00 FC"}},
     [](camhead::sts_servo& s) { return s.write_position(1, -10000, 400, 50); }, 0},
    {"write goal 2048 at speed 2400, acceleration 70", {{"FF FF 01 0A 03 29 46 00 08 00 00 60 09 11", "FF FF 01 02 00 FC"}},
     [](camhead::sts_servo& s) { return s.write_position(1, 2048, 2400, 70); }, 0},
    {"torque switch on (byte 0x81 at 40)", {{"FF FF 01 04 03 28 81 4E", "FF FF 01 02 00 FC"}},
     [](camhead::sts_servo& s) { return s.set_torque_switch(1, 0x81); }, 0},
    {"torque limit 450 (word at 48)", {{"FF FF 01 05 03 30 C2 01 03", "FF FF 01 02 00 FC"}},
     [](camhead::sts_servo& s) { return s.set_torque_limit(1, 450); }, 0},
    {"angle limits 0 and 4095 (words at 9 and 11)",
     {{"FF FF 01 05 03 09 00 00 ED", "FF FF 01 02 00 FC"}, {"FF FF 01 05 03 0B FF 0F DD", "FF FF 01 02 00 FC"}},
     [](camhead::sts_servo& s) { return s.set_angle_limits(1, 0, 4095); }, 0},
    {"set middle: the switch byte read back as bit 0 OR 0x80",
     {{"FF FF 01 04 02 28 01 CF", "FF FF 01 03 00 01 FA"}, {"FF FF 01 04 03 28 81 4E", "FF FF 01 02 00 FC"}},
     [](camhead::sts_servo& s) { return s.set_middle(1); }, 0},
};

TEST(StsServo, FramesOnTheLineAreThePublishedOnes)
{
    for (const golden_case& c : cases) {
        SCOPED_TRACE(c.what);
        servo_line line;
        ASSERT_FALSE(line.terminal().empty());
        camhead::sts_servo servo;
        ASSERT_TRUE(servo.open(line.terminal(), 115200));
        // A servo that answers is given all the time a loaded machine needs; a silent one is not.
        const bool silent = c.script.back().answer.empty();
        servo.set_timeout_ms(silent ? 300 : 10000);
        int result = 0;
        const auto sent = line.play(c.script, [&] { result = c.call(servo); });
        ASSERT_EQ(sent.size(), c.script.size());
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(show(sent[i]), show(hex(c.script[i].request))) << "request " << i;
        EXPECT_EQ(result, c.result);
    }
}

// One feedback read brings the status block from 56 (15 bytes): position 1000, speed -50 (bit 15),
// load -450 (bit 10), moving 1 and the word at 67, 0x0123.
TEST(StsServo, FeedbackReadsTheStatusBlockAndDecodesItsSigns)
{
    servo_line line;
    camhead::sts_servo servo;
    ASSERT_TRUE(servo.open(line.terminal(), 115200));
    servo.set_timeout_ms(10000);
    int result = -2;
    const auto sent = line.play(
        {{"FF FF 01 04 02 38 0F B1", "FF FF 01 11 00 E8 03 32 80 C2 05 78 28 00 00 01 23 01 00 00 C4"}},
        [&] { result = servo.feedback(1); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(show(sent[0]), show(hex("FF FF 01 04 02 38 0F B1")));
    ASSERT_EQ(result, 0);
    EXPECT_EQ(servo.cached_position(), 1000);
    EXPECT_EQ(servo.cached_speed(), -50);
    EXPECT_EQ(servo.cached_load(), -450);
    EXPECT_EQ(servo.cached_moving(), 1);
    EXPECT_EQ(servo.cached_target(), 0x0123);
}

TEST(StsServo, AngleLimitsBeyondTheScaleAreRefusedUnsent)
{
    servo_line line;
    camhead::sts_servo servo;
    ASSERT_TRUE(servo.open(line.terminal(), 115200));
    EXPECT_EQ(servo.set_angle_limits(1, 4095, 4095), -1);
    EXPECT_EQ(servo.set_angle_limits(1, 0, 4096), -1);
    EXPECT_TRUE(line.silent(200));
}

} // namespace
