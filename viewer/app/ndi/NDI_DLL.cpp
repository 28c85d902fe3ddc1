/*
 * Loads the NDI runtime by its full path, binds every entry point listed in NDI_DLL.h into the
 * NDIDLL variables, and frees it again. gLibrary is the one shared handle. LoadNDILib first
 * unloads any earlier runtime, builds the path from the folder and the platform's file name, then
 * opens and binds. Start-up and shut-down each run only once. Shut-down reads the runtime's
 * version text to choose between unloading the runtime and ending the process.
 */
#include "NDI_DLL.h"

#include "Classes.h"
#include "Fnc.h"
#include "TextEncoding.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string_view>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace NDIDLL {

// Each expansion defines one pointer per listed name, starting as null, so an unbound entry point
// stays null until BindEntryPoints finds it.
#define NDI_DEFINE_CALLED(name, ret, args) TP##name name = nullptr;
#define NDI_DEFINE_UNCALLED(name) TNDIlibUncalled name = nullptr;
NDI_CALLED_ENTRY_POINTS(NDI_DEFINE_CALLED)
NDI_UNCALLED_ENTRY_POINTS(NDI_DEFINE_UNCALLED)
#undef NDI_DEFINE_CALLED
#undef NDI_DEFINE_UNCALLED

}  // namespace NDIDLL

namespace {

// Handle of the loaded runtime; null while none is loaded, which NDILibLoaded reports.
void* gLibrary = nullptr;

// Looks every name up, or (Library null) clears every variable.
void BindEntryPoints(void* Library) {
  using namespace NDIDLL;
  // With a null Library every lookup gives null, so the same expansion clears every variable.
  const auto find = [Library](const char* Name) { return Library ? NDILoaderSymbol(Library, Name) : nullptr; };
#define NDI_BIND_CALLED(name, ret, args) name = reinterpret_cast<TP##name>(find(#name));
#define NDI_BIND_UNCALLED(name) name = reinterpret_cast<TNDIlibUncalled>(find(#name));
  NDI_CALLED_ENTRY_POINTS(NDI_BIND_CALLED)
  NDI_UNCALLED_ENTRY_POINTS(NDI_BIND_UNCALLED)
#undef NDI_BIND_CALLED
#undef NDI_BIND_UNCALLED
}

void UnloadLibrary() {
  // The variables are nulled before the library is closed, so none is left pointing into the
  // closed library.
  BindEntryPoints(nullptr);
  if (gLibrary) NDILoaderClose(gLibrary);
  gLibrary = nullptr;
}

// A non-negative decimal number with an optional fraction after '.'; false for anything else.
bool ReadDecimal(std::string_view Text, double& Value) {
  // For "5.6", whole becomes 5 and the fraction adds 6 × 0.1, so Value ends as 5.6.
  double whole = 0, scale = 1;
  bool digits = false, fraction = false;
  Value = 0;
  for (char c : Text) {
    // A second '.' falls through to the last branch and fails the read.
    if (c == '.' && !fraction) {
      fraction = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (fraction) {
        scale /= 10;
        Value += (c - '0') * scale;
      } else {
        whole = whole * 10 + (c - '0');
      }
    } else {
      return false;
    }
  }
  Value += whole;
  // Empty text or a lone "." has no digits and reads as false.
  return digits;
}

}  // namespace

#ifdef _WIN32
std::u16string NDILibFileName(bool Advanced) {
  return Advanced ? u"Processing.NDI.Lib.Advanced.x64.dll" : u"Processing.NDI.Lib.x64.dll";
}
constexpr char16_t FolderSeparator = u'\\';

void* NDILoaderOpen(const std::u16string& Path) {
  return LoadLibraryW(reinterpret_cast<const wchar_t*>(Path.c_str()));
}
void* NDILoaderSymbol(void* Library, const char* Name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(Library), Name));
}
void NDILoaderClose(void* Library) { FreeLibrary(static_cast<HMODULE>(Library)); }

std::u16string NDIProgramFolder() { return GetAppPath(); }
#else
std::u16string NDILibFileName(bool Advanced) { return Advanced ? u"libndi_advanced.so.5" : u"libndi.so.5"; }
constexpr char16_t FolderSeparator = u'/';

void* NDILoaderOpen(const std::u16string& Path) { return dlopen(Utf16ToUtf8(Path).c_str(), RTLD_NOW | RTLD_LOCAL); }
void* NDILoaderSymbol(void* Library, const char* Name) { return dlsym(Library, Name); }
void NDILoaderClose(void* Library) { dlclose(Library); }

std::u16string NDIProgramFolder() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  // A failed readlink leaves the path empty; find_last_of then gives npos, npos + 1 wraps to 0,
  // and the folder comes back empty.
  path.resize(n > 0 ? static_cast<size_t>(n) : 0);
  path.resize(path.find_last_of('/') + 1);
  return Utf8ToUtf16(path);
}
#endif

bool LoadNDILib(bool Advanced, const std::u16string& Folder) {
  UnloadLibrary();
  std::u16string folder = Folder.empty() ? NDIProgramFolder() : Folder;
  // A trailing '\' or '/' counts as a separator on either platform; an empty folder is left as it
  // is.
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += FolderSeparator;
  const std::u16string path = folder + NDILibFileName(Advanced);
  // A missing file returns false with every variable still null from UnloadLibrary.
  if (!FileExists(path)) return false;
  gLibrary = NDILoaderOpen(path);
  if (!gLibrary) return false;
  BindEntryPoints(gLibrary);
  return true;
}

bool NDILibLoaded() { return gLibrary != nullptr; }

int NDIVersionNumber(const char* VersionText) {
  if (!VersionText) return 0;
  std::string_view text(VersionText);
  // A word like "5.10.2" is cut to "5.10", which reads as 5.1 and gives 51000.
  const size_t blank = text.find_last_of(' ');
  std::string_view word = blank == std::string_view::npos ? text : text.substr(blank + 1);
  const size_t firstDot = word.find('.');
  if (firstDot != std::string_view::npos) word = word.substr(0, word.find('.', firstDot + 1));
  double value = 0;
  // The bound check keeps the rounded product within int before the cast.
  if (!ReadDecimal(word, value) || value * 10000 > INT32_MAX) return 0;
  return static_cast<int>(std::nearbyint(value * 10000));
}

void NDIDLLStartUp() {
  static std::once_flag once;
  std::call_once(once, [] { LoadNDILib(false, u""); });
}

void NDIDLLShutDown(int ExitCode) {
  static std::once_flag once;
  std::call_once(once, [ExitCode] {
    // With no runtime loaded there is nothing to free.
    if (!NDILibLoaded()) return;
    // A runtime without NDIlib_version counts as version 0, below the minimum, so the process
    // ends.
    const int version = NDIDLL::NDIlib_version ? NDIVersionNumber(NDIDLL::NDIlib_version()) : 0;
    // std::_Exit runs no static destructors or atexit handlers, so the runtime is never closed.
    if (version < NDIMinimumUnloadVersion) std::_Exit(ExitCode);  // an old runtime is left as it is
    UnloadLibrary();
  });
}
