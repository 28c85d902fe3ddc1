/*
 * Decodes a DDS file held in memory into 8-bit B, G, R, A levels for each face and mip. DXT data
 * goes through DecodeDXTImage, and uncompressed data must be 24 or 32 bits with byte-wide channel
 * masks. Cube maps are accepted only when square and with all six faces present. The header fixes
 * every level's size, so the whole payload is checked against the file length before any texel is
 * stored. CompleteMipChain extends a short chain by box-filter halving and relies on the
 * face-major layout that DecodeDDS produces.
 */
#include "DelDX11_DDS.h"

#include "VelImage.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Header offsets below count from the start of the file, including the 4-byte magic; the largest
// read ends at byte 116.
constexpr std::size_t kHeaderEnd = 128;  // "DDS " and the usual 124-byte header
constexpr std::uint32_t kPixelAlpha = 0x1, kPixelFourCC = 0x4, kPixelRGB = 0x40;
constexpr std::uint32_t kCaps2Cube = 0x200, kCaps2AllFaces = 0xFC00;

std::uint32_t Get32(const std::uint8_t* At) {
  return At[0] | std::uint32_t(At[1]) << 8 | std::uint32_t(At[2]) << 16 | std::uint32_t(At[3]) << 24;
}

// An 8-bit channel of an uncompressed pixel: where it sits, or absent (mask 0).
struct TChannel {
  bool Present = false;
  int Shift = 0;
};

// A zero mask means the channel is absent and is accepted. Otherwise the mask must be exactly
// eight contiguous bits: 0x00FF0000 passes with shift 16, while a 5-bit mask such as 0xF800 shifts
// down to 0x1F and fails.
bool ReadChannel(std::uint32_t Mask, TChannel& Channel) {
  if (Mask == 0)
    return true;
  Channel.Present = true;
  Channel.Shift = std::countr_zero(Mask);
  return (Mask >> Channel.Shift) == 0xFF;  // only whole, contiguous bytes
}

// How one level is stored: its byte count, and the decode into packed B, G, R, A texels.
struct TPixelFormat {
  std::uint32_t FourCC = 0;  // DXT1/3/5, or 0 for RGB
  int BytesPerPixel = 0;
  TChannel R, G, B, A;

  std::uint64_t LevelBytes(int W, int H) const {
    // Uncompressed size is computed in 64 bits; for example, 3×2 pixels at 24 bits take 18 bytes.
    return FourCC ? DXTDataBytes(FourCC, W, H) : std::uint64_t(W) * H * BytesPerPixel;
  }

  void Decode(const std::uint8_t* Src, std::size_t Size, TDDSLevel& Level) const {
    if (FourCC) {
      // Destination rows are Width * 4 bytes apart.
      DecodeDXTImage(FourCC, Src, Size, Level.Width, Level.Height, Level.Texels.data(), std::size_t(Level.Width) * 4);
      return;
    }
    const auto channel = [](std::uint32_t Pixel, const TChannel& C, std::uint8_t Absent) {
      return C.Present ? std::uint8_t(Pixel >> C.Shift) : Absent;
    };
    const std::size_t count = std::size_t(Level.Width) * Level.Height;
    for (std::size_t i = 0; i < count; ++i) {
      // Zeroing first leaves the fourth byte of a 24-bit pixel at zero.
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, Src + i * BytesPerPixel, BytesPerPixel);
      std::uint8_t* out = &Level.Texels[i * 4];
      out[0] = channel(pixel, B, 0);
      out[1] = channel(pixel, G, 0);
      out[2] = channel(pixel, R, 0);
      // Missing colour channels read as 0, and missing alpha reads as opaque 0xFF.
      out[3] = channel(pixel, A, 0xFF);
    }
  }
};

bool ReadPixelFormat(const std::uint8_t* File, TPixelFormat& Format) {
  const std::uint32_t flags = Get32(File + 80);
  if (flags & kPixelFourCC) {
    Format.FourCC = Get32(File + 84);
    // A FourCC is accepted only when DXTBlockBytes knows it.
    return DXTBlockBytes(Format.FourCC) != 0;
  }
  const std::uint32_t bits = Get32(File + 88);
  if (!(flags & kPixelRGB) || (bits != 24 && bits != 32))
    return false;
  Format.BytesPerPixel = int(bits / 8);
  // The alpha mask is read only when the alpha flag is set. R, G and B masks must all be present.
  return ReadChannel(Get32(File + 92), Format.R) && ReadChannel(Get32(File + 96), Format.G) &&
         ReadChannel(Get32(File + 100), Format.B) &&
         ReadChannel((flags & kPixelAlpha) ? Get32(File + 104) : 0, Format.A) && Format.R.Present &&
         Format.G.Present && Format.B.Present;
}

}  // namespace

TDDSLevel HalveMipLevel(const TDDSLevel& Src) {
  TDDSLevel dst;
  dst.Width = std::max(1, Src.Width / 2);
  dst.Height = std::max(1, Src.Height / 2);
  dst.Texels.resize(std::size_t(dst.Width) * dst.Height * 4);
  const auto at = [&Src](int X, int Y, int C) {
    // Coordinates are clamped, so the last row or column stands in for missing neighbours, and a
    // width of 1 reads column 0 twice.
    return unsigned(Src.Texels[(std::size_t(std::min(Y, Src.Height - 1)) * Src.Width + std::min(X, Src.Width - 1)) * 4 + C]);
  };
  for (int y = 0; y < dst.Height; ++y)
    for (int x = 0; x < dst.Width; ++x)
      for (int c = 0; c < 4; ++c)
        dst.Texels[(std::size_t(y) * dst.Width + x) * 4 + c] = std::uint8_t(
            (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) + at(2 * x + 1, 2 * y + 1, c) + 2) / 4);
  return dst;
}

int FullMipCount(int W, int H) {
  int levels = 1;
  // Counts halvings of the longer side down to 1: 256×64 gives 9 levels and 5×5 gives 3.
  for (int side = std::max(W, H); side > 1; side /= 2)
    ++levels;
  return levels;
}

bool DecodeDDS(const void* File, std::size_t Size, TDDSImage& Image) {
  // Cleared first, so a failed decode leaves an empty image.
  Image = {};
  const auto* file = static_cast<const std::uint8_t*>(File);
  if (!file || Size < kHeaderEnd || std::memcmp(file, "DDS ", 4) != 0)
    return false;
  // The header-size field excludes the magic. The data must begin at or after byte 128 and not
  // past the end of the file.
  const std::uint64_t dataStart = 4 + std::uint64_t(Get32(file + 4));
  const std::uint32_t height = Get32(file + 12), width = Get32(file + 16);
  if (dataStart < kHeaderEnd || dataStart > Size || width == 0 || height == 0 || width > kDDSMaxSide ||
      height > kDDSMaxSide)
    return false;
  TPixelFormat format;
  if (!ReadPixelFormat(file, format))
    return false;
  const std::uint32_t caps2 = Get32(file + 112);
  int faces = 1;
  if (caps2 & kCaps2Cube) {
    if ((caps2 & kCaps2AllFaces) != kCaps2AllFaces || width != height)
      return false;
    faces = 6;
  }
  // The stored count is capped at 64 before the int conversion, then clamped to [1, full chain]; a
  // count of 0 becomes 1.
  const int levels = std::clamp(int(std::min<std::uint32_t>(Get32(file + 28), 64)), 1, FullMipCount(width, height));

  // Every level's size is known from the header: check the whole before allocating any of it.
  std::uint64_t need = 0;
  for (int mip = 0; mip < levels; ++mip)
    need += format.LevelBytes(std::max(1, int(width >> mip)), std::max(1, int(height >> mip)));
  // Size - dataStart cannot underflow because dataStart ≤ Size was checked. Passing this check
  // keeps each later Decode read inside the file.
  if (need * faces > Size - dataStart)
    return false;

  Image.Width = int(width);
  Image.Height = int(height);
  Image.Faces = faces;
  Image.Levels = levels;
  // Levels are stored face-major at index face * Levels + mip.
  Image.Images.reserve(std::size_t(faces) * levels);
  std::size_t offset = std::size_t(dataStart);
  for (int face = 0; face < faces; ++face) {
    for (int mip = 0; mip < levels; ++mip) {
      TDDSLevel level;
      level.Width = std::max(1, int(width >> mip));
      level.Height = std::max(1, int(height >> mip));
      level.Texels.assign(std::size_t(level.Width) * level.Height * 4, 0);
      const std::size_t bytes = std::size_t(format.LevelBytes(level.Width, level.Height));
      format.Decode(file + offset, bytes, level);
      offset += bytes;
      Image.Images.push_back(std::move(level));
    }
  }
  return true;
}

void CompleteMipChain(TDDSImage& Image) {
  const int full = FullMipCount(Image.Width, Image.Height);
  if (Image.Levels >= full)
    return;
  std::vector<TDDSLevel> chain;
  chain.reserve(std::size_t(Image.Faces) * full);
  // Each face's existing levels are moved in first, then each further level halves the one just
  // appended.
  for (int face = 0; face < Image.Faces; ++face) {
    for (int mip = 0; mip < Image.Levels; ++mip)
      chain.push_back(std::move(Image.Images[std::size_t(face) * Image.Levels + mip]));
    for (int mip = Image.Levels; mip < full; ++mip)
      chain.push_back(HalveMipLevel(chain.back()));
  }
  Image.Images = std::move(chain);
  Image.Levels = full;
}
