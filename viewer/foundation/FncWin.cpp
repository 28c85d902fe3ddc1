// The Win32 routines of Fnc: folders, files, windows, the single-instance mutex and the registry.
#include "Fnc.h"

#include "Graphics.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>

#include <vector>

namespace {

// A handle closed by Close when it goes.
template <class THandle, auto Close>
class TOwnedHandle {
public:
  // Takes ownership of Handle; a null handle is never closed.
  explicit TOwnedHandle(THandle Handle = nullptr) : fHandle(Handle) {}
  ~TOwnedHandle() {
    if (fHandle)
      Close(fHandle);
  }
  TOwnedHandle(const TOwnedHandle&) = delete;
  TOwnedHandle& operator=(const TOwnedHandle&) = delete;
  // Gives a creating API the address of the held handle to fill in; it is used here only on empty
  // holders, so no handle is overwritten without being closed.
  THandle* Out() { return &fHandle; }
  THandle Get() const { return fHandle; }

private:
  THandle fHandle;
};

using TRegKey = TOwnedHandle<HKEY, RegCloseKey>;
using TBitmapHandle = TOwnedHandle<HBITMAP, DeleteObject>;
using TBrushHandle = TOwnedHandle<HBRUSH, DeleteObject>;
using TIconHandle = TOwnedHandle<HICON, DestroyIcon>;

// Copies each UTF-16 unit unchanged, which fits because wchar_t holds 16-bit UTF-16 units on
// Windows.
std::wstring Wide(const std::u16string& S) { return std::wstring(S.begin(), S.end()); }
std::u16string FromWide(const wchar_t* S, std::size_t Length) { return std::u16string(S, S + Length); }
std::u16string FromWide(const std::wstring& S) { return FromWide(S.data(), S.size()); }

// Appends a backslash unless Path already ends in one; a path ending in a slash still gets one.
std::u16string WithTrailingBackslash(std::u16string Path) {
  if (Path.empty() || Path.back() != u'\\')
    Path += u'\\';
  return Path;
}

// Returns the full path of the program file, or empty when the call fails. A length equal to the
// buffer size means the name was cut short, so the buffer is doubled and the call repeated (260
// characters, then 520, and so on) until the length fits below the size.
std::wstring ModuleFileName() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0)
      return {};
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.resize(name.size() * 2);  // truncated: try again with room to spare
  }
}

// True only for an existing directory; a missing path and a plain file both give false.
bool DirectoryExists(const std::wstring& Dir) {
  const DWORD attributes = GetFileAttributesW(Dir.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::u16string GetAppPath() {
  const std::wstring file = ModuleFileName();
  // Keeps everything up to and including the last backslash or slash: C:\App\viewer.exe gives
  // C:\App\.
  return WithTrailingBackslash(FromWide(file.substr(0, file.find_last_of(L"\\/") + 1)));
}

std::u16string GetDocumentsFolder() {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path)))
    return {};
  return WithTrailingBackslash(FromWide(path, wcslen(path)));
}

bool ForceFolder(const std::u16string& Dir) {
  const std::wstring dir = Wide(Dir);
  // An existing folder returns false without calling CreateDirectoryW, and a missing parent makes
  // the creation fail, since only one level is made.
  return !DirectoryExists(dir) && CreateDirectoryW(dir.c_str(), nullptr);
}

bool RenameFileReplacing(const std::u16string& From, const std::u16string& To) {
  return MoveFileExW(Wide(From).c_str(), Wide(To).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool ResourceExists(const std::u16string& Name, const std::u16string& ResType) {
  return FindResourceW(nullptr, Wide(Name).c_str(), Wide(ResType).c_str()) != nullptr;
}

void ScrollToBottom(HWND Handle) { SendMessageW(Handle, WM_VSCROLL, SB_BOTTOM, 0); }

// ReleaseCapture first frees the mouse captured by the press; the default procedure then treats
// the faked caption press as the start of a system move.
void StartFormDrag(HWND Form) {
  ReleaseCapture();
  DefWindowProcW(Form, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

// ---------------------------------------------------------------------------------- single instance

namespace {

// The mutexes this process holds; released when the program ends.
class TInstanceMutexes {
public:
  ~TInstanceMutexes() { ReleaseAll(); }
  // Held handles stay open so that the mutex name exists for as long as this process runs.
  void Hold(HANDLE Mutex) { fHeld.push_back(Mutex); }
  bool ReleaseAll() {
    if (fHeld.empty())
      return false;
    for (HANDLE mutex : fHeld) {
      ReleaseMutex(mutex);
      CloseHandle(mutex);  // closed too, or the name would outlive the instance that held it
    }
    fHeld.clear();
    return true;
  }

private:
  std::vector<HANDLE> fHeld;
};

// A function-local static, built on first use and destroyed at program exit, when its destructor
// releases any mutex still held.
TInstanceMutexes& InstanceMutexes() {
  static TInstanceMutexes mutexes;
  return mutexes;
}

}  // namespace

bool CheckSingleInstance(const std::u16string& Name) {
  std::u16string name = Name;
  if (name.empty())
    name = ExtractFileNameOnly(FromWide(ModuleFileName()));
  // Asks for initial ownership. GetLastError must be read right after CreateMutexW, before any
  // other call can change it; when the name already existed, the handle refers to the existing
  // mutex and does not own it.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, Wide(name).c_str());
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  // A failed creation reports that no other instance runs.
  if (!mutex)
    return false;
  if (existed) {
    // The handle to the other instance's mutex is closed at once, so this process does not keep
    // the name alive.
    CloseHandle(mutex);
    return true;
  }
  InstanceMutexes().Hold(mutex);
  return false;
}

bool ReleaseSingleInstance() { return InstanceMutexes().ReleaseAll(); }

// ------------------------------------------------------------------------------------------ registry

namespace {

std::wstring SoftwareKey(const std::u16string& Key) { return L"SOFTWARE\\" + Wide(Key); }

}  // namespace

bool WriteRegString(const std::u16string& Key, const std::u16string& Name, const std::u16string& Value,
                    HKEY RootKey) {
  TRegKey key;
  // Opens or creates SOFTWARE\Key under RootKey with write access; the holder closes the key on
  // every return.
  if (RegCreateKeyExW(RootKey, SoftwareKey(Key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      key.Out(), nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring value = Wide(Value);
  // The size is in bytes and includes the terminating zero: "abc" is 4 characters, so 8 bytes.
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key.Get(), Wide(Name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        bytes) == ERROR_SUCCESS;
}

bool ReadRegString(const std::u16string& Key, const std::u16string& Name, std::u16string& Value, HKEY RootKey) {
  TRegKey key;
  if (RegOpenKeyExW(RootKey, SoftwareKey(Key).c_str(), 0, KEY_READ, key.Out()) != ERROR_SUCCESS)
    return false;
  const std::wstring name = Wide(Name);
  DWORD type = 0, bytes = 0;
  // The first query passes no buffer and learns only the type and the size in bytes.
  LSTATUS status = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &bytes);
  if (status == ERROR_FILE_NOT_FOUND) {
    Value.clear();
    return true;
  }
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  // The stored data need not end in a zero: read into a buffer of whole characters and cut there.
  std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
  // One slot more than the stored size, so even unterminated data ends in a zero: 7 stored bytes
  // give 3 + 1 = 4 slots, offered as 8 bytes.
  bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  status = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
  // The value can change between the two queries; a second query that fails or finds another type
  // gives false.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  // The returned size is capped at the buffer, and the text stops at its first zero inside it, so
  // neither a terminator nor anything after an embedded zero is copied.
  const std::size_t stored = std::min<std::size_t>(bytes / sizeof(wchar_t), data.size());
  Value = FromWide(data.data(), std::find(data.begin(), data.begin() + stored, L'\0') - data.begin());
  return true;
}

// ---------------------------------------------------------------------------------------- thumbnails

namespace {

// COM for this thread as a single-threaded apartment without OLE1 DDE, for as long as it lives.
class TComApartment {
public:
  // SUCCEEDED also counts S_FALSE, the result when this thread already had COM, so each successful
  // call is balanced by CoUninitialize. A failure, such as a thread set to another apartment
  // model, leaves COM untouched.
  TComApartment() : fInitialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~TComApartment() {
    if (fInitialised)
      CoUninitialize();
  }
  TComApartment(const TComApartment&) = delete;
  TComApartment& operator=(const TComApartment&) = delete;

private:
  bool fInitialised;
};

template <class T>
class TComPtr {
public:
  TComPtr() = default;
  ~TComPtr() {
    if (fPtr)
      fPtr->Release();
  }
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  // Gives a creating call the address to fill in; it is used only while empty.
  T** Out() { return &fPtr; }
  T* operator->() const { return fPtr; }
  T* Get() const { return fPtr; }

private:
  T* fPtr = nullptr;
};

// One attempt at the shell's thumbnail of the file, at the bitmap's size.
bool LoadThumbnail(const std::wstring& FileName, TBitmap& Bitmap) {
  // Makes a shell item for the path and gets its image factory in the same step.
  TComPtr<IShellItemImageFactory> factory;
  if (FAILED(SHCreateItemFromParsingName(FileName.c_str(), nullptr, IID_IShellItemImageFactory,
                                         reinterpret_cast<void**>(factory.Out()))))
    return false;
  TBitmapHandle image;
  // SIIGBF_THUMBNAILONLY turns away the icon fallback, so a file type without thumbnails fails
  // here, and the caller may retry or turn to icons.
  if (FAILED(factory->GetImage(SIZE{Bitmap.Width(), Bitmap.Height()}, SIIGBF_THUMBNAILONLY, image.Out())) ||
      !Bitmap.LoadFromHandle(image.Get()))
    return false;
  // Over white: each colour byte c with alpha a becomes 255 + floor((c - 255) x a / 256).
  for (int y = 0; y < Bitmap.Height(); ++y) {
    // Example: c = 100 and a = 128 give (155 x 128 + 255) / 256 = 78, so 177. A pixel with a = 0
    // becomes pure white, and c = 0 with a = 255 stays 0.
    std::uint8_t* pixel = Bitmap.ScanLine(y);
    for (int x = 0; x < Bitmap.Width(); ++x, pixel += 4)
      for (int i = 0; i < 3; ++i)
        pixel[i] = static_cast<std::uint8_t>(255 - ((255 - pixel[i]) * pixel[3] + 255) / 256);
  }
  return true;
}

using TSHGetImageList = HRESULT(WINAPI*)(int ImageList, REFIID Riid, void** Result);

// IID_IImageList, which MinGW's uuid library lacks.
constexpr GUID ImageListIID = {0x46EB5926, 0x582E, 0x4017, {0x9F, 0xDF, 0xE8, 0x99, 0x8D, 0xAA, 0x09, 0x50}};

// The file's icon from the shell's list of its largest (256 x 256) icons.
HICON LargestShellIcon(const std::wstring& FileName) {
  // GetModuleHandleW does not load shell32; when shell32 is not already in the process, or the
  // ordinal is not exported, no icon is returned.
  HMODULE shell = GetModuleHandleW(L"shell32.dll");
  auto getImageList = shell ? reinterpret_cast<TSHGetImageList>(
                                  reinterpret_cast<void*>(GetProcAddress(shell, MAKEINTRESOURCEA(727))))
                            : nullptr;
  if (!getImageList)
    return nullptr;
  SHFILEINFOW info{};
  // From this call only the system image-list index in info.iIcon is used.
  if (!SHGetFileInfoW(FileName.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                      SHGFI_SYSICONINDEX | SHGFI_TYPENAME | SHGFI_DISPLAYNAME | SHGFI_ICON | SHGFI_SHELLICONSIZE))
    return nullptr;
  TIconHandle small(info.hIcon);  // asked for with the index; only the index is used
  TComPtr<IUnknown> list;
  constexpr int JumboIcons = 4;
  if (FAILED(getImageList(JumboIcons, ImageListIID, reinterpret_cast<void**>(list.Out()))))
    return nullptr;
  // The interface pointer is passed as the image-list handle. The icon returned belongs to the
  // caller, which must destroy it.
  return ImageList_GetIcon(reinterpret_cast<HIMAGELIST>(list.Get()), info.iIcon, ILD_IMAGE);
}

// Draws the icon over BackColor and cuts the bitmap to the square holding its opaque pixels.
bool DrawIconSquare(HICON Icon, TBitmap& Bitmap, TColor BackColor) {
  ICONINFO parts{};
  if (!GetIconInfo(Icon, &parts))
    return false;
  // GetIconInfo makes new bitmaps for the caller, and these holders release them on every return.
  TBitmapHandle color(parts.hbmColor), mask(parts.hbmMask);
  BITMAP shape{};
  if (!GetObjectW(color.Get() ? color.Get() : mask.Get(), sizeof shape, &shape))
    return false;
  // An icon without a colour bitmap keeps its AND and XOR masks stacked in one mask twice the
  // icon's height, so the height is half the mask's.
  const int width = shape.bmWidth, height = color.Get() ? shape.bmHeight : shape.bmHeight / 2;
  if (!Bitmap.SetPixelFormat(TPixelFormat::pf32bit) || !Bitmap.SetSize(width, height) || Bitmap.Empty())
    return false;
  RECT all{0, 0, width, height};
  // The top byte is dropped, so only the three colour bytes reach the brush.
  TBrushHandle brush(CreateSolidBrush(BackColor & 0xFFFFFF));
  FillRect(Bitmap.Canvas(), &all, brush.Get());
  DrawIconEx(Bitmap.Canvas(), 0, 0, Icon, width, height, 0, nullptr, DI_NORMAL);

  int extent = 0;  // rows and columns up to the last one holding a pixel with alpha
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* pixel = Bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x, pixel += 4)
      if (pixel[3] != 0)
        extent = std::max({extent, x + 1, y + 1});
  }
  // Rounds up to a multiple of 8, at most 256. For example, opaque pixels reaching column 47 and
  // row 40 give an extent of 48 and a side of 48; an extent of 49 gives 56, and no opaque pixel
  // gives 0.
  const int side = std::min(256, (extent + 7) / 8 * 8);
  return Bitmap.SetSize(side, side);
}

}  // namespace

bool GetFileThumbnail(const std::u16string& FileName, std::unique_ptr<TBitmap>& Bitmap, bool AllowIcon,
                      int TimeoutMs, bool* PIsIcon, TColor BackColor) {
  const std::wstring file = Wide(FileName);
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  // *PIsIcon is reset only once the file is known to exist; a missing file leaves it as it was.
  if (PIsIcon)
    *PIsIcon = false;
  TComApartment com;
  if (!Bitmap)
    Bitmap = std::make_unique<TBitmap>();
  // The bitmap's canvas lock is held for the whole call, so other users of that lock wait while
  // the thumbnail or icon is loaded and drawn.
  std::lock_guard lock(Bitmap->CanvasLock());
  // A bitmap with no size asks for 256 x 256; otherwise its current size is the size requested
  // from the shell.
  if (Bitmap->Width() <= 0 || Bitmap->Height() <= 0)
    Bitmap->SetSize(256, 256);

  const std::uint32_t start = TickCount();
  // The do-while makes one attempt even with a timeout of 0. A negative timeout counts as 0, and
  // TickDiff keeps the elapsed time right across the counter's wrap.
  bool done = false;
  do
    done = LoadThumbnail(file, *Bitmap);
  while (!done && TickDiff(TickCount(), start) <= static_cast<std::uint32_t>(std::max(TimeoutMs, 0)));
  // A loaded thumbnail ends the call here, and so does a failure when icons are not allowed.
  if (done || !AllowIcon)
    return done;

  TIconHandle icon(LargestShellIcon(file));
  if (!icon.Get() || !DrawIconSquare(icon.Get(), *Bitmap, BackColor))
    return false;
  if (PIsIcon)
    *PIsIcon = true;
  Bitmap->Modified();
  return true;
}
