/*
 * GoogleTest checks of the VelMath types, one group per type: tolerant number comparison and
 * half-to-even rounding, 2D, 3D and 4D vectors, the float rectangle, and 4x4 matrices with their
 * constructors, products and inverses. Most tests are tables of input and expected output run
 * through one call. Show prints a matrix for failure messages, and Diagonal builds test matrices.
 * ScaledResidual judges inverses of chained transforms, whose elements grow too large for the
 * records' fixed tolerance.
 */
#include "VelMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Divisors inside the zero tolerance are expected to give this infinity rather than a huge finite
// quotient.
constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float Pi = 3.14159265358979f;

// Prints the matrix row by row (m[i][j], i the row) so a failing EXPECT shows every element.
std::string Show(const TMatrix4X4& M) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j)
      s += std::to_string(M.m[i][j]) + " ";
    s += "\n";
  }
  return s;
}

// Starts from the all-zero matrix, so only the four diagonal elements end up non-zero.
TMatrix4X4 Diagonal(float a, float b, float c, float d) {
  TMatrix4X4 m = TMatrix4X4::Create(false);
  m._11 = a;
  m._22 = b;
  m._33 = c;
  m._44 = d;
  return m;
}

// ------------------------------------------------------------------------------------ comparisons

TEST(VelMathNumbers, SameValueIsRelativeAboveOneAndAbsoluteBelow) {
  struct TCase {
    float A, B;
    bool Same;
  };
  // Tolerance 1e-4 is absolute near zero (0 and 0.0001 are the same, 0 and 0.0002 differ) and
  // relative above one (1000 and 1000.05 differ by 5e-5 of 1000, the same; 1000.2 by 2e-4, not).
  // NaN never equals itself, and equal infinities do.
  const TCase cases[] = {
      {1, 1.00005f, true},     {1000, 1000.05f, true},  {1000, 1000.2f, false}, {0, 0.0002f, false},
      {0, 0.0001f, true},      {-3, -3.00002f, true},   {Inf, Inf, true},       {Inf, -Inf, false},
      {std::nanf(""), std::nanf(""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameValue(c.A, c.B), c.Same) << c.A << " vs " << c.B;
    // Each pair is also checked reversed, so the relative tolerance must not depend on which
    // argument is larger.
    EXPECT_EQ(SameValue(c.B, c.A), c.Same) << c.B << " vs " << c.A;
  }
  EXPECT_TRUE(IsZero(1e-4f));
  EXPECT_TRUE(IsZero(-5e-5f));
  EXPECT_FALSE(IsZero(2e-4f));
}

TEST(VelMathNumbers, RoundingIsHalfToEvenAndSaturates) {
  struct TCase {
    double In;
    std::int32_t Out;
  };
  // Ties go to the even integer (2.5 gives 2, 3.5 gives 4, -2.5 gives -2). Out-of-range values
  // clamp to the int32 limits, and NaN gives 0.
  const TCase cases[] = {
      {2.5, 2},  {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.49999, 0}, {1.5000001, 2},
      {1e12, 2147483647}, {-1e12, -2147483647 - 1}, {std::nan(""), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoundToInt(c.In), c.Out) << c.In;
}

// ---------------------------------------------------------------------------------------- vectors

TEST(Vector2, EqualityIsTolerantPerComponent) {
  // Operator== applies the same per-component tolerance as SameValue to each coordinate.
  EXPECT_TRUE(TVector2::Create(1, 1) == TVector2::Create(1.00005f, 1));
  EXPECT_TRUE(TVector2::Create(1000, 0) == TVector2::Create(1000.05f, 0));
  EXPECT_FALSE(TVector2::Create(0, 0) == TVector2::Create(0.0002f, 0));
  EXPECT_TRUE(TVector2::Create(0, 0) != TVector2::Create(0, 0.0002f));
}

TEST(Vector2, ArithmeticAndDivisionByNearZero) {
  const TVector2 a = TVector2::Create(3, 4), b = TVector2::Create(0, 2);
  EXPECT_EQ(a + b, TVector2::Create(3, 6));
  EXPECT_EQ(a - b, TVector2::Create(3, 2));
  EXPECT_EQ(a * b, TVector2::Create(0, 8));
  EXPECT_EQ(a * 2, TVector2::Create(6, 8));
  EXPECT_EQ(0.5f * a, TVector2::Create(1.5f, 2));
  EXPECT_EQ(-a, TVector2::Create(-3, -4));
  EXPECT_EQ(a / 2, TVector2::Create(1.5f, 2));

  // 0.00005 lies inside the zero tolerance, so the quotient is infinity rather than 60000 and
  // 80000.
  const TVector2 byTiny = a / 0.00005f;
  EXPECT_EQ(byTiny.x, Inf);
  EXPECT_EQ(byTiny.y, Inf);
  // Component-wise: x is 3 / 0 (infinity), y is 4 / 2.
  const TVector2 byVector = a / b;
  EXPECT_EQ(byVector.x, Inf);
  EXPECT_FLOAT_EQ(byVector.y, 2);
}

TEST(Vector2, LengthNormalizeDistance) {
  const TVector2 a = TVector2::Create(3, 4);
  EXPECT_FLOAT_EQ(a.Length(), 5);
  EXPECT_FLOAT_EQ(a.LengthSqr(), 25);
  EXPECT_EQ(a.GetNormalize(), TVector2::Create(0.6f, 0.8f));
  // The zero vector normalises to itself instead of dividing by a zero length.
  EXPECT_EQ(TVector2::Create(0, 0).GetNormalize(), TVector2::Create(0, 0));
  EXPECT_FLOAT_EQ(a.Distance(TVector2::Create(-3, -4)), 10);
  TVector2 n = TVector2::Create(0, -7);
  n.Normalize();
  EXPECT_EQ(n, TVector2::Create(0, -1));
  // IsZero holds only while every component is within 1e-4 of zero.
  EXPECT_TRUE(TVector2::Create(5e-5f, -1e-4f).IsZero());
  EXPECT_FALSE(TVector2::Create(5e-5f, 1e-3f).IsZero());
}

TEST(Vector2, InPlaceMovesRotationsAndRounding) {
  TVector2 v = TVector2::Create(1, 0);
  // Under these tests, a positive angle turns +x onto -y, and Rotate(-Pi / 2) undoes it.
  v.RotateDeg(90);
  EXPECT_EQ(v, TVector2::Create(0, -1));
  v.Rotate(-Pi / 2);
  EXPECT_EQ(v, TVector2::Create(1, 0));
  v.Offset(1, 2);
  EXPECT_EQ(v, TVector2::Create(2, 2));
  // Scale multiplies each axis by its own factor; a negative factor mirrors that axis.
  v.Scale(3, -1);
  EXPECT_EQ(v, TVector2::Create(6, -2));
  v.Scale(TVector2::Create(0.5f, 2));
  EXPECT_EQ(v, TVector2::Create(3, -4));

  // Rounding to TPoint is half-to-even as well: 2.5 gives 2, 3.5 gives 4, -0.5 gives 0 and -1.5
  // gives -2.
  EXPECT_EQ(TVector2::Create(2.5f, 3.5f).Round(), (TPoint{2, 4}));
  EXPECT_EQ(TVector2::Create(-0.5f, -1.5f).Round(), (TPoint{0, -2}));
  EXPECT_EQ(TVector2::Create(TPoint{-7, 9}), TVector2::Create(-7, 9));
}

TEST(Vector3, ArithmeticLengthAndSwizzles) {
  // The TVector2 fills x and y, and the extra argument becomes z: (1, 2, 2), length 3.
  const TVector3 a = TVector3::Create(TVector2::Create(1, 2), 2);
  EXPECT_FLOAT_EQ(a.Length(), 3);
  EXPECT_EQ(a.GetNormalize(), TVector3::Create(1.f / 3, 2.f / 3, 2.f / 3));
  EXPECT_EQ(a * a, TVector3::Create(1, 4, 4));
  EXPECT_EQ(a + a - a * 3, -a);
  EXPECT_EQ(a / 0.5f, TVector3::Create(2, 4, 4));
  EXPECT_EQ((a / 0).z, Inf);
  // xz() pairs x with z and yz() pairs y with z, here (1, 2) and (2, 2).
  EXPECT_EQ(a.xz(), TVector2::Create(1, 2));
  EXPECT_EQ(a.yz(), TVector2::Create(2, 2));
  EXPECT_NE(a, TVector3::Create(1, 2, 2.001f));
}

TEST(Vector3, ColorChannelsTruncateAndKeepTheLowByte) {
  struct TCase {
    TVector3 V;
    std::uint32_t Color, D3DColorAlphaHalf;
  };
  // Expected channels: 0.999 * 255 = 254.7 truncates to 0xFE, and -0.5 * 255 = -127.5 truncates to
  // -127, whose low byte is 0x81. Values of 2 and 1e9 come out as 0xFF. ToColor puts red in the
  // low byte; ToD3DColor puts alpha on top and red in the third byte.
  const TCase cases[] = {
      {TVector3::Create(1, 0.5f, 0), 0x00007FFFu, 0x7FFF7F00u},
      {TVector3::Create(2, 0, 0), 0x000000FFu, 0x7FFF0000u},
      {TVector3::Create(-0.5f, 0, 1), 0x00FF0081u, 0x7F8100FFu},
      {TVector3::Create(0.999f, 0.004f, 1e9f), 0x00FF01FEu, 0x7FFE01FFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.V.ToColor(), c.Color) << std::hex << c.Color;
    EXPECT_EQ(c.V.ToD3DColor(0.5f), c.D3DColorAlphaHalf) << std::hex << c.D3DColorAlphaHalf;
  }
  // Alpha 1 fills the top byte with 0xFF, where 0.5 gave 0x7F.
  EXPECT_EQ(TVector3::Create(1, 0.5f, 0).ToD3DColor(1), 0xFFFF7F00u);
}

TEST(Vector4, ArithmeticAndLength) {
  const TVector4 a = TVector4::Create(TVector3::Create(1, 1, 1), 1);
  EXPECT_FLOAT_EQ(a.Length(), 2);
  EXPECT_EQ(a.GetNormalize(), TVector4::Create(0.5f, 0.5f, 0.5f, 0.5f));
  EXPECT_EQ(a * 2 - a, a);
  EXPECT_EQ(a * TVector4::Create(1, 2, 3, 4), TVector4::Create(1, 2, 3, 4));
  EXPECT_EQ(-a / 4, TVector4::Create(-0.25f, -0.25f, -0.25f, -0.25f));
  EXPECT_EQ(TVector4::Create(0, 0, 0, 0).GetNormalize(), TVector4::Create(0, 0, 0, 0));
}

TEST(VelMathLayout, OverlaidViewsShareTheComponents) {
  // xyz, its xy, u and v overlay the same storage as x, y and z, so writing through a view changes
  // the vector.
  TVector4 v = TVector4::Create(1, 2, 3, 4);
  v.xyz.xy.u = 10;
  v.xyz.z = 30;
  EXPECT_EQ(v, TVector4::Create(10, 2, 30, 4));
  EXPECT_EQ(v.xyz.xy.v, 2);

  // TopLeft/LeftTop and BottomRight/RightBottom name the same two corners. LeftBottom and RightTop
  // mix the two.
  TSingleRect r = TSingleRect::Create(1, 2, 3, 4);
  EXPECT_EQ(r.TopLeft, TVector2::Create(1, 2));
  EXPECT_EQ(r.LeftTop, TVector2::Create(1, 2));
  r.BottomRight = TVector2::Create(7, 8);
  EXPECT_EQ(r.RightBottom, TVector2::Create(7, 8));
  EXPECT_EQ(r.LeftBottom(), TVector2::Create(1, 8));
  EXPECT_EQ(r.RightTop(), TVector2::Create(7, 2));

  TMatrix4X4 m = TMatrix4X4::Create(false);
  // Storage is row-major: m[2][3] is _34, and _v[12] starts the fourth row, _41.
  m.m[2][3] = 5;
  m._v[12] = 6;
  EXPECT_EQ(m._34, 5);
  EXPECT_EQ(m._41, 6);
}

// -------------------------------------------------------------------------------------- rectangle

TEST(SingleRect, EmptinessAndNormalizing) {
  // With false, an inverted rectangle counts as empty; with true, only a near-zero width or height
  // does (height 0.00005 here).
  TSingleRect r = TSingleRect::Create(10, 10, 0, 0);
  EXPECT_TRUE(r.IsEmpty(false));
  EXPECT_FALSE(r.IsEmpty(true));
  // NormalizeRect swaps the edges so that left <= right and top <= bottom.
  r.NormalizeRect();
  EXPECT_EQ(r, TSingleRect::Create(0, 0, 10, 10));
  EXPECT_FALSE(r.IsEmpty(false));
  EXPECT_TRUE(TSingleRect::Create(0, 0, 10, 0.00005f).IsEmpty(true));
  EXPECT_TRUE(TSingleRect::Create(0, 0, 0, 10).IsEmpty(false));
}

TEST(SingleRect, ContainsIncludesEveryEdge) {
  const TSingleRect r = TSingleRect::Create(0, 0, 10, 10);
  struct TCase {
    float X, Y;
    bool Inside;
  };
  // Every edge belongs to the rectangle; just past an edge (10.001, or -0.001) is outside.
  const TCase cases[] = {{10, 10, true}, {0, 0, true}, {5, 10, true}, {10.001f, 5, false}, {5, -0.001f, false}};
  for (const auto& c : cases)
    EXPECT_EQ(r.Contains(TVector2::Create(c.X, c.Y)), c.Inside) << c.X << "," << c.Y;
}

TEST(SingleRect, SizingKeepsTheChosenEdgeOrCentre) {
  struct TCase {
    bool FixFar, FixCenter;
    TSingleRect Width, Height;
  };
  // FixFar keeps the right or bottom edge, and FixCenter keeps the centre (10 shrunk to 4 about 5
  // gives 3..7). With both flags set, the far edge wins. With neither, the near edge stays.
  const TCase cases[] = {
      {false, false, TSingleRect::Create(0, 0, 4, 10), TSingleRect::Create(0, 0, 10, 4)},
      {true, false, TSingleRect::Create(6, 0, 10, 10), TSingleRect::Create(0, 6, 10, 10)},
      {false, true, TSingleRect::Create(3, 0, 7, 10), TSingleRect::Create(0, 3, 10, 7)},
      {true, true, TSingleRect::Create(6, 0, 10, 10), TSingleRect::Create(0, 6, 10, 10)},
  };
  for (const auto& c : cases) {
    TSingleRect w = TSingleRect::Create(0, 0, 10, 10), h = w;
    w.SetWidth(4, c.FixFar, c.FixCenter);
    h.SetHeight(4, c.FixFar, c.FixCenter);
    EXPECT_EQ(w, c.Width) << c.FixFar << c.FixCenter;
    EXPECT_EQ(h, c.Height) << c.FixFar << c.FixCenter;
  }
  TSingleRect r = TSingleRect::Create(1, 2, 3, 4);
  // SetSize keeps the top-left corner: 1 + 10 = 11, 2 + 20 = 22.
  r.SetSize(10, 20);
  EXPECT_EQ(r, TSingleRect::Create(1, 2, 11, 22));
  EXPECT_EQ(r.Size(), TVector2::Create(10, 20));
}

TEST(SingleRect, MovesCentresAndScales) {
  TSingleRect r = TSingleRect::Create(0, 0, 10, 20);
  EXPECT_EQ(r.GetCenterPoint(), TVector2::Create(5, 10));
  r.SetCenterPoint(TVector2::Create(100, 100));
  // The 10 x 20 rectangle keeps its size around the new centre: 100 +- 5 and 100 +- 10.
  EXPECT_EQ(r, TSingleRect::Create(95, 90, 105, 110));
  // ToCenter puts the centre at the origin.
  r.ToCenter();
  EXPECT_EQ(r, TSingleRect::Create(-5, -10, 5, 10));
  r.Inflate(1, 2);
  EXPECT_EQ(r, TSingleRect::Create(-6, -12, 6, 12));
  // One offset per edge: -6 + 1, -12 + 2, 6 + 3, 12 + 4.
  r.Offset(1, 2, 3, 4);
  EXPECT_EQ(r, TSingleRect::Create(-5, -10, 9, 16));
  r.Move(TVector2::Create(5, 10));
  EXPECT_EQ(r, TSingleRect::Create(0, 0, 14, 26));
  // Scaling multiplies every coordinate, so the top-left at the origin stays put: 14 to 7 and 26
  // to 13.
  r.Scale(0.5f);
  EXPECT_EQ(r, TSingleRect::Create(0, 0, 7, 13));
  r.Scale(2, 1);
  EXPECT_EQ(r, TSingleRect::Create(0, 0, 14, 13));
  EXPECT_DOUBLE_EQ(r.GetAreaValue(), 182);
  EXPECT_NEAR(r.Ratio(), 14.0 / 13.0, 1e-9);
  // Ratio is width / height, and 0 when the height is within the zero tolerance.
  EXPECT_EQ(TSingleRect::Create(0, 0, 5, 0.00001f).Ratio(), 0);
}

TEST(SingleRect, OperatorsAndIntegerConversions) {
  // Adding two rectangles gives the smallest rectangle around both.
  EXPECT_EQ(TSingleRect::Create(0, 0, 1, 1) + TSingleRect::Create(5, 5, 6, 6), TSingleRect::Create(0, 0, 6, 6));
  const TSingleRect r = TSingleRect::Create(1, 2, 3, 4);
  EXPECT_EQ(r + TVector2::Create(10, 20), TSingleRect::Create(11, 22, 13, 24));
  EXPECT_EQ(r * 2, TSingleRect::Create(2, 4, 6, 8));
  EXPECT_EQ(2 * r, r * 2);
  EXPECT_EQ(r * TVector2::Create(2, 3), TSingleRect::Create(2, 6, 6, 12));
  EXPECT_EQ(TVector2::Create(2, 3) * r, r * TVector2::Create(2, 3));
  EXPECT_NE(r, TSingleRect::Create(1, 2, 3, 4.01f));

  // The TVector4 holds fractions of the integer rectangle's size, added to its left and top: 0 +
  // 0.25 * 100 = 25, 0 + 0.75 * 100 = 75; and 10 + 0.5 * 20 = 20, 20 + 0.5 * 40 = 40.
  EXPECT_EQ(TSingleRect::Create(TRect{0, 0, 100, 50}, TVector4::Create(0.25f, 0, 0.75f, 1)),
            TSingleRect::Create(25, 0, 75, 50));
  EXPECT_EQ(TSingleRect::Create(TRect{10, 20, 30, 60}, TVector4::Create(0.5f, 0.5f, 1, 1)),
            TSingleRect::Create(20, 40, 30, 60));
  TSingleRect fromInts{};
  fromInts.SetRect(TRect{-1, 2, 3, 4});
  EXPECT_EQ(fromInts, TSingleRect::Create(-1, 2, 3, 4));
  // Each edge rounds half-to-even: 0.5 to 0, 1.5 to 2, 2.5 to 2, -2.5 to -2.
  EXPECT_EQ(TSingleRect::Create(0.5f, 1.5f, 2.5f, -2.5f).Round(), (TRect{0, 2, 2, -2}));
}

// --------------------------------------------------------------------------------------- matrices

TEST(Matrix, ConstructorsAndSingleAxisRotations) {
  const TMatrix4X4 zero = TMatrix4X4::Create(false), identity = TMatrix4X4::Create(true);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(zero._v[i], 0);
    // Indices 0, 5, 10 and 15 (i % 5 == 0) are the diagonal of a row-major 4x4.
    EXPECT_EQ(identity._v[i], i % 5 == 0 ? 1 : 0);
  }
  const TMatrix4X4 none = TMatrix4X4::CreateRotate(0, 0, 0);
  // memcmp requires every bit to match, which is stricter than the tolerant operator==. Zero
  // angles must yield an exact identity.
  EXPECT_EQ(std::memcmp(&none, &identity, sizeof none), 0);
  EXPECT_EQ(TMatrix4X4::CreateRotate(0, 0, Pi / 2), TMatrix4X4::CreateRotateZ(Pi / 2));
  // Quarter turns about all three axes, z first, then x, then y (worked by hand from the single-axis
  // turns below): x comes back to x, y ends on z and z on -y.
  const TMatrix4X4 quarterTurns = TMatrix4X4::CreateRotate(TVector3::Create(Pi / 2, Pi / 2, Pi / 2));
  // Vectors are rows multiplied on the left (v * M), as in every case below.
  EXPECT_EQ(TVector4::Create(1, 0, 0, 1) * quarterTurns, TVector4::Create(1, 0, 0, 1));
  EXPECT_EQ(TVector4::Create(0, 1, 0, 1) * quarterTurns, TVector4::Create(0, 0, 1, 1));
  EXPECT_EQ(TVector4::Create(0, 0, 1, 1) * quarterTurns, TVector4::Create(0, -1, 0, 1));

  struct TCase {
    TMatrix4X4 M;
    TVector4 In, Out;
  };
  const TCase cases[] = {
      {TMatrix4X4::CreateRotateZ(Pi / 2), TVector4::Create(1, 0, 0, 1), TVector4::Create(0, 1, 0, 1)},
      {TMatrix4X4::CreateRotateX(Pi / 2), TVector4::Create(0, 1, 0, 1), TVector4::Create(0, 0, 1, 1)},
      {TMatrix4X4::CreateRotateY(Pi / 2), TVector4::Create(0, 0, 1, 1), TVector4::Create(1, 0, 0, 1)},
      {TMatrix4X4::CreateTrans(1, 2, 3), TVector4::Create(1, 1, 1, 1), TVector4::Create(2, 3, 4, 1)},
      {TMatrix4X4::CreateTrans(TVector2::Create(1, 2)), TVector4::Create(0, 0, 5, 1), TVector4::Create(1, 2, 5, 1)},
      {TMatrix4X4::CreateScale(TVector2::Create(2, 3)), TVector4::Create(1, 1, 1, 1), TVector4::Create(2, 3, 1, 1)},
      {TMatrix4X4::CreateScale(TVector3::Create(2, 3, 4)), TVector4::Create(1, 1, 1, 0), TVector4::Create(2, 3, 4, 0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.In * c.M, c.Out) << Show(c.M);
}

TEST(Matrix, AxisRotationTurnsOppositeToTheSingleAxisOnes) {
  // Rotating about a unit axis by an angle equals the single-axis builder with the negated angle.
  EXPECT_EQ(TMatrix4X4::CreateRotate(TVector3::Create(0, 0, 1), 0.7f), TMatrix4X4::CreateRotateZ(-0.7f));
  EXPECT_EQ(TMatrix4X4::CreateRotate(TVector3::Create(1, 0, 0), 0.7f), TMatrix4X4::CreateRotateX(-0.7f));
  EXPECT_EQ(TMatrix4X4::CreateRotate(TVector3::Create(0, 1, 0), 0.7f), TMatrix4X4::CreateRotateY(-0.7f));
}

TEST(Matrix, LookAtAndOrientation) {
  const TMatrix4X4 view = TMatrix4X4::CreateLookAtLH(TVector3::Create(0, 0, -5), TVector3::Create(0, 0, 0),
                                                     TVector3::Create(0, 1, 0));
  // Camera at z = -5 looking at the origin: the view only shifts everything by +5 along z.
  EXPECT_EQ(view, TMatrix4X4::CreateTrans(0, 0, 5));
  const TMatrix4X4 side = TMatrix4X4::CreateLookAtLH(TVector3::Create(3, 0, 0), TVector3::Create(0, 0, 0),
                                                     TVector3::Create(0, 1, 0));
  // Looking along -x: the target lies straight ahead, the camera's right is +z.
  EXPECT_EQ(TVector3::Create(0, 0, 0) * side, TVector3::Create(0, 0, 3));
  EXPECT_EQ(TVector3::Create(3, 0, 1) * side, TVector3::Create(1, 0, 0));

  const TVector3 forward = TVector3::Create(1, 2, 3), up = TVector3::Create(0, 1, 0);
  const TMatrix4X4 orient = TMatrix4X4::CreateRotate(forward, up);
  // The orientation built from forward and up is the transpose of a look-at from the origin
  // towards forward. It maps +z onto the normalised forward.
  EXPECT_EQ(orient, TMatrix4X4::CreateLookAtLH(TVector3::Create(0, 0, 0), forward, up).GetTranspose());
  EXPECT_EQ(TVector3::Create(0, 0, 1) * orient, forward.GetNormalize());
  // A forward along the up vector leaves no right axis: the rows stay zero, nothing is divided.
  const TMatrix4X4 degenerate = TMatrix4X4::CreateRotate(up, up);
  EXPECT_EQ(TVector3::Create(1, 0, 0) * degenerate, TVector3::Create(0, 0, 0));
}

TEST(Matrix, Projections) {
  // A 90-degree field gives cot(45 deg) = 1 on x and y. Then z' = z * 100/99 - 100/99 and w = z,
  // so z = 100 maps to 1 and z = 1 maps to 0.
  const TMatrix4X4 p = TMatrix4X4::CreateProjection(Pi / 2, 1, 1, 100);
  TMatrix4X4 expected = TMatrix4X4::Create(false);
  expected._11 = expected._22 = 1;
  expected._33 = 100.f / 99;
  expected._34 = 1;
  expected._43 = -100.f / 99;
  EXPECT_EQ(p, expected) << Show(p);
  EXPECT_EQ(TVector2::Create(1, 2) * p, TVector2::Create(1, 2));  // w is exactly 0: not divided
  EXPECT_EQ(TVector3::Create(2, 4, 100) * p, TVector3::Create(0.02f, 0.04f, 1));
  EXPECT_EQ(TVector3::Create(2, 4, 1) * p, TVector3::Create(2, 4, 0));
  // With aspect 2, the x scale is the cotangent divided by the aspect: 1 / 2.
  EXPECT_FLOAT_EQ(TMatrix4X4::CreateProjection(Pi / 2, 2, 1, 100)._11, 0.5f);

  struct TCase {
    bool ToLeftTop, YReverse;
    TVector2 Pixel, Clip;
  };
  // For an 800 x 600 viewport, clip x = pixel / 400 (minus 1 with ToLeftTop), e.g. 200 gives -0.5.
  // With YReverse, y is negated: 150 gives 1 - 0.5 = 0.5. Without ToLeftTop, pixel 0 stays at the
  // centre.
  const TCase cases[] = {
      {true, true, TVector2::Create(0, 0), TVector2::Create(-1, 1)},
      {true, true, TVector2::Create(800, 600), TVector2::Create(1, -1)},
      {true, true, TVector2::Create(200, 150), TVector2::Create(-0.5f, 0.5f)},
      {false, false, TVector2::Create(0, 0), TVector2::Create(0, 0)},
      {false, false, TVector2::Create(400, 300), TVector2::Create(1, 1)},
      {true, false, TVector2::Create(0, 0), TVector2::Create(-1, -1)},
      {false, true, TVector2::Create(400, 300), TVector2::Create(1, -1)},
  };
  for (const auto& c : cases) {
    const TMatrix4X4 o = TMatrix4X4::CreateProjectionOrtho(800, 600, 0, 1, c.ToLeftTop, c.YReverse);
    EXPECT_EQ(c.Pixel * o, c.Clip) << c.ToLeftTop << c.YReverse << " " << c.Pixel.x << "," << c.Pixel.y;
  }
  const TMatrix4X4 depth = TMatrix4X4::CreateProjectionOrtho(800, 600, 10, 20, false, false);
  // Depth 15 halfway between 10 and 20 maps to 0.5.
  EXPECT_EQ(TVector3::Create(0, 0, 15) * depth, TVector3::Create(0, 0, 0.5f));
}

TEST(Matrix, ProductsWithVectorsOnEitherSide) {
  TMatrix4X4 m;
  // Elements 1..16 in row-major order: row r holds 4r + 1 .. 4r + 4.
  for (int i = 0; i < 16; ++i)
    m._v[i] = float(i + 1);
  const TVector4 v = TVector4::Create(1, 0, 2, -1);
  // Row vector: 1 * row 1 + 2 * row 3 - row 4 ; column vector: each row dotted with v.
  EXPECT_EQ(v * m, TVector4::Create(6, 8, 10, 12));
  EXPECT_EQ(m * v, TVector4::Create(3, 11, 19, 27));
  // A column-vector product equals the row-vector product with the transposed matrix.
  EXPECT_EQ(m * v, v * m.GetTranspose());
  // Points are divided by the resulting w.
  EXPECT_EQ(TMatrix4X4::CreateScale(1, 1, 1) * TVector3::Create(4, 6, 8), TVector3::Create(4, 6, 8));
  TMatrix4X4 halfW = TMatrix4X4::Create(true);
  halfW._44 = 2;
  // Vectors without w are taken with w = 1 and divided by the resulting w: _44 = 2 halves them.
  EXPECT_EQ(TVector3::Create(4, 6, 8) * halfW, TVector3::Create(2, 3, 4));
  EXPECT_EQ(halfW * TVector2::Create(4, 6), TVector2::Create(2, 3));
  TMatrix4X4 tinyW = TMatrix4X4::Create(true);
  // A resulting w within the zero tolerance divides to infinity, as vector division by near-zero
  // does.
  tinyW._44 = 5e-5f;
  const TVector3 inf = TVector3::Create(1, 2, 3) * tinyW;
  EXPECT_TRUE(inf.x == Inf && inf.y == Inf && inf.z == Inf);
}

TEST(Matrix, ProductTransposeAndTolerantEquality) {
  TMatrix4X4 a, b;
  for (int i = 0; i < 16; ++i) {
    a._v[i] = float(i);
    b._v[i] = float(i % 3) - 1;
  }
  // Worked by hand: row i of a is 4i .. 4i+3, b's rows are (-1 0 1 -1), (0 1 -1 0), (1 -1 0 1), (-1 0 1 -1).
  const float ab[16] = {-1, -1, 2, -1, -5, -1, 6, -5, -9, -1, 10, -9, -13, -1, 14, -13};
  const TMatrix4X4 product = a * b;
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(product._v[i], ab[i]) << "element " << i;
  EXPECT_EQ((a * b).GetTranspose(), b.GetTranspose() * a.GetTranspose());
  EXPECT_EQ(a.GetTranspose()._12, a._21);
  TMatrix4X4 close = a;
  // Matrix equality is per element with the SameValue tolerance: 0.00005 passes, 0.00105 does not.
  close._23 += 0.00005f;
  EXPECT_TRUE(close == a);
  close._23 += 0.001f;
  EXPECT_TRUE(close != a);
}

TEST(MatrixInverse, SimpleTransformsInvertExactly) {
  struct TCase {
    TMatrix4X4 M, Inverse;
  };
  const TCase cases[] = {
      {TMatrix4X4::CreateTrans(1, 2, 3), TMatrix4X4::CreateTrans(-1, -2, -3)},
      {TMatrix4X4::CreateScale(2, 4, 8), TMatrix4X4::CreateScale(0.5f, 0.25f, 0.125f)},
      {TMatrix4X4::CreateRotateZ(0.4f), TMatrix4X4::CreateRotateZ(-0.4f)},
      {TMatrix4X4::CreateScale(2, 2, 2) * TMatrix4X4::CreateTrans(4, 0, 0),
       TMatrix4X4::CreateTrans(-4, 0, 0) * TMatrix4X4::CreateScale(0.5f, 0.5f, 0.5f)},
      // Small but invertible: divided like any other (det 2e-6).
      {Diagonal(0.01f, 0.01f, 0.01f, 2), Diagonal(100, 100, 100, 0.5f)},
      {Diagonal(1, 2, 4, 8), Diagonal(1, 0.5f, 0.25f, 0.125f)},
  };
  for (const auto& c : cases) {
    TMatrix4X4 inverse;
    EXPECT_TRUE(c.M.TryGetInverse(inverse)) << Show(c.M);
    EXPECT_EQ(inverse, c.Inverse) << Show(c.M) << "gave\n" << Show(inverse);
  }
}

TEST(MatrixInverse, ShearedAffineMatrixGetsItsTrueInverse) {
  TMatrix4X4 shear = TMatrix4X4::CreateTrans(1, 2, 3);
  // Row 2, column 1: with row vectors this adds 0.5 y to x'. The inverse must subtract it again,
  // as _21 = -0.5 checks.
  shear._21 = 0.5f;  // x += 0.5 y: rows no longer orthogonal
  const TMatrix4X4 inverse = shear.GetInverse();
  EXPECT_EQ(shear * inverse, TMatrix4X4::Create(true)) << Show(inverse);
  EXPECT_EQ(inverse._21, -0.5f);
}

TEST(MatrixInverse, SingularMatricesAreReported) {
  TMatrix4X4 twoEqualRows;
  for (int i = 0; i < 16; ++i)
    twoEqualRows._v[i] = float(i % 8 + 1);
  const TMatrix4X4 singular[] = {
      TMatrix4X4::Create(false),
      TMatrix4X4::CreateScale(1, 0, 1),
      twoEqualRows,
      TMatrix4X4::CreateProjectionOrtho(800, 600, 0, 1, true, true) * TMatrix4X4::CreateScale(1, 1, 0),
  };
  for (const auto& m : singular) {
    TMatrix4X4 inverse = TMatrix4X4::Create(false);
    // On failure, TryGetInverse is expected to overwrite the output with the identity, and
    // GetInverse to return the identity.
    EXPECT_FALSE(m.TryGetInverse(inverse)) << Show(m);
    EXPECT_EQ(inverse, TMatrix4X4::Create(true));
    EXPECT_EQ(m.GetInverse(), TMatrix4X4::Create(true));
  }
  TMatrix4X4 withNan = TMatrix4X4::Create(true);
  withNan._32 = std::nanf("");
  TMatrix4X4 unused;
  // A NaN element must also report failure rather than produce a NaN inverse.
  EXPECT_FALSE(withNan.TryGetInverse(unused));
}

// How far M x Inverse is from the identity, each element measured against the size of the terms
// that make it up: float rounding of a well-computed inverse stays near 1e-7 of those terms, a wrong
// inverse is off by the order of the terms themselves.
float ScaledResidual(const TMatrix4X4& M, const TMatrix4X4& Inverse) {
  double worst = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double sum = 0, magnitude = 0;
      for (int k = 0; k < 4; ++k) {
        sum += double(M.m[i][k]) * Inverse.m[k][j];
        magnitude += std::fabs(double(M.m[i][k]) * Inverse.m[k][j]);
      }
      // Dividing by at least 1 keeps small terms measured absolutely. Near-cancelling large terms
      // are measured relative to their size.
      worst = std::max(worst, std::fabs(sum - (i == j ? 1 : 0)) / std::max(magnitude, 1.0));
    }
  return float(worst);
}

// Random chains of the transforms the engine builds: each, and each product, times its inverse is
// the identity, within the records' tolerance for single transforms and within float rounding of
// the terms for products (whose elements reach 1e5 and more).
TEST(MatrixInverse, RandomTransformsTimesTheirInverseAreTheIdentity) {
  // A fixed seed makes every round, and so every failure, repeatable.
  std::mt19937 rng(20261213);
  std::uniform_real_distribution<float> pos(-50, 50), angle(-Pi, Pi), scale(0.2f, 5), unit(-1, 1);
  const auto randomVector = [&] { return TVector3::Create(pos(rng), pos(rng), pos(rng)); };
  const std::vector<std::function<TMatrix4X4()>> makers = {
      [&] { return TMatrix4X4::CreateLookAtLH(randomVector(), randomVector(), TVector3::Create(0, 1, 0)); },
      [&] { return TMatrix4X4::CreateProjection(angle(rng) * 0.4f + 1.4f, scale(rng), 0.5f, 500); },
      [&] { return TMatrix4X4::CreateProjectionOrtho(1920, 1080, 0, 1, true, true); },
      [&] { return TMatrix4X4::CreateProjectionOrtho(scale(rng) * 100, scale(rng) * 100, -1, 10, false, false); },
      [&] { return TMatrix4X4::CreateRotate(TVector3::Create(unit(rng), unit(rng), unit(rng)).GetNormalize(), angle(rng)); },
      [&] { return TMatrix4X4::CreateRotate(angle(rng), angle(rng), angle(rng)); },
      [&] { return TMatrix4X4::CreateScale(scale(rng), scale(rng), scale(rng)); },
      [&] { return TMatrix4X4::CreateTrans(randomVector()); },
  };
  const TMatrix4X4 identity = TMatrix4X4::Create(true);
  std::uniform_int_distribution<std::size_t> pick(0, makers.size() - 1);
  for (int round = 0; round < 400; ++round) {
    // The first rounds use each maker once, alone. Later rounds multiply round % 3 (0 to 2) more
    // randomly picked transforms onto it.
    TMatrix4X4 m = makers[round % makers.size()]();
    if (round >= static_cast<int>(makers.size()))
      for (int n = round % 3; n > 0; --n)
        m = m * makers[pick(rng)]();
    TMatrix4X4 inverse;
    // ASSERT stops the test, since an inverse that was not computed cannot be checked below.
    ASSERT_TRUE(m.TryGetInverse(inverse)) << "round " << round << "\n" << Show(m);
    // The fixed-tolerance equality is checked for single transforms only; products rely on the
    // scaled residual.
    if (round < static_cast<int>(makers.size())) {
      EXPECT_EQ(m * inverse, identity) << "round " << round << "\n" << Show(m) << "times\n" << Show(inverse);
    }
    EXPECT_LT(ScaledResidual(m, inverse), 1e-5f) << "round " << round << "\n" << Show(m) << "times\n" << Show(inverse);
  }
}

}  // namespace
