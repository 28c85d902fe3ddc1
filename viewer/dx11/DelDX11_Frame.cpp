// The engine's frame cycle: the frame bracket, clearing, presenting, device checks, full screen,
// resizing, render-target binding and the choice of output window.

#include "DelDX11.h"

#include "DelDX11_Window.h"

#include <mutex>

// Once this returns true the engine stays locked until RenderEnd, so each successful call needs
// exactly one RenderEnd. On false the lock is already released.
bool TDelDX11::RenderBegin(bool _Clear, bool _DeviceCheck) {
  // The lock comes first: clearing is a use of the context like any other.
  Lock();
  if ((_DeviceCheck && !DeviceCheck()) || (_Clear && !Clear(true, false))) {
    UnLock();
    return false;
  }
  return true;
}

bool TDelDX11::RenderEnd() {
  // The unlock happens whether or not Present succeeds.
  const bool presented = Present();
  UnLock();
  return presented;
}

bool TDelDX11::Clear(const TColorRGBA& ClearCol, bool DepthClear, bool StencilClear) {
  if (!fDeviceContext)
    return false;
  bool result = true;
  // The window's own ClearColor is swapped for ClearCol only for this call and then put back.
  // StencilClear is not passed to the window's Clear.
  if (TDelDX11Window* window = CurrentWindow()) {
    const TColorRGBA kept = window->ClearColor;
    window->ClearColor = ClearCol;
    result = window->Clear(DepthClear);
    window->ClearColor = kept;
  } else {
    // Without a secondary window this clears the bound render target, or the back buffer when none
    // is bound. This path returns true whenever a context exists.
    ID3D11RenderTargetView* view = fCurrentRenderTarget ? fCurrentRenderTarget->RenderTargetView() : fRenderTargetView.Get();
    if (view)
      fDeviceContext->ClearRenderTargetView(view, ClearCol.ColorArray);
  }
  // The engine's depth-stencil view is cleared to depth 1 and stencil 0 on both paths.
  if (fDepthStencilView && (DepthClear || StencilClear))
    fDeviceContext->ClearDepthStencilView(fDepthStencilView.Get(),
                                          (DepthClear ? D3D11_CLEAR_DEPTH : 0) | (StencilClear ? D3D11_CLEAR_STENCIL : 0),
                                          1.0f, 0);
  return result;
}

bool TDelDX11::ClearScreen(std::uint32_t Color, bool ClearZBuffer) {
  // Depth is always cleared here, and ClearZBuffer decides only the stencil clear.
  return Clear(TColorRGBA::Create(Color), true, ClearZBuffer);
}

bool TDelDX11::ClearScreen() {
  // The mask sets the clear colour's alpha byte to 0.
  return ClearScreen(fClearColor.ToColorDW() & 0x00FFFFFFu, true);
}

bool TDelDX11::Present() {
  if (!fSwapChain)
    return false;
  if (TDelDX11Window* window = CurrentWindow()) {
    if (!window->Present())
      return false;
  } else if (FAILED(fSwapChain->Present(fVSync ? 1 : 0, 0))) {
    return Fail("fSwapChain.Present() failed");
  }
  fFPS.IncFrame(1);
  // The event query is created once, on the first present, and a failed creation is retried on the
  // next present. Ending it after each frame lets ReadyForFrame poll whether the GPU has finished.
  if (!fFrameDrawn) {
    const D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
    fDevice->CreateQuery(&desc, &fFrameDrawn);
  }
  if (fFrameDrawn)
    fDeviceContext->End(fFrameDrawn.Get());
  return true;
}

bool TDelDX11::ReadyForFrame() {
  std::lock_guard hold(fLock);
  // Any result other than S_FALSE, the "not yet" answer, counts as ready, and so does having no
  // query yet. DONOTFLUSH keeps the poll from pushing queued commands to the GPU.
  return !fDeviceContext || !fFrameDrawn ||
         fDeviceContext->GetData(fFrameDrawn.Get(), nullptr, 0, D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_FALSE;
}

bool TDelDX11::IsStandByMode() {
  // A test present shows nothing and only reports whether the output is occluded.
  return fSwapChain && fSwapChain->Present(0, DXGI_PRESENT_TEST) == DXGI_STATUS_OCCLUDED;
}

bool TDelDX11::DeviceCheck() {
  return fDevice && fDevice->GetDeviceRemovedReason() == S_OK;
}

void TDelDX11::SetFullScreen(bool Value) {
  if (!fSwapChain) {
    // Without a swap chain the wish is stored until one exists.
    fFullMode = Value;
    return;
  }
  BOOL state = FALSE;
  if (FAILED(fSwapChain->GetFullscreenState(&state, nullptr)))
    return;
  // fFullMode is first synced to the chain's real state, so a failed switch leaves it reporting
  // that state.
  fFullMode = state != FALSE;
  if (fFullMode != Value && SUCCEEDED(fSwapChain->SetFullscreenState(Value ? -1 : 0, nullptr)))
    fFullMode = Value;
}

bool TDelDX11::SizeReset(int Width, int Height) {
  if (!fDeviceContext || !fSwapChain)
    return false;
  std::lock_guard<TVelFairLock> guard(fLock);
  // DXGI's ResizeBuffers fails while any view or buffer reference to the back buffers is
  // outstanding, so all of them are unbound and released first.
  fDeviceContext->OMSetRenderTargets(0, nullptr, nullptr);
  fRenderTargetView.Reset();
  fBackBuffer.Reset();
  fDepthStencilView.Reset();
  fDepthBuffer.Reset();
  if (FAILED(fSwapChain->ResizeBuffers(UINT(fBufferCount), UINT(Width), UINT(Height), fRenderTargetFormat, 0)))
    return Fail("SwapChain.ResizeBuffers() failed");
  if (FAILED(fSwapChain->GetBuffer(0, IID_PPV_ARGS(&fBackBuffer))) || !InitRenderTargetView())
    return Fail("InitRenderTargetView");
  if (!CreateDepthBuffer(Width, Height) || !InitDepthStencilView())
    return Fail("InitDepthStencilView");
  // The stored display size changes only after every buffer and view has been rebuilt; on failure
  // it keeps the old size.
  fDisplayWidth = Width;
  fDisplayHeight = Height;
  return RestoreRenderTarget(true);
}

bool TDelDX11::SetRenderTarget(TDelDX11RenderTarget* RenderTarget, ID3D11DepthStencilView* DepthStencilView,
                               bool AndViewPort, bool UseDefaultStencileView) {
  if (!fDeviceContext)
    return false;
  fCurrentRenderTarget = RenderTarget;
  ID3D11DepthStencilView* depth = DepthStencilView;
  // A depth view passed in wins. Without one, the default view is bound only when
  // UseDefaultStencileView is set; otherwise no depth buffer is bound.
  if (!depth && UseDefaultStencileView)
    depth = fDepthStencilView.Get();
  ID3D11RenderTargetView* views[] = {RenderTarget ? RenderTarget->RenderTargetView() : fRenderTargetView.Get()};
  fDeviceContext->OMSetRenderTargets(1, views, depth);
  if (AndViewPort)
    UpdateViewPort();
  return true;
}

bool TDelDX11::RestoreRenderTarget(bool AndViewPort) {
  if (!fDXReady || !fDeviceContext || !fRenderTargetView)
    return false;
  ID3D11RenderTargetView* views[] = {fRenderTargetView.Get()};
  fDeviceContext->OMSetRenderTargets(1, views, fDepthStencilView.Get());
  fCurrentRenderTarget = nullptr;
  if (AndViewPort)
    UpdateViewPort();
  // Returns output to the first window. SetScreenWindow returns at once when that window is
  // already current, which ends the cycle SetScreenWindow, SetScreenHandle, RestoreRenderTarget.
  SetScreenWindow(fScreenWindowOrg);
  return true;
}

// --- Output windows ----------------------------------------------------------------------------------

void TDelDX11::SetScreenWindow(TWinControl* Value) {
  if (Value == fScreenWindow)
    return;
  // The first window stays watched: RestoreRenderTarget returns to it.
  if (fScreenWindow && fScreenWindow != fScreenWindowOrg)
    fScreenWindow->RemoveFreeNotification(this);
  fScreenWindow = Value;
  if (!fScreenWindowOrg)
    fScreenWindowOrg = Value;
  // The native handle, widened to 64 bits, identifies the output for CurrentWindow.
  SetScreenHandle(Value ? reinterpret_cast<std::uint64_t>(Value->Handle()) : 0);
  if (Value)
    Value->FreeNotification(this, [this](TWinControl* Control) { ScreenWindowFreed(Control); });
}

void TDelDX11::ScreenWindowFreed(TWinControl* Control) {
  // Both pointers are cleared when the freed control is both the current and the first window.
  if (Control == fScreenWindow)
    fScreenWindow = nullptr;
  if (Control == fScreenWindowOrg)
    fScreenWindowOrg = nullptr;
}

void TDelDX11::SetScreenHandle(std::uint64_t Value) {
  if (Value == fScreenHandle)
    return;
  // A handle that does not belong to the watched window drops that window first.
  if (fScreenWindow && Value != reinterpret_cast<std::uint64_t>(fScreenWindow->Handle()))
    SetScreenWindow(nullptr);
  fScreenHandle = Value;
  // A handle other than the swap chain's own window gets its own TDelDX11Window as the target;
  // otherwise the engine's back buffer is bound again.
  if (TDelDX11Window* window = CurrentWindow())
    window->SetRenderTarget(true);
  else
    RestoreRenderTarget(true);
}

TDelDX11Window* TDelDX11::CurrentWindow() {
  // Null means "draw to the main swap chain": not ready, no handle, or the swap chain's own
  // window.
  if (!fDXReady || fScreenHandle == 0 || fScreenHandle == reinterpret_cast<std::uint64_t>(fSwapChainDesc.OutputWindow))
    return nullptr;
  for (const auto& window : fWindowList)
    if (window->OutputHandle() == fScreenHandle)
      return window.get();
  // The first use of a handle creates its window at the current display size and keeps it in
  // fWindowList for later lookups. Clear and Present also go through this function, so merely
  // clearing can create a window.
  fWindowList.push_back(std::make_unique<TDelDX11Window>(this, fDisplayWidth, fDisplayHeight, fScreenHandle, true));
  return fWindowList.back().get();
}
