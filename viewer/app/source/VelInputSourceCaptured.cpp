// The input source's path for captured frames that are converted on the graphics card: a frame
// of packed 4:2:2 (or BGRA) from the frame list is uploaded and drawn into fSrc_MediaTexture_RT at
// the display's size, two fields of interlaced input woven into one picture.
#include "VelInputSource.h"

#include "VelInputSourceSRT.h"

namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u, kOpaqueWhite = 0xFFFFFFFFu;
constexpr int kSmallWidth = 640, kSmallHeight = 480;  // the reduced copy the grid draws

// Sampler 0, the render area and the shader of a conversion pass, put back as they were.
class TPassState {
 public:
  explicit TPassState(TDelDX11& Engine)
      : fEngine(Engine), fFilter(Engine.GetTextureFilterType(0)), fAddr(Engine.GetTextureAddrMode(0)),
        fArea(Engine.GetRenderArea()) {
    Engine.SetTextureFilterType(0, D3D11_FILTER_TYPE_POINT);
    Engine.SetTextureAddrMode(0, D3D11_TEXTURE_ADDRESS_CLAMP);
  }
  ~TPassState() {
    fEngine.SetTextureFilterType(0, fFilter);
    fEngine.SetTextureAddrMode(0, fAddr);
    fEngine.SetShader(nullptr, nullptr, nullptr);
    fEngine.RestoreRenderTarget(true);
    fEngine.WriteRenderArea(fArea);
  }
  TPassState(const TPassState&) = delete;
  TPassState& operator=(const TPassState&) = delete;

 private:
  TDelDX11& fEngine;
  D3D11_FILTER_TYPE fFilter;
  D3D11_TEXTURE_ADDRESS_MODE fAddr;
  TRect fArea;
};

// A render target of W x H, made anew when missing or of another size.
TDelDX11RenderTarget* EnsureTarget(std::unique_ptr<TDelDX11RenderTarget>& Target, TDelDX11& Engine, int W, int H) {
  if (!Target || int(Target->Width()) != W || int(Target->Height()) != H)
    Target = std::make_unique<TDelDX11RenderTarget>(Engine.DeviceContext(), W, H, false, false);
  return Target.get();
}

}  // namespace

bool TVelInputSource::UpdateFromCapturedFrames() {
  TVelLockGuard list(*fSrc_VideoBitmapListLock);
  const bool deckLink = SrcType() == stDeckLink;
  while (deckLink && fSrc_VideoBitmapList_Count > 0 && VideoBitmap(0) && !VideoBitmap(0)->ModifiedFlag) {
    VideoBitmapListFlush();
    DoLog("fSrc_VideoBitmapList[0] is Empty, Flushed.");
  }
  TSrc_VideoBitmap* frame = fSrc_VideoBitmapList_Count > 0 ? VideoBitmap(0) : nullptr;
  if (!fSrc_MediaTexture || !frame || !frame->ModifiedFlag)
    return false;
  TDelDX11& dx = *fDelDX11;
  ID3D11DeviceContext* context = dx.DeviceContext();
  const int field = frame->Field & 1;
  const bool interlaced = Interlaced();
  const bool packed = !deckLink || !fSrc_DeckLink || fSrc_DeckLink->PackedYUV();
  if (interlaced) {
    std::unique_ptr<TDelDX11Texture>& texture = fSrc_FieldTexture[std::size_t(field)];
    if (!texture)
      texture = std::make_unique<TDelDX11Texture>(context);
    texture->LoadFromBitmap(frame, 0, false);
    texture->FrameNumber = frame->FrameNumber;
    texture->Field = frame->Field;
  } else {
    fSrc_MediaTexture->LoadFromBitmap(frame, 0, false);
    fSrc_MediaTexture->Field = frame->Field;
  }
  const int w = dx.DisplayWidth(), h = dx.DisplayHeight();
  TDelDX11RenderTarget* target = EnsureTarget(fSrc_MediaTexture_RT, dx, w, h);
  {
    TPassState pass(dx);
    if (!dx.SetRenderTarget(target, nullptr, false, false))
      DoLog("fDelDX11.SetRenderTarget(fSrc_MediaTexture_RT) failed.");
    dx.WriteRenderArea(TRect{0, 0, w, h});
    dx.ClearScreen(kOpaqueBlack, true);
    const TVector4 whole = TVector4::Create(0, 0, 1, 1);
    auto selectYUYV = [&](TDelDX11Shader* Shader, float PictureW, float PictureH) {
      if (!fYUYVShaderConst->SetParams(0, TVector4::Create(PictureW, PictureH, 1 / PictureW, 1 / PictureH)) ||
          !dx.SetShader(Shader, fYUYVShaderConst.get(), nullptr))
        DoLog("fDelDX11.SetShader(fYUYVShader, fYUYVShaderConst) failed.");
    };
    if (interlaced) {
      // The first field holds the frame's even lines (0, 2, ...) and goes on the picture's even
      // rows, the second field on the odd ones.
      TDelDX11Texture* top = fSrc_FieldTexture[1].get();
      TDelDX11Texture* bottom = fSrc_FieldTexture[0].get();
      const TDelDX11Texture* loaded = fSrc_FieldTexture[std::size_t(field)].get();
      if (packed)
        selectYUYV(fYUYVShader_i.get(), float(loaded->Width() * 2), float(loaded->Height() * 2));
      dx.SetTex(1, bottom);
      const float offset = MagicNumX;
      MagicNumX += 0.25f;
      dx.FullRectRender(top, whole, true, true, kOpaqueWhite, false);
      MagicNumX = offset;
      dx.SetTex(1, nullptr);
      target->FrameNumber = loaded->FrameNumber;
      target->TimeStamp = loaded->TimeStamp;
      target->Field = field;
    } else {
      if (packed)
        selectYUYV(fYUYVShader.get(), float(fSrc_MediaTexture->Width() * 2), float(fSrc_MediaTexture->Height()));
      dx.FullRectRender(fSrc_MediaTexture.get(), whole, true, false, kOpaqueWhite, false);
      target->FrameNumber = fSrc_MediaTexture->FrameNumber;
      target->Field = fSrc_MediaTexture->Field;
    }
  }
  // At the start an SRT picture waits for its sound: the frame is shown again at the next tick.
  if (!deckLink && fSRT->KeepHeadFrame(*frame))
    DoLog("VideoBitmapListFlush skipped.");
  else
    VideoBitmapListFlush();
  // Counts conversions, so every converted frame differs from the copy made of the one before.
  ++fSrc_MediaTexture->FrameNumber;
  return true;
}

TDelDX11TextureCore* TVelInputSource::SmallCapturedPicture() {
  TDelDX11RenderTarget* big = fSrc_MediaTexture_RT.get();
  TDelDX11& dx = *fDelDX11;
  TDelDX11RenderTarget* small = EnsureTarget(fSrc_MediaTexture_RT_Small, dx, kSmallWidth, kSmallHeight);
  if (small->FrameNumber == big->FrameNumber && small->Field == big->Field)
    return small;
  TPassState pass(dx);
  if (!dx.SetRenderTarget(small, nullptr, false, false))
    return big;
  dx.WriteRenderArea(TRect{0, 0, kSmallWidth, kSmallHeight});
  dx.SetTextureFilterType(0, D3D11_FILTER_TYPE_LINEAR);
  // With the render area set to the copy, the display area's coordinates cover it whole.
  dx.RectRender(big, dx.GetDisplayArea(), kOpaqueWhite, false, nullptr, rfNone, 0, true);
  small->FrameNumber = big->FrameNumber;
  small->Field = big->Field;
  return small;
}
