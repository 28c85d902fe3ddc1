#include "GIFFrames.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>

namespace {

using Microsoft::WRL::ComPtr;

// The largest logical screen we compose (a GIF says up to 65535 x 65535).
constexpr std::int64_t kMaxPixels = 16384LL * 16384LL;

enum TDisposal { dsNone = 0, dsKeep = 1, dsBackground = 2, dsPrevious = 3 };

// COM for the calling thread while in scope (whatever apartment it already has).
struct TComScope {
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

struct TFrameInfo {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  TDisposal Disposal = dsNone;
  bool HasTransparency = false;
  unsigned TransparentIndex = 0;
};

TFrameInfo ReadFrameInfo(IWICBitmapFrameDecode* Frame) {
  TFrameInfo info;
  UINT w = 0, h = 0;
  Frame->GetSize(&w, &h);
  info.Width = int(std::min<UINT>(w, 65535));
  info.Height = int(std::min<UINT>(h, 65535));
  ComPtr<IWICMetadataQueryReader> q;
  Frame->GetMetadataQueryReader(&q);
  info.Left = int(QueryNumber(q.Get(), L"/imgdesc/Left", 0));
  info.Top = int(QueryNumber(q.Get(), L"/imgdesc/Top", 0));
  const unsigned disposal = QueryNumber(q.Get(), L"/grctlext/Disposal", 0);
  info.Disposal = disposal <= dsPrevious ? TDisposal(disposal) : dsNone;
  info.HasTransparency = QueryNumber(q.Get(), L"/grctlext/TransparencyFlag", 0) != 0;
  info.TransparentIndex = QueryNumber(q.Get(), L"/grctlext/TransparentColorIndex", 0);
  return info;
}

// The frame's own pixels as 0xAARRGGBB, alpha 0 where it is transparent, 255 elsewhere.
bool ReadFramePixels(IWICImagingFactory* Factory, IWICBitmapFrameDecode* Frame, const TFrameInfo& Info,
                     std::vector<std::uint32_t>& Pixels) {
  const UINT w = UINT(Info.Width), h = UINT(Info.Height);
  if (std::int64_t(w) * h > kMaxPixels)
    return false;
  Pixels.assign(std::size_t(w) * h, 0);
  WICPixelFormatGUID format{};
  Frame->GetPixelFormat(&format);
  if (format == GUID_WICPixelFormat8bppIndexed) {
    ComPtr<IWICPalette> palette;
    WICColor colours[256] = {};
    UINT count = 0;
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
  for (std::uint32_t& p : Pixels)
    p = (p >> 24) >= 128 ? (p | 0xFF000000u) : 0;
  return true;
}

// The canvas rows and columns a frame covers, clipped to the canvas.
struct TSpan {
  int X0, Y0, X1, Y1;
};

TSpan Clip(const TFrameInfo& Info, int W, int H) {
  return {std::clamp(Info.Left, 0, W), std::clamp(Info.Top, 0, H), std::clamp(Info.Left + Info.Width, 0, W),
          std::clamp(Info.Top + Info.Height, 0, H)};
}

}  // namespace

bool DecodeGIFFrames(const std::u16string& FileName, TGIFFrames& Out) {
  Out = TGIFFrames{};
  TComScope com;
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICBitmapDecoder> decoder;
  GUID container{};
  const std::wstring name(FileName.begin(), FileName.end());
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) ||
      FAILED(factory->CreateDecoderFromFilename(name.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnLoad,
                                                &decoder)) ||
      FAILED(decoder->GetContainerFormat(&container)) || container != GUID_ContainerFormatGif)
    return false;
  UINT count = 0;
  if (FAILED(decoder->GetFrameCount(&count)) || count == 0)
    return false;

  // The logical screen; without it, the first frame's size.
  ComPtr<IWICMetadataQueryReader> global;
  decoder->GetMetadataQueryReader(&global);
  int W = int(QueryNumber(global.Get(), L"/logscrdesc/Width", 0));
  int H = int(QueryNumber(global.Get(), L"/logscrdesc/Height", 0));
  std::vector<TFrameInfo> infos;
  std::vector<ComPtr<IWICBitmapFrameDecode>> frames(count);
  for (UINT i = 0; i < count; ++i) {
    if (FAILED(decoder->GetFrame(i, &frames[i])))
      return false;
    infos.push_back(ReadFrameInfo(frames[i].Get()));
  }
  if (W < 1 || H < 1) {
    W = infos[0].Left + infos[0].Width;
    H = infos[0].Top + infos[0].Height;
  }
  if (W < 1 || H < 1 || std::int64_t(W) * H > kMaxPixels)
    return false;
  Out.Width = W;
  Out.Height = H;

  std::vector<std::uint32_t> canvas(std::size_t(W) * H, 0), saved, own;
  for (UINT i = 0; i < count; ++i) {
    const TFrameInfo& info = infos[i];
    if (!ReadFramePixels(factory.Get(), frames[i].Get(), info, own))
      return false;
    if (info.Disposal == dsPrevious)
      saved = canvas;
    const TSpan s = Clip(info, W, H);
    for (int y = s.Y0; y < s.Y1; ++y)
      for (int x = s.X0; x < s.X1; ++x) {
        const std::uint32_t p = own[std::size_t(y - info.Top) * std::size_t(info.Width) + std::size_t(x - info.Left)];
        if (p)
          canvas[std::size_t(y) * W + x] = p;
      }
    Out.Frames.push_back(canvas);
    // What the next frame is drawn over.
    if (info.Disposal == dsBackground) {
      for (int y = s.Y0; y < s.Y1; ++y)
        std::fill_n(canvas.begin() + std::ptrdiff_t(std::size_t(y) * W + s.X0), s.X1 - s.X0, 0u);
    } else if (info.Disposal == dsPrevious) {
      canvas.swap(saved);
    }
  }
  return true;
}
