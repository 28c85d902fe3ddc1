#pragma once
// The two screen kinds of an input source: stScreenCapture pulls desktop frames through DXGI
// desktop duplication when the host asks (ScreenCapture, once per frame before the texture
// update); stWGC gets frames pushed by the capture library "WGC.dll" on the library's thread.
//
// Threads: starting, the cursor switch and the kind switch run on the source's owner thread;
// ScreenCapture runs on the caller's (render) thread under the source's lock, then the frame-list
// lock; WGCFrameArrived runs on the library's thread and copies into the media texture under the
// engine's lock, which it only tries while its capture is running, so stopping the capture with
// the engine's lock held (the kind switch) never waits for it.

#include "DXGICapture.h"
#include "VelInputSource.h"

#include <d3d11.h>

#include <atomic>
#include <cstdint>
#include <memory>

class TScreenCaptureInput {
 public:
  explicit TScreenCaptureInput(TVelInputSource& Source) : fSource(Source) {}
  ~TScreenCaptureInput();
  TScreenCaptureInput(const TScreenCaptureInput&) = delete;
  TScreenCaptureInput& operator=(const TScreenCaptureInput&) = delete;

  // The kind switch: what entering stScreenCapture makes, and what leaving either kind ends. Run
  // with the engine's and the source's lock held.
  void SetUpKind(TVelInputSourceType Kind);
  void TearDownKind(TVelInputSourceType Kind);

  // Monitor MonitorIndex (0..monitors - 1, at most 255) through desktop duplication: True for a
  // valid index whatever the duplication did (its outcome is logged); an invalid one leaves the
  // source without a kind.
  bool Initialize_ScreenCapture(int MonitorIndex, bool MouseCapture);
  // Takes one desktop frame (3 ms at most); False when none was taken.
  bool ScreenCapture();
  bool NeedRestore() const;
  // Monitor MonitorIndex through the capture library (its slot is the monitor index). False,
  // the kind unchanged, without the library; False with kind stWGC when the capture cannot start.
  bool Initialize_WGC(int MonitorIndex, bool MouseCapture);
  // The monitor and cursor flag a later start uses, kept while no library capture runs.
  void KeepSettings(int MonitorIndex, bool MouseCapture);
  // The library's frame handler: copies the frame into the media texture.
  void WGCFrameArrived(ID3D11Texture2D** Frame);

  bool MouseCapture() const { return fMouseCaptureInScreenCaptureMode; }
  // Passed on to the library while stWGC runs; duplication always leaves the cursor out.
  void SetMouseCapture(bool Value);
  int MonIndex() const { return fScreenCaptureMonIndex; }
  std::uint64_t FrameCount() const { return fScreenCaptureFrameCount; }
  // Frames the library handed to this source while its capture ran.
  std::uint64_t WGCFramesArrived() const { return fWGCFramesArrived; }
  TDXGIScreenCapturer* Capturer() const { return fScreenCapturer.get(); }
  // The capturer duplicates on a private engine: its frames travel through the frame list.
  bool OnOtherEngine() const;
  // What stScreenCapture shows: the capturer's own texture on the source's engine, else nil (the
  // media texture, filled from the frame list).
  TDelDX11TextureCore* CapturedPicture() const;

 private:
  // Reads the private engine's picture into the frame list, upright.
  void QueueFromPrivateEngine();
  void StopWGC();

  TVelInputSource& fSource;
  std::unique_ptr<TDXGIScreenCapturer> fScreenCapturer;
  std::atomic<int> fScreenCaptureMonIndex{0};
  std::atomic<std::uint64_t> fScreenCaptureFrameCount{0};
  std::atomic<bool> fMouseCaptureInScreenCaptureMode{false};
  std::atomic<bool> fWGCRunning{false};
  std::atomic<std::uint64_t> fWGCFramesArrived{0};
};
