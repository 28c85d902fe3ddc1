/*
 * Decodes and encodes images held as 32-bit B, G, R, A pixels in a TDIB32 buffer, and wraps that
 * buffer in TVelImage, which loads from files, memory, streams and bitmaps and saves to several
 * formats. Loading identifies the format from the leading bytes. BMP, TGA and DDS are decoded
 * here; PNG, JPEG and GIF go through the platform codecs, which fail on non-Windows builds. Each
 * decoder writes into a scratch TDIB32 that is swapped in only on success. DDS files stay
 * compressed, with fIsDDS set, until NeedPixels or DecodeDXT expands their blocks in place, and
 * most edits and encoders pass through NeedPixels first. Most state changes end in Changed, which
 * calls OnChanged.
 */
#include "VelImage.h"

#include "Classes.h"
#include "CodecPictures.h"
#include "GIFLayout.h"
#include "Graphics.h"
#include "MoveFast.h"
#include "TargaImage.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>

namespace {

// Little-endian reads with no bounds check; the caller must have 2 or 4 readable bytes, e.g. bytes
// 0x34, 0x12 give 0x1234.
std::uint16_t Get16(const std::uint8_t* P) { return std::uint16_t(P[0] | P[1] << 8); }
std::uint32_t Get32(const std::uint8_t* P) {
  return P[0] | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 | std::uint32_t(P[3]) << 24;
}

// Each 5- or 6-bit field is scaled to 0..255 with truncation, so 31 and 63 reach exactly 255.
// Example: 0xF800 gives red 255, green 0, blue 0, returned in B, G, R, A order with alpha 255.
TVelColor32 Expand565(std::uint16_t C) {
  const unsigned r = C >> 11, g = (C >> 5) & 63, b = C & 31;
  return {std::uint8_t(b * 255 / 31), std::uint8_t(g * 255 / 63), std::uint8_t(r * 255 / 31), 255};
}

// Weighted per-channel average that truncates; WA + WB must not be 0, and the callers here pass
// totals of 3 or 2. Example: red 255 at weight 2 mixed with red 0 at weight 1 gives 510 / 3 = 170.
TVelColor32 Mix(const TVelColor32& A, unsigned WA, const TVelColor32& B, unsigned WB) {
  const unsigned d = WA + WB;
  return {std::uint8_t((A.B * WA + B.B * WB) / d), std::uint8_t((A.G * WA + B.G * WB) / d),
          std::uint8_t((A.R * WA + B.R * WB) / d), std::uint8_t((A.A * WA + B.A * WB) / d)};
}

// The colour half of every block: 8 bytes at Block. DXT1 chooses between four colours and three
// plus transparent black by the order of its two end colours; the colour half of a DXT3 or DXT5
// block always has four colours (the format's rule, and what the GPU shows for the same file).
void DecodeColorBlock(const std::uint8_t* Block, TVelColor32 Out[16], bool FourColors) {
  // The order test below compares these raw 16-bit values, not the expanded colours.
  const std::uint16_t raw0 = Get16(Block), raw1 = Get16(Block + 2);
  TVelColor32 c[4];
  c[0] = Expand565(raw0);
  c[1] = Expand565(raw1);
  // Four-colour mode adds the two points one third and two thirds of the way between the ends. The
  // other mode adds only the midpoint and makes index 3 transparent black, which is the only way a
  // DXT1 texel gets alpha 0.
  if (FourColors || raw0 > raw1) {
    c[2] = Mix(c[0], 2, c[1], 1);
    c[3] = Mix(c[0], 1, c[1], 2);
  } else {
    c[2] = Mix(c[0], 1, c[1], 1);
    c[3] = {0, 0, 0, 0};
  }
  // 32 index bits with 2 bits per texel, texel 0 in the lowest bits and texels in row order, so
  // Out[4 * row + col].
  const std::uint32_t indices = Get32(Block + 4);
  for (int i = 0; i < 16; ++i)
    Out[i] = c[(indices >> (2 * i)) & 3];
}

// Writes only the A field, so it must run after the colour half has filled the block. Four bits
// per texel, low nibble first, and times 17 maps 15 to 255 and 8 to 136.
void DecodeDXT3Alpha(const std::uint8_t* Block, TVelColor32 Out[16]) {
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t b = Block[i / 2];
    Out[i].A = std::uint8_t(((i & 1) ? b >> 4 : b & 15) * 17);
  }
}

// Like the DXT3 pass, this touches only A. Two end alphas are followed by 48 bits of 3-bit indices
// into an 8-entry table.
void DecodeDXT5Alpha(const std::uint8_t* Block, TVelColor32 Out[16]) {
  const unsigned a0 = Block[0], a1 = Block[1];
  std::uint8_t table[8] = {std::uint8_t(a0), std::uint8_t(a1)};
  // Eight-value mode: six steps in sevenths from a0 to a1. Example: a0 255, a1 0, k 2 gives 6 *
  // 255 / 7 = 218.
  if (a0 > a1) {
    for (unsigned k = 2; k <= 7; ++k)
      table[k] = std::uint8_t(((8 - k) * a0 + (k - 1) * a1) / 7);
  } else {
    // Six-value mode: four steps in fifths, with fixed 0 and 255 at indices 6 and 7.
    for (unsigned k = 2; k <= 5; ++k)
      table[k] = std::uint8_t(((6 - k) * a0 + (k - 1) * a1) / 5);
    table[6] = 0;
    table[7] = 255;
  }
  // Bytes 2..7 are packed little-endian into one integer because some 3-bit indices cross byte
  // boundaries; texel i uses bits 3i..3i+2.
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i)
    bits |= std::uint64_t(Block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i)
    Out[i].A = table[(bits >> (3 * i)) & 7];
}

// A size in bytes that fits the object's Integer fields and the limit; -1 otherwise.
std::int64_t CheckedSize(std::int64_t Size) {
  return Size >= 0 && Size <= TDIB32::MaxDataSize ? Size : -1;
}

// Computed in 64 bits so large sizes cannot overflow int: 40000 by 40000 gives 6,400,000,000,
// which CheckedSize then rejects.
std::int64_t PixelBytes(int W, int H) { return std::int64_t(W) * std::int64_t(H) * 4; }

}  // namespace

// --- DXT ----------------------------------------------------------------------------------------------

int DXTBlockBytes(std::uint32_t FourCC) {
  // Bytes per 4x4 block. A result of 0 marks an unsupported FourCC, and every caller here uses it
  // as the format test.
  switch (FourCC) {
  case FourCC_DXT1: return 8;
  case FourCC_DXT3:
  case FourCC_DXT5: return 16;
  default: return 0;
  }
}

bool DecodeDXTBlock(std::uint32_t FourCC, const std::uint8_t* Block, TVelColor32 Out[16]) {
  switch (FourCC) {
  // A DXT1 block is only the colour half, with the three-colour mode allowed.
  case FourCC_DXT1: DecodeColorBlock(Block, Out, false); return true;
  case FourCC_DXT3:
    // In DXT3 and DXT5 the alpha half comes first and the colour half sits at +8. Colour is
    // decoded first because it sets alpha to 255, which the alpha pass then overwrites.
    DecodeColorBlock(Block + 8, Out, true);
    DecodeDXT3Alpha(Block, Out);
    return true;
  case FourCC_DXT5:
    DecodeColorBlock(Block + 8, Out, true);
    DecodeDXT5Alpha(Block, Out);
    return true;
  default: return false;
  }
}

// Partial edge blocks count as whole ones. Example: DXT1 at 5 by 3 needs 2 * 1 blocks * 8 bytes =
// 16. A result of 0, for an unknown format or an empty size, is what the callers treat as failure.
std::uint64_t DXTDataBytes(std::uint32_t FourCC, int W, int H) {
  const int bytes = DXTBlockBytes(FourCC);
  if (bytes == 0 || W < 1 || H < 1)
    return 0;
  return std::uint64_t((W + 3) / 4) * std::uint64_t((H + 3) / 4) * std::uint64_t(bytes);
}

bool DecodeDXTImage(std::uint32_t FourCC, const std::uint8_t* Blocks, std::size_t Size, int W, int H,
                    std::uint8_t* Dst, std::size_t DstPitch) {
  // Every block read below stays inside Size because the full block count is checked first.
  const std::uint64_t need = DXTDataBytes(FourCC, W, H);
  if (need == 0 || need > Size || Blocks == nullptr || Dst == nullptr)
    return false;
  const int blockBytes = DXTBlockBytes(FourCC);
  const int blocksPerRow = (W + 3) / 4;
  TVelColor32 px[16];
  for (int by = 0; by < (H + 3) / 4; ++by) {
    for (int bx = 0; bx < blocksPerRow; ++bx) {
      // Blocks are stored in row order across the image, blocksPerRow to a row.
      DecodeDXTBlock(FourCC, Blocks + (std::size_t(by) * blocksPerRow + bx) * blockBytes, px);
      // Edge blocks are clipped to the image. Example: W 5 gives cols 1 for bx 1, so Dst only
      // needs W * 4 bytes per row at DstPitch.
      const int rows = std::min(4, H - 4 * by), cols = std::min(4, W - 4 * bx);
      for (int y = 0; y < rows; ++y)
        std::memcpy(Dst + std::size_t(4 * by + y) * DstPitch + std::size_t(4 * bx) * 4, &px[4 * y],
                    std::size_t(cols) * 4);
    }
  }
  return true;
}

// The data offset is the 4 magic bytes plus the header size field. The offset may equal Size;
// whether the blocks fit is left to the caller.
bool ReadDDSInfo(const std::uint8_t* File, std::size_t Size, TDDSInfo& Info) {
  if (File == nullptr || Size < DDSFourCCOffset + 4)
    return false;
  // Summed in 64 bits so a header size near 2^32 cannot wrap to a small offset that passes the
  // check.
  const std::uint64_t offset = 4 + std::uint64_t(Get32(File + DDSHeaderSizeOffset));
  const std::uint32_t fourCC = Get32(File + DDSFourCCOffset);
  if (DXTBlockBytes(fourCC) == 0 || offset > Size)
    return false;
  Info = {fourCC, std::size_t(offset)};
  return true;
}

// --- TDIB32 -------------------------------------------------------------------------------------------

TDIB32::~TDIB32() { FreeBuffer(); }

// Frees only memory this object allocated; borrowed memory is just dropped. Width, height and
// fIsDDS are left as they are.
void TDIB32::FreeBuffer() {
  if (fBufferIsMine)
    std::free(fBuffer);
  fBuffer = nullptr;
  fBufferSize = fDataSize = 0;
  fBufferIsMine = false;
}

// Takes the caller's memory without copying or owning it, so it must outlive this buffer. Because
// BufferSize becomes Size, a later SetSize that fits reuses the borrowed memory instead of
// allocating.
void TDIB32::Borrow(void* Bits, int W, int H, int Size) {
  FreeBuffer();
  fBuffer = static_cast<std::uint8_t*>(Bits);
  fWidth = W;
  fHeight = H;
  fDataSize = fBufferSize = Size;
  fBufferIsMine = false;
}

// Every field is exchanged, ownership flag included, so freeing follows the buffer. Callers build
// results in a scratch TDIB32 and commit them with Swap.
void TDIB32::Swap(TDIB32& Other) {
  std::swap(fWidth, Other.fWidth);
  std::swap(fHeight, Other.fHeight);
  std::swap(fBuffer, Other.fBuffer);
  std::swap(fDataSize, Other.fDataSize);
  std::swap(fBufferSize, Other.fBufferSize);
  std::swap(fIsDDS, Other.fIsDDS);
  std::swap(fBufferIsMine, Other.fBufferIsMine);
}

// A Size below 1 means W * H * 4; a larger Size holds compressed DDS data. The buffer only grows.
// A buffer that is already big enough keeps its old bytes, and only a fresh calloc is zeroed. It
// clears fIsDDS, and SetDDS sets it again afterwards.
bool TDIB32::SetSize(int W, int H, int Size) {
  if (W < 1 || H < 1)
    return false;
  const std::int64_t pixels = CheckedSize(PixelBytes(W, H));
  const std::int64_t size = Size < 1 ? pixels : Size;
  // The pixel size must fit even when an explicit Size is given, so a later DecodeDXT of these
  // dimensions cannot exceed the limit.
  if (pixels < 0 || size > TDIB32::MaxDataSize)
    return false;
  if (fBufferSize < size) {
    auto* fresh = static_cast<std::uint8_t*>(std::calloc(std::size_t(size), 1));
    if (fresh == nullptr)
      return false;
    // The old buffer is released only after the new allocation succeeds, so a failed allocation
    // leaves size, contents and ownership unchanged.
    FreeBuffer();
    fBuffer = fresh;
    fBufferSize = int(size);
    fBufferIsMine = true;
  }
  fIsDDS = false;
  fWidth = W;
  fHeight = H;
  fDataSize = int(size);
  return true;
}

// Bytes per source row, or 0 for an unsupported depth. 24-bit rows are always padded to 4 bytes
// and 32-bit rows need no padding. Example with W 5: 4-bit gives 3, or 4 when aligned; 24-bit
// gives 15 rounded up to 16.
std::int64_t TDIB32::SourcePitch(int W, int BitCount, bool DWordAlign) {
  if (W < 1)
    return 0;
  std::int64_t pitch;
  switch (BitCount) {
  case 4: pitch = (std::int64_t(W) + 1) / 2; break;
  case 8: pitch = W; break;
  case 15:
  case 16: pitch = std::int64_t(W) * 2; break;
  case 24: return (std::int64_t(W) * 3 + 3) / 4 * 4;
  case 32: return std::int64_t(W) * 4;
  default: return 0;
  }
  return DWordAlign ? (pitch + 3) / 4 * 4 : pitch;
}

// The last row is counted without padding, so a buffer ending right after the final pixel passes.
// Example: W 5, H 2 at 24 bits gives 16 + 15 = 31 bytes.
std::int64_t TDIB32::SourceBytes(int W, int H, int BitCount, bool DWordAlign) {
  const std::int64_t pitch = SourcePitch(W, BitCount, DWordAlign);
  if (pitch == 0 || H < 1)
    return 0;
  const std::int64_t lastRow = BitCount == 4 ? (std::int64_t(W) + 1) / 2 : std::int64_t(W) * ((BitCount + 7) / 8);
  return pitch * (H - 1) + lastRow;
}

// With MemoryImport it borrows 32-bit pixels as they are. Otherwise it converts into an owned
// buffer. Depths 4 and 8 need a palette, and 15 and 16 are both read as 5-5-5. Depths without
// alpha get 255 or 0 from OpaqueAlpha, and 32-bit keeps its own fourth byte.
bool TDIB32::LoadFromBits(const void* Bits, int W, int H, int BitCount, bool FlipY, bool OpaqueAlpha,
                          bool DWordAlign, const TDIB32PaletteInfo* Palette, bool MemoryImport) {
  if (Bits == nullptr)
    return false;
  if (MemoryImport) {
    // Borrowing skips SetSize, so the size checks are made here instead.
    const std::int64_t size = W >= 1 && H >= 1 ? CheckedSize(PixelBytes(W, H)) : -1;
    if (BitCount != 32 || size < 0)
      return false;
    Borrow(const_cast<void*>(Bits), W, H, int(size));
    fIsDDS = false;
    return true;
  }
  if (!SetSize(W, H, 0))
    return false;

  const std::uint8_t alpha = OpaqueAlpha ? 255 : 0;
  const std::int64_t pitch = SourcePitch(W, BitCount, DWordAlign);
  const auto* src = static_cast<const std::uint8_t*>(Bits);
  // With FlipY, output row g is read from source row H - 1 - g, which turns bottom-up data into
  // top-down rows.
  auto sourceRow = [&](int g) { return src + pitch * (FlipY ? H - 1 - g : g); };
  const std::size_t rowBytes = std::size_t(W) * 4;

  switch (BitCount) {
  case 4:
  case 8: {
    if (Palette == nullptr || Palette->Count <= 0 || Palette->Entries == nullptr)
      return false;
    // Indices at or above count leave the pixel unwritten, which is zero only when SetSize had to
    // allocate.
    const int count = std::min(Palette->Count, 256);
    // Entries are read as B, G, R; any EntrySize other than 3 is stepped as 4, and the fourth byte
    // is ignored.
    const int entrySize = Palette->EntrySize == 3 ? 3 : 4;
    TVelColor32 colors[256];
    const auto* entries = static_cast<const std::uint8_t*>(Palette->Entries);
    for (int i = 0; i < count; ++i) {
      const std::uint8_t* e = entries + i * entrySize;
      colors[i] = {e[0], e[1], e[2], alpha};
    }
    for (int g = 0; g < H; ++g) {
      const std::uint8_t* s = sourceRow(g);
      auto* d = reinterpret_cast<TVelColor32*>(ScanLine(g));
      for (int x = 0; x < W; ++x) {
        // In 4-bit data the high nibble is the left pixel: x 3 reads s[1] & 15.
        const int index = BitCount == 8 ? s[x] : (x & 1 ? s[x / 2] & 15 : s[x / 2] >> 4);
        if (index < count)
          d[x] = colors[index];
      }
    }
    return true;
  }
  case 15:
  case 16:
    for (int g = 0; g < H; ++g) {
      const std::uint8_t* s = sourceRow(g);
      auto* d = reinterpret_cast<TVelColor32*>(ScanLine(g));
      for (int x = 0; x < W; ++x) {
        // Bit 15 is ignored. Each 5-bit field scales with truncation, so 31 gives 255 and 16 gives
        // 131.
        const unsigned v = Get16(s + 2 * x);
        d[x] = {std::uint8_t((v & 31) * 255 / 31), std::uint8_t(((v >> 5) & 31) * 255 / 31),
                std::uint8_t(((v >> 10) & 31) * 255 / 31), alpha};
      }
    }
    return true;
  case 24:
    for (int g = 0; g < H; ++g) {
      const std::uint8_t* s = sourceRow(g);
      auto* d = reinterpret_cast<TVelColor32*>(ScanLine(g));
      for (int x = 0; x < W; ++x)
        d[x] = {s[3 * x], s[3 * x + 1], s[3 * x + 2], alpha};
    }
    return true;
  case 32:
    // Without a flip, the source pitch W * 4 equals the destination pitch, so one copy of the
    // whole image is enough.
    if (!FlipY)
      CopyMemoryFast(fBuffer, src, std::ptrdiff_t(rowBytes) * H);
    else
      for (int g = 0; g < H; ++g)
        CopyMemoryFast(ScanLine(g), sourceRow(g), std::ptrdiff_t(rowBytes));
    return true;
  default:
    return false;
  }
}

// Stores the whole DDS file, header included, as compressed data. W and H come from the caller and
// are not compared with the header here.
bool TDIB32::SetDDS(const void* Bits, int W, int H, int Size, bool MemoryImport) {
  if (Bits == nullptr || Size < 1)
    return false;
  if (MemoryImport) {
    Borrow(const_cast<void*>(Bits), W, H, Size);
  } else {
    // SetSize with Size sizes the buffer for the file bytes, but it still rejects dimensions whose
    // decoded pixels would exceed the limit.
    if (!SetSize(W, H, Size))
      return false;
    CopyMemoryFast(fBuffer, Bits, Size);
  }
  fIsDDS = true;
  return true;
}

// Replaces the compressed file with decoded pixels. Every failure returns before anything changes,
// so the DDS data stays intact.
bool TDIB32::DecodeDXT() {
  TDDSInfo info;
  if (fBuffer == nullptr || !fIsDDS || !ReadDDSInfo(fBuffer, std::size_t(fDataSize), info))
    return false;
  const std::int64_t size = fWidth >= 1 && fHeight >= 1 ? CheckedSize(PixelBytes(fWidth, fHeight)) : -1;
  // The subtraction cannot wrap, because ReadDDSInfo already ensured DataOffset is at most
  // fDataSize.
  if (size < 0 || DXTDataBytes(info.FourCC, fWidth, fHeight) > std::size_t(fDataSize) - info.DataOffset)
    return false;
  auto* pixels = static_cast<std::uint8_t*>(std::calloc(std::size_t(size), 1));
  if (pixels == nullptr)
    return false;
  // The result is not checked, because the size and format checks above are the same ones
  // DecodeDXTImage makes.
  DecodeDXTImage(info.FourCC, fBuffer + info.DataOffset, std::size_t(fDataSize) - info.DataOffset, fWidth,
                 fHeight, pixels, std::size_t(fWidth) * 4);
  const int w = fWidth, h = fHeight;
  FreeBuffer();
  fBuffer = pixels;
  fBufferIsMine = true;
  fWidth = w;
  fHeight = h;
  fBufferSize = fDataSize = int(size);
  fIsDDS = false;
  return true;
}

// Returns the packed 32-bit pixel, or 0 outside the image or on any failure. For DDS data it
// decodes only the one block holding the pixel. Example with width 10, X 5, Y 6: 3 blocks per row
// gives block 1 + 3 * 1 = 4 and texel 4 * 2 + 1 = 9.
std::uint32_t TDIB32::GetPixel(int X, int Y) const {
  if (fBuffer == nullptr || X < 0 || Y < 0 || X >= fWidth || Y >= fHeight)
    return 0;
  if (!fIsDDS)
    return Get32(ScanLine(Y) + std::size_t(X) * 4);
  TDDSInfo info;
  if (!ReadDDSInfo(fBuffer, std::size_t(fDataSize), info))
    return 0;
  const std::uint64_t bytes = std::uint64_t(DXTBlockBytes(info.FourCC));
  const std::uint64_t index = std::uint64_t(X / 4) + std::uint64_t((fWidth + 3) / 4) * std::uint64_t(Y / 4);
  const std::uint64_t at = info.DataOffset + index * bytes;
  if (at + bytes > std::uint64_t(fDataSize))
    return 0;
  TVelColor32 px[16];
  DecodeDXTBlock(info.FourCC, fBuffer + at, px);
  return px[4 * (Y % 4) + X % 4].Value();
}

// --- Files ----------------------------------------------------------------------------------------------

bool WriteFileBytes(const std::filesystem::path& FileName, const std::vector<std::uint8_t>& Bytes) {
  // Truncates any existing file; the result comes from flush, so write errors also show up as
  // false.
  std::ofstream f(FileName, std::ios::binary | std::ios::trunc);
  if (!f)
    return false;
  f.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
  return bool(f.flush());
}

// The size is read first so that files over Limit are rejected without being read. A short read
// returns false but leaves Bytes resized.
bool ReadFileBytes(const std::filesystem::path& FileName, std::vector<std::uint8_t>& Bytes, std::uint64_t Limit) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(FileName, ec);
  if (ec || size > Limit)
    return false;
  std::ifstream f(FileName, std::ios::binary);
  if (!f)
    return false;
  Bytes.resize(std::size_t(size));
  f.read(reinterpret_cast<char*>(Bytes.data()), std::streamsize(size));
  return f.gcount() == std::streamsize(size);
}

namespace {

// Little-endian writes; At plus the width must lie inside Out, since operator[] does not check.
void Put16(std::vector<std::uint8_t>& Out, std::size_t At, std::uint32_t V) {
  Out[At] = std::uint8_t(V);
  Out[At + 1] = std::uint8_t(V >> 8);
}
void Put32(std::vector<std::uint8_t>& Out, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i)
    Out[At + i] = std::uint8_t(V >> (8 * i));
}

}  // namespace

// Writes a 14-byte file header and a 124-byte info header for 32-bit bit-field pixels. Fields not
// set here stay zero from the vector's fill. It returns an empty vector when there are no pixels
// or the data is still DDS.
std::vector<std::uint8_t> EncodeBMP32(const TDIB32& Image) {
  if (Image.Buffer() == nullptr || Image.IsDDS())
    return {};
  const std::size_t header = 14 + 124, pixels = std::size_t(Image.Width()) * Image.Height() * 4;
  std::vector<std::uint8_t> out(header + pixels, 0);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, std::uint32_t(out.size()));
  Put32(out, 10, std::uint32_t(header));
  Put32(out, 14, 124);  // version-5 info header
  Put32(out, 18, std::uint32_t(Image.Width()));
  Put32(out, 22, std::uint32_t(Image.Height()));  // bottom-up
  Put16(out, 26, 1);
  Put16(out, 28, 32);
  Put32(out, 30, 3);  // bit fields
  Put32(out, 34, std::uint32_t(pixels));
  Put32(out, 38, 2835);  // 72 dpi
  Put32(out, 42, 2835);
  // The R, G, B and A masks match the in-memory byte order B, G, R, A read as a little-endian
  // 32-bit value.
  Put32(out, 54, 0x00FF0000);
  Put32(out, 58, 0x0000FF00);
  Put32(out, 62, 0x000000FF);
  Put32(out, 66, 0xFF000000);
  Put32(out, 70, 0x73524742);  // "sRGB"
  Put32(out, 122, 4);          // perceptual rendering intent
  const std::size_t row = std::size_t(Image.Width()) * 4;
  for (int y = 0; y < Image.Height(); ++y)
    CopyMemoryFast(&out[header + row * (Image.Height() - 1 - y)], Image.ScanLine(y), std::ptrdiff_t(row));
  return out;
}

// --- TVelImage ------------------------------------------------------------------------------------------

namespace {

// Values of the compression field at offset 30 of a BMP info header.
constexpr std::uint32_t CompressionNone = 0, CompressionBitFields = 3, CompressionMJPG = 0x47504A4D;

bool StartsWith(const std::uint8_t* Data, std::size_t Size, const char* Magic, std::size_t N) {
  return Size >= N && std::memcmp(Data, Magic, N) == 0;
}

// One colour of a bit-field pixel scaled to 0..255; Fallback when the mask is empty.
struct TMaskChannel {
  // Shift is the lowest set bit of the mask and Max is the mask shifted down by it. Example:
  // 0x7C00 gives Shift 10 and Max 31.
  std::uint32_t Mask = 0;
  int Shift = 0;
  std::uint32_t Max = 0;
  explicit TMaskChannel(std::uint32_t M) : Mask(M) {
    if (M == 0)
      return;
    while (!((M >> Shift) & 1))
      ++Shift;
    Max = M >> Shift;
  }
  std::uint8_t Get(std::uint32_t V, std::uint8_t Fallback) const {
    if (Mask == 0)
      return Fallback;
    // Scales with rounding, unlike the truncating 5-5-5 path. Example: field 16 of Max 31 gives
    // (4080 + 15) / 31 = 132 where LoadFromBits gives 131.
    return std::uint8_t((std::uint64_t((V & Mask) >> Shift) * 255 + Max / 2) / Max);
  }
};

// A round to the nearest, halves to even (the current rounding mode of the platform).
int RoundEven(double V) { return int(std::nearbyint(V)); }

}  // namespace

// fUseAlpha sets whether formats without alpha come in with alpha 255 or 0.
TVelImage::TVelImage(bool UseAlpha) : fUseAlpha(UseAlpha) {}

void TVelImage::Changed() {
  if (OnChanged)
    OnChanged(this);
}

// Returns 0 when nothing is loaded. For DDS data it is the compressed file size, header included,
// divided by the height, so it is not the byte step between rows of blocks.
int TVelImage::LinePitch() const {
  if (!fLoaded)
    return 0;
  if (fDIB32.IsDDS())
    return fDIB32.Height() > 0 ? fDIB32.DataSize() / fDIB32.Height() : 0;
  return fDIB32.Width() * 4;
}

void TVelImage::SetIsDDS(bool Value) {
  // This can only decode. Passing false on DDS data runs DecodeDXT, and passing true on plain
  // pixels fails inside DecodeDXT and changes nothing. A decoded image counts as having alpha.
  if (Value != IsDDS() && fDIB32.DecodeDXT() && fLoaded)
    fAlphaExists = true;
}

bool TVelImage::NeedPixels() {
  // Can change the buffer, since DDS data is decoded on demand. It is true only when the buffer
  // holds plain pixels.
  return fLoaded && fDIB32.Buffer() != nullptr && (!fDIB32.IsDDS() || fDIB32.DecodeDXT());
}

void TVelImage::Clear() {
  // Zeroes the whole allocated buffer, which can be larger than the data, and keeps the size and
  // the loaded flag.
  if (fDIB32.Buffer())
    std::memset(fDIB32.Buffer(), 0, std::size_t(fDIB32.BufferSize()));
  if (fLoaded)
    Changed();
}

bool TVelImage::SetSize(int W, int H) {
  // Does not set fLoaded and does not clear a reused buffer, so old pixels can show through.
  const bool ok = fDIB32.SetSize(W, H, 0);
  if (ok)
    Changed();
  return ok;
}

bool TVelImage::SetSizeAndClear(int W, int H, bool AllowAlpha) {
  // fLoaded follows the result, and Changed fires even when sizing fails.
  const bool ok = fDIB32.SetSize(W, H, 0);
  fLoaded = ok;
  if (fDIB32.Buffer())
    std::memset(fDIB32.Buffer(), 0, std::size_t(fDIB32.BufferSize()));
  fAlphaExists = AllowAlpha;
  Changed();
  return ok;
}

bool TVelImage::Assign(const TVelImage* Src) {
  if (Src == nullptr)
    return false;
  if (Src == this)
    return true;
  // A held DDS file is decoded into a copy: its compressed bytes are not pixels.
  TDIB32 decoded;
  const TDIB32* pixels = &Src->fDIB32;
  if (Src->IsDDS()) {
    // The decode works on a private copy, so Src stays compressed and unchanged.
    if (!decoded.SetDDS(Src->fDIB32.Buffer(), Src->Width(), Src->Height(), Src->DataSize(), false) || !decoded.DecodeDXT())
      return false;
    pixels = &decoded;
  }
  // The alpha flag is taken from Src's UseAlpha setting, not from whether Src has alpha.
  SetSizeAndClear(Src->Width(), Src->Height(), Src->UseAlpha());
  if (fLoaded)
    CopyMemoryFast(fDIB32.Buffer(), pixels->Buffer(), std::ptrdiff_t(Width()) * Height() * 4);
  return true;
}

// Checks run in this order. The TGA test only looks at header bytes 1 and 2, so it comes before
// the signature tests. PNG, JPEG, GIF and DDS all have a byte 1 above 1, so none of them can match
// it.
TVelImageType TVelImage::GetImageType(const void* Buffer, int Size) {
  const auto* d = static_cast<const std::uint8_t*>(Buffer);
  if (d == nullptr || Size <= 0)
    return itUnknown;
  const std::size_t n = std::size_t(Size);
  if (n >= 14 && d[0] == 'B' && d[1] == 'M')
    return itBMP;
  // Byte 1 is the TGA colour-map type, 0 or 1, and byte 2 the image type: uncompressed 0..3 or
  // run-length 9..11.
  if (n >= 18 && (d[2] <= 3 || (d[2] >= 9 && d[2] <= 11)) && d[1] <= 1)
    return itTGA;
  if (n >= 9 && StartsWith(d, n, "\x89PNG\r\n\x1A\n", 8))
    return itPNG;
  if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
    return itJPG;
  // Case-insensitive "GIF" at offset 0 or 4; n >= 7 keeps At + 2 inside the data.
  auto isGIF = [&](std::size_t At) {
    return std::toupper(d[At]) == 'G' && std::toupper(d[At + 1]) == 'I' && std::toupper(d[At + 2]) == 'F';
  };
  if (n >= 7 && (isGIF(0) || isGIF(4)))
    return itGIF;
  if (n >= 5 && StartsWith(d, n, "DDS ", 4))
    return itDDS;
  return itUnknown;
}

TVelImageType TVelImage::GetImageTypeByName(const std::filesystem::path& FileName) {
  // Only the last extension counts, compared in upper case, so both ".jpg" and ".JPEG" give itJPG.
  std::string ext = FileName.extension().string();
  for (auto& c : ext)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  if (ext == ".BMP") return itBMP;
  if (ext == ".TGA") return itTGA;
  if (ext == ".PNG") return itPNG;
  if (ext == ".JPG" || ext == ".JPEG") return itJPG;
  if (ext == ".GIF") return itGIF;
  if (ext == ".DDS") return itDDS;
  return itUnknown;
}

std::string TVelImage::GetFileExtFilter(bool forSave) {
  return forSave ? "*.png;*.jpg;*.jpeg;*.bmp" : "*.png;*.jpg;*.jpeg;*.bmp;*.tga;*.dds;*.gif";
}

std::string TVelImage::GetFileExtFilterList(bool forSave) {
  std::string s = "PNG files(*.png)|*.png|JPEG files(*.jpg)|*.jpg;*.jpeg|Bitmap files(*.bmp)|*.bmp";
  // The loading list adds TGA, DDS and GIF, which SaveToFile has no encoders for.
  if (!forSave)
    s += "|Target files(*.tga)|*.tga|DDS files(*.dds)|*.dds|GIF files(*.gif)|*.gif";
  return s;
}

bool TVelImage::IsImageFileName(const std::filesystem::path& FileName) {
  std::string ext = FileName.extension().string();
  if (ext.empty())
    return false;
  for (auto& c : ext)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  // The lower-cased extension is searched as a substring of the loading filter, so any extension
  // that occurs in that text counts.
  return GetFileExtFilter(false).find(ext) != std::string::npos;
}

bool TVelImage::Load(const std::filesystem::path& FileName) {
  std::vector<std::uint8_t> data;
  std::error_code ec;
  // The whole file is read into memory, up to the read limit, before the format is known.
  if (!std::filesystem::is_regular_file(FileName, ec) || !ReadFileBytes(FileName, data) || data.empty())
    return LoadFailed();
  return Load(data.data(), int(data.size()));
}

// Resets the flags and fires Changed but keeps fDIB32's old contents; it always returns false.
bool TVelImage::LoadFailed() {
  fLoaded = false;
  fAlphaExists = false;
  fGIFHasTransPixels = false;
  Changed();
  return false;
}

bool TVelImage::Load(const void* Buffer, int Size) {
  if (Buffer == nullptr || Size <= 0)
    return LoadFailed();
  fGIFHasTransPixels = false;
  const auto* d = static_cast<const std::uint8_t*>(Buffer);
  const std::size_t n = std::size_t(Size);
  const TVelImageType kind = GetImageType(d, Size);
  if (kind == itUnknown)
    return LoadFailed();
  // Cleared before decoding because the decoders set fAlphaExists themselves.
  fLoaded = false;
  fAlphaExists = false;
  TDIB32 into;
  bool ok;
  switch (kind) {
  case itBMP: ok = LoadBMP(d, n, into); break;
  case itTGA: ok = LoadTGA(d, n, into); break;
  case itDDS: ok = LoadDDS(d, n, into); break;
  default: ok = LoadPlatform(kind, d, n, into); break;
  }
  if (!ok)
    return LoadFailed();
  // The swap commits the decoded image; on failure the previous pixels are still there, though
  // fLoaded is false.
  fDIB32.Swap(into);
  fLoaded = true;
  // JPEG has no alpha, so an image that uses alpha gets it filled opaque.
  if (kind == itJPG && fUseAlpha)
    FillAlpha(255);
  Changed();
  return true;
}

bool TVelImage::LoadBMP(const std::uint8_t* Data, std::size_t Size, TDIB32& Into) {
  auto get16 = [&](std::size_t At) { return std::uint32_t(Data[At] | Data[At + 1] << 8); };
  auto get32 = [&](std::size_t At) { return Get32(Data + At); };
  if (Size < 14 + 40)
    return false;
  const std::uint32_t infoSize = get32(14);
  // Size >= 54 here, so Size - 14 cannot wrap.
  if (infoSize < 40 || infoSize > Size - 14)
    return false;
  // Width and height are signed 32-bit values. A negative height means rows are stored top-down.
  const std::int64_t w = std::int32_t(get32(18)), rawH = std::int32_t(get32(22));
  const int bits = int(get16(28));
  const std::uint32_t compression = get32(30);
  // Heights of INT32_MIN are rejected because their negation does not fit in int.
  if (w < 1 || rawH == 0 || w > 0x7FFFFFFF || rawH < -0x7FFFFFFF)
    return false;
  const bool topDown = rawH < 0;  // rows as they are; bottom-up rows are flipped
  const int W = int(w), H = int(topDown ? -rawH : rawH);
  std::size_t headerEnd = 14 + infoSize;

  // The embedded JPEG stream is handed to the platform decoder, starting right after the info
  // header.
  if (compression == CompressionMJPG)
    return LoadPlatform(itJPG, Data + headerEnd, Size - headerEnd, Into);
  if (compression != CompressionNone && compression != CompressionBitFields)
    return false;
  // Only these depths are read; any other depth fails the load.
  if (bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return false;

  // Bit-field masks: inside a longer info header, or in the 12 bytes after a 40-byte one.
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  if (compression == CompressionBitFields && (bits == 16 || bits == 32)) {
    // A 40-byte header is followed by three 4-byte masks. Longer headers hold them from offset 54,
    // with alpha at 66.
    if (infoSize == 40) {
      if (Size - headerEnd < 12)
        return false;
      for (int i = 0; i < 3; ++i)
        masks[i] = get32(headerEnd + 4 * i);
      headerEnd += 12;
    } else {
      // A mask is read only if the header covers it: a 52-byte header gives three masks, and 56 or
      // more gives four.
      for (int i = 0; i < 4 && 40 + 4 * std::size_t(i) + 4 <= infoSize; ++i)
        masks[i] = get32(14 + 40 + 4 * i);
    }
  }

  TDIB32PaletteInfo palette{4, 0, nullptr};
  if (bits <= 8) {
    // The used-colour count at offset 46 is 0 for a full table. Example: 4-bit data with 0 gives
    // 16 entries of 4 bytes.
    const std::uint32_t used = get32(46);
    palette.Count = int(std::min<std::uint32_t>(used == 0 ? 1u << bits : used, 256));
    if (std::uint64_t(palette.Count) * 4 > Size - headerEnd)
      return false;
    palette.Entries = Data + headerEnd;
    headerEnd += std::size_t(palette.Count) * 4;
  }
  // The pixels start where the file header says; a writer that left it 0 puts them right after.
  const std::uint32_t offBits = get32(10);
  // A nonzero offset must lie past the headers and inside the file.
  if (offBits != 0 && (offBits < 14 + infoSize || offBits >= Size))
    return false;
  const std::size_t dataStart = offBits != 0 ? offBits : headerEnd;
  const std::int64_t need = TDIB32::SourceBytes(W, H, bits, true);
  // dataStart is capped at Size so the subtraction cannot wrap. The row count uses DWORD-aligned
  // pitches with an unpadded last row.
  if (need <= 0 || std::uint64_t(need) > Size - std::min(dataStart, Size) || PixelBytes(W, H) > TDIB32::MaxDataSize)
    return false;
  const std::uint8_t* pixels = Data + dataStart;

  // Masks of the layouts LoadFromBits reads go there; any other layout is read mask by mask.
  const bool plain = compression == CompressionNone ||
                     (bits == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF &&
                      (masks[3] == 0 || masks[3] == 0xFF000000)) ||
                     (bits == 16 && masks[0] == 0x7C00 && masks[1] == 0x3E0 && masks[2] == 0x1F && masks[3] == 0);
  // These layouts go through LoadFromBits, which flips bottom-up rows. 16-bit uncompressed data is
  // read as 5-5-5. Only 32-bit data keeps a fourth byte as alpha.
  if (plain || bits < 16) {
    if (!Into.LoadFromBits(pixels, W, H, bits, !topDown, fUseAlpha, true, bits <= 8 ? &palette : nullptr, false))
      return false;
    fAlphaExists = bits >= 32;
    return true;
  }
  // Other mask layouts, such as 5-6-5 with masks 0xF800, 0x7E0 and 0x1F, are decoded channel by
  // channel.
  if (!Into.SetSize(W, H, 0))
    return false;
  const TMaskChannel r(masks[0]), g(masks[1]), b(masks[2]), a(masks[3]);
  const std::uint8_t noAlpha = fUseAlpha ? 255 : 0;
  const std::int64_t pitch = TDIB32::SourcePitch(W, bits, true);
  for (int y = 0; y < H; ++y) {
    // Bottom-up files are read from the last stored row so that output row 0 is the top.
    const std::uint8_t* s = pixels + pitch * (topDown ? y : H - 1 - y);
    auto* o = reinterpret_cast<TVelColor32*>(Into.ScanLine(y));
    for (int x = 0; x < W; ++x) {
      const std::uint32_t v = bits == 16 ? Get16(s + 2 * x) : Get32(s + 4 * x);
      // A missing colour mask gives 0 and a missing alpha mask gives 255 or 0 according to
      // fUseAlpha.
      o[x] = {b.Get(v, 0), g.Get(v, 0), r.Get(v, 0), a.Get(v, noAlpha)};
    }
  }
  fAlphaExists = masks[3] != 0;
  return true;
}

// The bitmap is moved out of the TGA reader. Alpha is taken from the first byte of each pixel in
// its alpha channel, with 255 where that channel is smaller than the image.
bool TVelImage::LoadTGA(const std::uint8_t* Data, std::size_t Size, TDIB32& Into) {
  TTarga targa;
  if (!targa.LoadFromBuffer(Data, Size) || targa.Empty())
    return false;
  const TDIB32& alpha = targa.AlphaChannel();
  Into.Swap(targa.Bitmap());
  for (int y = 0; y < Into.Height(); ++y) {
    std::uint8_t* p = Into.ScanLine(y);
    const std::uint8_t* a = y < alpha.Height() ? alpha.ScanLine(y) : nullptr;
    for (int x = 0; x < Into.Width(); ++x)
      p[4 * x + 3] = a && x < alpha.Width() ? a[4 * x] : 255;
  }
  fAlphaExists = true;
  return true;
}

bool TVelImage::LoadDDS(const std::uint8_t* Data, std::size_t Size, TDIB32& Into) {
  // The comparison is made in 64 bits so a header size near 2^32 cannot wrap. Files over the data
  // limit are rejected before any copy.
  if (Size < 8 || Size < std::uint64_t(Get32(Data + DDSHeaderSizeOffset)) + 4 || Size > std::size_t(TDIB32::MaxDataSize))
    return false;
  if (Size < DDSWidthOffset + 4)
    return false;
  const std::uint32_t w = Get32(Data + DDSWidthOffset), h = Get32(Data + DDSHeightOffset);
  // Values above INT_MAX are rejected before the cast. SetDDS, through SetSize, also requires both
  // to be at least 1 and the decoded size to fit.
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF || !Into.SetDDS(Data, int(w), int(h), int(Size), false))
    return false;
  fAlphaExists = true;
  return true;
}

// The buffer is taken either as a DDS file or as 32-bit top-down pixels with W * H * 4 <= Size.
// With MemoryImport the memory is borrowed instead of copied.
bool TVelImage::Import(const void* Buffer, int W, int H, int Size, bool MemoryImport, bool FlipY) {
  if (Buffer == nullptr || Size <= 0)
    return false;
  const auto* d = static_cast<const std::uint8_t*>(Buffer);
  bool ok;
  // Buffers over 128 bytes whose FourCC field names a DXT format are stored as DDS files with the
  // caller's W and H.
  if (Size > 128 && DXTBlockBytes(Get32(d + DDSFourCCOffset)) != 0)
    ok = fDIB32.SetDDS(Buffer, W, H, Size, MemoryImport);
  else
    ok = W >= 1 && H >= 1 && PixelBytes(W, H) <= Size &&
         fDIB32.LoadFromBits(Buffer, W, H, 32, FlipY, true, false, nullptr, MemoryImport);
  if (ok)
    fAlphaExists = true;
  Changed();
  fLoaded = true;
  return ok;
}

// Turns the image by CCWStep quarter turns. The width and height are swapped for 1 and 3. With
// step 1, output pixel (c, r) takes source (r, h - 1 - c), so the output's top-left pixel comes
// from the source's bottom-left.
bool TVelImage::Rotate(int CCWStep) {
  if (CCWStep < 1 || CCWStep > 3 || !NeedPixels())
    return false;
  const int w = fDIB32.Width(), h = fDIB32.Height();
  TDIB32 turned;
  if (!turned.SetSize(CCWStep == 2 ? w : h, CCWStep == 2 ? h : w, 0))
    return false;
  for (int r = 0; r < turned.Height(); ++r) {
    auto* o = reinterpret_cast<std::uint32_t*>(turned.ScanLine(r));
    for (int c = 0; c < turned.Width(); ++c) {
      switch (CCWStep) {
      // NeedPixels has decoded any DDS data already, so GetPixel reads plain pixels here.
      case 1: o[c] = fDIB32.GetPixel(r, h - 1 - c); break;
      case 2: o[c] = fDIB32.GetPixel(w - 1 - c, h - 1 - r); break;
      default: o[c] = fDIB32.GetPixel(w - 1 - r, c); break;
      }
    }
  }
  fDIB32.Swap(turned);
  Changed();
  return true;
}

bool TVelImage::Clip(const TRect& SrcArea) {
  // The area is half-open, Right and Bottom excluded, and must lie inside the image.
  if (!fLoaded || SrcArea.Left < 0 || SrcArea.Top < 0 || SrcArea.Right > Width() || SrcArea.Bottom > Height() ||
      SrcArea.Right < SrcArea.Left || SrcArea.Bottom < SrcArea.Top || !NeedPixels())
    return false;
  TDIB32 part;
  const int w = SrcArea.Right - SrcArea.Left, h = SrcArea.Bottom - SrcArea.Top;
  // A zero-width or zero-height area makes SetSize fail, and the swap then installs the empty
  // TDIB32. Changed is not called here.
  if (part.SetSize(w, h, 0))
    for (int k = 0; k < h; ++k)
      CopyMemoryFast(part.ScanLine(k), fDIB32.ScanLine(SrcArea.Top + k) + std::size_t(SrcArea.Left) * 4,
                     std::ptrdiff_t(w) * 4);
  fDIB32.Swap(part);
  return true;
}

bool TVelImage::FillAlpha(std::uint8_t AlphaValue) {
  // Only compressed data refuses; with no pixels loaded it still fires Changed and returns true.
  if (fDIB32.IsDDS())
    return false;
  if (fLoaded && fDIB32.Buffer())
    for (int y = 0; y < fDIB32.Height(); ++y) {
      std::uint8_t* p = fDIB32.ScanLine(y);
      for (int x = 0; x < fDIB32.Width(); ++x)
        p[4 * x + 3] = AlphaValue;
    }
  Changed();
  return true;
}

bool TVelImage::RGBToAlpha() {
  // Each pixel becomes white with alpha equal to the truncated mean of B, G and R. Example: B 30,
  // G 60, R 90 gives alpha 60.
  if (fDIB32.IsDDS() && !NeedPixels())
    return false;
  if (fLoaded && fDIB32.Buffer())
    for (int y = 0; y < fDIB32.Height(); ++y) {
      auto* p = reinterpret_cast<TVelColor32*>(fDIB32.ScanLine(y));
      for (int x = 0; x < fDIB32.Width(); ++x)
        p[x] = {255, 255, 255, std::uint8_t((p[x].B + p[x].G + p[x].R) / 3)};
    }
  Changed();
  return true;
}

// Packs pairs of pixels into 4:2:2 YCbCr. In 8-bit form each pair takes 4 bytes Y0, Cb, Y1, Cr. In
// 10-bit form each pair takes 40 bits in 5 bytes. The result is empty when no plain pixels are
// loaded.
std::vector<std::uint8_t> TVelImage::EncodeYCbCr(bool To10bit) {
  if (!fLoaded || fDIB32.IsDDS() || fDIB32.Buffer() == nullptr)
    return {};
  const int w = fDIB32.Width(), h = fDIB32.Height();
  // With an odd width the last pixel of each row is skipped; in 8-bit form its two bytes stay
  // zero.
  const std::size_t row = To10bit ? std::size_t(w / 2) * 5 : std::size_t(w) * 2;
  std::vector<std::uint8_t> out(To10bit ? std::size_t(w) * h * 5 / 2 : row * h, 0);
  for (int y = 0; y < h; ++y) {
    const auto* p = reinterpret_cast<const TVelColor32*>(fDIB32.ScanLine(y));
    std::uint8_t* o = out.data() + row * y;
    for (int x = 0; x + 1 < w; x += 2) {
      int Y[2], Cb[2], Cr[2];
      for (int k = 0; k < 2; ++k) {
        const TVelColor32 c = p[x + k];
        if (!To10bit) {
          // Limited range: luma is clamped to 16..235 and chroma to 16..240. Example: white gives
          // Y = 0.859 * 255 + 16 = 235.0, rounded to 235, and Cb = 128.
          Y[k] = std::clamp(RoundEven(0.183 * c.R + 0.614 * c.G + 0.062 * c.B + 16), 16, 235);
          Cb[k] = std::clamp(RoundEven(-0.101 * c.R - 0.339 * c.G + 0.439 * c.B + 128), 16, 240);
          Cr[k] = std::clamp(RoundEven(0.439 * c.R - 0.399 * c.G - 0.040 * c.B + 128), 16, 240);
        } else {
          const float r = c.R / 255.0f, g = c.G / 255.0f, b = c.B / 255.0f;
          // Luma from the weighted R, G, B sum, then Y in 64..940 and chroma around 512. Example:
          // white gives yl 1.0, Y 940 and Cb 512.
          const float yl = 0.2123f * r + 0.7155f * g + 0.0722f * b;
          Y[k] = std::clamp(RoundEven(876.0f * yl) + 64, 64, 940);
          Cb[k] = std::clamp(RoundEven(896.0f * (b - yl) / 1.8556f) + 512, 0, 1023);
          Cr[k] = std::clamp(RoundEven(896.0f * (r - yl) / 1.5754f) + 512, 0, 1023);
        }
      }
      // The pair shares one chroma value, the truncated mean of the two.
      const int cb = (Cb[0] + Cb[1]) / 2, cr = (Cr[0] + Cr[1]) / 2;
      if (!To10bit) {
        o[0] = std::uint8_t(Y[0]), o[1] = std::uint8_t(cb), o[2] = std::uint8_t(Y[1]), o[3] = std::uint8_t(cr);
        o += 4;
      } else {
        // Cr takes bits 30..39, Y0 20..29, Cb 10..19 and Y1 0..9. The bytes are written from the
        // highest 8 bits down, so the 40 bits come out big-endian.
        const std::uint64_t v = std::uint64_t(cr) << 30 | std::uint64_t(Y[0]) << 20 | std::uint64_t(cb) << 10 | std::uint64_t(Y[1]);
        for (int i = 0; i < 5; ++i)
          o[i] = std::uint8_t(v >> (32 - 8 * i));
        o += 5;
      }
    }
  }
  return out;
}

bool TVelImage::SaveYCbCrToFile(const std::filesystem::path& FileName, bool To10bit) {
  // An empty encoding means no plain pixels were loaded, and no file is written.
  const auto bytes = EncodeYCbCr(To10bit);
  return !bytes.empty() && WriteFileBytes(FileName, bytes);
}

std::vector<std::uint8_t> TVelImage::EncodeTGA() {
  if (!NeedPixels())
    return {};
  TTarga targa;
  targa.SetBitmap(fDIB32);
  // The alpha test is fAlphaExists, and the alpha channel is a separate bitmap whose B, G and R
  // all hold each pixel's alpha.
  targa.SetColorDepth(fAlphaExists ? TTargaColorDepthType::cd32bit : TTargaColorDepthType::cd24bit);
  targa.SetTargaType(TTargaType::ttTrueColorImage);
  TDIB32& alpha = targa.AlphaChannel();
  alpha.SetSize(Width(), Height(), 0);
  for (int y = 0; y < Height(); ++y)
    for (int x = 0; x < Width(); ++x) {
      std::uint8_t* a = alpha.ScanLine(y) + 4 * x;
      a[0] = a[1] = a[2] = fDIB32.ScanLine(y)[4 * x + 3];
    }
  return targa.SaveToBuffer();
}

bool TVelImage::SaveToFile(const std::filesystem::path& FileName) {
  std::error_code ec;
  const auto folder = FileName.parent_path();
  // The folder must already exist; it is never created.
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
    return false;
  if (!NeedPixels())
    return false;
  std::vector<std::uint8_t> bytes;
  // The format is chosen by extension; GIF, DDS and unknown names are written as 32-bit BMP. On
  // non-Windows builds PNG and JPEG encode to empty, so the save fails.
  switch (GetImageTypeByName(FileName)) {
  case itPNG: bytes = EncodePNG(); break;
  case itJPG: bytes = EncodeJPG(); break;
  case itTGA: bytes = EncodeTGA(); break;
  default: bytes = EncodeBMP32(fDIB32); break;
  }
  return !bytes.empty() && WriteFileBytes(FileName, bytes);
}

// --- Bitmaps and streams --------------------------------------------------------------------------------

bool TVelImage::AssignToBitmap(TBitmap* BMP, bool Flip) {
  if (BMP == nullptr)
    return false;
  // The canvas lock is held for the whole resize and copy.
  std::lock_guard lock(BMP->CanvasLock());
  if (fLoaded && fDIB32.IsDDS())
    fDIB32.DecodeDXT();
  const int w = Width(), h = Height();
  if (!BMP->SetPixelFormat(TPixelFormat::pf32bit) || !BMP->SetSize(w, h))
    return false;
  for (int r = 0; r < h && !fDIB32.IsDDS(); ++r)
    CopyMemoryFast(BMP->ScanLine(Flip ? h - 1 - r : r), fDIB32.ScanLine(r), std::ptrdiff_t(w) * 4);
  BMP->Modified();
  return true;
}

bool TVelImage::AssignToPNG(TPngImage* PNG) {
  if (PNG == nullptr)
    return false;
  TBitmap bitmap;
  // The result is not checked; an empty bitmap skips the alpha copy below.
  AssignToBitmap(&bitmap, false);
  std::lock_guard lock(PNG->Bitmap().CanvasLock());
  PNG->Assign(bitmap);
  if (fAlphaExists && !bitmap.Empty()) {
    PNG->CreateAlpha();
    for (int y = 0; y < bitmap.Height(); ++y) {
      const std::uint8_t* row = bitmap.ScanLine(y);
      std::uint8_t* alpha = PNG->AlphaScanline(y);
      // The PNG alpha plane gets byte 3 of each 32-bit pixel.
      for (int x = 0; x < bitmap.Width(); ++x)
        alpha[x] = row[4 * x + 3];
    }
  }
  PNG->Modified = true;
  return true;
}

bool TVelImage::AssignToJPG(TJPEGImage* JPG) {
  if (JPG == nullptr)
    return false;
  TBitmap bitmap;
  AssignToBitmap(&bitmap, false);
  JPG->Assign(bitmap);
  return true;
}

bool TVelImage::Load(TBitmap* Bitmap32) {
  if (Bitmap32 == nullptr || Bitmap32->Empty())
    return false;
  bool opaque = false;
  // The caller's bitmap itself is converted to 32 bits. Alpha is filled opaque only when a
  // conversion happened and alpha is in use.
  if (Bitmap32->PixelFormat() != TPixelFormat::pf32bit) {
    if (!Bitmap32->SetPixelFormat(TPixelFormat::pf32bit))
      return false;
    opaque = fUseAlpha;
  }
  const int w = Bitmap32->Width(), h = Bitmap32->Height();
  if (!SetSizeAndClear(w, h, false))
    return false;
  for (int r = 0; r < h; ++r)
    CopyMemoryFast(fDIB32.ScanLine(r), Bitmap32->ScanLine(r), std::ptrdiff_t(w) * 4);
  if (opaque)
    FillAlpha(255);
  Changed();
  return true;
}

bool TVelImage::Load(TStream* Stream, int Size) {
  // Remaining must cover Size so the in-place path below never reads past the stream's memory.
  if (Stream == nullptr || Size <= 0 || Size > TDIB32::MaxDataSize || Stream->Remaining() < Size)
    return false;
  if (auto* memory = dynamic_cast<TMemoryStream*>(Stream))
    return Load(memory->Memory() + memory->Position(), Size);
  std::vector<std::uint8_t> data(std::size_t(Size), 0);
  Stream->Read(data.data(), Size);
  return Load(data.data(), Size);
}

// --- Platform codecs: PNG, JPEG and GIF --------------------------------------------------------------------

#ifndef _WIN32

bool TVelImage::LoadPlatform(TVelImageType, const std::uint8_t*, std::size_t, TDIB32&) { return false; }
// Without the platform codecs PNG, JPEG and GIF loads fail and PNG and JPEG encodes return empty.
std::vector<std::uint8_t> TVelImage::EncodePNG() { return {}; }
std::vector<std::uint8_t> TVelImage::EncodeJPG() { return {}; }
bool TVelImage::TurboJPEGLoaded() { return false; }

#else

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincodec.h>

namespace {

// The JPEG library, loaded by name once; released when the program ends.
class TTurboJPEG {
public:
  using TInit = void* (*)();
  using THeader = int (*)(void*, const unsigned char*, unsigned long, int*, int*);
  using TDecompress = int (*)(void*, const unsigned char*, unsigned long, unsigned char*, int, int, int, int, int);
  static constexpr int PixelFormatBGRA = 8;

  // Ready is true only if the library and all three entry points are found and the init call
  // returns a handle.
  TTurboJPEG() {
    fLib = LoadLibraryW(L"turbojpeg-64.dll");
    if (fLib == nullptr)
      return;
    auto init = reinterpret_cast<TInit>(reinterpret_cast<void*>(GetProcAddress(fLib, "tjInitDecompress")));
    fHeader = reinterpret_cast<THeader>(reinterpret_cast<void*>(GetProcAddress(fLib, "tjDecompressHeader")));
    fDecompress = reinterpret_cast<TDecompress>(reinterpret_cast<void*>(GetProcAddress(fLib, "tjDecompress2")));
    if (init && fHeader && fDecompress)
      fHandle = init();
  }
  ~TTurboJPEG() {
    if (fLib)
      FreeLibrary(fLib);
  }
  bool Ready() const { return fHandle != nullptr; }

  // Decodes into 32-bit B, G, R, A pixels (alpha 255). False when the library refuses the data.
  bool Decode(const std::uint8_t* Data, std::size_t Size, TDIB32& Into) const {
    int w = 0, h = 0;
    // Sizes over 32 bits are rejected because the library takes an unsigned long, which is 32 bits
    // on Windows. The header call supplies the dimensions used to size Into.
    if (!Ready() || Size > 0xFFFFFFFFu ||
        fHeader(fHandle, Data, static_cast<unsigned long>(Size), &w, &h) != 0 || w <= 0 || h <= 0 ||
        !Into.SetSize(w, h, 0))
      return false;
    // Rows are written at w * 4 bytes straight into Into's buffer; 0 means success.
    return fDecompress(fHandle, Data, static_cast<unsigned long>(Size), Into.Buffer(), w, w * 4, h, PixelFormatBGRA, 0) == 0;
  }

private:
  HMODULE fLib = nullptr;
  void* fHandle = nullptr;
  THeader fHeader = nullptr;
  TDecompress fDecompress = nullptr;
};

// A function-local static: built on first use with thread-safe initialisation and destroyed at
// program exit.
const TTurboJPEG& TurboJPEG() {
  static const TTurboJPEG lib;
  return lib;
}

// A COM interface pointer released on scope exit.
template <class T>
struct TCom {
  T* P = nullptr;
  ~TCom() {
    if (P)
      P->Release();
  }
  T* operator->() const { return P; }
  // Gives out the address of P for out-parameters without releasing an old pointer; it is used
  // only on empty wrappers here.
  T** operator&() { return &P; }
};

// COM for the calling thread while in scope (whatever apartment it already has).
struct TComScope {
  // S_FALSE, when COM is already initialised the same way, counts as success and is balanced. A
  // thread already in another apartment gets a failure code and keeps its COM, and nothing is
  // undone.
  HRESULT Hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~TComScope() {
    if (SUCCEEDED(Hr))
      CoUninitialize();
  }
};

bool CreateFactory(TCom<IWICImagingFactory>& Factory) {
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(&Factory)));
}

// Decodes the first frame of a PNG, JPEG or GIF file into 32-bit B, G, R, A pixels.
bool DecodeWIC(const std::uint8_t* Data, std::size_t Size, TDIB32& Into) {
  // Declared first so it is destroyed last, after every interface below has been released.
  TComScope com;
  TCom<IWICImagingFactory> factory;
  TCom<IWICStream> stream;
  TCom<IWICBitmapDecoder> decoder;
  TCom<IWICBitmapFrameDecode> frame;
  TCom<IWICFormatConverter> converter;
  UINT w = 0, h = 0;
  // Steps run in order and stop at the first failure, and the wrappers release whatever was
  // created. Size is capped because the stream takes a DWORD length, and the frame size is checked
  // against the limit before any allocation.
  if (Size > 0x7FFFFFFF || !CreateFactory(factory) || FAILED(factory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(Data), DWORD(Size))) ||
      FAILED(factory->CreateDecoderFromStream(stream.P, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&w, &h)) || w == 0 || h == 0 ||
      w > 0x7FFFFFFF || h > 0x7FFFFFFF || PixelBytes(int(w), int(h)) > TDIB32::MaxDataSize ||
      FAILED(factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame.P, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)))
    return false;
  // Pixels go to a scratch TDIB32, so Into is unchanged on failure.
  TDIB32 pixels;
  if (!pixels.SetSize(int(w), int(h), 0) ||
      FAILED(converter->CopyPixels(nullptr, w * 4, UINT(pixels.DataSize()), pixels.Buffer())))
    return false;
  Into.Swap(pixels);
  return true;
}

// JPEG files are written at quality 90; other containers keep their defaults.
HRESULT SetJPEGQuality(const GUID& Container, IPropertyBag2* Options) {
  if (Container != GUID_ContainerFormatJpeg || Options == nullptr)
    return S_OK;
  PROPBAG2 option{};
  option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R4;
  value.fltVal = 0.9f;
  return Options->Write(1, &option, &value);
}

// Encodes the pixels as 24-bit (no alpha) or 32-bit B, G, R, A into a file of the container.
std::vector<std::uint8_t> EncodeWIC(const TDIB32& Image, const GUID& Container, bool WithAlpha) {
  // Without alpha, each pixel's first three bytes are repacked into 24-bit rows padded to 4 bytes:
  // w 5 gives 15 bytes, padded to 16.
  std::vector<std::uint8_t> out;
  if (Image.Buffer() == nullptr || Image.IsDDS())
    return out;
  const int w = Image.Width(), h = Image.Height();
  std::vector<std::uint8_t> rows;
  UINT pitch = UINT(w) * 4;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  const std::uint8_t* pixels = Image.Buffer();
  if (!WithAlpha) {
    format = GUID_WICPixelFormat24bppBGR;
    pitch = UINT(w * 3 + 3) / 4 * 4;
    rows.assign(std::size_t(pitch) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        std::memcpy(&rows[std::size_t(pitch) * y + 3 * x], Image.ScanLine(y) + 4 * x, 3);
    pixels = rows.data();
  }
  TComScope com;
  TCom<IWICImagingFactory> factory;
  TCom<IStream> stream;
  TCom<IWICBitmapEncoder> encoder;
  TCom<IWICBitmapFrameEncode> frame;
  TCom<IPropertyBag2> options;
  // SetPixelFormat may replace the format with one the encoder prefers; any change counts as
  // failure, so pixels are never sent in the wrong layout.
  WICPixelFormatGUID chosen = format;
  // The stream owns its memory, which is freed when it is released.
  if (!CreateFactory(factory) || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) ||
      FAILED(factory->CreateEncoder(Container, nullptr, &encoder)) ||
      FAILED(encoder->Initialize(stream.P, WICBitmapEncoderNoCache)) || FAILED(encoder->CreateNewFrame(&frame, &options)) ||
      FAILED(SetJPEGQuality(Container, options.P)) || FAILED(frame->Initialize(options.P)) || FAILED(frame->SetSize(UINT(w), UINT(h))) ||
      FAILED(frame->SetPixelFormat(&chosen)) || chosen != format ||
      FAILED(frame->WritePixels(UINT(h), pitch, pitch * UINT(h), const_cast<BYTE*>(pixels))) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit()))
    return out;
  STATSTG stat{};
  // Encoded output over the data limit is discarded.
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart > std::uint64_t(TDIB32::MaxDataSize))
    return out;
  out.resize(std::size_t(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  ULONG read = 0;
  // The encoder leaves the stream positioned at its end, so it is rewound before reading; a short
  // read empties the result.
  if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)) ||
      FAILED(stream->Read(out.data(), ULONG(out.size()), &read)) || read != out.size())
    out.clear();
  return out;
}

// Scans byte 3 of each pixel and stops at the first one below Limit.
bool AnyAlphaBelow(const TDIB32& Image, std::uint8_t Limit) {
  for (int y = 0; y < Image.Height(); ++y)
    for (int x = 0; x < Image.Width(); ++x)
      if (Image.ScanLine(y)[4 * x + 3] < Limit)
        return true;
  return false;
}

}  // namespace

bool TVelImage::TurboJPEGLoaded() { return TurboJPEG().Ready(); }

bool TVelImage::LoadPlatform(TVelImageType Kind, const std::uint8_t* Data, std::size_t Size, TDIB32& Into) {
  // JPEG tries the library first. If the library is missing or refuses the data, the data falls
  // through to WIC.
  if (Kind == itJPG && TurboJPEG().Decode(Data, Size, Into)) {
    fAlphaExists = true;
    return true;
  }
  // WIC reads every frame's pixels when it opens a GIF: it gets the first frame only, measured
  // first. Data that is no GIF to us is none to WIC either and goes as it is.
  TGIFLayout gif;
  std::vector<std::uint8_t> firstFrame;
  if (Kind == itGIF && ReadGIFLayout(Data, Size, gif)) {
    // A layout with no frames, or a first frame over the pixel limit, fails the load before any
    // decoding.
    if (gif.Frames.empty() || PixelBytes(gif.Frames[0].Width, gif.Frames[0].Height) > TDIB32::MaxDataSize)
      return false;
    // firstFrame owns the bytes Data now points to, and it lives until the end of this function,
    // past DecodeWIC.
    firstFrame = GIFPrefix(Data, gif, 1);
    Data = firstFrame.data();
    Size = firstFrame.size();
  }
  if (!DecodeWIC(Data, Size, Into))
    return false;
  // PNG: alpha counts when the file has transparency; GIF: its transparent colour index, which
  // the decoder turns into alpha 0; JPEG pixels are opaque.
  if (Kind == itPNG)
    fAlphaExists = AnyAlphaBelow(Into, 255);
  if (Kind == itGIF) {
    // Transparent pixels are those with alpha 0, and GIF results always count as having alpha.
    fGIFHasTransPixels = AnyAlphaBelow(Into, 1);
    fAlphaExists = true;
  }
  return true;
}

std::vector<std::uint8_t> TVelImage::EncodePNG() {
  // Alpha is written only when fAlphaExists is set; otherwise the PNG is 24-bit.
  return NeedPixels() ? EncodeWIC(fDIB32, GUID_ContainerFormatPng, fAlphaExists) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> TVelImage::EncodeJPG() {
  // JPEG output is always 24-bit, at the quality SetJPEGQuality sets.
  return NeedPixels() ? EncodeWIC(fDIB32, GUID_ContainerFormatJpeg, false) : std::vector<std::uint8_t>{};
}

#endif
