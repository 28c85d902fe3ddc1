#pragma once
// The glyph cache: every run of text a text object shows (a word or a single character) is
// rasterised once into a 32-bit alpha mask, with an optional outline ring beside it, and kept in one
// cache shared by all text objects of the program. An entry is found by its text, the effective font
// (name compared case-insensitively and trimmed, size, outline radius, styles) and the engine that
// draws it.

#include "FontStyles.h"
#include "Graphics.h"
#include "TextEngine.h"
#include "HashStringList.h"
#include "PartialFontInfo.h"
#include "VelMultiByteString.h"

#include <cstdint>
#include <memory>
#include <string>

class TDelDX11;
class TTextObject;

enum class TTextGradientDir : std::int32_t { tgdD2U, tgdL2R, tgdU2D, tgdR2L };

// The font a text object asks for, and the engine it draws with (entries of another engine are
// never shared, their textures living on another device).
struct TGlyphFont {
  std::u16string FontName = u"Tahoma";
  std::int32_t FontSize = 12;
  std::int32_t OutlineSize = 0;  // radius in pixels, below 1 none
  TFontStyles FontStyles;
  std::int32_t CharSpacing = 0;  // percent of the font size added between characters
  TDelDX11* Engine = nullptr;
};

// The object's font with each enabled part of the override (nullptr: none) put over it.
TGlyphFont EffectiveFont(const TGlyphFont& Owner, const TPartialFontInfo* Override);

// Runs that are never drawn: CR, LF, TAB and the empty text.
bool IsControlRun(const std::u16string& S);

// How a text object draws one run in one frame. Colours are $AARRGGBB. SelLoIn / SelHiIn: the low /
// high end of the selection (the caret when both are equal) falls in this run, LoOff / HiOff being
// those ends in characters from the run's first; the gradient spans ClipRect.
struct TGlyphRenderArgs {
  TPoint Pos{};  // where the bitmap's top-left corner goes
  std::uint32_t FontColor = 0xFFFFFFFFu, OutlineColor = 0xFF000000u;
  bool GradientUsed = false;
  TTextGradientDir GradientDir = TTextGradientDir::tgdD2U;
  std::uint32_t GradientColor = 0;
  TFontStyles Styles;
  bool SelLoIn = false, SelHiIn = false, ShowCursor = false;
  int LoOff = -1, HiOff = -1;
  bool RTLDrawn = false;
  TRect ClipRect{};
  TRect GradientRect{};  // what the gradient spans; empty: the clip rectangle
  bool Wireframe = false;
  float GlobalAlpha = 1;
};

class TFontCacheObject : public TObject {
public:
  // Rasterises S in the override's font over Owner's.
  TFontCacheObject(const TGlyphFont& Owner, const std::u16string& S, const TPartialFontInfo* Override);
  // A copy of Source: its font, text, sizes, a copy of its bitmap and a texture object sharing its
  // texture.
  explicit TFontCacheObject(const TFontCacheObject& Source);
  ~TFontCacheObject() override;
  TFontCacheObject& operator=(const TFontCacheObject&) = delete;

  // Whether this entry answers a lookup of text S (the caller compares the text) in font F.
  bool Matches(const TGlyphFont& F) const;

  TDelDX11* Engine() const { return fEngine; }
  // Present until the first upload takes it; empty (no size) for control runs.
  TBitmap* Bitmap() const { return fBitmap.get(); }
  std::unique_ptr<TBitmap> TakeBitmap();
  std::int32_t BitmapW() const { return fBitmapW; }
  std::int32_t BitmapH() const { return fBitmapH; }
  const std::u16string& FontName() const { return fFontName; }
  std::int32_t FontSize() const { return fFontSize; }
  std::int32_t OutlineSize() const { return fOutlineSize; }
  TFontStyles FontStyles() const { return fFontStyles; }
  const TVelMultiByteString& Char() const { return fChar; }
  // Present after the first draw; empty when that upload failed.
  TGlyphTexture* Texture() const { return fTexture.get(); }

  // The first draw uploads the bitmap and frees it, whether or not the upload worked. False without
  // a bitmap marked modified to upload (the bitmap then stays) or when the upload failed.
  bool UploadTexture();
  // Draws the run (with its share of the caret and selection) for TextObject, which measures the
  // marks; False when the run has no picture to draw or lies wholly outside the clip rectangle with
  // no selection end in it (nothing is drawn then).
  bool Render(TTextObject& TextObject, const TGlyphRenderArgs& A);

private:
  void Rasterize(std::int32_t CharSpacing);

  TDelDX11* fEngine = nullptr;
  std::unique_ptr<TBitmap> fBitmap;
  std::unique_ptr<TGlyphTexture> fTexture;
  std::int32_t fBitmapW = 0, fBitmapH = 0;
  std::u16string fFontName;
  std::int32_t fFontSize = 0, fOutlineSize = 0;
  TFontStyles fFontStyles;
  TVelMultiByteString fChar;
};

// The shared cache. The first user (text object) creates it, the last one clears and frees it.
class TGlyphCache {
public:
  TGlyphCache() : fList(300) {}
  ~TGlyphCache() { ClearCache(); }
  TGlyphCache(const TGlyphCache&) = delete;
  TGlyphCache& operator=(const TGlyphCache&) = delete;

  static void AddUser();
  static void RemoveUser();
  // The shared cache while any user lives, else nullptr.
  static TGlyphCache* Shared();
  static int UserCount();

  // The entry of S (TAB taken as eight spaces) in Owner's font under Override; created and appended
  // when missing and CreateIfMissing, else nullptr. Scanned and appended under the list's lock.
  TFontCacheObject* Lookup(const TGlyphFont& Owner, const std::u16string& S, const TPartialFontInfo* Override,
                           bool CreateIfMissing);
  // Frees the entry at Index and removes it; False outside the cache.
  bool DeleteFontCacheObject(int Index);
  // Frees every entry, the last first.
  void ClearCache();
  int Count() const;
  // The entry at Index (from 0), nullptr outside.
  TFontCacheObject* Entry(int Index) const;

private:
  TSafeHashStringList fList;
};
