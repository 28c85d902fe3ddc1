#pragma once
// Truevision TGA images: reading raw and run-length files of colour-mapped, true-colour (16, 24 and
// 32 bits) and grey pixels, writing raw 16/24/32-bit and run-length 24-bit files.
//
// The decoded colour goes into Bitmap (32-bit pixels, top row first; the fourth byte is not
// written), the alpha of 32-bit files into AlphaChannel as grey. Both start white, so what a file
// does not cover stays white and a file without alpha leaves AlphaChannel white (opaque).

#include "Classes.h"
#include "Graphics.h"
#include "VelImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <vector>

enum class TTargaType {
  ttNoImageData,
  ttColorMapedImage,
  ttTrueColorImage,
  ttBlackAndWhiteImage,
  ttRLEColorMapedImage,
  ttRLETrueColorImage,
  ttRLEBlackAndWhiteImage
};
enum class TTargaColorDepthType { cd8bit, cd16bit, cd24bit, cd32bit };
enum class TTargaClipboardType { ctTarga, ctBitmap, ctAlphaChannel };

// A colour-map entry.
struct TRGBA {
  std::uint8_t Red, Green, Blue, Alpha;
};
using TColorMap = std::array<TRGBA, 1000>;

struct TTargaColorMapSpec {
  std::uint16_t FirstEntryIndex, ColorMapLength;
  std::uint8_t ColorMapEntrySize;  // bits per entry
};
struct TTargaImageDescriptor {
  std::uint8_t AlphaChannelBits;
  bool Top, Left;
};
struct TTargaImageSpec {
  std::uint16_t X, Y, Width, Height;
  std::uint8_t PixelDepth;
  TTargaImageDescriptor ImageDescriptor;
};

// A picture format of the framework (Graphics.h): registered for the extension "tga" and clipboard
// format 20 while the program runs.
class TTarga : public TGraphic {
public:
  static constexpr std::size_t HeaderSize = 18;
  static constexpr unsigned ClipboardFormat = 20;
  static constexpr const char* FormatDescription = "Targa Image File";
  // The stored form's class name: a length byte and at most this many characters.
  static constexpr std::size_t MaxClassNameLength = 63;

  TTarga() = default;

  // Decodes a TGA image from Data. False, the object unchanged, when the data is shorter than the
  // header, the image type or depth is one the decoder does not read, the size is 0 or more than
  // the data could describe. A file cut short decodes what it holds. Used: bytes read.
  bool LoadFromBuffer(const void* Data, std::size_t Size, std::size_t* Used = nullptr);
  // Reads the rest of the stream and decodes it; the stream is left just after the image.
  bool LoadFromStream(std::istream& Stream);
  bool LoadFromStream(TStream& Stream) override;
  bool LoadFromFile(const std::filesystem::path& FileName);

  // The TGA file: run-length 24-bit when the last file read was run-length true colour, otherwise
  // raw at the depth read (colour-mapped and grey as 24-bit). Rows bottom first.
  std::vector<std::uint8_t> SaveToBuffer();
  bool SaveToStream(std::ostream& Stream);
  bool SaveToStream(TStream& Stream) override;
  // A name ending in ".bmp" (any case) writes Bitmap as a Windows bitmap, any other a TGA file.
  bool SaveToFile(const std::filesystem::path& FileName);

  // Clipboard format 20: the length of the TGA file as 32-bit little-endian, then the file.
  std::vector<std::uint8_t> SaveToClipboardFormat();
  bool LoadFromClipboardFormat(unsigned Format, const void* Data, std::size_t Size) override;

  // Copies the other object's bitmaps (not its header fields).
  void Assign(const TTarga& Src);

  // Changed fires OnChange; decoding fires it too.
  void Changed();
  std::function<void(TTarga* Sender)> OnChange;

  std::string ClassName() const override { return "TTarga"; }
  bool Empty() const override { return fBitmap.Buffer() == nullptr; }
  // The size of the last decoded header, not of Bitmap. The size follows the pixels read, so
  // setting it does nothing.
  int Width() const override { return fImageSpec.Width; }
  int Height() const override { return fImageSpec.Height; }
  void SetWidth(int) override {}
  void SetHeight(int) override {}

  // The stored form, one binary property "Data": the class name as a length byte and its
  // characters, then the picture as a 32-bit TGA file (WriteData makes the object write raw 32-bit
  // from then on). ReadData also takes a Windows bitmap file after the name. Stored when there is
  // no ancestor and the picture is not empty, or the ancestor is not an equal picture.
  void DefineProperties(TFiler& Filer) override;
  // False, the picture unchanged, when the name or the picture is cut short or claims more bytes
  // than the stream holds; on success the stream is left just after the picture.
  bool ReadData(TStream& Stream);
  bool WriteData(TStream& Stream);

  // The format's place in the picture framework: made at start-up, removed at exit.
  static TGraphicClass GraphicClass();
  static void RegisterFormat();
  static void UnregisterFormat();

  TDIB32& Bitmap() { return fBitmap; }
  TDIB32& AlphaChannel() { return fAlphaChannel; }
  const TDIB32& Bitmap() const { return fBitmap; }
  const TDIB32& AlphaChannel() const { return fAlphaChannel; }
  // Writing a bitmap copies it.
  void SetBitmap(const TDIB32& Value) { CopyDIB(Value, fBitmap); }
  void SetAlphaChannel(const TDIB32& Value) { CopyDIB(Value, fAlphaChannel); }

  TTargaType TargaType() const { return fTargaType; }
  void SetTargaType(TTargaType Value) { fTargaType = Value; }
  TTargaColorDepthType ColorDepth() const { return fColorDepth; }
  void SetColorDepth(TTargaColorDepthType Value) { fColorDepth = Value; }
  bool IncludeAlphaChannel() const { return fIncludeAlphaChannel; }
  const TColorMap& ColorMap() const { return fColorMap; }
  const TTargaImageSpec& ImageSpec() const { return fImageSpec; }
  const TTargaColorMapSpec& ColorMapSpec() const { return fColorMapSpec; }
  std::uint8_t ImageType() const { return fImageType; }
  std::uint8_t ColorMapType() const { return fColorMapType; }
  std::uint8_t IDLength() const { return fIDLength; }

#ifdef _WIN32
  // Stretches Bitmap over Rect of the device context (alpha is not applied).
  void Draw(void* DC, const TRect& Rect) const;
  // Decodes a TGA file held as a raw-data resource of a module.
  bool LoadFromResourceName(void* Instance, const wchar_t* ResName);
  bool LoadFromResourceID(void* Instance, int ResID);
  // The clipboard: format 20 for the object, a device-independent bitmap for Bitmap or AlphaChannel.
  bool LoadFromClipboard(TTargaClipboardType LoadType);
  bool SaveToClipboard(TTargaClipboardType SaveType);
#endif

private:
  static void CopyDIB(const TDIB32& Src, TDIB32& Dst);
  // LoadFromBuffer; with RequireWhole a file that ends before its last pixel is refused.
  bool Decode(const void* Data, std::size_t Size, std::size_t* Used, bool RequireWhole);

  TTargaColorDepthType fColorDepth = TTargaColorDepthType::cd8bit;
  std::uint8_t fColorMapType = 0;
  TColorMap fColorMap{};
  TTargaColorMapSpec fColorMapSpec{};
  std::uint8_t fIDLength = 0;
  std::uint8_t fImageType = 0;
  TTargaImageSpec fImageSpec{};
  bool fIncludeAlphaChannel = false;
  TTargaType fTargaType = TTargaType::ttNoImageData;
  TDIB32 fBitmap;
  TDIB32 fAlphaChannel;
};
