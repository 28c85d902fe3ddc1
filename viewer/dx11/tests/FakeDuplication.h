#pragma once
// A desktop duplication for tests: a COM object that answers like DXGI's, playing a script of steps
// (a frame of one solid colour as a real texture on the device, a time-out, the loss of access),
// and counting the frames it handed out and got back. Installed with Install(), it is what
// TDXGIScreenCapturer gets from every DuplicateOutput until the returned guard goes.

#include "DXGICapture.h"

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class TFakeDuplication : public IDXGIOutputDuplication {
 public:
  enum class TStep { Frame, TimeOut, AccessLost };

  // A W x H desktop on Device; with an empty script every acquire times out.
  static Microsoft::WRL::ComPtr<TFakeDuplication> Create(ID3D11Device* Device, UINT W, UINT H);

  // Queues one step: a frame of Color ($AARRGGBB) with its lower half in Lower (Color when 0), a
  // time-out or the loss of access.
  void Push(TStep Step, std::uint32_t Color = 0, std::uint32_t Lower = 0);
  int Acquired() const { return fAcquired; }
  int Released() const { return fReleased; }
  // The time-out the capturer asked for last.
  UINT LastTimeOut() const { return fLastTimeOut; }

  // Makes this the duplication every capturer gets until the guard goes.
  struct TInstalled {
    ~TInstalled() { TDXGIScreenCapturer::SetDuplicateOutputFunc(nullptr); }
  };
  std::unique_ptr<TInstalled> Install();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++fRefs; }
  ULONG STDMETHODCALLTYPE Release() override;
  // IDXGIObject
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void**) override { return E_NOTIMPL; }
  // IDXGIOutputDuplication
  void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeout, DXGI_OUTDUPL_FRAME_INFO* info,
                                             IDXGIResource** resource) override;
  HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT, RECT*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT, DXGI_OUTDUPL_MOVE_RECT*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT, void*, UINT*, DXGI_OUTDUPL_POINTER_SHAPE_INFO*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE MapDesktopSurface(DXGI_MAPPED_RECT*) override { return DXGI_ERROR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE UnMapDesktopSurface() override { return DXGI_ERROR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE ReleaseFrame() override;

 private:
  TFakeDuplication(ID3D11Device* Device, UINT W, UINT H) : fDevice(Device), fW(W), fH(H) {}
  virtual ~TFakeDuplication() = default;

  std::atomic<ULONG> fRefs{1};
  Microsoft::WRL::ComPtr<ID3D11Device> fDevice;
  UINT fW, fH;
  std::mutex fLock;
  struct TScripted {
    TStep Step;
    std::uint32_t Color, Lower;
  };
  std::deque<TScripted> fScript;
  std::atomic<int> fAcquired{0}, fReleased{0};
  std::atomic<UINT> fLastTimeOut{0};
  bool fHolding = false;
};
