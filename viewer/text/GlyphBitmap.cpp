/*
 * Each pass reads rows through ScanLine as packed 32-bit pixels, with colour in the low three
 * bytes and alpha in the top one, and does nothing to a bitmap that is empty or not 32-bit.
 * DilateOutline reads only the left half and writes only the right half of the same bitmap. Both
 * writing passes call Modified when done.
 */
#include "GlyphBitmap.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

std::uint32_t* PixelRow(TBitmap& Bitmap, int Row) { return reinterpret_cast<std::uint32_t*>(Bitmap.ScanLine(Row)); }

// Alpha is masked off, so a transparent pixel with any colour counts as ink; FindInkRight instead
// tests the whole pixel.
bool HasInk(std::uint32_t Pixel) { return (Pixel & 0x00FFFFFFu) != 0; }

// Range 0..765, so a third of it fits the alpha byte.
int ColourSum(std::uint32_t Pixel) { return int(Pixel & 0xFF) + int((Pixel >> 8) & 0xFF) + int((Pixel >> 16) & 0xFF); }

bool Usable(const TBitmap& Bitmap) {
  return !Bitmap.Empty() && Bitmap.PixelFormat() == TPixelFormat::pf32bit;
}

}  // namespace

int FindInkRight(TBitmap& Bitmap, int Start, int End) {
  // E.g. Start 0 and End -1 on a 100-wide bitmap scans columns 0..99.
  End = End < Start ? Bitmap.Width() : std::min(End, Bitmap.Width());
  int Result = Start;
  if (End < 4 || Bitmap.Height() < 1 || !Usable(Bitmap)) return Result;
  for (int Row = 0; Row < Bitmap.Height(); ++Row) {
    const std::uint32_t* P = PixelRow(Bitmap, Row);
    // Each row starts at the furthest ink found so far, so later rows only look further right;
    // columns below 0 are skipped.
    for (int C = std::max(Start, Result); C < End; ++C)
      if (C >= 0 && P[C] != 0) Result = C + 1;
  }
  return Result;
}

void DilateOutline(TBitmap& Bitmap, int R) {
  if (!Usable(Bitmap) || R < 1) return;
  const int Half = Bitmap.Width() / 2, H = Bitmap.Height();
  // The disc's half-width per row offset, so each inked pixel writes spans instead of testing k, l.
  std::vector<int> Span(size_t(2 * R + 1));
  // E.g. R 2 gives half-widths 0, 1, 2, 1, 0 for K from -2 to 2.
  for (int K = -R; K <= R; ++K) Span[size_t(K + R)] = int(std::floor(std::sqrt(double(R * R - K * K))));
  // The margins of R keep I+K inside the rows and Half+J-L..Half+J+L inside the right half.
  for (int I = R; I <= H - R - 1; ++I) {
    const std::uint32_t* Src = PixelRow(Bitmap, I);
    for (int J = R; J <= Half - R - 1; ++J) {
      if (!HasInk(Src[J])) continue;
      for (int K = -R; K <= R; ++K) {
        std::uint32_t* Dst = PixelRow(Bitmap, I + K);
        const int L = Span[size_t(K + R)];
        std::fill(Dst + Half + J - L, Dst + Half + J + L + 1, 0x00FFFFFFu);
      }
    }
  }
  Bitmap.Modified();
}

void GlyphAlphaPass(TBitmap& Bitmap, bool Smooth) {
  if (!Usable(Bitmap)) return;
  const int W = Bitmap.Width(), H = Bitmap.Height();
  if (Smooth) {
    // Sums read the colour bytes only, so they are taken from a copy made before any alpha changes.
    std::vector<int> Sum(size_t(W) * size_t(H));
    for (int Y = 0; Y < H; ++Y) {
      const std::uint32_t* P = PixelRow(Bitmap, Y);
      for (int X = 0; X < W; ++X) Sum[size_t(Y) * size_t(W) + size_t(X)] = ColourSum(P[X]);
    }
    for (int Y = 0; Y < H; ++Y) {
      std::uint32_t* P = PixelRow(Bitmap, Y);
      for (int X = 0; X < W; ++X) {
        if (!HasInk(P[X])) continue;
        int Total = 0, Count = 0;
        for (int Y2 = std::max(0, Y - 1); Y2 <= std::min(H - 1, Y + 1); ++Y2)
          for (int X2 = std::max(0, X - 1); X2 <= std::min(W - 1, X + 1); ++X2) {
            Total += Sum[size_t(Y2) * size_t(W) + size_t(X2)];
            ++Count;
          }
        // Count is 4 in a corner, 6 on an edge and 9 inside; nine white pixels give 9x765/27 =
        // 255.
        const auto Alpha = std::uint32_t(std::nearbyint(double(Total) / double(3 * Count)));  // ties to even
        P[X] = (P[X] & 0x00FFFFFFu) | (Alpha << 24);
      }
    }
  } else {
    for (int Y = 0; Y < H; ++Y) {
      std::uint32_t* P = PixelRow(Bitmap, Y);
      for (int X = 0; X < W; ++X) P[X] = (P[X] & 0x00FFFFFFu) | (std::uint32_t(ColourSum(P[X]) / 3) << 24);
    }
  }
  for (int Y = 0; Y < H; ++Y) {
    std::uint32_t* P = PixelRow(Bitmap, Y);
    for (int X = 0; X < W; ++X) P[X] |= 0x00FFFFFFu;
  }
  Bitmap.Modified();
}
