// The relay between up to three hardware PTZ controllers and the camera heads: controller n sends
// VISCA datagrams to UDP port 5001 + n; each is answered at once and its VISCA command forwarded
// through the VISCA client of the view the controller targets. Also the controllers' targets, and
// the stop commands a camera gets when a controller leaves it.
#pragma once

#include "UdpServer.h"
#include "Visca.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

constexpr int ViscaControllerCount = 3;
constexpr std::uint16_t ViscaRelayFirstPort = 5001;

// A controller datagram cut into what is echoed in front of the relay's answers (Prefix) and the
// VISCA command it carries (Body: the bytes after the 0x81 address byte, without the 0xFF end).
// A VISCA over IP header is told by its payload type and a length that matches the datagram, so
// a header byte 0x81 (in a sequence number, say) is never taken for the address byte.
struct TControllerDatagram {
  TIdBytes Prefix;
  TIdBytes Body;
  bool Terminated = false;  // the 0xFF end of the body was there
};
TControllerDatagram SplitControllerDatagram(const TIdBytes& D);

// Which view each controller steers; -1 for none.
class TViscaControllerTargets {
 public:
  using TClientOf = std::function<TViscaClient*(int View)>;

  // The target of controller Index (0..2); -1 for any other Index.
  int GetControllerTargetIndex(int Index) const;
  // Sets a controller's target; the camera it leaves gets the stops of pan and tilt, zoom and focus.
  void SetControllerTargetIndex(int Index, int Value, const TClientOf& ClientOf);
  // The record start ('R'), record stop ('S') and reset ('T') keys for a controller's target view;
  // False when the controller has no target or the key is none of these.
  bool SendKeyCommand(int Index, char Key, const TClientOf& ClientOf) const;

 private:
  std::array<std::atomic<int>, ViscaControllerCount> fTargets{-1, -1, -1};
};

class TViscaRelay {
 public:
  explicit TViscaRelay(std::uint16_t FirstPort = ViscaRelayFirstPort);
  ~TViscaRelay();
  TViscaRelay(const TViscaRelay&) = delete;
  TViscaRelay& operator=(const TViscaRelay&) = delete;

  // Set before activation.
  std::function<int(int Controller)> GetControllerTargetIndex;
  std::function<TViscaClient*(int View)> GetViscaClient;
  TGetStrProc Log;  // any thread
  // How a received datagram reaches the thread that relays it; relayed in place when unset.
  TViscaEventPoster Poster;

  // Starts or stops the three servers; True when every server did.
  bool SetActive(bool Value);
  TUdpServer& Server(int Controller) { return fServers[std::size_t(Controller)]; }

  // The relay of datagram D from Peer, received on controller n's port (n < 0: unknown socket).
  void ViscaServerUDPRead(int Controller, const TIdBytes& D, const TUdpEndpoint& Peer);
  // A camera head's answer with data, passed on to the controllers that target the client's view,
  // at the address each last sent from.
  void ViscaOnReadData(TViscaClient* Sender, const TIdBytes& AData);

 private:
  void DoLog(const std::string& S);
  void Answer(int Controller, const TUdpEndpoint& Peer, const TIdBytes& Prefix, std::uint8_t Kind);

  std::array<TUdpServer, ViscaControllerCount> fServers;
  std::mutex fPeerLock;
  std::array<TUdpEndpoint, ViscaControllerCount> fLastPeer;
};
