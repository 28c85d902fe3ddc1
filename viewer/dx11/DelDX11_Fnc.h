#pragma once
// Small routines of the Direct3D engine that need no Direct3D: colour blending, projecting points
// through a viewport, line-plane intersection, and the choice of adapter and refresh rate.

#include "VelMath.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Blends two $AARRGGBB colours byte by byte: Color1 x (1 - Rate) + Color2 x Rate, rounded to the
// nearest (halves to even), low byte kept. Rate is not limited: outside 0..1 it extrapolates and
// each byte wraps.
std::uint32_t LerpColorDW(std::uint32_t Color1, std::uint32_t Color2, float Rate);

// A viewport with the fields and layout of Direct3D 11's.
struct TDX11ViewPort {
  float TopLeftX, TopLeftY, Width, Height, MinDepth, MaxDepth;
};

// The viewport as a rectangle of whole pixels (edges rounded), and set from one: False, viewport
// unchanged, for an empty rectangle (MinDepth and MaxDepth are kept).
TRect ViewPortArea(const TDX11ViewPort& Viewport);
bool SetViewPortArea(TDX11ViewPort& Viewport, const TRect& Area);

// Projects Pos through View, Proj and the viewport (pixels, y down; z the depth), or with Unproject
// takes a pixel position and depth back to world space. The result is divided by w unless w is 0.
TVector3 ProjectVector3(const TVector3& Pos, const TDX11ViewPort& Viewport, const TMatrix4X4& Proj,
                        const TMatrix4X4& View, bool Unproject);

// Where the line through P0 and P1 meets the plane a x + b y + c z + d = 0 (Plane = (a, b, c, d)).
// False for a parallel line (Hit untouched); otherwise Hit is written and the result says whether
// the point lies on the segment (Segment) or on the ray from P0 through P1.
bool IntersectLinePlane(const TVector3& P0, const TVector3& P1, const TVector4& Plane, bool Segment, TVector3& Hit);

// The adapter to create the device on. Descriptions holds one entry per adapter the system
// enumerates, in order (nothing for one whose description could not be read). With
// SelectHighPerformance the first adapter naming NVIDIA, GeForce, Quadro or Radeon (any letter
// case) is taken, else adapter 0; without it adapter 0. Index -1 when there is no adapter.
struct TAdapterChoice {
  int Index;
  bool IsNvidia;
};
TAdapterChoice ChooseAdapter(const std::vector<std::optional<std::u16string>>& Descriptions,
                             bool SelectHighPerformance);

// One display mode of the adapter's first output.
struct TDisplayModeRate {
  std::uint32_t Width, Height, Numerator, Denominator;
};
// The refresh rate for a back buffer of W x H. The modes are walked from the last to the first;
// each of exactly that size (denominator above 0) gives its rate, and the walk ends with
// FrameRateLimit/1 at the first whose rate does not exceed a positive limit, or at once with 0/1
// when there is no limit. Without a mode of that size Numerator and Denominator stay as they are.
void ChooseRefreshRate(const std::vector<TDisplayModeRate>& Modes, int W, int H, int FrameRateLimit,
                       std::uint32_t& Numerator, std::uint32_t& Denominator);
