/*
 * Implements the viewer's bitmap and the format table behind TPicture. TBitmap keeps its pixels in
 * one block (a DIB section with its own memory DC on Windows, a byte vector elsewhere) that
 * Allocate replaces as a whole; SetSize and SetPixelFormat go through Reshape, which saves the old
 * pixels, allocates and copies the shared part back. TPicture's static functions share one
 * mutex-guarded table of extension and clipboard-format entries, which lookups copy out of before
 * use. Loading makes a graphic through the matched class and keeps it only when it has read its
 * data.
 */
#include "Graphics.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
#ifdef _WIN32
  FreeDIB();
#endif
}

#ifdef _WIN32
// The original bitmap is selected back first: a DIB still selected into a DC cannot be deleted.
void TBitmap::FreeDIB() {
  if (fDC) {
    SelectObject(fDC, fOldBitmap);
    DeleteDC(fDC);
  }
  if (fDIB)
    DeleteObject(fDIB);
  fDC = nullptr;
  fDIB = nullptr;
  fOldBitmap = nullptr;
}
#endif

bool TBitmap::Allocate(int Width, int Height, TPixelFormat Format) {
  // Zero sides are accepted and give an empty bitmap with no pixel memory (bits stay null).
  if (Width < 0 || Height < 0 || Width > MaxSide || Height > MaxSide)
    return false;
  std::uint8_t* bits = nullptr;
#ifdef _WIN32
  HDC dc = nullptr;
  HBITMAP dib = nullptr;
  // The new DIB and DC are made before the old ones are freed, so a failure returns with the
  // bitmap unchanged.
  if (Width > 0 && Height > 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = Width;
    info.bmiHeader.biHeight = -Height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(Format == TPixelFormat::pf32bit ? 32 : 24);
    info.bmiHeader.biCompression = BI_RGB;
    void* memory = nullptr;
    dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
    dc = dib ? CreateCompatibleDC(nullptr) : nullptr;
    if (!dc) {
      if (dib)
        DeleteObject(dib);
      return false;
    }
    bits = static_cast<std::uint8_t*>(memory);  // a new DIB section is zero-filled
  }
  // Only now, with the new memory in hand, is the old memory released.
  FreeDIB();
  fDIB = dib;
  fDC = dc;
  if (dc)
    fOldBitmap = SelectObject(dc, dib);
#else
  // Vector elements are value-initialised, so this memory starts zeroed too; e.g. 5 x 2 at 24 bits
  // gives a pitch of (120 + 31) / 32 * 4 = 16 bytes and 32 bytes in all.
  std::vector<std::uint8_t> storage(PitchFor(Width, Format) * static_cast<std::size_t>(Height));
  fStorage.swap(storage);
  bits = fStorage.empty() ? nullptr : fStorage.data();
#endif
  fBits = bits;
  fWidth = Width;
  fHeight = Height;
  fFormat = Format;
  return true;
}

namespace {

// Copies Count pixels from one row to another, converting between 24 and 32 bits (alpha 0 when added).
void ConvertRow(const std::uint8_t* Src, TPixelFormat SrcFormat, std::uint8_t* Dst, TPixelFormat DstFormat,
                int Count) {
  if (SrcFormat == DstFormat) {
    std::memcpy(Dst, Src, static_cast<std::size_t>(Count) * (SrcFormat == TPixelFormat::pf32bit ? 4 : 3));
    return;
  }
  // The two formats share the first three bytes (B, G, R): 32 to 24 drops the fourth byte, 24 to
  // 32 leaves it as the zero the new memory already holds, which is how added alpha becomes 0.
  const int srcStep = SrcFormat == TPixelFormat::pf32bit ? 4 : 3, dstStep = 7 - srcStep;
  for (int i = 0; i < Count; ++i, Src += srcStep, Dst += dstStep)
    std::memcpy(Dst, Src, 3);
}

}  // namespace

bool TBitmap::Reshape(int Width, int Height, TPixelFormat Format) {
  if (Width == fWidth && Height == fHeight && Format == fFormat)
    return true;
  // Keep the old pixels aside while the new memory is made.
  const int oldWidth = fWidth, oldHeight = fHeight;
  const TPixelFormat oldFormat = fFormat;
  // The old pitch must be taken before Allocate, which changes width and format and so RowPitch.
  const std::size_t oldPitch = RowPitch();
  std::vector<std::uint8_t> old(oldPitch * static_cast<std::size_t>(oldHeight));
  if (!old.empty())
    std::memcpy(old.data(), ScanLine(0), old.size());
  if (!Allocate(Width, Height, Format))
    return false;
  // Only the top-left rectangle both shapes share is copied; e.g. 100 x 50 to 40 x 80 copies 40
  // columns of 50 rows and the rest stays zero.
  const int rows = std::min(oldHeight, fHeight), columns = std::min(oldWidth, fWidth);
  for (int r = 0; r < rows && columns > 0; ++r)
    ConvertRow(old.data() + static_cast<std::size_t>(r) * oldPitch, oldFormat, Row(r), fFormat, columns);
  return true;
}

bool TBitmap::SetSize(int Width, int Height) { return Reshape(Width, Height, fFormat); }

bool TBitmap::SetPixelFormat(TPixelFormat Format) { return Reshape(fWidth, fHeight, Format); }

std::uint8_t* TBitmap::ScanLine(int Row) {
  // Delegates to the const overload so the bounds check and GdiFlush live in one place.
  return const_cast<std::uint8_t*>(static_cast<const TBitmap*>(this)->ScanLine(Row));
}

const std::uint8_t* TBitmap::ScanLine(int R) const {
  if (R < 0 || R >= fHeight || !fBits)
    return nullptr;
#ifdef _WIN32
  // GDI may batch drawing into the DC; flushing makes it land in memory before the caller touches
  // the pixels.
  GdiFlush();
#endif
  return Row(R);
}

void TBitmap::Assign(const TBitmap& Src) {
  // Without this, Allocate would free the very pixels about to be copied.
  if (&Src == this)
    return;
  if (!Allocate(Src.fWidth, Src.fHeight, Src.fFormat))
    return;
  if (!Empty())
    std::memcpy(ScanLine(0), Src.ScanLine(0), RowPitch() * static_cast<std::size_t>(fHeight));
  Modified();
}

void TBitmap::Modified() {
  fModified = true;
  // OnChange runs on the calling thread, synchronously, after the flag is set.
  if (OnChange)
    OnChange(this);
}

void TBitmap::SetModified(bool Value) {
  if (Value)
    Modified();
  else
    fModified = false;
}

#ifdef _WIN32
bool TBitmap::LoadFromHandle(HBITMAP Source) {
  BITMAP info{};
  // GetObjectW fills the BITMAP and returns 0 when Source is not a bitmap it can describe; a
  // zero-sized bitmap is refused.
  if (!Source || !GetObjectW(Source, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight == 0)
    return false;
  // A negative height marks top-down rows; the bitmap's size is the same either way.
  const int width = info.bmWidth, height = std::abs(info.bmHeight);
  if (!Allocate(width, height, TPixelFormat::pf32bit))
    return false;
  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  request.bmiHeader.biWidth = width;
  request.bmiHeader.biHeight = -height;
  request.bmiHeader.biPlanes = 1;
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  // GetDIBits writes the rows as 32-bit top-down pixels straight into the DIB memory, converting
  // from whatever format Source has.
  const int rows = GetDIBits(screen, Source, 0, static_cast<UINT>(height), ScanLine(0), &request, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  Modified();
  // True only when every row was read.
  return rows == height;
}
#endif

// --- Pictures of a format --------------------------------------------------------------------------

bool TGraphic::LoadFromClipboardFormat(unsigned, const void*, std::size_t) { return false; }

void TGraphic::DefineProperties(TFiler&) {}

bool TGraphic::Equals(TGraphic& Other) {
  if (&Other == this)
    return true;
  // Class names are compared first, so graphics of different classes are never saved just to
  // differ.
  if (Other.ClassName() != ClassName())
    return false;
  TMemoryStream mine, theirs;
  return SaveToStream(mine) && Other.SaveToStream(theirs) && mine.Bytes() == theirs.Bytes();
}

namespace {

// One row of the format table: an extension (lower case, no dot) or a clipboard format.
struct TPictureFormat {
  std::string Extension;
  std::string Description;
  unsigned ClipboardFormat = 0;
  TGraphicClass Class;
};

struct TFormatTable {
  std::mutex Lock;
  std::vector<TPictureFormat> Formats;
};

// Made on first use, so formats may register from other units' start-up code in any order.
TFormatTable& Table() {
  // A function-local static is constructed once, on first call, even with several threads calling.
  static TFormatTable table;
  return table;
}

std::string ExtensionKey(std::string Extension) {
  // e.g. ".PNG" becomes "png"; "." becomes empty, which the register functions refuse.
  if (!Extension.empty() && Extension.front() == '.')
    Extension.erase(0, 1);
  for (auto& c : Extension)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return Extension;
}

// A copy of the first entry that matches, so it stays usable when the table changes.
std::optional<TPictureFormat> FindFormat(const std::function<bool(const TPictureFormat&)>& Match) {
  TFormatTable& table = Table();
  // The lock is held only while scanning; the copy returned is used after it is released.
  std::lock_guard lock(table.Lock);
  for (const auto& f : table.Formats)
    if (Match(f))
      return f;
  return std::nullopt;
}

void AddFormat(TPictureFormat Format) {
  TFormatTable& table = Table();
  std::lock_guard lock(table.Lock);
  // The entry being replaced is found by its own kind of key: a clipboard entry by format number,
  // a file entry by extension among file entries only, so a file format never displaces a
  // clipboard one or the reverse.
  std::erase_if(table.Formats, [&](const TPictureFormat& f) {
    return Format.ClipboardFormat != 0 ? f.ClipboardFormat == Format.ClipboardFormat
                                       : f.ClipboardFormat == 0 && f.Extension == Format.Extension;
  });
  // The new entry goes to the end; FindFormat returns the first match, so there is never more than
  // one per key.
  table.Formats.push_back(std::move(Format));
}

}  // namespace

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description, const TGraphicClass& Class) {
  const std::string key = ExtensionKey(Extension);
  if (!key.empty() && Class.Create)
    AddFormat({key, Description, 0, Class});
}

void TPicture::RegisterClipboardFormat(unsigned Format, const TGraphicClass& Class) {
  if (Format != 0 && Class.Create)
    AddFormat({"", "", Format, Class});
}

void TPicture::UnregisterGraphicClass(const std::string& ClassName) {
  TFormatTable& table = Table();
  std::lock_guard lock(table.Lock);
  // Both kinds of entry go, since both carry the class name.
  std::erase_if(table.Formats, [&](const TPictureFormat& f) { return f.Class.ClassName == ClassName; });
}

namespace {

std::optional<TPictureFormat> FindExtension(std::string Extension) {
  const std::string key = ExtensionKey(std::move(Extension));
  return FindFormat([&](const TPictureFormat& F) { return F.ClipboardFormat == 0 && F.Extension == key; });
}

}  // namespace

std::optional<TGraphicClass> TPicture::FindFileFormat(std::string Extension) {
  const auto f = FindExtension(std::move(Extension));
  return f ? std::optional(f->Class) : std::nullopt;
}

std::optional<TGraphicClass> TPicture::FindClipboardFormat(unsigned Format) {
  const auto f = FindFormat([&](const TPictureFormat& F) { return Format != 0 && F.ClipboardFormat == Format; });
  return f ? std::optional(f->Class) : std::nullopt;
}

std::string TPicture::FileFormatDescription(std::string Extension) {
  const auto f = FindExtension(std::move(Extension));
  return f ? f->Description : std::string();
}

bool TPicture::LoadFromFile(const std::filesystem::path& FileName) {
  // extension() includes the dot (".jpg"), which FindFileFormat strips through ExtensionKey.
  const auto cls = FindFileFormat(FileName.extension().string());
  if (!cls)
    return false;
  auto graphic = cls->Create();
  auto stream = TFileStream::Open(FileName.u16string(), TFileMode::fmOpenRead);
  if (!graphic || !stream || !graphic->LoadFromStream(*stream))
    return false;
  // The held graphic is replaced only after the new one has read its data.
  fGraphic = std::move(graphic);
  return true;
}

bool TPicture::LoadFromClipboardFormat(unsigned Format, const void* Data, std::size_t Size) {
  const auto cls = FindClipboardFormat(Format);
  if (!cls)
    return false;
  auto graphic = cls->Create();
  if (!graphic || !graphic->LoadFromClipboardFormat(Format, Data, Size))
    return false;
  fGraphic = std::move(graphic);
  return true;
}

bool TPicture::SaveToFile(const std::filesystem::path& FileName) {
  if (!fGraphic)
    return false;
  // The graphic is written to memory first, so a graphic that fails to save never creates or
  // truncates the file.
  TMemoryStream bytes;
  if (!fGraphic->SaveToStream(bytes))
    return false;
  auto stream = TFileStream::Open(FileName.u16string(), TFileMode::fmCreate);
  return stream && stream->WriteBuffer(bytes.Memory(), bytes.Size());
}
