/*
 * Builds and drives one DirectShow capture graph per activation. The device whose friendly name
 * matches is bound and joined through a sample grabber fixed to RGB32 to a null renderer, and the
 * picture size is read back from the connected media type. The grabber calls back on DirectShow's
 * streaming thread with each buffer, which ImageArrived copies under fImageLock;
 * CurrentImageToStream reads that copy under the same lock and wraps it as a bitmap file. Run,
 * Stop and the property dialogs do nothing until SetActive(true) has built a graph, and
 * deactivation destroys the graph.
 */
#include "WCamera.h"

#include <dshow.h>
#include <olectl.h>
#include <qedit.h>
#include <wrl/client.h>

#include <cstring>

using Microsoft::WRL::ComPtr;

namespace {

// DirectShow's sample grabber and null renderer (qedit); their class identifiers are not in the
// platform headers here.
const CLSID kClsidSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kClsidNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Upper bound for each side, which keeps Width*Height*4 within 16384*16384*4 bytes.
constexpr int kMaxSide = 16384;

// Frees the format block and releases the optional IUnknown, then zeroes both so a second call
// does nothing.
void FreeMediaType(AM_MEDIA_TYPE& Type) {
  if (Type.cbFormat && Type.pbFormat)
    CoTaskMemFree(Type.pbFormat);
  Type.pbFormat = nullptr;
  Type.cbFormat = 0;
  if (Type.pUnk)
    Type.pUnk->Release();
  Type.pUnk = nullptr;
}

// An empty string when the property bag cannot be bound or the value is not a non-null BSTR, so
// unnamed devices all share the empty name.
std::u16string FriendlyName(IMoniker* Moniker) {
  ComPtr<IPropertyBag> bag;
  if (FAILED(Moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, &bag)))
    return {};
  VARIANT name;
  VariantInit(&name);
  std::u16string text;
  if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR && name.bstrVal)
    text = reinterpret_cast<const char16_t*>(name.bstrVal);
  VariantClear(&name);
  return text;
}

// Calls Visit with each video-input device's moniker until it answers True.
template <class TVisit>
void ForEachDevice(TVisit Visit) {
  ComPtr<ICreateDevEnum> devices;
  ComPtr<IEnumMoniker> list;
  // CreateClassEnumerator returns S_FALSE with no enumerator when the category is empty, so
  // anything but S_OK ends the walk.
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &devices)) ||
      devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &list, 0) != S_OK || !list)
    return;
  ComPtr<IMoniker> moniker;
  // ReleaseAndGetAddressOf drops the previous moniker before each Next, so a Visit that keeps one
  // must take its own reference, as SetActive does by assigning it to a ComPtr.
  while (list->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK)
    if (Visit(moniker.Get()))
      return;
}

ComPtr<IPin> FirstPin(IBaseFilter* Filter, PIN_DIRECTION Direction) {
  ComPtr<IEnumPins> pins;
  ComPtr<IPin> pin;
  if (FAILED(Filter->EnumPins(&pins)))
    return nullptr;
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION dir;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == Direction)
      return pin;
  }
  return nullptr;
}

// Shows the object's pages in a modal frame; False when it has none or the frame fails. The
// identifier array from GetPages is freed with CoTaskMemFree after the frame closes.
bool ShowPages(IUnknown* Object, HWND Owner) {
  ComPtr<ISpecifyPropertyPages> pages;
  if (!Object || FAILED(Object->QueryInterface(IID_ISpecifyPropertyPages, &pages)))
    return false;
  CAUUID ids{};
  if (FAILED(pages->GetPages(&ids)))
    return false;
  IUnknown* objects[] = {Object};
  const HRESULT hr = OleCreatePropertyFrame(Owner, 0, 0, nullptr, 1, objects, ids.cElems, ids.pElems, 0, 0, nullptr);
  CoTaskMemFree(ids.pElems);
  return SUCCEEDED(hr);
}

}  // namespace

// The grabber's callback: every buffer goes to the camera.
class TGrabberCallback : public ISampleGrabberCB {
 public:
  // The count starts at 1 for the creator; Build hands that reference to a ComPtr with Attach.
  explicit TGrabberCallback(std::function<void(const std::uint8_t*, long)> Sink) : fSink(std::move(Sink)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
      *object = static_cast<ISampleGrabberCB*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++fRefs; }
  // The destructor is private, so deletion happens only here, when the last reference goes.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --fRefs;
    if (!left)
      delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override { return S_OK; }
  // Null or empty buffers are not passed on. SetCallback is given 1, which selects this method
  // rather than SampleCB.
  HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE* Buffer, long Length) override {
    if (Buffer && Length > 0)
      fSink(Buffer, Length);
    return S_OK;
  }

 private:
  virtual ~TGrabberCallback() = default;
  std::atomic<ULONG> fRefs{1};
  std::function<void(const std::uint8_t*, long)> fSink;
};

// The filter graph of one activation: device -> sample grabber (RGB32) -> null renderer.
class TWCamera::TGraph {
 public:
  ComPtr<IGraphBuilder> Graph;
  ComPtr<IMediaControl> Control;
  ComPtr<IBaseFilter> Source, GrabberFilter, Null;
  ComPtr<ISampleGrabber> Grabber;
  ComPtr<IPin> CapturePin;
  int Width = 0, Height = 0;

  // Stops the graph first, then detaches the callback so the grabber releases it and no more
  // buffers reach the camera; the ComPtr members are released after this body.
  ~TGraph() {
    if (Control)
      Control->Stop();
    if (Grabber)
      Grabber->SetCallback(nullptr, 1);
  }

  // Returns False at the first failing step, and what was made is released with the members.
  // Success also requires a readable size.
  bool Build(IMoniker* Device, TWCamera& Camera) {
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &Graph)) ||
        FAILED(Graph.As(&Control)) || FAILED(Device->BindToObject(nullptr, nullptr, IID_IBaseFilter, &Source)) ||
        FAILED(Graph->AddFilter(Source.Get(), L"Camera")))
      return false;
    if (FAILED(CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                &GrabberFilter)) ||
        FAILED(GrabberFilter.As(&Grabber)) ||
        FAILED(CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &Null)))
      return false;
    // Only the major type and subtype are set, so any RGB32 video format the device offers can
    // connect.
    AM_MEDIA_TYPE want{};
    want.majortype = MEDIATYPE_Video;
    want.subtype = MEDIASUBTYPE_RGB32;
    // No buffered copy and no one-shot stop: every sample goes to the callback and the graph keeps
    // running.
    if (FAILED(Grabber->SetMediaType(&want)) || FAILED(Grabber->SetBufferSamples(FALSE)) ||
        FAILED(Grabber->SetOneShot(FALSE)))
      return false;
    ComPtr<ISampleGrabberCB> callback;
    // Camera is held by reference; this graph is owned by that camera and detaches the callback in
    // its destructor.
    callback.Attach(new TGrabberCallback([&Camera](const std::uint8_t* Data, long Size) { Camera.ImageArrived(Data, Size); }));
    if (FAILED(Grabber->SetCallback(callback.Get(), 1)))
      return false;
    if (FAILED(Graph->AddFilter(GrabberFilter.Get(), L"Grabber")) || FAILED(Graph->AddFilter(Null.Get(), L"Null")))
      return false;
    CapturePin = FirstPin(Source.Get(), PINDIR_OUTPUT);
    const ComPtr<IPin> grabberIn = FirstPin(GrabberFilter.Get(), PINDIR_INPUT);
    const ComPtr<IPin> grabberOut = FirstPin(GrabberFilter.Get(), PINDIR_OUTPUT);
    const ComPtr<IPin> nullIn = FirstPin(Null.Get(), PINDIR_INPUT);
    if (!CapturePin || !grabberIn || !grabberOut || !nullIn || FAILED(Graph->Connect(CapturePin.Get(), grabberIn.Get())) ||
        FAILED(Graph->Connect(grabberOut.Get(), nullIn.Get())))
      return false;
    AM_MEDIA_TYPE got{};
    if (FAILED(Grabber->GetConnectedMediaType(&got)))
      return false;
    bool sized = false;
    // Only a VIDEOINFOHEADER block that is large enough is read; any other format type leaves
    // sized False and fails the build.
    if (got.formattype == FORMAT_VideoInfo && got.pbFormat && got.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const BITMAPINFOHEADER& h = reinterpret_cast<const VIDEOINFOHEADER*>(got.pbFormat)->bmiHeader;
      Width = h.biWidth;
      // A negative height marks a top-down picture and only its magnitude is kept, so -480 becomes
      // 480.
      Height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
      sized = Width > 0 && Height > 0 && Width <= kMaxSide && Height <= kMaxSide;
    }
    FreeMediaType(got);
    return sized;
  }
};

TWCamera::TWCamera() {
  // S_OK and S_FALSE both need a matching CoUninitialize; other results, such as a thread already
  // in another apartment model, do not.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  fComInitialized = hr == S_OK || hr == S_FALSE;
}

TWCamera::~TWCamera() {
  SetActive(false);
  if (fComInitialized)
    CoUninitialize();
}

std::vector<std::u16string> TWCamera::DeviceNames() {
  std::vector<std::u16string> names;
  // Every device adds its name, empty ones included; returning false keeps the walk going.
  ForEachDevice([&](IMoniker* Moniker) {
    names.push_back(FriendlyName(Moniker));
    return false;
  });
  return names;
}

void TWCamera::SetActive(bool Value) {
  if (!Value) {
    fGraph.reset();
    fState = csInactive;
    return;
  }
  if (Active())
    return;
  ComPtr<IMoniker> device;
  // The first device whose name equals fDeviceName wins; later devices of the same name are never
  // tried.
  ForEachDevice([&](IMoniker* Moniker) {
    if (FriendlyName(Moniker) != fDeviceName)
      return false;
    device = Moniker;
    return true;
  });
  if (!device)
    return;
  auto graph = std::make_unique<TGraph>();
  // A failed build is released with the local pointer, and fState stays csInactive.
  if (!graph->Build(device.Get(), *this))
    return;
  {
    // Size and picture change under the lock ImageArrived holds, so a callback never pairs a new
    // size with an old buffer.
    std::lock_guard<std::mutex> hold(fImageLock);
    fImage.clear();
    fImageW = graph->Width;
    fImageH = graph->Height;
  }
  fGraph = std::move(graph);
  fState = csStopped;
}

bool TWCamera::Run() {
  if (!fGraph || FAILED(fGraph->Control->Run()))
    return false;
  fState = csRunning;
  return true;
}

bool TWCamera::Stop() {
  if (!fGraph)
    return false;
  // Marked first: pictures still under way are no longer announced as running.
  fState = csStopped;
  return SUCCEEDED(fGraph->Control->Stop());
}

bool TWCamera::ShowPropertyDialog(HWND Owner) { return fGraph && ShowPages(fGraph->Source.Get(), Owner); }

bool TWCamera::ShowStreamPropertyDialog(HWND Owner) { return fGraph && ShowPages(fGraph->CapturePin.Get(), Owner); }

// Keeps exactly Width*Height*4 bytes: a shorter buffer is dropped and a longer one is truncated.
// For 640x480 that is 1228800 bytes.
void TWCamera::ImageArrived(const std::uint8_t* Data, long Size) {
  {
    std::lock_guard<std::mutex> hold(fImageLock);
    const std::size_t bytes = std::size_t(fImageW) * std::size_t(fImageH) * 4;
    if (bytes == 0 || std::size_t(Size) < bytes)
      return;
    fImage.assign(Data, Data + bytes);
  }
  // Called after the lock is released, because the handler reads the picture through
  // CurrentImageToStream, which takes the same non-recursive mutex.
  if (OnImageAvailable)
    OnImageAvailable(this);
}

bool TWCamera::CurrentImageToStream(TStream* Stream) {
  std::lock_guard<std::mutex> hold(fImageLock);
  if (!Stream || fImage.empty())
    return false;
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = fImageW;
  info.biHeight = fImageH;  // bottom-up, as the grabber hands rows over
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  info.biSizeImage = DWORD(fImage.size());
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  // 54 bytes of headers: the 14-byte file header plus the 40-byte info header. For 640x480, bfSize
  // is 54 + 1228800 = 1228854.
  file.bfOffBits = DWORD(14 + sizeof(info));
  file.bfSize = DWORD(file.bfOffBits + fImage.size());
  // The header's packed 14 bytes, field by field.
  std::uint8_t head[14];
  std::memcpy(head, &file.bfType, 2);
  std::memcpy(head + 2, &file.bfSize, 4);
  std::memset(head + 6, 0, 4);
  std::memcpy(head + 10, &file.bfOffBits, 4);
  // A captured picture has no transparency: every pixel opaque.
  std::vector<std::uint8_t> pixels(fImage);
  for (std::size_t i = 3; i < pixels.size(); i += 4)
    pixels[i] = 0xFF;
  Stream->WriteBuffer(head, sizeof(head));
  Stream->WriteBuffer(&info, sizeof(info));
  Stream->WriteBuffer(pixels.data(), pixels.size());
  return true;
}
