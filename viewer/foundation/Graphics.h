#pragma once
// The viewer's bitmap: a device-independent bitmap with top-down rows of 24-bit (B, G, R) or 32-bit
// (B, G, R, A) pixels, each row padded to a multiple of 4 bytes. On Windows the pixels live in a DIB
// section selected into a memory DC of the bitmap's own, so GDI can draw into it.

#include "Classes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

enum class TPixelFormat { pf24bit, pf32bit };

class TBitmap {
public:
  TBitmap();
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  bool Empty() const { return fWidth == 0 || fHeight == 0; }  // and then it has no pixel memory
  TPixelFormat PixelFormat() const { return fFormat; }
  int BitsPerPixel() const { return fFormat == TPixelFormat::pf32bit ? 32 : 24; }
  // Bytes from one row to the next.
  std::size_t RowPitch() const { return PitchFor(fWidth, fFormat); }

  // Both keep the pixels that the old and the new bitmap share (converted to the new format, alpha
  // 0 when added) and zero the rest. False, the bitmap unchanged, for a size that cannot be held.
  bool SetSize(int Width, int Height);
  bool SetPixelFormat(TPixelFormat Format);

  // The first byte of a row; null outside the bitmap. On Windows pending GDI drawing is finished first.
  std::uint8_t* ScanLine(int Row);
  const std::uint8_t* ScanLine(int Row) const;

  // Takes Src's format, size and pixels.
  void Assign(const TBitmap& Src);

  // Marks the bitmap modified and tells OnChange: the pixels were changed behind the bitmap's back.
  void Modified();
  // Marked by Modified (and so by Assign), until marked otherwise; a new bitmap is not.
  bool IsModified() const { return fModified; }
  void SetModified(bool Value);
  std::function<void(TBitmap* Sender)> OnChange;

  // The canvas lock: held by whoever draws into or copies the bitmap from several threads.
  void Lock() { fCanvasLock.lock(); }
  void Unlock() { fCanvasLock.unlock(); }
  std::recursive_mutex& CanvasLock() { return fCanvasLock; }

#ifdef _WIN32
  // The memory DC that draws into the pixels (null while the bitmap is empty).
  HDC Canvas() const { return fDC; }
  HBITMAP Handle() const { return fDIB; }
  // Takes the size and pixels of any GDI bitmap as a 32-bit bitmap. False when they cannot be read.
  bool LoadFromHandle(HBITMAP Source);
#endif

  // Largest side accepted: keeps row pitch x height well inside 32-bit sizes.
  static constexpr int MaxSide = 32768;

private:
  static std::size_t PitchFor(int Width, TPixelFormat Format) {
    const std::size_t bits = static_cast<std::size_t>(Width) * (Format == TPixelFormat::pf32bit ? 32 : 24);
    return (bits + 31) / 32 * 4;
  }
  // Replaces the pixel memory by a zeroed one of the given shape. False when it cannot be made.
  bool Allocate(int Width, int Height, TPixelFormat Format);
  std::uint8_t* Row(int R) const { return fBits + static_cast<std::size_t>(R) * RowPitch(); }
  // Makes the new shape and copies the shared part of the old pixels into it.
  bool Reshape(int Width, int Height, TPixelFormat Format);

  int fWidth = 0, fHeight = 0;
  TPixelFormat fFormat = TPixelFormat::pf32bit;
  std::uint8_t* fBits = nullptr;
  bool fModified = false;
  std::recursive_mutex fCanvasLock;
#ifdef _WIN32
  void FreeDIB();
  HDC fDC = nullptr;
  HBITMAP fDIB = nullptr;
  HGDIOBJ fOldBitmap = nullptr;
#else
  std::vector<std::uint8_t> fStorage;
#endif
};

// --- Pictures of a format --------------------------------------------------------------------------

// One image in the terms of its file format (TGA, PNG, JPEG...): read and written as that format's
// bytes, and stored inside saved settings through DefineProperties.
class TGraphic : public TObject {
public:
  virtual std::string ClassName() const = 0;
  virtual bool Empty() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void SetWidth(int Value) = 0;
  virtual void SetHeight(int Value) = 0;
  // Reads one picture from the stream's position; False, the picture unchanged, when it cannot.
  virtual bool LoadFromStream(TStream& Stream) = 0;
  virtual bool SaveToStream(TStream& Stream) = 0;
  // A block of a private clipboard format; False for a format the class does not read.
  virtual bool LoadFromClipboardFormat(unsigned Format, const void* Data, std::size_t Size);
  // The binary properties of the stored form; none unless the format stores itself.
  virtual void DefineProperties(TFiler& Filer);
  // Same class and the same saved bytes.
  bool Equals(TGraphic& Other);
};

// How a registered format makes its graphic.
struct TGraphicClass {
  std::string ClassName;
  std::function<std::unique_ptr<TGraphic>()> Create;
};

// A picture of whichever registered format fits: the format table maps file extensions and
// clipboard formats to graphic classes. Formats register at start-up and unregister at exit; the
// table is shared by every thread.
class TPicture {
public:
  // Extension without the dot, any case. A second registration of an extension replaces the first.
  static void RegisterFileFormat(const std::string& Extension, const std::string& Description, const TGraphicClass& Class);
  static void RegisterClipboardFormat(unsigned Format, const TGraphicClass& Class);
  // Removes every extension and clipboard format of the class.
  static void UnregisterGraphicClass(const std::string& ClassName);
  // The class registered for an extension (with or without the dot, any case) or a clipboard
  // format; nothing when none.
  static std::optional<TGraphicClass> FindFileFormat(std::string Extension);
  static std::optional<TGraphicClass> FindClipboardFormat(unsigned Format);
  // The description registered with an extension; empty when none.
  static std::string FileFormatDescription(std::string Extension);

  // Reads a file through the class registered for its extension. False, the picture unchanged,
  // for an unregistered extension or data the class refuses.
  bool LoadFromFile(const std::filesystem::path& FileName);
  bool LoadFromClipboardFormat(unsigned Format, const void* Data, std::size_t Size);
  // Writes the held graphic in its own format. False when there is none or writing fails.
  bool SaveToFile(const std::filesystem::path& FileName);
  TGraphic* Graphic() const { return fGraphic.get(); }

private:
  std::unique_ptr<TGraphic> fGraphic;
};
