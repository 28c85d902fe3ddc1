#pragma once
// A top-level window of one solid colour on the test's screen, for capture tests: shown at a fixed
// place above everything, painted through its class brush.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

class TSolidWindow {
 public:
  // Color is $00BBGGRR.
  TSolidWindow(int Left, int Top, int Width, int Height, COLORREF Color) {
    fBrush = CreateSolidBrush(Color);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = fBrush;
    wc.lpszClassName = kClass;
    RegisterClassW(&wc);  // once per process; each window sets its own brush below
    fWindow = CreateWindowExW(WS_EX_TOPMOST, kClass, L"solid", WS_POPUP, Left, Top, Width, Height, nullptr, nullptr,
                              wc.hInstance, nullptr);
    if (fWindow) {
      SetClassLongPtrW(fWindow, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(fBrush));
      ShowWindow(fWindow, SW_SHOWNOACTIVATE);
      UpdateWindow(fWindow);
    }
  }
  ~TSolidWindow() {
    if (fWindow)
      DestroyWindow(fWindow);
    if (fBrush)
      DeleteObject(fBrush);
  }
  TSolidWindow(const TSolidWindow&) = delete;
  TSolidWindow& operator=(const TSolidWindow&) = delete;

  HWND Handle() const { return fWindow; }

 private:
  static constexpr const wchar_t* kClass = L"VorlaneTestSolidWindow";
  HBRUSH fBrush = nullptr;
  HWND fWindow = nullptr;
};

// Handles this thread's messages until Done answers True or Seconds pass; Done's last answer.
inline bool PumpUntil(const std::function<bool()>& Done, double Seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  while (true) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (Done())
      return true;
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
