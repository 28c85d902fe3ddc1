#pragma once
// An extra output window of the engine: a second swap chain on another window handle, sharing the
// engine's device, with its own back-buffer view, optional depth buffer, viewport and frame
// counter. The window is also a texture core of its back buffer (read back like any texture).

#include "DelDX11_Fnc.h"
#include "DelDX11_Texture.h"
#include "DelDX11_Type.h"
#include "VelClasses.h"

#include <d3d11.h>
#include <dxgi.h>
#include <wrl/client.h>

#include <cstdint>

class TDelDX11;

// Direct3D's viewport seen as the engine's portable record of the same layout.
static_assert(sizeof(TDX11ViewPort) == sizeof(D3D11_VIEWPORT));
inline TDX11ViewPort& AsViewPort(D3D11_VIEWPORT& V) { return reinterpret_cast<TDX11ViewPort&>(V); }
inline const TDX11ViewPort& AsViewPort(const D3D11_VIEWPORT& V) { return reinterpret_cast<const TDX11ViewPort&>(V); }

class TDelDX11Window : public TDelDX11TextureCore {
 public:
  // A W x H swap chain on _Handle (a zero W or H takes the window's own size), made under the
  // engine's lock. When Direct3D refuses it the window stays empty: Clear and Present give False.
  TDelDX11Window(TDelDX11* DelDX11, int W, int H, std::uint64_t _Handle, bool Depth);
  ~TDelDX11Window() override;

  std::uint64_t OutputHandle() const { return reinterpret_cast<std::uint64_t>(fSwapChainDesc.OutputWindow); }
  float FPS() { return fFPS.FPS(); }
  const DXGI_SWAP_CHAIN_DESC& SwapChainDesc() const { return fSwapChainDesc; }
  ID3D11DepthStencilView* DepthStencilView() const { return fDepthStencilView.Get(); }

  TRect GetRenderArea() const;
  bool SetRenderArea(const TRect& Rect);
  void UpdateViewPort();
  // Binds the window's back buffer and depth view.
  bool SetRenderTarget(bool AndViewPort);
  // To ClearColor; depth to 1.0 with DepthClear (when the window has a depth buffer).
  bool Clear(bool DepthClear);
  // Always without waiting for the vertical blank.
  bool Present();

  TColorRGBA ClearColor = TColorRGBA::Create(0, 0, 0, 0);

 private:
  DXGI_SWAP_CHAIN_DESC fSwapChainDesc{};
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> fRenderTargetView;
  D3D11_TEXTURE2D_DESC fDepthDesc{};
  Microsoft::WRL::ComPtr<ID3D11DepthStencilView> fDepthStencilView;
  D3D11_DEPTH_STENCIL_VIEW_DESC fDepthViewDesc{};
  Microsoft::WRL::ComPtr<ID3D11Texture2D> fDepthBuffer;
  D3D11_VIEWPORT fViewPort{};
  Microsoft::WRL::ComPtr<IDXGISwapChain> fSwapChain;
  TVelFPS fFPS{true};
};
