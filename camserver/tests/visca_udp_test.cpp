// VISCA over IP, the web-control link and the network-setup enquiry over real UDP: camserver-sim in
// its own namespace behind "eth0", the test as the peer.
#include "sim_process.h"

#include <chrono>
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
// How long the camera may take to start, or to move and settle: bounds for a hang on a loaded machine
// under a sanitizer, not for speed.
constexpr std::chrono::seconds start_limit{300}, motion_limit{120};

using test::eventually;

class ViscaUdp : public ::testing::Test {
protected:
    void SetUp() override
    {
        VOR_NEED_NAMESPACES(net.ok());
        peer = test::camera_network::socket_in(net.peer, INADDR_ANY, 52381);
        web = test::camera_network::socket_in(net.cam, loopback, 52386);
        ASSERT_GE(peer, 0);
        ASSERT_GE(web, 0);
        ASSERT_NO_FATAL_FAILURE(start_server());
    }
    // Starts camserver-sim and waits until it answers on the VISCA port.
    void start_server()
    {
        setenv("CAMHEAD_SIM_MOTOR_SPEEDUP", motor_speedup, 1);
        process = std::make_unique<test::sim_process>(net.cam, dir.path.string(), std::vector<std::string>{});
        unsetenv("CAMHEAD_SIM_MOTOR_SPEEDUP");
        // The server is up once a control message is answered.
        bool up = false;
        for (auto limit = std::chrono::steady_clock::now() + start_limit;
             !up && std::chrono::steady_clock::now() < limit;) {
            send_to(peer, hex("02 00 00 01 00 00 00 00 01"), camera, 52381);
            up = receive(peer, 100).has_value();
        }
        ASSERT_TRUE(up) << "no answer from camserver-sim";
        // The repeated control messages may each be answered: none of those is a later exchange's.
        answers_until_marker(peer, camera, 52381, peer, 0x81);
    }
    void TearDown() override
    {
        for (int fd : {peer, web})
            if (fd >= 0)
                close(fd);
    }

    // Sends a datagram to the camera's VISCA port and returns all its answers.
    std::vector<bytes> exchange(const std::string& datagram)
    {
        send_to(peer, hex(datagram), camera, 52381);
        return answers_until_marker(peer, camera, 52381, peer, 0x81);
    }
    // The same on the web-control link, sent from `sender`.
    std::vector<bytes> web_exchange(int sender, const std::string& datagram)
    {
        send_to(sender, hex(datagram), loopback, 52385);
        return answers_until_marker(sender, loopback, 52385, web, 0x82);
    }
    // The datagrams that reach `fd` before the answer to a marker: a power inquiry with a sequence
    // number of its own, sent from `from` to `address`:`port` with `device` as its address byte. The
    // camera answers datagrams in turn, so what comes before the marker's answer answers what was sent
    // before it, however late (no quiet time to guess), and nothing of it is left for the next exchange.
    std::vector<bytes> answers_until_marker(int from, uint32_t address, uint16_t port, int fd, uint8_t device)
    {
        const uint32_t sequence = m_next_marker++;
        const auto datagram = [&](std::initializer_list<uint8_t> head, std::initializer_list<uint8_t> tail) {
            bytes b(head);
            for (int shift : {24, 16, 8, 0})
                b.push_back(uint8_t(sequence >> shift));
            b.insert(b.end(), tail);
            return b;
        };
        send_to(from, datagram({0x01, 0x10, 0x00, 0x05}, {device, 0x09, 0x04, 0x00, 0xFF}), address, port);
        const bytes marker_answer =
            datagram({0x01, 0x11, 0x00, 0x04}, {uint8_t(device == 0x82 ? 0xA0 : 0x90), 0x50, 0x02, 0xFF});
        std::vector<bytes> got;
        for (int i = 0; i < 1000; ++i) {
            const auto b = receive(fd);
            if (!b)
                break;
            if (*b == marker_answer)
                return got;
            got.push_back(*b);
        }
        ADD_FAILURE() << "no answer to the marker " << sequence;
        return got;
    }

    test::camera_network net;
    test::temp_dir dir;
    std::unique_ptr<test::sim_process> process;
    int peer = -1, web = -1;
    // The head crawls here: its limit search does not end within a test, however slow the machine, so
    // commands that need the limits are refused.
    const char* motor_speedup = "0.0001";

private:
    uint32_t m_next_marker = 0x4D000000;  // far from the sequence numbers the tests use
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
        EXPECT_EQ(exchange(r.datagram), expected) << r.name;
    }
}

// The simulated head with its motors sped up: drive commands move it and the inquiry follows.
class ViscaMotion : public ViscaUdp {
protected:
    ViscaMotion() { motor_speedup = "20"; }
    // Pan and tilt of the pan-tilt position inquiry, in units of 256 microsteps from the centres.
    std::pair<int, int> position()
    {
        const auto answers = exchange("01 10 00 05 00 00 00 01 81 09 06 12 FF");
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
    EXPECT_EQ(exchange("01 00 00 09 00 00 00 02 81 01 06 01 10 10 02 03 FF"), done);  // right
    EXPECT_TRUE(eventually([&] { return position().first > 4; }, motion_limit));
    EXPECT_EQ(exchange("01 00 00 09 00 00 00 02 81 01 06 01 10 10 03 03 FF"), done);  // stop
    std::pair<int, int> held{}, now = position();
    EXPECT_TRUE(eventually([&] { return (held = std::exchange(now, position())) == now; }, motion_limit));
    EXPECT_EQ(held, now);
    EXPECT_GT(now.first, 4);
    EXPECT_EQ(now.second, 0);

    // Absolute pan 0x0010, tilt -0x0008 from the centres; then home.
    EXPECT_EQ(exchange("01 00 00 0F 00 00 00 02 81 01 06 02 18 14 00 00 01 00 0F 0F 0F 08 FF"), done);
    EXPECT_TRUE(eventually([&] { return position() == std::make_pair(0x10, -8); }, motion_limit))
        << position().first << " " << position().second;
    EXPECT_EQ(exchange("01 00 00 05 00 00 00 02 81 01 06 04 FF"), done);
    EXPECT_TRUE(eventually([&] { return position() == std::make_pair(0, 0); }, motion_limit));
}

TEST_F(ViscaMotion, PresetStoredOverViscaSurvivesARestart)
{
    const std::vector<bytes> done{hex("01 11 00 03 00 00 00 02 90 41 FF"), hex("01 11 00 03 00 00 00 02 90 51 FF")};
    // The zoom inquiry's position once the servo has found its range (-1 before).
    const auto zoom = [&] {
        const auto answers = exchange("01 10 00 05 00 00 00 01 81 09 04 47 FF");
        if (answers.size() != 1 || answers[0].size() != 15)
            return -1;
        const uint8_t* b = answers[0].data() + 10;
        return (b[0] & 15) << 12 | (b[1] & 15) << 8 | (b[2] & 15) << 4 | (b[3] & 15);
    };
    const auto ready = [&] {
        ASSERT_TRUE(process->read_until("Successfully initialized")) << process->out;
        ASSERT_TRUE(eventually([&] { return zoom() >= 0; }, start_limit)) << process->out;
    };
    // Position and zoom settle at the place stored as preset 3 (a zoom step is 16384 / 2900).
    const auto settles_at = [&](std::pair<int, int> place, int zoom_value) {
        return eventually([&] { return position() == place && std::abs(zoom() - zoom_value) <= 6; }, motion_limit);
    };
    ready();
    EXPECT_EQ(exchange("01 00 00 0F 00 00 00 02 81 01 06 02 18 14 00 00 02 00 00 00 00 08 FF"), done);
    EXPECT_EQ(exchange("01 00 00 09 00 00 00 02 81 01 04 47 01 00 00 00 FF"), done);
    ASSERT_TRUE(settles_at({0x20, 0x08}, 0x1000)) << position().first << " " << zoom();
    EXPECT_EQ(exchange("01 00 00 07 00 00 00 02 81 01 04 3F 01 03 FF"), done);  // memory set 3

    process->send("exit\n");
    ASSERT_TRUE(WIFEXITED(process->wait_exit()));
    ASSERT_NO_FATAL_FAILURE(start_server());
    ready();
    EXPECT_EQ(position(), std::make_pair(0, 0));
    EXPECT_EQ(exchange("01 00 00 07 00 00 00 02 81 01 04 3F 02 03 FF"), done);  // memory recall 3
    EXPECT_TRUE(settles_at({0x20, 0x08}, 0x1000)) << position().first << " " << zoom();
}

TEST_F(ViscaUdp, WebControlLinkAnswersWithA0)
{
    const int sender = test::camera_network::socket_in(net.cam, loopback, 0);
    ASSERT_GE(sender, 0);
    EXPECT_EQ(web_exchange(sender, "01 10 00 05 00 00 00 03 82 09 04 00 FF"),
              std::vector<bytes>{hex("01 11 00 04 00 00 00 03 A0 50 02 FF")});
    EXPECT_EQ(web_exchange(sender, "01 00 00 05 00 00 00 04 82 01 06 04 FF"),
              (std::vector<bytes>{hex("01 11 00 03 00 00 00 04 A0 41 FF"), hex("01 11 00 03 00 00 00 04 A0 51 FF")}));
    EXPECT_EQ(web_exchange(sender, "02 00 00 01 00 00 00 09 01"), std::vector<bytes>{hex("02 01 00 01 00 00 00 00 01")});
    // The network's address byte on the web link: no answer at all.
    EXPECT_EQ(web_exchange(sender, "01 00 00 05 00 00 00 05 81 01 06 04 FF"), std::vector<bytes>{});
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
