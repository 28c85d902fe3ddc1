#include "discovery.h"

#include <gtest/gtest.h>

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
