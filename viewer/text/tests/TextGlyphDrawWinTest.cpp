// Glyphs, text objects, items and lists drawn on a real device with GDI's Tahoma, read back from
// the render target: the ink lands where the rasteriser put it, the outline ring takes the outline
// colour, the global fade, the gradient across the clip rectangle, the italic slant, clipping,
// mirrored brackets in right-to-left text, the item's background and the list's thumbnail. The
// sheet of every kind of text is saved as saved/text-objects.png for a person to look at.
#ifdef _WIN32
#include "DelDX11.h"
#include "DelDX11_Fnc.h"
#include "TextDrawFixture.h"
#include "TextObjectList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

namespace {

constexpr int DisplayW = 256, DisplayH = 128;
const TPoint At10{10, 10};

class GlyphDraw : public ::testing::Test, public TextDrawTest {
protected:
  void SetUp() override {
    StartEngine(DisplayW, DisplayH);
    Object = std::make_unique<TTextObject>(&Engine());
    Object->SetFontSize(28);
    Object->SetOutlineSize(0);
  }
  void TearDown() override {
    Object.reset();
    StopEngine();
  }
  // The cache entry of S in the object's font, with a copy of its bitmap's alpha taken before the
  // first draw uploads (and frees) it.
  TFontCacheObject* Entry(const std::u16string& S, std::vector<std::uint8_t>& Alpha, int& BitmapWidth) {
    TFontCacheObject* E = Object->GetFontCacheObject(S, nullptr, true);
    if (!E || !E->Bitmap()) return nullptr;
    TBitmap& B = *E->Bitmap();
    BitmapWidth = B.Width();
    Alpha.clear();
    for (int Y = 0; Y < B.Height(); ++Y)
      for (int X = 0; X < B.Width(); ++X) Alpha.push_back(reinterpret_cast<const std::uint32_t*>(B.ScanLine(Y))[X] >> 24);
    return E;
  }
  TGlyphRenderArgs Args(TPoint Pos = At10) {
    TGlyphRenderArgs A;
    A.Pos = Pos;
    A.FontColor = 0xFFFFFFFFu;
    A.ClipRect = TRect{0, 0, DisplayW, DisplayH};
    return A;
  }
  // Leftmost column of row Y with alpha of at least half, or -1.
  int LeftInk(const std::vector<std::uint32_t>& P, int Y) const {
    for (int X = 0; X < fW; ++X)
      if ((At(P, X, Y) >> 24) >= 128) return X;
    return -1;
  }
  std::unique_ptr<TTextObject> Object;
};

int Channel(std::uint32_t C, int Shift) { return int((C >> Shift) & 0xFF); }

TEST_F(GlyphDraw, InkLandsWhereTheRasteriserPutIt) {
  std::vector<std::uint8_t> Alpha;
  int BW = 0;
  TFontCacheObject* E = Entry(u"Hg", Alpha, BW);
  ASSERT_NE(E, nullptr);
  ASSERT_TRUE(E->Render(*Object, Args()));
  EXPECT_EQ(E->Bitmap(), nullptr) << "the first draw uploads and frees the bitmap";
  const auto P = Read();
  int Worst = 0, Ink = 0;
  for (int Y = 0; Y < DisplayH; ++Y)
    for (int X = 0; X < DisplayW; ++X) {
      const int GX = X - At10.X, GY = Y - At10.Y;
      const bool Inside = GX >= 0 && GX < E->BitmapW() && GY >= 0 && GY < E->BitmapH();
      const int Want = Inside ? Alpha[size_t(GY * BW + GX)] : 0;
      Worst = std::max(Worst, std::abs(int(At(P, X, Y) >> 24) - Want));
      Ink += Want == 255;
    }
  EXPECT_GT(Ink, 50);
  EXPECT_LE(Worst, 2);
}

// A copy made after the first draw has no bitmap left: it draws from the texture it shares.
TEST_F(GlyphDraw, ACopyDrawsTheSharedTexture) {
  TFontCacheObject* E = Object->GetFontCacheObject(u"Hg", nullptr, true);
  ASSERT_NE(E, nullptr);
  ASSERT_TRUE(E->Render(*Object, Args()));
  const auto Original = Read();
  TFontCacheObject Copy(*E);
  ASSERT_EQ(Copy.Bitmap(), nullptr);
  ClearTarget();
  ASSERT_TRUE(Copy.Render(*Object, Args()));
  EXPECT_EQ(Read(), Original);
}

// Blended over black: the body white, the ring red at the ring's coverage.
TEST_F(GlyphDraw, OutlineRingTakesTheOutlineColour) {
  Object->SetOutlineSize(2);
  std::vector<std::uint8_t> Alpha;
  int BW = 0;
  TFontCacheObject* E = Entry(u"H", Alpha, BW);
  ASSERT_NE(E, nullptr);
  ASSERT_EQ(BW, 2 * E->BitmapW());
  Engine().SetBlendEnabled(0, TRUE);
  ClearTarget(0xFF000000u);
  TGlyphRenderArgs A = Args();
  A.OutlineColor = 0xFFFF0000u;
  ASSERT_TRUE(E->Render(*Object, A));
  const auto P = Read();
  int Body = 0, Ring = 0;
  for (int GY = 0; GY < E->BitmapH(); ++GY)
    for (int GX = 0; GX < E->BitmapW(); ++GX) {
      const int Run = Alpha[size_t(GY * BW + GX)], Outline = Alpha[size_t(GY * BW + E->BitmapW() + GX)];
      const std::uint32_t C = At(P, At10.X + GX, At10.Y + GY) & 0x00FFFFFFu;
      if (Run == 255 && Outline == 0) {
        ++Body;
        EXPECT_EQ(C, 0xFFFFFFu) << GX << "," << GY;
      } else if (Run == 0 && Outline >= 128) {
        ++Ring;
        EXPECT_EQ(C & 0xFFFF, 0u) << GX << "," << GY;
        EXPECT_NEAR(Channel(C, 16), Outline, 3) << GX << "," << GY;
      }
    }
  EXPECT_GT(Body, 20);
  EXPECT_GT(Ring, 20);
}

TEST_F(GlyphDraw, GlobalAlphaHalvesTheFontAlpha) {
  std::vector<std::uint8_t> Alpha;
  int BW = 0;
  TFontCacheObject* E = Entry(u"H", Alpha, BW);
  ASSERT_NE(E, nullptr);
  TGlyphRenderArgs A = Args();
  A.GlobalAlpha = 0.5f;
  ASSERT_TRUE(E->Render(*Object, A));
  const auto P = Read();
  int Solid = 0;
  for (int GY = 0; GY < E->BitmapH(); ++GY)
    for (int GX = 0; GX < E->BitmapW(); ++GX)
      if (Alpha[size_t(GY * BW + GX)] == 255) {
        ++Solid;
        EXPECT_EQ(At(P, At10.X + GX, At10.Y + GY), 0x80FFFFFFu) << "alpha Round(127.5) = 128, colour kept";
      }
  EXPECT_GT(Solid, 20);
}

// The gradient spans the clip rectangle (the whole 256 x 100 here), not the run: each solid pixel
// has the blend of its position in the clip.
TEST_F(GlyphDraw, GradientBlendsAcrossTheClipRectangle) {
  constexpr std::uint32_t Red = 0xFFFF0000u, Blue = 0xFF0000FFu;
  struct TCase {
    TTextGradientDir Dir;
    std::function<std::uint32_t(double X, double Y)> Want;
  } Cases[] = {
      {TTextGradientDir::tgdU2D, [](double, double Y) { return LerpColorDW(Red, Blue, float(Y / 100)); }},
      {TTextGradientDir::tgdD2U, [](double, double Y) { return LerpColorDW(Blue, Red, float(Y / 100)); }},
      {TTextGradientDir::tgdL2R, [](double X, double) { return LerpColorDW(Red, Blue, float(X / 256)); }},
      {TTextGradientDir::tgdR2L, [](double X, double) { return LerpColorDW(Blue, Red, float(X / 256)); }},
  };
  std::vector<std::uint8_t> Alpha;
  int BW = 0;
  TFontCacheObject* E = Entry(u"HHH", Alpha, BW);
  ASSERT_NE(E, nullptr);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(int(C.Dir));
    ClearTarget();
    TGlyphRenderArgs A = Args(TPoint{60, 0});
    A.FontColor = Red;
    A.GradientUsed = true;
    A.GradientDir = C.Dir;
    A.GradientColor = Blue;
    A.ClipRect = TRect{0, 0, 256, 100};
    ASSERT_TRUE(E->Render(*Object, A));
    const auto P = Read();
    int Worst = 0;
    for (int GY = 0; GY < E->BitmapH(); ++GY)
      for (int GX = 0; GX < E->BitmapW(); ++GX) {
        if (Alpha[size_t(GY * BW + GX)] != 255) continue;
        const std::uint32_t Got = At(P, 60 + GX, GY), Want = C.Want(60 + GX + 0.5, GY + 0.5);
        for (int Shift : {0, 8, 16}) Worst = std::max(Worst, std::abs(Channel(Got, Shift) - Channel(Want, Shift)));
      }
    EXPECT_LE(Worst, 3);
  }
}

// Italic is a shear of the upright bitmap: each row moves right by (1 - v) x a third of the height.
TEST_F(GlyphDraw, ItalicSlantsByAThirdOfTheHeight) {
  std::vector<std::uint8_t> Alpha;
  int BW = 0;
  TFontCacheObject* E = Entry(u"l", Alpha, BW);
  ASSERT_NE(E, nullptr);
  ASSERT_TRUE(E->Render(*Object, Args()));
  const auto Upright = Read();
  ClearTarget();
  TGlyphRenderArgs A = Args();
  A.Styles.Include(TFontStyle::fsItalic);
  ASSERT_TRUE(E->Render(*Object, A));
  const auto Slanted = Read();
  const double H = E->BitmapH();
  int Rows = 0;
  for (int Y = At10.Y; Y < At10.Y + E->BitmapH(); ++Y) {
    const int U = LeftInk(Upright, Y), S = LeftInk(Slanted, Y);
    if (U < 0) continue;
    ++Rows;
    const double Want = (1 - (Y + 0.5 - At10.Y) / H) * H / 3;
    EXPECT_NEAR(S - U, Want, 1.5) << "row " << Y;
  }
  EXPECT_GT(Rows, 10);
}

TEST_F(GlyphDraw, ClippingCutsTheQuadAndItsTexture) {
  std::vector<std::uint8_t> Alpha;
  int BW = 0;
  TFontCacheObject* E = Entry(u"HH", Alpha, BW);
  ASSERT_NE(E, nullptr);
  ASSERT_TRUE(E->Render(*Object, Args()));
  const auto Whole = Read();
  const TRect Clip{At10.X + 5, At10.Y + 8, At10.X + E->BitmapW() / 2, At10.Y + E->BitmapH() / 2};
  ClearTarget();
  TGlyphRenderArgs A = Args();
  A.ClipRect = Clip;
  ASSERT_TRUE(E->Render(*Object, A));
  const auto Cut = Read();
  int Inside = 0;
  for (int Y = 0; Y < DisplayH; ++Y)
    for (int X = 0; X < DisplayW; ++X) {
      const bool In = X >= Clip.Left && X < Clip.Right && Y >= Clip.Top && Y < Clip.Bottom;
      const int Got = int(At(Cut, X, Y) >> 24);
      if (!In) {
        EXPECT_EQ(Got, 0) << X << "," << Y;
        continue;
      }
      Inside += Got > 0;
      EXPECT_NEAR(Got, int(At(Whole, X, Y) >> 24), 2) << X << "," << Y;
    }
  EXPECT_GT(Inside, 10);
  ClearTarget();
  A.ClipRect = TRect{200, 100, 250, 120};
  EXPECT_FALSE(E->Render(*Object, A)) << "wholly outside the clip";
  EXPECT_EQ(InkBox(Read()), (TRect{0, 0, 0, 0}));
}

// In right-to-left text a bracket word is drawn with its partner's glyph; in left-to-right text not.
// Every letter is made transparent, so only the bracket shows: a ")" bulges right at its middle row,
// a "(" left.
TEST_F(GlyphDraw, RightToLeftBracketsAreMirrored) {
  struct TCase {
    const char* Name;
    std::u16string Text;
    int Bracket;  // its unit
    bool DrawnClosing;
  } Cases[] = {{"Arabic", u"\u0645\u0631\u062D\u0628\u0627 (\u0639\u0627\u0644\u0645", 6, true},
               {"Latin", u"ab (cd", 3, false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTextObject T(&Engine());
    T.SetFontSize(40);
    T.SetOutlineSize(0);
    T.SetText(C.Text);
    for (auto [From, To] : {std::pair{0, C.Bracket}, std::pair{C.Bracket + 1, int(C.Text.size())}}) {
      T.SetCursorPosS(From);
      T.SetCursorPosE(To);
      T.SetFontColorAlpha(0);
    }
    ClearTarget();
    const TMatrix4X4 Move = TMatrix4X4::CreateTrans(TVector2::Create(128, 64));
    EXPECT_TRUE(T.Render(&Move, false, T.Area(), false, 1));
    const auto P = Read();
    const TRect Box = InkBox(P);
    ASSERT_GT(Box.Bottom - Box.Top, 10) << "the bracket shows";
    auto MeanInkX = [&](int Y) {
      double Sum = 0;
      int N = 0;
      for (int X = Box.Left; X < Box.Right; ++X)
        if ((At(P, X, Y) >> 24) >= 128) Sum += X, ++N;
      return N ? Sum / N : -1.0;
    };
    const double Top = MeanInkX(Box.Top + 2), Middle = MeanInkX((Box.Top + Box.Bottom) / 2);
    EXPECT_EQ(Middle > Top, C.DrawnClosing) << "top " << Top << " middle " << Middle;
  }
}

// Right-to-left words are drawn in visual order: the first word of Arabic text stands at the right
// end of the line, so the caret before its first letter is drawn there.
TEST_F(GlyphDraw, RightToLeftWordsAreDrawnRightToLeft) {
  TTextObject T(&Engine());
  T.SetFontSize(28);
  T.SetOutlineSize(0);
  T.SetText(u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 \u0627\u0644\u0643\u0628\u064A\u0631");
  T.SetCursorPosS(0);
  T.SetCursorPosE(0);
  EXPECT_TRUE(T.Render(nullptr, true, T.Area(), false, 1));
  const TRect A = T.Area();
  EXPECT_GT(T.RenderFeedback().CurrCursorSRenderPosX, A.Right - (A.Right - A.Left) / 4);
}

class ListDraw : public GlyphDraw {};

// The background rectangle's alpha is BGColor's faded by the global alpha, rounded (halves to
// even) and held at 255.
TEST_F(ListDraw, ItemBackgroundFadesWithTheGlobalAlpha) {
  struct TCase {
    float GlobalAlpha;
    std::uint32_t Alpha;
  } Cases[] = {{1, 0x7F}, {0.5f, 64}, {3, 255}, {0, 0}};
  TTextObjectItem Item(&Engine());
  Item.SetFontSize(10);
  Item.SetText(u"x");
  Item.ClipRect = TSingleRect::Create(-40, -20, 40, 20);
  Item.LayOutInClip();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.GlobalAlpha);
    ClearTarget();
    Item.Render(false, false, C.GlobalAlpha, 4);
    const auto P = Read();
    EXPECT_EQ(At(P, DisplayW / 2 + 30, DisplayH / 2 + 15), C.Alpha << 24) << "black at the faded alpha";
    EXPECT_EQ(At(P, DisplayW / 2 + 45, DisplayH / 2), 0u) << "nothing outside the clip rectangle";
  }
}

TEST_F(ListDraw, ThumbnailKeepsTheSizeOfItsFirstTarget) {
  TTextObjectList List(&Engine());
  TTextObjectItem& Item = *List.Objects(List.Add(u"Thumb"));
  Item.SetFontSize(20);
  Item.AreaUpdate(true, 0, 0, MaxInt, MaxInt);
  Item.ClipRect = Item.AreaF();
  Item.Position = TVector2::Create(64, 32);  // the middle of the display's top-left quarter
  EXPECT_FALSE(List.RenderThumbnail(TPoint{0, 0}, nullptr, 1)) << "no target of no size";
  ASSERT_TRUE(List.RenderThumbnail(TPoint{64, 32}, nullptr, 1));
  ASSERT_NE(List.Thumbnail(), nullptr);
  EXPECT_EQ(List.Thumbnail()->Width(), 64);
  EXPECT_EQ(List.Thumbnail()->Height(), 32);
  ASSERT_TRUE(List.RenderThumbnail(TPoint{128, 64}, nullptr, 1));
  EXPECT_EQ(List.Thumbnail()->Width(), 64);
  EXPECT_EQ(List.Thumbnail()->Height(), 32);
  TDelDX11TextureCore* Texture = List.ThumbnailTexture();
  ASSERT_NE(Texture, nullptr);
  EXPECT_EQ(Texture->Size(), (TPoint{64, 32}));
  // The texture holds the picture upright, as drawn: the item in the top-left quarter only.
  const auto Pixels = DX11TestEngine::Read(*Texture);
  ASSERT_EQ(Pixels.size(), 64u * 32u);
  int TopLeft = 0, Elsewhere = 0;
  for (int Y = 0; Y < 32; ++Y)
    for (int X = 0; X < 64; ++X)
      ((X < 32 && Y < 16) ? TopLeft : Elsewhere) += (Pixels[size_t(Y * 64 + X)] >> 24) > 0;
  EXPECT_GT(TopLeft, 20);
  EXPECT_EQ(Elsewhere, 0);
  EXPECT_EQ(Engine().GetRenderTarget(), nullptr) << "drawing goes back to the back buffer";

  TDelDX11 NotReady;
  TTextObjectList Idle(&NotReady);
  EXPECT_FALSE(Idle.RenderThumbnail(TPoint{64, 32}, nullptr, 1)) << "no device: no target";
}

// Every kind of text on one sheet, for a person to look at.
TEST(TextObjectsSheet, DrawsEveryKindOfText) {
  struct TSheet : TextDrawTest {
    void Run() {
      StartEngine(960, 540);
      {
        TTextObjectList List(&Engine());
        struct TLine {
          std::u16string Text;
          std::function<void(TTextObjectItem&)> Style;
        } Lines[] = {
            {u"Latin: Vorlane text objects", [](TTextObjectItem&) {}},
            {u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 (123)", [](TTextObjectItem&) {}},
            {u"Hangul: \uC548\uB155\uD558\uC138\uC694", [](TTextObjectItem&) {}},
            {u"Outline",
             [](TTextObjectItem& I) {
               I.SetOutlineSize(4);
               I.SetOutlineColor(0xFFD02020u);
             }},
            {u"Gradient",
             [](TTextObjectItem& I) {
               I.SetGradientUsed(1);
               I.SetGradientDir(TTextGradientDir::tgdU2D);
               I.SetFontColor(0xFFFFE000u);
               I.SetGradientColor(0xFF2060FFu);
             }},
            {u"Italic", [](TTextObjectItem& I) { I.SetFontStyle_Italic(true); }},
        };
        float Y = 50;
        for (const TLine& L : Lines) {
          TTextObjectItem& Item = *List.Objects(List.Add(L.Text));
          Item.SetFontSize(40);
          L.Style(Item);
          Item.AreaUpdate(true, 0, 0, MaxInt, MaxInt);
          Item.ClipRect = Item.AreaF();
          Item.Position = TVector2::Create(480, Y);
          Item.BGColor = 0;
          Y += 86;
        }
        Engine().SetBlendEnabled(0, TRUE);
        ClearTarget(0xFF303840u);
        ASSERT_TRUE(List.Render(1));
        std::filesystem::create_directories("saved");
        EXPECT_TRUE(Target->Capture(u"saved/text-objects.png", false));
        EXPECT_NE(InkBox(Read()), (TRect{0, 0, 0, 0}));
      }
      StopEngine();
    }
  } Sheet;
  Sheet.Run();
}

}  // namespace
#endif
