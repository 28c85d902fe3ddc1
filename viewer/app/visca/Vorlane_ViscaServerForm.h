// The VISCA relay window: three relay servers for the hardware PTZ controllers (UDP 5001-5003)
// whose receive threads hand each datagram to this window, the relay itself on the main thread,
// and a scrolling log of what is relayed and of the VISCA clients' lines. Closing only hides it.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "VelClasses.h"
#include "ViscaRelay.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TViscaForm {
 public:
  // Creating the window switches the VISCA unit to immediate mode; FirstPort is controller 0's.
  explicit TViscaForm(std::uint16_t FirstPort = ViscaRelayFirstPort);
  ~TViscaForm();
  TViscaForm(const TViscaForm&) = delete;
  TViscaForm& operator=(const TViscaForm&) = delete;

  HWND Handle() const { return fHandle; }
  void Show();
  void Hide();
  bool Visible() const;

  // Appends a line to the log; any thread. Lines reach the window at the next log tick.
  void Log(const std::u16string& S);
  void Log(const std::string& S);  // UTF-8
  // A client's answer event: answers with data go back to the controllers targeting its view.
  void ViscaOnReadData(TViscaClient* Sender, const TIdBytes& AData);
  // The main window starts the servers when it is shown and stops them when it closes.
  bool SetServersActive(bool Value) { return fRelay.SetActive(Value); }
  // Where the main window plugs in the controller targets and the views' clients.
  TViscaRelay& Relay() { return fRelay; }

  // The log tick (every 10 ms, paused while a mouse button is held on the log).
  void LogTimerTimer();
  bool LogTimerRunning() const { return fLogTimerOn; }
  std::vector<std::string> LogMemoLines() const;
  HWND LogMemo() const { return fLogMemo; }

  static constexpr int LogInterval = 10;    // ms
  static constexpr int LogMaxLines = 100;   // more than this after a tick and ...
  static constexpr int LogTrimLines = 25;   // ... the oldest go, this many at a time, until no more
  static constexpr std::size_t LogTickChars = 4096;  // shown by one tick at most (but one line)

 private:
  struct TMailbox;
  static LRESULT CALLBACK WindowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);
  static LRESULT CALLBACK MemoProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);
  void SetLogTimer(bool On);
  static int LinesToTrim(int Count);
  int TakeWaitingLines();
  // Replaces the memo's characters From..To with Text.
  void ReplaceMemoText(std::size_t From, std::size_t To, const std::u16string& Text);
  void RunPostedEvents();

  HWND fHandle = nullptr;
  HWND fLogMemo = nullptr;
  WNDPROC fMemoDefaultProc = nullptr;
  HFONT fFont = nullptr;
  HBRUSH fBackground = nullptr;
  bool fLogTimerOn = false;
  TVelSafeStringList fLogSL;  // lines waiting for the next tick
  std::deque<std::u16string> fToShow;  // taken from fLogSL, not yet in the memo
  std::deque<std::u16string> fMemoLines;
  std::shared_ptr<TMailbox> fMailbox;
  TViscaRelay fRelay;
};
