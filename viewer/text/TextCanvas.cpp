/*
 * Chooses the text canvas for a bitmap and draws the fixed-width canvas's boxes. A factory set
 * through SetTextCanvasFactory wins; otherwise Windows gets the GDI canvas and other builds the
 * fixed-width one. Reading and setting the factory both hold one mutex.
 */
#include "TextCanvas.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex FactoryLock;
TTextCanvasFactory Factory;

}  // namespace

#ifdef _WIN32
std::unique_ptr<TTextCanvas> MakeGdiTextCanvas(TBitmap& Bitmap);
#endif

std::unique_ptr<TTextCanvas> MakeTextCanvas(TBitmap& Bitmap) {
  {
    std::lock_guard<std::mutex> Guard(FactoryLock);
    if (Factory) return Factory(Bitmap);
  }
#ifdef _WIN32
  return MakeGdiTextCanvas(Bitmap);
#else
  return std::make_unique<TFixedWidthTextCanvas>(Bitmap);
#endif
}

void SetTextCanvasFactory(TTextCanvasFactory Value) {
  std::lock_guard<std::mutex> Guard(FactoryLock);
  Factory = std::move(Value);
}

void TFixedWidthTextCanvas::TextOut(int X, int Y, const std::u16string& S, std::uint32_t Colour) {
  // Swaps the low and high bytes of the $BBGGRR colour, so 0x123456 becomes 0x563412; the pixel's
  // own top byte is kept below.
  const std::uint32_t Pixel = ((Colour & 0xFF) << 16) | (Colour & 0xFF00) | ((Colour >> 16) & 0xFF);
  const int Step = fSize + fExtra;
  for (int Row = std::max(0, Y); Row < std::min(fBitmap.Height(), Y + fSize); ++Row) {
    auto* P = reinterpret_cast<std::uint32_t*>(fBitmap.ScanLine(Row));
    for (size_t U = 0; U < S.size(); ++U) {
      const int Left = X + int(U) * Step;
      // Stopping at Left + fSize - 1 leaves each box's last column unpainted: with fSize 10,
      // columns Left to Left + 8 are filled.
      for (int C = std::max(0, Left); C < std::min(fBitmap.Width(), Left + fSize - 1); ++C)
        P[C] = (P[C] & 0xFF000000u) | Pixel;
    }
  }
}
