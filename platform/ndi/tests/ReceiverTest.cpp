// The receiver object itself, below the C entry points, where a test can hold its threads at a chosen moment.
#include "receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` every millisecond until it holds or `bound` has passed.
template <class Done>
bool within(std::chrono::milliseconds bound, Done done) {
    const auto end = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Sets the capture hook for one test and clears it however the test ends.
struct CaptureHook {
    explicit CaptureHook(std::function<void()> f) { ndi::Receiver::capture_sleeps_hook = std::move(f); }
    ~CaptureHook() { ndi::Receiver::capture_sleeps_hook = nullptr; }
};

}  // namespace

// A receiver destroyed while a capture is between its look at the queue and its sleep: the capture
// must still wake and return, not sleep out its time-out with the receiver (and its thread and
// connection) kept alive.
TEST(Receiver, ShutWakesACaptureCaughtJustBeforeItSleeps) {
    ndi::Receiver receiver(NDIlib_recv_create_v3_t{});  // no source: nothing will ever wake it but the shut
    std::atomic<bool> held{false}, shutting{false}, shut_returned{false}, returned{false};
    // The first time the capture is about to sleep it stays there until the shut has returned, or
    // for a second after the shut began when the shut cannot return before the capture sleeps.
    CaptureHook hook([&] {
        if (held.exchange(true)) return;
        within(std::chrono::seconds(60), [&] { return shutting.load(); });
        within(std::chrono::seconds(1), [&] { return shut_returned.load(); });
    });
    NDIlib_frame_type_e result = NDIlib_frame_type_error;
    std::thread capturer([&] {
        NDIlib_metadata_frame_t meta{};
        result = receiver.capture(nullptr, nullptr, nullptr, &meta, 600000);
        returned = true;
    });
    const bool caught = within(std::chrono::seconds(60), [&] { return held.load(); });
    shutting = true;
    receiver.shut();
    shut_returned = true;
    // Only a missed wake-up runs into this bound.
    const bool woke = within(std::chrono::seconds(60), [&] { return returned.load(); });
    if (!woke) receiver.shut();  // a second wake-up, so that the test can end
    capturer.join();
    ASSERT_TRUE(caught) << "the capture never came to sleep";
    EXPECT_TRUE(woke) << "the capture slept on after the receiver was shut";
    EXPECT_EQ(result, NDIlib_frame_type_none);
}
