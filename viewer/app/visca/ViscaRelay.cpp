/*
 * Relays VISCA traffic between hardware controllers and camera clients. SplitControllerDatagram
 * cuts a controller datagram into the prefix echoed in answers and the VISCA command.
 * TViscaControllerTargets maps each controller to a view and sends stop commands to the camera a
 * controller leaves. TViscaRelay owns one UDP server per controller. It answers every datagram
 * twice, forwards its command to the target view's client, and sends camera data replies to the
 * peer that last wrote on each controller's port. fLastPeer is shared between the receive path and
 * ViscaOnReadData and is guarded by fPeerLock.
 */
#include "ViscaRelay.h"

#include <algorithm>

TControllerDatagram SplitControllerDatagram(const TIdBytes& D) {
  std::size_t start = 0;
  // The header counts only if the datagram is longer than 8 bytes, has a known payload type and
  // claims exactly its remaining length. Example: 13 bytes of type 0x0100 claiming 5 start the
  // search at byte 8. A claim of 7 starts the search at byte 0.
  if (D.size() > TViscaIPHeader::Size) {
    const std::uint16_t type = TViscaIPHeader::GetPayloadType(D);
    const bool knownType = type == ViscaPayloadCommand || type == ViscaPayloadInquiry || type == ViscaPayloadReply ||
                           type == ViscaPayloadControl || type == ViscaPayloadControlReply;
    if (knownType && TViscaIPHeader::GetPayloadLength(D) == D.size() - TViscaIPHeader::Size)
      start = TViscaIPHeader::Size;
  }
  TControllerDatagram parts;
  // Prefix always starts at byte 0, header included, and runs up to the first 0x81 found from
  // start. Without a 0x81 the whole datagram is prefix, Body stays empty and Terminated stays
  // false.
  const auto address = std::find(D.begin() + std::ptrdiff_t(start), D.end(), ViscaAddressByte);
  parts.Prefix.assign(D.begin(), address);
  if (address == D.end()) return parts;
  // Body stops at the first 0xFF, and any bytes after it are dropped.
  const auto end = std::find(address + 1, D.end(), ViscaTerminator);
  parts.Body.assign(address + 1, end);
  parts.Terminated = end != D.end();
  return parts;
}

// ---------------------------------------------------------------------------------------------

int TViscaControllerTargets::GetControllerTargetIndex(int Index) const {
  // Indices outside 0..2 read as -1 instead of indexing past the array.
  if (Index < 0 || Index >= ViscaControllerCount) return -1;
  return fTargets[std::size_t(Index)];
}

void TViscaControllerTargets::SetControllerTargetIndex(int Index, int Value, const TClientOf& ClientOf) {
  if (Index < 0 || Index >= ViscaControllerCount) return;
  const int previous = fTargets[std::size_t(Index)];
  // Setting the same target again sends no stops.
  if (Value == previous) return;
  // The stops go to the camera being left, before the new target is stored; there are none when
  // the old target was -1 or no client is found.
  if (previous >= 0 && ClientOf) {
    if (TViscaClient* client = ClientOf(previous)) {
      client->PTZ_PanTiltSpeed(0, 0);
      client->PTZ_ZoomSpeed(0);
      client->PTZ_FocusSpeed(0);
    }
  }
  fTargets[std::size_t(Index)] = Value;
}

bool TViscaControllerTargets::SendKeyCommand(int Index, char Key, const TClientOf& ClientOf) const {
  const int target = GetControllerTargetIndex(Index);
  TViscaClient* client = target >= 0 && ClientOf ? ClientOf(target) : nullptr;
  if (!client) return false;
  switch (Key) {
    // Each key returns the client's own result.
    case 'R': return client->RecordingStart();
    case 'S': return client->RecordingStop();
    case 'T': return client->DeviceReset();
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------

TViscaRelay::TViscaRelay(std::uint16_t FirstPort) {
  // Controller i listens on FirstPort + i, so 5001..5003 by default.
  for (int i = 0; i < ViscaControllerCount; ++i) {
    TUdpServer& server = fServers[std::size_t(i)];
    server.SetDefaultPort(std::uint16_t(FirstPort + i));
    server.OnUDPRead = [this, i](TUdpServer&, const TIdBytes& Data, const TUdpEndpoint& Peer) {
      // Data and Peer are captured by value, because the posted closure runs later on another
      // thread.
      if (Poster)
        Poster([this, i, Data, Peer] { ViscaServerUDPRead(i, Data, Peer); });
      else
        ViscaServerUDPRead(i, Data, Peer);
    };
    server.OnStatus = [this](TUdpServer& Server, const std::string& Text) {
      DoLog(std::to_string(Server.Tag) + ".Status : " + Text);
    };
    server.OnUDPException = [this, i](TUdpServer&, const std::string& Text) {
      DoLog(std::to_string(i) + ".UDPException : " + Text);
    };
  }
}

TViscaRelay::~TViscaRelay() { SetActive(false); }

bool TViscaRelay::SetActive(bool Value) {
  bool all = true;
  // Every server is switched even after one fails; putting the call before && keeps it from being
  // skipped.
  for (TUdpServer& server : fServers) all = server.SetActive(Value) && all;
  return all;
}

void TViscaRelay::DoLog(const std::string& S) {
  if (Log) Log(S);
}

void TViscaRelay::Answer(int Controller, const TUdpEndpoint& Peer, const TIdBytes& Prefix, std::uint8_t Kind) {
  TIdBytes answer = Prefix;
  // Each answer is the datagram's prefix followed by 90, Kind, FF: 0x40 is sent before forwarding
  // and 0x50 after.
  answer.insert(answer.end(), {0x90, Kind, ViscaTerminator});
  DoLog(std::to_string(Controller) + "<< : " + HexBytes(answer, " ", ""));
  if (!Server(Controller).SendTo(Peer, answer))
    DoLog(std::to_string(Controller) + ".UDPException : " + Server(Controller).LastError());
}

void TViscaRelay::ViscaServerUDPRead(int Controller, const TIdBytes& D, const TUdpEndpoint& Peer) {
  if (Controller < 0 || Controller >= ViscaControllerCount) {
    DoLog("Unknown Controller > : " + HexBytes(D, " ", ""));
    return;
  }
  {
    std::lock_guard<std::mutex> hold(fPeerLock);
    // The peer is stored first, so camera replies go to the address of the latest datagram, even
    // one that carries no command.
    fLastPeer[std::size_t(Controller)] = Peer;
  }
  const TControllerDatagram parts = SplitControllerDatagram(D);
  DoLog(std::to_string(Controller) + "> : " + HexBytes(D, " ", ""));
  Answer(Controller, Peer, parts.Prefix, 0x40);
  const int target = GetControllerTargetIndex ? GetControllerTargetIndex(Controller) : -1;
  // An unterminated command is logged and not forwarded, but both answers are still sent.
  if (!parts.Body.empty() && !parts.Terminated) {
    DoLog(std::to_string(Controller) + "> : command without its FF end, not forwarded");
  } else if (!parts.Body.empty() && target >= 0) {
    // When the target view has no client, nothing is forwarded or logged.
    if (TViscaClient* client = GetViscaClient ? GetViscaClient(target) : nullptr) {
      client->SendCommand(parts.Body);
      DoLog("Visca.SendCommand :" + HexBytes(parts.Body, "", ""));
    }
  }
  Answer(Controller, Peer, parts.Prefix, 0x50);
}

void TViscaRelay::ViscaOnReadData(TViscaClient* Sender, const TIdBytes& AData) {
  // Only replies (0x0111 in bytes 0 and 1) with 90 50 at bytes 8 and 9 are passed on; anything
  // shorter than 10 bytes is dropped.
  if (!Sender || AData.size() <= 7 || AData[0] != 0x01 || AData[1] != 0x11) return;
  if (AData.size() < 10 || AData[8] != 0x90 || AData[9] != 0x50) return;
  for (int c = 0; c < ViscaControllerCount; ++c) {
    // Every controller targeting the sender's view gets its own copy.
    if (!GetControllerTargetIndex || GetControllerTargetIndex(c) != Sender->ID) continue;
    TUdpEndpoint peer;
    {
      std::lock_guard<std::mutex> hold(fPeerLock);
      peer = fLastPeer[std::size_t(c)];
    }
    // Port 0 marks a controller that has never sent a datagram; send failures here are not logged.
    if (peer.Port != 0) Server(c).SendTo(peer, AData);
  }
}
