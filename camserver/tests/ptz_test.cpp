// The PTZ controller without its threads: the VISCA parser and the queue entries it makes, the
// answers to whole datagrams, the command queue, and random datagrams.
#include "hardware.h"
#include "ptz.h"
#include "track.h"
#include "video_capture.h"
#include "test_support.h"

#include <random>
#include <sstream>

namespace {

using test::bytes;
using test::hex;

// Exercises the ptz controller built without its threads, so messages parsed by parse_visca stay
// on its queue until take_queued drains them. Tables of parse_case rows go through run_cases,
// which hex-decodes each message, checks parse_visca's result in the row's mode and compares the
// drained entries as text from entries_text. answers wraps a datagram handler and collects every
// reply datagram. make writes an optional config file under the board's root before building the
// controller, which picks it up at construction; establish_limits sets the stepper's limit fields
// directly. The queue tests use ptz_command_queue and pop_collapsed alone, and a seeded random run
// feeds every endpoint.
std::string entries_text(const std::vector<ptz_command>& entries)
{
    std::ostringstream out;
    for (const ptz_command& e : entries)
        out << std::hex << "0x" << e.code << std::dec << "(" << e.arg1 << "," << e.arg2 << ") ";
    return out.str();
}

struct parse_case {
    const char* message;
    // The value parse_visca must return, compared literally.
    unsigned result;
    const char* queued;  // the entries left on the queue, as entries_text writes them
    // The parser mode passed with the message; rows that leave it out use mode 1.
    int mode = 1;
};

class PtzTest : public ::testing::Test {
protected:
    // Drains the queue after every row, so each row sees only its own entries and an empty queued
    // text means the row left nothing.
    template <size_t N>
    void run_cases(const parse_case (&cases)[N])
    {
        for (const parse_case& c : cases) {
            EXPECT_EQ(parse(c.message, c.mode), c.result) << c.message << " mode " << c.mode;
            EXPECT_EQ(entries_text(controller->take_queued()), c.queued) << c.message << " mode " << c.mode;
        }
    }

    void SetUp() override
    {
        // Each test gets a fresh simulated board in its own temporary directory, so config files
        // and registers never leak between tests.
        board = test::make_board(dir);
        hw = std::make_shared<hardware>();
    }
    void make(const std::string& config = {})
    {
        // An empty config writes no file at all, so a file left by an earlier make stays in place.
        if (!config.empty()) {
            const auto file = board->path("/root/server/config.cfg");
            test::fs::create_directories(test::fs::path(file).parent_path());
            test::write_file(file, config);
        }
        // Threads off and an empty runner, so nothing consumes the queue and take_queued sees
        // every entry.
        controller = std::make_unique<ptz>(hw, true, version, ptz::setup{false, {}, nullptr});
    }
    // Limits of an established area: pan +-1000000, tilt +-500000 around centres 0.
    void establish_limits(int32_t right = 1000000)
    {
        Stepper& s = controller->stepper();
        // A limit state of 1 marks the area as established; before that, position moves return 2
        // and queue nothing, as the parser table shows.
        s.m_limit_state = 1;
        s.m_pan_left_limit = -1000000;
        s.m_pan_right_limit = right;
        s.m_tilt_down_limit = -500000;
        s.m_tilt_up_limit = 500000;
    }
    unsigned parse(const std::string& message, int mode = 1)
    {
        const bytes m = hex(message);
        return controller->parse_visca(m.data(), m.size(), mode);
    }
    // The datagrams answered to one VISCA over IP datagram.
    std::vector<bytes> answers(const std::string& datagram, bool web = false)
    {
        std::vector<bytes> got;
        // Each reply is copied out, so the buffer the handler passes only has to last for the
        // duration of the call.
        const ptz::reply_sink sink = [&](const uint8_t* d, size_t n) { got.emplace_back(d, d + n); };
        const bytes d = hex(datagram);
        // The web flag sends the same bytes to handle_web_datagram instead of
        // handle_visca_datagram.
        if (web)
            controller->handle_web_datagram(sink, d.data(), d.size());
        else
            controller->handle_visca_datagram(sink, d.data(), d.size());
        return got;
    }

    test::temp_dir dir;
    test::debug_capture debug;
    std::shared_ptr<camhead::sim::board> board;
    std::shared_ptr<hardware> hw;
    char version[8] = "2.4.4";
    std::unique_ptr<ptz> controller;
};

TEST_F(PtzTest, ParserCommandsAndTheirEntries)
{
    make();
    // Arguments come out in decimal: drive speeds 18 18 become 24,24; 19 for pan or tilt is
    // refused; zoom 25 queues 0x121 with 5 from the low nibble, and focus 23 queues 0x133 with 3
    // and the whole byte 35.
    const parse_case cases[] = {
        // Drives, category 01 06 01 and free mode 06 09.
        {"81 01 06 01 18 18 03 01 FF", 28, "0x110(24,24) "},
        {"81 01 06 01 05 06 03 02 FF", 28, "0x111(5,6) "},
        {"81 01 06 01 05 06 01 03 FF", 28, "0x112(5,6) "},
        {"81 01 06 01 05 06 02 03 FF", 28, "0x113(5,6) "},
        {"81 01 06 01 05 06 01 02 FF", 28, "0x114(5,6) "},
        {"81 01 06 01 05 06 02 02 FF", 28, "0x115(5,6) "},
        {"81 01 06 01 05 06 01 01 FF", 28, "0x116(5,6) "},
        {"81 01 06 01 05 06 02 01 FF", 28, "0x117(5,6) "},
        {"81 01 06 01 30 30 03 03 FF", 28, "0x118(0,0) "},
        {"81 01 06 01 00 00 03 01 FF", 28, "0x118(0,0) "},
        {"81 01 06 01 19 05 03 01 FF", 0, ""},
        {"81 01 06 01 05 19 03 01 FF", 0, ""},
        {"81 01 06 01 05 05 04 04 FF", 0, "0x0(0,0) "},
        {"81 01 06 01 05 05 03 01 00 FF", 0, "0x0(0,0) "},
        {"81 01 06 01 05 05 03 01 FE", 0, "0x0(0,0) "},
        {"81 01 06 09 05 06 02 03 FF", 28, "0x2113(5,6) "},
        {"81 01 06 09 00 00 02 03 FF", 28, "0x2118(0,0) "},
        // Position moves before the limits are known.
        {"81 01 06 02 10 10 00 01 00 00 00 00 00 00 FF", 2, ""},
        {"81 01 06 03 10 10 00 01 00 00 00 00 00 00 FF", 2, ""},
        // Home, reset, the 06 06 keys, the ramp.
        {"81 01 06 04 FF", 28, "0x119(0,0) "},
        {"81 01 06 05 FF", 28, "0x11a(0,0) "},
        {"81 01 06 04 00 FF", 0, "0x0(0,0) "},
        {"81 01 06 06 02 FF", 28, "0x2003(0,0) "},
        {"81 01 06 06 03 FF", 28, "0x2003(0,0) "},
        {"81 01 06 06 10 FF", 28, "0x2002(0,0) "},
        {"81 01 06 06 11 FF", 0, "0x0(0,0) "},
        {"81 01 06 31 05 FF", 28, "0x2010(5,0) "},
        {"81 01 06 31 08 FF", 0, ""},
        {"81 01 06 31 15 FF", 0, "0x0(0,0) "},
        // Category 01 04.
        {"81 01 04 00 02 FF", 28, "0x2000(2,0) "},
        {"81 01 04 00 03 FF", 28, "0x2000(3,0) "},
        {"81 01 04 00 04 FF", 0, ""},
        {"81 01 04 00 12 FF", 0, "0x0(0,0) "},
        {"81 01 04 07 00 FF", 28, "0x120(0,0) "},
        {"81 01 04 07 02 FF", 28, "0x121(4,0) "},
        {"81 01 04 07 03 FF", 28, "0x122(4,0) "},
        {"81 01 04 07 25 FF", 28, "0x121(5,0) "},
        {"81 01 04 07 37 FF", 28, "0x122(7,0) "},
        {"81 01 04 07 28 FF", 0, ""},
        {"81 01 04 07 45 FF", 0, "0x0(0,0) "},
        {"81 01 04 08 00 FF", 28, "0x132(0,0) "},
        {"81 01 04 08 02 FF", 28, "0x132(32,32) "},
        {"81 01 04 08 03 FF", 28, "0x132(48,48) "},
        {"81 01 04 08 23 FF", 28, "0x133(3,35) "},
        {"81 01 04 08 34 FF", 28, "0x133(4,52) "},
        {"81 01 04 08 29 FF", 0, ""},
        {"81 01 04 0B 00 FF", 28, "0x140(0,0) "},
        {"81 01 04 0B 02 FF", 28, "0x141(83,83) "},
        {"81 01 04 0B 03 FF", 28, "0x141(85,85) "},
        {"81 01 04 33 02 FF", 28, "0x0(0,0) "},
        {"81 01 04 3A 02 FF", 28, "0x0(0,0) "},
        {"81 01 04 35 00 FF", 28, "0x2011(0,0) "},
        {"81 01 04 35 01 FF", 28, "0x2012(1,0) "},
        {"81 01 04 35 02 FF", 28, "0x2013(2,0) "},
        {"81 01 04 35 03 FF", 28, "0x2014(3,0) "},
        {"81 01 04 35 04 FF", 28, "0x2015(4,0) "},
        {"81 01 04 35 05 FF", 28, "0x2015(5,0) "},
        {"81 01 04 35 06 FF", 0, ""},
        {"81 01 04 35 10 FF", 0, "0x0(0,0) "},
        {"81 01 04 38 02 FF", 28, "0x130(0,0) "},
        {"81 01 04 38 10 FF", 28, "0x130(0,0) "},
        {"81 01 04 38 03 FF", 28, "0x131(0,0) "},
        {"81 01 04 39 00 FF", 28, "0x140(0,0) "},
        {"81 01 04 39 03 FF", 28, "0x141(0,0) "},
        {"81 01 04 39 0A FF", 28, "0x0(0,0) "},
        {"81 01 04 39 0B FF", 28, "0x0(0,0) "},
        {"81 01 04 3F 00 05 FF", 28, "0x125(5,0) "},
        {"81 01 04 3F 01 09 FF", 28, "0x123(9,0) "},
        {"81 01 04 3F 02 03 FF", 28, "0x124(3,24) "},
        {"81 01 04 3F 02 0A FF", 0, ""},
        {"81 01 04 3F 22 7F FF", 28, "0x200a(2,0) "},
        {"81 01 04 3F 23 7F FF", 28, "0x200b(3,0) "},
        {"81 01 04 3F 24 7F FF", 28, "0x200c(4,0) "},
        {"81 01 04 3F 25 7F FF", 28, "0x200d(5,0) "},
        {"81 01 04 3F 26 7F FF", 0, ""},
        {"81 01 04 47 04 00 00 00 FF", 28, "0x126(16384,0) "},
        {"81 01 04 47 04 00 00 01 FF", 0, ""},
        {"81 01 04 47 08 00 00 00 FF", 0, ""},
        {"81 01 04 48 01 02 03 04 FF", 28, "0x0(0,0) "},
        {"81 01 04 48 01 10 03 04 FF", 0, "0x0(0,0) "},
        {"81 01 04 4B 00 00 12 34 FF", 28, "0x0(0,0) "},
        // Category 01 7E.
        {"81 01 7E 01 02 00 01 FF", 28, "0x2008(0,0) "},
        {"81 01 7E 01 02 30 02 FF", 28, "0x2004(0,0) "},
        {"81 01 7E 01 02 30 05 FF", 28, "0x2007(0,0) "},
        {"81 01 7E 01 02 30 06 FF", 0, "0x0(0,0) "},
        {"81 01 7E 01 06 00 01 FF", 28, "0x200e(1,0) "},
        {"81 01 7E 01 09 00 00 FF", 28, "0x200f(0,0) "},
        {"81 01 7E 01 06 00 02 FF", 0, ""},
        {"81 01 7E 01 06 00 11 FF", 0, "0x0(0,0) "},
        {"81 01 7E 01 0A 00 02 FF", 28, "0x2001(1,0) "},
        {"81 01 7E 01 0A 00 03 FF", 28, "0x2001(0,0) "},
        {"81 01 7E 01 0A 00 04 FF", 0, ""},
        {"81 01 7E 01 0B 0A 10 FF", 0, ""},
        {"81 01 7E 01 0B 03 19 FF", 0, ""},
        {"81 01 7E 01 0B 13 10 FF", 0, "0x0(0,0) "},
        // Category 11.
        {"81 11 04 07 41 FF", 28, "0x128(1,0) "},
        {"81 11 04 07 42 FF", 0, ""},
        {"81 11 04 47 10 00 03 0E 08 FF", 28, "0x127(1000,0) "},
        {"81 11 04 47 10 00 03 0E 09 FF", 0, ""},
        {"81 11 04 47 23 04 00 00 00 FF", 28, "0x126(16384,3) "},
        {"81 11 04 47 28 00 00 00 00 FF", 0, ""},
        {"81 11 04 47 35 0F 0F 0F 0F FF", 28, "0x129(-1,5) "},
        {"81 11 04 47 38 00 00 00 01 FF", 0, ""},
        {"81 11 06 05 FF", 28, "0x12a(0,0) "},  // device reset: done in the parser (zoom servo restarted)
        {"81 11 05 05 FF", 0, "0x0(0,0) "},
        // Address, mode and category.
        {"82 01 06 04 FF", 0, "0x0(0,0) "},
        {"82 01 06 04 FF", 28, "0x119(0,0) ", 2},
        {"81 01 06 04 FF", 0, "", 8},
        {"81 01 06 04 FF", 0, "", 0},
        {"81 05 00 FF", 0, "0x0(0,0) "},
        {"81 FF", 0, "0x0(0,0) "},
    };
    // The last rows check addressing: 82 is refused in mode 1 but accepted in mode 2, while modes
    // 8 and 0 refuse even address 81 and queue nothing.
    run_cases(cases);
}

TEST_F(PtzTest, ParserInquiries)
{
    make();
    // Every inquiry returns its own result and queues nothing; only the malformed ones leave a 0x0
    // entry.
    const parse_case cases[] = {
        {"81 09 06 12 FF", 7, ""},     {"81 09 04 47 FF", 8, ""},     {"81 09 04 00 FF", 9, ""},
        {"82 09 04 00 FF", 10, "", 2}, {"83 09 04 00 FF", 0, "0x0(0,0) ", 3},
        {"81 09 00 02 FF", 12, ""},    {"81 09 06 23 FF", 13, ""},    {"81 09 06 24 FF", 14, ""},
        {"81 09 7E 01 0A FF", 15, ""}, {"81 09 7E 01 06 FF", 16, ""}, {"81 09 7E 01 09 FF", 17, ""},
        {"81 09 06 31 FF", 18, ""},    {"81 29 04 50 FF", 19, ""},    {"81 19 04 50 FF", 20, ""},
        {"81 09 04 35 FF", 21, ""},    {"81 09 04 38 FF", 22, ""},    {"81 09 04 39 FF", 23, ""},
        {"81 09 7E 7E 00 FF", 24, ""}, {"81 09 7E 7E 01 FF", 25, ""},
        {"81 09 7E 01 0B 05 FF", 0, "0x0(0,0) "},
        {"81 09 04 50 FF", 0, "0x0(0,0) "},
        {"81 09 06 12 00 FF", 0, "0x0(0,0) "},
    };
    run_cases(cases);

    // With the servo present but not calibrated, the zoom-position inquiry returns 2 instead of
    // the 8 it returns without a servo.
    controller->stepper().m_zoom_servo = true;  // present, not calibrated yet
    EXPECT_EQ(parse("81 09 04 47 FF"), 2u);
    EXPECT_TRUE(controller->take_queued().empty());
}

TEST_F(PtzTest, PositionMovesWithAnEstablishedArea)
{
    make();
    Stepper& s = controller->stepper();
    // Pan 0x0100 x 256 = 65536 steps right of the centre.
    const std::string pan_0100 = "81 01 06 02 10 11 00 01 00 00 0F 0F 0F 0F FF";
    establish_limits();
    s.m_pan_center = 1000;
    EXPECT_EQ(parse(pan_0100), 28u);
    EXPECT_EQ(entries_text(controller->take_queued()), "0x11b(16,17) ");
    int32_t pan = 0, tilt = 0;
    s.position_target(pan, tilt);
    EXPECT_EQ(pan, 65536 + 1000);
    // Tilt bytes 0F 0F 0F 0F form 0xFFFF, read as -1, and -1 times 256 gives -256.
    EXPECT_EQ(tilt, -256);

    // 8000 steps inside the right limit: refused and never driven, the targets of the move accepted
    // before kept for it.
    s.m_pan_center = 0;
    // The right limit is set 8000 steps past the 65536 target, so 73536 with the centre back at 0.
    establish_limits(65536 + 8000);
    EXPECT_EQ(parse(pan_0100), 2u);
    EXPECT_EQ(entries_text(controller->take_queued()), "");
    s.position_target(pan, tilt);
    EXPECT_EQ(pan, 65536 + 1000);

    establish_limits();
    EXPECT_EQ(parse("81 01 06 03 10 11 00 01 00 00 00 00 00 00 FF"), 28u);  // relative to XACTUAL
    EXPECT_EQ(parse("81 01 06 09 10 11 00 01 00 00 00 00 00 00 FF"), 28u);  // free mode
    // Zero speeds turn a position move into the stop entry of its mode, 0x118 or 0x2118, as the
    // expected queue below shows.
    EXPECT_EQ(parse("81 01 06 02 00 00 00 01 00 00 00 00 00 00 FF"), 28u);  // speeds 0: stop
    EXPECT_EQ(parse("81 01 06 09 00 00 00 01 00 00 00 00 00 00 FF"), 28u);
    // Pan speed 0x19 is refused the same way as in the drive rows and queues nothing.
    EXPECT_EQ(parse("81 01 06 02 19 01 00 01 00 00 00 00 00 00 FF"), 0u);
    EXPECT_EQ(entries_text(controller->take_queued()), "0x11b(16,17) 0x211b(16,17) 0x118(0,0) 0x2118(0,0) ");
}

TEST_F(PtzTest, PresetSpeedsFeedTheRecall)
{
    make();
    EXPECT_EQ(parse("81 01 04 3F 02 03 FF"), 28u);
    // Sets preset 3's speed to 0x10, which is 16; the recall before it still used the default 24.
    EXPECT_EQ(parse("81 01 7E 01 0B 03 10 FF"), 28u);
    EXPECT_EQ(controller->preset_speed(3), 16);
    EXPECT_EQ(parse("81 01 04 3F 02 03 FF"), 28u);
    EXPECT_EQ(parse("81 11 04 08 00 FF"), 28u);  // every preset back to 24
    EXPECT_EQ(parse("81 01 04 3F 02 03 FF"), 28u);
    // The speed-setting and reset commands each leave a 0x0 entry between the recalls, and the
    // recalls carry 24, then 16, then 24 again.
    EXPECT_EQ(entries_text(controller->take_queued()), "0x124(3,24) 0x0(0,0) 0x124(3,16) 0x0(0,0) 0x124(3,24) ");
}

TEST_F(PtzTest, InquiryAnswers)
{
    make();
    Stepper& s = controller->stepper();
    s.m_zoom_width = 300;
    s.m_zoom_torque = 450;
    s.m_multiport = true;
    struct row {
        const char* inquiry;
        const char* payload;  // from byte 8
    };
    const row rows[] = {
        {"81 09 06 12 FF", "90 50 00 00 00 00 00 00 00 00 FF"},
        {"81 09 04 47 FF", "90 50 00 00 00 00 FF"},  // no servo range known: 0
        {"81 09 04 00 FF", "90 50 02 FF"},
        {"81 09 00 02 FF", "90 50 0E 0E 11 20 00 01 01 FF"},
        {"81 09 06 23 FF", "90 50 36 FF"},
        {"81 09 06 24 FF", "90 50 00 FF"},
        {"81 09 7E 01 0A FF", "90 50 03 FF"},
        {"81 09 7E 01 06 FF", "90 50 00 FF"},
        {"81 09 7E 01 09 FF", "90 50 01 FF"},
        {"81 09 06 31 FF", "90 50 06 FF"},
        {"81 29 04 50 FF", "90 50 00 00 0C 08 00 01 0C 02 04 10 10 00 00 00 00 00 00 00 00 FF"},
        {"81 19 04 50 FF", "90 50 02 00 00 02 02 03 03 00 00 03 FF"},
        {"81 09 04 35 FF", "90 50 06 FF"},
        {"81 09 04 38 FF", "90 50 02 FF"},
        {"81 09 04 39 FF", "90 50 00 FF"},
        {"81 09 7E 7E 00 FF", "90 50 00 00 00 00 00 00 00 00 00 00 00 02 00 FF"},
        {"81 09 7E 7E 01 FF", "90 50 00 00 00 00 06 00 00 00 00 00 00 00 00 FF"},
        {"81 09 7E 01 0B 05 FF", "90 60 02 FF"},
        {"81 05 00 FF", "90 60 02 FF"},
    };
    // Tilt reversed and a speed-up of 1.6 (from 2.0) come from the configuration file.
    controller.reset();
    // The rows above are built before the reset; the answers are checked against this second
    // controller, built with the config file, whose stepper fields are set again below.
    make("PtzMaxSpeedUp=2.0\nTILT_REVERSE=true\n");
    Stepper& t = controller->stepper();
    t.m_zoom_width = 300;
    t.m_zoom_torque = 450;
    t.m_multiport = true;
    EXPECT_FLOAT_EQ(controller->speed_up(), 1.6f);
    // Each inquiry is wrapped in an 8-byte header with byte 3 set to its length, so "81 09 04 00
    // FF" goes out as 01 10 00 05 00 00 12 34 and then the message.
    for (const row& r : rows) {
        const bytes m = hex(r.inquiry);
        bytes datagram = hex("01 10 00 00 00 00 12 34");
        datagram[3] = static_cast<uint8_t>(m.size());
        datagram.insert(datagram.end(), m.begin(), m.end());
        std::ostringstream text;
        for (uint8_t b : datagram)
            text << std::hex << int(b) << " ";
        const auto got = answers(text.str());
        ASSERT_EQ(got.size(), 1u) << r.inquiry;
        // The answer must carry type 01 11, the same sequence bytes 12 34 and its own payload
        // length, such as 4 for "90 50 02 FF".
        bytes expected = hex("01 11 00 00 00 00 12 34");
        const bytes payload = hex(r.payload);
        expected[3] = static_cast<uint8_t>(payload.size());
        expected.insert(expected.end(), payload.begin(), payload.end());
        EXPECT_EQ(got[0], expected) << r.inquiry;
    }
    // The web link answers the camera block's power: over LANC, on while the power register's bit 1
    // is clear.
    t.m_multiport = false;
    auto regs = board->uio("ndi_regs");
    EXPECT_EQ(answers("01 10 00 05 00 00 00 01 82 09 04 00 FF", true),
              std::vector<bytes>{hex("01 11 00 04 00 00 00 01 A0 50 02 FF")});
    // Register 0x400+18 is set to 2, which sets bit 1, and the same inquiry now answers 03 instead
    // of 02.
    regs->regs.poke(0x400 + 18, 2);
    EXPECT_EQ(answers("01 10 00 05 00 00 00 01 82 09 04 00 FF", true),
              std::vector<bytes>{hex("01 11 00 04 00 00 00 01 A0 50 03 FF")});
}

// The video-system and audio codes follow what the signal tracker reports (the simulated head's
// 1080p59.94, a 48 kHz audio rate); without a tracker there is no signal.
TEST_F(PtzTest, SignalCodesFollowTheTracker)
{
    auto capture = std::make_shared<video_capture>(hw, nullptr, nullptr);
    test::captured out;
    auto tracker = std::make_shared<track>(hw, capture, [] { return 48000; }, out.file);
    // Waits up to 200 times 5 ms, one second, for the tracker to write output before the
    // controller reads from it.
    for (int i = 0; i < 200 && out.text().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The second argument selects the constructor with a tracker; the one below it has none.
    ptz with(hw, tracker, false, version, ptz::setup{false, {}, nullptr});
    int video = 0, audio = 0;
    with.read_signal_codes(video, audio);
    EXPECT_EQ(video, 0x05) << out.text();
    EXPECT_EQ(audio, 6);
    ptz without(hw, false, version, ptz::setup{false, {}, nullptr});
    without.read_signal_codes(video, audio);
    EXPECT_EQ(video, 0x36);
    EXPECT_EQ(audio, 0);
}

TEST_F(PtzTest, ConfigurationSetsRangeRegisterAndVersion)
{
    struct row {
        const char* config;
        uint32_t register_value;
        const char* version;
        bool limit_check;
    };
    // PtzLimitDegree maps 0 to register 1, 90 to 2, 150 to 4 and 350 to 0; 45 is reported as 150
    // with register 4, and PAN_REVERSE adds "-Reverse" to the version.
    const row rows[] = {
        {"PtzLimitDegree=0\n", 1, "2.4.4_0(M)", true},
        {"PtzLimitDegree=90\nLimitChkEnable=false\n", 2, "2.4.4_90(M)", true},
        {"PtzLimitDegree=150\n", 4, "2.4.4_150", true},
        {"PtzLimitDegree=350\nPAN_REVERSE=true\n", 0, "2.4.4_350(M)-Reverse", true},
        {"PtzLimitDegree=45\n", 4, "2.4.4_150(M)", true},
    };
    for (const row& r : rows) {
        make(r.config);
        EXPECT_EQ(board->uio("ndi_regs")->regs.peek(1024 + 2), r.register_value) << r.config;
        EXPECT_EQ(controller->version(), r.version) << r.config;
        // With make's true argument, the limit check stays on even when the file sets
        // LimitChkEnable=false.
        EXPECT_EQ(controller->limit_check(), r.limit_check);
        // None of these files sets PtzMaxSpeedUp, so the speed-up stays at 1.0.
        EXPECT_FLOAT_EQ(controller->speed_up(), 1.0f);
        controller.reset();
    }
    // "-t" turns the limit check off unless the file asks for it.
    const auto file = board->path("/root/server/config.cfg");
    test::write_file(file, "LimitChkEnable=false\n");
    // Built with false, the limit check follows the file instead: false here, true below.
    ptz without(hw, false, version, ptz::setup{false, {}, nullptr});
    EXPECT_FALSE(without.limit_check());
    test::write_file(file, "LimitChkEnable=true\n");
    ptz with(hw, false, version, ptz::setup{false, {}, nullptr});
    EXPECT_TRUE(with.limit_check());
}

TEST_F(PtzTest, NetworkEnquiryTexts)
{
    make();
    const bytes full = controller->answer_network_enquiry();
    const std::string text(full.begin(), full.end());
    EXPECT_EQ(text.substr(0, 5), "\x02MAC:");
    // Fields are separated by 0xFF bytes; with no config file, the version reads "2.4.4_90(M)".
    EXPECT_NE(text.find("\xffINFO:network\xffMODEL:IPCARD\xffSOFTVERSION:2.4.4_90(M)\xff"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 10), "WRITE:on\xff\x03");
    const std::string enquiry = "?ENQ:network";
    EXPECT_EQ(controller->answer_enquiry(reinterpret_cast<const uint8_t*>(enquiry.data()), enquiry.size()), full);
    // Eleven bytes is one short of "?ENQ:network", so the answer is a NAK that repeats the 17
    // bytes after "\x02MAC:" between 0x02 and 0xFF 0x03.
    const bytes nak = controller->answer_enquiry(reinterpret_cast<const uint8_t*>(enquiry.data()), 11);
    EXPECT_EQ(std::string(nak.begin(), nak.end()), "\x02NAK:" + text.substr(5, 17) + "\xff\x03");
    // A null, empty enquiry gets an empty answer, not a NAK.
    EXPECT_TRUE(controller->answer_enquiry(nullptr, 0).empty());
}

TEST(PtzQueue, KeepsAtMost63AndDropsTheOldest)
{
    ptz_command_queue q;
    q.clear();
    // Codes 1 to 70 go in; 63 fit, so the oldest 7 are dropped, the read index moves to 7 and the
    // front holds code 8.
    for (int i = 0; i < 70; ++i)
        q.push({i + 1, 0, 0});
    EXPECT_EQ(q.size(), 63);
    EXPECT_TRUE(q.full());
    EXPECT_EQ(q.read_index(), 7);
    ptz_command e;
    q.front(e);
    EXPECT_EQ(e.code, 8);
    // back returns 0 when it finds an entry and -1 on an empty queue, as the wrapped case checks.
    EXPECT_EQ(q.back(e), 0);
    EXPECT_EQ(e.code, 70);

    ptz_command_queue wrapped;
    wrapped.clear();
    // 64 push and pop pairs move both indices past the end of the ring, so the next push and back
    // work across the wrap.
    for (int i = 0; i < 64; ++i) {
        wrapped.push({i, 0, 0});
        wrapped.pop(e);
    }
    wrapped.push({99, 0, 0});
    EXPECT_EQ(wrapped.back(e), 0);
    EXPECT_EQ(e.code, 99);
    wrapped.pop(e);
    EXPECT_EQ(wrapped.back(e), -1);
}

TEST(PtzQueue, RunsOfEqualCommandsCollapseOnlyWhereTheLastOneWins)
{
    struct row {
        std::vector<ptz_command> pushed;
        const char* runs;
    };
    const row rows[] = {
        {{{0x110, 1, 1}, {0x110, 2, 2}, {0x110, 3, 3}, {0x118, 0, 0}}, "0x110(3,3) 0x118(0,0) "},
        {{{0x110, 1, 1}, {0, 0, 0}, {0x110, 2, 2}}, "0x110(1,1) 0x0(0,0) 0x110(2,2) "},
        {{{0x123, 1, 0}, {0x123, 2, 0}}, "0x123(1,0) 0x123(2,0) "},
        {{{0x124, 1, 24}, {0x124, 1, 24}}, "0x124(1,24) 0x124(1,24) "},
        {{{0x129, 100, 3}, {0x129, 100, 3}}, "0x129(100,3) 0x129(100,3) "},
        {{{0x118, 0, 0}, {-1, 0, 0}}, "0x118(0,0) 0xffffffff(0,0) "},
        {{{0x2001, 1, 0}, {0x2001, 0, 0}}, "0x2001(0,0) "},
    };
    for (const row& r : rows) {
        ptz_command_queue q;
        q.clear();
        for (const auto& e : r.pushed)
            q.push(e);
        std::vector<ptz_command> run;
        while (!q.empty()) {
            ptz_command e;
            pop_collapsed(q, e);
            run.push_back(e);
        }
        EXPECT_EQ(entries_text(run), r.runs);
    }
}

// Random datagrams on all three endpoints, and random messages for the parser in every mode: no
// crash, no read past the datagram (ASan), and every answer a whole VISCA over IP datagram.
TEST_F(PtzTest, RandomDatagramsAreSafe)
{
    make();
    // A fixed seed makes std::mt19937 produce the same datagrams on every run, so a failure can be
    // repeated.
    std::mt19937 rng(12345);
    size_t answered = 0;
    const ptz::reply_sink sink = [&](const uint8_t* d, size_t n) {
        // An ASSERT in the sink only returns from the lambda, so a bad answer is recorded and the
        // loop goes on.
        ASSERT_GE(n, 9u);
        ASSERT_LE(n, 1000u);
        EXPECT_TRUE(d[0] == 0x01 || d[0] == 0x02);
        ++answered;
    };
    for (int i = 0; i < 10000; ++i) {
        const size_t n = rng() % 40;
        std::vector<uint8_t> d(n);
        for (auto& b : d)
            b = static_cast<uint8_t>(rng());
        // Most datagrams look like VISCA over IP, so the parser is reached.
        if (n > 9 && rng() % 4 != 0) {
            d[0] = 0x01;
            d[1] = (rng() % 2) ? 0x00 : 0x10;
            d[8] = 0x81 + rng() % 2;
            d[9] = std::array<uint8_t, 6>{0x01, 0x11, 0x09, 0x19, 0x29, 0x05}[rng() % 6];
            d[n - 1] = 0xFF;
            if (n > 10)
                d[10] = std::array<uint8_t, 4>{0x04, 0x06, 0x7E, 0x00}[rng() % 4];
        }
        // Limits are established one time in three and a zoom servo is present one time in five,
        // so the branches for both states are reached.
        controller->stepper().m_limit_state = (i % 3 == 0) ? 1 : -1;
        controller->stepper().m_zoom_servo = i % 5 == 0;
        controller->handle_visca_datagram(sink, d.data(), d.size());
        controller->handle_web_datagram(sink, d.data(), d.size());
        controller->answer_enquiry(d.data(), d.size());
        // Mode runs from 0 to 8, which includes the modes 0 and 8 the parser refuses.
        controller->parse_visca(d.data(), d.size(), static_cast<int>(rng() % 9));
        // Draining every 50 rounds keeps the queue turning over as well as letting it fill and
        // drop its oldest entries.
        if (i % 50 == 0)
            controller->take_queued();
    }
    // More than 1000 answers shows the shaped datagrams really reach the answering paths rather
    // than being refused at the header.
    EXPECT_GT(answered, 1000u);
}

} // namespace
