#include "VelInputSource.h"

#include "DelDX11.h"
#include "GIFFrames.h"
#include "MediaListFile.h"
#include "ScreenCaptureInput.h"
#include "WebCamInput.h"
#include "VelTextSource.h"
#include "VelInputSourceSRT.h"
#include "YUYVShaders.h"
#if VOR_WITH_MEDIA
#include "VelInputSourceMedia.h"
#else
// A build without the media player has no media-file machinery.
class TVelSourceMedia {};
#endif

#include "Fnc.h"
#include "StringList.h"
#include "ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <thread>

namespace {

constexpr float kShaderVersion = 4.0f;
constexpr int kBigAudioRingBytes = 192000;  // media files and SRT
// A sequence's frame time unless its list says otherwise.
constexpr int kDefaultFrameTime = 100;
// The most a GIF's frames may take: a small file may announce many frames of a large picture, or
// a great many tiny frames.
constexpr std::uint64_t kMaxGIFAnimationBytes = 256ull << 20;
// What a frame takes beside its pixels: a texture with its view, and the decoder's frame. Graphics
// hardware places a texture's memory in pages of 4 to 64 KB whatever its size; under Wine a frame of
// one pixel took about 4 KB of the process and the better part of a millisecond under the locks.
// Counted at 64 KB, a GIF of tiny frames keeps at most 4,096 of them.
constexpr std::uint64_t kGIFFrameOverheadBytes = 64ull << 10;

bool IsWarpableKind(TVelInputSourceType Kind) {
  switch (Kind) {
    case stImage: case stVideo: case stDeckLink: case stWebCam: case stScreenCapture: case stWGC:
    case stSequenceImages:
      return true;
    default:
      return false;
  }
}

// Kinds whose producers hand frames over through the frame list.
bool UsesFrameSlots(TVelInputSourceType Kind) {
  return Kind == stVideo || Kind == stDeckLink || Kind == stWebCam || Kind == stScreenCapture || Kind == stSRT;
}

// Kinds that count their frames themselves.
bool UsesFrameCounter(TVelInputSourceType Kind) {
  return Kind == stVideo || Kind == stWebCam || Kind == stScreenCapture || Kind == stWGC || Kind == stSRT;
}

std::u16string LowerAscii(std::u16string S) {
  for (char16_t& c : S)
    if (c >= u'A' && c <= u'Z')
      c = char16_t(c - u'A' + u'a');
  return S;
}

// The first run of decimal digits in S, or Default without one.
int FirstNumber(const std::u16string& S, int Default) {
  const auto first = std::find_if(S.begin(), S.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  if (first == S.end())
    return Default;
  std::int64_t n = 0;
  for (auto it = first; it != S.end() && *it >= u'0' && *it <= u'9' && n < 100000000; ++it)
    n = n * 10 + (*it - u'0');
  return int(n);
}

}  // namespace

// ------------------------------------------------------------------------------- TSrc_VideoBitmap

void TSrc_VideoBitmap::Assign(TBitmap& Source) { CopyBitmap(this, &Source, false); }

void TSrc_VideoBitmap::Assign(TSrc_VideoBitmap& Source) {
  CopyBitmap(this, &Source, false);
  FrameNumber = Source.FrameNumber;
  Field = Source.Field;
  PTS = Source.PTS;
}

// ------------------------------------------------------------------------------ life cycle

TVelInputSource::TVelInputSource(TDelDX11* _DelDX)
    : fDelDX11(_DelDX),
      fScreenCapture(std::make_unique<TScreenCaptureInput>(*this)),
      fWebCam(std::make_unique<TWebCamInput>(*this)) {
  fAudio.SetTargetSampleRate(48000);
  fSRT = std::make_unique<TVelSourceSRT>(*this);
#if VOR_WITH_MEDIA
  fMedia = std::make_unique<TVelSourceMedia>(*this);
#endif
  fSrc_VideoBitmapListLock = std::make_unique<TVelLockableObject>();
  if (!fDelDX11)
    return;
  TDelDX11LockGuard engine(fDelDX11);
  ID3D11DeviceContext* context = fDelDX11->DeviceContext();
  fYUYVShader = std::make_unique<TDelDX11Shader>(context);
  if (!CompileYUYVShader(*fYUYVShader, TYUYVShaderKind::Frame))
    DoLog("YUYVShader load failed.");
  fYUYVShader_i = std::make_unique<TDelDX11Shader>(context);
  if (!CompileYUYVShader(*fYUYVShader_i, TYUYVShaderKind::WovenFields))
    DoLog("YUYVShader_i load failed.");
  fYUYVShaderConst = std::make_unique<TDelDX11ShaderConst>(context, 1, true, true);
  const float w = float(fDelDX11->DisplayWidth()), h = float(fDelDX11->DisplayHeight());
  fYUYVShaderConst->SetParams(0, TVector4::Create(w, h, 1 / w, 1 / h));
}

TVelInputSource::~TVelInputSource() {
  StopSequenceLoad();
  // The producers first: the player's thread is joined, and the SRT receiver's stop (it runs on a
  // pool thread) is waited for with no lock held, since the library's threads may want the
  // source's lock until then.
  SetSrcType(stNone);
  fSRT->Shutdown();
  TDelDX11LockGuard engine(fDelDX11);
  TVelLockGuard self(*this);
  // The DeckLink driver calls the frame handler, which fires OnSync and logs, until its device is
  // gone; the device waits for a call in flight, so it goes before the events are cleared.
  fSrc_DeckLink.reset();
  OnSync = nullptr;
  OnLog = nullptr;
  // The producers first: the receivers stop their receive threads before anything they write goes.
  SetSrcType(stNone);
  TearDownKind(stNDI);
  FreeFrameSlots();
  fWarpingTexture.reset();
  fWarpingShader.reset();
  fWarpingShaderConst.reset();
  fSrc_MediaTexture.reset();
  FreeAnimation();
  fSrc_Image.reset();
  fYUYVShaderConst.reset();
  fYUYVShader_i.reset();
  fYUYVShader.reset();
}

std::string TVelInputSource::Name() const {
  std::lock_guard<std::mutex> lock(fNameLock);
  return fName;
}

void TVelInputSource::SetName(const std::string& Value) {
  std::lock_guard<std::mutex> lock(fNameLock);
  fName = Value;
}

void TVelInputSource::DoLog(const std::string& Text) {
  if (OnLog)
    OnLog(Name() + " : " + Text);
}

void TVelInputSource::NDIRecvSync(TNDIRecv*) {
  if (OnSync)
    OnSync(this);
}

// ------------------------------------------------------------------------------ the kind switch

const char* TVelInputSource::KindName(TVelInputSourceType Kind) {
  static const char* const names[] = {"stNone",  "stNDI", "stImage", "stColor", "stVideo",          "stDeckLink",
                                      "stWebCam", "stScreenCapture", "stWGC", "stText", "stSequenceImages", "stSRT"};
  return Kind >= stNone && Kind <= stSRT ? names[Kind] : "?";
}

bool TVelInputSource::KindAvailable(TVelInputSourceType Kind) {
  switch (Kind) {
    case stNone: case stNDI: case stImage: case stColor: case stText: case stSequenceImages: case stScreenCapture:
    case stWGC: case stWebCam: case stSRT:
      return true;
    case stDeckLink:
      return TVelDeckLinkSource::Available();
    case stVideo:
      return VOR_WITH_MEDIA;
    default:
      return false;
  }
}

void TVelInputSource::SetSrcType(TVelInputSourceType Value) {
  if (Value == SrcType())
    return;
  // Before the engine's lock: a sequence load in flight lets go of the textures the switch frees.
  StopSequenceLoad();
  TDelDX11LockGuard engine(fDelDX11);
  TVelLockGuard self(*this);
  TearDownCommon();
  const TVelInputSourceType old = fSrcType.exchange(Value);
  SetUpKind(Value);
  TearDownKind(old);
}

void TVelInputSource::FreeFrameSlots() {
  TVelLockGuard list(*fSrc_VideoBitmapListLock);
  for (auto& slot : fSrc_VideoBitmapList)
    slot.reset();
  fSrc_VideoBitmapList_Count = 0;
}

void TVelInputSource::FreeAnimation() {
  fSrc_AnimCount = 0;
  fSrc_AnimTexture.clear();
}

void TVelInputSource::TearDownCommon() {
  // The producers stop before anything they write goes or the next kind takes the frame slots:
  // a capture library's slot, and the media player's thread.
#if VOR_WITH_MEDIA
  if (SrcType() == stVideo)
    fMedia->StopPlayer();
#endif
  fScreenCapture->TearDownKind(SrcType());
  fWebCam->TearDownCommon();
  fAudioOnly = false;
  fSrc_MediaTexture_RT.reset();
  fSrc_MediaTexture_RT_Small.reset();
  fSrc_MediaTexture.reset();
  if (fSrc_DeckLink)
    fSrc_DeckLink->Stop();
  FreeAnimation();
  FreeFrameSlots();
  fAudio.ClearRing();
}

TDelDX11Texture* TVelInputSource::EnsureMediaTexture() {
  if (!fSrc_MediaTexture && fDelDX11) {
    fSrc_MediaTexture = std::make_unique<TDelDX11Texture>(fDelDX11->DeviceContext());
    if (fDelDX11->BlackTexture())
      fSrc_MediaTexture->Assign(fDelDX11->BlackTexture());
  }
  return fSrc_MediaTexture.get();
}

std::unique_ptr<TNDIRecvDX> TVelInputSource::MakeReceiver(bool RecvAudio, bool ForwardSync, bool DeliverAudio,
                                                          bool MipLevels) {
  auto recv = std::make_unique<TNDIRecvDX>(fDelDX11, fYUYVShader.get(), fYUYVShaderConst.get(), RecvAudio);
  SetUseRGBTextureMipLevel(*recv, MipLevels);
  if (ForwardSync)
    recv->OnSync = [this](TNDIRecv* Sender) { NDIRecvSync(Sender); };
  if (OnLog)
    recv->OnLog = [this](const std::u16string& Text) {
      if (OnLog)
        OnLog(Utf16ToUtf8(Text));
    };
  if (DeliverAudio)
    recv->OnNDIRecvAudio = [this](TNDIRecvDX* Sender, const std::uint8_t* Sample, int Size, int Rate, int Channels) {
      NDIRecvAudio(Sender, Sample, Size, Rate, Channels);
    };
  return recv;
}

void TVelInputSource::SetUpKind(TVelInputSourceType Kind) {
  switch (Kind) {
    case stNDI:
      if (!fSrc_NDI) {
        fSrc_NDI = MakeReceiver(!fUseNDIProxy, true, !fUseNDIProxy, !fUseNDIProxy);
        fSrc_NDI->Tag = fTag;
      }
      fAudio.MakeRing(kNDIAudioRingBytes);
      if (fUseNDIProxy && !fSrc_NDI_Proxy)
        fSrc_NDI_Proxy = MakeReceiver(true, fSkipNDIInitialize, true, false);
      break;
    case stImage:
      if (!fSrc_Image)
        fSrc_Image = std::make_unique<TVelImage>(true);
      break;
    case stText:
      if (!fTextSource)
        fTextSource = std::make_unique<TVelTextSource>(fDelDX11);
      break;
    case stDeckLink:
      fAudio.MakeRing(kNDIAudioRingBytes);
      if (!fSrc_DeckLink && TVelDeckLinkSource::Available())
        fSrc_DeckLink = std::make_unique<TVelDeckLinkSource>(*this);
      break;
    case stSRT:
      EnsureMediaTexture();
      fAudio.MakeRing(kBigAudioRingBytes);
      break;
    default:
      break;
  }
  fScreenCapture->SetUpKind(Kind);
  fWebCam->SetUpKind(Kind);
  // The shared pieces of the capture kinds; their devices, players and captures come with their
  // own components.
  if (UsesFrameCounter(Kind)) {
    if (!fSrc_FPS)
      fSrc_FPS = std::make_unique<TVelFPS>(true);
    fSrc_FPS->Initialize();
  }
  if (UsesFrameSlots(Kind)) {
    TVelLockGuard list(*fSrc_VideoBitmapListLock);
    for (auto& slot : fSrc_VideoBitmapList)
      if (!slot)
        slot = std::make_unique<TSrc_VideoBitmap>();
    fSrc_VideoBitmapList_Count = 0;
  }
  if (Kind == stSRT)
    fSRT->Start();
#if VOR_WITH_MEDIA
  if (Kind == stVideo)
    fMedia->SetUp();
#endif
  if (!KindAvailable(Kind))
    DoLog(std::string(KindName(Kind)) + " is not available.");
}

void TVelInputSource::TearDownKind(TVelInputSourceType Kind) {
  if (Kind == stNDI) {
    // Each receiver stops its receive thread before its ring and textures go.
    fSrc_NDI_Proxy.reset();
    fSrc_NDI.reset();
  } else if (Kind == stImage) {
    fSrc_Image.reset();
  } else if (Kind == stText) {
    fTextSource.reset();
  } else if (Kind == stDeckLink) {
    fSrc_DeckLink.reset();  // detaches the driver's callbacks first
  } else if (Kind == stSRT) {
    fSRT->Stop();
  }
  fWebCam->TearDownKind(Kind);
#if VOR_WITH_MEDIA
  if (Kind == stVideo)
    fMedia->TearDown();
#endif
}

void TVelInputSource::SetUseNDIProxy(bool Value) {
  if (Value == fUseNDIProxy)
    return;
  TDelDX11LockGuard engine(fDelDX11);
  TVelLockGuard self(*this);
  fUseNDIProxy = Value;
  if (SrcType() != stNDI || !fSrc_NDI)
    return;
  const TNDISource source = fSrc_NDI->Source();
  SetSrcType(stNone);
  SetSrcType(stNDI);
  Initialize(source, true, true);
}

bool TVelInputSource::Initialize(const TNDISource& Source, bool AllowVideo, bool AllowAudio) {
  TDelDX11LockGuard engine(fDelDX11);
  TVelLockGuard self(*this);
  SetSrcType(stNDI);
  bool result;
  if (fSkipNDIInitialize)
    result = fSrc_NDI->SetSource(Source);
  else if (AllowVideo)
    result = fSrc_NDI->Initialize(Source, false, false);
  else if (AllowAudio)
    result = fSrc_NDI->InitializeAudioOnly(Source, false);
  else
    result = fSrc_NDI->InitializeMetaOnly(Source, false);
  if (fUseNDIProxy && fSrc_NDI_Proxy)
    result = result && fSrc_NDI_Proxy->Initialize(Source, true, false);
  return result;
}

// ---------------------------------------------------------------------------------- frame list

TSrc_VideoBitmap* TVelInputSource::VideoBitmap(int Index) {
  if (Index < 0 || Index >= kFrameSlots)
    return nullptr;
  return fSrc_VideoBitmapList[std::size_t(Index)].get();
}

void TVelInputSource::CountVideoFrame() {
  if (fSrc_FPS)
    fSrc_FPS->IncFrame();
}

void TVelInputSource::CommitVideoBitmap() {
  TVelLockGuard list(*fSrc_VideoBitmapListLock);
  const int count = fSrc_VideoBitmapList_Count;
  if (count < kFrameSlots && VideoBitmap(count))
    fSrc_VideoBitmapList_Count = count + 1;
}

bool TVelInputSource::VideoBitmapListFlush() {
  if (!fSrc_VideoBitmapListLock)
    return false;
  TVelLockGuard list(*fSrc_VideoBitmapListLock);
  std::rotate(fSrc_VideoBitmapList.begin(), fSrc_VideoBitmapList.begin() + 1, fSrc_VideoBitmapList.end());
  if (TSrc_VideoBitmap* last = fSrc_VideoBitmapList.back().get())
    last->ModifiedFlag = false;
  fSrc_VideoBitmapList_Count = std::max(0, fSrc_VideoBitmapList_Count - 1);
  return true;
}

// ---------------------------------------------------------------------------------- pictures

bool TVelInputSource::UpdateFromFrameList() {
  TVelLockGuard list(*fSrc_VideoBitmapListLock);
  const TVelInputSourceType kind = SrcType();
  TSrc_VideoBitmap* frame = nullptr;
  // A screen capture on this engine draws its own texture; only a private engine's frames wait here.
  if (kind == stScreenCapture) {
    if (fScreenCapture->OnOtherEngine() && fSrc_VideoBitmapList_Count > 0)
      frame = VideoBitmap(0);
  } else {
    while (fSrc_VideoBitmapList_Count > 0 && VideoBitmap(0) && !VideoBitmap(0)->ModifiedFlag) {
      VideoBitmapListFlush();
      DoLog("TVelInputSource.VideoTextureUpdate.Other's VideoFrame[0] is Empty, Flushed.");
    }
    if (fSrc_VideoBitmapList_Count > 0)
      frame = VideoBitmap(0);
  }
  if (!fSrc_MediaTexture || !frame || !frame->ModifiedFlag)
    return false;
  if (fSrc_MediaTexture->FrameNumber < frame->FrameNumber) {
    fSrc_MediaTexture->LoadFromBitmap(frame, 0, true);
    fSrc_MediaTexture->FrameNumber = frame->FrameNumber;
    fSrc_MediaTexture->Field = frame->Field;
  }
  // A desktop frame stays at the head until a newer capture pushes it out.
  if (kind == stScreenCapture)
    frame->ModifiedFlag = false;
  else
    VideoBitmapListFlush();
  return true;
}

void TVelInputSource::WarpingStep(const TVector4* pWarpingInfo) {
  if (!pWarpingInfo || pWarpingInfo->x == 0 || !fSrc_MediaTexture || !IsWarpableKind(SrcType())) {
    fWarpingTexture.reset();
    return;
  }
  TDelDX11& dx = *fDelDX11;
  struct TGiveBack {
    TDelDX11& Engine;
    ~TGiveBack() {
      Engine.RestoreRenderTarget(true);
      Engine.SetShader(nullptr, nullptr, nullptr);
    }
  } giveBack{dx};
  if (!fWarpingShader) {
    fWarpingShader = std::make_unique<TDelDX11Shader>(dx.DeviceContext());
    fWarpingShader->CompileFromResource(u"WarpingShader", kShaderVersion);
  }
  if (!fWarpingShader->Ready())
    return;
  if (!fWarpingShaderConst)
    fWarpingShaderConst = std::make_unique<TDelDX11ShaderConst>(dx.DeviceContext(), 1, true, true);
  if (!fWarpingShaderConst->SetParams(0, *pWarpingInfo) ||
      !dx.SetShader(fWarpingShader.get(), fWarpingShaderConst.get(), nullptr))
    return;
  // DeckLink's picture is its converted render target; the other kinds' is the uploaded frame.
  const bool deckLink = SrcType() == stDeckLink;
  TDelDX11TextureCore* picture = deckLink ? static_cast<TDelDX11TextureCore*>(fSrc_MediaTexture_RT.get())
                                          : fSrc_MediaTexture.get();
  if (!picture)
    return;
  const int w = int(picture->Width()), h = int(picture->Height());
  if (!fWarpingTexture || int(fWarpingTexture->Width()) != w || int(fWarpingTexture->Height()) != h)
    fWarpingTexture = std::make_unique<TDelDX11RenderTarget>(dx.DeviceContext(), w, h, false, false);
  if (fWarpingTexture->IsEmpty() || !dx.SetRenderTarget(fWarpingTexture.get(), nullptr, false, false))
    return;
  if (deckLink)
    dx.FullRectRender(picture, TVector4::Create(0, 0, 1, 1), true, true, 0xFFFFFFFFu, false);
  else
    dx.RectRender(picture, picture->Area(), 0xFFFFFFFFu, false, nullptr, rfOut, 0, true);
  fWarpingTexture->Field = picture->Field;
  fWarpingTexture->FrameNumber = picture->FrameNumber;
  fWarpingTexture->TimeStamp = picture->TimeStamp;
}

bool TVelInputSource::VideoTextureUpdate(bool, bool UseTimeStamp, std::int64_t TimeStamp,
                                         const TVector4* pWarpingInfo) {
  if (!fDelDX11)
    return false;
  TDelDX11LockGuard engine(fDelDX11);
  bool result = false;
  switch (SrcType()) {
    case stNDI: {
      TNDIRecvDX* recv = fUseNDIProxy && fSrc_NDI_Proxy ? fSrc_NDI_Proxy.get() : fSrc_NDI.get();
      if (recv)
        result = recv->TextureUpdate(true, UseTimeStamp, TimeStamp, pWarpingInfo);
      break;
    }
    case stDeckLink: case stSRT:
      result = UpdateFromCapturedFrames();
      break;
    case stWebCam:
      result = fWebCam->VideoTextureUpdate();
      break;
    case stText:  // shows the engine's black texture: nothing to update
      break;
    default:
      result = UpdateFromFrameList();
      break;
  }
  WarpingStep(pWarpingInfo);
  return result;
}

TDelDX11TextureCore* TVelInputSource::GetRGBTexture(int SizeX, int SizeY, bool UseSmallSrc) {
  if (!fDelDX11)
    return nullptr;
  TDelDX11LockGuard engine(fDelDX11);
  TDelDX11TextureCore* black = fDelDX11->BlackTexture();
  if (fVideoPreroll > 0) {
    --fVideoPreroll;
    return black;
  }
  if (fWarpingTexture)
    return fWarpingTexture.get();
  TDelDX11TextureCore* picture = nullptr;
  switch (SrcType()) {
    case stNDI:
      if (UseSmallSrc && fSrc_NDI_Proxy)
        picture = fSrc_NDI_Proxy->GetRGBTexture(0, 0);
      else if (fNDIExt)
        picture = fNDIExt->GetRGBTexture(SizeX, SizeY);
      else if (fSrc_NDI)
        picture = fSrc_NDI->GetRGBTexture(SizeX, SizeY);
      break;
    case stImage: case stColor: case stVideo: case stWebCam: case stSequenceImages:
      picture = AnimationFrame();
      if (!picture && !fAudioOnly && !PlayListStopped())
        picture = fSrc_MediaTexture.get();
      break;
    case stSRT:
      picture = fSrc_MediaTexture_RT.get();
      break;
    case stWGC:
      picture = fSrc_MediaTexture.get();
      break;
    case stScreenCapture:
      picture = fScreenCapture->CapturedPicture();
      if (!picture && fScreenCapture->OnOtherEngine())
        picture = fSrc_MediaTexture.get();
      break;
    case stDeckLink:
      picture = UseSmallSrc && fSrc_MediaTexture_RT ? SmallCapturedPicture() : fSrc_MediaTexture_RT.get();
      break;
    default:
      break;
  }
  return picture && !picture->IsEmpty() ? picture : black;
}

// ------------------------------------------------------------------------------ screen capture

bool TVelInputSource::Initialize_ScreenCapture(int MonitorIndex, bool MouseCapture) {
  return fScreenCapture->Initialize_ScreenCapture(MonitorIndex, MouseCapture);
}

bool TVelInputSource::ScreenCapture() {
  // The engine's lock before the source's, as everything that changes the kind takes them.
  TDelDX11LockGuard engine(fDelDX11);
  return fScreenCapture->ScreenCapture();
}

bool TVelInputSource::ScreenCapturerNeedRestore() const { return fScreenCapture->NeedRestore(); }

bool TVelInputSource::Initialize_WGC(int MonitorIndex, bool MouseCapture) {
  return fScreenCapture->Initialize_WGC(MonitorIndex, MouseCapture);
}

bool TVelInputSource::MouseCaptureInScreenCaptureMode() const { return fScreenCapture->MouseCapture(); }

void TVelInputSource::SetMouseCaptureInScreenCaptureMode(bool Value) { fScreenCapture->SetMouseCapture(Value); }

int TVelInputSource::ScreenCaptureMonIndex() const { return fScreenCapture->MonIndex(); }

// ------------------------------------------------------------------------------------- webcam

bool TVelInputSource::Initialize_WebCam(const std::u16string& WebCamDeviceName, bool ShowWebCamDialog,
                                        std::uint64_t HandleForWebCamDialog) {
  return fWebCam->Initialize_WebCam(WebCamDeviceName, ShowWebCamDialog, HandleForWebCamDialog);
}

bool TVelInputSource::Initialize_WebCamAudio(int WebCamAudioDeviceID, const std::u16string& WebCamAudioDeviceName) {
  return fWebCam->Initialize_WebCamAudio(WebCamAudioDeviceID, WebCamAudioDeviceName);
}

int TVelInputSource::WebCamAudioDeviceID() const { return fWebCam->WebCamAudioDeviceID(); }

std::u16string TVelInputSource::WebCamVideoDeviceName() const { return fWebCam->WebCamVideoDeviceName(); }

std::u16string TVelInputSource::WebCamAudioDeviceName() const { return fWebCam->WebCamAudioDeviceName(); }

TWCamera* TVelInputSource::WebCam() const { return fWebCam->WebCam(); }

bool TVelInputSource::VideoStreamListFlush() { return fWebCam->VideoStreamListFlush(); }

// ------------------------------------------------------------------------------------- sound

void TVelInputSource::NDIRecvAudio(TNDIRecvDX*, const std::uint8_t* ASample, int ASize, int ASampleRate,
                                   int AChannels) {
  fAudio.NDIRecvAudio(ASample, ASize, ASampleRate, AChannels);
}

int TVelInputSource::GetAudioReadableSize() { return AudioAllowed() ? fAudio.ReadableSize() : 0; }

void* TVelInputSource::GetAudioReadPointer() { return AudioAllowed() ? fAudio.ReadPointer() : nullptr; }

int TVelInputSource::GetAudioBufferSize() { return fAudio.BufferSize(); }

bool TVelInputSource::AudioReadFlush(int Size, float Volume, TVector2* PInputDB) {
  if (!AudioAllowed()) {
    if (PInputDB)
      *PInputDB = TVelInputSourceAudio::AudioPeakDB(nullptr, 0, 1);
    return false;
  }
  return fAudio.ReadFlush(Size, Volume, PInputDB);
}

bool TVelInputSource::ReadAudio(void* Target, int& TargetSize, int TargetSampleRate, int TargetChannel,
                                int TargetBitsPerSample, bool Mix, float Volume, TVector2* PAudioDB, bool Mono,
                                bool Resampling) {
  return fAudio.Read(Target, TargetSize, TargetSampleRate, TargetChannel, TargetBitsPerSample, Mix, Volume, PAudioDB,
                     Mono, Resampling);
}

// ---------------------------------------------------------------------------- what it is

float TVelInputSource::VideoFPS() {
  if (SrcType() == stDeckLink)
    return fSrc_DeckLink ? fSrc_DeckLink->VideoFPS() : 0;
  if (UsesFrameCounter(SrcType()))
    return fSrc_FPS ? fSrc_FPS->FPS() : 0;
  if (SrcType() != stNDI || !fSrc_NDI)
    return 0;
  const float main = fSrc_NDI->VideoFPS();
  if (fUseNDIProxy && fSrc_NDI_Proxy) {
    const float proxy = fSrc_NDI_Proxy->VideoFPS();
    if (main <= proxy)
      return proxy;
  }
  return main;
}

// With the proxy on, only the proxy receives sound, so its rates are the source's.
float TVelInputSource::AudioFPS() {
  if (SrcType() != stNDI)
    return 0;
  TNDIRecvDX* recv = fUseNDIProxy && fSrc_NDI_Proxy ? fSrc_NDI_Proxy.get() : fSrc_NDI.get();
  return recv ? recv->AudioFPS() : 0;
}

float TVelInputSource::AudioSPS() {
  if (SrcType() != stNDI)
    return 0;
  TNDIRecvDX* recv = fUseNDIProxy && fSrc_NDI_Proxy ? fSrc_NDI_Proxy.get() : fSrc_NDI.get();
  return recv ? recv->AudioSPS() : 0;
}

std::u16string TVelInputSource::SourceName() {
  if (SrcType() == stWebCam && fWebCam->WebCam())
    return fWebCam->WebCam()->DeviceName();
  if (SrcType() == stDeckLink && fSrc_DeckLink)
    return Utf8ToUtf16(fSrc_DeckLink->Name());
  if (SrcType() == stSRT) {
    const std::string port = std::to_string(fSRT->Port());
    return u"SRT:" + std::u16string(port.begin(), port.end());
  }
  return SrcType() == stNDI && fSrc_NDI ? fSrc_NDI->SourceName() : std::u16string();
}

std::u16string TVelInputSource::SourceUrl() {
  return SrcType() == stNDI && fSrc_NDI ? fSrc_NDI->SourceUrl() : std::u16string();
}

TNDISource TVelInputSource::NDISource() {
  if (SrcType() != stNDI || !fSrc_NDI)
    return TNDISource{};
  return fSrc_NDI->Source();
}

bool TVelInputSource::VideoFrameNumberAllowed() const {
  const TVelInputSourceType k = SrcType();
  return k == stNDI || k == stVideo || k == stDeckLink || k == stWebCam || k == stScreenCapture || k == stWGC ||
         k == stSRT;
}

bool TVelInputSource::AudioAllowed() const {
  const TVelInputSourceType k = SrcType();
  return k == stNDI || k == stVideo || k == stDeckLink || k == stWebCam || k == stSRT;
}

bool TVelInputSource::Interlaced() const {
  if (SrcType() == stDeckLink)
    return fSrc_DeckLink && fSrc_DeckLink->Interlaced();
  return SrcType() == stNDI && fSrc_NDI && fSrc_NDI->Interlaced();
}

// ------------------------------------------------------------------ images, animations, colour, text

void TVelInputSource::ResetAnimStartTick() { fSrc_StartTick = TickCount(); }

std::u16string TVelInputSource::MediaFileName() const {
  std::lock_guard<std::mutex> hold(fMediaLock);
  return fSrc_MediaFileName;
}

void TVelInputSource::SetMediaFileName(const std::u16string& Value) {
  std::lock_guard<std::mutex> hold(fMediaLock);
  fSrc_MediaFileName = Value;
}

std::vector<std::u16string> TVelInputSource::MediaFiles() const {
  std::lock_guard<std::mutex> hold(fMediaLock);
  return fSrc_MediaFileList;
}

int TVelInputSource::AnimFrameIndex(std::uint32_t ElapsedMs, int SpeedMs, int Count) {
  if (Count < 1 || SpeedMs < 1)
    return 0;
  return int(ElapsedMs / std::uint32_t(SpeedMs) % std::uint32_t(Count));
}

TDelDX11Texture* TVelInputSource::AnimTexture(int Index) const {
  return Index >= 0 && std::size_t(Index) < fSrc_AnimTexture.size() ? fSrc_AnimTexture[std::size_t(Index)].get()
                                                                     : nullptr;
}

TDelDX11TextureCore* TVelInputSource::AnimationFrame() {
  const int count = fSrc_AnimCount;
  if (count < 1)
    return nullptr;
  TDelDX11Texture* frame = AnimTexture(AnimFrameIndex(TickDiff(TickCount(), fSrc_StartTick), fSrc_AnimSpeed, count));
  return frame && !frame->IsEmpty() ? frame : fSrc_MediaTexture.get();
}

bool TVelInputSource::Initialize(const std::u16string& FileName, std::uint64_t ScreenHandle, bool Mute,
                                 const std::u16string& AVLibPath, bool) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(FileName), ec))
    return false;
  StopSequenceLoad();
  TDelDX11LockGuard engine(fDelDX11);
  TVelLockGuard self(*this);
  SetMediaFileName(FileName);
#if VOR_WITH_MEDIA
  fMedia->RememberOpen(ScreenHandle, Mute, AVLibPath);
#else
  (void)Mute, (void)AVLibPath;
#endif
  FreeAnimation();
  if (TVelImage::IsImageFileName(std::filesystem::path(FileName)))
    return InitializeImage(FileName);
  if (ScreenHandle == 0) {
    DoLog("File Open Failed - " + Utf16ToUtf8(FileName));
    return false;
  }
#if VOR_WITH_MEDIA
  return fMedia->OpenFile(FileName);
#else
  DoLog(std::string(KindName(stVideo)) + " is not available.");
  return false;
#endif
}

bool TVelInputSource::Initialize(const std::vector<std::u16string>& MediaFileList, std::uint64_t ScreenHandle,
                                 bool Mute, const std::u16string& AVLibPath) {
#if VOR_WITH_MEDIA
  return fMedia->Initialize(MediaFileList, ScreenHandle, Mute, AVLibPath);
#else
  (void)MediaFileList, (void)ScreenHandle, (void)Mute, (void)AVLibPath;
  return false;
#endif
}

bool TVelInputSource::PlayListStopped() const {
#if VOR_WITH_MEDIA
  return SrcType() == stVideo && fMedia->MediaFileIndex() < 0;
#else
  return false;
#endif
}

int TVelInputSource::AudioVolume() const {
#if VOR_WITH_MEDIA
  if (SrcType() == stVideo)
    return fMedia->AudioVolume();
#endif
  return 0;
}

void TVelInputSource::SetAudioVolume(int Value) {
#if VOR_WITH_MEDIA
  if (SrcType() == stVideo)
    fMedia->SetAudioVolume(Value);
#else
  (void)Value;
#endif
}

// ------------------------------------------------------------------------------------------ SRT

bool TVelInputSource::Initialize_SRT(int Port) {
  if (Port <= 0)
    return false;
  TDelDX11LockGuard engine(fDelDX11);
  TVelLockGuard self(*this);
  // A receiver on another port is replaced: its frames would match no source.
  if (SrcType() == stSRT && fSRT->Port() != Port)
    SetSrcType(stNone);
  fSRT->SetPort(Port);
  SetSrcType(stSRT);
  return SrcType() == stSRT;
}

int TVelInputSource::SRTPortNumber() const { return fSRT->Port(); }

int TVelInputSource::SRTFrameNumber() const { return fSRT->FrameNumber(); }

bool TVelInputSource::InitializeImage(const std::u16string& FileName) {
  SetSrcType(stImage);
  const bool loaded = fSrc_Image->Load(std::filesystem::path(FileName));
  if (TDelDX11Texture* texture = EnsureMediaTexture(); texture && loaded)
    texture->LoadFromVelImg(fSrc_Image.get(), 0, false, false);
  if (LowerAscii(std::filesystem::path(FileName).extension().u16string()) == u".gif")
    LoadGIFAnimation(FileName);
  return loaded;
}

void TVelInputSource::LoadGIFAnimation(const std::u16string& FileName) {
  TDelDX11LockGuard engine(fDelDX11);
  TVelLockGuard self(*this);
  if (!fDelDX11)
    return;
  FreeAnimation();
  try {
    TGIFImage gif;
    bool loaded = gif.ReadLayout(FileName);
    const bool fits = GIFAnimationFits(gif);
    if (fits)
      loaded = gif.Decode() && loaded;
    if (!loaded)
      DoLog("GIFImage.LoadFromFile() failed.");
    fSrc_AnimSpeed = gif.AnimationSpeed();
    if (fits)
      RenderGIFFrames(gif);
  } catch (const std::exception& e) {
    // Memory running out on the way: no animation, the still picture stays.
    fSrc_AnimTexture.clear();
    DoLog(std::string("GIF animation failed: ") + e.what());
  }
  ResetAnimStartTick();
  fSrc_AnimCount = int(fSrc_AnimTexture.size());
}

// Measured by the file's own blocks before any frame is decoded: each frame becomes a texture of
// the still picture's size, and the decoder holds every frame at its own size (which a small
// screen does not bound); each frame costs its overhead beside. Without a still picture there is
// nothing to draw onto.
bool TVelInputSource::GIFAnimationFits(const TGIFImage& Gif) {
  const int w = fSrc_Image ? fSrc_Image->Width() : 0, h = fSrc_Image ? fSrc_Image->Height() : 0;
  if (w < 1 || h < 1)
    return false;
  const std::size_t frames = Gif.Layout().Frames.size();
  if (Gif.FrameBytes(w, h) + frames * kGIFFrameOverheadBytes <= kMaxGIFAnimationBytes)
    return true;
  DoLog("GIF animation too large: " + std::to_string(frames) + " frames of " + std::to_string(w) + " x " +
        std::to_string(h) + ".");
  return false;
}

// Each frame is drawn over the still picture and the frames before it, then becomes a texture. A
// GIF with a transparent colour is drawn into 32 bits whose alpha starts at 255 and which drawing
// clears, so each texture takes 255 - a: opaque where any frame drew, clear elsewhere. Others are
// drawn into 24 bits and are opaque.
void TVelInputSource::RenderGIFFrames(const TGIFImage& Gif) {
  const int count = Gif.FrameCount();
  TBitmap work;
  if (count < 1 || !fSrc_Image->AssignToBitmap(&work, false))
    return;
  TGIFRenderer renderer(Gif);
  const bool transparent = Gif.IsTransparent();
  renderer.Animate = true;
  if (transparent) {
    // A disposed area goes back to alpha 255: clear once inverted.
    renderer.Transparent = true;
    renderer.BackgroundColor = Gif.BackgroundColor() | 0xFF000000u;
    FillBitmapAlpha(&work, 255);
  } else {
    work.SetPixelFormat(TPixelFormat::pf24bit);
  }
  TBitmap opaque;
  for (int i = 0; i < count; ++i) {
    auto texture = std::make_unique<TDelDX11Texture>(fDelDX11->DeviceContext());
    // A frame that cannot be drawn shows the picture as it was; the frames after it go on.
    if (!Gif.FrameEmpty(i) && !renderer.Draw(work))
      DoLog("GR.Draw() or GR.NextFrame() failed.");
    renderer.NextFrame();
    if (transparent) {
      // Inverted for the texture only: the next frame is drawn over the drawing's own alpha.
      InvertBitmapAlpha(&work);
      texture->LoadFromBitmap(&work, 0, true);
      InvertBitmapAlpha(&work);
    } else {
      opaque.Assign(work);
      opaque.SetPixelFormat(TPixelFormat::pf32bit);
      FillBitmapAlpha(&opaque, 255);
      texture->LoadFromBitmap(&opaque, 0, true);
    }
    fSrc_AnimTexture.push_back(std::move(texture));
  }
}

void TVelInputSource::StopSequenceLoad() {
  if (!fAnonymousThreading_SeqenceImageLoading)
    return;
  fSequenceCancel = true;
  while (fAnonymousThreading_SeqenceImageLoading)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fSequenceCancel = false;
}

// On the pool thread: each image is decoded without a lock, then uploaded under the engine's lock,
// which is only tried, so a kind switch holding it while it cancels the load never waits on us.
void TVelInputSource::LoadSequence(std::vector<std::u16string> Files) {
  for (std::size_t i = 0; i < Files.size() && !fSequenceCancel; ++i) {
    TVelImage image(true);
    const bool loaded = image.Load(std::filesystem::path(Files[i]));
    bool locked = false;
    while (!fSequenceCancel && !(locked = fDelDX11->TryLock()))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!locked)
      break;
    if (loaded && !fSequenceCancel && i < fSrc_AnimTexture.size() && fSrc_AnimTexture[i])
      fSrc_AnimTexture[i]->LoadFromVelImg(&image, 0, false, false);
    fDelDX11->UnLock();
  }
  if (!fSequenceCancel) {
    fSrc_StartTick = TickCount();
    fSrc_AnimCount = int(Files.size());
  }
  fAnonymousThreading_SeqenceImageLoading = false;
}

bool TVelInputSource::Initialize_SequenceImages(const std::u16string& ListFileName) {
  StopSequenceLoad();
  TDelDX11LockGuard engine(fDelDX11);
  TVelLockGuard self(*this);
  if (!fDelDX11)
    return false;
  {
    std::lock_guard<std::mutex> hold(fMediaLock);
    fSrc_MediaFileName = ListFileName;
    fSrc_MediaFileList.clear();
  }
  TStringList list;
  list.LoadFromFile(ListFileName);
  int frameTime = kDefaultFrameTime;
  for (int i = 0; i < list.Count(); ++i)
    if (LowerAscii(list.Strings(i)).find(u"frameduration") != std::u16string::npos) {
      frameTime = FirstNumber(list.Strings(i), kDefaultFrameTime);
      list.Delete(i);
      break;
    }
  SortNatural(&list);
  // Names stand relative to the list file's folder.
  const std::filesystem::path folder = std::filesystem::path(ListFileName).parent_path();
  std::vector<std::u16string> files;
  for (int i = 0; i < list.Count(); ++i) {
    const std::filesystem::path name(list.Strings(i));
    files.push_back((name.is_absolute() ? name : folder / name).u16string());
  }
  if (files.empty())
    return false;
  {
    std::lock_guard<std::mutex> hold(fMediaLock);
    for (int i = 0; i < list.Count(); ++i)
      fSrc_MediaFileList.push_back(list.Strings(i));
  }
  // The kind's own switch, so the objects of the kind before go; textures of an earlier sequence
  // are reused where they exist.
  SetSrcType(stSequenceImages);
  fSrc_AnimCount = 0;
  fSrc_AnimSpeed = frameTime;
  fSrc_AnimTexture.resize(files.size());
  for (auto& texture : fSrc_AnimTexture)
    if (!texture)
      texture = std::make_unique<TDelDX11Texture>(fDelDX11->DeviceContext());
  ResetAnimStartTick();
  fAnonymousThreading_SeqenceImageLoading = true;
  TVelThreadPool::Default().Submit([this, files = std::move(files)]() mutable { LoadSequence(std::move(files)); });
  return true;
}

bool TVelInputSource::Initialize(std::uint32_t Color) {
  StopSequenceLoad();
  TDelDX11LockGuard engine(fDelDX11);
  SetSrcType(stColor);
  TDelDX11Texture* texture = EnsureMediaTexture();
  fSrc_Color = Color;
  // 0x00BBGGRR as one B, G, R, A pixel.
  const std::uint32_t pixel = 0xFF000000u | (Color & 0xFFu) << 16 | (Color & 0xFF00u) | (Color >> 16 & 0xFFu);
  return texture && texture->LoadFromDIB32(&pixel, 1, 1, 1, 4, false, true);
}

bool TVelInputSource::InitializeText(const std::u16string& Text) {
  StopSequenceLoad();
  TDelDX11LockGuard engine(fDelDX11);
  SetSrcType(stText);
  if (!fTextSource)
    return false;
  fTextSource->SetText(Text);
  return true;
}

TTextObjectList* TVelInputSource::TextObjectList() { return fTextSource ? &fTextSource->List() : nullptr; }
bool TVelInputSource::Initialize_DeckLink(int DeckLinkDeviceNum) {
  StopSequenceLoad();
  TDelDX11LockGuard engine(fDelDX11);
  TVelLockGuard self(*this);
  SetSrcType(stDeckLink);
  if (TDelDX11Texture* texture = EnsureMediaTexture(); texture && fDelDX11->BlackTexture())
    texture->Assign(fDelDX11->BlackTexture());
  fSrc_DeckLinkDeviceNum = DeckLinkDeviceNum;
  return fSrc_DeckLink && fSrc_DeckLink->Initialize(DeckLinkDeviceNum);
}
