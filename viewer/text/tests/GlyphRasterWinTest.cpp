// The rasteriser through real GDI (Tahoma under Wine): sizes against GDI's own measure, the outline
// half, control runs and the shared entries; each bitmap is saved as saved/glyph-<name>.png, grey
// coverage on black, for a person to look at.
#ifdef _WIN32
#include "FontCache.h"
#include "VelImage.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

namespace {

constexpr int Size = 28;

// Builds a Tahoma font the way the rasteriser is expected to and returns GDI's extent for the
// whole string; the negative height asks for a character height in pixels, points times the DC's
// vertical dpi over 72, so 28 points at 96 dpi gives MulDiv(28, 96, 72) = 37, sent as -37.
SIZE GdiExtent(const std::u16string& S, int Points, bool Bold) {
  HDC DC = CreateCompatibleDC(nullptr);
  HFONT Font = CreateFontW(-MulDiv(Points, GetDeviceCaps(DC, LOGPIXELSY), 72), 0, 0, 0, Bold ? FW_BOLD : FW_NORMAL,
                           0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, L"Tahoma");
  // The previous font is selected back before DeleteObject, because a font still selected into a
  // DC must not be deleted.
  HGDIOBJ Old = SelectObject(DC, Font);
  SIZE Extent{};
  // char16_t and wchar_t are both 16-bit UTF-16 units under Windows, so the string's data passes
  // as the wide buffer unchanged.
  GetTextExtentPoint32W(DC, reinterpret_cast<LPCWSTR>(S.data()), int(S.size()), &Extent);
  SelectObject(DC, Old);
  DeleteObject(Font);
  DeleteDC(DC);
  return Extent;
}

std::uint32_t Pixel(TBitmap& B, int X, int Y) { return reinterpret_cast<std::uint32_t*>(B.ScanLine(Y))[X]; }

// Moves coverage from the alpha byte into all three colour bytes of an opaque pixel, so alpha 0x80
// becomes 0xFF808080, grey on black, which an ordinary image viewer shows.
void SaveForViewing(TBitmap& Glyph, const std::string& Name) {
  TBitmap View;
  View.SetPixelFormat(TPixelFormat::pf32bit);
  ASSERT_TRUE(View.SetSize(Glyph.Width(), Glyph.Height()));
  for (int Y = 0; Y < Glyph.Height(); ++Y)
    for (int X = 0; X < Glyph.Width(); ++X) {
      const std::uint32_t A = Pixel(Glyph, X, Y) >> 24;
      reinterpret_cast<std::uint32_t*>(View.ScanLine(Y))[X] = 0xFF000000u | A << 16 | A << 8 | A;
    }
  std::filesystem::create_directories("saved");
  TVelImage Image(false);
  ASSERT_TRUE(Image.Load(&View));
  EXPECT_TRUE(Image.SaveToFile(std::filesystem::path("saved") / ("glyph-" + Name + ".png")));
}

// Holding one user keeps TGlyphCache::Shared() alive for the whole test, which
// ControlRunsAndSharedEntries needs; TearDown's release lets the cache go.
class GlyphRaster : public ::testing::Test {
protected:
  void SetUp() override { TGlyphCache::AddUser(); }
  void TearDown() override { TGlyphCache::RemoveUser(); }
  TGlyphFont Font(int Outline, int CharSpacing = 0) {
    TGlyphFont F;
    F.FontSize = Size;
    F.OutlineSize = Outline;
    F.CharSpacing = CharSpacing;
    return F;
  }
};

TEST_F(GlyphRaster, WidthIsTwiceTheRadiusPlusTheExtent) {
  struct TCase {
    const char* Name;
    std::u16string Text;
    int Outline, CharSpacing;
  } Cases[] = {{"Hi", u"Hi", 0, 0}, {"Wave-outline1", u"Wave", 1, 0}, {"Hi-outline2", u"Hi", 2, 0},
               {"Hi-spaced", u"Hi", 0, 50}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFontCacheObject E(Font(C.Outline, C.CharSpacing), C.Text, nullptr);
    const SIZE Extent = GdiExtent(C.Text, Size, false);
    // Spacing is a percentage of the font size per character, divided before multiplying: for
    // "Hi-spaced" 50 * 28 / 100 = 14, times two letters gives 28 extra pixels.
    const int Extra = C.CharSpacing * Size / 100 * int(C.Text.size());
    // An overhanging last letter may widen an outlined run beyond its measure, never narrow it.
    EXPECT_GE(E.BitmapW(), 2 * C.Outline + Extent.cx + Extra);
    // Without an outline no letter can overhang a ring, so the width must match GDI's measure plus
    // spacing exactly.
    if (C.Outline == 0) {
      EXPECT_EQ(E.BitmapW(), Extent.cx + Extra);
    }
    // The outline adds its radius above and below the GDI height.
    EXPECT_EQ(E.BitmapH(), 2 * C.Outline + Extent.cy);
    ASSERT_NE(E.Bitmap(), nullptr);
    // An outlined run keeps the body in the left half and the ring in the right, so its bitmap is
    // twice the run width.
    EXPECT_EQ(E.Bitmap()->Width(), C.Outline ? 2 * E.BitmapW() : E.BitmapW());
    int Inked = 0;
    for (int Y = 0; Y < E.BitmapH(); ++Y)
      for (int X = 0; X < E.BitmapW(); ++X) {
        // Colour in the body half is always white; only the alpha byte carries coverage.
        EXPECT_EQ(Pixel(*E.Bitmap(), X, Y) & 0xFFFFFF, 0xFFFFFFu);
        Inked += (Pixel(*E.Bitmap(), X, Y) >> 24) > 0;
      }
    EXPECT_GT(Inked, 20);
    SaveForViewing(*E.Bitmap(), C.Name);
  }
}

// A pixel fully covered in the body must be white with zero alpha in the outline half, since the
// body is cut out there; the ring counts pixels empty in the body but covered on the right.
TEST_F(GlyphRaster, OutlineHalfIsClearInsideTheBodyAndRingedAroundIt) {
  TFontCacheObject E(Font(2), u"Hi", nullptr);
  TBitmap& B = *E.Bitmap();
  const int W = E.BitmapW();
  int Body = 0, Ring = 0;
  for (int Y = 0; Y < E.BitmapH(); ++Y)
    for (int X = 0; X < W; ++X) {
      const std::uint32_t Left = Pixel(B, X, Y) >> 24, Right = Pixel(B, W + X, Y);
      if (Left == 255) {
        ++Body;
        EXPECT_EQ(Right, 0x00FFFFFFu) << X << "," << Y;
      }
      Ring += Left == 0 && (Right >> 24) > 0;
    }
  EXPECT_GT(Body, 10);
  EXPECT_GT(Ring, 10);
}

TEST_F(GlyphRaster, ControlRunsAndSharedEntries) {
  TGlyphCache& Cache = *TGlyphCache::Shared();
  // A carriage return is kept as a one-pixel-wide run with an empty bitmap.
  TFontCacheObject* CR = Cache.Lookup(Font(0), u"\r", nullptr, true);
  EXPECT_EQ(CR->BitmapW(), 1);
  EXPECT_TRUE(CR->Bitmap()->Empty());

  TFontCacheObject* Tab = Cache.Lookup(Font(0), u"\t", nullptr, true);
  // A tab is stored as eight spaces, so its width is GDI's measure of eight spaces.
  EXPECT_EQ(Tab->BitmapW(), GdiExtent(std::u16string(8, u' '), Size, false).cx);

  TGlyphFont Blank = Font(0);
  Blank.FontName = u" TAHOMA  ";
  TFontCacheObject* Word = Cache.Lookup(Font(0), u"Word", nullptr, true);
  EXPECT_EQ(Cache.Lookup(Blank, u"Word", nullptr, true), Word);

  TPartialFontInfo Slant;
  Slant.SetFontStylesEnabled(TFontStyle::fsItalic, true);
  Slant.SetFontStyles(TFontStyles{} + TFontStyle::fsItalic);
  // The italic override makes a separate entry, yet its pixels must equal the upright ones.
  TFontCacheObject* Italic = Cache.Lookup(Font(0), u"Word", &Slant, true);
  ASSERT_NE(Italic, Word);
  ASSERT_EQ(Italic->Bitmap()->Width(), Word->Bitmap()->Width());
  for (int Y = 0; Y < Word->BitmapH(); ++Y)
    for (int X = 0; X < Word->BitmapW(); ++X)
      ASSERT_EQ(Pixel(*Italic->Bitmap(), X, Y), Pixel(*Word->Bitmap(), X, Y)) << "italic baked in at " << X << "," << Y;
  // Four entries: CR, tab, Word and italic Word; the padded upper-case name found Word again
  // instead of adding one.
  EXPECT_EQ(Cache.Count(), 4);
}

TEST_F(GlyphRaster, BoldMeasuresWithItsOwnFont) {
  TGlyphFont Bold = Font(0);
  // Bold is set on the base font here, and GDI is measured with FW_BOLD to match.
  Bold.FontStyles.Include(TFontStyle::fsBold);
  TFontCacheObject E(Bold, u"Bold", nullptr);
  EXPECT_EQ(E.BitmapW(), GdiExtent(u"Bold", Size, true).cx);
  SaveForViewing(*E.Bitmap(), "Bold");
}

}  // namespace
#endif
