// The viewer's main window: a borderless window with a title bar of its own ("Vorlane", "_", "X"),
// the engine drawing the 4 x 4 view grid into the panel below it, the sixteen views and their VISCA
// clients, the relay servers, the monitor remembered in the registry and the view-source file in the
// configuration folder.
//
// Threads: everything runs on the main thread but RenderTimerTimer, which runs on the render timer's
// own thread. What both read (selection, expansion, fill mode, controller targets, the map of drawn
// views) is atomic; the render thread reads the selection once per frame.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "DelDX11.h"
#include "Forms.h"
#include "NDI_Find.h"
#include "TimerEX.h"
#include "VelInputSource.h"
#include "ViewControl.h"
#include "VelClasses.h"
#include "ViewGrid.h"
#include "ViewSources.h"
#include "Visca.h"
#include "ViscaRelay.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TViscaForm;

// The running instance's index (0 for the first; -1 until the entry has found a free slot) and the
// 1-based number of the slot being tried.
extern int InstanceIndex;
extern int InstanceNumber;

// Engine settings of the main window.
constexpr int DefaultDisplayWidth = 1920;
constexpr int DefaultDisplayHeight = 1080;
constexpr int RenderInterval = 33;  // ms
constexpr int SlowInterval = 1000;  // ms

class TMain : public TObject {
 public:
  // Creates the window (hidden) and runs FormCreate.
  TMain();
  // FormDestroy, then the engine goes (DelDX11Finalize), then the windows.
  ~TMain() override;
  TMain(const TMain&) = delete;
  TMain& operator=(const TMain&) = delete;

  // The relay window made after this one: its servers, the controller targets and the views'
  // clients are wired together here.
  void SetViscaForm(TViscaForm* Form);
  // Shows the window maximised; the first showing runs FormShow.
  void Show();
  HWND Handle() const { return fForm ? fForm->Handle() : nullptr; }
  HWND TitleBar() const { return fMovingPanel; }
  HWND ScreenPanelHandle() const { return fScreenPanel ? fScreenPanel->Handle() : nullptr; }
  TDelDX11* DelDX11() const { return fDelDX11.get(); }
  bool TitleBarVisible() const { return fTitleBarVisible; }
  bool FullScreenToggle() const { return fFullScreen; }

  // Form events.
  void FormCreate();
  void DelDX11Initialize();
  void FormShow();
  void FormCloseQuery();
  void FormDestroy();
  void DelDX11Finalize();
  void FormResize();
  void M_FullScreenClick();
  void M_ViscaClick();
  void MinimizeBtnClick();
  void CloseBtnClick();
  void MovingPanelDblClick();
  void MovingPanelMouseDown();
  void ScreenPanelMouseMove(int X, int Y);
  void SlowTimerTimer();
  // The shared finder's search event: the list of found sources follows it.
  void FinderFound();

  // One frame of the view grid (the render timer's tick): DrawFrame between the engine's frame
  // brackets.
  void RenderTimerTimer();
  void DrawFrame();
  TTimer2& RenderTimer() { return fRenderTimer; }
  void DrawCaption(int View, const TSingleRect& Rect, int Selected, bool Expanded);
  void DrawAudioLevel(const TRect& Bars, TVector2& Current, TVector2& Hold, float Fall);

  // The view-source file.
  std::u16string ViewSourcesFileName();
  bool LoadViewSources();
  // False, with a log line, when the file could not be written (the previous one then stays).
  bool SaveViewSources();

  // The caption of a view: its NDI source's name (empty without one).
  std::u16string ViewSourceName(int View);

  // State shared with the render thread.
  int SelectedSrcIndex() const { return fViews.Selected(); }
  void SetSelectedSrcIndex(int Value) { fViews.SetSelected(Value); }
  bool Expand(int View) const { return fViews.Expand(View); }
  void SetExpand(int View, bool Value) { fViews.SetExpand(View, Value); }
  bool FillMode() const { return fViews.FillMode(); }
  void SetFillMode(bool Value) { fViews.SetFillMode(Value); }

  // The operator's controls. Mouse positions are in view-area coordinates.
  void ScreenPanelMouseDown(TViewMouseButton Button, int X, int Y);
  void ScreenPanelDblClick();
  // A press in the view area activates the form when another window of the program has the keys.
  void BringFormForward();
  // The key table (controller targets, R, S, T, X, Z); True when the key was one of them.
  bool FormKeyDown(unsigned Key, bool Shift, bool Ctrl);
  // Sets a controller's target; the camera it leaves gets the stops of pan and tilt, zoom and focus.
  void SetControllerTargetIndex(int Index, int Value);
  // Rebuilds the view menu after a short search: "Disconnect" and the sources found ("name<TAB>URL"),
  // the selected view's current one ticked.
  void PopupMenuPopup();
  HMENU PopupMenu() const { return fPopupMenu; }
  // Applies a menu caption to the selected view: a source starts it, anything without a tab
  // ("Disconnect") leaves it without a source. False when the view could not start the source.
  bool SourceMenuItemClick(const std::u16string& Caption);
  // Shows the view menu at a screen position and applies the chosen item.
  void ShowViewMenu(int ScreenX, int ScreenY);
  bool ViewMap(int View) const { return View >= 0 && View < ViewCount && fViewMap[std::size_t(View)]; }
  TViscaControllerTargets& ControllerTargets() { return fControllerTargets; }
  // The VISCA client of a view; null before the engine is ready or outside 0..15.
  TViscaClient* ViscaClient(int View) const;
  // The input source of a view; null before the engine is ready (or when it failed) or outside 0..15.
  TVelInputSource* Recv(int View) const;
  const std::u16string& ConfigPath() const { return fPath_Config; }
  TVelSafeStringList* NDIList() const { return fNDIList.get(); }

  // Shows a message to the operator (a message box unless replaced).
  std::function<void(const std::u16string& Text)> ShowMessage;
  // Writes a line to the debugger output (read from Wine's stderr) and to OnLog.
  void Log(const std::string& S);
  TGetStrProc OnLog;

  // Level records of the meters: Current in dB, Hold as a fraction of the column.
  struct TViewAudioLevel {
    TVector2 Current;
    TVector2 Hold;
  };

 private:
  static LRESULT CALLBACK FormProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);
  static LRESULT CALLBACK PanelProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);
  static LRESULT CALLBACK ScreenProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);
  LRESULT HandleFormMessage(UINT Msg, WPARAM W, LPARAM L);
  LRESULT HandlePanelMessage(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);
  void CreateControls();
  void SetupEngine();
  void LayoutControls();
  void RaiseViewArea();
  void PaintTitleBar();
  // The keys the form sees before any of its controls (Alt+Enter, F2).
  void PreviewMessage(MSG& Msg, bool& Handled);
  bool OwnsWindow(HWND Wnd) const;
  int MonitorIndexOfWindow() const;
  TViscaControllerTargets::TClientOf ClientOf() const;
  // True when this left press completes a double click with the previous one.
  bool IsDoubleClick(int X, int Y, DWORD PressTime);

  // What the grid needs of a view's input source.
  TDelDX11TextureCore* UpdateViewPicture(int View);
  bool ViewReceiving(int View);
  TViewSource ViewSourceOf(int View);
  // Starts the view on the source (True when it started) and gives its camera's address to the client.
  bool StartViewSource(int View, const TViewSource& Source);
  void UpdateViewMeter(int View, const TSingleRect& Cell);
  void DrawFrames(int View, const TSingleRect& Cell, int Selected, bool Expanded);
  void RebuildCaption(int View, const std::u16string& Name, int W, int H);

  std::unique_ptr<TWinControl> fForm;
  HWND fMovingPanel = nullptr;
  HWND fMinimizeBtn = nullptr;
  HWND fCloseBtn = nullptr;
  HWND fPanel1 = nullptr;
  std::unique_ptr<TWinControl> fScreenPanel;
  WNDPROC fScreenDefaultProc = nullptr;
  HFONT fTitleFont = nullptr;
  HFONT fButtonFont = nullptr;
  std::unique_ptr<TDelDX11> fDelDX11;
  TTimer2 fRenderTimer;
  TViscaForm* fViscaForm = nullptr;
  bool fShown = false;
  bool fClosing = false;
  bool fTitleBarVisible = true;

  TNDIFind* fFind = nullptr;  // the shared finder; its unit owns it
  std::array<std::u16string, ViewCount> fText;
  std::array<std::unique_ptr<TDelDX11Texture>, ViewCount> fTextTexture;
  std::unique_ptr<TVelSafeStringList> fNDIList;
  bool fFullScreen = false;
  TViewControl fViews;  // selection, expansion and fill mode
  std::array<std::atomic<bool>, ViewCount> fViewMap{};
  std::atomic<bool> fGridDrawn{false};  // the map holds a drawn grid frame
  std::array<int, ViewCount> fReconnectLifeTime{};
  HMENU fPopupMenu = nullptr;
  bool fMenuOpen = false;         // the view menu is on the screen
  bool fRaiseAfterMenu = false;   // the view area is to be raised once it has gone
  std::vector<std::u16string> fPopupItems;  // the captions of the menu's items, by item id - 1
  DWORD fLastLeftDownTime = 0;
  POINT fLastLeftDown{};
  bool fLeftDownPending = false;  // a first click that may become a double click
  std::u16string fPath_Config;
  std::array<std::unique_ptr<TDelDX11Texture>, 2> fAudioLevelBarTexture;
  TViscaControllerTargets fControllerTargets;
  std::array<std::unique_ptr<TVelInputSource>, ViewCount> fRecv;
  std::array<std::unique_ptr<TViscaClient>, ViewCount> fVisca;
  std::array<TViewAudioLevel, ViewCount> ViewAudioLevels;
};
