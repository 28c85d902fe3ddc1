/*
 * Implements the viewer's shared objects on one re-entrant lock. TVelLockableObject wraps a
 * recursive mutex, and the string list and both ring buffers take it through TVelLockGuard around
 * each public operation, so nested calls such as Last calling Strings re-enter it on the same
 * thread. TVelFairLock is a separate ticket lock that grants the lock in request order.
 * TVelQueBuffer keeps bytes between a read and a write cursor in one block, with a full flag that
 * tells a full ring from an empty one when the cursors meet. TVelQueListBuffer keeps whole frames
 * in fixed slots whose headers mark them written or free, and TVelFPS turns a frame count and a
 * tick difference into a rate.
 */
#include "VelClasses.h"

#include "Fnc.h"
#include "MoveFast.h"

#include <algorithm>
#include <cstring>
#include <vector>

// ---- TVelLockableObject -------------------------------------------------------------------------

TVelLockableObject::~TVelLockableObject() {
  // Wait for any holder to leave; a held mutex must not be destroyed.
  Lock();
  UnLock();
}

void TVelLockableObject::Lock() {
  fLock.lock();
  // The count only feeds Locked as a snapshot; the mutex itself orders the protected data, so
  // relaxed order is enough here.
  fLockCount.fetch_add(1, std::memory_order_relaxed);
}

void TVelLockableObject::UnLock() {
  // Done while the mutex is still held, once per level, so with nested holds the count reaches 0
  // only at the outermost UnLock.
  fLockCount.fetch_sub(1, std::memory_order_relaxed);
  fLock.unlock();
}

bool TVelLockableObject::TryLock() {
  if (!fLock.try_lock()) return false;
  fLockCount.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// ---- TVelFairLock -------------------------------------------------------------------------------

void TVelFairLock::Lock() {
  // fState guards the owner, depth and ticket fields, and fTurn waits on it, which needs a
  // unique_lock rather than a lock_guard.
  std::unique_lock<std::mutex> state(fState);
  const std::thread::id self = std::this_thread::get_id();
  // Re-entry by the owner only deepens the hold and takes no ticket, so a nested Lock never waits
  // on itself.
  if (fDepth > 0 && fOwner == self) {
    ++fDepth;
    return;
  }
  // Tickets are served in increasing order, which gives first-come order. Example: the holder has
  // ticket 5, A then takes 6 and B takes 7; when the holder unlocks, fServing becomes 6 and only
  // A's predicate is true.
  const uint64_t ticket = fNextTicket++;
  // The predicate is re-checked after every notify_all, so spurious wakeups and wakeups meant for
  // other tickets go back to waiting.
  fTurn.wait(state, [&] { return fServing == ticket && fDepth == 0; });
  fOwner = self;
  fDepth = 1;
}

void TVelFairLock::UnLock() {
  std::lock_guard<std::mutex> state(fState);
  if (fDepth == 0 || fOwner != std::this_thread::get_id())
    return;  // not held by this thread: nothing to give back
  // A nested hold only drops one level; the lock passes on when the outermost UnLock brings the
  // depth to 0.
  if (--fDepth > 0)
    return;
  fOwner = std::thread::id();
  // Advancing fServing hands the lock to the next ticket; notify_all wakes every waiter because
  // only the one holding the matching ticket may proceed, and a single notify could wake the wrong
  // thread.
  ++fServing;
  fTurn.notify_all();
}

bool TVelFairLock::TryLock() {
  std::lock_guard<std::mutex> state(fState);
  const std::thread::id self = std::this_thread::get_id();
  if (fDepth > 0 && fOwner == self) {
    ++fDepth;
    return true;
  }
  if (fDepth > 0 || fServing != fNextTicket)
    return false;  // held, or others are queued for it
  // Taking the ticket keeps the counters in step: the holder's ticket equals fServing, so UnLock's
  // increment serves whoever asked next.
  ++fNextTicket;
  fOwner = self;
  fDepth = 1;
  return true;
}

bool TVelFairLock::Locked() const {
  std::lock_guard<std::mutex> state(fState);
  return fDepth > 0;
}

int TVelFairLock::Waiting() const {
  std::lock_guard<std::mutex> state(fState);
  // Issued but unserved tickets, minus the holder's own. Example: serving 4, next ticket 7, lock
  // held: 7 - 4 - 1 = 2 threads blocked.
  return int(fNextTicket - fServing) - (fDepth > 0 ? 1 : 0);
}

// ---- TVelSafeStringList -------------------------------------------------------------------------

namespace {

// Largest piece LoadFromStream reads in one call, 1 MiB.
constexpr int64_t StreamChunk = 1048576;

bool ValidIndex(int Index, int Count) { return Index >= 0 && Index < Count; }

// Shorter strings first; equal lengths ordinally, folding a-z unless the list is case-sensitive.
int LengthThenTextCompare(TStringList& List, int Index1, int Index2) {
  const std::u16string& a = List.Strings(Index1);
  const std::u16string& b = List.Strings(Index2);
  // Length decides first. Example: "zz" sorts before "abc" whatever the letters.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return List.CaseSensitive() ? CompareStr(a, b) : CompareText(a, b);
}

}  // namespace

TVelSafeStringList::TVelSafeStringList() {
  // Sets the empty state the header promises: exact-case comparison and duplicates accepted.
  fStrList.SetCaseSensitive(true);
  fStrList.SetDuplicates(TDuplicates::dupAccept);
}

TVelSafeStringList::~TVelSafeStringList() {
  TVelLockGuard guard(*this);
  // Taking the lock first waits for any thread still inside an operation before the inner handler
  // is cleared.
  fStrList.OnChange = nullptr;
}

std::u16string TVelSafeStringList::Strings(int Index) {
  TVelLockGuard guard(*this);
  // A copy is returned under the lock, so the caller's string stays valid after other threads
  // change the list.
  return ValidIndex(Index, fStrList.Count()) ? fStrList.Strings(Index) : std::u16string();
}

void TVelSafeStringList::SetStrings(int Index, const std::u16string& S) {
  TVelLockGuard guard(*this);
  if (ValidIndex(Index, fStrList.Count())) fStrList.SetStrings(Index, S);
}

TObject* TVelSafeStringList::Objects(int Index) {
  TVelLockGuard guard(*this);
  return ValidIndex(Index, fStrList.Count()) ? fStrList.Objects(Index) : nullptr;
}

void TVelSafeStringList::SetObjects(int Index, TObject* Obj) {
  TVelLockGuard guard(*this);
  if (ValidIndex(Index, fStrList.Count())) fStrList.SetObjects(Index, Obj);
}

int TVelSafeStringList::Count() {
  TVelLockGuard guard(*this);
  return fStrList.Count();
}

std::u16string TVelSafeStringList::Text() {
  TVelLockGuard guard(*this);
  return fStrList.Text();
}

void TVelSafeStringList::SetText(const std::u16string& Value) {
  TVelLockGuard guard(*this);
  fStrList.SetText(Value);
}

std::u16string TVelSafeStringList::DelimitedText() {
  TVelLockGuard guard(*this);
  return fStrList.DelimitedText();
}

void TVelSafeStringList::SetDelimitedText(const std::u16string& Value) {
  TVelLockGuard guard(*this);
  fStrList.SetDelimitedText(Value);
}

char16_t TVelSafeStringList::Delimiter() {
  TVelLockGuard guard(*this);
  return fStrList.Delimiter();
}

void TVelSafeStringList::SetDelimiter(char16_t Value) {
  TVelLockGuard guard(*this);
  fStrList.SetDelimiter(Value);
}

bool TVelSafeStringList::Sorted() {
  TVelLockGuard guard(*this);
  return fStrList.Sorted();
}

void TVelSafeStringList::SetSorted(bool Value) {
  TVelLockGuard guard(*this);
  // Sorts once when asked; a false Value, or an inner list already in sorted mode, leaves the
  // order as it is.
  if (Value && !fStrList.Sorted()) fStrList.CustomSort(LengthThenTextCompare);
}

TNotifyEvent TVelSafeStringList::OnChange() {
  TVelLockGuard guard(*this);
  return fOnChange;
}

void TVelSafeStringList::SetOnChange(TNotifyEvent Handler) {
  TVelLockGuard guard(*this);
  // fOnChange keeps a copy for the getter, while the inner list, which raises the event, receives
  // the handler itself.
  fOnChange = Handler;
  fStrList.OnChange = std::move(Handler);
}

void TVelSafeStringList::Assign(TVelSafeStringList& Src) {
  TVelLockGuard guard(*this);
  // Src is locked as well, because its inner list is read directly rather than through its own
  // locking accessors.
  TVelLockGuard srcGuard(Src);
  fStrList.Assign(Src.fStrList);
}

void TVelSafeStringList::Assign(const TStringList& Src) {
  TVelLockGuard guard(*this);
  fStrList.Assign(Src);
}

bool TVelSafeStringList::AssignTo(TStringList* Dst) {
  // Checked before locking, so a null target returns at once.
  if (!Dst) return false;
  TVelLockGuard guard(*this);
  Dst->Assign(fStrList);
  return true;
}

int TVelSafeStringList::Add(const std::u16string& S) { return AddObject(S, nullptr); }

int TVelSafeStringList::AddObject(const std::u16string& S, TObject* AObject) {
  TVelLockGuard guard(*this);
  return fStrList.AddObject(S, AObject);
}

int TVelSafeStringList::AddObject(TObject* AObject) { return AddObject(std::u16string(), AObject); }

bool TVelSafeStringList::InsertObject(int Index, const std::u16string& S, TObject* AObject) {
  TVelLockGuard guard(*this);
  return fStrList.InsertObject(Index, S, AObject);
}

void TVelSafeStringList::Insert(int Index, const std::u16string& S) { InsertObject(Index, S, nullptr); }

void TVelSafeStringList::Clear() {
  TVelLockGuard guard(*this);
  fStrList.Clear();
}

bool TVelSafeStringList::Delete(int Index) {
  TVelLockGuard guard(*this);
  if (!ValidIndex(Index, fStrList.Count())) return false;
  fStrList.Delete(Index);
  return true;
}

void TVelSafeStringList::Exchange(int Index1, int Index2) {
  TVelLockGuard guard(*this);
  fStrList.Exchange(Index1, Index2);
}

bool TVelSafeStringList::Find(const std::u16string& S, int& Index) {
  TVelLockGuard guard(*this);
  return fStrList.Find(S, Index);
}

int TVelSafeStringList::IndexOf(const std::u16string& S, int /*StartIndex*/) {
  TVelLockGuard guard(*this);
  // The inner search may match by its own comparison, so a hit counts only when exactly equal;
  // otherwise the whole list is scanned. Example: case-insensitive ["ABC","abc"], S "abc": the
  // inner hit 0 fails the check and the scan returns 1.
  const int hit = fStrList.IndexOf(S);
  if (hit < 0) return -1;
  if (fStrList.Strings(hit) == S) return hit;
  for (int i = 0; i < fStrList.Count(); ++i)
    if (fStrList.Strings(i) == S) return i;
  return -1;
}

int TVelSafeStringList::IndexOfObject(const TObject* Obj, int /*StartIndex*/) {
  TVelLockGuard guard(*this);
  return fStrList.IndexOfObject(Obj);
}

// On an empty list Strings' range check turns index 0 into an empty string.
std::u16string TVelSafeStringList::First() { return Strings(0); }

std::u16string TVelSafeStringList::Last() {
  TVelLockGuard guard(*this);
  // The lock keeps the count and the read on the same list; Strings re-enters it on this thread.
  // An empty list gives index -1 and so an empty string.
  return Strings(fStrList.Count() - 1);
}

bool TVelSafeStringList::LoadFromFile(const std::u16string& FileName, const TEncoding* Encoding) {
  if (!FileExists(FileName)) return false;
  // The file is read before the lock is taken, so a slow read does not block other users; the list
  // changes only once every byte is in.
  std::unique_ptr<TFileStream> f = TFileStream::Open(FileName, TFileMode::fmOpenRead);
  if (!f) return false;
  // Sized from the bytes left in the stream; a failed read returns False with the list unchanged.
  std::vector<uint8_t> bytes(static_cast<size_t>(f->Remaining()));
  if (!f->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()))) return false;
  TVelLockGuard guard(*this);
  fStrList.SetTextBytes(bytes.data(), bytes.size(), Encoding);
  return true;
}

bool TVelSafeStringList::SaveToFile(const std::u16string& FileName, const TEncoding* Encoding) {
  TVelLockGuard guard(*this);
  return fStrList.SaveToFile(FileName, Encoding);
}

bool TVelSafeStringList::SaveToStream(TStream& S, bool WriteSize) { return SaveToStream(S, nullptr, WriteSize); }

bool TVelSafeStringList::SaveToStream(TStream& S, const TEncoding* Encoding, bool WriteSize) {
  TVelLockGuard guard(*this);
  const std::vector<uint8_t> bytes = fStrList.GetTextBytes(Encoding);
  uint8_t count[8];
  const uint64_t n = bytes.size();
  // Little-endian: byte i holds bits 8i to 8i+7. Example: 300 bytes is written as 2C 01 00 00 00
  // 00 00 00.
  for (int i = 0; i < 8; ++i) count[i] = static_cast<uint8_t>(n >> (8 * i));
  if (WriteSize && !S.WriteBuffer(count, sizeof count)) return false;
  // LoadFromStream always reads the count first, so only streams written with WriteSize suit it.
  return S.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool TVelSafeStringList::LoadFromStream(TStream& S, const TEncoding* Encoding) {
  TVelLockGuard guard(*this);
  uint8_t count[8];
  if (!S.ReadBuffer(count, sizeof count)) return false;
  uint64_t raw = 0;
  for (int i = 0; i < 8; ++i) raw |= static_cast<uint64_t>(count[i]) << (8 * i);
  // Read as signed: counts of 2^63 and above become negative and, like zero, return True with the
  // list left as it was.
  const int64_t n = static_cast<int64_t>(raw);
  if (n <= 0) return true;
  // The count comes from outside: check it against what the stream holds before allocating.
  if (n > S.Remaining()) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  // Read in StreamChunk pieces; any failed piece returns False before the list is touched.
  for (int64_t done = 0; done < n;) {
    const int64_t chunk = std::min(StreamChunk, n - done);
    if (!S.ReadBuffer(bytes.data() + done, chunk)) return false;
    done += chunk;
  }
  fStrList.SetTextBytes(bytes.data(), bytes.size(), Encoding);
  return true;
}

void TVelSafeStringList::Sort(bool Smart, const TStringListSortCompare& Compare) {
  // Exactly one sort runs: a given Compare wins over Smart.
  if (Compare) fStrList.CustomSort(Compare);
  else if (Smart) fStrList.CustomSort(NaturalCompare);
  else fStrList.Sort();
}

// ---- TVelQueBuffer ------------------------------------------------------------------------------

namespace {

// Block count passed to MoveThreading for every copy in both ring buffers.
constexpr int CopyBlocks = 4;

}  // namespace

TVelQueBuffer::TVelQueBuffer(int BuffSize) { SetBufferSize(BuffSize); }

TVelQueBuffer::~TVelQueBuffer() {
  TVelLockGuard guard(*this);
  fPBuffer = nullptr;
  fPRealBuffer.reset();
}

int TVelQueBuffer::BufferSize() {
  TVelLockGuard guard(*this);
  return fCapacity;
}

void TVelQueBuffer::SetBufferSize(int Value) {
  if (Value < 0) return;
  TVelLockGuard guard(*this);
  if (Value == fCapacity) return;
  fPBuffer = nullptr;
  fPRealBuffer.reset();
  fCapacity = 0;
  if (Value > 0) {
    // One allocation holds the info header and then Value zeroed data bytes; fPBuffer points just
    // past the header.
    fPRealBuffer.reset(new uint8_t[sizeof(TVelQueBuffer_Info) + static_cast<size_t>(Value)]());
    reinterpret_cast<TVelQueBuffer_Info*>(fPRealBuffer.get())->qbiCapacity = Value;
    fPBuffer = fPRealBuffer.get() + sizeof(TVelQueBuffer_Info);
    fCapacity = Value;
  }
  // Any resize discards the content: cursors, full flag and written total restart.
  fReadCursor = 0;
  fWriteCursor = 0;
  fFull = false;
  fWrittenSize = 0;
}

// No lock of its own: every caller already holds it. Example: capacity 10, r 7, w 3: the data
// wraps, 10 - 7 + 3 = 6 bytes. Equal cursors are ambiguous, so fFull chooses between 10 and 0.
int TVelQueBuffer::Readable() const {
  const int r = fReadCursor, w = fWriteCursor;
  if (fCapacity == 0) return 0;
  if (r < w) return w - r;
  if (w < r) return fCapacity - r + w;
  return fFull ? fCapacity : 0;
}

void TVelQueBuffer::SetReadCursor(int Value) {
  TVelLockGuard guard(*this);
  if (fCapacity == 0 || Value < 0) return;  // a negative cursor would point before the data
  const int r = fReadCursor, w = fWriteCursor;
  // When r <= w the target is clamped to w. When the data wraps, it is clamped to capacity + w and
  // taken modulo capacity. Example: capacity 10, r 7, w 3, Value 12: min(12, 13) = 12, and 12 % 10
  // = 2.
  const int moved = r <= w ? std::min(Value, w) : static_cast<int>(std::min<int64_t>(Value, int64_t{fCapacity} + w) % fCapacity);
  if (moved == r) return;
  fReadCursor = moved;
  // A moved read cursor means the ring no longer holds a full unread capacity, so equal cursors
  // afterwards read as empty.
  fFull = false;
}

int TVelQueBuffer::ReadableSize() {
  TVelLockGuard guard(*this);
  return Readable();
}

int TVelQueBuffer::EmptySize() {
  TVelLockGuard guard(*this);
  return fCapacity - Readable();
}

int TVelQueBuffer::EmptySizeToEnd() {
  TVelLockGuard guard(*this);
  // Counted from the write cursor alone, so when the data wraps it includes unread bytes ahead of
  // it.
  return fCapacity - fWriteCursor;
}

uint8_t* TVelQueBuffer::PRBuffer() {
  TVelLockGuard guard(*this);
  return fCapacity ? fPBuffer.load() + fReadCursor : nullptr;
}

uint8_t* TVelQueBuffer::PWBuffer() {
  TVelLockGuard guard(*this);
  return fCapacity ? fPBuffer.load() + fWriteCursor : nullptr;
}

bool TVelQueBuffer::Clear(bool FillZero) {
  TVelLockGuard guard(*this);
  if (fCapacity == 0) return false;
  fReadCursor = 0;
  fWriteCursor = 0;
  fFull = false;
  fWrittenSize = 0;
  if (FillZero) std::memset(fPBuffer.load(), 0, static_cast<size_t>(fCapacity));
  return true;
}

template <typename CopyIn>
void TVelQueBuffer::PutAtWriteCursor(int Size, CopyIn Copy) {
  const int w = fWriteCursor;
  // Example: capacity 10, w 8, Size 5: 2 bytes go to 8..9, 3 to 0..2, and w becomes 3.
  const int first = std::min(Size, fCapacity - w);
  // A failing copy returns before the cursor or the written total moves, so a partly copied run is
  // never committed.
  if (!Copy(0, fPBuffer.load() + w, first)) return;
  if (Size > first && !Copy(first, fPBuffer.load(), Size - first)) return;
  fWriteCursor = (w + Size) % fCapacity;
  // Cursors meeting after a nonzero write mean every byte is unread, which Readable reads from
  // fFull.
  if (Size > 0 && fWriteCursor == fReadCursor) fFull = true;
  fWrittenSize += Size;
}

bool TVelQueBuffer::Write(const void* PSrc, int Size) {
  if (!PSrc || !PRootBuffer()) return false;
  TVelLockGuard guard(*this);
  if (fCapacity == 0 || Size < 0 || Size > fCapacity) return false;
  // With auto flush, a run that would wrap first moves the unread bytes to the start so the run
  // lands in one piece; GarbageFlush re-enters the held lock.
  if (AutoGarbageFlush() && fCapacity - fWriteCursor < Size) GarbageFlush();
  const auto* src = static_cast<const uint8_t*>(PSrc);
  // Bytes beyond EmptySize are dropped and True is still returned.
  PutAtWriteCursor(std::min(Size, fCapacity - Readable()), [&](int Offset, uint8_t* Dst, int Count) {
    MoveThreading(src + Offset, Dst, static_cast<uint64_t>(Count), CopyBlocks);
    return true;
  });
  return true;
}

bool TVelQueBuffer::Write(TStream* S, int Size) {
  if (!S || !PRootBuffer() || S->Remaining() < Size) return false;
  TVelLockGuard guard(*this);
  if (fCapacity == 0 || Size < 0 || Size > fCapacity) return false;
  if (AutoGarbageFlush() && fCapacity - fWriteCursor < Size) GarbageFlush();
  // Like the pointer form, only what fits is taken: unread bytes are never overwritten.
  const int n = std::min(Size, fCapacity - Readable());
  const int64_t before = WrittenSize();
  PutAtWriteCursor(n, [&](int, uint8_t* Dst, int Count) { return S->ReadBuffer(Dst, Count); });
  // True only when the written total grew by exactly n, that is, every stream read succeeded; n of
  // 0 gives True.
  return WrittenSize() - before == n;
}

bool TVelQueBuffer::Write(int Size) {
  if (!PRootBuffer()) return false;
  TVelLockGuard guard(*this);
  if (fCapacity == 0) return false;
  // The committed bytes must lie between the write cursor, the end of the data and the unread bytes.
  if (Size < 0 || Size > fCapacity - fWriteCursor || Size > fCapacity - Readable()) return false;
  // The copy step always succeeds, so only the cursor, full flag and written total move.
  PutAtWriteCursor(Size, [](int, uint8_t*, int) { return true; });
  return true;
}

void TVelQueBuffer::AdvanceRead(int Count) {
  if (Count <= 0) return;
  // Callers hold the lock, have checked capacity, and pass at most Readable bytes, so the read
  // cursor never passes the write cursor.
  fReadCursor = (fReadCursor + Count) % fCapacity;
  fFull = false;
}

int TVelQueBuffer::Read(void* PDst, int Size, bool ReadCursorHold) {
  if (!PDst || !PRootBuffer() || Size <= 0) return 0;
  TVelLockGuard guard(*this);
  if (fCapacity == 0) return 0;
  const int n = std::min(Size, Readable());
  const int r = fReadCursor;
  // The first piece runs to the end of the data area; any rest is copied from offset 0.
  const int first = std::min(n, fCapacity - r);
  auto* dst = static_cast<uint8_t*>(PDst);
  MoveThreading(fPBuffer.load() + r, dst, static_cast<uint64_t>(first), CopyBlocks);
  if (n > first) MoveThreading(fPBuffer.load(), dst + first, static_cast<uint64_t>(n - first), CopyBlocks);
  // With ReadCursorHold the cursor stays, so the same bytes are read again next time.
  if (!ReadCursorHold) AdvanceRead(n);
  return n;
}

void TVelQueBuffer::RFlush(int FlushSize) {
  TVelLockGuard guard(*this);
  if (fCapacity == 0) return;
  // A negative FlushSize discards every unread byte.
  AdvanceRead(FlushSize < 0 ? Readable() : std::min(FlushSize, Readable()));
}

void TVelQueBuffer::WFlush(int FlushSize) {
  TVelLockGuard guard(*this);
  if (fCapacity == 0 || FlushSize < 0) return;
  const int n = std::min(FlushSize, fCapacity - Readable());
  fWriteCursor = (fWriteCursor + n) % fCapacity;
  // Same full rule as a write: cursors meeting after a nonzero advance mean every byte is unread.
  if (n > 0 && fWriteCursor == fReadCursor) fFull = true;
}

int TVelQueBuffer::GarbageFlush() {
  TVelLockGuard guard(*this);
  const int r = fReadCursor, w = fWriteCursor;
  // Only one unbroken run r..w is moved: r of 0 gains nothing, and r > w or fFull mean the data
  // wraps. Example: r 6, w 9: 3 bytes move to 0..2, w becomes 3, and 6 is returned.
  if (fCapacity == 0 || r == 0 || r > w || fFull) return 0;
  MoveFast(fPBuffer.load() + r, fPBuffer.load(), w - r);  // overlapping: one overlap-safe move
  fWriteCursor = w - r;
  fReadCursor = 0;
  return r;
}

void TVelQueBuffer::SwapCursorPosForTest() {
  // Not under the lock, and fFull is left as it was.
  const int r = fReadCursor.exchange(fWriteCursor.load());
  fWriteCursor = r;
}

// ---- TVelQueListBuffer --------------------------------------------------------------------------

namespace {

// HoldsFrame treats any nonzero value as written.
constexpr int32_t SlotWritten = -1;  // all bits set

}  // namespace

// A negative count becomes 0, giving a ring with no slots.
TVelQueListBuffer::TVelQueListBuffer(int BuffSize, int BuffCount) : fBufferCount(std::max(BuffCount, 0)) {
  TVelLockGuard guard(*this);
  AllocateSlots(BuffSize);
}

TVelQueListBuffer::~TVelQueListBuffer() {
  TVelLockGuard guard(*this);
  fBufferList.clear();
}

void TVelQueListBuffer::AllocateSlots(int Size) {
  fBufferList.clear();
  fBufferSize = Size;
  // A negative size allocates no slots, so every operation then sees an empty ring.
  if (Size >= 0)
    for (int i = 0; i < fBufferCount; ++i)
      fBufferList.emplace_back(new uint8_t[sizeof(TVelQueListBufferDataHeader) + static_cast<size_t>(Size)]());
  fRIndex = 0;
  fWIndex = 0;
  fFrameCount = 0;
}

TVelQueListBufferDataHeader* TVelQueListBuffer::Header(int Index) const {
  return reinterpret_cast<TVelQueListBufferDataHeader*>(fBufferList[static_cast<size_t>(Index)].get());
}

uint8_t* TVelQueListBuffer::Data(int Index) const {
  return fBufferList[static_cast<size_t>(Index)].get() + sizeof(TVelQueListBufferDataHeader);
}

bool TVelQueListBuffer::HoldsFrame(int Index) const { return Header(Index)->qlbdhWritten != 0; }

int TVelQueListBuffer::Waiting() const {
  const int k = static_cast<int>(fBufferList.size());
  if (k == 0) return 0;
  // Equal indices mean full or empty; the read slot's written flag decides.
  if (fWIndex == fRIndex) return HoldsFrame(fRIndex) ? k : 0;
  // Example: 4 slots, r 3, w 1: ((1 - 3) % 4 + 4) % 4 = 2 frames waiting.
  return ((fWIndex - fRIndex) % k + k) % k;
}

bool TVelQueListBuffer::ResetSize(int NewSize) {
  TVelLockGuard guard(*this);
  // An unchanged size is refused so existing frames survive; any change drops them all.
  if (NewSize < 0 || NewSize == BufferSize()) return false;
  AllocateSlots(NewSize);
  return true;
}

void TVelQueListBuffer::ResetFrameCount() {
  TVelLockGuard guard(*this);
  fFrameCount = 0;
}

// Callers make sure a frame waits. The slot is marked free and the read index wraps on; the frame
// number stays in the header.
void TVelQueListBuffer::ReleaseOldest() {
  TVelQueListBufferDataHeader* h = Header(fRIndex);
  h->qlbdhWritten = 0;
  h->qlbdhSize = 0;
  fRIndex = (fRIndex + 1) % static_cast<int>(fBufferList.size());
}

uint8_t* TVelQueListBuffer::ClaimWriteSlot(int Size, bool WBuffLackThenFlush) {
  const int k = static_cast<int>(fBufferList.size());
  if (k == 0 || Size < 0 || Size > BufferSize()) return nullptr;
  // With WBuffLackThenFlush a full ring drops its oldest frame to make room; without it the write
  // fails.
  if (Waiting() == k && WBuffLackThenFlush) ReleaseOldest();
  if (Waiting() == k) return nullptr;
  TVelQueListBufferDataHeader* h = Header(fWIndex);
  h->qlbdhWritten = SlotWritten;
  h->qlbdhSize = Size;
  // Each claimed slot takes the next number, so a reader can spot frames dropped in between.
  h->qlbdhFrameNumber = fFrameCount.fetch_add(1);
  uint8_t* data = Data(fWIndex);
  fWIndex = (fWIndex + 1) % k;
  return data;
}

bool TVelQueListBuffer::Write(const void* PSrc, int Size, bool WBuffLackThenFlush) {
  if (!PSrc) return false;
  TVelLockGuard guard(*this);  // the slot size is read and checked under the lock
  uint8_t* slot = ClaimWriteSlot(Size, WBuffLackThenFlush);
  if (!slot) return false;
  // The slot is already marked written, but the lock is held through the copy, so no reader sees
  // it half filled.
  MoveThreading(PSrc, slot, static_cast<uint64_t>(Size), CopyBlocks);
  return true;
}

bool TVelQueListBuffer::Write(TStream* S, int Size, bool WBuffLackThenFlush) {
  if (!S) return false;
  TVelLockGuard guard(*this);
  if (Size < 0 || Size > BufferSize()) return false;
  // The stored frame is cut to what the stream still holds.
  const int n = static_cast<int>(std::min<int64_t>(Size, S->Remaining()));
  uint8_t* slot = ClaimWriteSlot(n, WBuffLackThenFlush);
  return slot && S->ReadBuffer(slot, n);
}

int TVelQueListBuffer::ReadableSlot(int Size) const {
  // Size is checked against the slot size before the read slot's written flag.
  if (fBufferList.empty() || Size < 0 || Size > BufferSize() || !HoldsFrame(fRIndex)) return -1;
  return fRIndex;
}

int TVelQueListBuffer::Read(void* PDst, int Size, uint64_t* PFrameNum) {
  if (!PDst) return 0;
  TVelLockGuard guard(*this);
  const int slot = ReadableSlot(Size);
  if (slot < 0) return 0;
  // Example: frame of 300 bytes, Size 100: 100 bytes are copied and the whole frame is released
  // with the rest.
  const int n = std::min(Size, Header(slot)->qlbdhSize);
  MoveThreading(Data(slot), PDst, static_cast<uint64_t>(n), CopyBlocks);
  if (PFrameNum) *PFrameNum = Header(slot)->qlbdhFrameNumber;
  ReleaseOldest();
  return n;
}

int TVelQueListBuffer::Read(TStream* S, int Size, uint64_t* PFrameNum) {
  if (!S) return 0;
  TVelLockGuard guard(*this);
  const int slot = ReadableSlot(Size);
  if (slot < 0) return 0;
  const int n = std::min(Size, Header(slot)->qlbdhSize);
  // On a failed stream write the frame stays for the next read.
  if (!S->WriteBuffer(Data(slot), n)) return 0;
  if (PFrameNum) *PFrameNum = Header(slot)->qlbdhFrameNumber;
  ReleaseOldest();
  return n;
}

void TVelQueListBuffer::Clear() {
  TVelLockGuard guard(*this);
  for (size_t i = 0; i < fBufferList.size(); ++i) {
    Header(static_cast<int>(i))->qlbdhWritten = 0;
    Header(static_cast<int>(i))->qlbdhSize = 0;
  }
  // fFrameCount is untouched, so numbering continues after Clear.
  fRIndex = 0;
  fWIndex = 0;
}

void TVelQueListBuffer::RFlush(int Count) {
  TVelLockGuard guard(*this);
  // Stops early once no frame waits.
  for (int i = 0; i < Count && Waiting() > 0; ++i) ReleaseOldest();
}

void TVelQueListBuffer::WFlush(int Count) {
  TVelLockGuard guard(*this);
  const int k = static_cast<int>(fBufferList.size());
  // Stops at the first slot already holding a frame, so unread frames are never overwritten; frame
  // number and size are not set here, so SetWBufferSize comes first.
  for (int i = 0; i < Count && k > 0 && !HoldsFrame(fWIndex); ++i) {
    Header(fWIndex)->qlbdhWritten = SlotWritten;
    fWIndex = (fWIndex + 1) % k;
  }
}

int TVelQueListBuffer::RBufferCount() {
  TVelLockGuard guard(*this);
  return Waiting();
}

int TVelQueListBuffer::WBufferCount() {
  TVelLockGuard guard(*this);
  // Free slots: the slot count minus waiting frames.
  return static_cast<int>(fBufferList.size()) - Waiting();
}

uint8_t* TVelQueListBuffer::PRBuffer() {
  TVelLockGuard guard(*this);
  // nullptr when no frame waits, so callers need no separate check.
  return (!fBufferList.empty() && HoldsFrame(fRIndex)) ? Data(fRIndex) : nullptr;
}

uint64_t TVelQueListBuffer::RBufferFrameNumber() {
  TVelLockGuard guard(*this);
  return fBufferList.empty() ? 0 : Header(fRIndex)->qlbdhFrameNumber;
}

int TVelQueListBuffer::RBufferSize() {
  TVelLockGuard guard(*this);
  return fBufferList.empty() ? 0 : Header(fRIndex)->qlbdhSize;
}

uint8_t* TVelQueListBuffer::PWBuffer() {
  TVelLockGuard guard(*this);
  // Returned even when that slot still holds an unread frame; WBufferCount tells whether one is
  // free.
  return fBufferList.empty() ? nullptr : Data(fWIndex);
}

int TVelQueListBuffer::WBufferSize() {
  TVelLockGuard guard(*this);
  return fBufferList.empty() ? 0 : Header(fWIndex)->qlbdhSize;
}

void TVelQueListBuffer::SetWBufferSize(int Value) {
  TVelLockGuard guard(*this);
  // A size beyond the slot would let a later read copy past its end.
  if (fBufferList.empty() || Value < 0 || Value > BufferSize()) return;
  Header(fWIndex)->qlbdhSize = Value;
}

// ---- TVelFPS ------------------------------------------------------------------------------------

TVelFPS::TVelFPS(bool MultiThreaded, TTickSource TickSource)
    : fMultiThreaded(MultiThreaded), fTickSource(std::move(TickSource)) {
  Initialize();
}

// A supplied tick source wins over the system tick count.
uint32_t TVelFPS::Now() const { return fTickSource ? fTickSource() : TickCount(); }

void TVelFPS::Initialize() {
  // Restarts the count and the time base together.
  fFrameCount.exchange(0);
  fPrevTick = Now();
}

void TVelFPS::IncFrame(int Value) { fFrameCount.fetch_add(Value); }

float TVelFPS::FPS() {
  const uint32_t now = Now();
  // A zero or negative difference returns 0 without touching the count, so frames keep adding up
  // for the next query.
  const int32_t elapsed = static_cast<int32_t>(TickDiff(now, fPrevTick));
  if (elapsed <= 0) return 0.0f;
  // exchange takes and resets the count in one step, so frames added by IncFrame on another thread
  // are not lost.
  const int frames = fFrameCount.exchange(0);
  fPrevTick = now;
  // Worked in double. Example: 120 frames over 2000 ms: 120 * 1000 / 2000 = 60.
  return static_cast<float>(frames * 1000.0 / elapsed);
}
