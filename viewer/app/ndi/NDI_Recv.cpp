/*
 * Receives one NDI source. Initialize creates the runtime receiver and, with AutoRecv, starts 1 ms
 * timer ticks that call RecvFrame; each tick captures as many frames as the runtime's queues
 * report. DispatchVideo, DispatchAudio and DispatchMeta update the connection flags, counters and
 * formats, then raise OnRecvVideo, OnRecvAudio or OnRecvMeta. The receiver handle fRecv is swapped
 * atomically and copied locally by each user, and Finalize stops the ticks before destroying it. A
 * long run of empty ticks marks the connection lost, and Reconnect can move to a similar source
 * that the shared finder lists.
 */
#include "NDI_Recv.h"

#include "NDI_Find.h"
#include "TextEncoding.h"

#include <algorithm>
#include <chrono>
#include <string_view>

namespace {

constexpr int ReceiveInterval = 1;       // ms between receive ticks
constexpr int TickCaptureTimeout = 100;  // ms a tick's capture may wait
// Consecutive empty ticks, counted only while connected, before the connection counts as lost.
constexpr int NoFrameTimeoutTicks = 500;
// VideoFPS calls that report no frame rate before Waiting is set.
constexpr int WaitingAfterReads = 5;

// Each receiver takes the next number here as its fID.
std::atomic<uint32_t> gNextID{0};

// ASCII lower case of the metadata text: enough to find the word we look for.
bool ContainsLighting(const char* Data, int32_t Length) {
  if (!Data || Length <= 0) return false;
  // Exactly Length bytes are copied, so the metadata needs no terminator. Only ASCII letters are
  // lowered, so "LIGHTING" matches.
  std::string text(Data, static_cast<size_t>(Length));
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text.find("lighting") != std::string::npos;
}

}  // namespace

TNDIRecv::TNDIRecv() : fTimer(std::make_unique<TNDITimer>()), fID(gNextID++) {
  Name = u"TNDIRecv";
  fTimer->SetUseSynchronize(false);
  fTimer->SetInterval(ReceiveInterval);
}

// Finalize runs under the object's lock and, with ForDestroy, turns AutoRecv off. The timer is
// then disabled and freed outside the lock.
TNDIRecv::~TNDIRecv() {
  {
    TNDILockGuard hold(*this);
    Finalize(true);
  }
  fTimer->SetEnabled(false);
  fTimer.reset();
}

// ---- receive ticks ------------------------------------------------------------------------------

void TNDIRecv::StartTicks() {
  // The handler holds fTickBusy for the whole tick and records its thread, so StopTicks can wait
  // for a tick or tell that it is inside one.
  fTicksStopped = false;
  fTimer->SetOnTimer([this](TObject*, int) {
    std::lock_guard busy(fTickBusy);
    fTickThread = std::this_thread::get_id();
    if (!fTicksStopped) RecvTimerTimer();
  });
  fTimer->SetEnabled(true);
}

// The order matters: set the flag, remove the handler, then lock fTickBusy, which returns only
// after any running tick ends.
void TNDIRecv::StopTicks() {
  fTicksStopped = true;
  fTimer->SetOnTimer(nullptr);
  // From a tick's own thread, fTickBusy is held by that tick, and waiting on it would never end.
  if (fTickThread.load() == std::this_thread::get_id()) return;  // called from a handler
  std::lock_guard waitForTick(fTickBusy);
}

// Polls TryLock every 200 µs rather than blocking, and gives up once ticks are stopped, so a tick
// cannot stall a Finalize that holds the lock.
bool TNDIRecv::LockForTick() {
  while (!TryLock()) {
    if (fTicksStopped) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void TNDIRecv::RecvTimerTimer() {
  // While receiving is held, nothing is captured and frames stay queued in the runtime.
  if (!HoldRecv()) RecvFrame(TickCaptureTimeout);
}

// ---- life cycle ---------------------------------------------------------------------------------

bool TNDIRecv::Initialize(const TNDISource& Src, bool _LowBandWidth, bool _Compressed) {
  return Initialize(Src, _LowBandWidth ? NDIlib_recv_bandwidth_lowest : NDIlib_recv_bandwidth_highest, _Compressed);
}

bool TNDIRecv::Initialize(const TNDISource& Src, int BandWidth, bool Compressed) {
  using namespace NDIDLL;
  // Finalize takes the lock itself and drops any previous receiver, even when the new source turns
  // out empty.
  Finalize(false);
  TNDILockGuard hold(*this);
  fFrameNumber = 0;
  fSource = Src;
  if (fSource.IsEmpty()) return false;
  fBandWidth = BandWidth;
  fCompressed = Compressed;
  TNDIlib_recv_create_v3 settings;
  settings.Initialize(BandWidth);
  settings.source_to_connect_to = fSource.Src();
  settings.color_format = Compressed ? NDIlib_recv_color_format_compressed : NDIlib_recv_color_format_fastest;
  settings.allow_video_fields = false;
  TNDIlib_recv_instance recv = nullptr;
  // The v4 entry point is preferred over v3. With neither bound there is no receiver, and the call
  // gives False.
  if (NDIlib_recv_create_v4)
    recv = NDIlib_recv_create_v4(&settings, nullptr);
  else if (NDIlib_recv_create_v3)
    recv = NDIlib_recv_create_v3(&settings);
  if (!recv) return false;
  fRecv = recv;
  for (TVelFPS* counter : {&fVideoFPS, &fAudioFPS, &fAudioSPS, &fMetaFPS}) counter->Initialize();
  // A case-sensitive test on the raw source name.
  fIsHX = fSource.Name.find("ndi-hx") != std::string::npos;
  fNoFrameCount = 0;
  // Ticks may start before fReady is set. RecvFrame returns after its queue check until Ready is
  // true.
  if (AutoRecv()) StartTicks();
  fReady = true;
  // Asked now and again on the first video frame of each connection.
  AskPTZSupported();
  fWaitingCount = 0;
  fWaiting = false;
  return true;
}

bool TNDIRecv::Finalize(bool ForDestroy) {
  using namespace NDIDLL;
  TNDILockGuard hold(*this);
  fReady = false;
  fIsMayByLighting = false;
  fFrameWidth = fFrameHeight = fAudioSampleRate = fAudioChannels = 0;
  fSource.Clear();
  if (ForDestroy) SetAutoRecv(false);
  StopTicks();  // no tick runs past this point, so the runtime receiver can go
  // Each handle is taken out with exchange, so it is destroyed once and later readers see null.
  // The frame sync goes before the receiver it was made from.
  if (TNDIlib_framesync_instance sync = fFrameSync.exchange(nullptr); sync && NDIlib_framesync_destroy)
    NDIlib_framesync_destroy(sync);
  if (TNDIlib_recv_instance recv = fRecv.exchange(nullptr); recv && NDIlib_recv_destroy) NDIlib_recv_destroy(recv);
  fConnected = fVideoConnected = fPTZSupported = false;
  return true;
}

bool TNDIRecv::SetSource(const TNDISource& Src) {
  TNDILockGuard hold(*this);
  fSource = Src;
  fReady = true;
  return true;
}

bool TNDIRecv::Disconnect() {
  TNDIlib_recv_instance recv = fRecv;
  // Connecting to null drops the connection but keeps the receiver, which Reconnect can connect
  // again.
  if (!recv || !NDIDLL::NDIlib_recv_connect) return false;
  NDIDLL::NDIlib_recv_connect(recv, nullptr);
  fConnected = false;
  return true;
}

bool TNDIRecv::Reconnect(bool ReInitialize) {
  TNDILockGuard hold(*this);
  if (!NDIDLL::NDIlib_recv_connect) return false;
  TNDIFind* find = SharedNDIFindIfAny();
  // The stored source becomes the finder's similar one, for example the same name and host on a
  // new port, or stays as it is without a finder.
  const TNDISource similar = find ? find->GetSimilarSource(fSource) : fSource;
  fSource = similar;
  Disconnect();
  // ReInitialize builds a new receiver with the same bandwidth and compression. Otherwise the
  // existing one is connected to the source.
  if (ReInitialize) return Initialize(similar, BandWidth(), Compressed());
  TNDIlib_recv_instance recv = fRecv;
  if (!recv) return false;
  const TNDIlib_source src = fSource.Src();
  NDIDLL::NDIlib_recv_connect(recv, &src);
  return true;
}

// ---- receiving ----------------------------------------------------------------------------------

void TNDIRecv::CountEmptyTick() {
  // The count restarts after it fires. Since only connected ticks count, OnDisconnected fires once
  // until a frame sets Connected again.
  if (++fNoFrameCount < NoFrameTimeoutTicks) return;
  fConnected = false;
  fVideoConnected = false;
  fNoFrameCount = 0;
  Log(u"Connection Timeout");
  if (OnDisconnected) OnDisconnected(this);
}

void TNDIRecv::RecvFrame(int CaptureTimeout) {
  using namespace NDIDLL;
  const TNDIlib_recv_instance recv = fRecv;
  if (!recv) return;
  // Zero-filled, so without the queue entry point total stays 0 and nothing is captured.
  TNDIlib_recv_queue queue{};
  if (NDIlib_recv_get_queue) NDIlib_recv_get_queue(recv, &queue);
  const int total = std::max(queue.video_frames, 0) + std::max(queue.audio_frames, 0) +
                    std::max(queue.metadata_frames, 0);
  // With frame sync, an empty queue neither counts toward the timeout nor resets the count.
  if (!UseFrameSync()) {
    if (total == 0) {
      if (Connected()) CountEmptyTick();
      return;
    }
    fNoFrameCount = 0;
  }
  if (!Ready()) return;

  const bool compressed = Compressed();
  const bool wantAudio = static_cast<bool>(OnRecvAudio);
  const uint32_t timeout = static_cast<uint32_t>(std::max(CaptureTimeout, 0));
  // The loop captures as many times as frames were queued at the start, and each capture may wait
  // up to the timeout.
  for (int i = 0; i < total; ++i) {
    int32_t type = NDIlib_frame_type_none;
    if (compressed) {
      if (NDIlib_recv_capture_v3)
        type = NDIlib_recv_capture_v3(recv, &Video_frame, wantAudio ? &Audio_frameEx : nullptr, &Meta_frame, timeout);
    } else if (NDIlib_recv_capture_v2) {
      type = NDIlib_recv_capture_v2(recv, &Video_frame, wantAudio ? &Audio_frame : nullptr, &Meta_frame, timeout);
    }
    // Each frame is freed right after its dispatch, so handlers must read Video_frame, the audio
    // frames or Meta_frame during the callback.
    switch (type) {
      case NDIlib_frame_type_video:
        DispatchVideo();
        if (NDIlib_recv_free_video_v2) NDIlib_recv_free_video_v2(recv, &Video_frame);
        break;
      case NDIlib_frame_type_audio:
        if (compressed) {
          DispatchAudio(Audio_frameEx.no_samples, Audio_frameEx.sample_rate, Audio_frameEx.no_channels);
          if (NDIlib_recv_free_audio_v3) NDIlib_recv_free_audio_v3(recv, &Audio_frameEx);
        } else {
          DispatchAudio(Audio_frame.no_samples, Audio_frame.sample_rate, Audio_frame.no_channels);
          if (NDIlib_recv_free_audio_v2) NDIlib_recv_free_audio_v2(recv, &Audio_frame);
        }
        break;
      case NDIlib_frame_type_metadata:
        DispatchMeta();
        if (NDIlib_recv_free_metadata) NDIlib_recv_free_metadata(recv, &Meta_frame);
        break;
      default:
        break;
    }
  }
}

void TNDIRecv::DispatchVideo() {
  fConnected = true;
  // exchange makes the PTZ query run once per connection. fVideoConnected is cleared by the
  // timeout and by Finalize.
  if (!fVideoConnected.exchange(true)) AskPTZSupported();
  fInterlaced = Video_frame.frame_format_type == NDIlib_frame_format_type_field_0 ||
                Video_frame.frame_format_type == NDIlib_frame_format_type_field_1;
  fVideoFPS.IncFrame();
  ++fFrameNumber;
  // A video frame ends any waiting state that VideoFPS had set.
  fWaitingCount = 0;
  fWaiting = false;
  fFrameWidth = Video_frame.xres;
  fFrameHeight = Video_frame.yres;
  if (OnRecvVideo) OnRecvVideo(this);
}

void TNDIRecv::DispatchAudio(int32_t NoSamples, int32_t SampleRate, int32_t Channels) {
  fConnected = true;
  fAudioFPS.IncFrame();
  // Without a handler, audio frames are counted, but the sample count, rate and channels are not
  // updated.
  if (!OnRecvAudio) return;
  OnRecvAudio(this);
  fAudioSPS.IncFrame(NoSamples);
  fAudioSampleRate = SampleRate;
  fAudioChannels = Channels;
}

void TNDIRecv::DispatchMeta() {
  fConnected = true;
  fMetaFPS.IncFrame();
  // Once seen, the flag stays set until Finalize clears it.
  if (ContainsLighting(Meta_frame.p_data, Meta_frame.length)) fIsMayByLighting = true;
  if (OnRecvMeta) OnRecvMeta(this);
}

// ---- state --------------------------------------------------------------------------------------

float TNDIRecv::VideoFPS() {
  const float fps = fVideoFPS.FPS();
  // The count goes up per call, not per unit of time: the fifth call in a row with no rate sets
  // Waiting, unless receiving is held.
  if (fps <= 0) {
    if (HoldRecv()) {
      fWaitingCount = 0;
      fWaiting = false;
    } else if (++fWaitingCount >= WaitingAfterReads) {
      fWaiting = true;
    }
  }
  return fps;
}

void TNDIRecv::SetFrameNumber(uint64_t Value) {
  TNDILockGuard hold(*this);
  fFrameNumber = Value;
}

void TNDIRecv::SetHoldRecv(bool Value) { fHoldRecv = Value; }

void TNDIRecv::SetAutoRecv(bool Value) {
  TNDILockGuard hold(*this);
  if (Value == fAutoRecv.exchange(Value)) return;
  if (Value)
    StartTicks();
  else
    StopTicks();
  fTimer->SetEnabled(true);
}

void TNDIRecv::SetUseFrameSync(bool Value) {
  using namespace NDIDLL;
  if (Value == UseFrameSync()) return;
  if (Value) {
    const TNDIlib_recv_instance recv = fRecv;
    // A frame sync can only be made from an existing receiver. Without one, or without the entry
    // point, nothing changes.
    if (recv && NDIlib_framesync_create) fFrameSync = NDIlib_framesync_create(recv);
  } else if (TNDIlib_framesync_instance sync = fFrameSync.exchange(nullptr); sync && NDIlib_framesync_destroy) {
    NDIlib_framesync_destroy(sync);
  }
}

TNDISource TNDIRecv::Source() {
  TNDILockGuard hold(*this);
  return fSource;
}

std::u16string TNDIRecv::SourceName() { return NDITextFromAnsi(Source().Name); }
std::u16string TNDIRecv::SourceUrl() { return NDITextFromAnsi(Source().Url); }
// SourceIP gives the URL text as it is; only SourceIPWithoutPort goes through GetIP.
std::u16string TNDIRecv::SourceIP() { return SourceUrl(); }
std::u16string TNDIRecv::SourceIPWithoutPort() { return Source().GetIP(); }

// ---- metadata and PTZ ---------------------------------------------------------------------------

bool TNDIRecv::AskPTZSupported() {
  const TNDIlib_recv_instance recv = fRecv;
  // False when there is no receiver or the entry point is not bound.
  fPTZSupported = recv && NDIDLL::NDIlib_recv_ptz_is_supported && NDIDLL::NDIlib_recv_ptz_is_supported(recv);
  return fPTZSupported;
}

bool TNDIRecv::SendMetaFrame(const std::u16string& S) {
  // Wraps S as a self-closing element, so "tally" becomes "<tally/>". The length counts the
  // terminating null.
  std::string text = Utf16ToUtf8(u"<" + S + u"/>");
  TNDIlib_metadata_frame frame{static_cast<int32_t>(text.size() + 1), 0, text.data()};
  return SendMetaFrame(frame);
}

bool TNDIRecv::SendMetaFrame(const TNDIlib_metadata_frame& Data) {
  const TNDIlib_recv_instance recv = fRecv;
  return recv && NDIDLL::NDIlib_recv_send_metadata && NDIDLL::NDIlib_recv_send_metadata(recv, &Data);
}

template <typename Call>
bool TNDIRecv::PTZCall(Call&& C) {
  const TNDIlib_recv_instance recv = fRecv;
  // Checked in order: ready, PTZ supported, receiver present; only then is C called.
  return Ready() && PTZ_Supported() && recv && C(recv);
}

// A bound entry point called with the receiver and the arguments; False when it is not bound.
#define NDI_PTZ(name, ...) \
  PTZCall([&](TNDIlib_recv_instance r) { return NDIDLL::name && NDIDLL::name(r __VA_OPT__(, ) __VA_ARGS__); })

bool TNDIRecv::PTZ_PanTilt(float PanValue, float TiltValue) {
  return NDI_PTZ(NDIlib_recv_ptz_pan_tilt, PanValue, TiltValue);
}
bool TNDIRecv::PTZ_PanTiltSpeed(float PanSpeed, float TiltSpeed) {
  return NDI_PTZ(NDIlib_recv_ptz_pan_tilt_speed, PanSpeed, TiltSpeed);
}
bool TNDIRecv::PTZ_Zoom(float ZoomValue) { return NDI_PTZ(NDIlib_recv_ptz_zoom, ZoomValue); }
bool TNDIRecv::PTZ_ZoomSpeed(float ZoomSpeed) { return NDI_PTZ(NDIlib_recv_ptz_zoom_speed, ZoomSpeed); }
bool TNDIRecv::PTZ_StorePreset(int PresetNumber) {
  // Only presets 0 to 8 are accepted; other numbers give False without calling the runtime.
  return PresetNumber >= 0 && PresetNumber <= 8 && NDI_PTZ(NDIlib_recv_ptz_store_preset, PresetNumber);
}
bool TNDIRecv::PTZ_RecallPreset(int PresetNumber, float Speed) {
  return PresetNumber >= 0 && PresetNumber <= 8 && NDI_PTZ(NDIlib_recv_ptz_recall_preset, PresetNumber, Speed);
}
bool TNDIRecv::PTZ_AutoFocus() { return NDI_PTZ(NDIlib_recv_ptz_auto_focus); }
bool TNDIRecv::PTZ_Focus(float FocusValue) { return NDI_PTZ(NDIlib_recv_ptz_focus, FocusValue); }
bool TNDIRecv::PTZ_FocusSpeed(float FocusSpeed) { return NDI_PTZ(NDIlib_recv_ptz_focus_speed, FocusSpeed); }
#undef NDI_PTZ
