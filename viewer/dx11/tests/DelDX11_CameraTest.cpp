// The look-at camera: placement, distance, angle limits and wrapping, orbit and pan.
#include "DelDX11_Camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

void ExpectVec(const TVector3& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-4);
  EXPECT_NEAR(v.y, y, 1e-4);
  EXPECT_NEAR(v.z, z, 1e-4);
}

TDelDX11Camera Fresh() {
  TDelDX11Camera cam{};
  cam.Initialize();
  return cam;
}

TEST(Camera, InitializePlacesTheEyeBehindTheOrigin) {
  const TDelDX11Camera cam = Fresh();
  ExpectVec(cam.fCamPos, 0, 0, -100);
  ExpectVec(cam.fLookPos, 0, 0, 0);
  ExpectVec(cam.fFrontVector, 0, 0, 1);
  ExpectVec(cam.fRightVector, 1, 0, 0);
  ExpectVec(cam.fUPVector, 0, 1, 0);
  EXPECT_FLOAT_EQ(cam.GetDistance(), 100);
  // The view matrix takes the look point 100 units in front of the eye.
  ExpectVec(TVector3::Create(0, 0, 0) * cam.fViewMatrix, 0, 0, 100);
}

TEST(Camera, SetDistanceScalesAlongTheLineAndLeavesACoincidentEye) {
  TDelDX11Camera cam = Fresh();
  cam.SetDistance(50);
  ExpectVec(cam.fCamPos, 0, 0, -50);
  cam.SetCamPos(TVector3::Create(3, 4, 5), false);
  cam.SetLookPos(TVector3::Create(3, 4, 5), true);
  cam.SetDistance(50);
  ExpectVec(cam.fCamPos, 3, 4, 5);
}

TEST(Camera, RotateClampsPitchAndWrapsHeadingFromMinusHalfPi) {
  TDelDX11Camera cam = Fresh();
  cam.CamRotate(10, 0, 0, true);
  EXPECT_EQ(cam.fAngleX, 1.5706963539123535f);
  cam.CamRotate(-20, 0, 0, true);
  EXPECT_EQ(cam.fAngleX, -1.5706963539123535f);

  cam = Fresh();
  cam.CamRotate(0, -2, 0, true);
  EXPECT_NEAR(cam.fAngleY, -2 + 2 * Pi, 1e-5);
  cam = Fresh();
  cam.CamRotate(0, -1, 0, true);
  EXPECT_NEAR(cam.fAngleY, -1, 1e-6);
  cam.CamRotate(0, 0, -0.5f, true);
  EXPECT_NEAR(cam.fAngleZ, 2 * Pi - 0.5, 1e-5);
}

TEST(Camera, OrbitKeepsTheLookPointAndDistance) {
  TDelDX11Camera cam = Fresh();
  cam.SetCamAngle(0, float(Pi / 2), 0, true);  // heading towards +x: the eye goes to -x
  ExpectVec(cam.fLookPos, 0, 0, 0);
  ExpectVec(cam.fCamPos, -100, 0, 0);
  ExpectVec(cam.fFrontVector, 1, 0, 0);
  cam.SetCamAngle(float(Pi / 4), 0, 0, true);  // pitched: the eye rises above the look point
  EXPECT_GT(cam.fCamPos.y, 0);
  EXPECT_NEAR(cam.GetDistance(), 100, 1e-3);
}

TEST(Camera, PositionsGiveAnglesBack) {
  TDelDX11Camera cam = Fresh();
  cam.SetCamPos(TVector3::Create(-100, 100, 0), true);
  EXPECT_NEAR(cam.fAngleX, Pi / 4, 1e-6);
  EXPECT_NEAR(cam.fAngleY, Pi / 2, 1e-6);
  cam.SetCamPos(TVector3::Create(100, 0, 0), true);  // looking towards -x: heading 3/2 pi, not negative
  EXPECT_NEAR(cam.fAngleY, 1.5 * Pi, 1e-6);
}

TEST(Camera, LookingStraightUpLeavesNoRightOrUpVector) {
  TDelDX11Camera cam = Fresh();
  cam.SetLookPos(TVector3::Create(0, 50, -100), true);
  ExpectVec(cam.fFrontVector, 0, 1, 0);
  ExpectVec(cam.fRightVector, 0, 0, 0);
  ExpectVec(cam.fUPVector, 0, 0, 0);
}

TEST(Camera, UpVectorIsAlwaysDerived) {
  TDelDX11Camera cam = Fresh();
  cam.SetCamUpVector(TVector3::Create(1, 0, 0));
  ExpectVec(cam.fUPVector, 0, 1, 0);
}

TEST(Camera, MovesPanOrOrbit) {
  TDelDX11Camera cam = Fresh();
  cam.CamMove(10, 5, 0, false, false);  // pan: both move right and up
  ExpectVec(cam.fCamPos, 10, 5, -100);
  ExpectVec(cam.fLookPos, 10, 5, 0);
  cam = Fresh();
  cam.CamMove(10, 0, 0, true, false);  // orbit: the look point stays
  ExpectVec(cam.fLookPos, 0, 0, 0);
  ExpectVec(cam.fCamPos, 10, 0, -100);

  cam = Fresh();
  cam.CamMove3D(1, 2, 3);
  ExpectVec(cam.fCamPos, 1, 2, -97);
  ExpectVec(cam.fLookPos, 1, 2, 3);
}

TEST(Camera, Rotate3DTurnsTheViewAboutItsOwnAxes) {
  TDelDX11Camera cam = Fresh();
  cam.CamRotate3D(0, float(Pi / 2), 0, false);  // a quarter turn about up: the eye stays
  ExpectVec(cam.fCamPos, 0, 0, -100);
  EXPECT_NEAR(cam.GetDistance(), 100, 1e-3);
  EXPECT_NEAR(std::fabs(cam.fFrontVector.x), 1, 1e-4);
  EXPECT_NEAR(cam.fFrontVector.z, 0, 1e-4);
  cam = Fresh();
  cam.CamRotate3D(0, float(Pi), 0, true);  // half a turn about up around the look point
  ExpectVec(cam.fLookPos, 0, 0, 0);
  ExpectVec(cam.fCamPos, 0, 0, 100);
}

}  // namespace
