// The PTZ controller with its threads, inside the camera namespace of a camera_network: a command
// datagram reaches the queue's consumer, runs collapse as they should, and the destructor ends both
// threads.
#include "hardware.h"
#include "namespaced_head.h"
#include "ptz.h"
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <poll.h>

namespace {

// Records the runs; a run of `hold_code` waits until release() so that entries queue up behind it.
class recorder {
public:
    static constexpr int32_t hold_code = 0x7777;

    void run(const ptz_command& c)
    {
        std::unique_lock lock(m_lock);
        m_runs.push_back(c);
        m_ran.notify_all();
        if (c.code == hold_code)
            m_ran.wait(lock, [&] { return m_released; });
    }
    void release()
    {
        std::lock_guard lock(m_lock);
        m_released = true;
        m_ran.notify_all();
    }
    // The runs once one of them has `code` (waits at most 10 s).
    std::vector<ptz_command> wait_for_code(int32_t code)
    {
        std::unique_lock lock(m_lock);
        m_ran.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(m_runs.begin(), m_runs.end(), [&](const ptz_command& c) { return c.code == code; });
        });
        return m_runs;
    }
    // The runs once there are at least `count` (waits at most 10 s).
    std::vector<ptz_command> wait_for(size_t count)
    {
        std::unique_lock lock(m_lock);
        m_ran.wait_for(lock, std::chrono::seconds(10), [&] { return m_runs.size() >= count; });
        return m_runs;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ran;
    std::vector<ptz_command> m_runs;
    bool m_released = false;
};

TEST(PtzThreads, DatagramsReachTheConsumerAndTheThreadsEnd)
{
    test::namespaced_head head;
    VOR_NEED_NAMESPACES(head.ok());
    auto hw = head.hw;
    auto& net = head.net;
    char version[8] = "2.4.4";
    recorder runs;
    std::unique_ptr<ptz> controller;
    ASSERT_TRUE(test::in_namespace(net.cam, [&] {
        controller = std::make_unique<ptz>(hw, true, version,
                                           ptz::setup{true, [&](const ptz_command& c) { runs.run(c); }, nullptr});
    }));

    const int peer = test::camera_network::socket_in(net.peer, INADDR_ANY, 52381);
    ASSERT_GE(peer, 0);
    sockaddr_in camera{};
    camera.sin_family = AF_INET;
    camera.sin_addr.s_addr = htonl(0x0A4D0002);
    camera.sin_port = htons(52381);
    const auto send = [&](const test::bytes& d) {
        sendto(peer, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&camera), sizeof camera);
    };
    const auto answered = [&] {
        pollfd p{peer, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            return false;
        char b[64];
        return recv(peer, b, sizeof b, 0) > 0;
    };
    // The server is up once a control message is answered; then one command.
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        send(test::hex("02 00 00 01 00 00 00 00 01"));
        up = answered();
    }
    ASSERT_TRUE(up);
    send(test::hex("01 00 00 05 00 00 00 01 81 01 06 04 FF"));
    close(peer);
    ASSERT_FALSE(runs.wait_for(1).empty());
    EXPECT_EQ(runs.wait_for(1)[0].code, 0x119);

    // Queued while the consumer is busy: the drives collapse to the newest, the presets do not.
    controller->push_command({recorder::hold_code, 0, 0});
    const size_t before = runs.wait_for_code(recorder::hold_code).size();
    ASSERT_EQ(runs.wait_for(0).back().code, recorder::hold_code);
    for (float speed : {1.0f, 2.0f, 3.0f})
        controller->push_command({0x110, speed, speed});
    controller->push_command({0x118, 0, 0});
    controller->push_command({0x123, 1, 0});
    controller->push_command({0x123, 2, 0});
    runs.release();
    const auto after = runs.wait_for(before + 4);
    ASSERT_EQ(after.size(), before + 4);
    const auto text = [](const ptz_command& c) {
        return std::to_string(c.code) + "(" + std::to_string(int(c.arg1)) + ")";
    };
    EXPECT_EQ(text(after[before]), "272(3)");  // 0x110 with the newest arguments
    EXPECT_EQ(text(after[before + 1]), "280(0)");
    EXPECT_EQ(text(after[before + 2]), "291(1)");
    EXPECT_EQ(text(after[before + 3]), "291(2)");
    controller.reset();  // joins "viscaPTZ" and "queuePTZ"
}

// The parser on one thread accepts and refuses position moves while the consumer on another runs
// them, as "viscaPTZ" and "queuePTZ" do: the target passes between them whole, and every move run
// stays inside the area (the ThreadSanitizer tree checks the handover itself).
TEST(PtzThreads, PositionTargetsPassFromTheParserToTheConsumer)
{
    test::temp_dir dir;
    auto board = test::make_board(dir);
    test::debug_capture quiet(1);  // no motors here: their refused transfers stay unprinted
    auto hw = std::make_shared<hardware>();
    char version[8] = "2.4.4";
    ptz controller(hw, true, version, ptz::setup{false, {}, nullptr});
    Stepper& s = controller.stepper();
    s.m_pan_left_limit = -1000000;
    s.m_pan_right_limit = 1000000;
    s.m_tilt_down_limit = -500000;
    s.m_tilt_up_limit = 500000;
    s.m_limit_state = 1;

    std::atomic<bool> parsed{false};
    std::atomic<int> ran{0}, outside{0};
    std::thread consumer([&] {
        for (bool last = false; !last;) {
            last = parsed;
            for (const ptz_command& c : controller.take_queued()) {
                controller.execute(c);
                int32_t pan = 0, tilt = 0;
                s.position_target(pan, tilt);
                ran += c.code == 0x11B;
                outside += !s.in_position_area(pan, tilt);
            }
        }
    });
    int accepted = 0;
    for (int i = 0; i < 300; ++i) {
        // Pan units 0x0100 + i (inside), then 0x7F00 (far past the right limit).
        for (int units : {0x0100 + i, 0x7F00}) {
            char m[80];
            std::snprintf(m, sizeof m, "81 01 06 02 01 01 0%X 0%X 0%X 0%X 00 00 00 00 FF", units >> 12 & 0xF,
                          units >> 8 & 0xF, units >> 4 & 0xF, units & 0xF);
            const test::bytes b = test::hex(m);
            accepted += controller.parse_visca(b.data(), b.size(), 1) == visca_result::accepted;
        }
    }
    parsed = true;
    consumer.join();
    EXPECT_EQ(accepted, 300);
    EXPECT_GT(ran, 0);
    EXPECT_EQ(outside, 0);
}

} // namespace
