/*
 * Copies one monitor into a texture on a DX11 engine's device through DXGI desktop duplication.
 * Initialize first tries the caller's engine: Duplicate takes the capturer's lock and the engine's
 * lock, and DuplicateLocked goes from adapter to output to IDXGIOutput1 to a duplication and a
 * capture texture of the mode's size. If that fails it may retry on a private engine made on the
 * main form. CaptureScreen then takes frames under both locks, copying through CopyDesktop, and
 * sets the fDeviceLost and fNeedRestore flags that the owner reads. The duplication call itself
 * goes through a process-wide replaceable function guarded by a mutex, so tests can fake it.
 */
#include "DXGICapture.h"

#include "Fnc.h"

#include <mutex>

using Microsoft::WRL::ComPtr;

namespace {

// Guards gDuplicateOutput alone; when that function is empty, the platform call is used.
std::mutex gDuplicateOutputLock;
TDXGIScreenCapturer::TDuplicateOutputFunc gDuplicateOutput;

// The function is copied under the lock and called outside it, so a slow duplication never holds
// up SetDuplicateOutputFunc on another thread.
HRESULT DuplicateOutput(IDXGIOutput1* Output, ID3D11Device* Device, IDXGIOutputDuplication** Duplication) {
  TDXGIScreenCapturer::TDuplicateOutputFunc func;
  {
    std::lock_guard<std::mutex> hold(gDuplicateOutputLock);
    func = gDuplicateOutput;
  }
  return func ? func(Output, Device, Duplication) : Output->DuplicateOutput(Device, Duplication);
}

// The adapter's description up to its first zero character.
std::string AdapterText(const DXGI_ADAPTER_DESC& Desc) {
  std::u16string text;
  // Description is a fixed WCHAR array; without a zero, all of it is taken.
  for (WCHAR c : Desc.Description) {
    if (c == 0)
      break;
    text.push_back(char16_t(c));
  }
  return Utf16ToUtf8(text);
}

}  // namespace

void TDXGIScreenCapturer::SetDuplicateOutputFunc(TDuplicateOutputFunc Func) {
  std::lock_guard<std::mutex> hold(gDuplicateOutputLock);
  gDuplicateOutput = std::move(Func);
}

// Only the private engine is locked here. The duplication and the texture on its device are
// released while that lock is held, so its users never see them half gone.
TDXGIScreenCapturer::~TDXGIScreenCapturer() {
  {
    TVelLockGuard self(*this);
    if (fDelDX11_0)
      fDelDX11_0->Lock();
    fDXGIDeskDupl.Reset();
    fCaptureTarget.reset();
    if (fDelDX11_0)
      fDelDX11_0->UnLock();
  }
  // The private engine goes last, with no lock of its own held.
  fDelDX11_0.reset();
}

void TDXGIScreenCapturer::Log(const std::string& Message) {
  if (OnLog)
    OnLog("DXGIScreenCapturer : " + Message);
}

bool TDXGIScreenCapturer::Initialize(TDelDX11* _DelDX11, unsigned Output, bool NotSupportThenRetryToDevice0) {
  // Cleared first, so any failed call leaves the capturer not ready.
  fReady = false;
  if (!_DelDX11)
    return false;
  bool result = Duplicate(_DelDX11, Output);
  if (!result && NotSupportThenRetryToDevice0) {
    Log("NotSupportThenRetryToDevice0 = True.");
    // Result becomes true only when a private engine duplicated the output; fDelDX11 then names
    // that engine.
    RetryOnPrivateEngine(Output, result);
    // A private engine that could not duplicate is gone: the caller's engine stays the one named.
    if (!result)
      fDelDX11 = _DelDX11;
  }
  return result;
}

// fOutput and fDelDX11 are set before the attempt, so after a failure fDelDX11 still names the
// engine that was tried. Exceptions from the platform calls end as false with a log line.
bool TDXGIScreenCapturer::Duplicate(TDelDX11* Engine, unsigned Output) {
  TVelLockGuard self(*this);
  fOutput = Output;
  fDelDX11 = Engine;
  TDelDX11LockGuard engine(Engine);
  try {
    return DuplicateLocked(Output);
  } catch (...) {
    Log("Initialize() except.");
    return false;
  }
}

bool TDXGIScreenCapturer::DuplicateLocked(unsigned Output) {
  // When the engine names no adapter, the adapter is taken as the DXGI parent of the engine's
  // device.
  ComPtr<IDXGIAdapter> adapter = fDelDX11->Adapter();
  if (!adapter) {
    ComPtr<IDXGIDevice> device;
    if (!fDelDX11->Device() || FAILED(fDelDX11->Device()->QueryInterface(__uuidof(IDXGIDevice), &device))) {
      Log("fDelDX11.Device.QueryInterface(IID_IDXGIDevice, DXGIDevice) failed.");
      return false;
    }
    if (FAILED(device->GetParent(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(adapter.GetAddressOf())))) {
      Log("DXGIDevice.GetParent(IID_IDXGIAdapter, pointer(DXGIAdapter)) failed.");
      return false;
    }
  }
  ComPtr<IDXGIOutput> output;
  // EnumOutputs fails for an index past the adapter's last output, which ends the attempt with a
  // log line.
  if (FAILED(adapter->EnumOutputs(Output, &output)) || !output) {
    Log("DXGIAdapter.EnumOutputs(Output, DXGIOutput) failed.");
    return false;
  }
  DXGI_OUTPUT_DESC outputDesc{};
  if (FAILED(output->GetDesc(&outputDesc))) {
    Log("DXGIOutput.GetDesc(DXGIOutputDesc) failed.");
    return false;
  }
  ComPtr<IDXGIOutput1> output1;
  if (FAILED(output.As(&output1))) {
    Log("DXGIOutput.QueryInterface(IID_IDXGIOutput1, DXGIOutput1) failed.");
    return false;
  }
  // Any earlier duplication is dropped first, and reset again on failure, so fDXGIDeskDupl is
  // either a working duplication or empty.
  fDXGIDeskDupl.Reset();
  if (FAILED(DuplicateOutput(output1.Get(), fDelDX11->Device(), fDXGIDeskDupl.ReleaseAndGetAddressOf())) ||
      !fDXGIDeskDupl) {
    fDXGIDeskDupl.Reset();
    Log("DXGIOutput1.DuplicateOutput(fDelDX11.Device, fDXGIDeskDupl) failed.");
    return false;
  }
  DXGI_OUTDUPL_DESC desc{};
  fDXGIDeskDupl->GetDesc(&desc);
  // The target takes the duplicated mode's size, for example 1920×1080. When it has no texture
  // yet, CopyDesktop makes one on the first delivered frame. FrameNumber starts at 1.
  auto target = std::make_unique<TDelDX11Texture>(fDelDX11->DeviceContext());
  target->Resize(TPoint{std::int32_t(desc.ModeDesc.Width), std::int32_t(desc.ModeDesc.Height)});
  target->FrameNumber = 1;
  fCaptureTarget = std::move(target);
  fReady = true;
  return true;
}

// The high-performance adapter is tried first. The second try runs only when the first left no
// private engine, so a private engine that stays after a failed Initialize blocks it.
void TDXGIScreenCapturer::RetryOnPrivateEngine(unsigned Output, bool& Result) {
  if (!fDelDX11_0)
    TryPrivateEngine(true, Output, Result);
  if (!fDelDX11_0)
    TryPrivateEngine(false, Output, Result);
}

void TDXGIScreenCapturer::TryPrivateEngine(bool HighPerformance, unsigned Output, bool& Result) {
  TWinControl* mainForm = Application().MainForm;
  // Without a main form no private engine can be made, and Result stays false.
  if (!mainForm)
    return;
  fDelDX11_0 = std::make_unique<TDelDX11>(mainForm);
  fDelDX11_0->SetScreenWindow(mainForm);
  fDelDX11_0->SetSelectHighPerformanceAdapter(HighPerformance);
  // The private engine's lines pass to OnLog without the capturer's prefix.
  fDelDX11_0->OnLog = [this](const std::string& Text) {
    if (OnLog)
      OnLog(Text);
  };
  if (fDelDX11_0->DXReady())
    return;
  if (!fDelDX11_0->Initialize()) {
    Log("fDelDX11_0.Initialize() failed.");
    return;
  }
  Log("fDelDX11_0.Initialize() succeeded : " + AdapterText(fDelDX11_0->AdapterInfo()));
  if (Duplicate(fDelDX11_0.get(), Output)) {
    Log("Initialize(fDelDX11_0, Output) succeeded.");
    Result = true;
    return;
  }
  Log("Initialize(fDelDX11_0, Output) failed.");
  // Dropping the engine after a failed duplication lets RetryOnPrivateEngine try the next adapter.
  fDelDX11_0.reset();
}

void TDXGIScreenCapturer::CopyDesktop(IDXGIResource* Resource) {
  ComPtr<ID3D11Texture2D> desktop;
  if (!Resource || FAILED(Resource->QueryInterface(__uuidof(ID3D11Texture2D), &desktop)))
    return;
  D3D11_TEXTURE2D_DESC desc{};
  desktop->GetDesc(&desc);
  const D3D11_TEXTURE2D_DESC& held = fCaptureTarget->TexDesc();
  // CopyResource needs source and destination of the same size and format, so a mode change such
  // as a new resolution or a rotation makes the texture again at the desktop's shape.
  if (!fCaptureTarget->Texture2D() || desc.Width != held.Width || desc.Height != held.Height ||
      desc.Format != held.Format) {
    // The desktop's mode changed: a drawable texture of its new shape.
    D3D11_TEXTURE2D_DESC shape{};
    shape.Width = desc.Width;
    shape.Height = desc.Height;
    shape.MipLevels = 1;
    shape.ArraySize = 1;
    shape.Format = desc.Format;
    shape.SampleDesc.Count = 1;
    shape.Usage = D3D11_USAGE_DEFAULT;
    shape.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // The frame count is saved around the remake so it carries on across it. If the remake fails,
    // nothing is copied this time.
    const std::uint64_t frame = fCaptureTarget->FrameNumber;
    if (!fCaptureTarget->CreateCustomTexture(shape))
      return;
    fCaptureTarget->FrameNumber = frame;
  }
  fDelDX11->DeviceContext()->CopyResource(fCaptureTarget->Texture2D(), desktop.Get());
}

bool TDXGIScreenCapturer::CaptureScreen(unsigned TimeOutMS) {
  // Checked before any lock, so a capturer that never duplicated returns false at once.
  if (!fReady)
    return false;
  TVelLockGuard self(*this);
  TDelDX11LockGuard engine(fDelDX11);
  if (!fDelDX11->DeviceCheck()) {
    fNeedRestore = true;
    return false;
  }
  // While in stand-by the frame is skipped and fDeviceLost is latched; the first call after the
  // stand-by ends asks for a restore and still captures.
  if (fDelDX11->IsStandByMode()) {
    fDeviceLost = true;
    return false;
  }
  if (fDeviceLost)
    fNeedRestore = true;
  if (!fDXGIDeskDupl || !fCaptureTarget)
    return false;
  DXGI_OUTDUPL_FRAME_INFO info{};
  ComPtr<IDXGIResource> resource;
  const HRESULT hr = fDXGIDeskDupl->AcquireNextFrame(TimeOutMS, &info, &resource);
  // With TimeOutMS 0 the call only polls: a desktop that has not changed gives a time-out here at
  // once.
  if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
    // Nothing changed on the desktop: the last picture stands for this frame.
    ++fCaptureTarget->FrameNumber;
    return true;
  }
  if (FAILED(hr)) {
    // The duplication is gone for good (desktop switch, mode change, session lock): only a new
    // capturer can duplicate again.
    if (hr == DXGI_ERROR_ACCESS_LOST)
      fNeedRestore = true;
    return false;
  }
  CopyDesktop(resource.Get());
  // The frame's resource goes before ReleaseFrame, and the frame has to be released before DXGI
  // hands out the next one with AcquireNextFrame.
  resource.Reset();
  fDXGIDeskDupl->ReleaseFrame();
  ++fCaptureTarget->FrameNumber;
  return true;
}
