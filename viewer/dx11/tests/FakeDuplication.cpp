#include "FakeDuplication.h"

#include <algorithm>
#include <vector>

using Microsoft::WRL::ComPtr;

ComPtr<TFakeDuplication> TFakeDuplication::Create(ID3D11Device* Device, UINT W, UINT H) {
  ComPtr<TFakeDuplication> fake;
  // Attach adopts the constructor's starting count of 1 without adding to it, so the returned
  // pointer holds the only reference.
  fake.Attach(new TFakeDuplication(Device, W, H));
  return fake;
}

void TFakeDuplication::Push(TStep Step, std::uint32_t Color, std::uint32_t Lower) {
  std::lock_guard<std::mutex> hold(fLock);
  fScript.push_back({Step, Color, Lower ? Lower : Color});
}

std::unique_ptr<TFakeDuplication::TInstalled> TFakeDuplication::Install() {
  // The lambda's copy keeps the object alive for as long as the callback stays installed.
  ComPtr<TFakeDuplication> self(this);
  TDXGIScreenCapturer::SetDuplicateOutputFunc(
      [self](IDXGIOutput1*, ID3D11Device*, IDXGIOutputDuplication** Duplication) {
        // The caller takes ownership of the out pointer, so each handout needs its own reference.
        self->AddRef();
        *Duplication = self.Get();
        return S_OK;
      });
  return std::make_unique<TInstalled>();
}

HRESULT TFakeDuplication::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  if (riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIOutputDuplication)) {
    *object = static_cast<IDXGIOutputDuplication*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TFakeDuplication::Release() {
  const ULONG left = --fRefs;
  if (left == 0)
    delete this;
  return left;
}

void TFakeDuplication::GetDesc(DXGI_OUTDUPL_DESC* desc) {
  *desc = DXGI_OUTDUPL_DESC{};
  desc->ModeDesc.Width = fW;
  desc->ModeDesc.Height = fH;
  desc->ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc->DesktopImageInSystemMemory = FALSE;
}

HRESULT TFakeDuplication::AcquireNextFrame(UINT timeout, DXGI_OUTDUPL_FRAME_INFO* info, IDXGIResource** resource) {
  fLastTimeOut = timeout;
  if (!info || !resource)
    return E_INVALIDARG;
  *info = DXGI_OUTDUPL_FRAME_INFO{};
  *resource = nullptr;
  if (fHolding)
    return DXGI_ERROR_INVALID_CALL;  // the last frame was not given back
  // An empty script acts as a time-out.
  TScripted step{TStep::TimeOut, 0, 0};
  {
    std::lock_guard<std::mutex> hold(fLock);
    if (!fScript.empty()) {
      step = fScript.front();
      fScript.pop_front();
    }
  }
  if (step.Step == TStep::TimeOut)
    return DXGI_ERROR_WAIT_TIMEOUT;
  if (step.Step == TStep::AccessLost)
    return DXGI_ERROR_ACCESS_LOST;
  // A desktop image as the platform hands it out: a render-target texture of the desktop's size.
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = fW;
  desc.Height = fH;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  std::vector<std::uint32_t> pixels(std::size_t(fW) * fH, step.Color);
  // Rows from fH/2 onward get Lower: on a 4 x 3 desktop the fill starts at pixel 4 * 1 = 4, so row
  // 0 keeps Color and rows 1 and 2 take Lower.
  std::fill(pixels.begin() + std::ptrdiff_t(fW) * (fH / 2), pixels.end(), step.Lower);
  D3D11_SUBRESOURCE_DATA data{pixels.data(), fW * 4, 0};
  ComPtr<ID3D11Texture2D> texture;
  if (FAILED(fDevice->CreateTexture2D(&desc, &data, &texture)))
    return E_FAIL;
  // CopyTo queries the texture for IDXGIResource, giving the caller its own reference, while the
  // local pointer releases its own reference on return.
  const HRESULT hr = texture.CopyTo(__uuidof(IDXGIResource), reinterpret_cast<void**>(resource));
  if (FAILED(hr))
    return hr;
  info->AccumulatedFrames = 1;
  fHolding = true;
  ++fAcquired;
  return S_OK;
}

HRESULT TFakeDuplication::ReleaseFrame() {
  if (!fHolding)
    return DXGI_ERROR_INVALID_CALL;
  fHolding = false;
  ++fReleased;
  return S_OK;
}
