// One NDI receiver: connects to a source through a runtime receiver and pulls its video, audio and
// metadata frames on a receive thread of its own (a 1 ms timer), handing each frame to an event
// while the runtime holds it. Counts rates, notices a lost connection ("Connection Timeout" after
// 500 empty ticks, then OnDisconnected once) and a source that sends no video (Waiting), and offers
// the runtime's PTZ calls.
//
// Threads: the receive thread runs the ticks and raises OnRecvVideo/OnRecvAudio/OnRecvMeta and
// OnDisconnected; Initialize, Finalize, Reconnect and SetSource run under the base lock on the
// owner's thread. Finalize and the destructor stop the ticks and wait for the one in progress before
// the runtime receiver goes, so handlers must not wait for a lock that the finalising thread holds
// (a handler that needs the base lock takes it with LockForTick).
#pragma once

#include "NDI_Base.h"
#include "NDI_DLL.h"
#include "NDI_Timer.h"
#include "NDI_Types.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TNDIRecv;
using TNDIRecvEvent = std::function<void(TNDIRecv* Sender)>;

class TNDIRecv : public TNDIBase {
public:
  TNDIRecv();
  ~TNDIRecv() override;

  // Bandwidth 0 (lowest) when _LowBandWidth, else 100 (highest).
  virtual bool Initialize(const TNDISource& Src, bool _LowBandWidth, bool _Compressed);
  // Finalises, then creates a runtime receiver for Src and starts the receive ticks. False (nothing
  // running) for a source without URL or when the runtime gives no receiver.
  virtual bool Initialize(const TNDISource& Src, int BandWidth, bool Compressed);
  // Stops the ticks (waiting for the one in progress) and destroys the runtime receiver. True.
  virtual bool Finalize(bool ForDestroy);
  // Ready without a runtime receiver: nothing is received.
  bool SetSource(const TNDISource& Src);
  bool Disconnect();
  // Follows the source to the finder's similar source (same name and host, maybe another port):
  // ReInitialize makes a new runtime receiver with the kept settings, otherwise the existing one is
  // switched. False without a runtime receiver to switch or without the runtime's connect call.
  bool Reconnect(bool ReInitialize);
  bool AskPTZSupported();
  // Sends "<S/>" as a metadata frame; True when the runtime took it.
  bool SendMetaFrame(const std::u16string& S);
  bool SendMetaFrame(const TNDIlib_metadata_frame& Data);
  // One receive step (what each tick runs): captures every queued frame and raises its event.
  void RecvFrame(int CaptureTimeout);

  std::u16string SourceName();
  std::u16string SourceUrl();
  std::u16string SourceIP();  // host and port
  std::u16string SourceIPWithoutPort();
  TNDISource Source();

  int VideoFrameCount() const { return fVideoFPS.FrameCount(); }
  int AudioFrameCount() const { return fAudioFPS.FrameCount(); }
  int MetaFrameCount() const { return fMetaFPS.FrameCount(); }
  // Rates since the previous read of the same rate (one reader thread).
  float AudioFPS() { return fAudioFPS.FPS(); }
  float AudioSPS() { return fAudioSPS.FPS(); }
  float MetaFPS() { return fMetaFPS.FPS(); }
  // The video rate; five reads in a row without video (and not held) make the receiver Waiting.
  float VideoFPS();
  bool Waiting() const { return fWaiting.load(); }
  bool VideoConnected() const { return fConnected.load() && fVideoConnected.load(); }

  uint64_t FrameNumber() const { return fFrameNumber.load(); }
  void SetFrameNumber(uint64_t Value);
  bool HoldRecv() const { return fHoldRecv.load(); }
  // While True the receive ticks do nothing.
  virtual void SetHoldRecv(bool Value);
  bool AutoRecv() const { return fAutoRecv.load(); }
  void SetAutoRecv(bool Value);
  bool UseFrameSync() const { return fFrameSync.load() != nullptr; }
  void SetUseFrameSync(bool Value);

  bool Ready() const { return fReady.load(); }
  bool Connected() const { return fConnected.load(); }
  bool PTZ_Supported() const { return fPTZSupported.load(); }
  bool IsHX() const { return fIsHX.load(); }
  bool Interlaced() const { return fInterlaced.load(); }
  bool Compressed() const { return fCompressed.load(); }
  bool IsMayByLighting() const { return fIsMayByLighting.load(); }
  bool HalfFrame() const { return fHalfFrame.load(); }
  void SetHalfFrame(bool Value) { fHalfFrame = Value; }
  int FrameWidth() const { return fFrameWidth.load(); }
  int FrameHeight() const { return fFrameHeight.load(); }
  int AudioSampleRate() const { return fAudioSampleRate.load(); }
  int AudioChannels() const { return fAudioChannels.load(); }
  int BandWidth() const { return fBandWidth.load(); }
  uint32_t ID() const { return fID; }

  // PTZ: False at once unless Ready and PTZ_Supported; else whether the runtime accepted the call.
  bool PTZ_PanTilt(float PanValue, float TiltValue);
  bool PTZ_PanTiltSpeed(float PanSpeed, float TiltSpeed);
  bool PTZ_Zoom(float ZoomValue);
  bool PTZ_ZoomSpeed(float ZoomSpeed);
  bool PTZ_StorePreset(int PresetNumber);  // 0 to 8
  bool PTZ_RecallPreset(int PresetNumber, float Speed);
  bool PTZ_AutoFocus();
  bool PTZ_Focus(float FocusValue);
  bool PTZ_FocusSpeed(float FocusSpeed);

  // The frame being handed out: valid during its event only.
  TNDIlib_video_frame_v2 Video_frame{};
  TNDIlib_audio_frame_v2 Audio_frame{};
  TNDIlib_audio_frame_v3 Audio_frameEx{};
  TNDIlib_metadata_frame Meta_frame{};

  // Set while no ticks run (before Initialize).
  TNDIRecvEvent OnRecvVideo, OnRecvAudio, OnRecvMeta;
  TNotifyEvent OnDisconnected;
  std::atomic<int> ReconnectLifetime{0};  // kept for the owner

protected:
  // The receive timer's handler.
  virtual void RecvTimerTimer();
  // Detaches the tick handler and waits for a tick in progress to end (at once on the tick's own thread).
  void StopTicks();
  // Takes the base lock from a tick handler; False (lock not taken) once the ticks are being stopped.
  bool LockForTick();

private:
  void StartTicks();
  template <typename Call>
  bool PTZCall(Call&& C);
  void DispatchVideo();
  void DispatchAudio(int32_t NoSamples, int32_t SampleRate, int32_t Channels);
  void DispatchMeta();
  void CountEmptyTick();

  std::unique_ptr<TNDITimer> fTimer;
  std::mutex fTickBusy;  // held by a running tick
  std::atomic<bool> fTicksStopped{true};
  std::atomic<std::thread::id> fTickThread{};

  TNDISource fSource;  // under the base lock
  std::atomic<TNDIlib_recv_instance> fRecv{nullptr};
  std::atomic<TNDIlib_framesync_instance> fFrameSync{nullptr};
  const uint32_t fID;
  TVelFPS fVideoFPS{true}, fAudioFPS{true}, fAudioSPS{true}, fMetaFPS{true};
  std::atomic<uint64_t> fFrameNumber{0};
  std::atomic<bool> fHoldRecv{false}, fHalfFrame{false}, fIsHX{false};
  std::atomic<int> fWaitingCount{0};
  std::atomic<bool> fWaiting{false};
  std::atomic<bool> fAutoRecv{true};
  int fNoFrameCount = 0;  // receive thread only
  std::atomic<bool> fInterlaced{false}, fCompressed{false};
  std::atomic<int> fFrameWidth{0}, fFrameHeight{0}, fAudioSampleRate{0}, fAudioChannels{0};
  std::atomic<bool> fReady{false}, fPTZSupported{false}, fConnected{false}, fVideoConnected{false};
  std::atomic<int> fBandWidth{0};
  std::atomic<bool> fIsMayByLighting{false};
};
