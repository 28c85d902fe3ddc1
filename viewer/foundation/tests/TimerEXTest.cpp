// The threaded timer on its Win32 path (run under Wine here).
#ifdef _WIN32

#include "MainThreadSync.h"
#include "TimerEX.h"

#include <gtest/gtest.h>

#include <mmsystem.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Runs the calling (main) thread's message loop for Ms milliseconds.
void PumpMessagesFor(DWORD Ms) {
  const DWORD start = timeGetTime();
  for (DWORD elapsed = 0; elapsed < Ms; elapsed = timeGetTime() - start) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, Ms - elapsed, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

// Records when each tick began and ended and on which thread.
struct TTickLog {
  std::mutex Mutex;
  std::vector<DWORD> Times, Ends;
  std::vector<int> Lags;
  std::vector<DWORD> Threads;

  TTimerEvent Handler(DWORD WorkMs = 0) {
    return [this, WorkMs](TObject*, int Lag) {
      const DWORD begun = timeGetTime();
      if (WorkMs) Sleep(WorkMs);
      std::lock_guard guard(Mutex);
      Times.push_back(begun);
      Ends.push_back(timeGetTime());
      Lags.push_back(Lag);
      Threads.push_back(GetCurrentThreadId());
    };
  }
  size_t Count() {
    std::lock_guard guard(Mutex);
    return Times.size();
  }
};

// Waits for Condition; the 30 s only bound a hang.
template <typename Condition>
bool WaitFor(Condition condition) {
  const DWORD start = timeGetTime();
  while (timeGetTime() - start < 30000) {
    if (condition()) return true;
    Sleep(5);
  }
  return condition();
}

// Ends the test program when its scope is not left within 30 s (a deadlock would otherwise hang it).
class TDeadlockWatchdog {
public:
  TDeadlockWatchdog()
      : fThread([this] {
          std::unique_lock lock(fMutex);
          if (!fLeft.wait_for(lock, std::chrono::seconds(30), [this] { return fDone; })) {
            std::fputs("deadlocked\n", stderr);
            std::_Exit(3);
          }
        }) {}
  ~TDeadlockWatchdog() {
    {
      std::lock_guard lock(fMutex);
      fDone = true;
    }
    fLeft.notify_one();
    fThread.join();
  }

private:
  std::mutex fMutex;
  std::condition_variable fLeft;
  bool fDone = false;
  std::thread fThread;
};

// Runs the messages waiting in this thread's queue.
void DispatchWaitingMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// This thread's window for calls from other threads. The search must check the owner: other test
// programs running at the same time have message-only windows of the same class, and the search
// sees them too.
HWND SyncWindowOfThisThread() {
  HWND window = nullptr;
  while ((window = FindWindowExW(HWND_MESSAGE, window, L"VelMainThreadSync", nullptr)))
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) return window;
  return nullptr;
}

// True once a call from another thread waits in this (main) thread's queue, without running it.
bool SynchronizedCallWaits() {
  const HWND window = SyncWindowOfThisThread();
  MSG msg;
  return window && PeekMessageW(&msg, window, 0, 0, PM_NOREMOVE);
}

class TimerTest : public ::testing::Test {
protected:
  void SetUp() override { MainThreadSync::Initialize(); }
};

TEST_F(TimerTest, NewTimerDefaults) {
  TTimer2 t;
  EXPECT_EQ(t.Interval(), 1000);
  EXPECT_TRUE(t.UseSynchronize());
  EXPECT_EQ(t.Priority(), TThreadPriority::tpNormal);
  EXPECT_FALSE(t.UseHardTimer());
  EXPECT_EQ(t.HardInterval(), 0.0);
  EXPECT_EQ(t.Thread(), nullptr);
  EXPECT_EQ(t.FrameRate(), 0);
  t.SetInterval(0);
  EXPECT_EQ(t.Interval(), 1);
}

// Soft and hard mode side by side at 33 ms: ticks come on the timer thread, the first at once and
// none before its period (both keep a fixed schedule from the start), and none after Enabled :=
// False returns. How closely they keep the rate is measured in bench/TimerBench.cpp.
TEST_F(TimerTest, TicksAt33MsInSoftAndHardMode) {
  TTimer2 soft, hard;
  TTickLog softLog, hardLog;
  for (TTimer2* t : {&soft, &hard}) {
    t->SetUseSynchronize(false);
    t->SetInterval(33);
  }
  hard.SetUseHardTimer(true);
  hard.SetHardInterval(33);
  soft.SetOnTimer(softLog.Handler());
  hard.SetOnTimer(hardLog.Handler());
  const DWORD enabledAt = timeGetTime();
  soft.SetEnabled(true);
  hard.SetEnabled(true);
  TTimerThread* first = soft.Thread();
  soft.SetEnabled(true);  // a second enabling keeps the one thread
  EXPECT_EQ(soft.Thread(), first);
  ASSERT_TRUE(WaitFor([&] { return softLog.Count() >= 12 && hardLog.Count() >= 12; }));
  soft.SetEnabled(false);
  hard.SetEnabled(false);
  EXPECT_EQ(soft.Thread(), nullptr);
  const size_t softTicks = softLog.Count(), hardTicks = hardLog.Count();
  Sleep(100);
  EXPECT_EQ(softLog.Count(), softTicks);
  EXPECT_EQ(hardLog.Count(), hardTicks);

  for (TTickLog* log : {&softLog, &hardLog}) {
    // Tick k comes no sooner than k periods after enabling (the millisecond clock's steps and a
    // wait that ends a little early allowed for).
    for (size_t k = 0; k < log->Times.size(); ++k)
      EXPECT_GE(int(log->Times[k] - enabledAt) + 2, int(k) * 32) << (log == &softLog ? "soft" : "hard") << " tick " << k;
    EXPECT_NE(log->Threads.front(), GetCurrentThreadId());
  }
}

// The lag a tick reports is how late the previous tick ended in its period: at least that tick's
// own work (10 ms), and never more than the time since the tick before it ended (when that
// period began at the latest).
TEST_F(TimerTest, LagCountReportsHowLateTheTickEnded) {
  TTimer2 t;
  TTickLog log;
  t.SetUseSynchronize(false);
  t.SetInterval(33);
  t.SetOnTimer(log.Handler(10));
  const DWORD enabledAt = timeGetTime();
  t.SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return log.Count() >= 6; }));
  t.SetEnabled(false);
  EXPECT_EQ(log.Lags[0], 0);
  for (size_t i = 1; i < log.Lags.size(); ++i) {
    EXPECT_GE(log.Lags[i], 9) << "tick " << i;
    EXPECT_GE(log.Lags[i], int(log.Ends[i - 1] - log.Times[i - 1]) - 1) << "tick " << i;
    const DWORD periodBegunBy = i >= 2 ? log.Ends[i - 2] : enabledAt;
    EXPECT_LE(log.Lags[i], int(log.Times[i] - periodBegunBy) + 1) << "tick " << i;
  }
}

TEST_F(TimerTest, SynchronizedHandlerRunsInTheMainThread) {
  TTimer2 t;
  TTickLog log;
  t.SetInterval(20);
  t.SetOnTimer(log.Handler());
  t.SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] {
    PumpMessagesFor(5);
    return log.Count() >= 5;
  }));
  t.SetEnabled(false);
  for (DWORD id : log.Threads) EXPECT_EQ(id, GetCurrentThreadId());
}

// The timer thread waits in Synchronize while the main thread disables the timer: both must go on,
// and the waiting tick must not reach the handler.
TEST_F(TimerTest, DisablingWhileATickWaitsForTheMainThreadDoesNotDeadlock) {
  TTimer2 t;
  TTickLog log;
  t.SetInterval(1);
  t.SetOnTimer(log.Handler());
  DispatchWaitingMessages();  // nothing of an earlier test left waiting
  t.SetEnabled(true);
  // No message loop: the first tick stays queued for the main thread.
  ASSERT_TRUE(WaitFor(SynchronizedCallWaits));
  {
    TDeadlockWatchdog watchdog;
    t.SetEnabled(false);
  }
  EXPECT_EQ(log.Count(), 0u);
  PumpMessagesFor(20);
  EXPECT_EQ(log.Count(), 0u);
}

TEST_F(TimerTest, HandlerExceptionIsReportedAndTheTimerGoesOn) {
  std::atomic<int> reported{0};
  SetApplicationExceptionHandler([&](const std::exception& e) {
    EXPECT_STREQ(e.what(), "tick failed");
    ++reported;
  });
  TTimer2 t;
  std::atomic<int> ticks{0};
  t.SetUseSynchronize(false);
  t.SetInterval(5);
  t.SetOnTimer([&](TObject*, int) {
    if (ticks++ == 0) throw std::runtime_error("tick failed");
  });
  t.SetEnabled(true);
  EXPECT_TRUE(WaitFor([&] { return ticks >= 3; }));
  t.SetEnabled(false);
  SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(reported, 1);
  EXPECT_GE(ticks, 3);
}

TEST_F(TimerTest, SynchronizedHandlerMayDisableItsOwnTimer) {
  TTimer2 t;
  std::atomic<int> ticks{0};
  t.SetInterval(1);
  t.SetOnTimer([&](TObject*, int) {
    ++ticks;
    t.SetEnabled(false);  // on the main thread, while the timer thread waits for this call
  });
  t.SetEnabled(true);
  TDeadlockWatchdog watchdog;
  ASSERT_TRUE(WaitFor([&] {
    PumpMessagesFor(5);
    return ticks > 0;
  }));
  EXPECT_EQ(t.Thread(), nullptr);
  PumpMessagesFor(20);
  EXPECT_EQ(ticks, 1);
}

TEST_F(TimerTest, HandlerMayDisableItsOwnTimer) {
  TTimer2 t;
  std::atomic<int> ticks{0};
  t.SetUseSynchronize(false);
  t.SetInterval(1);
  t.SetOnTimer([&](TObject*, int) {
    ++ticks;
    t.SetEnabled(false);
  });
  t.SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return ticks == 1 && t.Thread()->Terminated(); }));
  Sleep(20);
  EXPECT_EQ(ticks, 1);
  t.SetEnabled(true);  // starts afresh
  ASSERT_TRUE(WaitFor([&] { return ticks == 2; }));
  Sleep(20);
  EXPECT_EQ(ticks, 2);
}

}  // namespace

#endif
