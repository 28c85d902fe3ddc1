/*
 * Owns the webcam kind's camera, four waiting-picture streams and a wave-in device, and moves
 * their data into the input source. Camera pictures arrive on the streaming thread and are written
 * as bitmap files into the first free stream under the frame-list lock. VideoTextureUpdate loads
 * stream 0 when it is newer and then rotates it out, so the list works as a queue whose length is
 * fSrc_VideoBitmapList_Count. Audio blocks go to the source's ring without waiting for its lock.
 * Initialize_WebCam fails until SetUpKind(stWebCam) has made the camera.
 */
#include "WebCamInput.h"

#include "TextEncoding.h"

#include <algorithm>

namespace {

// At 48000 Hz, stereo and 16 bits, this is one second of sound.
constexpr int kWebCamAudioRingBytes = 192000;

}  // namespace

// Without these resets, members would be destroyed in reverse declaration order, which frees the
// stream list before the camera whose callback fills it.
TWebCamInput::~TWebCamInput() {
  // The producers stop before what they write goes.
  fSrc_WebCam.reset();
  fSrc_AudioIn.reset();
}

void TWebCamInput::SetUpKind(TVelInputSourceType Kind) {
  if (Kind != stWebCam)
    return;
  if (!fSrc_WebCam) {
    fSrc_WebCam = std::make_unique<TWCamera>();
    // Frame numbers start at 1 and grow by one for each kept picture.
    fSrc_WebCam->Tag = 1;
    fSrc_WebCam->OnImageAvailable = [this](TWCamera* Sender) { WebCamImageAvailable(Sender); };
    fSrc_WebCam->CaptureType = ctGrabber;
  }
  TVelLockGuard list(*fSource.FrameListLock());
  // Streams are made once; on a repeated set-up, existing ones are kept.
  for (auto& stream : fWebCamStreamList)
    if (!stream)
      stream = std::make_unique<TSrc_VideoStream>();
}

void TWebCamInput::StopCamera() {
  if (!fSrc_WebCam)
    return;
  const TWCameraState state = fSrc_WebCam->State();
  // Only a paused or running graph is stopped, and pending messages are then processed before the
  // graph is released.
  if (state == csPaused || state == csRunning) {
    fSrc_WebCam->Stop();
    Application().ProcessMessages();
  }
  fSrc_WebCam->SetActive(false);
}

void TWebCamInput::ForgetDeviceNames() {
  fSrc_WebCamVideoDeviceName.clear();
  fSrc_WebCamAudioDeviceName.clear();
}

void TWebCamInput::TearDownCommon() {
  StopCamera();
  if (fSrc_AudioIn)
    fSrc_AudioIn->SetActive(false);
  // Only the audio name is cleared; the video name stays until ForgetDeviceNames.
  fSrc_WebCamAudioDeviceName.clear();
}

void TWebCamInput::TearDownKind(TVelInputSourceType Kind) {
  if (Kind != stWebCam)
    return;
  fSrc_WebCam.reset();
  TVelLockGuard list(*fSource.FrameListLock());
  for (auto& stream : fWebCamStreamList)
    stream.reset();
}

bool TWebCamInput::Initialize_WebCam(const std::u16string& WebCamDeviceName, bool ShowWebCamDialog,
                                     std::uint64_t HandleForWebCamDialog) {
  {
    // The engine lock is taken before the source lock.
    TDelDX11LockGuard engine(fSource.fDelDX11);
    TVelLockGuard self(fSource);
    fSource.SetSrcType(stWebCam);
    fSource.EnsureMediaTexture();
  }
  // Kept even when there is no camera or the device is not found.
  fSrc_WebCamVideoDeviceName = WebCamDeviceName;
  if (!fSrc_WebCam)
    return false;
  // A camera of the kind already running lets go of its device first: activation builds the
  // graph on the device named now.
  StopCamera();
  fSrc_WebCam->SetDeviceName(WebCamDeviceName);
  fSrc_WebCam->SetActive(true);
  const bool active = fSrc_WebCam->Active();
  if (!active) {
    fSource.DoLog(Utf16ToUtf8(WebCamDeviceName) + " not found.");
    return false;
  }
  if (ShowWebCamDialog) {
    const HWND owner = reinterpret_cast<HWND>(HandleForWebCamDialog);
    // The custom dialog replaces both page dialogs; the window handle is used only by the camera's
    // own pages.
    if (OnShowCustomDlgForWebcam) {
      OnShowCustomDlgForWebcam(&fSource);
    } else {
      fSrc_WebCam->ShowPropertyDialog(owner);
      fSrc_WebCam->ShowStreamPropertyDialog(owner);
    }
  }
  if (!fSrc_WebCam->Run()) {
    fSource.DoLog(Utf16ToUtf8(WebCamDeviceName) + " not found.");
    return false;
  }
  TVelLockGuard list(*fSource.FrameListLock());
  // The waiting count restarts at zero, so new pictures fill the slots from 0.
  fSource.fSrc_VideoBitmapList_Count = 0;
  return true;
}

bool TWebCamInput::Initialize_WebCamAudio(int WebCamAudioDeviceID, const std::u16string& WebCamAudioDeviceName) {
  if (fSource.SrcType() != stWebCam)
    return false;
  fSource.fAudio.MakeRing(kWebCamAudioRingBytes);
  if (!fSrc_AudioIn) {
    fSrc_AudioIn = std::make_unique<TWaveIn>();
    fSrc_AudioIn->AutoActivate = false;
    fSrc_AudioIn->SetPcmFormat(TWaveIn::kSampleRate, fSource.AudioTargetSampleRate());
    fSrc_AudioIn->SetPcmFormat(TWaveIn::kBitsPerSample, 16);
    fSrc_AudioIn->SetPcmFormat(TWaveIn::kChannels, 2);
    fSrc_AudioIn->OnDataAvailable = [this](const void* Data, int Size) { WaveInDataAvailable(Data, Size); };
  }
  // Any device open before is closed first, so the new id and format apply when it opens again.
  fSrc_AudioIn->SetActive(false);
  fSrc_AudioIn->SetDeviceId(WebCamAudioDeviceID);
  fSrc_WebCamAudioDeviceName = WebCamAudioDeviceName;
  // The system's default device (-1) records too.
  fSource.fAudio.SetFormat(fSrc_AudioIn->PcmFormat(TWaveIn::kSampleRate), fSrc_AudioIn->PcmFormat(TWaveIn::kChannels));
  return fSrc_AudioIn->SetActive(true);
}

void TWebCamInput::WaveInDataAvailable(const void* Data, int Size) {
  TVelQueBuffer* ring = fSource.fAudio.Ring();
  // TryLock keeps the wave-in thread from waiting; a block that arrives while the ring is locked
  // is dropped.
  if (!ring || !Data || Size <= 0 || !ring->TryLock())
    return;
  ring->Write(Data, Size);
  ring->UnLock();
}

void TWebCamInput::WebCamImageAvailable(TWCamera* Sender) {
  if (!fSrc_WebCam || Sender != fSrc_WebCam.get())
    return;
  {
    TVelLockGuard list(*fSource.FrameListLock());
    // Pictures arriving after Stop has marked the camera stopped are dropped.
    if (fSrc_WebCam->State() != csRunning)
      return;
    // With all four slots waiting, the oldest is dropped to make room; the count never exceeds
    // kStreams, so this runs once.
    while (fSource.fSrc_VideoBitmapList_Count >= kStreams)
      VideoStreamListFlush();
    // The slot at Count is the first free one: with two pictures waiting, the new one goes to slot
    // 2.
    TSrc_VideoStream* stream = Stream(fSource.fSrc_VideoBitmapList_Count);
    if (!stream)
      return;
    stream->Clear();
    // Before the first picture nothing is written, and the slot stays uncounted.
    if (!fSrc_WebCam->CurrentImageToStream(stream))
      return;
    stream->FrameNumber = fSrc_WebCam->Tag++;
    if (fSource.fSrc_FPS)
      fSource.fSrc_FPS->IncFrame();
    fSource.fSrc_VideoBitmapList_Count = std::min(fSource.fSrc_VideoBitmapList_Count + 1, kStreams);
  }
  if (fSource.OnSync)
    fSource.OnSync(&fSource);
}

TSrc_VideoStream* TWebCamInput::Stream(int Index) const {
  return Index >= 0 && Index < kStreams ? fWebCamStreamList[std::size_t(Index)].get() : nullptr;
}

bool TWebCamInput::VideoStreamListFlush() {
  TVelLockableObject* lock = fSource.FrameListLock();
  if (!lock)
    return false;
  TVelLockGuard list(*lock);
  // A left rotation moves the oldest stream to the back, where it is cleared: [A,B,C,D] becomes
  // [B,C,D,A] with A empty, and the count drops from 4 to 3.
  std::rotate(fWebCamStreamList.begin(), fWebCamStreamList.begin() + 1, fWebCamStreamList.end());
  if (fWebCamStreamList.back())
    fWebCamStreamList.back()->Clear();
  fSource.fSrc_VideoBitmapList_Count = std::max(0, fSource.fSrc_VideoBitmapList_Count - 1);
  return true;
}

bool TWebCamInput::VideoTextureUpdate() {
  TVelLockGuard list(*fSource.FrameListLock());
  TSrc_VideoStream* stream = fSource.fSrc_VideoBitmapList_Count > 0 ? Stream(0) : nullptr;
  TDelDX11Texture* texture = fSource.fSrc_MediaTexture.get();
  // A written stream's position is at its end, so zero means nothing was written.
  if (!stream || !texture || stream->Position() <= 0)
    return false;
  // Loaded only when newer than the texture's picture, reading from the stream's start; the
  // texture's number changes only when the load succeeds.
  if (texture->FrameNumber < stream->FrameNumber) {
    stream->SetPosition(0);
    if (texture->LoadFromStream(stream, int(stream->Size()), 0, false, false))
      texture->FrameNumber = stream->FrameNumber;
  }
  // Shown or older than what is shown: it goes either way.
  VideoStreamListFlush();
  return true;
}
