/*
 * Reads and writes Targa images. Decode parses a file image held in memory into two 32-bit
 * bitmaps: fBitmap for colour and fAlphaChannel holding each pixel's alpha as grey. It commits the
 * header fields only once decoding has succeeded. Every loader (stream, file, clipboard block,
 * resource, stored property) gathers bytes into a buffer and goes through Decode; every writer
 * goes through SaveToBuffer, whose layout follows fTargaType and fColorDepth. The stored form adds
 * a length-prefixed class name and also accepts a bitmap file, and a static object registers the
 * format with TPicture for the program's lifetime. On Windows the image also draws itself and
 * exchanges data with the clipboard.
 */
#include "TargaImage.h"

#include "MoveFast.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

// Reads a little-endian 16-bit value, the byte order of every multi-byte header field; Put16
// writes the same order.
std::uint16_t Get16(const std::uint8_t* P) { return std::uint16_t(P[0] | P[1] << 8); }

void Put16(std::vector<std::uint8_t>& Out, unsigned V) {
  Out.push_back(std::uint8_t(V));
  Out.push_back(std::uint8_t(V >> 8));
}

// Fills the three colour bytes of every pixel with 255, as a new platform bitmap is.
void FillWhite(TDIB32& Dib) {
  for (int y = 0; y < Dib.Height(); ++y) {
    std::uint8_t* p = Dib.ScanLine(y);
    for (int x = 0; x < Dib.Width(); ++x, p += 4)
      p[0] = p[1] = p[2] = 255;
  }
}

// What a header's image type and depth decode to; Bytes 0 for what the decoder does not read.
struct TKind {
  TTargaType Type;
  TTargaColorDepthType Depth;
  int Bytes;  // per pixel in the file
  bool RLE;
};

TKind KindOf(std::uint8_t ImageType, std::uint8_t Depth) {
  using T = TTargaType;
  using D = TTargaColorDepthType;
  // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3. Any other type or depth falls
  // through to Bytes 0, which Decode rejects.
  const bool rle = ImageType >= 9;
  switch (ImageType) {
  case 1:
  case 9:
    if (Depth == 8)
      return {rle ? T::ttRLEColorMapedImage : T::ttColorMapedImage, D::cd8bit, 1, rle};
    break;
  case 2:
  case 10: {
    const T t = rle ? T::ttRLETrueColorImage : T::ttTrueColorImage;
    if (Depth == 16) return {t, D::cd16bit, 2, rle};
    if (Depth == 24) return {t, D::cd24bit, 3, rle};
    if (Depth == 32) return {t, D::cd32bit, 4, rle};
    break;
  }
  case 3:
  case 11:
    if (Depth == 8)
      return {rle ? T::ttRLEBlackAndWhiteImage : T::ttBlackAndWhiteImage, D::cd8bit, 1, rle};
    break;
  }
  return {T::ttNoImageData, D::cd8bit, 0, false};
}

TRGBA ReadMapEntry(const std::uint8_t* P, int EntryBits) {
  if (EntryBits == 15 || EntryBits == 16) {
    // Five bits per channel, red highest and blue lowest, each scaled by 8, so 31 becomes 248 and
    // full white cannot reach 255.
    const unsigned v = Get16(P);
    return {std::uint8_t(((v >> 10) & 31) * 8), std::uint8_t(((v >> 5) & 31) * 8), std::uint8_t((v & 31) * 8), 0};
  }
  if (EntryBits == 24)
    return {P[2], P[1], P[0], 0};
  // Only 32-bit entries reach here: MapEntryBytes gives 0 for any other size, which stops Decode's
  // map loop before any read.
  return {P[2], P[1], P[0], P[3]};
}

int MapEntryBytes(int EntryBits) {
  switch (EntryBits) {
  case 15:
  case 16: return 2;
  case 24: return 3;
  case 32: return 4;
  default: return 0;
  }
}

}  // namespace

void TTarga::CopyDIB(const TDIB32& Src, TDIB32& Dst) {
  if (&Src == &Dst)
    return;
  TDIB32 copy;
  // Dst always gets the fresh copy. A bitmap without a buffer, a DDS image or a failed SetSize
  // leaves Dst holding a default-constructed bitmap.
  if (Src.Buffer() != nullptr && !Src.IsDDS() && copy.SetSize(Src.Width(), Src.Height(), 0))
    CopyMemoryFast(copy.Buffer(), Src.Buffer(), copy.DataSize());
  Dst.Swap(copy);
}

bool TTarga::LoadFromBuffer(const void* Data, std::size_t Size, std::size_t* Used) {
  // RequireWhole is false: data that ends early still yields an image whose missing pixels stay
  // white.
  return Decode(Data, Size, Used, false);
}

bool TTarga::Decode(const void* Data, std::size_t Size, std::size_t* Used, bool RequireWhole) {
  const auto* d = static_cast<const std::uint8_t*>(Data);
  if (d == nullptr || Size < HeaderSize)
    return false;
  // Header fields: d[0] ID text length, d[1] map type, d[2] image type, d[3..7] map spec, d[8..11]
  // origin, d[12..15] width and height, d[16] depth, d[17] descriptor.
  const TKind kind = KindOf(d[2], d[16]);
  const int w = Get16(d + 12), h = Get16(d + 14);
  const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
  if (kind.Bytes == 0 || pixels == 0)
    return false;

  std::size_t pos = HeaderSize + d[0];  // past the ID text
  TTargaColorMapSpec mapSpec{Get16(d + 3), Get16(d + 5), d[7]};
  TColorMap map{};
  if (d[1] == 1) {
    // The map is read only for map type 1. pos advances over every declared entry, held or not, so
    // pixel data starts after the whole map; slots not read stay zero.
    const int entryBytes = MapEntryBytes(mapSpec.ColorMapEntrySize);
    // Entries beyond the 1000 held are skipped; a map cut short keeps what the data holds.
    for (unsigned i = 0; i < mapSpec.ColorMapLength && entryBytes > 0; ++i, pos += entryBytes)
      if (i < map.size() && pos + entryBytes <= Size)
        map[i] = ReadMapEntry(d + pos, mapSpec.ColorMapEntrySize);
  }
  // Clamping keeps Size - pos from wrapping when the header declares more than the data holds. For
  // example, 9 bytes left allow at most 1280 pixels.
  pos = std::min(pos, Size);
  // A run-length packet of at most 5 bytes gives at most 128 pixels: a larger image cannot come
  // from this data (and a forged header must not make a huge allocation).
  if (pixels * 4 > std::uint64_t(TDIB32::MaxDataSize) || pixels > 128 * std::uint64_t(Size - pos + 1))
    return false;

  TDIB32 bitmap, alpha;
  if (!bitmap.SetSize(w, h, 0) || !alpha.SetSize(w, h, 0))
    return false;
  // Both bitmaps start white: pixels the data does not reach stay white and opaque, and images
  // without alpha get a fully opaque channel.
  FillWhite(bitmap);
  FillWhite(alpha);

  // Either descriptor bit 0x20 or 0x10 makes data rows run top to bottom; otherwise the first row
  // read becomes the bitmap's last scan line.
  const bool topDown = (d[17] & 0x20) || (d[17] & 0x10);
  auto put = [&](std::uint64_t n, const std::uint8_t* px) {
    // Maps the running pixel number to a position: with w = 10 and h = 8, n = 23 is row 2, column
    // 3, which is y = 5 when rows run bottom-up.
    const int row = int(n / unsigned(w)), col = int(n % unsigned(w));
    const int y = topDown ? row : h - 1 - row;
    std::uint8_t* out = bitmap.ScanLine(y) + std::size_t(col) * 4;
    switch (kind.Type) {
    case TTargaType::ttColorMapedImage:
    case TTargaType::ttRLEColorMapedImage: {
      const TRGBA& e = map[px[0]];
      out[0] = e.Blue, out[1] = e.Green, out[2] = e.Red;
      break;
    }
    case TTargaType::ttBlackAndWhiteImage:
    case TTargaType::ttRLEBlackAndWhiteImage: out[0] = out[1] = out[2] = px[0]; break;
    default:
      // 16-bit pixels hold blue in the low five bits, green in the next five and red above, each
      // scaled by 8.
      if (kind.Bytes == 2) {
        const unsigned v = Get16(px);
        out[0] = std::uint8_t((v & 31) * 8);
        out[1] = std::uint8_t(((v >> 5) & 31) * 8);
        out[2] = std::uint8_t(((v >> 10) & 31) * 8);
      } else {
        out[0] = px[0], out[1] = px[1], out[2] = px[2];
        if (kind.Bytes == 4) {
          std::uint8_t* a = alpha.ScanLine(y) + std::size_t(col) * 4;
          // Alpha is written as grey into all three colour bytes; SaveToBuffer reads it back from
          // the first.
          a[0] = a[1] = a[2] = px[3];
        }
      }
    }
  };

  const std::size_t bpp = std::size_t(kind.Bytes);
  std::uint64_t n = 0;
  if (!kind.RLE) {
    // Uncompressed data stops at the last whole pixel the buffer holds.
    for (; n < pixels && pos + bpp <= Size; ++n, pos += bpp)
      put(n, d + pos);
  } else {
    // Packets that run over the end of a row continue on the next one.
    while (n < pixels && pos < Size) {
      // Bit 7 marks a run packet (one pixel repeated), otherwise a raw packet; the low seven bits
      // hold count - 1, so a packet covers 1 to 128 pixels. A header of 0x83 repeats the next
      // pixel 4 times.
      const std::uint8_t header = d[pos];
      const unsigned count = (header & 127u) + 1;
      if (header & 128) {
        // A run packet missing its pixel ends decoding.
        if (pos + 1 + bpp > Size)
          break;
        for (unsigned k = 0; k < count && n < pixels; ++k)
          put(n++, d + pos + 1);
        pos += 1 + bpp;
      } else {
        ++pos;
        // Raw packets stop at the end of the image or of the data, and pos moves only past the
        // pixels actually used.
        for (unsigned k = 0; k < count && n < pixels && pos + bpp <= Size; ++k, pos += bpp)
          put(n++, d + pos);
      }
    }
  }

  // Only the stored-property reader demands every pixel. No member has changed before this point,
  // so a failed decode leaves the image as it was.
  if (RequireWhole && n < pixels)
    return false;
  fIDLength = d[0];
  fColorMapType = d[1];
  fImageType = d[2];
  fColorMapSpec = mapSpec;
  fColorMap = map;
  // The descriptor's low four bits, its alpha bit count, are kept apart from the two orientation
  // flags.
  fImageSpec = {Get16(d + 8), Get16(d + 10), std::uint16_t(w), std::uint16_t(h), d[16],
                {std::uint8_t(d[17] & 15), (d[17] & 0x20) != 0, (d[17] & 0x10) != 0}};
  fTargaType = kind.Type;
  fColorDepth = kind.Depth;
  fIncludeAlphaChannel = kind.Bytes == 4;
  fBitmap.Swap(bitmap);
  fAlphaChannel.Swap(alpha);
  // Used counts the header, ID text, map and every pixel byte consumed, so stream callers can
  // position just past the image.
  if (Used)
    *Used = pos;
  Changed();
  return true;
}

bool TTarga::LoadFromStream(std::istream& Stream) {
  const std::streampos start = Stream.tellg();
  // Everything to the stream's end is read. The position is then set just past the image, or back
  // to the start on failure, unless tellg could not report one.
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
  std::size_t used = 0;
  const bool ok = LoadFromBuffer(data.data(), data.size(), &used);
  if (start != std::streampos(-1)) {
    Stream.clear();
    Stream.seekg(start + std::streamoff(ok ? used : 0));
  }
  return ok;
}

bool TTarga::LoadFromFile(const std::filesystem::path& FileName) {
  std::vector<std::uint8_t> data;
  return ReadFileBytes(FileName, data) && LoadFromBuffer(data.data(), data.size());
}

std::vector<std::uint8_t> TTarga::SaveToBuffer() {
  // An image without a buffer writes a 0 x 0 header. Sizes beyond 16 bits cannot be stored and
  // give an empty result.
  const int w = fBitmap.Buffer() ? fBitmap.Width() : 0, h = fBitmap.Buffer() ? fBitmap.Height() : 0;
  if (w > 65535 || h > 65535)
    return {};
  // Only true-colour RLE is written compressed, and always at 24 bits. Otherwise 16 or 32 bits
  // follow fColorDepth, and everything else, colour-mapped and grey included, is saved as 24-bit
  // true colour.
  const bool rle = fTargaType == TTargaType::ttRLETrueColorImage;
  const int bytes = rle ? 3
                  : fColorDepth == TTargaColorDepthType::cd16bit ? 2
                  : fColorDepth == TTargaColorDepthType::cd32bit ? 4
                                                                 : 3;
  if (bytes == 4 && (fAlphaChannel.Width() != w || fAlphaChannel.Height() != h)) {
    // The alpha channel takes the bitmap's size: what it had is kept, the rest is opaque.
    TDIB32 resized;
    // When w or h is 0 or SetSize fails, the swap leaves a default-constructed alpha channel.
    if (w > 0 && h > 0 && resized.SetSize(w, h, 0)) {
      FillWhite(resized);
      for (int y = 0; y < std::min(h, fAlphaChannel.Height()) && fAlphaChannel.Buffer(); ++y)
        CopyMemoryFast(resized.ScanLine(y), fAlphaChannel.ScanLine(y), std::ptrdiff_t(std::min(w, fAlphaChannel.Width())) * 4);
    }
    fAlphaChannel.Swap(resized);
  }

  // Twelve header bytes: no ID text, no colour map, image type 10 or 2, and zero map spec and
  // origin.
  std::vector<std::uint8_t> out = {0, 0, std::uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(out, unsigned(w));
  Put16(out, unsigned(h));
  out.push_back(std::uint8_t(bytes * 8));
  out.push_back(bytes == 4 ? 8 : 0);  // 8 alpha bits, rows bottom first
  // Writes the bottom row first, matching the descriptor's clear top-down bit, which Decode
  // reverses.
  for (int r = h - 1; r >= 0; --r) {
    const std::uint8_t* row = fBitmap.ScanLine(r);
    if (rle) {
      // Runs compare only the three colour bytes; alpha is never written in RLE form.
      auto same = [&](int a, int b) { return std::memcmp(row + 4 * a, row + 4 * b, 3) == 0; };
      int i = 0;
      while (i < w) {
        int count = 1;
        if (i + 1 < w && same(i, i + 1)) {
          while (i + count < w && count < 128 && same(i, i + count))
            ++count;
          // E.g. pixels A A A B: the first packet header is 130 (a run of 3), followed by A's
          // three bytes.
          out.push_back(std::uint8_t(128 + count - 1));
          out.insert(out.end(), row + 4 * i, row + 4 * i + 3);
        } else {
          // A raw packet stops before a pixel that starts a run, at 128 pixels, or at the row's end.
          while (i + count < w && count < 128 && (count == 127 || i + count + 1 >= w || !same(i + count, i + count + 1)))
            ++count;
          // With pixels A B C C, the raw packet stops at B because C starts a run: header 1 with A
          // and B, then run header 129 for C. count == 127 always takes one more pixel, capping
          // the packet at 128. The last pixel of a row cannot start a run, so it joins the raw
          // packet; packets never cross rows.
          out.push_back(std::uint8_t(count - 1));
          for (int k = 0; k < count; ++k)
            out.insert(out.end(), row + 4 * (i + k), row + 4 * (i + k) + 3);
        }
        i += count;
      }
      continue;
    }
    // 32-bit output takes alpha from the first byte of the alpha channel's pixel.
    const std::uint8_t* a = bytes == 4 ? fAlphaChannel.ScanLine(r) : nullptr;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = row + 4 * x;
      if (bytes == 2) {
        // Each channel is divided by 8 into five bits, blue lowest: 255 is stored as 31 and
        // decodes to 248.
        Put16(out, unsigned(p[0] / 8) | unsigned(p[1] / 8) << 5 | unsigned(p[2] / 8) << 10);
      } else {
        out.insert(out.end(), p, p + 3);
        if (a)
          out.push_back(a[4 * x]);
      }
    }
  }
  return out;
}

bool TTarga::SaveToStream(std::ostream& Stream) {
  const auto bytes = SaveToBuffer();
  Stream.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Success is the stream's state after the write.
  return bool(Stream);
}

bool TTarga::SaveToFile(const std::filesystem::path& FileName) {
  // The extension is compared in upper case, so .bmp and .Bmp also write a bitmap file, holding
  // the colour bitmap only; anything else is written as Targa.
  std::string ext = FileName.extension().string();
  for (auto& c : ext)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  return WriteFileBytes(FileName, ext == ".BMP" ? EncodeBMP32(fBitmap) : SaveToBuffer());
}

std::vector<std::uint8_t> TTarga::SaveToClipboardFormat() {
  const auto file = SaveToBuffer();
  std::vector<std::uint8_t> block(4 + file.size());
  // Writes a four-byte little-endian length, then the Targa file; the reader uses the length to
  // ignore trailing bytes.
  const auto n = std::uint32_t(file.size());
  for (int i = 0; i < 4; ++i)
    block[i] = std::uint8_t(n >> (8 * i));
  std::copy(file.begin(), file.end(), block.begin() + 4);
  return block;
}

bool TTarga::LoadFromClipboardFormat(unsigned Format, const void* Data, std::size_t Size) {
  const auto* d = static_cast<const std::uint8_t*>(Data);
  if (Format != ClipboardFormat || d == nullptr || Size < 4)
    return false;
  const std::uint32_t n = d[0] | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 | std::uint32_t(d[3]) << 24;
  // A declared length larger than the data is cut to what follows the prefix.
  return LoadFromBuffer(d + 4, std::min<std::size_t>(n, Size - 4));
}

void TTarga::Assign(const TTarga& Src) {
  if (&Src == this)
    return;
  // Only the two bitmaps are copied: type, depth, header fields and colour map stay, and OnChange
  // is not raised.
  CopyDIB(Src.fBitmap, fBitmap);
  CopyDIB(Src.fAlphaChannel, fAlphaChannel);
}

void TTarga::Changed() {
  if (OnChange)
    OnChange(this);
}

namespace {

// The rest of a stream from its position, or nothing when it holds more than an image may be.
bool ReadRest(TStream& Stream, std::vector<std::uint8_t>& Bytes) {
  const std::int64_t n = Stream.Remaining();
  // Checked before allocating, so a huge Remaining fails instead of reserving memory.
  if (n > TDIB32::MaxDataSize)
    return false;
  Bytes.assign(std::size_t(n), 0);
  return Stream.ReadBuffer(Bytes.data(), n);
}

}  // namespace

bool TTarga::LoadFromStream(TStream& Stream) {
  const std::int64_t start = Stream.Position();
  std::vector<std::uint8_t> data;
  std::size_t used = 0;
  const bool ok = ReadRest(Stream, data) && LoadFromBuffer(data.data(), data.size(), &used);
  // ReadRest moved to the end of the stream, so the position goes back to the start on failure or
  // to just past the image on success.
  Stream.SetPosition(start + std::int64_t(ok ? used : 0));
  return ok;
}

bool TTarga::SaveToStream(TStream& Stream) {
  const auto bytes = SaveToBuffer();
  return Stream.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
}

// --- Stored form ---------------------------------------------------------------------------------

void TTarga::DefineProperties(TFiler& Filer) {
  auto* ancestor = dynamic_cast<TGraphic*>(Filer.Ancestor);
  // With no ancestor, the data is stored when the image is not empty; with one, when the ancestor
  // is not a TGraphic or differs from this image.
  const bool hasData = Filer.Ancestor == nullptr ? !Empty() : ancestor == nullptr || !Equals(*ancestor);
  Filer.DefineBinaryProperty(
      "Data", [this](TStream& S) { return ReadData(S); }, [this](TStream& S) { return WriteData(S); }, hasData);
}

bool TTarga::WriteData(TStream& Stream) {
  const std::string name = ClassName().substr(0, MaxClassNameLength);
  const auto length = std::uint8_t(name.size());
  // The stored form is always uncompressed 32-bit, so alpha is kept; these settings remain on the
  // object after writing.
  fTargaType = TTargaType::ttTrueColorImage;
  fColorDepth = TTargaColorDepthType::cd32bit;
  return Stream.WriteBuffer(&length, 1) && Stream.WriteBuffer(name.data(), length) && SaveToStream(Stream);
}

bool TTarga::ReadData(TStream& Stream) {
  const std::int64_t start = Stream.Position();
  std::vector<std::uint8_t> data;
  // The block starts with a name length byte that must not exceed MaxClassNameLength and must fit
  // in the data; otherwise the position is restored and nothing changes.
  if (!ReadRest(Stream, data) || data.empty() || data[0] > MaxClassNameLength || data.size() < 1u + data[0]) {
    Stream.SetPosition(start);
    return false;
  }
  const std::size_t at = 1 + data[0];  // the picture, after the name
  const std::uint8_t* picture = data.data() + at;
  const std::size_t size = data.size() - at;
  std::size_t used = 0;
  bool ok;
  if (size >= 2 && picture[0] == 'B' && picture[1] == 'M') {
    // A bitmap file says its own length: it must lie within what the stream holds.
    used = size >= 6 ? picture[2] | std::size_t(picture[3]) << 8 | std::size_t(picture[4]) << 16 | std::size_t(picture[5]) << 24 : 0;
    TVelImage image(false);
    ok = used >= 14 && used <= size && image.Load(picture, int(used)) && !image.IsDDS();
    if (ok) {
      // Only the colour bitmap is replaced; the alpha channel and header fields keep their values.
      CopyDIB(image.DIB32(), fBitmap);
      Changed();
    }
  } else {
    // Targa data in the stored form must decode completely.
    ok = Decode(picture, size, &used, true);
  }
  // On success the stream is left just past the name and picture.
  Stream.SetPosition(start + std::int64_t(ok ? at + used : 0));
  return ok;
}

// --- The format in the picture framework ---------------------------------------------------------

TGraphicClass TTarga::GraphicClass() {
  // The factory lets TPicture create an empty TTarga for a registered extension or clipboard
  // format.
  return {"TTarga", [] { return std::unique_ptr<TGraphic>(std::make_unique<TTarga>()); }};
}

void TTarga::RegisterFormat() {
  TPicture::RegisterFileFormat("tga", FormatDescription, GraphicClass());
  TPicture::RegisterClipboardFormat(ClipboardFormat, GraphicClass());
}

void TTarga::UnregisterFormat() { TPicture::UnregisterGraphicClass(GraphicClass().ClassName); }

namespace {

// Registers the format when the program starts and removes it when the program ends.
const struct TTargaFormatRegistration {
  // Runs during static initialisation, before main; the destructor runs at program exit.
  TTargaFormatRegistration() { TTarga::RegisterFormat(); }
  ~TTargaFormatRegistration() { TTarga::UnregisterFormat(); }
} TargaFormatRegistration;

}  // namespace

#ifdef _WIN32

namespace {

// A top-down 32-bit header for the device-independent pixel calls.
BITMAPINFOHEADER InfoHeader(const TDIB32& Dib) {
  BITMAPINFOHEADER bi{};
  bi.biSize = sizeof(bi);
  bi.biWidth = Dib.Width();
  bi.biHeight = -Dib.Height();
  bi.biPlanes = 1;
  bi.biBitCount = 32;
  bi.biCompression = BI_RGB;
  return bi;
}

// Owns an open clipboard.
struct TClipboard {
  // A null owner window opens the clipboard for the current task; only a successful open is
  // closed.
  bool Open = OpenClipboard(nullptr) != 0;
  ~TClipboard() {
    if (Open)
      CloseClipboard();
  }
};

// Puts Bytes on the open clipboard in Format (movable global memory, as the clipboard takes).
bool PutClipboard(UINT Format, const std::vector<std::uint8_t>& Bytes) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, Bytes.size());
  if (mem == nullptr)
    return false;
  if (void* p = GlobalLock(mem)) {
    std::memcpy(p, Bytes.data(), Bytes.size());
    GlobalUnlock(mem);
    // Once SetClipboardData succeeds the system owns the memory; on any failure it is freed here.
    if (SetClipboardData(Format, mem) != nullptr)
      return true;
  }
  GlobalFree(mem);
  return false;
}

std::vector<std::uint8_t> GetClipboard(UINT Format) {
  std::vector<std::uint8_t> bytes;
  HANDLE mem = GetClipboardData(Format);
  if (mem == nullptr)
    return bytes;
  if (const void* p = GlobalLock(mem)) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    // GlobalSize gives the whole block, which can exceed what was put; the Targa form's length
    // prefix tells the loader how much of it is image.
    bytes.assign(b, b + GlobalSize(mem));
    GlobalUnlock(mem);
  }
  return bytes;
}

// A clipboard device-independent bitmap (CF_DIB): the info header, then the pixels.
std::vector<std::uint8_t> ToClipboardDIB(const TDIB32& Dib) {
  const auto file = EncodeBMP32(Dib);
  // Dropping the 14-byte file header leaves the info header and pixels, as CF_DIB holds them.
  return file.size() > 14 ? std::vector<std::uint8_t>(file.begin() + 14, file.end()) : file;
}

bool FromClipboardDIB(const std::vector<std::uint8_t>& Bytes, TDIB32& Dib) {
  // Prefixing a file header turns it into a bitmap file our loader reads.
  std::vector<std::uint8_t> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  file.insert(file.end(), Bytes.begin(), Bytes.end());
  TVelImage image(true);
  if (!image.Load(file.data(), int(file.size())) || image.IsDDS())
    return false;
  // Dib is replaced only after a successful load and resize; on failure it keeps its content.
  TDIB32 copy;
  if (!copy.SetSize(image.Width(), image.Height(), 0))
    return false;
  CopyMemoryFast(copy.Buffer(), image.PDIB32(), copy.DataSize());
  Dib.Swap(copy);
  return true;
}

}  // namespace

void TTarga::Draw(void* DC, const TRect& Rect) const {
  if (DC == nullptr || fBitmap.Buffer() == nullptr)
    return;
  auto hdc = static_cast<HDC>(DC);
  // The whole bitmap is stretched to Rect; the negative height in the info header keeps it
  // upright.
  const BITMAPINFOHEADER bi = InfoHeader(fBitmap);
  // The canvas's copy mode: the raster operation the device context was given for copies.
  StretchDIBits(hdc, Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top, 0, 0, fBitmap.Width(),
                fBitmap.Height(), fBitmap.Buffer(), reinterpret_cast<const BITMAPINFO*>(&bi), DIB_RGB_COLORS, SRCCOPY);
}

bool TTarga::LoadFromResourceName(void* Instance, const wchar_t* ResName) {
  auto module = static_cast<HMODULE>(Instance);
  HRSRC res = FindResourceW(module, ResName, MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL data = res ? LoadResource(module, res) : nullptr;
  const void* bytes = data ? LockResource(data) : nullptr;
  // Any failed step yields false; the resource's own size bounds the decode.
  return bytes != nullptr && LoadFromBuffer(bytes, SizeofResource(module, res));
}

bool TTarga::LoadFromResourceID(void* Instance, int ResID) {
  return LoadFromResourceName(Instance, MAKEINTRESOURCEW(ResID));
}

bool TTarga::LoadFromClipboard(TTargaClipboardType LoadType) {
  bool ok = false;
  {
    // The scope closes the clipboard before OnChange is raised. OnChange fires even when loading
    // failed, and a successful Targa load has already raised it once through Decode.
    TClipboard clipboard;
    if (!clipboard.Open)
      return false;
    if (LoadType == TTargaClipboardType::ctTarga) {
      const auto block = GetClipboard(ClipboardFormat);
      ok = !block.empty() && LoadFromClipboardFormat(ClipboardFormat, block.data(), block.size());
    } else {
      const auto dib = GetClipboard(CF_DIB);
      // ctBitmap fills the colour bitmap; any other type fills the alpha channel from the
      // clipboard bitmap.
      ok = !dib.empty() && FromClipboardDIB(dib, LoadType == TTargaClipboardType::ctBitmap ? fBitmap : fAlphaChannel);
    }
  }
  Changed();
  return ok;
}

bool TTarga::SaveToClipboard(TTargaClipboardType SaveType) {
  TClipboard clipboard;
  // EmptyClipboard takes ownership of the clipboard, which SetClipboardData needs.
  if (!clipboard.Open || !EmptyClipboard())
    return false;
  switch (SaveType) {
  case TTargaClipboardType::ctTarga: return PutClipboard(ClipboardFormat, SaveToClipboardFormat());
  case TTargaClipboardType::ctBitmap: return PutClipboard(CF_DIB, ToClipboardDIB(fBitmap));
  // Any type other than ctTarga and ctBitmap puts the alpha channel.
  default: return PutClipboard(CF_DIB, ToClipboardDIB(fAlphaChannel));
  }
}

#endif
