/*
 * Reads and writes the play list as lines of text through TStringList, and remembers the encoding
 * found on load so that a save writes the same one. A save writes a sibling file with the
 * ".saving" suffix, backs up the old file, and renames the new file into place.
 */
#include "MediaListFile.h"

#include "Fnc.h"
#include "StringList.h"
#include "VelImage.h"

#include <filesystem>
#include <memory>

bool TMediaListFile::LoadFromStream(TStream& S) {
  TStringList lines;
  if (!lines.LoadFromStream(S))
    return false;
  // Names is replaced only after the read has succeeded.
  Names.clear();
  for (int i = 0; i < lines.Count(); ++i)
    Names.push_back(lines.Strings(i));
  fEncoding = lines.Encoding();
  return true;
}

std::vector<std::uint8_t> TMediaListFile::Bytes() const {
  TStringList lines;
  for (const std::u16string& name : Names)
    lines.Add(name);
  return lines.GetTextBytes(fEncoding);
}

bool TMediaListFile::SaveToStream(TStream& S) const {
  const std::vector<std::uint8_t> bytes = Bytes();
  return S.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
}

bool TMediaListFile::LoadFromFile(const std::u16string& FileName) {
  std::unique_ptr<TFileStream> file = TFileStream::Open(FileName, TFileMode::fmOpenRead);
  return file && LoadFromStream(*file);
}

bool TMediaListFile::SaveToFile(const std::u16string& FileName) const {
  const std::u16string partial = FileName + u".saving";
  std::error_code ec;
  bool saved = false;
  // The old file goes to the backup name only once the new one is complete beside it.
  if (WriteFileBytes(std::filesystem::path(partial), Bytes())) {
    const bool hadFile = std::filesystem::exists(std::filesystem::path(FileName), ec);
    const std::u16string backup = hadFile ? MakeBackupFile(FileName) : std::u16string();
    // When the old file exists but no backup of it can be made, nothing is renamed and the partial
    // file is removed.
    if (!hadFile || !backup.empty()) {
      saved = RenameFileReplacing(partial, FileName);
      // If the new file cannot be put in place, the backup is renamed back to the original name.
      if (!saved && !backup.empty())
        RenameFileReplacing(backup, FileName);
    }
  }
  if (!saved)
    std::filesystem::remove(std::filesystem::path(partial), ec);
  return saved;
}
