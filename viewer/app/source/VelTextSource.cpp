#include "VelTextSource.h"

void TVelTextSource::SetText(const std::u16string& Text) {
  TVelLockGuard Guard(fList);
  if (fList.Count() == 0) fList.Add(u"");
  fList.Objects(0)->SetText(Text);
}

bool TVelTextSource::Update() {
  if (!fDelDX11 || !fDelDX11->DeviceContext()) return false;
  TDelDX11& E = *fDelDX11;
  TDelDX11LockGuard Engine(E);
  const int W = E.DisplayWidth(), H = E.DisplayHeight();
  if (!fPicture || int(fPicture->Width()) != W || int(fPicture->Height()) != H)
    fPicture = std::make_unique<TDelDX11RenderTarget>(E.DeviceContext(), W, H, false, false);
  TDelDX11RenderTarget* Before = E.GetRenderTarget();
  if (fPicture->IsEmpty() || !E.SetRenderTarget(fPicture.get(), nullptr, true, false)) return false;
  // Glyphs are white where they have no coverage: they need blending over the ground.
  const BOOL Blend = E.BlendEnabled(0);
  const bool Depth = E.DepthStencilEnabled();
  E.SetBlendEnabled(0, TRUE);
  E.SetDepthStencilEnabled(false);
  fPicture->Clear(0xFF000000u);
  fList.Scrolling();
  fList.Render(1.0f);
  E.SetBlendEnabled(0, Blend);
  E.SetDepthStencilEnabled(Depth);
  ++fPicture->FrameNumber;
  if (Before)
    E.SetRenderTarget(Before, nullptr, true, false);
  else
    E.RestoreRenderTarget(true);
  return true;
}
