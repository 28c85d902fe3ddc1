// Time from a VISCA command datagram to its completion reply: camserver-sim in a network namespace
// of its own behind "eth0" (10.77.0.2), the benchmark as the peer (10.77.0.1) in another, joined by
// a veth pair. Reports the median and the 99th percentile. Needs the rights to make namespaces.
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

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The two namespaces and the veth pair between them; removed again at the end.
struct namespaces {
    std::string cam = "c1bcam" + std::to_string(getpid()), peer = "c1bpeer" + std::to_string(getpid());
    bool ok;
    namespaces()
    {
        const std::string vc = "c1bv" + std::to_string(getpid()), vp = "c1bp" + std::to_string(getpid());
        ok = sh("ip netns add " + cam) && sh("ip netns add " + peer) &&
             sh("ip link add " + vc + " type veth peer name " + vp) && sh("ip link set " + vc + " netns " + cam) &&
             sh("ip link set " + vp + " netns " + peer) && sh("ip -n " + cam + " link set " + vc + " name eth0") &&
             sh("ip -n " + cam + " addr add 10.77.0.2/24 dev eth0") && sh("ip -n " + cam + " link set eth0 up") &&
             sh("ip -n " + cam + " link set lo up") && sh("ip -n " + peer + " addr add 10.77.0.1/24 dev " + vp) &&
             sh("ip -n " + peer + " link set " + vp + " up");
    }
    ~namespaces()
    {
        sh("ip netns del " + cam);
        sh("ip netns del " + peer);
    }
};

// A UDP socket on port 52381 inside the peer namespace.
int peer_socket(const std::string& ns)
{
    const int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (self >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(52381);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
        setns(self, CLONE_NEWNET);
    }
    for (int f : {self, target})
        if (f >= 0)
            close(f);
    return fd;
}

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
    namespaces ns;
    if (!ns.ok) {
        state.SkipWithError("cannot make network namespaces");
        return;
    }
    char root[] = "/tmp/camserver-bench-XXXXXX";
    if (!mkdtemp(root)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string env_root = std::string("CAMHEAD_SIM_ROOT=") + root;
    std::vector<std::string> env_strings{env_root};
    for (char** e = environ; *e; ++e)
        env_strings.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_strings)
        env.push_back(e.data());
    env.push_back(nullptr);
    std::string a0 = "ip", a1 = "netns", a2 = "exec", a3 = ns.cam, a4 = CAMSERVER_SIM_PATH, a5 = "-q";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawnp(&pid, "ip", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);

    const int fd = peer_socket(ns.peer);
    sockaddr_in camera{};
    camera.sin_family = AF_INET;
    camera.sin_addr.s_addr = htonl(0x0A4D0002);
    camera.sin_port = htons(52381);
    std::vector<uint8_t> got;
    bool up = false;
    const uint8_t control[] = {0x02, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0x01};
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
            while (!completed && receive(fd, got, 1000))
                completed = got.size() >= 10 && got[9] == 0x51;
            if (!completed) {
                state.SkipWithError("no completion");
                break;
            }
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_CommandToCompletion)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace
