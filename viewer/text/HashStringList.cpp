/*
 * Beside the base list, a fixed array of buckets holds each added text with its list position.
 * Lookups hash S to one bucket and scan it, and Delete must keep every stored position in step
 * with the list. The safe subclass wraps each operation in a guard on its own lock and then calls
 * the base version.
 */
#include "HashStringList.h"

#include <algorithm>
#include <functional>
#include <string_view>

THashStringList::THashStringList(int HashSize)
    : fHashSize(HashSize), fValueHash(size_t(std::max(HashSize, 1))) {
  SetCaseSensitive(true);
}

THashStringList::TBucket& THashStringList::BucketOf(const std::u16string& S) {
  return fValueHash[std::hash<std::u16string_view>{}(S) % fValueHash.size()];
}

const THashStringList::TBucket& THashStringList::BucketOf(const std::u16string& S) const {
  return fValueHash[std::hash<std::u16string_view>{}(S) % fValueHash.size()];
}

int THashStringList::Add(const std::u16string& S) { return AddObject(S, nullptr); }

int THashStringList::AddObject(const std::u16string& S, TObject* AObject) {
  const int index = TStringList::AddObject(S, AObject);
  // A negative index from the base list leaves the index unchanged.
  if (index >= 0) BucketOf(S).emplace_back(S, index);
  return index;
}

void THashStringList::Delete(int Index) {
  if (Index < 0 || Index >= Count())
    throw EStringListError("string list position " + std::to_string(Index) + " is out of range");
  // The bucket is looked up before the base Delete, while Strings(Index) still names the item
  // being removed.
  TBucket& bucket = BucketOf(Strings(Index));
  // Matching by position removes the right entry even when several items share a text.
  const auto entry = std::find_if(bucket.begin(), bucket.end(), [&](const auto& E) { return E.second == Index; });
  if (entry != bucket.end()) bucket.erase(entry);
  TStringList::Delete(Index);
  // Every entry keeps its item's position: those behind the deleted one move down.
  for (TBucket& b : fValueHash)
    for (auto& e : b)
      if (e.second > Index) --e.second;
}

int THashStringList::IndexOf(const std::u16string& S) const {
  // Entries sit oldest first, so the first equal text is the earliest added.
  for (const auto& e : BucketOf(S))
    if (e.first == S) return e.second;
  return -1;
}

bool THashStringList::Contains(const std::u16string& S) const { return IndexOf(S) != -1; }

void THashStringList::Remove(const std::u16string& S) {
  TBucket& bucket = BucketOf(S);
  const auto entry = std::find_if(bucket.begin(), bucket.end(), [&](const auto& E) { return E.first == S; });
  // Only the first matching entry goes, so a second item with the same text becomes visible to
  // IndexOf.
  if (entry != bucket.end()) bucket.erase(entry);
}

void THashStringList::Clear() {
  TStringList::Clear();
  for (TBucket& b : fValueHash) b.clear();
}

// --- TSafeHashStringList: each operation under the list's own lock

int TSafeHashStringList::Add(const std::u16string& S) {
  TVelLockGuard guard(*fLockObj);
  return THashStringList::Add(S);
}

int TSafeHashStringList::AddObject(const std::u16string& S, TObject* AObject) {
  TVelLockGuard guard(*fLockObj);
  return THashStringList::AddObject(S, AObject);
}

void TSafeHashStringList::Delete(int Index) {
  TVelLockGuard guard(*fLockObj);
  THashStringList::Delete(Index);
}

int TSafeHashStringList::IndexOf(const std::u16string& S) const {
  TVelLockGuard guard(*fLockObj);
  return THashStringList::IndexOf(S);
}

bool TSafeHashStringList::Contains(const std::u16string& S) const {
  TVelLockGuard guard(*fLockObj);
  return THashStringList::Contains(S);
}

void TSafeHashStringList::Remove(const std::u16string& S) {
  TVelLockGuard guard(*fLockObj);
  THashStringList::Remove(S);
}

void TSafeHashStringList::Clear() {
  TVelLockGuard guard(*fLockObj);
  THashStringList::Clear();
}
