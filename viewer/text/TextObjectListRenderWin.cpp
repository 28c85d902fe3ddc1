// Drawing text-object items and lists through the engine, and the list's thumbnail rendered
// off-screen.
#include "TextObjectList.h"

#include "DelDX11.h"
#include "Fnc.h"
#include "TextEngine.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float FlatRotation = 0.0001f;  // turned less than this in its plane: no edge smoothing
// The edge-smoothing width passed to every item when the whole list is drawn.
constexpr float ListAntiAlias = 4.0f;

std::uint32_t FadedAlpha(std::uint32_t Alpha, float GlobalAlpha) {
  return std::uint32_t(std::min(255.0, std::nearbyint(double(Alpha) * std::max(double(GlobalAlpha), 0.0))));
}

}  // namespace

bool TTextObjectItem::Render(bool ShowCursor, bool Wireframe, float GlobalAlpha, float AntiAliasThick) {
  TVelLockGuard Guard(*this);
  const TMatrix4X4 M = TM();
  TDelDX11* E = Engine();
  // A BGColor of 0 draws no rectangle; a nonzero colour with alpha 0 is still submitted.
  if (E && BGColor != 0) {
    TSingleRect R = ClipRect;
    // Only the horizontal edges widen, to ±10 display widths; the vertical edges stay those of
    // ClipRect.
    if (WideBackground) {
      R.Left = -10.0f * float(E->DisplayWidth());
      R.Right = 10.0f * float(E->DisplayWidth());
    }
    // Only the alpha byte is faded; the low 24 colour bits are kept.
    const std::uint32_t Color = FadedAlpha(BGColor >> 24, GlobalAlpha) << 24 | (BGColor & 0x00FFFFFFu);
    E->RenderRectangle(R, Color, true, &M, std::abs(Rotation.z) <= FlatRotation ? 0.0f : AntiAliasThick);
  }
  const bool Result = TTextObject::Render(&M, ShowCursor, ClipRectRounded(), Wireframe, GlobalAlpha);
  // The world matrix is reset so the item's placement does not carry over to later drawing.
  if (E) E->ResetWorldMatrix();
  return Result;
}

TDelDX11TextureCore* TTextObjectList::Upload(TPictureTexture& Into, const TVelImage* Picture, std::uint64_t Version,
                                             std::uint8_t MipLv) {
  if (!Picture || !fDelDX11 || !fDelDX11->DeviceContext()) return nullptr;
  // The initial Version of all ones forces an upload on the first call.
  if (!Into.Texture || Into.Version != Version) {
    if (!Into.Texture) Into.Texture = std::make_unique<TDelDX11Texture>(fDelDX11->DeviceContext());
    // A picture that cannot be uploaded leaves an empty texture (nothing is drawn from it).
    if (!Into.Texture->LoadFromVelImg(Picture, MipLv, false, false)) Into.Texture->Unload();
    Into.Version = Version;
  }
  return Into.Texture.get();
}

bool TTextObjectList::Render(float GlobalAlpha) {
  TVelLockGuard Guard(*this);
  if (TDelDX11TextureCore* Background = Upload(fBackgroundTexture, fBackground.get(), fBackgroundVersion, 0)) {
    const TMatrix4X4 M = BackgroundTM();
    const std::uint32_t Color = FadedAlpha(255, GlobalAlpha) << 24 | 0x00FFFFFFu;
    // An empty texture, from a failed upload, draws nothing.
    if (!Background->IsEmpty()) fDelDX11->Render2D(BackgroundArea(), Color, Background, &M, true);
  }
  // Item results are ignored, so this always answers true.
  for (const auto& Item : fList) Item->Render(false, false, GlobalAlpha, ListAntiAlias);
  return true;
}

TDelDX11TextureCore* TTextObjectList::ThumbnailTexture() {
  TVelLockGuard Guard(*this);
  if (!fThumbnail || !fThumbnail->Loaded()) return nullptr;
  return Upload(fThumbnailTexture, fThumbnail.get(), fThumbnailVersion, 1);
}

bool TTextObjectList::RenderThumbnail(const TPoint& Size, TDelDX11TextureCore* GridTexture, float GridScale) {
  if (!fDelDX11 || !fDelDX11->DeviceContext()) return false;
  TDelDX11& E = *fDelDX11;
  TDelDX11LockGuard EngineGuard(E);
  TVelLockGuard Guard(*this);
  // The target is made once, at the first call's size.
  if (!fThumbnailRT && Size.X > 0 && Size.Y > 0)
    fThumbnailRT = std::make_unique<TDelDX11RenderTarget>(E.DeviceContext(), Size.X, Size.Y, false, false);
  if (!fThumbnailRT || fThumbnailRT->IsEmpty()) return false;
  if (!E.SetRenderTarget(fThumbnailRT.get(), nullptr, true, false)) return false;
  const TRect SavedArea = E.GetRenderArea();
  E.SetRenderArea(fThumbnailRT->Area());
  // The clear colour is drawn with its alpha byte removed.
  E.ClearScreen(BGRToRGB(std::uint32_t(E.ClearColor())) & 0x00FFFFFFu, true);
  if (GridTexture && !GridTexture->IsEmpty() && GridTexture->Width() > 0 && GridTexture->Height() > 0) {
    const TSingleRect Whole = fThumbnailRT->AreaF();
    // The repeat count scales with the target size. Example: GridScale 1, a 256-wide target and a
    // 64-wide grid give 4 repeats across.
    E.GridRender(GridTexture, GridScale * float(fThumbnailRT->Width()) / float(GridTexture->Width()),
                 GridScale * float(fThumbnailRT->Height()) / float(GridTexture->Height()), &Whole);
  }
  const bool Result = Render(1.0f);
  // The previous target is restored before the capture; the render area is restored afterwards.
  E.RestoreRenderTarget(true);
  TVelImage Picture(true);
  // A failed capture keeps the previous thumbnail.
  if (fThumbnailRT->Capture(&Picture, false)) SetThumbnail(Picture);
  E.SetRenderArea(SavedArea);
  return Result;
}
