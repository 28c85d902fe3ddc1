// TNDIRecvDX's render side: TextureUpdate, GetRGBTexture and GetCurrentBitmap with their textures.
#include "NDI_DXRender.h"

#include "DelDX11_Shader.h"
#include "DelDX11_Texture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

// Types that TextureUpdate uploads; compressed streams return false before any GPU work.
bool IsUploadedType(std::uint32_t Type) {
  return Type == NDIlib_FourCC_type_BGRA || Type == NDIlib_FourCC_type_BGRX || Type == NDIlib_FourCC_type_UYVY;
}

// Carries the frame's identity through each pass, so Reduced can tell whether a cached copy still
// matches the current picture.
void CopyTags(TDelDX11TextureCore& Dst, const TDelDX11TextureCore& Src) {
  Dst.TimeStamp = Src.TimeStamp;
  Dst.FrameNumber = Src.FrameNumber;
  Dst.Field = Src.Field;
}

// What the conversion passes change in the engine, put back as it was when the scope ends.
class TEngineStateKeeper {
 public:
  // Captures the engine state at construction and restores it in the destructor, so an early
  // return in ConvertUYVY or Reduced still leaves the engine as it was.
  explicit TEngineStateKeeper(TDelDX11& Engine)
      : fEngine(Engine),
        fFilter(Engine.GetTextureFilterType(0)),
        fAddr(Engine.GetTextureAddrMode(0)),
        fArea(Engine.GetRenderArea()),
        fTarget(Engine.GetRenderTarget()),
        fDepth(Engine.GetDepthStencilView()) {
    Engine.GetShader(fShader, fShaderConst, fPSShaderConst);
  }
  ~TEngineStateKeeper() {
    fEngine.SetTextureFilterType(0, fFilter);
    fEngine.SetTextureAddrMode(0, fAddr);
    fEngine.WriteRenderArea(fArea);
    fEngine.SetShader(fShader, fShaderConst, nullptr);
    fEngine.SetRenderTarget(fTarget, fDepth.Get(), false, false);
  }
  TEngineStateKeeper(const TEngineStateKeeper&) = delete;
  TEngineStateKeeper& operator=(const TEngineStateKeeper&) = delete;

 private:
  TDelDX11& fEngine;
  D3D11_FILTER_TYPE fFilter;
  D3D11_TEXTURE_ADDRESS_MODE fAddr;
  TRect fArea;
  TDelDX11RenderTarget* fTarget;
  // The ComPtr keeps a reference to the depth view until it is restored.
  Microsoft::WRL::ComPtr<ID3D11DepthStencilView> fDepth;
  TDelDX11Shader* fShader = nullptr;
  TDelDX11ShaderConst* fShaderConst = nullptr;
  TDelDX11ShaderConst* fPSShaderConst = nullptr;
};

}  // namespace

// ------------------------------------------------------------------------------ pending requests

void TNDIRecvDXRender::ApplyPending() {
  // exchange(false) applies each request once. Dropping the RGB targets and unlinking the stamp
  // makes the next MatchTimeStamp link to the new stream.
  if (fResetPending.exchange(false)) {
    for (auto& rgb : fRGB)
      rgb.reset();
    fStampLinked = false;
  }
  if (fBlackPending.exchange(false) && fRecvTexture && Engine().BlackTexture())
    fRecvTexture->Assign(Engine().BlackTexture()->Texture2D());
}

// ------------------------------------------------------------------------------------- the upload

TNDIRecvFrame* TNDIRecvDXRender::MatchTimeStamp(std::int64_t TimeStamp) {
  // Needs a non-empty ring with both locks held, as UploadOldest provides. The first call links
  // the clocks: the offset is the caller's TimeStamp minus the oldest frame's stamp. Later calls
  // look for the frame closest to TimeStamp minus that offset.
  TNDIRecvBitmapList& ring = fOwner.Ring();
  TNDIRecvFrame* f = ring.BitmapR();
  std::int64_t target;
  if (fStampLinked) {
    target = TimeStamp - fStampOffset;
  } else {
    fStampOffset = TimeStamp - f->TimeStamp;
    target = f->TimeStamp;
    fStampLinked = true;
  }
  const float rate = fOwner.VideoFrameRate();
  // In microseconds: at 50 fps a frame lasts 20000 µs, so nearTime is 60000 (three frames) and
  // farTime is 80000 (four).
  const std::int64_t nearTime = rate > 0 ? std::llround(3000000.0 / rate) : 0;
  const std::int64_t farTime = rate > 0 ? std::llround(4000000.0 / rate) : 0;
  std::int64_t d = std::llabs(target - f->TimeStamp);
  int skipped = 0;
  // Drops the oldest frame while the next one is at least as close, and stops once within
  // nearTime. With frames at 40000, 60000 and 80000 µs, target 100000 and 50 fps, the next frame
  // is 40000 away against 60000, so one frame drops; 40000 is below 60000, so the loop stops.
  while (ring.Count() > 1) {
    const std::int64_t t = std::llabs(target - ring.GetBitmapRList(1)->TimeStamp);
    if (d < t)
      break;
    d = t;
    ring.RFlush();
    ++skipped;
    f = ring.BitmapR();
    if (d < nearTime)
      break;
  }
  // Logs skipped−1, so one drop per call is the quiet case and zero drops logs −1.
  if (skipped != 1)
    fOwner.Log(u"SkipCount = " + Utf8ToUtf16(std::to_string(skipped - 1)));
  // Beyond farTime the clocks relink to the chosen frame; with rate 0, farTime is 0, so any
  // mismatch relinks them.
  if (std::llabs(target - f->TimeStamp) > farTime) {
    fStampOffset = TimeStamp - f->TimeStamp;
    fOwner.Log(u"Stamp reset.");
  }
  return f;
}

// F holds one field at half height, and the weave frame is twice as tall, with field 0 on even
// rows and field 1 on odd rows. Only the incoming field's rows are rewritten, so the other rows
// keep the previous field. After a reallocation, or in HalfFrame mode, the field fills both rows.
void TNDIRecvDXRender::Weave(TNDIRecvFrame& F) {
  bool redraw = false;
  if (!fWeaveFrame) {
    fWeaveFrame = std::make_unique<TNDIRecvFrame>();
    redraw = true;
  }
  if (fWeaveFrame->Width() != F.Width() || fWeaveFrame->Height() != F.Height() * 2) {
    fWeaveFrame->SetSize(F.Width(), F.Height() * 2);
    redraw = true;
  }
  const std::size_t row = std::size_t(F.Width()) * 4;
  const bool both = redraw || fOwner.HalfFrame();
  for (int k = 0; k < F.Height(); ++k) {
    const std::uint8_t* src = F.ScanLine(k);
    if (both || F.Field == 0)
      std::memcpy(fWeaveFrame->ScanLine(2 * k), src, row);
    if (both || F.Field == 1)
      std::memcpy(fWeaveFrame->ScanLine(2 * k + 1), src, row);
  }
  fWeaveFrame->TimeStamp = F.TimeStamp;
  fWeaveFrame->FrameNumber = F.FrameNumber;
  fWeaveFrame->Field = F.Field;
}

void TNDIRecvDXRender::Upload(TNDIRecvFrame& F) {
  TNDIRecvFrame* picture = &F;
  if (F.UseField) {
    Weave(F);
    picture = fWeaveFrame.get();
  }
  // The frame holds the picture top line first, as the texture wants it: one copy, no flip.
  const bool alpha = fOwner.ReceivedVideoType() != NDIlib_FourCC_type_BGRX;
  if (!fRecvTexture)
    fRecvTexture = std::make_unique<TDelDX11Texture>(Engine().DeviceContext());
  fRecvTexture->UpdateFromDIB32(picture->ScanLine(0), picture->Width(), picture->Height(),
                                int(picture->RowPitch()), alpha);
  fRecvTexture->TimeStamp = F.TimeStamp;
  fRecvTexture->FrameNumber = F.FrameNumber;
  fRecvTexture->Field = picture->Field;
}

// With UseTimeStamp, or without AllowFlush, the chosen frame is uploaded in place and stays in the
// ring, though MatchTimeStamp may drop older frames. Otherwise the oldest frame is taken out and
// consumed. Returns false only for an empty ring; upload exceptions are logged and still return
// true.
bool TNDIRecvDXRender::UploadOldest(bool AllowFlush, bool UseTimeStamp, std::int64_t TimeStamp) {
  TNDIRecvBitmapList& ring = fOwner.Ring();
  TNDIRecvFrame* frame = nullptr;
  {
    // Base lock before ring lock, so DoRecvVideo, which holds the base lock for a whole frame,
    // cannot write while a slot is chosen.
    TNDILockGuard base(fOwner);
    TVelLockGuard hold(ring);
    if (ring.Count() < 1)
      return false;
    if (UseTimeStamp || !AllowFlush) {
      // The frame stays in the ring: uploaded in place, both locks held.
      try {
        TNDIRecvFrame* f = UseTimeStamp ? MatchTimeStamp(TimeStamp) : ring.BitmapR();
        Upload(*f);
      } catch (...) {
        fOwner.Log(u"TNDIRecvDX.GetRGBTexture exception");
      }
      return true;
    }
    // The read slot changes places with our spare and is released: the receive thread goes on
    // filling the ring while the frame is uploaded.
    ring.SwapSlot(0, fTaken, 0);
    ring.RFlush();
    // The frame now sits in fTaken, outside the ring that the receive thread writes.
    frame = fTaken.GetItems(0);
  }
  try {
    Upload(*frame);
  } catch (...) {
    fOwner.Log(u"TNDIRecvDX.GetRGBTexture exception");
  }
  return true;
}

// ------------------------------------------------------------------------------- the conversion

bool TNDIRecvDXRender::EnsureTarget(std::unique_ptr<TDelDX11RenderTarget>& Target, int W, int H) {
  // Recreates the target when it is missing, empty or a different size. False for non-positive
  // sizes or a failed creation.
  if (W <= 0 || H <= 0)
    return false;
  if (!Target || Target->IsEmpty() || int(Target->Width()) != W || int(Target->Height()) != H)
    Target = std::make_unique<TDelDX11RenderTarget>(Engine().DeviceContext(), W, H, false, false);
  return !Target->IsEmpty();
}

bool TNDIRecvDXRender::ConvertUYVY(const TVector4* pWarpingInfo) {
  if (!fRecvTexture || fRecvTexture->IsEmpty())
    return false;
  TDelDX11& dx = Engine();
  // Each texel packs two pixels, so the RGB target is twice as wide: a 960×1080 texture gives
  // 1920×1080.
  const int w = int(fRecvTexture->Width()) * 2, h = int(fRecvTexture->Height());
  if (!EnsureTarget(fRGB[0], w, h))
    return false;
  TEngineStateKeeper keep(dx);
  // Point sampling keeps each packed texel unblended for the YUYV shader.
  dx.SetTextureFilterType(0, D3D11_FILTER_TYPE_POINT);
  dx.SetTextureAddrMode(0, D3D11_TEXTURE_ADDRESS_CLAMP);
  dx.WriteRenderArea(TRect{0, 0, w, h});
  TDelDX11ShaderConst* consts = fOwner.YUYVShaderConst();
  // The constants carry the size and its reciprocal: 1920×1080 gives (1920, 1080, 1/1920, 1/1080).
  if (!consts || !consts->SetParams(0, TVector4::Create(float(w), float(h), 1.0f / w, 1.0f / h)) ||
      !dx.SetShader(fOwner.YUYVShader(), consts, nullptr) || !dx.SetRenderTarget(fRGB[0].get(), nullptr, false, false))
    return false;
  // Twice the display area with doubled coordinates: the visible half carries the whole texture.
  const TRect display = dx.GetDisplayArea();
  const TVector4 uv = TVector4::Create(0, 0, 2, 2);
  dx.RectRender(fRecvTexture.get(), TRect{0, 0, display.Right * 2, display.Bottom * 2}, kWhite, false, &uv, rfNone, 0,
                true);
  CopyTags(*fRGB[0], *fRecvTexture);
  // The deinterlaced result becomes fRGB[0]; the previous target is kept in fDeinterlaced for
  // reuse.
  if (fOwner.Interlaced() && Deinterlacing && !fOwner.HalfFrame() &&
      dx.GetDeinterlacedTexture(fRGB[0].get(), fDeinterlaced))
    std::swap(fRGB[0], fDeinterlaced);
  // An x of 0 in the warping info means no warp.
  if (pWarpingInfo && pWarpingInfo->x != 0)
    Warp(*pWarpingInfo);
  return true;
}

bool TNDIRecvDXRender::Warp(const TVector4& Info) {
  TDelDX11& dx = Engine();
  // Compiled once. On failure the shader object stays, so the failure is logged once and Warp
  // keeps returning false.
  if (!fWarpingShader) {
    fWarpingShader = std::make_unique<TDelDX11Shader>(dx.DeviceContext());
    if (!fWarpingShader->CompileFromResource(u"WarpingShader", 4.0f))
      fOwner.Log(u"WarpingShader load failed.");
  }
  if (!fWarpingShader->Ready())
    return false;
  if (!fWarpingShaderConst)
    fWarpingShaderConst = std::make_unique<TDelDX11ShaderConst>(dx.DeviceContext(), 1, true, true);
  if (!dx.SetShader(fWarpingShader.get(), fWarpingShaderConst.get(), nullptr) ||
      !fWarpingShaderConst->SetParams(0, Info) ||
      !EnsureTarget(fWarpingTexture, int(fRGB[0]->Width()), int(fRGB[0]->Height())) ||
      !dx.SetRenderTarget(fWarpingTexture.get(), nullptr, false, false))
    return false;
  dx.FullRectRender(fRGB[0].get(), TVector4::Create(0, 0, 1, 1), true, true, kWhite, false);
  // After the swap, the warped target is fRGB[0] and takes the tags of the picture it came from.
  std::swap(fRGB[0], fWarpingTexture);
  CopyTags(*fRGB[0], *fWarpingTexture);
  dx.RestoreRenderTarget(true);
  dx.SetShader(nullptr, nullptr, nullptr);
  return true;
}

// Index n is fRGB[0] halved n times, built from Index n−1 by recursion: 1920×1080, then 960×540,
// then 480×270. A cached copy is reused when its size, FrameNumber and TimeStamp match its source.
TDelDX11RenderTarget* TNDIRecvDXRender::Reduced(int Index) {
  TDelDX11RenderTarget* larger = Index == 1 ? fRGB[0].get() : Reduced(Index - 1);
  if (!larger)
    return nullptr;
  std::unique_ptr<TDelDX11RenderTarget>& copy = fRGB[std::size_t(Index)];
  const int w = int(larger->Width()) / 2, h = int(larger->Height()) / 2;
  const bool fresh = copy && int(copy->Width()) == w && int(copy->Height()) == h &&
                     copy->FrameNumber == larger->FrameNumber && copy->TimeStamp == larger->TimeStamp;
  if (fresh)
    return copy.get();
  if (!EnsureTarget(copy, w, h))
    return nullptr;
  TDelDX11& dx = Engine();
  TEngineStateKeeper keep(dx);
  dx.SetTextureFilterType(0, D3D11_FILTER_TYPE_LINEAR);
  dx.SetTextureAddrMode(0, D3D11_TEXTURE_ADDRESS_CLAMP);
  dx.WriteRenderArea(TRect{0, 0, w, h});
  if (!dx.SetShader(nullptr, nullptr, nullptr) || !dx.SetRenderTarget(copy.get(), nullptr, false, false))
    return nullptr;
  // Linear filtering averages the larger picture down to half size.
  dx.RectRender(larger, dx.GetDisplayArea(), kWhite, false, nullptr, rfNone, 0, true);
  CopyTags(*copy, *larger);
  return copy.get();
}

// ---------------------------------------------------------------------------------- the picture

TDelDX11TextureCore* TNDIRecvDXRender::Picture(int SizeX, int SizeY) {
  const std::uint32_t type = fOwner.ReceivedVideoType();
  // BGRA and BGRX are shown straight from the receive texture; UYVY is shown from the converted
  // target or a reduced copy.
  if (type == NDIlib_FourCC_type_BGRA || type == NDIlib_FourCC_type_BGRX)
    return fRecvTexture.get();
  if (type != NDIlib_FourCC_type_UYVY || !fRGB[0])
    return nullptr;
  // SizeX + SizeY of 0 asks for full size. For 1920×1080 and a view with SizeX + SizeY of 1000,
  // level 1 (960+540 = 1500) qualifies and level 2 (750) does not, so level 1 is chosen.
  if (SizeX + SizeY > 0 && UseRGBTextureMipLevel) {
    // The smallest reduced copy that is still at least as large as the view (sizes halve).
    int w = int(fRGB[0]->Width()), h = int(fRGB[0]->Height());
    int chosen = 0;
    for (int i = 1; i < kRGBCount; ++i) {
      w /= 2;
      h /= 2;
      if (w > 0 && h > 0 && w + h >= SizeX + SizeY)
        chosen = i;
    }
    // Falls back to full size when the reduced copy cannot be made.
    if (chosen > 0)
      if (TDelDX11RenderTarget* copy = Reduced(chosen))
        return copy;
  }
  return fRGB[0].get();
}

bool TNDIRecvDXRender::ReadReceiveTexture(TBitmap* BMP) {
  return BMP && fRecvTexture && !fRecvTexture->IsEmpty() && fRecvTexture->Capture(BMP, true);
}

// ------------------------------------------------------------------------- TNDIRecvDX's members

TNDIRecvDXRender& RenderOf(TNDIRecvDX& Recv) {
  // Created lazily under the base lock; the static_cast assumes any attached render side is a
  // TNDIRecvDXRender.
  TNDILockGuard base(Recv);
  if (!Recv.RenderSide())
    Recv.SetRenderSide(std::make_unique<TNDIRecvDXRender>(Recv));
  return *static_cast<TNDIRecvDXRender*>(Recv.RenderSide());
}

bool TNDIRecvDX::TextureUpdate(bool AllowFlush, bool UseTimeStamp, int64_t TimeStamp, const TVector4* pWarpingInfo) {
  // Cleared even when nothing is uploaded, which ends HoldRingNearCenter's pre-render trimming.
  SetBeforeTextureUpdate(false);
  if (!fDelDX || !AllowTextureUpdate() || RecvFrameCount() < 1 || !IsUploadedType(ReceivedVideoType()))
    return false;
  // Engine lock first; UploadOldest then takes the base lock and the ring lock inside it.
  TDelDX11LockGuard engine(*fDelDX);
  TNDIRecvDXRender& render = RenderOf(*this);
  render.ApplyPending();
  // The render side's textures belong to the render thread: the conversion needs no receiver lock.
  if (!render.UploadOldest(AllowFlush, UseTimeStamp, TimeStamp) || ReceivedVideoType() != NDIlib_FourCC_type_UYVY)
    return false;
  return render.ConvertUYVY(pWarpingInfo);
}

TDelDX11TextureCore* TNDIRecvDX::GetRGBTexture(int SizeX, int SizeY) {
  if (!fDelDX || !Ready())
    return nullptr;
  TNDIRecvDXRender& render = RenderOf(*this);
  // With DisconnectThenHoldLastFrame the last picture is returned even when disconnected, before
  // the first update, or while waiting.
  const bool hold = render.DisconnectThenHoldLastFrame;
  if ((!Connected() || BeforeTextureUpdate() || !AllowTextureUpdate()) && !hold)
    return nullptr;
  // While connected but waiting for frames, nothing is shown unless receiving is held.
  if (Connected() && Waiting() && !HoldRecv() && !hold)
    return nullptr;
  TDelDX11LockGuard engine(*fDelDX);
  render.ApplyPending();
  return render.Picture(SizeX, SizeY);
}

bool TNDIRecvDX::GetCurrentBitmap(TBitmap* BMP) {
  if (!fDelDX)
    return false;
  TDelDX11LockGuard engine(*fDelDX);
  return RenderOf(*this).ReadReceiveTexture(BMP);
}

// Each of these accessors may create the render side on first use.
bool UseRGBTextureMipLevel(TNDIRecvDX& Recv) { return RenderOf(Recv).UseRGBTextureMipLevel; }
void SetUseRGBTextureMipLevel(TNDIRecvDX& Recv, bool Value) { RenderOf(Recv).UseRGBTextureMipLevel = Value; }
bool Deinterlacing(TNDIRecvDX& Recv) { return RenderOf(Recv).Deinterlacing; }
void SetDeinterlacing(TNDIRecvDX& Recv, bool Value) { RenderOf(Recv).Deinterlacing = Value; }
bool DisconnectThenHoldLastFrame(TNDIRecvDX& Recv) { return RenderOf(Recv).DisconnectThenHoldLastFrame; }
void SetDisconnectThenHoldLastFrame(TNDIRecvDX& Recv, bool Value) { RenderOf(Recv).DisconnectThenHoldLastFrame = Value; }
