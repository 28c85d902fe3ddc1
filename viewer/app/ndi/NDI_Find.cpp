/*
 * Keeps the network's NDI sources as a sorted list of "name<TAB>url" lines. Find reads the runtime
 * finder's current sources under the search lock, then swaps them into the locked string list and
 * sorts them with CompareFoundSources; the getters read lines back by index under the list's lock.
 * SetAutoFind drives Find from a timer through FindTimerTimer. Find creates the runtime finder
 * lazily and makes a new one when AllowLocal changes, and Finalize destroys it. One shared finder
 * lives behind a mutex: it is made on first request and finalised at shut-down.
 */
#include "NDI_Find.h"

#include "Fnc.h"
#include "TextEncoding.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int FindTimerInterval = 1000;
// The wait of each timer search, kept below the 1000 ms timer interval.
constexpr int TimerSearchTimeout = 750;
// Sources whose name contains this text are left out unless AllowRemoteConnection is on.
constexpr const char* RemoteConnectionMark = "Remote Connection";

// Without a tab, find gives npos and substr keeps the whole line as the name.
std::u16string NameOfLine(const std::u16string& Line) { return Line.substr(0, Line.find(u'\t')); }

bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

// The run of digits or of other characters that starts at From.
std::u16string RunAt(const std::u16string& S, size_t From) {
  // From must be inside S. The run goes on while each character is a digit exactly when S[From] is
  // one, so "CAM12x" from 3 gives "12".
  size_t to = From;
  while (to < S.size() && IsDigit(S[to]) == IsDigit(S[From])) ++to;
  return S.substr(From, to - From);
}

// Two runs of digits by the numbers they spell, of any length: leading zeros aside, the longer is larger.
int CompareNumbers(const std::u16string& A, const std::u16string& B) {
  // An all-zero run gets za equal to its size and so a significant length of 0. For "007" against
  // "12" the significant lengths are 1 and 2, giving -1.
  const size_t za = std::min(A.find_first_not_of(u'0'), A.size());
  const size_t zb = std::min(B.find_first_not_of(u'0'), B.size());
  if (A.size() - za != B.size() - zb) return A.size() - za < B.size() - zb ? -1 : 1;
  // At equal significant length, comparing the digits as text is numeric order. The result is
  // reduced to -1, 0 or 1.
  return Sign(A.compare(za, std::u16string::npos, B, zb, std::u16string::npos));
}

// Names run by run, numbers by their value, so that "CAM 2" comes before "CAM 10" and "CAM 12"; text runs
// (and a number against text) in the list's own order. Comparing whole runs keeps the order consistent,
// which a sort needs: comparing only the part where two names differ is not.
int CompareNamesByNumbers(const TStringList& List, const std::u16string& A, const std::u16string& B) {
  // The two indexes move separately because runs equal in value may differ in length, as "007" and
  // "7" do.
  size_t i = 0, j = 0;
  while (i < A.size() && j < B.size()) {
    const std::u16string a = RunAt(A, i), b = RunAt(B, j);
    const int c = IsDigit(a[0]) && IsDigit(b[0]) ? CompareNumbers(a, b) : List.CompareStrings(a, b);
    if (c != 0) return c;
    i += a.size();
    j += b.size();
  }
  // All runs compared equal, so the name that still has characters sorts after. "CAM" against "CAM
  // 2" gives -1, and two names that end together give 0.
  return (i < A.size()) - (j < B.size());
}

// A null pointer from the runtime becomes empty text.
std::u16string TextFromUtf8(const char* P) { return P ? Utf8ToUtf16(P) : std::u16string(); }

std::mutex gSharedLock;
std::unique_ptr<TNDIFind> gSharedFind;

}  // namespace

// Names that tie, such as "CAM 2" and "CAM 02" or one name at two URLs, fall back to the whole
// lines, so distinct lines keep a fixed order.
int CompareFoundSources(TStringList& List, int Index1, int Index2) {
  const std::u16string& a = List.Strings(Index1);
  const std::u16string& b = List.Strings(Index2);
  const int byName = CompareNamesByNumbers(List, NameOfLine(a), NameOfLine(b));
  return byName != 0 ? byName : List.CompareStrings(a, b);
}

// fSettings is ready before SetAutoFind, because AutoFind true runs a search at once.
TNDIFind::TNDIFind(bool _AutoFind) {
  Name = u"TNDIFind";
  fSettings.Initialize(true, nullptr, nullptr);
  SetAutoFind(_AutoFind);
}

TNDIFind::~TNDIFind() {
  TNDILockGuard hold(*this);
  Finalize();
  fTimer.reset();
}

// The automatic search is stopped and the handler detached first. Taking the search lock then
// waits out a running Find before its finder is destroyed.
bool TNDIFind::Finalize() {
  SetAutoFind(false);
  if (fTimer) fTimer->SetOnTimer(nullptr);
  TVelLockGuard search(fSearchLock);
  if (fFindInstance && NDIDLL::NDIlib_find_destroy) NDIDLL::NDIlib_find_destroy(fFindInstance);
  fFindInstance = nullptr;
  fList.Clear();
  return true;
}

bool TNDIFind::Find(int TimeoutMS) {
  using namespace NDIDLL;
  TVelLockGuard search(fSearchLock);
  const bool local = AllowLocal();
  // The local-sources setting is passed only when a finder is made, so a changed AllowLocal needs
  // a new one.
  if (fFindInstance && fSettings.show_local_sources != local) {
    if (NDIlib_find_destroy) NDIlib_find_destroy(fFindInstance);
    fFindInstance = nullptr;
  }
  if (!fFindInstance) {
    fSettings.show_local_sources = local;
    fSettings.p_groups = nullptr;
    if (NDIlib_find_create_v3)
      fFindInstance = NDIlib_find_create_v3(&fSettings, nullptr);
    else if (NDIlib_find_create_v2)  // without a runtime neither is bound: no finder, no search
      fFindInstance = NDIlib_find_create_v2(&fSettings);
  }
  if (!fFindInstance || !NDIlib_find_get_current_sources) return false;

  // The lines are built before the wait, and the list lock is taken only afterwards, so readers
  // are not held up by the wait.
  uint32_t count = 0;
  const TNDIlib_source* sources = NDIlib_find_get_current_sources(fFindInstance, &count);
  std::vector<std::u16string> lines;
  if (sources) {
    const bool allowRemote = AllowRemoteConnection();
    for (uint32_t i = 0; i < count; ++i) {
      const char* name = sources[i].p_ndi_name;
      if (!allowRemote && name && std::strstr(name, RemoteConnectionMark)) continue;
      lines.push_back(TextFromUtf8(name) + u'\t' + TextFromUtf8(sources[i].p_url_address));
    }
  }
  // What arrives during the wait is published by the next search.
  if (TimeoutMS > 0 && NDIlib_find_wait_for_sources)
    NDIlib_find_wait_for_sources(fFindInstance, static_cast<uint32_t>(TimeoutMS));
  // Without a source list from the runtime, the previous list stays as it was.
  if (!sources) return false;

  // Clearing, adding, sorting and OnFind all run under the list lock, so no reader sees a
  // half-built list.
  TVelLockGuard list(fList);
  fList.Clear();
  for (const std::u16string& line : lines) fList.Add(line);
  fList.Sort(false, CompareFoundSources);
  if (OnFind) OnFind(this);
  return true;
}

bool TNDIFind::LineAt(int Index, std::u16string& Line) {
  TVelLockGuard list(fList);
  if (Index < 0 || Index >= fList.Count()) return false;
  Line = fList.Strings(Index);
  return true;
}

int TNDIFind::DeviceCount() { return fList.Count(); }

std::u16string TNDIFind::GetDeviceNameAndUrl(int Index) {
  std::u16string line;
  LineAt(Index, line);
  return line;
}

TNDISource TNDIFind::GetDeviceSource(int Index) {
  TNDISource src;
  std::u16string line;
  if (LineAt(Index, line)) src.LoadFromString(line);
  return src;
}

std::u16string TNDIFind::GetDeviceName(int Index) { return NDITextFromAnsi(GetDeviceSource(Index).Name); }

std::u16string TNDIFind::GetDeviceURL(int Index) { return NDITextFromAnsi(GetDeviceSource(Index).Url); }

// Each line is parsed back into a record and compared whole, name and URL.
int TNDIFind::IndexOf(const TNDISource& Src) {
  TNDILockGuard hold(*this);
  TVelLockGuard list(fList);
  for (int i = 0; i < fList.Count(); ++i) {
    TNDISource found;
    found.LoadFromString(fList.Strings(i));
    if (found == Src) return i;
  }
  return -1;
}

bool TNDIFind::Contained(const TNDISource& Src) { return IndexOf(Src) >= 0; }

// Contained takes and releases the list lock on its own before this loop takes it again.
TNDISource TNDIFind::GetSimilarSource(const TNDISource& Src) {
  TNDILockGuard hold(*this);
  if (Contained(Src)) return Src;
  TVelLockGuard list(fList);
  for (int i = 0; i < fList.Count(); ++i) {
    TNDISource found;
    found.LoadFromString(fList.Strings(i));
    if (found.Name == Src.Name && found.GetIP() == Src.GetIP()) return found;
  }
  return Src;
}

TNDISource TNDIFind::DeviceNameAndUrlToDeviceSource(const std::u16string& NameAndUrl) {
  TNDISource src;
  const size_t tab = NameAndUrl.find(u'\t');
  // "A\tB\tC" gives Name "A" and Url "B\tC".
  if (tab == std::u16string::npos) return src;
  src.Name = NDIAnsiFromText(NameAndUrl.substr(0, tab));
  src.Url = NDIAnsiFromText(NameAndUrl.substr(tab + 1));
  return src;
}

void TNDIFind::SetAutoFind(bool Value) {
  // exchange returns the old value, so setting the current value does nothing.
  if (Value == fAutoFind.exchange(Value)) return;
  if (Value) {
    if (!fTimer) {
      fTimer = std::make_unique<TNDITimer>();
      fTimer->SetUseSynchronize(false);
      fTimer->SetInterval(FindTimerInterval);
    }
    fTimer->SetOnTimer([this](TObject*, int) { FindTimerTimer(); });
    // The first search runs at once on the caller's thread, before the timer is enabled.
    FindTimerTimer();
    fTimer->SetEnabled(true);
  } else if (fTimer) {
    fTimer->SetOnTimer(nullptr);
    // A search the timer has begun finishes within this interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(FindTimerInterval));
    fTimer->SetEnabled(false);
  }
}

// fFinding is set under the search lock: a tick that finds it set returns at once, and Finding()
// reports it to other threads.
void TNDIFind::FindTimerTimer() {
  TVelLockGuard search(fSearchLock);
  if (fFinding) return;
  fFinding = true;
  Find(TimerSearchTimeout);
  fFinding = false;
}

TNDIFind* SharedNDIFind() {
  std::lock_guard hold(gSharedLock);
  if (!gSharedFind) gSharedFind = std::make_unique<TNDIFind>(true);
  return gSharedFind.get();
}

TNDIFind* SharedNDIFindIfAny() {
  std::lock_guard hold(gSharedLock);
  return gSharedFind.get();
}

// The finder is moved out under the mutex, so SharedNDIFindIfAny gives null from then on. It is
// finalised outside the mutex and freed when this function returns.
void SharedNDIFindShutDown() {
  std::unique_ptr<TNDIFind> find;
  {
    std::lock_guard hold(gSharedLock);
    find = std::move(gSharedFind);
  }
  if (find) find->Finalize();
}
