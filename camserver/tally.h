#pragma once
// The older tally path: mirrors the NDI tally into the head's three LED files (any tally, program,
// preview) on thread "tally". The PTZ controller's lamp thread is the one in use.
#include <atomic>
#include <memory>
#include <thread>

class network_send;

class tally {
public:
    explicit tally(std::shared_ptr<network_send> sender);
    ~tally();
    tally(const tally&) = delete;
    tally& operator=(const tally&) = delete;

    // LED 0: on program or preview, 1: on program, 2: on preview; 255 on, 0 off.
    void write_led(int index, bool on);

private:
    void run();

    std::shared_ptr<network_send> m_sender;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};
