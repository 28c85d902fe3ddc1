#pragma once
// One DeckLink capture/playout device, opened through the driver's COM interfaces and run either as
// an input or as an output.
//
// Input: the driver calls the input callback on its own threads with video frames and audio packets;
// frames go into a three-slot frame ring (8-bit 4:2:2 and BGRA as they come, every other format
// converted to 4:2:2 by the driver), audio into a byte ring of about one second; another thread
// reads them with GetFrameVideo / GetFrameAudio. Input-format changes restart the streams in the
// detected mode.
// Output: three 4:2:2 frames are scheduled one frame time apart and each one that completes is
// handed to the owner (OnVideoFrameCompleted) and scheduled again behind the others.
//
// Threads: Initialize, Finalize, SetInputMode and SetOutputMode run on the owner's thread; the
// callbacks take the component's lock for their work and fire the input events after releasing it.
// Lock order: the component's lock, then a ring's lock.

#include "DeckLinkIO_Init.h"

#include "Classes.h"
#include "DelDXSound.h"
#include "Fnc_Init.h"
#include "VelClasses.h"

#include <windows.h>
#include <wrl/client.h>

#include "DeckLinkAPI.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using TGetStrProc = std::function<void(const std::string& Text)>;
using TVideoInputFormatChangedEvent = std::function<void(TObject* Sender, BMDVideoInputFormatChangedEvents Events,
                                                         IDeckLinkDisplayMode* NewDisplayMode,
                                                         BMDDetectedVideoInputFormatFlags DetectedSignalFlags)>;
using TVideoInputFrameArrivedEvent =
    std::function<void(TObject* Sender, IDeckLinkVideoInputFrame* VideoFrame, IDeckLinkAudioInputPacket* AudioPacket)>;
using TVideoOutputFrameCompletedEvent =
    std::function<void(TObject* Sender, IDeckLinkVideoFrame* CompletedFrame, BMDOutputFrameCompletionResult Result)>;
using TDeckLinkAudioOutputRenderAudioSamplesEvent = std::function<void(BOOL Preroll)>;

// The driver's callback objects. They forward each call to their events and count no references:
// their owner frees them after detaching them from the driver.
template <typename Interface, const IID* Iid>
class TDeckLinkCallback : public TObject, public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Riid, void** Object) override {
    if (!Object)
      return E_POINTER;
    const bool ours = IsEqualIID(Riid, IID_IUnknown) || IsEqualIID(Riid, *Iid);
    *Object = ours ? static_cast<Interface*>(this) : nullptr;
    return ours ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

class TDeckLinkInputCallback : public TDeckLinkCallback<IDeckLinkInputCallback, &IID_IDeckLinkInputCallback> {
 public:
  TVideoInputFormatChangedEvent OnVideoInputFormatChanged;
  TVideoInputFrameArrivedEvent OnVideoInputFrameArrived;

  HRESULT STDMETHODCALLTYPE VideoInputFormatChanged(BMDVideoInputFormatChangedEvents Events,
                                                    IDeckLinkDisplayMode* NewDisplayMode,
                                                    BMDDetectedVideoInputFormatFlags Flags) override;
  HRESULT STDMETHODCALLTYPE VideoInputFrameArrived(IDeckLinkVideoInputFrame* VideoFrame,
                                                   IDeckLinkAudioInputPacket* AudioPacket) override;
};

class TDeckLinkVideoOutputCallback
    : public TDeckLinkCallback<IDeckLinkVideoOutputCallback, &IID_IDeckLinkVideoOutputCallback> {
 public:
  TVideoOutputFrameCompletedEvent OnVideoFrameCompleted;
  TNotifyEvent OnVideoPlaybackHasStopped;

  HRESULT STDMETHODCALLTYPE ScheduledFrameCompleted(IDeckLinkVideoFrame* CompletedFrame,
                                                    BMDOutputFrameCompletionResult Result) override;
  HRESULT STDMETHODCALLTYPE ScheduledPlaybackHasStopped() override;
};

class TDeckLinkAudioOutputCallback
    : public TDeckLinkCallback<IDeckLinkAudioOutputCallback, &IID_IDeckLinkAudioOutputCallback> {
 public:
  TDeckLinkAudioOutputRenderAudioSamplesEvent OnRenderAudioSamples;

  // S_FALSE when the event threw (the exception stays here).
  HRESULT STDMETHODCALLTYPE RenderAudioSamples(BOOL Preroll) override;
};

// What the last input callback delivered.
struct TDeckLinkInputFrameInfoCore {
  int ificWidth = 0, ificHeight = 0, ificRowBytes = 0;
  std::uint32_t ificPixelFormat = 0;
  std::uint32_t ificFlag = 0;
  int ificVideoBufferSize = 0;         // row bytes x height
  int ificAudioBufferSize = 0;         // sample frames x 4
  int ificAudioSampleFrameCount = 0;   // -1 when the last callback had no audio
};

class TDeckLinkIO : public TObject {
 public:
  static constexpr int kFrameRingSlots = 3;

  TDeckLinkIO();
  ~TDeckLinkIO() override;
  TDeckLinkIO(const TDeckLinkIO&) = delete;
  TDeckLinkIO& operator=(const TDeckLinkIO&) = delete;

  // --- Settings, read by Initialize -------------------------------------------------------------
  int DeckLinkDeviceNum = 0;  // 0-based in the driver's order
  TDeckLinkIO_IOMode IOMode = ioInput;
  bool AllowInputAutoDetection = true;
  bool AllowAudioLevelCompute = true;
  bool AllowAudioDirectSync = false;
  // An optional sound player whose wave DelDXSndWavIndex also receives the captured audio.
  TDelDXSound* DelDXSnd = nullptr;
  int DelDXSndWavIndex = 0;
  // Stores every second input frame only.
  std::atomic<bool> HalfFrame{false};

  TDeckLinkIO_DisplayMode DisplayMode() const { return DisplayModeToIndex(fDisplayMode); }
  // The rows without a driver code leave the mode unchanged.
  void SetDisplayMode(int Value);
  int PixelFormat() const { return PixelFormatToIndex(fPixelFormat); }
  void SetPixelFormat(int Value) { fPixelFormat = IndexToPixelFormat(Value); }
  bool Interlaced() const { return DisplayModeInfo(DisplayMode()).Interlaced; }
  float VideoFrameRate() const { return DisplayModeInfo(DisplayMode()).FrameRate; }
  std::string DisplayModeStr() const { return DisplayModeInfo(DisplayMode()).Name; }
  int VideoFrameSize() const { return VideoFrameSizeOf(DisplayMode(), PixelFormat()); }
  std::string Name() const { return "DeckLinkIO"; }

  // --- Events (set before Initialize) ------------------------------------------------------------
  TNotifyEvent OnVideoInputFormatChanged;
  TNotifyEvent OnVideoInputFrameArrived;
  TVideoOutputFrameCompletedEvent OnVideoFrameCompleted;
  TNotifyEvent OnVideoPlaybackHasStopped;
  TNotifyEvent OnRenderAudioSamples;
  TGetStrProc OnLog;

  // --- Life cycle ---------------------------------------------------------------------------------
  // Opens the device from scratch and sets a mode up; True only then (DeviceReady with it).
  bool Initialize();
  // Releases the device, the callbacks, the rings and the mode lists; ForDestroy also clears the
  // events.
  void Finalize(bool ForDestroy);
  bool SetInputMode(int Index);
  bool SetOutputMode(int Index);
  // Input only: resume / halt the streams.
  bool Start();
  bool Stop();
  // Input: flush the driver's streams, then Count waiting frames (Count <= 0: both rings emptied).
  // Output: the driver's buffered audio.
  bool Flush(int Count);
  void FlushVideoBuffer(int FlushCount);
  // FlushSize < 0: all.
  void FlushAudioBuffer(int FlushSize);

  // --- Reading the input --------------------------------------------------------------------------
  // The oldest waiting frame into PVideoBuffer; with InterlacedSplit on an interlaced mode the even
  // lines into PVideoBuffer and the odd ones into PVideoBuffer2. False when a buffer is missing or
  // too small for the last frame, or nothing waits.
  bool GetFrameVideo(void* PVideoBuffer, int VideoBuffSize, std::uint64_t* PFrameNumber, bool InterlacedSplit,
                     void* PVideoBuffer2, std::uint64_t* PFrameNumber2);
  // The waiting audio (at most AudioBuffSize bytes); 0 when the buffer is smaller than the last packet.
  int GetFrameAudio(void* PAudioBuffer, int AudioBuffSize);
  bool GetFrameVideoAudio(void* PVideoBuffer, int VideoBuffSize, void* PAudioBuffer, int AudioBuffSize);
  void* GetFrameVideoPointer();
  bool GetFrameVideoAudioPointer(void*& PVideoBuffer, void*& PAudioBuffer);
  bool FrameVideoBufferLock();
  bool FrameVideoBufferUnLock();

  // --- Playout ------------------------------------------------------------------------------------
  bool OutputRestart();
  bool WriteVideoFrame(IDeckLinkVideoFrame* TheFrame);
  bool WriteAudioFrame(const void* PData, std::uint32_t SampleFrameCount, std::uint32_t& SampleFramesWritten);
  std::uint32_t GetBufferedAudioSampleFrameCount();

  // --- State --------------------------------------------------------------------------------------
  bool DeviceReady() const { return fDeviceReady; }
  bool VideoInputConnected() const { return fVideoInputConnected; }
  int VideoArrivedCount() const { return fVideoArrivedCount; }
  int VideoCopyCount() const { return fVideoCopyCount; }
  int AudioArrivedCount() const { return fAudioArrivedCount; }
  int AudioCopyCount() const { return fAudioCopyCount; }
  int AudioSizeInFrame() const { return fAudioSizeInFrame; }
  int FrameLossCount() const { return fFrameLossCount; }
  void SetFrameLossCount(int Value) { fFrameLossCount = Value; }
  void LossClear() { fFrameLossCount = 0; }
  TDeckLinkIOMode CurrMode();
  TPoint AudioLevel();
  std::int64_t PersistentID() const { return fPersistentID; }
  std::int64_t DeviceGroupID() const { return fDeviceGroupID; }
  std::int64_t TopologicalID() const { return fTopologicalID; }
  std::int64_t TimeStamp() const { return fTimeStamp; }
  TDeckLinkInputFrameInfoCore InputFrameInfo();
  int InputModeCount() const { return int(fInputModeList.size()); }
  int OutputModeCount() const { return int(fOutputModeList.size()); }
  // A copy; an empty record outside the list.
  TDeckLinkIOMode InputModeList(int Index) const;
  TDeckLinkIOMode OutputModeList(int Index) const;
  int VideoFrameCount() const { return fVideoFrameCounter.FrameCount(); }
  float VideoFPS() { return fVideoFrameCounter.FPS(); }
  std::uint64_t FrameNumber() const { return fFrameNumber; }
  void SetFrameNumber(std::uint64_t Value);
  std::uint32_t VideoConnection() const { return fConnection; }
  int VideoOutputFrameCount() const { return fVideoOutputFrameCount; }
  std::string GetModelName();
  std::string GetDisplayName();

  // Ring views: 0 or nil while the rings do not exist.
  int VideoBufferCount();
  int VideoBufferRCount();
  void* VideoBuffer();
  void* AudioBuffer();
  int AudioBufferReadableSize();
  int AudioBufferSize();

  void Lock() { fLock.Lock(); }
  bool TryLock() { return fLock.TryLock(); }
  void UnLock() { fLock.UnLock(); }

  // The driver's callbacks (driver threads).
  void DoVideoInputFrameArrived(IDeckLinkVideoInputFrame* VideoFrame, IDeckLinkAudioInputPacket* AudioPacket);
  void DoVideoInputFormatChanged(BMDVideoInputFormatChangedEvents Events, IDeckLinkDisplayMode* NewDisplayMode,
                                 BMDDetectedVideoInputFormatFlags DetectedSignalFlags);
  void DoVideoFrameCompleted(IDeckLinkVideoFrame* CompletedFrame, BMDOutputFrameCompletionResult Result);

 private:
  void DoLog(const std::string& Text);
  bool InitializeInput();
  bool InitializeOutput();
  // Lists the modes of a display-mode iterator with the formats the device supports for each.
  // Lists the modes of the interface's display-mode iterator, one entry for each format the device
  // supports in that mode; False when there is no iterator.
  template <typename TIO>
  bool ListModes(TIO* IO, bool DerivedRates, std::vector<TDeckLinkIOMode>& List);
  // Whether the configured input connection moved between SDI and HDMI.
  bool UpdateConnection();
  void TakeAudioPacket(IDeckLinkAudioInputPacket* Packet);
  // False when the frame must be dropped without the event (no conversion possible).
  bool TakeVideoFrame(IDeckLinkVideoInputFrame* Frame);
  void StoreFrame(IDeckLinkVideoFrame* Frame);
  // Pauses the streams, enables the input in the new mode with a format taken from the detected
  // signal, and starts them again.
  void RestartInput(IDeckLinkDisplayMode* Mode, unsigned DetectedSignalFlags);
  void ReleaseOutput();

  TVelLockableObject fLock;
  std::atomic<std::uint32_t> fDisplayMode{DeckLinkCode::ModeHi60};
  std::atomic<std::uint32_t> fPixelFormat{DeckLinkCode::Format2vuy};
  std::atomic<bool> fDeviceReady{false};
  std::atomic<int> fVideoArrivedCount{0}, fVideoCopyCount{0}, fAudioArrivedCount{0}, fAudioCopyCount{0};
  std::atomic<bool> fVideoInputConnected{false};
  Microsoft::WRL::ComPtr<IDeckLink> fDeckLink;
  Microsoft::WRL::ComPtr<IDeckLinkInput> fDeckLinkInput;
  std::unique_ptr<TDeckLinkInputCallback> fDeckLinkInputCallback;
  Microsoft::WRL::ComPtr<IDeckLinkOutput> fDeckLinkOutput;
  std::unique_ptr<TDeckLinkVideoOutputCallback> fDeckLinkOutputCallback;
  Microsoft::WRL::ComPtr<IDeckLinkProfileAttributes> fDeckLinkAttributes;
  Microsoft::WRL::ComPtr<IDeckLinkConfiguration> fDeckLinkConfiguration;
  Microsoft::WRL::ComPtr<IDeckLinkVideoConversion> fDeckLinkVideoConversion;
  std::int64_t fPersistentID = 0, fDeviceGroupID = 0, fTopologicalID = 0, fVideoInputConnections = 0;
  std::array<Microsoft::WRL::ComPtr<IDeckLinkMutableVideoFrame>, 3> fOutputVideoFrame;
  std::unique_ptr<TDeckLinkAudioOutputCallback> fAudioOutputCallback;
  std::atomic<int> fVideoOutputFrameCount{0};
  std::vector<TDeckLinkIOMode> fInputModeList, fOutputModeList;
  TDeckLinkIOMode fCurrMode;
  std::mutex fInfoLock;  // a leaf lock for the two records below, read by other threads
  TDeckLinkInputFrameInfoCore fInputFrameInfo;
  std::unique_ptr<TVelQueListBuffer> fVideoRing;
  std::unique_ptr<TVelQueBuffer> fAudioRing;
  std::atomic<int> fFrameLossCount{0}, fAudioSizeInFrame{0};
  TPoint fAudioLevel{0, 0};  // under fInfoLock
  std::atomic<std::uint64_t> fFrameNumber{0};
  std::atomic<std::int64_t> fTimeStamp{0};
  TVelFPS fVideoFrameCounter{true};
  std::atomic<std::uint32_t> fConnection{1};
  bool fComInitialized = false;
};
