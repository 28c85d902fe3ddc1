#pragma once
// The webcam kind of an input source: a local camera through DirectShow (TWCamera), whose pictures
// wait as bitmap files in a list of four streams until the texture update loads the oldest, and a
// wave-in device whose blocks go straight into the source's sound ring.
//
// Threads: starting and the kind switch run on the source's owner thread; WebCamImageAvailable runs
// on the camera's streaming thread under the frame-list lock; WaveInDataAvailable on the wave-in
// thread, which only tries the ring's lock and drops a block when it is busy.

#include "Classes.h"
#include "VelInputSource.h"
#include "WCamera.h"
#include "WaveIn.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// One camera picture as an image file in memory.
class TSrc_VideoStream : public TMemoryStream {
 public:
  std::uint64_t FrameNumber = 0;
};

class TWebCamInput {
 public:
  static constexpr int kStreams = 4;

  explicit TWebCamInput(TVelInputSource& Source) : fSource(Source) {}
  ~TWebCamInput();
  TWebCamInput(const TWebCamInput&) = delete;
  TWebCamInput& operator=(const TWebCamInput&) = delete;

  // The kind switch, with the engine's and the source's lock held: what entering stWebCam makes,
  // what leaving any kind stops (the camera and the wave-in device), and what leaving stWebCam frees.
  void SetUpKind(TVelInputSourceType Kind);
  void TearDownCommon();
  void TearDownKind(TVelInputSourceType Kind);

  // The camera of that name becomes the source (kind stWebCam, black until its first picture; a
  // camera running before is stopped first); True when it runs. With ShowWebCamDialog its property
  // pages (or the source's own dialog) are shown first.
  bool Initialize_WebCam(const std::u16string& WebCamDeviceName, bool ShowWebCamDialog,
                         std::uint64_t HandleForWebCamDialog);
  // Records from wave-in device WebCamAudioDeviceID (negative: the system's default) into the
  // sound ring, as 16-bit stereo at the source's target rate. False for another kind or when the
  // device cannot be opened.
  bool Initialize_WebCamAudio(int WebCamAudioDeviceID, const std::u16string& WebCamAudioDeviceName);
  // The stored video and audio device names become empty (a record read without them).
  void ForgetDeviceNames();
  int WebCamAudioDeviceID() const { return fSrc_AudioIn ? fSrc_AudioIn->DeviceId() : -1; }
  std::u16string WebCamVideoDeviceName() const { return fSrc_WebCamVideoDeviceName; }
  std::u16string WebCamAudioDeviceName() const { return fSrc_WebCamAudioDeviceName; }
  TWCamera* WebCam() const { return fSrc_WebCam.get(); }
  TWaveIn* AudioIn() const { return fSrc_AudioIn.get(); }
  // Shown instead of the camera's own property pages when set.
  TNotifyEvent OnShowCustomDlgForWebcam;

  // The camera's picture handler and the wave-in device's block handler.
  void WebCamImageAvailable(TWCamera* Sender);
  void WaveInDataAvailable(const void* Data, int Size);

  // The texture update of stWebCam (render thread, engine's lock held): the oldest waiting picture
  // into the media texture when it is newer. True when a picture waited.
  bool VideoTextureUpdate();
  // Drops the oldest waiting picture; False without the list lock.
  bool VideoStreamListFlush();
  // Waiting picture Index (0..3), for the texture update and tests; nil outside or without streams.
  TSrc_VideoStream* Stream(int Index) const;

 private:
  // Stops and deactivates the camera (it stays made).
  void StopCamera();

  TVelInputSource& fSource;
  std::unique_ptr<TWCamera> fSrc_WebCam;
  std::array<std::unique_ptr<TSrc_VideoStream>, kStreams> fWebCamStreamList;
  std::unique_ptr<TWaveIn> fSrc_AudioIn;
  std::u16string fSrc_WebCamVideoDeviceName, fSrc_WebCamAudioDeviceName;
};
