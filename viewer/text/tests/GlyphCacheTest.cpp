// The glyph cache against the fixed-width canvas (every unit a box of the font's size): pixel
// passes on small fixtures, the rasteriser's sizes and layout, and the keys of the shared cache.
#include "FontCache.h"
#include "GlyphBitmap.h"
#include "TextCanvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Natively an upload without a device stands for one that worked; under Windows it needs a device
// (the drawing tests upload there).
#ifdef _WIN32
constexpr bool UploadsWithoutDevice = false;
#else
constexpr bool UploadsWithoutDevice = true;
#endif

std::uint32_t& Px(TBitmap& B, int X, int Y) { return reinterpret_cast<std::uint32_t*>(B.ScanLine(Y))[X]; }

std::unique_ptr<TBitmap> Blank(int W, int H) {
  auto B = std::make_unique<TBitmap>();
  B->SetPixelFormat(TPixelFormat::pf32bit);
  EXPECT_TRUE(B->SetSize(W, H));
  return B;
}

class GlyphCache : public ::testing::Test {
protected:
  void SetUp() override {
    SetTextCanvasFactory([](TBitmap& B) { return std::make_unique<TFixedWidthTextCanvas>(B); });
    TGlyphCache::AddUser();
  }
  void TearDown() override {
    TGlyphCache::RemoveUser();
    SetTextCanvasFactory(nullptr);
  }
  TGlyphCache& Cache() { return *TGlyphCache::Shared(); }
  TGlyphFont Font(int Size, int Outline = 0) {
    TGlyphFont F;
    F.FontSize = Size;
    F.OutlineSize = Outline;
    return F;
  }
};

TEST(GlyphBitmap, FindInkRightReturnsOnePastTheLastInkedColumn) {
  auto B = Blank(10, 3);
  Px(*B, 2, 0) = 1;
  Px(*B, 6, 2) = 0xFF000000u;  // alpha alone counts as ink here
  struct TCase { int Start, End, Want; } Cases[] = {
      {0, 10, 7}, {0, 6, 3}, {7, 10, 7}, {0, -1, 7}, {0, 99, 7}, {5, 3, 7},
      {0, 3, 0}};  // an end below 4 looks at nothing
  for (const auto& C : Cases) EXPECT_EQ(FindInkRight(*B, C.Start, C.End), C.Want) << C.Start << ".." << C.End;
}

TEST(GlyphBitmap, DilateGrowsADiscIntoTheRightHalf) {
  auto B = Blank(14, 7);
  Px(*B, 3, 3) = 0x00FFFFFF;
  DilateOutline(*B, 2);
  int Set = 0;
  for (int Y = 0; Y < 7; ++Y)
    for (int X = 7; X < 14; ++X) {
      const int Dx = X - 10, Dy = Y - 3;
      const bool Inside = Dx * Dx + Dy * Dy <= 4;
      EXPECT_EQ(Px(*B, X, Y), Inside ? 0x00FFFFFFu : 0u) << X << "," << Y;
      Set += Inside;
    }
  EXPECT_EQ(Set, 13);
  EXPECT_EQ(Px(*B, 3, 3), 0x00FFFFFFu) << "the left half is left alone";
}

TEST(GlyphBitmap, DilateSkipsInkWithinTheRadiusOfTheEdge) {
  auto B = Blank(12, 6);
  Px(*B, 1, 1) = 0x0000FF;  // row and column below r = 2
  DilateOutline(*B, 2);
  for (int Y = 0; Y < 6; ++Y)
    for (int X = 6; X < 12; ++X) EXPECT_EQ(Px(*B, X, Y), 0u);
}

TEST(GlyphBitmap, AlphaPassTurnsColourIntoCoverage) {
  auto B = Blank(3, 3);
  Px(*B, 0, 0) = 0x00030201;  // sum 6
  Px(*B, 1, 1) = 0x00FFFFFF;
  GlyphAlphaPass(*B, false);
  EXPECT_EQ(Px(*B, 0, 0), 0x02FFFFFFu);
  EXPECT_EQ(Px(*B, 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(Px(*B, 2, 2), 0x00FFFFFFu);

  auto S = Blank(3, 3);
  Px(*S, 1, 1) = 0x00FFFFFF;  // mean over nine pixels: 765 / 27 = 28.33
  Px(*S, 0, 0) = 0x00000201;  // corner: (3 + 765) / 12 = 64
  Px(*S, 2, 2) = 0x80000000;  // no colour: keeps its alpha
  GlyphAlphaPass(*S, true);
  EXPECT_EQ(Px(*S, 1, 1), 0x1CFFFFFFu);
  EXPECT_EQ(Px(*S, 0, 0), 0x40FFFFFFu);
  EXPECT_EQ(Px(*S, 2, 2), 0x80FFFFFFu);
  EXPECT_EQ(Px(*S, 2, 0), 0x00FFFFFFu);
}

TEST_F(GlyphCache, RasterisedSizesAndLayout) {
  struct TCase {
    const char* Name;
    std::u16string Text;
    int Size, Outline, CharSpacing;
    int W, H, BitmapW;  // BitmapW 0: the bitmap is empty
  } Cases[] = {
      {"plain", u"ab", 10, 0, 0, 20, 10, 20},
      {"outline 2", u"ab", 10, 2, 0, 24, 14, 48},
      {"CR", u"\r", 10, 0, 0, 1, 10, 0},
      {"LF with outline", u"\n", 10, 3, 0, 1, 16, 0},
      {"empty", u"", 10, 0, 0, 1, 10, 0},
      {"wider spacing", u"ab", 10, 0, 50, 30, 10, 30},
      // The narrowed run is measured with its spacing, then cut back to its last ink.
      {"narrower spacing", u"ab", 10, 0, -30, 16, 10, 16},
      {"size bounded", u"a", 5000000, 0, 0, 1000, 1000, 1000},
      {"too wide for a texture", std::u16string(2000, u'x'), 100, 0, 0, 200000, 100, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TGlyphFont F = Font(C.Size, C.Outline);
    F.CharSpacing = C.CharSpacing;
    TFontCacheObject E(F, C.Text, nullptr);
    EXPECT_EQ(E.BitmapW(), C.W);
    EXPECT_EQ(E.BitmapH(), C.H);
    ASSERT_NE(E.Bitmap(), nullptr);
    EXPECT_EQ(E.Bitmap()->Width(), C.BitmapW);
  }
}

TEST_F(GlyphCache, OutlineHalfHoldsTheRingWithTheBodyCutOut) {
  TFontCacheObject E(Font(10, 2), u"a", nullptr);
  TBitmap& B = *E.Bitmap();
  const int Half = E.BitmapW();
  ASSERT_EQ(B.Width(), 2 * Half);
  // The fake draws the box from (2, 2) to (10, 11): inside the body the left half is inked, the right
  // half white with alpha 0; just outside the box the right half carries the ring.
  EXPECT_EQ(Px(B, 5, 6), 0xFFFFFFFFu);
  EXPECT_EQ(Px(B, Half + 5, 6), 0x00FFFFFFu);
  EXPECT_GT(Px(B, Half + 1, 6) >> 24, 0u);
  EXPECT_EQ(Px(B, 0, 0), 0x00FFFFFFu);
}

TEST_F(GlyphCache, LookupKeys) {
  const TGlyphFont Base = Font(12);
  TFontCacheObject* Ab = Cache().Lookup(Base, u"ab", nullptr, true);
  ASSERT_NE(Ab, nullptr);

  TGlyphFont Blanks = Base;
  Blanks.FontName = u"  tAhOmA ";
  EXPECT_EQ(Cache().Lookup(Blanks, u"ab", nullptr, false), Ab) << "name compared trimmed and without case";
  EXPECT_EQ(Cache().Lookup(Base, u"AB", nullptr, false), nullptr) << "text compared exactly";

  TGlyphFont Other = Base;
  Other.Engine = reinterpret_cast<TDelDX11*>(&Other);  // only compared, never used
  EXPECT_EQ(Cache().Lookup(Other, u"ab", nullptr, false), nullptr) << "another engine's entries are not shared";
  Other = Base;
  Other.CharSpacing = 40;
  EXPECT_EQ(Cache().Lookup(Other, u"ab", nullptr, false), Ab) << "spacing is not part of the key";

  TPartialFontInfo Italic;
  Italic.SetFontStylesEnabled(TFontStyle::fsItalic, true);
  Italic.SetFontStyles(TFontStyles{} + TFontStyle::fsItalic);
  TFontCacheObject* Slanted = Cache().Lookup(Base, u"ab", &Italic, true);
  ASSERT_NE(Slanted, Ab);
  EXPECT_TRUE(Slanted->FontStyles().Contains(TFontStyle::fsItalic));
  EXPECT_EQ(Slanted->BitmapW(), Ab->BitmapW()) << "italic is not drawn into the bitmap";

  TFontCacheObject* Tab = Cache().Lookup(Base, u"\t", nullptr, true);
  EXPECT_EQ(Tab->Char().Text(), std::u16string(8, u' '));
  EXPECT_EQ(Cache().Lookup(Base, u"        ", nullptr, false), Tab);
  EXPECT_EQ(Cache().Count(), 3);

  EXPECT_TRUE(Cache().DeleteFontCacheObject(0));
  EXPECT_FALSE(Cache().DeleteFontCacheObject(5));
  EXPECT_EQ(Cache().Lookup(Base, u"ab", nullptr, false), nullptr);
  Cache().ClearCache();
  EXPECT_EQ(Cache().Count(), 0);
}

TEST_F(GlyphCache, UploadTakesOnlyABitmapMarkedModified) {
  TFontCacheObject E(Font(10), u"ab", nullptr);
  ASSERT_NE(E.Bitmap(), nullptr);
  E.Bitmap()->SetModified(false);
  EXPECT_FALSE(E.UploadTexture());
  EXPECT_NE(E.Bitmap(), nullptr) << "the bitmap stays for a later upload";
  EXPECT_EQ(E.Texture(), nullptr);
  if (!UploadsWithoutDevice) return;
  E.Bitmap()->Modified();
  EXPECT_TRUE(E.UploadTexture());
  EXPECT_EQ(E.Bitmap(), nullptr);
  EXPECT_NE(E.Texture(), nullptr);
}

// A copy made before the first draw has its own copy of the bitmap; one made after it shares the
// texture, the bitmap being gone.
TEST_F(GlyphCache, ACopyTakesTheBitmapOrTheTexture) {
  TFontCacheObject E(Font(10, 2), u"ab", nullptr);
  const TFontCacheObject Early(E);
  ASSERT_NE(Early.Bitmap(), nullptr);
  EXPECT_NE(Early.Bitmap(), E.Bitmap());
  EXPECT_EQ(Early.Bitmap()->Width(), E.Bitmap()->Width());
  EXPECT_EQ(Px(*Early.Bitmap(), 5, 6), Px(*E.Bitmap(), 5, 6));
  EXPECT_TRUE(Early.Bitmap()->IsModified()) << "so that the copy's first draw uploads it";
  EXPECT_EQ(Early.Texture(), nullptr);
  if (!UploadsWithoutDevice) return;

  ASSERT_TRUE(E.UploadTexture());
  const TFontCacheObject Late(E);
  EXPECT_EQ(Late.Bitmap(), nullptr);
  EXPECT_NE(Late.Texture(), nullptr);
  EXPECT_NE(Late.Texture(), E.Texture());
  for (const TFontCacheObject* C : {&Early, &Late}) {
    EXPECT_EQ(C->BitmapW(), E.BitmapW());
    EXPECT_EQ(C->BitmapH(), E.BitmapH());
    EXPECT_EQ(C->OutlineSize(), 2);
    EXPECT_EQ(C->Char().Text(), u"ab");
  }
}

TEST_F(GlyphCache, OverrideFontIsKeptWithTheRun) {
  TPartialFontInfo Big;
  Big.SetFontSizeEnabled(true);
  Big.SetFontSize(20);
  TFontCacheObject* E = Cache().Lookup(Font(10), u"a", &Big, true);
  EXPECT_EQ(E->FontSize(), 20);
  EXPECT_EQ(E->BitmapW(), 20);
  EXPECT_TRUE(E->Char().AnsiCharFontInfo(1)->FontSizeEnabled());
  EXPECT_EQ(Cache().Lookup(Font(20), u"a", nullptr, false), E);
}

TEST_F(GlyphCache, SharedCacheLivesWhileItHasUsers) {
  EXPECT_EQ(TGlyphCache::UserCount(), 1);
  TGlyphCache::AddUser();
  TGlyphCache* Shared = TGlyphCache::Shared();
  Shared->Lookup(Font(10), u"x", nullptr, true);
  TGlyphCache::RemoveUser();
  EXPECT_EQ(TGlyphCache::Shared(), Shared);
  EXPECT_EQ(Shared->Count(), 1);
  TGlyphCache::RemoveUser();
  EXPECT_EQ(TGlyphCache::Shared(), nullptr);
  TGlyphCache::AddUser();  // for TearDown
  EXPECT_EQ(TGlyphCache::Shared()->Count(), 0);
}

}  // namespace
