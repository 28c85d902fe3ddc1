// The view-source file "ViewSources.txt": lines 1-16 hold each view's NDI source as its name, a tab
// and its URL (a view without a source gives a line of the tab alone), lines 17-32 "expand" or
// "normal" for each view. Written in the system's ANSI code page with CR LF line ends; read with any
// byte-order mark and any line ends. Writing goes to a temporary file first, so an interrupted write
// keeps the previous layout.
#pragma once

#include "StringList.h"
#include "ViewGrid.h"

#include <array>
#include <memory>
#include <string>

// One view's source as the file names it.
struct TViewSource {
  std::u16string Name;
  std::u16string Url;

  // No URL: the view has no source.
  bool IsEmpty() const { return Url.empty(); }
  // The camera's address: the URL's text before its first ":" (all of it without one).
  std::u16string Host() const;
  // Name, tab, URL.
  std::u16string Line() const;
};

// Name before the first tab, URL all the text after it (later tabs included); no tab: no source.
TViewSource SplitNameAndUrl(const std::u16string& Line);

// What a file's lines give: Count views (at most 16) with their sources and expansion. Views from
// Count on are not named by the file and keep what they have. An expansion counts only as the exact
// text "expand" and only for a view that may expand.
struct TViewSourcesLayout {
  int Count = 0;
  std::array<TViewSource, ViewCount> Sources{};
  TViewFlags Expand{};
};
TViewSourcesLayout ParseViewSources(const TStringList& Lines);
// The 32 lines of a layout of all 16 views.
std::unique_ptr<TStringList> FormatViewSources(const std::array<TViewSource, ViewCount>& Sources,
                                               const TViewFlags& Expand);

// "ViewSources.txt" for the first instance, "ViewSources<n>.txt" for instance n (1-based) after it.
std::u16string ViewSourcesFileNameOnly(int InstanceIndex);

// False when the file does not exist or cannot be read; Layout is then untouched.
bool ReadViewSources(const std::u16string& FileName, TViewSourcesLayout& Layout);
// Writes the lines to FileName through a temporary file beside it. False, with the old file left as
// it was and Error saying why, when the file cannot be written.
bool WriteViewSources(const std::u16string& FileName, const TStringList& Lines, std::string& Error);
