#pragma once
// Desktop capture through DXGI desktop duplication: one monitor of an engine's adapter copied into a
// texture on that engine's device, so the desktop draws like any other picture. When the engine's
// adapter cannot duplicate the monitor (a monitor on the other GPU of a hybrid system), Initialize
// may retry on a private engine of its own; the caller then reads the picture back across devices.
//
// Threads: CaptureScreen and the destructor hold the capturer's lock, then the engine's, so the
// render thread drawing CapturedTexture under the engine's lock never sees a half-made copy.
// Initialize holds the engine's lock while it duplicates and lets go of it before it makes or
// initialises a private engine.

#include "DelDX11.h"
#include "VelClasses.h"

#include <dxgi1_2.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <string>

class TDXGIScreenCapturer : public TVelLockableObject {
 public:
  // How an output is duplicated: the platform's IDXGIOutput1::DuplicateOutput unless a test puts a
  // fake duplication here (process-wide; empty restores the platform's call).
  using TDuplicateOutputFunc =
      std::function<HRESULT(IDXGIOutput1* Output, ID3D11Device* Device, IDXGIOutputDuplication** Duplication)>;
  static void SetDuplicateOutputFunc(TDuplicateOutputFunc Func);

  TDXGIScreenCapturer() = default;
  ~TDXGIScreenCapturer() override;
  TDXGIScreenCapturer(const TDXGIScreenCapturer&) = delete;
  TDXGIScreenCapturer& operator=(const TDXGIScreenCapturer&) = delete;

  // Duplicates output Output of the engine's adapter. On failure, with NotSupportThenRetryToDevice0,
  // tries once more on a private engine on the main form (the high-performance adapter first, then
  // the default one). A private engine that cannot initialise stays and blocks later retries.
  bool Initialize(TDelDX11* _DelDX11, unsigned Output, bool NotSupportThenRetryToDevice0);
  // Waits up to TimeOutMS for a desktop change and copies it into CapturedTexture; each call that
  // gets this far counts a frame (FrameNumber), a time-out too, keeping the last picture. False
  // while not ready, while the engine is in stand-by, when its device was removed or the
  // duplication was lost. NeedRestore (the owner then replaces the capturer) follows a removed
  // device, a lost duplication and the first call after a stand-by.
  bool CaptureScreen(unsigned TimeOutMS);

  // The engine that duplicates: the caller's, or the private one after a successful retry.
  TDelDX11* DelDX11() const { return fDelDX11; }
  TDelDX11Texture* CapturedTexture() const { return fCaptureTarget.get(); }
  bool Ready() const { return fReady; }
  bool NeedRestore() const { return fNeedRestore; }

  // Every line as "DXGIScreenCapturer : <message>".
  TGetStrProc OnLog;

 private:
  // One attempt on one engine, under its lock.
  bool Duplicate(TDelDX11* Engine, unsigned Output);
  bool DuplicateLocked(unsigned Output);
  void RetryOnPrivateEngine(unsigned Output, bool& Result);
  // Makes and initialises the private engine; True when one exists afterwards (ready or not).
  void TryPrivateEngine(bool HighPerformance, unsigned Output, bool& Result);
  // Copies a delivered desktop image into the capture texture (remade when its shape changed).
  void CopyDesktop(IDXGIResource* Resource);
  void Log(const std::string& Message);

  TDelDX11* fDelDX11 = nullptr;
  Microsoft::WRL::ComPtr<IDXGIOutputDuplication> fDXGIDeskDupl;
  std::unique_ptr<TDelDX11Texture> fCaptureTarget;
  std::unique_ptr<TDelDX11> fDelDX11_0;
  std::atomic<bool> fDeviceLost{false};
  std::atomic<bool> fNeedRestore{false};
  unsigned fOutput = 0;
  std::atomic<bool> fReady{false};
};
