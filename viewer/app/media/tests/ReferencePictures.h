#pragma once
// Pictures that Debian's ffmpeg decoded or converted at build time, the independent check of ours:
// raw 32-bit pictures one after another, each pixel's bytes B, G, R, A (a .bgra file), and how far a
// picture of ours is from one of them.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// One picture: W x H $AARRGGBB values, row by row from the top.
struct TReferencePicture {
  int Width = 0, Height = 0;
  std::vector<std::uint32_t> Pixels;
  std::uint32_t At(int X, int Y) const { return Pixels[std::size_t(Y) * Width + X]; }
};

// The pictures of a .bgra file of W x H pixels; none when it is missing or not whole pictures.
inline std::vector<TReferencePicture> ReadReferencePictures(const std::filesystem::path& File, int W, int H) {
  std::ifstream in(File, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t size = std::size_t(W) * H * 4;
  std::vector<TReferencePicture> pictures;
  if (size == 0 || bytes.empty() || bytes.size() % size != 0)
    return pictures;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    TReferencePicture p{W, H, std::vector<std::uint32_t>(std::size_t(W) * H)};
    std::memcpy(p.Pixels.data(), bytes.data() + at, size);  // B, G, R, A in memory: $AARRGGBB
    pictures.push_back(std::move(p));
  }
  return pictures;
}

// The largest difference of one colour channel (alpha aside) between two pictures, and the mean one.
struct TPictureDistance {
  int Worst = 0;
  double Mean = 0;
};

// Ours: W x H $AARRGGBB pixels, Pitch pixels from one row to the next.
inline TPictureDistance PictureDistance(const std::uint32_t* Ours, std::size_t Pitch, const TReferencePicture& Ref) {
  TPictureDistance d;
  long long sum = 0;
  for (int y = 0; y < Ref.Height; ++y)
    for (int x = 0; x < Ref.Width; ++x)
      for (int shift = 0; shift < 24; shift += 8) {
        const int a = int((Ours[std::size_t(y) * Pitch + x] >> shift) & 0xFF), b = int((Ref.At(x, y) >> shift) & 0xFF);
        d.Worst = std::max(d.Worst, std::abs(a - b));
        sum += std::abs(a - b);
      }
  d.Mean = Ref.Width > 0 && Ref.Height > 0 ? double(sum) / (3.0 * Ref.Width * Ref.Height) : 0;
  return d;
}
