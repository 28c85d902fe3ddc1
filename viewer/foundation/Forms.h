// Small C++ equivalents of the platform's window control and application object: a window control
// that owns one Win32 window and tells interested objects when it goes, and the application's
// message loop with its idle event.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "Classes.h"

#include <functional>
#include <string>
#include <vector>

// One Win32 window. Owners of a pointer to the control ask for a free notification, which runs
// from the control's destructor, so they can forget the pointer.
class TWinControl : public TObject {
 public:
  // A window of the given client size: a child of Parent when it is given, else a top-level popup
  // window. It is created hidden; Show makes it visible.
  TWinControl(TWinControl* Parent, int ClientWidth, int ClientHeight, const std::u16string& Caption = u"");
  ~TWinControl() override;
  TWinControl(const TWinControl&) = delete;
  TWinControl& operator=(const TWinControl&) = delete;

  HWND Handle() const { return fHandle; }
  bool HandleAllocated() const { return fHandle != nullptr; }
  void Show();
  void Hide();
  void SetBounds(int Left, int Top, int Width, int Height);
  int ClientWidth() const;
  int ClientHeight() const;

  // Key identifies the listener (one notification per key; a second call replaces the first).
  void FreeNotification(const void* Key, std::function<void(TWinControl*)> Handler);
  void RemoveFreeNotification(const void* Key);

 private:
  HWND fHandle = nullptr;
  std::vector<std::pair<const void*, std::function<void(TWinControl*)>>> fFreeNotifies;
};

// The program's message loop. OnIdle runs whenever the queue has been emptied: with Done left True
// (its value on entry) the loop then waits for the next message; with Done False it calls the
// handler again at once.
class TApplication : public TObject {
 public:
  using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;

  // Handles one message, or (none waiting) runs the idle event and waits when it is done.
  void HandleMessage();
  // Handles every waiting message without idling.
  void ProcessMessages();
  // HandleMessage until Terminate or WM_QUIT.
  void Run();
  void Terminate();
  bool Terminated() const { return fTerminated; }
  // One idle moment: raises OnIdle; returns its Done.
  bool Idle();

  TIdleEvent OnIdle;
  // The program's main window, set by its creator (nil in a program without one): components that
  // need a window of their own to draw on use it.
  TWinControl* MainForm = nullptr;
  // Sees every message taken from the queue before it is dispatched (a window's keys before the
  // focused control gets them); Handled True keeps it from being dispatched.
  std::function<void(MSG& Msg, bool& Handled)> OnMessage;

 private:
  bool ProcessMessage();
  bool fTerminated = false;
};

// The one application object of the program (made on first use).
TApplication& Application();
