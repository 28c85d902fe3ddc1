#pragma once
// Two network namespaces of a test's own making, joined by a veth pair: the camera end is named
// "eth0" (10.77.0.2/24) in one, the peer end (10.77.0.1/24) in the other, so no datagram leaves
// them. Both are deleted again at the end. Needs the rights to make namespaces (ok() tells).
#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

inline bool run_quietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class camera_network {
public:
    camera_network()
    {
        static int count = 0;  // several pairs in one process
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

// Where namespaces cannot be made, the tests that need them are skipped (the test command counts
// them), except as root, where CI runs: there it is a failure.
inline bool namespaces_required()
{
    return geteuid() == 0;
}

// Runs `body` with this thread in namespace `ns` (threads it starts stay there); false when the
// namespace could not be entered.
template <class Body>
bool in_namespace(const std::string& ns, Body body)
{
    const int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = self >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (entered) {
        body();
        setns(self, CLONE_NEWNET);
    }
    for (int f : {self, target})
        if (f >= 0)
            close(f);
    return entered;
}

} // namespace test

// In a GoogleTest test or its SetUp: skips, or fails as root, when `made` (the namespaces) is false.
#define VOR_NEED_NAMESPACES(made)                                                      \
    do {                                                                               \
        if (!(made)) {                                                                 \
            if (test::namespaces_required())                                           \
                FAIL() << "cannot make network namespaces although running as root";   \
            GTEST_SKIP() << "cannot make network namespaces here (needs root)";         \
        }                                                                              \
    } while (false)
