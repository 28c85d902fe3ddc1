// NDI PTZ metadata texts and the queue entries they make.
#include "ndi_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// One expected outcome: the text handed to parse_ndi_ptz and the code and two arguments its queue
// entry must carry, with code 0 and both arguments 0 standing for no command.
struct row {
    std::string text;
    int32_t code;
    float arg1, arg2;
};

// Parses the text with its own length and compares the entry field by field, tagging each failure
// with the text. Every row here must also leave recalibrate unset, which only the zoom -1 test
// below expects set.
void expect_entry(const std::string& text, const row& want)
{
    const ndi_ptz_message m = parse_ndi_ptz(text.data(), text.size());
    EXPECT_EQ(m.entry.code, want.code) << text;
    // EXPECT_FLOAT_EQ allows a difference of a few units in the last place, so a row's 0.3f
    // matches the float the parser makes from the text "0.3".
    EXPECT_FLOAT_EQ(m.entry.arg1, want.arg1) << text;
    EXPECT_FLOAT_EQ(m.entry.arg2, want.arg2) << text;
    EXPECT_FALSE(m.recalibrate) << text;
}

TEST(NdiMetadata, EveryElementMakesItsEntry)
{
    // The rows show the parser's ranges. Zoom is held to 0..1 (1.5 gives 1, -0.5 gives 0). Speeds
    // and pan/tilt are held to -1..1 (tilt_speed -2 gives -1, pan -3 gives -1). A zero speed
    // switches to the stop code (0x202, 0x102). Missing attributes read as 0, except manual focus,
    // manual exposure and white balance's second argument, which take 0.5, and recall speed, which
    // takes 1 (7 is also held to 1). Mode and flip words match in any case. Preset indices outside
    // 0..99 give no command.
    const row rows[] = {
        {R"(<ntk_ptz_zoom zoom="0.25"/>)", 0x204, 0.25f, 0},
        {R"(<ntk_ptz_zoom zoom="1.5"/>)", 0x204, 1, 0},
        {R"(<ntk_ptz_zoom zoom="-0.5"/>)", 0x204, 0, 0},
        {R"(<ntk_ptz_zoom_speed zoom_speed="-0.5"/>)", 0x200, -0.5f, 0},
        {R"(<ntk_ptz_zoom_speed zoom_speed="0"/>)", 0x202, 0, 0},
        {R"(<ntk_ptz_pan_tilt_speed pan_speed="0.5" tilt_speed="-2"/>)", 0x100, 0.5f, -1},
        {R"(<ntk_ptz_pan_tilt_speed pan_speed="0" tilt_speed="0"/>)", 0x102, 0, 0},
        {R"(<ntk_ptz_pan_tilt_speed pan_speed="0.3"/>)", 0x100, 0.3f, 0},
        {R"(<ntk_ptz_pan_tilt pan="-3" tilt="0.75"/>)", 0x104, -1, 0.75f},
        {R"(<ntk_ptz_pan_home pan="0.1"/>)", 0x106, 0.1f, 0},
        {R"(<ntk_ptz_pan_home/>)", 0x106, 0, 0},
        {R"(<ntk_ptz_store_preset index="7"/>)", 0x600, 7, 0},
        {R"(<ntk_ptz_store_preset index="99"/>)", 0x600, 99, 0},
        {R"(<ntk_ptz_recall_preset index="3"/>)", 0x602, 3, 1},
        {R"(<ntk_ptz_recall_preset index="0" speed="0.4"/>)", 0x602, 0, 0.4f},
        {R"(<ntk_ptz_recall_preset index="5" speed="7"/>)", 0x602, 5, 1},
        {R"(<ntk_ptz_flip enabled="TRUE"/>)", 0x700, 1, 0},
        {R"(<ntk_ptz_flip enabled="no"/>)", 0x700, 0, 0},
        {R"(<ntk_ptz_focus mode="auto"/>)", 0x400, 0, 0},
        {R"(<ntk_ptz_focus mode="Manual"/>)", 0x402, 0.5f, 0},
        {R"(<ntk_ptz_focus mode="manual" distance="2"/>)", 0x402, 1, 0},
        {R"(<ntk_ptz_focus_speed focus_speed="-0.2"/>)", 0x404, -0.2f, 0},
        {R"(<ntk_ptz_white_balance mode="auto"/>)", 0x300, 0, 0},
        {R"(<ntk_ptz_white_balance mode="INDOOR"/>)", 0x302, 0, 0},
        {R"(<ntk_ptz_white_balance mode="outdoor" red="0.9"/>)", 0x304, 0, 0},
        {R"(<ntk_ptz_white_balance mode="one_shot"/>)", 0x306, 0, 0},
        {R"(<ntk_ptz_white_balance mode="manual" red="0.9"/>)", 0x308, 0.9f, 0.5f},
        {R"(<ntk_ptz_exposure mode="auto"/>)", 0x500, 0, 0},
        {R"(<ntk_ptz_exposure mode="manual" value="0.8"/>)", 0x502, 0.8f, 0},
        {R"(<ntk_ptz_exposure mode="manual"/>)", 0x502, 0.5f, 0},
        // Element names in any case; attribute names exactly as written, first one counting.
        {R"(<NTK_PTZ_ZOOM zoom="0.25"/>)", 0x204, 0.25f, 0},
        {R"(<ntk_ptz_zoom Zoom="0.5"/>)", 0x204, 0, 0},
        {R"(<ntk_ptz_pan_tilt pan="0.2" pan="0.9" tilt="0.1"/>)", 0x104, 0.2f, 0.1f},
        {"<ntk_ptz_pan_tilt pan='0.5' tilt='0.5'></ntk_ptz_pan_tilt>", 0x104, 0.5f, 0.5f},
        {"\xEF\xBB\xBF<ntk_ptz_zoom zoom=\"0.5\"/>", 0x204, 0.5f, 0},
        // Numbers read as far as they go.
        {R"(<ntk_ptz_pan_tilt pan="0.5abc" tilt="x"/>)", 0x104, 0.5f, 0},
        {R"(<ntk_ptz_store_preset index="4.9"/>)", 0x600, 4, 0},
        {R"(<ntk_ptz_store_preset/>)", 0x600, 0, 0},
        // No command.
        {R"(<ntk_ptz_store_preset index="100"/>)", 0, 0, 0},
        {R"(<ntk_ptz_recall_preset index="-1"/>)", 0, 0, 0},
        {R"(<ntk_ptz_store_preset index="99999999999999999999"/>)", 0, 0, 0},
        {R"(<ntk_ptz_focus/>)", 0, 0, 0},
        {R"(<ntk_ptz_focus mode="semi"/>)", 0, 0, 0},
        {R"(<ntk_ptz_white_balance mode="daylight"/>)", 0, 0, 0},
        {R"(<ntk_ptz_exposure/>)", 0, 0, 0},
        {R"(<ntk_ptz_unknown pan="1"/>)", 0, 0, 0},
        {R"(<ndi_tally_echo on_program="true"/>)", 0, 0, 0},
        {R"(<ntk_ptz_pan_tilt pan="nan" tilt="0"/>)", 0, 0, 0},
        {R"(<ntk_ptz_pan_tilt_speed pan_speed="0.5" tilt_speed="-inf"/>)", 0, 0, 0},
        {R"(<ntk_ptz_zoom zoom="1e999"/>)", 0, 0, 0},
        {R"(<ntk_ptz_exposure mode="manual" value="NaN"/>)", 0, 0, 0},
        {R"(<ntk_ptz_zoom zoom="0.5">)", 0, 0, 0},
        {R"(<ntk_ptz_zoom zoom="0.5/>)", 0, 0, 0},
        {R"(<ntk_ptz_zoom zoom="0.5"/> trailing)", 0, 0, 0},
        {"ntk_ptz_zoom", 0, 0, 0},
        {"", 0, 0, 0},
        {"<!-- nothing -->", 0, 0, 0},
    };
    // Each row goes through expect_entry; EXPECT keeps running after a failure, so one bad row
    // does not hide the others.
    for (const row& r : rows)
        expect_entry(r.text, r);
}

TEST(NdiMetadata, TextIsTakenOnlyAsFarAsItArrived)
{
    const std::string text = R"(<ntk_ptz_zoom zoom="0.25"/>)";
    // Cut short, the element is not well-formed; a text without its terminator is read in bounds.
    EXPECT_EQ(parse_ndi_ptz(text.data(), text.size() - 3).entry.code, 0);
    std::string unterminated = text + "XXXX";
    // The four X characters lie past the given length. Were they read, the element would have
    // trailing text, which the rows above show gives no command, so 0x204 proves reading stops at
    // the length.
    EXPECT_EQ(parse_ndi_ptz(unterminated.data(), text.size()).entry.code, 0x204);
    // A null pointer with a non-zero length gives no command rather than being read.
    EXPECT_EQ(parse_ndi_ptz(nullptr, 10).entry.code, 0);

    // Huge texts: a long attribute value under the bound still reads; deep nesting and anything
    // over the bound give no command.
    const std::string long_value = R"(<ntk_ptz_zoom zoom="0.5)" + std::string(10000, '0') + R"("/>)";
    // The value is 0.5 followed by 10000 zeros, which still parses as 0.5, an in-range zoom.
    EXPECT_EQ(parse_ndi_ptz(long_value.data(), long_value.size()).entry.code, 0x204);
    std::string nested, unclosed;
    // Each pass wraps the previous text in one more a element, giving 2000 levels in 14000
    // characters.
    for (int i = 0; i < 2000; ++i)
        nested = "<a>" + nested + "</a>";
    // Appends "<a>" only while three more characters fit, so unclosed is the largest multiple of 3
    // not above ndi_metadata_limit, and it is never closed.
    for (size_t i = 0; i + 3 <= ndi_metadata_limit; i += 3)
        unclosed += "<a>";
    EXPECT_EQ(parse_ndi_ptz(nested.data(), nested.size()).entry.code, 0);
    EXPECT_EQ(parse_ndi_ptz(unclosed.data(), unclosed.size()).entry.code, 0);
    // A valid element padded with ndi_metadata_limit spaces is over the bound by the element's own
    // length; even whitespace past the bound gives no command.
    const std::string over = R"(<ntk_ptz_zoom zoom="0.5"/>)" + std::string(ndi_metadata_limit, ' ');
    EXPECT_EQ(parse_ndi_ptz(over.data(), over.size()).entry.code, 0);
}

TEST(NdiMetadata, ZoomMinusOneAsksForRecalibration)
{
    // Unlike -0.5, which is held to 0 with code 0x204, exactly -1 sets recalibrate and makes no
    // entry.
    const std::string text = R"(<ntk_ptz_zoom zoom="-1"/>)";
    const ndi_ptz_message m = parse_ndi_ptz(text.data(), text.size());
    EXPECT_TRUE(m.recalibrate);
    EXPECT_EQ(m.entry.code, 0);
}

TEST(NdiMetadata, ZoomSpeedPrintsWhatWasReadAndWhatIsUsed)
{
    const std::string text = R"(<ntk_ptz_zoom_speed zoom_speed="3"/>)";
    testing::internal::CaptureStdout();
    const ndi_ptz_message m = parse_ndi_ptz(text.data(), text.size());
    // printf output sits in the stdout buffer, so it is flushed before the captured text is read.
    std::fflush(stdout);
    // The first number is the value read (3), the second the value held to the range and used (1),
    // both printed with six decimals.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ndi zoom_speed 3.000000 1.000000\n");
    EXPECT_EQ(m.entry.code, 0x200);
    EXPECT_FLOAT_EQ(m.entry.arg1, 1);
}

} // namespace
