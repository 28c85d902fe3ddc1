// Helpers for tests over real UDP on loopback.
#pragma once

#include "../UdpSocket.h"
#include "../Visca.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// A camera head stand-in: a socket on a free loopback port that captures what it is sent.
class TFakeCamera {
 public:
  TFakeCamera() { EXPECT_TRUE(fSocket.Bind("127.0.0.1", 0)) << fSocket.LastError(); }
  std::uint16_t Port() const { return fSocket.LocalPort(); }
  // The next datagram, or an empty array after the bound (20 s: on loopback an answer takes
  // milliseconds, but a loaded machine can hold a thread under Wine for seconds).
  TIdBytes Receive(int TimeoutMs = 20000) {
    TIdBytes data;
    TUdpEndpoint from;
    if (fSocket.ReceiveFrom(data, from, TimeoutMs) != TUdpSocket::TReceive::Data) return {};
    fLastSender = from;
    return data;
  }
  // True when nothing arrives within the (short) time.
  bool Silent(int Ms = 100) { return Receive(Ms).empty(); }
  bool SendTo(std::uint16_t Port, const TIdBytes& Data) { return fSocket.SendTo({"127.0.0.1", Port}, Data); }
  const TUdpEndpoint& LastSender() const { return fLastSender; }

 private:
  TUdpSocket fSocket;
  TUdpEndpoint fLastSender;
};

// Collects log lines from any thread.
class TLogLines {
 public:
  TGetStrProc Proc() {
    return [this](const std::string& S) {
      std::lock_guard<std::mutex> hold(fLock);
      fLines.push_back(S);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(fLock);
    return fLines;
  }
  bool Contains(const std::string& Part) {
    for (const std::string& line : Lines())
      if (line.find(Part) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fLines;
};

// An event poster that runs each event in place and counts it, so a test can wait for events.
class TCountingPoster {
 public:
  TViscaEventPoster Poster() {
    return [this](std::function<void()> Event) {
      Event();
      std::lock_guard<std::mutex> hold(fLock);
      ++fCount;
      fChanged.notify_all();
    };
  }
  bool WaitFor(int Count, int TimeoutMs = 20000) {
    std::unique_lock<std::mutex> hold(fLock);
    return fChanged.wait_for(hold, std::chrono::milliseconds(TimeoutMs), [&] { return fCount >= Count; });
  }
  int Count() {
    std::lock_guard<std::mutex> hold(fLock);
    return fCount;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  int fCount = 0;
};

// Every test starts from the unit's immediate mode with a reply listener on a free port.
class ViscaUnitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ViscaSetImmediateMode();
    ViscaReplyPort = 0;
    ViscaSetEventPoster(nullptr);
  }
  void TearDown() override {
    ViscaFinalize();
    ViscaSetEventPoster(nullptr);
    ViscaReplyPort = ViscaDefaultPort;
  }
};
