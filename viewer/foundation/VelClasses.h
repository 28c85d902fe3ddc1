// The viewer's shared-object classes: the re-entrant lock every shared object uses, a locked string
// list, byte and frame ring buffers carrying data between threads, and a frame-rate counter.
#pragma once

#include "Classes.h"
#include "StringList.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// A re-entrant lock that serves waiting threads in the order they asked. A thread that frees the
// lock and at once asks again (a drawing loop running late) queues behind those already waiting,
// where a plain mutex would let it win every time and starve them on a slow machine.
class TVelFairLock {
public:
  TVelFairLock() = default;
  TVelFairLock(const TVelFairLock&) = delete;
  TVelFairLock& operator=(const TVelFairLock&) = delete;

  void Lock();
  void UnLock();
  // True when the calling thread now holds the lock: it already did, or nobody held or waited for it.
  bool TryLock();
  // True while any thread holds the lock; a snapshot for diagnostics.
  bool Locked() const;
  // Threads blocked in Lock now; a snapshot.
  int Waiting() const;

  void lock() { Lock(); }
  void unlock() { UnLock(); }
  bool try_lock() { return TryLock(); }

private:
  mutable std::mutex fState;
  std::condition_variable fTurn;
  std::thread::id fOwner;
  int fDepth = 0;
  uint64_t fNextTicket = 0;   // handed to the next thread that asks
  uint64_t fServing = 0;      // the ticket whose thread may take the lock when it is free
};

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

// Header of a byte ring's memory block; the data bytes follow it.
struct TVelQueBuffer_Info {
  int64_t qbiCapacity;
};

// A byte ring of fixed capacity C: a producer writes byte runs, a consumer reads them in order.
// Every operation runs under the object's lock; copies run as four parallel blocks.
// Cursors and commit sizes never leave the data area or overrun unread bytes.
class TVelQueBuffer : public TVelLockableObject {
public:
  explicit TVelQueBuffer(int BuffSize);
  ~TVelQueBuffer() override;

  int BufferSize();
  // Reallocates a zeroed, empty buffer; 0 frees it. Negative or unchanged values do nothing.
  void SetBufferSize(int Value);
  int ReadCursor() const { return fReadCursor.load(std::memory_order_relaxed); }
  // Moves the read cursor, never past the write cursor; moving it back exposes older bytes again.
  void SetReadCursor(int Value);
  int WriteCursor() const { return fWriteCursor.load(std::memory_order_relaxed); }
  int ReadableSize();
  int EmptySize();
  // Contiguous bytes from PWBuffer to the end of the data area, free or not.
  int EmptySizeToEnd();
  // Meaningful while the caller holds the lock and the data does not move.
  uint8_t* PRBuffer();
  uint8_t* PWBuffer();
  uint8_t* PRootBuffer() const { return fPBuffer.load(std::memory_order_relaxed); }
  bool AutoGarbageFlush() const { return fAutoGarbageFlush.load(std::memory_order_relaxed); }
  void SetAutoGarbageFlush(bool Value) { fAutoGarbageFlush.store(Value, std::memory_order_relaxed); }
  int64_t WrittenSize() const { return fWrittenSize.load(std::memory_order_relaxed); }

  // False when unallocated; else empties the ring (zeroing its data when FillZero).
  bool Clear(bool FillZero);
  // Stores min(Size, EmptySize) bytes across the wrap; False only when unallocated, PSrc is nullptr
  // or Size is outside 0..BufferSize.
  bool Write(const void* PSrc, int Size);
  // The same from a stream, which must hold Size bytes; takes only what fits.
  bool Write(TStream* S, int Size);
  // Commits Size bytes the caller placed at PWBuffer. False, nothing changed, when they would pass the
  // end of the data area or the unread bytes.
  bool Write(int Size);
  // Copies min(Size, ReadableSize) bytes; ReadCursorHold keeps them in the ring (a peek).
  int Read(void* PDst, int Size, bool ReadCursorHold);
  // Discards min(FlushSize, ReadableSize) bytes; all of them when FlushSize is negative.
  void RFlush(int FlushSize);
  // Advances the write cursor over bytes already in place, at most EmptySize; negative does nothing.
  void WFlush(int FlushSize);
  // Moves unread bytes lying in one piece to the start; returns the old read cursor, or 0 when
  // nothing moved.
  int GarbageFlush();
  // Exchanges the cursors without the lock.
  void SwapCursorPosForTest();

private:
  int Capacity() const { return fCapacity; }
  int Readable() const;
  // Copies Size bytes into the ring at the write cursor, in two pieces across the end.
  template <typename CopyIn>
  void PutAtWriteCursor(int Size, CopyIn Copy);
  void AdvanceRead(int Count);

  std::unique_ptr<uint8_t[]> fPRealBuffer;  // header, then the data bytes
  std::atomic<uint8_t*> fPBuffer{nullptr};
  int fCapacity = 0;
  std::atomic<int> fReadCursor{0};
  std::atomic<int> fWriteCursor{0};
  bool fFull = false;  // the cursors meet with every byte unread
  std::atomic<bool> fAutoGarbageFlush{false};
  std::atomic<int64_t> fWrittenSize{0};
};

// Header of one frame slot; fBufferSize data bytes follow it.
struct TVelQueListBufferDataHeader {
  int32_t qlbdhWritten;  // all bits set while the slot holds an unread frame, 0 when free
  int32_t qlbdhSize;
  uint64_t qlbdhFrameNumber;
};

// A ring of BufferCount slots of BufferSize bytes, each holding one frame with its size and number.
class TVelQueListBuffer : public TVelLockableObject {
public:
  TVelQueListBuffer(int BuffSize, int BuffCount);
  ~TVelQueListBuffer() override;

  // False when NewSize is negative or unchanged; else every slot anew, empty, numbering from 0.
  bool ResetSize(int NewSize);
  void ResetFrameCount();
  // Stores a frame of Size bytes numbered FrameCount. When every slot is taken, WBuffLackThenFlush
  // drops the oldest frame; otherwise False.
  bool Write(const void* PSrc, int Size, bool WBuffLackThenFlush);
  // The same with min(Size, bytes left in S) bytes read from the stream.
  bool Write(TStream* S, int Size, bool WBuffLackThenFlush);
  // Takes the oldest frame: copies min(Size, its size) bytes and returns that count; 0 when none waits
  // or Size is outside 0..BufferSize.
  int Read(void* PDst, int Size, uint64_t* PFrameNum);
  int Read(TStream* S, int Size, uint64_t* PFrameNum);
  // Frees every slot; FrameCount stays.
  void Clear();
  // Releases up to Count unread frames, oldest first.
  void RFlush(int Count);
  // Marks up to Count free slots from the write slot as holding the frame a producer put there.
  void WFlush(int Count);

  int BufferSize() const { return fBufferSize.load(std::memory_order_relaxed); }
  int BufferCount() const { return fBufferCount; }
  int RBufferCount();
  int WBufferCount();
  uint8_t* PRBuffer();
  uint64_t RBufferFrameNumber();
  int RBufferSize();
  uint8_t* PWBuffer();
  int WBufferSize();
  // Values outside 0..BufferSize are ignored.
  void SetWBufferSize(int Value);
  uint64_t FrameCount() const { return fFrameCount.load(std::memory_order_relaxed); }

private:
  TVelQueListBufferDataHeader* Header(int Index) const;
  uint8_t* Data(int Index) const;
  bool HoldsFrame(int Index) const;
  void AllocateSlots(int Size);
  int Waiting() const;
  void ReleaseOldest();
  // Claims the write slot for a frame of Size bytes; nullptr when the ring is full.
  uint8_t* ClaimWriteSlot(int Size, bool WBuffLackThenFlush);
  // The slot at the read cursor for a read of up to Size bytes, or -1.
  int ReadableSlot(int Size) const;

  std::atomic<int> fBufferSize{0};
  const int fBufferCount;
  std::vector<std::unique_ptr<uint8_t[]>> fBufferList;
  int fRIndex = 0;
  int fWIndex = 0;
  std::atomic<uint64_t> fFrameCount{0};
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
