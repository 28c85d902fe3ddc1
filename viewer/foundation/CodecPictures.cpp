/*
 * Loads and saves PNG and JPEG pictures by passing them through a TVelImage. Loading reads all the
 * remaining stream bytes and checks the detected file type against the subclass's FileKind. It
 * then decodes them, converts them to a bitmap and hands that to TakeDecoded, which the PNG class
 * extends to copy per-pixel alpha into its own alpha plane. Saving runs the other way: under the
 * bitmap's canvas lock, Encode copies the 32-bit bitmap into an image object, taking alpha from
 * the PNG plane or setting it to 255. TPngImage keeps fAlpha matched to the bitmap size through
 * Assign and Resize.
 */
#include "CodecPictures.h"

#include "VelImage.h"

#include <algorithm>
#include <cstring>

namespace {

// An image object holding the bitmap's pixels, with the given alpha bytes (one per pixel, or none:
// the image then has no alpha and is written without it).
bool ToImage(const TBitmap& Bitmap, const std::vector<std::uint8_t>& Alpha, TVelImage& Image) {
  // Fails for an empty or non-32-bit bitmap, or when the image cannot be sized. A non-empty Alpha
  // must hold w*h bytes.
  const int w = Bitmap.Width(), h = Bitmap.Height();
  if (Bitmap.Empty() || Bitmap.PixelFormat() != TPixelFormat::pf32bit || !Image.SetSizeAndClear(w, h, !Alpha.empty()))
    return false;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = Image.GetScanLine(y);
    // Copies all four bytes of each pixel, then overwrites the fourth with the alpha value, so
    // whatever the bitmap stored there is never written out.
    std::memcpy(row, Bitmap.ScanLine(y), std::size_t(w) * 4);
    for (int x = 0; x < w; ++x)
      row[4 * x + 3] = Alpha.empty() ? 255 : Alpha[std::size_t(y) * w + x];
  }
  return true;
}

}  // namespace

// --- Shared --------------------------------------------------------------------------------------

bool TCodecPicture::LoadFromStream(TStream& Stream) {
  // The whole rest of the stream is held in memory; zero bytes, or more than TDIB32::MaxDataSize,
  // are refused before anything is allocated.
  const std::int64_t n = Stream.Remaining();
  if (n <= 0 || n > TDIB32::MaxDataSize)
    return false;
  std::vector<std::uint8_t> data(std::size_t(n), 0);
  // Saved so that any failed stage puts the stream back at its position on entry.
  const std::int64_t start = Stream.Position();
  TVelImage image(true);
  TBitmap pixels;
  // Checked in order: a full read, a file type equal to FileKind (a PNG stream given to TJPEGImage
  // fails here), decoding, conversion. The first failure skips the rest.
  if (!Stream.ReadBuffer(data.data(), n) || TVelImage::GetImageType(data.data(), int(n)) != FileKind() ||
      !image.Load(data.data(), int(n)) || !image.AssignToBitmap(&pixels, false)) {
    Stream.SetPosition(start);
    return false;
  }
  // Reached only on success, so every failure leaves the picture unchanged.
  TakeDecoded(pixels, image.AlphaExists());
  return true;
}

// An empty encoding, from an empty picture or a missing encoder, is reported as failure and
// nothing is written.
bool TCodecPicture::SaveToStream(TStream& Stream) {
  const auto bytes = Encode();
  return !bytes.empty() && Stream.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
}

bool TCodecPicture::SaveToFile(const std::filesystem::path& FileName) {
  const auto bytes = Encode();
  return !bytes.empty() && WriteFileBytes(FileName, bytes);
}

// Forces 32 bits per pixel because ToImage rejects any other format; the lock keeps a filling
// thread off the bitmap meanwhile.
void TCodecPicture::Assign(const TBitmap& Source) {
  std::lock_guard lock(fBitmap.CanvasLock());
  fBitmap.Assign(Source);
  fBitmap.SetPixelFormat(TPixelFormat::pf32bit);
}

void TCodecPicture::Resize(int W, int H) {
  std::lock_guard lock(fBitmap.CanvasLock());
  fBitmap.SetSize(W, H);
}

// Ignores HasAlpha and calls the base Assign by name, not the virtual override.
void TCodecPicture::TakeDecoded(const TBitmap& Pixels, bool) { TCodecPicture::Assign(Pixels); }

// --- PNG -----------------------------------------------------------------------------------------

std::vector<std::uint8_t> TPngImage::Encode() {
  TVelImage image(true);
  std::lock_guard lock(fBitmap.CanvasLock());
  return ToImage(fBitmap, fAlpha, image) ? image.EncodePNG() : std::vector<std::uint8_t>{};
}

void TPngImage::Assign(const TBitmap& Source) {
  TCodecPicture::Assign(Source);
  fAlpha.clear();
}

// One byte per pixel, row by row, Width bytes per row. Every byte starts at 255, so adding the
// channel changes nothing visible.
void TPngImage::CreateAlpha() {
  if (fAlpha.empty())
    fAlpha.assign(std::size_t(Width()) * Height(), 255);
}

std::uint8_t* TPngImage::AlphaScanline(int Y) {
  return fAlpha.empty() || Y < 0 || Y >= Height() ? nullptr : fAlpha.data() + std::size_t(Y) * Width();
}

// Resizing 4x2 with alpha to 3x3 keeps the first 3 alpha bytes of rows 0 and 1, and row 2 becomes
// 255.
void TPngImage::Resize(int W, int H) {
  const int oldW = Width(), oldH = Height();
  TCodecPicture::Resize(W, H);
  // Nothing is done without an alpha plane, or when the bitmap kept its size.
  if (fAlpha.empty() || (Width() == oldW && Height() == oldH))
    return;
  // The alpha the old and new sizes share is kept; new pixels are opaque.
  std::vector<std::uint8_t> alpha(std::size_t(Width()) * Height(), 255);
  for (int y = 0; y < std::min(oldH, Height()); ++y)
    std::copy_n(fAlpha.begin() + std::ptrdiff_t(y) * oldW, std::min(oldW, Width()), alpha.begin() + std::ptrdiff_t(y) * Width());
  fAlpha.swap(alpha);
}

int TPngImage::FileKind() const { return itPNG; }

// Assign here is TPngImage's, which first drops any old alpha; CreateAlpha then makes a plane of
// the new size, filled from the fourth byte of the decoded pixels.
void TPngImage::TakeDecoded(const TBitmap& Pixels, bool HasAlpha) {
  Assign(Pixels);
  if (!HasAlpha)
    return;
  CreateAlpha();
  for (int y = 0; y < Height(); ++y)
    for (int x = 0; x < Width(); ++x)
      fAlpha[std::size_t(y) * Width() + x] = Pixels.ScanLine(y)[4 * x + 3];
}

// --- JPEG ----------------------------------------------------------------------------------------

std::vector<std::uint8_t> TJPEGImage::Encode() {
  TVelImage image(true);
  std::lock_guard lock(fBitmap.CanvasLock());
  // An empty alpha list makes ToImage write 255 and create the image without alpha.
  return ToImage(fBitmap, {}, image) ? image.EncodeJPG() : std::vector<std::uint8_t>{};
}

int TJPEGImage::FileKind() const { return itJPG; }
