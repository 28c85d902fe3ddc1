/*
 * Tests of TBitmap: row padding and ScanLine bounds, pixels kept across size and format changes,
 * and Assign with its change notice. On Windows they also cover drawing through the GDI canvas and
 * loading from an HBITMAP. Paint writes a pattern derived from each pixel's coordinates, so later
 * checks can predict exact bytes.
 */
#include "Graphics.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Pixel (x, y) of a 32-bit bitmap gets the bytes (x, y, x + y, 255).
void Paint(TBitmap& Bitmap) {
  for (int y = 0; y < Bitmap.Height(); ++y) {
    std::uint8_t* p = Bitmap.ScanLine(y);
    for (int x = 0; x < Bitmap.Width(); ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x + y);
      p[3] = 255;
    }
  }
}

TEST(Bitmap, RowsArePaddedToFourBytesAndBoundsAreChecked) {
  TBitmap b;
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.ScanLine(0), nullptr);
  ASSERT_TRUE(b.SetPixelFormat(TPixelFormat::pf24bit));
  ASSERT_TRUE(b.SetSize(5, 3));
  // Five 24-bit pixels take 15 bytes, and the row is rounded up to the next multiple of four,
  // giving 16.
  EXPECT_EQ(b.RowPitch(), 16u);  // 15 bytes padded
  EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), 16);
  // Only rows 0 to 2 exist, so row 3 is out of range and gives null, the same as row -1.
  EXPECT_EQ(b.ScanLine(3), nullptr);
  EXPECT_EQ(b.ScanLine(-1), nullptr);
  EXPECT_EQ(b.BitsPerPixel(), 24);
  for (int r = 0; r < 3; ++r)
    for (std::size_t i = 0; i < b.RowPitch(); ++i)
      EXPECT_EQ(b.ScanLine(r)[i], 0) << "new pixels are zero";

  // A rejected SetSize leaves the old size in place, so the width is still 5. A zero side is
  // accepted but leaves the bitmap empty.
  EXPECT_FALSE(b.SetSize(-1, 4));
  EXPECT_FALSE(b.SetSize(TBitmap::MaxSide + 1, 1));
  EXPECT_EQ(b.Width(), 5);
  EXPECT_TRUE(b.SetSize(7, 0));
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.ScanLine(0), nullptr);
}

TEST(Bitmap, ResizingAndFormatChangesKeepTheSharedPixels) {
  TBitmap b;
  ASSERT_TRUE(b.SetSize(4, 4));
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf32bit);
  Paint(b);
  ASSERT_TRUE(b.SetSize(2, 6));
  // After narrowing to 2 columns, row 1 still holds Paint's pixel (1, 1): byte 0 is x = 1 and byte
  // 2 is x + y = 2.
  EXPECT_EQ(b.ScanLine(1)[4 + 0], 1);  // pixel (1, 1)
  EXPECT_EQ(b.ScanLine(1)[4 + 2], 2);
  EXPECT_EQ(b.ScanLine(5)[3], 0);      // new row
  ASSERT_TRUE(b.SetPixelFormat(TPixelFormat::pf24bit));
  // In pf24bit, pixel 1 of row 3 starts at offset 3: byte 1 is y = 3 and byte 2 is x + y = 4.
  EXPECT_EQ(b.ScanLine(3)[3 + 1], 3);  // pixel (1, 3), now three bytes apart
  EXPECT_EQ(b.ScanLine(3)[3 + 2], 4);
  ASSERT_TRUE(b.SetPixelFormat(TPixelFormat::pf32bit));
  EXPECT_EQ(b.ScanLine(3)[4 + 2], 4);
  EXPECT_EQ(b.ScanLine(3)[4 + 3], 0);  // alpha added as 0
}

TEST(Bitmap, AssignCopiesEverythingAndReportsTheChange) {
  TBitmap src, dst;
  ASSERT_TRUE(src.SetSize(3, 2));
  Paint(src);
  int changes = 0;
  // The handler checks the sender and counts its calls. SetModified(false) must not trigger it, so
  // the count stays at 1.
  dst.OnChange = [&](TBitmap* Sender) {
    EXPECT_EQ(Sender, &dst);
    ++changes;
  };
  EXPECT_FALSE(dst.IsModified());
  dst.Assign(src);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(dst.IsModified());
  dst.SetModified(false);
  EXPECT_FALSE(dst.IsModified());
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(dst.Width(), 3);
  ASSERT_EQ(dst.Height(), 2);
  // This is pixel (2, 1), where byte 2 is x + y = 3.
  EXPECT_EQ(dst.ScanLine(1)[2 * 4 + 2], 3);
  // Assigning a bitmap to itself must leave its pixels intact.
  dst.Assign(dst);
  EXPECT_EQ(dst.ScanLine(1)[2 * 4 + 2], 3);
}

#ifdef _WIN32
TEST(Bitmap, GdiDrawsIntoThePixels) {
  TBitmap b;
  ASSERT_TRUE(b.SetSize(64, 32));
  ASSERT_NE(b.Canvas(), nullptr);
  SetTextColor(b.Canvas(), RGB(255, 255, 255));
  SetBkMode(b.Canvas(), TRANSPARENT);
  ASSERT_TRUE(TextOutW(b.Canvas(), 2, 2, L"Hi", 2));
  int lit = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      lit += b.ScanLine(y)[x * 4 + 1] != 0;
  // White text sets byte 1 of every pixel it covers, so more than ten such pixels shows the text
  // reached the pixel memory.
  EXPECT_GT(lit, 10);
}

TEST(Bitmap, TakesAnyGdiBitmapAs32Bits) {
  HDC screen = GetDC(nullptr);
  HBITMAP source = CreateCompatibleBitmap(screen, 5, 4);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, source);
  RECT all{0, 0, 5, 4};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &all, red);
  SelectObject(dc, old);

  TBitmap b;
  EXPECT_TRUE(b.LoadFromHandle(source));
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.Height(), 4);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf32bit);
  // Pixel (4, 3) is the last one of the bottom row. Red RGB(255, 0, 0) ends up in byte 2 and zero
  // in byte 0.
  EXPECT_EQ(b.ScanLine(3)[4 * 4 + 2], 255);  // red in byte 2
  EXPECT_EQ(b.ScanLine(3)[4 * 4 + 0], 0);
  EXPECT_FALSE(b.LoadFromHandle(nullptr));

  DeleteObject(red);
  DeleteDC(dc);
  DeleteObject(source);
  ReleaseDC(nullptr, screen);
}
#endif

}  // namespace
