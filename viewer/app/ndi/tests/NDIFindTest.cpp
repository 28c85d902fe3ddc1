#include "../NDI_Find.h"
#include "NDITestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

std::vector<std::u16string> SortedLines(std::vector<std::u16string> Lines) {
  TStringList list;
  list.SetCaseSensitive(true);
  for (const std::u16string& line : Lines) list.Add(line);
  list.CustomSort(CompareFoundSources);
  std::vector<std::u16string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

std::u16string CamName(int N) { return u"CAM " + Utf8ToUtf16(std::to_string(N)); }

// The found list's names, without the host part the runtime puts before them.
std::vector<std::u16string> ListedNames(TNDIFind& Find) {
  std::vector<std::u16string> names;
  for (int i = 0; i < Find.DeviceCount(); ++i) names.push_back(Find.GetDeviceName(i));
  return names;
}

bool Listed(TNDIFind& Find, const TNDISource& Src) { return Find.IndexOf(Src) >= 0; }

}  // namespace

TEST(NDIFoundSourceOrder, NamesByTheirNumbersThenWholeLines) {
  // The URLs would order the lines the other way round.
  EXPECT_EQ(SortedLines({u"CAM 10\t10.0.0.1:1000", u"CAM 2\t10.0.0.9:9000"}),
            (std::vector<std::u16string>{u"CAM 2\t10.0.0.9:9000", u"CAM 10\t10.0.0.1:1000"}));
  // Same names: the whole line (the URL) decides; no numbers: text order.
  EXPECT_EQ(SortedLines({u"A\th:2", u"A\th:1", u"Studio\th:1", u"Desk\th:1"}),
            (std::vector<std::u16string>{u"A\th:1", u"A\th:2", u"Desk\th:1", u"Studio\th:1"}));
  // Numbers of any length, leading zeros, numbers in several places, a name that is a prefix of another.
  EXPECT_EQ(SortedLines({u"CAM 007\th", u"CAM 99999999999999999999\th", u"CAM\th", u"CAM 2 B10\th", u"CAM 2 B9\th",
                         u"CAM 8\th"}),
            (std::vector<std::u16string>{u"CAM\th", u"CAM 2 B9\th", u"CAM 2 B10\th", u"CAM 007\th", u"CAM 8\th",
                                         u"CAM 99999999999999999999\th"}));
}

// A sort needs a consistent order: whichever order the runtime reports the sources in, the list comes
// out the same. "CAM 2" against "CAM 12" is where comparing only the differing middle went wrong.
TEST(NDIFoundSourceOrder, TheSameListWhateverTheArrivalOrder) {
  std::vector<std::u16string> lines;
  for (int n = 1; n <= 12; ++n) lines.push_back(u"HOST (" + CamName(n) + u")\t127.0.0.1:" + Utf8ToUtf16(std::to_string(6000 - n)));
  const std::vector<std::u16string> expected = lines;
  for (unsigned seed = 0; seed < 200; ++seed) {
    std::mt19937 shuffle(seed);
    std::shuffle(lines.begin(), lines.end(), shuffle);
    ASSERT_EQ(SortedLines(lines), expected) << "arrival order " << seed;
  }
}

TEST(NDIFind, DeviceNameAndUrlKeepsEverythingAfterTheFirstTab) {
  const TNDISource s = TNDIFind::DeviceNameAndUrlToDeviceSource(u"CAM\th:1\tmore");
  EXPECT_EQ(s.Name, "CAM");
  EXPECT_EQ(s.Url, "h:1\tmore");
  EXPECT_TRUE(TNDIFind::DeviceNameAndUrlToDeviceSource(u"no tab").IsEmpty());
}

TEST(NDIFind, TwelveToolSourcesAreListedInNumericOrder) {
  EnsureRuntime();
  // Named for this process: other processes on this host may publish "CAM n" sources of their own
  // (a bench sends sixteen, another checkout's run of this test twelve).
  const std::string name = UniqueTag() + " CAM";
  TToolProcess sender({"ndi-test-sender", "--name", name, "--count", "12", "--size", "64x36", "--fps", "5",
                       "--no-audio"});
  ASSERT_TRUE(sender.Running());
  TNDIFind find(false);
  std::u16string ours = u"(";
  ours += Utf8ToUtf16(name);
  ours += u' ';
  std::vector<std::u16string> cams;  // our sources' numbers in list order
  const auto allTwelveListed = [&] {
    find.Find(200);
    cams.clear();
    for (const std::u16string& listed : ListedNames(find)) {
      const size_t open = listed.rfind(ours);
      if (open == std::u16string::npos || listed.back() != u')') continue;
      cams.push_back(listed.substr(open + ours.size(), listed.size() - open - ours.size() - 1));
    }
    return cams.size() >= 12;
  };
  ASSERT_TRUE(WaitUntil(allTwelveListed)) << "listed: " << ::testing::PrintToString(cams);
  std::vector<std::u16string> expected;
  for (int n = 1; n <= 12; ++n) expected.push_back(Utf8ToUtf16(std::to_string(n)));
  EXPECT_EQ(cams, expected);
}

TEST(NDIFind, RemoteConnectionSourcesAreHiddenUnlessAllowed) {
  EnsureRuntime();
  TTestSender plain(UniqueTag() + " Studio");
  TTestSender remote(UniqueTag() + " Remote Connection 1");
  TNDIFind find(false);
  int searches = 0;
  find.OnFind = [&](TObject*) { ++searches; };
  // Allowed, both are listed: from then on the runtime's finder knows the remote connection.
  find.SetAllowRemoteConnection(true);
  ASSERT_TRUE(WaitUntil([&] { return find.Find(100) && Listed(find, plain.Source()) && Listed(find, remote.Source()); }));
  EXPECT_GT(searches, 0);
  // Not allowed, the same finder's next search leaves it out and keeps the other.
  find.SetAllowRemoteConnection(false);
  ASSERT_TRUE(find.Find(0));
  EXPECT_TRUE(Listed(find, plain.Source()));
  EXPECT_FALSE(Listed(find, remote.Source()));
  find.SetAllowRemoteConnection(true);
  ASSERT_TRUE(find.Find(0));
  EXPECT_TRUE(Listed(find, remote.Source()));
}

// Without local sources a new runtime finder is made that leaves out this machine's sources (ours are
// all local). A source that starts later announces itself to every finder at once: when a finder that
// shows local sources lists it, the other has had the same announcement.
TEST(NDIFind, LocalSourcesAreHiddenUnlessAllowed) {
  EnsureRuntime();
  TTestSender plain(UniqueTag() + " Studio");
  TNDIFind find(false);
  ASSERT_TRUE(WaitUntil([&] { return find.Find(100) && Listed(find, plain.Source()); }));
  find.SetAllowLocal(false);
  EXPECT_FALSE(find.AllowLocal());
  ASSERT_TRUE(find.Find(0));  // the new finder, before the later source starts
  TNDIFind control(false);
  ASSERT_TRUE(control.Find(0));
  TTestSender later(UniqueTag() + " Later");
  ASSERT_TRUE(WaitUntil([&] { return control.Find(100) && Listed(control, later.Source()); }));
  find.Find(200);  // time for its thread to take what came in
  ASSERT_TRUE(find.Find(0));
  EXPECT_FALSE(Listed(find, later.Source()));
  EXPECT_FALSE(Listed(find, plain.Source()));
  // Allowed again: a finder that shows them.
  find.SetAllowLocal(true);
  ASSERT_TRUE(WaitUntil([&] { return find.Find(100) && Listed(find, plain.Source()) && Listed(find, later.Source()); }));
}

TEST(NDIFind, SimilarSourceIsTheListedOneWithTheSameNameAndHost) {
  EnsureRuntime();
  TTestSender sender(UniqueTag() + " Similar");
  TNDIFind find(false);
  ASSERT_TRUE(WaitUntil([&] { return find.Find(100) && Listed(find, sender.Source()); }));
  const TNDISource listed = sender.Source();
  TNDISource moved = listed;
  moved.Url = NDIAnsiFromText(listed.GetIP()) + ":1";
  EXPECT_EQ(find.GetSimilarSource(moved), listed);
  EXPECT_EQ(find.GetSimilarSource(listed), listed);
  const TNDISource stranger{"nobody", "10.9.9.9:1"};
  EXPECT_EQ(find.GetSimilarSource(stranger), stranger);
  EXPECT_EQ(find.IndexOf(stranger), -1);
  EXPECT_EQ(find.GetDeviceSource(find.IndexOf(listed)), listed);
  EXPECT_EQ(find.GetDeviceSource(-1), TNDISource{});

  EXPECT_TRUE(find.Finalize());
  EXPECT_EQ(find.DeviceCount(), 0);
}

TEST(NDIFind, AutomaticSearchFillsTheListOnItsTimer) {
  EnsureRuntime();
  TTestSender sender(UniqueTag() + " Auto");
  TNDIFind find(true);  // searches once on this thread, then every second on its timer
  EXPECT_TRUE(find.AutoFind());
  EXPECT_TRUE(WaitUntil([&] { return Listed(find, sender.Source()); }));
  find.SetAutoFind(false);
  EXPECT_FALSE(find.AutoFind());
}
