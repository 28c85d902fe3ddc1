// The Stepper's motor-channel operations, the raw serial line and the prefixed datagram, against
// the simulated head: its TMC5041 (with the head's stop switches), its serial line and loopback UDP.
#include "hardware.h"
#include "ptz.h"
#include "test_support.h"

#include "camhead/sim/serial_devices.h"
#include "camhead/sim/tmc5041_model.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using test::eventually;
// Path of the motor driver's SPI node; the rig opens the Stepper on it and finds the simulated
// TMC5041 behind it through the board.
const char* const spi_node = "/dev/spidev32766.0";

// A driver set up as at start (no limit search), motors standing at 0. The simulated pan switches
// sit at +-300000, the tilt switches at -240000 and +253614.
struct channel_rig {
    // The two environment variables are set only while make_board builds the board, then removed,
    // so a later rig or board starts from its own arguments. The tests below pass "multiport" to
    // get a serial model they can inspect and "absent" to get no device on /dev/ttyS1.
    explicit channel_rig(const char* serial_device = "none", const char* motor_speedup = "40")
    {
        setenv("CAMHEAD_SIM_MOTOR_SPEEDUP", motor_speedup, 1);
        setenv("CAMHEAD_SIM_TTYS1", serial_device, 1);
        board = test::make_board(dir);
        unsetenv("CAMHEAD_SIM_MOTOR_SPEEDUP");
        unsetenv("CAMHEAD_SIM_TTYS1");
        // The cast gives the tests the chip model itself, so they can look at its velocity,
        // physical position and SPI settings beside what the driver reads.
        model = std::dynamic_pointer_cast<camhead::sim::tmc5041_model>(board->spi(spi_node));
        hw = std::make_shared<hardware>();
        // The Stepper gets a pointer to the eeprom field. Members are destroyed in reverse order,
        // so the stepper, declared last, goes before eeprom, hw and the board it uses.
        stepper = std::make_unique<Stepper>(hw, true, &eeprom, 1.0f, 150);
    }
    // Returns false only when the SPI node cannot be opened. The result of loading the startup
    // table is not checked here.
    bool open()
    {
        if (!stepper->open(spi_node))
            return false;
        stepper->write_registers(tmc::startup_table());
        return true;
    }
    // Reads the position through the driver, not the model. The result stays 0 if the read leaves
    // p untouched.
    int32_t position(int motor)
    {
        int32_t p = 0;
        stepper->read_actual(motor, p);
        return p;
    }
    // Reads the register over SPI at the motor's address, unlike Stepper::shadow, which the tests
    // call separately.
    uint32_t chip(int motor, tmc::reg r)
    {
        uint32_t v = 0;
        stepper->read_register(tmc::address(motor, r), v);
        return v;
    }
    // Both motors count as standing only when the model reports zero velocity for each.
    bool standing() { return model->velocity(0) == 0 && model->velocity(1) == 0; }

    test::temp_dir dir;
    std::shared_ptr<camhead::sim::board> board;
    std::shared_ptr<camhead::sim::tmc5041_model> model;
    std::shared_ptr<hardware> hw;
    int eeprom = -1;
    std::unique_ptr<Stepper> stepper;
};

// True when the text appears anywhere in the captured output.
bool has(const test::captured& c, const std::string& text) { return c.text().find(text) != std::string::npos; }

TEST(MotorChannel, DriverNodeIsSetUpForTheChip)
{
    channel_rig rig;
    ASSERT_TRUE(rig.open());
    const camhead::sim::spi_settings s = rig.model->settings();
    EXPECT_EQ(s.mode, 3);
    EXPECT_EQ(s.bits_per_word, 8);
    EXPECT_EQ(s.speed_hz, 4000000);
}

TEST(MotorChannel, LimitPairRefusesPositionsOutsideIt)
{
    channel_rig rig;
    ASSERT_TRUE(rig.open());
    test::debug_capture capture(5);
    Stepper& s = *rig.stepper;
    EXPECT_FALSE(s.set_min_limit(motor::pan, 1000));
    // The messages show that motor::pan logs as M1 and motor::tilt as M0.
    EXPECT_TRUE(has(capture.debug, "M1: Unable to set minimum position limit 1000 above current position 0\n"));
    EXPECT_FALSE(s.set_max_limit(motor::tilt, -1000));
    EXPECT_TRUE(has(capture.debug, "M0: Unable to set maximum position limit -1000 below current position 0\n"));
    // Only two motors exist, so index 2 is refused.
    EXPECT_FALSE(s.set_min_limit(2, -1000));

    ASSERT_TRUE(s.set_min_limit(motor::pan, -50000));
    ASSERT_TRUE(s.set_max_limit(motor::pan, 50000));
    EXPECT_TRUE(has(capture.debug, "M1: Setting maximum position limit to 50000\n"));
    EXPECT_FALSE(s.sync_position(motor::pan, 60000));
    EXPECT_TRUE(has(capture.debug, "M1: Unable to sync to position 60000 outside defined limits [-50000, 50000]\n"));
    // One pair serves both motors.
    EXPECT_FALSE(s.set_target_position(motor::tilt, -60000, 0));
    EXPECT_TRUE(
        has(capture.debug, "M0: Unable to set target position -60000 outside defined limits [-50000, 50000]\n"));
    // 50001 lies one step past the shared maximum, so the move is refused before it starts. The
    // positions checked next confirm that no refused call moved either motor.
    EXPECT_FALSE(s.move_and_wait(motor::tilt, 50001, 100));
    EXPECT_EQ(rig.position(motor::pan), 0);
    EXPECT_EQ(rig.position(motor::tilt), 0);
}

TEST(MotorChannel, SyncRenumbersWithoutMovingAndKeepsTheRampMode)
{
    channel_rig rig;
    ASSERT_TRUE(rig.open());
    Stepper& s = *rig.stepper;
    ASSERT_TRUE(s.sync_position(motor::pan, 20000));
    EXPECT_EQ(rig.position(motor::pan), 20000);
    EXPECT_EQ(rig.chip(motor::pan, tmc::RAMPMODE), 0u);
    // XTARGET is set to the new position, so the position ramp (mode 0) has no distance to cover
    // and the motor stays put. The check on the model's physical position below shows this.
    EXPECT_EQ(rig.chip(motor::pan, tmc::XTARGET), 20000u);
    EXPECT_EQ(s.shadow(tmc::address(motor::pan, tmc::VMAX)), 100000u);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.model->physical_position(motor::pan), 0);
    EXPECT_TRUE(rig.standing());

    // In velocity mode the sync leaves the motor running in that mode.
    ASSERT_TRUE(s.set_target_speed(motor::tilt, -5000));
    // The speed's sign goes into the ramp mode and its size into VMAX: -5000 gives mode 2 with
    // VMAX 5000, and speed 0 later gives mode 1.
    EXPECT_EQ(rig.chip(motor::tilt, tmc::RAMPMODE), 2u);
    EXPECT_EQ(s.shadow(tmc::address(motor::tilt, tmc::VMAX)), 5000u);
    ASSERT_TRUE(eventually([&] { return rig.model->velocity(motor::tilt) < 0; }));
    ASSERT_TRUE(s.sync_position(motor::tilt, 100));
    EXPECT_EQ(rig.chip(motor::tilt, tmc::RAMPMODE), 2u);
    ASSERT_TRUE(s.set_target_speed(motor::tilt, 0));
    EXPECT_EQ(rig.chip(motor::tilt, tmc::RAMPMODE), 1u);
    EXPECT_TRUE(eventually([&] { return rig.standing(); }));
}

// However late the head's clock ticks (here each tick is minutes of motor time), a switch stops a
// move whose target lies behind it.
TEST(MotorChannel, ALongStepDoesNotCarryTheMotorAcrossASwitch)
{
    channel_rig rig("none", "1000000");
    ASSERT_TRUE(rig.open());
    // Both targets lie beyond the tilt switches at -240000 and +253614. With time-out 0 the wait
    // returns false once a switch has stopped the motor, so the position stays short of 400000 in
    // either direction.
    for (const int32_t target : {400000, -400000}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(rig.stepper->move_and_wait(motor::tilt, target, 0));
        EXPECT_LT(std::abs(rig.position(motor::tilt)), 400000);
    }
}

TEST(MotorChannel, MoveAndWaitEndsAtTheTargetOrGivesUp)
{
    const struct {
        const char* name;
        int motor;
        int32_t target;
        unsigned timeout_ms;
        bool reached;
    } rows[] = {
        {"already there", motor::pan, 0, 0, true},
        {"a move within the switches", motor::pan, 30000, 10000, true},
        {"a move backwards", motor::tilt, -25000, 0, true},
        {"beyond the switch, with a time-out", motor::tilt, 400000, 300, false},
        // Without a time-out the wait ends once the switch has stopped the motor.
        {"beyond the switch, no time-out", motor::pan, 400000, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh rig, so every move starts with both motors at 0.
        channel_rig rig;
        ASSERT_TRUE(rig.open());
        test::debug_capture capture(5);
        EXPECT_EQ(rig.stepper->move_and_wait(row.motor, row.target, row.timeout_ms), row.reached);
        if (row.reached) {
            EXPECT_EQ(rig.position(row.motor), row.target);
            EXPECT_TRUE(has(capture.debug, "M" + std::to_string(row.motor) + ": Reached target position at " +
                                               std::to_string(row.target) + " after "))
                << capture.debug.text();
        } else {
            // A refused or stopped move must not report the target as reached.
            EXPECT_NE(rig.position(row.motor), row.target);
        }
        // Only the first row targets 0, and it uses pan, hence M1.
        if (row.target == 0) {
            EXPECT_TRUE(has(capture.debug, "M1: Already at target\n"));
        }
    }
}

TEST(MotorChannel, HoldStopsAMoveWhereTheMotorIs)
{
    // At a twentieth of real time the move takes about 50 s, 10000 microsteps of it under 3 s: the
    // hold sent after that comes before the end unless the test is held up for most of a minute.
    channel_rig rig("none", "0.05");
    ASSERT_TRUE(rig.open());
    Stepper& s = *rig.stepper;
    ASSERT_TRUE(s.set_target_position(motor::pan, 250000, 0));
    // Holding only after more than 10000 microsteps means the hold comes mid-move, well short of
    // 250000.
    ASSERT_TRUE(eventually([&] { return rig.position(motor::pan) > 10000; }));
    s.hold_positions();
    // hold_positions moves the pan target back to a point before the original target. The tilt
    // target, which was never moved, stays 0.
    const uint32_t held = s.shadow(tmc::address(motor::pan, tmc::XTARGET));
    EXPECT_LT(static_cast<int32_t>(held), 250000);
    EXPECT_EQ(s.shadow(tmc::address(motor::tilt, tmc::XTARGET)), 0u);
    // The shadowed target is an unsigned register copy, so it is cast to int32_t before the two
    // are compared. The motor must decelerate and come to rest exactly on it.
    ASSERT_TRUE(eventually([&] { return rig.standing() && rig.position(motor::pan) == int32_t(held); }))
        << rig.position(motor::pan) << " held at " << held;
}

TEST(MotorChannel, CurrentsAreSetWithinTheirFieldAndReadBack)
{
    channel_rig rig;
    ASSERT_TRUE(rig.open());
    test::debug_capture capture(5);
    Stepper& s = *rig.stepper;
    uint32_t run = 0, hold = 0;
    ASSERT_TRUE(s.read_run_current(motor::tilt, run));
    ASSERT_TRUE(s.read_hold_current(motor::tilt, hold));
    // These are the startup values: run 23 and hold 3.
    EXPECT_EQ(run, 0x17u);
    EXPECT_EQ(hold, 3u);

    // 40 mA does not fit the 5-bit field, so iRun is clamped to 31. One step is 1 mA here, giving
    // 31 mA.
    ASSERT_TRUE(s.set_run_current(motor::tilt, 40));
    EXPECT_TRUE(has(capture.debug, "M0: Setting run current 40mA with iRun 31, resulting in 31mA\n"));
    // The register packs hold in the low bits and run at 0x1F00, and keeps its upper field F. So
    // 0xF1F03 means run 31 with hold still 3. For pan, 0xF1707 means hold 7 with run still 0x17.
    EXPECT_EQ(s.shadow(tmc::address(motor::tilt, tmc::IHOLD_IRUN)), 0xF1F03u);

    ASSERT_TRUE(s.set_hold_current(motor::pan, 7));
    EXPECT_TRUE(has(capture.debug, "1: Setting hold current 7mA with iHold 7, resulting in 7mA\n"));
    EXPECT_EQ(s.shadow(tmc::address(motor::pan, tmc::IHOLD_IRUN)), 0xF1707u);
    // Motor index 5 does not exist, so the call is refused.
    EXPECT_FALSE(s.set_hold_current(5, 7));
}

TEST(SerialLine, OpenUartGivesARawLineOrTheFixedError)
{
    {
        // The inner block ends this rig before the "absent" rig is built.
        channel_rig rig("multiport");
        auto device = std::dynamic_pointer_cast<camhead::sim::multiport_model>(rig.board->serial("/dev/ttyS1"));
        ASSERT_TRUE(device);
        auto line = ptz::open_uart();
        ASSERT_TRUE(line);
        uint8_t buffer[16];
        EXPECT_EQ(line->read(buffer, sizeof buffer), 0);  // nothing waiting: the read does not block
        const std::string frame = "#7470*";
        ASSERT_EQ(line->write(frame.data(), frame.size()), ssize_t(frame.size()));
        EXPECT_TRUE(eventually([&] { return !device->frames().empty(); }));
        // The bytes written arrive at the device as one frame, unchanged.
        EXPECT_EQ(device->frames().front(), frame);
    }
    channel_rig empty("absent");
    try {
        ptz::open_uart();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // With no device on /dev/ttyS1, open_uart throws instead of returning an empty line.
        EXPECT_STREQ(e.what(), "Cannot open UART /dev/ttyS1!");
    }
}

TEST(Uart, StartsWithoutWhatTheDeviceSentBeforeItWasOpened)
{
    channel_rig rig("absent");
    struct chatty final : camhead::sim::serial_model {
        void received(const uint8_t*, size_t, std::vector<uint8_t>&) override {}
        std::vector<uint8_t> sent_before_open() override { return {'n', 'o', 'i', 's', 'e'}; }
    };
    rig.board->attach_serial("/dev/ttyS1", std::make_shared<chatty>());
    // A plain open_serial sees the chatty bytes, which shows the noise is really there. The line
    // from open_uart sees none within 100 ms, and its read returns 0.
    EXPECT_EQ(camhead::open_serial("/dev/ttyS1")->wait_readable(1000), 1);  // a line as it opens
    auto line = ptz::open_uart();
    uint8_t buffer[16];
    EXPECT_EQ(line->wait_readable(100), 0);
    EXPECT_EQ(line->read(buffer, sizeof buffer), 0);
}

TEST(MultiPortLink, EndsTheProcessWhenItsLineCannotBeOpened)
{
    channel_rig rig("absent");
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the message goes to standard output: the check reads standard error
            rig.stepper->probe_multiport();
        },
        testing::ExitedWithCode(1), "Failed to init ttyS1");
}

TEST(PrefixedDatagram, CarriesItsPrefixAndRefusesOverlongBodies)
{
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system choose a free port, which getsockname then writes back
    // into `at` as the send address.
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t size = sizeof at;
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const timeval wait{2, 0};
    // The receive time-out ends recv after 2 s, so a datagram that never arrives fails the test
    // instead of hanging it.
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    test::bytes body(63);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i + 1);
    for (size_t count : {size_t(0), size_t(3), size_t(62)}) {
        ASSERT_TRUE(ptz::send_prefixed_datagram(sender, at, body.data(), count));
        uint8_t got[128];
        const ssize_t n = recv(receiver, got, sizeof got, 0);
        // Every datagram is the body plus the two prefix bytes 0x01 0x22. An empty body gives 2
        // bytes and 62 gives 64.
        ASSERT_EQ(n, ssize_t(count + 2));
        test::bytes want{0x01, 0x22};
        want.insert(want.end(), body.begin(), body.begin() + long(count));
        EXPECT_EQ(test::bytes(got, got + n), want);
    }
    // Of the counts tried, 62 is the largest accepted, and 63 is refused.
    EXPECT_FALSE(ptz::send_prefixed_datagram(sender, at, body.data(), 63));
    close(sender);
    close(receiver);
}

} // namespace
