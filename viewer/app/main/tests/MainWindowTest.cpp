// The main window under Wine: its chrome and engine settings, the view-source file it reads when the
// engine is ready and writes when it closes, the registry value of its monitor, and the grid it draws
// (read back from the engine's back buffer before it is presented).
#include "Fnc.h"
#include "NDI_DLL.h"
#include "TextEncoding.h"
#include "VelImage.h"
#include "Vorlane_Main.h"
#include "Vorlane_ViscaServerForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr std::uint16_t TestRelayPort = 25001;
constexpr std::uint32_t Silver = 0xFFC0C0C0, Black = 0xFF000000;

std::filesystem::path ConfigFolder() { return std::filesystem::path(GetDocumentsFolder() + u"Vorlane"); }

void WriteViewSourcesFile(const std::string& Text) {
  std::filesystem::create_directories(ConfigFolder());
  std::ofstream(ConfigFolder() / "ViewSources.txt", std::ios::binary) << Text;
}

// Pumps the main thread's messages until Done or a limit that only a hang reaches.
template <class F>
bool PumpUntil(F Done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > limit)
      return false;
    Application().ProcessMessages();
    if (!Done())
      Application().Idle();
    Sleep(5);
  }
  return true;
}

RECT WindowRectOf(HWND Wnd) {
  RECT r{};
  GetWindowRect(Wnd, &r);
  return r;
}

// One window with its relay window for the whole suite (the engine takes a few seconds to start).
class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // View 5 expanded, view 3's expansion refused, one source line with a second tab (a source that
    // nobody sends: the view keeps its name and receives nothing).
    std::string text;
    for (int i = 0; i < 16; ++i) text += i == 2 ? "A\t127.0.0.1:9\tx\r\n" : "\t\r\n";
    for (int i = 0; i < 16; ++i) text += (i == 5 || i == 3) ? "expand\r\n" : "normal\r\n";
    WriteViewSourcesFile(text);
    // The NDI runtime beside the tests, as the program loads it beside itself.
    LoadNDILib(false, u"");
    // Commands to the views' cameras are answered on a port of the test's own.
    ViscaReplyPort = 25381;
    sMain = new TMain();
    sMain->ShowMessage = [](const std::u16string& Text) { sMessages.push_back(Text); };
    sRelay = new TViscaForm(TestRelayPort);
    sMain->SetViscaForm(sRelay);
    sMain->Show();
    sReady = PumpUntil([] { return sMain->DelDX11()->DXReady() && sMain->ViscaClient(15); });
    // Frames are drawn by the tests themselves.
    sMain->RenderTimer().SetEnabled(false);
  }
  static void TearDownTestSuite() {
    delete sMain;
    delete sRelay;
    sMain = nullptr;
    sRelay = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(sReady) << "the engine did not start"; }

  // Draws one frame and reads it back (1920 x 1080, top row first).
  std::vector<std::uint32_t> Frame(const char* SaveAs = nullptr) {
    TDelDX11& e = *sMain->DelDX11();
    std::vector<std::uint32_t> px;
    if (!e.RenderBegin(true, true))
      return px;
    sMain->DrawFrame();
    TVelImage shot(false);
    if (e.Capture(&shot, false) && shot.Width() == 1920 && shot.Height() == 1080) {
      px.resize(1920u * 1080u);
      for (int y = 0; y < 1080; ++y)
        std::memcpy(&px[std::size_t(y) * 1920], shot.GetScanLine(y), 1920 * 4);
      if (SaveAs) {
        std::filesystem::create_directories("saved");
        shot.SaveToFile(std::filesystem::path(SaveAs));
      }
    }
    e.RenderEnd();
    return px;
  }
  static std::uint32_t At(const std::vector<std::uint32_t>& Px, int X, int Y) {
    return Px[std::size_t(Y) * 1920 + std::size_t(X)] | 0xFF000000;
  }

  static inline TMain* sMain = nullptr;
  static inline TViscaForm* sRelay = nullptr;
  static inline bool sReady = false;
  static inline std::vector<std::u16string> sMessages;
};

int Channel(std::uint32_t Px, int Shift) { return int((Px >> Shift) & 0xFF); }

}  // namespace

TEST_F(MainWindowTest, BorderlessMaximisedWindowWithItsTitleBar) {
  const HWND form = sMain->Handle();
  wchar_t caption[64]{};
  GetWindowTextW(form, caption, 64);
  EXPECT_STREQ(caption, L"Tessaview");
  const LONG_PTR style = GetWindowLongPtrW(form, GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME), 0);
  EXPECT_TRUE(IsZoomed(form));
  const RECT r = WindowRectOf(form);
  EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYSCREEN));

  // Maximised, the bar shows while the pointer is within its height of the view area's top.
  sMain->ScreenPanelMouseMove(10, 10);
  EXPECT_TRUE(sMain->TitleBarVisible());
  EXPECT_TRUE(IsWindowVisible(sMain->TitleBar()));
  const RECT bar = WindowRectOf(sMain->TitleBar());
  EXPECT_EQ(bar.top, r.top);
  EXPECT_EQ(bar.bottom - bar.top, 32);
  RECT screen = WindowRectOf(sMain->ScreenPanelHandle());
  EXPECT_EQ(screen.top, r.top + 33);  // below the bar and its 1-pixel line
  EXPECT_EQ(screen.bottom, r.bottom);
  sMain->ScreenPanelMouseMove(10, 500);
  EXPECT_FALSE(IsWindowVisible(sMain->TitleBar()));
  screen = WindowRectOf(sMain->ScreenPanelHandle());
  EXPECT_EQ(screen.top, r.top + 1);
  sMain->ScreenPanelMouseMove(10, 32);
  EXPECT_TRUE(sMain->TitleBarVisible());

  std::vector<std::wstring> buttons;
  for (HWND b = FindWindowExW(sMain->TitleBar(), nullptr, L"BUTTON", nullptr); b;
       b = FindWindowExW(sMain->TitleBar(), b, L"BUTTON", nullptr)) {
    wchar_t text[8]{};
    GetWindowTextW(b, text, 8);
    buttons.emplace_back(text);
    EXPECT_EQ(WindowRectOf(b).right <= r.right, true);
  }
  EXPECT_EQ(buttons, (std::vector<std::wstring>{L"_", L"X"}));
}

TEST_F(MainWindowTest, AltEnterTogglesTheFullScreenStateAndF2ShowsTheRelayWindow) {
  const HWND form = sMain->Handle();
  auto press = [&](WPARAM Key, bool Alt) {
    PostMessageW(form, Alt ? WM_SYSKEYDOWN : WM_KEYDOWN, Key, Alt ? LPARAM(1) << 29 : 0);
    Application().ProcessMessages();
  };
  press(VK_RETURN, true);
  EXPECT_TRUE(sMain->FullScreenToggle());
  EXPECT_TRUE(IsZoomed(form));
  press(VK_RETURN, true);
  EXPECT_FALSE(sMain->FullScreenToggle());
  EXPECT_FALSE(IsZoomed(form));
  ShowWindow(form, SW_SHOWMAXIMIZED);
  Application().ProcessMessages();
  EXPECT_TRUE(IsZoomed(form));
  EXPECT_FALSE(IsWindowVisible(sRelay->Handle()));
  press(VK_F2, false);
  EXPECT_TRUE(IsWindowVisible(sRelay->Handle()));
  sRelay->Hide();
}

TEST_F(MainWindowTest, EngineSettings) {
  const TDelDX11& e = *sMain->DelDX11();
  EXPECT_EQ(e.DisplayWidth(), 1920);
  EXPECT_EQ(e.DisplayHeight(), 1080);
  EXPECT_EQ(e.BufferCount(), 2);
  EXPECT_EQ(e.ClearColor(), TColor(0x00C0C0C0));
  EXPECT_TRUE(e.OrthoProj());
  EXPECT_FALSE(e.DepthStencilEnabled());
  EXPECT_FALSE(e.VSync());
}

TEST_F(MainWindowTest, ViewSourcesReadWhenTheEngineIsReady) {
  EXPECT_TRUE(sMain->Expand(5));
  EXPECT_FALSE(sMain->Expand(3));
  EXPECT_FALSE(sMain->Expand(0));
  EXPECT_EQ(sMain->ViscaClient(2)->IpAddr(), "127.0.0.1");
  ASSERT_NE(sMain->Recv(2), nullptr);
  EXPECT_EQ(sMain->Recv(2)->SrcType(), stNDI);
  EXPECT_EQ(sMain->Recv(2)->NDISource().Url, "127.0.0.1:9\tx");
  EXPECT_EQ(sMain->Recv(-1), nullptr);
  EXPECT_EQ(sMain->ViscaClient(0)->IpAddr(), "");
  EXPECT_EQ(sMain->ViscaClient(-1), nullptr);
  EXPECT_EQ(sMain->ViscaClient(16), nullptr);
}

TEST_F(MainWindowTest, GridOfBlackCellsWithGapsRingsAndExpansion) {
  sMain->SetSelectedSrcIndex(0);
  sMain->SetFillMode(false);
  sMain->ControllerTargets().SetControllerTargetIndex(0, 0, nullptr);
  sMain->ControllerTargets().SetControllerTargetIndex(2, 0, nullptr);
  const auto px = Frame("saved/vorlane-grid-rings.png");
  sMain->ControllerTargets().SetControllerTargetIndex(0, -1, nullptr);
  sMain->ControllerTargets().SetControllerTargetIndex(2, -1, nullptr);
  ASSERT_EQ(px.size(), 1920u * 1080u);

  // 2-pixel silver lines between the cells, black cells.
  EXPECT_EQ(At(px, 479, 100), Silver);
  EXPECT_EQ(At(px, 480, 100), Silver);
  EXPECT_EQ(At(px, 700, 269), Silver);
  EXPECT_EQ(At(px, 700, 270), Silver);
  EXPECT_EQ(At(px, 1700, 950), Black);
  // View 5 spans views 6, 9 and 10: no line where they would meet.
  EXPECT_EQ(At(px, 960, 400), Black);
  EXPECT_EQ(At(px, 700, 540), Black);
  for (int v : {5, 6, 9, 10, 0, 15})
    EXPECT_EQ(sMain->ViewMap(v), v != 6 && v != 9 && v != 10) << v;

  // Rings on view 0, nested: selection white, controller 0 red, controller 2 blue, each 7.47 wide,
  // at half opacity over the black picture.
  const std::uint32_t white = At(px, 4, 135), red = At(px, 12, 135), blue = At(px, 19, 135);
  EXPECT_NEAR(Channel(white, 0), 127, 3);
  EXPECT_NEAR(Channel(white, 16), 127, 3);
  EXPECT_NEAR(Channel(red, 16), 127, 3);
  EXPECT_EQ(Channel(red, 0), 0);
  EXPECT_NEAR(Channel(blue, 0), 127, 3);
  EXPECT_EQ(Channel(blue, 16), 0);
  EXPECT_EQ(At(px, 30, 135), Black);
  // View 1 has no ring.
  EXPECT_EQ(At(px, 1400, 135), Black);
}

TEST_F(MainWindowTest, CaptionsShowTheSourceNameOverTheCellsBottom) {
  // View 2 is named "A" by the file, view 1 has no source. The caption bar of the selected view lies
  // inside its ring and is blue-grey; the others' are half-transparent black over the black picture.
  struct Case {
    int Selected;
    int X, Y;  // a pixel of the bar away from the text
    std::uint32_t Bar;
  };
  for (const Case& c : {Case{1, 1300, 250, Black}, Case{2, 1300, 250, 0xFF3F3F7F}, Case{1, 700, 250, Black}}) {
    sMain->SetSelectedSrcIndex(c.Selected);
    const auto px = Frame();
    ASSERT_EQ(px.size(), 1920u * 1080u);
    const std::uint32_t bar = At(px, c.X, c.Y);
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(Channel(bar, shift), Channel(c.Bar, shift), 3) << "selected " << c.Selected << " at " << c.X;
    // The white "A" near the bar's left end (x 4 into the bar).
    int brightest = 0;
    for (int y = 230; y < 269; ++y)
      for (int x = 961; x < 1000; ++x) brightest = std::max(brightest, Channel(At(px, x, y), 8));
    EXPECT_GT(brightest, 200) << "selected " << c.Selected;
  }
  sMain->SetSelectedSrcIndex(0);
}

TEST_F(MainWindowTest, FillModeWithoutSelectionShowsTheClearColourOnly) {
  sMain->SetSelectedSrcIndex(-1);
  sMain->SetFillMode(true);
  const auto px = Frame();
  sMain->SetFillMode(false);
  sMain->SetSelectedSrcIndex(0);
  ASSERT_EQ(px.size(), 1920u * 1080u);
  for (auto [x, y] : {std::pair{0, 0}, {960, 540}, {100, 1000}, {1919, 1079}})
    EXPECT_EQ(At(px, x, y), Silver) << x << "," << y;
}

TEST_F(MainWindowTest, LevelMeterDrawsTheRampAndHoldLines) {
  TDelDX11& e = *sMain->DelDX11();
  ASSERT_TRUE(e.RenderBegin(true, true));
  TVector2 current = TVector2::Create(0, -60), hold = TVector2::Create(0, 0);
  const TRect bars{11, 31, 469, 239};
  sMain->DrawAudioLevel(bars, current, hold, 1.0f / 256);
  TVelImage shot(false);
  ASSERT_TRUE(e.Capture(&shot, false));
  e.RenderEnd();
  auto at = [&](int x, int y) { return reinterpret_cast<const std::uint32_t*>(shot.GetScanLine(y))[x]; };
  // Holds keep fractions: the full left channel's hold is at the top, the silent right one at 0.
  EXPECT_FLOAT_EQ(hold.x, 1);
  EXPECT_FLOAT_EQ(hold.y, 0);
  // Left column 18..22 from 41 to 229: red at the top, green at the bottom, over silver.
  const std::uint32_t top = at(20, 50), bottom = at(20, 220);
  EXPECT_GT(Channel(top, 16), Channel(top, 8) + 30) << std::hex << top;
  EXPECT_GT(Channel(bottom, 8), Channel(bottom, 16) + 30) << std::hex << bottom;
  // The right column shows only the meter's dark background.
  const std::uint32_t right = at(26, 150);
  EXPECT_LT(Channel(right, 8), 0xC0);
  EXPECT_EQ(Channel(right, 8), Channel(right, 16));
}

TEST_F(MainWindowTest, KeysPickControllerTargets) {
  struct Case {
    unsigned Key;
    bool Shift, Ctrl;
    int Controller, Target;
  };
  // (View 2 has a camera address: no target leaves it, so no stops go out to it.)
  for (const Case& c : {Case{'4', true, false, 1, 3}, Case{'5', true, true, 1, 4}, Case{'0', false, true, 2, 9},
                        Case{'F', false, false, 0, 15}, Case{'1', false, false, 0, 0}}) {
    EXPECT_TRUE(sMain->FormKeyDown(c.Key, c.Shift, c.Ctrl)) << c.Key;
    EXPECT_EQ(sMain->ControllerTargets().GetControllerTargetIndex(c.Controller), c.Target) << c.Key;
  }
  // The numeric keypad and other keys are not the table's.
  EXPECT_FALSE(sMain->FormKeyDown(VK_NUMPAD2, false, false));
  EXPECT_FALSE(sMain->FormKeyDown('G', false, false));
  EXPECT_EQ(sMain->ControllerTargets().GetControllerTargetIndex(0), 0);
  for (int c = 0; c < 3; ++c) sMain->SetControllerTargetIndex(c, -1);

  // X and Z for a controller without a target leave no view selected, and nothing indexes it.
  EXPECT_TRUE(sMain->FormKeyDown('X', false, false));
  EXPECT_EQ(sMain->SelectedSrcIndex(), -1);
  EXPECT_TRUE(sMain->FormKeyDown('Z', false, false));
  EXPECT_FALSE(sMain->FillMode());
  for (unsigned key : {'R', 'S', 'T'}) EXPECT_TRUE(sMain->FormKeyDown(key, false, false));
  sMain->PopupMenuPopup();
  ASSERT_GE(GetMenuItemCount(sMain->PopupMenu()), 1);
  EXPECT_TRUE(GetMenuState(sMain->PopupMenu(), 0, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_FALSE(sMain->SourceMenuItemClick(u"B\t127.0.0.1:9"));
  Frame();  // draws with no selection
  sMain->SetSelectedSrcIndex(0);
}

TEST_F(MainWindowTest, ViewMenuChoosesAndDisconnectsSources) {
  // View 4 gets a source nobody sends from the menu, then "Disconnect": no source any more, no
  // caption, and its camera keeps the address.
  sMain->SetSelectedSrcIndex(4);
  sMessages.clear();
  ASSERT_TRUE(sMain->SourceMenuItemClick(u"B\t127.0.0.1:9"));
  EXPECT_TRUE(sMessages.empty());
  EXPECT_EQ(sMain->Recv(4)->SrcType(), stNDI);
  EXPECT_EQ(sMain->Recv(4)->NDISource().Name, "B");
  EXPECT_EQ(sMain->ViscaClient(4)->IpAddr(), "127.0.0.1");
  sMain->PopupMenuPopup();
  EXPECT_TRUE(GetMenuState(sMain->PopupMenu(), 0, MF_BYPOSITION) & MF_CHECKED);  // not receiving
  wchar_t first[32]{};
  GetMenuStringW(sMain->PopupMenu(), 0, first, 32, MF_BYPOSITION);
  EXPECT_STREQ(first, L"Disconnect");

  ASSERT_TRUE(sMain->SourceMenuItemClick(u"Disconnect"));
  EXPECT_EQ(sMain->Recv(4)->SrcType(), stNone);
  EXPECT_TRUE(sMain->Recv(4)->NDISource().IsEmpty());
  EXPECT_EQ(sMain->ViscaClient(4)->IpAddr(), "127.0.0.1");
  sMain->SetSelectedSrcIndex(0);
}

TEST_F(MainWindowTest, AHeadsAnswerGoesBackToTheControllerTargetingItsView) {
  // Controller 0 steers view 2, whose camera is at 127.0.0.1 (from the view-source file). Its
  // inquiry through the relay is answered at once; the camera's answer to the view's client then
  // reaches the controller as it came.
  sMain->SetControllerTargetIndex(0, 2);
  TUdpSocket controller;
  ASSERT_TRUE(controller.Bind("127.0.0.1", 0));
  const TIdBytes inquiry{0x81, 0x09, 0x06, 0x12, 0xFF};
  ASSERT_TRUE(controller.SendTo(TUdpEndpoint{"127.0.0.1", TestRelayPort}, inquiry));
  std::vector<TIdBytes> got;
  const auto receive = [&](std::size_t Count) {
    return PumpUntil([&] {
      TIdBytes data;
      TUdpEndpoint from;
      if (controller.ReceiveFrom(data, from, 0) == TUdpSocket::TReceive::Data)
        got.push_back(data);
      return got.size() >= Count;
    });
  };
  ASSERT_TRUE(receive(2));
  EXPECT_EQ(got[0], (TIdBytes{0x90, 0x40, 0xFF}));
  EXPECT_EQ(got[1], (TIdBytes{0x90, 0x50, 0xFF}));

  ASSERT_NE(ViscaReplyListenerPort(), 0);  // opened by the forward to the camera
  const TIdBytes answer{0x01, 0x11, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x90, 0x50,
                        0x00, 0x0F, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x02, 0xFF};
  TUdpSocket camera;
  ASSERT_TRUE(camera.Open());
  ASSERT_TRUE(camera.SendTo(TUdpEndpoint{"127.0.0.1", ViscaReplyListenerPort()}, answer));
  ASSERT_TRUE(receive(3));
  EXPECT_EQ(got[2], answer);
  sMain->SetControllerTargetIndex(0, -1);
}

TEST_F(MainWindowTest, MouseSelectsInTheViewAreaAndDoubleClickExpands) {
  RECT area{};
  GetClientRect(sMain->ScreenPanelHandle(), &area);
  const int cw = area.right / 4, ch = area.bottom / 4;
  sMain->ScreenPanelMouseDown(TViewMouseButton::Left, cw + 10, ch + 10);
  EXPECT_EQ(sMain->SelectedSrcIndex(), 5);
  sMain->ScreenPanelMouseDown(TViewMouseButton::Left, 3 * cw + 10, 3 * ch + 10);
  EXPECT_EQ(sMain->SelectedSrcIndex(), 15);
  sMain->ScreenPanelDblClick();
  EXPECT_FALSE(sMain->Expand(15));
  sMain->ScreenPanelMouseDown(TViewMouseButton::Middle, 2 * cw + 10, 10);
  EXPECT_EQ(sMain->SelectedSrcIndex(), 2);
  EXPECT_TRUE(sMain->FillMode());
  sMain->ScreenPanelMouseDown(TViewMouseButton::Right, 10, 10);
  EXPECT_FALSE(sMain->FillMode());
  EXPECT_EQ(sMain->SelectedSrcIndex(), 2);
  sMain->ScreenPanelDblClick();
  EXPECT_TRUE(sMain->Expand(2));
  sMain->ScreenPanelDblClick();
  EXPECT_FALSE(sMain->Expand(2));
  sMain->SetSelectedSrcIndex(0);
}

// Presses posted to the view area as the input would queue them; the window thread handles them
// only when the test pumps, as a busy thread would.
TEST_F(MainWindowTest, DoubleClicksGoByThePressTimesNotByWhenThePressesAreHandled) {
  RECT area{};
  GetClientRect(sMain->ScreenPanelHandle(), &area);
  const LPARAM view5 = MAKELPARAM(area.right / 4 + 10, area.bottom / 4 + 10);
  const auto press = [&] {
    PostMessageW(sMain->ScreenPanelHandle(), WM_LBUTTONDOWN, MK_LBUTTON, view5);
    PostMessageW(sMain->ScreenPanelHandle(), WM_LBUTTONUP, 0, view5);
  };
  const auto pumpAll = [] { Application().ProcessMessages(); };
  const auto pastDoubleClickTime = [] { Sleep(GetDoubleClickTime() + 300); };
  const bool wasExpanded = sMain->Expand(5);

  // 50 ms apart, the second handled long after the first: one double click. A loaded machine can
  // hold the test itself up between the two posts for longer than the double-click time; such a
  // round proves nothing and is tried again (a press is stamped with its time when it is posted).
  bool inTime = false;
  for (int round = 0; round < 10 && !inTime; ++round) {
    pastDoubleClickTime();
    pumpAll();
    sMain->SetExpand(5, false);
    const DWORD first = GetTickCount();
    press();
    pumpAll();
    Sleep(50);
    press();
    // Less a margin for the coarse ticks of the two clocks.
    inTime = GetTickCount() - first + 50 <= GetDoubleClickTime();
    pastDoubleClickTime();
    pumpAll();
  }
  EXPECT_TRUE(inTime) << "the test was never able to post two presses within the double-click time";
  if (inTime) {
    EXPECT_TRUE(sMain->Expand(5)) << "a held-up window thread split the double click";
  }

  // Further apart than the double-click time, both handled at once: two single clicks.
  pastDoubleClickTime();
  press();
  pastDoubleClickTime();
  press();
  pumpAll();
  EXPECT_TRUE(sMain->Expand(5)) << "two clicks that waited in the queue made a double click";
  sMain->SetExpand(5, wasExpanded);
  sMain->SetSelectedSrcIndex(0);
}

// A source whose name is not plain ASCII, as the finder lists it: the view's caption, the menu's tick,
// the file written in the ANSI code page and read back, and the search for the same source at a new
// port all keep its characters.
TEST_F(MainWindowTest, NonAsciiSourceNamesKeepTheirCharacters) {
  using namespace NDIDLL;
  const std::string utf8Name = "Caf\xC3\xA9 S\xC3\xBC" "d " + std::to_string(GetCurrentProcessId());
  const TNDIlib_send_create settings{utf8Name.c_str(), nullptr, false, false};
  const TNDIlib_send_instance sender = NDIlib_send_create_v2(&settings, nullptr);
  ASSERT_NE(sender, nullptr);
  TNDISource sent;
  sent.Init(*NDIlib_send_get_source_name(sender));
  const std::u16string line = sent.ToString();
  ASSERT_NE(line.find(u"Caf\u00E9 S\u00FCd"), std::u16string::npos);
  const auto menuIndexOf = [](const std::u16string& Caption) {
    for (int i = 0; i < GetMenuItemCount(sMain->PopupMenu()); ++i) {
      wchar_t text[256]{};
      GetMenuStringW(sMain->PopupMenu(), UINT(i), text, 256, MF_BYPOSITION);
      if (std::u16string(text, text + wcslen(text)) == Caption) return i;
    }
    return -1;
  };

  sMain->SetSelectedSrcIndex(7);
  int item = -1;
  ASSERT_TRUE(PumpUntil([&] {
    sMain->PopupMenuPopup();
    return (item = menuIndexOf(line)) > 0;
  }));
  ASSERT_TRUE(sMain->SourceMenuItemClick(line));
  EXPECT_EQ(sMain->Recv(7)->NDISource(), sent);
  EXPECT_EQ(sMain->ViewSourceName(7), line.substr(0, line.find(u'\t')));
  sMain->PopupMenuPopup();
  EXPECT_TRUE(GetMenuState(sMain->PopupMenu(), UINT(item), MF_BYPOSITION) & MF_CHECKED);
  EXPECT_FALSE(GetMenuState(sMain->PopupMenu(), 0, MF_BYPOSITION) & MF_CHECKED);

  // Saved as the finder listed it, in the ANSI code page.
  ASSERT_TRUE(sMain->SaveViewSources());
  std::ifstream saved(ConfigFolder() / "ViewSources.txt", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()};
  saved.close();
  const std::vector<std::uint8_t> ansi = TEncoding::ANSI()->GetBytes(line + u"\r\n");
  EXPECT_NE(bytes.find(std::string(ansi.begin(), ansi.end())), std::string::npos);

  // Read back for view 8 at a port the sender no longer has: the finder still knows it.
  TStringList lines;
  ASSERT_TRUE(lines.LoadFromFile(sMain->ViewSourcesFileName()));
  ASSERT_EQ(lines.Count(), 32);
  lines.SetStrings(8, line.substr(0, line.find(u':') + 1) + u"1");
  std::string error;
  ASSERT_TRUE(WriteViewSources(sMain->ViewSourcesFileName(), lines, error)) << error;
  ASSERT_TRUE(sMain->LoadViewSources());
  EXPECT_EQ(sMain->Recv(7)->NDISource(), sent);
  const TNDISource moved = sMain->Recv(8)->NDISource();
  EXPECT_EQ(moved.Name, sent.Name);
  EXPECT_EQ(SharedNDIFind()->GetSimilarSource(moved), sent);

  for (int view : {7, 8}) {
    sMain->SetSelectedSrcIndex(view);
    sMain->SourceMenuItemClick(u"Disconnect");
  }
  sMain->SetSelectedSrcIndex(0);
  NDIlib_send_destroy(sender);
}

TEST_F(MainWindowTest, CloseWritesTheMonitorAndTheViewSources) {
  sMain->SetExpand(9, true);
  sMain->FormCloseQuery();
  std::u16string monitor;
  ASSERT_TRUE(ReadRegString(u"Vorlane", u"MonNumS", monitor));
  EXPECT_EQ(monitor, u"0");
  TViewSourcesLayout layout;
  ASSERT_TRUE(ReadViewSources(sMain->ViewSourcesFileName(), layout));
  EXPECT_EQ(layout.Count, 16);
  EXPECT_TRUE(layout.Expand[5]);
  EXPECT_TRUE(layout.Expand[9]);
  EXPECT_FALSE(layout.Expand[3]);
  EXPECT_FALSE(std::filesystem::exists(ConfigFolder() / "ViewSources.txt.tmp"));
}
