// A UDP listener on one port with a receive thread of its own. The thread only receives: it hands
// every datagram to OnUDPRead, which decides where the event is handled (a window posts it to the
// main thread; tests and benchmarks may handle it in place).
#pragma once

#include "UdpSocket.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class TUdpServer {
 public:
  using TReadEvent = std::function<void(TUdpServer& Server, const TIdBytes& Data, const TUdpEndpoint& Peer)>;
  using TTextEvent = std::function<void(TUdpServer& Server, const std::string& Text)>;

  explicit TUdpServer(std::uint16_t DefaultPort = 0) : fDefaultPort(DefaultPort) {}
  ~TUdpServer();
  TUdpServer(const TUdpServer&) = delete;
  TUdpServer& operator=(const TUdpServer&) = delete;

  // Port and address to listen on; take effect at the next activation.
  std::uint16_t DefaultPort() const { return fDefaultPort; }
  void SetDefaultPort(std::uint16_t Port) { fDefaultPort = Port; }
  void SetBindAddress(const std::string& Address) { fBindAddress = Address; }

  // Binds and starts the receive thread; False (with LastError and OnUDPException) when the port
  // cannot be bound. Deactivating waits for the receive thread. Never call either from OnUDPRead.
  bool SetActive(bool Value);
  bool Active() const { return fActive; }
  // The port actually bound (DefaultPort, or the one the system chose for 0); 0 while inactive.
  std::uint16_t BoundPort() const { return fBoundPort; }

  // Sends from the listening socket, so the peer sees the answer come from this port.
  bool SendTo(const TUdpEndpoint& To, const TIdBytes& Data);

  std::string LastError() const { return fSocket.LastError(); }

  int Tag = 0;
  TReadEvent OnUDPRead;       // on the receive thread; set before activation
  TTextEvent OnStatus;        // on the thread that changes the state
  TTextEvent OnUDPException;  // on whichever thread met the error

 private:
  void ReceiveLoop();
  void Report(const TTextEvent& Event, const std::string& Text);

  std::uint16_t fDefaultPort;
  std::string fBindAddress;
  TUdpSocket fSocket;
  std::thread fThread;
  std::atomic<bool> fActive{false};
  std::atomic<bool> fStop{false};
  std::atomic<std::uint16_t> fBoundPort{0};
};
