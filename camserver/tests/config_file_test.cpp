// The configuration file on a temporary folder: creation, repair, duplicates, conversions, paths.
#include "config_file.h"
#include "test_support.h"

#include <stdexcept>
#include <sys/stat.h>

namespace {

// Text of a freshly created file: the six known keys in this order, each with its default. Repair
// appends missing keys in this same order.
const std::string defaults =
    "PtzLimitDegree=90\nLimitChkEnable=true\nPTZ_QC_ENABLE=false\nPtzMaxSpeedUp=1.0\n"
    "PAN_REVERSE=false\nTILT_REVERSE=false\n";

class ConfigFileTest : public ::testing::Test {
protected:
    // The file sits under a server/ folder that does not exist at first, so each repair creates it
    // before writing.
    test::fs::path file() const { return dir.path / "server/config.cfg"; }
    // Writes the file, constructs an object on it and returns the file's text afterwards.
    std::string repair(const std::string& text)
    {
        test::fs::create_directories(file().parent_path());
        test::write_file(file(), text);
        // Constructing the object is what repairs the file; the object is dropped at once and only
        // the rewritten text is returned.
        config_file c(file().string());
        return test::read_file(file());
    }

    test::temp_dir dir;
    // Debug level 5 keeps every message the tests below look for, including the level-3 ones.
    test::debug_capture debug{5};
};

TEST_F(ConfigFileTest, MissingFolderAndFileAreCreatedWithTheDefaults)
{
    const test::fs::path nested = dir.path / "root/server/config.cfg";
    config_file c(nested.string());
    EXPECT_EQ(c.loaded, 1);
    EXPECT_EQ(test::read_file(nested), defaults);
    struct stat st;
    ASSERT_EQ(stat(nested.parent_path().c_str(), &st), 0);
    // The created folder gets mode 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_NE(debug.debug.text().find("root/server directory has been created.\r\n"), std::string::npos);
}

TEST_F(ConfigFileTest, RepairKeepsWhatIsValidAndAddsWhatIsMissing)
{
    struct row {
        const char* name;
        std::string before, after;
    };
    const std::string reordered = "TILT_REVERSE=false\nPAN_REVERSE=false\nPtzMaxSpeedUp=1.0\n"
                                  "PTZ_QC_ENABLE=false\nLimitChkEnable=true\nPtzLimitDegree=90\n";
    // A complete file in any order is left as it is. Missing keys are appended after the existing
    // lines, in default order. For example, "PtzLimitDegree =150" is a different key, so the real
    // PtzLimitDegree counts as missing and all six defaults follow it.
    const row rows[] = {
        {"complete in another order: untouched", reordered, reordered},
        {"a comment line is kept while nothing is repaired", "# head\n" + defaults, "# head\n" + defaults},
        {"only one key", "PAN_REVERSE=true\n",
         "PAN_REVERSE=true\nPtzLimitDegree=90\nLimitChkEnable=true\nPTZ_QC_ENABLE=false\nPtzMaxSpeedUp=1.0\n"
         "TILT_REVERSE=false\n"},
        {"empty known value gets its default, empty unknown key goes, valued unknown key stays",
         "PtzLimitDegree=\nExtra=\nOther=1\nLimitChkEnable=true\nPTZ_QC_ENABLE=false\nPtzMaxSpeedUp=1.0\n"
         "PAN_REVERSE=false\nTILT_REVERSE=false\n",
         "PtzLimitDegree=90\nOther=1\nLimitChkEnable=true\nPTZ_QC_ENABLE=false\nPtzMaxSpeedUp=1.0\n"
         "PAN_REVERSE=false\nTILT_REVERSE=false\n"},
        {"a key with a blank is another key", "PtzLimitDegree =150\n",
         "PtzLimitDegree =150\n" + defaults},
        {"values keep further '=' and a carriage return", "Name=a=b\r\n", "Name=a=b\r\n" + defaults},
        {"empty file", "", defaults},
    };
    for (const row& r : rows)
        EXPECT_EQ(repair(r.before), r.after) << r.name;
}

TEST_F(ConfigFileTest, UntouchedFileIsNotRewritten)
{
    repair(defaults);
    const std::string before = debug.debug.text();
    // Repairing a complete file a second time adds no message; the incomplete file after it logs
    // the modification.
    repair(defaults);
    EXPECT_EQ(debug.debug.text(), before) << "no message for a complete file";
    repair("PAN_REVERSE=true\n");
    EXPECT_NE(debug.debug.text().find("config.cfg file has been modified.\r\n"), std::string::npos);
}

TEST_F(ConfigFileTest, GettersReadTheFirstLineOfTheKey)
{
    // Repair keeps duplicate keys, so PAN_REVERSE appears twice: first false from the defaults,
    // then true.
    repair(defaults + "PAN_REVERSE=true\nPtzMaxSpeedUp=1.6 fast\nTILT_REVERSE= true\nBad=abc\n"
                      "Count=42x\nPtzLimitDegree=\n");
    config_file c(file().string());
    // The empty PtzLimitDegree line was repaired; the duplicates stay.
    std::string s = "unset";
    c.get_string("PAN_REVERSE", s);
    // The first line of the key wins.
    EXPECT_EQ(s, "false");
    float f = 0;
    // The file is rewritten behind the object. The next answer changes, so getters read the file
    // on each call.
    test::write_file(file(), "PAN_REVERSE=true\nPAN_REVERSE=false\nPtzMaxSpeedUp=1.6 fast\n"
                             "TILT_REVERSE= true\nBad=abc\nCount=42x\nPtzLimitDegree=\nUnknown=\n");
    c.get_string("PAN_REVERSE", s);
    EXPECT_EQ(s, "true");
    // Values read up to the first character that is not a number: "1.6 fast" gives 1.6 and "42x"
    // gives 42. The leading blank of " true" is dropped.
    c.get_float("PtzMaxSpeedUp", f);
    EXPECT_FLOAT_EQ(f, 1.6f);
    c.get_string("TILT_REVERSE", s);
    EXPECT_EQ(s, "true");
    uint32_t u = 7;
    c.get_uint("Count", u);
    EXPECT_EQ(u, 42u);
    c.get_uint("Bad", u);
    EXPECT_EQ(u, 0u) << "text that is not a number reads as 0";
    // This rewritten file was never repaired, yet the empty value still reads as the key's default
    // of 90.
    c.get_uint("PtzLimitDegree", u);
    EXPECT_EQ(u, 90u) << "an empty value of a known key reads as its default";
    s = "kept";
    // An empty value of an unknown key leaves the output untouched.
    c.get_string("Unknown", s);
    EXPECT_EQ(s, "kept");
}

TEST_F(ConfigFileTest, AbsentKeyLeavesTheOutputAndSpeaksFromLevelThree)
{
    repair(defaults);
    config_file c(file().string());
    // An absent key is silent at level 2 and reported from level 3 on. The output keeps its value
    // either way.
    for (int level : {2, 3}) {
        test::debug_capture at(level);
        uint32_t u = 150;
        c.get_uint("Missing", u);
        EXPECT_EQ(u, 150u);
        EXPECT_EQ(at.debug.text(), level == 3 ? "Missing item could not be found.\r\n" : "");
    }
    // With the file gone, a getter keeps its output and logs the open failure. Unlike the other
    // messages, that one has no line end.
    test::fs::remove(file());
    test::debug_capture at(3);
    std::string s = "kept";
    c.get_string("PAN_REVERSE", s);
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(at.debug.text(), "config.cfg file cannot be opened.");
}

TEST_F(ConfigFileTest, SetRewritesEveryLineOfTheKeyOrAppendsIt)
{
    // The file holds PAN_REVERSE twice, then the first four default keys, then TILT_REVERSE. That
    // makes it complete, so it is not repaired.
    repair("PAN_REVERSE=true\nPAN_REVERSE=false\n" + defaults.substr(0, defaults.find("PAN_REVERSE")) +
           "TILT_REVERSE=false\n");
    config_file c(file().string());
    // Every PAN_REVERSE line takes the new value, and every other line keeps its place.
    c.set("PAN_REVERSE", "false");
    EXPECT_EQ(test::read_file(file()),
              "PAN_REVERSE=false\nPAN_REVERSE=false\nPtzLimitDegree=90\nLimitChkEnable=true\n"
              "PTZ_QC_ENABLE=false\nPtzMaxSpeedUp=1.0\nTILT_REVERSE=false\n");
    // A key not in the file becomes a new last line.
    c.set("NewKey", "5");
    EXPECT_EQ(test::read_file(file()).substr(test::read_file(file()).size() - 10), "\nNewKey=5\n");
    c.set("PtzMaxSpeedUp", "1.25");  // a shorter file afterwards leaves no tail behind
    // Going from "1.25" to "2" shortens the file by three bytes. The checks below show it still
    // ends in a line end and keeps no leftover "1.25".
    c.set("PtzMaxSpeedUp", "2");
    float f = 0;
    c.get_float("PtzMaxSpeedUp", f);
    EXPECT_FLOAT_EQ(f, 2.0f);
    EXPECT_EQ(test::read_file(file()).back(), '\n');
    EXPECT_EQ(test::read_file(file()).find("1.25"), std::string::npos);
}

TEST_F(ConfigFileTest, SetThrowsWhenTheFileCannotBeOpened)
{
    const test::fs::path blocked = dir.path / "cfg/config.cfg";
    test::fs::create_directories(blocked);  // a folder where the file should be
    // A folder at the file's path still lets construction succeed with loaded at 1. Only set
    // fails: it throws runtime_error carrying the same text the getters log.
    config_file c(blocked.string());
    EXPECT_EQ(c.loaded, 1);
    try {
        c.set("PAN_REVERSE", "true");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "config.cfg file cannot be opened.");
    }
}

TEST_F(ConfigFileTest, BadPathsAreRefused)
{
    // Refused paths: a bare name, a file directly under the root, a path ending in a separator,
    // and the empty string. Each throws invalid_argument.
    for (const char* path : {"config.cfg", "/config.cfg", "/root/server/", ""}) {
        try {
            config_file c(path);
            ADD_FAILURE() << path;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "path is incorrect.") << path;
        }
    }
}

} // namespace
