/*
 * Decodes an animated GIF through WIC and composes its frames onto a bitmap. TGIFImage first reads
 * the file and measures its frames with ReadLayout. Decode then cuts the bytes down to those
 * frames, opens them with a WIC decoder, and stores each frame's place, disposal and transparency
 * in Infos, index for index with the frame decoders in Frames. TGIFRenderer keeps the current
 * frame, the frame last drawn and the area that frame covered. Each Draw decodes one frame's
 * pixels, applies the previous frame's disposal, saves what lies underneath when the new frame
 * restores it later, and then paints the opaque pixels.
 */
#include "GIFFrames.h"

#include "Graphics.h"
#include "VelImage.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <filesystem>

namespace {

using Microsoft::WRL::ComPtr;

// The largest frame whose own pixels are read (256 MB at 32 bits; a GIF says up to 65535 x 65535).
constexpr std::int64_t kMaxFramePixels = 8192LL * 8192LL;

// These are the values of the graphic control extension's disposal field; ReadFrameInfo maps any
// value above 3 to dsNone.
enum TDisposal { dsNone = 0, dsKeep = 1, dsBackground = 2, dsPrevious = 3 };

// COM for the calling thread while in scope (whatever apartment it already has).
struct TComScope {
  // Hr records whether this scope's initialisation succeeded, and only then is it balanced by
  // CoUninitialize; a thread already in another apartment gets a failure here and keeps its
  // apartment.
  HRESULT Hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~TComScope() {
    if (SUCCEEDED(Hr))
      CoUninitialize();
  }
};

// One unsigned number of a metadata query, or Default when it is missing or not a number.
unsigned QueryNumber(IWICMetadataQueryReader* Reader, const wchar_t* Name, unsigned Default) {
  if (!Reader)
    return Default;
  // The variant is cleared on every path, so a value that is found but is not a number still
  // releases what it holds.
  PROPVARIANT v;
  PropVariantInit(&v);
  unsigned result = Default;
  if (SUCCEEDED(Reader->GetMetadataByName(Name, &v))) {
    switch (v.vt) {
      case VT_UI1: result = v.bVal; break;
      case VT_UI2: result = v.uiVal; break;
      case VT_UI4: result = v.ulVal; break;
      case VT_BOOL: result = v.boolVal ? 1 : 0; break;
      default: break;
    }
  }
  PropVariantClear(&v);
  return result;
}

// One frame's description, stored by Decode in Infos at the same index as its decoder in Frames.
struct TFrameInfo {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  TDisposal Disposal = dsNone;
  bool HasTransparency = false;
  unsigned TransparentIndex = 0;
  bool HasColours = true;  // a colour table of its own or the file's
};

TFrameInfo ReadFrameInfo(IWICBitmapFrameDecode* Frame, bool GlobalColours) {
  TFrameInfo info;
  UINT w = 0, h = 0;
  Frame->GetSize(&w, &h);
  // Sizes are capped at 65535, the most a GIF field holds, so the int fields and the products
  // built from them stay in range.
  info.Width = int(std::min<UINT>(w, 65535));
  info.Height = int(std::min<UINT>(h, 65535));
  ComPtr<IWICMetadataQueryReader> q;
  Frame->GetMetadataQueryReader(&q);
  info.Left = int(QueryNumber(q.Get(), L"/imgdesc/Left", 0));
  info.Top = int(QueryNumber(q.Get(), L"/imgdesc/Top", 0));
  const unsigned disposal = QueryNumber(q.Get(), L"/grctlext/Disposal", 0);
  // A disposal value from 4 to 7 is treated as dsNone.
  info.Disposal = disposal <= dsPrevious ? TDisposal(disposal) : dsNone;
  info.HasTransparency = QueryNumber(q.Get(), L"/grctlext/TransparencyFlag", 0) != 0;
  info.TransparentIndex = QueryNumber(q.Get(), L"/grctlext/TransparentColorIndex", 0);
  // With a global table every frame has colours; without one, only a frame that has its own table
  // does.
  info.HasColours = GlobalColours || QueryNumber(q.Get(), L"/imgdesc/LocalColorTableFlag", 0) != 0;
  return info;
}

// The frame's own pixels as 0xAARRGGBB, alpha 0 where it is transparent, 255 elsewhere.
bool ReadFramePixels(IWICImagingFactory* Factory, IWICBitmapFrameDecode* Frame, const TFrameInfo& Info,
                     std::vector<std::uint32_t>& Pixels) {
  // An 8192 x 8192 frame passes; any larger area returns false before its memory is taken.
  const UINT w = UINT(Info.Width), h = UINT(Info.Height);
  if (std::int64_t(w) * h > kMaxFramePixels)
    return false;
  // Pixels start at 0, fully transparent, so any pixel left unwritten paints nothing when it is
  // drawn.
  Pixels.assign(std::size_t(w) * h, 0);
  WICPixelFormatGUID format{};
  Frame->GetPixelFormat(&format);
  // Indexes without any colour table cannot be read (and some decoders fall over asking).
  if (!Info.HasColours)
    return false;
  // Indexed frames are expanded here against the frame's own palette, and an index counts as
  // transparent only when it equals TransparentIndex.
  if (format == GUID_WICPixelFormat8bppIndexed) {
    ComPtr<IWICPalette> palette;
    WICColor colours[256] = {};
    UINT count = 0;
    // The stride passed to CopyPixels is w bytes, one index per pixel.
    std::vector<BYTE> indices(std::size_t(w) * h);
    if (FAILED(Factory->CreatePalette(&palette)) || FAILED(Frame->CopyPalette(palette.Get())) ||
        FAILED(palette->GetColors(256, colours, &count)) ||
        FAILED(Frame->CopyPixels(nullptr, w, UINT(indices.size()), indices.data())))
      return false;
    for (std::size_t i = 0; i < indices.size(); ++i) {
      const unsigned index = indices[i];
      // An index beyond the palette, or the transparent one, paints nothing.
      if (index >= count || (Info.HasTransparency && index == Info.TransparentIndex))
        continue;
      // The palette's alpha byte is replaced by 255: colour 0x00112233 becomes 0xFF112233.
      Pixels[i] = 0xFF000000u | (colours[index] & 0x00FFFFFFu);
    }
    return true;
  }
  // Any other layout: WIC's own conversion, its alpha read as transparent or not.
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(Factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(Frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)) ||
      FAILED(converter->CopyPixels(nullptr, w * 4, UINT(Pixels.size() * 4), reinterpret_cast<BYTE*>(Pixels.data()))))
    return false;
  // Alpha is cut at 128: 0x80ABCDEF becomes 0xFFABCDEF and 0x7FABCDEF becomes 0, so each pixel is
  // either opaque or the zero that Draw skips.
  for (std::uint32_t& p : Pixels)
    p = (p >> 24) >= 128 ? (p | 0xFF000000u) : 0;
  return true;
}

}  // namespace

// ------------------------------------------------------------------------------------- the image

struct TGIFImage::TData {
  TComScope Com;  // first in, last out: the WIC objects below go before COM does
  std::vector<std::uint8_t> File;  // once decoded, only up to the end of the layout's frames
  TGIFLayout Layout;
  ComPtr<IWICImagingFactory> Factory;
  ComPtr<IWICStream> Stream;
  ComPtr<IWICBitmapDecoder> Decoder;
  std::vector<ComPtr<IWICBitmapFrameDecode>> Frames;
  std::vector<TFrameInfo> Infos;
  int Width = 0, Height = 0;
  std::uint32_t Background = 0;
};

TGIFImage::TGIFImage() : fData(std::make_unique<TData>()) {}
TGIFImage::~TGIFImage() = default;

int TGIFImage::Width() const { return fData->Width; }
int TGIFImage::Height() const { return fData->Height; }
int TGIFImage::FrameCount() const { return int(fData->Frames.size()); }
const TGIFLayout& TGIFImage::Layout() const { return fData->Layout; }

// An index out of range counts as empty, and so does a frame of zero width or height.
bool TGIFImage::FrameEmpty(int Index) const {
  return Index < 0 || Index >= FrameCount() || fData->Infos[std::size_t(Index)].Width < 1 ||
         fData->Infos[std::size_t(Index)].Height < 1;
}

bool TGIFImage::IsTransparent() const {
  return std::any_of(fData->Infos.begin(), fData->Infos.end(), [](const TFrameInfo& I) { return I.HasTransparency; });
}

std::uint32_t TGIFImage::BackgroundColor() const { return fData->Background; }

// A layout that is not complete counts as a failure, although the frames measured before the fault
// stay in Layout.
bool TGIFImage::ReadLayout(const std::u16string& FileName) {
  TData& d = *fData;
  return ReadFileBytes(std::filesystem::path(FileName), d.File) &&
         ReadGIFLayout(d.File.data(), d.File.size(), d.Layout) && d.Layout.Complete;
}

std::uint64_t TGIFImage::FrameBytes(int W, int H) const {
  // Negative sizes count as 0; a 100 x 100 picture with frames of 50 x 50 and 200 x 100 gives 4 x
  // (10000 + 20000) = 120000 bytes.
  const std::uint64_t picture = std::uint64_t(std::max(W, 0)) * std::uint64_t(std::max(H, 0));
  std::uint64_t bytes = 0;
  for (const TGIFFrameExtent& f : fData->Layout.Frames)
    bytes += std::max(picture, std::uint64_t(f.Width) * std::uint64_t(f.Height)) * 4;
  return bytes;
}

bool TGIFImage::Decode() {
  TData& d = *fData;
  // With no measured frames nothing is handed to WIC, and the image keeps zero frames.
  if (d.Layout.Frames.empty())
    return true;
  // WIC reads every frame it finds when it opens a file: it sees no byte beyond the frames measured.
  d.File = GIFPrefix(d.File.data(), d.Layout, d.Layout.Frames.size());
  GUID container{};
  // InitializeFromMemory takes a DWORD size, which sets the 4 GB limit, and it reads d.File's
  // buffer in place, so File must not change while the decoder lives.
  if (d.File.size() > 0xFFFFFFFFu ||
      FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&d.Factory))) ||
      FAILED(d.Factory->CreateStream(&d.Stream)) ||
      FAILED(d.Stream->InitializeFromMemory(d.File.data(), DWORD(d.File.size()))) ||
      FAILED(d.Factory->CreateDecoderFromStream(d.Stream.Get(), nullptr, WICDecodeMetadataCacheOnLoad, &d.Decoder)) ||
      FAILED(d.Decoder->GetContainerFormat(&container)) || container != GUID_ContainerFormatGif)
    return false;
  UINT count = 0;
  if (FAILED(d.Decoder->GetFrameCount(&count)))
    return false;
  // The logical screen and its background; without a screen size, the first frame's extent.
  ComPtr<IWICMetadataQueryReader> global;
  d.Decoder->GetMetadataQueryReader(&global);
  d.Width = int(QueryNumber(global.Get(), L"/logscrdesc/Width", 0));
  d.Height = int(QueryNumber(global.Get(), L"/logscrdesc/Height", 0));
  ComPtr<IWICPalette> palette;
  WICColor colours[256] = {};
  UINT colourCount = 0;
  const unsigned background = QueryNumber(global.Get(), L"/logscrdesc/BackgroundColorIndex", 0);
  // Background stays 0 when there is no global palette or when its index lies beyond it.
  if (SUCCEEDED(d.Factory->CreatePalette(&palette)) && SUCCEEDED(d.Decoder->CopyPalette(palette.Get())) &&
      SUCCEEDED(palette->GetColors(256, colours, &colourCount)) && background < colourCount)
    d.Background = colours[background] & 0x00FFFFFFu;
  // A flag that cannot be read counts as 1, so such a file is treated as having a global table.
  const bool globalColours = QueryNumber(global.Get(), L"/logscrdesc/GlobalColorTableFlag", 1) != 0;
  // A frame that cannot be fetched ends Decode with false, and Infos and Frames keep the frames
  // before it.
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(d.Decoder->GetFrame(i, &frame)))
      return false;
    d.Infos.push_back(ReadFrameInfo(frame.Get(), globalColours));
    d.Frames.push_back(std::move(frame));
  }
  // With no screen size and a first frame of 100 x 50 at 10, 5, the screen becomes 110 x 55.
  if ((d.Width < 1 || d.Height < 1) && !d.Infos.empty()) {
    d.Width = d.Infos[0].Left + d.Infos[0].Width;
    d.Height = d.Infos[0].Top + d.Infos[0].Height;
  }
  return true;
}

// ---------------------------------------------------------------------------------- the renderer

TGIFRenderer::TGIFRenderer(const TGIFImage& Image) : fImage(Image) {}
TGIFRenderer::~TGIFRenderer() = default;

void TGIFRenderer::NextFrame() {
  const int count = fImage.FrameCount();
  // The index wraps to 0 after the last frame, and it stays 0 when there are no frames.
  fCurrent = count > 0 ? (fCurrent + 1) % count : 0;
}

namespace {

// Writes a 0xAARRGGBB colour into a pixel of BytesPerPixel bytes (the alpha only when there are 4).
void PutPixel(std::uint8_t* Pixel, int BytesPerPixel, std::uint32_t Colour) {
  // The bytes go in the order B, G, R, then A, which is how a 0xAARRGGBB value lies in
  // little-endian memory.
  Pixel[0] = std::uint8_t(Colour);
  Pixel[1] = std::uint8_t(Colour >> 8);
  Pixel[2] = std::uint8_t(Colour >> 16);
  if (BytesPerPixel == 4)
    Pixel[3] = std::uint8_t(Colour >> 24);
}

// Any format other than 32 bits is taken as 24.
int BytesPerPixel(const TBitmap& B) { return B.PixelFormat() == TPixelFormat::pf32bit ? 4 : 3; }

}  // namespace

void TGIFRenderer::Dispose(TBitmap& Target) {
  // Returns when nothing has been drawn yet or when the disposal has already been applied.
  if (fDrawn < 0)
    return;
  const TFrameInfo& info = fImage.fData->Infos[std::size_t(fDrawn)];
  const TArea a = fDrawnArea;
  const int bpp = BytesPerPixel(Target);
  const std::size_t rowBytes = std::size_t(a.X1 - a.X0) * std::size_t(bpp);
  if (info.Disposal == dsBackground) {
    // With Transparent the caller's alpha byte is kept; otherwise alpha is forced to 255.
    const std::uint32_t colour = Transparent ? BackgroundColor : BackgroundColor | 0xFF000000u;
    for (int y = a.Y0; y < a.Y1; ++y)
      for (int x = a.X0; x < a.X1; ++x)
        PutPixel(Target.ScanLine(y) + std::size_t(x) * std::size_t(bpp), bpp, colour);
  } else if (info.Disposal == dsPrevious && fSaved.size() == rowBytes * std::size_t(a.Y1 - a.Y0)) {
    for (int y = a.Y0; y < a.Y1; ++y)
      std::copy_n(fSaved.begin() + std::ptrdiff_t(rowBytes * std::size_t(y - a.Y0)), rowBytes,
                  Target.ScanLine(y) + std::size_t(a.X0) * std::size_t(bpp));
  }
  // Disposal runs once for each drawn frame; dsNone and dsKeep leave the pixels as they are.
  fDrawn = -1;
}

bool TGIFRenderer::Draw(TBitmap& Target) {
  // Also returns false when Decode found no frames.
  if (fCurrent >= fImage.FrameCount())
    return false;
  const TGIFImage::TData& d = *fImage.fData;
  const TFrameInfo& info = d.Infos[std::size_t(fCurrent)];
  std::vector<std::uint32_t> own;
  // Pixels are decoded before the lock and before the disposal, so a failed read leaves Target as
  // it was.
  if (!ReadFramePixels(d.Factory.Get(), d.Frames[std::size_t(fCurrent)].Get(), info, own))
    return false;
  std::lock_guard<std::recursive_mutex> lock(Target.CanvasLock());
  // The previous frame's disposal runs on the same target, under the same lock, before the new
  // area is worked out.
  Dispose(Target);
  const int W = Target.Width(), H = Target.Height(), bpp = BytesPerPixel(Target);
  // The frame's rectangle clipped to Target: a frame 30 wide at Left -10 on a 100-wide target
  // covers x 0 to 20.
  const TArea a{std::clamp(info.Left, 0, W), std::clamp(info.Top, 0, H), std::clamp(info.Left + info.Width, 0, W),
                std::clamp(info.Top + info.Height, 0, H)};
  const std::size_t rowBytes = std::size_t(a.X1 - a.X0) * std::size_t(bpp);
  fSaved.clear();
  // Only a dsPrevious frame saves what lies below it, row by row, for Dispose to put back before
  // the next frame.
  if (info.Disposal == dsPrevious)
    for (int y = a.Y0; y < a.Y1; ++y) {
      const std::uint8_t* row = Target.ScanLine(y) + std::size_t(a.X0) * std::size_t(bpp);
      fSaved.insert(fSaved.end(), row, row + rowBytes);
    }
  for (int y = a.Y0; y < a.Y1; ++y) {
    std::uint8_t* row = Target.ScanLine(y);
    for (int x = a.X0; x < a.X1; ++x) {
      // own is laid out in frame coordinates, so the frame's Left and Top are taken away; clipping
      // keeps both offsets within the frame's width and height.
      const std::uint32_t p = own[std::size_t(y - info.Top) * std::size_t(info.Width) + std::size_t(x - info.Left)];
      if (p)  // painted: its colour, alpha 0 as GDI leaves it
        PutPixel(row + std::size_t(x) * std::size_t(bpp), bpp, p & 0x00FFFFFFu);
    }
  }
  Target.Modified();
  // These record what the next Draw's Dispose undoes.
  fDrawn = fCurrent;
  fDrawnArea = a;
  return true;
}
