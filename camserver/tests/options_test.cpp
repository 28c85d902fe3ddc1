// The command line: every option, the version text and the usage text.
#include "camserver.h"
#include "options.h"
#include "version.h"
#include "test_support.h"

namespace {

// The exact text parse_options must write to the error stream when it meets an unknown option.
const char* const usage_text =
    "Usage: camserver [-xX] [-F] [-pqf] [v] [t]\n"
    "  -X Disable Video capture\n"
    "  -x Disable Audio capture\n"
    "  -F Full resolution video capture only\n"
    "  -p Increase debugging output level\n"
    "  -q Decrease debugging output level\n"
    "  -f fflush() after each debug message\n"
    "  -v Version info\n"
    "  -t Pan-Tilt disable\n";

// One run of parse_options: its outcome, the options it leaves, the resulting debug_level and
// debug_flush, the standard output, and whether the error stream holds usage_text.
struct option_case {
    std::vector<std::string> args;
    option_outcome outcome;
    run_options expected;
    int level;
    bool flush;
    const char* out;  // standard output (the version text)
    bool usage;
};

TEST(Options, EachOptionTakesEffectInOrder)
{
    const run_options d;
    // Each variant copies the defaults and changes one field, so a case also checks that an option
    // touches nothing else.
    const auto with = [&](auto change) { run_options o = d; change(o); return o; };
    const run_options no_video = with([](run_options& o) { o.video = false; });
    const run_options no_audio = with([](run_options& o) { o.audio = false; });
    const run_options full = with([](run_options& o) { o.full_only = true; });
    const run_options no_pt = with([](run_options& o) { o.pan_tilt = false; });
    const run_options none = with([](run_options& o) { o.video = o.audio = false; });

    // The level starts at 2; -p adds one and -q takes one away, never below 0, so -qqqqp goes 2,
    // 1, 0, 0, 0, then 1. Options may share one argument. Parsing stops at the first -v or unknown
    // option: a -p after -v does not count and a -z after it is never reported, while options
    // before the stop keep their effect (-x then -k leaves audio off). With default
    // version_settings the version text is v2.4.4_150.
    const option_case cases[] = {
        {{}, option_outcome::run, d, 2, false, "", false},
        {{"-X"}, option_outcome::run, no_video, 2, false, "", false},
        {{"-x"}, option_outcome::run, no_audio, 2, false, "", false},
        {{"-X", "-x"}, option_outcome::run, none, 2, false, "", false},
        {{"-Xx"}, option_outcome::run, none, 2, false, "", false},
        {{"-F"}, option_outcome::run, full, 2, false, "", false},
        {{"-t"}, option_outcome::run, no_pt, 2, false, "", false},
        {{"-f"}, option_outcome::run, d, 2, true, "", false},
        {{"-p"}, option_outcome::run, d, 3, false, "", false},
        {{"-p", "-p", "-p", "-p"}, option_outcome::run, d, 6, false, "", false},
        {{"-q"}, option_outcome::run, d, 1, false, "", false},
        {{"-q", "-q", "-q"}, option_outcome::run, d, 0, false, "", false},
        {{"-qqqqp"}, option_outcome::run, d, 1, false, "", false},  // the floor holds, then -p counts
        {{"-v"}, option_outcome::exit_ok, d, 2, false, "v2.4.4_150", false},
        {{"-p", "-v"}, option_outcome::exit_ok, d, 3, false, "v2.4.4_150", false},
        {{"-v", "-p"}, option_outcome::exit_ok, d, 2, false, "v2.4.4_150", false},
        {{"-X", "-v", "-z"}, option_outcome::exit_ok, no_video, 2, false, "v2.4.4_150", false},
        {{"-z", "-v"}, option_outcome::exit_usage, d, 2, false, "", true},
        {{"-x", "-k"}, option_outcome::exit_usage, no_audio, 2, false, "", true},
        {{"-?"}, option_outcome::exit_usage, d, 2, false, "", true},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // debug_level and debug_flush are globals that parse_options changes, so each case sets
        // them up afresh through its own debug_capture.
        test::debug_capture restore;
        test::captured out, err;
        test::arguments args(c.args);
        run_options opts;
        EXPECT_EQ(parse_options(args.argc(), args.argv(), version_settings{}, opts, out.file, err.file), c.outcome);
        EXPECT_EQ(opts.video, c.expected.video);
        EXPECT_EQ(opts.audio, c.expected.audio);
        EXPECT_EQ(opts.full_only, c.expected.full_only);
        EXPECT_EQ(opts.pan_tilt, c.expected.pan_tilt);
        EXPECT_EQ(debug_level, c.level);
        EXPECT_EQ(debug_flush, c.flush);
        EXPECT_EQ(out.text(), c.out);
        EXPECT_EQ(err.text(), c.usage ? usage_text : "");
    }
}

TEST(Options, QuietStopsAtZeroFromAnyLevel)
{
    // Starting from level 0, a single -q leaves 0 instead of going negative.
    test::debug_capture restore(0);
    test::arguments args({"-q"});
    run_options opts;
    test::captured out, err;
    parse_options(args.argc(), args.argv(), version_settings{}, opts, out.file, err.file);
    EXPECT_EQ(debug_level, 0);
}

TEST(Options, VersionTextFollowsRangeAndReversal)
{
    struct row {
        uint32_t range;
        bool pan, tilt;
        const char* text;
    };
    // 150 is shown plain; 0, 90 and 350 get "(M)"; 45 comes out as 150(M). "-Reverse" follows when
    // pan, tilt or both are reversed, after any "(M)".
    const row rows[] = {
        {0, false, false, "2.4.4_0(M)"},       {90, false, false, "2.4.4_90(M)"},
        {150, false, false, "2.4.4_150"},      {350, false, false, "2.4.4_350(M)"},
        {45, false, false, "2.4.4_150(M)"},    {150, false, true, "2.4.4_150-Reverse"},
        {90, true, false, "2.4.4_90(M)-Reverse"}, {350, true, true, "2.4.4_350(M)-Reverse"},
    };
    for (const row& r : rows)
        EXPECT_EQ(version_text("2.4.4", r.range, r.pan, r.tilt), r.text) << r.range;
    // version_token keeps the text before the first underscore: "2.4.4_beta_2" gives "2.4.4", and
    // a text without one stays whole.
    EXPECT_EQ(version_token("2.4.4_beta_2"), "2.4.4");
    EXPECT_EQ(version_token("2.4.4"), "2.4.4");
}

// "-v" through the whole start: the configuration file decides the text.
TEST(Options, VersionOptionReadsTheConfigurationFile)
{
    struct row {
        const char* file;  // null: no file yet
        const char* text;
    };
    // With no file the text is 90(M) and the file exists afterwards (539). A space after '=' still
    // reads PAN_REVERSE as true.
    const row rows[] = {
        {nullptr, "v2.4.4_90(M)"},
        {"PtzLimitDegree=150\nPAN_REVERSE=false\nTILT_REVERSE=false\n", "v2.4.4_150"},
        {"PtzLimitDegree=45\n", "v2.4.4_150(M)"},
        {"PtzLimitDegree=0\n", "v2.4.4_0(M)"},
        {"PtzLimitDegree=350\nTILT_REVERSE=true\n", "v2.4.4_350(M)-Reverse"},
        {"PtzLimitDegree=90\nPAN_REVERSE= true\n", "v2.4.4_90(M)-Reverse"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // A fresh directory and board for each row, so a file written for one row never reaches
        // the next.
        test::temp_dir dir;
        auto board = test::make_board(dir);
        const test::fs::path config = board->path("/root/server/config.cfg");
        if (r.file) {
            test::fs::create_directories(config.parent_path());
            test::write_file(config, r.file);
        }
        test::debug_capture restore;
        test::captured out, err;
        test::arguments args({"-v"});
        // With -v the whole start returns 0, and the version text goes to the given output stream.
        EXPECT_EQ(run_camserver(args.argc(), args.argv(), {stdin, out.file, err.file}), 0);
        EXPECT_EQ(out.text(), r.text);
        EXPECT_TRUE(test::fs::exists(config));
    }
}

} // namespace
