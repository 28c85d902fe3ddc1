// TDelDX11's 3D aids (box, wire sphere and cone, axis circles, ground grid) and the area guide. The
// meshes and the guide's layout come from DelDX11_Shapes; this file sets the states and draws.
#include "DelDX11.h"

#include "DelDX11_Shapes.h"

namespace {

// Puts back the source and destination blend factors of render target 0.
class TBlendFactorKeeper {
 public:
  explicit TBlendFactorKeeper(TDelDX11& Engine)
      : fEngine(Engine), fSrc(Engine.RS_SRCBLEND()), fDest(Engine.RS_DESTBLEND()) {}
  ~TBlendFactorKeeper() {
    fEngine.SetRS_SRCBLEND(fSrc);
    fEngine.SetRS_DESTBLEND(fDest);
  }
  TBlendFactorKeeper(const TBlendFactorKeeper&) = delete;
  TBlendFactorKeeper& operator=(const TBlendFactorKeeper&) = delete;

 private:
  TDelDX11& fEngine;
  std::uint32_t fSrc, fDest;
};

TMatrix4X4 Placement(const TVector3& R, const TVector3& T, const TVector3& S) {
  return TMatrix4X4::CreateScale(S) * TMatrix4X4::CreateRotate(R) * TMatrix4X4::CreateTrans(T);
}

}  // namespace

// ------------------------------------------------------------------------------------ wire solids

bool TDelDX11::RenderBox(const TVector3& Min, const TVector3& Max, std::uint32_t Color, bool Fill) {
  return DrawShape(BoxMesh(Min, Max, Color, Fill), nullptr, nullptr);
}

void TDelDX11::RenderSphere(const TVector3& R, const TVector3& T, const TVector3& S, float Radius, float AngleX,
                            float AngleY, std::uint32_t DiffColor) {
  RenderSphere(Placement(R, T, S), Radius, AngleX, AngleY, DiffColor);
}

void TDelDX11::RenderSphere(const TMatrix4X4& RenderMatrix, float Radius, float AngleX, float AngleY,
                            std::uint32_t DiffColor) {
  SetTex(0, nullptr);
  SetShader(nullptr, nullptr, nullptr);
  DrawShape(WireSphereMesh(Radius, AngleX, AngleY, DiffColor), nullptr, &RenderMatrix);
}

void TDelDX11::RenderCone(const TVector3& R, const TVector3& T, const TVector3& S, float Height, float Radius,
                          std::uint32_t DiffColor) {
  RenderCone(Placement(R, T, S), Height, Radius, DiffColor);
}

void TDelDX11::RenderCone(const TMatrix4X4& RenderMatrix, float Height, float Radius, std::uint32_t DiffColor) {
  SetTex(0, nullptr);
  SetShader(nullptr, nullptr, nullptr);
  DrawShape(WireConeMesh(Height, Radius, DiffColor), nullptr, &RenderMatrix);
}

// ------------------------------------------------------------------------------------ axis guides

void TDelDX11::RenderAxisCircle(const TVector3& Pos, float R, std::uint32_t Color) {
  const TMesh2D mesh = AxisCircleMesh(Pos, R, Color);
  TBlendFactorKeeper keep(*this);
  SetRS_SRCBLEND(D3D11_BLEND_SRC_ALPHA);
  SetRS_DESTBLEND(D3D11_BLEND_INV_SRC_ALPHA);
  SetTex(0, nullptr);
  ResetWorldMatrix();
  SetShader(nullptr, nullptr, nullptr);
  DrawShape(mesh, nullptr, nullptr);
}

void TDelDX11::RenderAxisPlane(std::uint32_t ColorAxis, std::uint32_t ColorGrid, std::uint32_t ColorGrid10,
                               const TVector3* PRotate) {
  const TDelDX11Camera& camera = Camera();
  const TVector3 centre = AxisGridCentre(camera.fCamPos, camera.fLookPos);
  const float step = AxisGridStep((camera.fCamPos - centre).Length());
  const TMesh2D mesh = AxisPlaneMesh(centre, step, AxisGridDefaults(ColorAxis, ColorGrid, ColorGrid10));
  TBlendFactorKeeper keep(*this);
  SetRS_SRCBLEND(D3D11_BLEND_SRC_ALPHA);
  SetRS_DESTBLEND(D3D11_BLEND_INV_SRC_ALPHA);
  SetTex(0, nullptr);
  SetWorldMatrix(PRotate ? TMatrix4X4::CreateRotate(*PRotate) : TMatrix4X4::Create(true));
  SetShader(nullptr, nullptr, nullptr);
  DrawShape(mesh, nullptr, nullptr);
}

// ------------------------------------------------------------------------------------- area guide

bool TDelDX11::AreaGuideRender(const TMatrix4X4& TM, const TSingleRect& Area, float LineThick, float CircleR,
                               float HandleLength, TAreaGuideType Selected, std::uint32_t LineColor,
                               std::uint32_t FillColor, std::uint32_t SelectionColor, bool AllowRotation,
                               bool AllowSizing, float RatioY) {
  if (!fDXReady)
    return false;
  // The frame goes through the rectangle's own transform; the handles are drawn in screen space.
  // A draw that fails leaves its part out; the handles are placed all the same.
  RenderLineRect(Area, LineColor, LineThick, &TM);
  ResetWorldMatrix();

  const TAreaGuideLayout layout = AreaGuideLayout(TM, Area, CircleR, HandleLength, AllowRotation, AllowSizing);
  fAreaGuideRenderPos = layout.Positions();
  // Handles too small to see are not drawn (they are still found by GetAreaGuideSelected).
  const float radiusY = CircleR * RatioY;
  const bool visible = CircleR > 0 && radiusY > 0;
  const auto handle = [&](int t) {
    const auto& h = layout.Handles[t];
    if (h.Drawn && visible)
      RenderCircle(h.Pos, CircleR, radiusY, Selected == t ? SelectionColor : FillColor, true, 64, LineThick, LineColor);
  };
  for (int t = agCenter; t <= agRB; ++t)
    handle(t);
  for (int k = 0; k < 2; ++k) {
    const int t = agRot1 + k;
    if (!layout.Handles[t].Drawn)
      continue;
    handle(t);
    RenderLine(layout.Stalks[k].From, layout.Stalks[k].To, LineColor);
  }
  return true;
}

TAreaGuideType TDelDX11::GetAreaGuideSelected(const TVector2& Position, float R) const {
  return AreaGuideHit(fAreaGuideRenderPos, Position, R);
}
