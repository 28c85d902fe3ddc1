/*
 * Exercises TVelSafeStringList through gtest: out-of-range indexes, exact lookup, one-time and
 * custom sorting, line and delimited text, stream and file I/O in several encodings, the change
 * handler and use from several threads. Items and Fill read and rebuild a list only through its
 * public calls, so each test compares plain vectors of strings. Several tests check that a failing
 * load leaves the list's contents as they were and the list unlocked. The last test checks
 * NaturalCompare and TickDiff on their own.
 */
#include "Fnc.h"
#include "VelClasses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

namespace {

// Copies the strings in index order so that whole lists can be compared with a single EXPECT_EQ.
std::vector<std::u16string> Items(TVelSafeStringList& L) {
  std::vector<std::u16string> out;
  for (int i = 0; i < L.Count(); ++i) out.push_back(L.Strings(i));
  return out;
}

// Clearing first makes Fill replace the contents, whatever the list held before.
void Fill(TVelSafeStringList& L, std::initializer_list<const char16_t*> Strings) {
  L.Clear();
  for (const char16_t* s : Strings) L.Add(s);
}

TEST(SafeStringList, OutOfRangeIndexesNeverReachTheList) {
  TVelSafeStringList l;
  Fill(l, {u"a", u"b"});
  TObject marker;
  // The marker sits on "b", which stays at index 1 after every exchange below, so IndexOfObject
  // still finds it there.
  l.SetObjects(1, &marker);
  EXPECT_EQ(l.Strings(-1), u"");
  EXPECT_EQ(l.Strings(2), u"");
  EXPECT_EQ(l.Objects(2), nullptr);
  EXPECT_EQ(l.Objects(1), &marker);
  EXPECT_FALSE(l.Delete(2));
  EXPECT_FALSE(l.InsertObject(3, u"x", nullptr));
  // None of these calls returns anything to check; the comparison that follows shows that none of
  // them changed the list.
  l.SetStrings(5, u"x");
  l.SetObjects(-1, &marker);
  l.Exchange(1, 1);
  l.Exchange(0, 9);
  EXPECT_EQ(Items(l), (std::vector<std::u16string>{u"a", u"b"}));
  l.Insert(2, u"c");  // Insert at Count appends
  // Now in range, since the Insert raised Count to 3, so "a","b","c" becomes "c","b","a".
  l.Exchange(0, 2);
  EXPECT_EQ(Items(l), (std::vector<std::u16string>{u"c", u"b", u"a"}));
  EXPECT_EQ(l.IndexOfObject(&marker), 1);
  l.Clear();
  // On an empty list First and Last answer with an empty string.
  EXPECT_EQ(l.First(), u"");
  EXPECT_EQ(l.Last(), u"");
}

TEST(SafeStringList, IndexOfFindsTheFirstExactMatch) {
  struct Case {
    std::initializer_list<const char16_t*> items;
    bool caseSensitive;
    const char16_t* wanted;
    int expected;
  };
  // Whatever the case setting, the expected index is that of the first string equal code unit for
  // code unit: "aBc" is never found, the duplicate "y" gives 1 and an empty list gives -1.
  const Case cases[] = {
      {{u"ABC", u"abc"}, false, u"abc", 1}, {{u"abc", u"ABC"}, false, u"abc", 0},
      {{u"ABC", u"abc"}, false, u"aBc", -1}, {{u"abc", u"ABC"}, false, u"aBc", -1},
      {{u"ABC", u"abc"}, true, u"abc", 1},  {{u"x", u"y", u"y"}, true, u"y", 1},
      {{}, true, u"", -1},
  };
  for (const Case& c : cases) {
    TVelSafeStringList l;
    l.SetCaseSensitive(c.caseSensitive);
    Fill(l, c.items);
    EXPECT_EQ(l.IndexOf(c.wanted, 5), c.expected) << "looking for " << Utf16ToUtf8(c.wanted);
  }
}

TEST(SafeStringList, OneTimeSortByLengthThenText) {
  TVelSafeStringList l;
  Fill(l, {u"bb", u"a", u"B", u"ccc", u"A"});
  // Sorts once, by length and then by code unit (upper case before lower), and Sorted() then reads
  // false, so the following Add appends "0" at the end instead of placing it in order.
  l.SetSorted(true);
  EXPECT_EQ(Items(l), (std::vector<std::u16string>{u"A", u"B", u"a", u"bb", u"ccc"}));
  EXPECT_FALSE(l.Sorted());
  l.Add(u"0");
  EXPECT_EQ(l.Last(), u"0");

  // An inner list put in sorted mode by Assign stays as it is.
  TStringList sorted;
  sorted.SetSorted(true);
  sorted.Add(u"zz");
  sorted.Add(u"b");
  // Assigning from a TStringList in sorted mode leaves the wrapper reporting Sorted() as true.
  l.Assign(sorted);
  EXPECT_TRUE(l.Sorted());
  l.SetSorted(true);
  EXPECT_EQ(Items(l), (std::vector<std::u16string>{u"b", u"zz"}));
}

TEST(SafeStringList, SortOrders) {
  TVelSafeStringList l;
  Fill(l, {u"file10.txt", u"file9.txt", u"File1.txt"});
  // The natural order puts "file9" before "file10" because their digits are compared by value.
  l.Sort(true);
  EXPECT_EQ(Items(l), (std::vector<std::u16string>{u"File1.txt", u"file9.txt", u"file10.txt"}));
  // Reversed ordinal order: "file9" is greater than "file10" because '9' is greater than '1', and
  // "File1" comes last because 'F' is less than 'f'.
  l.Sort(false, [](TStringList& L, int a, int b) { return CompareStr(L.Strings(b), L.Strings(a)); });
  EXPECT_EQ(Items(l), (std::vector<std::u16string>{u"file9.txt", u"file10.txt", u"File1.txt"}));
  Fill(l, {u"b", u"A", u"a"});
  l.Sort(false);  // the locale's order: letters first, lower case before upper
  EXPECT_EQ(Items(l), (std::vector<std::u16string>{u"a", u"A", u"b"}));
}

// Names arrive from the network; a comparison that is no order at all must still give a permutation.
TEST(SafeStringList, InconsistentComparisonStaysInsideTheList) {
  TVelSafeStringList l;
  std::vector<std::u16string> expected;
  for (int i = 0; i < 777; ++i) {
    // Lengths run from 1 to 13 and repeat, so the list holds many duplicates.
    std::u16string name(static_cast<size_t>(1 + i % 13), u'x');
    name[0] = u'n';
    expected.push_back(name);
    l.Add(expected.back());
  }
  std::mt19937 rng(7);
  // The seeded generator answers -1, 0 or 1 at random; sorting both vectors afterwards checks that
  // no item was lost, doubled or taken from outside the list.
  l.Sort(false, [&](TStringList&, int, int) { return static_cast<int>(rng() % 3) - 1; });
  std::vector<std::u16string> got = Items(l);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST(SafeStringList, TextAndDelimitedForms) {
  TVelSafeStringList l;
  // CRLF, LF and CR each end a line, and the empty line between two CRLFs is kept; Text writes
  // every line back with CRLF, the last one included.
  l.SetText(u"one\r\ntwo\nthree\rfour\r\n\r\nsix");
  EXPECT_EQ(Items(l), (std::vector<std::u16string>{u"one", u"two", u"three", u"four", u"", u"six"}));
  EXPECT_EQ(l.Text(), u"one\r\ntwo\r\nthree\r\nfour\r\n\r\nsix\r\n");

  Fill(l, {u"plain", u"with blank", u"a,b", u"say \"hi\"", u""});
  const std::u16string delimited = l.DelimitedText();
  // Items holding a space, a comma or a quote are quoted, with inner quotes doubled; the empty
  // last item leaves a bare trailing comma.
  EXPECT_EQ(delimited, u"plain,\"with blank\",\"a,b\",\"say \"\"hi\"\"\",");
  TVelSafeStringList back;
  back.SetDelimitedText(delimited);
  EXPECT_EQ(Items(back), Items(l));

  back.SetDelimiter(u'.');
  // Spaces around unquoted items are dropped, quotes are removed, and the trailing delimiter
  // yields an empty last item.
  back.SetDelimitedText(u" 10. 0 .\"0\".1.");
  EXPECT_EQ(Items(back), (std::vector<std::u16string>{u"10", u"0", u"0", u"1", u""}));
}

TEST(SafeStringList, ChangeHandlerSeesTheInnerListInsideTheLock) {
  TVelSafeStringList l;
  int calls = 0;
  // Two calls are expected: one for the Add and a single one for the three lines of SetText.
  l.SetOnChange([&](TObject* Sender) {
    ++calls;
    EXPECT_NE(dynamic_cast<TStringList*>(Sender), nullptr);
    EXPECT_TRUE(l.Locked());
  });
  l.Add(u"a");
  l.SetText(u"x\ny\nz");
  EXPECT_EQ(calls, 2);
}

class SafeStringListStream : public ::testing::TestWithParam<const TEncoding*> {};

const std::initializer_list<const char16_t*> Sample = {u"first", u"caf\u00e9 \u20ac", u"", u"last line"};
const std::initializer_list<const char16_t*> WideSample = {u"\u65e5\u672c", u"smile \U0001F600", u"\u00fc"};

TEST_P(SafeStringListStream, RoundTripsWithCount) {
  const TEncoding* enc = GetParam();
  for (auto sample : {Sample, WideSample}) {
    // ANSI is run only with Sample.
    if (enc == TEncoding::ANSI() && sample.begin() == WideSample.begin()) continue;
    TVelSafeStringList src, dst;
    Fill(src, sample);
    TMemoryStream s;
    ASSERT_TRUE(src.SaveToStream(s, enc, true));
    s.SetPosition(0);
    ASSERT_TRUE(dst.LoadFromStream(s, enc));
    EXPECT_EQ(Items(dst), Items(src));
    // The preamble tells the encoding when none is given.
    if (enc != TEncoding::ANSI()) {
      s.SetPosition(0);
      TVelSafeStringList detected;
      // With no encoding given, the preamble decides; ANSI writes none, so that case is skipped.
      ASSERT_TRUE(detected.LoadFromStream(s));
      EXPECT_EQ(Items(detected), Items(src));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, SafeStringListStream,
                         ::testing::Values(TEncoding::ANSI(), TEncoding::UTF8(), TEncoding::Unicode(),
                                           TEncoding::BigEndianUnicode()));

TEST(SafeStringList, StreamLayout) {
  TVelSafeStringList l;
  TMemoryStream empty;
  ASSERT_TRUE(l.SaveToStream(empty, true));
  // With a count, an empty list writes eight zero bytes: a count of 0 and no text.
  EXPECT_EQ(empty.Bytes(), std::vector<uint8_t>(8, 0));

  Fill(l, {u"ab"});
  TMemoryStream s;
  ASSERT_TRUE(l.SaveToStream(s, TEncoding::UTF8(), true));
  // The count is the little-endian byte length of what follows: 3 preamble bytes, "ab" and CRLF
  // make 7.
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0xBB, 0xBF, 'a', 'b', '\r', '\n'}));
  TMemoryStream bare;
  ASSERT_TRUE(l.SaveToStream(bare, TEncoding::ANSI(), false));
  // Without a count and with ANSI, only the text and its CRLF remain.
  EXPECT_EQ(bare.Bytes(), (std::vector<uint8_t>{'a', 'b', '\r', '\n'}));

  // A zero count leaves the list as it is.
  empty.SetPosition(0);
  EXPECT_TRUE(l.LoadFromStream(empty));
  EXPECT_EQ(Items(l), (std::vector<std::u16string>{u"ab"}));
}

TEST(SafeStringList, ShortOrLyingStreamsLeaveTheListUnchanged) {
  TVelSafeStringList src;
  Fill(src, {u"alpha", u"beta"});
  TMemoryStream whole;
  src.SaveToStream(whole, TEncoding::UTF8(), true);
  const std::vector<uint8_t> bytes = whole.Bytes();

  std::vector<std::vector<uint8_t>> bad;
  // Cuts at 0 bytes, inside the count (5), right after the count (8) and one byte before the end.
  for (size_t cut : {size_t{0}, size_t{5}, size_t{8}, bytes.size() - 1}) bad.emplace_back(bytes.begin(), bytes.begin() + cut);
  std::vector<uint8_t> huge = bytes;
  huge[7] = 0x3F;  // announces about 2^62 bytes
  bad.push_back(huge);

  for (const auto& b : bad) {
    TVelSafeStringList dst;
    Fill(dst, {u"kept"});
    TMemoryStream s(b);
    EXPECT_FALSE(dst.LoadFromStream(s)) << b.size() << " bytes";
    EXPECT_EQ(Items(dst), (std::vector<std::u16string>{u"kept"}));
    EXPECT_FALSE(dst.Locked());
  }
}

TEST(SafeStringList, FileForms) {
  // The random seed in the name keeps runs with different seeds in separate directories.
  const auto dir = std::filesystem::temp_directory_path() / ("vel_list_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::u16string name = (dir / "lines.txt").u16string();
  const std::u16string missing = (dir / "missing.txt").u16string();

  TVelSafeStringList l;
  Fill(l, {u"kept"});
  // A missing file makes the load fail and leaves the single item in place.
  EXPECT_FALSE(l.LoadFromFile(missing));
  EXPECT_EQ(l.Count(), 1);

  Fill(l, {u"x\u00e9", u"y"});
  ASSERT_TRUE(l.SaveToFile(name, TEncoding::Unicode()));
  TVelSafeStringList back;
  ASSERT_TRUE(back.LoadFromFile(name));
  EXPECT_EQ(Items(back), Items(l));
  // Saved again without an encoding, the list keeps the one it was loaded with.
  ASSERT_TRUE(back.SaveToFile(name));
  TStringList raw;
  ASSERT_TRUE(raw.LoadFromFile(name));
  // The raw list reports the encoding found in the file, which shows the second save wrote UTF-16
  // little-endian again.
  EXPECT_EQ(raw.Encoding(), TEncoding::Unicode());
  std::filesystem::remove_all(dir);
}

TEST(SafeStringList, ThreadsAddWhileOthersRead) {
  TVelSafeStringList l;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      // Each writer appends 500 two-character strings "t0", "t1" or "t2".
      for (int i = 0; i < 500; ++i) l.Add(std::u16string{u't', static_cast<char16_t>(u'0' + t)});
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 500; ++i) {
      TVelLockGuard hold(l);  // several reads kept together
      const int n = l.Count();
      if (n > 0) {
        // Under the guard, the last item read must be a complete two-character string.
        EXPECT_EQ(l.Strings(n - 1).size(), 2u);
      }
    }
  });
  for (auto& th : threads) th.join();
  // Three writers of 500 each give 1500.
  EXPECT_EQ(l.Count(), 1500);
  EXPECT_EQ(l.IndexOf(u"t2") >= 0, true);
}

TEST(NaturalOrder, ComparesNumericMiddlesByValue) {
  struct Case {
    const char16_t *a, *b;
    bool caseSensitive;
    int expected;
  };
  // "a5b" is less than "a10b" because 5 is less than 10, "img010" is greater than "img9", and "Ab"
  // equals "ab" only when case is ignored.
  const Case cases[] = {
      {u"a5b", u"a10b", true, -1}, {u"x-1", u"x-2", true, -1},  {u"file19", u"file109", true, 1},
      {u"Ab", u"ab", false, 0},    {u"img010", u"img9", true, 1}, {u"same", u"same", true, 0},
  };
  for (const Case& c : cases) {
    TStringList l;
    l.SetCaseSensitive(c.caseSensitive);
    l.Add(c.a);
    l.Add(c.b);
    EXPECT_EQ(NaturalCompare(l, 0, 1), c.expected) << Utf16ToUtf8(c.a) << " vs " << Utf16ToUtf8(c.b);
  }
  // With case sensitivity on, the same pair no longer compares equal.
  TStringList l;
  l.SetCaseSensitive(true);
  l.Add(u"Ab");
  l.Add(u"ab");
  EXPECT_NE(NaturalCompare(l, 0, 1), 0);
  EXPECT_EQ(TickDiff(5, 0xFFFFFFFEu), 6u);
  EXPECT_EQ(TickDiff(100, 40), 60u);
}

}  // namespace
