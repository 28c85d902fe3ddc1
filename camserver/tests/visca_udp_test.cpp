// VISCA over IP, the web-control link and the network-setup enquiry over real UDP: camserver-sim in
// its own namespace behind "eth0", the test as the peer.
#include "sim_process.h"

#include <optional>
#include <sstream>
#include <utility>

namespace {

using test::bytes;
using test::hex;

void send_to(int fd, const bytes& data, uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// The next datagram within `ms` milliseconds (by default a bound only a hang would miss).
std::optional<bytes> receive(int fd, int ms = 30000)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return std::nullopt;
    bytes b(2000);
    const ssize_t n = recv(fd, b.data(), b.size(), 0);
    if (n < 0)
        return std::nullopt;
    b.resize(static_cast<size_t>(n));
    return b;
}

constexpr uint32_t camera = 0x0A4D0002;  // 10.77.0.2
constexpr uint32_t loopback = 0x7F000001;

class ViscaUdp : public ::testing::Test {
protected:
    void SetUp() override
    {
        VOR_NEED_NAMESPACES(net.ok());
        process = std::make_unique<test::sim_process>(net.cam, dir.path.string(), std::vector<std::string>{});
        peer = test::camera_network::socket_in(net.peer, INADDR_ANY, 52381);
        web = test::camera_network::socket_in(net.cam, loopback, 52386);
        ASSERT_GE(peer, 0);
        ASSERT_GE(web, 0);
        // The server is up once a control message is answered (60 s only bound a hang: a loaded
        // machine starts the sanitizer build slowly).
        bool up = false;
        for (int i = 0; i < 600 && !up; ++i) {
            send_to(peer, hex("02 00 00 01 00 00 00 00 01"), camera, 52381);
            up = receive(peer, 100).has_value();
        }
        ASSERT_TRUE(up) << "no answer from camserver-sim";
    }
    void TearDown() override
    {
        for (int fd : {peer, web})
            if (fd >= 0)
                close(fd);
    }

    // Sends a datagram to the camera's VISCA port and collects the answers that follow.
    std::vector<bytes> exchange(const std::string& datagram, size_t answers)
    {
        send_to(peer, hex(datagram), camera, 52381);
        return collect(peer, answers);
    }
    std::vector<bytes> collect(int fd, size_t answers)
    {
        std::vector<bytes> got;
        while (got.size() < answers)
            if (auto b = receive(fd))
                got.push_back(*b);
            else
                break;
        // Nothing more comes (a short look: anything extra would already be on its way).
        if (auto extra = receive(fd, 100))
            got.push_back(*extra);
        return got;
    }

    test::camera_network net;
    test::temp_dir dir;
    std::unique_ptr<test::sim_process> process;
    int peer = -1, web = -1;
};

TEST_F(ViscaUdp, ExchangesOnThePort)
{
    struct row {
        const char* name;
        const char* datagram;
        std::vector<const char*> answers;
    };
    const row rows[] = {
        {"command: ack, then completion with the sequence number", "01 00 00 05 00 00 00 05 81 01 06 04 FF",
         {"01 11 00 03 00 00 00 05 90 41 FF", "01 11 00 03 00 00 00 05 90 51 FF"}},
        {"inquiry: answer only", "01 10 00 05 00 00 01 02 81 09 04 00 FF", {"01 11 00 04 00 00 01 02 90 50 02 FF"}},
        {"version inquiry", "01 10 00 05 00 00 00 09 81 09 00 02 FF",
         {"01 11 00 0A 00 00 00 09 90 50 0E 0E 11 20 00 01 01 FF"}},
        {"bad syntax: ack, then error", "01 00 00 09 00 00 00 06 81 01 06 01 05 05 04 04 FF",
         {"01 11 00 03 00 00 00 06 90 41 FF", "01 11 00 04 00 00 00 06 90 60 02 FF"}},
        {"absolute move before the limits are known: refused", "01 00 00 0F 00 00 00 0A 81 01 06 02 10 10 00 00 00 00 00 00 00 00 FF",
         {"01 11 00 03 00 00 00 0A 90 41 FF", "01 11 00 04 00 00 00 0A 90 60 02 FF"}},
        {"preset speed as an inquiry: error without ack", "01 10 00 07 00 00 00 0B 81 09 7E 01 0B 05 FF",
         {"01 11 00 04 00 00 00 0B 90 60 02 FF"}},
        {"device reset (category 11): the zoom servo restarts, ack, then completion",
         "01 00 00 05 00 00 00 10 81 11 06 05 FF",
         {"01 11 00 03 00 00 00 10 90 41 FF", "01 11 00 03 00 00 00 10 90 51 FF"}},
        {"control message: reply with sequence 0", "02 00 00 01 00 00 00 07 01", {"02 01 00 01 00 00 00 00 01"}},
        {"reply type: control reply with its own sequence", "01 11 00 03 00 00 00 2A 90 41 FF",
         {"02 01 00 01 00 00 00 2A 01"}},
        {"other address byte: control reply", "01 00 00 05 00 00 00 0C 82 01 06 04 FF", {"02 01 00 01 00 00 00 0C 01"}},
        {"no terminator: control reply", "01 00 00 05 00 00 00 0D 81 01 06 04 FE", {"02 01 00 01 00 00 00 0D 01"}},
        {"two-byte message: no category, error", "01 00 00 02 00 00 00 0E 81 FF",
         {"01 11 00 04 00 00 00 0E 90 60 02 FF"}},
        {"eight bytes: ignored", "01 00 00 05 00 00 00 0F", {}},
        {"one byte: ignored", "02", {}},
    };
    for (const row& r : rows) {
        std::vector<bytes> expected;
        for (const char* a : r.answers)
            expected.push_back(hex(a));
        EXPECT_EQ(exchange(r.datagram, expected.size()), expected) << r.name;
    }
}

// The simulated head with its motors sped up: drive commands move it and the inquiry follows.
class ViscaMotion : public ViscaUdp {
protected:
    void SetUp() override
    {
        setenv("CAMHEAD_SIM_MOTOR_SPEEDUP", "20", 1);
        ViscaUdp::SetUp();
        unsetenv("CAMHEAD_SIM_MOTOR_SPEEDUP");
    }
    // Pan and tilt of the pan-tilt position inquiry, in units of 256 microsteps from the centres.
    std::pair<int, int> position()
    {
        const auto answers = exchange("01 10 00 05 00 00 00 01 81 09 06 12 FF", 1);
        if (answers.size() != 1 || answers[0].size() != 19)
            return {INT32_MIN, INT32_MIN};
        const auto word = [&](size_t at) {
            const uint8_t* b = answers[0].data() + 8 + at;
            return int(int16_t((b[0] & 15) << 12 | (b[1] & 15) << 8 | (b[2] & 15) << 4 | (b[3] & 15)));
        };
        return {word(2), word(6)};
    }
};

TEST_F(ViscaMotion, DriveMovesTheHeadAndTheInquiryFollows)
{
    ASSERT_TRUE(process->read_until("Successfully initialized")) << process->out;
    EXPECT_EQ(position(), std::make_pair(0, 0));

    const std::vector<bytes> done{hex("01 11 00 03 00 00 00 02 90 41 FF"), hex("01 11 00 03 00 00 00 02 90 51 FF")};
    EXPECT_EQ(exchange("01 00 00 09 00 00 00 02 81 01 06 01 10 10 02 03 FF", 2), done);  // right
    bool moved = false;
    for (int i = 0; i < 200 && !moved; ++i)
        moved = position().first > 4;
    EXPECT_TRUE(moved);
    EXPECT_EQ(exchange("01 00 00 09 00 00 00 02 81 01 06 01 10 10 03 03 FF", 2), done);  // stop
    std::pair<int, int> held{}, now = position();
    for (int i = 0; i < 200 && held != now; ++i)
        held = std::exchange(now, position());
    EXPECT_EQ(held, now);
    EXPECT_GT(now.first, 4);
    EXPECT_EQ(now.second, 0);

    // Absolute pan 0x0010, tilt -0x0008 from the centres; then home.
    EXPECT_EQ(exchange("01 00 00 0F 00 00 00 02 81 01 06 02 18 14 00 00 01 00 0F 0F 0F 08 FF", 2), done);
    bool there = false;
    for (int i = 0; i < 300 && !there; ++i)
        there = position() == std::make_pair(0x10, -8);
    EXPECT_TRUE(there) << position().first << " " << position().second;
    EXPECT_EQ(exchange("01 00 00 05 00 00 00 02 81 01 06 04 FF", 2), done);
    bool home = false;
    for (int i = 0; i < 300 && !home; ++i)
        home = position() == std::make_pair(0, 0);
    EXPECT_TRUE(home);
}

TEST_F(ViscaMotion, PresetStoredOverViscaSurvivesARestart)
{
    const std::vector<bytes> done{hex("01 11 00 03 00 00 00 02 90 41 FF"), hex("01 11 00 03 00 00 00 02 90 51 FF")};
    // The zoom inquiry's position once the servo has found its range (-1 before).
    const auto zoom = [&] {
        const auto answers = exchange("01 10 00 05 00 00 00 01 81 09 04 47 FF", 1);
        if (answers.size() != 1 || answers[0].size() != 15)
            return -1;
        const uint8_t* b = answers[0].data() + 10;
        return (b[0] & 15) << 12 | (b[1] & 15) << 8 | (b[2] & 15) << 4 | (b[3] & 15);
    };
    const auto ready = [&] {
        ASSERT_TRUE(process->read_until("Successfully initialized")) << process->out;
        bool calibrated = false;
        for (int i = 0; i < 300 && !calibrated; ++i) {
            calibrated = zoom() >= 0;
            if (!calibrated)
                usleep(50000);
        }
        ASSERT_TRUE(calibrated) << process->out;
    };
    // Position and zoom settle at the place stored as preset 3 (a zoom step is 16384 / 2900).
    const auto settles_at = [&](std::pair<int, int> place, int zoom_value) {
        bool there = false;
        for (int i = 0; i < 300 && !there; ++i)
            there = position() == place && std::abs(zoom() - zoom_value) <= 6;
        return there;
    };
    ready();
    EXPECT_EQ(exchange("01 00 00 0F 00 00 00 02 81 01 06 02 18 14 00 00 02 00 00 00 00 08 FF", 2), done);
    EXPECT_EQ(exchange("01 00 00 09 00 00 00 02 81 01 04 47 01 00 00 00 FF", 2), done);
    ASSERT_TRUE(settles_at({0x20, 0x08}, 0x1000)) << position().first << " " << zoom();
    EXPECT_EQ(exchange("01 00 00 07 00 00 00 02 81 01 04 3F 01 03 FF", 2), done);  // memory set 3

    process->send("exit\n");
    ASSERT_TRUE(WIFEXITED(process->wait_exit()));
    setenv("CAMHEAD_SIM_MOTOR_SPEEDUP", "20", 1);
    process = std::make_unique<test::sim_process>(net.cam, dir.path.string(), std::vector<std::string>{});
    unsetenv("CAMHEAD_SIM_MOTOR_SPEEDUP");
    ready();
    EXPECT_EQ(position(), std::make_pair(0, 0));
    EXPECT_EQ(exchange("01 00 00 07 00 00 00 02 81 01 04 3F 02 03 FF", 2), done);  // memory recall 3
    EXPECT_TRUE(settles_at({0x20, 0x08}, 0x1000)) << position().first << " " << zoom();
}

TEST_F(ViscaUdp, WebControlLinkAnswersWithA0)
{
    const int sender = test::camera_network::socket_in(net.cam, loopback, 0);
    ASSERT_GE(sender, 0);
    send_to(sender, hex("01 10 00 05 00 00 00 03 82 09 04 00 FF"), loopback, 52385);
    EXPECT_EQ(collect(web, 1), std::vector<bytes>{hex("01 11 00 04 00 00 00 03 A0 50 02 FF")});
    send_to(sender, hex("01 00 00 05 00 00 00 04 82 01 06 04 FF"), loopback, 52385);
    EXPECT_EQ(collect(web, 2), (std::vector<bytes>{hex("01 11 00 03 00 00 00 04 A0 41 FF"),
                                                   hex("01 11 00 03 00 00 00 04 A0 51 FF")}));
    send_to(sender, hex("02 00 00 01 00 00 00 09 01"), loopback, 52385);
    EXPECT_EQ(collect(web, 1), std::vector<bytes>{hex("02 01 00 01 00 00 00 00 01")});
    // The network's address byte on the web link: no answer at all.
    send_to(sender, hex("01 00 00 05 00 00 00 05 81 01 06 04 FF"), loopback, 52385);
    EXPECT_EQ(collect(web, 0), std::vector<bytes>{});
    close(sender);
}

TEST_F(ViscaUdp, NetworkEnquiryIsAnsweredByBroadcast)
{
    const int asker = test::camera_network::socket_in(net.peer, INADDR_ANY, 40001);
    ASSERT_GE(asker, 0);
    const auto ask = [&](const std::string& text) {
        bytes b(text.begin(), text.end());
        send_to(asker, b, camera, 52380);
        auto reply = receive(asker);
        return reply ? std::string(reply->begin(), reply->end()) : std::string("(none)");
    };
    char host[101] = {};
    gethostname(host, sizeof host - 1);
    const std::string full = ask("xENQ:network");
    ASSERT_GT(full.size(), 30u) << full;
    const std::string mac = full.substr(5, 17);
    const std::string f = "\xff";
    EXPECT_EQ(full, "\x02MAC:" + mac + f + "INFO:network" + f + "MODEL:IPCARD" + f + "SOFTVERSION:2.4.4_90(M)" + f +
                        "IPADR:10.77.0.2" + f + "MASK:255.255.255.0" + f + "GATEWAY:10.77.0.1" + f + "NAME:" +
                        std::string(host).substr(0, 8) + f + "WRITE:on" + f + "\x03");
    EXPECT_EQ(ask("xENQ:networX"), "\x02NAK:" + mac + f + "\x03");
    EXPECT_EQ(ask("xENQ:netw"), "\x02NAK:" + mac + f + "\x03") << "a short datagram never matches";
    close(asker);
}

} // namespace
