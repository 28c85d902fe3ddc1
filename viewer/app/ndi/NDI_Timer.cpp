/*
 * Runs the timer on its own thread outside Windows: SetEnabled(true) starts Run, which calls the
 * handler and then sleeps on fWake until the next due time or a stop; SetEnabled(false) sets
 * fStop, wakes the sleep and joins.
 */
#include "NDI_Timer.h"

#ifndef _WIN32
#include <chrono>

TNDITimer::~TNDITimer() { SetEnabled(false); }

void TNDITimer::SetEnabled(bool Value) {
  std::unique_lock hold(fLock);
  if (Value) {
    fEnabled = true;
    if (fThread.joinable()) {
      if (!fStop) return;
      if (fThread.get_id() == std::this_thread::get_id()) {
        fStop = false;  // re-enabled from its own tick: the loop goes on
        return;
      }
      hold.unlock();
      fThread.join();
      hold.lock();
    }
    fStop = false;
    fThread = std::thread([this] { Run(); });
    return;
  }
  fEnabled = false;
  fStop = true;
  fWake.notify_all();
  // From its own tick the thread cannot join itself; it leaves the loop once the handler returns.
  if (!fThread.joinable() || fThread.get_id() == std::this_thread::get_id()) return;
  std::thread ending = std::move(fThread);
  hold.unlock();
  ending.join();
}

TTimerEvent TNDITimer::OnTimer() const {
  std::lock_guard hold(fLock);
  return fOnTimer;
}

void TNDITimer::SetOnTimer(TTimerEvent Handler) {
  std::lock_guard hold(fLock);
  fOnTimer = std::move(Handler);
}

void TNDITimer::Run() {
  using Clock = std::chrono::steady_clock;
  auto due = Clock::now();
  std::unique_lock hold(fLock);
  while (!fStop) {
    // Copied under the lock and called without it, so a handler may call SetEnabled or SetOnTimer.
    const TTimerEvent handler = fOnTimer;
    hold.unlock();
    if (handler) handler(this, 0);
    hold.lock();
    due += std::chrono::milliseconds(fInterval.load());
    const auto now = Clock::now();
    // With interval 1 and a 5 ms handler, due lies 4 ms behind, so it becomes now and the next
    // tick follows at once.
    if (due < now) due = now;  // a late tick: the schedule starts again
    fWake.wait_until(hold, due, [this] { return fStop; });
  }
}
#endif
