#pragma once
// String lists whose IndexOf is answered through a hash index of the items' texts rather than by a
// search of the list. The index is kept by Add, AddObject, Delete and Clear; the list's other
// operations (Insert, Exchange, SetStrings, sorting, loading) do not update it.

#include "StringList.h"
#include "VelClasses.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A position outside the list, refused before anything changed.
class EStringListError : public std::out_of_range {
public:
  using std::out_of_range::out_of_range;
};

class THashStringList : public TStringList {
public:
  // HashSize: the fixed number of buckets of the index (at least 1 is used).
  explicit THashStringList(int HashSize);

  int Add(const std::u16string& S) override;
  int AddObject(const std::u16string& S, TObject* AObject) override;
  // Raises EStringListError for an Index outside the list, which then stays as it was.
  void Delete(int Index) override;
  // The position of the earliest-added item whose text equals S exactly (case and every unit count)
  // and that Remove has not hidden; -1 when none.
  int IndexOf(const std::u16string& S) const override;
  virtual bool Contains(const std::u16string& S) const;
  // Hides the earliest-added item of text S from IndexOf; the list's items are not touched.
  virtual void Remove(const std::u16string& S);
  // Empties the list and the index.
  void Clear();

  int HashSize() const { return fHashSize; }

private:
  using TBucket = std::vector<std::pair<std::u16string, int>>;  // key and position, oldest first
  TBucket& BucketOf(const std::u16string& S);
  const TBucket& BucketOf(const std::u16string& S) const;

  int fHashSize;
  std::vector<TBucket> fValueHash;
};

// A hashed string list whose own operations (Add, AddObject, Delete, IndexOf, Contains, Remove, Clear)
// each run under its lock. Reads of Count, Strings and Objects take no lock: a user reading them on
// one thread while another changes the list holds Lock ... UnLock around the reads.
class TSafeHashStringList : public THashStringList {
public:
  explicit TSafeHashStringList(int HashSize) : THashStringList(HashSize) {}

  int Add(const std::u16string& S) override;
  int AddObject(const std::u16string& S, TObject* AObject) override;
  void Delete(int Index) override;
  int IndexOf(const std::u16string& S) const override;
  bool Contains(const std::u16string& S) const override;
  void Remove(const std::u16string& S) override;
  void Clear();

  void Lock() const { fLockObj->Lock(); }
  void UnLock() const { fLockObj->UnLock(); }

private:
  // Owned; a re-entrant lock, so nested calls of one operation enter it again.
  std::unique_ptr<TVelLockableObject> fLockObj = std::make_unique<TVelLockableObject>();
};
