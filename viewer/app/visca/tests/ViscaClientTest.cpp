/*
 * Drives TViscaClient against a TFakeCamera UDP socket on the loopback address. It checks the
 * exact framed datagrams the client sends, their sequence numbers, the client's queue and the
 * lines it writes through OnLog. ViscaClientTest builds one client per test under the unit state
 * ViscaUnitFixture sets up. ViscaWaitingModeTest first switches the unit's globals to waiting mode
 * and then builds a registered client, and answers are fed back by sending to
 * ViscaReplyListenerPort(). Reply-listener events pass through a TCountingPoster installed with
 * ViscaSetEventPoster, so a test can wait until a given number of datagrams have been handled.
 */
#include "../Visca.h"
#include "ViscaTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

class ViscaClientTest : public ViscaUnitFixture {
 protected:
  void SetUp() override {
    ViscaUnitFixture::SetUp();
    MakeClient();
  }
  void TearDown() override {
    client.reset();
    ViscaUnitFixture::TearDown();
  }
  // A client aimed at the fake camera, created under the unit's current mode.
  void MakeClient() {
    // Replacing the pointer destroys any earlier client; ViscaWaitingModeTest relies on this to
    // rebuild the client after changing the unit's globals.
    client = std::make_unique<TViscaClient>();
    client->SetIpAddr("127.0.0.1");
    client->SetPortNum(camera.Port());
    client->OnLog = log.Proc();
  }
  // FrameViscaPacket puts the 8-byte header (Type, payload length, Sequence) before
  // ViscaAddressByte, Body and 0xFF. For a 7-byte body the length is 9, as the log check in the
  // first test shows: 01 00 00 09 00 00 00 00 81 ... FF.
  TIdBytes Expected(std::uint16_t Type, std::uint32_t Sequence, const TIdBytes& Body) {
    return FrameViscaPacket(Type, Sequence, ViscaAddressByte, Body);
  }

  TFakeCamera camera;
  TLogLines log;
  std::unique_ptr<TViscaClient> client;
};

TEST_F(ViscaClientTest, EveryCommandReachesTheCameraWithConsecutiveSequenceNumbers) {
  // bodies holds several entries when one call sends several packets, each taking the next
  // sequence number.
  struct Case {
    const char* name;
    std::function<bool(TViscaClient&)> send;
    std::vector<TIdBytes> bodies;  // in the order they reach the camera
    std::uint16_t type;
  };
  // The bytes trace the scaling. Pan is scaled to 24 and tilt to 23, so 0.5 gives 0x0C, -1 gives
  // 0x17, -0.0625 gives 1.5 rounded to 2, and 3 clamps to 0x18. Pan direction is 0x01 when
  // positive, 0x02 when negative and 0x03 at zero. Zoom and focus scale to 7 in the low nibble:
  // zoom -0.5 gives 3.5, rounded to 0x34, and focus 0.3 gives 2.1, so 0x32. A recall first sends a
  // speed packet, where 1 gives 0x18 and -1 gives 0x00.
  const std::vector<Case> cases = {
      {"pan right, tilt down", [](TViscaClient& c) { return c.PTZ_PanTiltSpeed(0.5f, -1); },
       {{0x01, 0x06, 0x01, 0x0C, 0x17, 0x01, 0x02}}, ViscaPayloadCommand},
      {"pan speed 1.5 rounds to 2", [](TViscaClient& c) { return c.PTZ_PanTiltSpeed(-0.0625f, 0); },
       {{0x01, 0x06, 0x01, 0x02, 0x00, 0x02, 0x03}}, ViscaPayloadCommand},
      {"speeds beyond full clamp", [](TViscaClient& c) { return c.PTZ_PanTiltSpeed(3, -7); },
       {{0x01, 0x06, 0x01, 0x18, 0x17, 0x01, 0x02}}, ViscaPayloadCommand},
      {"pan-tilt stop", [](TViscaClient& c) { return c.PTZ_PanTiltSpeed(0, 0); },
       {{0x01, 0x06, 0x01, 0x00, 0x00, 0x03, 0x03}}, ViscaPayloadCommand},
      {"zoom tele", [](TViscaClient& c) { return c.PTZ_ZoomSpeed(1); }, {{0x01, 0x04, 0x07, 0x27}}, ViscaPayloadCommand},
      {"zoom wide", [](TViscaClient& c) { return c.PTZ_ZoomSpeed(-0.5f); }, {{0x01, 0x04, 0x07, 0x34}}, ViscaPayloadCommand},
      {"zoom stop", [](TViscaClient& c) { return c.PTZ_ZoomSpeed(0); }, {{0x01, 0x04, 0x07, 0x00}}, ViscaPayloadCommand},
      {"focus near", [](TViscaClient& c) { return c.PTZ_FocusSpeed(0.3f); }, {{0x01, 0x04, 0x08, 0x32}}, ViscaPayloadCommand},
      {"focus far", [](TViscaClient& c) { return c.PTZ_FocusSpeed(-1); }, {{0x01, 0x04, 0x08, 0x27}}, ViscaPayloadCommand},
      {"focus stop", [](TViscaClient& c) { return c.PTZ_FocusSpeed(0); }, {{0x01, 0x04, 0x08, 0x00}}, ViscaPayloadCommand},
      {"auto focus on", [](TViscaClient& c) { return c.PTZ_AutoFocus(true); }, {{0x01, 0x04, 0x38, 0x02}}, ViscaPayloadCommand},
      {"auto focus off", [](TViscaClient& c) { return c.PTZ_AutoFocus(false); }, {{0x01, 0x04, 0x38, 0x03}}, ViscaPayloadCommand},
      {"store preset 15", [](TViscaClient& c) { return c.PTZ_StorePreset(15); },
       {{0x01, 0x04, 0x3F, 0x01, 0x0F}}, ViscaPayloadCommand},
      {"recall preset 3", [](TViscaClient& c) { return c.PTZ_RecallPreset(3, 1); },
       {{0x09, 0x7E, 0x01, 0x0B, 0x18}, {0x01, 0x04, 0x3F, 0x02, 0x03}}, ViscaPayloadCommand},
      {"recall with a negative speed", [](TViscaClient& c) { return c.PTZ_RecallPreset(0, -1); },
       {{0x09, 0x7E, 0x01, 0x0B, 0x00}, {0x01, 0x04, 0x3F, 0x02, 0x00}}, ViscaPayloadCommand},
      {"absolute pan-tilt", [](TViscaClient& c) { return c.PanTilt_ABS({0x01, 0x02, 0x03, 0x04}, 0.5f); },
       {{0x01, 0x06, 0x02, 0x0C, 0x0C, 0x01, 0x02, 0x03, 0x04}}, ViscaPayloadCommand},
      {"absolute zoom", [](TViscaClient& c) { return c.Zoom_ABS({0x00, 0x04, 0x00, 0x00}); },
       {{0x01, 0x04, 0x47, 0x00, 0x04, 0x00, 0x00}}, ViscaPayloadCommand},
      {"record start", [](TViscaClient& c) { return c.RecordingStart(); }, {{0x01, 0x04, 0x3F, 0x22, 0x7F}}, ViscaPayloadCommand},
      {"record stop", [](TViscaClient& c) { return c.RecordingStop(); }, {{0x01, 0x04, 0x3F, 0x23, 0x7F}}, ViscaPayloadCommand},
      {"device reset", [](TViscaClient& c) { return c.DeviceReset(); }, {{0x11, 0x06, 0x05}}, ViscaPayloadCommand},
      {"raw command", [](TViscaClient& c) { return c.SendCommand({0x09, 0x04, 0x47}); }, {{0x09, 0x04, 0x47}}, ViscaPayloadCommand},
      {"version inquiry", [](TViscaClient& c) { return c.AskCamSWVer(); }, {{0x09, 0x00, 0x02}}, ViscaPayloadInquiry},
      {"pan-tilt inquiry", [](TViscaClient& c) { return c.AskPanTiltPos(); }, {{0x09, 0x06, 0x12}}, ViscaPayloadInquiry},
      {"zoom inquiry", [](TViscaClient& c) { return c.AskZoomPos(); }, {{0x09, 0x04, 0x47}}, ViscaPayloadInquiry},
  };
  // One counter runs across all cases, because the client never restarts its numbering between
  // calls.
  std::uint32_t sequence = 0;
  for (const Case& c : cases) {
    EXPECT_TRUE(c.send(*client)) << c.name;
    for (const TIdBytes& body : c.bodies) {
      // The preset-speed packet is a command although it has an inquiry's category byte.
      EXPECT_EQ(camera.Receive(), Expected(c.type, sequence++, body)) << c.name;
    }
  }
  // 24 cases, two of which send two packets each, leave the counter at 26.
  EXPECT_EQ(client->NextSequenceNumber(), sequence);
  EXPECT_EQ(client->QueueCount(), 0u);
  // Silent confirms that no further datagram, such as a resend, followed the last one.
  EXPECT_TRUE(camera.Silent());
  // The first packet (pan 0.5, tilt -1, sequence 0) is logged in hex under the target's address
  // and port.
  EXPECT_TRUE(log.Contains("127.0.0.1:" + std::to_string(camera.Port()) + ".fUDPClient.SendBuffer() : 01 00 00 09 00 00 00 00 81 01 06 01 0C 17 01 02 FF "));
}

TEST_F(ViscaClientTest, PresetIndexOutOfRangeSendsNothing) {
  // Indices outside 0..15 are refused before any framing happens, so no sequence number is used.
  EXPECT_FALSE(client->PTZ_StorePreset(16));
  EXPECT_FALSE(client->PTZ_StorePreset(-1));
  EXPECT_FALSE(client->PTZ_RecallPreset(-1, 1));
  EXPECT_FALSE(client->PTZ_RecallPreset(16, 1));
  EXPECT_EQ(client->NextSequenceNumber(), 0u);
  EXPECT_TRUE(camera.Silent());
}

TEST_F(ViscaClientTest, ClearRestartsSequenceNumbersAndKeepsTheAddress) {
  client->PTZ_ZoomSpeed(0);
  client->PTZ_ZoomSpeed(0);
  EXPECT_EQ(TViscaIPHeader::GetSequenceNumber(camera.Receive()), 0u);
  EXPECT_EQ(TViscaIPHeader::GetSequenceNumber(camera.Receive()), 1u);
  // Clear restarts the numbering at 0 but keeps the address and port, so the next command still
  // reaches the camera as sequence 0.
  client->Clear();
  EXPECT_EQ(client->IpAddr(), "127.0.0.1");
  ASSERT_TRUE(client->RecordingStart());
  EXPECT_EQ(camera.Receive(), Expected(ViscaPayloadCommand, 0, {0x01, 0x04, 0x3F, 0x22, 0x7F}));
}

// A command that cannot go out is dropped at once: the next command goes out alone, to the
// camera the client is aimed at now.
TEST_F(ViscaClientTest, ImmediateModeDropsAPacketThatCouldNotBeSent) {
  // An empty address makes the send fail and the packet is not kept. Its sequence number 0 has
  // still been used, so the next command goes out as 1.
  client->SetIpAddr("");
  EXPECT_FALSE(client->PTZ_PanTiltSpeed(1, 1));
  EXPECT_EQ(client->QueueCount(), 0u);
  EXPECT_TRUE(log.Contains(".SendBuffer() failed."));

  client->SetIpAddr("127.0.0.1");
  EXPECT_TRUE(client->PTZ_PanTiltSpeed(0, 0));
  EXPECT_EQ(camera.Receive(), Expected(ViscaPayloadCommand, 1, {0x01, 0x06, 0x01, 0x00, 0x00, 0x03, 0x03}));
  EXPECT_TRUE(camera.Silent());
  EXPECT_EQ(client->QueueCount(), 0u);
}

TEST_F(ViscaClientTest, PortZeroSendsNothing) {
  client->SetPortNum(0);
  EXPECT_FALSE(client->DeviceReset());
  EXPECT_EQ(client->QueueCount(), 0u);
  EXPECT_FALSE(client->IsValid());
  client->SetPortNum(camera.Port());
  EXPECT_TRUE(client->IsValid());
  client->SetIpAddr("0.0.0.0");
  EXPECT_FALSE(client->IsValid());
}

TEST_F(ViscaClientTest, BusyReplyPortDoesNotStopCommands) {
  TUdpSocket holder;
  ASSERT_TRUE(holder.Bind("", 0));
  // Pointing ViscaReplyPort at a port that is already taken makes the reply listener fail to bind.
  // The failure is logged, and both commands still arrive, with sequence numbers 0 and 1.
  ViscaReplyPort = holder.LocalPort();
  EXPECT_TRUE(client->RecordingStop());
  EXPECT_EQ(camera.Receive(), Expected(ViscaPayloadCommand, 0, {0x01, 0x04, 0x3F, 0x23, 0x7F}));
  EXPECT_TRUE(log.Contains("Reply listener on UDP port " + std::to_string(holder.LocalPort()) + " not opened"));
  EXPECT_TRUE(client->RecordingStop());
  EXPECT_EQ(camera.Receive(), Expected(ViscaPayloadCommand, 1, {0x01, 0x04, 0x3F, 0x23, 0x7F}));
}

TEST_F(ViscaClientTest, RepliesAreReadAndIgnoredByAnUnregisteredClient) {
  TCountingPoster events;
  // Each datagram that reaches the reply listener is posted through this poster, so the test can
  // wait until all three are handled.
  ViscaSetEventPoster(events.Poster());
  bool readData = false;
  client->OnReadData = [&](TViscaClient*, const TIdBytes&) { readData = true; };
  ASSERT_TRUE(client->PTZ_ZoomSpeed(1));
  ASSERT_FALSE(camera.Receive().empty());
  const std::uint16_t replyPort = ViscaReplyListenerPort();
  ASSERT_NE(replyPort, 0);
  const std::size_t logLines = log.Lines().size();
  // An ack, a completion and a one-byte datagram. Because the client is not registered, none of
  // them reaches OnReadData or the log.
  camera.SendTo(replyPort, {0x01, 0x11, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x90, 0x41, 0xFF});
  camera.SendTo(replyPort, {0x01, 0x11, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x90, 0x51, 0xFF});
  camera.SendTo(replyPort, {0x01});
  EXPECT_TRUE(events.WaitFor(3));
  EXPECT_FALSE(readData);
  EXPECT_EQ(log.Lines().size(), logLines);
  EXPECT_EQ(client->QueueCount(), 0u);
}

// Waiting mode: a packet stays queued until its answer arrives and is resent meanwhile.
class ViscaWaitingModeTest : public ViscaClientTest {
 protected:
  // Calls ViscaUnitFixture::SetUp instead of ViscaClientTest::SetUp, so the single client is made
  // only after the globals below are set.
  void SetUp() override {
    ViscaUnitFixture::SetUp();
    // Resent only after a hang's worth of time: an answer is always in before the client gives up.
    ViscaWaitInterval = 20000;
    ViscaSerialSendPause = 0;
    ViscaPopWithoutWaiting = false;
    MakeRegisteredClient();
    ViscaSetEventPoster(events.Poster());
  }
  void MakeRegisteredClient() {
    MakeClient();
    // Registering lets the reply listener route answers to this client, which the unregistered
    // client of RepliesAreReadAndIgnoredByAnUnregisteredClient never receives.
    ViscaRegisterClient(client.get());
  }
  void TearDown() override {
    ViscaClientTest::TearDown();
    // Restores immediate mode, which ViscaClientTest's expectations of an empty queue after each
    // send assume.
    ViscaSetImmediateMode();
  }
  TIdBytes Reply(std::uint32_t Sequence, TIdBytes Message) {
    // Payload type 0x0111, then the big-endian length and sequence fields are set, then Message is
    // appended as given, address byte and 0xFF included.
    TIdBytes packet{0x01, 0x11, 0, 0, 0, 0, 0, 0};
    TViscaIPHeader::SetPayloadLength(packet, std::uint16_t(Message.size()));
    TViscaIPHeader::SetSequenceNumber(packet, Sequence);
    packet.insert(packet.end(), Message.begin(), Message.end());
    return packet;
  }
  TCountingPoster events;
};

TEST_F(ViscaWaitingModeTest, UnansweredPacketIsSentFiveTimesThenGivenUp) {
  // With a 30 ms interval and the client rebuilt to use it, the packet goes out five times, always
  // with sequence 0, and is then dropped with a log line.
  ViscaWaitInterval = 30;
  MakeRegisteredClient();
  ASSERT_TRUE(client->PTZ_ZoomSpeed(0));
  const TIdBytes expected = Expected(ViscaPayloadCommand, 0, {0x01, 0x04, 0x07, 0x00});
  for (int send = 0; send < 5; ++send) EXPECT_EQ(camera.Receive(), expected) << "send " << send;
  // Polls for up to 20 s for the give-up line instead of sleeping a fixed time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!log.Contains(".SendCommand failed.") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(log.Contains(".SendCommand failed."));
  EXPECT_EQ(client->QueueCount(), 0u);
  // 200 ms of silence shows that no sixth send follows.
  EXPECT_TRUE(camera.Silent(200));
}

TEST_F(ViscaWaitingModeTest, AnswerReleasesTheNextPacketAndDuplicatesAreRefused) {
  ASSERT_TRUE(client->PTZ_ZoomSpeed(1));
  ASSERT_TRUE(client->PTZ_FocusSpeed(1));
  EXPECT_FALSE(client->PTZ_FocusSpeed(1));  // same as the last queued one
  // The refused duplicate still used number 2, after the zoom (0) and the first focus (1).
  EXPECT_EQ(client->NextSequenceNumber(), 3u);
  EXPECT_EQ(camera.Receive(), Expected(ViscaPayloadCommand, 0, {0x01, 0x04, 0x07, 0x27}));
  // Only the zoom has gone out; the focus waits queued behind it.
  EXPECT_TRUE(camera.Silent(100));  // nothing more goes out before the answer
  // A completion for sequence 0 releases the queued focus packet, whose speed of 1 reads 0x37.
  ASSERT_TRUE(camera.SendTo(ViscaReplyListenerPort(), Reply(0, {0x90, 0x51, 0xFF})));
  EXPECT_EQ(camera.Receive(), Expected(ViscaPayloadCommand, 1, {0x01, 0x04, 0x08, 0x37}));
}

TEST_F(ViscaWaitingModeTest, AnswersReachTheRegisteredClient) {
  std::vector<std::pair<TViscaCommandType, TIdBytes>> replies;
  client->OnReply = [&](TViscaClient*, TViscaCommandType Kind, const std::uint8_t* Data, int Count) {
    replies.emplace_back(Kind, TIdBytes(Data, Data + Count));
  };
  ASSERT_TRUE(client->AskZoomPos());
  ASSERT_FALSE(camera.Receive().empty());
  const int before = events.Count();
  // The first datagram answers sequence 0 with data, the second is an error for a sequence no
  // packet used, and the third has type bytes 01 00, which are not a reply's. Only the first
  // reaches OnReply, classified by the inquiry it answers and with the address, 0x50 and the
  // terminator stripped. The other two end up only as log lines.
  camera.SendTo(ViscaReplyListenerPort(), Reply(0, {0x90, 0x50, 0x01, 0x02, 0x03, 0x04, 0xFF}));
  camera.SendTo(ViscaReplyListenerPort(), Reply(7, {0x90, 0x60, 0x02, 0xFF}));
  camera.SendTo(ViscaReplyListenerPort(), {0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x90, 0x41, 0xFF});
  ASSERT_TRUE(events.WaitFor(before + 3));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].first, ctZoomPosInq);
  EXPECT_EQ(replies[0].second, (TIdBytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(client->QueueCount(), 0u);
  EXPECT_TRUE(log.Contains(".UDPServerOnUDPRead(Error) 02 FF"));
  EXPECT_TRUE(log.Contains(".Visca packet error : 01 00 00 03 00 00 00 00 90 41 FF "));
}

// No COM port of that number exists here: the failure is reported, nothing hangs.
TEST_F(ViscaClientTest, MissingComPortFailsCleanly) {
  client->ComPortNumber = 250;
  // With a COM port number set, DirectSend is true and sending goes to the serial port instead of
  // UDP. COM250 cannot open, so DeviceReset fails, is logged and queues nothing, and the camera
  // hears nothing.
  EXPECT_TRUE(client->DirectSend());
  EXPECT_FALSE(client->DeviceReset());
  EXPECT_TRUE(log.Contains(".SendBuffer() failed."));
  EXPECT_EQ(client->QueueCount(), 0u);
  EXPECT_TRUE(camera.Silent(50));
}

TEST_F(ViscaClientTest, SerialAnswersAreCutAtTheirEndAndDispatchedByDevice) {
  client->ComPortNumber = 250;
  ViscaRegisterClient(client.get());
  client->DeviceReset();  // makes the unit's entry for COM250 (which fails to open)
  std::vector<TIdBytes> answers;
  client->OnReadData = [&](TViscaClient*, const TIdBytes& Data) { answers.push_back(Data); };
  // Without its 0xFF terminator the message is held back, so nothing is dispatched yet.
  ViscaComPortReceived(0, {0x90, 0x41});
  EXPECT_TRUE(answers.empty());
  // The leading FF completes 90 41 FF, then A0 51 FF and 91 51 FF are cut out, and the trailing 90
  // stays pending for a later call.
  ViscaComPortReceived(0, {0xFF, 0xA0, 0x51, 0xFF, 0x91, 0x51, 0xFF, 0x90});
  // Device 2's answer finds no client; device 1's two answers arrive with a reply header.
  ASSERT_EQ(answers.size(), 2u);
  // Each serial answer is wrapped in a reply header with type 0x0111, length 3 and sequence 0.
  EXPECT_EQ(answers[0], (TIdBytes{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 0, 0x90, 0x41, 0xFF}));
  EXPECT_EQ(answers[1], (TIdBytes{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 0, 0x91, 0x51, 0xFF}));
}

}  // namespace
