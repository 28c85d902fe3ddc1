#include "VelImage.h"

#include "MoveFast.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

std::uint16_t Get16(const std::uint8_t* P) { return std::uint16_t(P[0] | P[1] << 8); }
std::uint32_t Get32(const std::uint8_t* P) {
  return P[0] | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 | std::uint32_t(P[3]) << 24;
}

TVelColor32 Expand565(std::uint16_t C) {
  const unsigned r = C >> 11, g = (C >> 5) & 63, b = C & 31;
  return {std::uint8_t(b * 255 / 31), std::uint8_t(g * 255 / 63), std::uint8_t(r * 255 / 31), 255};
}

TVelColor32 Mix(const TVelColor32& A, unsigned WA, const TVelColor32& B, unsigned WB) {
  const unsigned d = WA + WB;
  return {std::uint8_t((A.B * WA + B.B * WB) / d), std::uint8_t((A.G * WA + B.G * WB) / d),
          std::uint8_t((A.R * WA + B.R * WB) / d), std::uint8_t((A.A * WA + B.A * WB) / d)};
}

// The colour half of every block: 8 bytes at Block. DXT1 chooses between four colours and three
// plus transparent black by the order of its two end colours; the colour half of a DXT3 or DXT5
// block always has four colours (the format's rule, and what the GPU shows for the same file).
void DecodeColorBlock(const std::uint8_t* Block, TVelColor32 Out[16], bool FourColors) {
  const std::uint16_t raw0 = Get16(Block), raw1 = Get16(Block + 2);
  TVelColor32 c[4];
  c[0] = Expand565(raw0);
  c[1] = Expand565(raw1);
  if (FourColors || raw0 > raw1) {
    c[2] = Mix(c[0], 2, c[1], 1);
    c[3] = Mix(c[0], 1, c[1], 2);
  } else {
    c[2] = Mix(c[0], 1, c[1], 1);
    c[3] = {0, 0, 0, 0};
  }
  const std::uint32_t indices = Get32(Block + 4);
  for (int i = 0; i < 16; ++i)
    Out[i] = c[(indices >> (2 * i)) & 3];
}

void DecodeDXT3Alpha(const std::uint8_t* Block, TVelColor32 Out[16]) {
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t b = Block[i / 2];
    Out[i].A = std::uint8_t(((i & 1) ? b >> 4 : b & 15) * 17);
  }
}

void DecodeDXT5Alpha(const std::uint8_t* Block, TVelColor32 Out[16]) {
  const unsigned a0 = Block[0], a1 = Block[1];
  std::uint8_t table[8] = {std::uint8_t(a0), std::uint8_t(a1)};
  if (a0 > a1) {
    for (unsigned k = 2; k <= 7; ++k)
      table[k] = std::uint8_t(((8 - k) * a0 + (k - 1) * a1) / 7);
  } else {
    for (unsigned k = 2; k <= 5; ++k)
      table[k] = std::uint8_t(((6 - k) * a0 + (k - 1) * a1) / 5);
    table[6] = 0;
    table[7] = 255;
  }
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

std::int64_t PixelBytes(int W, int H) { return std::int64_t(W) * std::int64_t(H) * 4; }

}  // namespace

// --- DXT ----------------------------------------------------------------------------------------------

int DXTBlockBytes(std::uint32_t FourCC) {
  switch (FourCC) {
  case FourCC_DXT1: return 8;
  case FourCC_DXT3:
  case FourCC_DXT5: return 16;
  default: return 0;
  }
}

bool DecodeDXTBlock(std::uint32_t FourCC, const std::uint8_t* Block, TVelColor32 Out[16]) {
  switch (FourCC) {
  case FourCC_DXT1: DecodeColorBlock(Block, Out, false); return true;
  case FourCC_DXT3:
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

std::uint64_t DXTDataBytes(std::uint32_t FourCC, int W, int H) {
  const int bytes = DXTBlockBytes(FourCC);
  if (bytes == 0 || W < 1 || H < 1)
    return 0;
  return std::uint64_t((W + 3) / 4) * std::uint64_t((H + 3) / 4) * std::uint64_t(bytes);
}

bool DecodeDXTImage(std::uint32_t FourCC, const std::uint8_t* Blocks, std::size_t Size, int W, int H,
                    std::uint8_t* Dst, std::size_t DstPitch) {
  const std::uint64_t need = DXTDataBytes(FourCC, W, H);
  if (need == 0 || need > Size || Blocks == nullptr || Dst == nullptr)
    return false;
  const int blockBytes = DXTBlockBytes(FourCC);
  const int blocksPerRow = (W + 3) / 4;
  TVelColor32 px[16];
  for (int by = 0; by < (H + 3) / 4; ++by) {
    for (int bx = 0; bx < blocksPerRow; ++bx) {
      DecodeDXTBlock(FourCC, Blocks + (std::size_t(by) * blocksPerRow + bx) * blockBytes, px);
      const int rows = std::min(4, H - 4 * by), cols = std::min(4, W - 4 * bx);
      for (int y = 0; y < rows; ++y)
        std::memcpy(Dst + std::size_t(4 * by + y) * DstPitch + std::size_t(4 * bx) * 4, &px[4 * y],
                    std::size_t(cols) * 4);
    }
  }
  return true;
}

bool ReadDDSInfo(const std::uint8_t* File, std::size_t Size, TDDSInfo& Info) {
  if (File == nullptr || Size < DDSFourCCOffset + 4)
    return false;
  const std::uint64_t offset = 4 + std::uint64_t(Get32(File + DDSHeaderSizeOffset));
  const std::uint32_t fourCC = Get32(File + DDSFourCCOffset);
  if (DXTBlockBytes(fourCC) == 0 || offset > Size)
    return false;
  Info = {fourCC, std::size_t(offset)};
  return true;
}

// --- TDIB32 -------------------------------------------------------------------------------------------

TDIB32::~TDIB32() { FreeBuffer(); }

void TDIB32::FreeBuffer() {
  if (fBufferIsMine)
    std::free(fBuffer);
  fBuffer = nullptr;
  fBufferSize = fDataSize = 0;
  fBufferIsMine = false;
}

void TDIB32::Borrow(void* Bits, int W, int H, int Size) {
  FreeBuffer();
  fBuffer = static_cast<std::uint8_t*>(Bits);
  fWidth = W;
  fHeight = H;
  fDataSize = fBufferSize = Size;
  fBufferIsMine = false;
}

bool TDIB32::SetSize(int W, int H, int Size) {
  if (W < 1 || H < 1)
    return false;
  const std::int64_t pixels = CheckedSize(PixelBytes(W, H));
  const std::int64_t size = Size < 1 ? pixels : Size;
  if (pixels < 0 || size > TDIB32::MaxDataSize)
    return false;
  if (fBufferSize < size) {
    auto* fresh = static_cast<std::uint8_t*>(std::calloc(std::size_t(size), 1));
    if (fresh == nullptr)
      return false;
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

std::int64_t TDIB32::SourceBytes(int W, int H, int BitCount, bool DWordAlign) {
  const std::int64_t pitch = SourcePitch(W, BitCount, DWordAlign);
  if (pitch == 0 || H < 1)
    return 0;
  const std::int64_t lastRow = BitCount == 4 ? (std::int64_t(W) + 1) / 2 : std::int64_t(W) * ((BitCount + 7) / 8);
  return pitch * (H - 1) + lastRow;
}

bool TDIB32::LoadFromBits(const void* Bits, int W, int H, int BitCount, bool FlipY, bool OpaqueAlpha,
                          bool DWordAlign, const TDIB32PaletteInfo* Palette, bool MemoryImport) {
  if (Bits == nullptr)
    return false;
  if (MemoryImport) {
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
  auto sourceRow = [&](int g) { return src + pitch * (FlipY ? H - 1 - g : g); };
  const std::size_t rowBytes = std::size_t(W) * 4;

  switch (BitCount) {
  case 4:
  case 8: {
    if (Palette == nullptr || Palette->Count <= 0 || Palette->Entries == nullptr)
      return false;
    const int count = std::min(Palette->Count, 256);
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

bool TDIB32::SetDDS(const void* Bits, int W, int H, int Size, bool MemoryImport) {
  if (Bits == nullptr || Size < 1)
    return false;
  if (MemoryImport) {
    Borrow(const_cast<void*>(Bits), W, H, Size);
  } else {
    if (!SetSize(W, H, Size))
      return false;
    CopyMemoryFast(fBuffer, Bits, Size);
  }
  fIsDDS = true;
  return true;
}

bool TDIB32::DecodeDXT() {
  TDDSInfo info;
  if (fBuffer == nullptr || !fIsDDS || !ReadDDSInfo(fBuffer, std::size_t(fDataSize), info))
    return false;
  const std::int64_t size = fWidth >= 1 && fHeight >= 1 ? CheckedSize(PixelBytes(fWidth, fHeight)) : -1;
  if (size < 0 || DXTDataBytes(info.FourCC, fWidth, fHeight) > std::size_t(fDataSize) - info.DataOffset)
    return false;
  auto* pixels = static_cast<std::uint8_t*>(std::calloc(std::size_t(size), 1));
  if (pixels == nullptr)
    return false;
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
