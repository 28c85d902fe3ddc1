/*
 * Wraps one IPv4 UDP socket behind a handle stored as std::intptr_t, with -1 meaning closed on
 * both BSD sockets and Winsock. Create closes any earlier handle before making a fresh datagram
 * socket, and Open and Bind both go through it, so reopening always discards the old socket.
 * SendTo resolves its host again on every call. ReceiveFrom polls for one datagram within a
 * timeout before reading it. Each failure stores its text under a mutex, so LastError can be read
 * from another thread.
 */
#include "UdpSocket.h"

#include <cstring>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_type = int;
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
using socklen_type = socklen_t;
#endif

namespace {

#ifdef _WIN32
// Create maps this value back to -1, so every other member only has to test for -1.
constexpr std::intptr_t InvalidHandle = std::intptr_t(INVALID_SOCKET);

// Winsock is started once for the life of the process.
bool WinsockReady() {
  // The lambda runs at the first call only; a failed start is remembered, and later calls return
  // false without trying again.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

int LastSocketError() { return WSAGetLastError(); }
void CloseSocketHandle(std::intptr_t h) { closesocket(SOCKET(h)); }
SOCKET Sock(std::intptr_t h) { return SOCKET(h); }
#else
constexpr std::intptr_t InvalidHandle = -1;
bool WinsockReady() { return true; }
int LastSocketError() { return errno; }
void CloseSocketHandle(std::intptr_t h) { ::close(int(h)); }
int Sock(std::intptr_t h) { return int(h); }
#endif

// Port goes into network order. Empty text gives INADDR_ANY, which Bind uses for every local
// address. Dotted text is parsed directly, and anything else is looked up as an IPv4 datagram
// name, taking the first result.
bool ResolveIPv4(const std::string& Host, std::uint16_t Port, sockaddr_in& Addr) {
  std::memset(&Addr, 0, sizeof Addr);
  Addr.sin_family = AF_INET;
  Addr.sin_port = htons(Port);
  if (Host.empty()) {
    Addr.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  if (inet_pton(AF_INET, Host.c_str(), &Addr.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(Host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  Addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

TUdpEndpoint EndpointOf(const sockaddr_in& Addr) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &Addr.sin_addr, text, sizeof text);
  return {text, ntohs(Addr.sin_port)};
}

}  // namespace

TUdpSocket::~TUdpSocket() { Close(); }

// Reads the platform error code, so it must be called right after the failing call, before
// anything else can overwrite errno or the Winsock error.
void TUdpSocket::SetError(const char* What) {
  SetErrorText(std::string(What) + " failed (error " + std::to_string(LastSocketError()) + ")");
}

void TUdpSocket::SetErrorText(std::string Text) {
  std::lock_guard<std::mutex> hold(fErrorLock);
  fLastError = std::move(Text);
}

std::string TUdpSocket::LastError() const {
  std::lock_guard<std::mutex> hold(fErrorLock);
  return fLastError;
}

bool TUdpSocket::Create() {
  // Closing first means repeated Open or Bind calls never keep two handles.
  Close();
  if (!WinsockReady()) {
    SetErrorText("Winsock could not be started");
    return false;
  }
  fHandle = std::intptr_t(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (fHandle == InvalidHandle) {
    fHandle = -1;
    SetError("socket()");
    return false;
  }
#ifdef _WIN32
  // A datagram answered by "port unreachable" must not make the next receive fail.
  BOOL off = FALSE;
  DWORD ignored = 0;
  WSAIoctl(Sock(fHandle), _WSAIOW(IOC_VENDOR, 12) /* SIO_UDP_CONNRESET */, &off, sizeof off, nullptr, 0,
           &ignored, nullptr, nullptr);
#endif
  return true;
}

bool TUdpSocket::Open() { return Create(); }

bool TUdpSocket::Bind(const std::string& Address, std::uint16_t Port) {
  if (!Create()) return false;
  sockaddr_in addr;
  if (!ResolveIPv4(Address, Port, addr)) {
    SetErrorText("unknown address " + Address);
    // A failed bind leaves the socket closed, so IsOpen reports false afterwards.
    Close();
    return false;
  }
  if (::bind(Sock(fHandle), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    SetError(("bind() to port " + std::to_string(Port)).c_str());
    Close();
    return false;
  }
  return true;
}

void TUdpSocket::Close() {
  if (fHandle != -1) CloseSocketHandle(fHandle);
  fHandle = -1;
}

bool TUdpSocket::IsOpen() const { return fHandle != -1; }

bool TUdpSocket::SendTo(const std::string& Host, std::uint16_t Port, const std::uint8_t* Data,
                        std::size_t Size) {
  if (!IsOpen()) {
    SetErrorText("socket not open");
    return false;
  }
  sockaddr_in addr;
  // An empty host is refused here rather than sent to the any-address that ResolveIPv4 gives for
  // empty text.
  if (Host.empty() || !ResolveIPv4(Host, Port, addr)) {
    SetErrorText("unknown host '" + Host + "'");
    return false;
  }
  const auto sent = ::sendto(Sock(fHandle), reinterpret_cast<const char*>(Data), int(Size), 0,
                             reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // A short send counts as a failure, just like an error return.
  if (sent < 0 || std::size_t(sent) != Size) {
    SetError("sendto()");
    return false;
  }
  return true;
}

TUdpSocket::TReceive TUdpSocket::ReceiveFrom(TIdBytes& Data, TUdpEndpoint& From, int TimeoutMs) {
  if (!IsOpen()) return TReceive::Error;
#ifdef _WIN32
  WSAPOLLFD pfd{Sock(fHandle), POLLRDNORM, 0};
  const int ready = WSAPoll(&pfd, 1, TimeoutMs);
#else
  pollfd pfd{Sock(fHandle), POLLIN, 0};
  const int ready = ::poll(&pfd, 1, TimeoutMs);
#endif
  // Under poll's rules, a TimeoutMs of 0 returns at once and a negative value waits without limit.
  if (ready == 0) return TReceive::Timeout;
  if (ready < 0) {
#ifndef _WIN32
    // A signal that interrupts the wait is reported as a timeout, so the caller simply polls
    // again.
    if (errno == EINTR) return TReceive::Timeout;
#endif
    SetError("poll()");
    return TReceive::Error;
  }
  // 65536 bytes holds any UDP payload; the vector is cut down to the received size afterwards.
  Data.resize(65536);
  sockaddr_in addr{};
  socklen_type addrLen = sizeof addr;
  const auto got = ::recvfrom(Sock(fHandle), reinterpret_cast<char*>(Data.data()), int(Data.size()), 0,
                              reinterpret_cast<sockaddr*>(&addr), &addrLen);
  if (got < 0) {
    Data.clear();
    SetError("recvfrom()");
    return TReceive::Error;
  }
  Data.resize(std::size_t(got));
  From = EndpointOf(addr);
  return TReceive::Data;
}

std::uint16_t TUdpSocket::LocalPort() const {
  if (!IsOpen()) return 0;
  sockaddr_in addr{};
  socklen_type len = sizeof addr;
  if (::getsockname(Sock(fHandle), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}
