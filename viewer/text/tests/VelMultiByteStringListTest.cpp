// The locked list of segmented strings and its splitting Add.
#include "TextTestUtil.h"
#include "VelMultiByteString.h"

#include <gtest/gtest.h>

namespace {

// Tests the list of segmented strings: its splitting Add, bounds-checked indexed access, Assign
// and IsSame. Each test builds a list, adds plain text or a formatted TVelMultiByteString, then
// reads the strings back in list order through TextsOf. Add returns the index of the last string
// it appended, not a count. In the first test that index equals the number of pieces only because
// "first" already sits at index 0.
std::vector<std::u16string> TextsOf(TVelMultiByteStringList& List) {
  std::vector<std::u16string> texts;
  for (int i = 0; i < List.Count(); ++i) texts.push_back(List.Strings(i)->Text());
  return texts;
}

TEST(VelMultiByteStringList, AddSplitsAtLineBreaksOnlyWhenTheTextHoldsCRLF) {
  struct TCase {
    std::u16string Text;
    bool DoNotSplit;
    std::vector<std::u16string> Lines;
  };
  const TCase cases[] = {
      {u"a\nb", false, {u"a\nb"}},                     // a lone LF: one copy
      {u"a\r\nb", true, {u"a\r\nb"}},                  // told not to split
      {u"one\r\ntwo\r\nthree", false, {u"one", u"two", u"three"}},
      {u"a\r\nb\nc\rd", false, {u"a", u"b", u"c", u"d"}},
      {u"a\r\n", false, {u"a"}},                       // no empty last piece
      {u"a\r\n\r\nb", false, {u"a", u"", u"b"}},
      {u"a\n\r\r\nb", false, {u"a", u"", u"", u"b"}},  // LF CR: a break, then an empty line
      {u"\r\n", false, {u""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    TVelMultiByteStringList list;
    list.Add(u"first", nullptr);
    TVelMultiByteString s;
    s.SetText(c.Text);
    // The pieces land after "first", at indexes 1..n, so the returned index is n; for example
    // "one\r\ntwo\r\nthree" fills indexes 1, 2 and 3 and returns 3.
    EXPECT_EQ(list.Add(s, c.DoNotSplit), int(c.Lines.size()));
    std::vector<std::u16string> expected{u"first"};
    expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
    EXPECT_EQ(TextsOf(list), expected);
    for (int i = 0; i < list.Count(); ++i) ExpectSegmentationCoversText(*list.Strings(i));
  }
}

TEST(VelMultiByteStringList, SplitPiecesKeepTheirUnitsFormatting) {
  TVelMultiByteString s;
  s.SetText(u"ab\r\ncd\nef");
  for (int i = 1; i <= s.AnsiLength(); ++i) s.AnsiCharFontInfo(i)->SetFontSize(i);
  TObject tag;
  s.SetObj(&tag);
  TVelMultiByteStringList list;
  // On an empty list the three pieces take indexes 0..2, so Add returns 2. Units count from 1:
  // "ab" holds sizes 1 and 2, CR LF 3 and 4, "cd" 5 and 6, the lone LF 7 and "ef" 8 and 9. Each
  // piece therefore keeps its own units' sizes, and the break units are dropped.
  ASSERT_EQ(list.Add(s, false), 2);
  const std::vector<std::vector<int>> sizes{{1, 2}, {5, 6}, {8, 9}};
  for (int line = 0; line < 3; ++line)
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(list.Strings(line)->AnsiCharFontInfo(k + 1)->FontSize(), sizes[line][k]) << line << "," << k;

  // An unsplit copy keeps formatting and Obj, in records of its own.
  list.Add(s, true);
  TVelMultiByteString* copy = list.Strings(3);
  EXPECT_TRUE(copy->IsSame(&s));
  EXPECT_EQ(list.Objects(3), &tag);
  EXPECT_NE(copy->AnsiCharFontInfo(1), s.AnsiCharFontInfo(1));
}

TEST(VelMultiByteStringList, IndexedAccessOutsideTheListIsEmpty) {
  TVelMultiByteStringList list;
  TObject a, b;
  EXPECT_EQ(list.Add(u"x", &a), 0);
  EXPECT_EQ(list.AddObject(u"y", nullptr), 1);
  // Indexes outside 0..Count()-1 read as null. SetObjects ignores them and Delete reports false,
  // so the list is left as it was.
  EXPECT_EQ(list.Strings(2), nullptr);
  EXPECT_EQ(list.Strings(-1), nullptr);
  EXPECT_EQ(list.Objects(-1), nullptr);
  list.SetObjects(-1, &b);
  list.SetObjects(2, &b);
  list.SetObjects(1, &b);
  EXPECT_EQ(list.Objects(0), &a);
  EXPECT_EQ(list.Objects(1), &b);
  EXPECT_FALSE(list.Delete(2));
  EXPECT_FALSE(list.Delete(-1));
  EXPECT_TRUE(list.Delete(0));
  EXPECT_EQ(TextsOf(list), (std::vector<std::u16string>{u"y"}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  list.Clear();
}

TEST(VelMultiByteStringList, AssignCopiesAndIsSameCompares) {
  TVelMultiByteStringList a, b;
  a.Add(u"one", nullptr);
  a.Add(u"two", nullptr);
  a.Strings(1)->AnsiCharFontInfo(2)->SetFontSize(40);
  b.Add(u"old", nullptr);
  b.Assign(a);
  EXPECT_EQ(TextsOf(b), (std::vector<std::u16string>{u"one", u"two"}));
  EXPECT_TRUE(a.IsSame(&b));
  EXPECT_EQ(b.Strings(1)->AnsiCharFontInfo(2)->FontSize(), 40);
  b.Strings(1)->AnsiCharFontInfo(2)->SetFontSize(41);
  // b holds its own records after Assign: changing one size in b makes the lists differ, while a
  // keeps 40.
  EXPECT_FALSE(a.IsSame(&b));
  b.Delete(1);
  EXPECT_FALSE(a.IsSame(&b));
  EXPECT_FALSE(a.IsSame(nullptr));
  // Assigning a list to itself keeps its two strings rather than emptying them first.
  a.Assign(a);
  EXPECT_EQ(a.Count(), 2);
}

}  // namespace
