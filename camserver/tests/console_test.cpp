// The console: lines, answers and the direct commands it chooses.
#include "console.h"
#include "hardware.h"
#include "test_support.h"
#include "video_capture.h"

#include <sstream>

namespace {

// Result of one console session: everything written to the output, a log of what the controller
// callbacks received, and why the loop ended.
struct console_run {
    std::string output;
    std::string commands;  // "code(a,b)" or "code", and "pause N", in order
    console_end end;
};

// Runs console_loop over an in-memory copy of `input`. With a controller, the direct and halt
// callbacks append to the log. The pause callback logs its seconds instead of waiting, so
// sequences with pauses run instantly.
console_run run_console(const std::string& input, bool with_controller = true,
                        std::shared_ptr<video_capture> video = nullptr)
{
    console_run r;
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    test::captured out;
    std::ostringstream log;
    console_targets targets;
    targets.video = std::move(video);
    if (with_controller) {
        targets.direct = [&](int code, const direct_args* a) {
            log << code;
            if (a)
                log << "(" << a->first << "," << a->second << ")";
            log << " ";
        };
        targets.halt = [&] { log << "halt "; };
    }
    console_io io{in, out.file, [&](unsigned s) { log << "pause" << s << " "; }};
    // Empty input never reaches the loop and counts as end of input.
    r.end = input.empty() ? console_end::end_of_input : console_loop(io, targets);
    std::fclose(in);
    r.output = out.text();
    r.commands = log.str();
    return r;
}

TEST(Console, AnswersAndDirectCommandsPerLine)
{
    struct row {
        const char* line;
        const char* output;
        const char* commands;
    };
    // Commands are case-sensitive. "ptz" alone and "ptz stop" both send 153, and the diagonals
    // send two codes, horizontal first. "ptz sw" sends 19, pauses 2 s and sends 19 again. "sv cmd
    // 3 4" sends 156, pauses 1 s, then queries with 155(0,0). Missing numbers send nothing, except
    // "sv get", which falls back to (0,0). For "ptz abs", tilt is axis 0 and pan axis 1, and a
    // non-number reads as 0. It prints an index line even when nothing is sent. "tally maybe"
    // answers without the blank line.
    const row rows[] = {
        {"nonsense\n", "unknow_command\n\n", ""},
        {"\n", "", ""},
        {"    \n", "", ""},
        {"video_out\n", "video_out\n\n", ""},
        {"tally\n", "tally off\n\n", ""},
        {"tally on\n", "tally on\n\n", ""},
        {"tally off\n", "tally off\n\n", ""},
        {"tally maybe\n", "tally\n", ""},
        {"video_in\n", "video_in\n\n", ""},  // no capture: nothing to describe
        {"audio_in\n", "audio_in\n\n", ""},
        {"audio_out\n", "audio_out off\n\n", ""},
        {"audio_out on\n", "audio_out on\n\n", ""},
        {"VIDEO_OUT\n", "unknow_command\n\n", ""},
        {"ptz\n", "", "153 "},
        {"ptz stop\n", "", "153 "},
        {"ptz home\n", "", "0 "},
        {"ptz left\n", "", "1 "},
        {"ptz right\n", "", "2 "},
        {"ptz up\n", "", "3 "},
        {"ptz down\n", "", "4 "},
        {"ptz leftup\n", "", "1 3 "},
        {"ptz rightup\n", "", "2 3 "},
        {"ptz leftdown\n", "", "1 4 "},
        {"ptz rightdown\n", "", "2 4 "},
        {"ptz tilt -300\n", "", "16(-300,0) "},
        {"ptz pan 1200\n", "", "17(1200,0) "},
        {"ptz pan\n", "", ""},
        {"ptz swon\n", "", "18 "},
        {"ptz swoff\n", "", "19 "},
        {"ptz sw\n", "", "19 pause2 19 "},
        {"ptz 0\n", "", "20 "},
        {"ptz 90\n", "", "21 "},
        {"ptz 150\n", "", "22 "},
        {"ptz 350\n", "", "23 "},
        {"ptz ramp\n", "", "24 "},
        {"ptz pos\n", "", "25 "},
        {"ptz abs pan 1000\n", "index 3\n", "26(1,1000) "},
        {"ptz abs tilt x\n", "index 3\n", "26(0,0) "},
        {"ptz abs pan\n", "index 2\n", ""},
        {"ptz abs zoom 5\n", "index 3\n", ""},
        {"ptz rel tilt -20\n", "", "27(0,-20) "},
        {"ptz rel pan\n", "", ""},
        {"ptz spin\n", "", ""},
        {"sv\n", "", ""},
        {"sv get\n", "", "155(0,0) "},
        {"sv get 5\n", "", "155(0,0) "},
        {"sv get 5 6\n", "", "155(5,6) "},
        {"sv cmd 3 4\n", "", "156(3,4) pause1 155(0,0) "},
        {"sv cmd 3\n", "", ""},
        {"sv other 1 2\n", "", ""},
    };
    for (const row& r : rows) {
        const console_run run = run_console(r.line);
        EXPECT_EQ(run.output, r.output) << r.line;
        EXPECT_EQ(run.commands, r.commands) << r.line;
        // Each single line ends the session by running out of input, never by exit.
        EXPECT_EQ(run.end, console_end::end_of_input) << r.line;
    }
}

TEST(Console, ExitStopsTheMotorsAndEndsWhateverFollows)
{
    // Nothing after "exit" is handled, neither the rest of its line nor the later video_out.
    const console_run run = run_console("video_out\nexit now please\nvideo_out\n");
    EXPECT_EQ(run.end, console_end::exit_command);
    EXPECT_EQ(run.output, "video_out\n\n");
    EXPECT_EQ(run.commands, "halt 153 ") << "halted for good before the stop, so nothing queued moves the head again";
    EXPECT_EQ(run_console("exit\n", false).end, console_end::exit_command) << "without a controller too";
}

TEST(Console, LongLineIsReadInPieces)
{
    // 199 characters make one piece; the rest is the next line.
    const std::string line = std::string(199, 'a') + "video_out\n";
    const console_run run = run_console(line);
    // The 199 a's form a piece of their own that answers unknow_command. video_out is then
    // answered as a separate line.
    EXPECT_EQ(run.output, "unknow_command\n\nvideo_out\n\n");
}

// "video_in" describes the capture's signal: a field's lines and rate doubled for interlaced input.
TEST(Console, VideoInDescribesTheSignal)
{
    test::temp_dir dir;
    test::make_board(dir);
    auto capture = std::make_shared<video_capture>(std::make_shared<hardware>(), nullptr, nullptr);
    // Example: a field of 540 lines at 30000/1001 (29.97) interlaced prints as 1080i59.94. An
    // empty signal prints 0x0p0.00.
    const struct {
        video_capture::signal_t signal;
        const char* output;
    } rows[] = {
        {{}, "video_in 0x0p0.00\n\n"},
        {{true, 0, 1920, 540, true, 30000, 1001}, "video_in 1920x1080i59.94\n\n"},
        {{true, 0, 1920, 1080, false, 60000, 1001}, "video_in 1920x1080p59.94\n\n"},
        {{true, 0, 1280, 720, false, 50000, 1000}, "video_in 1280x720p50.00\n\n"},
    };
    for (const auto& r : rows) {
        capture->set_signal(r.signal);
        EXPECT_EQ(run_console("video_in\n", true, capture).output, r.output);
    }
}

TEST(Console, LastLineWithoutLineEndCounts)
{
    // A final command with no line end is still run.
    EXPECT_EQ(run_console("exit").end, console_end::exit_command);
}

} // namespace
