// The base of the NDI finder and receivers: a name, a log event, a tag shown in every log line and
// the object's base lock.
#pragma once

#include "VelClasses.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

using TNDILogEvent = std::function<void(const std::u16string& Line)>;

class TNDIBase : public TObject {
public:
  TNDIBase();
  ~TNDIBase() override;
  TNDIBase(const TNDIBase&) = delete;
  TNDIBase& operator=(const TNDIBase&) = delete;

  // The base lock (re-entrant).
  virtual void Lock() { fBaseLock.Lock(); }
  virtual void UnLock() { fBaseLock.UnLock(); }
  virtual bool TryLock() { return fBaseLock.TryLock(); }
  virtual bool Locked() const { return fBaseLock.Locked(); }
  // std::lock_guard support.
  void lock() { Lock(); }
  void unlock() { UnLock(); }

  // "<Tag>: <Name> : <Msg>" to OnLog, from any thread; nothing without a handler.
  void Log(const std::u16string& Msg) const;

  std::u16string Name;  // the class name after construction
  TNDILogEvent OnLog;   // set before the object starts working
  int64_t Tag = 0;
  int64_t PrevTag = 0;  // kept for the owner

private:
  mutable TVelLockableObject fBaseLock;
};

using TNDILockGuard = std::lock_guard<TNDIBase>;
