#include "discovery.h"
#include "finder.h"
#include "sender.h"

#include <gtest/gtest.h>
#ifdef __linux__
#include "camera_network.h"

#include <sched.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ndi;

TEST(Discovery, MessagesRoundTrip) {
    disc::Message a;
    a.kind = disc::Kind::announce_forwarded;
    a.id = 0x0123456789abcdefull;
    a.name = "HOST (Cam 1)";
    a.tcp_port = 40001;
    a.origin = {*net::parse_ipv4("10.77.0.2"), 40001};
    const std::string text = disc::encode(a);
    const auto b = disc::parse(text.data(), text.size());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->kind, a.kind);
    EXPECT_EQ(b->id, a.id);
    EXPECT_EQ(b->name, a.name);
    EXPECT_EQ(b->tcp_port, a.tcp_port);
    EXPECT_EQ(b->origin.ip, a.origin.ip);

    disc::Message q;
    q.kind = disc::Kind::query;
    const std::string qt = disc::encode(q);
    ASSERT_TRUE(disc::parse(qt.data(), qt.size()));
}

TEST(Discovery, MalformedDatagramsAreIgnored) {
    const char* cases[] = {
        "",
        "VNDI1 A\n",                                                 // announce without fields
        "VNDI1 Z\n",                                                 // unknown kind
        "OTHER A\nid=1\nport=5\nname=x\n",                           // foreign datagram
        "VNDI1 A\nid=1\nport=0\nname=x\n",                           // port 0
        "VNDI1 A\nid=1\nport=70000\nname=x\n",                       // port too large
        "VNDI1 A\nid=xyz\nport=5\nname=x\n",                         // bad id
        "VNDI1 A\nid=1\nport=5\nname=\x01\n",                        // control character
        "VNDI1 A\nid=1\nport=5\nname=x\ngarbage\n",                  // line without '='
        "VNDI1 AF\nid=1\nport=5\nname=x\n",                          // forwarded without origin
        "VNDI1 QF\norigin=1.2.3:4\n",                                // bad origin
        "VNDI1 A\nid=12345678901234567\nport=5\nname=x\n",           // id too long
    };
    for (const char* c : cases) EXPECT_FALSE(disc::parse(c, std::char_traits<char>::length(c))) << c;
    const std::string big = "VNDI1 QM\n" + std::string(2000, 'x');
    EXPECT_FALSE(disc::parse(big.data(), big.size()));
}

TEST(Discovery, AddressListsSkipWhatIsNotAnAddress) {
    const auto ips = disc::parse_ip_list(" 10.77.0.2, bogus,,127.0.0.1,10.77.0.2,300.1.1.1");
    ASSERT_EQ(ips.size(), 2u);
    EXPECT_EQ(net::format_ipv4(ips[0]), "10.77.0.2");
    EXPECT_EQ(net::format_ipv4(ips[1]), "127.0.0.1");
    EXPECT_FALSE(net::parse_endpoint("10.0.0.1"));
    EXPECT_FALSE(net::parse_endpoint("10.0.0.1:x"));
    EXPECT_EQ(net::parse_endpoint("10.0.0.1:5961")->port, 5961);
}

// Every sender and finder of a program looks at the host's interfaces at its start and every second
// after. An enumeration is slow under Wine and slower on a busy machine; a dozen sources each
// enumerating for themselves held up the program's next source for good. One enumeration serves them all.
TEST(Discovery, ADozenSourcesAndAFinderShareTheirInterfaceScans) {
    const auto before = net::interface_scans();
    {
        std::vector<std::unique_ptr<Sender>> senders;
        for (int i = 1; i <= 12; ++i) senders.push_back(std::make_unique<Sender>("Scan " + std::to_string(i), false));
        Finder finder(true, nullptr);
        // Past the first announce period: every sender's service thread and the finder look again.
        std::this_thread::sleep_for(disc::announce_period + std::chrono::milliseconds(500));
    }
    // One scan per scan period, however slow the machine; a scan per source would be thirteen or more.
    EXPECT_LT(net::interface_scans() - before, 12u);
}

#ifdef __linux__
// Threads of one program may live in different network namespaces (the camera head's tests publish
// and find sources from inside a namespace of their own): each sees its own namespace's interfaces,
// not the list another namespace's thread had enumerated a moment before.
TEST(Discovery, AThreadInAnotherNetworkNamespaceSeesItsOwnInterfaces) {
    const auto here = disc::host_interfaces();
    ASSERT_TRUE(std::any_of(here.begin(), here.end(), [](const net::Interface& i) { return i.loopback; }));
    bool entered = false;
    std::vector<net::Interface> there{{1, false}};
    std::thread([&] {
        entered = unshare(CLONE_NEWNET) == 0;  // this thread alone, into a new namespace
        if (entered) there = disc::host_interfaces();
    }).join();
    if (!entered) {
        if (geteuid() == 0) FAIL() << "a network namespace could not be made";
        GTEST_SKIP() << "needs root for network namespaces";
    }
    EXPECT_TRUE(there.empty()) << "a new namespace's only interface, loopback, is down";
}

namespace {

using Clock = std::chrono::steady_clock;
// Longer than any wait these tests expect, so that only a hang runs out of it on a busy machine.
constexpr auto hang = std::chrono::seconds(10);

// host_interfaces() on a thread of its own, in the calling thread's network namespace. The thread is
// not joined: a caller that hangs must fail the test, not hold it up.
std::future<std::vector<net::Interface>> host_interfaces_elsewhere() {
    std::packaged_task<std::vector<net::Interface>()> call(disc::host_interfaces);
    auto result = call.get_future();
    std::thread(std::move(call)).detach();
    return result;
}

}  // namespace

// A listing can throw (out of memory, say). Callers waiting for the namespace's first list must wake,
// and later callers must list again: neither waiting for good nor handed the list from before for good.
TEST(Discovery, AnInterfaceScanThatThrowsHoldsUpNoLaterCaller) {
    std::atomic<int> listings{0};
    std::future<std::vector<net::Interface>> during, after;
    net::interface_scan_hook = [&] {
        if (listings++ > 0) return;
        during = host_interfaces_elsewhere();  // finds the listing running
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        throw std::runtime_error("no memory for the list");
    };
    struct Unhook {
        ~Unhook() { net::interface_scan_hook = nullptr; }
    } unhook;
    bool entered = false;
    std::thread([&] {
        entered = unshare(CLONE_NEWNET) == 0;
        if (!entered) return;
        // The kernel gives a new namespace the number of one that ended a moment before, whose list may
        // still be fresh: then the first listing here comes when that list is due.
        for (const auto end = Clock::now() + disc::interface_scan_period + hang; listings == 0 && Clock::now() < end;) {
            try {
                disc::host_interfaces();  // the failed listing throws when there was no list before it
            } catch (const std::runtime_error&) {
            }
            if (listings == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (listings > 0) after = host_interfaces_elsewhere();
    }).join();
    if (!entered) {
        if (geteuid() == 0) FAIL() << "a network namespace could not be made";
        GTEST_SKIP() << "needs root for network namespaces";
    }
    ASSERT_TRUE(during.valid() && after.valid()) << "the new namespace's interfaces were never listed";
    EXPECT_EQ(during.wait_for(hang), std::future_status::ready) << "a caller that came during the failed listing still waits";
    ASSERT_EQ(after.wait_for(hang), std::future_status::ready) << "a caller after the failed listing still waits";
    EXPECT_TRUE(after.get().empty()) << "a new namespace's only interface, loopback, is down";
    EXPECT_GE(listings, 2) << "a caller after the failed listing was handed the list from before it";
}

namespace {
// Sets an environment variable for one test's time.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name), had_(std::getenv(name) != nullptr), old_(disc::env(name)) {
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    std::string old_;
};
}  // namespace

// A program that started before its network link came up announces on that link once it looks at its
// interfaces again, at most one scan period later: a finder on the link lists it within that period
// and one announcement.
TEST(Discovery, ALinkThatComesUpIsAnnouncedOnWithinTheScanPeriod) {
    test::camera_network net;
    VOR_NEED_NAMESPACES(net.ok() && test::run_quietly("ip -n " + net.cam + " link set eth0 down"));
    ScopedEnv link_only("NDI_INTERFACES", "10.77.0.1,10.77.0.2");
    std::unique_ptr<Finder> finder;
    std::unique_ptr<Sender> sender;
    ASSERT_TRUE(test::in_namespace(net.peer, [&] { finder = std::make_unique<Finder>(true, nullptr); }));
    ASSERT_TRUE(test::in_namespace(net.cam, [&] { sender = std::make_unique<Sender>("Late link", false); }));
    ASSERT_TRUE(sender->ok());

    ASSERT_TRUE(test::run_quietly("ip -n " + net.cam + " link set eth0 up"));
    const auto end = Clock::now() + disc::interface_scan_period + disc::announce_period + hang;
    bool found = false;
    while (!found && Clock::now() < end) {
        finder->wait(100);
        std::uint32_t count = 0;
        const NDIlib_source_t* sources = finder->current(&count);
        for (std::uint32_t i = 0; i < count; ++i)
            found = found || std::string(sources[i].p_ndi_name).find("(Late link)") != std::string::npos;
    }
    EXPECT_TRUE(found) << "the sender never announced on its link that came up";
}
#endif
