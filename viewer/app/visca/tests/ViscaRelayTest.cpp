/*
 * Tests the VISCA relay. The first test checks how SplitControllerDatagram splits a controller's
 * datagram into a prefix, a body and an end flag. The other tests run a TViscaRelay over loopback
 * UDP, with sixteen clients, fake cameras for views 0..7 and one socket acting as a hardware
 * controller. Every controller datagram is answered twice, ack then completion, each behind the
 * datagram's own prefix. A terminated body is forwarded as a framed command to the camera of the
 * view that the controller targets. Further tests cover the stops sent when a target changes, key
 * commands, camera answers routed back to the controllers of a view, and the fixed ports.
 */
#include "../ViscaRelay.h"
#include "ViscaTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// The table gives the split rule by example. An 8-byte header is the prefix only when its length
// field (bytes 2..3) equals the bytes after it: 0x0006 against 81 01 04 07 23 FF. Otherwise the
// prefix runs up to the first 0x81, so a length of 9 over 3 bytes leaves that header's 0x81
// sequence byte as the address. The body stops at the first FF, and with no FF Terminated is
// false.
TEST(ViscaRelaySplit, PrefixAndBodyOfControllerDatagrams) {
  struct Case {
    const char* name;
    TIdBytes datagram, prefix, body;
    bool terminated;
  };
  const Case cases[] = {
      {"plain VISCA", {0x81, 0x01, 0x06, 0x01, 0x05, 0x05, 0x01, 0x03, 0xFF}, {},
       {0x01, 0x06, 0x01, 0x05, 0x05, 0x01, 0x03}, true},
      {"VISCA over IP", {0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07, 0x81, 0x01, 0x04, 0x07, 0x23, 0xFF},
       {0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07}, {0x01, 0x04, 0x07, 0x23}, true},
      {"sequence number 0x81", {0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x81, 0x81, 0x01, 0x04, 0x07, 0x23, 0xFF},
       {0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x81}, {0x01, 0x04, 0x07, 0x23}, true},
      {"sequence bytes all 0x81", {0x01, 0x10, 0x00, 0x05, 0x81, 0x81, 0x81, 0x81, 0x81, 0x09, 0x04, 0x47, 0xFF},
       {0x01, 0x10, 0x00, 0x05, 0x81, 0x81, 0x81, 0x81}, {0x09, 0x04, 0x47}, true},
      {"length not matching: no header", {0x01, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x81, 0x81, 0x01, 0xFF},
       {0x01, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00}, {0x81, 0x01}, true},
      {"no address byte", {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}, {}, false},
      {"body without its end", {0x81, 0x01, 0x04, 0x07}, {}, {0x01, 0x04, 0x07}, false},
      {"only the first message", {0x81, 0x01, 0xFF, 0x81, 0x02, 0xFF}, {}, {0x01}, true},
      {"empty", {}, {}, {}, false},
  };
  // Each expectation carries the case name, so a failure names its row.
  for (const Case& c : cases) {
    const TControllerDatagram parts = SplitControllerDatagram(c.datagram);
    EXPECT_EQ(parts.Prefix, c.prefix) << c.name;
    EXPECT_EQ(parts.Body, c.body) << c.name;
    EXPECT_EQ(parts.Terminated, c.terminated) << c.name;
  }
}

// The relay on free ports with sixteen clients; views 0..7 are aimed at a fake camera each.
class ViscaRelayTest : public ViscaUnitFixture {
 protected:
  // The clients exist before Start, because the relay only reads the list. Start(0) puts every
  // controller on a free port, so parallel runs do not collide.
  void SetUp() override {
    ViscaUnitFixture::SetUp();
    MakeClients();
    Start(0);
  }
  void TearDown() override {
    // The relay goes first: its callbacks capture this and hand out client pointers, so no relay
    // thread may outlive the clients.
    relay.reset();
    clients = {};
    ViscaUnitFixture::TearDown();
  }
  // Both callbacks read the fixture's shared state: the target table and the client array.
  void Start(std::uint16_t FirstPort) {
    relay = std::make_unique<TViscaRelay>(FirstPort);
    relay->Log = log.Proc();
    relay->GetControllerTargetIndex = [this](int c) { return targets.GetControllerTargetIndex(c); };
    relay->GetViscaClient = [this](int v) { return ClientOf(v); };
  }
  bool Activate() { return relay->SetActive(true); }
  // Made up front, as the main window does: the relay thread only reads the list.
  void MakeClients() {
    for (int view = 0; view < 16; ++view) {
      auto& client = clients[std::size_t(view)];
      client = std::make_unique<TViscaClient>();
      client->ID = view;
      client->SetIpAddr("127.0.0.1");
      // Only views 0..7 get a camera port; views 8..15 keep the client's default port.
      if (view < int(cameras.size())) client->SetPortNum(cameras[std::size_t(view)].Port());
      client->OnLog = log.Proc();
    }
  }
  // Views outside 0..15 give nullptr, which the relay and the targets table get to handle.
  TViscaClient* ClientOf(int View) { return View < 0 || View >= 16 ? nullptr : clients[std::size_t(View)].get(); }
  std::uint16_t RelayPort(int Controller) { return relay->Server(Controller).BoundPort(); }
  void Target(int Controller, int View) {
    // ClientOf is passed so that a target change can reach the client of the view being left.
    targets.SetControllerTargetIndex(Controller, View, [this](int v) { return ClientOf(v); });
  }

  TLogLines log;
  TViscaControllerTargets targets;
  std::array<TFakeCamera, 8> cameras;  // views 0..7 only
  std::array<std::unique_ptr<TViscaClient>, 16> clients;
  std::unique_ptr<TViscaRelay> relay;
  TFakeCamera controller;  // a hardware controller's socket
};

// Each case expects the prefix of its datagram ahead of both answers, and the first answer from
// port RelayPort(1). The forward sequence starts at 0 and counts only the cases that forward,
// because the client of view 4 numbers each command it sends. An inquiry body (81 09 ...) is still
// framed as ViscaPayloadCommand.
TEST_F(ViscaRelayTest, AnswersControllersAndForwardsToTheTargetsCamera) {
  struct Case {
    const char* name;
    TIdBytes datagram;
    TIdBytes prefix;
    TIdBytes forwardedBody;  // empty: nothing forwarded
  };
  const Case cases[] = {
      {"plain VISCA", {0x81, 0x01, 0x06, 0x01, 0x05, 0x05, 0x01, 0x03, 0xFF}, {},
       {0x01, 0x06, 0x01, 0x05, 0x05, 0x01, 0x03}},
      {"VISCA over IP", {0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07, 0x81, 0x01, 0x04, 0x07, 0x23, 0xFF},
       {0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07}, {0x01, 0x04, 0x07, 0x23}},
      {"sequence number 0x81", {0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x81, 0x81, 0x01, 0x04, 0x07, 0x23, 0xFF},
       {0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x81}, {0x01, 0x04, 0x07, 0x23}},
      {"an inquiry goes as a command", {0x81, 0x09, 0x04, 0x47, 0xFF}, {}, {0x09, 0x04, 0x47}},
      {"no VISCA message", {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}, {}},
      {"body without its end", {0x81, 0x01, 0x04, 0x07, 0x23}, {}, {}},
  };
  ASSERT_TRUE(Activate());
  Target(1, 4);
  std::uint32_t sequence = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(controller.SendTo(RelayPort(1), c.datagram));
    TIdBytes first = c.prefix, second = c.prefix;
    // 90 40 FF is the ack and 90 50 FF the completion; the controller hears them in that order.
    first.insert(first.end(), {0x90, 0x40, 0xFF});
    second.insert(second.end(), {0x90, 0x50, 0xFF});
    EXPECT_EQ(controller.Receive(), first) << c.name;
    EXPECT_EQ(controller.LastSender().Port, RelayPort(1)) << c.name;
    EXPECT_EQ(controller.Receive(), second) << c.name;
    if (c.forwardedBody.empty()) {
      // An unterminated body or a datagram without 0x81 is answered but never forwarded, so camera
      // 4 must stay quiet for 50 ms.
      EXPECT_TRUE(cameras[4].Silent(50)) << c.name;
    } else {
      EXPECT_EQ(cameras[4].Receive(), FrameViscaPacket(ViscaPayloadCommand, sequence++, ViscaAddressByte, c.forwardedBody))
          << c.name;
    }
  }
  // Controller 1 targets view 4 alone; every other camera must have received nothing.
  for (int view = 0; view < 8; ++view) {
    if (view == 4) continue;
    EXPECT_TRUE(cameras[std::size_t(view)].Silent(1)) << view;
  }
}

TEST_F(ViscaRelayTest, LogsTheDatagramTheAnswersAndTheForward) {
  ASSERT_TRUE(Activate());
  Target(1, 4);
  ASSERT_TRUE(controller.SendTo(RelayPort(1), {0x81, 0x01, 0x06, 0x01, 0x05, 0x05, 0x01, 0x03, 0xFF}));
  controller.Receive();
  controller.Receive();
  std::vector<std::string> relayed;
  for (const std::string& line : log.Lines())
    if (line.rfind("1>", 0) == 0 || line.rfind("1<<", 0) == 0 || line.rfind("Visca.", 0) == 0) relayed.push_back(line);
  // The order matters: the forward is logged between the ack and the completion, so the camera
  // command leaves before the controller gets its completion.
  const std::vector<std::string> expected = {
      "1> :  81 01 06 01 05 05 01 03 FF",
      "1<< :  90 40 FF",
      "Visca.SendCommand :01060105050103",
      "1<< :  90 50 FF",
  };
  EXPECT_EQ(relayed, expected);
}

// Controller 0 is the one targeted, but the datagram goes to controller 2's port. Controller 2 has
// no target, so it gets both answers and no command is sent.
TEST_F(ViscaRelayTest, UntargetedControllerGetsBothAnswersAndNothingIsForwarded) {
  ASSERT_TRUE(Activate());
  Target(0, 2);
  ASSERT_TRUE(controller.SendTo(RelayPort(2), {0x81, 0x01, 0x04, 0x3F, 0x22, 0x7F, 0xFF}));
  EXPECT_EQ(controller.Receive(), (TIdBytes{0x90, 0x40, 0xFF}));
  EXPECT_EQ(controller.Receive(), (TIdBytes{0x90, 0x50, 0xFF}));
  for (auto& camera : cameras) EXPECT_TRUE(camera.Silent(1));
  EXPECT_FALSE(log.Contains("Visca.SendCommand"));
}

TEST_F(ViscaRelayTest, ControllersAreTheirPorts) {
  ASSERT_TRUE(Activate());
  // Controller c targets view c + 1, so each port must land on its own camera.
  for (int c = 0; c < ViscaControllerCount; ++c) Target(c, c + 1);
  for (int c = 0; c < ViscaControllerCount; ++c) {
    ASSERT_TRUE(controller.SendTo(RelayPort(c), {0x81, 0x01, 0x04, 0x07, std::uint8_t(0x20 + c), 0xFF}));
    // Each camera gets its first command from its own client, so every frame has sequence 0.
    EXPECT_EQ(cameras[std::size_t(c + 1)].Receive(),
              FrameViscaPacket(ViscaPayloadCommand, 0, ViscaAddressByte, {0x01, 0x04, 0x07, std::uint8_t(0x20 + c)}));
  }
  // Controller index -1 is outside every port; the relay only logs the datagram under "Unknown
  // Controller".
  relay->ViscaServerUDPRead(-1, {0x81, 0x01, 0xFF}, {"127.0.0.1", 9});
  EXPECT_TRUE(log.Contains("Unknown Controller > :  81 01 FF"));
}

// The relay is never activated here: target changes alone drive the stops.
TEST_F(ViscaRelayTest, TargetChangeStopsTheCameraLeftBehind) {
  Target(0, 4);
  // A first target has no previous camera, so nothing is sent.
  EXPECT_TRUE(cameras[4].Silent(20));
  Target(0, 6);
  // Moving controller 0 from view 4 to 6 sends these three bodies to camera 4, the camera left
  // behind, with sequences 0, 1, 2.
  const TIdBytes stops[] = {{0x01, 0x06, 0x01, 0x00, 0x00, 0x03, 0x03}, {0x01, 0x04, 0x07, 0x00}, {0x01, 0x04, 0x08, 0x00}};
  std::uint32_t sequence = 0;
  for (const TIdBytes& body : stops)
    EXPECT_EQ(cameras[4].Receive(), FrameViscaPacket(ViscaPayloadCommand, sequence++, ViscaAddressByte, body));
  // Setting the same target again, or aiming a second controller at view 6, sends nothing to
  // camera 6.
  Target(0, 6);
  Target(1, 6);
  EXPECT_TRUE(cameras[6].Silent(50));
  EXPECT_EQ(targets.GetControllerTargetIndex(0), 6);
  EXPECT_EQ(targets.GetControllerTargetIndex(3), -1);
  // Controller 3 has no target, and setting one for it with no client lookup does not take.
  targets.SetControllerTargetIndex(3, 1, nullptr);
  EXPECT_EQ(targets.GetControllerTargetIndex(3), -1);
}

TEST_F(ViscaRelayTest, KeysSendRecordAndResetToTheTargetsCamera) {
  const auto clientOf = [this](int v) { return ClientOf(v); };
  // Without a target a key sends nothing and reports false.
  EXPECT_FALSE(targets.SendKeyCommand(2, 'R', clientOf));
  Target(2, 5);
  EXPECT_TRUE(targets.SendKeyCommand(2, 'R', clientOf));
  EXPECT_TRUE(targets.SendKeyCommand(2, 'S', clientOf));
  EXPECT_TRUE(targets.SendKeyCommand(2, 'T', clientOf));
  // Only R, S and T are known keys; Q is refused, and camera 5 stays silent after the three
  // frames.
  EXPECT_FALSE(targets.SendKeyCommand(2, 'Q', clientOf));
  const TIdBytes bodies[] = {{0x01, 0x04, 0x3F, 0x22, 0x7F}, {0x01, 0x04, 0x3F, 0x23, 0x7F}, {0x11, 0x06, 0x05}};
  std::uint32_t sequence = 0;
  for (const TIdBytes& body : bodies)
    EXPECT_EQ(cameras[5].Receive(), FrameViscaPacket(ViscaPayloadCommand, sequence++, ViscaAddressByte, body));
  EXPECT_TRUE(cameras[5].Silent(50));
}

// Two sockets target the same view through controllers 0 and 2. After their inquiries are answered
// (two datagrams each), data from view 3's client must reach both sockets unchanged, header
// included.
TEST_F(ViscaRelayTest, CameraDataAnswersGoBackToTheControllersOfThatView) {
  ASSERT_TRUE(Activate());
  Target(0, 3);
  Target(2, 3);
  TFakeCamera other;
  ASSERT_TRUE(controller.SendTo(RelayPort(0), {0x81, 0x09, 0x04, 0x47, 0xFF}));
  ASSERT_TRUE(other.SendTo(RelayPort(2), {0x81, 0x09, 0x04, 0x47, 0xFF}));
  for (int i = 0; i < 2; ++i) {
    controller.Receive();
    other.Receive();
  }
  const TIdBytes answer{0x01, 0x11, 0x00, 0x07, 0, 0, 0, 0, 0x90, 0x50, 0x01, 0x02, 0x03, 0x04, 0xFF};
  relay->ViscaOnReadData(ClientOf(3), answer);
  // The second packet, a bare 90 41 ack, is not passed on, so the controller hears nothing more.
  relay->ViscaOnReadData(ClientOf(3), {0x01, 0x11, 0x00, 0x03, 0, 0, 0, 0, 0x90, 0x41, 0xFF});
  EXPECT_EQ(controller.Receive(), answer);
  EXPECT_EQ(other.Receive(), answer);
  EXPECT_TRUE(controller.Silent(50));
}

// The real ports: controllers on 5001-5003, answers from camera heads on 52381.
TEST_F(ViscaRelayTest, RealPortsRelayAndReadReplies) {
  // The free-port relay is dropped first; the fixed ports then come from ViscaRelayFirstPort, and
  // replies come back on the default reply port.
  relay.reset();
  ViscaReplyPort = ViscaDefaultPort;
  Start(ViscaRelayFirstPort);
  // Another run of these tests on this machine may hold the ports for a moment.
  bool active = false;
  // Up to 100 tries, 100 ms apart (10 s). SetActive(false) after a failed try lets go of any port
  // that did bind before the next one.
  for (int attempt = 0; attempt < 100 && !(active = Activate()); ++attempt) {
    relay->SetActive(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(active);
  for (int c = 0; c < ViscaControllerCount; ++c) EXPECT_EQ(RelayPort(c), ViscaRelayFirstPort + c);
  TCountingPoster events;
  // The counting poster runs each reply event in place, so the test can wait for exactly two.
  ViscaSetEventPoster(events.Poster());
  Target(1, 4);
  // 5002 is controller 1's port: ViscaRelayFirstPort plus 1, as checked above.
  ASSERT_TRUE(controller.SendTo(5002, {0x81, 0x01, 0x06, 0x01, 0x05, 0x05, 0x01, 0x03, 0xFF}));
  EXPECT_EQ(controller.Receive(), (TIdBytes{0x90, 0x40, 0xFF}));
  EXPECT_EQ(controller.Receive(), (TIdBytes{0x90, 0x50, 0xFF}));
  EXPECT_EQ(cameras[4].Receive(),
            FrameViscaPacket(ViscaPayloadCommand, 0, ViscaAddressByte, {0x01, 0x06, 0x01, 0x05, 0x05, 0x01, 0x03}));
  // Without the reply listener on 52381 the rest cannot run, so the test is skipped rather than
  // failed.
  if (ViscaReplyListenerPort() == 0) GTEST_SKIP() << "UDP port 52381 is taken on this computer";
  const std::size_t lines = log.Lines().size();
  // The camera's ack and completion to 52381 are handled as two events that add no log line and
  // send nothing to the controller.
  cameras[4].SendTo(ViscaDefaultPort, {0x01, 0x11, 0x00, 0x03, 0, 0, 0, 0, 0x90, 0x41, 0xFF});
  cameras[4].SendTo(ViscaDefaultPort, {0x01, 0x11, 0x00, 0x03, 0, 0, 0, 0, 0x90, 0x51, 0xFF});
  EXPECT_TRUE(events.WaitFor(2));
  EXPECT_EQ(log.Lines().size(), lines);
  EXPECT_TRUE(controller.Silent(50));
}

}  // namespace
