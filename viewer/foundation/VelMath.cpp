/*
 * Float vectors, rectangles and 4x4 matrices, in the row-vector convention: a point is multiplied
 * as V * M, so translations live in row 4 (_41.._43) and the left factor of a product acts first.
 * Sums and products are taken in double and rounded to float once through F. Equality uses the
 * tolerance of SameValue rather than exact bits. A divisor within 1e-4 of zero gives infinity. The
 * vector operators are written once as templates over an array of float components and
 * instantiated for the three vector types. Matrix inversion tries a direct transpose-based inverse
 * for scaled rotations, then the general adjugate, and falls back to the identity.
 */
#include "VelMath.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

namespace {

// The result of dividing by a value IsZero accepts, here and in DivideByW.
constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr double Pi = 3.14159265358979323846;

// Rounds a double intermediate to float, so each result is rounded only once.
float F(double Value) { return static_cast<float>(Value); }

double Dot3(const TVector3& A, const TVector3& B) {
  return double(A.x) * B.x + double(A.y) * B.y + double(A.z) * B.z;
}

TVector3 Cross(const TVector3& A, const TVector3& B) {
  return TVector3::Create(F(double(A.y) * B.z - double(A.z) * B.y), F(double(A.z) * B.x - double(A.x) * B.z),
                          F(double(A.x) * B.y - double(A.y) * B.x));
}

// A channel byte from a 0..1 component: truncated, limited to 255 above; below 0 the low byte of the
// negative integer is kept, as the colour routines have always done.
std::uint32_t ColorChannel(float Component) {
  // Examples: 0.5 gives 127.5, truncated to 127; 1.2 gives 306, limited to 255; -0.01 gives -2,
  // whose low byte is 254. NaN is caught first because clamp would pass it through and the integer
  // cast of NaN is undefined; the lower clamp keeps the int64 cast defined for large negatives.
  const double scaled = std::trunc(double(Component) * 255.0);
  if (std::isnan(scaled))
    return 0;
  const double limited = std::clamp(scaled, -2147483648.0, 255.0);
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(limited)) & 0xFF;
}

// A point's product with the matrix divided by its w (see the header).
TVector4 DivideByW(const TVector4& R) {
  // An exact zero w returns the vector unchanged; a w that is not zero but within 1e-4 of it gives
  // infinities. Otherwise each component is multiplied by 1 / w, so w = 2 halves x, y and z and
  // leaves w at 1.
  if (R.w == 0)
    return R;
  if (IsZero(R.w))
    return TVector4::Create(Inf, Inf, Inf, Inf);
  const float inv = 1.0f / R.w;
  return R * inv;
}

}  // namespace

// Exact equality comes first, so equal infinities match; NaN and unequal infinities never do. The
// tolerance is 1e-4 absolute up to magnitude 1 and 1e-4 relative above it: 1000 and 1000.09 give
// epsilon 0.1 and count as equal.
bool SameValue(float A, float B) {
  if (A == B)
    return true;
  if (!std::isfinite(A) || !std::isfinite(B))
    return false;
  const double a = A, b = B;
  const double epsilon = std::max(1e-4, 1e-4 * std::min(std::fabs(a), std::fabs(b)));
  return std::fabs(a - b) <= epsilon;
}

// The same 1e-4 bound as SameValue's absolute floor, inclusive.
bool IsZero(float A) { return std::fabs(A) <= 1e-4f; }

std::int32_t RoundToInt(double Value) {
  if (std::isnan(Value))
    return 0;
  // Under that mode 2.5 gives 2 and 3.5 gives 4; results beyond the int32 range saturate and NaN
  // gives 0.
  const double rounded = std::nearbyint(Value);  // the default rounding mode: halves to even
  if (rounded >= 2147483647.0)
    return std::numeric_limits<std::int32_t>::max();
  if (rounded <= -2147483648.0)
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

// --------------------------------------------------------------------------- shared vector arithmetic

namespace {

// bit_cast needs equal sizes, so a V that is not made only of floats without padding fails to
// compile.
template <class V>
using TComponents = std::array<float, sizeof(V) / sizeof(float)>;

// Applies Combine to each pair of components of A and B.
template <class V, class Op>
V Zip(const V& A, const V& B, Op Combine) {
  auto a = std::bit_cast<TComponents<V>>(A);
  const auto b = std::bit_cast<TComponents<V>>(B);
  for (std::size_t i = 0; i < a.size(); ++i)
    a[i] = Combine(a[i], b[i]);
  return std::bit_cast<V>(a);
}

template <class V>
V Filled(float Value) {
  TComponents<V> c;
  c.fill(Value);
  return std::bit_cast<V>(c);
}

// Accumulated in double and rounded to float once.
template <class V>
float SumOfSquares(const V& A) {
  double sum = 0;
  for (float c : std::bit_cast<TComponents<V>>(A))
    sum += double(c) * c;
  return F(sum);
}

// A times 1 / length; the zero vector stays zero.
template <class V>
V Normalized(const V& A) {
  // The length comes from the float-rounded sum. A zero or NaN length fails the test and gives the
  // zero vector, never a NaN result.
  const float length = std::sqrt(SumOfSquares(A));
  return length > 0 ? A * (1.0f / length) : Filled<V>(0);
}

}  // namespace

// Each component is compared with SameValue, so vectors equal within tolerance compare equal.
template <TVelVector V>
bool operator==(const V& A, const V& B) {
  const auto a = std::bit_cast<TComponents<V>>(A), b = std::bit_cast<TComponents<V>>(B);
  return std::equal(a.begin(), a.end(), b.begin(), SameValue);
}

template <TVelVector V> V operator+(const V& A, const V& B) { return Zip(A, B, std::plus<float>()); }
template <TVelVector V> V operator-(const V& A, const V& B) { return Zip(A, B, std::minus<float>()); }
template <TVelVector V> V operator*(const V& A, const V& B) { return Zip(A, B, std::multiplies<float>()); }
// Builds a vector filled with s and reuses the component-wise product.
template <TVelVector V> V operator*(const V& A, float s) { return A * Filled<V>(s); }
template <TVelVector V> V operator*(float s, const V& A) { return A * s; }
template <TVelVector V> V operator-(const V& A) { return A * -1.0f; }

// Times the reciprocal (rounded to float first), like every division of these records.
template <TVelVector V>
V operator/(const V& A, float s) {
  // A divisor within 1e-4 of zero makes every component infinite, even a zero one. Otherwise e.g.
  // (2, 4) / 0.5 is multiplied by 2, giving (4, 8).
  return IsZero(s) ? Filled<V>(Inf) : A * (1.0f / s);
}

// The template bodies live in this file, so only the types instantiated here have these operators
// available to other files.
#define VEL_VECTOR_OPERATORS(V)                          \
  template bool operator==(const V&, const V&);          \
  template V operator+(const V&, const V&);              \
  template V operator-(const V&, const V&);              \
  template V operator*(const V&, const V&);              \
  template V operator*(const V&, float);                 \
  template V operator*(float, const V&);                 \
  template V operator-(const V&);                        \
  template V operator/(const V&, float);
VEL_VECTOR_OPERATORS(TVector2)
VEL_VECTOR_OPERATORS(TVector3)
VEL_VECTOR_OPERATORS(TVector4)
#undef VEL_VECTOR_OPERATORS

// ---------------------------------------------------------------------------------------- TVector2

TVector2 TVector2::Create(TPoint Pos) { return Create(float(Pos.X), float(Pos.Y)); }

// Each coordinate within 1e-4 of zero.
bool TVector2::IsZero() const { return ::IsZero(x) && ::IsZero(y); }

float TVector2::LengthSqr() const { return SumOfSquares(*this); }
float TVector2::Length() const { return std::sqrt(LengthSqr()); }
TVector2 TVector2::GetNormalize() const { return Normalized(*this); }

// Each coordinate through RoundToInt: halves to even, saturated at the int32 limits.
TPoint TVector2::Round() const { return TPoint{RoundToInt(x), RoundToInt(y)}; }

// Differences and root in double, rounded to float once.
float TVector2::Distance(const TVector2& Dst) const {
  const double dx = double(x) - Dst.x, dy = double(y) - Dst.y;
  return F(std::sqrt(dx * dx + dy * dy));
}

void TVector2::Offset(float dx, float dy) {
  x += dx;
  y += dy;
}

// Degrees to radians in double, then rounded to float.
void TVector2::RotateDeg(float AngleDeg) { Rotate(F(AngleDeg * Pi / 180)); }

// x' = x c + y s and y' = -x s + y c: (1, 0) turned by pi / 2 becomes (0, -1). nx holds the new x
// because y's update still needs the old x.
void TVector2::Rotate(float AngleRadian) {
  const double c = F(std::cos(AngleRadian)), s = F(std::sin(AngleRadian));
  const float nx = F(x * c + y * s);
  y = F(-x * s + y * c);
  x = nx;
}

void TVector2::Scale(float sx, float sy) {
  x *= sx;
  y *= sy;
}

// Component-wise: only a component whose divisor is within 1e-4 of zero becomes infinite.
TVector2 operator/(const TVector2& V, const TVector2& W) {
  return TVector2::Create(IsZero(W.x) ? Inf : V.x / W.x, IsZero(W.y) ? Inf : V.y / W.y);
}

// ---------------------------------------------------------------------------------------- TVector3

float TVector3::LengthSqr() const { return SumOfSquares(*this); }
float TVector3::Length() const { return std::sqrt(LengthSqr()); }
TVector3 TVector3::GetNormalize() const { return Normalized(*this); }

// x in bits 0-7, y in 8-15, z in 16-23; the top byte is zero.
std::uint32_t TVector3::ToColor() const {
  return ColorChannel(x) | ColorChannel(y) << 8 | ColorChannel(z) << 16;
}

// Alpha in bits 24-31, x in 16-23, y in 8-15, z in 0-7: (1, 0.5, 0) with Alpha 1 gives 0xFFFF7F00.
std::uint32_t TVector3::ToD3DColor(float Alpha) const {
  return ColorChannel(Alpha) << 24 | ColorChannel(x) << 16 | ColorChannel(y) << 8 | ColorChannel(z);
}

// ---------------------------------------------------------------------------------------- TVector4

float TVector4::LengthSqr() const { return SumOfSquares(*this); }
float TVector4::Length() const { return std::sqrt(LengthSqr()); }
TVector4 TVector4::GetNormalize() const { return Normalized(*this); }

// ------------------------------------------------------------------------------------- TSingleRect

TSingleRect TSingleRect::Create(const TRect& Src) {
  return Create(float(Src.Left), float(Src.Top), float(Src.Right), float(Src.Bottom));
}

// The rates are fractions of Src's width and height: Src (10, 20, 110, 220) with rate (0.25, 0,
// 0.75, 0.5) gives (35, 20, 85, 120).
TSingleRect TSingleRect::Create(const TRect& Src, const TVector4& ClipAreaRate) {
  const double w = double(Src.Right) - Src.Left, h = double(Src.Bottom) - Src.Top;
  return Create(F(Src.Left + w * ClipAreaRate.x), F(Src.Top + h * ClipAreaRate.y),
                F(Src.Left + w * ClipAreaRate.z), F(Src.Top + h * ClipAreaRate.w));
}

namespace {

// Sets the extent of one axis of a rectangle, keeping the far edge, the centre or the near edge.
void SetExtent(float& Near, float& Far, float Value, bool FixFar, bool FixCenter) {
  // FixFar wins over FixCenter; with neither, the near edge stays.
  if (FixFar) {
    Near = Far - Value;
  } else if (FixCenter) {
    // Near 0, Far 10 and Value 4 give centre 5 and edges 3 and 7.
    const float center = (Near + Far) * 0.5f, half = Value / 2;
    Near = center - half;
    Far = center + half;
  } else {
    Far = Near + Value;
  }
}

}  // namespace

void TSingleRect::SetWidth(float Value, bool FixRight, bool FixCenter) {
  SetExtent(Left, Right, Value, FixRight, FixCenter);
}

void TSingleRect::SetHeight(float Value, bool FixBottom, bool FixCenter) {
  SetExtent(Top, Bottom, Value, FixBottom, FixCenter);
}

// Left and Top stay; X and Y become the width and height.
void TSingleRect::SetSize(float X, float Y) {
  Right = Left + X;
  Bottom = Top + Y;
}

// With AllowMinusValue an inverted rectangle is not empty; only a near-zero extent is. Otherwise
// any extent of zero or below counts as empty.
bool TSingleRect::IsEmpty(bool AllowMinusValue) const {
  if (AllowMinusValue)
    return ::IsZero(Width()) || ::IsZero(Height());
  return Width() <= 0 || Height() <= 0;
}

TRect TSingleRect::Round() const {
  return TRect{RoundToInt(Left), RoundToInt(Top), RoundToInt(Right), RoundToInt(Bottom)};
}

TVector2 TSingleRect::GetCenterPoint() const {
  return TVector2::Create((Left + Right) * 0.5f, (Top + Bottom) * 0.5f);
}

// Passes the difference between the wanted and the current centre to Move.
void TSingleRect::SetCenterPoint(const TVector2& Value) { Move(Value - GetCenterPoint()); }

void TSingleRect::ToCenter() { SetCenterPoint(TVector2::Create(0, 0)); }

void TSingleRect::NormalizeRect() {
  if (Left > Right)
    std::swap(Left, Right);
  if (Top > Bottom)
    std::swap(Top, Bottom);
}

void TSingleRect::Offset(float L, float T, float R, float B) {
  Left += L;
  Top += T;
  Right += R;
  Bottom += B;
}

void TSingleRect::Offset(float X, float Y) { Offset(X, Y, X, Y); }

// Each side moves outward by X or Y; negative values shrink the rectangle.
void TSingleRect::Inflate(float X, float Y) { Offset(-X, -Y, X, Y); }

// Scales about the origin, not the centre: (10, 10, 20, 20) by 2 gives (20, 20, 40, 40).
void TSingleRect::Scale(float X, float Y) { *this = *this * TVector2::Create(X, Y); }

bool TSingleRect::Contains(const TVector2& Pos) const {
  return Left <= Pos.x && Pos.x <= Right && Top <= Pos.y && Pos.y <= Bottom;
}

// 0 instead of a division when the height is within 1e-4 of zero.
double TSingleRect::Ratio() const { return ::IsZero(Height()) ? 0.0 : double(Width()) / Height(); }

double TSingleRect::GetAreaValue() const { return double(Width()) * Height(); }

// Both corners are compared as vectors, so with SameValue's tolerance.
bool operator==(const TSingleRect& A, const TSingleRect& B) {
  return A.TopLeft == B.TopLeft && A.BottomRight == B.BottomRight;
}

// The bounding rectangle of both.
TSingleRect operator+(const TSingleRect& A, const TSingleRect& B) {
  return TSingleRect::Create(std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right),
                             std::max(A.Bottom, B.Bottom));
}

// Moves a copy of A by XY; A is unchanged.
TSingleRect operator+(const TSingleRect& A, const TVector2& XY) {
  TSingleRect result = A;
  result.Move(XY);
  return result;
}

TSingleRect operator*(const TSingleRect& A, float s) { return A * TVector2::Create(s, s); }
TSingleRect operator*(float s, const TSingleRect& A) { return A * s; }

TSingleRect operator*(const TSingleRect& A, const TVector2& XY) {
  return TSingleRect::Create(A.Left * XY.x, A.Top * XY.y, A.Right * XY.x, A.Bottom * XY.y);
}

TSingleRect operator*(const TVector2& XY, const TSingleRect& A) { return A * XY; }

// -------------------------------------------------------------------------------------- TMatrix4X4

TMatrix4X4 TMatrix4X4::Create(bool Identity) {
  // Every element is zero-initialised before the diagonal is set.
  TMatrix4X4 result{};
  if (Identity)
    result._11 = result._22 = result._33 = result._44 = 1;
  return result;
}

TMatrix4X4 TMatrix4X4::CreateScale(float x, float y, float z) {
  TMatrix4X4 result = Create(true);
  result._11 = x;
  result._22 = y;
  result._33 = z;
  return result;
}

// Translation in row 4: a point (x, y, z, 1) times the matrix gains the offset.
TMatrix4X4 TMatrix4X4::CreateTrans(float x, float y, float z) {
  TMatrix4X4 result = Create(true);
  result._41 = x;
  result._42 = y;
  result._43 = z;
  return result;
}

namespace {

// The identity with the rotation's cosine and sine placed in the rows and columns A and B.
TMatrix4X4 PlaneRotation(float Angle, int A, int B) {
  // For CreateRotateZ the x axis (1, 0, 0) maps to (c, s, 0), turning toward +y.
  const float c = F(std::cos(Angle)), s = F(std::sin(Angle));
  TMatrix4X4 result = TMatrix4X4::Create(true);
  result.m[A][A] = c;
  result.m[A][B] = s;
  result.m[B][A] = -s;
  result.m[B][B] = c;
  return result;
}

}  // namespace

TMatrix4X4 TMatrix4X4::CreateRotateX(float Angle) { return PlaneRotation(Angle, 1, 2); }
TMatrix4X4 TMatrix4X4::CreateRotateY(float Angle) { return PlaneRotation(Angle, 2, 0); }
TMatrix4X4 TMatrix4X4::CreateRotateZ(float Angle) { return PlaneRotation(Angle, 0, 1); }

TMatrix4X4 TMatrix4X4::CreateRotate(float Rx, float Ry, float Rz) {
  TMatrix4X4 result = Create(true);
  // With row vectors the product Rz * Rx * Ry rotates a point about Z first, then X, then Y.
  if (Rz != 0)
    result = result * CreateRotateZ(Rz);
  if (Rx != 0)
    result = result * CreateRotateX(Rx);
  if (Ry != 0)
    result = result * CreateRotateY(Ry);
  return result;
}

TMatrix4X4 TMatrix4X4::CreateRotate(const TVector3& Axis, float Angle) {
  // Axis is used as given, not normalised. For Axis (0, 0, 1) the result equals
  // CreateRotateZ(-Angle).
  const double c = F(std::cos(Angle)), s = F(std::sin(Angle)), t = F(1 - c);
  const double x = Axis.x, y = Axis.y, z = Axis.z;
  TMatrix4X4 result = Create(true);
  result._11 = F(x * x * t + c);
  result._12 = F(x * y * t - z * s);
  result._13 = F(x * z * t + y * s);
  result._21 = F(x * y * t + z * s);
  result._22 = F(y * y * t + c);
  result._23 = F(y * z * t - x * s);
  result._31 = F(x * z * t - y * s);
  result._32 = F(y * z * t + x * s);
  result._33 = F(z * z * t + c);
  return result;
}

namespace {

struct TAxes {
  TVector3 X, Y, Z;
};

// The right, up and forward axes of a left-handed look-at (zero-length axes stay zero).
TAxes LookAtAxes(const TVector3& CamPos, const TVector3& LookPos, const TVector3& Up) {
  // Z is the unit forward direction, X = Up x Z normalised, and Y = Z x X. When Up is parallel to
  // the forward direction, X and hence Y are zero.
  TAxes axes;
  axes.Z = (LookPos - CamPos).GetNormalize();
  axes.X = Cross(Up, axes.Z).GetNormalize();
  axes.Y = Cross(axes.Z, axes.X);
  return axes;
}

}  // namespace

TMatrix4X4 TMatrix4X4::CreateRotate(const TVector3& vForward, const TVector3& vUp) {
  // The inverse of the look-at's rotation is its transpose: the axes become the rows.
  const TAxes axes = LookAtAxes(TVector3::Create(0, 0, 0), vForward, vUp);
  // With the axes as rows, (0, 0, 1) maps onto the forward direction and (1, 0, 0) onto the right
  // axis.
  TMatrix4X4 result = Create(true);
  const TVector3* rows[3] = {&axes.X, &axes.Y, &axes.Z};
  for (int r = 0; r < 3; ++r) {
    result.m[r][0] = rows[r]->x;
    result.m[r][1] = rows[r]->y;
    result.m[r][2] = rows[r]->z;
  }
  return result;
}

TMatrix4X4 TMatrix4X4::CreateLookAtLH(const TVector3& CamPos, const TVector3& LookPos, const TVector3& Up) {
  const TAxes axes = LookAtAxes(CamPos, LookPos, Up);
  TMatrix4X4 result = Create(true);
  const TVector3* columns[3] = {&axes.X, &axes.Y, &axes.Z};
  for (int c = 0; c < 3; ++c) {
    result.m[0][c] = columns[c]->x;
    result.m[1][c] = columns[c]->y;
    result.m[2][c] = columns[c]->z;
    // Row 4 holds minus each axis's dot product with CamPos, so CamPos maps to the origin and
    // LookPos onto the +z axis.
    result.m[3][c] = F(-Dot3(*columns[c], CamPos));
  }
  return result;
}

TMatrix4X4 TMatrix4X4::CreateProjection(float ViewAngle, float Aspect, float ZNear, float ZFar) {
  TMatrix4X4 result = Create(false);
  // ViewAngle is the angle whose half tangent sets _22: pi / 2 gives 1, and with Aspect 2 _11
  // becomes 0.5.
  result._22 = F(1 / std::tan(ViewAngle * 0.5));
  result._11 = F(double(result._22) / Aspect);
  result._33 = F(double(ZFar) / (double(ZFar) - ZNear));
  // _34 = 1 copies view z into w. After DivideByW, _33 and _43 map z = ZNear to 0 and z = ZFar to
  // 1.
  result._34 = 1;
  result._43 = F(-double(ZNear) * result._33);
  return result;
}

TMatrix4X4 TMatrix4X4::CreateProjectionOrtho(float DisplayWidth, float DisplayHeight, float ZNear, float ZFar,
                                             bool ToLeftTop, bool YReverse) {
  TMatrix4X4 result = Create(false);
  // Width and height map to 2 units; z maps from ZNear..ZFar onto 0..1.
  result._11 = F(2.0 / DisplayWidth);
  result._22 = F(2.0 / DisplayHeight);
  result._33 = F(1.0 / (double(ZFar) - ZNear));
  result._43 = F(-double(ZNear) * result._33);
  result._44 = 1;
  // The extra matrices are multiplied on the left, so they act on a point before the projection:
  // translation first, then the flip. With width 800, x = 0 becomes -400 and then -1, and x = 800
  // becomes 1; with YReverse, y = 0 ends at +1.
  if (YReverse)
    result = CreateScale(1, -1, 1) * result;
  if (ToLeftTop)
    result = CreateTrans(-DisplayWidth / 2, -DisplayHeight / 2, 0) * result;
  return result;
}

TMatrix4X4 TMatrix4X4::GetTranspose() const {
  TMatrix4X4 result;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      result.m[i][j] = m[j][i];
  return result;
}

namespace {

double RowDot(const TMatrix4X4& M, int A, int B) {
  return double(M.m[A][0]) * M.m[B][0] + double(M.m[A][1]) * M.m[B][1] + double(M.m[A][2]) * M.m[B][2];
}

// A rotation with per-axis scale and a translation: no projective column, and upper 3x3 rows that are
// non-zero and mutually orthogonal (within float rounding).
bool IsScaledRotation(const TMatrix4X4& M) {
  // A projective column or w other than 1 sends the matrix to the general inverse.
  if (M._14 != 0 || M._24 != 0 || M._34 != 0 || M._44 != 1)
    return false;
  const double sq[3] = {RowDot(M, 0, 0), RowDot(M, 1, 1), RowDot(M, 2, 2)};
  for (int i = 0; i < 3; ++i) {
    // Written as !(x > 0) so that NaN also fails.
    if (!(sq[i] > 0) || !std::isfinite(sq[i]))
      return false;
    for (int j = i + 1; j < 3; ++j)
      if (!(std::fabs(RowDot(M, i, j)) <= 1e-6 * std::sqrt(sq[i] * sq[j])))
        return false;
  }
  return true;
}

// Transpose of the rows, each divided by its squared length, and the translation taken back.
TMatrix4X4 InvertScaledRotation(const TMatrix4X4& M) {
  // Orthogonal rows r_i invert to columns r_i / |r_i|^2: rows (2, 0, 0) and (0, 4, 0) give 0.5 and
  // 0.25. Each translation component is -(t . r_i) / |r_i|^2, so CreateTrans(3, 0, 0) inverts to
  // -3.
  TMatrix4X4 result = TMatrix4X4::Create(true);
  for (int i = 0; i < 3; ++i) {
    const double q = 1 / RowDot(M, i, i);
    for (int j = 0; j < 3; ++j)
      result.m[j][i] = F(M.m[i][j] * q);
    result.m[3][i] = F(-(double(M._41) * M.m[i][0] + double(M._42) * M.m[i][1] + double(M._43) * M.m[i][2]) * q);
  }
  return result;
}

// The general inverse: adjugate over determinant, from the 2x2 minors of the upper and lower row
// pairs. Fails when the determinant is zero up to the rounding of the computation.
bool InvertGeneral(const TMatrix4X4& M, TMatrix4X4& Inverse) {
  double a[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      a[i][j] = M.m[i][j];
  const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1], s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2],
               s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3], s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2],
               s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3], s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3], c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3],
               c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2], c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3],
               c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2], c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  // The determinant from the two sets of six minors (Laplace expansion along the upper row pair).
  const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;

  // Relative to the largest determinant rows of these lengths can have (Hadamard's bound).
  double bound = 1;
  for (int i = 0; i < 4; ++i)
    bound *= std::sqrt(a[i][0] * a[i][0] + a[i][1] * a[i][1] + a[i][2] * a[i][2] + a[i][3] * a[i][3]);
  // A zero row makes bound and det zero, which fails; a NaN or infinite det fails too. Inverse is
  // left untouched on failure.
  if (!(std::fabs(det) > 1e-12 * bound) || !std::isfinite(det))
    return false;

  const double adj[4][4] = {
      {a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3, -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3,
       a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3, -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3},
      {-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1, a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1,
       -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1, a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1},
      {a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0, -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0,
       a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0, -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0},
      {-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0, a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0,
       -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0, a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0},
  };
  // Each adjugate entry is divided by det in double and rounded to float once.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      Inverse.m[i][j] = F(adj[i][j] / det);
  return true;
}

}  // namespace

bool TMatrix4X4::TryGetInverse(TMatrix4X4& Inverse) const {
  if (IsScaledRotation(*this)) {
    Inverse = InvertScaledRotation(*this);
    return true;
  }
  if (InvertGeneral(*this, Inverse))
    return true;
  // A matrix neither path can invert yields the identity and false.
  Inverse = Create(true);
  return false;
}

TMatrix4X4 TMatrix4X4::GetInverse() const {
  TMatrix4X4 inverse;
  // The success flag is dropped, so a singular matrix gives the identity.
  TryGetInverse(inverse);
  return inverse;
}

bool operator==(const TMatrix4X4& M, const TMatrix4X4& N) {
  // Element by element with SameValue's tolerance.
  for (int i = 0; i < 16; ++i)
    if (!SameValue(M._v[i], N._v[i]))
      return false;
  return true;
}

// Row i of M times column j of N, summed in double; V * (M * N) applies M first, then N.
TMatrix4X4 operator*(const TMatrix4X4& M, const TMatrix4X4& N) {
  TMatrix4X4 result;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += double(M.m[i][k]) * N.m[k][j];
      result.m[i][j] = F(sum);
    }
  return result;
}

TVector4 operator*(const TVector4& V, const TMatrix4X4& M) {
  const float v[4] = {V.x, V.y, V.z, V.w};
  float r[4];
  for (int j = 0; j < 4; ++j) {
    double sum = 0;
    for (int k = 0; k < 4; ++k)
      sum += double(v[k]) * M.m[k][j];
    r[j] = F(sum);
  }
  return TVector4::Create(r[0], r[1], r[2], r[3]);
}

TVector4 operator*(const TMatrix4X4& M, const TVector4& V) {
  // M * V treats V as a column, the same as V times the transpose.
  return V * M.GetTranspose();
}

// Points are extended with w = 1 and divided by the resulting w.
TVector3 operator*(const TVector3& V, const TMatrix4X4& M) { return DivideByW(TVector4::Create(V, 1) * M).xyz; }
TVector3 operator*(const TMatrix4X4& M, const TVector3& V) { return DivideByW(M * TVector4::Create(V, 1)).xyz; }

TVector2 operator*(const TVector2& V, const TMatrix4X4& M) {
  // A 2D point is taken at z = 0 with w = 1; x and y of the divided result are returned.
  return DivideByW(TVector4::Create(V.x, V.y, 0, 1) * M).xyz.xy;
}

TVector2 operator*(const TMatrix4X4& M, const TVector2& V) {
  return DivideByW(M * TVector4::Create(V.x, V.y, 0, 1)).xyz.xy;
}
