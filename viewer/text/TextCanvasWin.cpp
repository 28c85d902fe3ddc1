// The GDI text canvas. The bitmap's DC is replaced whenever its size changes, so the font, the
// character extra and the background mode are selected again after every resize; while the bitmap
// is still empty it has no DC and measuring goes through a scratch DC of the screen's kind.
#include "TextCanvas.h"

#include <algorithm>

namespace {

std::u16string Trimmed(const std::u16string& S) {
  size_t First = 0, Last = S.size();
  while (First < Last && S[First] <= u' ') ++First;
  while (Last > First && S[Last - 1] <= u' ') --Last;
  return S.substr(First, Last - First);
}

class TGdiTextCanvas : public TTextCanvas {
public:
  explicit TGdiTextCanvas(TBitmap& Bitmap) : fBitmap(Bitmap), fScratch(CreateCompatibleDC(nullptr)) {}
  ~TGdiTextCanvas() override {
    if (fScratch) {
      SelectObject(fScratch, GetStockObject(SYSTEM_FONT));
      DeleteDC(fScratch);
    }
    if (HDC DC = fBitmap.Canvas()) SelectObject(DC, GetStockObject(SYSTEM_FONT));
    if (fFont) DeleteObject(fFont);
  }

  void SetFont(const std::u16string& Name, int Size, TFontStyles Styles) override {
    LOGFONTW Log{};
    const int Dpi = fScratch ? GetDeviceCaps(fScratch, LOGPIXELSY) : 96;
    Log.lfHeight = -MulDiv(std::clamp(Size, 1, 1000), Dpi, 72);
    Log.lfWeight = Styles.Contains(TFontStyle::fsBold) ? FW_BOLD : FW_NORMAL;
    Log.lfItalic = Styles.Contains(TFontStyle::fsItalic);
    Log.lfUnderline = Styles.Contains(TFontStyle::fsUnderline);
    Log.lfStrikeOut = Styles.Contains(TFontStyle::fsStrikeOut);
    Log.lfCharSet = DEFAULT_CHARSET;
    Log.lfQuality = ANTIALIASED_QUALITY;
    const std::u16string Face = Trimmed(Name).substr(0, LF_FACESIZE - 1);
    std::copy(Face.begin(), Face.end(), Log.lfFaceName);
    HFONT Font = CreateFontIndirectW(&Log);
    if (!Font) return;
    if (fScratch) SelectObject(fScratch, Font);
    if (HDC DC = fBitmap.Canvas()) SelectObject(DC, Font);
    if (fFont) DeleteObject(fFont);
    fFont = Font;
  }

  void SetCharExtra(int Pixels) override {
    fExtra = Pixels;
    Apply();
  }

  int TextWidth(const std::u16string& S) override { return Extent(S).cx; }
  int TextHeight(const std::u16string& S) override { return Extent(S).cy; }

  void TextOut(int X, int Y, const std::u16string& S, std::uint32_t Colour) override {
    HDC DC = fBitmap.Canvas();
    if (!DC) return;
    SetTextColor(DC, Colour);
    TextOutW(DC, X, Y, reinterpret_cast<LPCWSTR>(S.data()), int(S.size()));
    GdiFlush();
  }

  bool Resize(int Width, int Height) override {
    const bool Done = fBitmap.SetSize(Width, Height);
    Apply();
    return Done;
  }

private:
  // Puts this canvas's state into whichever DCs exist now.
  void Apply() {
    for (HDC DC : {fScratch, fBitmap.Canvas()}) {
      if (!DC) continue;
      if (fFont) SelectObject(DC, fFont);
      SetTextCharacterExtra(DC, fExtra);
      SetBkMode(DC, TRANSPARENT);
    }
  }
  SIZE Extent(const std::u16string& S) {
    SIZE Size{0, 0};
    HDC DC = fBitmap.Canvas() ? fBitmap.Canvas() : fScratch;
    if (!DC) return Size;
    if (!GetTextExtentPoint32W(DC, reinterpret_cast<LPCWSTR>(S.data()), int(S.size()), &Size)) return SIZE{0, 0};
    return Size;
  }

  TBitmap& fBitmap;
  HDC fScratch;
  HFONT fFont = nullptr;
  int fExtra = 0;
};

}  // namespace

std::unique_ptr<TTextCanvas> MakeGdiTextCanvas(TBitmap& Bitmap) {
  auto Canvas = std::make_unique<TGdiTextCanvas>(Bitmap);
  return Canvas;
}
