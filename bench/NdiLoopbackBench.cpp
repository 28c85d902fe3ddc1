// One 1920x1080 UYVY sender to four receivers on loopback through our NDI runtime: frames per
// second sustained (sender unthrottled) and send-to-capture latency at 60 frames per second.
// A timed end-to-end run, printed as a table: build/native/bin/bench_ndi_loopback
#include <ndi/ndi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int width = 1920, height = 1080, receivers = 4;
// Frame numbers of all runs together must stay below this, the size of the send-time table;
// sending stops there.
constexpr int max_frames = 100000;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Run {
    double seconds = 0;
    int sent = 0;
    std::vector<int> received = std::vector<int>(receivers, 0);
    std::vector<double> latencies_ms;
};

// Sends frames for `seconds` (every `period`, or back to back when zero) while four threads capture.
Run measure(NDIlib_send_instance_t sender, const std::vector<NDIlib_recv_instance_t>& recvs, double seconds,
            std::chrono::nanoseconds period) {
    // Frame numbers run on across runs, so that a late frame of an earlier run is told apart.
    static std::vector<std::atomic<std::int64_t>> sent_at(max_frames);
    // Holds the next frame number for the following run, kept across calls.
    static int next_frame = 0;
    const int first = next_frame;
    // One UYVY picture, 2 bytes per pixel, filled with 128.
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 2, 128);
    Run run;
    std::atomic<bool> done{false};
    std::vector<std::vector<double>> latencies(receivers);
    std::vector<std::thread> threads;
    for (int i = 0; i < receivers; ++i)
        threads.emplace_back([&, i] {
            while (true) {
                NDIlib_video_frame_v2_t v{};
                const auto t = NDIlib_recv_capture_v2(recvs[static_cast<std::size_t>(i)], &v, nullptr, nullptr, 200);
                if (t != NDIlib_frame_type_video) {
                    if (done) break;
                    continue;
                }
                // Frames numbered below first are late ones from an earlier run: they are freed
                // but neither counted nor timed.
                if (v.timecode >= first && v.timecode < max_frames) {
                    const std::int64_t at = sent_at[static_cast<std::size_t>(v.timecode)].load();
                    latencies[static_cast<std::size_t>(i)].push_back(static_cast<double>(now_ns() - at) / 1e6);
                    ++run.received[static_cast<std::size_t>(i)];
                }
                NDIlib_recv_free_video_v2(recvs[static_cast<std::size_t>(i)], &v);
            }
        });
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Sending ends at the end time or when frame numbers reach max_frames.
    for (int n = first; n < max_frames && Clock::now() < end; ++n) {
        // Paced runs sleep until an absolute time, start plus period times the frame's place in
        // the run, so one late send does not push back the later ones.
        if (period.count() > 0) std::this_thread::sleep_until(start + period * (n - first));
        // One byte among the first 1000 changes per frame, so consecutive pictures differ.
        picture[static_cast<std::size_t>(n % 1000)] = static_cast<std::uint8_t>(n);
        NDIlib_video_frame_v2_t f{};
        f.xres = width;
        f.yres = height;
        f.FourCC = NDIlib_FourCC_video_type_UYVY;
        f.frame_rate_N = 60000;
        f.frame_rate_D = 1000;
        f.frame_format_type = NDIlib_frame_format_type_progressive;
        f.timecode = n;
        f.p_data = picture.data();
        f.line_stride_or_data_size_in_bytes = width * 2;
        // The send time is stored before sending, so it is already in place when any receiver gets
        // the frame.
        sent_at[static_cast<std::size_t>(n)] = now_ns();
        NDIlib_send_send_video_v2(sender, &f);
        ++run.sent;
        next_frame = n + 1;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // let the queues drain
    done = true;
    for (auto& t : threads) t.join();
    for (const auto& l : latencies) run.latencies_ms.insert(run.latencies_ms.end(), l.begin(), l.end());
    std::sort(run.latencies_ms.begin(), run.latencies_ms.end());
    return run;
}

// Expects a sorted vector; it uses index floor(p * n) clamped to the last element, and returns 0
// when empty.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

void row(const char* mode, const Run& r) {
    // The capture rate shown is the slowest receiver's; dropped is sent times four minus all
    // captures, e.g. 180 sent and 700 captured give 20.
    const int least = *std::min_element(r.received.begin(), r.received.end());
    const int total = std::accumulate(r.received.begin(), r.received.end(), 0);
    std::printf("| %-24s | %8.1f | %20.1f | %7d | %9.2f | %7.2f |\n", mode, r.sent / r.seconds, least / r.seconds,
                r.sent * receivers - total, percentile(r.latencies_ms, 0.5), percentile(r.latencies_ms, 0.99));
}

}  // namespace

int main() {
    // Discovery stays on this machine; the receivers connect by address anyway.
    setenv("NDI_INTERFACES", "127.0.0.1", 1);
    NDIlib_send_create_t sc{"Bench", nullptr, false, false};
    NDIlib_send_instance_t sender = NDIlib_send_create_v2(&sc, nullptr);
    if (!sender) return 1;
    std::vector<NDIlib_recv_instance_t> recvs;
    for (int i = 0; i < receivers; ++i) {
        NDIlib_recv_create_v3_t rc{};
        // Receivers connect to the sender's own source name, without discovery.
        rc.source_to_connect_to = *NDIlib_send_get_source_name(sender);
        rc.color_format = NDIlib_recv_color_format_fastest;
        rc.bandwidth = NDIlib_recv_bandwidth_highest;
        recvs.push_back(NDIlib_recv_create_v3(&rc));
    }
    // Waits up to 50 polls of 100 ms for all four connections, then runs whether or not they all
    // arrived.
    for (int i = 0; i < 50 && NDIlib_send_get_no_connections(sender, 100) < receivers; ++i) {
    }
    std::printf("One %dx%d UYVY sender to %d receivers on loopback\n\n", width, height, receivers);
    std::printf("| %-24s | %8s | %20s | %7s | %9s | %7s |\n", "run", "sent fps", "captured fps (least)",
                "dropped", "median ms", "p99 ms");
    std::printf("|--------------------------|----------|----------------------|---------|-----------|---------|\n");
    // 1e9 / 60 in integer arithmetic is 16,666,666 ns per frame.
    row("paced at 60 fps, 3 s", measure(sender, recvs, 3.0, std::chrono::nanoseconds(1000000000 / 60)));
    row("unthrottled, 3 s", measure(sender, recvs, 3.0, std::chrono::nanoseconds(0)));
    for (auto r : recvs) NDIlib_recv_destroy(r);
    NDIlib_send_destroy(sender);
    return 0;
}
