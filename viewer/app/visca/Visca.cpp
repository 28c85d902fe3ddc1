/*
 * Sends VISCA commands for every client and keeps the state those clients share. A client frames a
 * command into a packet, queues it, and sends the queue's head over UDP or a COM port. In waiting
 * mode the head stays until an answer with its sequence number arrives, or until the wait timer
 * has resent it five times. Answers come in through a UDP reply listener or a COM port's receive
 * event and pass through the event poster. They are matched to a registered client by address, or
 * by COM port and device index, and reach DispatchReply, which acknowledges the head and sends the
 * next one. A process-wide unit holds the listeners, ports, buffers, registry and poster under
 * separate locks.
 */
#include "Visca.h"

#include "Fnc.h"
#include "UdpServer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

// A client reads this once at construction to set its wait timer's interval, but SendPacket reads
// it on every send. Changing it later therefore switches the sending path without changing
// existing timers.
std::atomic<int> ViscaWaitInterval{250};
std::atomic<int> ViscaSerialSendPause{50};
// When set, SendHead pops the head after every successful send and drops a packet whose send
// failed.
std::atomic<bool> ViscaPopWithoutWaiting{false};
// ViscaReplyListenerPort finds the listener by comparing this value with each listener's requested
// port.
std::atomic<std::uint16_t> ViscaReplyPort{ViscaDefaultPort};

namespace {

// Zero or negative values skip the sleep, so immediate mode's pause of 0 costs nothing.
void SleepMs(int Ms) {
  if (Ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// Lock order: registry, then a client, then the network or COM lock. Nothing that holds the
// network or COM lock takes a client's lock.
struct TViscaUnit {
  TVelLockableObject NetLock;  // the reply listeners
  std::vector<std::unique_ptr<TUdpServer>> ReplyServers;
  TVelLockableObject ComLock;  // the COM ports and their receive buffers
  std::vector<std::unique_ptr<TViscaComPort>> ComPorts;
  std::vector<TIdBytes> ComRxBuffers;
  std::recursive_mutex RegistryLock;
  // These pointers are not owned; each client removes itself in its destructor.
  std::vector<TViscaClient*> Clients;
  std::mutex PosterLock;
  TViscaEventPoster Poster;

  ~TViscaUnit() { Finalize(); }

  // Listeners and ports are swapped out under their locks and destroyed after the locks are
  // released. A second call, such as the one from the destructor, finds empty lists.
  void Finalize() {
    // Listener and port threads are stopped outside the locks: their events may be sending.
    std::vector<std::unique_ptr<TUdpServer>> servers;
    std::vector<std::unique_ptr<TViscaComPort>> ports;
    {
      TVelLockGuard hold(NetLock);
      servers.swap(ReplyServers);
    }
    {
      TVelLockGuard hold(ComLock);
      ports.swap(ComPorts);
      ComRxBuffers.clear();
    }
    servers.clear();
    ports.clear();
    std::lock_guard<std::recursive_mutex> hold(RegistryLock);
    Clients.clear();
  }
};

// Created at first use and destroyed at process exit; its destructor runs Finalize.
TViscaUnit& Unit() {
  static TViscaUnit unit;
  return unit;
}

// The poster is copied under PosterLock and called after the lock is released, so an event never
// runs while PosterLock is held. Without a poster, the event runs on the calling thread.
void Post(std::function<void()> Event) {
  TViscaEventPoster poster;
  {
    std::lock_guard<std::mutex> hold(Unit().PosterLock);
    poster = Unit().Poster;
  }
  if (poster)
    poster(std::move(Event));
  else
    Event();
}

// Value rounded to the nearest integer (a half to the even one) and clamped to 0..High.
std::uint8_t RoundClamped(double Value, int High) {
  // Example: 0.5 × 24 = 12 gives 12, 1.2 × 24 = 28.8 clamps to 24, and a negative value or NaN
  // gives 0.
  if (std::isnan(Value) || Value <= 0) return 0;
  if (Value >= High) return std::uint8_t(High);
  return std::uint8_t(std::nearbyint(Value));
}

// Head bytes come first, followed by Tail in order.
TIdBytes Joined(std::initializer_list<std::uint8_t> Head, const TIdBytes& Tail) {
  TIdBytes bytes;
  bytes.reserve(Head.size() + Tail.size());
  for (std::uint8_t b : Head) bytes.push_back(b);
  for (std::uint8_t b : Tail) bytes.push_back(b);
  return bytes;
}

std::uint8_t DirectionByte(float Value) { return Value > 0 ? 0x01 : Value < 0 ? 0x02 : 0x03; }

// Addresses and device names are plain ASCII.
std::u16string Wide(const std::string& S) { return std::u16string(S.begin(), S.end()); }

// Declared ahead because OpenReplyListener installs it as the read handler before its definition.
void ReplyListenerUDPRead(TUdpServer&, const TIdBytes& Data, const TUdpEndpoint& Peer);

// Index of the reply listener on Port, created and activated when missing and Create is set.
// A listener that cannot be activated stays in the list, inactive; Error then says why.
int OpenReplyListener(std::uint16_t Port, bool Create, std::string* Error) {
  TViscaUnit& unit = Unit();
  TVelLockGuard hold(unit.NetLock);
  // Listeners are found by the port that was requested, not the bound one, so a listener asked for
  // on port 0 is found again by 0.
  for (std::size_t i = 0; i < unit.ReplyServers.size(); ++i)
    if (unit.ReplyServers[i]->DefaultPort() == Port) return int(i);
  if (!Create) return -1;
  auto server = std::make_unique<TUdpServer>(Port);
  server->OnUDPRead = ReplyListenerUDPRead;
  TUdpServer& added = *server;
  unit.ReplyServers.push_back(std::move(server));
  // Error is written only when a new listener fails to activate. Finding an existing listener
  // leaves it untouched, so the caller's message appears only on the first attempt.
  if (!added.SetActive(true) && Error) *Error = added.LastError();
  return int(unit.ReplyServers.size() - 1);
}

// Index of the COM port for Number (created and opened when missing and Create is set); -1 when
// there is none or a new port could not be opened.
int OpenComPort(int Number, TBaudRate BaudRate, bool Create) {
  // Numbers of 0 or below mean a network client, which has no COM port.
  if (Number <= 0) return -1;
  const std::string name = TViscaComPort::DeviceNameFor(Number);
  TViscaUnit& unit = Unit();
  TVelLockGuard hold(unit.ComLock);
  for (std::size_t i = 0; i < unit.ComPorts.size(); ++i) {
    TViscaComPort& port = *unit.ComPorts[i];
    if (port.DeviceName() != name) continue;
    // The index is returned whether or not reopening succeeded, after up to 20 tries 100 ms apart,
    // all while ComLock is held. WriteComPort tries again to activate an inactive port before
    // writing.
    if (port.BaudRate() != BaudRate) {
      port.SetActive(false);
      port.SetBaudRate(BaudRate);
      // The driver may need a moment before the port opens again.
      for (int attempt = 0; attempt < 20; ++attempt) {
        SleepMs(100);
        if (port.SetActive(true)) break;
      }
    }
    return int(i);
  }
  if (!Create) return -1;
  const int index = int(unit.ComPorts.size());
  auto port = std::make_unique<TViscaComPort>(name, BaudRate);
  // The index is the port's position in both ComPorts and ComRxBuffers. Entries are only appended
  // until Finalize empties both lists, so the captured index stays valid.
  port->Tag = index;
  port->OnRxChar = [index](TViscaComPort&, const TIdBytes& Data) {
    // Data is copied into the posted event, which runs wherever the poster sends it.
    Post([index, Data] { ViscaComPortReceived(index, Data); });
  };
  TViscaComPort& added = *port;
  unit.ComPorts.push_back(std::move(port));
  unit.ComRxBuffers.emplace_back();
  // A port that fails to open stays in the list. The next call finds it by name and returns its
  // index.
  return added.SetActive(true) ? index : -1;
}

// Writes Data on the client's COM port, opening it when needed; Error says why it failed.
bool WriteComPort(int Number, TBaudRate BaudRate, const std::uint8_t* Data, std::size_t Size, std::string& Error) {
  // OpenComPort takes ComLock itself, so it runs before this function takes that lock.
  const int index = OpenComPort(Number, BaudRate, true);
  TViscaUnit& unit = Unit();
  TVelLockGuard hold(unit.ComLock);
  if (index < 0) {
    // A port that failed to open stays in the list; its error says why.
    Error = TViscaComPort::DeviceNameFor(Number) + " could not be opened";
    // The last port with a matching name replaces the default text with its own error.
    for (auto& port : unit.ComPorts)
      if (port->DeviceName() == TViscaComPort::DeviceNameFor(Number)) Error = port->LastError();
    return false;
  }
  TViscaComPort& port = *unit.ComPorts[std::size_t(index)];
  if ((!port.Active() && !port.SetActive(true)) || !port.WriteBytes(Data, Size)) {
    Error = port.LastError();
    return false;
  }
  return true;
}

// Callers hold RegistryLock, and the returned index is only valid while they keep holding it.
int FindClientByIpAddr(const std::string& Address) {
  const auto& clients = Unit().Clients;
  for (std::size_t i = 0; i < clients.size(); ++i)
    if (clients[i]->IpAddr() == Address) return int(i);
  return -1;
}

int FindClientByComPort(int Number, int Device) {
  const auto& clients = Unit().Clients;
  for (std::size_t i = 0; i < clients.size(); ++i)
    if (clients[i]->ComPortNumber == Number && clients[i]->ComPortDevIndex == Device) return int(i);
  return -1;
}

void ReplyListenerUDPRead(TUdpServer&, const TIdBytes& Data, const TUdpEndpoint& Peer) {
  // Data and the address are copied into the posted event. Only the address is compared, so only
  // the first registered client with that address receives the answer.
  Post([Data, Address = Peer.Address] {
    TViscaUnit& unit = Unit();
    std::lock_guard<std::recursive_mutex> hold(unit.RegistryLock);
    const int index = FindClientByIpAddr(Address);
    if (index >= 0) DispatchReply(*unit.Clients[std::size_t(index)], Data);
  });
}

}  // namespace

// Clients created afterwards get a zero interval, so their wait timer never starts.
void ViscaSetImmediateMode() {
  ViscaWaitInterval = 0;
  ViscaSerialSendPause = 0;
  ViscaPopWithoutWaiting = true;
}

void ViscaSetEventPoster(TViscaEventPoster Poster) {
  std::lock_guard<std::mutex> hold(Unit().PosterLock);
  Unit().Poster = std::move(Poster);
}

void ViscaFinalize() { Unit().Finalize(); }

// Returns the bound port, which is the one the system chose when port 0 was requested. A listener
// opened before ViscaReplyPort changed is no longer reported.
std::uint16_t ViscaReplyListenerPort() {
  TViscaUnit& unit = Unit();
  TVelLockGuard hold(unit.NetLock);
  for (auto& server : unit.ReplyServers)
    if (server->DefaultPort() == ViscaReplyPort) return server->BoundPort();
  return 0;
}

void ViscaRegisterClient(TViscaClient* Client) {
  std::lock_guard<std::recursive_mutex> hold(Unit().RegistryLock);
  auto& clients = Unit().Clients;
  // Null pointers and clients already in the registry are ignored.
  if (Client && std::find(clients.begin(), clients.end(), Client) == clients.end()) clients.push_back(Client);
}

void ViscaUnregisterClient(TViscaClient* Client) {
  std::lock_guard<std::recursive_mutex> hold(Unit().RegistryLock);
  auto& clients = Unit().Clients;
  clients.erase(std::remove(clients.begin(), clients.end(), Client), clients.end());
}

void ViscaComPortReceived(int Index, const TIdBytes& Data) {
  struct TMessage {
    int Number, Device;
    TIdBytes Bytes;
  };
  std::vector<TMessage> messages;
  TViscaUnit& unit = Unit();
  {
    TVelLockGuard hold(unit.ComLock);
    // A stale index, for example from an event posted before Finalize, and empty input are both
    // ignored.
    if (Index < 0 || std::size_t(Index) >= unit.ComPorts.size() || Data.empty()) return;
    // The COM number comes from the first number in the device name; a name with no number drops
    // the data.
    const int number = ExtractFirstNumber(Wide(unit.ComPorts[std::size_t(Index)]->DeviceName()), 0);
    if (number == 0) return;
    TIdBytes& pending = unit.ComRxBuffers[std::size_t(Index)];
    pending.insert(pending.end(), Data.begin(), Data.end());
    std::vector<TIdBytes> cut;
    // Cuts the complete messages out of the buffer that has built up for this port.
    SplitSerialMessages(pending, cut);
    for (TIdBytes& message : cut) {
      const std::uint8_t first = message[0];
      // The answering device is in the high nibble; the client sees the usual 0x9z.
      message[0] = std::uint8_t(0x90 | (first & 0x0F));
      // Example: a first byte of 0xA4 becomes 0x94, with device index 0xA - 8 = 2.
      messages.push_back({number, (first >> 4) - 8, std::move(message)});
    }
  }
  // Clients are locked only after the COM lock is released (a sending client holds its own lock
  // and then takes the COM lock).
  std::lock_guard<std::recursive_mutex> hold(unit.RegistryLock);
  for (const TMessage& message : messages) {
    const int index = FindClientByComPort(message.Number, message.Device);
    if (index < 0) continue;
    TViscaClient& client = *unit.Clients[std::size_t(index)];
    TVelLockGuard holdClient(client);
    // The serial answer is wrapped in a network-style header. The sequence number is copied from
    // the client's queue head so that it matches that packet.
    TIdBytes packet(TViscaIPHeader::Size, 0);
    packet[0] = 0x01;
    packet[1] = 0x11;
    TViscaIPHeader::SetPayloadLength(packet, std::uint16_t(message.Bytes.size()));
    TViscaIPHeader::SetSequenceNumber(
        packet, client.fCmdQueue.empty() ? 0 : TViscaIPHeader::GetSequenceNumber(client.fCmdQueue.front()));
    packet.insert(packet.end(), message.Bytes.begin(), message.Bytes.end());
    DispatchReply(client, packet);
  }
}

// ---------------------------------------------------------------------------------------------
// Wait timer

TViscaWaitTimer::TViscaWaitTimer(int IntervalMs, std::function<void()> OnTimer)
    : fInterval(IntervalMs), fOnTimer(std::move(OnTimer)) {}

TViscaWaitTimer::~TViscaWaitTimer() { Shutdown(); }

// A thread cannot join itself, so a Shutdown called from inside the handler only sets fQuit.
void TViscaWaitTimer::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(fLock);
    fQuit = true;
  }
  fWake.notify_all();
  if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

// fDue is reset on every Start, so a Restart moves the next tick a full interval past the moment
// of the call. The thread is created at the first Start.
void TViscaWaitTimer::Start() {
  if (fInterval <= 0) return;
  std::lock_guard<std::mutex> hold(fLock);
  if (fQuit) return;
  fEnabled = true;
  fDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(fInterval);
  if (!fThread.joinable()) fThread = std::thread([this] { Run(); });
  fWake.notify_all();
}

void TViscaWaitTimer::Stop() {
  std::lock_guard<std::mutex> hold(fLock);
  fEnabled = false;
  fWake.notify_all();
}

// A notification, such as one from Restart, or a spurious wake-up makes wait_until return without
// a timeout; the loop then waits again for the new fDue. Example: with an interval of 250 and
// Start at t = 0, the tick fires at 250 and the next one is due at 500, unless the handler
// restarts the timer.
void TViscaWaitTimer::Run() {
  std::unique_lock<std::mutex> hold(fLock);
  while (!fQuit) {
    if (!fEnabled) {
      fWake.wait(hold);
      continue;
    }
    if (fWake.wait_until(hold, fDue) != std::cv_status::timeout || !fEnabled || fQuit) continue;
    fDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(fInterval);
    hold.unlock();
    fOnTimer();  // without the timer's lock: the handler stops and starts the timer
    hold.lock();
  }
}

// ---------------------------------------------------------------------------------------------
// Client

TViscaClient::TViscaClient()
    : fWaitTimer(std::make_unique<TViscaWaitTimer>(ViscaWaitInterval.load(), [this] { WaitTimerTimer(); })) {}

// Unregistering first stops posted answers from finding this client in the registry.
TViscaClient::~TViscaClient() {
  ViscaUnregisterClient(this);
  // Joins a tick in progress (it takes this client's lock and restarts the timer) while the timer
  // itself still exists; the timer is freed with the client's other members.
  fWaitTimer->Shutdown();
  TVelLockGuard hold(*this);
  fUDPClient.Close();
}

// The UDP socket is closed here; the next SendHead opens it again.
void TViscaClient::Clear() {
  TVelLockGuard hold(*this);
  fCmdQueue.clear();
  fCmdIndex = 0;
  fSendCount = 0;
  fUDPClient.Close();
  fWaitTimer->Stop();
}

// A serial client is valid by its COM number alone. A network client needs dotted IPv4 text, so
// names are refused here even though SendTo could resolve them.
bool TViscaClient::IsValid() {
  if (ComPortNumber > 0) return true;
  return IsValidIPv4(Wide(IpAddr())) && PortNum() != 0;
}

std::string TViscaClient::IpAddr() {
  TVelLockGuard hold(*this);
  return fHost;
}

void TViscaClient::SetIpAddr(const std::string& Value) {
  TVelLockGuard hold(*this);
  fHost = Value;
}

std::uint16_t TViscaClient::PortNum() {
  TVelLockGuard hold(*this);
  return fPort;
}

void TViscaClient::SetPortNum(std::uint16_t Value) {
  TVelLockGuard hold(*this);
  fPort = Value;
}

void TViscaClient::SetComPortBaudRate(TBaudRate Value) {
  fComPortBaudRate = Value;
  // For a port that is already open at another rate, OpenComPort spends up to 20 × 100 ms
  // reopening it before it is closed here.
  const int index = OpenComPort(ComPortNumber, Value, true);
  if (index < 0) return;
  // Closed now; the next send opens it again at the new rate.
  TVelLockGuard hold(Unit().ComLock);
  if (std::size_t(index) < Unit().ComPorts.size()) Unit().ComPorts[std::size_t(index)]->SetActive(false);
}

std::size_t TViscaClient::QueueCount() {
  TVelLockGuard hold(*this);
  return fCmdQueue.size();
}

// This is the sequence number the next framed packet gets; Clear resets it to 0.
std::uint32_t TViscaClient::NextSequenceNumber() {
  TVelLockGuard hold(*this);
  return fCmdIndex;
}

void TViscaClient::DoLog(const std::string& S) {
  if (OnLog) OnLog(fHost + ":" + std::to_string(fPort) + "." + S);
}

bool TViscaClient::SendPacket(std::uint16_t Type, const TIdBytes& Body, bool SendNow) {
  TVelLockGuard hold(*this);
  // The sequence number advances even when framing fails or the queue refuses the packet.
  const TIdBytes packet = FrameViscaPacket(Type, fCmdIndex++, ViscaAddressFor(ComPortNumber, std::uint8_t(ComPortDevIndex)), Body);
  if (packet.empty()) {
    DoLog("SendPacket: body of " + std::to_string(Body.size()) + " bytes is too long.");
    return false;
  }
  bool sentNow = false;
  if (ViscaWaitInterval > 0) {
    const bool queued = AddCommandToQueue(packet, sentNow);
    // A serial command goes out at once even behind a queue; not twice when queuing just sent it.
    if (queued && SendNow && DirectSend() && !sentNow) {
      SendHead();
      SleepMs(ViscaSerialSendPause);
    }
    return queued;
  }
  const bool queued = AddCommandToQueue(packet, sentNow);
  // This runs whether or not queuing sent anything. If ViscaPopWithoutWaiting is set, the packet
  // just sent was already popped from a queue that held only it, so this call finds the queue
  // empty.
  SendHead();
  SleepMs(1);
  // In immediate mode a packet that did not go out is gone: report it as not sent.
  return queued && sentNow;
}

bool TViscaClient::AddCommandToQueue(const TIdBytes& Packet, bool& SentNow) {
  SentNow = false;
  TVelLockGuard hold(*this);
  // Serial clients are refused too when fPort is 0, although they never send on it.
  if (fPort == 0) return false;
  try {
    if (DirectSend()) {
      OpenComPort(ComPortNumber, fComPortBaudRate, true);
    } else {
      std::string error;
      OpenReplyListener(ViscaReplyPort, true, &error);
      // Answers are only read and dropped: commands still go out without the listener.
      if (!error.empty())
        DoLog("Reply listener on UDP port " + std::to_string(ViscaReplyPort) + " not opened (" + error +
              "); answers will not be heard.");
    }
    const bool wasEmpty = fCmdQueue.empty();
    // A packet matching the last queued one, as SamePacket decides, is refused.
    if (!wasEmpty && SamePacket(fCmdQueue.back(), Packet)) return false;
    fCmdQueue.push_back(Packet);
    // Only a packet that arrives at an empty queue goes out now. Any other packet waits until the
    // packets ahead of it are acknowledged or dropped.
    if (wasEmpty) {
      SentNow = SendHead();
      fWaitTimer->Restart();
    }
    return true;
  } catch (const std::exception&) {
    DoLog(fHost + ":" + std::to_string(fPort) + ".AddCommandToQueue failed.");
    return false;
  }
}

bool TViscaClient::SendHead() {
  TVelLockGuard hold(*this);
  if (!DirectSend() && fPort == 0) return false;
  if (fCmdQueue.empty()) return false;
  const TIdBytes& packet = fCmdQueue.front();
  std::string error;
  bool sent;
  if (DirectSend()) {
    // The serial form has no header.
    sent = WriteComPort(ComPortNumber, fComPortBaudRate, packet.data() + TViscaIPHeader::Size,
                        packet.size() - TViscaIPHeader::Size, error);
  } else {
    sent = (fUDPClient.IsOpen() || fUDPClient.Open()) && fUDPClient.SendTo(fHost, fPort, packet.data(), packet.size());
    if (sent)
      DoLog("fUDPClient.SendBuffer() : " + BytesToHex(packet));
    else
      error = fUDPClient.LastError();
  }
  // A failed send is not counted in fSendCount, so only sends that went out count toward the five.
  if (!sent) {
    DoLog("SendBuffer() failed.");
    if (ViscaPopWithoutWaiting) {
      // Never kept to go out ahead of a later command or to another camera.
      DoLog("Dropped " + BytesToHex(packet) + "(" + error + ")");
      PopHead();
    }
    return false;
  }
  // The preset-speed packet gets no answer it could be matched with.
  static constexpr std::uint8_t presetSpeed[] = {0x09, 0x7E, 0x01, 0x0B};
  // The four bytes from offset 9 are compared. PTZ_RecallPreset sends this packet first; because
  // it is popped at once, the recall command that follows finds an empty queue and goes out
  // straight away.
  const bool unanswered = packet.size() >= 13 && std::equal(presetSpeed, presetSpeed + 4, packet.begin() + 9);
  if (unanswered || ViscaPopWithoutWaiting) PopHead();
  ++fSendCount;
  fWaitTimer->Restart();
  return true;
}

// The send count starts again at 0 for the new head. The timer stops once nothing is left to
// resend.
void TViscaClient::PopHead() {
  TVelLockGuard hold(*this);
  if (fCmdQueue.empty()) return;
  fCmdQueue.pop_front();
  fSendCount = 0;
  if (fCmdQueue.empty()) fWaitTimer->Stop();
}

// Runs on the timer's thread. Each send restarts the timer, so a head sent at t = 0 with a 250 ms
// interval is resent at 250, 500, 750 and 1000 ms, reaching a count of 5, and is dropped at 1250
// ms. The next head then goes out on a later tick.
void TViscaClient::WaitTimerTimer() {
  TVelLockGuard hold(*this);
  if (fCmdQueue.empty()) return;
  if (fSendCount >= 5) {
    PopHead();
    DoLog("SendCommand failed.");
  } else {
    SendHead();
  }
}

// A stale answer whose sequence number does not match the head only resets the count and restarts
// the timer.
void TViscaClient::AckSequence(std::uint32_t Sequence) {
  if (!fCmdQueue.empty() && TViscaIPHeader::GetSequenceNumber(fCmdQueue.front()) == Sequence) PopHead();
  fSendCount = 0;
  if (fCmdQueue.empty())
    fWaitTimer->Stop();
  else
    fWaitTimer->Restart();
}

void DispatchReply(TViscaClient& Client, const TIdBytes& Packet) {
  // Packets shorter than a header are ignored without calling OnReadData.
  if (Packet.size() < TViscaIPHeader::Size) return;
  TVelLockGuard hold(Client);
  const std::uint32_t sequence = TViscaIPHeader::GetSequenceNumber(Packet);
  switch (ClassifyAnswer(Packet)) {
    case akNotReply:
      Client.DoLog("Visca packet error : " + BytesToHex(Packet));
      break;
    case akData: {
      const TViscaCommandType kind = Client.fCmdQueue.empty() ? ctUnknown : ClassifyInquiry(Client.fCmdQueue.front());
      if (Client.OnReply) {
        // Data starts at offset 10 and leaves out the final byte; for example, a 14-byte packet
        // yields 3 bytes.
        const int count = std::max(0, int(Packet.size()) - 11);
        Client.OnReply(&Client, kind, count > 0 ? Packet.data() + 10 : nullptr, count);
      }
      if (!Client.fCmdQueue.empty()) {
        // Serial clients acknowledge nothing here, and their head is simply sent again.
        if (!Client.DirectSend()) Client.AckSequence(sequence);
        Client.SendHead();
      }
      break;
    }
    case akCompletion1:
      if (!Client.DirectSend()) {
        Client.AckSequence(sequence);
        Client.SendHead();
      }
      break;
    case akError:
      if (!Client.DirectSend()) {
        // The detail the header claims, within what arrived.
        const std::size_t claimed = std::max(0, int(TViscaIPHeader::GetPayloadLength(Packet)) - 2);
        // Example: a payload length of 5 claims 3 bytes, but a 12-byte packet holds only 2 bytes
        // past offset 10, so 2 bytes are logged.
        const std::size_t count = std::min(claimed, Packet.size() - std::min<std::size_t>(Packet.size(), 10));
        Client.DoLog("UDPServerOnUDPRead(Error)" + HexBytes(Packet.data() + 10, count, " ", ""));
        Client.AckSequence(sequence);
        Client.SendHead();
      }
      break;
    default:
      break;
  }
  // OnReadData receives every packet of header size or more, including ones that are not replies.
  if (Client.OnReadData) Client.OnReadData(&Client, Packet);
}

// ---------------------------------------------------------------------------------------------
// Commands

bool TViscaClient::SendCommand(const TIdBytes& Data) { return SendPacket(ViscaPayloadCommand, Data, true); }
bool TViscaClient::AskCamSWVer() { return SendPacket(ViscaPayloadInquiry, {0x09, 0x00, 0x02}, false); }
bool TViscaClient::AskPanTiltPos() { return SendPacket(ViscaPayloadInquiry, {0x09, 0x06, 0x12}, false); }
bool TViscaClient::AskZoomPos() { return SendPacket(ViscaPayloadInquiry, {0x09, 0x04, 0x47}, false); }

// Example: pan 0.5 and tilt -1 give speeds 12 and 23 with direction bytes 0x01 and 0x02.
bool TViscaClient::PTZ_PanTiltSpeed(float PanValue, float TiltValue) {
  return SendCommand({0x01, 0x06, 0x01, RoundClamped(std::fabs(double(PanValue)) * 24, 24),
                      RoundClamped(std::fabs(double(TiltValue)) * 23, 23), DirectionByte(PanValue),
                      DirectionByte(TiltValue)});
}

bool TViscaClient::PTZ_ZoomSpeed(float Value) {
  // Example: 0.5 × 7 = 3.5 rounds to 4, so a positive value sends 0x24.
  const std::uint8_t p = RoundClamped(std::fabs(double(Value)) * 7, 7);
  return SendCommand({0x01, 0x04, 0x07, std::uint8_t(Value > 0 ? 0x20 | p : Value < 0 ? 0x30 | p : 0x00)});
}

bool TViscaClient::PTZ_FocusSpeed(float Value) {
  const std::uint8_t p = RoundClamped(std::fabs(double(Value)) * 7, 7);
  return SendCommand({0x01, 0x04, 0x08, std::uint8_t(Value > 0 ? 0x30 | p : Value < 0 ? 0x20 | p : 0x00)});
}

bool TViscaClient::PTZ_AutoFocus(bool Value) {
  return SendCommand({0x01, 0x04, 0x38, std::uint8_t(Value ? 0x02 : 0x03)});
}

bool TViscaClient::PTZ_StorePreset(int Index) {
  // Preset numbers run from 0 to 15; anything outside that range sends nothing.
  if (Index < 0 || Index > 15) return false;
  return SendCommand({0x01, 0x04, 0x3F, 0x01, std::uint8_t(Index)});
}

bool TViscaClient::PTZ_RecallPreset(int Index, float Speed) {
  if (Index < 0 || Index > 15) return false;
  // The result of the speed packet is ignored; only the recall command's result is returned.
  SendCommand({0x09, 0x7E, 0x01, 0x0B, RoundClamped(double(Speed) * 24, 24)});
  return SendCommand({0x01, 0x04, 0x3F, 0x02, std::uint8_t(Index)});
}

bool TViscaClient::PanTilt_ABS(const TIdBytes& Data, float Speed) {
  // Pan and tilt share one speed; for example, a Speed of 1.0 gives 24 for both.
  const std::uint8_t speed = RoundClamped(double(Speed) * 24, 24);
  return SendCommand(Joined({0x01, 0x06, 0x02, speed, speed}, Data));
}

bool TViscaClient::Zoom_ABS(const TIdBytes& Data) { return SendCommand(Joined({0x01, 0x04, 0x47}, Data)); }

bool TViscaClient::RecordingStart() { return SendCommand({0x01, 0x04, 0x3F, 0x22, 0x7F}); }
bool TViscaClient::RecordingStop() { return SendCommand({0x01, 0x04, 0x3F, 0x23, 0x7F}); }
bool TViscaClient::DeviceReset() { return SendCommand({0x11, 0x06, 0x05}); }
