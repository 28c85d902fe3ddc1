// Drawing one cached run: its quad cut to the clip rectangle, slanted for italic, coloured by the
// font colour or the gradient across the clip rectangle, with its outline ring, and the caret marks
// and selection highlight that fall inside it.
#include "FontCache.h"

#include "DelDX11_Fnc.h"
#include "TextObject.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint32_t Opaque = 0xFFFFFFFFu, Clear = 0x00000000u;
constexpr float ItalicSlant = 0.33333334f;  // of the run's height
constexpr float LoMarkWidth = 0.125f, HiMarkWidth = 0.03125f;  // of the run's height

TVertex_PosUVColor V(float X, float Y, float U, float Vv, std::uint32_t Col) {
  return TVertex_PosUVColor::Create(X, Y, U, Vv, Col);
}

// A bar of Width from X (negative: leftwards), the caret side opaque, fading to the far side.
TGlyphQuad Bar(float X, float Width, float Top, float Bottom) {
  return {V(X, Top, 0, 0, Opaque), V(X + Width, Top, 1, 0, Clear), V(X, Bottom, 0, 1, Opaque),
          V(X + Width, Bottom, 1, 1, Clear)};
}

std::uint32_t FadeAlpha(std::uint32_t Color, float GlobalAlpha) {
  const double A = std::nearbyint(double(Color >> 24) * std::clamp(double(GlobalAlpha), 0.0, 1.0));
  return (Color & 0x00FFFFFFu) | std::uint32_t(A) << 24;
}

// Cuts the quad (top-left, top-right, bottom-left, bottom-right) to the clip rectangle, moving the
// texture coordinates with the edges.
void CutToClip(TGlyphQuad& Q, const TRect& C, float W, float H) {
  const float Left = Q[0].Pos.x, Top = Q[0].Pos.y, Right = Q[3].Pos.x, Bottom = Q[3].Pos.y;
  if (Bottom > C.Bottom) {
    Q[2].Pos.y = Q[3].Pos.y = float(C.Bottom);
    Q[2].UV.y = Q[3].UV.y = (float(C.Bottom) - Top) / H;
  }
  if (Top < C.Top) {
    Q[0].Pos.y = Q[1].Pos.y = float(C.Top);
    Q[0].UV.y = Q[1].UV.y = 1 - (Bottom - float(C.Top)) / H;
  }
  if (Right > C.Right) {
    Q[1].Pos.x = Q[3].Pos.x = float(C.Right);
    Q[1].UV.x = Q[3].UV.x = (float(C.Right) - Left) / W;
  }
  if (Left < C.Left) {
    Q[0].Pos.x = Q[2].Pos.x = float(C.Left);
    Q[0].UV.x = Q[2].UV.x = 1 - (Right - float(C.Left)) / W;
  }
}

// Every vertex moves right by (1 - v) x a third of the height: the upright bitmap leans forward.
void Slant(TGlyphQuad& Q, float H) {
  const float S = H * ItalicSlant;
  Q[0].Pos.x += S;
  Q[1].Pos.x += S;
  if (Q[0].UV.y > 0) {
    Q[0].Pos.x -= Q[0].UV.y * S;
    Q[1].Pos.x -= Q[0].UV.y * S;
  }
  if (Q[2].UV.y < 1) {
    Q[2].Pos.x += (1 - Q[2].UV.y) * S;
    Q[3].Pos.x += (1 - Q[2].UV.y) * S;
  }
}

// The font colour, or the gradient spanning the clip rectangle in its direction.
void Colour(TGlyphQuad& Q, const TGlyphRenderArgs& A, std::uint32_t Font) {
  if (!A.GradientUsed) {
    for (auto& P : Q) P.Col = Font;
    return;
  }
  const TRect& R = A.GradientRect.Right > A.GradientRect.Left || A.GradientRect.Bottom > A.GradientRect.Top
                       ? A.GradientRect
                       : A.ClipRect;
  const double ClipW = std::max(std::abs(double(R.Right) - R.Left), 1.0);
  const double ClipH = std::max(std::abs(double(R.Bottom) - R.Top), 1.0);
  auto Tx = [&](const TVertex_PosUVColor& P) { return float(std::clamp((P.Pos.x - R.Left) / ClipW, 0.0, 1.0)); };
  auto Ty = [&](const TVertex_PosUVColor& P) { return float(std::clamp((P.Pos.y - R.Top) / ClipH, 0.0, 1.0)); };
  // Top and bottom pairs blend by their height in the clip, left and right pairs by their place across it.
  auto Rows = [&](std::uint32_t From, std::uint32_t To) {
    Q[0].Col = Q[1].Col = LerpColorDW(From, To, Ty(Q[0]));
    Q[2].Col = Q[3].Col = LerpColorDW(From, To, Ty(Q[2]));
  };
  auto Columns = [&](std::uint32_t From, std::uint32_t To) {
    Q[0].Col = Q[2].Col = LerpColorDW(From, To, Tx(Q[0]));
    Q[1].Col = Q[3].Col = LerpColorDW(From, To, Tx(Q[1]));
  };
  const std::uint32_t G = A.GradientColor;
  switch (A.GradientDir) {
    case TTextGradientDir::tgdD2U: Rows(G, Font); break;
    case TTextGradientDir::tgdU2D: Rows(Font, G); break;
    case TTextGradientDir::tgdL2R: Columns(Font, G); break;
    case TTextGradientDir::tgdR2L: Columns(G, Font); break;
  }
}

// The run's quad with each u halved (the run half of the bitmap) as two triangles, then the same
// positions over the ring half in the outline colour.
std::array<TVertex_PosUVColor, 12> RunAndRing(const TGlyphQuad& Q, std::uint32_t Outline) {
  TGlyphQuad Run = Q, Ring = Q;
  for (auto& P : Run) P.UV.x *= 0.5f;
  for (auto& P : Ring) {
    P.UV.x = P.UV.x * 0.5f + 0.5f;
    P.Col = Outline;
  }
  return {Run[0], Run[1], Run[2], Run[2], Run[1], Run[3], Ring[0], Ring[1], Ring[2], Ring[3], Ring[2], Ring[1]};
}

}  // namespace

bool TFontCacheObject::UploadTexture() {
  if (!fBitmap || fBitmap->Empty() || !fBitmap->IsModified()) return false;
  bool Loaded = false;
  {
    std::lock_guard<std::recursive_mutex> Guard(fBitmap->CanvasLock());
    auto Texture = TextUploadGlyph(fEngine, *fBitmap, Loaded);
    if (!Texture) return false;  // no engine to upload to: the bitmap waits for one
    fTexture = std::move(Texture);
  }
  // A thread still measuring on the canvas finishes before the bitmap goes.
  auto Freed = TakeBitmap();
  Freed->Lock();
  Freed->Unlock();
  return Loaded;
}

bool TFontCacheObject::Render(TTextObject& TextObject, const TGlyphRenderArgs& A) {
  const std::u16string& S = fChar.Text();
  const bool NoTexture = IsControlRun(S) || S == u" ";
  if (!NoTexture && !fTexture && !UploadTexture()) return false;

  const float W = float(fBitmapW), H = float(fBitmapH), R = float(std::max(fOutlineSize, 0));
  const float L = float(A.Pos.X), T = float(A.Pos.Y), Rt = L + W, B = T + H;
  const TRect& C = A.ClipRect;
  const bool InClip = !(Rt < C.Left || B < C.Top || C.Right < L || C.Bottom < T);
  if (!InClip && !A.SelLoIn && !A.SelHiIn) return false;

  TGlyphDraw D;
  TGlyphQuad Q = {V(L, T, 0, 0, Opaque), V(Rt, T, 1, 0, Opaque), V(L, B, 0, 1, Opaque), V(Rt, B, 1, 1, Opaque)};
  const TGlyphQuad Whole = Q;  // marks and selection use the run's own corners
  CutToClip(Q, C, std::max(W, 1.0f), std::max(H, 1.0f));
  if (A.Styles.Contains(TFontStyle::fsItalic)) Slant(Q, H);

  // The caret marks: the low end a broad bar, the high end a thin one, both fading away from the caret.
  const int N = fChar.TextLength();
  const TPartialFontInfo* First = fChar.TextCharFontInfo(1);
  float Lo = 0;
  if (A.LoOff <= N) {
    if (A.LoOff > 0) Lo = float(TextObject.GetGlyphSize(fChar.Copy(1, A.LoOff), First).X) - R;
    D.LoMark = A.RTLDrawn ? Bar(Whole[1].Pos.x - Lo, -H * LoMarkWidth, T, B) : Bar(Whole[0].Pos.x + Lo, H * LoMarkWidth, T, B);
  }
  if (A.HiOff >= 0) {
    float Hi = W - Lo;
    if (A.HiOff != A.LoOff) {
      Hi = 0;
      if (A.HiOff < N) {
        for (int I = A.HiOff + 1; I <= N; ++I) Hi += float(TextObject.GetGlyphSize(fChar.TextChar(I), First).X) - 2 * R;
        Hi -= R;
      }
    }
    D.HiMark = A.RTLDrawn ? Bar(Whole[0].Pos.x + Hi, H * HiMarkWidth, T, B) : Bar(Whole[1].Pos.x - Hi, -H * HiMarkWidth, T, B);
  }
  if (A.ShowCursor && A.HiOff > A.LoOff && A.LoOff <= N && A.HiOff >= 0) {
    D.HasSelection = true;
    D.Selection = {D.LoMark[0], D.HiMark[0], D.LoMark[2], D.HiMark[2]};
    D.Selection[0].Col = D.Selection[1].Col = 0x7FFFFFFFu;
    D.Selection[2].Col = D.Selection[3].Col = 0x7F808080u;
    for (int I = 0; I < 4; ++I) D.Selection[I].UV = Whole[I].UV;
  }
  D.HasLoMark = A.SelLoIn && A.LoOff <= N;
  D.HasHiMark = A.SelHiIn && A.HiOff >= 0;

  std::uint32_t Font = A.FontColor, Outline = A.OutlineColor;
  if (A.GlobalAlpha < 1) {
    Font = FadeAlpha(Font, A.GlobalAlpha);
    Outline = FadeAlpha(Outline, A.GlobalAlpha);
  }
  if (fTexture) {
    D.Texture = fTexture.get();
    D.Wireframe = A.Wireframe;
    Colour(Q, A, Font);
    D.Run = Q;
    if (fOutlineSize >= 1) {
      D.WithOutline = true;
      D.RunAndRing = RunAndRing(Q, Outline);
    }
  }
  TextDrawGlyph(fEngine, D);
  return true;
}
