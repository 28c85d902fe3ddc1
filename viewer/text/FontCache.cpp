/*
 * Builds and keeps the rasterised glyph runs of text objects. EffectiveFont lays a partial font
 * override over the owner's font. TFontCacheObject clamps the result, draws the run once on a text
 * canvas as white ink turned into alpha, and, with an outline, dilates that ink and draws the run
 * again in black at a second position in the same bitmap. TGlyphCache is a single instance counted
 * by users under SharedLock. Entries live in a locked string list, found by linear scan on exact
 * text and then the font match.
 */
#include "FontCache.h"

#include "Fnc.h"
#include "GlyphBitmap.h"
#include "TextCanvas.h"

#include <algorithm>
#include <mutex>

namespace {

// The TAB run is cached and drawn as eight spaces, since Lookup swaps it for this key.
const std::u16string TabRun(8, u' ');

// SharedCache and SharedUsers are read and changed only while SharedLock is held.
std::mutex SharedLock;
TGlyphCache* SharedCache = nullptr;
int SharedUsers = 0;

// GDI's colours ($BBGGRR).
constexpr std::uint32_t White = 0xFFFFFF, Black = 0;

}  // namespace

// Only enabled parts replace the owner's values; styles are taken one at a time, so a style the
// override leaves disabled keeps the owner's setting. CharSpacing and Engine always come from
// Owner.
TGlyphFont EffectiveFont(const TGlyphFont& Owner, const TPartialFontInfo* O) {
  TGlyphFont F = Owner;
  if (O) {
    if (O->FontNameEnabled()) F.FontName = O->FontName();
    if (O->FontSizeEnabled()) F.FontSize = O->FontSize();
    if (O->FontOutlineThickEnabled()) F.OutlineSize = O->FontOutlineThick();
    for (TFontStyle Style : AllFontStyles)
      if (O->FontStylesEnabled(Style)) F.FontStyles.Set(Style, O->FontStyles().Contains(Style));
  }
  return F;
}

bool IsControlRun(const std::u16string& S) { return S.empty() || S == u"\r" || S == u"\n" || S == u"\t"; }

TFontCacheObject::TFontCacheObject(const TGlyphFont& Owner, const std::u16string& S, const TPartialFontInfo* Override)
    : fEngine(Owner.Engine) {
  const TGlyphFont F = EffectiveFont(Owner, Override);
  fFontName = F.FontName;
  // Size is clamped to 1..GlyphMaxFontSize and outline to 0..GlyphMaxOutline. Matches clamps the
  // same way, so a request for size 0 finds the entry stored at size 1.
  fFontSize = std::clamp(F.FontSize, 1, GlyphMaxFontSize);
  fOutlineSize = std::clamp(F.OutlineSize, 0, GlyphMaxOutline);
  fFontStyles = F.FontStyles;
  fChar.SetText(S);
  // When the text object has a first character's font info, the override is copied into it.
  if (TPartialFontInfo* First = fChar.AnsiCharFontInfo(1)) First->Assign(Override);
  Rasterize(F.CharSpacing);
}

TFontCacheObject::TFontCacheObject(const TFontCacheObject& Source)
    : TObject(),
      fEngine(Source.fEngine),
      fBitmapW(Source.fBitmapW),
      fBitmapH(Source.fBitmapH),
      fFontName(Source.fFontName),
      fFontSize(Source.fFontSize),
      fOutlineSize(Source.fOutlineSize),
      fFontStyles(Source.fFontStyles) {
  // The bitmap is copied pixel for pixel. The texture object is obtained through Share from the
  // source's texture rather than uploaded again.
  fChar.Assign(&Source.fChar);
  if (Source.fBitmap) {
    fBitmap = std::make_unique<TBitmap>();
    CopyBitmap(fBitmap.get(), Source.fBitmap.get(), false);
  }
  if (Source.fTexture) fTexture = Source.fTexture->Share();
}

TFontCacheObject::~TFontCacheObject() {
  if (fBitmap) {
    // The bitmap is locked while it is moved out of the member, and unlocked before the local
    // owner frees it at the end of the block.
    fBitmap->Lock();
    auto Bitmap = std::move(fBitmap);
    Bitmap->Unlock();
  }
}

// Leaves fBitmap empty: Bitmap() returns nullptr afterwards.
std::unique_ptr<TBitmap> TFontCacheObject::TakeBitmap() { return std::move(fBitmap); }

bool TFontCacheObject::Matches(const TGlyphFont& F) const {
  return F.Engine == fEngine && std::clamp(F.FontSize, 1, GlyphMaxFontSize) == fFontSize &&
         std::clamp(F.OutlineSize, 0, GlyphMaxOutline) == fOutlineSize && F.FontStyles == fFontStyles &&
         SameTextTrimmed(F.FontName, fFontName);
}

void TFontCacheObject::Rasterize(std::int32_t CharSpacing) {
  auto Bitmap = std::make_unique<TBitmap>();
  std::lock_guard<std::recursive_mutex> Guard(Bitmap->CanvasLock());
  Bitmap->SetPixelFormat(TPixelFormat::pf32bit);
  auto Canvas = MakeTextCanvas(*Bitmap);
  TFontStyles Upright = fFontStyles;
  Upright.Exclude(TFontStyle::fsItalic);  // italic is drawn as a shear of the upright run
  Canvas->SetFont(fFontName, fFontSize, Upright);

  const std::u16string& S = fChar.Text();
  const int R = std::max(fOutlineSize, 0);
  // Extra spacing is percent of the font size: CharSpacing 50 at size 12 gives int(600 / 100) = 6
  // pixels per character. It is measured in 64 bits so the product cannot overflow.
  const bool Spacing = CharSpacing != 0 && !fChar.TextHasUnbroken();
  const int Extra = int(std::int64_t(CharSpacing) * fFontSize / 100);
  int WidthNoExtra = 0;
  if (Spacing) {
    // The width is measured before SetCharExtra; with negative spacing, this wider width sizes the
    // canvas so no ink is cut off.
    WidthNoExtra = 2 * R + Canvas->TextWidth(S);
    Canvas->SetCharExtra(Extra);
  }
  fBitmapW = IsControlRun(S) ? 1 : 2 * R + Canvas->TextWidth(S);
  fBitmapH = 2 * R + Canvas->TextHeight(S);
  const bool Narrowed = Spacing && CharSpacing < 0;
  // An outlined run needs two side-by-side halves of fBitmapW each: outline on the left, black
  // text on the right.
  const int Width = R >= 1 ? 2 * fBitmapW : Narrowed ? WidthNoExtra : fBitmapW;
  // Too large for a texture (or nothing to draw): the sizes stay as measured, the bitmap empty.
  if (fBitmapW <= 1 || Width > GlyphMaxSide || fBitmapH > GlyphMaxSide || fBitmapH < 1 || !Canvas->Resize(Width, fBitmapH)) {
    fBitmap = std::move(Bitmap);
    return;
  }

  if (R < 1) {
    Canvas->TextOut(0, 0, S, White);
    // With negative spacing, the bitmap is trimmed to the rightmost column holding ink.
    if (Narrowed) {
      fBitmapW = FindInkRight(*Bitmap, fBitmapW, Bitmap->Width());
      if (fBitmapW != Bitmap->Width()) Canvas->Resize(fBitmapW, fBitmapH);
    }
    GlyphAlphaPass(*Bitmap, false);
  } else {
    Canvas->TextOut(R, R, S, White);
    // Ink past the measured width (an overhanging last letter) widens both halves.
    const int Overhang = FindInkRight(*Bitmap, fBitmapW - R, fBitmapW - R + Canvas->TextWidth(u"WW"));
    if (Overhang > fBitmapW - R && 2 * (R + Overhang) <= GlyphMaxSide) {
      fBitmapW = R + Overhang;
      Canvas->Resize(2 * fBitmapW, fBitmapH);
    }
    if (Narrowed) {
      // Clears the right half before dilating, so only the left half's ink grows into the outline.
      for (int Row = 0; Row < Bitmap->Height(); ++Row) {
        auto* P = reinterpret_cast<std::uint32_t*>(Bitmap->ScanLine(Row));
        std::fill(P + Bitmap->Width() / 2, P + Bitmap->Width(), 0u);
      }
    }
    DilateOutline(*Bitmap, R);
    Canvas->TextOut(R + fBitmapW, R, S, Black);
    GlyphAlphaPass(*Bitmap, true);
  }
  // The canvas is released before the bitmap is handed to the entry.
  Canvas.reset();
  fBitmap = std::move(Bitmap);
}

void TGlyphCache::AddUser() {
  std::lock_guard<std::mutex> Guard(SharedLock);
  // The first AddUser creates the cache; later ones only count.
  if (SharedUsers++ == 0) SharedCache = new TGlyphCache();
}

void TGlyphCache::RemoveUser() {
  TGlyphCache* Freed = nullptr;
  {
    std::lock_guard<std::mutex> Guard(SharedLock);
    // A RemoveUser without a matching AddUser is ignored, keeping the count from going negative.
    if (SharedUsers == 0) return;
    if (--SharedUsers == 0) std::swap(Freed, SharedCache);
  }
  // The last user's cache is deleted after the lock is released, so clearing entries does not hold
  // SharedLock.
  delete Freed;
}

TGlyphCache* TGlyphCache::Shared() {
  std::lock_guard<std::mutex> Guard(SharedLock);
  return SharedCache;
}

int TGlyphCache::UserCount() {
  std::lock_guard<std::mutex> Guard(SharedLock);
  return SharedUsers;
}

TFontCacheObject* TGlyphCache::Lookup(const TGlyphFont& Owner, const std::u16string& S, const TPartialFontInfo* Override,
                                      bool CreateIfMissing) {
  // The key is what is stored and rasterised, so TAB and eight spaces share an entry.
  const std::u16string& Key = S == u"\t" ? TabRun : S;
  const TGlyphFont F = EffectiveFont(Owner, Override);
  fList.Lock();
  // The guard unlocks the list on every return, including when building a new entry throws.
  struct TUnlock {
    TSafeHashStringList& List;
    ~TUnlock() { List.UnLock(); }
  } Unlock{fList};
  for (int I = 0; I < fList.Count(); ++I) {
    auto* Entry = static_cast<TFontCacheObject*>(fList.Objects(I));
    if (Entry && fList.Strings(I) == Key && Entry->Matches(F)) return Entry;
  }
  if (!CreateIfMissing) return nullptr;
  // A new entry is rasterised while the list lock is held, then appended at the end.
  auto* Entry = new TFontCacheObject(Owner, Key, Override);
  fList.AddObject(Key, Entry);
  return Entry;
}

bool TGlyphCache::DeleteFontCacheObject(int Index) {
  fList.Lock();
  const bool Inside = Index >= 0 && Index < fList.Count();
  if (Inside) {
    // The object is freed before its slot is removed from the list.
    delete fList.Objects(Index);
    fList.Delete(Index);
  }
  fList.UnLock();
  return Inside;
}

void TGlyphCache::ClearCache() {
  // Deletes from the end so that the indexes still to visit are not shifted by each removal.
  for (int I = Count() - 1; I >= 0; --I) DeleteFontCacheObject(I);
}

int TGlyphCache::Count() const { return fList.Count(); }

TFontCacheObject* TGlyphCache::Entry(int Index) const {
  return Index >= 0 && Index < fList.Count() ? static_cast<TFontCacheObject*>(fList.Objects(Index)) : nullptr;
}
