#pragma once
// A play list's text form: one media file name a line, lines ended by CR LF. Reading takes a UTF-8
// or UTF-16 (either byte order) byte-order mark, else the ANSI code page; writing uses the encoding
// the list was read with (the ANSI code page for a list never read). A save writes the new file
// beside the old one and puts it in place only when it was written whole; the old file is kept
// under the backup name ("<name>.~<ext>", replacing an older backup).

#include "Classes.h"
#include "TextEncoding.h"

#include <string>
#include <vector>

class TMediaListFile {
 public:
  std::vector<std::u16string> Names;

  // The encoding of the last read; nullptr before one (saved in the ANSI code page).
  const TEncoding* Encoding() const { return fEncoding; }

  // The rest of the stream as the list. False, the list unchanged, when it cannot be read.
  bool LoadFromStream(TStream& S);
  bool SaveToStream(TStream& S) const;
  // False, the list unchanged, for a file that is missing or cannot be read.
  bool LoadFromFile(const std::u16string& FileName);
  // False, the old file left as it was, when the new one cannot be written whole or put in place.
  bool SaveToFile(const std::u16string& FileName) const;

 private:
  std::vector<std::uint8_t> Bytes() const;
  const TEncoding* fEncoding = nullptr;
};
