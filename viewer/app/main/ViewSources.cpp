/*
 * Converts each view's source layout between stored lines and fields, and reads and writes it on
 * disk. ParseViewSources takes up to ViewCount lines as name-tab-URL pairs, and finds each view's
 * expansion flag ViewCount lines after its source line. FormatViewSources writes the same order:
 * all sources first, then all flags. Writing goes to a ".tmp" file beside the target, which is
 * renamed over the target only after the whole write, flush and close succeed.
 */
#include "ViewSources.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

std::u16string TViewSource::Host() const { return Url.substr(0, Url.find(u':')); }

std::u16string TViewSource::Line() const { return Name + u'\t' + Url; }

TViewSource SplitNameAndUrl(const std::u16string& Line) {
  const std::size_t tab = Line.find(u'\t');
  if (tab == std::u16string::npos)
    return {};
  return {Line.substr(0, tab), Line.substr(tab + 1)};
}

TViewSourcesLayout ParseViewSources(const TStringList& Lines) {
  TViewSourcesLayout layout;
  // A file with 10 lines gives Count 10 and no flag lines, so every Expand stays false.
  layout.Count = std::min(Lines.Count(), ViewCount);
  for (int i = 0; i < layout.Count; ++i) {
    layout.Sources[std::size_t(i)] = SplitNameAndUrl(Lines.Strings(i));
    const int line = i + ViewCount;
    layout.Expand[std::size_t(i)] = line < Lines.Count() && Lines.Strings(line) == u"expand" && ViewCanExpand(i);
  }
  return layout;
}

std::unique_ptr<TStringList> FormatViewSources(const std::array<TViewSource, ViewCount>& Sources,
                                               const TViewFlags& Expand) {
  auto lines = std::make_unique<TStringList>();
  for (const TViewSource& source : Sources)
    lines->Add(source.Line());
  for (bool expanded : Expand)
    lines->Add(expanded ? u"expand" : u"normal");
  return lines;
}

std::u16string ViewSourcesFileNameOnly(int InstanceIndex) {
  if (InstanceIndex == 0)
    return u"ViewSources.txt";
  // Index 1 gives "ViewSources2.txt"; to_string yields ASCII digits, so widening them char by char
  // is exact.
  const std::string number = std::to_string(InstanceIndex + 1);
  return u"ViewSources" + std::u16string(number.begin(), number.end()) + u".txt";
}

bool ReadViewSources(const std::u16string& FileName, TViewSourcesLayout& Layout) {
  TStringList lines;
  if (!FileExists(FileName) || !lines.LoadFromFile(FileName))
    return false;
  Layout = ParseViewSources(lines);
  return true;
}

namespace {

// Writes all bytes and closes the file; False when any step fails.
bool WriteWholeFile(const std::filesystem::path& Path, const std::vector<std::uint8_t>& Bytes) {
#ifdef _WIN32
  std::FILE* f = _wfopen(Path.c_str(), L"wb");
#else
  std::FILE* f = std::fopen(Path.c_str(), "wb");
#endif
  if (!f)
    return false;
  const bool written = std::fwrite(Bytes.data(), 1, Bytes.size(), f) == Bytes.size();
  const bool flushed = std::fflush(f) == 0;
  // fclose runs even after a failed write, so the handle is never left open.
  return (std::fclose(f) == 0) && written && flushed;
}

}  // namespace

bool WriteViewSources(const std::u16string& FileName, const TStringList& Lines, std::string& Error) {
  const std::filesystem::path target(FileName);
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  if (!WriteWholeFile(temporary, Lines.GetTextBytes(TEncoding::ANSI()))) {
    Error = "cannot write " + Utf16ToUtf8(FileName) + ".tmp";
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  std::error_code ec;
  // If the rename fails, the target keeps its old contents and the temporary file is removed.
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    Error = "cannot replace " + Utf16ToUtf8(FileName) + ": " + ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}
