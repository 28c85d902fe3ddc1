// camserver-sim run as a user runs it: a program of its own on the simulated head, driven through
// its standard input.
#include "sim_process.h"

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
    test::sim_process p(net.cam, dir.path.string(), {});
    p.send("video_out\n");
    p.close_input();
    ASSERT_TRUE(p.read_until("video_out\n\n"));
    EXPECT_TRUE(p.still_running());
    // The motors stop, the signal is named and its number is the exit status.
    p.terminate();
    EXPECT_TRUE(p.read_until());
    const int status = p.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == SIGTERM) << status;
    EXPECT_NE(p.out.find("\nSIGTERM\n"), std::string::npos) << p.out;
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
