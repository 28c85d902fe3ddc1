#pragma once
// The engine's look-at camera: eye, look point, three angles with their sines and cosines, the
// derived front/right/up vectors and the left-handed view matrix. A plain value record.
//
// Angles are radians: fAngleX is the pitch (positive with the eye above the look point), fAngleY the
// heading from +z towards +x, fAngleZ the roll used by SetCamAngle. Every operation except
// GetDistance ends by rebuilding the derived vectors and the view matrix from the world up (0, 1, 0).

#include "VelMath.h"

struct TDelDX11Camera {
  TVector3 fCamPos;
  TVector3 fLookPos;
  TVector3 fUPVector;
  float fAngleX, fAngleY, fAngleZ;
  float fSinX, fCosX, fSinY, fCosY, fSinZ, fCosZ;
  TVector3 fFrontVector;
  TVector3 fRightVector;
  TMatrix4X4 fViewMatrix;

  // Look point at the origin, eye at (0, 0, -100); the angles are kept.
  void Initialize();

  float GetDistance() const;
  // Moves the eye along its line to the look point (a coincident eye stays where it is).
  void SetDistance(float Distance);
  // FixCamPos: the eye stays and the angles follow; otherwise the eye moves by the same amount.
  void SetLookPos(const TVector3& Pos, bool FixCamPos);
  // FixLook: the look point stays and the angles follow; otherwise it moves by the same amount.
  void SetCamPos(const TVector3& Pos, bool FixLook);
  // Stored, then replaced at once by the rebuild's up vector.
  void SetCamUpVector(const TVector3& Up);
  // Places the eye (FixLook) or the look point at the current distance in the angles' direction.
  void SetCamAngle(float aX, float aY, float aZ, bool FixLook);
  void SetCamAngle(const TVector3& Angle, bool FixLook) { SetCamAngle(Angle.x, Angle.y, Angle.z, FixLook); }
  // Adds to the angles: the pitch stops just short of straight up or down, heading and roll wrap.
  void CamRotate(float X, float Y, float Z, bool FixLook);
  // Moves the eye in camera-relative directions; FixLook orbits the look point, otherwise pans.
  void CamMove(float X, float Y, float Z, bool FixLook, bool FixCamAngleX);
  // Moves eye and look point together along right, up and front.
  void CamMove3D(float X, float Y, float Z);
  // Turns the viewing direction about the camera's own up (Y), right (X) and front (Z) axes.
  void CamRotate3D(float X, float Y, float Z, bool FixLook);

 private:
  void RefreshAngleCache();
  void UpdateViewMatrix();
  void AnglesFromPositions();
};
