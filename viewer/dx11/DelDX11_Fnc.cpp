/*
 * Pure helpers with no Direct3D calls: blending packed colours, converting between a viewport and
 * a pixel rectangle, projecting points through view, projection and viewport matrices, and
 * intersecting a line with a plane. Adapter and refresh-rate selection work on plain lists that
 * the caller fills from DXGI enumeration, so they can be tested without a device. The functions
 * share no state, and none depends on another being called first.
 */
#include "DelDX11_Fnc.h"

#include "VelMath.h"

#include <algorithm>
#include <cctype>

std::uint32_t LerpColorDW(std::uint32_t Color1, std::uint32_t Color2, float Rate) {
  const float keep = static_cast<float>(1.0 - double(Rate));
  std::uint32_t result = 0;
  // Each pass handles one byte, at shifts 0, 8, 16 and 24. For example, byte values 0 and 200 with
  // Rate 0.25 give 0 x 0.75 + 200 x 0.25 = 50.
  for (int shift = 0; shift < 32; shift += 8) {
    const double blended = double((Color1 >> shift) & 0xFF) * keep + double((Color2 >> shift) & 0xFF) * Rate;
    result |= (static_cast<std::uint32_t>(RoundToInt(blended)) & 0xFF) << shift;
  }
  return result;
}

TRect ViewPortArea(const TDX11ViewPort& Viewport) {
  const int left = RoundToInt(Viewport.TopLeftX);
  const int top = RoundToInt(Viewport.TopLeftY);
  // Right and bottom are the rounded corner plus the rounded size, not the rounded far edge.
  // TopLeftX 0.6 and Width 10.6 give Left 1 and Right 1 + 11 = 12.
  return TRect{left, top, left + RoundToInt(Viewport.Width), top + RoundToInt(Viewport.Height)};
}

bool SetViewPortArea(TDX11ViewPort& Viewport, const TRect& Area) {
  // Rejects zero as well as negative width or height.
  if (Area.Right <= Area.Left || Area.Bottom <= Area.Top)
    return false;
  Viewport.TopLeftX = float(Area.Left);
  Viewport.TopLeftY = float(Area.Top);
  Viewport.Width = float(Area.Right - Area.Left);
  Viewport.Height = float(Area.Bottom - Area.Top);
  return true;
}

TVector3 ProjectVector3(const TVector3& Pos, const TDX11ViewPort& Viewport, const TMatrix4X4& Proj,
                        const TMatrix4X4& View, bool Unproject) {
  TMatrix4X4 vp = TMatrix4X4::Create(true);
  const float halfW = static_cast<float>(double(Viewport.Width) / 2);
  const float halfH = static_cast<float>(double(Viewport.Height) / 2);
  vp._11 = halfW;
  vp._22 = -halfH;
  vp._33 = -Viewport.MaxDepth;
  vp._41 = static_cast<float>(double(Viewport.TopLeftX) + halfW);
  vp._42 = static_cast<float>(double(Viewport.TopLeftY) + halfH);
  vp._43 = -Viewport.MinDepth;
  TVector4 v = TVector4::Create(Pos, 1);
  // Row vectors: projecting applies View first and the viewport matrix last, and unprojecting
  // applies the inverses in the reverse order.
  if (Unproject)
    v = v * vp.GetInverse() * Proj.GetInverse() * View.GetInverse();
  else
    v = v * View * Proj * vp;
  if (v.w != 0)
    return TVector3::Create(v.x / v.w, v.y / v.w, v.z / v.w);
  return TVector3::Create(v.x, v.y, v.z);
}

bool IntersectLinePlane(const TVector3& P0, const TVector3& P1, const TVector4& Plane, bool Segment, TVector3& Hit) {
  const auto dot = [&Plane](const TVector3& P) {
    return static_cast<float>(double(Plane.x) * P.x + double(Plane.y) * P.y + double(Plane.z) * P.z);
  };
  const float e0 = dot(P0);
  // den is the plane normal dotted with P1 - P0, so it is 0 exactly when the line runs parallel to
  // the plane.
  const float den = dot(P1) - e0;
  if (den == 0)
    return false;
  // Plane (0, 0, 1, 0) with P0.z = 2 and P1.z = -2 gives e0 = 2, den = -4 and t = 0.5, the
  // midpoint.
  const float t = -(e0 + Plane.w) / den;
  Hit = P0 * (1 - t) + P1 * t;
  return Segment ? t >= 0 && t <= 1 : t >= 0;
}

namespace {

bool NamesHighPerformanceAdapter(const std::u16string& Description, bool& IsNvidia) {
  std::string upper;
  for (const char16_t c : Description)
    upper += c < 0x80 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : '?';
  const auto has = [&upper](const char* Word) { return upper.find(Word) != std::string::npos; };
  IsNvidia = has("NVIDIA") || has("GEFORCE") || has("QUADRO");
  return IsNvidia || has("RADEON");
}

}  // namespace

TAdapterChoice ChooseAdapter(const std::vector<std::optional<std::u16string>>& Descriptions,
                             bool SelectHighPerformance) {
  if (Descriptions.empty())
    return {-1, false};
  if (SelectHighPerformance) {
    for (std::size_t i = 0; i < Descriptions.size(); ++i) {
      bool isNvidia = false;
      // Adapters without a description are skipped, yet adapter 0 is still the fallback even when
      // its own description is missing.
      if (Descriptions[i] && NamesHighPerformanceAdapter(*Descriptions[i], isNvidia))
        return {static_cast<int>(i), isNvidia};
    }
  }
  return {0, false};
}

void ChooseRefreshRate(const std::vector<TDisplayModeRate>& Modes, int W, int H, int FrameRateLimit,
                       std::uint32_t& Numerator, std::uint32_t& Denominator) {
  for (auto mode = Modes.rbegin(); mode != Modes.rend(); ++mode) {
    if (W < 0 || H < 0 || mode->Width != std::uint32_t(W) || mode->Height != std::uint32_t(H) || mode->Denominator == 0)
      continue;
    Numerator = mode->Numerator;
    Denominator = mode->Denominator;
    // While a matching mode's rate exceeds a positive limit, its rate stays in the outputs and the
    // walk goes on. With modes 60/1 and 144/1 and a limit of 100, 144 is kept first and then 60
    // ends the walk with 100/1. If every match exceeds the limit, the earliest matching mode in
    // the list is left in the outputs.
    if (FrameRateLimit <= 0 || double(FrameRateLimit) >= double(mode->Numerator) / mode->Denominator) {
      Numerator = static_cast<std::uint32_t>(std::max(FrameRateLimit, 0));
      Denominator = 1;
      return;
    }
  }
}
