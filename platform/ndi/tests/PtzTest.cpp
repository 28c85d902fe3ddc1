/*
 * Checks two pieces of the runtime's text and sample handling. PTZ control elements are written
 * with quoted attributes and floats at six decimals. Capability XML is searched for an
 * ndi_capabilities element's attributes, with either quote style and loose spacing around '='.
 * Interleaved 32-bit audio becomes planar floats scaled by a reference level.
 */
#include "audio.h"
#include "ptz.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

using namespace ndi;

TEST(Ptz, ElementsAreWrittenAsTheCameraReadsThem) {
    EXPECT_EQ(ptz::element("ntk_ptz_pan_tilt", {{"pan", ptz::number(0.5f)}, {"tilt", ptz::number(-1.f)}}),
              "<ntk_ptz_pan_tilt pan=\"0.500000\" tilt=\"-1.000000\"/>");
    EXPECT_EQ(ptz::element("ntk_ptz_focus", {{"mode", "auto"}}), "<ntk_ptz_focus mode=\"auto\"/>");
}

TEST(Ptz, CapabilitiesAreRead) {
    struct Case {
        const char* xml;
        bool ptz;
    } cases[] = {
        {"<ndi_capabilities ntk_ptz=\"true\" web_control=\"http://10.77.0.2\"/>", true},
        {"<ndi_capabilities web_control='http://x' ntk_ptz='true'/>", true},
        {"<ndi_capabilities ntk_ptz=\"false\"/>", false},
        {"<ndi_capabilitiesX ntk_ptz=\"true\"/>", false},  // another element
        {"<ndi_capabilities ntk_ptz=\"true", false},        // unterminated value
        {"<other/><ndi_capabilities\nntk_ptz = \"true\" />", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ptz::announces_ptz(c.xml), c.ptz) << c.xml;
    EXPECT_EQ(ptz::attribute_of("<ndi_capabilities ntk_ptz=\"true\" web_control=\"http://1.2.3.4\"/>",
                                "ndi_capabilities", "web_control"),
              "http://1.2.3.4");
}

TEST(Audio, FullScaleMapsToTheReferenceLevel) {
    const std::int32_t interleaved[] = {INT32_MIN, 0, 1 << 30, -(1 << 30)};
    // Full scale maps to 10^(level/20), so level 20 gives a factor of 10: INT32_MIN (-1.0 of full
    // scale) gives -10 and 2^30 (0.5) gives 5. The interleaved pairs are split, so channel 0 holds
    // samples 0 and 2 of the input.
    const auto planar = audio::planar_from_interleaved_32s(interleaved, 2, 2, 20);
    // Channel 0 then channel 1.
    EXPECT_FLOAT_EQ(planar[0], -10.f);
    EXPECT_FLOAT_EQ(planar[1], 5.f);
    EXPECT_FLOAT_EQ(planar[2], 0.f);
    EXPECT_FLOAT_EQ(planar[3], -5.f);
    EXPECT_FLOAT_EQ(audio::planar_from_interleaved_32s(interleaved, 1, 1, 0)[0], -1.f);
}
