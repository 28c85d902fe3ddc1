// The PTZ controller and a receiver of its NDI source: the receiver's PTZ messages become queue
// entries and move the simulated head, its tally lights the lamp, the lamp blinks while the head
// searches its limits; and the production test's sweep.
#include "namespaced_head.h"
#include "network_send.h"
#include "ndi_receiver.h"
#include "ptz.h"
#include "tally.h"

#include "camhead/sim/lamp_model.h"
#include "camhead/sim/tmc5041_model.h"

#include <mutex>

namespace {

using namespace std::chrono_literals;
using test::eventually;
// Runs a real ptz controller on a namespaced simulated head and talks to it through an NDI
// receiver, plus one head-free test of the production sweep. The fixture builds the shared
// network_send first, then the controller that is given it, both inside the camera's namespaces;
// connect opens a test receiver after that, and TearDown releases them in reverse order. The lamp
// model and the motor model are looked up on the simulated board in SetUp, the motors as the SPI
// model behind spi_node, the same device path start hands to the controller, so what the
// controller drives is what the tests read back.
const char* const spi_node = "/dev/spidev32766.0";

TEST(QcSweep, StopsThenSweepsPanThenTiltAndStartsAgain)
{
    qc_sweep sweep;
    std::vector<qc_move> moves;
    for (int i = 0; i < 200; ++i)
        moves.push_back(qc_next(sweep));
    // Renders a move as code:axis:degrees so one string compares all three fields at once; indices
    // not listed in rows are left unchecked.
    const auto at = [&](size_t i) { return std::to_string(moves[i].code) + ":" + std::to_string(moves[i].axis) + ":" +
                                           std::to_string(moves[i].degrees); };
    EXPECT_EQ(at(0), "153:0:0");
    EXPECT_EQ(at(1), "26:1:-165");
    // Pan up by 10 to 175, which is sent again as the turning point, down to -175 (again), then
    // tilt from -17 up by 3 to 20 (again) and down to -20, then a stop and pan from the start.
    const std::pair<size_t, const char*> rows[] = {
        {34, "26:1:165"},  {35, "26:1:175"},  {36, "26:1:175"}, {37, "26:1:165"}, {71, "26:1:-175"},
        {72, "26:1:-175"}, {73, "26:0:-17"},  {85, "26:0:19"},  {86, "26:0:20"},  {87, "26:0:17"},
        {99, "26:0:-19"},  {100, "26:0:-20"}, {101, "153:0:0"}, {102, "26:1:-165"},
    };
    // Worked through: index 1 is -165 and 33 steps of 10 reach 165 at index 34; from 175 at 36, 35
    // steps of 10 reach -175 at 71; tilt starts at -17 on 73 and 12 steps of 3 reach 19 at 85, so
    // 86 only gets to 20; the 12 steps down from 17 at 87 reach -19 at 99.
    for (const auto& [i, text] : rows)
        EXPECT_EQ(at(i), text) << i;
}

// Records the queue's runs.
class recorder {
public:
    // Called from the controller's thread while runs() is read from the test thread, so both sides
    // take m_lock; runs() hands back a copy, so the caller can read it without the lock.
    void run(const ptz_command& c)
    {
        std::lock_guard lock(m_lock);
        m_runs.push_back(c);
    }
    std::vector<ptz_command> runs()
    {
        std::lock_guard lock(m_lock);
        return m_runs;
    }

private:
    std::mutex m_lock;
    std::vector<ptz_command> m_runs;
};

class PtzOverNdi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both models must be found, or every test stops here; the motor model is found with a
        // dynamic cast of whatever the board serves on spi_node.
        VOR_NEED_NAMESPACES(head.ok());
        lamp = head.board->find_model<camhead::sim::lamp_model>();
        motors = std::dynamic_pointer_cast<camhead::sim::tmc5041_model>(head.board->spi(spi_node));
        ASSERT_TRUE(lamp && motors);
    }
    void TearDown() override
    {
        // The receiver was created inside the camera's namespaces, so it is also destroyed there,
        // before the controller and the sender it was built on.
        in_camera([&] { receiver.reset(); });
        controller.reset();
        sender.reset();
    }
    // The sender and the controller with all its threads; `run` empty: the commands execute.
    void make_sender()
    {
        // The capabilities XML sets ntk_ptz so that receivers may send PTZ messages, and the
        // source name "PTZ" is the one connect expects to find.
        in_camera([&] { sender = std::make_shared<network_send>(nullptr, "<ndi_capabilities ntk_ptz=\"true\"/>", "PTZ"); });
    }
    void start(const char* motor_device, ptz::command_runner run = {})
    {
        make_sender();
        in_camera([&] {
            // The first field is true, which starts the threads; an empty motor_device (nullptr)
            // runs the controller without the SPI motors.
            ptz::setup s{true, std::move(run), motor_device, sender};
            controller = std::make_unique<ptz>(head.hw, true, version, s);
        });
    }
    void connect()
    {
        in_camera([&] { receiver = std::make_unique<test::ptz_receiver>(); });
        // A fatal assertion here only returns from connect, so a test that goes on to use receiver
        // after a failed connect would still run.
        ASSERT_NE(receiver->get(), nullptr) << "the source PTZ was not found";
        ASSERT_TRUE(receiver->connected());
    }
    template <class Body>
    void in_camera(Body body)
    {
        // Fails the test if the body could not be run inside the camera; like any ASSERT in a
        // helper, it ends only this call, not the test.
        ASSERT_TRUE(head.in_camera(body));
    }
    void set_tally(bool program, bool preview)
    {
        // The two booleans fill NDI's on_program and on_preview fields in that order.
        const NDIlib_tally_t t{program, preview};
        NDIlib_recv_set_tally(receiver->get(), &t);
    }
    // Motor 1 is read as pan; the truncation to 32 bits keeps the signed positions the comparisons
    // below use.
    int32_t pan() const { return static_cast<int32_t>(motors->physical_position(1)); }
    // True only while both motors report zero velocity.
    bool at_rest() const { return motors->velocity(0) == 0 && motors->velocity(1) == 0; }

    // Motors 3 times faster than the head's: the limit search still outlasts the start of the
    // controller's threads (the zoom servo's detection comes first) on a slow machine.
    test::namespaced_head head{3};
    char version[8] = "2.4.4";
    std::shared_ptr<camhead::sim::lamp_model> lamp;
    std::shared_ptr<camhead::sim::tmc5041_model> motors;
    std::shared_ptr<network_send> sender;
    std::unique_ptr<ptz> controller;
    std::unique_ptr<test::ptz_receiver> receiver;
};

TEST_F(PtzOverNdi, ReceiverMessagesBecomeQueueEntries)
{
    recorder runs;
    // Commands go to the recorder instead of the motors, so only the queue's output is checked and
    // no SPI device is needed.
    start(nullptr, [&](const ptz_command& c) { runs.run(c); });
    connect();
    NDIlib_recv_instance_t r = receiver->get();
    ASSERT_TRUE(NDIlib_recv_ptz_zoom(r, 0.5f));
    ASSERT_TRUE(NDIlib_recv_ptz_zoom_speed(r, -0.25f));
    ASSERT_TRUE(NDIlib_recv_ptz_pan_tilt(r, 0.25f, -0.5f));
    ASSERT_TRUE(NDIlib_recv_ptz_store_preset(r, 4));
    ASSERT_TRUE(NDIlib_recv_ptz_recall_preset(r, 4, 0.5f));
    ASSERT_TRUE(NDIlib_recv_ptz_focus(r, 0.75f));
    ASSERT_TRUE(NDIlib_recv_ptz_auto_focus(r));
    ASSERT_TRUE(NDIlib_recv_ptz_focus_speed(r, 0.5f));
    ASSERT_TRUE(NDIlib_recv_ptz_white_balance_manual(r, 0.25f, 0.75f));
    ASSERT_TRUE(NDIlib_recv_ptz_white_balance_oneshot(r));
    ASSERT_TRUE(NDIlib_recv_ptz_exposure_manual(r, 0.125f));
    ASSERT_TRUE(NDIlib_recv_ptz_exposure_auto(r));
    // Codes are printed in hex by %X and arguments with two decimals, so recalling preset 4 at
    // speed 0.5 reads "602 4.00 0.50", and the exposure of 0.125 prints as 0.12.
    const std::vector<std::string> want = {
        "204 0.50 0.00", "200 -0.25 0.00", "104 0.25 -0.50", "600 4.00 0.00", "602 4.00 0.50", "402 0.75 0.00",
        "400 0.00 0.00", "404 0.50 0.00", "308 0.25 0.75", "306 0.00 0.00", "502 0.12 0.00", "500 0.00 0.00",
    };
    std::vector<std::string> got;
    EXPECT_TRUE(eventually([&] {
        got.clear();
        for (const ptz_command& c : runs.runs()) {
            char text[64];
            std::snprintf(text, sizeof text, "%X %.2f %.2f", c.code, double(c.arg1), double(c.arg2));
            if (c.code != 0x2001)  // the tally thread's entries
                got.push_back(text);
        }
        // Waits until at least as many entries as expected have run; the exact list, order
        // included, is compared after the wait.
        return got.size() >= want.size();
    }));
    EXPECT_EQ(got, want);
}

TEST_F(PtzOverNdi, LampBlinksDuringTheLimitSearchAndReceiverPtzMovesTheHead)
{
    start(spi_node);
    // The limit search has to finish before the lamp's write history is complete and before the
    // head can be driven.
    ASSERT_TRUE(controller->stepper().wait_search_end(120000));
    ASSERT_TRUE(eventually([&] { return at_rest(); }));
    // Blink steps 0, 2, 0, 2 ... from the start of the search, then dark (2) once it has ended
    // (the lamp may read dark before its first write).
    std::vector<uint32_t> writes;
    ASSERT_TRUE(eventually([&] {
        writes = lamp->writes();
        return writes.size() >= 2 && lamp->value() == 2;
    }));
    ASSERT_GE(writes.size(), 2u);
    // Even writes must be 0 and odd ones 2, so a history of 0, 2, 0, 2 passes and the last entry
    // is checked as 2 separately.
    for (size_t i = 0; i + 1 < writes.size(); ++i)
        EXPECT_EQ(writes[i], i % 2 ? 2u : 0u) << i;
    EXPECT_EQ(writes.back(), 2u);

    connect();
    const int32_t before = pan();
    // A positive pan speed drives left.
    ASSERT_TRUE(NDIlib_recv_ptz_pan_tilt_speed(receiver->get(), 0.5f, 0));
    // A 1000-step margin makes sure the head really moved, not just jittered.
    EXPECT_TRUE(eventually([&] { return pan() < before - 1000; }));
    ASSERT_TRUE(NDIlib_recv_ptz_pan_tilt_speed(receiver->get(), 0, 0));
    EXPECT_TRUE(eventually([&] { return at_rest(); }));
    const int32_t held = pan();
    // After the stop, the position must stay put for 50 ms, showing the zero speed holds the head
    // rather than just slowing it.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pan(), held);
    ASSERT_TRUE(NDIlib_recv_ptz_pan_tilt_speed(receiver->get(), -0.5f, 0));
    // The negative speed has to move the head back past the held position, in the opposite
    // direction to the first move.
    EXPECT_TRUE(eventually([&] { return pan() > held + 1000; }));
    ASSERT_TRUE(NDIlib_recv_ptz_pan_tilt_speed(receiver->get(), 0, 0));
    EXPECT_TRUE(eventually([&] { return at_rest(); }));
}

TEST_F(PtzOverNdi, ReceiverTallyLightsTheLampAndItsAbsenceDarkensIt)
{
    start(spi_node);
    ASSERT_TRUE(controller->stepper().wait_search_end(120000));
    connect();
    // Each check polls until the lamp reaches the value; 1 is read while the receiver flags
    // program or preview, 2 when it flags neither.
    const auto lamp_is = [&](uint32_t v) { return eventually([&] { return lamp->value() == v; }); };
    ASSERT_TRUE(lamp_is(2));
    set_tally(true, false);
    EXPECT_TRUE(lamp_is(1)) << "program";
    // While program is set, the controller's own tally reads 1; once the receiver is gone it reads
    // 0.
    EXPECT_EQ(controller->tally(), 1);
    set_tally(false, false);
    EXPECT_TRUE(lamp_is(2)) << "neither";
    set_tally(false, true);
    EXPECT_TRUE(lamp_is(1)) << "preview";
    in_camera([&] { receiver.reset(); });
    EXPECT_TRUE(lamp_is(2)) << "receiver gone";
    EXPECT_EQ(controller->tally(), 0);
}

TEST_F(PtzOverNdi, OlderTallyPathMirrorsTheTallyIntoTheLedFiles)
{
    const char* const names[] = {"tally_led", "main_led", "prvw_led"};
    // The LED files live under the board's root, so the directories are created there before the
    // tally mirror is built.
    const auto path = [&](const char* led) { return head.board->path(std::string("/sys/class/leds/") + led + "/brightness"); };
    for (const char* led : names)
        test::fs::create_directories(test::fs::path(path(led)).parent_path());
    // The three brightness values are joined in the order tally, main, preview, so "255 255 0"
    // means tally and main are lit for program.
    const auto leds = [&] { return test::read_file(path(names[0])) + " " + test::read_file(path(names[1])) + " " +
                                   test::read_file(path(names[2])); };
    make_sender();
    auto mirror = std::make_unique<tally>(sender);
    EXPECT_EQ(leds(), "0 0 0");
    connect();
    set_tally(true, false);
    EXPECT_TRUE(eventually([&] { return leds() == "255 255 0"; })) << leds();
    set_tally(false, true);
    EXPECT_TRUE(eventually([&] { return leds() == "255 0 255"; })) << leds();
    in_camera([&] { receiver.reset(); });
    EXPECT_TRUE(eventually([&] { return leds() == "0 0 0"; })) << leds();
    mirror.reset();

    // Without the files each write is skipped with a message.
    test::fs::remove_all(head.board->path("/sys/class/leds"));
    test::debug_capture debug(3);
    mirror = std::make_unique<tally>(sender);
    mirror.reset();
    // Only the main LED's path is checked in the captured debug text.
    EXPECT_NE(debug.debug.text().find("Failed to open " + path(names[1]) + "\n"), std::string::npos) << debug.debug.text();
}

} // namespace
