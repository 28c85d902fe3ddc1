#pragma once
// Value types of the Direct3D engine that need no Direct3D: the four-float colour, the vertex
// records (which are also the memory layout of the vertex buffers) and how a texture fits a rectangle.

#include "Fnc_Init.h"
#include "VelMath.h"

#include <cstdint>

// A colour as four floats in 0..1, red first: the layout Direct3D clears with. The same memory is
// also an array, a TVector4 (x red .. w alpha) or a TVector3 of red, green, blue plus Alpha.
struct TColorRGBA {
  union {
    struct { float R, G, B, A; };
    float ColorArray[4];
    TVector4 ColorVector;
    struct {
      TVector3 ColorRGB;
      float Alpha;
    };
  };

  static TColorRGBA Create(float _R, float _G, float _B, float _A) { return TColorRGBA{{{_R, _G, _B, _A}}}; }
  // From a platform colour ($00BBGGRR) taken as it is (system-colour values are not resolved).
  static TColorRGBA Create(TColor Color, float _Alpha);
  // From a 32-bit $AARRGGBB value.
  static TColorRGBA Create(std::uint32_t ColorDW);

  // $00BBGGRR, alpha dropped. Each channel is Round(c x 255) with only its low byte kept, so values
  // outside 0..1 wrap (1.5 gives 382, kept as 126) rather than saturate.
  TColor ToColor() const;
  // $AARRGGBB, channels as in ToColor.
  std::uint32_t ToColorDW() const;
};
static_assert(sizeof(TColorRGBA) == 16);

// All four channels the same within the vector tolerance.
bool operator==(const TColorRGBA& A, const TColorRGBA& B);

// The vertex of every 2D drawing and of the default shader's input layout (POSITION, TEXCOORD,
// COLOR). Col is $AARRGGBB, in memory the bytes B, G, R, A. The other names view the same bytes.
struct TVertex_PosUVColor {
  union {
    struct {
      TVector3 Pos;
      TVector2 UV;
      std::uint32_t Col;
    };
    struct {
      TVector3 Position;
      float U, V;
      std::uint32_t Diff;
    };
    struct {
      TVector3 vXyz;
      TVector2 vUV;
      std::uint32_t vDiffuse;
    };
    TVector3 xyz;
  };

  static TVertex_PosUVColor Create(float x, float y, float u, float v, std::uint32_t Color) {
    TVertex_PosUVColor r{};
    r.Pos = TVector3::Create(x, y, 0);
    r.UV = TVector2::Create(u, v);
    r.Col = Color;
    return r;
  }
};
static_assert(sizeof(TVertex_PosUVColor) == 24);

// Input of line and point lists only; drawn as TVertex_PosUVColor with UV (0, 0).
struct TVertex_PosColor {
  TVector3 Pos;
  std::uint32_t Col;
};
static_assert(sizeof(TVertex_PosColor) == 16);

// The vertex of the 3D draw core.
struct TVertex_3D {
  TVector3 Pos;
  TVector3 Normal;
  TVector2 UV0, UV1, UV2, UV3;
  TVector3 Tan;
  TVector3 Bin;
};
static_assert(sizeof(TVertex_3D) == 80);

using PVertex_3DArray = TVertex_3D*;
// Index buffers are 16-bit: one draw addresses at most 65536 vertices.
using PIndexArray = std::uint16_t*;
constexpr int kMaxIndexedVertices = 65536;

// Primitive topologies as Direct3D numbers them.
enum TTopology : int {
  tpPointList = 1,
  tpLineList = 2,
  tpLineStrip = 3,
  tpTriangleList = 4,
  tpTriangleStrip = 5,
};

// How a texture fits a rectangle: stretched over it, filling it with the aspect kept (the overhang
// cut off equally on both sides), or wholly inside it with the aspect kept (the rest undrawn).
enum TRatioFix : std::uint8_t { rfNone, rfIn, rfOut };

// The handles of the area guide in the order a pointer finds them: the centre, the four corners and
// four edge middles (left-top, top, right-top, left, right, left-bottom, bottom, right-bottom), and
// the rotation handles beyond the top and the right edge.
enum TAreaGuideType : int { agNone, agCenter, agLT, agT, agRT, agL, agR, agLB, agB, agRB, agRot1, agRot2 };

// Pixel-shader texture slots 0..15.
using TDelDXTextureIndex = int;
constexpr int DelDXTextureSlotCount = 16;
