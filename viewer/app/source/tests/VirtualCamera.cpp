/*
 * A DirectShow capture device made inside the test process, so a webcam source can open a camera
 * by name without hardware. The constructor registers a class factory for a per-camera CLSID and
 * lists the filter in the video input device category. When a graph asks for that class, the
 * factory makes a TCameraFilter and records it in the shared TMade, which is how Deliver later
 * reaches the filter. The filter's one output pin connects itself to the receiver's input and
 * settles an allocator. Send then fills a sample with one colour and a counter pixel and passes it
 * downstream, but only while Run has left the filter running.
 */
#include "VirtualCamera.h"

#include <dshow.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The test filter's classes, registered for the process only: one per camera, this one's first
// field counted up for each camera made after the first.
const CLSID kClsidVirtualCamera = {0x5B0E7C1A, 0x8C4F, 0x4E0D, {0x9A, 0x61, 0x2F, 0x3D, 0x7E, 0x10, 0xC4, 0x42}};
// Atomic, so cameras made on different threads each take a distinct count and so a distinct class.
std::atomic<unsigned long> gCamerasMade{0};
// Serves as the pin's Id from QueryId, its display name in QueryPinInfo, and the only name FindPin
// accepts.
const wchar_t kPinName[] = L"Capture";

// The one picture format of the pin: kWidth x kHeight, 32-bit RGB, bottom-up.
void MakeMediaType(AM_MEDIA_TYPE& Type) {
  // Zeroing first leaves pUnk null. pbFormat is allocated with CoTaskMemAlloc, so whoever receives
  // the type frees it with CoTaskMemFree, as Connect does.
  Type = AM_MEDIA_TYPE{};
  Type.majortype = MEDIATYPE_Video;
  Type.subtype = MEDIASUBTYPE_RGB32;
  Type.bFixedSizeSamples = TRUE;
  // The same byte count as cbBuffer in Connect and kBytes in Send: one full picture per sample.
  Type.lSampleSize = TVirtualCamera::kWidth * TVirtualCamera::kHeight * 4;
  Type.formattype = FORMAT_VideoInfo;
  Type.cbFormat = sizeof(VIDEOINFOHEADER);
  auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  *info = VIDEOINFOHEADER{};
  // In 100 ns units, 333333 is about 33.3 ms, or 30 frames a second.
  info->AvgTimePerFrame = 333333;
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = TVirtualCamera::kWidth;
  // A positive height means rows are stored bottom-up, which is why Send puts its counter in the
  // last row in memory.
  info->bmiHeader.biHeight = TVirtualCamera::kHeight;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 32;
  info->bmiHeader.biCompression = BI_RGB;
  info->bmiHeader.biSizeImage = DWORD(Type.lSampleSize);
  Type.pbFormat = reinterpret_cast<BYTE*>(info);
}

// Only the major type, subtype, format type and width are compared. A type that differs only in
// height or frame rate still passes, and a null type is refused.
bool Acceptable(const AM_MEDIA_TYPE* Type) {
  return Type && Type->majortype == MEDIATYPE_Video && Type->subtype == MEDIASUBTYPE_RGB32 &&
         Type->formattype == FORMAT_VideoInfo && Type->cbFormat >= sizeof(VIDEOINFOHEADER) && Type->pbFormat &&
         reinterpret_cast<const VIDEOINFOHEADER*>(Type->pbFormat)->bmiHeader.biWidth == TVirtualCamera::kWidth;
}

// The base of the small COM objects here: one reference count.
template <class... TInterfaces>
class TComObject : public TInterfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++fRefs; }
  // The count is taken from the decrement itself, because after delete this the field no longer
  // exists.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --fRefs;
    if (!left)
      delete this;
    return left;
  }

 protected:
  // Protected, so these objects are destroyed only by the last Release.
  virtual ~TComObject() = default;

 private:
  // Starts at one: creators either take this reference with Attach or hand it straight to the
  // caller, as EnumPins, Clone and EnumMediaTypes do.
  std::atomic<ULONG> fRefs{1};
};

class TCameraFilter;

// The filter's only pin, an output that starts connections itself. fLock guards the three
// connection pointers, which Connect sets together and Disconnect clears together.
class TCameraPin : public TComObject<IPin> {
 public:
  explicit TCameraPin(TCameraFilter* Filter) : fFilter(Filter) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IPin) {
      *object = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Connect(IPin* Receiver, const AM_MEDIA_TYPE* Type) override;
  // An output pin is never the one connected to, so an offered connection is refused.
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  // S_FALSE when there is no peer; otherwise all three pointers are dropped at once.
  HRESULT STDMETHODCALLTYPE Disconnect() override {
    std::lock_guard<std::mutex> hold(fLock);
    if (!fPeer)
      return S_FALSE;
    fPeer.Reset();
    fInput.Reset();
    fAllocator.Reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** Pin) override {
    std::lock_guard<std::mutex> hold(fLock);
    *Pin = fPeer.Get();
    if (!*Pin)
      return VFW_E_NOT_CONNECTED;
    (*Pin)->AddRef();
    return S_OK;
  }
  // The pin has one format, so the connection's type is rebuilt rather than stored; the caller
  // frees its pbFormat.
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* Type) override {
    std::lock_guard<std::mutex> hold(fLock);
    if (!fPeer) {
      *Type = AM_MEDIA_TYPE{};
      return VFW_E_NOT_CONNECTED;
    }
    MakeMediaType(*Type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* Info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* Direction) override {
    *Direction = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override {
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kPinName)));
    std::memcpy(*Id, kPinName, sizeof(kPinName));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* Type) override {
    return Acceptable(Type) ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** Types) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  // Streaming calls like this one belong to input pins, so an output pin answers E_UNEXPECTED.
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // The connection's allocator and the receiver's input, for one send.
  bool Downstream(ComPtr<IMemAllocator>& Allocator, ComPtr<IMemInputPin>& Input) {
    // The pointers are copied under the lock, so a send or state change holds its own references
    // even if Disconnect runs meanwhile. Returns false when not connected.
    std::lock_guard<std::mutex> hold(fLock);
    Allocator = fAllocator;
    Input = fInput;
    return Allocator && Input;
  }

 private:
  // Not counted: the filter already holds the pin through fPin, so a counted reference back would
  // keep both alive.
  TCameraFilter* fFilter;  // the owner, which outlives its pin's use
  std::mutex fLock;
  ComPtr<IPin> fPeer;
  ComPtr<IMemInputPin> fInput;
  ComPtr<IMemAllocator> fAllocator;
};

// An enumerator over one item, which Make hands out (with its reference) at each fetch.
template <class TEnumInterface, class TItem>
class TOneItem : public TComObject<TEnumInterface> {
 public:
  // Position 0 is before the item and 1 is after it; Clone passes the current position on.
  explicit TOneItem(std::function<TItem()> Make, ULONG Position = 0) : fMake(std::move(Make)), fPosition(Position) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == __uuidof(TEnumInterface)) {
      *object = static_cast<TEnumInterface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Hands out at most one item. Next(2, ...) from the start fetches 1 and returns S_FALSE because
  // 1 != 2; any call after that fetches 0. Next(0, ...) returns S_OK.
  HRESULT STDMETHODCALLTYPE Next(ULONG Count, TItem* Items, ULONG* Fetched) override {
    ULONG n = 0;
    if (Count > 0 && fPosition == 0) {
      Items[0] = fMake();
      fPosition = n = 1;
    }
    if (Fetched)
      *Fetched = n;
    return n == Count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG Count) override {
    fPosition += Count;
    // From 0, Skip(1) gives S_OK, but Skip(2) goes past the one item and gives S_FALSE.
    return fPosition <= 1 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    fPosition = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(TEnumInterface** Copy) override {
    *Copy = new TOneItem(fMake, fPosition);
    return S_OK;
  }

 private:
  std::function<TItem()> fMake;
  ULONG fPosition;
};

// fLock guards the state, clock, graph and name; the pin has its own lock.
class TCameraFilter : public TComObject<IBaseFilter> {
 public:
  // Attach takes the new pin's initial reference without adding a second one.
  explicit TCameraFilter(const CLSID& Class) : fClass(Class) { fPin.Attach(new TCameraPin(this)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // IPersist and IMediaFilter are bases of IBaseFilter, so one cast answers all four.
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
      *object = static_cast<IBaseFilter*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* Id) override {
    *Id = fClass;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    ComPtr<IMemAllocator> allocator;
    ComPtr<IMemInputPin> input;
    {
      // The state changes under the filter's lock, and the decommit happens after that lock is
      // released. The filter's and pin's locks are never held together, and later GetBuffer calls
      // fail, so Send stops.
      std::lock_guard<std::mutex> hold(fLock);
      fState = State_Stopped;
    }
    if (fPin->Downstream(allocator, input))
      allocator->Decommit();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override { return Start(State_Paused); }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return Start(State_Running); }
  // A live source sends nothing while paused: the graph must not wait for a first picture then.
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* State) override {
    std::lock_guard<std::mutex> hold(fLock);
    *State = fState;
    return fState == State_Paused ? VFW_S_CANT_CUE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* Clock) override {
    std::lock_guard<std::mutex> hold(fLock);
    fClock = Clock;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** Clock) override {
    std::lock_guard<std::mutex> hold(fLock);
    *Clock = fClock.Get();
    if (*Clock)
      (*Clock)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** Pins) override {
    // The lambda keeps its own counted copy of the pin for as long as the enumerator lives; each
    // fetch adds a reference for the caller.
    ComPtr<TCameraPin> pin = fPin;
    *Pins = new TOneItem<IEnumPins, IPin*>([pin]() -> IPin* {
      pin->AddRef();
      return pin.Get();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** Pin) override {
    // A null Id or any name but kPinName is not found.
    if (!Id || wcscmp(Id, kPinName) != 0) {
      *Pin = nullptr;
      return VFW_E_NOT_FOUND;
    }
    *Pin = fPin.Get();
    (*Pin)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* Info) override {
    std::lock_guard<std::mutex> hold(fLock);
    *Info = FILTER_INFO{};
    // The struct is zeroed first and at most MAX_FILTER_NAME - 1 characters are copied, so the
    // name always ends in a zero.
    wcsncpy(Info->achName, fName.c_str(), MAX_FILTER_NAME - 1);
    Info->pGraph = fGraph;  // not owned: the graph holds the filter
    if (Info->pGraph)
      Info->pGraph->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* Graph, LPCWSTR Name) override {
    std::lock_guard<std::mutex> hold(fLock);
    fGraph = Graph;
    fName = Name ? Name : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // One picture of Color with Number in the first pixel of its top row.
  bool Send(std::uint32_t Color, std::uint32_t Number) {
    {
      std::lock_guard<std::mutex> hold(fLock);
      if (fState != State_Running)
        return false;
    }
    ComPtr<IMemAllocator> allocator;
    ComPtr<IMemInputPin> input;
    ComPtr<IMediaSample> sample;
    BYTE* data = nullptr;
    constexpr long kBytes = TVirtualCamera::kWidth * TVirtualCamera::kHeight * 4;
    if (!fPin->Downstream(allocator, input) || FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, 0)) ||
        FAILED(sample->GetPointer(&data)) || sample->GetSize() < kBytes)
      return false;
    auto* pixels = reinterpret_cast<std::uint32_t*>(data);
    // The top byte is forced to 0xFF whatever Color holds in it.
    std::fill(pixels, pixels + kBytes / 4, 0xFF000000u | Color);
    pixels[(TVirtualCamera::kHeight - 1) * TVirtualCamera::kWidth] = 0xFF000000u | Number;  // rows bottom-up
    sample->SetActualDataLength(kBytes);
    sample->SetSyncPoint(TRUE);
    // The samples carry no time stamps.
    sample->SetTime(nullptr, nullptr);
    return SUCCEEDED(input->Receive(sample.Get()));
  }

 private:
  // Commits before publishing the new state, so once Send sees State_Running the allocator can
  // already hand out buffers. Pause followed by Run commits twice.
  HRESULT Start(FILTER_STATE State) {
    ComPtr<IMemAllocator> allocator;
    ComPtr<IMemInputPin> input;
    if (fPin->Downstream(allocator, input))
      allocator->Commit();
    std::lock_guard<std::mutex> hold(fLock);
    fState = State;
    return S_OK;
  }

  const CLSID fClass;
  ComPtr<TCameraPin> fPin;
  std::mutex fLock;
  FILTER_STATE fState = State_Stopped;
  ComPtr<IReferenceClock> fClock;
  IFilterGraph* fGraph = nullptr;
  std::wstring fName;
};

// Checks run before anything is stored. Once the receiver has accepted the connection, any later
// failure calls its Disconnect so it is not left half connected. The three pointers are stored
// only on success.
HRESULT TCameraPin::Connect(IPin* Receiver, const AM_MEDIA_TYPE* Type) {
  if (!Receiver)
    return E_POINTER;
  // A null type or one with GUID_NULL as major type asks for any type; only a specified type is
  // checked.
  if (Type && Type->majortype != GUID_NULL && !Acceptable(Type))
    return VFW_E_TYPE_NOT_ACCEPTED;
  {
    std::lock_guard<std::mutex> hold(fLock);
    if (fPeer)
      return VFW_E_ALREADY_CONNECTED;
  }
  AM_MEDIA_TYPE ours;
  MakeMediaType(ours);
  HRESULT hr = Receiver->ReceiveConnection(this, &ours);
  // MakeMediaType allocated this format block, so it is freed once the receiver has seen the type.
  CoTaskMemFree(ours.pbFormat);
  if (FAILED(hr))
    return hr;
  ComPtr<IMemInputPin> input;
  ComPtr<IMemAllocator> allocator;
  if (FAILED(hr = Receiver->QueryInterface(IID_IMemInputPin, &input))) {
    Receiver->Disconnect();
    return hr;
  }
  // CoCreateInstance runs only when the receiver offers no allocator of its own.
  if (FAILED(input->GetAllocator(&allocator)) &&
      FAILED(hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, &allocator))) {
    Receiver->Disconnect();
    return hr;
  }
  // Two buffers of one picture each, alignment 1 and no prefix. The granted values in got are not
  // checked here; Send checks each sample's size instead.
  ALLOCATOR_PROPERTIES want{2, TVirtualCamera::kWidth * TVirtualCamera::kHeight * 4, 1, 0}, got{};
  if (FAILED(hr = allocator->SetProperties(&want, &got)) || FAILED(hr = input->NotifyAllocator(allocator.Get(), FALSE))) {
    Receiver->Disconnect();
    return hr;
  }
  std::lock_guard<std::mutex> hold(fLock);
  fPeer = Receiver;
  fInput = input;
  fAllocator = allocator;
  return S_OK;
}

HRESULT TCameraPin::QueryPinInfo(PIN_INFO* Info) {
  *Info = PIN_INFO{};
  // PIN_INFO hands its filter to the caller with a reference of its own.
  Info->pFilter = fFilter;
  Info->pFilter->AddRef();
  Info->dir = PINDIR_OUTPUT;
  wcsncpy(Info->achName, kPinName, MAX_PIN_NAME - 1);
  return S_OK;
}

HRESULT TCameraPin::EnumMediaTypes(IEnumMediaTypes** Types) {
  *Types = new TOneItem<IEnumMediaTypes, AM_MEDIA_TYPE*>([] {
    // Each fetch allocates a fresh type and format block, which the caller frees.
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    MakeMediaType(*type);
    return type;
  });
  return S_OK;
}

}  // namespace

// What a camera's class made last: the filter in the graph that opened the camera.
struct TVirtualCamera::TMade {
  std::mutex Lock;
  // Replaced at each CreateInstance, so Deliver reaches the filter of the latest graph; the
  // factory and the camera share it through the shared_ptr.
  ComPtr<TCameraFilter> Filter;
};

namespace {

// Shared by every camera in the process. Send receives ++gDelivered, so numbers start at 1.
std::atomic<int> gDelivered{0};

class TFactory : public TComObject<IClassFactory> {
 public:
  TFactory(const CLSID& Class, std::shared_ptr<TVirtualCamera::TMade> Made) : fClass(Class), fMade(std::move(Made)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Aggregation is refused. The filter is recorded before QueryInterface, so it stays recorded
  // even if the interface is refused; the local pointer's reference ends at return.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* Outer, REFIID riid, void** object) override {
    *object = nullptr;
    if (Outer)
      return CLASS_E_NOAGGREGATION;
    ComPtr<TCameraFilter> filter;
    filter.Attach(new TCameraFilter(fClass));
    {
      std::lock_guard<std::mutex> hold(fMade->Lock);
      fMade->Filter = filter;
    }
    return filter->QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  const CLSID fClass;
  std::shared_ptr<TVirtualCamera::TMade> fMade;
};

}  // namespace

TVirtualCamera::TVirtualCamera(const std::u16string& Name)
    : fName(Name), fClass(kClsidVirtualCamera), fMade(std::make_shared<TMade>()) {
  fClass.Data1 += gCamerasMade++;
  ComPtr<IClassFactory> factory;
  factory.Attach(new TFactory(fClass, fMade));
  // On a failure here, fRegistered stays false, so the destructor does not try to unregister a
  // filter that was never listed.
  if (FAILED(CoRegisterClassObject(fClass, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &fCookie)))
    return;
  ComPtr<IFilterMapper2> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, &mapper)))
    return;
  REGPINTYPES type{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
  REGFILTERPINS2 pin{};
  pin.dwFlags = 0;
  pin.cInstances = 1;
  pin.nMediaTypes = 1;
  pin.lpMediaType = &type;
  pin.clsPinCategory = &PIN_CATEGORY_CAPTURE;
  REGFILTER2 filter{};
  filter.dwVersion = 2;
  // With MERIT_DO_NOT_USE, automatic graph building never picks the filter; it is reached only by
  // enumerating the video input category.
  filter.dwMerit = MERIT_DO_NOT_USE;
  filter.cPins2 = 1;
  filter.rgPins2 = &pin;
  // Each char16_t is copied unit by unit; on Windows wchar_t is 16-bit too, so the name is
  // unchanged.
  const std::wstring name(Name.begin(), Name.end());
  fRegistered = SUCCEEDED(
      mapper->RegisterFilter(fClass, name.c_str(), nullptr, &CLSID_VideoInputDeviceCategory, name.c_str(), &filter));
}

// Undoes the constructor's steps: removes the category entry, revokes the factory, then drops the
// last recorded filter.
TVirtualCamera::~TVirtualCamera() {
  ComPtr<IFilterMapper2> mapper;
  if (fRegistered &&
      SUCCEEDED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, &mapper))) {
    const std::wstring name(fName.begin(), fName.end());
    mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, name.c_str(), fClass);
  }
  if (fCookie)
    CoRevokeClassObject(fCookie);
  std::lock_guard<std::mutex> hold(fMade->Lock);
  fMade->Filter.Reset();
}

// Returns false if no graph has made a filter yet. Otherwise it sends Count pictures and stops at
// the first failed send; a Count of 0 or less returns true without sending.
bool TVirtualCamera::Deliver(int Count, std::uint32_t Color) {
  ComPtr<TCameraFilter> filter;
  {
    std::lock_guard<std::mutex> hold(fMade->Lock);
    filter = fMade->Filter;
  }
  if (!filter)
    return false;
  bool ok = true;
  // From a thread of its own, as a device's streaming thread would.
  std::thread streaming([&] {
    for (int i = 0; i < Count && ok; ++i)
      ok = filter->Send(Color, std::uint32_t(++gDelivered));
  });
  // Joined before returning, so the reference-captured ok and filter outlive the thread.
  streaming.join();
  return ok;
}

// Counts numbers taken across all cameras. The increment happens before Send runs, so a send that
// fails still uses a number.
int TVirtualCamera::Delivered() const { return gDelivered; }
