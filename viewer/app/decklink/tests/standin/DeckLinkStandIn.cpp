// A stand-in DeckLink driver for the tests: the device iterator and video-conversion classes as an
// in-process COM server registered in the test process, devices with attributes, configuration,
// display modes, input (frames and audio packets delivered from a thread of its own, format
// changes) and output (frame creation, scheduled playback with completions, audio). Every call the
// component makes is written to a call log the tests read.
#define DLSI_BUILDING
#include "DeckLinkStandIn.h"

#include <windows.h>
#include <oleauto.h>

#include "DeckLinkAPI.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Codes below 0x20202020 are logged in decimal, so pixel format 32 logs as "32". Larger codes are
// logged as their four bytes, highest first, so Code("2vuy") logs as "2vuy".
std::string CodeText(uint32_t Code) {
  if (Code < 0x20202020u)
    return std::to_string(Code);
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i)
    text[std::size_t(i)] = char(Code >> (24 - 8 * i) & 0xFF);
  return text;
}

// A scripted mode with its name held as an owned string. HasName tells a missing name (GetName
// fails) apart from an empty one.
struct TMode {
  DLSI_Mode Mode;
  std::string Name;
  bool HasName;
};

// What the script set and what the component did; one for the whole process.
struct TDriver {
  std::recursive_mutex Lock;  // held while a callback runs, so stopping waits for it
  int DeviceCount = 0;
  bool Detects = false;
  // Bit mask of input connections. Supports offers modes on bit 1 if set, else bit 2, else bit 1.
  int64_t Connections = 1;
  std::vector<TMode> Modes;
  // Names whose calls return E_FAIL. Besides method names these include
  // "EnableVideoInput:<format>", "ZeroTimestamp", "CoCreateIterator" and "CoCreateConversion".
  std::set<std::string> Failing;
  // One line per logged call, "Method args", which the tests read through DLSI_CallLog.
  std::string Log;
  // Callbacks are stored without taking a reference. Deliveries compare against them again before
  // calling, so replacing or clearing one drops a pending delivery.
  IDeckLinkInputCallback* InputCallback = nullptr;
  IDeckLinkVideoOutputCallback* OutputCallback = nullptr;
  IDeckLinkAudioOutputCallback* AudioCallback = nullptr;
  bool VideoEnabled = false, Started = false;
  std::deque<IDeckLinkVideoFrame*> Scheduled;  // each holds a reference
  // Registration cookies for the iterator and conversion class objects. 0 means not registered,
  // which Uninstall relies on to skip revocation.
  DWORD Cookies[2] = {0, 0};

  bool Fails(const char* Method) {
    return Failing.count(Method) > 0;
  }
  // The call is logged before the scripted failure is applied, so failed calls still appear in the
  // log.
  HRESULT Call(const char* Method, const std::string& Args = {}) {
    Log += Method;
    if (!Args.empty())
      Log += " " + Args;
    Log += "\n";
    return Fails(Method) ? E_FAIL : S_OK;
  }
};

// A function-local static, built on first use, so the exported functions and every COM object
// share one state.
TDriver& Driver() {
  static TDriver driver;
  return driver;
}

// Runs Work on a thread of the driver's own and waits for it.
template <typename TWork>
void OnDriverThread(TWork Work) {
  // Joining blocks the caller until Work finishes. This is why the lambdas below may capture the
  // caller's locals by reference.
  std::thread thread(Work);
  thread.join();
}

// IUnknown with a reference count; Derived answers its own interfaces.
template <typename Derived, typename... Interfaces>
class TComObject : public Interfaces... {
 public:
  virtual ~TComObject() = default;
  // The count starts at 1, so a new object belongs to whoever created it. It is atomic because
  // test and driver threads release the same objects.
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++fRefs); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long refs = --fRefs;
    // Deletes through Derived so the most-derived destructor and members run.
    if (refs == 0)
      delete static_cast<Derived*>(this);
    return ULONG(refs);
  }

 private:
  std::atomic<long> fRefs{1};
};

// An object of one interface.
template <typename Derived, typename Interface, const IID* Iid>
class TSingleComObject : public TComObject<Derived, Interface> {
 public:
  // IUnknown and the one interface share a pointer, keeping COM identity. Success adds a
  // reference; failure nulls the output.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Riid, void** Object) override {
    if (IsEqualIID(Riid, IID_IUnknown) || IsEqualIID(Riid, *Iid)) {
      *Object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *Object = nullptr;
    return E_NOINTERFACE;
  }
};

// Returns from the enclosing QueryInterface on a match. The static_cast picks one base subobject,
// so each interface, and IUnknown in particular, always yields the same pointer.
#define DLSI_ANSWER(Iid, Type)          \
  if (IsEqualIID(Riid, Iid)) {          \
    *Object = static_cast<Type*>(this); \
    AddRef();                           \
    return S_OK;                        \
  }

// ------------------------------------------------------------------------------------ modes

class TDisplayMode : public TSingleComObject<TDisplayMode, IDeckLinkDisplayMode, &IID_IDeckLinkDisplayMode> {
 public:
  // Copies the mode, so later DLSI_SetModes calls do not change mode objects already handed out.
  explicit TDisplayMode(const TMode& Mode) : fMode(Mode) {}
  HRESULT STDMETHODCALLTYPE GetName(BSTR* Name) override {
    if (!fMode.HasName)
      return E_FAIL;
    // Widens byte by byte, which keeps the text as-is only for ASCII names.
    const std::wstring wide(fMode.Name.begin(), fMode.Name.end());
    *Name = SysAllocString(wide.c_str());
    return S_OK;
  }
  BMDDisplayMode STDMETHODCALLTYPE GetDisplayMode() override { return BMDDisplayMode(fMode.Mode.Code); }
  long STDMETHODCALLTYPE GetWidth() override { return fMode.Mode.Width; }
  long STDMETHODCALLTYPE GetHeight() override { return fMode.Mode.Height; }
  HRESULT STDMETHODCALLTYPE GetFrameRate(BMDTimeValue* Duration, BMDTimeScale* Scale) override {
    // A zero duration means the mode has no rate. This applies to modes made for unknown codes in
    // DLSI_ChangeFormat.
    if (fMode.Mode.Duration == 0)
      return E_FAIL;
    *Duration = fMode.Mode.Duration;
    *Scale = fMode.Mode.TimeScale;
    return S_OK;
  }
  BMDFieldDominance STDMETHODCALLTYPE GetFieldDominance() override {
    return BMDFieldDominance(fMode.Mode.FieldDominance);
  }
  BMDDisplayModeFlags STDMETHODCALLTYPE GetFlags() override { return 0; }

 private:
  TMode fMode;
};

class TDisplayModeIterator : public TSingleComObject<TDisplayModeIterator, IDeckLinkDisplayModeIterator, &IID_IDeckLinkDisplayModeIterator> {
 public:
  // Takes a copy of the mode list, so an enumeration in progress sees the list as it was when the
  // iterator was created.
  explicit TDisplayModeIterator(std::vector<TMode> Modes) : fModes(std::move(Modes)) {}
  HRESULT STDMETHODCALLTYPE Next(IDeckLinkDisplayMode** Mode) override {
    // Once exhausted it answers S_FALSE with a null mode. Each mode returned carries one reference
    // the caller owns.
    if (fNext >= fModes.size()) {
      *Mode = nullptr;
      return S_FALSE;
    }
    *Mode = new TDisplayMode(fModes[fNext++]);
    return S_OK;
  }

 private:
  std::vector<TMode> fModes;
  std::size_t fNext = 0;
};

// ------------------------------------------------------------------------------------ frames

// A frame with memory of its own: input frames, frames the component creates, conversion results.
class TFrame : public TComObject<TFrame, IDeckLinkMutableVideoFrame, IDeckLinkVideoInputFrame> {
 public:
  // The buffer is RowBytes × Height bytes and starts zeroed. For example, 7680 × 1080 gives
  // 8294400 bytes.
  TFrame(long Width, long Height, long RowBytes, BMDPixelFormat Format, BMDFrameFlags Flags)
      : fWidth(Width), fHeight(Height), fRowBytes(RowBytes), fFormat(Format), fFlags(Flags),
        fBytes(std::size_t(RowBytes) * std::size_t(Height)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Riid, void** Object) override {
    // IUnknown, the plain frame and the mutable frame all resolve through the mutable base. The
    // input-frame interface resolves through its own base.
    DLSI_ANSWER(IID_IUnknown, IDeckLinkMutableVideoFrame)
    DLSI_ANSWER(IID_IDeckLinkVideoFrame, IDeckLinkMutableVideoFrame)
    DLSI_ANSWER(IID_IDeckLinkMutableVideoFrame, IDeckLinkMutableVideoFrame)
    DLSI_ANSWER(IID_IDeckLinkVideoInputFrame, IDeckLinkVideoInputFrame)
    *Object = nullptr;
    return E_NOINTERFACE;
  }
  long STDMETHODCALLTYPE GetWidth() override { return fWidth; }
  long STDMETHODCALLTYPE GetHeight() override { return fHeight; }
  long STDMETHODCALLTYPE GetRowBytes() override { return fRowBytes; }
  BMDPixelFormat STDMETHODCALLTYPE GetPixelFormat() override { return fFormat; }
  BMDFrameFlags STDMETHODCALLTYPE GetFlags() override { return fFlags; }
  // The pointer is into the frame's own vector and stays valid while the frame holds a reference.
  HRESULT STDMETHODCALLTYPE GetBytes(void** Buffer) override {
    *Buffer = fBytes.data();
    return S_OK;
  }
  // Timecode, ancillary data and stream times are not modelled; these calls answer E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE GetTimecode(BMDTimecodeFormat, IDeckLinkTimecode**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAncillaryData(IDeckLinkVideoFrameAncillary**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFlags(BMDFrameFlags Flags) override {
    fFlags = Flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTimecode(BMDTimecodeFormat, IDeckLinkTimecode*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTimecodeFromComponents(BMDTimecodeFormat, unsigned char, unsigned char, unsigned char,
                                                      unsigned char, BMDTimecodeFlags) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetAncillaryData(IDeckLinkVideoFrameAncillary*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTimecodeUserBits(BMDTimecodeFormat, BMDTimecodeUserBits) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetStreamTime(BMDTimeValue*, BMDTimeValue*, BMDTimeScale) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHardwareReferenceTimestamp(BMDTimeScale, BMDTimeValue*, BMDTimeValue*) override {
    return E_NOTIMPL;
  }
  // Lets DLSI_DeliverInput fill the buffer before handing the frame to the callback.
  std::vector<uint8_t>& Bytes() { return fBytes; }

 private:
  long fWidth, fHeight, fRowBytes;
  BMDPixelFormat fFormat;
  BMDFrameFlags fFlags;
  std::vector<uint8_t> fBytes;
};

class TAudioPacket : public TSingleComObject<TAudioPacket, IDeckLinkAudioInputPacket, &IID_IDeckLinkAudioInputPacket> {
 public:
  // Copies Frames × 2 samples, two interleaved 16-bit channels per sample frame. The frame count
  // is read back as size / 2.
  TAudioPacket(const int16_t* Samples, int32_t Frames) : fSamples(Samples, Samples + std::size_t(Frames) * 2) {}
  long STDMETHODCALLTYPE GetSampleFrameCount() override { return long(fSamples.size() / 2); }
  HRESULT STDMETHODCALLTYPE GetBytes(void** Buffer) override {
    *Buffer = fSamples.data();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPacketTime(BMDTimeValue*, BMDTimeScale) override { return E_NOTIMPL; }

 private:
  std::vector<int16_t> fSamples;
};

// ------------------------------------------------------------------------------------ the device

class TDevice : public TComObject<TDevice, IDeckLink, IDeckLinkProfileAttributes, IDeckLinkConfiguration,
                                  IDeckLinkInput, IDeckLinkOutput> {
 public:
  // The index feeds the display name and the persistent and topological IDs.
  explicit TDevice(int Index) : fIndex(Index) {}
  // One object serves all five interfaces. IUnknown resolves through IDeckLink, so every query for
  // it returns the same pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Riid, void** Object) override {
    DLSI_ANSWER(IID_IUnknown, IDeckLink)
    DLSI_ANSWER(IID_IDeckLink, IDeckLink)
    DLSI_ANSWER(IID_IDeckLinkProfileAttributes, IDeckLinkProfileAttributes)
    DLSI_ANSWER(IID_IDeckLinkConfiguration, IDeckLinkConfiguration)
    DLSI_ANSWER(IID_IDeckLinkInput, IDeckLinkInput)
    DLSI_ANSWER(IID_IDeckLinkOutput, IDeckLinkOutput)
    *Object = nullptr;
    return E_NOINTERFACE;
  }

  // IDeckLink
  HRESULT STDMETHODCALLTYPE GetModelName(BSTR* Name) override {
    *Name = SysAllocString(L"Stand-in DeckLink");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR* Name) override {
    *Name = SysAllocString((L"Stand-in " + std::to_wstring(fIndex)).c_str());
    return S_OK;
  }

  // IDeckLinkProfileAttributes
  HRESULT STDMETHODCALLTYPE GetFlag(BMDDeckLinkAttributeID Id, BOOL* Value) override {
    // Only input-format detection is answered, with the value given to DLSI_Install.
    if (Id != BMDDeckLinkSupportsInputFormatDetection)
      return E_INVALIDARG;
    *Value = Driver().Detects;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInt(BMDDeckLinkAttributeID Id, LONGLONG* Value) override {
    TDriver& d = Driver();
    switch (Id) {
      // IDs derive from the index: device 2 reports 0x1002 and 0x3002. Every device shares group
      // 0x2000, and input connections are always 3 whatever is configured.
      case BMDDeckLinkPersistentID: *Value = 0x1000 + fIndex; break;
      case BMDDeckLinkDeviceGroupID: *Value = 0x2000; break;
      case BMDDeckLinkTopologicalID: *Value = 0x3000 + fIndex; break;
      case BMDDeckLinkVideoInputConnections: *Value = 3; break;
      default: return E_INVALIDARG;
    }
    // The value is written before the scripted "GetInt" failure is checked, so a failing call
    // still fills Value.
    return d.Fails("GetInt") ? E_FAIL : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFloat(BMDDeckLinkAttributeID, double*) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE GetString(BMDDeckLinkAttributeID, BSTR*) override { return E_INVALIDARG; }

  // IDeckLinkConfiguration
  HRESULT STDMETHODCALLTYPE SetFlag(BMDDeckLinkConfigurationID, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFlag(BMDDeckLinkConfigurationID, BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetInt(BMDDeckLinkConfigurationID, LONGLONG) override { return E_NOTIMPL; }
  // Reads the connection mask under the lock because tests may set it from another thread.
  HRESULT STDMETHODCALLTYPE GetInt(BMDDeckLinkConfigurationID Id, LONGLONG* Value) override {
    if (Id != bmdDeckLinkConfigVideoInputConnection)
      return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    *Value = Driver().Connections;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFloat(BMDDeckLinkConfigurationID, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFloat(BMDDeckLinkConfigurationID, double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetString(BMDDeckLinkConfigurationID, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetString(BMDDeckLinkConfigurationID, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE WriteConfigurationToPreferences() override { return E_NOTIMPL; }

  // Shared by input and output
  HRESULT STDMETHODCALLTYPE GetDisplayMode(BMDDisplayMode Code, IDeckLinkDisplayMode** Mode) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    // The first mode with a matching code wins. An unknown code gives a null mode and
    // E_INVALIDARG.
    for (const TMode& mode : Driver().Modes)
      if (mode.Mode.Code == uint32_t(Code)) {
        *Mode = new TDisplayMode(mode);
        return S_OK;
      }
    *Mode = nullptr;
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayModeIterator(IDeckLinkDisplayModeIterator** Iterator) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    // A scripted failure here lets tests check how mode enumeration failure is handled. The call
    // is not logged.
    if (Driver().Fails("GetDisplayModeIterator")) {
      *Iterator = nullptr;
      return E_FAIL;
    }
    *Iterator = new TDisplayModeIterator(Driver().Modes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHardwareReferenceClock(BMDTimeScale, BMDTimeValue*, BMDTimeValue*,
                                                      BMDTimeValue*) override {
    return E_NOTIMPL;
  }
  HRESULT Supports(BMDVideoConnection Connection, BMDDisplayMode Code, BMDPixelFormat Format, BMDDisplayMode* Actual,
                   BOOL* Supported) {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    *Actual = bmdModeUnknown;
    *Supported = FALSE;
    // The modes are offered on the connection configured (SDI unless told otherwise).
    const int64_t connection = Driver().Connections & 1 ? 1 : Driver().Connections & 2 ? 2 : 1;
    if (int64_t(Connection) != connection)
      return S_OK;
    // A mode is supported only for a nonzero format in its list. A request for format 0 never
    // matches the zero entries that pad the list.
    for (const TMode& mode : Driver().Modes)
      if (mode.Mode.Code == uint32_t(Code))
        for (uint32_t f : mode.Mode.Formats)
          if (f != 0 && f == uint32_t(Format)) {
            *Actual = Code;
            *Supported = TRUE;
          }
    return S_OK;
  }

  // IDeckLinkInput
  HRESULT STDMETHODCALLTYPE DoesSupportVideoMode(BMDVideoConnection Connection, BMDDisplayMode Code,
                                                 BMDPixelFormat Format, BMDVideoInputConversionMode,
                                                 BMDSupportedVideoModeFlags, BMDDisplayMode* Actual,
                                                 BOOL* Supported) override {
    return Supports(Connection, Code, Format, Actual, Supported);
  }
  HRESULT STDMETHODCALLTYPE EnableVideoInput(BMDDisplayMode Code, BMDPixelFormat Format,
                                             BMDVideoInputFlags Flags) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    // Logs code, format and flags first, then applies both the method-wide and the per-format
    // failure. VideoEnabled is set only when neither fails.
    const HRESULT hr = Driver().Call("EnableVideoInput", CodeText(uint32_t(Code)) + " " + CodeText(uint32_t(Format)) +
                                                             " " + std::to_string(Flags));
    // A format named in the failures as "EnableVideoInput:<code>" is refused too.
    if (Driver().Fails(("EnableVideoInput:" + CodeText(uint32_t(Format))).c_str()))
      return E_FAIL;
    if (hr == S_OK)
      Driver().VideoEnabled = true;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE DisableVideoInput() override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    // The flag is cleared even when the call is scripted to fail.
    Driver().VideoEnabled = false;
    return Driver().Call("DisableVideoInput");
  }
  HRESULT STDMETHODCALLTYPE GetAvailableVideoFrameCount(unsigned int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetVideoInputFrameMemoryAllocator(IDeckLinkMemoryAllocator*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnableAudioInput(BMDAudioSampleRate Rate, BMDAudioSampleType Type,
                                             unsigned int Channels) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    // Only logged; audio input keeps no state, and disabling it is neither logged nor failable.
    return Driver().Call("EnableAudioInput", std::to_string(Rate) + " " + std::to_string(Type) + " " +
                                                 std::to_string(Channels));
  }
  HRESULT STDMETHODCALLTYPE DisableAudioInput() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAvailableAudioSampleFrameCount(unsigned int*) override { return E_NOTIMPL; }
  // Start sets Started and Stop and Pause clear it, each only when the call succeeds.
  // DLSI_DeliverInput needs Started together with VideoEnabled.
  HRESULT STDMETHODCALLTYPE StartStreams() override { return SetStarted("StartStreams", true); }
  HRESULT STDMETHODCALLTYPE StopStreams() override { return SetStarted("StopStreams", false); }
  HRESULT STDMETHODCALLTYPE PauseStreams() override { return SetStarted("PauseStreams", false); }
  HRESULT STDMETHODCALLTYPE FlushStreams() override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    return Driver().Call("FlushStreams");
  }
  HRESULT STDMETHODCALLTYPE SetCallback(IDeckLinkInputCallback* Callback) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    // Clearing with nil is always stored and reported as S_OK, even when "SetCallback" is scripted
    // to fail. A non-null callback is stored only on success.
    const HRESULT hr = Driver().Call("SetCallback", Callback ? "callback" : "nil");
    if (hr == S_OK || !Callback)
      Driver().InputCallback = Callback;
    return Callback ? hr : S_OK;
  }

  // IDeckLinkOutput
  HRESULT STDMETHODCALLTYPE DoesSupportVideoMode(BMDVideoConnection Connection, BMDDisplayMode Code,
                                                 BMDPixelFormat Format, BMDVideoOutputConversionMode,
                                                 BMDSupportedVideoModeFlags, BMDDisplayMode* Actual,
                                                 BOOL* Supported) override {
    return Supports(Connection, Code, Format, Actual, Supported);
  }
  HRESULT STDMETHODCALLTYPE EnableVideoOutput(BMDDisplayMode Code, BMDVideoOutputFlags Flags) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    // Only logged; output enablement keeps no state.
    return Driver().Call("EnableVideoOutput", CodeText(uint32_t(Code)) + " " + std::to_string(Flags));
  }
  HRESULT STDMETHODCALLTYPE DisableVideoOutput() override { return Logged("DisableVideoOutput"); }
  HRESULT STDMETHODCALLTYPE SetVideoOutputFrameMemoryAllocator(IDeckLinkMemoryAllocator*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoFrame(int Width, int Height, int RowBytes, BMDPixelFormat Format,
                                             BMDFrameFlags Flags, IDeckLinkMutableVideoFrame** Frame) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    *Frame = nullptr;
    // Logged before validation. A scripted failure or any non-positive size leaves *Frame null and
    // returns E_FAIL. On success the caller owns the new frame's only reference.
    const HRESULT hr = Driver().Call("CreateVideoFrame", std::to_string(Width) + " " + std::to_string(Height) + " " +
                                                             std::to_string(RowBytes) + " " +
                                                             CodeText(uint32_t(Format)));
    if (hr != S_OK || Width <= 0 || Height <= 0 || RowBytes <= 0)
      return E_FAIL;
    *Frame = new TFrame(Width, Height, RowBytes, Format, Flags);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateAncillaryData(BMDPixelFormat, IDeckLinkVideoFrameAncillary**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DisplayVideoFrameSync(IDeckLinkVideoFrame*) override {
    // Only logged; the frame is not read.
    return Logged("DisplayVideoFrameSync");
  }
  HRESULT STDMETHODCALLTYPE ScheduleVideoFrame(IDeckLinkVideoFrame* Frame, BMDTimeValue Time, BMDTimeValue Duration,
                                               BMDTimeScale Scale) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    const HRESULT hr = Driver().Call("ScheduleVideoFrame", std::to_string(Time) + " " + std::to_string(Duration) +
                                                               " " + std::to_string(Scale));
    // A null frame is logged like any other call but refused.
    if (hr != S_OK || !Frame)
      return E_FAIL;
    // The queue keeps its own reference. It is released by DLSI_CompleteNext,
    // StopScheduledPlayback or DLSI_Uninstall, in first-in, first-out order for completions.
    Frame->AddRef();
    Driver().Scheduled.push_back(Frame);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* Callback) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    // Stored before the log call, so the callback is set even when the call is scripted to fail.
    Driver().OutputCallback = Callback;
    return Driver().Call("SetScheduledFrameCompletionCallback", Callback ? "callback" : "nil");
  }
  HRESULT STDMETHODCALLTYPE GetBufferedVideoFrameCount(unsigned int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnableAudioOutput(BMDAudioSampleRate Rate, BMDAudioSampleType Type, unsigned int Channels,
                                              BMDAudioOutputStreamType Stream) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    return Driver().Call("EnableAudioOutput", std::to_string(Rate) + " " + std::to_string(Type) + " " +
                                                  std::to_string(Channels) + " " + std::to_string(Stream));
  }
  HRESULT STDMETHODCALLTYPE DisableAudioOutput() override { return Logged("DisableAudioOutput"); }
  HRESULT STDMETHODCALLTYPE WriteAudioSamplesSync(void*, unsigned int Count, unsigned int* Written) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    *Written = Count;
    return Driver().Call("WriteAudioSamplesSync", std::to_string(Count));
  }
  HRESULT STDMETHODCALLTYPE BeginAudioPreroll() override { return Logged("BeginAudioPreroll"); }
  HRESULT STDMETHODCALLTYPE EndAudioPreroll() override { return Logged("EndAudioPreroll"); }
  HRESULT STDMETHODCALLTYPE ScheduleAudioSamples(void*, unsigned int Count, BMDTimeValue, BMDTimeScale,
                                                 unsigned int* Written) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    *Written = Count;
    return Driver().Call("ScheduleAudioSamples", std::to_string(Count));
  }
  HRESULT STDMETHODCALLTYPE GetBufferedAudioSampleFrameCount(unsigned int* Count) override {
    *Count = 480;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FlushBufferedAudioSamples() override { return Logged("FlushBufferedAudioSamples"); }
  HRESULT STDMETHODCALLTYPE SetAudioCallback(IDeckLinkAudioOutputCallback* Callback) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    Driver().AudioCallback = Callback;
    return Driver().Call("SetAudioCallback", Callback ? "callback" : "nil");
  }
  HRESULT STDMETHODCALLTYPE StartScheduledPlayback(BMDTimeValue Start, BMDTimeScale Scale, double Speed) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    // Speed is truncated for the log, so 1.0 logs as "1" and 0.5 as "0".
    return Driver().Call("StartScheduledPlayback", std::to_string(Start) + " " + std::to_string(Scale) + " " +
                                                       std::to_string(int(Speed)));
  }
  HRESULT STDMETHODCALLTYPE StopScheduledPlayback(BMDTimeValue, BMDTimeValue* Actual, BMDTimeScale) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    if (Actual)
      *Actual = 0;
    TDriver& d = Driver();
    // Drops every queued frame without calling the completion callback, so tests see no
    // completions for frames flushed by stopping.
    for (IDeckLinkVideoFrame* frame : d.Scheduled)
      frame->Release();
    d.Scheduled.clear();
    return d.Call("StopScheduledPlayback");
  }
  HRESULT STDMETHODCALLTYPE IsScheduledPlaybackRunning(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetScheduledStreamTime(BMDTimeScale, BMDTimeValue*, double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetReferenceStatus(BMDReferenceStatus*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFrameCompletionReferenceTimestamp(IDeckLinkVideoFrame*, BMDTimeScale Scale,
                                                                 BMDTimeValue* Stamp) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    *Stamp = Driver().Fails("ZeroTimestamp") ? 0 : 40 * Scale / 1000;  // 40 ms
    return Driver().Fails("GetFrameCompletionReferenceTimestamp") ? E_FAIL : S_OK;
  }

 private:
  // Log-only calls with no state of their own.
  HRESULT Logged(const char* Method) {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    return Driver().Call(Method);
  }
  // Started changes only on success, so a scripted StopStreams failure leaves streams running for
  // DLSI_StreamsRunning.
  HRESULT SetStarted(const char* Method, bool Started) {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    const HRESULT hr = Driver().Call(Method);
    if (hr == S_OK)
      Driver().Started = Started;
    return hr;
  }

  int fIndex;
};

class TIterator : public TSingleComObject<TIterator, IDeckLinkIterator, &IID_IDeckLinkIterator> {
 public:
  HRESULT STDMETHODCALLTYPE Next(IDeckLink** Device) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    // DeviceCount is read at each step, so a count changed mid-enumeration takes effect at once.
    // Each call builds a new device object the caller owns.
    if (fNext >= Driver().DeviceCount) {
      *Device = nullptr;
      return S_FALSE;
    }
    *Device = new TDevice(fNext++);
    return S_OK;
  }

 private:
  int fNext = 0;
};

// 10-bit 4:2:2 (six pixels in four little-endian words) to 8-bit 4:2:2 (U Y V Y), the top 8 bits
// of each component. Other formats are not converted.
class TConversion : public TSingleComObject<TConversion, IDeckLinkVideoConversion, &IID_IDeckLinkVideoConversion> {
 public:
  HRESULT STDMETHODCALLTYPE ConvertFrame(IDeckLinkVideoFrame* Source, IDeckLinkVideoFrame* Target) override {
    std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
    // The source format is logged before the formats and sizes are checked, so refused conversions
    // still show in the log.
    if (Driver().Call("ConvertFrame", CodeText(uint32_t(Source->GetPixelFormat()))) != S_OK ||
        Source->GetPixelFormat() != bmdFormat10BitYUV || Target->GetPixelFormat() != bmdFormat8BitYUV)
      return E_FAIL;
    const long width = Source->GetWidth(), height = Source->GetHeight();
    if (Target->GetWidth() != width || Target->GetHeight() != height)
      return E_FAIL;
    void* from = nullptr;
    void* to = nullptr;
    Source->GetBytes(&from);
    Target->GetBytes(&to);
    for (long y = 0; y < height; ++y) {
      // Each row is addressed by its own frame's RowBytes, so padded rows on either side are
      // honoured.
      const auto* words = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(from) + y * Source->GetRowBytes());
      uint8_t* out = static_cast<uint8_t*>(to) + y * Target->GetRowBytes();
      std::vector<uint8_t> components;  // the row's components in U Y V Y order
      // Each group of six pixels is four words holding three 10-bit components at bits 0, 10 and
      // 20. Shifting by 10c+2 keeps each component's top 8 bits. Width 1920 gives 320 groups, 3840
      // components, and 3840 bytes copied per row.
      for (long group = 0; group < (width + 5) / 6; ++group)
        for (int w = 0; w < 4; ++w)
          for (int c = 0; c < 3; ++c)
            components.push_back(uint8_t(words[group * 4 + w] >> (10 * c + 2) & 0xFF));
      // Only Width × 2 bytes are copied, dropping components from the last group's padding. Width
      // 7 builds 24 components but copies 14.
      std::memcpy(out, components.data(), std::size_t(width) * 2);
    }
    return S_OK;
  }
};

template <typename TObjectClass>
class TFactory : public IClassFactory {
 public:
  // The factories are globals, so no reference is added, and AddRef and Release return constants
  // without ever deleting.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Riid, void** Object) override {
    if (IsEqualIID(Riid, IID_IUnknown) || IsEqualIID(Riid, IID_IClassFactory)) {
      *Object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *Object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* Outer, REFIID Riid, void** Object) override {
    if (Outer)
      return CLASS_E_NOAGGREGATION;
    // A scripted failure under the factory's name makes creating the class fail before any object
    // exists.
    if (Driver().Fails(FailName))
      return E_FAIL;
    // The new object's initial reference is dropped after QueryInterface. Only the caller's
    // reference remains, and a failed query deletes the object.
    auto* object = new TObjectClass();
    const HRESULT hr = object->QueryInterface(Riid, Object);
    object->Release();
    return hr;
  }
  // No-op; the factories live for the whole process.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  const char* FailName;
  explicit TFactory(const char* Name) : FailName(Name) {}
};

// The names are the failure keys tests pass to DLSI_Fail to make creating the iterator or the
// conversion fail.
TFactory<TIterator> gIteratorFactory("CoCreateIterator");
TFactory<TConversion> gConversionFactory("CoCreateConversion");

TMode MakeMode(const DLSI_Mode& Mode) {
  // Copies the caller's name into an owned string and nulls the pointer, so no TMode keeps
  // pointing at the caller's memory.
  TMode mode{Mode, Mode.Name ? Mode.Name : "", Mode.Name != nullptr};
  mode.Mode.Name = nullptr;
  return mode;
}

uint32_t Code(const char (&Text)[5]) {
  // Packs four characters with the first as the highest byte, the order CodeText unpacks, so
  // CodeText(Code("Hp60")) is "Hp60".
  return uint32_t(uint8_t(Text[0])) << 24 | uint32_t(uint8_t(Text[1])) << 16 | uint32_t(uint8_t(Text[2])) << 8 |
         uint32_t(uint8_t(Text[3]));
}

}  // namespace

DLSI_API int DLSI_Install(int DeviceCount, int Detects) {
  TDriver& d = Driver();
  // Uninstalling first revokes any earlier registration and releases frames still queued from an
  // earlier run.
  DLSI_Uninstall();
  {
    std::lock_guard<std::recursive_mutex> lock(d.Lock);
    d.DeviceCount = DeviceCount;
    d.Detects = Detects != 0;
    // Resets everything a test could have scripted, including failures, log and callbacks, so each
    // install starts from the same state.
    d.Connections = 1;
    d.Failing.clear();
    d.Log.clear();
    d.InputCallback = nullptr;
    d.OutputCallback = nullptr;
    d.AudioCallback = nullptr;
    d.VideoEnabled = d.Started = false;
    const uint32_t yuv = Code("2vuy"), bgra = Code("BGRA");
    // The default modes: both 1080 modes offer 2vuy and BGRA, the 720 mode only 2vuy. The trailing
    // zeros are skipped by Supports.
    d.Modes = {MakeMode({Code("Hp60"), 1920, 1080, 1000, 60000, Code("prog"), "1080p60", {yuv, bgra, 0}}),
               MakeMode({Code("Hi60"), 1920, 1080, 1000, 30000, Code("uppr"), "1080i60", {yuv, bgra, 0}}),
               MakeMode({Code("hp59"), 1280, 720, 1001, 60000, Code("prog"), "720p59.94", {yuv, 0}})};
  }
  // Initializes COM for the calling thread; the result is not checked.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Registers both classes in-process for multiple use. A cookie obtained before a failure stays
  // in Cookies, so the next DLSI_Uninstall revokes it.
  if (FAILED(CoRegisterClassObject(CLSID_CDeckLinkIterator, &gIteratorFactory, CLSCTX_INPROC_SERVER,
                                   REGCLS_MULTIPLEUSE, &d.Cookies[0])) ||
      FAILED(CoRegisterClassObject(CLSID_CDeckLinkVideoConversion, &gConversionFactory, CLSCTX_INPROC_SERVER,
                                   REGCLS_MULTIPLEUSE, &d.Cookies[1])))
    return 0;
  return 1;
}

DLSI_API void DLSI_Uninstall(void) {
  TDriver& d = Driver();
  // Revocation happens before the lock is taken. Callbacks, log and modes are left as they are.
  for (DWORD& cookie : d.Cookies)
    if (cookie) {
      CoRevokeClassObject(cookie);
      cookie = 0;
    }
  std::lock_guard<std::recursive_mutex> lock(d.Lock);
  for (IDeckLinkVideoFrame* frame : d.Scheduled)
    frame->Release();
  d.Scheduled.clear();
}

DLSI_API void DLSI_SetModes(const DLSI_Mode* Modes, int Count) {
  std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
  // Replaces the whole list; a Count of zero or less leaves no modes. Mode objects and iterators
  // already handed out keep their copies.
  Driver().Modes.clear();
  for (int i = 0; i < Count; ++i)
    Driver().Modes.push_back(MakeMode(Modes[i]));
}

DLSI_API void DLSI_SetInputConnections(int64_t Connections) {
  std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
  Driver().Connections = Connections;
}

DLSI_API void DLSI_Fail(const char* Method) {
  std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
  // A null or empty name clears every scripted failure. Otherwise names accumulate until cleared
  // or until DLSI_Install.
  if (!Method || !*Method)
    Driver().Failing.clear();
  else
    Driver().Failing.insert(Method);
}

DLSI_API int DLSI_DeliverInput(const DLSI_Frame* Video, const int16_t* Audio, int32_t AudioFrames) {
  TDriver& d = Driver();
  std::unique_lock<std::recursive_mutex> lock(d.Lock);
  // Nothing is delivered unless a callback is set, video input is enabled and streams are started.
  // Each of these comes from the component's own calls.
  if (!d.InputCallback || !d.VideoEnabled || !d.Started)
    return 0;
  TFrame* frame = nullptr;
  if (Video) {
    // Copies RowBytes × Height bytes from Video->Bytes. A null Video delivers a null frame, and a
    // null Audio a null packet.
    frame = new TFrame(Video->Width, Video->Height, Video->RowBytes, BMDPixelFormat(Video->PixelFormat),
                       BMDFrameFlags(Video->Flags));
    std::memcpy(frame->Bytes().data(), Video->Bytes, frame->Bytes().size());
  }
  TAudioPacket* packet = Audio ? new TAudioPacket(Audio, AudioFrames) : nullptr;
  IDeckLinkInputCallback* callback = d.InputCallback;
  // The driver's thread holds the lock for the call (so stopping waits for it); this one lets go.
  lock.unlock();
  OnDriverThread([&] {
    std::lock_guard<std::recursive_mutex> held(d.Lock);
    // Checked again under the lock on the driver thread. If the component replaced or cleared its
    // callback in between, the delivery is dropped, though 1 is still returned.
    if (d.InputCallback == callback)
      callback->VideoInputFrameArrived(frame, packet);
  });
  // The driver's references are dropped after the callback returns, so a callback that keeps a
  // frame or packet must add its own reference.
  if (frame)
    frame->Release();
  if (packet)
    packet->Release();
  return 1;
}

DLSI_API int DLSI_ChangeFormat(uint32_t Events, uint32_t ModeCode, uint32_t DetectedFlags) {
  TDriver& d = Driver();
  std::unique_lock<std::recursive_mutex> lock(d.Lock);
  // Format changes need only a callback, not enabled or started streams.
  if (!d.InputCallback)
    return 0;
  IDeckLinkDisplayMode* mode = nullptr;
  for (const TMode& m : d.Modes)
    if (m.Mode.Code == ModeCode)
      mode = new TDisplayMode(m);
  // An unknown code still gets a mode carrying that code. Its size is zero, GetFrameRate fails and
  // GetName fails, so the component's handling of unlisted modes can be tested.
  if (!mode)
    mode = new TDisplayMode(MakeMode({ModeCode, 0, 0, 0, 0, 0, nullptr, {0}}));
  IDeckLinkInputCallback* callback = d.InputCallback;
  lock.unlock();
  OnDriverThread([&] {
    std::lock_guard<std::recursive_mutex> held(d.Lock);
    if (d.InputCallback == callback)
      callback->VideoInputFormatChanged(BMDVideoInputFormatChangedEvents(Events), mode,
                                      BMDDetectedVideoInputFormatFlags(DetectedFlags));
  });
  // Released after the callback returns; a callback that keeps the mode must add its own
  // reference.
  mode->Release();
  return 1;
}

DLSI_API int DLSI_CompleteNext(int32_t Result) {
  TDriver& d = Driver();
  std::unique_lock<std::recursive_mutex> lock(d.Lock);
  // Returns 0 when nothing is queued or no completion callback is set. Otherwise the oldest
  // scheduled frame is taken.
  if (d.Scheduled.empty() || !d.OutputCallback)
    return 0;
  IDeckLinkVideoFrame* frame = d.Scheduled.front();
  // The frame leaves the queue before the callback runs, even if the callback is later found
  // replaced and skipped.
  d.Scheduled.pop_front();
  IDeckLinkVideoOutputCallback* callback = d.OutputCallback;
  lock.unlock();
  OnDriverThread([&] {
    std::lock_guard<std::recursive_mutex> held(d.Lock);
    if (d.OutputCallback == callback)
      callback->ScheduledFrameCompleted(frame, BMDOutputFrameCompletionResult(Result));
  });
  // Drops the reference the queue took in ScheduleVideoFrame.
  frame->Release();
  return 1;
}

DLSI_API int DLSI_StreamsRunning(void) {
  std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
  // Running means both enabled video input and started streams.
  return Driver().VideoEnabled && Driver().Started ? 1 : 0;
}

DLSI_API int DLSI_CallLog(char* Buffer, int32_t Size) {
  std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
  const std::string& log = Driver().Log;
  if (Buffer && Size > 0) {
    // Copies at most Size − 1 bytes plus a terminator. With a 10-character log and Size 4, "abc"
    // and a NUL are written.
    const std::size_t n = std::min<std::size_t>(log.size(), std::size_t(Size - 1));
    std::memcpy(Buffer, log.data(), n);
    Buffer[n] = 0;
  }
  // Returns the full length whatever was copied. A caller can pass a null buffer for the length,
  // then call again with length + 1.
  return int(log.size());
}

DLSI_API void DLSI_ClearCallLog(void) {
  // Clears only the log; scripted failures and state are kept.
  std::lock_guard<std::recursive_mutex> lock(Driver().Lock);
  Driver().Log.clear();
}
