#include "GIFLayout.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;
constexpr std::size_t kHeaderSize = 6, kScreenSize = 7, kImageDescriptorSize = 9;

// A forward reader over the file that refuses to step past its end.
class TGIFReader {
 public:
  TGIFReader(const std::uint8_t* Data, std::size_t Size) : fData(Data), fSize(Size) {}

  std::size_t At() const { return fAt; }
  bool Has(std::size_t N) const { return N <= fSize - fAt; }
  bool Byte(std::uint8_t& Value) {
    if (!Has(1))
      return false;
    Value = fData[fAt++];
    return true;
  }
  // A little-endian 16-bit field at Offset bytes from here.
  int Word(std::size_t Offset) const { return fData[fAt + Offset] | fData[fAt + Offset + 1] << 8; }
  const std::uint8_t* Here() const { return fData + fAt; }
  bool Skip(std::size_t N) {
    if (!Has(N))
      return false;
    fAt += N;
    return true;
  }
  // A colour table when Flags (of a screen or image descriptor) announce one: 2^(n+1) RGB entries.
  bool SkipColourTable(std::uint8_t Flags) { return !(Flags & 0x80) || Skip(std::size_t(3) << ((Flags & 7) + 1)); }
  // Data sub-blocks up to and with their zero-length terminator.
  bool SkipSubBlocks() {
    for (std::uint8_t length = 0;;) {
      if (!Byte(length))
        return false;
      if (length == 0)
        return true;
      if (!Skip(length))
        return false;
    }
  }

 private:
  const std::uint8_t* fData;
  std::size_t fSize;
  std::size_t fAt = 0;
};

// An image descriptor after its introducer, its local colour table, code size and data.
bool ReadFrame(TGIFReader& R, TGIFFrameExtent& Frame) {
  if (!R.Has(kImageDescriptorSize))
    return false;
  Frame.Left = R.Word(0);
  Frame.Top = R.Word(2);
  Frame.Width = R.Word(4);
  Frame.Height = R.Word(6);
  const std::uint8_t flags = R.Here()[8];
  R.Skip(kImageDescriptorSize);
  std::uint8_t codeSize = 0;
  if (!R.SkipColourTable(flags) || !R.Byte(codeSize) || !R.SkipSubBlocks())
    return false;
  Frame.End = R.At();
  return true;
}

}  // namespace

bool ReadGIFLayout(const std::uint8_t* Data, std::size_t Size, TGIFLayout& Layout) {
  Layout = TGIFLayout{};
  TGIFReader r(Data, Size);
  if (!r.Has(kHeaderSize + kScreenSize) ||
      (std::memcmp(Data, "GIF87a", kHeaderSize) != 0 && std::memcmp(Data, "GIF89a", kHeaderSize) != 0))
    return false;
  r.Skip(kHeaderSize);
  Layout.Width = r.Word(0);
  Layout.Height = r.Word(2);
  const std::uint8_t screenFlags = r.Here()[4];
  r.Skip(kScreenSize);
  if (!r.SkipColourTable(screenFlags))
    return true;
  for (std::uint8_t block = 0; r.Byte(block);) {
    if (block == kTrailer) {
      Layout.Complete = true;
      break;
    }
    if (block == kExtension) {
      std::uint8_t label = 0;
      if (!r.Byte(label) || !r.SkipSubBlocks())
        break;
    } else if (block == kImage) {
      TGIFFrameExtent frame;
      if (!ReadFrame(r, frame))
        break;
      Layout.Frames.push_back(frame);
    } else {
      break;
    }
  }
  return true;
}

std::vector<std::uint8_t> GIFPrefix(const std::uint8_t* Data, const TGIFLayout& Layout, std::size_t Count) {
  const std::size_t n = std::min(Count, Layout.Frames.size());
  if (n == 0)
    return {};
  std::vector<std::uint8_t> out(Data, Data + Layout.Frames[n - 1].End);
  out.push_back(kTrailer);
  return out;
}
