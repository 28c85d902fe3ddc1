// Every way out of camserver-sim leaves the head standing: what the simulated driver was last told
// when the process ended stops both motors, or, in QC mode after "exit", sends them home. The threads
// that move the head race the way out, so each way is taken many times.
#include "sim_process.h"

#include "camhead/sim/tmc5041_model.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using camhead::sim::tmc5041_model;

// Under the board's emulator a server takes several times as long to start.
const int runs = std::string_view(CAMSERVER_SIM_EMULATOR).empty() ? 20 : 6;
constexpr int slots = 6;  // servers at a time, each in a network of its own
constexpr uint32_t camera = 0x0A4D0002;  // 10.77.0.2
constexpr uint16_t visca_port = 52381;
const char* const motor_names[2] = {"tilt", "pan"};

// How one run ended: its wait status, what the driver was last told and the server's output.
struct ending {
    int status = -1;
    std::optional<std::array<tmc5041_model::motion_registers, 2>> motion;
    std::string out, err;
};

// A way out: the server's options and environment, and what the test does with it until it ends.
struct way_out {
    std::vector<std::string> args, env;
    std::function<void(test::sim_process&, const test::camera_network&)> drive;
    std::string config = {};  // the server's configuration file; empty: the one it makes itself
};

// What the driver must have been told last about a motor (0 tilt, 1 pan).
struct last_word {
    const char* what;
    std::function<bool(int motor, const tmc5041_model::motion_registers&)> holds;
};

// Standing for good: velocity mode without a speed, as a stop leaves a motor.
const last_word standing{"standing", [](int, const tmc5041_model::motion_registers& m) {
                             return m.rampmode == 1 && m.vmax == 0;
                         }};

// The QC exercise's home (direct command 0): positioning to the centres of this head's axes, pan at
// speed 20 (143000) and tilt at 16 (59000).
const last_word homing{"homing", [](int motor, const tmc5041_model::motion_registers& m) {
                           return m.rampmode == 0 && m.vmax == (motor == 1 ? 143000u : 59000u) &&
                                  m.xtarget == (motor == 1 ? 273438 : 314421);
                       }};

class WayOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto& n : nets)
            n = std::make_unique<test::camera_network>();  // made here: their names come from a counter
        for (const auto& n : nets)
            VOR_NEED_NAMESPACES(n->ok());
    }

    // Takes `way` `runs` times, `slots` servers at a time (servers in one network would fight over its
    // ports), and checks that each run ended with `status` and the driver's last word to both motors
    // as `wanted`.
    void take_many_times(const way_out& way, int status, const last_word& wanted = standing)
    {
        std::vector<ending> endings(static_cast<size_t>(runs));
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (const auto& net : nets)
            threads.emplace_back([&, net = net.get()] {
                test::temp_dir dir;
                const auto record = dir.path / camhead::sim::motion_record_file;
                if (!way.config.empty()) {
                    test::fs::create_directories(dir.path / "root/server");
                    test::write_file(dir.path / "root/server/config.cfg", way.config);
                }
                for (size_t i; (i = next++) < endings.size();) {
                    test::fs::remove(record);
                    ending& e = endings[i];
                    test::sim_process p(net->cam, dir.path.string(), way.args, way.env);
                    way.drive(p, *net);
                    p.read_until();
                    e.status = p.wait_exit();
                    e.out = p.out;
                    e.err = p.err;
                    e.motion = tmc5041_model::read_motion_record(record.string());
                }
            });
        for (auto& t : threads)
            t.join();

        int astray = 0;
        std::ostringstream first;
        for (size_t i = 0; i < endings.size(); ++i) {
            const ending& e = endings[i];
            EXPECT_EQ(e.status, status) << "run " << i << "\n" << e.out << "\n" << e.err;
            ASSERT_TRUE(e.motion.has_value()) << "run " << i << ": no motion record\n" << e.err;
            bool still = true;
            for (int m = 0; m < 2; ++m) {
                const auto& r = (*e.motion)[static_cast<size_t>(m)];
                if (wanted.holds(m, r))
                    continue;
                still = false;
                if (astray == 0)
                    first << "run " << i << ": " << motor_names[m] << " left with RAMPMODE " << r.rampmode << ", VMAX "
                          << r.vmax << ", XTARGET " << r.xtarget << "\n";
            }
            astray += still ? 0 : 1;
        }
        EXPECT_EQ(astray, 0) << "a motor was left other than " << wanted.what << " in " << astray << " of " << runs
                             << " runs; first:\n"
                             << first.str();
    }

    std::array<std::unique_ptr<test::camera_network>, slots> nets;
};

// A server that cannot open its serial line ends at once, while the limit search may be setting off.
TEST_F(WayOut, LostSerialLineLeavesTheMotorsStanding)
{
    const way_out way{{"-X", "-x"},
                      {"CAMHEAD_SIM_TTYS1=absent", "CAMHEAD_SIM_MOTOR_SPEEDUP=40", "CAMHEAD_SIM_VIDEO=none"},
                      [](test::sim_process&, const test::camera_network&) {}};
    take_many_times(way, 1 << 8);
}

// SIGTERM while the console keeps sending the head from one corner to the other.
TEST_F(WayOut, SignalDuringMovesLeavesTheMotorsStanding)
{
    const way_out way{{"-X", "-x"},
                      {"CAMHEAD_SIM_TTYS1=multiport", "CAMHEAD_SIM_MOTOR_SPEEDUP=40", "CAMHEAD_SIM_VIDEO=none"},
                      [](test::sim_process& p, const test::camera_network&) {
                          ASSERT_TRUE(p.read_until("Successfully initialized")) << p.out << p.err;
                          p.send("ptz leftup\n");
                          ASSERT_TRUE(p.read_until("Go to UP lock position")) << p.out << p.err;
                          // Small enough for the pipes to take it, and the output, whole.
                          std::string moves;
                          for (int i = 0; i < 150; ++i)
                              moves += "ptz rightdown\nptz leftup\n";
                          p.send(moves);
                          p.terminate();
                      }};
    take_many_times(way, SIGTERM << 8);
}

// A controller that keeps sending drives, with "exit" amid them and the drives going on for as long
// as the server may still read them.
void drives_with_exit_amid(test::sim_process& p, const test::camera_network& net)
{
    const int peer = test::camera_network::socket_in(net.peer, INADDR_ANY, visca_port);
    ASSERT_GE(peer, 0);
    const auto send = [peer](const std::string& datagram) {
        const test::bytes d = test::hex(datagram);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(camera);
        to.sin_port = htons(visca_port);
        sendto(peer, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    // The server listens once a control message is answered (bounded for a hang).
    bool up = false;
    for (int i = 0; i < 600 && !up; ++i) {
        send("02 00 00 01 00 00 00 00 01");
        pollfd w{peer, POLLIN, 0};
        up = poll(&w, 1, 100) > 0;
    }
    EXPECT_TRUE(up);
    // Up-right and down-left by turns, each run at once (the queue pauses 30 ms after a command),
    // "exit" amid them and the drives going on for as long as the server may still read them.
    for (int i = 0; i < 16; ++i) {
        send(i % 2 ? "01 00 00 09 00 00 00 01 81 01 06 01 01 01 01 02 FF"
                   : "01 00 00 09 00 00 00 02 81 01 06 01 01 01 02 01 FF");
        if (i == 4)
            p.send("exit\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(peer);
}

// "exit" while a controller keeps sending drives: the server reads the network for a while yet, and
// a drive it takes then must not set the head going again.
TEST_F(WayOut, ExitAmidDrivesLeavesTheMotorsStanding)
{
    const way_out way{{"-X", "-x"},
                      {"CAMHEAD_SIM_TTYS1=multiport", "CAMHEAD_SIM_MOTOR_SPEEDUP=40", "CAMHEAD_SIM_VIDEO=none"},
                      [](test::sim_process& p, const test::camera_network& net) {
                          ASSERT_TRUE(p.read_until("Successfully initialized")) << p.out << p.err;
                          drives_with_exit_amid(p, net);
                      }};
    take_many_times(way, 0);
}

// The same in QC mode, the exercise under way: neither a drive nor the exercise's sweep moves the
// head after "exit", and the exercise's home is the driver's last word.
TEST_F(WayOut, ExitAmidDrivesInQcModeEndsWithTheHome)
{
    const way_out way{{"-X", "-x"},
                      {"CAMHEAD_SIM_TTYS1=multiport", "CAMHEAD_SIM_MOTOR_SPEEDUP=40", "CAMHEAD_SIM_VIDEO=none"},
                      [](test::sim_process& p, const test::camera_network& net) {
                          ASSERT_TRUE(p.read_until("(Degree -165 :")) << p.out << p.err;  // its first step
                          drives_with_exit_amid(p, net);
                      },
                      "PTZ_QC_ENABLE=true\n"};
    take_many_times(way, 0, homing);
}

} // namespace
