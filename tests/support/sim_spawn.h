#pragma once
// camserver-sim started in a network namespace for the benchmarks: its files under `root`, its
// standard input and output on /dev/null (it serves until it is sent a signal).
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

extern char** environ;

namespace test {

// The process id, or -1. `env` entries come before the inherited environment.
inline pid_t spawn_sim(const std::string& sim_path, const std::string& ns, const std::string& root,
                       std::vector<std::string> env, std::vector<std::string> args)
{
    env.insert(env.begin(), "CAMHEAD_SIM_ROOT=" + root);
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), {"ip", "netns", "exec", ns, sim_path});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace test
