// Time from a VISCA command datagram to its completion reply: camserver-sim in a network namespace
// of its own behind "eth0" (10.77.0.2), the benchmark as the peer (10.77.0.1) in another, joined by
// a veth pair. Reports the median and the 99th percentile. Needs the rights to make namespaces.
#include "camera_network.h"
#include "sim_spawn.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Waits up to ms milliseconds for one datagram and leaves b holding just its bytes (at most 1000);
// returns false on timeout, error or an empty datagram.
bool receive(int fd, std::vector<uint8_t>& b, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return false;
    b.resize(1000);
    const ssize_t n = recv(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n > 0;
}

void BM_CommandToCompletion(benchmark::State& state)
{
    test::camera_network ns;
    if (!ns.ok()) {
        state.SkipWithError("cannot make network namespaces");
        return;
    }
    char root[] = "/tmp/camserver-bench-XXXXXX";
    if (!mkdtemp(root)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const pid_t pid = test::spawn_sim(CAMSERVER_SIM_PATH, ns.cam, root, {}, {"-q"});

    // The benchmark's socket lives in the peer namespace, bound to port 52381 on any address.
    const int fd = test::camera_network::socket_in(ns.peer, INADDR_ANY, 52381);
    sockaddr_in camera{};
    camera.sin_family = AF_INET;
    camera.sin_addr.s_addr = htonl(0x0A4D0002);
    camera.sin_port = htons(52381);
    std::vector<uint8_t> got;
    bool up = false;
    const uint8_t control[] = {0x02, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0x01};
    // Makes up to 100 tries 100 ms apart (about 10 s) for any reply, which shows the simulator is
    // up; a failed socket skips the tries.
    for (int i = 0; i < 100 && !up && fd >= 0; ++i) {
        sendto(fd, control, sizeof control, 0, reinterpret_cast<sockaddr*>(&camera), sizeof camera);
        up = receive(fd, got, 100);
    }
    std::vector<double> micros;
    if (!up) {
        state.SkipWithError("camserver-sim does not answer");
    } else {
        // A stop: queued, acknowledged and completed at once.
        uint8_t command[] = {0x01, 0x00, 0x00, 0x09, 0, 0, 0, 0, 0x81, 0x01, 0x06, 0x01, 0x05, 0x05, 0x03, 0x03, 0xFF};
        // Every command carries a fresh sequence number, starting at 1, in bytes 4 to 7, most
        // significant byte first.
        uint32_t sequence = 0;
        for (auto _ : state) {
            ++sequence;
            command[4] = uint8_t(sequence >> 24);
            command[5] = uint8_t(sequence >> 16);
            command[6] = uint8_t(sequence >> 8);
            command[7] = uint8_t(sequence);
            const auto start = std::chrono::steady_clock::now();
            sendto(fd, command, sizeof command, 0, reinterpret_cast<sockaddr*>(&camera), sizeof camera);
            bool completed = false;
            // Replies are read until one of at least 10 bytes has 0x51 at index 9; other replies
            // are passed over, and 1 s without any reply ends the wait.
            while (!completed && receive(fd, got, 1000))
                completed = got.size() >= 10 && got[9] == 0x51;
            if (!completed) {
                state.SkipWithError("no completion");
                break;
            }
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // With UseManualTime, this send-to-completion time is what the benchmark reports per
            // iteration.
            state.SetIterationTime(elapsed);
            micros.push_back(elapsed * 1e6);
        }
    }
    if (fd >= 0)
        close(fd);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::system((std::string("rm -rf ") + root).c_str());
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    // The median is at index n / 2 and the 99th percentile at n * 99 / 100; with 2000 iterations
    // these are the 1001st and 1981st smallest.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_CommandToCompletion)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace
