/*
 * Runs the two screen-capture kinds of an input source. DXGI duplication goes through an owned
 * TDXGIScreenCapturer and is pulled once per ScreenCapture call, while the WGC library pushes
 * frames to WGCFrameArrived. The monitor index, cursor flag, running flag and counters are atomics
 * because the library's thread reads them. Entry points take the engine's lock before the
 * source's. The handler only tries the engine's lock while fWGCRunning is set, so StopWGC can
 * clear that flag and stop the library while its caller holds the lock.
 */
#include "ScreenCaptureInput.h"

#include "WGC.h"

#include <chrono>
#include <thread>

namespace {

// Passed to CaptureScreen as its wait, in milliseconds, for a new desktop frame.
constexpr unsigned kCaptureTimeOutMS = 3;
constexpr int kMaxMonitorIndex = 255;
// Frames a private engine's capture keeps waiting before the oldest is dropped.
constexpr int kWaitingFrames = 4;

}  // namespace

TScreenCaptureInput::~TScreenCaptureInput() { StopWGC(); }

void TScreenCaptureInput::SetUpKind(TVelInputSourceType Kind) {
  // The capturer is made once and kept across repeated switches to stScreenCapture, and its log
  // goes to the source's OnLog when one is set.
  if (Kind == stScreenCapture && !fScreenCapturer) {
    fScreenCapturer = std::make_unique<TDXGIScreenCapturer>();
    fScreenCapturer->OnLog = [this](const std::string& Text) {
      if (fSource.OnLog)
        fSource.OnLog(Text);
    };
  }
}

void TScreenCaptureInput::TearDownKind(TVelInputSourceType Kind) {
  if (Kind == stWGC)
    StopWGC();
  // Leaving either kind drops the duplication capturer.
  fScreenCapturer.reset();
}

void TScreenCaptureInput::StopWGC() {
  // The handler stops trying for the engine's lock first, so the library's thread can end while
  // the caller holds it.
  if (fWGCRunning.exchange(false))
    WgcStopCapture(unsigned(fScreenCaptureMonIndex.load()));
}

bool TScreenCaptureInput::Initialize_ScreenCapture(int MonitorIndex, bool MouseCapture) {
  // The engine's lock first, as the render thread takes it before it asks for a frame: the
  // capturer then takes its own lock and the engine's again.
  TDelDX11* engine = fSource.fDelDX11;
  TDelDX11LockGuard hold(engine);
  TVelLockGuard self(fSource);
  // SM_CMONITORS gives the current monitor count, so with 2 monitors only 0 and 1 pass.
  if (MonitorIndex < 0 || MonitorIndex >= GetSystemMetrics(SM_CMONITORS) || MonitorIndex > kMaxMonitorIndex) {
    fSource.SetSrcType(stNone);
    return false;
  }
  fSource.SetSrcType(stScreenCapture);
  if (fScreenCapturer && fScreenCapturer->Initialize(engine, unsigned(MonitorIndex), true))
    fSource.DoLog("fScreenCapturer.Initialize() succeeded.");
  else
    fSource.DoLog("fScreenCapturer.Initialize() failed.");
  // With a private engine the capturer's frames reach the media texture through the frame list, so
  // that texture must exist.
  if (OnOtherEngine())
    fSource.EnsureMediaTexture();
  fScreenCaptureMonIndex = MonitorIndex;
  fMouseCaptureInScreenCaptureMode = MouseCapture;
  return true;
}

bool TScreenCaptureInput::OnOtherEngine() const {
  return fScreenCapturer && fScreenCapturer->DelDX11() && fScreenCapturer->DelDX11() != fSource.fDelDX11;
}

bool TScreenCaptureInput::NeedRestore() const { return fScreenCapturer && fScreenCapturer->NeedRestore(); }

TDelDX11TextureCore* TScreenCaptureInput::CapturedPicture() const {
  return fScreenCapturer && !OnOtherEngine() ? fScreenCapturer->CapturedTexture() : nullptr;
}

bool TScreenCaptureInput::ScreenCapture() {
  TVelLockGuard self(fSource);
  // The kind may have changed since the caller looked.
  if (fSource.SrcType() != stScreenCapture || !fScreenCapturer || !fScreenCapturer->Ready())
    return false;
  try {
    if (!fScreenCapturer->CaptureScreen(kCaptureTimeOutMS)) {
      fSource.DoLog("ScreenCapture() failed.");
      return false;
    }
    if (OnOtherEngine())
      QueueFromPrivateEngine();
    ++fScreenCaptureFrameCount;
    if (fSource.fSrc_FPS)
      fSource.fSrc_FPS->IncFrame();
    return true;
  } catch (...) {
    fSource.DoLog("ScreenCapture() except.");
    return false;
  }
}

void TScreenCaptureInput::QueueFromPrivateEngine() {
  TVelLockGuard list(*fSource.FrameListLock());
  // Frames are flushed while 4 or more are waiting, so the slot at ReadableVideoFrameCount is the
  // next free one.
  while (fSource.ReadableVideoFrameCount() >= kWaitingFrames)
    fSource.VideoBitmapListFlush();
  TSrc_VideoBitmap* slot = fSource.VideoBitmap(fSource.ReadableVideoFrameCount());
  TDelDX11Texture* picture = fScreenCapturer->CapturedTexture();
  if (!slot || !picture)
    return;
  // The slot is marked unmodified while it is filled and is committed only after a complete copy.
  slot->ModifiedFlag = false;
  {
    // The copy runs under the capturer's private engine lock, not the source's engine lock.
    TDelDX11LockGuard engine(fScreenCapturer->DelDX11());
    if (!picture->Capture(slot, true))
      return;
  }
  slot->FrameNumber = picture->FrameNumber;
  slot->ModifiedFlag = true;
  fSource.CommitVideoBitmap();
}

bool TScreenCaptureInput::Initialize_WGC(int MonitorIndex, bool MouseCapture) {
  if (!IsWgcLoaded())
    return false;
  TDelDX11* engine = fSource.fDelDX11;
  {
    TDelDX11LockGuard hold(engine);
    TVelLockGuard self(fSource);
    fSource.SetSrcType(stWGC);
    fSource.EnsureMediaTexture();
    // A capture of this source still running (the kind was set again) ends first.
    StopWGC();
    fScreenCaptureMonIndex = MonitorIndex;
    fMouseCaptureInScreenCaptureMode = MouseCapture;
  }
  if (!engine || !engine->Device())
    return false;
  // The flag is set before the start, so the handler does not drop frames that arrive at once.
  fWGCRunning = true;
  if (!WgcStartCapture(MonitorIndex, engine->Device(), [this](ID3D11Texture2D** Frame) { WGCFrameArrived(Frame); })) {
    fWGCRunning = false;
    return false;
  }
  // Success also needs the cursor setting to reach the library: -1 when MouseCapture is set, 0
  // otherwise.
  return SetCursorCapture && SetCursorCapture(MonitorIndex, MouseCapture ? -1 : 0) != 0;
}

void TScreenCaptureInput::KeepSettings(int MonitorIndex, bool MouseCapture) {
  // A running capture's slot is its monitor index: it stays until the capture stops.
  if (fWGCRunning)
    return;
  fScreenCaptureMonIndex = MonitorIndex;
  fMouseCaptureInScreenCaptureMode = MouseCapture;
}

void TScreenCaptureInput::WGCFrameArrived(ID3D11Texture2D** Frame) {
  if (!fWGCRunning || !Frame || !*Frame)
    return;
  TDelDX11* engine = fSource.fDelDX11;
  // The handler polls the lock every millisecond instead of blocking, and gives up as soon as the
  // capture is stopped.
  while (!engine->TryLock()) {
    if (!fWGCRunning)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Checked again under the lock, so a stop or a kind change while waiting discards the frame.
  if (fWGCRunning && fSource.SrcType() == stWGC && fSource.fSrc_MediaTexture) {
    fSource.fSrc_MediaTexture->Assign(*Frame);
    ++fWGCFramesArrived;
  }
  engine->UnLock();
}

void TScreenCaptureInput::SetMouseCapture(bool Value) {
  fMouseCaptureInScreenCaptureMode = Value;
  // Under stScreenCapture the flag is only stored.
  if (fSource.SrcType() == stWGC && SetCursorCapture)
    SetCursorCapture(fScreenCaptureMonIndex, Value ? -1 : 0);
}
