// The PTZ controller with its threads, inside the camera namespace of a camera_network: a command
// datagram reaches the queue's consumer, runs collapse as they should, and the destructor ends both
// threads.
#include "namespaced_head.h"
#include "ptz.h"

#include <algorithm>
#include <chrono>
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

} // namespace
