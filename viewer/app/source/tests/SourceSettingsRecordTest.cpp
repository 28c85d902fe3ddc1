// The input source's settings record: every kind's bytes, records read back in a row, and records
// that are cut short or carry impossible counts or kinds refused without reading past the end.
#include "SourceSettingsRecord.h"

#include "RecordBytes.h"
#include "TextObjectList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the string's characters as a bare byte run with no count in front, so a case can lay down
// a header that is not a count-prefixed string.
TBytes Magic(const std::string& S) { return TBytes(S.begin(), S.end()); }

// What the text records carry.
void FillTextList(TTextObjectList& List) {
  // The second entry holds a non-ASCII character, so the list's bytes carry more than plain ASCII.
  List.Add(u"Studio A");
  List.Add(u"Näher");
}

// That list's own stream bytes.
TBytes TextListBytes() {
  // The text case's expected bytes come from saving a list filled the same way, so they follow the
  // list's own stream format rather than spelling it out.
  TTextObjectList list(nullptr);
  FillTextList(list);
  TMemoryStream s;
  EXPECT_TRUE(list.SaveToStream(&s));
  return s.Bytes();
}

// One settings value paired with the exact bytes WriteSourceSettings must produce for it and
// ReadSourceSettings must accept back.
struct TRecordCase {
  const char* Name;
  TSourceSettings Settings;
  TBytes Bytes;
};

std::vector<TRecordCase> RecordCases() {
  // Starts from a default value and sets only the kind and what Set touches, so the read-back
  // equality also proves the reader fills no other field.
  auto with = [](TVelInputSourceType Kind, auto Set) {
    TSourceSettings s;
    s.Kind = Kind;
    Set(s);
    return s;
  };
  auto none = [](TSourceSettings&) {};
  // Each record starts with the kind as a 4-byte little-endian count, e.g. colour 0x00123456
  // follows kind 3 as 56 34 12 00, and SRT port 9000 = 0x2328 follows kind 11 as 28 23 00 00; the
  // spelled-out video case shows wide names are counted in UTF-16 units (8) with two bytes each
  // (16).
  return {
      {"none", with(stNone, none), I32(0)},
      {"NDI", with(stNDI, [](auto& s) { s.NDIName = "HEAD-1 (PTZ)"; s.NDIUrl = "10.77.0.2:5961"; }),
       Join({I32(1), Narrow("HEAD-1 (PTZ)"), Narrow("10.77.0.2:5961")})},
      // Code-page bytes travel as they are: the count is that of the bytes.
      {"NDI code page", with(stNDI, [](auto& s) { s.NDIName = "Caf\xE9 ?"; }),
       Join({I32(1), I32(6), {'C', 'a', 'f', 0xE9, ' ', '?'}, I32(0)})},
      {"image", with(stImage, [](auto& s) { s.MediaFileName = u"C:\\pics\\logo.png"; }),
       Join({I32(2), Wide(u"C:\\pics\\logo.png")})},
      {"colour", with(stColor, [](auto& s) { s.Color = 0x00123456; }), {3, 0, 0, 0, 0x56, 0x34, 0x12, 0x00}},
      {"video", with(stVideo, [](auto& s) { s.MediaFileName = u"C:\\a.mp4"; }),
       Join({{4, 0, 0, 0, 8, 0, 0, 0}, {'C', 0, ':', 0, '\\', 0, 'a', 0, '.', 0, 'm', 0, 'p', 0, '4', 0}})},
      {"video without a name", with(stVideo, none), Join({I32(4), I32(0)})},
      {"DeckLink", with(stDeckLink, [](auto& s) { s.DeckLinkDeviceNum = 2; }), Join({I32(5), I32(2)})},
      {"webcam",
       with(stWebCam, [](auto& s) { s.WebCamVideoDeviceName = u"USB Cam"; s.WebCamAudioDeviceName = u"Mikrofon (ü)"; }),
       Join({I32(6), Wide(u"USB Cam"), Wide(u"Mikrofon (ü)")})},
      {"screen capture", with(stScreenCapture, [](auto& s) { s.ScreenCaptureMonIndex = 1; s.MouseCapture = true; }),
       Join({I32(7), I32(1), {1}})},
      {"capture library", with(stWGC, [](auto& s) { s.ScreenCaptureMonIndex = 0; }), Join({I32(8), I32(0), {0}})},
      {"text", with(stText, none), Join({I32(9), TextListBytes()})},
      {"sequence", with(stSequenceImages, [](auto& s) { s.MediaFileName = u"D:\\seq\\frames.txt"; }),
       Join({I32(10), Wide(u"D:\\seq\\frames.txt")})},
      {"SRT", with(stSRT, [](auto& s) { s.SRTPortNumber = 9000; }), {0x0B, 0, 0, 0, 0x28, 0x23, 0, 0}},
  };
}

TEST(SourceSettingsRecordTest, EveryKindWritesItsBytesAndReadsBackTheSame) {
  for (const TRecordCase& c : RecordCases()) {
    SCOPED_TRACE(c.Name);
    TTextObjectList written(nullptr);
    FillTextList(written);
    TMemoryStream s;
    ASSERT_TRUE(WriteSourceSettings(s, c.Settings, &written));
    EXPECT_EQ(s.Bytes(), c.Bytes);

    s.SetPosition(0);
    TSourceSettings read;
    TTextObjectList readText(nullptr);
    // A stale entry: the IsSame check below then shows a text record replaces the list's contents
    // rather than adding to them.
    readText.Add(u"left over");
    ASSERT_TRUE(ReadSourceSettings(s, true, read, &readText));
    EXPECT_EQ(read, c.Settings);
    // The reader must stop exactly at the record's end; the next test depends on that to read
    // records placed back to back.
    EXPECT_EQ(s.Position(), s.Size());
    if (c.Settings.Kind == stText) {
      EXPECT_TRUE(readText.IsSame(&written));
    }
  }
}

// Records follow each other with nothing between them, so any read that stops short or runs long
// would take the next kind from the middle of a record.
TEST(SourceSettingsRecordTest, RecordsInARowReadOneAfterAnother) {
  TTextObjectList text(nullptr);
  FillTextList(text);
  TMemoryStream s;
  const std::vector<TRecordCase> cases = RecordCases();
  for (const TRecordCase& c : cases)
    ASSERT_TRUE(WriteSourceSettings(s, c.Settings, &text));
  s.SetPosition(0);
  for (const TRecordCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSourceSettings read;
    TTextObjectList readText(nullptr);
    ASSERT_TRUE(ReadSourceSettings(s, true, read, &readText));
    EXPECT_EQ(read, c.Settings);
  }
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(SourceSettingsRecordTest, EveryCutShortRecordIsRefusedAndTheStreamGoesBack) {
  for (const TRecordCase& c : RecordCases()) {
    // A text list's own cuts are its stream's business (each read lays text out): a sample of them.
    const std::size_t step = c.Settings.Kind == stText ? 37 : 1;
    // Every prefix up to 7 bytes (the kind and the first count) is tried, then each further byte,
    // or every 37th for text; the full length is never reached, so every record is cut.
    for (std::size_t length = 0; length < c.Bytes.size(); length += length < 8 ? 1 : step) {
      SCOPED_TRACE(std::string(c.Name) + " cut to " + std::to_string(length));
      // Two bytes before the record show that the stream goes back to its start, not to 0.
      TBytes bytes = Join({{0xAA, 0xBB}, TBytes(c.Bytes.begin(), c.Bytes.begin() + std::ptrdiff_t(length))});
      TMemoryStream s(bytes);
      s.SetPosition(2);
      TSourceSettings read;
      // A marker: a read that fails before reaching the colour must leave it as it was.
      read.Color = 0x77;
      TTextObjectList text(nullptr);
      EXPECT_FALSE(ReadSourceSettings(s, true, read, &text));
      // Position 2 is where the record began; a rewind to 0 would land on the leading bytes.
      EXPECT_EQ(s.Position(), 2);
      EXPECT_EQ(read.Kind, stNone);
      EXPECT_EQ(read.Color, 0x77u);
    }
  }
}

// Kind 12 is one past SRT's 11; "one unit too many" claims 2 UTF-16 units over 2 bytes; "odd byte"
// claims 1 unit but has only 1 byte; "second webcam name lies" parses a good first name before the
// bad count.
TEST(SourceSettingsRecordTest, ImpossibleKindsAndCountsAreRefused) {
  const struct {
    const char* Name;
    TBytes Bytes;
  } cases[] = {
      {"kind past the last", I32(12)},
      {"negative kind", I32(-1)},
      {"huge kind", I32(0x7FFFFFFF)},
      {"negative wide count", Join({I32(stImage), I32(-1), {'a', 0}})},
      {"wide count past the end", Join({I32(stVideo), I32(0x7FFFFFFF), {'a', 0}})},
      {"wide count one unit too many", Join({I32(stSequenceImages), I32(2), {'a', 0}})},
      {"odd byte of a wide unit", Join({I32(stImage), I32(1), {'a'}})},
      {"negative narrow count", Join({I32(stNDI), I32(-5), Narrow("x")})},
      {"narrow count past the end", Join({I32(stNDI), Narrow("name"), I32(0x40000000), {'u'}})},
      {"second webcam name lies", Join({I32(stWebCam), Wide(u"cam"), I32(-2)})},
      {"text list of another format", Join({I32(stText), Magic("TextObjectListFile#9#9"), I32(3)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryStream s(c.Bytes);
    TSourceSettings read;
    TTextObjectList text(nullptr);
    EXPECT_FALSE(ReadSourceSettings(s, true, read, &text));
    // Even after a first field read well, a failure rewinds to the record's start and leaves the
    // output equal to a default value.
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(read, TSourceSettings{});
  }
}

TEST(SourceSettingsRecordTest, TextRecordsNeedAList) {
  // A text record fails both ways without a list, and the failed read still rewinds.
  TSourceSettings text;
  text.Kind = stText;
  TMemoryStream s;
  EXPECT_FALSE(WriteSourceSettings(s, text, nullptr));
  TMemoryStream record(Join({I32(stText), TextListBytes()}));
  TSourceSettings read;
  EXPECT_FALSE(ReadSourceSettings(record, true, read, nullptr));
  EXPECT_EQ(record.Position(), 0);
}

// Without the device and file names a video or webcam record gives its kind and leaves the names
// unread: the stream stays at the first name's count.
TEST(SourceSettingsRecordTest, NamesLeftUnreadWhenNotAskedFor) {
  for (const TRecordCase& c : RecordCases()) {
    // Three cases qualify: video, video without a name and webcam.
    if (c.Settings.Kind != stVideo && c.Settings.Kind != stWebCam)
      continue;
    SCOPED_TRACE(c.Name);
    TMemoryStream s(c.Bytes);
    TSourceSettings read;
    ASSERT_TRUE(ReadSourceSettings(s, false, read, nullptr));
    EXPECT_EQ(read.Kind, c.Settings.Kind);
    EXPECT_EQ(read.MediaFileName, u"");
    EXPECT_EQ(read.WebCamVideoDeviceName, u"");
    EXPECT_EQ(s.Position(), 4);
  }
}

}  // namespace
