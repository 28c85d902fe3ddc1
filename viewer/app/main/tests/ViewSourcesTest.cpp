/*
 * Tests the view sources text file. Each line is split at its first tab into a name and an
 * address. A layout is parsed from up to sixteen source lines followed by sixteen expansion lines.
 * The tests also cover the file name for each instance, writing through a temporary file in the
 * ANSI code page with CRLF endings and reading the result back, reading files with a UTF-8
 * byte-order mark or bare line ends, and the results of a missing file or a failed write. File
 * tests run in a throwaway temporary folder.
 */
#include "ViewSources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Splits the text into lines through TStringList::SetText, the same input ParseViewSources reads
// from a file.
std::unique_ptr<TStringList> LinesOf(const std::u16string& Text) {
  auto lines = std::make_unique<TStringList>();
  lines->SetText(Text);
  return lines;
}

// Sixteen source lines "CAM n<TAB>10.0.0.n:5961" followed by the given expansion lines.
std::u16string SixteenSources(const std::vector<std::u16string>& ExpandLines) {
  std::u16string text;
  for (int i = 0; i < ViewCount; ++i) {
    const std::string n = std::to_string(i + 1);
    const std::u16string u(n.begin(), n.end());
    text += u"CAM " + u + u"\t10.0.0." + u + u":5961\r\n";
  }
  // Expansion lines follow the sixteen source lines, each ending in CRLF.
  for (const auto& line : ExpandLines) text += line + u"\r\n";
  return text;
}

class TempFolder {
 public:
  TempFolder() {
    // The object's address makes the name differ between folders that exist at the same time.
    fPath = std::filesystem::temp_directory_path() /
            ("vorlane-viewsources-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(fPath);
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  // A UTF-16 path for the functions under test; Path gives the same file for std streams.
  std::u16string File(const char* Name) const { return (fPath / Name).u16string(); }
  std::filesystem::path Path(const char* Name) const { return fPath / Name; }

 private:
  std::filesystem::path fPath;
};

std::string ReadBytes(const std::filesystem::path& P) {
  // Binary mode keeps CRLF as two bytes, so line ends can be checked exactly.
  std::ifstream in(P, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(ViewSources, SplitsAtTheFirstTab) {
  struct Case {
    std::u16string Line, Name, Url, Host;
  };
  // Only the first tab splits, so later tabs stay in Url. A line without a tab gives an empty name
  // and Url. Host is the Url up to the colon, or the whole Url when there is none.
  const Case cases[] = {
      {u"HOST (CAM 1)\t127.0.0.1:5961", u"HOST (CAM 1)", u"127.0.0.1:5961", u"127.0.0.1"},
      {u"A\t10.0.0.5:5961\tx", u"A", u"10.0.0.5:5961\tx", u"10.0.0.5"},
      {u"\t", u"", u"", u""},
      {u"no tab at all", u"", u"", u""},
      {u"B\tcamera-host", u"B", u"camera-host", u"camera-host"},
  };
  for (const Case& c : cases) {
    const TViewSource s = SplitNameAndUrl(c.Line);
    EXPECT_EQ(s.Name, c.Name);
    EXPECT_EQ(s.Url, c.Url);
    EXPECT_EQ(s.Host(), c.Host);
    EXPECT_EQ(s.IsEmpty(), c.Url.empty());
  }
}

TEST(ViewSources, ParseEdgeCases) {
  struct Case {
    const char* What;
    std::u16string Text;
    int Count;
    std::vector<int> Expanded;
  };
  // Defaults to "normal" for all sixteen expansion lines; with() replaces the chosen ones.
  std::vector<std::u16string> normal(16, u"normal");
  auto with = [&](std::initializer_list<std::pair<int, const char16_t*>> Changes) {
    auto lines = normal;
    for (const auto& [view, text] : Changes) lines[std::size_t(view)] = text;
    return SixteenSources(lines);
  };
  // Only an exact lowercase "expand" counts, and views 3 and 15 are refused as in ViewCanExpand.
  // Count is the number of source lines read, empty ones included, so a five-line file gives 5 and
  // has no expansion lines.
  const Case cases[] = {
      {"sixteen lines without expansion lines", SixteenSources({}), 16, {}},
      {"expand for view 5", with({{5, u"expand"}}), 16, {5}},
      {"capital letter or trailing blank", with({{0, u"Expand"}, {1, u"expand "}}), 16, {}},
      {"views 3 and 15 cannot expand", with({{3, u"expand"}, {15, u"expand"}, {10, u"expand"}}), 16, {10}},
      {"empty file", u"", 0, {}},
      {"lines beyond 32 are ignored", SixteenSources(normal) + u"expand\r\nexpand\r\n", 16, {}},
      {"five views, the lines after them read as expansion of none", u"a\tb\r\n\t\r\n\t\r\n\t\r\n\t\r\n", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const TViewSourcesLayout layout = ParseViewSources(*LinesOf(c.Text));
    EXPECT_EQ(layout.Count, c.Count);
    for (int v = 0; v < ViewCount; ++v) {
      const bool expected = std::find(c.Expanded.begin(), c.Expanded.end(), v) != c.Expanded.end();
      EXPECT_EQ(layout.Expand[std::size_t(v)], expected) << "view " << v;
    }
  }
  // In the generated text, view 15 is "CAM 16" with host 10.0.0.16.
  const TViewSourcesLayout full = ParseViewSources(*LinesOf(SixteenSources({})));
  EXPECT_EQ(full.Sources[15].Name, u"CAM 16");
  EXPECT_EQ(full.Sources[15].Host(), u"10.0.0.16");
}

TEST(ViewSources, FileNamePerInstance) {
  // The first instance has no number, and instance 1 gets "2".
  EXPECT_EQ(ViewSourcesFileNameOnly(0), u"ViewSources.txt");
  EXPECT_EQ(ViewSourcesFileNameOnly(1), u"ViewSources2.txt");
}

TEST(ViewSources, WritesAnsiWithCrLfAndReadsBackTheSameLayout) {
  TempFolder folder;
  std::array<TViewSource, ViewCount> sources{};
  sources[0] = {u"HOST (CAM 1)", u"127.0.0.1:5961"};
  sources[7] = {u"Caf\u00e9", u"10.0.0.7:6000"};
  TViewFlags expand{};
  expand[5] = true;
  std::string error;
  ASSERT_TRUE(WriteViewSources(folder.File("ViewSources.txt"), *FormatViewSources(sources, expand), error)) << error;

  const std::string bytes = ReadBytes(folder.Path("ViewSources.txt"));
  EXPECT_EQ(bytes.substr(0, 30), "HOST (CAM 1)\t127.0.0.1:5961\r\n\t");
  // The system's ANSI code page, without a byte-order mark.
  const std::vector<std::uint8_t> ansi = TEncoding::ANSI()->GetBytes(u"Caf\u00e9\t10.0.0.7:6000\r\n");
  EXPECT_NE(bytes.find(std::string(ansi.begin(), ansi.end())), std::string::npos);
  // The last line is view 15's expansion line, and view 15 is not expanded.
  EXPECT_EQ(bytes.substr(bytes.size() - 8), "normal\r\n");
  // The temporary file must be gone after a successful write.
  EXPECT_FALSE(std::filesystem::exists(folder.Path("ViewSources.txt.tmp")));

  TViewSourcesLayout layout;
  ASSERT_TRUE(ReadViewSources(folder.File("ViewSources.txt"), layout));
  EXPECT_EQ(layout.Count, 16);
  for (int v = 0; v < ViewCount; ++v) {
    EXPECT_EQ(layout.Sources[std::size_t(v)].Line(), sources[std::size_t(v)].Line());
    EXPECT_EQ(layout.Expand[std::size_t(v)], v == 5);
  }
}

TEST(ViewSources, ReadsAnyByteOrderMarkAndLineEnd) {
  TempFolder folder;
  {
    std::ofstream out(folder.Path("utf8.txt"), std::ios::binary);
    // The literal is split so that "C" is not read as a fourth hex digit of "\xBF". The lines end
    // in LF and then a lone CR, and the second line, a lone tab, becomes an empty source.
    out << "\xEF\xBB\xBF" "Caf\xC3\xA9\t1.2.3.4:5\n\t\r";
  }
  TViewSourcesLayout layout;
  ASSERT_TRUE(ReadViewSources(folder.File("utf8.txt"), layout));
  EXPECT_EQ(layout.Count, 2);
  EXPECT_EQ(layout.Sources[0].Name, u"Caf\u00e9");
  EXPECT_TRUE(layout.Sources[1].IsEmpty());
}

TEST(ViewSources, MissingFileLeavesTheLayout) {
  TempFolder folder;
  TViewSourcesLayout layout;
  layout.Count = 3;
  // On failure the layout is left as it was, so Count keeps the value 3 set before the call.
  EXPECT_FALSE(ReadViewSources(folder.File("none.txt"), layout));
  EXPECT_EQ(layout.Count, 3);
}

TEST(ViewSources, FailedWriteKeepsThePreviousFile) {
  TempFolder folder;
  std::string error;
  // All sources are empty and none are expanded; this gives a valid file to compare against.
  const auto lines = FormatViewSources({}, {});
  ASSERT_TRUE(WriteViewSources(folder.File("ViewSources.txt"), *lines, error));
  const std::string before = ReadBytes(folder.Path("ViewSources.txt"));
  // The temporary name is taken by a folder: nothing can be written there.
  std::filesystem::create_directory(folder.Path("ViewSources.txt.tmp"));
  std::array<TViewSource, ViewCount> other{};
  other[0] = {u"X", u"1.1.1.1:1"};
  EXPECT_FALSE(WriteViewSources(folder.File("ViewSources.txt"), *FormatViewSources(other, {}), error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadBytes(folder.Path("ViewSources.txt")), before);
  // No folder to write into at all.
  EXPECT_FALSE(WriteViewSources(folder.File("missing/ViewSources.txt"), *lines, error));
}
