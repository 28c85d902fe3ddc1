#include "VelClasses.h"

#include "Fnc.h"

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
  fLockCount.fetch_add(1, std::memory_order_relaxed);
}

void TVelLockableObject::UnLock() {
  fLockCount.fetch_sub(1, std::memory_order_relaxed);
  fLock.unlock();
}

bool TVelLockableObject::TryLock() {
  if (!fLock.try_lock()) return false;
  fLockCount.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// ---- TVelSafeStringList -------------------------------------------------------------------------

namespace {

constexpr int64_t StreamChunk = 1048576;

bool ValidIndex(int Index, int Count) { return Index >= 0 && Index < Count; }

// Shorter strings first; equal lengths ordinally, folding a-z unless the list is case-sensitive.
int LengthThenTextCompare(TStringList& List, int Index1, int Index2) {
  const std::u16string& a = List.Strings(Index1);
  const std::u16string& b = List.Strings(Index2);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return List.CaseSensitive() ? CompareStr(a, b) : CompareText(a, b);
}

}  // namespace

TVelSafeStringList::TVelSafeStringList() {
  fStrList.SetCaseSensitive(true);
  fStrList.SetDuplicates(TDuplicates::dupAccept);
}

TVelSafeStringList::~TVelSafeStringList() {
  TVelLockGuard guard(*this);
  fStrList.OnChange = nullptr;
}

std::u16string TVelSafeStringList::Strings(int Index) {
  TVelLockGuard guard(*this);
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
  if (Value && !fStrList.Sorted()) fStrList.CustomSort(LengthThenTextCompare);
}

TNotifyEvent TVelSafeStringList::OnChange() {
  TVelLockGuard guard(*this);
  return fOnChange;
}

void TVelSafeStringList::SetOnChange(TNotifyEvent Handler) {
  TVelLockGuard guard(*this);
  fOnChange = Handler;
  fStrList.OnChange = std::move(Handler);
}

void TVelSafeStringList::Assign(TVelSafeStringList& Src) {
  TVelLockGuard guard(*this);
  TVelLockGuard srcGuard(Src);
  fStrList.Assign(Src.fStrList);
}

void TVelSafeStringList::Assign(const TStringList& Src) {
  TVelLockGuard guard(*this);
  fStrList.Assign(Src);
}

bool TVelSafeStringList::AssignTo(TStringList* Dst) {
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

std::u16string TVelSafeStringList::First() { return Strings(0); }

std::u16string TVelSafeStringList::Last() {
  TVelLockGuard guard(*this);
  return Strings(fStrList.Count() - 1);
}

bool TVelSafeStringList::LoadFromFile(const std::u16string& FileName, const TEncoding* Encoding) {
  if (!FileExists(FileName)) return false;
  std::unique_ptr<TFileStream> f = TFileStream::Open(FileName, TFileMode::fmOpenRead);
  if (!f) return false;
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
  for (int i = 0; i < 8; ++i) count[i] = static_cast<uint8_t>(n >> (8 * i));
  if (WriteSize && !S.WriteBuffer(count, sizeof count)) return false;
  return S.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool TVelSafeStringList::LoadFromStream(TStream& S, const TEncoding* Encoding) {
  TVelLockGuard guard(*this);
  uint8_t count[8];
  if (!S.ReadBuffer(count, sizeof count)) return false;
  uint64_t raw = 0;
  for (int i = 0; i < 8; ++i) raw |= static_cast<uint64_t>(count[i]) << (8 * i);
  const int64_t n = static_cast<int64_t>(raw);
  if (n <= 0) return true;
  // The count comes from outside: check it against what the stream holds before allocating.
  if (n > S.Remaining()) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  for (int64_t done = 0; done < n;) {
    const int64_t chunk = std::min(StreamChunk, n - done);
    if (!S.ReadBuffer(bytes.data() + done, chunk)) return false;
    done += chunk;
  }
  fStrList.SetTextBytes(bytes.data(), bytes.size(), Encoding);
  return true;
}

void TVelSafeStringList::Sort(bool Smart, const TStringListSortCompare& Compare) {
  if (Compare) fStrList.CustomSort(Compare);
  else if (Smart) fStrList.CustomSort(NaturalCompare);
  else fStrList.Sort();
}

// ---- TVelFPS ------------------------------------------------------------------------------------

TVelFPS::TVelFPS(bool MultiThreaded, TTickSource TickSource)
    : fMultiThreaded(MultiThreaded), fTickSource(std::move(TickSource)) {
  Initialize();
}

uint32_t TVelFPS::Now() const { return fTickSource ? fTickSource() : TickCount(); }

void TVelFPS::Initialize() {
  fFrameCount.exchange(0);
  fPrevTick = Now();
}

void TVelFPS::IncFrame(int Value) { fFrameCount.fetch_add(Value); }

float TVelFPS::FPS() {
  const uint32_t now = Now();
  const int32_t elapsed = static_cast<int32_t>(TickDiff(now, fPrevTick));
  if (elapsed <= 0) return 0.0f;
  const int frames = fFrameCount.exchange(0);
  fPrevTick = now;
  return static_cast<float>(frames * 1000.0 / elapsed);
}
