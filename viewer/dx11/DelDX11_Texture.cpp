/*
 * Wraps one Direct3D 11 2D texture and its shader-resource view per object, loads pictures into it
 * from memory, DDS data, bitmaps, images, files, streams and program resources, reads its pixels
 * back, and builds render targets. Every loader ends in LoadFromDIB32 or LoadFromDDS, and both go
 * through CreateFromLevels, which creates texture and view, sets fLoaded, and calls Unload on any
 * failure. Every capture ends in ReadBack, which copies the top level into a staging texture and
 * maps it. fUpdatable is set only by UpdateFromDIB32 and cleared by Unload, so in-place writes
 * reach only a dynamic texture this object made itself and shares with no other.
 */
#include "DelDX11_Texture.h"

#include "DelDX11_DDS.h"
#include "DelDX11_Resource.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

// Every read-back and upload here assumes four bytes a texel, whatever format the held texture
// has.
constexpr UINT kBytesPerTexel = 4;

// The description of a single-level shader-resource texture of 8-bit BGRA texels.
D3D11_TEXTURE2D_DESC PixelTextureDesc(int W, int H, DXGI_FORMAT Format) {
  // Zero-initialising leaves CPUAccessFlags and MiscFlags at 0 and the sample quality at 0;
  // callers change Usage, MipLevels, ArraySize or flags afterwards.
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(W);
  desc.Height = static_cast<UINT>(H);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = Format;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  return desc;
}

bool SameShape(const D3D11_TEXTURE2D_DESC& A, const D3D11_TEXTURE2D_DESC& B) {
  // Usage, ArraySize, sample count and bind flags are not compared, so callers check those
  // separately where they matter.
  return A.Width == B.Width && A.Height == B.Height && A.MipLevels == B.MipLevels && A.Format == B.Format;
}

}  // namespace

// ---------------------------------------------------------------------------- TDelDX11TextureCore

TDelDX11TextureCore::TDelDX11TextureCore(ID3D11DeviceContext* DeviceContext) : fDeviceContext(DeviceContext) {
  if (fDeviceContext)
    fDeviceContext->GetDevice(&fDevice);
  // Starts the object in the same cleared state that every failure path returns it to.
  Unload();
}

void TDelDX11TextureCore::Unload() {
  fLoaded = false;
  fUpdatable = false;
  fResourceView.Reset();
  fTexture2D.Reset();
  fTexDesc = {};
  fRscViewDesc = {};
}

bool TDelDX11TextureCore::IsEmpty() const {
  // Needs all of fLoaded, a nonzero size, a device and a context; a default-constructed or
  // unloaded object is always empty.
  return !fLoaded || fTexDesc.Width == 0 || fTexDesc.Height == 0 || !fDevice || !fDeviceContext;
}

bool TDelDX11TextureCore::Assign(const TDelDX11TextureCore* Src) {
  if (!Src)
    return false;
  // Unload clears fUpdatable, and it is never copied from Src, so UpdateFromDIB32 on the copy
  // makes its own texture instead of writing into the shared one.
  Unload();
  fDevice = Src->fDevice;
  fDeviceContext = Src->fDeviceContext;
  // ComPtr copies add a reference, so both objects hold the same texture and view until either one
  // unloads or replaces it.
  fTexture2D = Src->fTexture2D;
  fResourceView = Src->fResourceView;
  fTexDesc = Src->fTexDesc;
  fRscViewDesc = Src->fRscViewDesc;
  // A render target is never marked loaded; a working one counts as loaded in its copy.
  fLoaded = Src->fLoaded || !Src->IsEmpty();
  TimeStamp = Src->TimeStamp;
  FrameNumber = Src->FrameNumber;
  Field = Src->Field;
  return true;
}

bool TDelDX11TextureCore::CreateResourceView(bool AllLevels, bool IsCube) {
  D3D11_SHADER_RESOURCE_VIEW_DESC view{};
  // MostDetailedMip stays 0 from the zero-initialisation, so the view starts at the top level.
  view.Format = fTexDesc.Format;
  if (IsCube) {
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
    view.TextureCube.MipLevels = AllLevels ? fTexDesc.MipLevels : 1;
  } else {
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MipLevels = AllLevels ? fTexDesc.MipLevels : 1;
  }
  // On failure fRscViewDesc keeps its old value; callers then call Unload, which clears it.
  if (!fTexture2D || FAILED(fDevice->CreateShaderResourceView(fTexture2D.Get(), &view, &fResourceView)))
    return false;
  fRscViewDesc = view;
  return true;
}

bool TDelDX11TextureCore::Assign(ID3D11Texture2D* Src) {
  if (!Src || !fDevice || !fDeviceContext)
    return false;
  D3D11_TEXTURE2D_DESC desc{};
  Src->GetDesc(&desc);
  // A dynamic texture takes no copies: the copy of one (or into one) is a plain texture.
  if (desc.Usage == D3D11_USAGE_DYNAMIC) {
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.CPUAccessFlags = 0;
  }
  // The held texture is kept only when a held texture exists, the shape matches, and the held
  // texture is not dynamic, so a dynamic one from UpdateFromDIB32 is always replaced and
  // fUpdatable drops to false with it.
  if (!fTexture2D || !SameShape(desc, fTexDesc) || fTexDesc.Usage == D3D11_USAGE_DYNAMIC) {
    fUpdatable = false;
    fResourceView.Reset();
    fTexture2D.Reset();
    fTexDesc = desc;
    // A failed create or view leaves the object unloaded, not holding a half-made texture.
    if (FAILED(fDevice->CreateTexture2D(&desc, nullptr, &fTexture2D)) || !CreateResourceView(false, false)) {
      Unload();
      return false;
    }
  }
  // CopyResource needs matching size, mip count and format, which the shape check above guarantees
  // for a reused texture.
  fDeviceContext->CopyResource(fTexture2D.Get(), Src);
  fLoaded = fTexture2D != nullptr;
  return true;
}

bool TDelDX11TextureCore::CreateCustomTexture(const D3D11_TEXTURE2D_DESC& Desc) {
  // The previous texture and view are released even when no device exists, so a false return
  // always leaves this object without a texture.
  fResourceView.Reset();
  fTexture2D.Reset();
  if (!fDevice)
    return false;
  fTexDesc = Desc;
  if (FAILED(fDevice->CreateTexture2D(&Desc, nullptr, &fTexture2D)) || !CreateResourceView(false, false)) {
    Unload();
    return false;
  }
  fLoaded = true;
  return true;
}

bool TDelDX11TextureCore::Capture(void* pDst, std::uint64_t Size, bool VFlip) const {
  return !IsEmpty() && ReadBack(pDst, Size, nullptr, VFlip);
}

bool TDelDX11TextureCore::Capture(void* pDst, std::uint64_t Size, const TRect& SrcArea, bool VFlip) const {
  return !IsEmpty() && ReadBack(pDst, Size, &SrcArea, VFlip);
}

bool TDelDX11TextureCore::Capture(TBitmap* Bitmap, bool VFlip) const { return CaptureBitmap(Bitmap, nullptr, VFlip); }

bool TDelDX11TextureCore::Capture(TBitmap* Bitmap, const TRect& SrcArea, bool VFlip) const {
  return CaptureBitmap(Bitmap, &SrcArea, VFlip);
}

bool TDelDX11TextureCore::CaptureBitmap(TBitmap* Bitmap, const TRect* Area, bool VFlip) const {
  if (IsEmpty() || !Bitmap || !fTexture2D || fTexDesc.Width == 0 || fTexDesc.Height == 0)
    return false;
  // An area with zero or negative width or height sizes the bitmap to the whole texture, but it is
  // still passed on to ReadBack as given.
  const bool sized = Area && Area->Right > Area->Left && Area->Bottom > Area->Top;
  const int w = sized ? Area->Right - Area->Left : int(fTexDesc.Width);
  const int h = sized ? Area->Bottom - Area->Top : int(fTexDesc.Height);
  // The canvas stays locked while the format and size change and while the pixels are written.
  std::lock_guard canvas(Bitmap->CanvasLock());
  if (!Bitmap->SetPixelFormat(TPixelFormat::pf32bit) || !Bitmap->SetSize(w, h))
    return false;
  // Our bitmaps are top-down: reading the rows reversed keeps the picture the same way up as in a
  // bottom-up bitmap read from its lowest address.
  if (!ReadBack(Bitmap->ScanLine(0), std::uint64_t(w) * 4 * h, Area, !VFlip))
    return false;
  Bitmap->Modified();
  return true;
}

bool TDelDX11TextureCore::Capture(TVelImage* Image, bool VFlip) const { return CaptureImage(Image, nullptr, VFlip); }

bool TDelDX11TextureCore::Capture(TVelImage* Image, const TRect& SrcArea, bool VFlip) const {
  return CaptureImage(Image, &SrcArea, VFlip);
}

bool TDelDX11TextureCore::Capture(const std::u16string& FileName, bool VFlip) const {
  return CaptureFile(FileName, nullptr, VFlip);
}

bool TDelDX11TextureCore::Capture(const std::u16string& FileName, const TRect& SrcArea, bool VFlip) const {
  return CaptureFile(FileName, &SrcArea, VFlip);
}

bool TDelDX11TextureCore::CaptureImage(TVelImage* Image, const TRect* Area, bool VFlip) const {
  if (IsEmpty() || !Image)
    return false;
  const int w = Area ? Area->Right - Area->Left : int(fTexDesc.Width);
  const int h = Area ? Area->Bottom - Area->Top : int(fTexDesc.Height);
  if (!Image->SetSizeAndClear(w, h, false))
    return false;
  // PDIB32 is expected to hold w x 4 x h bytes after SetSizeAndClear; the rows are written packed,
  // with no padding.
  if (!ReadBack(Image->PDIB32(), std::uint64_t(w) * 4 * h, Area, VFlip))
    return false;
  Image->SetLoaded(true);
  return true;
}

bool TDelDX11TextureCore::CaptureFile(const std::u16string& FileName, const TRect* Area, bool VFlip) const {
  TVelImage image(false);
  // The file is written only when the capture succeeded; the image's format follows the path's
  // extension.
  return CaptureImage(&image, Area, VFlip) && image.SaveToFile(std::filesystem::path(FileName));
}

bool TDelDX11TextureCore::ReadBack(void* pDst, std::uint64_t Size, const TRect* Area, bool VFlip) const {
  if (!fTexture2D || !fDeviceContext || !fDevice || !pDst)
    return false;
  const std::uint64_t width = fTexDesc.Width, height = fTexDesc.Height;
  // An area equal to the full rectangle takes the whole path, so its stride comes from Size and
  // not from the area's width.
  const bool whole = !Area || *Area == TRect{0, 0, std::int32_t(width), std::int32_t(height)};
  // Check the destination before touching the GPU.
  std::uint64_t stride = 0, rowBytes = 0, rows = height, left = 0, top = 0;
  if (whole) {
    if (height == 0 || Size < width * kBytesPerTexel * height)
      return false;
    // Any extra size widens the stride: a 100 x 50 texture needs 100 x 4 x 50 = 20000 bytes; Size
    // 20000 gives stride 400, and Size 25000 gives stride 500 with 100 spare bytes a row.
    stride = Size / height;
  } else {
    const TRect& a = *Area;
    // The area must lie fully inside the texture; a negative corner or an empty or inverted area
    // is refused before any GPU work.
    if (a.Left < 0 || a.Top < 0 || a.Right <= a.Left || a.Bottom <= a.Top || std::uint64_t(a.Right) > width ||
        std::uint64_t(a.Bottom) > height)
      return false;
    left = std::uint64_t(a.Left);
    top = std::uint64_t(a.Top);
    rows = std::uint64_t(a.Bottom - a.Top);
    // For example, area {10, 20, 110, 70} gives left 10, top 20, 50 rows of 100 x 4 = 400 bytes
    // each, so Size must be at least 20000.
    rowBytes = std::uint64_t(a.Right - a.Left) * kBytesPerTexel;
    stride = rowBytes;
    if (Size < rowBytes * rows)
      return false;
  }

  // The top level of the first slice is copied into a one-level staging texture, so textures with
  // mip levels or faces read back too (a multisampled one cannot be staged and fails here).
  D3D11_TEXTURE2D_DESC desc = fTexDesc;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  // WRITE access is requested along with READ because the map below uses D3D11_MAP_READ_WRITE.
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
  desc.MiscFlags = 0;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;
  // A new staging texture is made on every call and released by the ComPtr on each return path,
  // including a failed map.
  if (FAILED(fDevice->CreateTexture2D(&desc, nullptr, &staging)))
    return false;
  // Subresource 0 is the top mip of the first array slice; the copy is queued on the immediate
  // context, and the map waits until it completes.
  fDeviceContext->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, fTexture2D.Get(), 0, nullptr);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(fDeviceContext->Map(staging.Get(), 0, D3D11_MAP_READ_WRITE, 0, &mapped)) || !mapped.pData)
    return false;
  const std::uint64_t pitch = mapped.RowPitch;
  const auto* src = static_cast<const std::uint8_t*>(mapped.pData);
  auto* dst = static_cast<std::uint8_t*>(pDst);
  if (whole) {
    // Each row takes what both the mapped row and the destination row hold.
    if (!VFlip && stride == pitch) {
      // This single copy is used only when the mapped rows and the destination rows have the same
      // spacing and no flip is asked for.
      std::memcpy(dst, src, pitch * height);
    } else {
      // Each row copies the smaller of the two pitches. With width 100 (400 bytes) and a driver
      // pitch of 512, stride 400 copies 400 bytes, while stride 600 copies 512 bytes, padding
      // included.
      const std::uint64_t copy = std::min(pitch, stride);
      for (std::uint64_t i = 0; i < height; ++i)
        std::memcpy(dst + (VFlip ? height - 1 - i : i) * stride, src + i * pitch, copy);
    }
  } else {
    // Each row copies the smaller of the mapped pitch and the area's row bytes.
    const std::uint64_t copy = std::min(pitch, rowBytes);
    for (std::uint64_t i = 0; i < rows; ++i)
      std::memcpy(dst + (VFlip ? rows - 1 - i : i) * stride, src + (top + i) * pitch + left * kBytesPerTexel, copy);
  }
  // Unmap runs only after a successful map, which is the only way this point is reached.
  fDeviceContext->Unmap(staging.Get(), 0);
  return true;
}

// -------------------------------------------------------------------------------- TDelDX11Texture

bool TDelDX11Texture::Assign(const TDelDX11Texture* Src) {
  // The texture is shared first; the file name is copied only when that succeeds.
  if (!TDelDX11TextureCore::Assign(Src))
    return false;
  fFileName = Src->fFileName;
  return true;
}

bool TDelDX11Texture::CreateFromLevels(const D3D11_TEXTURE2D_DESC& Desc, const D3D11_SUBRESOURCE_DATA* Levels,
                                       bool IsCube) {
  // fTexDesc is set before the create because CreateResourceView reads its format and mip count
  // from it.
  fTexDesc = Desc;
  // Levels may be null, as for the dynamic texture in UpdateFromDIB32; otherwise it needs one
  // entry per subresource. With IsCube the view is a cube view; in every case the view covers all
  // levels.
  if (!fDevice || FAILED(fDevice->CreateTexture2D(&Desc, Levels, &fTexture2D)) || !CreateResourceView(true, IsCube)) {
    Unload();
    return false;
  }
  fLoaded = true;
  return true;
}

bool TDelDX11Texture::LoadFromDIB32(const void* pDIB32, int W, int H, std::uint8_t MipLv, int LinePitch,
                                    bool FlipY, bool UseAlpha) {
  if (!pDIB32 || W <= 0 || H <= 0)
    return false;
  const std::size_t row = std::size_t(W) * kBytesPerTexel;
  // For example, W = 100 gives row 400, so LinePitch 0 means rows 400 bytes apart and LinePitch
  // 300 is refused.
  const std::size_t pitch = LinePitch <= 0 ? row : std::size_t(LinePitch);
  if (pitch < row)
    return false;  // rows would overlap: the upload would read past the caller's data
  // Unloading comes after the argument checks, so a call rejected for bad arguments keeps the old
  // texture.
  Unload();
  D3D11_TEXTURE2D_DESC desc = PixelTextureDesc(W, H, UseAlpha ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_B8G8R8X8_UNORM);
  // 0 and 1 both ask for the picture alone; more levels than the full chain has are not made.
  const int levels = std::clamp(int(MipLv), 1, FullMipCount(W, H));
  if (levels == 1 && !FlipY) {
    // In this case the caller's memory is uploaded directly with the caller's pitch, and no packed
    // copy is made.
    const D3D11_SUBRESOURCE_DATA level{pDIB32, static_cast<UINT>(pitch), static_cast<UINT>(pitch * std::size_t(H))};
    return CreateFromLevels(desc, &level, false);
  }
  // The rows packed (and flipped when asked), then each smaller level halved from the one above.
  std::vector<TDDSLevel> chain(1);
  chain[0].Width = W;
  chain[0].Height = H;
  // The packed level has rows exactly W x 4 bytes apart, which is the pitch given for every level
  // below.
  chain[0].Texels.resize(row * std::size_t(H));
  const auto* src = static_cast<const std::uint8_t*>(pDIB32);
  // The last source row is only guaranteed to hold W pixels.
  for (std::size_t y = 0; y < std::size_t(H); ++y)
    std::memcpy(chain[0].Texels.data() + y * row, src + (FlipY ? std::size_t(H) - 1 - y : y) * pitch, row);
  while (int(chain.size()) < levels)
    chain.push_back(HalveMipLevel(chain.back()));
  // The subresource list is built only after the chain is complete, so the texel pointers it takes
  // stay valid until CreateFromLevels uploads them.
  std::vector<D3D11_SUBRESOURCE_DATA> data;
  for (const TDDSLevel& level : chain)
    data.push_back({level.Texels.data(), static_cast<UINT>(level.Width * kBytesPerTexel),
                    static_cast<UINT>(level.Texels.size())});
  desc.MipLevels = static_cast<UINT>(levels);
  return CreateFromLevels(desc, data.data(), false);
}

bool TDelDX11Texture::UpdateFromDIB32(const void* pDIB32, int W, int H, int LinePitch, bool UseAlpha) {
  if (!pDIB32 || W <= 0 || H <= 0)
    return false;
  const std::size_t row = std::size_t(W) * kBytesPerTexel;
  const std::size_t pitch = LinePitch <= 0 ? row : std::size_t(LinePitch);
  if (pitch < row || pitch > UINT_MAX)
    return false;
  // A dynamic texture written through a discarding map: the driver hands out fresh memory instead
  // of waiting until the draws that read the last picture are done (under Wine an in-place update
  // waits for the whole command stream).
  D3D11_TEXTURE2D_DESC desc =
      PixelTextureDesc(W, H, UseAlpha ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_B8G8R8X8_UNORM);
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  // The held texture is reused only when this method made it (fUpdatable), a texture exists, and
  // the size and format still match; a W, H or UseAlpha change makes a fresh one.
  if (!(fUpdatable && fTexture2D && fDeviceContext && SameShape(fTexDesc, desc))) {
    Unload();
    if (!CreateFromLevels(desc, nullptr, false))
      return false;
    fUpdatable = true;
  }
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // On a failed map the texture is kept, fUpdatable included, and its contents are undefined for
  // the discarded frame.
  if (FAILED(fDeviceContext->Map(fTexture2D.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)))
    return false;
  const auto* src = static_cast<const std::uint8_t*>(pDIB32);
  auto* dst = static_cast<std::uint8_t*>(mapped.pData);
  if (mapped.RowPitch == pitch)
    std::memcpy(dst, src, pitch * std::size_t(H - 1) + row);
  else
    for (std::size_t y = 0; y < std::size_t(H); ++y)
      std::memcpy(dst + y * mapped.RowPitch, src + y * pitch, row);
  fDeviceContext->Unmap(fTexture2D.Get(), 0);
  return true;
}

bool TDelDX11Texture::LoadFromDIB24(const void* pDIB24, int W, int H, std::uint8_t MipLv, int LinePitch, bool FlipY) {
  if (!pDIB24 || W <= 0 || H <= 0)
    return false;
  const std::size_t row = std::size_t(W) * 3;
  const std::size_t pitch = LinePitch <= 0 ? row : std::size_t(LinePitch);
  if (pitch < row)
    return false;
  // Widened to four bytes a pixel (the fourth unused: the texture ignores alpha).
  std::vector<std::uint8_t> wide(std::size_t(W) * kBytesPerTexel * std::size_t(H));
  const auto* src = static_cast<const std::uint8_t*>(pDIB24);
  for (std::size_t y = 0; y < std::size_t(H); ++y)
    for (std::size_t x = 0; x < std::size_t(W); ++x)
      std::memcpy(&wide[(y * std::size_t(W) + x) * kBytesPerTexel], src + y * pitch + x * 3, 3);
  // The widened buffer is packed, so its pitch is passed as 0; UseAlpha false gives a B8G8R8X8
  // texture.
  return LoadFromDIB32(wide.data(), W, H, MipLv, 0, FlipY, false);
}

bool TDelDX11Texture::LoadFromDDS(const void* pDDS, int Size, bool IsCube) {
  if (!pDDS || Size <= 0)
    return false;
  // The texture is released before decoding, so data that fails to decode leaves the object
  // unloaded.
  Unload();
  TDDSImage image;
  if (!DecodeDDS(pDDS, std::size_t(Size), image))
    return false;
  CompleteMipChain(image);
  // Without IsCube only face 0 is uploaded, whatever number of faces the file holds; with IsCube
  // anything other than six faces is refused.
  const int faces = IsCube ? image.Faces : 1;
  if (IsCube && faces != 6)
    return false;
  D3D11_TEXTURE2D_DESC desc = PixelTextureDesc(image.Width, image.Height, DXGI_FORMAT_B8G8R8A8_UNORM);
  desc.MipLevels = static_cast<UINT>(image.Levels);
  desc.ArraySize = static_cast<UINT>(faces);
  desc.MiscFlags = IsCube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
  std::vector<D3D11_SUBRESOURCE_DATA> levels;
  // Face-major, then mip order, matching the Direct3D 11 subresource index mip + face x MipLevels.
  for (int face = 0; face < faces; ++face)
    for (int mip = 0; mip < image.Levels; ++mip) {
      const TDDSLevel& level = image.Level(face, mip);
      levels.push_back({level.Texels.data(), static_cast<UINT>(level.Width * kBytesPerTexel),
                        static_cast<UINT>(level.Texels.size())});
    }
  return CreateFromLevels(desc, levels.data(), IsCube);
}

bool TDelDX11Texture::LoadFromBitmap(const TBitmap* Bitmap, std::uint8_t MipLv, bool FlipY) {
  if (!Bitmap || Bitmap->Empty() || Bitmap->Height() <= 0)
    return false;
  const TBitmap* source = Bitmap;
  TBitmap converted;
  // A non-32-bit bitmap is converted in a local copy, so the caller's bitmap is left unchanged.
  if (Bitmap->PixelFormat() != TPixelFormat::pf32bit) {
    converted.Assign(*Bitmap);
    if (!converted.SetPixelFormat(TPixelFormat::pf32bit))
      return false;
    source = &converted;
  }
  // Our bitmaps are top-down: the flag is turned round so the texture comes out as it would from a
  // bottom-up bitmap read from its lowest address.
  return LoadFromDIB32(source->ScanLine(0), source->Width(), source->Height(), MipLv, 0, !FlipY, true);
}

bool TDelDX11Texture::LoadFromVelImg(const TVelImage* VelImg, std::uint8_t MipLv, bool FlipY, bool IsCube) {
  if (!VelImg || !VelImg->Loaded() || !VelImg->PDIB32() || VelImg->DataSize() <= 0)
    return false;
  if (VelImg->IsDDS())
    return LoadFromDDS(VelImg->PDIB32(), VelImg->DataSize(), IsCube);
  // Rows are taken as packed W x 4 bytes, which is what the 0 pitch means.
  return LoadFromDIB32(VelImg->PDIB32(), VelImg->Width(), VelImg->Height(), MipLv, 0, FlipY, true);
}

bool TDelDX11Texture::LoadFromFile(const std::u16string& FileName, std::uint8_t MipLv, bool FlipY, bool IsCube) {
  if (FileName.empty() || !FileExists(FileName))
    return false;
  TVelImage image(true);
  if (!image.Load(std::filesystem::path(FileName)) || !LoadFromVelImg(&image, MipLv, FlipY, IsCube))
    return false;
  // The name is stored only after a successful load; on failure the old name stays even though the
  // texture may already have been unloaded.
  fFileName = FileName;
  return true;
}

bool TDelDX11Texture::LoadFromStream(TStream* Stream, int Size, std::uint8_t MipLv, bool FlipY, bool IsCube) {
  // Checked before any read, so a short stream leaves both its position and the texture as they
  // were.
  if (!Stream || Size <= 0 || Size > Stream->Remaining())
    return false;
  TVelImage image(true);
  return image.Load(Stream, Size) && LoadFromVelImg(&image, MipLv, FlipY, IsCube);
}

bool TDelDX11Texture::LoadFromResource(const std::u16string& RscName, std::uint8_t MipLv, bool FlipY, bool IsCube) {
  std::string bytes;
  if (!ReadProgramResource(RscName, bytes))
    return false;
  TMemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  // The whole resource is one image file, so its size is the stream's full size.
  return LoadFromStream(&stream, static_cast<int>(stream.Size()), MipLv, FlipY, IsCube);
}

bool TDelDX11Texture::Resize(const TPoint& Value) {
  // A size of (0 or less, 0 or less) returns before unloading; one nonpositive side unloads and
  // then fails, so Resize({0, 10}) leaves the object empty.
  if (Value.X <= 0 && Value.Y <= 0)
    return false;
  Unload();
  if (Value.X <= 0 || Value.Y <= 0)
    return false;
  const std::vector<std::uint8_t> blank(std::size_t(Value.X) * kBytesPerTexel * std::size_t(Value.Y));
  // The zeroed buffer with alpha kept gives transparent black; MipLv 0 means a single level.
  return LoadFromDIB32(blank.data(), Value.X, Value.Y, 0, 0, false, true);
}

// -------------------------------------------------------------------------- TDelDX11RenderTarget

TDelDX11RenderTarget::TDelDX11RenderTarget(ID3D11DeviceContext* DeviceContext, int W, int H, bool /*UseMips*/,
                                           bool UseMSAA)
    : TDelDX11TextureCore(DeviceContext) {
  if (!fDevice || W <= 0 || H <= 0)
    return;
  fTexDesc = PixelTextureDesc(W, H, DXGI_FORMAT_B8G8R8A8_UNORM);
  // Four samples per pixel with UseMSAA; the 2D-MS view dimensions below match it.
  fTexDesc.SampleDesc.Count = UseMSAA ? 4 : 1;
  fTexDesc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  fRTViewDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  fRTViewDesc.ViewDimension = UseMSAA ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
  D3D11_SHADER_RESOURCE_VIEW_DESC view{};
  view.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  view.ViewDimension = UseMSAA ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
  // For a 2D-MS view this union member is not read.
  view.Texture2D.MipLevels = 1;
  if (FAILED(fDevice->CreateTexture2D(&fTexDesc, nullptr, &fTexture2D)) ||
      FAILED(fDevice->CreateRenderTargetView(fTexture2D.Get(), &fRTViewDesc, &fRenderTargetView)) ||
      FAILED(fDevice->CreateShaderResourceView(fTexture2D.Get(), &view, &fResourceView))) {
    fRenderTargetView.Reset();
    fRTViewDesc = {};
    // fLoaded is never set here; IsEmpty's override is what makes a working target non-empty.
    Unload();
    return;
  }
  fRscViewDesc = view;
}

// A target with a view never counts as empty, even though fLoaded stays false; without one, the
// core rules decide.
bool TDelDX11RenderTarget::IsEmpty() const { return !fRenderTargetView && TDelDX11TextureCore::IsEmpty(); }

bool TDelDX11RenderTarget::Clear(std::uint32_t ClearColor) { return Clear(TColorRGBA::Create(ClearColor)); }

bool TDelDX11RenderTarget::Clear(const TColorRGBA& ClearColor) {
  // Fails on a target that was refused at construction, because it has no view.
  if (!fDeviceContext || !fRenderTargetView)
    return false;
  fDeviceContext->ClearRenderTargetView(fRenderTargetView.Get(), ClearColor.ColorArray);
  return true;
}
