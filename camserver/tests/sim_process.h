#pragma once
// camserver-sim as a process of its own, run in the camera namespace of a camera_network. Tests skip
// when namespaces cannot be made, and fail as root (VOR_NEED_NAMESPACES).
#include "camera_network.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test {

// One run of camserver-sim with its three standard streams on pipes.
class sim_process {
public:
    // Runs camserver-sim in namespace `ns` with its files under `root`, in the test's environment with
    // the "NAME=value" entries of `env` set over it (setenv is no use to tests that start several at once).
    sim_process(const std::string& ns, const std::string& root, std::vector<std::string> args,
                std::vector<std::string> env = {})
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);

        std::vector<std::string> command{"ip", "netns", "exec", ns};
        // A cross-built simulator runs through the tree's emulator (one program).
        if (const std::string emulator = CAMSERVER_SIM_EMULATOR; !emulator.empty())
            command.push_back(emulator);
        command.push_back(CAMSERVER_SIM_PATH);
        args.insert(args.begin(), command.begin(), command.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        env.push_back("CAMHEAD_SIM_ROOT=" + root);
        const auto set_here = [&env](std::string_view entry) {
            for (const std::string& e : env)
                if (entry.substr(0, entry.find('=') + 1) == std::string_view(e).substr(0, e.find('=') + 1))
                    return true;
            return false;
        };
        std::vector<std::string> env_strings = env;
        for (char** e = environ; *e; ++e)
            if (!set_here(*e))
                env_strings.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env_strings)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        if (posix_spawnp(&m_pid, "ip", &actions, nullptr, argv.data(), envp.data()) != 0)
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

    // Reads both outputs until standard output holds `wanted` or both end (at most 2 minutes: a bound
    // for a hang, not for speed, since a loaded machine under a sanitizer may start the process slowly).
    bool read_until(const std::string& wanted = {})
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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

    // The wait status once the process has ended (at most 2 minutes), or -1.
    int wait_exit()
    {
        for (int i = 0; i < 12000; ++i) {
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
    void signal(int number) { kill(m_pid, number); }
    // SIGTERM handled on the process's thread of this name, as the kernel may choose any of them
    // (found by name: under an emulator the process has threads of the emulator's own too); false
    // when there is none.
    bool terminate_on_thread(const std::string& name)
    {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(m_pid) + "/task", error)) {
            std::ifstream comm(task.path() / "comm");
            std::string thread;
            if (std::getline(comm, thread) && thread == name)
                return syscall(SYS_tgkill, m_pid, std::stoi(task.path().filename().string()), SIGTERM) == 0;
        }
        return false;
    }

    std::string out, err;

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_in = -1, m_out = -1, m_err = -1;
};

} // namespace test
