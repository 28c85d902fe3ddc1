// The viewer's shared-object classes: the re-entrant lock every shared object uses, a locked string
// list, byte and frame ring buffers carrying data between threads, and a frame-rate counter.
#pragma once

#include "Classes.h"
#include "StringList.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// One re-entrant lock. Every public operation of a descendant takes it itself; a caller that needs
// several operations to stay together holds Lock ... UnLock around them. Also usable with
// std::lock_guard / std::unique_lock.
class TVelLockableObject : public TObject {
public:
  TVelLockableObject() = default;
  // Waits until no other thread holds the lock.
  ~TVelLockableObject() override;
  TVelLockableObject(const TVelLockableObject&) = delete;
  TVelLockableObject& operator=(const TVelLockableObject&) = delete;

  void Lock();
  void UnLock();
  // True when the calling thread now holds the lock (also when it already did: one more UnLock is due).
  bool TryLock();
  // True while any thread holds the lock; a snapshot for diagnostics.
  bool Locked() const { return fLockCount.load(std::memory_order_relaxed) > 0; }

  void lock() { Lock(); }
  void unlock() { UnLock(); }
  bool try_lock() { return TryLock(); }

private:
  std::recursive_mutex fLock;
  std::atomic<int> fLockCount{0};
};

using TVelLockGuard = std::lock_guard<TVelLockableObject>;

// A string list whose operations each run under the object's lock (except Sort, CaseSensitive and Tag).
class TVelSafeStringList : public TVelLockableObject {
public:
  // Empty, unsorted, duplicates allowed, case-sensitive.
  TVelSafeStringList();
  ~TVelSafeStringList() override;

  // Out-of-range reads give an empty string / nullptr; out-of-range writes are ignored.
  std::u16string Strings(int Index);
  void SetStrings(int Index, const std::u16string& S);
  TObject* Objects(int Index);
  void SetObjects(int Index, TObject* Obj);
  int Count();
  bool CaseSensitive() const { return fStrList.CaseSensitive(); }
  void SetCaseSensitive(bool Value) { fStrList.SetCaseSensitive(Value); }
  std::u16string Text();
  void SetText(const std::u16string& Value);
  std::u16string DelimitedText();
  void SetDelimitedText(const std::u16string& Value);
  char16_t Delimiter();
  void SetDelimiter(char16_t Value);
  // False unless an Assign took over a sorted mode.
  bool Sorted();
  // True sorts once, shorter strings first, equal lengths ordinally (folding a-z unless case-sensitive);
  // later additions append at the end. Nothing when the inner list is in sorted mode.
  void SetSorted(bool Value);
  int Tag() const { return fTag; }
  void SetTag(int Value) { fTag = Value; }
  // Runs on the changing thread inside the lock, with the inner list as Sender.
  TNotifyEvent OnChange();
  void SetOnChange(TNotifyEvent Handler);

  // Takes this list's lock, then Src's.
  void Assign(TVelSafeStringList& Src);
  void Assign(const TStringList& Src);
  // False when Dst is nullptr.
  bool AssignTo(TStringList* Dst);

  int Add(const std::u16string& S);
  int AddObject(const std::u16string& S, TObject* AObject);
  int AddObject(TObject* AObject);
  bool InsertObject(int Index, const std::u16string& S, TObject* AObject);
  void Insert(int Index, const std::u16string& S);
  void Clear();
  bool Delete(int Index);
  void Exchange(int Index1, int Index2);
  bool Find(const std::u16string& S, int& Index);
  // The first string exactly equal to S (UTF-16 code units), whatever CaseSensitive says; -1 when none.
  // StartIndex is accepted for callers' convenience; the whole list is searched.
  int IndexOf(const std::u16string& S, int StartIndex = 0);
  int IndexOfObject(const TObject* Obj, int StartIndex = 0);
  std::u16string First();
  std::u16string Last();

  // False, list unchanged, when the file is missing or cannot be read.
  bool LoadFromFile(const std::u16string& FileName, const TEncoding* Encoding = nullptr);
  bool SaveToFile(const std::u16string& FileName, const TEncoding* Encoding = nullptr);
  // Stream form: with WriteSize a little-endian signed 64-bit byte count N, then N bytes of text as a
  // file holds it (the encoding's preamble, then each string and CR LF).
  bool SaveToStream(TStream& S, bool WriteSize);
  bool SaveToStream(TStream& S, const TEncoding* Encoding, bool WriteSize);
  // Reads the count and, when N > 0, the N bytes. False, list unchanged, when the stream is shorter
  // than either; True, list unchanged, when N <= 0.
  bool LoadFromStream(TStream& S, const TEncoding* Encoding = nullptr);

  // Compare given: sorts with it; else Smart: natural order; else the list's own order.
  // Takes no lock: callers sharing the list hold Lock ... UnLock around it.
  void Sort(bool Smart, const TStringListSortCompare& Compare = nullptr);

private:
  TStringList fStrList;
  int fTag = 0;
  TNotifyEvent fOnChange;
};

// Frames per second between two queries. With MultiThreaded, IncFrame may be called from any
// thread; Initialize and FPS belong to one thread.
class TVelFPS : public TObject {
public:
  using TTickSource = std::function<uint32_t()>;
  // TickSource replaces the system tick count (tests).
  explicit TVelFPS(bool MultiThreaded, TTickSource TickSource = nullptr);

  void Initialize();
  void IncFrame(int Value = 1);
  // Frames * 1000 / ms since the previous successful query, then the count restarts;
  // 0 and no restart when no time has passed.
  float FPS();
  int FrameCount() const { return fFrameCount.load(std::memory_order_relaxed); }
  bool MultiThreaded() const { return fMultiThreaded; }

private:
  uint32_t Now() const;
  std::atomic<int> fFrameCount{0};
  uint32_t fPrevTick = 0;
  const bool fMultiThreaded;
  TTickSource fTickSource;
};
