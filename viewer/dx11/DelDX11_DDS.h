#pragma once
// DDS files for textures: the header, the faces and mip levels, decoded to 32-bit B, G, R, A texels
// (DXT1, DXT3 and DXT5 blocks, 24- and 32-bit RGB with or without alpha), and the completion of a
// mip chain by halving. Every size in the file is checked against the bytes present before anything
// is allocated or read.

#include <cstddef>
#include <cstdint>
#include <vector>

// One mip level of one face: Width x Height texels, rows packed.
struct TDDSLevel {
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Texels;
};

struct TDDSImage {
  int Width = 0, Height = 0;
  int Faces = 0;                  // 1, or 6 for a cube map
  int Levels = 0;                 // mip levels of each face
  std::vector<TDDSLevel> Images;  // face by face, each face's levels from the largest
  const TDDSLevel& Level(int Face, int Mip) const { return Images[std::size_t(Face) * Levels + Mip]; }
};

// Largest side a texture may have.
constexpr int kDDSMaxSide = 16384;

// Decodes the faces (all six of a cube map, else the single image) and the mip levels the file holds.
// False for anything that is not such a file, sizes beyond kDDSMaxSide, an unknown pixel format, a
// cube map missing faces, or data shorter than its levels.
bool DecodeDDS(const void* File, std::size_t Size, TDDSImage& Image);

// The number of levels of a complete chain for that size (down to 1 x 1).
int FullMipCount(int W, int H);

// The level below Src, half as wide and high (at least 1): each texel the 2 x 2 average of the
// ones above it.
TDDSLevel HalveMipLevel(const TDDSLevel& Src);

// Adds the missing levels of every face down to 1 x 1, each the 2 x 2 average of the one above.
void CompleteMipChain(TDDSImage& Image);
