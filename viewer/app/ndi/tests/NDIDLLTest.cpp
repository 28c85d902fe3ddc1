/*
 * Tests the runtime loader: how a version text becomes a number, also under a locale with a
 * decimal comma; that loading from a folder without the runtime binds nothing and leaves a finder
 * and a receiver inert; binding by name from the test runtime folder; and shutting the runtime
 * down.
 */
#include "../NDI_DLL.h"
#include "../NDI_Find.h"
#include "../NDI_Recv.h"
#include "NDITestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

struct TVersionCase {
  const char* Text;
  int Number;
};

// As the table expects, the last word's first two dot parts give major times 10000 plus minor
// times 100, so "5.12.3" is 51200; a comma, no digits, an empty last word or a null text give 0.
const TVersionCase VersionCases[] = {
    {"Vorlane platform NDI runtime 5.6.0", 56000},
    {"NDI SDK 5.6.1", 56000},
    {"5.0", 50000},
    {"NDI SDK 4.6.2", 46000},
    {"Runtime 6", 60000},
    {"5.12.3", 51200},
    {"5.", 50000},
    {"version 5,6", 0},
    {"unknown", 0},
    {"5.6 ", 0},  // the last word is empty
    {"", 0},
    {nullptr, 0},
};

void ExpectVersionTable() {
  for (const TVersionCase& c : VersionCases)
    EXPECT_EQ(NDIVersionNumber(c.Text), c.Number) << (c.Text ? c.Text : "(null)");
}

// A locale whose decimal separator is ',' (made by the build natively); empty when none exists.
std::string SetCommaLocale() {
  // Locale names differ between platforms, so several are tried; the first one that is set and has
  // ',' as its decimal point is used.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "German", "deu"}) {
    const char* set = std::setlocale(LC_ALL, name);
    if (set && std::localeconv()->decimal_point[0] == ',') return set;
  }
  return {};
}

}  // namespace

TEST(NDIRuntimeVersion, LastWordCutToTwoPartsTimesTenThousand) { ExpectVersionTable(); }

TEST(NDIRuntimeVersion, ReadsTheSameUnderACommaLocale) {
  // Copied, because a later setlocale call may overwrite the text it returned.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  const std::string comma = SetCommaLocale();
  ASSERT_FALSE(comma.empty()) << "no locale with a decimal comma";
  ExpectVersionTable();
  std::setlocale(LC_ALL, old.c_str());
}

TEST(NDIRuntimeVersion, OnlyRuntimesFromFiveOnAreUnloaded) {
  // So the threshold lies above 46000 and at most at 50000.
  EXPECT_GE(NDIVersionNumber("5.0"), NDIMinimumUnloadVersion);
  EXPECT_LT(NDIVersionNumber("4.6.2"), NDIMinimumUnloadVersion);
}

TEST(NDIRuntimeBinding, WithoutTheRuntimeNothingIsBoundAndNothingIsFound) {
  EXPECT_FALSE(LoadNDILib(false, u"no-such-folder"));
  EXPECT_FALSE(NDILibLoaded());
  EXPECT_EQ(NDIDLL::NDIlib_version, nullptr);
  EXPECT_EQ(NDIDLL::NDIlib_find_create_v2, nullptr);
  EXPECT_EQ(NDIDLL::NDIlib_recv_connect, nullptr);

  TNDIFind find(false);
  EXPECT_FALSE(find.Find(0));
  EXPECT_EQ(find.DeviceCount(), 0);
  EXPECT_EQ(find.GetDeviceNameAndUrl(0), u"");

  TNDIRecv recv;
  // Every call that needs a runtime receiver or the connect call reports False, while SetSource
  // succeeds without one.
  EXPECT_FALSE(recv.Initialize(TNDISource{"CAM", "127.0.0.1:5961"}, false, false));
  EXPECT_FALSE(recv.Disconnect());
  EXPECT_FALSE(recv.Reconnect(false));
  EXPECT_FALSE(recv.SendMetaFrame(u"x"));
  EXPECT_FALSE(recv.AskPTZSupported());
  EXPECT_TRUE(recv.SetSource(TNDISource{"CAM", "127.0.0.1:5961"}));
  recv.RecvFrame(0);  // no runtime receiver: nothing happens
}

TEST(NDIRuntimeBinding, LoadsFromTheFolderAndBindsByName) {
  ASSERT_TRUE(LoadNDILib(false, TestRuntimeFolder()));
  EXPECT_TRUE(NDILibLoaded());
  ASSERT_NE(NDIDLL::NDIlib_version, nullptr);
  EXPECT_GE(NDIVersionNumber(NDIDLL::NDIlib_version()), NDIMinimumUnloadVersion);
  EXPECT_NE(NDIDLL::NDIlib_find_create_v3, nullptr);
  EXPECT_NE(NDIDLL::NDIlib_recv_create_v4, nullptr);
  EXPECT_NE(NDIDLL::NDIlib_recv_capture_v2, nullptr);
  EXPECT_NE(NDIDLL::NDIlib_recv_ptz_focus_speed, nullptr);
  // A name our runtime does not have stays null.
  EXPECT_EQ(NDIDLL::NDIlib_util_V210_to_P216, nullptr);
  // Loading again frees the first one and binds anew.
  ASSERT_TRUE(LoadNDILib(false, TestRuntimeFolder()));
  EXPECT_NE(NDIDLL::NDIlib_find_destroy, nullptr);
}

TEST(NDIRuntimeBinding, ShutDownFreesARuntimeFromFiveOn) {
  EnsureRuntime();
  NDIDLLShutDown(3);  // would end the process with 3 for an older runtime
  EXPECT_FALSE(NDILibLoaded());
  EXPECT_EQ(NDIDLL::NDIlib_recv_connect, nullptr);
  // Loaded again for the tests that follow.
  EnsureRuntime();
}
