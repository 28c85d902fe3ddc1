// The zoom servo's thread beside the threads that use the servo: inquiries (thread "viscaPTZ"),
// zoom commands (thread "queuePTZ"), a maintenance readout (the console) and a device reset that
// restarts the servo, all at once.
#include "console.h"
#include "hardware.h"
#include "ptz.h"
#include "test_support.h"

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
char version[] = "camserver v2.4.4_90(M)";

TEST(ZoomThreads, CommandsInquiriesAndARestartWhileTheServoRuns)
{
    test::temp_dir dir;
    setenv("CAMHEAD_SIM_MOTOR_SPEEDUP", "40", 1);
    auto board = test::make_board(dir);
    unsetenv("CAMHEAD_SIM_MOTOR_SPEEDUP");
    auto hw = std::make_shared<hardware>();
    const test::stdout_capture quiet;
    {
        ptz p(hw, true, version, ptz::setup{false, {}, nullptr});
        Stepper& s = p.stepper();
        s.init_zoom_servo(1);
        ASSERT_TRUE(s.m_zoom_servo);
        s.start_zoom_servo_thread();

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

} // namespace
