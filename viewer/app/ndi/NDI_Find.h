// The NDI finder: searches the network through the runtime's finder and keeps the found sources as
// a sorted list of "name<TAB>url" lines. The program shares one finder (SharedNDIFind): the main
// window fills its view menu from it and each receiver's Reconnect asks it for a similar source.
#pragma once

#include "NDI_Base.h"
#include "NDI_DLL.h"
#include "NDI_Timer.h"
#include "NDI_Types.h"

#include <atomic>
#include <memory>

// The found list's order: when the two names differ only in a middle part that reads as a
// non-negative integer on both sides, by that number ("CAM 2" before "CAM 10"); otherwise the whole
// lines by the list's locale-aware collation.
int CompareFoundSources(TStringList& List, int Index1, int Index2);

class TNDIFind : public TNDIBase {
public:
  // AutoFind True runs one search (of 750 ms) at once and starts the 1000 ms search timer.
  explicit TNDIFind(bool _AutoFind);
  ~TNDIFind() override;

  // Stops the automatic search, destroys the runtime's finder and empties the found list (a later
  // Find starts again). True.
  bool Finalize();
  // Reads the sources the runtime's finder knows, then waits up to TimeoutMS for more (published by
  // the next call). True when the runtime gave a source list; False without a runtime finder.
  bool Find(int TimeoutMS);

  int DeviceCount();
  // Empty text or an empty record for an index outside the list.
  std::u16string GetDeviceNameAndUrl(int Index);
  std::u16string GetDeviceName(int Index);
  std::u16string GetDeviceURL(int Index);
  TNDISource GetDeviceSource(int Index);
  bool Contained(const TNDISource& Src);
  int IndexOf(const TNDISource& Src);
  // Src when it is listed; otherwise the first listed source with Src's name and host (a source that
  // came back on another port); otherwise Src.
  TNDISource GetSimilarSource(const TNDISource& Src);
  // Name before the first tab, Url all after it; an empty record without a tab.
  static TNDISource DeviceNameAndUrlToDeviceSource(const std::u16string& NameAndUrl);

  bool AutoFind() const { return fAutoFind.load(); }
  // False blocks the caller one timer interval (1000 ms) before the timer stops.
  void SetAutoFind(bool Value);
  bool AllowLocal() const { return fAllowLocal.load() != 0; }
  void SetAllowLocal(bool Value) { fAllowLocal = Value ? -1 : 0; }
  bool AllowRemoteConnection() const { return fAllowRemoteConnection.load(); }
  void SetAllowRemoteConnection(bool Value) { fAllowRemoteConnection = Value; }
  bool Finding() const { return fFinding.load(); }

  // After each search that gave a source list, on the searching thread, with the list locked.
  TNotifyEvent OnFind;

private:
  void FindTimerTimer();
  // The list's line at Index, read under its lock; false when there is none.
  bool LineAt(int Index, std::u16string& Line);

  TNDIlib_find_instance fFindInstance = nullptr;  // under the search lock
  TNDIlib_find_create fSettings{};
  TVelSafeStringList fList;
  std::atomic<bool> fAutoFind{false};
  std::atomic<int32_t> fAllowLocal{-1};
  std::unique_ptr<TNDITimer> fTimer;
  TVelLockableObject fSearchLock;
  std::atomic<bool> fAllowRemoteConnection{false};
  std::atomic<bool> fFinding{false};
};

// The program's shared finder, made on the first call with AutoFind on.
TNDIFind* SharedNDIFind();
// The shared finder when it exists, without making one.
TNDIFind* SharedNDIFindIfAny();
// The unit's shut-down: finalises and frees the shared finder.
void SharedNDIFindShutDown();

// The NDI units' start-up and shut-down for the program's entry: loads the runtime; at the end frees
// the shared finder, then unloads the runtime (ExitCode as NDIDLLShutDown takes it).
class TNDIUnitsScope {
public:
  TNDIUnitsScope() { NDIDLLStartUp(); }
  ~TNDIUnitsScope() {
    SharedNDIFindShutDown();
    NDIDLLShutDown(ExitCode);
  }
  TNDIUnitsScope(const TNDIUnitsScope&) = delete;
  TNDIUnitsScope& operator=(const TNDIUnitsScope&) = delete;
  int ExitCode = 0;
};
