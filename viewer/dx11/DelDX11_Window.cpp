/*
 * Builds and drives an extra output window. The constructor, under the engine's lock, creates a
 * swap chain on the window handle with the engine's factory and device. It takes the back buffer
 * as the texture and render-target view, and optionally adds a depth-stencil buffer. fLoaded is
 * set only when the swap chain and render target both exist, and the later methods check their own
 * pointers and return false when one is missing. A frame binds with SetRenderTarget, clears, draws
 * and ends with Present, which also counts it for FPS.
 */
#include "DelDX11_Window.h"

#include "DelDX11.h"

using Microsoft::WRL::ComPtr;

TDelDX11Window::TDelDX11Window(TDelDX11* DelDX11, int W, int H, std::uint64_t _Handle, bool Depth)
    : TDelDX11TextureCore(DelDX11->DeviceContext()) {
  TDelDX11LockGuard lock(DelDX11);
  const HWND handle = reinterpret_cast<HWND>(_Handle);
  RECT rect{};
  // Only a zero size is filled in, from the window's outer rectangle; if GetWindowRect fails the
  // zero stays.
  if ((W == 0 || H == 0) && GetWindowRect(handle, &rect)) {
    if (W == 0)
      W = rect.right - rect.left;
    if (H == 0)
      H = rect.bottom - rect.top;
  }

  fSwapChainDesc.BufferDesc.Width = UINT(W);
  fSwapChainDesc.BufferDesc.Height = UINT(H);
  fSwapChainDesc.BufferDesc.RefreshRate = {0, 1};
  DelDX11->GetAvalableScreenMode(fSwapChainDesc.BufferDesc.RefreshRate.Numerator,
                                 fSwapChainDesc.BufferDesc.RefreshRate.Denominator, false);
  fSwapChainDesc.BufferDesc.Format = DelDX11->RenderTargetFormat();
  fSwapChainDesc.SampleDesc = {1, 0};
  fSwapChainDesc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  fSwapChainDesc.BufferCount = 1;
  fSwapChainDesc.OutputWindow = handle;
  // -1 is a nonzero BOOL, so the chain starts windowed.
  fSwapChainDesc.Windowed = -1;
  fSwapChainDesc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  // On failure the constructor returns with fLoaded false and no render target.
  if (!DelDX11->Factory() || !fDevice ||
      FAILED(DelDX11->Factory()->CreateSwapChain(fDevice.Get(), &fSwapChainDesc, &fSwapChain)))
    return;

  ComPtr<IDXGIDevice> dxgiDevice;
  ComPtr<IDXGIAdapter> dxgiAdapter;
  ComPtr<IDXGIFactory> dxgiFactory;
  // The association goes through the factory that owns the device's adapter and only turns off
  // DXGI's Alt+Enter handling. If any step fails the window keeps that handling.
  if (SUCCEEDED(fDevice.As(&dxgiDevice)) && SUCCEEDED(dxgiDevice->GetParent(IID_PPV_ARGS(&dxgiAdapter))) &&
      SUCCEEDED(dxgiAdapter->GetParent(IID_PPV_ARGS(&dxgiFactory))))
    dxgiFactory->MakeWindowAssociation(handle, DXGI_MWA_NO_ALT_ENTER);

  if (FAILED(fSwapChain->GetBuffer(0, IID_PPV_ARGS(&fTexture2D))) ||
      FAILED(fDevice->CreateRenderTargetView(fTexture2D.Get(), nullptr, &fRenderTargetView))) {
    // Dropping the texture leaves a window with no back buffer, while the swap chain stays until
    // destruction.
    fTexture2D.Reset();
    return;
  }

  if (Depth) {
    fDepthDesc.Width = UINT(W);
    fDepthDesc.Height = UINT(H);
    fDepthDesc.MipLevels = 1;
    fDepthDesc.ArraySize = 1;
    fDepthDesc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    fDepthDesc.SampleDesc = {1, 0};
    fDepthDesc.Usage = D3D11_USAGE_DEFAULT;
    fDepthDesc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    // A failed depth buffer clears its description and leaves the window without depth;
    // SetRenderTarget then binds a null depth view.
    if (FAILED(fDevice->CreateTexture2D(&fDepthDesc, nullptr, &fDepthBuffer))) {
      fDepthDesc = {};
    } else {
      fDepthViewDesc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
      fDepthViewDesc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
      if (FAILED(fDevice->CreateDepthStencilView(fDepthBuffer.Get(), &fDepthViewDesc, &fDepthStencilView)))
        fDepthViewDesc = {};
    }
  }

  // The viewport covers the whole W x H target with depth 0..1.
  fViewPort = {0, 0, float(W), float(H), 0, 1};
  // fTexDesc comes from the back buffer, so the texture core reports the swap chain's real size
  // and format.
  fTexture2D->GetDesc(&fTexDesc);
  fLoaded = true;
}

TDelDX11Window::~TDelDX11Window() {
  // The views and the depth buffer are released before the swap chain.
  fRenderTargetView.Reset();
  fDepthStencilView.Reset();
  fDepthBuffer.Reset();
  fSwapChain.Reset();
}

TRect TDelDX11Window::GetRenderArea() const { return ViewPortArea(AsViewPort(fViewPort)); }

bool TDelDX11Window::SetRenderArea(const TRect& Rect) {
  if (!SetViewPortArea(AsViewPort(fViewPort), Rect))
    return false;
  UpdateViewPort();
  return true;
}

void TDelDX11Window::UpdateViewPort() {
  if (fDeviceContext)
    fDeviceContext->RSSetViewports(1, &fViewPort);
}

bool TDelDX11Window::SetRenderTarget(bool AndViewPort) {
  if (!fRenderTargetView || !fDeviceContext)
    return false;
  ID3D11RenderTargetView* views[] = {fRenderTargetView.Get()};
  fDeviceContext->OMSetRenderTargets(1, views, fDepthStencilView.Get());
  if (AndViewPort)
    UpdateViewPort();
  return true;
}

bool TDelDX11Window::Clear(bool DepthClear) {
  if (!fDeviceContext || !fRenderTargetView)
    return false;
  fDeviceContext->ClearRenderTargetView(fRenderTargetView.Get(), ClearColor.ColorArray);
  if (DepthClear && fDepthStencilView)
    fDeviceContext->ClearDepthStencilView(fDepthStencilView.Get(), D3D11_CLEAR_DEPTH, 1.0f, 0);
  return true;
}

bool TDelDX11Window::Present() {
  // Sync interval 0 with no flags; a frame is counted only when Present succeeds.
  if (!fSwapChain || FAILED(fSwapChain->Present(0, 0)))
    return false;
  fFPS.IncFrame(1);
  return true;
}
