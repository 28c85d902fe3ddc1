#pragma once
// A canvas that draws text into a 32-bit bitmap: the font, the extra spacing between characters,
// measuring and drawing. Under Windows it is GDI over the bitmap's own DC; natively (and in layout
// tests) a fixed-width stand-in whose every code unit is a box of the font's size.

#include "FontStyles.h"
#include "Graphics.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TTextCanvas {
public:
  virtual ~TTextCanvas() = default;
  // Size in points; the name is trimmed of blanks first.
  virtual void SetFont(const std::u16string& Name, int Size, TFontStyles Styles) = 0;
  virtual void SetCharExtra(int Pixels) = 0;
  virtual int TextWidth(const std::u16string& S) = 0;
  virtual int TextHeight(const std::u16string& S) = 0;
  // Draws S with its top-left at (X, Y) in an RGB colour ($BBGGRR as GDI takes it), transparent background.
  virtual void TextOut(int X, int Y, const std::u16string& S, std::uint32_t Colour) = 0;
  // Resizes the bitmap keeping its pixels (new ones black); the font and spacing stay in force.
  virtual bool Resize(int Width, int Height) = 0;
};

using TTextCanvasFactory = std::function<std::unique_ptr<TTextCanvas>(TBitmap& Bitmap)>;
std::unique_ptr<TTextCanvas> MakeTextCanvas(TBitmap& Bitmap);
// Tests put a measuring stand-in in place of the platform's canvas; an empty factory restores it.
void SetTextCanvasFactory(TTextCanvasFactory Factory);

// Every code unit is Size pixels wide (plus the character extra) and the line Size pixels high;
// drawing fills each unit's box but its last column with the colour.
class TFixedWidthTextCanvas : public TTextCanvas {
public:
  explicit TFixedWidthTextCanvas(TBitmap& Bitmap) : fBitmap(Bitmap) {}
  void SetFont(const std::u16string&, int Size, TFontStyles) override { fSize = Size; }
  void SetCharExtra(int Pixels) override { fExtra = Pixels; }
  int TextWidth(const std::u16string& S) override { return int(S.size()) * (fSize + fExtra); }
  int TextHeight(const std::u16string&) override { return fSize; }
  void TextOut(int X, int Y, const std::u16string& S, std::uint32_t Colour) override;
  bool Resize(int Width, int Height) override { return fBitmap.SetSize(Width, Height); }

private:
  TBitmap& fBitmap;
  int fSize = 0, fExtra = 0;
};
