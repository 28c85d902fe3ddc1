#include "TimerEX.h"

#include "MainThreadSync.h"

#include <mmsystem.h>
#include <process.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

int WinPriority(TThreadPriority P) {
  switch (P) {
    case TThreadPriority::tpIdle: return THREAD_PRIORITY_IDLE;
    case TThreadPriority::tpLowest: return THREAD_PRIORITY_LOWEST;
    case TThreadPriority::tpLower: return THREAD_PRIORITY_BELOW_NORMAL;
    case TThreadPriority::tpNormal: break;
    case TThreadPriority::tpHigher: return THREAD_PRIORITY_ABOVE_NORMAL;
    case TThreadPriority::tpHighest: return THREAD_PRIORITY_HIGHEST;
    case TThreadPriority::tpTimeCritical: return THREAD_PRIORITY_TIME_CRITICAL;
  }
  return THREAD_PRIORITY_NORMAL;
}

bool ReadCounter(int64_t& Value) {
  LARGE_INTEGER c;
  if (!QueryPerformanceCounter(&c)) return false;
  Value = c.QuadPart;
  return true;
}

}  // namespace

// ---- TTimerThread -------------------------------------------------------------------------------

TTimerThread::TTimerThread(TTimerBase& Owner, TThreadPriority Priority)
    : fOwner(Owner), fTerminateEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  fHandle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadProc, this, CREATE_SUSPENDED, &fThreadId));
  if (!fHandle) throw std::runtime_error("Cannot create the timer thread");
  SetThreadPriority(fHandle, WinPriority(Priority));
}

TTimerThread::~TTimerThread() {
  Terminate();
  Start();  // a thread never started must still run to its end
  MainThreadSync::WaitServicing(fHandle);
  CloseHandle(fHandle);
  CloseHandle(fTerminateEvent);
}

void TTimerThread::Start() { ResumeThread(fHandle); }

void TTimerThread::Terminate() {
  AcquireSRWLockExclusive(&fPauseLock);
  fTerminated = true;
  ReleaseSRWLockExclusive(&fPauseLock);
  WakeAllConditionVariable(&fPauseWake);
  SetEvent(fTerminateEvent);
}

void TTimerThread::Pause(DWORD Ms) {
  LARGE_INTEGER f;
  int64_t start, now;
  if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0 || !ReadCounter(start)) {
    WaitForSingleObject(fTerminateEvent, Ms);
    return;
  }
  const int64_t freq = f.QuadPart;
  const int64_t end = start + static_cast<int64_t>(Ms) * freq / 1000;
  AcquireSRWLockExclusive(&fPauseLock);
  // A wake-up before the time is up (spurious) sleeps again for the rest.
  while (!fTerminated && ReadCounter(now) && now < end) {
    const DWORD left = static_cast<DWORD>(std::max<int64_t>(1, (end - now) * 1000 / freq));
    SleepConditionVariableSRW(&fPauseWake, &fPauseLock, left, 0);
  }
  ReleaseSRWLockExclusive(&fPauseLock);
}

// A terminated thread stops waiting, so a synchronised handler may disable its own timer.
void TTimerThread::Synchronize(const std::function<void()>& Method) {
  MainThreadSync::Synchronize(Method, fTerminateEvent);
}

unsigned __stdcall TTimerThread::ThreadProc(void* Self) {
  static_cast<TTimerThread*>(Self)->Execute();
  return 0;
}

void TTimerThread::Execute() {
  while (!Terminated()) {
    try {
      fOwner.Run(*this);
    } catch (const std::exception& e) {
      HandleApplicationException(e);  // reported; Run starts again with a fresh schedule
    } catch (...) {
      return;  // not an exception of ours: the thread ends
    }
  }
}

// ---- TTimerBase ---------------------------------------------------------------------------------

TTimerBase::TTimerBase() { MainThreadSync::Initialize(); }

TTimerBase::~TTimerBase() {
  if (fThread) fThread->Terminate();
  TTimerBase::SetEnabled(false);
}

void TTimerBase::SetEnabled(bool Value) {
  fEnabled = Value;
  fSuspended = !Value;
  if (Value) {
    if (fThread && fThread->Terminated()) fThread.reset();  // disabled from its own handler earlier
    if (!fThread) {
      fThread = std::make_unique<TTimerThread>(*this, fPriority);
      // Only now that it is ours to see: a handler that disables its timer at the first tick must
      // find the thread to end.
      fThread->Start();
    }
  } else if (fThread && fThread->IsCurrentThread()) {
    fThread->Terminate();  // from the handler on the timer thread: the loop ends after this tick
  } else {
    fThread.reset();
  }
}

void TTimerBase::SetInterval(int Value) { fInterval = Value == 0 ? 1 : Value; }

TTimerEvent TTimerBase::OnTimer() const {
  std::lock_guard guard(fHandlerMutex);
  return fOnTimer;
}

void TTimerBase::SetOnTimer(TTimerEvent Handler) {
  std::lock_guard guard(fHandlerMutex);
  fOnTimer = std::move(Handler);
}

void TTimerBase::DoTimer() {
  if (fSuspended) return;
  const TTimerEvent handler = OnTimer();
  if (handler) handler(this, fLapTime);
}

void TTimerBase::Run(TTimerThread&) {}

void TTimerBase::Tick(TTimerThread& Thread) {
  if (UseSynchronize())
    Thread.Synchronize([this] { DoTimer(); });
  else
    DoTimer();
}

// ---- TTimer2 ------------------------------------------------------------------------------------

TTimer2::~TTimer2() {
  // The loop runs this object's Run: it must end before the object does.
  SetEnabled(false);
}

void TTimer2::SetUseHardTimer(bool Value) {
  if (Value == fUseHardTimer) return;
  fUseHardTimer = Value;
  if (!Value) return;
  LARGE_INTEGER f;
  if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) {
    fHardTimerFreq = f.QuadPart;
    ReadCounter(fHardTimerPrevCount);
  }
}

void TTimer2::Run(TTimerThread& Thread) {
  DWORD start = timeGetTime();
  fLapTime = 0;
  ReadCounter(fHardTimerPrevCount);
  while (!Thread.Terminated()) {
    Tick(Thread);
    if (UseHardTimer())
      HardWait(Thread);
    else
      SoftWait(Thread, start);
  }
}

// Fixed-rate schedule on the performance counter: spin to the end of the current period, advance
// the schedule by exactly one period, then give back half a period of processor time.
void TTimer2::HardWait(TTimerThread& Thread) {
  const double interval = HardInterval();
  if (interval <= 0) return;
  const int64_t period = static_cast<int64_t>(std::nearbyint(interval * static_cast<double>(fHardTimerFreq) / 1000.0));
  int64_t now;
  while (!Thread.Terminated() && ReadCounter(now) && now >= fHardTimerPrevCount && now <= fHardTimerPrevCount + period) {
  }
  fHardTimerPrevCount += period;
  if (interval >= 4) Thread.Pause(static_cast<DWORD>(interval / 2));
}

// Fixed-rate schedule on the millisecond clock; a tick that ends late restarts the schedule from now.
void TTimer2::SoftWait(TTimerThread& Thread, DWORD& Start) {
  const DWORD now = timeGetTime();
  fLapTime = static_cast<int>(now - Start);
  const int wait = Interval() - fLapTime;
  if (wait < 1) {
    Start = now;
    return;
  }
  Thread.Pause(static_cast<DWORD>(wait));
  Start += static_cast<DWORD>(Interval());
}
