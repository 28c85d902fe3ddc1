/*
 * Lets worker threads run functions on the main thread and wait for them. Synchronize queues a
 * shared call record, sets an event and posts a message to a message-only window; the main thread
 * drains the queue through CheckSynchronize from that window's procedure or from WaitServicing.
 * Each record carries its own manual-reset event and any exception the function raised, and is
 * shared so the waiter and the main thread may each let go first. Initialize must run on the main
 * thread before calls are queued; until then every call runs at once on its caller's thread.
 */
#include "MainThreadSync.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr UINT SyncMessage = WM_APP + 0x51;

// Shared by the waiting thread and the main thread, so either may leave first.
struct TSyncCall {
  explicit TSyncCall(const std::function<void()>& M) : Method(M) {}
  ~TSyncCall() { CloseHandle(Done); }
  TSyncCall(const TSyncCall&) = delete;
  TSyncCall& operator=(const TSyncCall&) = delete;
  std::function<void()> Method;
  std::exception_ptr Error;
  // Manual reset: once set it stays set, so the waiter sees completion however late it starts
  // waiting.
  HANDLE Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

// Event handles and the window live for the whole process.
struct TSyncState {
  std::mutex Mutex;
  std::deque<std::shared_ptr<TSyncCall>> Queue;
  DWORD MainThreadId = 0;
  HWND Window = nullptr;
  // Auto reset: one waiter wakes per set, and CheckSynchronize drains everything queued anyway.
  HANDLE Queued = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // set whenever a call is queued
};

TSyncState& State() {
  static TSyncState state;
  return state;
}

LRESULT CALLBACK SyncWindowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == SyncMessage) {
    MainThreadSync::CheckSynchronize();
    return 0;
  }
  return DefWindowProcW(Wnd, Msg, W, L);
}

std::mutex gHandlerMutex;
std::function<void(const std::exception&)> gExceptionHandler;

}  // namespace

namespace MainThreadSync {

void Initialize() {
  TSyncState& s = State();
  std::lock_guard guard(s.Mutex);
  if (s.MainThreadId != 0) return;
  s.MainThreadId = GetCurrentThreadId();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = SyncWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelMainThreadSync";
  RegisterClassExW(&wc);
  // A message-only window belongs to the thread that made it, so posted messages reach the main
  // thread's loop.
  s.Window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

bool IsMainThread() { return GetCurrentThreadId() == State().MainThreadId; }

void Synchronize(const std::function<void()>& Method, HANDLE Abandon) {
  TSyncState& s = State();
  if (s.MainThreadId == 0 || IsMainThread()) {
    Method();
    return;
  }
  auto call = std::make_shared<TSyncCall>(Method);
  {
    std::lock_guard guard(s.Mutex);
    s.Queue.push_back(call);
  }
  // The event wakes a main thread in WaitServicing, the message one in its ordinary message loop.
  SetEvent(s.Queued);
  PostMessageW(s.Window, SyncMessage, 0, 0);
  const HANDLE handles[2] = {call->Done, Abandon};
  // Anything other than Done first (Abandon or a failed wait) drops the call; when the main thread
  // has already taken it, erase finds nothing and the shared record outlives this return.
  if (WaitForMultipleObjects(Abandon ? 2 : 1, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
    std::lock_guard guard(s.Mutex);
    s.Queue.erase(std::remove(s.Queue.begin(), s.Queue.end(), call), s.Queue.end());
    return;
  }
  if (call->Error) std::rethrow_exception(call->Error);
}

bool CheckSynchronize() {
  if (!IsMainThread()) return false;
  TSyncState& s = State();
  bool ran = false;
  for (;;) {
    std::shared_ptr<TSyncCall> call;
    {
      std::lock_guard guard(s.Mutex);
      // The lock is released before Method runs, so other threads can queue more calls meanwhile;
      // the loop picks them up.
      if (s.Queue.empty()) return ran;
      call = s.Queue.front();
      s.Queue.pop_front();
    }
    ran = true;
    try {
      call->Method();
    } catch (...) {
      call->Error = std::current_exception();
    }
    // Done is set after Error is stored, so the waiter sees the exception.
    SetEvent(call->Done);
  }
}

void WaitServicing(HANDLE Handle) {
  if (!IsMainThread()) {
    WaitForSingleObject(Handle, INFINITE);
    return;
  }
  const HANDLE handles[2] = {Handle, State().Queued};
  for (;;) {
    // Draining first runs calls queued before this wait, whose Queued signal may already have been
    // consumed.
    CheckSynchronize();
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) return;
  }
}

}  // namespace MainThreadSync

void SetApplicationExceptionHandler(std::function<void(const std::exception&)> Handler) {
  std::lock_guard guard(gHandlerMutex);
  gExceptionHandler = std::move(Handler);
}

void HandleApplicationException(const std::exception& E) {
  std::function<void(const std::exception&)> handler;
  {
    std::lock_guard guard(gHandlerMutex);
    handler = gExceptionHandler;
  }
  // The handler is copied under the lock and called outside it, so it may itself replace the
  // handler.
  if (handler) {
    handler(E);
    return;
  }
  const std::string text = std::string("Exception: ") + E.what() + "\n";
  OutputDebugStringA(text.c_str());
  std::fputs(text.c_str(), stderr);
}
