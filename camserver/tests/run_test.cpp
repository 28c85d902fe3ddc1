// camserver-sim run as a user runs it: a program of its own on the simulated head, driven through
// its standard input.
#include "sim_process.h"

#include "camhead/sim/tmc5041_model.h"

#include <chrono>
#include <thread>

namespace {

const char* const banners =
    "[ v2.4.4 \n ZANT PTZ Limit Degree 90!\r\n\n ZANT PTZ Limit Check Enable\r\n\n##ZANT (90 Degree) mode.\n\n"
    "\nZANT Version v2.4.4_90(M)\n\n";

class CamserverSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        VOR_NEED_NAMESPACES(net.ok());
    }
    test::camera_network net;
    test::temp_dir dir;
};

TEST_F(CamserverSim, StartsWithItsBannersAndEndsOnExit)
{
    test::sim_process p(net.cam, dir.path.string(), {"-p", "-p"});
    ASSERT_TRUE(p.started());
    p.send("video_out\n");
    ASSERT_TRUE(p.read_until("video_out\n\n")) << p.err;
    p.send("exit\n");
    EXPECT_TRUE(p.read_until());
    const int status = p.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The signal tracker's first report comes from its own thread, among the banners.
    std::string out = p.out;
    const size_t at = out.find("Signal : ");
    ASSERT_NE(at, std::string::npos) << out;
    out.erase(at, out.find('\n', at) + 1 - at);
    EXPECT_EQ(out.rfind(banners, 0), 0u) << p.out;
    EXPECT_NE(p.out.find("\nZoomServo detect ok.\n"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("video_out\n\n"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("\n\n##MOTOR STOP\n"), std::string::npos) << p.out;
    EXPECT_NE(p.err.find("camhead-sim: simulated camera head, files under " + dir.path.string()), std::string::npos)
        << p.err;
    EXPECT_NE(p.err.find("Platform: Brisko NDI Product\n"), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find("threads still running"), std::string::npos) << p.err;
    EXPECT_TRUE(test::fs::exists(dir.path / "root/server/config.cfg"));
}

TEST_F(CamserverSim, VersionAndUsage)
{
    {
        test::sim_process p(net.cam, dir.path.string(), {"-v"});
        EXPECT_TRUE(p.read_until());
        const int status = p.wait_exit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(p.out, "v2.4.4_90(M)");
    }
    test::sim_process p(net.cam, dir.path.string(), {"-z"});
    EXPECT_TRUE(p.read_until());
    const int status = p.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(p.err.find("Usage: " CAMSERVER_SIM_PATH " [-xX] [-F] [-pqf] [v] [t]\n"), std::string::npos) << p.err;
}

TEST_F(CamserverSim, KeepsServingAfterTheEndOfInputUntilASignal)
{
    const struct {
        int signal;
        const char* name;
    } rows[] = {{SIGINT, "\nSIGINT\n"}, {SIGTERM, "\nSIGTERM\n"}, {SIGHUP, "\nSIGHUP\n"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name + 1);
        test::sim_process p(net.cam, dir.path.string(), {});
        p.send("video_out\n");
        p.close_input();
        ASSERT_TRUE(p.read_until("video_out\n\n"));
        EXPECT_TRUE(p.still_running());
        // The motors stop, the signal is named and its number is the exit status.
        p.signal(r.signal);
        EXPECT_TRUE(p.read_until());
        const int status = p.wait_exit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == r.signal) << status;
        EXPECT_NE(p.out.find(r.name), std::string::npos) << p.out;
    }
}

// QC mode as the configuration sets it: its banner; once the head stands after its limit search,
// the exercise's stop and its first step, pan to -165 degrees (beyond this head's left lock
// position, so refused); and after "exit" the exercise's home is the last thing the driver was told.
TEST_F(CamserverSim, QcExerciseStepsOnceTheHeadStandsAndHomesItLastOnExit)
{
    test::fs::create_directories(dir.path / "root/server");
    test::write_file(dir.path / "root/server/config.cfg", "PTZ_QC_ENABLE=true\n");
    test::sim_process p(net.cam, dir.path.string(), {"-X", "-x"},
                        {"CAMHEAD_SIM_MOTOR_SPEEDUP=40", "CAMHEAD_SIM_VIDEO=none"});
    ASSERT_TRUE(p.read_until("\n\n ZANT PTZ QC MODE!!!!!!!\n")) << p.out << p.err;
    ASSERT_TRUE(p.read_until("Successfully initialized")) << p.out << p.err;
    // Pan and tilt stand at their centres (273438 and 314421) when the exercise stops them and,
    // once they stand still, takes its first step: -165 degrees is -1408000 steps from the centre.
    const char* const first_step =
        "\n\n##MOTOR STOP\n"
        "TILT HOME 314421\nPAN HOME 273438\nTILT TMCR_XACTUAL 314421\nPAN  TMCR_XACTUAL 273438\n";
    ASSERT_TRUE(p.read_until("Go to ABSOLUTE PAN  Pos -1134562 (Degree -165 : -1408000)\n")) << p.out << p.err;
    const size_t search_end = p.out.find("Successfully initialized");
    const size_t step = p.out.find(first_step, search_end);
    EXPECT_NE(step, std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("Go to ABSOLUTE", search_end), p.out.find("Go to ABSOLUTE PAN  Pos -1134562", search_end))
        << "the first step is pan to -165 degrees\n" << p.out;

    const size_t before_exit = p.out.size();
    p.send("exit\n");
    EXPECT_TRUE(p.read_until());
    const int status = p.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << p.err;
    EXPECT_NE(p.out.find("Go to HOME position\n", before_exit), std::string::npos) << p.out.substr(before_exit);
    // The home: both motors positioning to their centres, pan at speed 20 and tilt at 16.
    const auto motion = camhead::sim::tmc5041_model::read_motion_record(
        (dir.path / camhead::sim::motion_record_file).string());
    ASSERT_TRUE(motion.has_value());
    const auto& tilt = (*motion)[0];
    const auto& pan = (*motion)[1];
    EXPECT_EQ(pan.rampmode, 0u);
    EXPECT_EQ(pan.vmax, 143000u);
    EXPECT_EQ(pan.xtarget, 273438);
    EXPECT_EQ(tilt.rampmode, 0u);
    EXPECT_EQ(tilt.vmax, 59000u);
    EXPECT_EQ(tilt.xtarget, 314421);
}

// The usual case: the console stands waiting for its next line when the signal comes, and the
// signal is taken on another thread, so the console's read goes on.
TEST_F(CamserverSim, EndsOnASignalWhileTheConsoleWaitsForALine)
{
    test::sim_process p(net.cam, dir.path.string(), {"-X", "-x"}, {"CAMHEAD_SIM_VIDEO=none"});
    p.send("video_out\n");
    ASSERT_TRUE(p.read_until("video_out\n\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // back in its read
    ASSERT_TRUE(p.terminate_on_thread("queuePTZ"));
    EXPECT_TRUE(p.read_until("\nSIGTERM\n"));
    const int status = p.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == SIGTERM) << status;
}

TEST_F(CamserverSim, EndsWithStatusOneWhenItsSerialLineCannotBeOpened)
{
    setenv("CAMHEAD_SIM_TTYS1", "absent", 1);
    test::sim_process p(net.cam, dir.path.string(), {});
    unsetenv("CAMHEAD_SIM_TTYS1");
    ASSERT_TRUE(p.started());
    EXPECT_TRUE(p.read_until());
    const int status = p.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(p.out.find("Failed to init sms/sts motor\n"), std::string::npos) << p.out;
}

} // namespace
