#include "Vorlane_Main.h"

#include "Fnc.h"
#include "Graphics.h"
#include "MainWindowRules.h"
#include "TextEncoding.h"
#include "Vorlane_ViscaServerForm.h"

#include <algorithm>
#include <utility>
#include <vector>

int InstanceIndex = -1;
int InstanceNumber = 0;

namespace {

constexpr wchar_t PanelClass[] = L"TVorlanePanel";
constexpr UINT_PTR SlowTimerId = 1;
constexpr UINT WM_RAISE_VIEW_AREA = WM_APP + 1;
constexpr int MinimizeBtnId = 1, CloseBtnId = 2;
constexpr int ButtonWidth = 32;
// Size of the window in its normal state (client area: title bar, line and a 16:9 view area).
constexpr int NormalWidth = 1280, NormalHeight = 720 + TitleBarHeight + TitleLineHeight;

constexpr TColor clSilver = 0x00C0C0C0;
constexpr COLORREF TitleLineColor = RGB(0xF0, 0xFA, 0xFF);

// Colours of the grid (AARRGGBB).
constexpr std::uint32_t PictureColor = 0xFFFFFFFF;
constexpr std::uint32_t SelectionRingColor = 0x7FFFFFFF;
constexpr std::array<std::uint32_t, ViscaControllerCount> ControllerRingColor{0x7FFF0000, 0x7F00FF00, 0x7F0000FF};
constexpr std::uint32_t CaptionSelectedColor = 0x7F7F7FFF;
constexpr std::uint32_t CaptionColor = 0x7F000000;
constexpr std::uint32_t MeterBackgroundColor = 0x4F000000;
constexpr std::uint32_t MeterColor = 0x70FFFFFF;
// A meter measures once this much sound waits (about 21 ms of 48 kHz stereo).
constexpr int MeterReadBytes = 4096;

void RegisterPanelClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window once it knows its form
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = PanelClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

HFONT MakeFont(int Height, const wchar_t* Face) {
  return CreateFontW(Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, Face);
}

// The monitors in the system's order.
std::vector<HMONITOR> Monitors() {
  std::vector<HMONITOR> list;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR Monitor, HDC, LPRECT, LPARAM Data) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(Data)->push_back(Monitor);
        return TRUE;
      },
      LPARAM(&list));
  return list;
}

RECT MonitorBounds(HMONITOR Monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(Monitor, &info))
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return info.rcMonitor;
}

std::u16string ToU16(const std::string& S) { return std::u16string(S.begin(), S.end()); }

}  // namespace

// --- Creation and destruction ----------------------------------------------------------------------

TMain::TMain() {
  ShowMessage = [this](const std::u16string& Text) {
    MessageBoxW(Handle(), std::wstring(Text.begin(), Text.end()).c_str(), L"Vorlane", MB_OK);
  };
  for (TViewAudioLevel& level : ViewAudioLevels)
    level = {TVector2::Create(MeterFloorDB, MeterFloorDB), TVector2::Create(0, 0)};
  CreateControls();
  SetupEngine();
  FormCreate();
}

TMain::~TMain() {
  FormDestroy();
  // The engine raises DelDX11Finalize while it goes, with the views still here.
  fDelDX11.reset();
  fScreenPanel.reset();
  if (fForm && fForm->Handle())
    KillTimer(fForm->Handle(), SlowTimerId);
  if (Application().MainForm == fForm.get())
    Application().MainForm = nullptr;
  fForm.reset();
  for (HFONT font : {fTitleFont, fButtonFont})
    if (font)
      DeleteObject(font);
  if (fPopupMenu)
    DestroyMenu(fPopupMenu);
  if (Application().OnMessage)
    Application().OnMessage = nullptr;
}

void TMain::CreateControls() {
  RegisterPanelClass();
  fForm = std::make_unique<TWinControl>(nullptr, NormalWidth, NormalHeight, u"Tessaview");
  Application().MainForm = fForm.get();
  const HWND form = fForm->Handle();
  if (!form)
    return;
  SetWindowLongPtrW(form, GWL_STYLE, GetWindowLongPtrW(form, GWL_STYLE) | WS_MINIMIZEBOX | WS_SYSMENU);
  SetWindowLongPtrW(form, GWL_EXSTYLE, GetWindowLongPtrW(form, GWL_EXSTYLE) | WS_EX_APPWINDOW);
  SetWindowLongPtrW(form, GWLP_USERDATA, LONG_PTR(this));
  SetWindowLongPtrW(form, GWLP_WNDPROC, LONG_PTR(&TMain::FormProc));
  // Centred on the screen in its normal state.
  const RECT screen = MonitorBounds(MonitorFromWindow(form, MONITOR_DEFAULTTOPRIMARY));
  SetWindowPos(form, nullptr, screen.left + (screen.right - screen.left - NormalWidth) / 2,
               screen.top + (screen.bottom - screen.top - NormalHeight) / 2, NormalWidth, NormalHeight,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  fTitleFont = MakeFont(-16, L"Segoe UI");
  fButtonFont = MakeFont(-12, L"Segoe UI");
  fMovingPanel = CreateWindowExW(0, PanelClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, NormalWidth,
                                 TitleBarHeight, form, nullptr, instance, nullptr);
  fPanel1 = CreateWindowExW(0, PanelClass, L"", WS_CHILD | WS_VISIBLE, 0, TitleBarHeight, NormalWidth,
                            TitleLineHeight, form, nullptr, instance, nullptr);
  for (HWND panel : {fMovingPanel, fPanel1}) {
    SetWindowLongPtrW(panel, GWLP_USERDATA, LONG_PTR(this));
    SetWindowLongPtrW(panel, GWLP_WNDPROC, LONG_PTR(&TMain::PanelProc));
  }
  auto button = [&](const wchar_t* Caption, int Id) {
    const HWND b = CreateWindowExW(0, L"BUTTON", Caption, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, ButtonWidth,
                                   TitleBarHeight, fMovingPanel, HMENU(INT_PTR(Id)), instance, nullptr);
    SendMessageW(b, WM_SETFONT, WPARAM(fButtonFont), FALSE);
    return b;
  };
  fMinimizeBtn = button(L"_", MinimizeBtnId);
  fCloseBtn = button(L"X", CloseBtnId);

  // The view area is a borderless window owned by the form and kept over its client area below the
  // title bar, rather than a child window: Wine draws Direct3D into a child window off screen only,
  // while a window of its own is presented on screen. It never takes the activation from the form.
  fScreenPanel = std::make_unique<TWinControl>(nullptr, NormalWidth, NormalHeight - TitleBarHeight - TitleLineHeight);
  if (const HWND screenPanel = fScreenPanel->Handle()) {
    SetWindowLongPtrW(screenPanel, GWLP_HWNDPARENT, LONG_PTR(form));
    SetWindowLongPtrW(screenPanel, GWL_EXSTYLE,
                      GetWindowLongPtrW(screenPanel, GWL_EXSTYLE) | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
    SetWindowLongPtrW(screenPanel, GWLP_USERDATA, LONG_PTR(this));
    fScreenDefaultProc = WNDPROC(SetWindowLongPtrW(screenPanel, GWLP_WNDPROC, LONG_PTR(&TMain::ScreenProc)));
  }
  fPopupMenu = CreatePopupMenu();
  LayoutControls();
  SetTimer(form, SlowTimerId, SlowInterval, nullptr);
  Application().OnMessage = [this](MSG& Msg, bool& Handled) { PreviewMessage(Msg, Handled); };
}

void TMain::SetupEngine() {
  fDelDX11 = std::make_unique<TDelDX11>(fScreenPanel.get());
  TDelDX11& e = *fDelDX11;
  e.SetAutoInit(true);
  e.SetScreenWindow(fScreenPanel.get());
  e.SetDisplayWidth(DefaultDisplayWidth);
  e.SetDisplayHeight(DefaultDisplayHeight);
  e.SetBufferCount(2);
  e.SetVSync(false);
  e.SetFullScreen(false);
  e.SetOrthoProj(true);
  e.SetClearColor(clSilver);
  e.SetDepthStencilEnabled(false);
  e.SetProjectionInvertY(false);
  e.SetSelectHighPerformanceAdapter(true);
  e.SetFrameRateLimit(0);
  e.SetDeinterlaceSimValMaxFactor(0.1f);
  e.SetMultiSampleAntiAliasing(false);
  e.OnLog = [this](const std::string& S) { Log(fDelDX11->Name + " : " + S); };
  e.OnInitialize = [this](TObject*) { DelDX11Initialize(); };
  e.OnFinalize = [this](TObject*) { DelDX11Finalize(); };
  e.Loaded();

  fRenderTimer.SetInterval(RenderInterval);
  fRenderTimer.SetUseSynchronize(false);
  fRenderTimer.SetPriority(TThreadPriority::tpNormal);
  fRenderTimer.SetUseHardTimer(false);
  fRenderTimer.SetOnTimer([this](TObject*, int) { RenderTimerTimer(); });
}

void TMain::FormCreate() {
  fPath_Config = GetDocumentsFolder() + u"Vorlane\\";
  ForceFolder(fPath_Config);
  fNDIList = std::make_unique<TVelSafeStringList>();
  // The finder searches only when asked (the view menu), so its automatic search goes off at once.
  fFind = SharedNDIFind();
  fFind->SetAutoFind(false);
  fFind->OnFind = [this](TObject*) { FinderFound(); };
  fFind->SetAllowRemoteConnection(false);

  const std::vector<HMONITOR> monitors = Monitors();
  std::u16string setting;
  int n = 0;
  if (ReadRegString(u"Vorlane", u"MonNumS", setting))
    n = MonitorIndexFromSetting(setting, int(monitors.size()));
  if (!monitors.empty()) {
    const RECT r = MonitorBounds(monitors[std::size_t(n)]);
    const TPoint size = GrownDisplaySize(TPoint{fDelDX11->DisplayWidth(), fDelDX11->DisplayHeight()},
                                         TPoint{r.right - r.left, r.bottom - r.top});
    fDelDX11->SetDisplayWidth(size.X);
    fDelDX11->SetDisplayHeight(size.Y);
  }
  for (int c = 0; c < ViscaControllerCount; ++c)
    fControllerTargets.SetControllerTargetIndex(c, -1, nullptr);
}

void TMain::SetViscaForm(TViscaForm* Form) {
  fViscaForm = Form;
  if (!Form)
    return;
  TViscaRelay& relay = Form->Relay();
  relay.GetControllerTargetIndex = [this](int Controller) { return fControllerTargets.GetControllerTargetIndex(Controller); };
  relay.GetViscaClient = [this](int View) { return ViscaClient(View); };
}

void TMain::Show() {
  const HWND form = Handle();
  if (!form)
    return;
  ShowWindow(form, SW_SHOWMAXIMIZED);
  SetForegroundWindow(form);
  SetFocus(form);
  RaiseViewArea();
  if (!fShown) {
    fShown = true;
    FormShow();
  }
}

void TMain::DelDX11Initialize() {
  fDelDX11->SetRS_ZENABLE(0);
  for (int i = 0; i < ViewCount; ++i) {
    // Each view receives through its low-bandwidth proxy only; the main receiver just keeps the
    // source's record.
    auto source = std::make_unique<TVelInputSource>(fDelDX11.get());
    source->SetUseNDIProxy(true);
    source->SetSkipNDIInitialize(true);
    source->SetName("View " + std::to_string(i));
    source->OnLog = [this](const std::string& S) { Log(S); };
    fRecv[std::size_t(i)] = std::move(source);
    fText[std::size_t(i)].clear();
    fTextTexture[std::size_t(i)].reset();
  }
  for (int i = 0; i < ViewCount; ++i) {
    auto client = std::make_unique<TViscaClient>();
    client->ID = i;
    TViscaForm* form = fViscaForm;
    client->OnLog = [this, form](const std::string& S) {
      if (form)
        form->Log(S);
      Log(S);
    };
    if (form)
      client->OnReadData = [form](TViscaClient* Sender, const TIdBytes& Data) { form->ViscaOnReadData(Sender, Data); };
    // Registered, so the heads' answers reach the client (and through it the relay's controllers).
    ViscaRegisterClient(client.get());
    fVisca[std::size_t(i)] = std::move(client);
  }
  LoadViewSources();
  const std::array<const char16_t*, 2> names{u"AudioLevelBar", u"AudioLevelBar_BW"};
  for (std::size_t k = 0; k < names.size(); ++k) {
    fAudioLevelBarTexture[k] = std::make_unique<TDelDX11Texture>(fDelDX11->DeviceContext());
    if (!fAudioLevelBarTexture[k]->LoadFromResource(names[k], 0, false, false))
      Log("Cannot load the resource " + Utf16ToUtf8(names[k]));
  }
  fRenderTimer.SetEnabled(true);
  Log("View grid: " + std::to_string(fDelDX11->DisplayWidth()) + "x" + std::to_string(fDelDX11->DisplayHeight()));
}

void TMain::FormShow() {
  if (fViscaForm && !fViscaForm->SetServersActive(true))
    Log("A relay server could not start");
}

void TMain::FormCloseQuery() {
  if (fClosing)
    return;
  fClosing = true;
  const std::string monitor = std::to_string(MonitorIndexOfWindow());
  if (!WriteRegString(u"Vorlane", u"MonNumS", ToU16(monitor)))
    Log("Cannot write MonNumS");
  if (fFind) {
    fFind->OnFind = nullptr;
    fFind->SetAutoFind(false);
    fFind->Finalize();
  }
  fRenderTimer.SetOnTimer(nullptr);
  SaveViewSources();
  if (fViscaForm)
    fViscaForm->SetServersActive(false);
  Sleep(2 * RenderInterval);
}

void TMain::FormDestroy() {
  fRenderTimer.SetEnabled(false);
  SharedNDIFindShutDown();
  fFind = nullptr;
  fNDIList.reset();
}

void TMain::FinderFound() {
  if (!fFind || !fNDIList)
    return;
  fNDIList->Lock();
  fNDIList->Clear();
  for (int i = 0; i < fFind->DeviceCount(); ++i)
    fNDIList->Add(fFind->GetDeviceNameAndUrl(i));
  fNDIList->UnLock();
}

void TMain::DelDX11Finalize() {
  for (auto& source : fRecv)
    source.reset();
  for (auto& texture : fTextTexture)
    texture.reset();
  for (auto& client : fVisca)
    client.reset();
  for (auto& texture : fAudioLevelBarTexture)
    texture.reset();
}

// --- Window chrome ---------------------------------------------------------------------------------

void TMain::FormResize() {
  const HWND form = Handle();
  if (form && IsZoomed(form)) {
    const RECT full = MonitorBounds(MonitorFromWindow(form, MONITOR_DEFAULTTONEAREST));
    RECT now{};
    GetWindowRect(form, &now);
    if (!EqualRect(&now, &full))
      SetWindowPos(form, nullptr, full.left, full.top, full.right - full.left, full.bottom - full.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  LayoutControls();
}

void TMain::LayoutControls() {
  const HWND form = Handle();
  if (!form)
    return;
  RECT client{};
  GetClientRect(form, &client);
  const int w = client.right, h = client.bottom;
  const int top = fTitleBarVisible ? TitleBarHeight : 0;
  ShowWindow(fMovingPanel, fTitleBarVisible ? SW_SHOWNA : SW_HIDE);
  // Each is painted afresh where it lands rather than copied from where it was: under Wine the copied
  // bits can be ones never painted (the line under the bar once came out black and stayed so).
  auto place = [](HWND Wnd, int X, int Y, int W, int H) {
    SetWindowPos(Wnd, nullptr, X, Y, W, H, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  };
  place(fMovingPanel, 0, 0, w, TitleBarHeight);
  place(fCloseBtn, w - ButtonWidth, 0, ButtonWidth, TitleBarHeight);
  place(fMinimizeBtn, w - 2 * ButtonWidth, 0, ButtonWidth, TitleBarHeight);
  place(fPanel1, 0, top, w, TitleLineHeight);
  const HWND screenPanel = ScreenPanelHandle();
  if (!screenPanel)
    return;
  POINT origin{0, top + TitleLineHeight};
  ClientToScreen(form, &origin);
  SetWindowPos(screenPanel, HWND_TOP, origin.x, origin.y, w, std::max(0, h - top - TitleLineHeight), SWP_NOACTIVATE);
  const bool shown = IsWindowVisible(form) && !IsIconic(form);
  if (shown != bool(IsWindowVisible(screenPanel)))
    ShowWindow(screenPanel, shown ? SW_SHOWNA : SW_HIDE);
}

void TMain::RaiseViewArea() {
  // Wine raises a window on the X screen only when no shown window lies above it: with the view menu
  // on top, the view area would stay under the form that its activation has just raised there.
  if (fMenuOpen) {
    fRaiseAfterMenu = true;
    return;
  }
  // Showing it again stacks it above the form on the screen too (Wine does not restack a window that
  // already lies above its owner, while the form itself was raised when it was shown or activated).
  if (const HWND screenPanel = ScreenPanelHandle())
    ShowWindow(screenPanel, SW_HIDE);
  LayoutControls();
}

void TMain::M_FullScreenClick() {
  fFullScreen = !fFullScreen;
  ShowWindow(Handle(), fFullScreen ? SW_MAXIMIZE : SW_RESTORE);
}

void TMain::M_ViscaClick() {
  if (fViscaForm)
    fViscaForm->Show();
}

void TMain::MinimizeBtnClick() { ShowWindow(Handle(), SW_MINIMIZE); }

void TMain::CloseBtnClick() { PostMessageW(Handle(), WM_CLOSE, 0, 0); }

void TMain::MovingPanelDblClick() { ShowWindow(Handle(), SW_MAXIMIZE); }

void TMain::MovingPanelMouseDown() { StartFormDrag(Handle()); }

void TMain::ScreenPanelMouseMove(int X, int Y) {
  const HWND form = Handle();
  const bool normal = form && !IsZoomed(form) && !IsIconic(form);
  RECT client{};
  GetClientRect(form, &client);
  const bool shown = TitleBarShown(normal, X, Y, client.right);
  if (shown != fTitleBarVisible) {
    fTitleBarVisible = shown;
    LayoutControls();
  }
}

void TMain::SlowTimerTimer() {
  // Until the first grid frame no view counts as shown, which would drop every connection at start.
  if (!fGridDrawn)
    return;
  const bool fill = fViews.FillMode();
  const int selected = fViews.Selected();
  bool searched = false;
  for (int i = 0; i < ViewCount; ++i) {
    TVelInputSource* source = Recv(i);
    if (!source || source->SrcType() != stNDI || source->NDISource().IsEmpty())
      continue;
    TNDIRecvDX* proxy = source->NDI_Proxy();
    if (!proxy)
      continue;
    // The filled view is on the screen although the last grid frame may have covered it.
    const bool shown = fViewMap[std::size_t(i)] || (fill && i == selected);
    const bool connected = proxy->Connected();
    const bool flowing = connected && proxy->VideoFPS() > 0;
    switch (ReconnectWatchStep(shown, connected, flowing, fReconnectLifeTime[std::size_t(i)])) {
      case TWatchAction::Reconnect:
        // A source that came back (a restarted camera head) may have a new port: the finder's current
        // list, read without waiting, lets the receiver follow it.
        if (!searched && fFind) {
          fFind->Find(0);
          searched = true;
        }
        Log("View " + std::to_string(i) + ": no picture, reconnecting");
        proxy->Reconnect(false);
        if (source->NDI() && !(proxy->Source() == source->NDISource()))
          source->NDI()->SetSource(proxy->Source());
        break;
      case TWatchAction::Disconnect:
        Log("View " + std::to_string(i) + ": not shown, disconnected");
        proxy->Disconnect();
        break;
      case TWatchAction::None:
        break;
    }
  }
}

int TMain::MonitorIndexOfWindow() const {
  RECT bounds{};
  GetWindowRect(Handle(), &bounds);
  const POINT centre{(bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2};
  const HMONITOR nearest = MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST);
  const std::vector<HMONITOR> monitors = Monitors();
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i] == nearest)
      return int(i);
  return 0;
}

bool TMain::OwnsWindow(HWND Wnd) const {
  const HWND form = Handle();
  return form && (Wnd == form || IsChild(form, Wnd) || Wnd == ScreenPanelHandle());
}

void TMain::PreviewMessage(MSG& Msg, bool& Handled) {
  if ((Msg.message != WM_KEYDOWN && Msg.message != WM_SYSKEYDOWN) || !OwnsWindow(Msg.hwnd))
    return;
  const bool alt = (Msg.lParam & (1 << 29)) != 0;
  if (Msg.wParam == VK_RETURN && alt) {
    M_FullScreenClick();
    Handled = true;
  } else if (Msg.wParam == VK_F2 && !alt) {
    M_ViscaClick();
    Handled = true;
  } else {
    Handled = FormKeyDown(unsigned(Msg.wParam), GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0);
  }
}

void TMain::PaintTitleBar() {
  PAINTSTRUCT ps;
  const HDC dc = BeginPaint(fMovingPanel, &ps);
  RECT r{};
  GetClientRect(fMovingPanel, &r);
  FillRect(dc, &r, HBRUSH(GetStockObject(BLACK_BRUSH)));
  const HGDIOBJ old = SelectObject(dc, fTitleFont);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  r.left += 10;
  DrawTextW(dc, L"Vorlane", -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
  EndPaint(fMovingPanel, &ps);
}

LRESULT CALLBACK TMain::FormProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  auto* self = reinterpret_cast<TMain*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
  return self ? self->HandleFormMessage(Msg, W, L) : DefWindowProcW(Wnd, Msg, W, L);
}

LRESULT TMain::HandleFormMessage(UINT Msg, WPARAM W, LPARAM L) {
  const HWND form = Handle();
  switch (Msg) {
    case WM_SIZE:
      FormResize();
      return 0;
    case WM_MOVE:
      LayoutControls();
      return 0;
    case WM_ACTIVATE:
      // Only when the form comes forward: raising the view area as the form loses the activation would
      // cover the window that has just taken it (the relay window shown by F2).
      if (LOWORD(W) != WA_INACTIVE)
        PostMessageW(form, WM_RAISE_VIEW_AREA, 0, 0);
      return DefWindowProcW(form, Msg, W, L);
    case WM_RAISE_VIEW_AREA:
      RaiseViewArea();
      return 0;
    case WM_SHOWWINDOW:
      // The view area goes with the form, and comes back once the form's new state is in place.
      if (W)
        PostMessageW(form, WM_SIZE, 0, 0);
      else if (ScreenPanelHandle())
        ShowWindow(ScreenPanelHandle(), SW_HIDE);
      return DefWindowProcW(form, Msg, W, L);
    case WM_ERASEBKGND: {
      RECT r{};
      GetClientRect(form, &r);
      FillRect(HDC(W), &r, HBRUSH(GetStockObject(BLACK_BRUSH)));
      return 1;
    }
    case WM_TIMER:
      if (W == SlowTimerId)
        SlowTimerTimer();
      return 0;
    case WM_CONTEXTMENU: {
      POINT at{short(LOWORD(L)), short(HIWORD(L))};
      if (L == -1)
        GetCursorPos(&at);
      ShowViewMenu(at.x, at.y);
      return 0;
    }
    case WM_CLOSE:
      // Closing is always allowed: the window goes when the message loop has ended.
      FormCloseQuery();
      ShowWindow(form, SW_HIDE);
      Application().Terminate();
      return 0;
    default:
      return DefWindowProcW(form, Msg, W, L);
  }
}

LRESULT CALLBACK TMain::PanelProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  auto* self = reinterpret_cast<TMain*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
  return self ? self->HandlePanelMessage(Wnd, Msg, W, L) : DefWindowProcW(Wnd, Msg, W, L);
}

LRESULT TMain::HandlePanelMessage(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  switch (Msg) {
    case WM_ERASEBKGND: {
      RECT r{};
      GetClientRect(Wnd, &r);
      const HBRUSH brush = CreateSolidBrush(Wnd == fPanel1 ? TitleLineColor : RGB(0, 0, 0));
      FillRect(HDC(W), &r, brush);
      DeleteObject(brush);
      return 1;
    }
    case WM_PAINT:
      if (Wnd == fMovingPanel) {
        PaintTitleBar();
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
      if (Wnd == fMovingPanel) {
        MovingPanelMouseDown();
        return 0;
      }
      break;
    case WM_LBUTTONDBLCLK:
      if (Wnd == fMovingPanel) {
        MovingPanelDblClick();
        return 0;
      }
      break;
    case WM_COMMAND:
      if (HIWORD(W) == BN_CLICKED) {
        if (LOWORD(W) == MinimizeBtnId)
          MinimizeBtnClick();
        else if (LOWORD(W) == CloseBtnId)
          CloseBtnClick();
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(Wnd, Msg, W, L);
}

LRESULT CALLBACK TMain::ScreenProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  auto* self = reinterpret_cast<TMain*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
  if (!self)
    return DefWindowProcW(Wnd, Msg, W, L);
  const int x = short(LOWORD(L)), y = short(HIWORD(L));
  switch (Msg) {
    case WM_MOUSEMOVE:
      self->ScreenPanelMouseMove(x, y);
      break;
    case WM_ERASEBKGND:
      return 1;  // the engine paints it
    case WM_MOUSEACTIVATE:
      // A press must leave the form active: activating the view area would move the input focus to
      // it a moment later, and that focus change ends the view menu the press is about to open.
      return MA_NOACTIVATE;
    case WM_LBUTTONDOWN:
      self->ScreenPanelMouseDown(TViewMouseButton::Left, x, y);
      if (self->IsDoubleClick(x, y, DWORD(GetMessageTime())))
        self->ScreenPanelDblClick();
      self->BringFormForward();
      return 0;
    case WM_RBUTTONDOWN:
      // The view menu brings the form forward itself when it opens.
      self->ScreenPanelMouseDown(TViewMouseButton::Right, x, y);
      return 0;
    case WM_MBUTTONDOWN:
      self->ScreenPanelMouseDown(TViewMouseButton::Middle, x, y);
      self->BringFormForward();
      return 0;
    case WM_RBUTTONUP: {
      // The form opens the menu once this press has ended.
      POINT at{x, y};
      ClientToScreen(Wnd, &at);
      PostMessageW(self->Handle(), WM_CONTEXTMENU, WPARAM(self->Handle()), MAKELPARAM(at.x, at.y));
      return 0;
    }
    default:
      break;
  }
  return CallWindowProcW(self->fScreenDefaultProc, Wnd, Msg, W, L);
}

// --- The operator's controls -----------------------------------------------------------------------

bool TMain::IsDoubleClick(int X, int Y, DWORD PressTime) {
  // The view area's window class sends no double clicks of its own: two left presses within the
  // system's double-click time and rectangle make one. The presses' own times count, not when they
  // are handled: a window thread held up between them must not split a double click, nor join two
  // clicks that waited in the queue.
  const bool twice = fLeftDownPending && PressTime - fLastLeftDownTime <= GetDoubleClickTime() &&
                     std::abs(X - fLastLeftDown.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                     std::abs(Y - fLastLeftDown.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
  fLeftDownPending = !twice;
  fLastLeftDownTime = PressTime;
  fLastLeftDown = POINT{X, Y};
  return twice;
}

void TMain::ScreenPanelMouseDown(TViewMouseButton Button, int X, int Y) {
  // The hit test measures the view area itself, so the title bar above it shifts nothing.
  RECT area{};
  GetClientRect(ScreenPanelHandle(), &area);
  fViews.MouseDown(Button, float(X), float(Y), float(area.right), float(area.bottom));
}

void TMain::ScreenPanelDblClick() { fViews.DblClick(); }

void TMain::BringFormForward() {
  // The view area never takes the activation: a click in it gives the form the keys back from another
  // window of the program (the relay window), as a click in a child window would.
  if (GetForegroundWindow() != Handle())
    SetForegroundWindow(Handle());
}

TViscaControllerTargets::TClientOf TMain::ClientOf() const {
  return [this](int View) { return ViscaClient(View); };
}

void TMain::SetControllerTargetIndex(int Index, int Value) {
  fControllerTargets.SetControllerTargetIndex(Index, Value, ClientOf());
}

bool TMain::FormKeyDown(unsigned Key, bool Shift, bool Ctrl) {
  const int c = KeyController(Shift, Ctrl);
  const int target = fControllerTargets.GetControllerTargetIndex(c);
  if (const int view = KeyTargetView(Key); view >= 0) {
    SetControllerTargetIndex(c, view);
    return true;
  }
  switch (Key) {
    case 'R':
    case 'S':
    case 'T':
      fControllerTargets.SendKeyCommand(c, char(Key), ClientOf());
      return true;
    case 'X':
      fViews.ExpandTarget(target);
      return true;
    case 'Z':
      fViews.FillTarget(target);
      return true;
    default:
      return false;
  }
}

void TMain::PopupMenuPopup() {
  if (fFind)
    fFind->Find(100);
  while (GetMenuItemCount(fPopupMenu) > 0)
    DeleteMenu(fPopupMenu, 0, MF_BYPOSITION);
  fPopupItems.clear();
  // Without a selected view (after X or Z for a controller without a target) the items are shown
  // greyed: there is no view to apply them to.
  TVelInputSource* source = Recv(fViews.Selected());
  const UINT enabled = source ? MF_ENABLED : MF_GRAYED;
  const std::u16string current = source && source->SrcType() == stNDI ? source->NDISource().ToString() : std::u16string();
  bool disconnected = !(source && source->SrcType() == stNDI && ViewReceiving(fViews.Selected()));
  std::vector<bool> ticked;
  fPopupItems.push_back(u"Disconnect");
  if (fNDIList) {
    fNDIList->Lock();
    for (int i = 0; i < fNDIList->Count(); ++i)
      fPopupItems.push_back(fNDIList->Strings(i));
    fNDIList->UnLock();
  }
  for (std::size_t i = 1; i < fPopupItems.size(); ++i) {
    const bool tick = source && !current.empty() && SameTextTrimmed(fPopupItems[i], current);
    disconnected = disconnected && !tick;
    ticked.push_back(tick);
  }
  for (std::size_t i = 0; i < fPopupItems.size(); ++i) {
    const bool tick = i == 0 ? disconnected : ticked[i - 1];
    const std::wstring text(fPopupItems[i].begin(), fPopupItems[i].end());
    AppendMenuW(fPopupMenu, MF_STRING | enabled | (tick ? MF_CHECKED : MF_UNCHECKED), UINT_PTR(i + 1), text.c_str());
    Log("View menu " + std::to_string(i) + (tick ? " (ticked): " : ": ") + Utf16ToUtf8(fPopupItems[i]));
  }
}

bool TMain::SourceMenuItemClick(const std::u16string& Caption) {
  const int view = fViews.Selected();
  TVelInputSource* source = Recv(view);
  TViscaClient* client = ViscaClient(view);
  if (!source || !client)
    return false;
  const TNDISource chosen = TNDIFind::DeviceNameAndUrlToDeviceSource(Caption);
  if (chosen.IsEmpty()) {
    // The camera keeps its address; only its queue and sequence go.
    source->SetSrcType(stNone);
    client->Clear();
    return true;
  }
  if (!source->Initialize(chosen, true, true)) {
    ShowMessage(u"Input source initialize failed.");
    return false;
  }
  client->SetIpAddr(Utf16ToUtf8(chosen.GetIP()));
  return true;
}

void TMain::ShowViewMenu(int ScreenX, int ScreenY) {
  PopupMenuPopup();
  // Activating the form again would restack the view area, which ends a menu at once.
  if (GetForegroundWindow() != Handle())
    SetForegroundWindow(Handle());
  SetLastError(0);
  fMenuOpen = true;
  const UINT id = UINT(TrackPopupMenuEx(fPopupMenu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, ScreenX, ScreenY,
                                        Handle(), nullptr));
  const DWORD menuError = GetLastError();
  fMenuOpen = false;
  if (std::exchange(fRaiseAfterMenu, false))
    RaiseViewArea();
  if (id >= 1 && id <= fPopupItems.size()) {
    Log("View menu chose " + std::to_string(id - 1) + " for view " + std::to_string(fViews.Selected()));
    SourceMenuItemClick(fPopupItems[id - 1]);
  }
  else if (id == 0 && menuError != 0)
    Log("The view menu did not open (error " + std::to_string(menuError) + ")");
}

// --- Shared state ----------------------------------------------------------------------------------

TViscaClient* TMain::ViscaClient(int View) const {
  return View >= 0 && View < ViewCount ? fVisca[std::size_t(View)].get() : nullptr;
}

TVelInputSource* TMain::Recv(int View) const {
  return View >= 0 && View < ViewCount ? fRecv[std::size_t(View)].get() : nullptr;
}

void TMain::Log(const std::string& S) {
  const std::string line = S + "\n";
  OutputDebugStringA(line.c_str());
  if (OnLog)
    OnLog(S);
}

// --- The view-source file --------------------------------------------------------------------------

std::u16string TMain::ViewSourcesFileName() {
  const std::u16string folder = GetDocumentsFolder() + u"Vorlane\\";
  ForceFolder(folder);
  return folder + ViewSourcesFileNameOnly(InstanceIndex < 0 ? 0 : InstanceIndex);
}

bool TMain::LoadViewSources() {
  TViewSourcesLayout layout;
  if (!ReadViewSources(ViewSourcesFileName(), layout))
    return false;
  for (int i = 0; i < layout.Count; ++i)
    StartViewSource(i, layout.Sources[std::size_t(i)]);
  for (int j = 0; j < layout.Count; ++j)
    fViews.SetExpand(j, layout.Expand[std::size_t(j)]);
  return true;
}

bool TMain::SaveViewSources() {
  std::array<TViewSource, ViewCount> sources{};
  TViewFlags expand{};
  for (int i = 0; i < ViewCount; ++i) {
    sources[std::size_t(i)] = ViewSourceOf(i);
    expand[std::size_t(i)] = fViews.Expand(i);
  }
  std::string error;
  if (WriteViewSources(ViewSourcesFileName(), *FormatViewSources(sources, expand), error))
    return true;
  Log("The view sources were not saved: " + error);
  return false;
}

// --- What the grid needs of the views' sources -----------------------------------------------------

TDelDX11TextureCore* TMain::UpdateViewPicture(int View) {
  TVelInputSource* source = Recv(View);
  if (!source)
    return fDelDX11->BlackTexture();
  source->VideoTextureUpdate(false, false, 0, nullptr);
  return source->GetRGBTexture(0, 0, true);
}

std::u16string TMain::ViewSourceName(int View) {
  TVelInputSource* source = Recv(View);
  return source ? NDITextFromAnsi(source->NDISource().Name) : std::u16string();
}

bool TMain::ViewReceiving(int View) {
  TVelInputSource* source = Recv(View);
  const TNDIRecvDX* proxy = source ? source->NDI_Proxy() : nullptr;
  return proxy && proxy->Connected();
}

TViewSource TMain::ViewSourceOf(int View) {
  TVelInputSource* source = Recv(View);
  if (!source || source->SrcType() != stNDI)
    return {};
  return SplitNameAndUrl(source->NDISource().ToString());
}

bool TMain::StartViewSource(int View, const TViewSource& Source) {
  TVelInputSource* source = Recv(View);
  const bool started = source && source->Initialize(TNDIFind::DeviceNameAndUrlToDeviceSource(Source.Line()), true, true);
  if (TViscaClient* client = ViscaClient(View))
    client->SetIpAddr(Utf16ToUtf8(Source.Host()));
  return started;
}

// --- The view grid (render thread) -----------------------------------------------------------------

void TMain::RenderTimerTimer() {
  if (!fDelDX11->ReadyForFrame() || !fDelDX11->RenderBegin(true, true))
    return;
  DrawFrame();
  fDelDX11->RenderEnd();
}

void TMain::DrawFrame() {
  TDelDX11& e = *fDelDX11;
  const int selected = fViews.Selected();
  const TViewFlags expand = fViews.ExpandFlags();

  if (fViews.FillMode()) {
    if (selected >= 0 && selected < ViewCount) {
      TDelDX11TextureCore* picture = UpdateViewPicture(selected);
      e.FullRectRender(picture, TVector4::Create(0, 0, 1, 1), true, true, PictureColor, false);
      DrawCaption(selected, e.GetDisplayAreaF(), selected, expand[std::size_t(selected)]);
    }
  } else {
    const TGridLayout layout = LayoutGrid(float(e.DisplayWidth()), float(e.DisplayHeight()), expand);
    for (int i = 0; i < ViewCount; ++i) {
      if (!layout.Drawn[std::size_t(i)]) {
        fViewMap[std::size_t(i)] = false;
        continue;
      }
      const TSingleRect& cell = layout.Cells[std::size_t(i)];
      const bool expanded = expand[std::size_t(i)] && ViewCanExpand(i);
      e.RectRender(UpdateViewPicture(i), cell.Round(), PictureColor, false, nullptr, rfNone, 0, true);
      UpdateViewMeter(i, cell);
      DrawFrames(i, cell, selected, expanded);
      DrawCaption(i, cell, selected, expanded);
      fViewMap[std::size_t(i)] = true;
    }
    fGridDrawn = true;
  }
}

void TMain::UpdateViewMeter(int View, const TSingleRect& Cell) {
  TViewAudioLevel& level = ViewAudioLevels[std::size_t(View)];
  if (!ViewReceiving(View)) {
    // A view without a connection shows no meter and starts from silence when it connects.
    level.Current = TVector2::Create(MeterFloorDB, MeterFloorDB);
    level.Hold = TVector2::Create(0, 0);
    return;
  }
  TVelInputSource& source = *Recv(View);
  const int waiting = source.GetAudioReadableSize();
  if (waiting >= MeterReadBytes)
    source.AudioReadFlush(waiting, 1.0f, &level.Current);
  else if (source.AudioFPS() <= 0)
    level.Current = TVector2::Create(SilentLevel(level.Current.x), SilentLevel(level.Current.y));
  DrawAudioLevel(MeterBarsRect(Cell), level.Current, level.Hold, MeterHoldFall);
}

void TMain::DrawAudioLevel(const TRect& Bars, TVector2& Current, TVector2& Hold, float Fall) {
  TDelDX11& e = *fDelDX11;
  e.SetBlendEnabled(0, TRUE);
  const TVector2 level = TVector2::Create(LevelFraction(Current.x), LevelFraction(Current.y));
  Hold = TVector2::Create(NextHold(Hold.x, level.x, Fall), NextHold(Hold.y, level.y, Fall));
  const TMeterGeometry m = MeterGeometry(Bars, level, Hold);
  e.RectRender(nullptr, m.Background, MeterBackgroundColor, false, nullptr, rfNone, 0, true);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    e.RectRender(fAudioLevelBarTexture[0].get(), m.Bar[ch], MeterColor, false, &m.BarUV[ch], rfNone, 0, true);
    e.RectRender(nullptr, m.HoldLine[ch], MeterColor, false, nullptr, rfNone, 0, true);
  }
}

void TMain::DrawFrames(int View, const TSingleRect& Cell, int Selected, bool Expanded) {
  TDelDX11& e = *fDelDX11;
  const float w = RingWidth(Cell, Expanded);
  TSingleRect r = Cell;
  auto ring = [&](std::uint32_t Color) {
    e.PhotoFrameRender(nullptr, r, TVector4::Create(w, w, w, w), TVector2::Create(1, 1), Color, false);
    r = TSingleRect::Create(r.Left + w, r.Top + w, r.Right - w, r.Bottom - w);
  };
  if (View == Selected)
    ring(SelectionRingColor);
  for (int c = 0; c < ViscaControllerCount; ++c)
    if (fControllerTargets.GetControllerTargetIndex(c) == View)
      ring(ControllerRingColor[std::size_t(c)]);
}

void TMain::DrawCaption(int View, const TSingleRect& Rect, int Selected, bool Expanded) {
  TDelDX11& e = *fDelDX11;
  const TSingleRect bar = CaptionBarRect(Rect, View == Selected, Expanded);
  const std::u16string name = ViewSourceName(View);
  if (name.empty())
    return;
  const int w = RoundToInt(bar.Width()), h = RoundToInt(bar.Height());
  const auto& texture = fTextTexture[std::size_t(View)];
  if (name != fText[std::size_t(View)] || !texture || int(texture->Width()) != w || int(texture->Height()) != h)
    RebuildCaption(View, name, w, h);
  e.RenderRectangle(bar, View == Selected ? CaptionSelectedColor : CaptionColor, true);
  e.RectRender(fTextTexture[std::size_t(View)].get(), bar.Round(), PictureColor, false, nullptr, rfNone, 0, true);
}

void TMain::RebuildCaption(int View, const std::u16string& Name, int W, int H) {
  fText[std::size_t(View)] = Name;
  TBitmap bitmap;
  if (W <= 0 || H <= 0 || !bitmap.SetSize(W, H))
    return;
  const HDC dc = bitmap.Canvas();
  RECT area{0, 0, W, H};
  FillRect(dc, &area, HBRUSH(GetStockObject(BLACK_BRUSH)));
  // About 24 pixels high whatever the system's scaling.
  const int ppi = std::max(1, GetDeviceCaps(dc, LOGPIXELSY));
  const int points = RoundToInt(18.0 / (ppi / 96.0));
  const HFONT font = MakeFont(-MulDiv(points, ppi, 72), L"Tahoma");
  const HGDIOBJ old = SelectObject(dc, font);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  const std::wstring text(Name.begin(), Name.end());
  ExtTextOutW(dc, 4, 0, ETO_CLIPPED, &area, text.c_str(), UINT(text.size()), nullptr);
  GdiFlush();
  SelectObject(dc, old);
  DeleteObject(font);
  TintBitmap(&bitmap, 0x00FFFFFF);
  auto& texture = fTextTexture[std::size_t(View)];
  if (!texture)
    texture = std::make_unique<TDelDX11Texture>(fDelDX11->DeviceContext());
  texture->LoadFromBitmap(&bitmap, 1, true);
}
