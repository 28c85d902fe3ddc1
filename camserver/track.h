#pragma once
// The signal tracker: the FPGA measures the incoming video and raises "vid_track" when it changes.
// Thread "track" decodes the measurement into size, scan and rate, prints it and hands it to the
// video capture, and on every wake-up lets the audio capture refresh its sample rate.
#include "video_capture.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class hardware;

// The tracking register decoded: a valid signal for the three sizes it knows.
video_capture::signal_t decode_tracking(uint32_t reg);
// "Signal : WxHpR V\n" as the tracker prints it.
void print_signal(std::FILE* out, const video_capture::signal_t& signal);

class track {
public:
    static constexpr uint32_t tracking_block = 560;

    // Refreshes the audio capture's format and gives its sample rate (0 when not recognised).
    using audio_rate_function = std::function<int()>;

    // `capture` may be empty; `audio_rate` is empty when audio is disabled.
    track(std::shared_ptr<hardware> hw, std::shared_ptr<video_capture> capture, audio_rate_function audio_rate,
          std::FILE* out = stdout);
    ~track();
    track(const track&) = delete;
    track& operator=(const track&) = delete;

    // The capture's current signal; the outputs stay untouched without a capture.
    void video_format(int& width, int& height, bool& interlaced, int& whole_rate) const;
    void audio_rate(int& rate) const;
    void refresh_audio() const;

private:
    void run();
    void report();

    std::shared_ptr<hardware> m_hw;
    std::shared_ptr<video_capture> m_capture;
    audio_rate_function m_audio_rate;
    std::FILE* m_out;
    std::thread m_thread;
    std::atomic<bool> m_running{true};
};
