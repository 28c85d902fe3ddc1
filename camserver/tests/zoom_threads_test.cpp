// The zoom servo's thread beside the threads that use the servo: inquiries (thread "viscaPTZ"),
// zoom commands (thread "queuePTZ"), a maintenance readout (the console) and a device reset that
// restarts the servo, all at once.
#include "console.h"
#include "hardware.h"
#include "ptz.h"
#include "test_support.h"

#include "camhead/sim/serial_devices.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
char version[] = "camserver v2.4.4_90(M)";

class ZoomThreads : public ::testing::Test {
protected:
    // A controller without motors whose zoom servo was found and set calibrating, on a board whose
    // motors and servo run `speedup` times faster.
    void start(const char* speedup)
    {
        setenv("CAMHEAD_SIM_MOTOR_SPEEDUP", speedup, 1);
        board = test::make_board(dir);
        unsetenv("CAMHEAD_SIM_MOTOR_SPEEDUP");
        controller = std::make_unique<ptz>(std::make_shared<hardware>(), true, version, ptz::setup{false, {}, nullptr});
        Stepper& s = controller->stepper();
        s.init_zoom_servo(1);
        ASSERT_TRUE(s.m_zoom_servo);
        s.start_zoom_servo_thread();
    }

    test::temp_dir dir;
    std::shared_ptr<camhead::sim::board> board;
    const test::stdout_capture quiet;
    std::unique_ptr<ptz> controller;
};

TEST_F(ZoomThreads, CommandsInquiriesAndARestartWhileTheServoRuns)
{
    ASSERT_NO_FATAL_FAILURE(start("40"));
    {
        ptz& p = *controller;
        Stepper& s = p.stepper();

        std::atomic<int> answers{0};
        // Stopped and joined however the test ends (an assertion may return early).
        std::jthread asker([&](std::stop_token stop) {
            const test::bytes zoom = test::hex("01 10 00 05 00 00 00 01 81 09 04 47 FF");
            const test::bytes block = test::hex("01 10 00 05 00 00 00 02 81 29 04 50 FF");
            const auto count = [&](const uint8_t*, size_t) { ++answers; };
            while (!stop.stop_requested()) {
                p.handle_visca_datagram(count, zoom.data(), zoom.size());
                p.handle_visca_datagram(count, block.data(), block.size());
                std::this_thread::sleep_for(2ms);
            }
        });
        ASSERT_TRUE(test::eventually([&] { return s.zoom_usable(); }, 60000ms));

        std::thread resetter([&] {
            const test::bytes reset = test::hex("81 11 06 05 FF");
            EXPECT_EQ(p.parse_visca(reset.data(), reset.size(), 1), visca_result::accepted);
        });
        const direct_args readout{1, 56};
        for (int i = 0; i < 20; ++i) {
            p.execute({0x126, 8192, 7});
            p.execute({0x121, 7, 0});
            p.execute({0x129, 0x100, 7});
            p.execute({0x120, 0, 0});
            p.direct_command(155, &readout);
            std::this_thread::sleep_for(10ms);
        }
        resetter.join();
        EXPECT_TRUE(test::eventually([&] { return s.zoom_usable(); }, 60000ms));
        asker.request_stop();
        asker.join();
        EXPECT_GT(answers, 0);
    }
}

// The halt (the console's "exit", a signal, the way out) stops the zoom too: a drive that steps the
// servo when it comes stands at once, and no zoom command (VISCA or NDI, drive or position) or
// device reset moves the servo afterwards.
TEST_F(ZoomThreads, HaltStopsTheZoomDriveAndNoZoomMoveFollows)
{
    ASSERT_NO_FATAL_FAILURE(start("10"));  // a drive at the slowest speed then takes seconds
    auto servo = std::dynamic_pointer_cast<camhead::sim::servo_model>(board->serial("/dev/ttyS1"));
    ASSERT_TRUE(servo);
    ptz& p = *controller;
    Stepper& s = p.stepper();
    ASSERT_TRUE(test::eventually([&] { return s.zoom_usable(); }, 60000ms));

    p.execute({0x121, 1, 0});  // tele, speed 1: towards the lower end, 1400 steps away
    const int from = servo->physical_position();
    ASSERT_TRUE(test::eventually([&] { return servo->physical_position() < from - 30; }));
    std::thread([&] { s.halt(); }).join();  // from a thread of its own, as a signal's
    const int halted_at = servo->physical_position();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(servo->physical_position(), halted_at) << "the drive went on after the halt";

    struct command {
        const char* what;
        std::function<void()> run;
    };
    const command after[] = {
        {"tele drive", [&] { p.execute({0x121, 7, 0}); }},
        {"wide drive", [&] { p.execute({0x122, 7, 0}); }},
        {"absolute", [&] { p.execute({0x126, 16000, 7}); }},
        {"relative", [&] { p.execute({0x129, 0x800, 7}); }},
        {"NDI zoom speed", [&] { p.execute({0x202, -1.0f, 0}); }},
        {"NDI zoom position", [&] { p.execute({0x204, 1.0f, 0}); }},
        {"device reset", [&] {
             const test::bytes reset = test::hex("81 11 06 05 FF");
             p.parse_visca(reset.data(), reset.size(), 1);
         }},
    };
    for (const command& c : after) {
        c.run();
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(servo->physical_position(), halted_at) << c.what << " moved the zoom after the halt";
    }
    // The halted zoom still tells where it stands: a preset stored now keeps that place.
    p.preset_store(3);
    const uint8_t* stored = p.preset(3);
    EXPECT_EQ(stored[10] | stored[11] << 8, servo->scale_position());
}

} // namespace
