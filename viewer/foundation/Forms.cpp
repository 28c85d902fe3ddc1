/*
 * Wraps Win32 windows and the thread's message loop. TWinControl creates a window of one shared
 * class that uses the default window procedure; it is a child when given a parent and a popup
 * otherwise, and on destruction it runs its free-notification handlers before destroying the
 * window. TApplication pumps the queue: Run repeats HandleMessage until terminated. Each pass
 * handles one message or, when the queue is empty and OnIdle reports done, sleeps in WaitMessage.
 */
#include "Forms.h"

#include <algorithm>
#include <utility>

namespace {

const wchar_t* ControlClass() {
  // The lambda runs once, on the first call, and registers the class; later calls only return the
  // stored name.
  static const wchar_t* name = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = L"VorWinControl";
    RegisterClassExW(&wc);
    return L"VorWinControl";
  }();
  return name;
}

}  // namespace

TWinControl::TWinControl(TWinControl* Parent, int ClientWidth, int ClientHeight, const std::u16string& Caption) {
  const DWORD style = Parent ? WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS : WS_POPUP | WS_CLIPCHILDREN;
  // The two sizes set the whole window size, which equals the client area here because neither
  // style adds a border.
  fHandle = CreateWindowExW(0, ControlClass(), reinterpret_cast<LPCWSTR>(Caption.c_str()), style, 0, 0,
                            ClientWidth, ClientHeight, Parent ? Parent->Handle() : nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
}

TWinControl::~TWinControl() {
  // A handler may remove itself or others: work on a copy.
  auto notifies = std::move(fFreeNotifies);
  for (auto& [key, handler] : notifies)
    if (handler)
      handler(this);
  if (fHandle)
    DestroyWindow(fHandle);
}

void TWinControl::Show() {
  if (fHandle)
    ShowWindow(fHandle, SW_SHOWNOACTIVATE);
}

void TWinControl::Hide() {
  if (fHandle)
    ShowWindow(fHandle, SW_HIDE);
}

void TWinControl::SetBounds(int Left, int Top, int Width, int Height) {
  if (fHandle)
    MoveWindow(fHandle, Left, Top, Width, Height, TRUE);
}

int TWinControl::ClientWidth() const {
  RECT r{};
  return fHandle && GetClientRect(fHandle, &r) ? r.right - r.left : 0;
}

int TWinControl::ClientHeight() const {
  RECT r{};
  return fHandle && GetClientRect(fHandle, &r) ? r.bottom - r.top : 0;
}

// A key holds at most one handler: registering it again drops the earlier handler and puts the new
// one last.
void TWinControl::FreeNotification(const void* Key, std::function<void(TWinControl*)> Handler) {
  RemoveFreeNotification(Key);
  fFreeNotifies.emplace_back(Key, std::move(Handler));
}

void TWinControl::RemoveFreeNotification(const void* Key) {
  std::erase_if(fFreeNotifies, [Key](const auto& entry) { return entry.first == Key; });
}

bool TApplication::ProcessMessage() {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    return false;
  // WM_QUIT is never dispatched; it only marks the application terminated, which stops Run.
  if (msg.message == WM_QUIT) {
    fTerminated = true;
    return true;
  }
  bool handled = false;
  if (OnMessage)
    OnMessage(msg, handled);
  if (!handled) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void TApplication::HandleMessage() {
  // Idle runs only when the queue was empty. fTerminated is checked after it because OnIdle may
  // call Terminate, and the loop must not sleep then.
  if (!ProcessMessage() && Idle() && !fTerminated)
    WaitMessage();
}

// Drains every queued message without waiting or calling OnIdle.
void TApplication::ProcessMessages() {
  while (ProcessMessage()) {
  }
}

void TApplication::Run() {
  while (!fTerminated)
    HandleMessage();
}

void TApplication::Terminate() {
  fTerminated = true;
  PostQuitMessage(0);
}

// done starts true, so without an OnIdle handler HandleMessage waits for the next message.
bool TApplication::Idle() {
  bool done = true;
  // A copy: the handler may replace itself.
  if (auto handler = OnIdle)
    handler(this, done);
  return done;
}

TApplication& Application() {
  static TApplication app;
  return app;
}
