#include "Vorlane_ViscaServerForm.h"

#include "Fnc.h"
#include "TextEncoding.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace {

constexpr wchar_t WindowClass[] = L"TViscaForm";
constexpr UINT WM_VISCA_EVENTS = WM_APP + 1;
constexpr UINT_PTR LogTimerId = 1;
constexpr int ClientWidth = 624, ClientHeight = 441;

void RegisterWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window once it knows its form
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
    wc.lpszClassName = WindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

}  // namespace

// Datagrams and VISCA events waiting for the main thread. Listener threads may still hold it
// after the window is gone, so it outlives the form and is closed instead.
struct TViscaForm::TMailbox {
  std::mutex Lock;
  HWND Window = nullptr;
  std::deque<std::function<void()>> Events;

  void Post(std::function<void()> Event) {
    std::lock_guard<std::mutex> hold(Lock);
    if (!Window) return;
    const bool wake = Events.empty();
    Events.push_back(std::move(Event));
    if (wake) PostMessageW(Window, WM_VISCA_EVENTS, 0, 0);
  }
  std::deque<std::function<void()>> Take() {
    std::lock_guard<std::mutex> hold(Lock);
    return std::exchange(Events, {});
  }
  void Close() {
    std::lock_guard<std::mutex> hold(Lock);
    Window = nullptr;
    Events.clear();
  }
};

TViscaForm::TViscaForm(std::uint16_t FirstPort) : fMailbox(std::make_shared<TMailbox>()), fRelay(FirstPort) {
  ViscaSetImmediateMode();
  RegisterWindowClass();
  RECT frame{0, 0, ClientWidth, ClientHeight};
  const DWORD style = WS_OVERLAPPEDWINDOW;
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  fHandle = CreateWindowExW(0, WindowClass, L"ViscaForm", style, CW_USEDEFAULT, CW_USEDEFAULT,
                            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  if (!fHandle) return;
  SetWindowLongPtrW(fHandle, GWLP_USERDATA, LONG_PTR(this));
  SetWindowLongPtrW(fHandle, GWLP_WNDPROC, LONG_PTR(&TViscaForm::WindowProc));

  fFont = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Segoe UI");
  fBackground = CreateSolidBrush(RGB(0, 0, 0));
  fLogMemo = CreateWindowExW(0, L"EDIT", L"",
                             WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                             0, 0, ClientWidth, ClientHeight, fHandle, nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(fLogMemo, WM_SETFONT, WPARAM(fFont), FALSE);
  SendMessageW(fLogMemo, EM_SETLIMITTEXT, 0, 0);
  SetWindowLongPtrW(fLogMemo, GWLP_USERDATA, LONG_PTR(this));
  fMemoDefaultProc = WNDPROC(SetWindowLongPtrW(fLogMemo, GWLP_WNDPROC, LONG_PTR(&TViscaForm::MemoProc)));

  fMailbox->Window = fHandle;
  const auto mailbox = fMailbox;
  const TViscaEventPoster post = [mailbox](std::function<void()> Event) { mailbox->Post(std::move(Event)); };
  fRelay.Poster = post;
  fRelay.Log = [this](const std::string& S) { Log(S); };
  ViscaSetEventPoster(post);
  SetLogTimer(true);
}

TViscaForm::~TViscaForm() {
  fRelay.SetActive(false);
  ViscaSetEventPoster(nullptr);
  fMailbox->Close();
  if (fHandle) DestroyWindow(fHandle);
  if (fFont) DeleteObject(fFont);
  if (fBackground) DeleteObject(fBackground);
}

void TViscaForm::Show() {
  // Brought to the front even when it is already shown behind the main window.
  ShowWindow(fHandle, SW_SHOW);
  SetForegroundWindow(fHandle);
}
void TViscaForm::Hide() { ShowWindow(fHandle, SW_HIDE); }
bool TViscaForm::Visible() const { return IsWindowVisible(fHandle); }

void TViscaForm::Log(const std::u16string& S) { fLogSL.Add(S); }

void TViscaForm::Log(const std::string& S) { fLogSL.Add(Utf8ToUtf16(S)); }

void TViscaForm::ViscaOnReadData(TViscaClient* Sender, const TIdBytes& AData) { fRelay.ViscaOnReadData(Sender, AData); }

void TViscaForm::SetLogTimer(bool On) {
  if (On)
    SetTimer(fHandle, LogTimerId, LogInterval, nullptr);
  else
    KillTimer(fHandle, LogTimerId);
  fLogTimerOn = On;
}

// How many of Count lines go so that at most LogMaxLines stay: whole steps of LogTrimLines.
int TViscaForm::LinesToTrim(int Count) {
  if (Count <= LogMaxLines) return 0;
  return (Count - LogMaxLines + LogTrimLines - 1) / LogTrimLines * LogTrimLines;
}

// The waiting lines join the queue of lines to show. The trim counts the memo, the queue and the
// waiting lines together, so a line it would take away is never shown (nor copied); it returns how
// many of the memo's own lines go.
int TViscaForm::TakeWaitingLines() {
  TVelLockGuard hold(fLogSL);
  const int waiting = fLogSL.Count();
  int drop = LinesToTrim(int(fMemoLines.size() + fToShow.size()) + waiting);
  const int shownDrop = std::min(drop, int(fMemoLines.size()));
  drop -= shownDrop;
  const int queuedDrop = std::min(drop, int(fToShow.size()));
  fToShow.erase(fToShow.begin(), fToShow.begin() + queuedDrop);
  for (int i = drop - queuedDrop; i < waiting; ++i) fToShow.push_back(fLogSL.Strings(i));
  fLogSL.Clear();
  return shownDrop;
}

// A tick costs the window thread what it shows, and no more than about LogTickChars characters of
// it (at least one line): the memo lays out every character it is given, slowly under Wine (a line
// of a long datagram's bytes takes tens of ms), so a burst is shown over several ticks instead of
// freezing the window in one. The memo is changed in place (its oldest lines cut, the new ones
// appended) rather than rebuilt.
void TViscaForm::LogTimerTimer() {
  const int shownDrop = TakeWaitingLines();
  std::vector<std::u16string> added;
  for (std::size_t chars = 0; !fToShow.empty() && (added.empty() || chars + fToShow.front().size() <= LogTickChars);) {
    chars += fToShow.front().size();
    added.push_back(std::move(fToShow.front()));
    fToShow.pop_front();
  }
  if (shownDrop == 0 && added.empty()) return;
  SendMessageW(fLogMemo, WM_SETREDRAW, FALSE, 0);
  if (shownDrop > 0 && shownDrop == int(fMemoLines.size())) {
    fMemoLines.clear();
    SetWindowTextW(fLogMemo, L"");
  } else if (shownDrop > 0) {
    std::size_t cut = 0;  // the dropped lines with their line breaks
    for (int i = 0; i < shownDrop; ++i) cut += fMemoLines[std::size_t(i)].size() + 2;
    fMemoLines.erase(fMemoLines.begin(), fMemoLines.begin() + shownDrop);
    ReplaceMemoText(0, cut, u"");
  }
  if (!added.empty()) {
    std::u16string text;
    for (std::u16string& line : added) {
      if (!fMemoLines.empty() || !text.empty()) text += u"\r\n";
      text += line;
      fMemoLines.push_back(std::move(line));
    }
    const std::size_t end = std::size_t(GetWindowTextLengthW(fLogMemo));
    ReplaceMemoText(end, end, text);
  }
  SendMessageW(fLogMemo, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(fLogMemo, nullptr, TRUE);
  ScrollToBottom(fLogMemo);
}

void TViscaForm::ReplaceMemoText(std::size_t From, std::size_t To, const std::u16string& Text) {
  SendMessageW(fLogMemo, EM_SETSEL, WPARAM(From), LPARAM(To));
  SendMessageW(fLogMemo, EM_REPLACESEL, FALSE, LPARAM(Text.c_str()));
}

std::vector<std::string> TViscaForm::LogMemoLines() const {
  std::vector<std::string> lines;
  for (const std::u16string& line : fMemoLines) lines.push_back(Utf16ToUtf8(line));
  return lines;
}

void TViscaForm::RunPostedEvents() {
  for (auto& event : fMailbox->Take()) event();
}

LRESULT CALLBACK TViscaForm::WindowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  auto* form = reinterpret_cast<TViscaForm*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
  if (form) {
    switch (Msg) {
      case WM_VISCA_EVENTS:
        form->RunPostedEvents();
        return 0;
      case WM_TIMER:
        if (W == LogTimerId) form->LogTimerTimer();
        return 0;
      case WM_SIZE:
        MoveWindow(form->fLogMemo, 0, 0, LOWORD(L), HIWORD(L), TRUE);
        return 0;
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLOREDIT:
        SetTextColor(HDC(W), RGB(255, 255, 255));
        SetBkColor(HDC(W), RGB(0, 0, 0));
        return LRESULT(form->fBackground);
      case WM_CLOSE:
        form->Hide();
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(Wnd, Msg, W, L);
}

// The memo holds still while a mouse button is pressed on it.
LRESULT CALLBACK TViscaForm::MemoProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  auto* form = reinterpret_cast<TViscaForm*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
  switch (Msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      form->SetLogTimer(false);
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      form->SetLogTimer(true);
      break;
    default:
      break;
  }
  return CallWindowProcW(form->fMemoDefaultProc, Wnd, Msg, W, L);
}
