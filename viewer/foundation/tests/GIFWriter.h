#pragma once
// GIF files written byte by byte for the tests: a logical screen with a global colour table and
// frames of colour indexes, each with its place, transparent index and disposal, LZW-compressed as
// any GIF writer does. Lets a test make files no encoder writes: a frame without colours, a large
// picture followed by many tiny frames.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

struct TGIFTestFrame {
  int Left = 0, Top = 0, Width = 1, Height = 1;
  std::vector<std::uint8_t> Indexes;  // Width x Height, top row first
  int TransparentIndex = -1;          // none when negative
  int Disposal = 1;                   // 0 unspecified, 1 keep, 2 background, 3 previous
  bool LocalColours = false;          // the writer's colours as the frame's own table
};

class TGIFWriter {
 public:
  // Colours as 0xRRGGBB in a table of 4 entries (2-bit codes), the file's global one unless
  // GlobalColours is off (a frame without colours of its own then has none at all).
  TGIFWriter(int Width, int Height, std::vector<std::uint32_t> Colours, bool GlobalColours = true)
      : fColours(std::move(Colours)) {
    fColours.resize(4);
    Text("GIF89a");
    Word(Width);
    Word(Height);
    fOut.insert(fOut.end(), {std::uint8_t(GlobalColours ? 0xF1 : 0x70), 0, 0});  // background index 0
    if (GlobalColours)
      Colours4();
  }

  // The frame, Times over (compressed once: a large frame repeated costs one compression).
  TGIFWriter& Frame(const TGIFTestFrame& F, int Times = 1) {
    const std::vector<std::uint8_t> data = Compress(F.Indexes);
    for (int i = 0; i < Times; ++i)
      Append(F, data);
    return *this;
  }

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> file = fOut;
    file.push_back(0x3B);
    return file;
  }

 private:
  void Append(const TGIFTestFrame& F, const std::vector<std::uint8_t>& Data) {
    const std::uint8_t flags = std::uint8_t(F.Disposal << 2 | (F.TransparentIndex >= 0 ? 1 : 0));
    fOut.insert(fOut.end(), {0x21, 0xF9, 4, flags, 10, 0, std::uint8_t(F.TransparentIndex >= 0 ? F.TransparentIndex : 0), 0});
    fOut.push_back(0x2C);
    Word(F.Left);
    Word(F.Top);
    Word(F.Width);
    Word(F.Height);
    fOut.push_back(F.LocalColours ? 0x81 : 0);
    if (F.LocalColours)
      Colours4();
    fOut.push_back(2);  // minimum code size
    for (std::size_t at = 0; at < Data.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, Data.size() - at);
      fOut.push_back(std::uint8_t(n));
      fOut.insert(fOut.end(), Data.begin() + std::ptrdiff_t(at), Data.begin() + std::ptrdiff_t(at + n));
    }
    fOut.push_back(0);
  }

  void Text(const char* S) {
    while (*S)
      fOut.push_back(std::uint8_t(*S++));
  }
  void Colours4() {
    for (std::uint32_t c : fColours)
      fOut.insert(fOut.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
  }
  void Word(int V) {
    fOut.push_back(std::uint8_t(V));
    fOut.push_back(std::uint8_t(V >> 8));
  }

  // LZW with 2-bit literals: codes grow from 3 to 12 bits; a full table starts again with a clear.
  static std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& Indexes) {
    constexpr int kLiteralBits = 2, kClear = 1 << kLiteralBits, kEnd = kClear + 1, kMaxCode = 4095;
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0, width = kLiteralBits + 1, hi = kEnd, overflow = 1 << width;
    // The code of a string followed by a literal, at String * 4 + Literal; 0 for none yet.
    std::vector<int> table(std::size_t(kMaxCode + 1) << kLiteralBits, 0);
    const auto write = [&](int Code) {
      bits |= std::uint32_t(Code) << count;
      count += width;
      for (; count >= 8; count -= 8, bits >>= 8)
        out.push_back(std::uint8_t(bits));
    };
    // The next code; False when the table was full and has started again.
    const auto next = [&] {
      if (++hi == overflow) {
        ++width;
        overflow <<= 1;
      }
      if (hi < kMaxCode)
        return true;
      write(kClear);
      width = kLiteralBits + 1;
      hi = kEnd;
      overflow = kClear << 1;
      std::fill(table.begin(), table.end(), 0);
      return false;
    };
    write(kClear);
    int saved = -1;
    for (std::uint8_t x : Indexes) {
      if (saved < 0) {
        saved = x;
        continue;
      }
      int& code = table[std::size_t(saved) << kLiteralBits | x];
      if (code) {
        saved = code;
        continue;
      }
      write(saved);
      if (next())
        code = hi;
      saved = x;
    }
    if (saved >= 0) {
      write(saved);
      next();
    }
    write(kEnd);
    if (count > 0)
      out.push_back(std::uint8_t(bits));
    return out;
  }

  std::vector<std::uint32_t> fColours;
  std::vector<std::uint8_t> fOut;
};
