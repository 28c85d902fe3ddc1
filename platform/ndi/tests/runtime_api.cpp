/*
 * Loads the NDI runtime library on first use and fills a file-scope RuntimeApi with one function
 * pointer for each name in VOR_NDI_ENTRY_POINTS. unload_runtime frees the library and clears the
 * table so the next runtime() call loads it again.
 */
#include "runtime_api.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {
RuntimeApi loaded;
void* library = nullptr;

void* symbol(const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}
}  // namespace

const RuntimeApi& runtime() {
    if (library) return loaded;
#ifdef _WIN32
    library = LoadLibraryW(L"Processing.NDI.Lib.x64.dll");
#else
    library = dlopen(VOR_NDI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
#endif
    // On load failure every pointer stays null and complete stays false; a later call tries again.
    if (!library) return loaded;
    // complete starts true and is ANDed with each lookup, so one missing symbol clears it while
    // found pointers remain set.
    loaded.complete = true;
#define VOR_NDI_LOAD(name)                                                  \
    loaded.name = reinterpret_cast<decltype(&::name)>(symbol(#name));       \
    loaded.complete = loaded.complete && loaded.name != nullptr;
    VOR_NDI_ENTRY_POINTS(VOR_NDI_LOAD)
#undef VOR_NDI_LOAD
    return loaded;
}

bool unload_runtime() {
    if (!library) return true;
#ifdef _WIN32
    const bool ok = FreeLibrary(static_cast<HMODULE>(library)) != 0;
#else
    const bool ok = dlclose(library) == 0;
#endif
    library = nullptr;
    // Clearing the table means no pointer into the freed library can be used after unloading.
    loaded = RuntimeApi{};
    return ok;
}
