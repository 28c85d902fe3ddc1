// A timer whose ticks come from a thread of its own rather than the message queue, so they keep
// their rate while the main thread is busy. TTimer2 paces ticks by the millisecond clock and Sleep
// (soft mode) or by spinning on the performance counter (hard mode); the handler runs on the timer
// thread, or with UseSynchronize in the main thread (see MainThreadSync).
#pragma once

#include "Classes.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Sender and the timer's lap time in ms (how late the previous tick ended in its period).
using TTimerEvent = std::function<void(TObject* Sender, int LagCount)>;

class TTimerBase;

// The timer's thread: calls its owner's Run until terminated.
class TTimerThread {
public:
  // The thread is made suspended: Start lets it run.
  TTimerThread(TTimerBase& Owner, TThreadPriority Priority);
  // Terminates the thread and waits for it to end (servicing synchronised calls on the main thread).
  ~TTimerThread();
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  void Start();
  void Terminate();
  bool Terminated() const { return fTerminated.load(); }
  bool IsCurrentThread() const { return GetCurrentThreadId() == fThreadId; }
  // Sleeps Ms milliseconds, or less when the thread is terminated meanwhile. It waits on a
  // condition variable, not on the event: under Wine a wait on a kernel object is a round trip to
  // the shared server, and timers that tick every millisecond would keep it busy.
  void Pause(DWORD Ms);
  // Runs Method in the main thread and waits for it.
  void Synchronize(const std::function<void()>& Method);

private:
  static unsigned __stdcall ThreadProc(void* Self);
  void Execute();

  TTimerBase& fOwner;
  std::atomic<bool> fTerminated{false};
  SRWLOCK fPauseLock = SRWLOCK_INIT;  // fTerminated's changes against a pause that begins
  CONDITION_VARIABLE fPauseWake = CONDITION_VARIABLE_INIT;
  HANDLE fTerminateEvent;  // for the main thread's synchronised calls
  HANDLE fHandle = nullptr;
  unsigned fThreadId = 0;
};

class TTimerBase : public TObject {
public:
  TTimerBase();
  ~TTimerBase() override;

  bool Enabled() const { return fEnabled.load(); }
  // True starts the thread when none runs; False ends it and returns once it has ended: no tick
  // calls the handler after that.
  virtual void SetEnabled(bool Value);
  TThreadPriority Priority() const { return fPriority; }
  // Taken when a thread is created.
  void SetPriority(TThreadPriority Value) { fPriority = Value; }
  bool UseSynchronize() const { return fUseSynchronize.load(); }
  void SetUseSynchronize(bool Value) { fUseSynchronize = Value; }
  int Interval() const { return fInterval.load(); }
  // 0 is stored as 1.
  virtual void SetInterval(int Value);
  TTimerEvent OnTimer() const;
  void SetOnTimer(TTimerEvent Handler);
  TTimerThread* Thread() const { return fThread.get(); }
  virtual int FrameRate() const { return 0; }

protected:
  friend class TTimerThread;
  // One tick: calls the handler unless the timer has been disabled.
  virtual void DoTimer();
  // The tick loop, run on the timer thread.
  virtual void Run(TTimerThread& Thread);
  // Calls DoTimer on this thread or, with UseSynchronize, in the main thread.
  void Tick(TTimerThread& Thread);

  std::atomic<int> fLapTime{0};

private:
  std::atomic<bool> fSuspended{true};
  std::unique_ptr<TTimerThread> fThread;
  TThreadPriority fPriority = TThreadPriority::tpNormal;
  std::atomic<bool> fEnabled{false};
  std::atomic<int> fInterval{1000};
  mutable std::mutex fHandlerMutex;
  TTimerEvent fOnTimer;
  std::atomic<bool> fUseSynchronize{true};
};

class TTimer2 : public TTimerBase {
public:
  TTimer2() = default;
  ~TTimer2() override;

  bool UseHardTimer() const { return fUseHardTimer.load(); }
  // Switching on reads the performance counter's frequency and current value.
  void SetUseHardTimer(bool Value);
  double HardInterval() const { return fHardInterval.load(); }
  // The hard-mode period in ms; 0 or less ticks back to back.
  void SetHardInterval(double Value) { fHardInterval = Value; }

protected:
  void Run(TTimerThread& Thread) override;

private:
  void HardWait(TTimerThread& Thread);
  void SoftWait(TTimerThread& Thread, DWORD& Start);

  std::atomic<bool> fUseHardTimer{false};
  std::atomic<int64_t> fHardTimerFreq{0};
  int64_t fHardTimerPrevCount = 0;
  std::atomic<double> fHardInterval{0.0};
};
