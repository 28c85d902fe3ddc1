// camserver-sim's video path end to end at the simulated head's 1080p59.94: the processor time the
// process spends per second of output (split into the server's own threads and the simulated FPGA's),
// and the time from the capture interrupt (the frame's timestamp) to a receiver holding the frame.
// camserver-sim runs in a network namespace of its own; the receivers join it there. A timed run
// printed as a table (not a Google Benchmark): build/native/bin/bench_camserver_video [seconds]
// Needs the rights to make namespaces.
#include "camera_network.h"
#include "sim_spawn.h"

#include <ndi/ndi.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The server's own threads. The simulated head's model threads take the name of the thread that
// started them, so of each name the first thread (the lowest id) is the server's.
const char* const server_threads[] = {"vidcap", "vidcomp", "vidcomp:copy", "send_full", "send_prvw", "track"};

// Holds one thread's name as the kernel gives it and its processor time in seconds, user and
// system together.
struct thread_time {
    std::string name;
    double seconds;
};

// Processor time (s) of each thread of `pid`, by thread id.
std::map<int, thread_time> thread_times(pid_t pid)
{
    std::map<int, thread_time> times;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    // A process that cannot be read gives an empty map; with an empty first sample, main counts
    // each thread's whole time as used in the run.
    DIR* dir = opendir(base.c_str());
    if (!dir)
        return times;
    const double tick = double(sysconf(_SC_CLK_TCK));
    // Each entry of the task folder is one thread, named by its id; the dot entries are skipped.
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(base + "/" + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        // The name lies between the first '(' and the last ')', since a thread name may itself
        // hold parentheses or spaces.
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // The text after ') ' begins with field 3 of the stat line; fields 14 and 15 are user and
        // system time in clock ticks, e.g. 150 + 50 ticks at 100 per second give 2.0 s.
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stoul(field);
            if (i == 15)
                stime = std::stoul(field);
        }
        times[std::atoi(e->d_name)] = {line.substr(open + 1, close - open - 1), double(utime + stime) / tick};
    }
    closedir(dir);
    return times;
}

// Returns wall-clock time in 100 ns units, the units of the timecode the frames carry; 1 s is
// 10,000,000.
int64_t now_100ns()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t{tv.tv_sec} * 10000000 + int64_t{tv.tv_usec} * 10;
}

struct stream_run {
    int frames = 0;
    std::vector<double> latency_ms;
};

stream_run receive(const NDIlib_source_t& source, NDIlib_recv_bandwidth_e bandwidth, Clock::time_point end)
{
    stream_run run;
    // Frames are asked for in the compressed format, at the bandwidth the caller chooses: the full
    // or the lowest stream.
    const NDIlib_recv_create_v3_t create{source, NDIlib_recv_color_format_compressed, bandwidth, true, nullptr};
    NDIlib_recv_instance_t r = NDIlib_recv_create_v3(&create);
    if (!r)
        return run;
    NDIlib_video_frame_v2_t v{};
    // Each capture waits at most 200 ms, so the end time is checked at least that often; timeouts
    // and other frame kinds are skipped and not counted.
    while (Clock::now() < end) {
        if (NDIlib_recv_capture_v2(r, &v, nullptr, nullptr, 200) != NDIlib_frame_type_video)
            continue;
        // The difference in 100 ns units divided by 10,000 gives milliseconds, e.g. 25,000 units
        // is 2.5 ms.
        const int64_t at = now_100ns();
        ++run.frames;
        // The capture time travels as the timecode (the runtime stamps `timestamp` when it sends).
        run.latency_ms.push_back(double(at - v.timecode) / 10000.0);
        NDIlib_recv_free_video_v2(r, &v);
    }
    NDIlib_recv_destroy(r);
    return run;
}

// Takes a copy, so the caller's samples stay in arrival order; it uses index floor(p * n) clamped
// to n - 1, e.g. n = 10 gives the sixth smallest for 0.5 and the last for 0.99; empty input gives
// 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    // Measured seconds come from the first argument, or 10 when none is given.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    test::camera_network ns;
    if (!ns.ok()) {
        std::fprintf(stderr, "cannot make network namespaces (needs root)\n");
        return 1;
    }
    char root[] = "/tmp/camserver-bench-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    // The simulator starts in the camera namespace with its video set to 1080p59.94; a
    // non-positive pid ends the run.
    const pid_t pid = test::spawn_sim(CAMSERVER_SIM_PATH, ns.cam, root, {"CAMHEAD_SIM_VIDEO=1080p59.94"}, {"-q"});
    if (pid <= 0)
        return 1;

    stream_run full, preview;
    std::map<int, thread_time> before, after;
    double wall = 0;
    bool found = false;
    test::in_namespace(ns.cam, [&] {
        if (!NDIlib_initialize())
            return;
        const NDIlib_find_create_t create{true, 0, 0, 0, nullptr, nullptr};
        NDIlib_find_instance_t finder = NDIlib_find_create_v2(&create);
        NDIlib_source_t source{};
        std::string name, url;
        // Discovery tries up to 50 waits of 200 ms (about 10 s); any source whose name holds
        // "(PTZ)" is taken, and the last one listed in a pass wins.
        for (int i = 0; i < 50 && name.empty(); ++i) {
            NDIlib_find_wait_for_sources(finder, 200);
            uint32_t n = 0;
            const NDIlib_source_t* s = NDIlib_find_get_current_sources(finder, &n);
            for (uint32_t k = 0; k < n; ++k)
                if (std::string(s[k].p_ndi_name).find("(PTZ)") != std::string::npos) {
                    // Name and address are copied into strings that live to the end of this
                    // lambda, and `source` below points into them.
                    name = s[k].p_ndi_name;
                    url = s[k].p_url_address ? s[k].p_url_address : "";
                }
        }
        found = !name.empty();
        if (found) {
            source = {name.c_str(), url.c_str()};
            // Let the pipeline settle, then measure.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const auto start = Clock::now();
            const auto end = start + std::chrono::milliseconds(long(seconds * 1000));
            // The first sample comes after the settling pause, so startup work is left out.
            before = thread_times(pid);
            // The preview receiver runs on its own thread with the same end time while this thread
            // takes the full stream.
            std::thread lowest([&] { preview = receive(source, NDIlib_recv_bandwidth_lowest, end); });
            full = receive(source, NDIlib_recv_bandwidth_highest, end);
            lowest.join();
            after = thread_times(pid);
            // The wall time runs until both receivers have returned, so it can slightly exceed the
            // requested seconds.
            wall = std::chrono::duration<double>(Clock::now() - start).count();
        }
        NDIlib_find_destroy(finder);
        NDIlib_destroy();
    });
    // The simulator is stopped and reaped before its folder is removed.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    test::run_quietly(std::string("rm -rf ") + root);
    // wall stays 0 when no source was found or the runtime did not initialize.
    if (!found || wall <= 0) {
        std::fprintf(stderr, "the source PTZ did not show\n");
        return 1;
    }

    double server = 0, simulated = 0;
    std::map<std::string, double> per_thread;
    std::map<std::string, int> first_of_name;
    // The map iterates in ascending thread id, so the first id stored per name is the lowest, the
    // thread taken as the server's own.
    for (const auto& [tid, t] : after)
        if (!first_of_name.count(t.name))
            first_of_name[t.name] = tid;
    for (const auto& [tid, t] : after) {
        // A thread absent from the first sample started during the run and counts its whole
        // processor time.
        const double used = t.seconds - (before.count(tid) ? before[tid].seconds : 0.0);
        const bool named = std::find_if(std::begin(server_threads), std::end(server_threads),
                                        [&](const char* s) { return t.name == s; }) != std::end(server_threads);
        // Only the lowest-id thread of a listed name counts as the server's; every other thread,
        // listed or not, goes under "(simulated head)" and into the simulated total.
        const bool own = named && first_of_name[t.name] == tid;
        per_thread[own ? t.name : t.name + " (simulated head)"] += used;
        (own ? server : simulated) += used;
    }
    std::printf("camserver-sim, 1080p59.94 input, %.1f s measured, %u processors\n\n", wall,
                std::thread::hardware_concurrency());
    std::printf("| measure | value |\n|---|---|\n");
    std::printf("| full stream frames per second at the receiver | %.2f |\n", full.frames / wall);
    std::printf("| preview stream frames per second at the receiver | %.2f |\n", preview.frames / wall);
    std::printf("| CPU seconds per second of output, whole process | %.3f |\n", (server + simulated) / wall);
    std::printf("| CPU seconds per second, camserver's video threads | %.3f |\n", server / wall);
    std::printf("| CPU seconds per second, simulated FPGA and the rest | %.3f |\n", simulated / wall);
    std::printf("| capture to receiver, full, median ms | %.2f |\n", percentile(full.latency_ms, 0.5));
    std::printf("| capture to receiver, full, 99th percentile ms | %.2f |\n", percentile(full.latency_ms, 0.99));
    std::printf("| capture to receiver, preview, median ms | %.2f |\n", percentile(preview.latency_ms, 0.5));
    std::printf("| capture to receiver, preview, 99th percentile ms | %.2f |\n",
                percentile(preview.latency_ms, 0.99));
    std::printf("\n| thread | CPU seconds per second |\n|---|---|\n");
    // Threads under 0.005 processor seconds per second are left out of the table.
    for (const auto& [name, used] : per_thread)
        if (used / wall >= 0.005)
            std::printf("| %s | %.3f |\n", name.c_str(), used / wall);
    return 0;
}
