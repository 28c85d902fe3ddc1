// The engine's matrices and their constant buffers, shader selection, viewport and areas, and the
// conversion between pixel and world positions.

#include "DelDX11.h"

// --- Projection and view ------------------------------------------------------------------------------

void TDelDX11::UpdateProjection() {
  // Orthographic projection spans the display in pixels, and perspective uses the view angle and
  // aspect. Both use the current near and far depths, so any change to those must rerun this.
  fProjMatrix = fOrthoProj ? TMatrix4X4::CreateProjectionOrtho(float(fDisplayWidth), float(fDisplayHeight), fDepthNear,
                                                                 fDepthFar, true, true)
                           : TMatrix4X4::CreateProjection(fViewAngle, fDisplayAspect, fDepthNear, fDepthFar);
  // With fProjectionInvertY the projection is composed with a scale of -1 on Y, which mirrors the
  // drawn image vertically.
  if (fProjectionInvertY)
    fProjMatrix = fProjMatrix * TMatrix4X4::CreateScale(1, -1, 1);
  // The vertex and the pixel constant buffers both carry the projection. Either may be null and is
  // then skipped.
  for (TDelDX11ShaderConst* buffer : {fCurrentShaderConst, fCurrentPSShaderConst})
    if (buffer) {
      buffer->SetProj(fProjMatrix);
      buffer->Update();
    }
  // OnSetProjMatrix is told only after both buffers have been uploaded.
  if (OnSetProjMatrix)
    OnSetProjMatrix(this, fProjMatrix);
}

void TDelDX11::SetOrthoProj(bool Value) {
  if (Value == fOrthoProj)
    return;
  fOrthoProj = Value;
  // Before the device is ready only the flag is recorded; the view, the projection and
  // PixelOffsetY stay as they are.
  if (!fDXReady)
    return;
  // The view is written without uploading, because UpdateProjection next uploads both buffers.
  UpdateShaderConstantViewMatrix(false);
  UpdateProjection();
  // This is the half-pixel shift that Pos2DTo3D adds and Pos3DTo2D removes: +0.5 in Y for
  // orthographic, -0.5 for perspective.
  PixelOffsetY = fOrthoProj ? 0.5f : -0.5f;
}

void TDelDX11::SetDepthNear(float Value) {
  if (Value == fDepthNear)  // a NaN always differs
    return;
  fDepthNear = Value;
  UpdateProjection();
}

void TDelDX11::SetDepthFar(float Value) {
  if (Value == fDepthFar)
    return;
  fDepthFar = Value;
  UpdateProjection();
}

void TDelDX11::SetProjectionInvertY(bool Value) {
  if (Value == fProjectionInvertY)
    return;
  fProjectionInvertY = Value;
  if (fDXReady)
    UpdateProjection();
}

// An orthographic view is only a translation by the near depth on Z; a perspective view is the
// default camera's matrix. With _Update false the upload is left to a later Update, as
// SetOrthoProj and SetShader arrange.
void TDelDX11::UpdateShaderConstantViewMatrix(bool _Update) {
  for (TDelDX11ShaderConst* buffer : {fCurrentShaderConst, fCurrentPSShaderConst}) {
    if (!buffer)
      continue;
    if (fOrthoProj)
      buffer->SetViewInPlace(TMatrix4X4::CreateTrans(0, 0, fDepthNear));
    else
      buffer->SetView(fDefaultCamera.fViewMatrix);
    if (_Update)
      buffer->Update();
  }
}

void TDelDX11::CameraToCenter(float Distance) {
  // The orthographic camera looks at the display centre at z 0, and the perspective camera looks
  // at the origin. The camera sits Distance in front along -Z on the same x and y.
  const TVector3 look = fOrthoProj ? TVector3::Create(DisplayCenter(), 0) : TVector3::Create(0, 0, 0);
  fDefaultCamera.SetLookPos(look, false);
  fDefaultCamera.SetCamPos(TVector3::Create(look.x, look.y, -Distance), false);
}

// --- World ------------------------------------------------------------------------------------------

void TDelDX11::SetWorldMatrix(const TMatrix4X4& M) {
  // An unchanged matrix skips both buffer uploads.
  if (M == fWorldMatrix)
    return;
  fWorldMatrix = M;
  for (TDelDX11ShaderConst* buffer : {fCurrentShaderConst, fCurrentPSShaderConst})
    if (buffer) {
      buffer->SetWorld(M);
      buffer->Update();
    }
}

void TDelDX11::SetWorldMatrix(const TMatrix4X4* pM) {
  // A null pointer resets the world through ResetWorldMatrix.
  if (pM)
    SetWorldMatrix(*pM);
  else
    ResetWorldMatrix();
}

void TDelDX11::SetWorldMatrix(const TVector3& T, const TVector3& R, const TVector3& S) {
  // The product is built as scale x rotate x translate, in that order.
  SetWorldMatrix(TMatrix4X4::CreateScale(S) * TMatrix4X4::CreateRotate(R) * TMatrix4X4::CreateTrans(T));
}

void TDelDX11::ResetWorldMatrix() { SetWorldMatrix(TMatrix4X4::Create(true)); }

// --- Shader selection -------------------------------------------------------------------------------

bool TDelDX11::SetShader(TDelDX11Shader* Shader, TDelDX11ShaderConst* ShaderConst, TDelDX11ShaderConst* PSShaderConst) {
  // A null shader selects the engine's default shader.
  if (!Shader)
    Shader = fDefaultShader.get();
  // The view is written into the outgoing buffers before the selection changes, and into the new
  // ones again further down.
  UpdateShaderConstantViewMatrix(false);
  // The shader is rebound when it differs or reports Modified. A shader that is not Ready becomes
  // current without being bound and keeps its Modified flag, so a later call retries it if that
  // flag is set.
  if (Shader && (Shader != fCurrentShader || Shader->Modified())) {
    fCurrentShader = Shader;
    if (Shader->Ready()) {
      if (fDeviceContext)
        Shader->ShaderSet().SetShader(fDeviceContext.Get());
      Shader->SetModified(false);
    }
  }
  // A null vertex buffer means the default one, but a null pixel buffer stays null.
  if (!ShaderConst)
    ShaderConst = fDefaultShaderConst.get();
  // Nothing to do only when both buffers are the ones in use and up to date.
  if (ShaderConst == fCurrentShaderConst && !(ShaderConst && ShaderConst->Modified()) &&
      PSShaderConst == fCurrentPSShaderConst && !(PSShaderConst && PSShaderConst->Modified()))
    return true;

  // The pixel stage's constant slots of the previous selection go; Update binds the new ones.
  if (fDeviceContext && (ShaderConst != fCurrentShaderConst || PSShaderConst != fCurrentPSShaderConst)) {
    ID3D11Buffer* none[2] = {nullptr, nullptr};
    fDeviceContext->PSSetConstantBuffers(0, 2, none);
  }
  fCurrentShaderConst = ShaderConst;
  fCurrentPSShaderConst = PSShaderConst;
  // The new buffers take the engine's current world and projection before upload, whatever they
  // held while unselected.
  for (TDelDX11ShaderConst* buffer : {ShaderConst, PSShaderConst})
    if (buffer) {
      buffer->SetWorld(fWorldMatrix);
      buffer->SetProj(fProjMatrix);
    }
  UpdateShaderConstantViewMatrix(false);
  bool result = true;
  // Every buffer is uploaded even after one fails. The result is false if any Update failed.
  for (TDelDX11ShaderConst* buffer : {ShaderConst, PSShaderConst})
    if (buffer && !buffer->Update())
      result = false;
  return result;
}

void TDelDX11::GetShader(TDelDX11Shader*& Shader, TDelDX11ShaderConst*& ShaderConst,
                         TDelDX11ShaderConst*& PSShaderConst) const {
  // The defaults are reported as null, just as SetShader takes them, so a selection read here can
  // be passed back unchanged. The pixel buffer has no default and is returned as it is.
  Shader = fCurrentShader == fDefaultShader.get() ? nullptr : fCurrentShader;
  ShaderConst = fCurrentShaderConst == fDefaultShaderConst.get() ? nullptr : fCurrentShaderConst;
  PSShaderConst = fCurrentPSShaderConst;
}

// --- Viewport and areas -------------------------------------------------------------------------------

void TDelDX11::UpdateViewPort() {
  if (fDeviceContext)
    fDeviceContext->RSSetViewports(1, &fViewPort);
}

TRect TDelDX11::GetRenderArea() const { return ViewPortArea(AsViewPort(fViewPort)); }

bool TDelDX11::SetRenderArea(const TRect& Value) {
  if (!SetViewPortArea(AsViewPort(fViewPort), Value))
    return false;
  UpdateViewPort();
  return true;
}

TVector2 TDelDX11::RenderAreaScale() const {
  const TRect area = GetRenderArea();
  // This is the fraction of the display the viewport covers on each axis; a 400 px wide area on an
  // 800 px display gives 0.5.
  return TVector2::Create(float(double(area.Right - area.Left) / fDisplayWidth),
                          float(double(area.Bottom - area.Top) / fDisplayHeight));
}

// --- Coordinates -------------------------------------------------------------------------------------

TVector3 TDelDX11::Pos2DTo3D(const TPoint& Pos2D, float DistZ) const {
  // Whole pixels are shifted by PixelOffsetX and PixelOffsetY before unprojecting. Pos3DTo2D
  // subtracts the same offsets, so the two conversions agree.
  return Pos2DTo3D(float(Pos2D.X + double(PixelOffsetX)), float(Pos2D.Y + double(PixelOffsetY)), DistZ);
}

TVector3 TDelDX11::Pos2DTo3D(float PosX, float PosY, float DistZ) const {
  // The point under the pixel is taken at z = fDepthNear, through the same viewport and matrices
  // Pos3DTo2Df uses, with the final flag the other way round.
  const TVector3 p = ProjectVector3(TVector3::Create(PosX, PosY, fDepthNear), AsViewPort(fViewPort), fProjMatrix,
                                    MatView(), true);
  // A DistZ of 0 returns that near-plane point itself.
  if (DistZ == 0)
    return p;
  // Otherwise the point slides along the ray from the camera: cam + t x (p - cam). For example,
  // near 1 and DistZ 10 place it ten times as far from the camera.
  const float t = DistZ / fDepthNear;
  return fDefaultCamera.fCamPos * (1 - t) + p * t;
}

TVector3 TDelDX11::Pos3DTo2Df(const TVector3& Pos3D) const {
  return ProjectVector3(Pos3D, AsViewPort(fViewPort), fProjMatrix, MatView(), false);
}

TPoint TDelDX11::Pos3DTo2D(const TVector3& Pos3D) const {
  const TVector3 p = Pos3DTo2Df(Pos3D);
  // Rounding after removing the offset gives back the integer pixel that Pos2DTo3D started from.
  return TPoint{RoundToInt(double(p.x) - PixelOffsetX), RoundToInt(double(p.y) - PixelOffsetY)};
}
