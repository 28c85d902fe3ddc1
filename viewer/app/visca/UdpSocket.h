// A small UDP socket: BSD sockets natively, Winsock on Windows. IPv4 only, as the VISCA network is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

using TIdBytes = std::vector<std::uint8_t>;

struct TUdpEndpoint {
  std::string Address;  // dotted IPv4 text
  std::uint16_t Port = 0;

  bool operator==(const TUdpEndpoint&) const = default;
  std::string ToString() const { return Address + ":" + std::to_string(Port); }
};

class TUdpSocket {
 public:
  enum class TReceive { Data, Timeout, Error };

  TUdpSocket() = default;
  ~TUdpSocket();
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  // An unbound socket for sending; the system picks its port on the first send.
  bool Open();
  // Opens and binds to Address ("" = every local address) and Port (0 = any free port).
  bool Bind(const std::string& Address, std::uint16_t Port);
  void Close();
  bool IsOpen() const;

  // Host may be a dotted address or a name.
  bool SendTo(const std::string& Host, std::uint16_t Port, const std::uint8_t* Data, std::size_t Size);
  bool SendTo(const TUdpEndpoint& To, const TIdBytes& Data) {
    return SendTo(To.Address, To.Port, Data.data(), Data.size());
  }
  // Waits up to TimeoutMs for one datagram.
  TReceive ReceiveFrom(TIdBytes& Data, TUdpEndpoint& From, int TimeoutMs);

  std::uint16_t LocalPort() const;
  // Safe to read while another thread uses the socket.
  std::string LastError() const;

 private:
  bool Create();
  void SetError(const char* What);
  void SetErrorText(std::string Text);

  std::intptr_t fHandle = -1;
  mutable std::mutex fErrorLock;
  std::string fLastError;
};
