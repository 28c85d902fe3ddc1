/*
 * Runs TViscaForm on the test thread, which owns its window, and pumps that thread's messages so
 * the log timer, posted relay events and reply-listener events get handled. The fixture puts the
 * unit in waiting mode before each form is built, so creation can be seen switching it back.
 * FirstPort 0 lets the system choose the relay servers' ports. Log lines are checked through
 * LogMemoLines and by reading the memo control itself. The relay tests record which thread runs
 * the callbacks the main window would plug in.
 */
#include "../Vorlane_ViscaServerForm.h"
#include "ViscaTestSupport.h"
#include "TextEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Runs the thread's messages for up to TimeoutMs, until Done says so.
bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    // Dispatches every waiting message, checks Done, then waits up to 5 ms or until new input
    // arrives.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (Done()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  // One last check after the deadline, so a condition met during the final wait still counts.
  return Done();
}

void PumpFor(int Ms) {
  // The condition never holds, so messages are pumped for the whole Ms.
  PumpUntil([] { return false; }, Ms);
}

class ViscaFormTest : public ViscaUnitFixture {
 protected:
  void SetUp() override {
    ViscaUnitFixture::SetUp();
    // Values that differ from immediate mode, so the creation test can see the constructor
    // overwrite them.
    ViscaWaitInterval = 250;
    ViscaPopWithoutWaiting = false;
    form = std::make_unique<TViscaForm>(0);
  }
  void TearDown() override {
    form.reset();
    ViscaUnitFixture::TearDown();
  }
  // Waits for one datagram while the window's messages run.
  TIdBytes ReceiveWhilePumping(TFakeCamera& Socket) {
    TIdBytes got;
    // Each Receive(1) waits only briefly, so the window's messages keep running between tries; the
    // relay itself runs on this thread.
    PumpUntil([&] { return !(got = Socket.Receive(1)).empty(); });
    return got;
  }
  std::unique_ptr<TViscaForm> form;
};

TEST_F(ViscaFormTest, CreationSwitchesToImmediateModeAndMakesAHiddenWindow) {
  EXPECT_EQ(ViscaWaitInterval, 0);
  EXPECT_EQ(ViscaSerialSendPause, 0);
  EXPECT_TRUE(ViscaPopWithoutWaiting);
  ASSERT_NE(form->Handle(), nullptr);
  wchar_t caption[32] = {};
  GetWindowTextW(form->Handle(), caption, 32);
  EXPECT_EQ(std::wstring(caption), L"ViscaForm");
  RECT client;
  GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right, 624);
  EXPECT_EQ(client.bottom, 441);
  EXPECT_FALSE(form->Visible());
  form->Show();
  EXPECT_TRUE(form->Visible());
  // WM_CLOSE only hides the window, so its handle stays valid.
  SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(form->Visible());
  EXPECT_TRUE(IsWindow(form->Handle()));
}

TEST_F(ViscaFormTest, LogLinesReachTheMemoAndItIsTrimmed) {
  for (int i = 0; i < 120; ++i) form->Log("line " + std::to_string(i));
  ASSERT_TRUE(PumpUntil([&] { return !form->LogMemoLines().empty(); }));
  const std::vector<std::string> lines = form->LogMemoLines();
  ASSERT_EQ(lines.size(), 95u);
  EXPECT_EQ(lines.front(), "line 25");
  EXPECT_EQ(lines.back(), "line 119");
  EXPECT_EQ(SendMessageW(form->LogMemo(), EM_GETLINECOUNT, 0, 0), 95);
  wchar_t first[16] = {};
  *reinterpret_cast<WORD*>(first) = 15;
  const LRESULT n = SendMessageW(form->LogMemo(), EM_GETLINE, 0, LPARAM(first));
  EXPECT_EQ(std::wstring(first, std::size_t(n)), L"line 25");
}

// However many lines wait, the memo never holds more than 100 after a tick and ends as if they had
// all been shown at once: the oldest go in steps of 25, those already shown first. A tick shows at most
// LogTickChars characters of new lines (one line at least), so a burst of long lines costs the
// window thread several short ticks, not one long one.
TEST_F(ViscaFormTest, ABurstIsShownInShortTicksEndingWithItsNewestLines) {
  struct Case {
    int Shown, Waiting;  // lines in the memo before the burst, lines of the burst
    int LongEvery;       // every this many lines is 1000 characters long (0: none)
    int Left;            // lines at the end
  };
  for (const Case& c : {Case{90, 20, 0, 85}, Case{100, 0, 0, 100}, Case{0, 3000, 2, 100}, Case{90, 3000, 2, 90}}) {
    SCOPED_TRACE(::testing::Message() << c.Shown << " shown, " << c.Waiting << " waiting");
    form = std::make_unique<TViscaForm>(0);
    std::vector<std::string> all;
    for (int i = 0; i < c.Shown + c.Waiting; ++i)
      all.push_back(std::to_string(i) + " " + std::string(c.LongEvery && i % c.LongEvery == 0 ? 1000 : 0, 'F'));
    for (int i = 0; i < c.Shown; ++i) form->Log(all[std::size_t(i)]);
    // This tick shows the lines logged so far, before the burst is logged.
    form->LogTimerTimer();
    for (int i = c.Shown; i < int(all.size()); ++i) form->Log(all[std::size_t(i)]);
    std::vector<std::string> lines = form->LogMemoLines();
    // Ticks are driven by hand, without the message loop, until the newest line shows, with 1000
    // ticks as the bound.
    for (int tick = 0; tick < 1000 && (lines.empty() || lines.back() != all.back()); ++tick) {
      const std::string before = lines.empty() ? "" : lines.back();
      form->LogTimerTimer();
      lines = form->LogMemoLines();
      ASSERT_LE(lines.size(), 100u);
      std::size_t added = 0, count = 0;
      // Counts what follows the previous last line. When the memo was empty, no line equals the
      // empty string, so nothing is measured for that tick.
      for (auto l = std::find(lines.begin(), lines.end(), before); l != lines.end(); ++l)
        if (*l != before) added += l->size(), ++count;
      EXPECT_TRUE(count <= 1 || added <= TViscaForm::LogTickChars) << added << " characters in one tick";
    }
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), all.back());
    EXPECT_EQ(int(lines.size()), c.Left);
    // The memo holds the last lines of all, in order, with nothing missing from the middle.
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), all.end() - std::ptrdiff_t(lines.size())));
    // The memo's own text is those lines.
    std::u16string text;
    for (const std::string& line : lines) text += (text.empty() ? u"" : u"\r\n") + Utf8ToUtf16(line);
    std::u16string shown(std::size_t(GetWindowTextLengthW(form->LogMemo())), u'\0');
    // The + 1 leaves room for the terminator that GetWindowTextW writes.
    GetWindowTextW(form->LogMemo(), reinterpret_cast<wchar_t*>(shown.data()), int(shown.size()) + 1);
    EXPECT_TRUE(shown == text);
  }
}

TEST_F(ViscaFormTest, MousePressOnTheLogHoldsItStill) {
  // Sent to the memo itself, so its subclass procedure sees the press and stops the log timer.
  SendMessageW(form->LogMemo(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_FALSE(form->LogTimerRunning());
  form->Log("held");
  PumpFor(50);
  EXPECT_TRUE(form->LogMemoLines().empty());
  SendMessageW(form->LogMemo(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  // Releasing the button restarts the timer, after which the held line appears.
  EXPECT_TRUE(form->LogTimerRunning());
  EXPECT_TRUE(PumpUntil([&] { return form->LogMemoLines() == std::vector<std::string>{"held"}; }));
}

// Datagrams are received on the servers' threads and relayed on the window's thread.
TEST_F(ViscaFormTest, RelaysOnTheWindowThreadAndLogsIt) {
  TFakeCamera camera, controller;
  TViscaClient client;
  client.ID = 4;
  client.SetIpAddr("127.0.0.1");
  client.SetPortNum(camera.Port());
  client.OnLog = [this](const std::string& S) { form->Log(S); };
  const std::thread::id windowThread = std::this_thread::get_id();
  bool otherThread = false;
  // Only controller 1 has a target, view 4; otherThread records any call made off this thread.
  form->Relay().GetControllerTargetIndex = [&](int c) {
    otherThread |= std::this_thread::get_id() != windowThread;
    return c == 1 ? 4 : -1;
  };
  form->Relay().GetViscaClient = [&](int v) { return v == 4 ? &client : nullptr; };
  ASSERT_TRUE(form->SetServersActive(true));
  // Server 1's port was chosen by the system, so it is read back here.
  const std::uint16_t port = form->Relay().Server(1).BoundPort();
  ASSERT_TRUE(controller.SendTo(port, {0x81, 0x01, 0x06, 0x01, 0x05, 0x05, 0x01, 0x03, 0xFF}));
  // Both answers come back to the controller only while this thread pumps messages, since the
  // relay runs here.
  EXPECT_EQ(ReceiveWhilePumping(controller), (TIdBytes{0x90, 0x40, 0xFF}));
  EXPECT_EQ(ReceiveWhilePumping(controller), (TIdBytes{0x90, 0x50, 0xFF}));
  EXPECT_EQ(camera.Receive(),
            FrameViscaPacket(ViscaPayloadCommand, 0, ViscaAddressByte, {0x01, 0x06, 0x01, 0x05, 0x05, 0x01, 0x03}));
  EXPECT_FALSE(otherThread);

  const auto logged = [&](const std::string& Line) {
    for (const std::string& l : form->LogMemoLines())
      if (l == Line) return true;
    return false;
  };
  // Log lines appear at a later tick, so the test pumps until the client's line shows; the three
  // lines checked next are expected to be in the memo by then.
  EXPECT_TRUE(PumpUntil([&] { return logged("Visca.SendCommand :01060105050103"); }));
  EXPECT_TRUE(logged("1> :  81 01 06 01 05 05 01 03 FF"));
  EXPECT_TRUE(logged("1<< :  90 40 FF"));
  EXPECT_TRUE(logged("127.0.0.1:" + std::to_string(camera.Port()) +
                     ".fUDPClient.SendBuffer() : 01 00 00 09 00 00 00 00 81 01 06 01 05 05 01 03 FF "));
  form->SetServersActive(false);
}

// The reply listener's events also wait for the window's thread.
TEST_F(ViscaFormTest, CameraAnswersAreHandledOnTheWindowThread) {
  TFakeCamera camera;
  TViscaClient client;
  client.SetIpAddr("127.0.0.1");
  client.SetPortNum(camera.Port());
  // Registered, so the reply listener routes the answer to this client; the event is posted to the
  // window and OnReadData runs while PumpUntil dispatches it.
  ViscaRegisterClient(&client);
  const std::thread::id windowThread = std::this_thread::get_id();
  int answers = 0;
  bool otherThread = false;
  client.OnReadData = [&](TViscaClient*, const TIdBytes&) {
    otherThread |= std::this_thread::get_id() != windowThread;
    ++answers;
  };
  ASSERT_TRUE(client.PTZ_ZoomSpeed(0));
  ASSERT_FALSE(camera.Receive().empty());
  ASSERT_TRUE(camera.SendTo(ViscaReplyListenerPort(), {0x01, 0x11, 0x00, 0x03, 0, 0, 0, 0, 0x90, 0x41, 0xFF}));
  EXPECT_TRUE(PumpUntil([&] { return answers == 1; }));
  EXPECT_FALSE(otherThread);
}

TEST_F(ViscaFormTest, BusyRelayPortIsLogged) {
  TUdpSocket holder;
  ASSERT_TRUE(holder.Bind("", 0));
  form.reset();
  // The fixture's form goes first, then a form is built whose controller 0 port is the one holder
  // already uses.
  form = std::make_unique<TViscaForm>(holder.LocalPort());
  EXPECT_FALSE(form->SetServersActive(true));
  EXPECT_TRUE(PumpUntil([&] {
    for (const std::string& l : form->LogMemoLines())
      if (l.rfind("0.UDPException : ", 0) == 0) return true;
    return false;
  }));
}

}  // namespace
