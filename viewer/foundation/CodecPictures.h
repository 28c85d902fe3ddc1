#pragma once
// PNG and JPEG pictures: what TVelImage::AssignToPNG and AssignToJPG hand over. Each holds a 32-bit
// bitmap (the PNG also an alpha channel of one byte per pixel when it has one) and is written as
// its format's file through the image object's encoders (the platform's codecs; where there are
// none, writing fails).

#include "Graphics.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The bitmap and the file writing both formats share.
class TCodecPicture : public TGraphic {
public:
  bool Empty() const override { return fBitmap.Empty(); }
  int Width() const override { return fBitmap.Width(); }
  int Height() const override { return fBitmap.Height(); }
  void SetWidth(int Value) override { Resize(Value, Height()); }
  void SetHeight(int Value) override { Resize(Width(), Value); }
  // Reads a file of the picture's own format; False, the picture unchanged, for anything else.
  bool LoadFromStream(TStream& Stream) override;
  bool SaveToStream(TStream& Stream) override;
  bool SaveToFile(const std::filesystem::path& FileName);
  // The file bytes; empty when the picture is empty or cannot be encoded here.
  virtual std::vector<std::uint8_t> Encode() = 0;

  // Takes the bitmap's size and pixels as 32-bit (a PNG drops its alpha channel).
  virtual void Assign(const TBitmap& Source);
  // Under the bitmap's canvas lock while it is filled from another thread.
  TBitmap& Bitmap() { return fBitmap; }
  // Set by whoever changed the picture; kept for its owner.
  bool Modified = false;

protected:
  virtual void Resize(int W, int H);
  // The kind of file LoadFromStream accepts (a TVelImageType value).
  virtual int FileKind() const = 0;
  // Takes the pixels of a decoded file; HasAlpha: they carry alpha.
  virtual void TakeDecoded(const TBitmap& Pixels, bool HasAlpha);
  TBitmap fBitmap;
};

class TPngImage : public TCodecPicture {
public:
  std::string ClassName() const override { return "TPngImage"; }
  // 32-bit B, G, R, A with the alpha channel, else 24-bit.
  std::vector<std::uint8_t> Encode() override;
  void Assign(const TBitmap& Source) override;

  bool HasAlpha() const { return !fAlpha.empty(); }
  // Adds an opaque alpha channel (nothing when there is one).
  void CreateAlpha();
  void RemoveAlpha() { fAlpha.clear(); }
  // Row Y of the alpha channel; null without one or outside the picture.
  std::uint8_t* AlphaScanline(int Y);

protected:
  void Resize(int W, int H) override;
  int FileKind() const override;
  void TakeDecoded(const TBitmap& Pixels, bool HasAlpha) override;

private:
  std::vector<std::uint8_t> fAlpha;
};

class TJPEGImage : public TCodecPicture {
public:
  std::string ClassName() const override { return "TJPEGImage"; }
  // Opaque, at the encoder's quality of 90.
  std::vector<std::uint8_t> Encode() override;

protected:
  int FileKind() const override;
};
