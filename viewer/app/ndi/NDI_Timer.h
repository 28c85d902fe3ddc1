// The timer that drives the finder's automatic search and each receiver's receive ticks. In the
// Windows program it is the foundation's TTimer2; natively (tests under the sanitizers) a small
// thread with the same calls, so the NDI classes run unchanged on both.
#pragma once

#include "Classes.h"

#ifdef _WIN32
#include "TimerEX.h"

using TNDITimer = TTimer2;
#else
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using TTimerEvent = std::function<void(TObject* Sender, int LagCount)>;

// Ticks on a thread of its own every Interval ms (a late tick restarts the schedule from now).
class TNDITimer : public TObject {
public:
  TNDITimer() = default;
  ~TNDITimer() override;
  TNDITimer(const TNDITimer&) = delete;
  TNDITimer& operator=(const TNDITimer&) = delete;

  bool Enabled() const { return fEnabled.load(); }
  // False waits for the tick in progress (unless called from the tick itself) and ends the thread.
  void SetEnabled(bool Value);
  int Interval() const { return fInterval.load(); }
  void SetInterval(int Value) { fInterval = Value == 0 ? 1 : Value; }
  // Ticks always run on the timer's own thread here.
  void SetUseSynchronize(bool) {}
  TTimerEvent OnTimer() const;
  void SetOnTimer(TTimerEvent Handler);

private:
  void Run();

  std::atomic<bool> fEnabled{false};
  std::atomic<int> fInterval{1000};
  mutable std::mutex fLock;  // handler, stop flag
  std::condition_variable fWake;
  TTimerEvent fOnTimer;
  bool fStop = false;
  std::thread fThread;
};
#endif
