// The hashed string lists: IndexOf answered from the index, kept in step by Add, Delete and Remove.
#include "HashStringList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Every typed test below runs once on the plain list and once on the locking one.
template <typename TList>
class HashStringListTest : public testing::Test {};
using ListTypes = testing::Types<THashStringList, TSafeHashStringList>;
TYPED_TEST_SUITE(HashStringListTest, ListTypes);

TYPED_TEST(HashStringListTest, LookupIsExactAndFollowsDeletes) {
  // The argument is the number of hash buckets; 300 spreads these few keys out, while the next
  // test uses 1.
  TypeParam list(300);
  EXPECT_EQ(list.IndexOf(u"a"), -1);
  EXPECT_FALSE(list.Contains(u"a"));
  EXPECT_TRUE(list.CaseSensitive());

  list.Add(u"A");
  // Lookups are case sensitive and blanks are not trimmed.
  EXPECT_EQ(list.IndexOf(u"a"), -1);
  EXPECT_EQ(list.IndexOf(u"A"), 0);
  EXPECT_EQ(list.IndexOf(u" A"), -1);

  // The same text twice: the earlier one answers, then the one that moved down.
  TObject obj;
  EXPECT_EQ(list.AddObject(u"dup", &obj), 1);
  EXPECT_EQ(list.Add(u"dup"), 2);
  EXPECT_EQ(list.IndexOf(u"dup"), 1);
  // Deleting index 1 moves the second "dup" from 2 to 1, and the index must follow it.
  list.Delete(1);
  EXPECT_EQ(list.IndexOf(u"dup"), 1);
  list.Delete(1);
  EXPECT_EQ(list.IndexOf(u"dup"), -1);
  EXPECT_EQ(list.Count(), 1);
}

TYPED_TEST(HashStringListTest, DeleteMovesLaterPositionsDown) {
  TypeParam list(1);  // one bucket: every key shares it
  for (const char16_t* s : {u"zero", u"one", u"two", u"three"}) list.Add(s);
  list.Delete(0);
  EXPECT_EQ(list.IndexOf(u"one"), 0);
  EXPECT_EQ(list.IndexOf(u"two"), 1);
  EXPECT_EQ(list.IndexOf(u"three"), 2);
  EXPECT_EQ(list.IndexOf(u"zero"), -1);
  list.Delete(2);
  EXPECT_EQ(list.IndexOf(u"two"), 1);
  EXPECT_EQ(list.IndexOf(u"three"), -1);
}

TYPED_TEST(HashStringListTest, RemoveHidesTheItemFromTheIndexOnly) {
  TypeParam list(300);
  list.Add(u"kept");
  list.Add(u"hidden");
  list.Add(u"hidden");
  // Remove drops only the earliest index entry for the text; the item itself stays in the list, so
  // Count is still 3.
  list.Remove(u"hidden");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(1), u"hidden");
  EXPECT_EQ(list.IndexOf(u"hidden"), 2);  // the earliest entry went
  list.Remove(u"hidden");
  EXPECT_FALSE(list.Contains(u"hidden"));
  list.Remove(u"absent");
  // Deleting an item whose entry was removed leaves the others in step.
  list.Delete(1);
  EXPECT_EQ(list.IndexOf(u"kept"), 0);
  EXPECT_EQ(list.Count(), 2);
}

TYPED_TEST(HashStringListTest, DeleteOutOfRangeRaisesAndChangesNothing) {
  TypeParam list(300);
  list.Add(u"a");
  list.Add(u"b");
  // With two items, 2 and -1 are both outside the list; the throw must leave items and index as
  // they were.
  EXPECT_THROW(list.Delete(2), EStringListError);
  EXPECT_THROW(list.Delete(-1), EStringListError);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf(u"a"), 0);
  EXPECT_EQ(list.IndexOf(u"b"), 1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.IndexOf(u"a"), -1);
}

// The locking list must release its lock when Delete throws; if it stayed held, the other thread's
// Add would block and join would never return.
TEST(SafeHashStringList, OtherThreadsEnterAfterARefusedDelete) {
  TSafeHashStringList list(300);
  list.Add(u"a");
  EXPECT_THROW(list.Delete(1), EStringListError);
  // Starting at -2 tells "the thread never ran" apart from -1, "not found".
  std::atomic<int> found{-2};
  std::thread other([&] {
    list.Add(u"b");
    found = list.IndexOf(u"b");
  });
  other.join();
  EXPECT_EQ(found.load(), 1);
}

TEST(SafeHashStringList, ConcurrentAddsAndLookupsKeepTheIndexWhole) {
  TSafeHashStringList list(300);
  constexpr int perThread = 200;
  // Each key is prefix, last digit of i, then U+0100 + i, so every key of one thread differs and
  // the prefix keeps the threads apart; i = 13 with 'a' gives 'a', '3', U+010D.
  auto worker = [&](char16_t Prefix) {
    for (int i = 0; i < perThread; ++i) {
      const std::u16string key = std::u16string(1, Prefix) + std::u16string(1, char16_t(u'0' + i % 10)) +
                                 std::u16string(1, char16_t(0x100 + i));
      list.Add(key);
      EXPECT_TRUE(list.Contains(key));
    }
  };
  std::thread a(worker, u'a'), b(worker, u'b');
  a.join();
  b.join();
  ASSERT_EQ(list.Count(), 2 * perThread);
  // All keys are distinct, so each item's lookup must give back its own position.
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.IndexOf(list.Strings(i)), i);
}

}  // namespace
