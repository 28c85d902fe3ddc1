/*
 * Loads the SRT receiver library from a given folder at most once, under a lock. It binds its four
 * entry points into the global pointers that callers invoke. The module handle sits in a static
 * object whose destructor frees it when the program ends.
 */
#include "srt2raw.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <mutex>

Tsrt2raw_receiver_init srt2raw_receiver_init = nullptr;
Tsrt2raw_receiver_start srt2raw_receiver_start = nullptr;
Tsrt2raw_receiver_stop srt2raw_receiver_stop = nullptr;
Tsrt2raw_receiver_restart srt2raw_receiver_restart = nullptr;

namespace {

// Serialises loading against IsSrt2RawLoaded, so nobody sees a half-bound library.
std::mutex gLoadLock;

// The library handle; freed when the program ends.
struct TSrt2RawModule {
  HMODULE Handle = nullptr;
  ~TSrt2RawModule() {
    if (Handle) FreeLibrary(Handle);
  }
} gModule;

template <typename F>
void Bind(const char* Name, F& Target) {
  // A name the library lacks leaves Target null, and AllBound then reports False.
  Target = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(gModule.Handle, Name)));
}

bool AllBound() {
  return srt2raw_receiver_init && srt2raw_receiver_start && srt2raw_receiver_stop && srt2raw_receiver_restart;
}

}  // namespace

bool LoadSrt2RawLibrary(const std::u16string& Folder) {
  std::lock_guard<std::mutex> lock(gLoadLock);
  // Once a handle exists nothing is retried, so a library missing an entry point keeps returning
  // False.
  if (gModule.Handle) return AllBound();
  const std::u16string path = Folder + kSrt2RawLibraryName;
  const auto* wpath = reinterpret_cast<const wchar_t*>(path.c_str());
  // With an absolute path, LOAD_WITH_ALTERED_SEARCH_PATH looks for the library's own dependencies
  // in its folder.
  if (GetFileAttributesW(wpath) == INVALID_FILE_ATTRIBUTES) return false;
  gModule.Handle = LoadLibraryExW(wpath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!gModule.Handle) return false;
  Bind("srt2raw_receiver_init", srt2raw_receiver_init);
  Bind("srt2raw_receiver_start", srt2raw_receiver_start);
  Bind("srt2raw_receiver_stop", srt2raw_receiver_stop);
  Bind("srt2raw_receiver_restart", srt2raw_receiver_restart);
  return AllBound();
}

bool IsSrt2RawLoaded() {
  std::lock_guard<std::mutex> lock(gLoadLock);
  return gModule.Handle != nullptr;
}
