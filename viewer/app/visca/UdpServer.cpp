/*
 * Binding a UDP socket and running its receive thread: SetActive(true) binds and starts
 * ReceiveLoop, which waits at most StopPollMs per receive so it notices fStop, and hands each
 * datagram to OnUDPRead; SetActive(false) sets fStop, joins the thread, then closes the socket.
 */
#include "UdpServer.h"

#include <chrono>

namespace {
// How often the receive thread looks at its stop flag while no datagram arrives.
constexpr int StopPollMs = 20;
}  // namespace

// Deactivating here joins the receive thread before the socket and events it uses are destroyed.
TUdpServer::~TUdpServer() { SetActive(false); }

void TUdpServer::Report(const TTextEvent& Event, const std::string& Text) {
  if (Event) Event(*this, Text);
}

bool TUdpServer::SetActive(bool Value) {
  // Asking for the current state does nothing and reports no status.
  if (Value == fActive) return true;
  if (!Value) {
    fStop = true;
    // Joining before Close means the receive thread never reads a closed socket.
    if (fThread.joinable()) fThread.join();
    fSocket.Close();
    fActive = false;
    fBoundPort = 0;
    Report(OnStatus, "Inactive on UDP port " + std::to_string(fDefaultPort));
    return true;
  }
  if (!fSocket.Bind(fBindAddress, fDefaultPort)) {
    Report(OnUDPException, fSocket.LastError());
    return false;
  }
  fBoundPort = fSocket.LocalPort();
  // Cleared before the thread starts; a true left from the last deactivation would end the loop at
  // once.
  fStop = false;
  fActive = true;
  fThread = std::thread([this] { ReceiveLoop(); });
  Report(OnStatus, "Active on UDP port " + std::to_string(fBoundPort));
  return true;
}

bool TUdpServer::SendTo(const TUdpEndpoint& To, const TIdBytes& Data) {
  if (!fActive) return false;
  return fSocket.SendTo(To, Data);
}

void TUdpServer::ReceiveLoop() {
  TIdBytes data;
  TUdpEndpoint peer;
  while (!fStop) {
    switch (fSocket.ReceiveFrom(data, peer, StopPollMs)) {
      case TUdpSocket::TReceive::Data:
        if (OnUDPRead) OnUDPRead(*this, data, peer);
        break;
      case TUdpSocket::TReceive::Timeout:
        break;
      case TUdpSocket::TReceive::Error:
        // An error met during shutdown is not reported.
        if (fStop) return;
        Report(OnUDPException, fSocket.LastError());
        // A socket that keeps failing must not spin the processor.
        std::this_thread::sleep_for(std::chrono::milliseconds(StopPollMs));
        break;
    }
  }
}
