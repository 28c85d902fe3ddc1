// A play list's text form: read with and without byte-order marks and written back in the same
// encoding, saved beside the old file with the old one kept as the backup.
#include "MediaListFile.h"

#include "VelImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<std::uint8_t>;

const std::vector<std::u16string> kNames = {u"C:\\clips\\intro.mp4", u"D:\\Fähre ß.mov", u"c.mkv"};

TBytes Concat(TBytes A, const TBytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The names one a line, CR LF after each, in Encoding with its mark.
TBytes ListBytes(const TEncoding* Encoding) {
  std::u16string text;
  for (const std::u16string& n : kNames)
    text += n + u"\r\n";
  return Concat(Encoding->Preamble(), Encoding->GetBytes(text));
}

fs::path Folder(const std::string& Name) {
  const fs::path folder = fs::current_path() / "media-list-test" / Name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TBytes FileBytes(const fs::path& File) {
  TBytes bytes;
  EXPECT_TRUE(ReadFileBytes(File, bytes)) << File;
  return bytes;
}

TEST(MediaListFileTest, ReadsEachEncodingAndWritesItBackTheSame) {
  const struct {
    const char* Name;
    const TEncoding* Encoding;
  } cases[] = {
      {"ANSI code page", TEncoding::ANSI()},
      {"UTF-8 with mark", TEncoding::UTF8()},
      {"UTF-16LE with mark", TEncoding::Unicode()},
      {"UTF-16BE with mark", TEncoding::BigEndianUnicode()},
  };
  const fs::path folder = Folder("encodings");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path in = folder / "in.txt", out = folder / "out.txt";
    ASSERT_TRUE(WriteFileBytes(in, ListBytes(c.Encoding)));
    TMediaListFile list;
    ASSERT_TRUE(list.LoadFromFile(in.u16string()));
    EXPECT_EQ(list.Names, kNames);
    EXPECT_EQ(list.Encoding(), c.Encoding);
    ASSERT_TRUE(list.SaveToFile(out.u16string()));
    EXPECT_EQ(FileBytes(out), ListBytes(c.Encoding));

    TMemoryStream stream;
    ASSERT_TRUE(list.SaveToStream(stream));
    EXPECT_EQ(stream.Bytes(), ListBytes(c.Encoding));
    stream.SetPosition(0);
    TMediaListFile fromStream;
    ASSERT_TRUE(fromStream.LoadFromStream(stream));
    EXPECT_EQ(fromStream.Names, kNames);
    EXPECT_EQ(fromStream.Encoding(), c.Encoding);
  }
}

TEST(MediaListFileTest, AListNeverReadIsWrittenInTheCodePage) {
  TMediaListFile list;
  list.Names = kNames;
  TMemoryStream stream;
  ASSERT_TRUE(list.SaveToStream(stream));
  EXPECT_EQ(stream.Bytes(), ListBytes(TEncoding::ANSI()));
}

TEST(MediaListFileTest, SavingTwiceKeepsThePreviousFileAsTheBackup) {
  const fs::path folder = Folder("backup");
  const fs::path file = folder / "list.txt", backup = folder / "list.~txt";
  TMediaListFile list;
  const std::vector<std::vector<std::u16string>> saves = {{u"one.mp4"}, {u"two.mp4"}, {u"three.mp4"}};
  std::vector<TBytes> written;
  for (const auto& names : saves) {
    list.Names = names;
    ASSERT_TRUE(list.SaveToFile(file.u16string()));
    written.push_back(FileBytes(file));
    if (written.size() == 1) {
      EXPECT_FALSE(fs::exists(backup));  // nothing to keep the first time
    } else {
      EXPECT_EQ(FileBytes(backup), written[written.size() - 2]);
    }
  }
  const std::string last = "three.mp4\r\n";
  EXPECT_EQ(written.back(), TBytes(last.begin(), last.end()));
  // Only the list and its backup remain: no partial file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST(MediaListFileTest, AFailedSaveLeavesTheOldFileAndBackupAlone) {
  const fs::path folder = Folder("failed-save");
  const fs::path file = folder / "list.m3u", backup = folder / "list.~m3u";
  ASSERT_TRUE(WriteFileBytes(file, {'o', 'l', 'd', '\r', '\n'}));
  ASSERT_TRUE(WriteFileBytes(backup, {'o', 'l', 'd', 'e', 'r'}));
  // The new file cannot be written beside the old one.
  fs::create_directory(folder / "list.m3u.saving");
  TMediaListFile list;
  list.Names = {u"new.mp4"};
  EXPECT_FALSE(list.SaveToFile(file.u16string()));
  EXPECT_EQ(FileBytes(file), TBytes({'o', 'l', 'd', '\r', '\n'}));
  EXPECT_EQ(FileBytes(backup), TBytes({'o', 'l', 'd', 'e', 'r'}));

  // Nor into a folder that does not exist.
  EXPECT_FALSE(list.SaveToFile((folder / "missing" / "list.txt").u16string()));
}

TEST(MediaListFileTest, AMissingFileReadsAsNothingAndKeepsTheList) {
  TMediaListFile list;
  list.Names = kNames;
  EXPECT_FALSE(list.LoadFromFile((Folder("missing") / "absent.txt").u16string()));
  EXPECT_EQ(list.Names, kNames);
  EXPECT_EQ(list.Encoding(), nullptr);
}

}  // namespace
