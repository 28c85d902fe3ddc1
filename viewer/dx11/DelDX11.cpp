// The engine component's life cycle: settings, idle-time start, device set-up and release.

#include "DelDX11.h"

#include "DelDX11_Window.h"

#include <float.h>

#include <algorithm>
#include <numbers>
#include <optional>

using Microsoft::WRL::ComPtr;

// Only the owner is kept; the device is made later by Initialize, directly or on the first idle
// moment.
TDelDX11::TDelDX11(TWinControl* Owner) : fOwner(Owner) {}

TDelDX11::~TDelDX11() {
  // The idle handler goes first, so the application never calls AppActivate on an engine being
  // destroyed. Finalize then releases the device.
  RemoveIdleHandler();
  Finalize();
  for (TWinControl* control : {fScreenWindow, fScreenWindowOrg})
    if (control)
      control->RemoveFreeNotification(this);
}

void TDelDX11::Log(const std::string& Text) {
  if (OnLog)
    OnLog(Text);
}

// Logs the text and returns false, so a set-up step can end with return Fail(...).
bool TDelDX11::Fail(const char* Text) {
  Log(Text);
  return false;
}

// --- Settings --------------------------------------------------------------------------------------

void TDelDX11::SetDisplayWidth(int Value) {
  // These settings are ignored once the device is ready and for values of zero or less. They apply
  // at the next Initialize.
  if (!fDXReady && Value > 0)
    fDisplayWidth = Value;
}

void TDelDX11::SetDisplayHeight(int Value) {
  if (!fDXReady && Value > 0)
    fDisplayHeight = Value;
}

void TDelDX11::SetBufferCount(int Value) {
  if (!fDXReady && Value > 0)
    fBufferCount = Value;
}

void TDelDX11::SetVSync(bool Value) {
  if (!fDXReady)
    fVSync = Value;
}

// --- Start at the first idle moment ----------------------------------------------------------------

void TDelDX11::Loaded() {
  // With no screen window set, the owner draws; the window handle is read only when no handle was
  // given.
  if (!fScreenWindow && fOwner)
    SetScreenWindow(fOwner);
  if (fScreenHandle == 0 && fScreenWindow)
    SetScreenHandle(reinterpret_cast<std::uint64_t>(fScreenWindow->Handle()));
  // The flag keeps a second Loaded from saving our own handler as the backup, which would lose the
  // previous handler for good.
  if (fAutoInit && !fIdleHandlerInstalled) {
    TApplication& app = Application();
    fAppActivate_Backup = app.OnIdle;
    app.OnIdle = [this](TObject* Sender, bool& Done) { AppActivate(Sender, Done); };
    fIdleHandlerInstalled = true;
  }
}

// Runs once: the device starts at the first idle moment and the handler that was there before
// comes back.
void TDelDX11::AppActivate(TObject*, bool& Done) {
  Initialize();
  RemoveIdleHandler();
  Done = true;
}

// Puts back the idle handler that was there before ours (also when the engine goes first).
void TDelDX11::RemoveIdleHandler() {
  if (!fIdleHandlerInstalled)
    return;
  Application().OnIdle = std::move(fAppActivate_Backup);
  fAppActivate_Backup = nullptr;
  fIdleHandlerInstalled = false;
}

// --- Device set-up ---------------------------------------------------------------------------------

bool TDelDX11::Initialize() {
  // Uses the stored settings, so the setters above have to run before it.
  return InitializeDevice(fScreenHandle, fDisplayWidth, fDisplayHeight, fBufferCount, fDepthNear, fDepthFar, fFullMode,
                          fVSync);
}

bool TDelDX11::GetAvalableScreenMode(std::uint32_t& Numerator, std::uint32_t& Denominator, bool AllowSelectAdapter) {
  // The factory is made again on each call and replaces the previous one.
  fFactory.Reset();
  if (FAILED(CreateDXGIFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(fFactory.GetAddressOf()))))
    return false;

  // Every adapter the factory lists (at most 256), with its description when it can be read.
  std::vector<ComPtr<IDXGIAdapter>> adapters;
  std::vector<std::optional<std::u16string>> descriptions;
  std::vector<DXGI_ADAPTER_DESC> descs;
  // Enumeration stops at DXGI_ERROR_NOT_FOUND. adapters, descriptions and descs grow together, so
  // one index names the same adapter in all three; when GetDesc fails, the description stays empty
  // and desc stays zeroed.
  for (UINT i = 0; i < 256; ++i) {
    ComPtr<IDXGIAdapter> adapter;
    if (fFactory->EnumAdapters(i, &adapter) == DXGI_ERROR_NOT_FOUND || !adapter)
      break;
    DXGI_ADAPTER_DESC desc{};
    if (SUCCEEDED(adapter->GetDesc(&desc)))
      descriptions.emplace_back(reinterpret_cast<const char16_t*>(desc.Description));
    else
      descriptions.emplace_back();
    adapters.push_back(adapter);
    descs.push_back(desc);
  }
  const TAdapterChoice choice = ChooseAdapter(descriptions, fSelectHighPerformanceAdapter);
  // With no adapter chosen, nothing is recorded and the refresh rate stays as the caller set it.
  if (choice.Index < 0)
    return false;
  const ComPtr<IDXGIAdapter>& adapter = adapters[std::size_t(choice.Index)];

  bool rateFound = false;
  ComPtr<IDXGIOutput> output;
  // Only the first output of the chosen adapter is asked. The first GetDisplayModeList call gets
  // the count and the second fills a list of that size.
  if (SUCCEEDED(adapter->EnumOutputs(0, &output)) && output) {
    UINT count = 0;
    if (SUCCEEDED(output->GetDisplayModeList(fRenderTargetFormat, DXGI_ENUM_MODES_INTERLACED, &count, nullptr)) &&
        count > 0) {
      std::vector<DXGI_MODE_DESC> list(count);
      if (SUCCEEDED(output->GetDisplayModeList(fRenderTargetFormat, DXGI_ENUM_MODES_INTERLACED, &count, list.data()))) {
        std::vector<TDisplayModeRate> modes;
        for (UINT i = 0; i < count; ++i)
          modes.push_back({list[i].Width, list[i].Height, list[i].RefreshRate.Numerator, list[i].RefreshRate.Denominator});
        ChooseRefreshRate(modes, fDisplayWidth, fDisplayHeight, fFrameRateLimit, Numerator, Denominator);
        rateFound = true;
      }
    }
  }
  // fAdapter is kept only for an index above 0. Index 0 leaves it empty, so device creation uses
  // the default hardware adapter.
  if (AllowSelectAdapter) {
    fAdapterDesc = descs[std::size_t(choice.Index)];
    fIsNvidia = choice.IsNvidia;
    fAdapter.Reset();
    if (choice.Index > 0)
      fAdapter = adapter;
  }
  return rateFound;
}

bool TDelDX11::InitRenderTargetView() {
  // Reset first, so a failure leaves no view from a previous device.
  fRenderTargetView.Reset();
  if (!fDevice || !fBackBuffer || FAILED(fDevice->CreateRenderTargetView(fBackBuffer.Get(), nullptr, &fRenderTargetView)))
    return Fail("CreateRenderTargetView() failed");
  return true;
}

bool TDelDX11::InitDepthStencilView() {
  // Returns false without a log line when there is no device or depth buffer; InitializeDevice
  // then logs its own line.
  if (!fDevice || !fDepthBuffer)
    return false;
  fDepthStencilView.Reset();
  fDepthViewDesc = {};
  fDepthViewDesc.Format = fDepthStencilFormat;
  // A multisampled dimension here matches the 4-sample buffers that the swap chain gets with
  // anti-aliasing on.
  fDepthViewDesc.ViewDimension = fMultiSampleAntiAliasing ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
  if (FAILED(fDevice->CreateDepthStencilView(fDepthBuffer.Get(), &fDepthViewDesc, &fDepthStencilView)))
    return Fail("CreateDepthStencilView() failed");
  return true;
}

// The depth buffer of the back buffer's size and samples, and its view.
bool TDelDX11::CreateDepthBuffer(int Width, int Height) {
  fDepthDesc = {};
  fDepthDesc.Width = UINT(Width);
  fDepthDesc.Height = UINT(Height);
  fDepthDesc.MipLevels = 1;
  fDepthDesc.ArraySize = 1;
  fDepthDesc.Format = fDepthStencilFormat;
  // The sample count is the swap chain's, because a depth buffer has to match its render target's
  // samples.
  fDepthDesc.SampleDesc = fSwapChainDesc.SampleDesc;
  fDepthDesc.Usage = D3D11_USAGE_DEFAULT;
  fDepthDesc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
  if (FAILED(fDevice->CreateTexture2D(&fDepthDesc, nullptr, &fDepthBuffer)))
    return Fail("CreateTexture2D(DepthBuffer) failed");
  return true;
}

// The three depth states, the rasterizer table and the sampler table.
bool TDelDX11::CreateStateTables() {
  // [1] is the default state with depth on and [0] the same with depth off. The third starts from
  // depth on: with multisampling it tests without writing; otherwise it tests less-or-equal and
  // writes.
  fDepthStencilDesc = CD3D11_DEPTH_STENCIL_DESC(CD3D11_DEFAULT());
  if (FAILED(fDevice->CreateDepthStencilState(&fDepthStencilDesc, &fDepthStencilState[1])))
    return Fail("CreateDepthStencilState(True) failed");
  fDepthStencilDesc.DepthEnable = FALSE;
  if (FAILED(fDevice->CreateDepthStencilState(&fDepthStencilDesc, &fDepthStencilState[0])))
    return Fail("CreateDepthStencilState(False) failed");
  fDepthStencilDesc.DepthEnable = TRUE;
  if (fMultiSampleAntiAliasing) {
    fDepthStencilDesc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  } else {
    fDepthStencilDesc.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
    fDepthStencilDesc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  }
  if (FAILED(fDevice->CreateDepthStencilState(&fDepthStencilDesc, &fDepthStencilReadOnlyState)))
    return Fail("CreateDepthStencilState(False) failed");
  return true;
}

bool TDelDX11::InitializeDevice(std::uint64_t Handle, int Width, int Height, int Buffers, float ZNear, float ZFar,
                                bool FullMode, bool VSyncOn) {
  // Finalize first, so a second call rebuilds everything from nothing.
  Finalize();
  fScreenHandle = Handle;
  fDisplayWidth = Width;
  fDisplayHeight = Height;
  fDepthNear = ZNear;
  fDepthFar = ZFar;
  fVSync = VSyncOn;
  fFullMode = FullMode;
  fBufferCount = Buffers;
  // For example 1920 / 1080 gives about 1.778. The view angle is π/4, that is 45°.
  fDisplayAspect = static_cast<float>(double(fDisplayWidth) / fDisplayHeight);
  fViewAngle = static_cast<float>(std::numbers::pi / 4);

  fSwapChainDesc = {};
  fSwapChainDesc.BufferDesc.Width = UINT(fDisplayWidth);
  fSwapChainDesc.BufferDesc.Height = UINT(fDisplayHeight);
  // 60/1 with VSync and 0/1 without. GetAvalableScreenMode overwrites these only when it finds the
  // output's modes, and it also picks the adapter.
  fSwapChainDesc.BufferDesc.RefreshRate = {fVSync ? 60u : 0u, 1u};
  GetAvalableScreenMode(fSwapChainDesc.BufferDesc.RefreshRate.Numerator,
                        fSwapChainDesc.BufferDesc.RefreshRate.Denominator, true);
  fSwapChainDesc.BufferDesc.Format = fRenderTargetFormat;
  // Four samples at quality 0 with anti-aliasing, one sample without.
  fSwapChainDesc.SampleDesc = {fMultiSampleAntiAliasing ? 4u : 1u, 0};
  fSwapChainDesc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  fSwapChainDesc.BufferCount = UINT(fBufferCount);
  fSwapChainDesc.OutputWindow = reinterpret_cast<HWND>(fScreenHandle);
  // Any nonzero BOOL means windowed, so -1 asks for a window.
  fSwapChainDesc.Windowed = fFullMode ? FALSE : -1;
  fSwapChainDesc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;

  // Invalid operations, division by zero and overflow stay quiet inside the drivers.
  fPrevExceptionMask = _controlfp(0, 0) & _MCW_EM;
  _controlfp(fPrevExceptionMask | _EM_INVALID | _EM_ZERODIVIDE | _EM_OVERFLOW, _MCW_EM);
  fExceptionMaskChanged = true;

  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                      D3D_FEATURE_LEVEL_10_0};
  // With an explicit adapter D3D11 requires D3D_DRIVER_TYPE_UNKNOWN; without one, the default
  // hardware adapter is used. The retry passes the last three levels.
  if (FAILED(D3D11CreateDeviceAndSwapChain(fAdapter.Get(), fAdapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE,
                                           nullptr, 0, levels, 4, D3D11_SDK_VERSION, &fSwapChainDesc, &fSwapChain,
                                           &fDevice, &fFeatureLevel, &fDeviceContext))) {
    // Some drivers refuse 11_1 outright; the same request without it.
    if (FAILED(D3D11CreateDeviceAndSwapChain(fAdapter.Get(),
                                             fAdapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr, 0,
                                             levels + 1, 3, D3D11_SDK_VERSION, &fSwapChainDesc, &fSwapChain, &fDevice,
                                             &fFeatureLevel, &fDeviceContext)))
      return Fail("CreateDeviceAndSwapChain() failed");
  }

  {  // Alt+Enter must not switch to full screen.
    ComPtr<IDXGIDevice> dxgiDevice;
    ComPtr<IDXGIAdapter> dxgiAdapter;
    ComPtr<IDXGIFactory> dxgiFactory;
    // The factory is the one that owns the device's adapter, the one that made the swap chain. Any
    // failure along the chain only skips the association.
    if (SUCCEEDED(fDevice.As(&dxgiDevice)) && SUCCEEDED(dxgiDevice->GetParent(IID_PPV_ARGS(&dxgiAdapter))) &&
        SUCCEEDED(dxgiAdapter->GetParent(IID_PPV_ARGS(&dxgiFactory))))
      dxgiFactory->MakeWindowAssociation(fSwapChainDesc.OutputWindow, DXGI_MWA_NO_ALT_ENTER);
  }

  if (FAILED(fSwapChain->GetBuffer(0, IID_PPV_ARGS(&fBackBuffer))))
    return Fail("SwapChain.GetBuffer() failed");
  if (!InitRenderTargetView())
    return Fail("InitRenderTargetView failed");
  if (!CreateDepthBuffer(fDisplayWidth, fDisplayHeight))
    return false;
  if (!InitDepthStencilView())
    return Fail("InitDepthStencilView failed");
  if (!CreateStateTables())
    return false;

  // Render target and depth view are bound together, so drawing works right after set-up.
  SetDepthStencilEnabled(true);
  ID3D11RenderTargetView* views[] = {fRenderTargetView.Get()};
  fDeviceContext->OMSetRenderTargets(1, views, fDepthStencilView.Get());

  // Table [fill][cull]: fill 0 is wireframe and 1 solid; cull 0..2 follows D3D11_CULL_NONE, FRONT
  // and BACK in enum order.
  for (int fill = 0; fill < 2; ++fill)
    for (int cull = 0; cull < 3; ++cull) {
      CD3D11_RASTERIZER_DESC desc{CD3D11_DEFAULT()};
      desc.FillMode = fill ? D3D11_FILL_SOLID : D3D11_FILL_WIREFRAME;
      desc.CullMode = D3D11_CULL_MODE(D3D11_CULL_NONE + cull);
      if (FAILED(fDevice->CreateRasterizerState(&desc, &fDefaultRasterState[fill][cull])))
        return Fail("CreateRasterizerState(fDefaultRasterState) failed");
    }
  SetFillMode(D3D11_FILL_SOLID);
  SetCullMode(D3D11_CULL_NONE);
  // The whole display, with depth range 0 to 1.
  fViewPort = {0, 0, float(fDisplayWidth), float(fDisplayHeight), 0, 1};
  UpdateViewPort();

  fDefaultShader = std::make_unique<TDelDX11Shader>(fDeviceContext.Get());
  if (!fDefaultShader->CompileDefault2D(4.0f))
    return Fail(fDefaultShader->ErrorCode().c_str());
  fDefaultShaderConst = std::make_unique<TDelDX11ShaderConst>(fDeviceContext.Get(), 0, true, true);
  fDefaultShaderConst->SetWorld(TMatrix4X4::Create(true));
  fDefaultShaderConst->SetView(TMatrix4X4::Create(true));
  UpdateShaderConstantViewMatrix(false);
  UpdateProjection();
  SetShader(nullptr, nullptr, nullptr);

  fBlendDesc = {};
  D3D11_RENDER_TARGET_BLEND_DESC& target = fBlendDesc.RenderTarget[0];
  // Any nonzero BOOL enables blending; colour mixes by source alpha over the inverted source
  // alpha.
  target.BlendEnable = -1;
  target.SrcBlend = D3D11_BLEND_SRC_ALPHA;
  target.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  target.BlendOp = D3D11_BLEND_OP_ADD;
  target.SrcBlendAlpha = D3D11_BLEND_SRC_ALPHA;
  target.DestBlendAlpha = D3D11_BLEND_DEST_ALPHA;
  target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  target.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  UpdateBlendState();

  // Table [filter][address]: filter 0 is point and 1 linear; address 0..4 runs from
  // D3D11_TEXTURE_ADDRESS_WRAP through the next four modes in enum order.
  for (int filter = 0; filter < 2; ++filter)
    for (int address = 0; address < 5; ++address) {
      D3D11_SAMPLER_DESC desc{};
      desc.Filter = filter ? D3D11_FILTER_MIN_MAG_MIP_LINEAR : D3D11_FILTER_MIN_MAG_MIP_POINT;
      desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_MODE(D3D11_TEXTURE_ADDRESS_WRAP + address);
      desc.MaxAnisotropy = 1;
      desc.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
      desc.MaxLOD = D3D11_FLOAT32_MAX;
      if (FAILED(fDevice->CreateSamplerState(&desc, &fDefaultSamplerState[filter][address])))
        return Fail("CreateSamplerState() failed");
    }
  // Each of the 16 slots starts linear and clamped.
  for (int slot = 0; slot < 16; ++slot) {
    SetTextureFilterType(slot, D3D11_FILTER_TYPE_LINEAR);
    SetTextureAddrMode(slot, D3D11_TEXTURE_ADDRESS_CLAMP);
  }

  // 4×4 textures of 16 pixels: opaque white, and opaque black (alpha byte FF with zero colour
  // channels).
  const std::uint32_t white[16] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                   0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                   0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  std::uint32_t black[16];
  std::fill(std::begin(black), std::end(black), 0xFF000000u);
  fDefaultTexture = std::make_unique<TDelDX11Texture>(fDeviceContext.Get());
  fDefaultTexture->LoadFromDIB32(white, 4, 4, 0, 0, false, true);
  fBlackTexture = std::make_unique<TDelDX11Texture>(fDeviceContext.Get());
  fBlackTexture->LoadFromDIB32(black, 4, 4, 0, 0, false, true);

  fDefaultCamera.Initialize();
  CameraToCenter(0);

  // Ready is set before OnInitialize, so handlers see a working engine, and from here the settings
  // setters are ignored.
  fDXReady = true;
  fFPS.Initialize();
  std::string adapterName;
  // Only ASCII characters are kept, others become '?', and the name ends at the first zero.
  for (const wchar_t c : fAdapterDesc.Description) {
    if (!c)
      break;
    adapterName += c < 0x80 ? char(c) : '?';
  }
  Log(Name + " Initialize() succeeded : " + adapterName);
  if (OnInitialize)
    OnInitialize(this);
  return true;
}

void TDelDX11::Finalize() {
  // Full screen is left before anything is released. The swap chain must not be released while in
  // full screen.
  SetFullScreen(false);
  // Remembered so OnFinalize fires only for an engine that was ready, never for a repeat or
  // never-started Finalize.
  const bool wasReady = fDXReady;
  fDXReady = false;
  fIsNvidia = false;
  fWindowList.clear();
  if (fSwapChain)
    fSwapChain->SetFullscreenState(FALSE, nullptr);
  for (auto& row : fDefaultRasterState)
    for (auto& state : row)
      state.Reset();
  for (auto& row : fDefaultSamplerState)
    for (auto& state : row)
      state.Reset();
  fDefaultShaderConst.reset();
  fDefaultShader.reset();
  fDefaultTexture.reset();
  fBlackTexture.reset();
  FinalizeDraw();

  if (fDeviceContext) {
    // Nothing of ours stays bound in a context someone else may still hold.
    fDeviceContext->ClearState();
    fDeviceContext->Flush();
  }
  // Views, states and buffers are released before the context and the device that made them.
  fRenderTargetView.Reset();
  fDepthStencilState[0].Reset();
  fDepthStencilState[1].Reset();
  fDepthStencilReadOnlyState.Reset();
  fDepthStencilView.Reset();
  fBackBuffer.Reset();
  fDepthBuffer.Reset();
  fFactory.Reset();
  fAdapter.Reset();
  fSwapChain.Reset();
  fFrameDrawn.Reset();
  fDeviceContext.Reset();
  fDevice.Reset();

  // Cached bindings and modes go back to zero values, so none of them names anything of the
  // released device.
  fCurrentShader = nullptr;
  fCurrentShaderConst = nullptr;
  fCurrentPSShaderConst = nullptr;
  fCurrentTexture.fill(nullptr);
  fCurrentRenderTarget = nullptr;
  fFillMode = D3D11_FILL_MODE(0);
  fCullMode = D3D11_CULL_MODE(0);
  fTextureFilterType.fill(D3D11_FILTER_TYPE(0));
  fTextureAddrMode.fill(D3D11_TEXTURE_ADDRESS_MODE(0));
  fDepthStencilEnabled = false;

  if (wasReady && OnFinalize)
    OnFinalize(this);
  // Runs last: the floating-point mask goes back only after every driver object is gone.
  if (fExceptionMaskChanged) {
    _controlfp(fPrevExceptionMask, _MCW_EM);
    fExceptionMaskChanged = false;
  }
}
