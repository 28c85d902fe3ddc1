#pragma once
// Single-precision geometry records: vectors, a float rectangle and the 4x4 transform.
//
// Numbers: components are float; sums of products accumulate in double and are rounded to float
// once, every other result component is rounded to float on its own. Comparisons are tolerant
// (SameValue); rounding to integers is to the nearest, halves to even.
//
// The records are plain aggregates with the memory layout that the Direct3D constant buffers and
// vertex streams expect; the overlaid views (u/v, xy, xyz, TopLeft...) share the same memory.
// Matrices multiply row vectors (p x M) with the translation in the fourth row.

#include "Fnc_Init.h"

#include <concepts>
#include <cstdint>

// |a - b| <= max(1e-4, 1e-4 * min(|a|, |b|)). Equal values (also infinities) are the same; an
// infinity is the same as nothing else, NaN as nothing at all.
bool SameValue(float A, float B);
// |a| <= 1e-4.
bool IsZero(float A);
// Nearest integer, halves to even; saturates at the int32 range, NaN gives 0.
std::int32_t RoundToInt(double Value);

struct TVector2 {
  union {
    struct { float x, y; };
    struct { float u, v; };
  };

  static TVector2 Create(float _x, float _y) { return TVector2{{{_x, _y}}}; }
  static TVector2 Create(TPoint Pos);
  void Initialize(float _x, float _y) { *this = Create(_x, _y); }
  void Initialize(TPoint P) { *this = Create(P); }

  bool IsZero() const;
  float LengthSqr() const;
  float Length() const;
  TVector2 GetNormalize() const;
  void Normalize() { *this = GetNormalize(); }
  TPoint Round() const;
  float Distance(const TVector2& Dst) const;
  void Offset(float dx, float dy);
  void RotateDeg(float AngleDeg);
  void Rotate(float AngleRadian);
  void Scale(float sx, float sy);
  void Scale(const TVector2& s) { Scale(s.x, s.y); }
};

struct TVector3 {
  union {
    struct { float x, y, z; };
    TVector2 xy;
  };

  static TVector3 Create(float _x, float _y, float _z) { return TVector3{{{_x, _y, _z}}}; }
  static TVector3 Create(const TVector2& _xy, float _z) { return Create(_xy.x, _xy.y, _z); }
  void Initialize(float _x, float _y, float _z) { *this = Create(_x, _y, _z); }
  void Initialize(const TVector2& _xy, float _z) { *this = Create(_xy, _z); }

  float LengthSqr() const;
  float Length() const;
  TVector3 GetNormalize() const;
  void Normalize() { *this = GetNormalize(); }
  // $00BBGGRR from x, y, z in 0..1.
  std::uint32_t ToColor() const;
  // $AARRGGBB from Alpha, x, y, z in 0..1.
  std::uint32_t ToD3DColor(float Alpha) const;
  TVector2 xz() const { return TVector2::Create(x, z); }
  TVector2 yz() const { return TVector2::Create(y, z); }
};

struct TVector4 {
  union {
    struct { float x, y, z, w; };
    TVector3 xyz;
  };

  static TVector4 Create(float _x, float _y, float _z, float _w) { return TVector4{{{_x, _y, _z, _w}}}; }
  static TVector4 Create(const TVector3& _xyz, float _w) { return Create(_xyz.x, _xyz.y, _xyz.z, _w); }
  void Initialize(float _x, float _y, float _z, float _w) { *this = Create(_x, _y, _z, _w); }
  void Initialize(const TVector3& _xyz, float _w) { *this = Create(_xyz, _w); }

  float LengthSqr() const;
  float Length() const;
  TVector4 GetNormalize() const;
  void Normalize() { *this = GetNormalize(); }
};

using PVector2 = TVector2*;
using PVector3 = TVector3*;
using PVector4 = TVector4*;

// The arithmetic the three vectors share: component-wise, equality tolerant per component; a
// near-zero divisor gives +Inf components.
template <class V>
concept TVelVector = std::same_as<V, TVector2> || std::same_as<V, TVector3> || std::same_as<V, TVector4>;

template <TVelVector V> bool operator==(const V& A, const V& B);
template <TVelVector V> V operator+(const V& A, const V& B);
template <TVelVector V> V operator-(const V& A, const V& B);
template <TVelVector V> V operator*(const V& A, const V& B);
template <TVelVector V> V operator*(const V& A, float s);
template <TVelVector V> V operator*(float s, const V& A);
template <TVelVector V> V operator-(const V& A);
template <TVelVector V> V operator/(const V& A, float s);
// Per component: +Inf where W's component is near zero.
TVector2 operator/(const TVector2& V, const TVector2& W);

struct TSingleRect {
  union {
    struct { float Left, Top, Right, Bottom; };
    struct { TVector2 LeftTop, RightBottom; };
    struct { TVector2 TopLeft, BottomRight; };
  };

  static TSingleRect Create(float L, float T, float R, float B) { return TSingleRect{{{L, T, R, B}}}; }
  static TSingleRect Create(const TRect& Src);
  // The part of Src given by fractions of its integer width and height: x, y for the top-left
  // corner and z, w for the bottom-right one.
  static TSingleRect Create(const TRect& Src, const TVector4& ClipAreaRate);
  void Initialize(float L, float T, float R, float B) { *this = Create(L, T, R, B); }
  void Initialize(const TRect& Src) { *this = Create(Src); }
  void SetRect(const TRect& Value) { *this = Create(Value); }

  float Width() const { return Right - Left; }
  float Height() const { return Bottom - Top; }
  TVector2 Size() const { return TVector2::Create(Width(), Height()); }
  void SetWidth(float Value, bool FixRight, bool FixCenter);
  void SetHeight(float Value, bool FixBottom, bool FixCenter);
  void SetSize(float X, float Y);
  // AllowMinusValue: only a near-zero width or height counts as empty (a negative one does not).
  bool IsEmpty(bool AllowMinusValue) const;
  TRect Round() const;
  TVector2 GetCenterPoint() const;
  void SetCenterPoint(const TVector2& Value);
  void ToCenter();
  void NormalizeRect();
  void Offset(float L, float T, float R, float B);
  void Offset(float X, float Y);
  void Move(float X, float Y) { Offset(X, Y); }
  void Move(const TVector2& XY) { Offset(XY.x, XY.y); }
  void Inflate(float X, float Y);
  void Scale(float _Scale) { Scale(_Scale, _Scale); }
  void Scale(float X, float Y);
  void Scale(const TVector2& XY) { Scale(XY.x, XY.y); }
  // All four edges inclusive.
  bool Contains(const TVector2& Pos) const;
  TVector2 LeftBottom() const { return TVector2::Create(Left, Bottom); }
  TVector2 RightTop() const { return TVector2::Create(Right, Top); }
  // Width / Height, 0 for a near-zero height.
  double Ratio() const;
  double GetAreaValue() const;
};

using PSingleRect = TSingleRect*;

bool operator==(const TSingleRect& A, const TSingleRect& B);
// The bounding rectangle of both (empty rectangles included as they are).
TSingleRect operator+(const TSingleRect& A, const TSingleRect& B);
TSingleRect operator+(const TSingleRect& A, const TVector2& XY);
TSingleRect operator*(const TSingleRect& A, float s);
TSingleRect operator*(float s, const TSingleRect& A);
TSingleRect operator*(const TSingleRect& A, const TVector2& XY);
TSingleRect operator*(const TVector2& XY, const TSingleRect& A);

struct TMatrix4X4 {
  union {
    struct {
      float _11, _12, _13, _14;
      float _21, _22, _23, _24;
      float _31, _32, _33, _34;
      float _41, _42, _43, _44;
    };
    float m[4][4];  // [row][column]
    float _v[16];
  };

  // All zero, or the identity.
  static TMatrix4X4 Create(bool Identity);
  static TMatrix4X4 CreateScale(const TVector3& Scale) { return CreateScale(Scale.x, Scale.y, Scale.z); }
  static TMatrix4X4 CreateScale(const TVector2& Scale) { return CreateScale(Scale.x, Scale.y, 1); }
  static TMatrix4X4 CreateScale(float x, float y, float z);
  static TMatrix4X4 CreateTrans(const TVector3& Trans) { return CreateTrans(Trans.x, Trans.y, Trans.z); }
  static TMatrix4X4 CreateTrans(const TVector2& Trans) { return CreateTrans(Trans.x, Trans.y, 0); }
  static TMatrix4X4 CreateTrans(float x, float y, float z);
  // Rotations about one axis, radians.
  static TMatrix4X4 CreateRotateX(float Angle);
  static TMatrix4X4 CreateRotateY(float Angle);
  static TMatrix4X4 CreateRotateZ(float Angle);
  // RotZ x RotX x RotY: a row vector turns about z, then x, then y; an angle of exactly 0 adds no factor.
  static TMatrix4X4 CreateRotate(const TVector3& R) { return CreateRotate(R.x, R.y, R.z); }
  static TMatrix4X4 CreateRotate(float Rx, float Ry, float Rz);
  // About Axis (taken as given, not normalised); turns the opposite way to CreateRotateZ for the
  // same angle about z.
  static TMatrix4X4 CreateRotate(const TVector3& Axis, float Angle);
  // Orientation whose rows are the right, up and forward axes of a look-at from the origin.
  static TMatrix4X4 CreateRotate(const TVector3& vForward, const TVector3& vUp);
  // Left-handed view matrix.
  static TMatrix4X4 CreateLookAtLH(const TVector3& CamPos, const TVector3& LookPos, const TVector3& Up);
  // Left-handed perspective projection by vertical view angle (radians).
  static TMatrix4X4 CreateProjection(float ViewAngle, float Aspect, float ZNear, float ZFar);
  // Left-handed orthographic projection. ToLeftTop moves the origin to a corner; with YReverse too,
  // pixel (0, 0) is the top-left corner and y grows downwards.
  static TMatrix4X4 CreateProjectionOrtho(float DisplayWidth, float DisplayHeight, float ZNear, float ZFar,
                                          bool ToLeftTop, bool YReverse);

  TMatrix4X4 GetTranspose() const;
  // The inverse. A singular matrix has none: TryGetInverse then returns false and GetInverse the identity.
  bool TryGetInverse(TMatrix4X4& Inverse) const;
  TMatrix4X4 GetInverse() const;
};
static_assert(sizeof(TMatrix4X4) == 64);

using PMatrix4X4 = TMatrix4X4*;

bool operator==(const TMatrix4X4& M, const TMatrix4X4& N);
TMatrix4X4 operator*(const TMatrix4X4& M, const TMatrix4X4& N);
// Row vector times matrix, and matrix times column vector; no division.
TVector4 operator*(const TVector4& V, const TMatrix4X4& M);
TVector4 operator*(const TMatrix4X4& M, const TVector4& V);
// Points: extended with w = 1 (and z = 0 for TVector2), multiplied, then divided by the resulting w
// (not divided when w is exactly 0; +Inf components when it is near zero).
TVector3 operator*(const TVector3& V, const TMatrix4X4& M);
TVector3 operator*(const TMatrix4X4& M, const TVector3& V);
TVector2 operator*(const TVector2& V, const TMatrix4X4& M);
TVector2 operator*(const TMatrix4X4& M, const TVector2& V);

static_assert(sizeof(TVector2) == 8 && sizeof(TVector3) == 12 && sizeof(TVector4) == 16);
static_assert(sizeof(TSingleRect) == 16);
