// The re-entrant lock every object shared between the viewer's threads carries.
// Local stand-in, to be replaced by the foundation's lockable object once it is available.
#pragma once

#include <atomic>
#include <mutex>

class TViscaLockable {
 public:
  virtual ~TViscaLockable() = default;
  void Lock() {
    fSection.lock();
    ++fDepth;
  }
  void UnLock() {
    --fDepth;
    fSection.unlock();
  }
  bool TryLock() {
    if (!fSection.try_lock()) return false;
    ++fDepth;
    return true;
  }
  bool Locked() const { return fDepth > 0; }

 private:
  std::recursive_mutex fSection;
  std::atomic<int> fDepth{0};
};

// Holds a lockable object's lock for a scope.
template <class T>
class TLockGuard {
 public:
  explicit TLockGuard(T& Object) : fObject(Object) { fObject.Lock(); }
  ~TLockGuard() { fObject.UnLock(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  T& fObject;
};
