// The NDI runtime's own speed, loaded as a program loads it (by name, at run time): 16 receivers
// of one sender sent 40 small pictures 8 ms apart (how many each gets), how soon destroying a
// receiver wakes a thread waiting in its capture, and how long unloading the runtime takes.
// A timed run, printed as tables: build/native/bin/bench_ndi_runtime [rounds]
#include "runtime_api.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int receivers = 16, frames = 40;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

NDIlib_send_instance_t make_sender(const char* name) {
    NDIlib_send_create_t c{name, nullptr, false, false};
    return runtime().NDIlib_send_create_v2(&c, nullptr);
}

NDIlib_recv_instance_t make_receiver(NDIlib_send_instance_t sender) {
    NDIlib_recv_create_v3_t c{};
    c.source_to_connect_to = *runtime().NDIlib_send_get_source_name(sender);
    c.color_format = NDIlib_recv_color_format_fastest;
    c.bandwidth = NDIlib_recv_bandwidth_highest;
    return runtime().NDIlib_recv_create_v4(&c, nullptr);
}

bool connected(NDIlib_send_instance_t sender, int count) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end)
        if (runtime().NDIlib_send_get_no_connections(sender, 100) >= count) return true;
    return false;
}

// Frames each of the 16 receivers captured out of 40 sent 8 ms apart (320x180 UYVY).
std::vector<int> fan_out() {
    const RuntimeApi& rt = runtime();
    NDIlib_send_instance_t sender = make_sender("Fan out");
    std::vector<NDIlib_recv_instance_t> recvs;
    for (int i = 0; i < receivers; ++i) recvs.push_back(make_receiver(sender));
    std::vector<int> got(receivers, 0);
    if (connected(sender, receivers)) {
        std::vector<std::thread> threads;
        for (int i = 0; i < receivers; ++i)
            threads.emplace_back([&, i] {
                for (int n = 0; n < frames; ++n) {
                    NDIlib_video_frame_v2_t v{};
                    if (rt.NDIlib_recv_capture_v2(recvs[std::size_t(i)], &v, nullptr, nullptr, 1000) != NDIlib_frame_type_video)
                        return;
                    ++got[std::size_t(i)];
                    rt.NDIlib_recv_free_video_v2(recvs[std::size_t(i)], &v);
                }
            });
        std::vector<std::uint8_t> pixels(320 * 2 * 180, 0x80);
        for (int n = 0; n < frames; ++n) {
            NDIlib_video_frame_v2_t f{};
            f.xres = 320;
            f.yres = 180;
            f.FourCC = NDIlib_FourCC_video_type_UYVY;
            f.frame_rate_N = 60000;
            f.frame_rate_D = 1001;
            f.timecode = n;
            f.p_data = pixels.data();
            rt.NDIlib_send_send_video_v2(sender, &f);
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        for (auto& t : threads) t.join();
    }
    for (auto r : recvs) rt.NDIlib_recv_destroy(r);
    rt.NDIlib_send_destroy(sender);
    return got;
}

// Milliseconds from destroying a receiver to the return of a capture waiting in it (metadata only,
// with nothing coming), the thread given 100 ms to settle in the capture first.
double destroy_wakes_capture() {
    const RuntimeApi& rt = runtime();
    NDIlib_send_instance_t sender = make_sender("Destroy");
    NDIlib_recv_instance_t r = make_receiver(sender);
    connected(sender, 1);
    std::thread capturer([&] {
        NDIlib_metadata_frame_t m{};
        rt.NDIlib_recv_capture_v2(r, nullptr, nullptr, &m, 10000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = Clock::now();
    rt.NDIlib_recv_destroy(r);
    capturer.join();
    const double ms = ms_since(t0);
    rt.NDIlib_send_destroy(sender);
    return ms;
}

// Milliseconds unloading takes after a sender, a receiver and a finder were used and destroyed.
double unload() {
    const RuntimeApi& rt = runtime();
    {
        NDIlib_send_instance_t sender = make_sender("Unload");
        NDIlib_recv_instance_t r = make_receiver(sender);
        NDIlib_find_create_t fc{};
        fc.show_local_sources = true;
        NDIlib_find_instance_t finder = rt.NDIlib_find_create_v3(&fc, nullptr);
        connected(sender, 1);
        rt.NDIlib_find_destroy(finder);
        rt.NDIlib_recv_destroy(r);
        rt.NDIlib_send_destroy(sender);
    }
    const auto t0 = Clock::now();
    unload_runtime();
    return ms_since(t0);
}

struct Stats {
    double median, worst;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    setenv("NDI_INTERFACES", "127.0.0.1", 1);  // discovery stays on this machine
    setenv("NDI_EXTRA_IPS", "", 1);
    if (!runtime().complete) {
        std::fprintf(stderr, "the runtime library or an entry point is missing\n");
        return 1;
    }
    std::vector<double> least, mean, destroy, unloads;
    for (int i = 0; i < rounds; ++i) {
        const std::vector<int> got = fan_out();
        least.push_back(*std::min_element(got.begin(), got.end()));
        double sum = 0;
        for (int g : got) sum += g;
        mean.push_back(sum / receivers);
        destroy.push_back(destroy_wakes_capture());
        unloads.push_back(unload());
        if (!runtime().complete) return 1;  // loads again for the next round
    }
    std::printf("Our NDI runtime on loopback, %d rounds\n\n", rounds);
    std::printf("| measure | median | worst |\n|---|---|---|\n");
    const Stats l = stats(least), m = stats(mean), d = stats(destroy), u = stats(unloads);
    std::printf("| 16 receivers, 40 frames 8 ms apart: frames of the receiver that got fewest | %.0f | %.0f |\n", l.median,
                *std::min_element(least.begin(), least.end()));
    std::printf("| 16 receivers, 40 frames 8 ms apart: mean frames a receiver got | %.1f | %.1f |\n", m.median,
                *std::min_element(mean.begin(), mean.end()));
    std::printf("| destroying a receiver wakes its capture (ms) | %.2f | %.2f |\n", d.median, d.worst);
    std::printf("| unloading the runtime after use (ms) | %.2f | %.2f |\n", u.median, u.worst);
    return 0;
}
