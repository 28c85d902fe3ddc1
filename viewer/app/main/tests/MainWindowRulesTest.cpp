/*
 * Checks by table three rules of the main window: the monitor a registry setting picks, how the
 * drawing size follows the monitor, and when the title bar shows.
 */
#include "MainWindowRules.h"

#include <gtest/gtest.h>

TEST(MainWindowRules, MonitorFromTheRegistrySetting) {
  struct Case {
    std::u16string Value;
    int Count, Index;
  };
  // Anything but a valid index below Count falls back to 0: "2" with 2 monitors, "-1", "x" and "1"
  // with 1 all give 0.
  const Case cases[] = {
      {u"1", 2, 1}, {u"0", 2, 0}, {u"2", 2, 0}, {u"-1", 2, 0}, {u"x", 2, 0}, {u"", 1, 0}, {u"1", 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MonitorIndexFromSetting(c.Value, c.Count), c.Index) << std::string(c.Value.begin(), c.Value.end());
}

TEST(MainWindowRules, DrawingSizeOnlyGrows) {
  struct Case {
    TPoint Monitor, Size;
  };
  // Each side is the larger of default and monitor, so a 1080 x 1920 portrait monitor gives 1920 x
  // 1920.
  const Case cases[] = {
      {{2560, 1440}, {2560, 1440}},
      {{1920, 1080}, {1920, 1080}},
      {{1280, 1024}, {1920, 1080}},
      {{3840, 1080}, {3840, 1080}},
      {{1080, 1920}, {1920, 1920}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GrownDisplaySize({1920, 1080}, c.Monitor), c.Size) << c.Monitor.X << "x" << c.Monitor.Y;
}

TEST(MainWindowRules, TitleBarShowsInTheNormalStateOrUnderThePointer) {
  EXPECT_TRUE(TitleBarShown(true, 500, 900, 1920));
  // The 32-row boundary is inclusive: row 32 shows, row 33 hides; x of -1 lies outside the width.
  EXPECT_TRUE(TitleBarShown(false, 500, 32, 1920));
  EXPECT_TRUE(TitleBarShown(false, 0, 0, 1920));
  EXPECT_FALSE(TitleBarShown(false, 500, 33, 1920));
  EXPECT_FALSE(TitleBarShown(false, -1, 10, 1920));
}
