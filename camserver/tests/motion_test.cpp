// Pan and tilt on the simulated head: the driver protocol, the limit search, queued drive and
// position commands, reversal, refusals, the direct maintenance commands and the signal stop.
#include "console.h"
#include "hardware.h"
#include "ptz.h"
#include "test_support.h"

#include "camhead/sim/tmc5041_model.h"

#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;
const char* const spi_node = "/dev/spidev32766.0";
char version[] = "camserver v2.4.4_90(M)";

// Pan switches 600000 apart, tilt switch 253614 above the start (camhead-sim's head).
constexpr int32_t pan_right = 600001, pan_center = (1 + pan_right - 53126) / 2;
constexpr int32_t tilt_up = 493614, tilt_center = tilt_up - 179193;

using test::eventually;

// A chip that counts transfers and can spoil the handshake's echo.
class counting_chip final : public camhead::sim::spi_model {
public:
    explicit counting_chip(std::shared_ptr<camhead::sim::spi_model> inner) : m_inner(std::move(inner)) {}
    bool transfer(const camhead::spi_transfer* t, size_t count) override
    {
        ++transfers;
        const bool ok = m_inner->transfer(t, count);
        if (spoil_echo && count > 1 && t[1].rx)
            t[1].rx[4] ^= 1;
        return ok;
    }
    int transfers = 0;
    bool spoil_echo = false;

private:
    std::shared_ptr<camhead::sim::spi_model> m_inner;
};

// A chip that, once pan is sent towards its far end, holds the controller's next transfer until the
// motor stands on the far switch: the controller looks again only as late as on a busy core.
class late_poll_chip final : public camhead::sim::spi_model {
public:
    explicit late_poll_chip(std::shared_ptr<camhead::sim::tmc5041_model> inner) : m_inner(std::move(inner)) {}
    bool transfer(const camhead::spi_transfer* t, size_t count) override
    {
        if (std::exchange(m_hold_next, false))
            held = eventually([&] { return m_inner->physical_position(1) >= 300000 && m_inner->velocity(1) == 0; });
        for (size_t i = 0; i < count && !m_done; ++i)
            for (uint32_t at = 0; t[i].tx && at + 5 <= t[i].len; at += 5)
                if (towards_far_end(t[i].tx + at))
                    m_hold_next = m_done = true;
        return m_inner->transfer(t, count);
    }
    bool held = false;

private:
    // A write of a positive pan target (the search's run from the near switch to the far one).
    static bool towards_far_end(const uint8_t* d)
    {
        return d[0] == (0x80 | tmc::address(motor::pan, tmc::XTARGET)) && d[1] < 0x80 && (d[1] | d[2] | d[3] | d[4]) != 0;
    }
    std::shared_ptr<camhead::sim::tmc5041_model> m_inner;
    bool m_hold_next = false, m_done = false;
};

// A chip that holds the first transfer the signal watcher ("sigPTZ") makes until the node is
// closed or a second has passed, and reports on standard error whether the node closed while the
// signal path was inside the driver.
class signal_window_chip final : public camhead::sim::spi_model {
public:
    explicit signal_window_chip(std::shared_ptr<camhead::sim::spi_model> inner) : m_inner(std::move(inner)) {}
    void opened() override { m_inner->opened(); }
    void closed() override
    {
        {
            std::lock_guard lock(m_lock);
            m_closed = true;
            if (m_signal_inside)
                std::fputs("the driver closed while the signal path was inside it\n", stderr);
        }
        m_changed.notify_all();
        m_inner->closed();
    }
    bool transfer(const camhead::spi_transfer* t, size_t count) override
    {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string_view(name) != "sigPTZ")
            return m_inner->transfer(t, count);
        std::unique_lock lock(m_lock);
        if (m_closed)
            std::fputs("the signal path reached the driver after it closed\n", stderr);
        const bool first = !std::exchange(m_signal_seen, true);
        if (first) {
            m_signal_inside = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(1), [this] { return m_closed; });
            m_signal_inside = false;
            if (!m_closed)
                std::fputs("the signal path's first transfer ended with the driver open\n", stderr);
        }
        lock.unlock();
        return m_inner->transfer(t, count);
    }
    // Waits until the signal path is inside its first transfer; false after 60 s.
    bool signal_inside()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_signal_inside; });
    }

private:
    std::shared_ptr<camhead::sim::spi_model> m_inner;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_closed = false, m_signal_seen = false, m_signal_inside = false;
};

class MotionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("CAMHEAD_SIM_MOTOR_SPEEDUP", "40", 1);
        setenv("CAMHEAD_SIM_TTYS1", "none", 1);  // pan and tilt only: the camera block on LANC
        board = test::make_board(dir);
        unsetenv("CAMHEAD_SIM_MOTOR_SPEEDUP");
        unsetenv("CAMHEAD_SIM_TTYS1");
        model = std::dynamic_pointer_cast<camhead::sim::tmc5041_model>(board->spi(spi_node));
        hw = std::make_shared<hardware>();
    }
    void TearDown() override
    {
        controller.reset();
        if (!output_taken)
            take_output();
    }
    // A controller whose head has found its limits; its output so far in `output`.
    void start(const std::string& config = {})
    {
        if (!config.empty()) {
            const auto file = board->path("/root/server/config.cfg");
            test::fs::create_directories(test::fs::path(file).parent_path());
            test::write_file(file, config);
        }
        testing::internal::CaptureStdout();
        controller = std::make_unique<ptz>(hw, true, version, ptz::setup{false, {}, spi_node});
        ASSERT_TRUE(stepper().wait_search_end(120000));
        ASSERT_TRUE(eventually([&] { return at_rest(); }));
    }
    std::string take_output()
    {
        output_taken = true;
        std::string out = testing::internal::GetCapturedStdout();
        // A failure's message went to the captured output with the rest: show it.
        if (HasFailure())
            std::cerr << out;
        return out;
    }
    Stepper& stepper() { return controller->stepper(); }
    int32_t position(int motor)
    {
        int32_t p = 0;
        stepper().read_actual(motor, p);
        return p;
    }
    bool at_rest() { return model->velocity(0) == 0 && model->velocity(1) == 0; }
    void run(const ptz_command& c) { controller->execute(c); }
    unsigned parse(const std::string& message)
    {
        const test::bytes m = test::hex(message);
        return controller->parse_visca(m.data(), m.size(), 1);
    }
    uint32_t target(int motor) { return stepper().shadow(tmc::address(motor, tmc::XTARGET)); }
    // An absolute position move (81 01 06 02) by whole 256-step units from the centres.
    unsigned move_units(int16_t pan, int16_t tilt, const char* speeds = "18 14")
    {
        char m[80];
        const auto n = [](int16_t v, int i) { return (uint16_t(v) >> (12 - 4 * i)) & 0xF; };
        std::snprintf(m, sizeof m, "81 01 06 02 %s %02X %02X %02X %02X %02X %02X %02X %02X FF", speeds, n(pan, 0),
                      n(pan, 1), n(pan, 2), n(pan, 3), n(tilt, 0), n(tilt, 1), n(tilt, 2), n(tilt, 3));
        return parse(m);
    }
    void run_queued()
    {
        for (const ptz_command& c : controller->take_queued())
            run(c);
    }

    test::temp_dir dir;
    std::shared_ptr<camhead::sim::board> board;
    std::shared_ptr<camhead::sim::tmc5041_model> model;
    std::shared_ptr<hardware> hw;
    std::unique_ptr<ptz> controller;
    bool output_taken = false;
};

TEST_F(MotionTest, DriverProtocolKeepsWriteOnlyRegistersAndRefusesBadAccess)
{
    auto chip = std::make_shared<counting_chip>(board->spi(spi_node));
    board->attach_spi("/dev/spidev0.0", chip);
    output_taken = true;
    test::debug_capture capture(3);
    TMC5041 driver;
    ASSERT_TRUE(driver.open("/dev/spidev0.0"));
    uint8_t rx[10];
    const uint8_t tx[10] = {};
    EXPECT_FALSE(driver.transfer(tx, rx, 7));
    EXPECT_EQ(chip->transfers, 0);

    ASSERT_TRUE(driver.write_register(0x27, 12345));  // VMAX of motor 0 is write-only
    const int after_write = chip->transfers;
    uint32_t v = 0;
    EXPECT_TRUE(driver.read_register(0x27, v));
    EXPECT_EQ(v, 12345u);
    EXPECT_EQ(chip->transfers, after_write);

    ASSERT_TRUE(driver.write_register(0x2D, 0xFFFF0000));  // XTARGET is read back from the chip
    EXPECT_TRUE(driver.read_register(0x2D, v));
    EXPECT_EQ(v, 0xFFFF0000u);
    EXPECT_TRUE(driver.read_field(0x2D, v, 16, 16));
    EXPECT_EQ(v, 0xFFFFu);
    EXPECT_TRUE(driver.write_field(0x2D, 0x5, 4, 4));
    EXPECT_TRUE(driver.read_register(0x2D, v));
    EXPECT_EQ(v, 0xFFFF0050u);

    EXPECT_FALSE(driver.write_register(0x35, 1));  // RAMP_STAT
    EXPECT_FALSE(driver.read_register(0x02, v));
    EXPECT_NE(capture.debug.text().find("error register not writeable"), std::string::npos);
    EXPECT_NE(capture.debug.text().find("error register is undefined"), std::string::npos);

    EXPECT_TRUE(driver.handshake(1));
    chip->spoil_echo = true;
    EXPECT_FALSE(driver.handshake(0));
    EXPECT_NE(capture.debug.text().find("M0: Handshake failed: got 12 34 56 79 after first set"), std::string::npos)
        << capture.debug.text();
}

// The close names the descriptor it closes, the one the open device held.
TEST_F(MotionTest, ClosingTheDriverNamesItsDescriptor)
{
    output_taken = true;
    test::debug_capture capture(5);
    TMC5041 driver;
    ASSERT_TRUE(driver.open(spi_node));
    const int fd = driver.descriptor();
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "open while the device is";
    driver.close();
    EXPECT_EQ(driver.descriptor(), -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed with the device";
    const std::string line = "SPI Shutting down existing device with file descriptor " + std::to_string(fd) + "\n";
    EXPECT_NE(capture.debug.text().find(line), std::string::npos) << line << "--\n" << capture.debug.text();
}

TEST_F(MotionTest, LimitSearchFindsBothAxesAndCentresThem)
{
    start();
    Stepper& s = stepper();
    EXPECT_EQ(s.m_limit_state, 1);
    EXPECT_EQ(s.m_pan_left_limit, 1);
    EXPECT_EQ(s.m_pan_right_limit, pan_right);
    EXPECT_EQ(s.m_pan_center, pan_center);
    EXPECT_EQ(s.m_tilt_down_limit, 1);
    EXPECT_EQ(s.m_tilt_up_limit, tilt_up);
    EXPECT_EQ(s.m_tilt_center, tilt_center);
    EXPECT_EQ(position(motor::pan), pan_center);
    EXPECT_EQ(position(motor::tilt), tilt_center);
    const std::string out = take_output();
    EXPECT_NE(out.find("Left_SwitchLimit 1, Right_SwitchLimit 493614, center 314421\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Left_SwitchLimit 1, Right_SwitchLimit 600001, center 273438\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Successfully initialized"), std::string::npos);
    EXPECT_NE(out.find("LANC mode enable ok."), std::string::npos);
}

TEST_F(MotionTest, LimitSearchSurvivesAPollThatFindsPanAlreadyOnTheFarSwitch)
{
    auto chip = std::make_shared<late_poll_chip>(model);
    board->attach_spi(spi_node, chip);
    start();
    EXPECT_TRUE(chip->held);
    EXPECT_EQ(stepper().m_pan_right_limit, pan_right);
    EXPECT_EQ(position(motor::pan), pan_center);
    EXPECT_EQ(position(motor::tilt), tilt_center);
}

TEST_F(MotionTest, LimitCheckOffTakesTheWideLimits)
{
    start("LimitChkEnable=false\n");
    controller.reset();
    controller = std::make_unique<ptz>(hw, false, version, ptz::setup{false, {}, spi_node});
    ASSERT_TRUE(stepper().wait_search_end(120000));
    EXPECT_EQ(stepper().m_limit_state, 0);
    EXPECT_EQ(stepper().m_pan_left_limit, -4000000);
    EXPECT_EQ(stepper().m_tilt_up_limit, 500000);
}

TEST_F(MotionTest, DriveRightGrowsThePanPositionAndStopHoldsIt)
{
    start();
    const int32_t before = position(motor::pan);
    run({0x113, 10, 10});  // right
    ASSERT_TRUE(eventually([&] { return position(motor::pan) > before + 1000; }));
    run({0x118, 0, 0});
    ASSERT_TRUE(eventually([&] { return at_rest(); }));
    const int32_t held = position(motor::pan);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(position(motor::pan), held);
    EXPECT_GT(held, before);
}

TEST_F(MotionTest, AbsoluteMoveReachesTargetAndHomeReturns)
{
    start();
    // Pan 0x0100 and tilt 0xFF80 (-128) in units of 256 microsteps from the centres.
    ASSERT_EQ(parse("81 01 06 02 18 14 00 01 00 00 0F 0F 08 00 FF"), visca_result::accepted);
    for (const ptz_command& c : controller->take_queued())
        run(c);
    ASSERT_TRUE(eventually([&] { return position(motor::pan) == pan_center + 65536; }));
    ASSERT_TRUE(eventually([&] { return position(motor::tilt) == tilt_center - 32768; }));

    run({0x119, 0, 0});  // home
    EXPECT_TRUE(eventually([&] { return position(motor::pan) == pan_center && position(motor::tilt) == tilt_center; }));
}

TEST_F(MotionTest, ReversalMirrorsEveryDirection)
{
    start();
    const Stepper& s = stepper();
    const int32_t right = s.m_pan_right_limit - 8533, left = s.m_pan_left_limit + 8533;
    const int32_t up = s.m_tilt_up_limit - 8533, down = s.m_tilt_down_limit + 8533;
    struct direction_case {
        int code;  // VISCA drive code
        int32_t tilt, pan;  // targets without reversal (0: that motor is not driven)
    };
    const direction_case cases[] = {
        {0x110, up, 0},   {0x111, down, 0},  {0x112, 0, left},    {0x113, 0, right},
        {0x116, up, left}, {0x117, up, right}, {0x114, down, left}, {0x115, down, right},
    };
    for (int reverse = 0; reverse < 4; ++reverse) {
        const bool pan_rev = reverse & 1, tilt_rev = reverse & 2;
        controller->execute({0x200E, float(pan_rev), 0});
        controller->execute({0x200F, float(tilt_rev), 0});
        for (const direction_case& c : cases) {
            run({0x118, 0, 0});
            stepper().move_to(motor::tilt, 7, 0);  // markers: no target written by the drive
            stepper().move_to(motor::pan, 7, 0);
            run({c.code, 5, 5});
            const int32_t want_tilt = c.tilt == 0 ? 7 : (tilt_rev ? (c.tilt == up ? down : up) : c.tilt);
            const int32_t want_pan = c.pan == 0 ? 7 : (pan_rev ? (c.pan == right ? left : right) : c.pan);
            EXPECT_EQ(int32_t(target(motor::tilt)), want_tilt) << std::hex << c.code << " reverse " << reverse;
            EXPECT_EQ(int32_t(target(motor::pan)), want_pan) << std::hex << c.code << " reverse " << reverse;
        }
    }
    run({0x118, 0, 0});
    EXPECT_NE(test::read_file(board->path("/root/server/config.cfg")).find("PAN_REVERSE=true"), std::string::npos);
}

TEST_F(MotionTest, OutOfAreaAndEarlyCommandsAreRefused)
{
    start();
    Stepper& s = stepper();
    // Pan 0x7F00 x 256 lies far beyond the right limit: an error, and nothing queued.
    EXPECT_EQ(parse("81 01 06 02 18 14 07 0F 00 00 00 00 00 00 FF"), visca_result::refused);
    EXPECT_TRUE(controller->take_queued().empty());

    // The control loop puts the saved limit state back on every frame interrupt, and a switch (or
    // its latched event) seen there makes the state "free": set both, with the head resting at its
    // centre, as the head's own code does.
    const auto set_limit_state = [&s](int32_t state) {
        s.m_saved_limit_state = state;
        s.m_limit_state = state;
    };
    // While the search runs, drives and stops are refused; once it ended, a stop always passes.
    set_limit_state(-1);
    EXPECT_EQ(controller->pan_tilt_move(false, true, 4, 5, 5), -1);
    EXPECT_EQ(controller->pan_tilt_move(false, true, 9, 0, 0), -1);
    EXPECT_EQ(parse("81 01 06 02 00 00 00 00 00 00 00 00 00 00 FF"), visca_result::refused);
    set_limit_state(-2);  // a switch is active
    EXPECT_EQ(controller->pan_tilt_move(false, true, 4, 5, 5), -1);
    EXPECT_EQ(controller->pan_tilt_move(false, true, 9, 0, 0), 0);
    EXPECT_EQ(controller->pan_tilt_move(false, false, 0, 0.0f, 0.0f), 0);
    EXPECT_EQ(parse("81 01 06 02 00 00 00 00 00 00 00 00 00 00 FF"), visca_result::accepted);
    controller->take_queued();
    set_limit_state(1);

    // A target outside the area never drives the head, whoever wrote it.
    const int32_t pan_before = int32_t(target(motor::pan));
    s.set_position_target(s.m_pan_right_limit + 100000, s.m_tilt_center);
    run({0x11B, 5, 5});
    EXPECT_EQ(int32_t(target(motor::pan)), pan_before);

    // Free mode: its own commands pass, a later normal drive is refused, a stop is not.
    EXPECT_EQ(controller->pan_tilt_move(true, true, 4, 5, 5), 0);
    EXPECT_EQ(s.m_limit_state, -2);
    EXPECT_EQ(controller->pan_tilt_move(false, true, 3, 5, 5), -1);
    EXPECT_EQ(controller->pan_tilt_move(false, true, 9, 0, 0), 0);
}

TEST_F(MotionTest, RefusedPositionMoveLeavesTheWaitingMoveOnItsOwnTarget)
{
    start();
    Stepper& s = stepper();
    // A slow move waits in the queue (as behind a power change) when a move far past the right
    // limit comes in: that one is refused, and the waiting one still goes where it was sent.
    ASSERT_EQ(move_units(16, -16, "01 01"), visca_result::accepted);
    ASSERT_EQ(move_units(0x7F00, 0), visca_result::refused);
    run_queued();
    const int32_t pan_to = int32_t(target(motor::pan)), tilt_to = int32_t(target(motor::tilt));
    EXPECT_EQ(pan_to, pan_center + 16 * 256);
    EXPECT_EQ(tilt_to, tilt_center - 16 * 256);
    EXPECT_TRUE(s.in_position_area(pan_to, tilt_to));
    EXPECT_TRUE(eventually([&] { return position(motor::pan) == pan_to && position(motor::tilt) == tilt_to; }));
}

TEST_F(MotionTest, PositionMovesJustPastABoundStopAtItAndSayWhere)
{
    start();
    const int32_t up = tilt_up - 8533, down = 1 + 8533, right = pan_right - 8533, left = 1 + 8533;
    // Units from a centre whose target lies 1 to 255 steps past a bound, outwards.
    const auto past = [](int32_t bound, int32_t center, bool high) {
        const int32_t from = high ? bound + 255 - center : bound - 255 - center;
        return int16_t(high ? from / 256 : -((-from) / 256));
    };
    const int16_t tilt_up_units = past(up, tilt_center, true), tilt_down_units = past(down, tilt_center, false);
    const int16_t pan_right_units = past(right, pan_center, true), pan_left_units = past(left, pan_center, false);
    const int32_t tilt_above = tilt_center + tilt_up_units * 256, tilt_below = tilt_center + tilt_down_units * 256;
    const int32_t pan_above = pan_center + pan_right_units * 256, pan_below = pan_center + pan_left_units * 256;
    ASSERT_GT(tilt_above, up);
    ASSERT_LT(tilt_below, down);
    ASSERT_GT(pan_above, right);
    ASSERT_LT(pan_below, left);

    test::debug_capture capture(5);
    struct move_case {
        int16_t pan, tilt;
        int32_t pan_goal, tilt_goal;
    };
    const move_case cases[] = {
        {pan_right_units, tilt_up_units, right, up},
        {pan_left_units, tilt_down_units, left, down},
        {1, -1, pan_center + 256, tilt_center - 256},
    };
    for (const move_case& c : cases) {
        ASSERT_EQ(move_units(c.pan, c.tilt), visca_result::accepted);
        run_queued();
        EXPECT_EQ(int32_t(target(motor::pan)), c.pan_goal);
        EXPECT_EQ(int32_t(target(motor::tilt)), c.tilt_goal);
    }
    char expected[6][120];
    std::snprintf(expected[0], sizeof expected[0], "#abs_tilt_pos %d > up_limit %d\r\n", tilt_above, up);
    std::snprintf(expected[1], sizeof expected[1], "#abs_pan_pos  %d > right_limit %d\r\n", pan_above, right);
    std::snprintf(expected[2], sizeof expected[2], "#abs_tilt_pos %d < down_limit %d\r\n", tilt_below, down);
    std::snprintf(expected[3], sizeof expected[3], "#abs_pan_pos  %d < left_limit %d\r\n", pan_below, left);
    std::snprintf(expected[4], sizeof expected[4], "#abs_tilt_pos %d <= up_limit %d, abs_tilt_pos %d >= down_limit %d\r\n",
                  tilt_center - 256, up, tilt_center - 256, down);
    std::snprintf(expected[5], sizeof expected[5],
                  "#abs_pan_pos  %d <= right_limit %d, abs_pan_pos  %d >= left_limit %d\r\n", pan_center + 256, right,
                  pan_center + 256, left);
    // Each move's lines in order; the motion thread's own lines may come between them.
    const std::string out = capture.debug.text();
    size_t at = 0;
    for (const char* line : expected) {
        const size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n--\n" << out;
        at = found == std::string::npos ? at : found;
    }
}

TEST_F(MotionTest, DirectCommandsMoveAndReport)
{
    start();
    Stepper& s = stepper();
    take_output();
    output_taken = false;
    testing::internal::CaptureStdout();

    const direct_args abs_pan{1, 90}, rel_tilt{0, -10}, servo{31, -5}, pan_by{-20000, 0};
    controller->direct_command(25, nullptr);
    controller->direct_command(26, &abs_pan);  // 767744 above the centre lies beyond the right limit
    const int32_t tilt_before = position(motor::tilt);
    controller->direct_command(27, &rel_tilt);
    EXPECT_EQ(int32_t(target(motor::tilt)), tilt_before - 85504);
    controller->direct_command(17, &pan_by);
    EXPECT_EQ(int32_t(target(motor::pan)), pan_center - 20000);
    controller->direct_command(2, nullptr);
    EXPECT_EQ(int32_t(target(motor::pan)), pan_right - 8533);
    controller->direct_command(153, nullptr);
    controller->direct_command(156, &servo);
    controller->direct_command(23, nullptr);
    EXPECT_EQ(hw->read32(1024, 2), 0u);
    uint32_t mode = 0;
    s.get_switch_mode(motor::tilt, mode);
    controller->direct_command(7, nullptr);
    s.get_switch_mode(motor::tilt, mode);
    EXPECT_EQ(mode, 0x8AFu);

    const std::string out = take_output();
    for (const char* line :
         {"TILT TMCR_XACTUAL 314421\nPAN  TMCR_XACTUAL 273438\n", "Go to ABSOLUTE PAN  Pos 1041182 (Degree 90 : 767744)\n",
          "Error, ABSOLUTE PAN Pos Limit Range Over!\r", "090-Degree : Right(0BB7) / LEFT(F449)\n",
          "Go to RELATIVE TILT Pos", "PAN Move By -20000 position\n", "Go to RIGHT lock position\n",
          "\n\n##MOTOR STOP\n", "ZoomServo addr : 31, var -5\n", "DEGREE 350\n", "#0 TMCR_XACTUAL"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n--\n" << out;
}

// Once halted for good, no way that a move reaches the driver sets a motor going again.
TEST_F(MotionTest, HaltedHeadTakesNoFurtherMove)
{
    start();
    run({0x117, 1, 1});  // up-right
    stepper().halt();
    Stepper& s = stepper();
    const std::function<void()> moves[] = {
        [&] { run({0x113, 10, 10}); },                              // a queued drive
        [&] { controller->direct_command(2, nullptr); },           // the console's "ptz right"
        [&] { s.move_to(motor::tilt, tilt_center + 5000, 59000); },
        [&] { s.move_by(motor::pan, -5000, 59000); },
        [&] { s.rotate_negative(motor::tilt, 5000); },
        [&] { s.set_target_speed(motor::pan, 7000); },
        [&] { s.set_target_position(motor::tilt, tilt_center - 5000, 0); },
    };
    for (size_t i = 0; i < std::size(moves); ++i) {
        moves[i]();
        for (int motor : {motor::tilt, motor::pan}) {
            EXPECT_EQ(s.shadow(tmc::address(motor, tmc::RAMPMODE)), 1u) << "move " << i << ", motor " << motor;
            EXPECT_EQ(s.shadow(tmc::address(motor, tmc::VMAX)), 0u) << "move " << i << ", motor " << motor;
        }
    }
    EXPECT_TRUE(eventually([&] { return at_rest(); }));
}

TEST_F(MotionTest, SignalStopHaltsBothMotors)
{
    start();
    // Up-right at the slowest speed: both motors then move together for seconds (at speed 20 a
    // motor reached its end within 40 ms, a window a test thread on a loaded machine can miss).
    run({0x117, 1, 1});
    ASSERT_TRUE(eventually([&] { return model->velocity(0) != 0 && model->velocity(1) != 0; }));
    stepper().stop_for_signal(SIGTERM);
    EXPECT_TRUE(eventually([&] { return at_rest(); }));
    EXPECT_NE(take_output().find("\nSIGTERM\n"), std::string::npos);
}

// A signal whose halt is inside the driver when the Stepper closes: the close waits for it, and the
// signal path never uses a driver that is closed (or freed). Run in a process of its own, which the
// signal ends.
void close_during_a_signal_halt()
{
    test::temp_dir dir;
    setenv("CAMHEAD_SIM_TTYS1", "multiport", 1);
    auto board = test::make_board(dir);
    auto chip = std::make_shared<signal_window_chip>(board->spi(spi_node));
    board->attach_spi(spi_node, chip);
    int eeprom = -1;
    Stepper s(std::make_shared<hardware>(), false, &eeprom, 1.0f, 90);
    if (!s.start(spi_node) || !s.wait_search_end(60000)) {
        std::fputs("no head\n", stderr);
        _exit(1);
    }
    kill(getpid(), SIGTERM);
    if (!chip->signal_inside()) {
        std::fputs("no halt for the signal\n", stderr);
        _exit(1);
    }
    s.close();
    std::this_thread::sleep_for(std::chrono::seconds(5));  // the signal ends the process first
    std::fputs("the signal did not end the process\n", stderr);
    _exit(1);
}

TEST(SignalAtClose, TheCloseWaitsForTheSignalPathToLeaveTheDriver)
{
    EXPECT_EXIT(close_during_a_signal_halt(), testing::ExitedWithCode(SIGTERM),
                testing::AllOf(testing::HasSubstr("the signal path's first transfer ended with the driver open"),
                               testing::Not(testing::HasSubstr("closed while the signal path")),
                               testing::Not(testing::HasSubstr("after it closed"))));
}

} // namespace
