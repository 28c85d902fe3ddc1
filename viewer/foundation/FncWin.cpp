// The Win32 routines of Fnc: folders, files, windows, the single-instance mutex and the registry.
#include "Fnc.h"

#include <shlobj.h>

#include <algorithm>

#include <vector>

namespace {

std::wstring Wide(const std::u16string& S) { return std::wstring(S.begin(), S.end()); }
std::u16string FromWide(const wchar_t* S, std::size_t Length) { return std::u16string(S, S + Length); }
std::u16string FromWide(const std::wstring& S) { return FromWide(S.data(), S.size()); }

std::u16string WithTrailingBackslash(std::u16string Path) {
  if (Path.empty() || Path.back() != u'\\')
    Path += u'\\';
  return Path;
}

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

bool DirectoryExists(const std::wstring& Dir) {
  const DWORD attributes = GetFileAttributesW(Dir.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::u16string GetAppPath() {
  const std::wstring file = ModuleFileName();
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
  return !DirectoryExists(dir) && CreateDirectoryW(dir.c_str(), nullptr);
}

std::u16string MakeBackupFile(const std::u16string& FileName) {
  const std::wstring file = Wide(FileName);
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return {};
  const auto folderEnd = FileName.find_last_of(u"\\/:");
  const std::u16string folder = folderEnd == std::u16string::npos ? u"" : FileName.substr(0, folderEnd + 1);
  const std::u16string backup = folder + ExtractFileNameOnly(FileName) + u".~" + ExtractFileExtNoDot(FileName);
  if (!MoveFileExW(file.c_str(), Wide(backup).c_str(), MOVEFILE_REPLACE_EXISTING))
    return {};
  return backup;
}

bool ResourceExists(const std::u16string& Name, const std::u16string& ResType) {
  return FindResourceW(nullptr, Wide(Name).c_str(), Wide(ResType).c_str()) != nullptr;
}

void ScrollToBottom(HWND Handle) { SendMessageW(Handle, WM_VSCROLL, SB_BOTTOM, 0); }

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

TInstanceMutexes& InstanceMutexes() {
  static TInstanceMutexes mutexes;
  return mutexes;
}

}  // namespace

bool CheckSingleInstance(const std::u16string& Name) {
  std::u16string name = Name;
  if (name.empty())
    name = ExtractFileNameOnly(FromWide(ModuleFileName()));
  HANDLE mutex = CreateMutexW(nullptr, TRUE, Wide(name).c_str());
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (!mutex)
    return false;
  if (existed) {
    CloseHandle(mutex);
    return true;
  }
  InstanceMutexes().Hold(mutex);
  return false;
}

bool ReleaseSingleInstance() { return InstanceMutexes().ReleaseAll(); }

// ------------------------------------------------------------------------------------------ registry

namespace {

// An open registry key, closed when it goes.
class TRegKey {
public:
  TRegKey() = default;
  ~TRegKey() {
    if (fKey)
      RegCloseKey(fKey);
  }
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  HKEY* Out() { return &fKey; }
  HKEY Get() const { return fKey; }

private:
  HKEY fKey = nullptr;
};

std::wstring SoftwareKey(const std::u16string& Key) { return L"SOFTWARE\\" + Wide(Key); }

}  // namespace

bool WriteRegString(const std::u16string& Key, const std::u16string& Name, const std::u16string& Value,
                    HKEY RootKey) {
  TRegKey key;
  if (RegCreateKeyExW(RootKey, SoftwareKey(Key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      key.Out(), nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring value = Wide(Value);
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
  LSTATUS status = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &bytes);
  if (status == ERROR_FILE_NOT_FOUND) {
    Value.clear();
    return true;
  }
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  // The stored data need not end in a zero: read into a buffer of whole characters and cut there.
  std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  status = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  const std::size_t stored = std::min<std::size_t>(bytes / sizeof(wchar_t), data.size());
  Value = FromWide(data.data(), std::find(data.begin(), data.begin() + stored, L'\0') - data.begin());
  return true;
}
