// The VISCA client of one view: frames VISCA commands and inquiries for the view's camera head and
// sends them by VISCA over IP (or on a serial line), and the unit state all clients share: the
// sending mode, the reply listeners, the COM ports and the client registry.
#pragma once

#include "ViscaComPort.h"
#include "VelClasses.h"
#include "ViscaPacket.h"
#include "UdpSocket.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TViscaClient;

using TViscaClientReadEvent =
    std::function<void(TViscaClient* Sender, TViscaCommandType Kind, const std::uint8_t* Data, int Count)>;
using TViscaClientReadDataEvent = std::function<void(TViscaClient* Sender, const TIdBytes& AData)>;
using TGetStrProc = std::function<void(const std::string& S)>;
// Hands an event of a listener thread to the thread that handles it.
using TViscaEventPoster = std::function<void(std::function<void()> Event)>;

constexpr std::uint16_t ViscaDefaultPort = 52381;

// Sending mode. Waiting mode (interval above 0): a packet stays queued until its answer arrives and
// is resent every interval, five sends at most. Immediate mode: each packet is sent once at once.
extern std::atomic<int> ViscaWaitInterval;         // ms, 250 at start
extern std::atomic<int> ViscaSerialSendPause;      // ms after a direct serial send, 50 at start
extern std::atomic<bool> ViscaPopWithoutWaiting;   // False at start
// Local port the camera heads answer to; the reply listener is opened on it at the first send.
extern std::atomic<std::uint16_t> ViscaReplyPort;  // 52381

// Switches the unit to immediate mode (what the relay window does when it is created).
void ViscaSetImmediateMode();
// Where listener and COM port events are handled; by default on the listener's own thread.
void ViscaSetEventPoster(TViscaEventPoster Poster);
// Closes the reply listeners and COM ports and empties the client registry (also done at exit).
void ViscaFinalize();
// Port the reply listener is bound to; 0 while none is open.
std::uint16_t ViscaReplyListenerPort();

// A registered client gets the answers from its camera head (matched by address, or by COM port
// and device index) through OnReply and OnReadData. Clients leave the registry when destroyed.
void ViscaRegisterClient(TViscaClient* Client);
void ViscaUnregisterClient(TViscaClient* Client);

// Hands a camera head's answer to a client: acknowledges its queued packet, raises OnReply and
// OnReadData (the reply listener and the serial receiver call it for registered clients).
void DispatchReply(TViscaClient& Client, const TIdBytes& Packet);

// Feeds bytes received on COM port Index into its receive buffer and dispatches every complete
// message (the COM port's receive event).
void ViscaComPortReceived(int Index, const TIdBytes& Data);

// Calls a routine for a fixed period on a thread of its own, while started.
class TViscaWaitTimer {
 public:
  TViscaWaitTimer(int IntervalMs, std::function<void()> OnTimer);
  ~TViscaWaitTimer();
  TViscaWaitTimer(const TViscaWaitTimer&) = delete;
  TViscaWaitTimer& operator=(const TViscaWaitTimer&) = delete;
  // An interval of 0 never ticks (and never starts a thread).
  void Start();
  void Stop();
  void Restart() { Stop(); Start(); }
  // Ends the timer's thread for good (joining a tick in progress); later starts do nothing.
  void Shutdown();

 private:
  void Run();
  const int fInterval;
  std::function<void()> fOnTimer;
  std::mutex fLock;
  std::condition_variable fWake;
  bool fEnabled = false;
  bool fQuit = false;
  std::chrono::steady_clock::time_point fDue;
  std::thread fThread;
};

class TViscaClient : public TVelLockableObject {
 public:
  TViscaClient();
  ~TViscaClient() override;
  TViscaClient(const TViscaClient&) = delete;
  TViscaClient& operator=(const TViscaClient&) = delete;

  // Empties the queue and restarts the sequence numbers at 0; the address stays.
  void Clear();
  bool IsValid();

  std::string IpAddr();
  void SetIpAddr(const std::string& Value);
  std::uint16_t PortNum();
  void SetPortNum(std::uint16_t Value);
  TBaudRate ComPortBaudRate() const { return fComPortBaudRate; }
  void SetComPortBaudRate(TBaudRate Value);
  // Serial client: sends on its COM port rather than the network.
  bool DirectSend() const { return ComPortNumber > 0; }

  bool AskCamSWVer();
  bool AskPanTiltPos();
  bool AskZoomPos();
  bool PTZ_PanTiltSpeed(float PanValue, float TiltValue);
  bool PTZ_ZoomSpeed(float Value);
  bool PTZ_FocusSpeed(float Value);
  bool PTZ_AutoFocus(bool Value);
  bool PTZ_StorePreset(int Index);
  bool PTZ_RecallPreset(int Index, float Speed);
  bool PanTilt_ABS(const TIdBytes& Data, float Speed);
  bool Zoom_ABS(const TIdBytes& Data);
  bool RecordingStart();
  bool RecordingStop();
  bool DeviceReset();
  bool SendCommand(const TIdBytes& Data);

  // State for tests and diagnostics.
  std::size_t QueueCount();
  std::uint32_t NextSequenceNumber();

  int ID = 0;
  int ComPortNumber = -1;
  int ComPortDevIndex = 1;
  TViscaClientReadEvent OnReply;
  TViscaClientReadDataEvent OnReadData;
  TGetStrProc OnLog;

 private:
  friend void DispatchReply(TViscaClient& Client, const TIdBytes& Packet);
  friend void ViscaComPortReceived(int Index, const TIdBytes& Data);

  bool SendPacket(std::uint16_t Type, const TIdBytes& Body, bool SendNow);
  bool AddCommandToQueue(const TIdBytes& Packet, bool& SentNow);
  bool SendHead();
  void PopHead();
  void WaitTimerTimer();
  void AckSequence(std::uint32_t Sequence);
  void DoLog(const std::string& S);

  std::deque<TIdBytes> fCmdQueue;
  std::uint32_t fCmdIndex = 0;
  int fSendCount = 0;
  TUdpSocket fUDPClient;
  std::string fHost;
  std::uint16_t fPort = ViscaDefaultPort;
  TBaudRate fComPortBaudRate = br9600;
  std::unique_ptr<TViscaWaitTimer> fWaitTimer;
};
