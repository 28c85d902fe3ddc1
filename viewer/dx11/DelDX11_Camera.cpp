/*
 * Keeps a look-at camera's eye, look point and angles consistent and rebuilds its view basis after
 * each change. Angle-driven operations (SetCamAngle, CamRotate, CamMove) place points from the
 * cached sines and cosines. Position-driven operations with one end held recover pitch and heading
 * through AnglesFromPositions. Every public operation except GetDistance finishes in
 * UpdateViewMatrix, which refreshes that cache, so the next call sees angles and trig values that
 * agree.
 */
#include "DelDX11_Camera.h"

#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double TwoPi = Pi + Pi;
// The pitch limit, a hair short of a right angle so the look-at never degenerates.
constexpr double kPitchLimit = Pi / 2 - 0.0001;
// Float value written when CamRotate clamps; the comparison itself uses the double kPitchLimit.
constexpr float kPitchLimitF = 1.5706963539123535f;

float F(double Value) { return static_cast<float>(Value); }

// Products are taken in double and rounded to float once per component.
TVector3 Cross(const TVector3& A, const TVector3& B) {
  return TVector3::Create(F(double(A.y) * B.z - double(A.z) * B.y), F(double(A.z) * B.x - double(A.x) * B.z),
                          F(double(A.x) * B.y - double(A.y) * B.x));
}

// Front lined up with this axis would give a zero right vector; CamRotate's pitch clamp keeps
// front off it.
const TVector3 kWorldUp = TVector3::Create(0, 1, 0);

}  // namespace

// The unit offset (0, 0, -1) is scaled by 100 / 1, giving the eye (0, 0, -100); the angles are
// left as they were.
void TDelDX11Camera::Initialize() {
  fLookPos = TVector3::Create(0, 0, 0);
  fCamPos = TVector3::Create(0, 0, -1);
  SetDistance(100);
}

void TDelDX11Camera::RefreshAngleCache() {
  fSinX = F(std::sin(double(fAngleX)));
  fCosX = F(std::cos(double(fAngleX)));
  fSinY = F(std::sin(double(fAngleY)));
  fCosY = F(std::cos(double(fAngleY)));
  fSinZ = F(std::sin(double(fAngleZ)));
  fCosZ = F(std::cos(double(fAngleZ)));
}

// Front comes first, then right = up × front, then up = front × right, so up ends orthogonal to
// both and any stored up is replaced.
void TDelDX11Camera::UpdateViewMatrix() {
  RefreshAngleCache();
  fFrontVector = (fLookPos - fCamPos).GetNormalize();
  fRightVector = Cross(kWorldUp, fFrontVector).GetNormalize();
  fUPVector = Cross(fFrontVector, fRightVector).GetNormalize();
  fViewMatrix = TMatrix4X4::CreateLookAtLH(fCamPos, fLookPos, fUPVector);
}

// d points from look point to eye; the heading uses -d, the eye-to-look direction. Example: eye
// (0, 0, -100) with the look point at the origin gives pitch 0 and heading atan2(0, 100) = 0. Roll
// is not recovered.
void TDelDX11Camera::AnglesFromPositions() {
  const TVector3 d = fCamPos - fLookPos;
  fAngleX = F(std::atan2(double(d.y), std::sqrt(double(d.z) * d.z + double(d.x) * d.x)));
  double heading = std::atan2(-double(d.x), -double(d.z));
  if (heading < 0)
    heading += TwoPi;
  fAngleY = F(heading);
}

float TDelDX11Camera::GetDistance() const { return (fLookPos - fCamPos).Length(); }

void TDelDX11Camera::SetDistance(float Distance) {
  double d = GetDistance();
  // A coincident eye makes the offset zero, so the eye stays put; the 0.01 only avoids a division
  // by zero.
  if (d <= 0)
    d = 0.01;
  // Example: at distance 50, SetDistance(100) scales the offset by 2.
  fCamPos = fLookPos + (fCamPos - fLookPos) * F(Distance / d);
  UpdateViewMatrix();
}

void TDelDX11Camera::SetLookPos(const TVector3& Pos, bool FixCamPos) {
  const TVector3 delta = Pos - fLookPos;
  fLookPos = Pos;
  if (FixCamPos)
    AnglesFromPositions();
  else
    fCamPos = fCamPos + delta;
  UpdateViewMatrix();
}

void TDelDX11Camera::SetCamPos(const TVector3& Pos, bool FixLook) {
  const TVector3 delta = Pos - fCamPos;
  fCamPos = Pos;
  if (FixLook)
    AnglesFromPositions();
  else
    fLookPos = fLookPos + delta;
  UpdateViewMatrix();
}

void TDelDX11Camera::SetCamUpVector(const TVector3& Up) {
  fUPVector = Up;
  UpdateViewMatrix();
}

void TDelDX11Camera::SetCamAngle(float aX, float aY, float aZ, bool FixLook) {
  fAngleX = aX;
  fAngleY = aY;
  fAngleZ = aZ;
  RefreshAngleCache();
  // Measured before anything moves, so the distance is kept.
  const double d = GetDistance();
  // Pitch tilts the unit offset (0, 0, 1) in y–z, heading turns it about y, and roll turns it
  // about z. Zero angles give offset (0, 0, d), putting a FixLook eye at d along -z from the look
  // point.
  const float y1 = F(-double(fSinX) * d), z1 = F(double(fCosX) * d);
  const float x2 = F(double(fSinY) * z1), z2 = F(double(fCosY) * z1);
  const float x3 = F(double(fSinZ) * y1 + double(fCosZ) * x2), y3 = F(double(fCosZ) * y1 - double(fSinZ) * x2);
  const TVector3 offset = TVector3::Create(x3, y3, z2);
  if (FixLook)
    fCamPos = fLookPos - offset;
  else
    fLookPos = fCamPos + offset;
  UpdateViewMatrix();
}

void TDelDX11Camera::CamRotate(float X, float Y, float Z, bool FixLook) {
  float ax = F(double(fAngleX) + X);
  // The pitch stops short of ±π/2, so front never becomes parallel to the world up.
  if (ax > kPitchLimit)
    ax = kPitchLimitF;
  else if (ax < -kPitchLimit)
    ax = -kPitchLimitF;
  double ay = F(double(fAngleY) + Y);
  // One correction per call: 6.2 + 0.2 = 6.4 becomes about 0.117, and headings between -π/2 and 0
  // stay negative.
  if (ay <= -Pi / 2)
    ay += TwoPi;
  else if (ay >= TwoPi)
    ay -= TwoPi;
  double az = F(double(fAngleZ) + Z);
  if (az < 0)
    az += TwoPi;
  else if (az >= TwoPi)
    az -= TwoPi;
  SetCamAngle(ax, F(ay), F(az), FixLook);
}

void TDelDX11Camera::CamMove(float X, float Y, float Z, bool FixLook, bool FixCamAngleX) {
  // Undoes the roll on the X/Y input: l is the vertical part and m the sideways part.
  float l = F(double(fCosZ) * Y - double(fSinZ) * X);
  const float m = F(double(fSinZ) * Y + double(fCosZ) * X);
  float z = Z;
  // With the flag, forward and vertical are tilted by the pitch; without it, Z stays horizontal.
  if (FixCamAngleX) {
    const float turnedL = F(double(fCosX) * l - double(fSinX) * Z);
    z = F(double(fSinX) * l + double(fCosX) * Z);
    l = turnedL;
  }
  // Turns the step by the heading. Example: all angles zero and X = 1 give the step (1, 0, 0).
  const TVector3 step = TVector3::Create(F(double(fSinY) * z + double(fCosY) * m), l,
                                         F(double(fCosY) * z - double(fSinY) * m));
  SetCamPos(fCamPos + step, FixLook);
}

void TDelDX11Camera::CamMove3D(float X, float Y, float Z) {
  // Uses the up vector from the last rebuild and does not change the angle fields.
  const TVector3 front = (fLookPos - fCamPos).GetNormalize();
  const TVector3 up = fUPVector.GetNormalize();
  const TVector3 right = Cross(up, front).GetNormalize();
  const TVector3 move = right * X + up * Y + front * Z;
  fCamPos = fCamPos + move;
  fLookPos = fLookPos + move;
  UpdateViewMatrix();
}

void TDelDX11Camera::CamRotate3D(float X, float Y, float Z, bool FixLook) {
  const TVector3 front = (fLookPos - fCamPos).GetNormalize();
  const TVector3 up = fUPVector.GetNormalize();
  const TVector3 right = Cross(up, front).GetNormalize();
  // Combines rotations about up, right and front in that order.
  const TMatrix4X4 turn = TMatrix4X4::CreateRotate(up, Y) * TMatrix4X4::CreateRotate(right, X) *
                          TMatrix4X4::CreateRotate(front, Z);
  // Points: the matrix product divides by w (none here, as rotations keep w at 1).
  const TVector3 newFront = (front * turn) * GetDistance();
  // This turned up is overwritten when UpdateViewMatrix rebuilds from the world up; the angle
  // fields are also left unchanged.
  fUPVector = up * turn;
  if (FixLook)
    fCamPos = fLookPos - newFront;
  else
    fLookPos = fCamPos + newFront;
  UpdateViewMatrix();
}
