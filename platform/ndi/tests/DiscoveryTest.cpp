#include "discovery.h"
#include "finder.h"
#include "sender.h"

#include <gtest/gtest.h>
#ifdef __linux__
#include <sched.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <memory>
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
#endif
