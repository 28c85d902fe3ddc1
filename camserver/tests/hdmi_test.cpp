// The HDMI receiver monitor: its timing classifier and EDID, and its start and state machine
// against the simulated receiver chip on I2C bus 1.
#include "hardware.h"
#include "hdmi.h"
#include "test_support.h"

#include "camhead/sim/hdmi_receiver_model.h"

#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using camhead::sim::hdmi_receiver_model;
using test::eventually;

TEST(HdmiClassifier, FormatsByScanSizeAndRate)
{
    const struct {
        const char* name;
        hdmi_timing_t timing;
        int previous;
        int id;
    } rows[] = {
        // CEA-861 totals; a clock count of 47 is 74.25 MHz, 23 is 148.35 MHz.
        {"1080i50", {true, 1920, 540, 2640, 562, 47}, 0, 4},
        {"1080i60", {true, 1920, 540, 2200, 562, 47}, 0, 6},
        {"720p50", {false, 1280, 720, 1980, 750, 47}, 0, 7},
        {"720p60", {false, 1280, 720, 1650, 750, 47}, 0, 9},
        {"1080p59.94", {false, 1920, 1080, 2200, 1125, 23}, 0, 17},
        {"1080p25", {false, 1920, 1080, 2640, 1125, 47}, 0, 12},
        {"576i", {true, 720, 288, 864, 312, 255}, 0, 1},
        {"480i", {true, 720, 240, 858, 262, 255}, 0, 2},
        {"a size within the bands' margins", {false, 1284, 716, 1650, 750, 47}, 0, 9},
        {"a known size at a rate outside its bands keeps the mode", {false, 1920, 1080, 2200, 1800, 47}, 9, 9},
        {"an unknown size", {false, 1024, 768, 1344, 806, 53}, 9, hdmi_unknown_format},
        {"no pixel clock", {false, 1920, 1080, 2200, 1125, 0}, 17, hdmi_unknown_format},
        {"no total", {false, 1920, 1080, 0, 1125, 23}, 17, hdmi_unknown_format},
        // A count of 1 is 3.456 GHz: the rate is out of range, not a wrapped number.
        {"64 frames or more", {false, 1920, 1080, 2200, 1125, 1}, 17, hdmi_unknown_format},
    };
    for (const auto& r : rows)
        EXPECT_EQ(classify_hdmi_timing(r.timing, r.previous), r.id) << r.name;
}

TEST(HdmiEdid, IsAValidBaseBlockAndCeaExtension)
{
    const auto& e = hdmi_edid();
    const test::bytes header{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(test::bytes(e.begin(), e.begin() + 8), header);
    for (int block = 0; block < 2; ++block) {
        unsigned sum = 0;
        for (int i = 0; i < 128; ++i)
            sum += e[128 * block + i];
        EXPECT_EQ(sum % 256, 0u) << "block " << block;
    }
    EXPECT_EQ(e[18], 1);  // version 1.3
    EXPECT_EQ(e[19], 3);
    EXPECT_EQ(e[126], 1);  // one extension
    // The preferred timing: 1920 x 1080 interlaced at 74.25 MHz.
    EXPECT_EQ(e[54] | e[55] << 8, 7425);
    EXPECT_EQ(e[56] | (e[58] >> 4) << 8, 1920);
    EXPECT_EQ(e[59] | (e[61] >> 4) << 8, 540);
    EXPECT_TRUE(e[71] & 0x80);
    // Range limits 50-60 Hz, 31-68 kHz, 80 MHz, and a monitor name.
    EXPECT_EQ(test::bytes(e.begin() + 90, e.begin() + 100), test::hex("00 00 00 FD 00 32 3C 1F 44 08"));
    EXPECT_EQ(e[111], 0xFC);

    const uint8_t* x = e.data() + 128;
    EXPECT_EQ(x[0], 0x02);
    EXPECT_EQ(x[1], 0x03);
    // The first data block is the video block, VIC 16 native first.
    EXPECT_EQ(x[4] >> 5, 2);
    EXPECT_EQ(x[4] & 0x1F, 16);
    EXPECT_EQ(x[5], 0x80 | 16);
    // The detailed timings begin where byte 2 says: 1080p at 148.5 MHz first.
    const uint8_t* dtd = x + x[2];
    EXPECT_EQ(dtd[0] | dtd[1] << 8, 14850);
    EXPECT_EQ(dtd[2] | (dtd[4] >> 4) << 8, 1920);
}

// A simulated head without video models: the chip follows the signal the test gives it.
struct hdmi_rig {
    explicit hdmi_rig(const char* chip = "")
    {
        auto c = test::small_board();
        c.video_models = false;
        setenv("CAMHEAD_SIM_HDMI", chip, 1);
        board = test::make_board(dir, c);
        unsetenv("CAMHEAD_SIM_HDMI");
        chip_model = board->find_model<hdmi_receiver_model>();
        hw = std::make_shared<hardware>();
    }
    void signal(const char* text) { chip_model->set_signal(*camhead::sim::parse_video_signal(text)); }
    bool settles(int state, int mode)
    {
        return eventually([&] { return monitor->state() == state && monitor->mode() == mode; });
    }

    test::temp_dir dir;
    std::shared_ptr<camhead::sim::board> board;
    std::shared_ptr<hdmi_receiver_model> chip_model;
    std::shared_ptr<hardware> hw;
    std::unique_ptr<hdmi> monitor;
};

using writes = std::vector<hdmi_receiver_model::write_record>;

hdmi_receiver_model::write_record chip(uint32_t reg, uint32_t value) { return {false, reg, value}; }
hdmi_receiver_model::write_record control(uint32_t value) { return {true, camhead::sim::hdmi_control_word, value}; }

// What the start writes to the FPGA's control word and to a chip whose registers start at 0.
writes start_writes()
{
    writes w{control(2), control(3)};
    const uint8_t init[][2] = {
        {0x06, 0x00}, {0x07, 0x0C}, {0x05, 0x10}, {0x05, 0xA1}, {0x07, 0x0C}, {0x0F, 0x00}, {0x3B, 0x40},
        {0x68, 0x03}, {0x6B, 0x11}, {0x6C, 0x00}, {0x93, 0x43}, {0x94, 0x4F}, {0x95, 0x87}, {0x96, 0x33},
        {0x56, 0x01}, {0x97, 0x0E}, {0x20, 0x87}, {0x89, 0x33}, {0x9B, 0x01}, {0x1D, 0x30}, {0x75, 0x60},
        {0x3D, 0x40}, {0x1B, 0x20}, {0x1C, 0x40}, {0x78, 0xC1}, {0x89, 0x7F}, {0x05, 0x20},
    };
    for (const auto& [r, v] : init)
        w.push_back(chip(r, v));
    for (int i = 0; i < 16; ++i) {
        w.push_back(chip(0x9B, 0x81));
        w.push_back(chip(0x9B, 0xC1));
    }
    const uint8_t rest[][2] = {
        {0x9B, 0x01}, {0x05, 0x21}, {0x89, 0x7F}, {0x05, 0x20}, {0x07, 0x0C}, {0x73, 0x00}, {0x11, 0x89},
        {0x07, 0x00},
        // The colour table.
        {0x21, 0x00}, {0x22, 0x80}, {0x23, 0x00}, {0x24, 0xb8}, {0x25, 0x05}, {0x26, 0xb4}, {0x27, 0x01},
        {0x28, 0x93}, {0x29, 0x00}, {0x2A, 0x49}, {0x2B, 0x3c}, {0x2C, 0x18}, {0x2D, 0x04}, {0x2E, 0x9f},
        {0x2F, 0x3f}, {0x30, 0xd9}, {0x31, 0x3c}, {0x32, 0x10}, {0x33, 0x3f}, {0x34, 0x18}, {0x35, 0x04},
        // Output mode 0.
        {0x77, 0x00}, {0x87, 0x18}, {0x87, 0x08}, {0x05, 0x24}, {0x05, 0x20}, {0x88, 0x00}, {0x89, 0x3E},
    };
    for (const auto& [r, v] : rest)
        w.push_back(chip(r, v));
    w.push_back(control(1));
    return w;
}

TEST(HdmiMonitor, StartLoadsTheEdidAndInitialisesTheReceiverInOrder)
{
    hdmi_rig rig;
    rig.signal("none");
    rig.monitor = std::make_unique<hdmi>(rig.hw);
    const writes want = start_writes();
    ASSERT_TRUE(eventually([&] { return rig.chip_model->writes().size() >= want.size(); }));
    std::this_thread::sleep_for(200ms);  // with no source the monitor writes nothing more
    EXPECT_EQ(rig.chip_model->writes(), want);
    const auto& edid = hdmi_edid();
    EXPECT_EQ(rig.chip_model->edid(), test::bytes(edid.begin(), edid.end()));
    EXPECT_EQ(rig.monitor->state(), hdmi::no_signal);
}

TEST(HdmiMonitor, DetectsASourceFollowsResolutionChangesAndLosesIt)
{
    hdmi_rig rig;
    rig.signal("720p60");
    test::stdout_capture printed;
    rig.monitor = std::make_unique<hdmi>(rig.hw);
    ASSERT_TRUE(rig.settles(hdmi::locked, 9));
    EXPECT_EQ(rig.chip_model->stored(0x20) & 0x7F, 0x04);  // YUV 4:2:2 conversion

    // Into another format family: a new detection.
    rig.signal("720p50");
    ASSERT_TRUE(eventually([&] { return rig.monitor->state() != hdmi::locked; }));
    ASSERT_TRUE(rig.settles(hdmi::locked, 7));

    // The 720-wide interlaced formats are followed at once.
    rig.chip_model->set_signal({720, 288, true, 50, 1});
    ASSERT_TRUE(rig.settles(hdmi::locked, 1));
    EXPECT_EQ(rig.chip_model->stored(0x1C), 0xD4);

    rig.signal("none");
    ASSERT_TRUE(rig.settles(hdmi::no_signal, hdmi_no_format));
    rig.monitor.reset();
    std::string out = printed.text();
    // The audio output is set once, on the first poll after the first detection.
    const std::string audio = "m_Dev.audState : 8\n";
    const size_t at = out.find(audio);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GT(at, out.find("HDMI detected"));
    out.erase(at, audio.size());
    EXPECT_EQ(out, "YUV422\nHDMI detected\nResolution 9 7\r\nYUV422\nHDMI detected\nResolution 7 1\r\n");
}

TEST(HdmiMonitor, ColourConversionFollowsTheSourceFormat)
{
    const struct {
        camhead::sim::hdmi_colour colour;
        const char* text;
        int conversion;  // written to register 0x20; -1: left as it was
    } rows[] = {
        {camhead::sim::hdmi_colour::yuv422, "YUV422\n", 0x04},
        {camhead::sim::hdmi_colour::yuv444, "YUV444\n", 0x08},
        {camhead::sim::hdmi_colour::rgb, "RGB\r\n", 0x12},
        {camhead::sim::hdmi_colour::invalid, "Color Mode Invalid!!!\r\n", -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        hdmi_rig rig;
        rig.signal("1080i50");
        rig.chip_model->set_colour(r.colour);
        test::stdout_capture printed;
        rig.monitor = std::make_unique<hdmi>(rig.hw);
        const bool settled = rig.settles(hdmi::locked, 4);
        rig.monitor.reset();
        const std::string out = printed.text();
        ASSERT_TRUE(settled);
        EXPECT_EQ(out.substr(0, out.find("HDMI detected")), r.text);
        // The colour step writes the conversion only for a valid format.
        bool written = false;
        for (const auto& w : rig.chip_model->writes())
            written = written || (!w.fpga && w.reg == 0x20 && (w.value == 0x04 || w.value == 0x08 || w.value == 0x12));
        EXPECT_EQ(written, r.conversion >= 0);
        if (r.conversion >= 0) {
            EXPECT_EQ(rig.chip_model->stored(0x20) & 0x7F, r.conversion);
        }
    }
}

TEST(HdmiMonitor, WithoutTheChipItStaysQuietAfterOneReport)
{
    hdmi_rig rig("none");
    testing::internal::CaptureStderr();
    rig.monitor = std::make_unique<hdmi>(rig.hw);
    ASSERT_TRUE(eventually([&] {
        const auto w = rig.chip_model->writes();
        return !w.empty() && w.back() == control(1);
    }));
    std::this_thread::sleep_for(300ms);  // six polls
    rig.monitor.reset();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("ioctl(I2C_RDWR) in i2c_write"), err.rfind("ioctl(I2C_RDWR) in i2c_write")) << err;
    EXPECT_EQ(err.find("ioctl(I2C_RDWR) in i2c_read"), std::string::npos) << err;
    EXPECT_NE(err.find("ioctl(I2C_RDWR) in i2c_write"), std::string::npos) << err;
    // The EDID still reaches the FPGA.
    const auto& edid = hdmi_edid();
    EXPECT_EQ(rig.chip_model->edid(), test::bytes(edid.begin(), edid.end()));
}

TEST(HdmiMonitor, ABusThatCannotBeOpenedIsReportedOnceAndNotPolled)
{
    hdmi_rig rig;
    test::debug_capture capture(2);
    rig.monitor = std::make_unique<hdmi>(rig.hw, "/dev/i2c-7");
    ASSERT_TRUE(eventually([&] {
        const auto w = rig.chip_model->writes();
        return w.size() == 3 && w.back() == control(1);
    }));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(rig.chip_model->writes(), (writes{control(2), control(3), control(1)}));
    rig.monitor.reset();
    EXPECT_EQ(capture.debug.text(), "Could not open /dev/i2c-7\n");
}

// Let go at any moment: during the start, while detecting, while locked.
TEST(HdmiMonitor, DestroyedAtAnyMoment)
{
    hdmi_rig rig;
    rig.signal("1080p59.94");
    const test::stdout_capture quiet;
    for (auto after : {0ms, 30ms, 400ms, 1600ms}) {
        rig.monitor = std::make_unique<hdmi>(rig.hw);
        std::this_thread::sleep_for(after);
        rig.monitor.reset();
    }
}

} // namespace
