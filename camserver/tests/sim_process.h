#pragma once
// camserver-sim as a process of its own, in a network namespace of the test's own making: the camera
// end of a veth pair named "eth0" (10.77.0.2/24) in one namespace, the peer end (10.77.0.1/24) in
// another, so no datagram leaves the namespaces. Tests skip when namespaces cannot be made.
#include "test_support.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test {

inline bool run_quietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class camera_network {
public:
    camera_network()
    {
        static int count = 0;
        const std::string id = std::to_string(getpid()) + "n" + std::to_string(count++);
        cam = "c1cam" + id;
        peer = "c1peer" + id;
        const std::string vc = "c1v" + id, vp = "c1p" + id;
        m_ok = run_quietly("ip netns add " + cam) && run_quietly("ip netns add " + peer) &&
               run_quietly("ip link add " + vc + " type veth peer name " + vp) &&
               run_quietly("ip link set " + vc + " netns " + cam) && run_quietly("ip link set " + vp + " netns " + peer) &&
               run_quietly("ip -n " + cam + " link set " + vc + " name eth0") &&
               run_quietly("ip -n " + cam + " addr add 10.77.0.2/24 dev eth0") &&
               run_quietly("ip -n " + cam + " link set eth0 up") && run_quietly("ip -n " + cam + " link set lo up") &&
               run_quietly("ip -n " + peer + " addr add 10.77.0.1/24 dev " + vp) &&
               run_quietly("ip -n " + peer + " link set " + vp + " up") &&
               run_quietly("ip -n " + peer + " link set lo up");
    }
    ~camera_network()
    {
        run_quietly("ip netns del " + cam);
        run_quietly("ip netns del " + peer);
    }
    bool ok() const { return m_ok; }

    // A UDP socket made inside a namespace, bound to address:port (host order); -1 on failure.
    static int socket_in(const std::string& ns, uint32_t address, uint16_t port)
    {
        const int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        int fd = -1;
        if (self >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
            fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(address);
            a.sin_port = htons(port);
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

    std::string cam, peer;

private:
    bool m_ok = false;
};

// One run of camserver-sim with its three standard streams on pipes.
class sim_process {
public:
    // Runs camserver-sim in namespace `ns` with its files under `root`.
    sim_process(const std::string& ns, const std::string& root, std::vector<std::string> args)
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);

        args.insert(args.begin(), {"ip", "netns", "exec", ns, CAMSERVER_SIM_PATH});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_strings{"CAMHEAD_SIM_ROOT=" + root};
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("CAMHEAD_SIM_ROOT=", 0) != 0)
                env_strings.emplace_back(*e);
        std::vector<char*> env;
        for (auto& e : env_strings)
            env.push_back(e.data());
        env.push_back(nullptr);

        if (posix_spawnp(&m_pid, "ip", &actions, nullptr, argv.data(), env.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }
    ~sim_process()
    {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_in, m_out, m_err})
            if (fd >= 0)
                close(fd);
    }
    bool started() const { return m_pid > 0; }

    void send(const std::string& text) { ASSERT_EQ(write(m_in, text.data(), text.size()), ssize_t(text.size())); }
    void close_input()
    {
        close(m_in);
        m_in = -1;
    }

    // Reads both outputs until standard output holds `wanted` or both end (at most 20 s).
    bool read_until(const std::string& wanted = {})
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            if (!wanted.empty() && out.find(wanted) != std::string::npos)
                return true;
            pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            if (poll(fds, 2, 100) < 0)
                return false;
            bool open = false;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0)
                    continue;
                char buf[4096];
                const ssize_t n = (fds[i].revents & (POLLIN | POLLHUP)) ? read(fds[i].fd, buf, sizeof buf) : 1;
                if (n > 0 && (fds[i].revents & (POLLIN | POLLHUP)))
                    (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
                if (n == 0)
                    (i == 0 ? m_out : m_err) = (close(fds[i].fd), -1);
                open = open || (i == 0 ? m_out : m_err) >= 0;
            }
            if (!open)
                return wanted.empty();
        }
        return false;
    }

    // The wait status once the process has ended (at most 20 s), or -1.
    int wait_exit()
    {
        for (int i = 0; i < 2000; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                return status;
            }
            usleep(10000);
        }
        return -1;
    }

    bool still_running() { return waitpid(m_pid, nullptr, WNOHANG) == 0; }
    void terminate() { kill(m_pid, SIGTERM); }

    std::string out, err;

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_in = -1, m_out = -1, m_err = -1;
};

} // namespace test
