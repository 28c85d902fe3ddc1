// Zoom, presets and the camera block on the simulated head: the zoom servo's calibration and
// commands, the preset EEPROM, the multi-port and LANC links, and the device reset.
#include "eeprom.h"
#include "hardware.h"
#include "ptz.h"
#include "test_support.h"

#include "camhead/sim/serial_devices.h"
#include "camhead/sim/tmc5041_model.h"

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using test::bytes;
using test::hex;

const char* const spi_node = "/dev/spidev32766.0";
char version[] = "camserver v2.4.4_90(M)";
constexpr uint32_t lanc_word = 0x400 + 16, power_word = 0x400 + 18, tally_word = 0x400 + 1;

using test::eventually;

// What stands on the serial line of a new board.
enum class line_device { servo, multiport, none };

class ZoomPresetTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        controller.reset();
        const std::string out = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fprintf(stderr, "%s", out.c_str());  // the failures went to the captured output too
    }
    // A board (motors and servo 40 times faster) with `device` on the serial line.
    void make_board(line_device device = line_device::servo)
    {
        setenv("CAMHEAD_SIM_MOTOR_SPEEDUP", "40", 1);
        setenv("CAMHEAD_SIM_TTYS1", device == line_device::servo ? "servo" : device == line_device::multiport ? "multiport" : "none", 1);
        board = test::make_board(dir);
        unsetenv("CAMHEAD_SIM_MOTOR_SPEEDUP");
        unsetenv("CAMHEAD_SIM_TTYS1");
        hw = std::make_shared<hardware>();
        testing::internal::CaptureStdout();
    }
    // A controller; with motors it waits for the limit search and, with a servo, for its range.
    void start(bool motors = true)
    {
        controller = std::make_unique<ptz>(hw, true, version, ptz::setup{false, {}, motors ? spi_node : nullptr});
        if (!motors)
            return;
        ASSERT_TRUE(stepper().wait_search_end(120000));
        if (servo()) {
            ASSERT_TRUE(eventually([&] { return stepper().zoom_usable(); }, 120000ms));
        }
    }
    Stepper& stepper() { return controller->stepper(); }
    std::shared_ptr<camhead::sim::servo_model> servo()
    {
        return std::dynamic_pointer_cast<camhead::sim::servo_model>(board->serial("/dev/ttyS1"));
    }
    std::shared_ptr<camhead::sim::tmc5041_model> motors()
    {
        return std::dynamic_pointer_cast<camhead::sim::tmc5041_model>(board->spi(spi_node));
    }
    // Parses a VISCA message and runs what it queued; the parser's result.
    unsigned command(const std::string& message)
    {
        const bytes m = hex(message);
        const unsigned result = controller->parse_visca(m.data(), m.size(), 1);
        for (const ptz_command& e : controller->take_queued())
            controller->execute(e);
        return result;
    }
    // The answer to one inquiry (payload only).
    bytes inquiry(const std::string& message)
    {
        bytes datagram = hex("01 10 00 05 00 00 00 01");
        const bytes m = hex(message);
        datagram.insert(datagram.end(), m.begin(), m.end());
        bytes answer;
        controller->handle_visca_datagram([&](const uint8_t* d, size_t n) { answer.assign(d + 8, d + n); },
                                          datagram.data(), datagram.size());
        return answer;
    }
    int zoom_inquiry()
    {
        const bytes a = inquiry("81 09 04 47 FF");
        if (a.size() != 7)
            return -1;
        return a[2] << 12 | a[3] << 8 | a[4] << 4 | a[5];
    }
    bool servo_still()
    {
        int before = servo()->physical_position();
        std::this_thread::sleep_for(20ms);
        return servo()->physical_position() == before;
    }
    bool motors_still()
    {
        auto m = motors();
        return m->velocity(0) == 0 && m->velocity(1) == 0;
    }
    int32_t position(int motor)
    {
        int32_t p = 0;
        stepper().read_actual(motor, p);
        return p;
    }
    std::string eeprom_bytes() { return test::read_file(board->path(eeprom::device_path)); }

    test::temp_dir dir;
    std::shared_ptr<camhead::sim::board> board;
    std::shared_ptr<hardware> hw;
    std::unique_ptr<ptz> controller;
};

TEST_F(ZoomPresetTest, FirstRunCalibratesTheServoAndInitialisesTheEeprom)
{
    make_board();
    ASSERT_EQ(eeprom_bytes(), std::string(256, '\xff'));
    start();
    Stepper& s = stepper();
    // The simulated zoom travel is 3000 steps: 50 steps kept clear of each end around the middle 2048.
    EXPECT_EQ(s.m_zoom_width, 3000);
    EXPECT_EQ(s.m_zoom_min, 598);
    EXPECT_EQ(s.m_zoom_max, 3498);
    EXPECT_TRUE(s.m_zoom_servo);
    EXPECT_FALSE(s.m_multiport);
    EXPECT_NEAR(servo()->physical_position(), 1500, 1);
    EXPECT_NEAR(servo()->scale_position(), 2048, 1);

    // Ten empty presets, bytes 120-123 untouched, the torque limit 450 and the direction 0 written
    // back for the blank device, the marker, and the rest of the chip as it was.
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += '\xff' + std::string(11, '\0');
    expected += std::string(4, '\xff') + "\xc2\x01" + std::string(1, '\0') + "U" + std::string(128, '\xff');
    EXPECT_EQ(eeprom_bytes(), expected);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(controller->preset(i)[0], 0xff);
        EXPECT_EQ(controller->preset(i)[1], 24);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nZoomServo detect ok.\n"), std::string::npos) << out;
    testing::internal::CaptureStdout();
}

TEST_F(ZoomPresetTest, ZoomCommandsMoveTheServoAndTheInquiryFollows)
{
    make_board();
    start();
    Stepper& s = stepper();
    // One inquiry step is 16384 / 2900 positions of the servo: the answer is within one servo step.
    const double unit = 16384.0 / (s.m_zoom_max - s.m_zoom_min);
    for (const char* direct : {"81 01 04 47 00 00 00 00 FF", "81 01 04 47 01 00 00 00 FF", "81 01 04 47 02 08 00 00 FF",
                               "81 01 04 47 04 00 00 00 FF", "81 11 04 47 27 03 00 00 00 FF"}) {
        const bytes m = hex(direct);
        const size_t at = m.size() == 9 ? 4 : 5;
        const int value = m[at] << 12 | m[at + 1] << 8 | m[at + 2] << 4 | m[at + 3];
        ASSERT_EQ(command(direct), visca_result::accepted) << direct;
        ASSERT_TRUE(eventually([&] { return servo_still() && std::abs(zoom_inquiry() - value) <= unit; }))
            << direct << ": " << zoom_inquiry();
    }
    // Relative moves from 0x3000 (1/16 of the range each way), and one that leaves the range.
    const int before = servo()->scale_position();
    EXPECT_EQ(command("81 11 04 47 37 00 04 00 00 FF"), visca_result::accepted);  // +0x400 at speed 7
    ASSERT_TRUE(eventually([&] { return servo_still() && servo()->scale_position() > before; }));
    EXPECT_NEAR(servo()->scale_position() - before, 0x400 / unit, 1);
    EXPECT_EQ(controller->zoom_relative(0x4000, 7), -1);
    EXPECT_EQ(controller->zoom_relative(0x100, 8), -1);

    // Tele steps towards lower positions and stops short of the range's end; wide the other way;
    // stop holds the servo.
    EXPECT_EQ(command("81 01 04 07 27 FF"), visca_result::accepted);
    ASSERT_TRUE(eventually([&] { return servo()->scale_position() < s.m_zoom_min + 61 && servo_still(); }));
    EXPECT_GT(servo()->scale_position(), s.m_zoom_min);
    EXPECT_EQ(command("81 01 04 07 37 FF"), visca_result::accepted);  // wide
    ASSERT_TRUE(eventually([&] { return servo()->scale_position() > s.m_zoom_min + 500; }));
    EXPECT_EQ(command("81 01 04 07 00 FF"), visca_result::accepted);  // stop
    ASSERT_TRUE(eventually([&] { return servo_still(); }));
    const int stopped = servo()->scale_position();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(servo()->scale_position(), stopped);

    // Torque limit and direction go to the EEPROM.
    EXPECT_EQ(command("81 11 04 47 10 00 02 0C 08 FF"), visca_result::accepted);  // 0x2C8 = 712
    EXPECT_EQ(command("81 11 04 07 41 FF"), visca_result::accepted);
    const std::string image = eeprom_bytes();
    EXPECT_EQ(uint8_t(image[124]) | uint8_t(image[125]) << 8, 712);
    EXPECT_EQ(image[126], 1);
    EXPECT_EQ(s.m_zoom_torque, 712);
    EXPECT_EQ(s.m_zoom_reverse, 1);
}

TEST_F(ZoomPresetTest, PresetIsRecalledAndSurvivesARestart)
{
    make_board();
    start();
    // A place off the centres, zoomed to a quarter.
    ASSERT_EQ(command("81 01 06 02 18 14 00 02 00 00 0F 0F 0C 00 FF"), visca_result::accepted);
    ASSERT_EQ(command("81 01 04 47 01 00 00 00 FF"), visca_result::accepted);
    ASSERT_TRUE(eventually([&] { return motors_still() && servo_still() && position(motor::pan) != 0; }));
    ASSERT_TRUE(eventually([&] { return motors_still() && servo_still(); }));
    const int32_t pan = position(motor::pan), tilt = position(motor::tilt);
    const int zoom = servo()->scale_position();
    ASSERT_EQ(command("81 01 7E 01 0B 03 10 FF"), visca_result::accepted);  // recall speed 16
    ASSERT_EQ(command("81 01 04 3F 01 03 FF"), visca_result::accepted);     // memory set 3
    const std::string image = eeprom_bytes();
    const std::string entry = image.substr(36, 12);
    EXPECT_EQ(uint8_t(entry[0]), 10);  // the last drive was a position move
    EXPECT_EQ(uint8_t(entry[1]), 16);
    EXPECT_EQ(entry.substr(2, 4), std::string(reinterpret_cast<const char*>(&tilt), 4));
    EXPECT_EQ(entry.substr(6, 4), std::string(reinterpret_cast<const char*>(&pan), 4));
    EXPECT_EQ(uint8_t(entry[10]) | uint8_t(entry[11]) << 8, zoom);

    const auto away_and_back = [&] {
        ASSERT_EQ(command("81 01 06 04 FF"), visca_result::accepted);  // home: centres and middle zoom
        ASSERT_TRUE(eventually([&] { return position(motor::pan) == stepper().m_pan_center && motors_still(); }));
        ASSERT_TRUE(eventually([&] { return servo_still() && std::abs(servo()->scale_position() - zoom) > 100; }));
        ASSERT_EQ(command("81 01 04 3F 02 03 FF"), visca_result::accepted);  // recall 3
        ASSERT_TRUE(eventually([&] { return position(motor::pan) == pan && position(motor::tilt) == tilt; }));
        ASSERT_TRUE(eventually([&] { return std::abs(servo()->scale_position() - zoom) <= 1 && servo_still(); }));
    };
    away_and_back();

    // A new controller reads the preset from the EEPROM file.
    controller.reset();
    start();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(controller->preset(3)), 12), entry);
    away_and_back();

    // Clearing preset 4 rewrites its twelve bytes only; an empty preset is refused.
    const std::string before = eeprom_bytes();
    ASSERT_EQ(command("81 01 04 3F 00 04 FF"), visca_result::accepted);
    std::string expected = before;
    expected.replace(48, 12, '\xff' + std::string(1, '\x18') + std::string(10, '\0'));
    EXPECT_EQ(eeprom_bytes(), expected);
    EXPECT_EQ(controller->preset_recall(4, true, 24), -1);
    EXPECT_EQ(controller->preset_recall(10, true, 24), -1);
}

TEST_F(ZoomPresetTest, EepromLoadAndWriteFailures)
{
    // A device already initialised is loaded as it is, entries of speed 0 included.
    make_board(line_device::none);
    std::string image(256, '\xff');
    image.replace(0, 12, std::string("\x0a\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00", 12));
    image[127] = 'U';
    test::write_file(board->path(eeprom::device_path), image);
    start(false);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(controller->preset(0)), 12), image.substr(0, 12));
    EXPECT_EQ(controller->preset(1)[0], 0xff);
    EXPECT_EQ(eeprom_bytes(), image);
    // Storing preset 9 writes bytes 108-119 only.
    EXPECT_EQ(controller->preset_store(9), 1);
    const std::string stored = eeprom_bytes();
    EXPECT_EQ(stored.substr(0, 108), image.substr(0, 108));
    EXPECT_EQ(stored.substr(120), image.substr(120));
    EXPECT_EQ(controller->preset_store(10), -1);
    controller.reset();

    // A device that cannot be opened: the presets stay empty and every write is reported as failed.
    test::fs::remove(board->path(eeprom::device_path));
    test::fs::create_directory(board->path(eeprom::device_path));
    test::debug_capture capture(2);
    start(false);
    EXPECT_EQ(controller->preset(0)[0], 0xff);
    EXPECT_EQ(controller->preset_store(2), 0);
    EXPECT_EQ(controller->preset_clear(2), 0);
    EXPECT_FALSE(stepper().set_zoom_torque_limit(500));
    const std::string debug = capture.debug.text();
    EXPECT_NE(debug.find("Preset EEPROM intialize falied.\n"), std::string::npos) << debug;
    EXPECT_NE(debug.find("Cannot write eeprom\n"), std::string::npos) << debug;
}

TEST_F(ZoomPresetTest, CameraBlockOverTheMultiPortLink)
{
    make_board(line_device::multiport);
    start();
    ASSERT_TRUE(stepper().m_multiport);
    auto device = std::dynamic_pointer_cast<camhead::sim::multiport_model>(board->serial("/dev/ttyS1"));
    struct row {
        const char* message;
        std::vector<std::string> frames;
    };
    const row rows[] = {
        {"81 01 04 07 27 FF", {"#7470*"}},           // tele, speed 7
        {"81 01 04 07 32 FF", {"#7520*"}},           // wide, speed 2
        {"81 01 04 07 00 FF", {"#7590*"}},           // stop
        {"81 01 04 00 02 FF", {"#7P00*", "#7P10*"}},  // power
        {"81 01 04 3F 22 7F FF", {"#7100*", "#7110*"}},  // record key
        {"81 01 06 06 10 FF", {"#7000*", "#7010*"}},     // key 0
        {"81 01 04 3F 24 7F FF", {"#7300*", "#7310*"}},  // key 3
        {"81 01 04 38 03 FF", {"#7200*", "#7210*"}},     // focus mode
    };
    size_t seen = device->frames().size();
    for (const row& r : rows) {
        ASSERT_EQ(command(r.message), visca_result::accepted) << r.message;
        // The device reads the line on its own.
        eventually([&] { return device->frames().size() >= seen + r.frames.size(); });
        const auto frames = device->frames();
        EXPECT_EQ(std::vector<std::string>(frames.begin() + static_cast<std::ptrdiff_t>(seen), frames.end()), r.frames)
            << r.message;
        seen = frames.size();
    }
    EXPECT_EQ(controller->camera_zoom_drive(0, false, 0.1f), 0);  // code 0: stop over this link
    ASSERT_TRUE(eventually([&] { return device->frames().size() > seen; }));
    EXPECT_EQ(device->frames().back(), "#7590*");
    EXPECT_EQ(inquiry("81 29 04 50 FF")[10], 4);  // the block status reports the multi-port link
}

TEST_F(ZoomPresetTest, CameraBlockOverLanc)
{
    make_board(line_device::none);
    start(false);
    auto regs = board->uio("ndi_regs");
    std::vector<uint32_t> lanc;
    regs->regs.on_write(lanc_word, 1, [&](uint32_t, uint32_t v) { lanc.push_back(v); });
    struct row {
        const char* message;
        std::vector<uint32_t> words;
    };
    const row rows[] = {
        {"81 01 04 07 27 FF", {0x0E28}},          // tele 7: code 14 stands
        {"81 01 04 07 32 FF", {0x1428}},          // wide 2: code 20
        {"81 01 04 07 00 FF", {0}},               // stop
        {"81 01 04 3F 22 7F FF", {0x3318, 0}},    // record key, 100 ms
        {"81 01 06 06 10 FF", {0xB418, 0}},       // key 0
        {"81 01 06 06 02 FF", {0x9A18, 0}},       // LANC pulse of 0x2003
        {"81 01 7E 01 02 30 05 FF", {0xC218, 0}},  // and of 0x2007
        {"81 01 04 3F 24 7F FF", {}},             // key 3: nothing over LANC
        {"81 01 04 08 02 FF", {0x4528, 0}},       // focus far: speed key
        {"81 01 04 08 23 FF", {0xE528}},          // focus far variable 3 stands
        {"81 01 04 0B 02 FF", {0xAF28, 0, 0x5328, 0}},  // iris: exposure mode first, then 0x53
    };
    for (const row& r : rows) {
        lanc.clear();
        ASSERT_EQ(command(r.message), visca_result::accepted) << r.message;
        EXPECT_EQ(lanc, r.words) << r.message;
    }
    EXPECT_EQ(controller->focus_state(), 1);
    EXPECT_EQ(controller->exposure_state(), 1);
    lanc.clear();
    EXPECT_EQ(controller->camera_zoom_drive(0, false, 0.1f), 0);  // float 0.1: code 0, still a pair
    EXPECT_EQ(lanc, std::vector<uint32_t>{0x0028});

    // Power: off through the LANC key, on through the power register's request bit.
    ASSERT_EQ(command("81 01 04 00 03 FF"), visca_result::accepted);
    EXPECT_EQ(regs->regs.peek(power_word) & 2, 2u);
    EXPECT_EQ(controller->power_state(), 1);
    ASSERT_EQ(command("81 01 04 00 02 FF"), visca_result::accepted);
    EXPECT_EQ(regs->regs.peek(power_word) & 3, 0u);
    EXPECT_EQ(controller->power_state(), 0);

    // Tally lamp.
    ASSERT_EQ(command("81 01 7E 01 0A 00 02 FF"), visca_result::accepted);
    EXPECT_EQ(regs->regs.peek(tally_word), 1u);
    ASSERT_EQ(command("81 01 7E 01 0A 00 03 FF"), visca_result::accepted);
    EXPECT_EQ(regs->regs.peek(tally_word), 2u);
}

TEST_F(ZoomPresetTest, WithAZoomServoNoLancCodeIsWritten)
{
    make_board();
    start(false);
    stepper().init_zoom_servo(1);  // the servo answers; its range does not matter here
    ASSERT_TRUE(stepper().m_zoom_servo);
    std::vector<uint32_t> lanc;
    board->uio("ndi_regs")->regs.on_write(lanc_word, 1, [&](uint32_t, uint32_t v) { lanc.push_back(v); });
    for (const char* m : {"81 01 04 3F 22 7F FF", "81 01 06 06 10 FF", "81 01 04 08 23 FF", "81 01 04 38 03 FF"})
        ASSERT_EQ(command(m), visca_result::accepted) << m;
    EXPECT_EQ(lanc, std::vector<uint32_t>{});
}

TEST_F(ZoomPresetTest, DeviceResetIsAcceptedWhenTheServoOrTheMultiPortDeviceAnswers)
{
    struct row {
        line_device device;
        unsigned result;
        const char* queued;   // the code queued, as text
        const char* printed;
    };
    for (const row& r : {row{line_device::servo, visca_result::accepted, "298", "\nZoomServo detect ok.\n"},
                         row{line_device::multiport, visca_result::accepted, "298", "MultiPort Mode Enable (LANC Disable).\n"},
                         row{line_device::none, visca_result::rejected, "", "\n\nZoom Servo Limit Re-Start Failed\n"}}) {
        make_board(r.device);
        start(false);
        const bytes m = hex("81 11 06 05 FF");
        EXPECT_EQ(controller->parse_visca(m.data(), m.size(), 1), r.result);
        std::string queued;
        for (const ptz_command& e : controller->take_queued())
            queued += std::to_string(e.code);
        EXPECT_EQ(queued, r.queued);
        EXPECT_EQ(stepper().m_zoom_servo, r.device == line_device::servo);
        EXPECT_EQ(stepper().m_multiport, r.device == line_device::multiport);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(r.printed), std::string::npos) << out;
        controller.reset();
    }
    testing::internal::CaptureStdout();
}

TEST_F(ZoomPresetTest, RampAndReverseCommandsRewriteTheConfiguration)
{
    make_board(line_device::none);
    start(false);
    const auto config = [&] { return test::read_file(board->path("/root/server/config.cfg")); };
    struct row {
        const char* message;
        const char* line;  // the line the file then holds
    };
    const row rows[] = {
        {"81 01 06 31 06 FF", "PtzMaxSpeedUp=1.600000\n"},
        {"81 01 06 31 02 FF", "PtzMaxSpeedUp=1.200000\n"},
        {"81 01 06 31 07 FF", "PtzMaxSpeedUp=1.200000\n"},  // 7 is ignored
        {"81 01 7E 01 06 00 01 FF", "PAN_REVERSE=true\n"},
        {"81 01 7E 01 09 00 01 FF", "TILT_REVERSE=true\n"},
        {"81 01 7E 01 06 00 00 FF", "PAN_REVERSE=false\n"},
    };
    for (const row& r : rows) {
        command(r.message);
        EXPECT_NE(config().find(r.line), std::string::npos) << r.message << "\n" << config();
    }
    EXPECT_FLOAT_EQ(stepper().m_speed_up, 1.2f);
    EXPECT_TRUE(controller->tilt_reverse());
    EXPECT_FALSE(controller->pan_reverse());
}

} // namespace
