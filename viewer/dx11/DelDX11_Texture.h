#pragma once
// Direct3D 11 textures: a 2D texture with its shader-resource view, the frame tags the video paths
// attach to it, sharing and copying, read-back of its pixels, the loaders, and render targets.
//
// Nothing here locks: loads, copies and read-backs use the immediate context, so callers hold the
// engine's lock while the render thread may draw.

#include "Classes.h"
#include "DelDX11_Type.h"
#include "Graphics.h"
#include "VelImage.h"
#include "VelMath.h"

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>

class TDelDX11TextureCore {
 public:
  explicit TDelDX11TextureCore(ID3D11DeviceContext* DeviceContext);
  virtual ~TDelDX11TextureCore() = default;
  TDelDX11TextureCore(const TDelDX11TextureCore&) = delete;
  TDelDX11TextureCore& operator=(const TDelDX11TextureCore&) = delete;

  // Releases texture and view; the frame tags stay.
  void Unload();
  // True while no picture is held.
  virtual bool IsEmpty() const;
  // Shares Src's texture and view (no pixel copy).
  bool Assign(const TDelDX11TextureCore* Src);
  // Copies a raw texture's pixels; the held texture is recreated only when size, mip count or
  // format differ.
  bool Assign(ID3D11Texture2D* Src);
  // An empty texture of that description with a view of its first level.
  bool CreateCustomTexture(const D3D11_TEXTURE2D_DESC& Desc);

  // Read-back of the whole texture, or of SrcArea, into Size bytes at pDst. Whole: the destination
  // row stride is Size / Height and must hold a row (a buffer smaller than the texture is refused).
  // Area: rows of the area's width x 4 bytes, one after the other. VFlip writes the rows bottom-up.
  // Texels are copied as they are (4 bytes each); one mip level, one sample.
  bool Capture(void* pDst, std::uint64_t Size, bool VFlip) const;
  bool Capture(void* pDst, std::uint64_t Size, const TRect& SrcArea, bool VFlip) const;
  // Into a 32-bit bitmap sized to the texture or the area. Without VFlip the bitmap's top row holds
  // the texture's last row (the texture's rows run up the bitmap); VFlip gives an upright picture.
  bool Capture(TBitmap* Bitmap, bool VFlip) const;
  bool Capture(TBitmap* Bitmap, const TRect& SrcArea, bool VFlip) const;
  // Into an image sized to the texture or the area (rows top-down; VFlip turns them over).
  bool Capture(TVelImage* Image, bool VFlip) const;
  bool Capture(TVelImage* Image, const TRect& SrcArea, bool VFlip) const;
  // Into an image file whose kind follows the name's extension.
  bool Capture(const std::u16string& FileName, bool VFlip) const;
  bool Capture(const std::u16string& FileName, const TRect& SrcArea, bool VFlip) const;

  ID3D11Texture2D* Texture2D() const { return fTexture2D.Get(); }
  ID3D11ShaderResourceView* ResourceView() const { return fResourceView.Get(); }
  ID3D11DeviceContext* DeviceContext() const { return fDeviceContext.Get(); }
  const D3D11_TEXTURE2D_DESC& TexDesc() const { return fTexDesc; }
  const D3D11_SHADER_RESOURCE_VIEW_DESC& RscViewDesc() const { return fRscViewDesc; }
  std::uint32_t Width() const { return fTexDesc.Width; }
  std::uint32_t Height() const { return fTexDesc.Height; }
  TPoint Size() const { return TPoint{static_cast<std::int32_t>(Width()), static_cast<std::int32_t>(Height())}; }
  TVector2 SizeF() const { return TVector2::Create(float(Width()), float(Height())); }
  TRect Area() const { return TRect{0, 0, Size().X, Size().Y}; }
  TSingleRect AreaF() const { return TSingleRect::Create(0, 0, float(Width()), float(Height())); }
  float Aspect() const { return Height() ? float(double(Width()) / Height()) : 0.0f; }
  TVector2 CenterPos() const { return TVector2::Create(float(Width() * 0.5), float(Height() * 0.5)); }

  std::uint64_t FrameNumber = 0;
  std::int64_t TimeStamp = 0;
  std::int32_t Field = 0;

 protected:
  // A TEXTURE2D view of fTexture2D's first level (or all levels) in its format, into fResourceView.
  bool CreateResourceView(bool AllLevels, bool IsCube);
  bool ReadBack(void* pDst, std::uint64_t Size, const TRect* Area, bool VFlip) const;
  bool CaptureBitmap(TBitmap* Bitmap, const TRect* Area, bool VFlip) const;
  bool CaptureImage(TVelImage* Image, const TRect* Area, bool VFlip) const;
  bool CaptureFile(const std::u16string& FileName, const TRect* Area, bool VFlip) const;

  Microsoft::WRL::ComPtr<ID3D11Device> fDevice;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> fDeviceContext;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> fTexture2D;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> fResourceView;
  D3D11_TEXTURE2D_DESC fTexDesc{};
  D3D11_SHADER_RESOURCE_VIEW_DESC fRscViewDesc{};
  bool fLoaded = false;
  // The held texture was made here for in-place updates and is shared with no other object.
  bool fUpdatable = false;
};

class TDelDX11Texture : public TDelDX11TextureCore {
 public:
  using TDelDX11TextureCore::TDelDX11TextureCore;

  using TDelDX11TextureCore::Assign;
  bool Assign(const TDelDX11Texture* Src);

  // 32-bit B, G, R, A pixels, rows LinePitch bytes apart (0 or less: W x 4; a pitch shorter than a
  // row is refused). FlipY uploads the rows bottom-up. Without UseAlpha the alpha is ignored. MipLv
  // levels (0 or 1: the picture alone; at most down to 1 x 1), each halved from the one above.
  bool LoadFromDIB32(const void* pDIB32, int W, int H, std::uint8_t MipLv, int LinePitch, bool FlipY, bool UseAlpha);
  // The same picture (rows top-down as given, never flipped, no mips) written into the held
  // texture in place when this call made it and the size and format still match; otherwise the
  // texture is made anew. For pictures that change every frame: no texture is made per frame.
  bool UpdateFromDIB32(const void* pDIB32, int W, int H, int LinePitch, bool UseAlpha);
  // 24-bit B, G, R pixels, widened to 32 bits (alpha ignored).
  bool LoadFromDIB24(const void* pDIB24, int W, int H, std::uint8_t MipLv, int LinePitch, bool FlipY);
  // A whole DDS file: DXT1, DXT3, DXT5 or 24/32-bit RGB(A), decoded to B8G8R8A8 with a complete
  // mip chain (the file's levels, then each missing one halved from the last); a cube map's six
  // faces with IsCube (a cube file without it loads its first face).
  bool LoadFromDDS(const void* pDDS, int Size, bool IsCube);
  // The bitmap's pixels with their alpha. Without FlipY the texture's first row is the bitmap's
  // bottom row; FlipY uploads it upright.
  bool LoadFromBitmap(const TBitmap* Bitmap, std::uint8_t MipLv, bool FlipY);
  // A held DDS file as such, otherwise the image's 32-bit pixels with their alpha.
  bool LoadFromVelImg(const TVelImage* VelImg, std::uint8_t MipLv, bool FlipY, bool IsCube);
  // An image file of any kind the image object reads; the name is kept on success.
  bool LoadFromFile(const std::u16string& FileName, std::uint8_t MipLv, bool FlipY, bool IsCube);
  // Size bytes of an image file from the stream's position; false before reading when fewer are left.
  bool LoadFromStream(TStream* Stream, int Size, std::uint8_t MipLv, bool FlipY, bool IsCube);
  // The program's RCDATA resource RscName, an image file.
  bool LoadFromResource(const std::u16string& RscName, std::uint8_t MipLv, bool FlipY, bool IsCube);
  // A blank (transparent black) texture of that size; (0 or less, 0 or less) keeps the texture.
  bool Resize(const TPoint& Value);

  const std::u16string& FileName() const { return fFileName; }

 protected:
  // The texture from one prepared level chain, and its view.
  bool CreateFromLevels(const D3D11_TEXTURE2D_DESC& Desc, const D3D11_SUBRESOURCE_DATA* Levels, bool IsCube);

  std::u16string fFileName;
};

class TDelDX11RenderTarget : public TDelDX11TextureCore {
 public:
  // A W x H B8G8R8A8 target; it stays empty (IsEmpty) when Direct3D refuses it. UseMips is not
  // used (one level); UseMSAA makes a 4-sample target.
  TDelDX11RenderTarget(ID3D11DeviceContext* DeviceContext, int W, int H, bool UseMips, bool UseMSAA);

  bool IsEmpty() const override;
  bool Clear(std::uint32_t ClearColor);
  bool Clear(const TColorRGBA& ClearColor);

  ID3D11RenderTargetView* RenderTargetView() const { return fRenderTargetView.Get(); }
  const D3D11_RENDER_TARGET_VIEW_DESC& RTViewDesc() const { return fRTViewDesc; }
  TDelDX11TextureCore* Texture() { return this; }

 private:
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> fRenderTargetView;
  D3D11_RENDER_TARGET_VIEW_DESC fRTViewDesc{};
};
