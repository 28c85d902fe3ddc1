#pragma once
// A local camera through DirectShow: the video-input device of a given name feeds a sample grabber
// that keeps the newest picture as 32-bit RGB, ended by a null renderer. Each new picture is
// announced through OnImageAvailable on DirectShow's streaming thread; CurrentImageToStream writes
// the newest one as a complete Windows bitmap file.
//
// Threads: activation, Run, Stop and the property dialogs run on the owner's thread (with COM
// initialised there; the object initialises it for its own life when it is not).

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "Classes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum TWCameraState { csUnknown, csInactive, csStopped, csPaused, csRunning };
enum TWCameraCaptureType { ctGrabber };

class TWCamera {
 public:
  TWCamera();
  ~TWCamera();
  TWCamera(const TWCamera&) = delete;
  TWCamera& operator=(const TWCamera&) = delete;

  // The friendly names of the system's video-input devices.
  static std::vector<std::u16string> DeviceNames();

  std::u16string DeviceName() const { return fDeviceName; }
  // Taken at the next activation.
  void SetDeviceName(const std::u16string& Value) { fDeviceName = Value; }
  bool Active() const { return fState.load() != csInactive; }
  // On: builds the graph on the named device (stays inactive when there is none or it cannot be
  // connected). Off: stops and releases the graph.
  void SetActive(bool Value);
  TWCameraCaptureType CaptureType = ctGrabber;
  TWCameraState State() const { return fState.load(); }
  bool Run();
  bool Stop();
  // The device's own property pages, and those of its capture pin, owned by Owner.
  bool ShowPropertyDialog(HWND Owner);
  bool ShowStreamPropertyDialog(HWND Owner);
  // The newest picture as a Windows bitmap file (14-byte file header, info header, bottom-up
  // opaque 32-bit pixels) from the stream's position; False before the first picture.
  bool CurrentImageToStream(TStream* Stream);

  // A number the owner keeps with the camera (the next frame's number).
  std::atomic<std::uint64_t> Tag{0};
  // On the streaming thread, after the picture was kept.
  std::function<void(TWCamera* Sender)> OnImageAvailable;

 private:
  class TGraph;
  void ImageArrived(const std::uint8_t* Data, long Size);

  std::u16string fDeviceName;
  std::atomic<TWCameraState> fState{csInactive};
  std::unique_ptr<TGraph> fGraph;
  bool fComInitialized = false;
  std::mutex fImageLock;  // the picture below
  std::vector<std::uint8_t> fImage;
  int fImageW = 0, fImageH = 0;
};
