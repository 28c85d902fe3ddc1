/*
 * Wraps one DeckLink capture or playout device: it opens the device, lists its modes, and moves
 * frames between the driver and the rest of the viewer. Initialize picks the device and runs
 * InitializeInput or InitializeOutput, and Finalize tears everything down. On input, driver
 * threads call DoVideoInputFrameArrived and DoVideoInputFormatChanged. These fill the video and
 * audio rings and the shared frame info, and readers drain them with the GetFrame methods. On
 * output, SetOutputMode queues three frames, and each completion puts its frame back in the queue.
 * fLock guards mode and device state, fInfoLock guards the frame info and audio level, and each
 * ring has its own lock.
 */
#include "DeckLinkIO.h"

#include "TextEncoding.h"

#include <oleauto.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using Microsoft::WRL::ComPtr;

namespace {

constexpr int kAudioSampleRate = 48000;
constexpr int kAudioChannels = 2;
// Two channels of two bytes each, matching the 16-bit stereo input and output enabled below.
constexpr int kAudioBytesPerFrame = 4;  // 16-bit stereo
// Largest frame taken from the driver: 8K at 4 bytes a pixel.
constexpr std::int64_t kMaxFrameBytes = std::int64_t(8192) * 4320 * 4;

// Detected-signal flags of a format change.
constexpr unsigned kDetectedYCbCr422 = 1, kDetectedRGB444 = 2, kDetected12Bit = 8, kDetected10Bit = 16,
                   kDetected8Bit = 32;
// Format-change notifications.
constexpr unsigned kDisplayModeChanged = 1, kFieldDominanceChanged = 2, kColorspaceChanged = 4;
// Video connections.
constexpr std::int64_t kConnectionSDI = 1, kConnectionHDMI = 2;

// A text the driver handed over (ours to free) as UTF-8; empty when the call failed.
std::string TakeDriverText(HRESULT Result, BSTR Text) {
  // The string is freed even when the call failed, so the caller never keeps ownership of Text.
  std::string utf8;
  if (Result == S_OK && Text)
    utf8 = Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(Text), SysStringLen(Text)));
  if (Text)
    SysFreeString(Text);
  return utf8;
}

// The driver's name for a display mode; empty when it gives none.
std::string ModeName(IDeckLinkDisplayMode* Mode) {
  // Starts null so TakeDriverText frees nothing when GetName leaves it unset.
  BSTR name = nullptr;
  const HRESULT hr = Mode->GetName(&name);
  return TakeDriverText(hr, name);
}

// This overload and the next let the ListModes template call one name for input and output; each
// passes its direction's "no conversion" flag.
HRESULT SupportsMode(IDeckLinkInput* IO, std::uint32_t Connection, std::uint32_t Mode, std::uint32_t Format,
                     BMDDisplayMode* Actual, BOOL* Supported) {
  return IO->DoesSupportVideoMode(BMDVideoConnection(Connection), BMDDisplayMode(Mode), BMDPixelFormat(Format),
                                  bmdNoVideoInputConversion, bmdSupportedVideoModeDefault, Actual, Supported);
}

HRESULT SupportsMode(IDeckLinkOutput* IO, std::uint32_t Connection, std::uint32_t Mode, std::uint32_t Format,
                     BMDDisplayMode* Actual, BOOL* Supported) {
  return IO->DoesSupportVideoMode(BMDVideoConnection(Connection), BMDDisplayMode(Mode), BMDPixelFormat(Format),
                                  bmdNoVideoOutputConversion, bmdSupportedVideoModeDefault, Actual, Supported);
}

}  // namespace

// ---------------------------------------------------------------------------------- callbacks

HRESULT TDeckLinkInputCallback::VideoInputFormatChanged(BMDVideoInputFormatChangedEvents Events,
                                                        IDeckLinkDisplayMode* NewDisplayMode,
                                                        BMDDetectedVideoInputFormatFlags Flags) {
  // A driver callback: it forwards to the handler when one is set and always reports success to
  // the driver.
  if (OnVideoInputFormatChanged)
    OnVideoInputFormatChanged(this, Events, NewDisplayMode, Flags);
  return S_OK;
}

HRESULT TDeckLinkInputCallback::VideoInputFrameArrived(IDeckLinkVideoInputFrame* VideoFrame,
                                                       IDeckLinkAudioInputPacket* AudioPacket) {
  if (OnVideoInputFrameArrived)
    OnVideoInputFrameArrived(this, VideoFrame, AudioPacket);
  return S_OK;
}

HRESULT TDeckLinkVideoOutputCallback::ScheduledFrameCompleted(IDeckLinkVideoFrame* CompletedFrame,
                                                              BMDOutputFrameCompletionResult Result) {
  if (OnVideoFrameCompleted)
    OnVideoFrameCompleted(this, CompletedFrame, Result);
  return S_OK;
}

HRESULT TDeckLinkVideoOutputCallback::ScheduledPlaybackHasStopped() {
  if (OnVideoPlaybackHasStopped)
    OnVideoPlaybackHasStopped(this);
  return S_OK;
}

HRESULT TDeckLinkAudioOutputCallback::RenderAudioSamples(BOOL Preroll) {
  // With no handler, it returns S_OK without rendering anything.
  if (!OnRenderAudioSamples)
    return S_OK;
  try {
    OnRenderAudioSamples(Preroll);
  } catch (...) {
    return S_FALSE;  // nothing may leave a driver callback
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------- life cycle

TDeckLinkIO::TDeckLinkIO() {
  // Joins the multithreaded apartment; the result is remembered so the destructor only
  // uninitialises a successful join (S_FALSE also counts as success).
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  fComInitialized = SUCCEEDED(hr);
}

TDeckLinkIO::~TDeckLinkIO() {
  // Not under the component's lock: detaching the callbacks waits for a callback in flight, which
  // may itself wait for that lock.
  Finalize(true);
  if (fComInitialized)
    CoUninitialize();
}

void TDeckLinkIO::DoLog(const std::string& Text) {
  if (OnLog)
    OnLog(Name() + " : " + Text);
}

// An index that maps to the unknown code is ignored, leaving the previous mode in place.
void TDeckLinkIO::SetDisplayMode(int Value) {
  const std::uint32_t code = IndexToDisplayMode(Value);
  if (code != DeckLinkCode::ModeUnknown)
    fDisplayMode = code;
}

bool TDeckLinkIO::Initialize() {
  // Releases any device opened by an earlier call but keeps the public handlers, since ForDestroy
  // is false.
  Finalize(false);
  fVideoFrameCounter.Initialize();
  fFrameNumber = 0;
  // A negative device number means no device is chosen, so initialisation fails before COM is
  // touched.
  if (DeckLinkDeviceNum < 0)
    return false;
  ComPtr<IDeckLinkIterator> iterator;
  if (CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_INPROC_SERVER, IID_IDeckLinkIterator,
                       reinterpret_cast<void**>(iterator.GetAddressOf())) != S_OK ||
      !iterator)
    return false;
  // Steps the iterator DeckLinkDeviceNum + 1 times, so the number is zero-based: 2 selects the
  // third device. Each step releases the previous interface.
  for (int i = 0; i <= DeckLinkDeviceNum; ++i)
    if (iterator->Next(fDeckLink.ReleaseAndGetAddressOf()) != S_OK || !fDeckLink)
      return false;

  if (fDeckLink->QueryInterface(IID_IDeckLinkProfileAttributes,
                                reinterpret_cast<void**>(fDeckLinkAttributes.GetAddressOf())) != S_OK)
    return false;
  // Each attribute names the field that receives it. A failed read is only logged and leaves that
  // field at the zero Finalize gave it.
  const struct {
    BMDDeckLinkAttributeID Id;
    std::int64_t* Value;
    const char* Failure;
  } ids[] = {
      {BMDDeckLinkPersistentID, &fPersistentID, "fDeckLinkAttributes.GetInt(fPersistentID) failed."},
      {BMDDeckLinkDeviceGroupID, &fDeviceGroupID, "fDeckLinkAttributes.GetInt(fDeviceGroupID) failed."},
      {BMDDeckLinkTopologicalID, &fTopologicalID, "fDeckLinkAttributes.GetInt(fTopologicalID) failed."},
      {BMDDeckLinkVideoInputConnections, &fVideoInputConnections,
       "fDeckLinkAttributes.GetInt(fVideoInputConnections) failed."},
  };
  for (const auto& id : ids) {
    LONGLONG value = 0;
    if (FAILED(fDeckLinkAttributes->GetInt(id.Id, &value)))
      DoLog(id.Failure);
    else
      *id.Value = value;
  }
  if (fDeckLink->QueryInterface(IID_IDeckLinkConfiguration,
                                reinterpret_cast<void**>(fDeckLinkConfiguration.GetAddressOf())) != S_OK)
    return false;
  // The connection must be known before the mode lists are built, because ListModes asks about
  // support on fConnection.
  UpdateConnection();
  const bool ready = IOMode == ioInput ? InitializeInput() : InitializeOutput();
  fDeviceReady = ready;
  return ready;
}

bool TDeckLinkIO::InitializeInput() {
  if (fDeckLink->QueryInterface(IID_IDeckLinkInput, reinterpret_cast<void**>(fDeckLinkInput.GetAddressOf())) !=
      S_OK)
    return false;
  // Input modes are listed without derived rates.
  if (!ListModes(fDeckLinkInput.Get(), false, fInputModeList))
    return false;
  fDeckLinkInputCallback = std::make_unique<TDeckLinkInputCallback>();
  fDeckLinkInputCallback->OnVideoInputFormatChanged =
      [this](TObject*, BMDVideoInputFormatChangedEvents Events, IDeckLinkDisplayMode* Mode,
             BMDDetectedVideoInputFormatFlags Flags) { DoVideoInputFormatChanged(Events, Mode, Flags); };
  fDeckLinkInputCallback->OnVideoInputFrameArrived = [this](TObject*, IDeckLinkVideoInputFrame* Frame,
                                                            IDeckLinkAudioInputPacket* Packet) {
    DoVideoInputFrameArrived(Frame, Packet);
  };
  if (fDeckLinkInput->SetCallback(fDeckLinkInputCallback.get()) != S_OK) {
    DoLog("fDeckLinkInput.SetCallback() failed.");
    return false;
  }
  DoLog("fDeckLinkInput.SetCallback() succeeded.");

  BOOL detects = FALSE;
  // With auto-detection allowed and supported, the first listed mode is enough, because the driver
  // reports the real format through a format-change event. Otherwise only an exact match of
  // display mode and pixel format is tried.
  if (AllowInputAutoDetection &&
      fDeckLinkAttributes->GetFlag(BMDDeckLinkSupportsInputFormatDetection, &detects) == S_OK && detects &&
      SetInputMode(0))
    return true;
  for (int i = 0; i < InputModeCount(); ++i) {
    const TDeckLinkIOMode& mode = fInputModeList[std::size_t(i)];
    if (mode.imDisplayMode == fDisplayMode && mode.imPixelFormat == fPixelFormat && SetInputMode(i))
      return true;
  }
  return false;
}

template <typename TIO>
bool TDeckLinkIO::ListModes(TIO* IO, bool DerivedRates, std::vector<TDeckLinkIOMode>& List) {
  // The list is cleared first, so on failure it is left empty rather than half-filled.
  List.clear();
  ComPtr<IDeckLinkDisplayModeIterator> iterator;
  if (IO->GetDisplayModeIterator(iterator.GetAddressOf()) != S_OK || !iterator)
    return false;
  ComPtr<IDeckLinkDisplayMode> mode;
  // One entry is pushed per supported pixel format of a display mode. A mode the driver supports
  // in two formats yields two entries, named for example "<mode name>, <suffix>".
  while (iterator->Next(mode.ReleaseAndGetAddressOf()) == S_OK && mode) {
    TDeckLinkIOMode entry;
    std::string name = ModeName(mode.Get());
    if (name.empty())
      name = "Unknown";
    entry.imWidth = int(mode->GetWidth());
    entry.imHeight = int(mode->GetHeight());
    entry.imDisplayMode = std::uint32_t(mode->GetDisplayMode());
    entry.imFieldDominance = std::uint32_t(mode->GetFieldDominance());
    BMDTimeValue duration = 0;
    BMDTimeScale scale = 0;
    // A mode whose rate cannot be read gets 0/0; SetOutputMode later refuses such a mode.
    if (mode->GetFrameRate(&duration, &scale) != S_OK)
      duration = scale = 0;
    entry.imFrameDuration = duration;
    entry.imTimeScale = scale;
    if (DerivedRates)
      ComputeModeRates(entry);
    for (const TDeckLinkModePixelFormat& format : DeckLinkModePixelFormats) {
      BMDDisplayMode actual = bmdModeUnknown;
      BOOL supported = FALSE;
      // The driver may answer with a substitute mode; the entry is only listed when the actual
      // mode equals the one asked for.
      if (SupportsMode(IO, fConnection, entry.imDisplayMode, format.Code, &actual, &supported) == S_OK && supported &&
          std::uint32_t(actual) == entry.imDisplayMode) {
        TDeckLinkIOMode listed = entry;
        listed.imPixelFormat = format.Code;
        listed.imModeName = name + ", " + format.Suffix;
        List.push_back(std::move(listed));
      }
    }
  }
  return true;
}

bool TDeckLinkIO::UpdateConnection() {
  // SDI is the default and takes precedence. HDMI is chosen only when the configured connections
  // lack the SDI bit.
  const std::uint32_t before = fConnection;
  fConnection = std::uint32_t(kConnectionSDI);
  LONGLONG configured = 0;
  // On a failed read or an SDI bit it reports no change. Otherwise it reports whether the chosen
  // connection differs from the one held before.
  if (!fDeckLinkConfiguration || FAILED(fDeckLinkConfiguration->GetInt(bmdDeckLinkConfigVideoInputConnection, &configured)))
    return false;
  if (configured & kConnectionSDI)
    return false;
  if (configured & kConnectionHDMI)
    fConnection = std::uint32_t(kConnectionHDMI);
  return fConnection != before;
}

bool TDeckLinkIO::SetInputMode(int Index) {
  if (Index < 0 || Index >= InputModeCount() || !fDeckLinkInput)
    return false;
  // Streams are stopped before the input is enabled again, and restarted by Start below.
  Stop();
  // The sizes follow the mode held before this call (the wanted or the previous one).
  const int heldMode = DisplayMode();
  fAudioSizeInFrame = AudioSizeInFrameOf(heldMode);
  const TDeckLinkIOMode entry = fInputModeList[std::size_t(Index)];
  if (fDeckLinkInput->EnableVideoInput(BMDDisplayMode(entry.imDisplayMode), BMDPixelFormat(entry.imPixelFormat),
                                       bmdVideoInputEnableFormatDetection) != S_OK)
    return false;
  if (fDeckLinkInput->EnableAudioInput(bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger, kAudioChannels) !=
      S_OK)
    return false;
  // The rings are made only once. A later mode change keeps them, and StoreFrame resizes the video
  // slots to each frame's size.
  if (!fVideoRing)
    fVideoRing = std::make_unique<TVelQueListBuffer>(VideoFrameSize(), kFrameRingSlots);
  if (!fAudioRing) {
    // About one second; a mode without a rate (not in the table) still gets one second of audio.
    int bytes = int(std::nearbyint(double(fAudioSizeInFrame) * DisplayModeInfo(heldMode).FrameRate));
    // Fallback: 48000 × 4 = 192000 bytes, which is one second of 16-bit stereo.
    if (bytes <= 0)
      bytes = kAudioSampleRate * kAudioBytesPerFrame;
    fAudioRing = std::make_unique<TVelQueBuffer>(bytes);
  }
  if (!Start())
    return false;
  // The mode fields are published under fLock only after streaming has started; on any failure
  // above they keep their previous values.
  TVelLockGuard lock(fLock);
  fCurrMode = entry;
  fDisplayMode = entry.imDisplayMode;
  fPixelFormat = entry.imPixelFormat;
  return true;
}

bool TDeckLinkIO::Start() {
  // Start and Stop only act in input mode with an input interface; in output mode they return
  // false.
  return IOMode == ioInput && fDeckLinkInput && SUCCEEDED(fDeckLinkInput->StartStreams());
}

bool TDeckLinkIO::Stop() {
  return IOMode == ioInput && fDeckLinkInput && SUCCEEDED(fDeckLinkInput->StopStreams());
}

bool TDeckLinkIO::Flush(int Count) {
  // In output mode, flushing only drops buffered audio, and Count is ignored.
  if (IOMode == ioOutput)
    return fDeckLinkOutput && SUCCEEDED(fDeckLinkOutput->FlushBufferedAudioSamples());
  if (!fDeckLinkInput)
    return false;
  const bool flushed = SUCCEEDED(fDeckLinkInput->FlushStreams());
  // A positive Count drops that many video slots and leaves audio alone. Zero or less empties the
  // video ring and passes -1 to the audio ring's flush.
  if (Count > 0) {
    FlushVideoBuffer(Count);
  } else {
    if (fVideoRing)
      fVideoRing->RFlush(fVideoRing->BufferCount());
    FlushAudioBuffer(-1);
  }
  // The result reflects the driver flush only, not the ring flushes.
  return flushed;
}

void TDeckLinkIO::FlushVideoBuffer(int FlushCount) {
  if (fVideoRing)
    fVideoRing->RFlush(FlushCount);
}

void TDeckLinkIO::FlushAudioBuffer(int FlushSize) {
  if (fAudioRing)
    fAudioRing->RFlush(FlushSize);
}

void TDeckLinkIO::Finalize(bool ForDestroy) {
  // Marked not ready first, so other code sees the device as unusable during the teardown that
  // follows.
  fDeviceReady = false;
  Stop();
  fPersistentID = fDeviceGroupID = fTopologicalID = 0;
  // Only on destruction are the public handlers dropped; a re-Initialize keeps them.
  if (ForDestroy) {
    OnVideoInputFormatChanged = nullptr;
    OnVideoInputFrameArrived = nullptr;
    OnVideoFrameCompleted = nullptr;
    OnVideoPlaybackHasStopped = nullptr;
    OnRenderAudioSamples = nullptr;
  }
  ReleaseOutput();
  fDeckLinkAttributes.Reset();
  fDeckLinkConfiguration.Reset();
  fDeckLinkVideoConversion.Reset();
  // The callback is detached from the driver before the input interface and the callback object
  // are released, so the driver holds no pointer to a freed callback.
  if (fDeckLinkInput)
    fDeckLinkInput->SetCallback(nullptr);
  fDeckLinkInput.Reset();
  fDeckLink.Reset();
  if (fDeckLinkInputCallback) {
    fDeckLinkInputCallback->OnVideoInputFormatChanged = nullptr;
    fDeckLinkInputCallback->OnVideoInputFrameArrived = nullptr;
    fDeckLinkInputCallback.reset();
  }
  // The rings go last, after every source that could write into them has been detached.
  fVideoRing.reset();
  fAudioRing.reset();
  fInputModeList.clear();
  fOutputModeList.clear();
}

void TDeckLinkIO::ReleaseOutput() {
  if (fDeckLinkOutput) {
    // Handlers are cleared before the driver is told to stop, so a late completion does nothing.
    if (fDeckLinkOutputCallback) {
      fDeckLinkOutputCallback->OnVideoFrameCompleted = nullptr;
      fDeckLinkOutputCallback->OnVideoPlaybackHasStopped = nullptr;
    }
    fDeckLinkOutput->SetScheduledFrameCompletionCallback(nullptr);
    // The audio callback is freed below: the driver lets go of it first.
    fDeckLinkOutput->SetAudioCallback(nullptr);
    // Preroll is ended and playback stopped at time 0 before video and audio output are disabled.
    fDeckLinkOutput->EndAudioPreroll();
    BMDTimeValue stopped = 0;
    fDeckLinkOutput->StopScheduledPlayback(0, &stopped, 0);
    fDeckLinkOutput->DisableVideoOutput();
    fDeckLinkOutput->DisableAudioOutput();
  }
  // The callback objects are freed only after the driver has been given null, which is why this
  // order is kept.
  fDeckLinkOutput.Reset();
  fDeckLinkOutputCallback.reset();
  for (auto& frame : fOutputVideoFrame)
    frame.Reset();
  if (fAudioOutputCallback) {
    fAudioOutputCallback->OnRenderAudioSamples = nullptr;
    fAudioOutputCallback.reset();
  }
}

// ---------------------------------------------------------------------------------- input frames

void TDeckLinkIO::DoVideoInputFrameArrived(IDeckLinkVideoInputFrame* VideoFrame,
                                           IDeckLinkAudioInputPacket* AudioPacket) {
  {
    // Audio, video and the device check all happen under fLock, while the handler below is raised
    // after the lock is released.
    TVelLockGuard lock(fLock);
    if (AudioPacket) {
      TakeAudioPacket(AudioPacket);
    } else {
      std::lock_guard<std::mutex> info(fInfoLock);
      // -1 marks a callback that carried no audio packet, unlike 0, which means an empty packet.
      fInputFrameInfo.ificAudioSampleFrameCount = -1;
    }
    // A false result means no conversion path exists, so the frame is dropped and no event is
    // raised.
    if (VideoFrame && !TakeVideoFrame(VideoFrame))
      return;
    // Finalize may have run while this callback waited for fLock.
    if (!fDeckLinkInput)
      return;  // finalised meanwhile
    if (!VideoFrame && !AudioPacket)
      return;
  }
  if (OnVideoInputFrameArrived)
    OnVideoInputFrameArrived(this);
}

void TDeckLinkIO::TakeAudioPacket(IDeckLinkAudioInputPacket* Packet) {
  // The sample count is clamped to 0..480000, which is ten seconds at 48 kHz. For example, 1601
  // frames give 1601 × 4 = 6404 bytes.
  const long count = std::max<long>(0, std::min<long>(Packet->GetSampleFrameCount(), kAudioSampleRate * 10));
  const int bytesSize = int(count) * kAudioBytesPerFrame;
  {
    std::lock_guard<std::mutex> info(fInfoLock);
    fInputFrameInfo.ificAudioSampleFrameCount = int(count);
    fInputFrameInfo.ificAudioBufferSize = bytesSize;
  }
  void* bytes = nullptr;
  const bool read = count > 0 && Packet->GetBytes(&bytes) == S_OK && bytes;
  if (read) {
    // The optional sound sink gets each packet and starts playing when it is not already playing.
    if (DelDXSnd) {
      std::uint32_t copied = std::uint32_t(bytesSize);
      DelDXSnd->CopyToWav(DelDXSndWavIndex, bytes, copied, true, nullptr);
      if (!DelDXSnd->isPlaying(DelDXSndWavIndex))
        DelDXSnd->Play(DelDXSndWavIndex, true, false, std::uint32_t(0));
    }
    // A packet the ring refuses is dropped silently, and only successful writes are counted.
    if (fAudioRing && fAudioRing->Write(bytes, bytesSize))
      ++fAudioCopyCount;
  }
  // The level falls back to 0,0 when computing is off or no data was read.
  TPoint level{0, 0};
  if (AllowAudioLevelCompute && read) {
    // Samples are interleaved left and right; each channel's peak magnitude is scaled to 0..100. A
    // peak of 16384 gives 16384 × 100 / 32767 = 50, and -32768 gives 100.
    const auto* samples = static_cast<const std::int16_t*>(bytes);
    int left = 0, right = 0;
    for (long i = 0; i < count; ++i) {
      left = std::max(left, std::abs(int(samples[2 * i])));
      right = std::max(right, std::abs(int(samples[2 * i + 1])));
    }
    level = TPoint{left * 100 / 32767, right * 100 / 32767};
  }
  {
    std::lock_guard<std::mutex> info(fInfoLock);
    fAudioLevel = level;
  }
  ++fAudioArrivedCount;
}

bool TDeckLinkIO::TakeVideoFrame(IDeckLinkVideoInputFrame* Frame) {
  {
    std::lock_guard<std::mutex> info(fInfoLock);
    // The flags are recorded for every frame, including those skipped below.
    fInputFrameInfo.ificFlag = std::uint32_t(Frame->GetFlags());
  }
  // Half-frame mode skips every even-numbered arrival: arrival 0 is skipped, 1 is stored, 2 is
  // skipped, and so on. Skipped frames still advance the counter.
  if (HalfFrame && fVideoArrivedCount % 2 == 0) {
    ++fVideoArrivedCount;
    return true;
  }
  fVideoInputConnected = true;
  const std::uint32_t format = std::uint32_t(Frame->GetPixelFormat());
  // These two formats go straight into the ring; any other format takes the conversion path below.
  if (format == DeckLinkCode::Format2vuy || format == DeckLinkCode::FormatBGRA) {
    StoreFrame(Frame);
    ++fVideoArrivedCount;
    return true;
  }
  // Every other format: the driver converts it to 8-bit 4:2:2 into a frame of its own.
  if (!fDeckLinkOutput && fDeckLink)
    fDeckLink->QueryInterface(IID_IDeckLinkOutput, reinterpret_cast<void**>(fDeckLinkOutput.GetAddressOf()));
  // The output interface (for making a frame) and the converter are obtained lazily on the first
  // frame that needs them, even in input mode.
  if (!fDeckLinkVideoConversion)
    CoCreateInstance(CLSID_CDeckLinkVideoConversion, nullptr, CLSCTX_ALL, IID_IDeckLinkVideoConversion,
                     reinterpret_cast<void**>(fDeckLinkVideoConversion.GetAddressOf()));
  if (!fDeckLinkOutput || !fDeckLinkVideoConversion)
    return false;
  const long width = Frame->GetWidth(), height = Frame->GetHeight();
  ComPtr<IDeckLinkMutableVideoFrame> converted;
  // Size check for the 8-bit 4:2:2 target at 2 bytes a pixel: 1920 × 1080 needs 1920 × 2 × 1080 =
  // 4147200 bytes.
  if (width <= 0 || height <= 0 || std::int64_t(width) * 2 * height > kMaxFrameBytes ||
      fDeckLinkOutput->CreateVideoFrame(int(width), int(height), int(width * 2), bmdFormat8BitYUV, Frame->GetFlags(),
                                        converted.GetAddressOf()) != S_OK ||
      !converted || fDeckLinkVideoConversion->ConvertFrame(Frame, converted.Get()) != S_OK)
    return true;  // skipped, not counted
  StoreFrame(converted.Get());
  ++fVideoArrivedCount;
  return true;
}

void TDeckLinkIO::StoreFrame(IDeckLinkVideoFrame* Frame) {
  // The ring size follows rowBytes × height, since rows may be padded beyond width × bytes per
  // pixel.
  const long width = Frame->GetWidth(), height = Frame->GetHeight(), rowBytes = Frame->GetRowBytes();
  const std::int64_t size = std::int64_t(rowBytes) * height;
  if (width <= 0 || height <= 0 || rowBytes <= 0 || size > kMaxFrameBytes)
    return;
  {
    // The frame info is updated before the ring write, so readers may see the new size before the
    // frame lands.
    std::lock_guard<std::mutex> info(fInfoLock);
    fInputFrameInfo.ificWidth = int(width);
    fInputFrameInfo.ificHeight = int(height);
    fInputFrameInfo.ificRowBytes = int(rowBytes);
    fInputFrameInfo.ificPixelFormat = std::uint32_t(Frame->GetPixelFormat());
    fInputFrameInfo.ificVideoBufferSize = int(size);
  }
  if (!fVideoRing)
    return;
  TVelLockGuard ring(*fVideoRing);
  // When the incoming frame's size differs from the slot size, the slots are resized under the
  // ring lock.
  if (fVideoRing->BufferSize() != int(size))
    fVideoRing->ResetSize(int(size));
  void* bytes = nullptr;
  if (Frame->GetBytes(&bytes) != S_OK || !bytes)
    return;
  // A failed write counts as lost; the frame number advances only on a stored frame.
  if (!fVideoRing->Write(bytes, int(size), false)) {
    ++fFrameLossCount;
    return;
  }
  ++fVideoCopyCount;
  ++fFrameNumber;
  fVideoFrameCounter.IncFrame();
}

// ---------------------------------------------------------------------------------- format change

void TDeckLinkIO::DoVideoInputFormatChanged(BMDVideoInputFormatChangedEvents Events,
                                            IDeckLinkDisplayMode* NewDisplayMode,
                                            BMDDetectedVideoInputFormatFlags DetectedSignalFlags) {
  {
    TVelLockGuard lock(fLock);
    const unsigned events = unsigned(Events);
    bool restart = false;
    // A display-mode or colorspace change restarts the input only when a new mode was given and
    // either the connection moved or the mode code differs.
    if (events & (kDisplayModeChanged | kColorspaceChanged)) {
      DoLog("VideoInputFormatChanged.");
      const bool moved = UpdateConnection();
      restart = NewDisplayMode && (moved || std::uint32_t(NewDisplayMode->GetDisplayMode()) != fDisplayMode);
    }
    // A field-dominance change (progressive against interlaced) needs the input enabled again in
    // the new mode; stopping here would leave the input halted for good.
    if (events & kFieldDominanceChanged)
      restart = restart || NewDisplayMode;
    // The restart runs under fLock, while the handler below is raised after the lock is released.
    if (restart && fDeckLinkInput)
      RestartInput(NewDisplayMode, unsigned(DetectedSignalFlags));
  }
  if (OnVideoInputFormatChanged)
    OnVideoInputFormatChanged(this);
}

void TDeckLinkIO::RestartInput(IDeckLinkDisplayMode* Mode, unsigned DetectedSignalFlags) {
  // Streams are paused while the input is enabled again, then flushed and restarted at the end.
  fDeckLinkInput->PauseStreams();
  fDisplayMode = std::uint32_t(Mode->GetDisplayMode());
  int format = PixelFormat();
  // The detected depth and colour model pick a wanted format: 8-bit gives YUV or BGRA, 10-bit
  // gives YUV or RGB, and 12-bit only when RGB. Anything undetected keeps the current format.
  const bool yuv = DetectedSignalFlags & kDetectedYCbCr422, rgb = DetectedSignalFlags & kDetectedRGB444;
  if (DetectedSignalFlags & kDetected8Bit) {
    format = yuv ? pf8BitYUV : rgb ? pf8BitBGRA : format;
  } else if (DetectedSignalFlags & kDetected10Bit) {
    format = yuv ? pf10BitYUV : rgb ? pf10BitRGB : format;
  } else if ((DetectedSignalFlags & kDetected12Bit) && rgb) {
    format = pf12BitRGB;
  }
  const BMDDisplayMode mode = BMDDisplayMode(fDisplayMode.load());
  auto enable = [&](std::uint32_t Code) {
    return fDeckLinkInput->EnableVideoInput(mode, BMDPixelFormat(Code), bmdVideoInputEnableFormatDetection) == S_OK;
  };
  // Wanted formats in the pf8BitARGB..pf10BitRGBXLE range are enabled as BGRA, with ARGB as a
  // second try. All others are enabled as 8-bit 4:2:2.
  if (format >= pf8BitARGB && format <= pf10BitRGBXLE) {
    if (enable(DeckLinkCode::FormatBGRA))
      SetPixelFormat(pf8BitBGRA);
    else if (enable(DeckLinkCode::FormatARGB))
      SetPixelFormat(pf8BitARGB);
    else
      DoLog("EnableVideoInput failed.");
  } else if (enable(DeckLinkCode::Format2vuy)) {
    SetPixelFormat(pf8BitYUV);
  } else {
    DoLog("EnableVideoInput failed.");
  }
  // The current mode is rebuilt from the new driver mode, starting from a copy of the previous
  // one.
  TDeckLinkIOMode current = fCurrMode;
  current.imDisplayMode = fDisplayMode;
  current.imFieldDominance = std::uint32_t(Mode->GetFieldDominance());
  current.imWidth = int(Mode->GetWidth());
  current.imHeight = int(Mode->GetHeight());
  BMDTimeValue duration = 0;
  BMDTimeScale scale = 0;
  // A mode whose rate cannot be read gets duration 1 and scale 0 here.
  if (Mode->GetFrameRate(&duration, &scale) != S_OK) {
    duration = 1;
    scale = 0;
  }
  current.imFrameDuration = duration;
  current.imTimeScale = scale;
  ComputeModeRates(current);
  current.imModeName = ModeName(Mode);
  if (current.imModeName.empty())
    current.imModeName = "Unknown";
  fCurrMode = current;
  fDeckLinkInput->FlushStreams();
  Start();
}

// ---------------------------------------------------------------------------------- reading

bool TDeckLinkIO::GetFrameVideo(void* PVideoBuffer, int VideoBuffSize, std::uint64_t* PFrameNumber,
                                bool InterlacedSplit, void* PVideoBuffer2, std::uint64_t* PFrameNumber2) {
  // Returns false without reading when there is no buffer, the size is negative, split output
  // lacks a second buffer, or there is no ring.
  if (!PVideoBuffer || VideoBuffSize < 0)
    return false;
  // Splitting only happens when asked and the current mode is interlaced; otherwise the whole
  // frame is copied.
  const bool split = InterlacedSplit && Interlaced();
  if ((split && !PVideoBuffer2) || !fVideoRing)
    return false;
  const TDeckLinkInputFrameInfoCore info = InputFrameInfo();
  if (!split) {
    // The buffer must hold the last stored frame size, and the ring's Read reports how many bytes
    // it copied.
    if (VideoBuffSize < info.ificVideoBufferSize)
      return false;
    return fVideoRing->Read(PVideoBuffer, VideoBuffSize, PFrameNumber) > 0;
  }
  // For a split, each buffer must hold half a frame, so VideoBuffSize × 2 must cover the size.
  if (std::int64_t(VideoBuffSize) * 2 < info.ificVideoBufferSize || info.ificHeight <= 0)
    return false;
  TVelLockGuard ring(*fVideoRing);
  const std::uint8_t* frame = fVideoRing->PRBuffer();
  if (!frame)
    return false;
  // The row size is derived from the last stored frame. For example, 4147200 bytes over 1080 rows
  // gives 3840 per row, so 540 pairs are copied: even rows into the first buffer and odd rows into
  // the second.
  const int rowBytes = info.ificVideoBufferSize / info.ificHeight;
  // Rows of the frame actually held (a frame of another size cannot be in the ring, but the slot
  // decides what is read).
  const int rows = rowBytes > 0 ? std::min(info.ificHeight, fVideoRing->RBufferSize() / rowBytes) : 0;
  auto* even = static_cast<std::uint8_t*>(PVideoBuffer);
  auto* odd = static_cast<std::uint8_t*>(PVideoBuffer2);
  // With an odd row count, the last row is dropped because only whole pairs are copied.
  for (int pair = 0; pair < rows / 2; ++pair) {
    std::memcpy(even + std::size_t(pair) * rowBytes, frame + std::size_t(2 * pair) * rowBytes, std::size_t(rowBytes));
    std::memcpy(odd + std::size_t(pair) * rowBytes, frame + std::size_t(2 * pair + 1) * rowBytes,
                std::size_t(rowBytes));
  }
  // Both fields report the number of the latest stored frame, not a number kept with the slot.
  if (PFrameNumber)
    *PFrameNumber = fFrameNumber;
  if (PFrameNumber2)
    *PFrameNumber2 = fFrameNumber;
  // Only the split path drops the slot it read here, while still holding the ring lock.
  fVideoRing->RFlush(1);
  return true;
}

int TDeckLinkIO::GetFrameAudio(void* PAudioBuffer, int AudioBuffSize) {
  // The buffer must hold at least the last packet's size; up to AudioBuffSize bytes are then read.
  if (!PAudioBuffer || !fAudioRing || AudioBuffSize < InputFrameInfo().ificAudioBufferSize)
    return 0;
  return fAudioRing->Read(PAudioBuffer, AudioBuffSize, false);
}

bool TDeckLinkIO::GetFrameVideoAudio(void* PVideoBuffer, int VideoBuffSize, void* PAudioBuffer, int AudioBuffSize) {
  // Video is read before audio and regardless of the audio outcome; the result is true only when
  // both delivered.
  const bool video = GetFrameVideo(PVideoBuffer, VideoBuffSize, nullptr, false, nullptr, nullptr);
  return GetFrameAudio(PAudioBuffer, AudioBuffSize) > 0 && video;
}

void* TDeckLinkIO::GetFrameVideoPointer() { return fVideoRing ? fVideoRing->PRBuffer() : nullptr; }

bool TDeckLinkIO::GetFrameVideoAudioPointer(void*& PVideoBuffer, void*& PAudioBuffer) {
  PVideoBuffer = fVideoRing ? fVideoRing->PRBuffer() : nullptr;
  PAudioBuffer = fAudioRing ? fAudioRing->PRBuffer() : nullptr;
  // Always returns true, even when either pointer is null.
  return true;
}

// The caller pairs this with FrameVideoBufferUnLock around its use of the pointers handed out
// above.
bool TDeckLinkIO::FrameVideoBufferLock() {
  if (!fVideoRing)
    return false;
  fVideoRing->Lock();
  return true;
}

bool TDeckLinkIO::FrameVideoBufferUnLock() {
  if (!fVideoRing)
    return false;
  fVideoRing->UnLock();
  return true;
}

// ---------------------------------------------------------------------------------- state

TDeckLinkIOMode TDeckLinkIO::CurrMode() {
  TVelLockGuard lock(fLock);
  return fCurrMode;
}

TPoint TDeckLinkIO::AudioLevel() {
  std::lock_guard<std::mutex> info(fInfoLock);
  return fAudioLevel;
}

TDeckLinkInputFrameInfoCore TDeckLinkIO::InputFrameInfo() {
  std::lock_guard<std::mutex> info(fInfoLock);
  return fInputFrameInfo;
}

TDeckLinkIOMode TDeckLinkIO::InputModeList(int Index) const {
  // An index out of range yields a default-constructed mode.
  return Index >= 0 && Index < InputModeCount() ? fInputModeList[std::size_t(Index)] : TDeckLinkIOMode{};
}

TDeckLinkIOMode TDeckLinkIO::OutputModeList(int Index) const {
  return Index >= 0 && Index < OutputModeCount() ? fOutputModeList[std::size_t(Index)] : TDeckLinkIOMode{};
}

void TDeckLinkIO::SetFrameNumber(std::uint64_t Value) {
  if (fVideoRing) {
    // Takes the ring lock so the change does not interleave with StoreFrame's increment.
    TVelLockGuard ring(*fVideoRing);
    fFrameNumber = Value;
  } else {
    fFrameNumber = Value;
  }
}

std::string TDeckLinkIO::GetModelName() {
  if (!fDeckLink)
    return {};
  BSTR name = nullptr;
  const HRESULT hr = fDeckLink->GetModelName(&name);
  return TakeDriverText(hr, name);
}

std::string TDeckLinkIO::GetDisplayName() {
  if (!fDeckLink)
    return {};
  BSTR name = nullptr;
  const HRESULT hr = fDeckLink->GetDisplayName(&name);
  return TakeDriverText(hr, name);
}

int TDeckLinkIO::VideoBufferCount() { return fVideoRing ? fVideoRing->BufferCount() : 0; }
int TDeckLinkIO::VideoBufferRCount() { return fVideoRing ? fVideoRing->RBufferCount() : 0; }
void* TDeckLinkIO::VideoBuffer() { return fVideoRing ? fVideoRing->PRBuffer() : nullptr; }
void* TDeckLinkIO::AudioBuffer() { return fAudioRing ? fAudioRing->PRBuffer() : nullptr; }
int TDeckLinkIO::AudioBufferReadableSize() { return fAudioRing ? fAudioRing->ReadableSize() : 0; }
int TDeckLinkIO::AudioBufferSize() { return fAudioRing ? fAudioRing->BufferSize() : 0; }

// ---------------------------------------------------------------------------------- playout

bool TDeckLinkIO::InitializeOutput() {
  // Output mode lists modes with derived rates and then takes the first entry that matches both
  // the display mode and the pixel format.
  if (fDeckLink->QueryInterface(IID_IDeckLinkOutput, reinterpret_cast<void**>(fDeckLinkOutput.GetAddressOf())) !=
      S_OK)
    return false;
  fDeckLinkOutputCallback = std::make_unique<TDeckLinkVideoOutputCallback>();
  fDeckLinkOutputCallback->OnVideoFrameCompleted = [this](TObject*, IDeckLinkVideoFrame* Frame,
                                                          BMDOutputFrameCompletionResult Result) {
    DoVideoFrameCompleted(Frame, Result);
  };
  fDeckLinkOutputCallback->OnVideoPlaybackHasStopped = [this](TObject*) {
    if (OnVideoPlaybackHasStopped)
      OnVideoPlaybackHasStopped(this);
  };
  if (!ListModes(fDeckLinkOutput.Get(), true, fOutputModeList))
    return false;
  for (int i = 0; i < OutputModeCount(); ++i) {
    const TDeckLinkIOMode& mode = fOutputModeList[std::size_t(i)];
    if (mode.imDisplayMode == fDisplayMode && mode.imPixelFormat == fPixelFormat && SetOutputMode(i))
      return true;
  }
  return false;
}

bool TDeckLinkIO::SetOutputMode(int Index) {
  if (Index < 0 || Index >= OutputModeCount() || !fDeckLinkOutput)
    return false;
  const TDeckLinkIOMode entry = fOutputModeList[std::size_t(Index)];
  // A mode without a frame time cannot be scheduled.
  if (entry.imFrameDuration <= 0 || entry.imTimeScale <= 0)
    return false;
  IDeckLinkOutput* output = fDeckLinkOutput.Get();
  // Video and audio are disabled first so the output can be enabled again in the new mode.
  output->DisableVideoOutput();
  output->DisableAudioOutput();
  if (output->EnableVideoOutput(BMDDisplayMode(entry.imDisplayMode), bmdVideoOutputFlagDefault) != S_OK ||
      output->EnableAudioOutput(bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger, kAudioChannels,
                                bmdAudioOutputStreamContinuous) != S_OK ||
      output->SetScheduledFrameCompletionCallback(fDeckLinkOutputCallback.get()) != S_OK)
    return false;
  // The new audio callback is handed over before the old one goes, so the driver never holds a
  // freed one.
  auto audio = std::make_unique<TDeckLinkAudioOutputCallback>();
  audio->OnRenderAudioSamples = [this](BOOL) {
    if (OnRenderAudioSamples)
      OnRenderAudioSamples(this);
  };
  const HRESULT attached = output->SetAudioCallback(audio.get());
  // After the swap, audio holds the previous callback and frees it at the end of this scope, which
  // comes after the driver has already switched.
  std::swap(fAudioOutputCallback, audio);
  if (attached != S_OK || output->BeginAudioPreroll() != S_OK)
    return false;
  fAudioSizeInFrame = AudioSizeInFrameOf(DisplayMode());
  // Only 8-bit 4:2:2 can be played out. Other formats fail here, after audio output has already
  // been enabled and preroll begun.
  if (entry.imPixelFormat != DeckLinkCode::Format2vuy)
    return false;
  fVideoOutputFrameCount = 0;
  // Each slot gets a frame of width × 2 row bytes; ReleaseAndGetAddressOf drops a frame left by an
  // earlier mode.
  for (auto& frame : fOutputVideoFrame)
    if (output->CreateVideoFrame(entry.imWidth, entry.imHeight, entry.imWidth * 2, BMDPixelFormat(entry.imPixelFormat),
                                 bmdFrameFlagDefault, frame.ReleaseAndGetAddressOf()) != S_OK ||
        !frame)
      return false;
  if (output->StartScheduledPlayback(0, entry.imTimeScale, 1.0) != S_OK)
    return false;
  // Three frames are queued ahead at times 0, d and 2d. With 1001/30000 that is 0, 1001 and 2002.
  // Each completion then puts its frame back after them.
  for (int n = 0; n < 3; ++n) {
    output->ScheduleVideoFrame(fOutputVideoFrame[std::size_t(n)].Get(), n * entry.imFrameDuration,
                               entry.imFrameDuration, entry.imTimeScale);
    fVideoOutputFrameCount = n + 1;
  }
  TVelLockGuard lock(fLock);
  fCurrMode = entry;
  return true;
}

void TDeckLinkIO::DoVideoFrameCompleted(IDeckLinkVideoFrame* CompletedFrame, BMDOutputFrameCompletionResult Result) {
  // Runs on the driver thread under fLock; it stops when output was released or the driver passed
  // no frame.
  TVelLockGuard lock(fLock);
  if (!fDeckLinkOutput || !CompletedFrame)
    return;
  ComPtr<IDeckLinkVideoFrame> frame(CompletedFrame);  // held while it is handled
  BMDTimeValue stamp = 0;
  // The timestamp is asked for in microseconds (scale 1000000), and failure or zero is only
  // logged.
  const HRESULT hr = fDeckLinkOutput->GetFrameCompletionReferenceTimestamp(frame.Get(), 1000000, &stamp);
  if (FAILED(hr))
    DoLog("fTimeStamp failed...");
  else if (stamp == 0)
    DoLog("fTimeStamp is zero...");
  fTimeStamp = stamp;
  // The handler runs before the frame is queued again, so it can refill the frame first.
  if (OnVideoFrameCompleted)
    OnVideoFrameCompleted(this, frame.Get(), Result);
  const std::int64_t duration = fCurrMode.imFrameDuration;
  // The frame goes into the next slot: with three queued and duration 1001, the fourth lands at
  // 3003. The slot counter only advances when scheduling succeeds.
  if (SUCCEEDED(fDeckLinkOutput->ScheduleVideoFrame(frame.Get(), fVideoOutputFrameCount * duration, duration,
                                                    fCurrMode.imTimeScale)))
    ++fVideoOutputFrameCount;
  ++fFrameNumber;
  fVideoFrameCounter.IncFrame();
}

bool TDeckLinkIO::OutputRestart() {
  if (!fDeckLinkOutput)
    return false;
  BMDTimeValue stopped = 0;
  // Stops at time 0 and starts again at time 0 with the current scale; the slot counter is reset
  // so later completions schedule from 0.
  fDeckLinkOutput->StopScheduledPlayback(0, &stopped, 0);
  if (FAILED(fDeckLinkOutput->StartScheduledPlayback(0, CurrMode().imTimeScale, 1.0)))
    return false;
  fVideoOutputFrameCount = 0;
  return true;
}

bool TDeckLinkIO::WriteVideoFrame(IDeckLinkVideoFrame* TheFrame) {
  TVelLockGuard lock(fLock);
  // Shows the frame synchronously, outside the scheduled queue.
  return fDeckLinkOutput && SUCCEEDED(fDeckLinkOutput->DisplayVideoFrameSync(TheFrame));
}

bool TDeckLinkIO::WriteAudioFrame(const void* PData, std::uint32_t SampleFrameCount,
                                  std::uint32_t& SampleFramesWritten) {
  // Zeroed first, so every early return reports nothing written.
  SampleFramesWritten = 0;
  if (SampleFrameCount == 0 || !PData || !fDeckLinkOutput)
    return false;
  TVelLockGuard lock(fLock);
  unsigned int written = 0;
  void* data = const_cast<void*>(PData);
  bool result;
  // Either writes synchronously, or schedules at stream time 0 on the continuous audio stream
  // enabled in SetOutputMode.
  if (AllowAudioDirectSync)
    result = SUCCEEDED(fDeckLinkOutput->WriteAudioSamplesSync(data, SampleFrameCount, &written));
  else
    result = fDeckLinkOutput->ScheduleAudioSamples(data, SampleFrameCount, 0, 0, &written) == S_OK;
  SampleFramesWritten = written;
  return result;
}

std::uint32_t TDeckLinkIO::GetBufferedAudioSampleFrameCount() {
  unsigned int count = 0;
  // Reports 0 in input mode, without an output interface, or when the driver call fails.
  if (IOMode != ioOutput || !fDeckLinkOutput || fDeckLinkOutput->GetBufferedAudioSampleFrameCount(&count) != S_OK)
    return 0;
  return count;
}
