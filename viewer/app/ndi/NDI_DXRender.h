#pragma once
// The render side of TNDIRecvDX: the objects that turn the oldest waiting frame of the receiver's
// ring into textures on the render thread. The receive texture holds the frame as received (BGRA,
// BGRX, or UYVY at half the picture width) and is updated in place; UYVY is drawn through the
// owner's conversion shader into RGB texture 0, optionally deinterlaced and warped. The three
// reduced copies (each half of the one before) are drawn only when a caller asks for one.
//
// Threads: everything here runs on the render thread under the engine's lock, except the two
// notices from the receiving side (a new stream, receiving held), which only leave a request that
// the next update carries out, so the main thread never frees a texture the render thread draws.

#include "NDI_DX.h"

#include "DelDX11.h"

#include <array>
#include <atomic>
#include <memory>

class TNDIRecvDXRender : public TNDIRecvDXRenderSide {
 public:
  static constexpr int kRGBCount = 4;

  explicit TNDIRecvDXRender(TNDIRecvDX& Owner) : fOwner(Owner) {}

  void ResetForNewStream() override { fResetPending = true; }
  void ShowBlack() override { fBlackPending = true; }

  // Carries out the requests left by the receiving side (render thread, engine lock held).
  void ApplyPending();
  // Takes the oldest frame out of the ring and puts it into the receive texture; with
  // UseTimeStamp the matching frame is uploaded in place and stays in the ring. False when
  // nothing was uploaded.
  bool UploadOldest(bool AllowFlush, bool UseTimeStamp, std::int64_t TimeStamp);
  // Draws the receive texture (UYVY) into RGB texture 0, then the deinterlacing and warping
  // passes. False when the conversion draw was not reached.
  bool ConvertUYVY(const TVector4* pWarpingInfo);
  // The texture to draw for a view of about SizeX x SizeY, by the received type.
  TDelDX11TextureCore* Picture(int SizeX, int SizeY);
  bool ReadReceiveTexture(TBitmap* BMP);

  // Set from the owner's thread, read on the render thread.
  std::atomic<bool> UseRGBTextureMipLevel{false};
  std::atomic<bool> Deinterlacing{false};
  std::atomic<bool> DisconnectThenHoldLastFrame{false};

  // Read by the tests.
  TDelDX11Texture* ReceiveTexture() const { return fRecvTexture.get(); }
  TDelDX11RenderTarget* RGBTexture(int Index) const { return fRGB[std::size_t(Index)].get(); }

 private:
  TDelDX11& Engine() { return *fOwner.DelDX(); }
  // The oldest frame, or the one the time stamp asks for (with both locks held by the caller).
  TNDIRecvFrame* MatchTimeStamp(std::int64_t TimeStamp);
  void Upload(TNDIRecvFrame& F);
  void Weave(TNDIRecvFrame& F);
  bool Warp(const TVector4& Info);
  // Reduced copy Index (1..3) brought up to date with RGB texture 0.
  TDelDX11RenderTarget* Reduced(int Index);
  bool EnsureTarget(std::unique_ptr<TDelDX11RenderTarget>& Target, int W, int H);

  TNDIRecvDX& fOwner;
  std::atomic<bool> fResetPending{false}, fBlackPending{false};
  std::unique_ptr<TDelDX11Texture> fRecvTexture;
  std::unique_ptr<TNDIRecvFrame> fWeaveFrame;
  // One slot that changes places with the ring's read slot, so an upload runs without the ring.
  TNDIRecvBitmapList fTaken{1};
  std::array<std::unique_ptr<TDelDX11RenderTarget>, kRGBCount> fRGB;
  std::unique_ptr<TDelDX11RenderTarget> fDeinterlaced;
  std::unique_ptr<TDelDX11Shader> fWarpingShader;
  std::unique_ptr<TDelDX11ShaderConst> fWarpingShaderConst;
  std::unique_ptr<TDelDX11RenderTarget> fWarpingTexture;
  bool fStampLinked = false;
  std::int64_t fStampOffset = 0;
};

// The receiver's render side, made on first use.
TNDIRecvDXRender& RenderOf(TNDIRecvDX& Recv);
// The render side's settings: GetRGBTexture may give a reduced copy for a small view; interlaced
// UYVY goes through the engine's deinterlacing pass; the last picture stays after a disconnect.
bool UseRGBTextureMipLevel(TNDIRecvDX& Recv);
void SetUseRGBTextureMipLevel(TNDIRecvDX& Recv, bool Value);
bool Deinterlacing(TNDIRecvDX& Recv);
void SetDeinterlacing(TNDIRecvDX& Recv, bool Value);
bool DisconnectThenHoldLastFrame(TNDIRecvDX& Recv);
void SetDisconnectThenHoldLastFrame(TNDIRecvDX& Recv, bool Value);
