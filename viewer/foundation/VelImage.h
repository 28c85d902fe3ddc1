#pragma once
// Images of the viewer.
//
// TDIB32 is the memory behind every image: either 32-bit pixels (rows top to bottom, no padding,
// bytes B, G, R, A) or, kept as it is, a whole DDS file whose blocks are DXT1, DXT3 or DXT5, so that
// the texture loader can hand it to the GPU unchanged. DecodeDXT turns a held DDS file into pixels.
// The buffer is the object's own, or borrowed from the caller (a zero-copy import, never freed here).
//
// The DXT block decoders are also free functions (DecodeDXTBlock, DecodeDXTImage) for code that
// keeps DDS data elsewhere.
//
// TVelImage is the image object: a TDIB32 plus loaders (BMP, TGA, PNG, JPEG, GIF, DDS), a few pixel
// operations and writers.

#include "Fnc_Init.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// One pixel: as a little-endian 32-bit value B is bits 0-7, G 8-15, R 16-23, A 24-31.
struct TVelColor32 {
  std::uint8_t B, G, R, A;
  std::uint32_t Value() const {
    return B | std::uint32_t(G) << 8 | std::uint32_t(R) << 16 | std::uint32_t(A) << 24;
  }
  static TVelColor32 FromValue(std::uint32_t V) {
    return {std::uint8_t(V), std::uint8_t(V >> 8), std::uint8_t(V >> 16), std::uint8_t(V >> 24)};
  }
  friend bool operator==(const TVelColor32&, const TVelColor32&) = default;
};
static_assert(sizeof(TVelColor32) == 4);

// Palette of a 4- or 8-bit source for TDIB32::LoadFromBits.
struct TDIB32PaletteInfo {
  int EntrySize;       // 3 (B, G, R) or 4 (B, G, R, ignored)
  int Count;           // entries at Entries; at most 256 are used
  const void* Entries;
};

// --- DDS layout and DXT blocks ---------------------------------------------------------------------

constexpr std::uint32_t FourCC_DXT1 = 0x31545844;  // "DXT1"
constexpr std::uint32_t FourCC_DXT3 = 0x33545844;
constexpr std::uint32_t FourCC_DXT5 = 0x35545844;
constexpr std::size_t DDSHeaderSizeOffset = 4;   // 32-bit header size; blocks start at 4 + it
constexpr std::size_t DDSHeightOffset = 12;
constexpr std::size_t DDSWidthOffset = 16;
constexpr std::size_t DDSFourCCOffset = 84;

// Bytes of one 4x4 block for a FourCC (8 or 16); 0 for anything but DXT1/3/5.
int DXTBlockBytes(std::uint32_t FourCC);

// Decodes one block into 16 pixels, row by row (pixel (x, y) at Out[4y + x]). False for an unknown
// FourCC. Block must hold DXTBlockBytes(FourCC) bytes.
bool DecodeDXTBlock(std::uint32_t FourCC, const std::uint8_t* Block, TVelColor32 Out[16]);

// Bytes of block data a W x H image needs: ((W + 3) / 4) x ((H + 3) / 4) blocks. 0 for a bad FourCC
// or size.
std::uint64_t DXTDataBytes(std::uint32_t FourCC, int W, int H);

// Decodes a whole top mip level into Dst (W x H pixels, DstPitch bytes per row). Blocks are
// ((W + 3) / 4) per block row; the pixels of partial edge blocks are cut off. False, Dst untouched,
// for a bad FourCC or when Size is less than DXTDataBytes.
bool DecodeDXTImage(std::uint32_t FourCC, const std::uint8_t* Blocks, std::size_t Size, int W, int H,
                    std::uint8_t* Dst, std::size_t DstPitch);

// Where a held DDS file's blocks start and what they are. False when the file is too short for its
// header or names another format.
struct TDDSInfo {
  std::uint32_t FourCC;
  std::size_t DataOffset;  // from the start of the file
};
bool ReadDDSInfo(const std::uint8_t* File, std::size_t Size, TDDSInfo& Info);

// --- TDIB32 ----------------------------------------------------------------------------------------

class TDIB32 {
public:
  // Largest data held: every size is computed in 64 bits and refused above this.
  static constexpr std::int64_t MaxDataSize = 0x40000000;  // 1 GiB

  TDIB32() = default;
  ~TDIB32();
  TDIB32(const TDIB32&) = delete;
  TDIB32& operator=(const TDIB32&) = delete;

  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  std::uint8_t* Buffer() const { return fBuffer; }
  int DataSize() const { return fDataSize; }
  int BufferSize() const { return fBufferSize; }
  bool IsDDS() const { return fIsDDS; }
  bool BufferIsMine() const { return fBufferIsMine; }

  // Holds W x H pixels in Size bytes (Size < 1: W x H x 4). The buffer is reused, own or borrowed,
  // when it is large enough (contents kept); otherwise a new zeroed own buffer replaces it. False,
  // nothing changed, for W or H below 1 or a size (of Size or of the pixels) above the limit.
  bool SetSize(int W, int H, int Size);

  // Source row pitch LoadFromBits uses, and the bytes it reads for H rows (the last row unpadded);
  // 0 for an unsupported bit count or size.
  static std::int64_t SourcePitch(int W, int BitCount, bool DWordAlign);
  static std::int64_t SourceBytes(int W, int H, int BitCount, bool DWordAlign);

  // Converts a raw pixel array of 4, 8, 15, 16, 24 or 32 bits into the buffer; Bits must hold
  // SourceBytes(W, H, BitCount, DWordAlign). FlipY takes the source bottom-up. Sources below 32 bits
  // get alpha 255 (OpaqueAlpha) or 0. With MemoryImport (32 bits only) Bits is borrowed as the
  // buffer without a copy. SetSize runs first, so a refused bit count or palette leaves the new size.
  bool LoadFromBits(const void* Bits, int W, int H, int BitCount, bool FlipY, bool OpaqueAlpha,
                    bool DWordAlign, const TDIB32PaletteInfo* Palette, bool MemoryImport);

  // Holds a DDS file of Size bytes, copied or (MemoryImport) borrowed.
  bool SetDDS(const void* Bits, int W, int H, int Size, bool MemoryImport);

  // Turns a held DDS file into pixels in an own buffer. False, nothing changed, when there is no
  // DDS file, its format is not DXT1/3/5, or its block data is shorter than the image needs.
  bool DecodeDXT();

  // The pixel at (X, Y) as a 32-bit value; decoded from its block for a held DDS file. 0 outside the
  // image, without a buffer, or for a block the file does not hold.
  std::uint32_t GetPixel(int X, int Y) const;

  // Exchanges everything with Other (used to replace an image only once its successor is complete).
  void Swap(TDIB32& Other);

  // Row Y of the pixels (no check of Y).
  std::uint8_t* ScanLine(int Y) const { return fBuffer + std::size_t(Y) * std::size_t(fWidth) * 4; }

private:
  void FreeBuffer();
  void Borrow(void* Bits, int W, int H, int Size);

  int fWidth = 0;
  int fHeight = 0;
  std::uint8_t* fBuffer = nullptr;
  int fDataSize = 0;
  int fBufferSize = 0;
  bool fIsDDS = false;
  bool fBufferIsMine = false;
};

// A Windows bitmap file of the pixels: 32 bits per pixel, rows bottom first, with the colour and
// alpha masks of a version-5 header so readers keep the alpha. Empty for an image without pixels.
std::vector<std::uint8_t> EncodeBMP32(const TDIB32& Image);

// Writes Bytes to a file (replacing it). False when it cannot be written.
bool WriteFileBytes(const std::filesystem::path& FileName, const std::vector<std::uint8_t>& Bytes);
// The whole file; false when it cannot be read or is larger than Limit bytes.
bool ReadFileBytes(const std::filesystem::path& FileName, std::vector<std::uint8_t>& Bytes,
                   std::uint64_t Limit = std::uint64_t(TDIB32::MaxDataSize));

// The viewer's bitmap (Graphics.h) and streams (Classes.h).
class TBitmap;
class TStream;
// The PNG and JPEG pictures (CodecPictures.h).
class TPngImage;
class TJPEGImage;

// --- TVelImage -------------------------------------------------------------------------------------

enum TVelImageType { itUnknown, itBMP, itTGA, itPNG, itJPG, itDDS, itGIF };

class TVelImage {
public:
  explicit TVelImage(bool UseAlpha);
  TVelImage(const TVelImage&) = delete;
  TVelImage& operator=(const TVelImage&) = delete;

  // Zeroes the whole buffer (also a held DDS file); OnChanged when loaded.
  void Clear();
  // Sizes the buffer (contents zero only where newly allocated); OnChanged on success.
  bool SetSize(int W, int H);
  // Sizes and zeroes it; Loaded := the result, AlphaExists := AllowAlpha; OnChanged always.
  bool SetSizeAndClear(int W, int H, bool AllowAlpha);
  // Takes Src's size and pixels (a DDS source is decoded for the copy). False for nil.
  bool Assign(const TVelImage* Src);

  // Loads an image file of any kind GetImageType knows. Every input is untrusted: every failure
  // (a missing or empty file, unknown or broken data) returns false and leaves the image empty
  // (Loaded false, no size), OnChanged fired.
  bool Load(const std::filesystem::path& FileName);
  bool Load(const void* Buffer, int Size);
  // Copies the pixels into a 32-bit bitmap (a DDS image is decoded first); Flip puts row 0 at the
  // bottom. False for nil.
  bool AssignToBitmap(TBitmap* BMP, bool Flip);
  // Fills a PNG picture with the pixels (row 0 at the top), with an alpha channel when AlphaExists,
  // and marks it modified. False for nil.
  bool AssignToPNG(TPngImage* PNG);
  // Fills a JPEG picture with the pixels. False for nil.
  bool AssignToJPG(TJPEGImage* JPG);
  // Takes a bitmap's pixels. A bitmap that is not 32-bit is switched to 32 bits first, and then
  // (with UseAlpha) made opaque. False for nil or an empty bitmap.
  bool Load(TBitmap* Bitmap32);
  // Size bytes from the stream's position: a memory stream is read in place (its position stays),
  // any other stream is read (its position advances). False when the stream holds fewer.
  bool Load(TStream* Stream, int Size);
  // Holds 32-bit pixels (or, when the data carries a DXT FourCC at byte 84, a DDS file), copied or
  // borrowed. Loaded := true whatever the result.
  bool Import(const void* Buffer, int W, int H, int Size, bool MemoryImport, bool FlipY);

  // Quarter turns: 1 clockwise, 2 half, 3 anticlockwise (with row 0 at the top).
  bool Rotate(int CCWStep);
  // Keeps SrcArea, which must lie inside the image.
  bool Clip(const TRect& SrcArea);
  bool FillAlpha(std::uint8_t AlphaValue);
  // Alpha := brightness, colour := white.
  bool RGBToAlpha();

  std::uint32_t GetPixels(int X, int Y) const { return fLoaded ? fDIB32.GetPixel(X, Y) : 0; }
  std::uint8_t* GetScanLine(int Y) const { return fLoaded && !fDIB32.IsDDS() ? fDIB32.ScanLine(Y) : nullptr; }

  // Writers. SaveToFile picks the format by the name: .png PNG, .jpg/.jpeg JPEG, .tga TGA,
  // anything else a 32-bit Windows bitmap. False when the folder does not exist or writing fails.
  bool SaveToFile(const std::filesystem::path& FileName);
  // Raw YCbCr 4:2:2 rows: 8-bit Y0 Cb Y1 Cr, or 10-bit Cr Y0 Cb Y1 packed into 5 bytes per pair.
  bool SaveYCbCrToFile(const std::filesystem::path& FileName, bool To10bit);
  std::vector<std::uint8_t> EncodeYCbCr(bool To10bit);
  // PNG and JPEG files of the pixels (through the platform's codecs; empty where there are none).
  std::vector<std::uint8_t> EncodePNG();
  std::vector<std::uint8_t> EncodeJPG();
  // The pixels as a TGA file (24-bit, or 32-bit when AlphaExists).
  std::vector<std::uint8_t> EncodeTGA();

  std::uint8_t* PDIB32() const { return fLoaded ? fDIB32.Buffer() : nullptr; }
  int Width() const { return fLoaded ? fDIB32.Width() : 0; }
  int Height() const { return fLoaded ? fDIB32.Height() : 0; }
  bool UseAlpha() const { return fUseAlpha; }
  bool AlphaExists() const { return fAlphaExists; }
  bool GIFHasTransPixels() const { return fGIFHasTransPixels; }
  bool IsDDS() const { return fLoaded && fDIB32.IsDDS(); }
  // Writing a value other than the current one decodes a held DDS file (writing true does nothing).
  void SetIsDDS(bool Value);
  int DataSize() const { return fLoaded ? fDIB32.DataSize() : 0; }
  int LinePitch() const;
  bool Loaded() const { return fLoaded; }
  void SetLoaded(bool Value) { fLoaded = Value; }
  const TDIB32& DIB32() const { return fDIB32; }
  std::function<void(TVelImage* Sender)> OnChanged;

  static TVelImageType GetImageType(const void* Buffer, int Size);
  static TVelImageType GetImageTypeByName(const std::filesystem::path& FileName);
  static std::string GetFileExtFilter(bool forSave);
  static std::string GetFileExtFilterList(bool forSave);
  static bool IsImageFileName(const std::filesystem::path& FileName);
  // The JPEG library "turbojpeg-64.dll" was found at start and is used for JPEG.
  static bool TurboJPEGLoaded();

private:
  void Changed();
  // Each kind loader fills Into and sets fAlphaExists; Load swaps Into in on success.
  bool LoadBMP(const std::uint8_t* Data, std::size_t Size, TDIB32& Into);
  bool LoadTGA(const std::uint8_t* Data, std::size_t Size, TDIB32& Into);
  bool LoadDDS(const std::uint8_t* Data, std::size_t Size, TDIB32& Into);
  bool LoadPlatform(TVelImageType Kind, const std::uint8_t* Data, std::size_t Size, TDIB32& Into);
  // Leaves the image empty after a failed load; false.
  bool LoadFailed();
  // Pixels for operations that need them: a held DDS file is decoded first.
  bool NeedPixels();

  bool fLoaded = false;
  bool fUseAlpha;
  bool fAlphaExists = false;
  bool fGIFHasTransPixels = false;
  TDIB32 fDIB32;
};
