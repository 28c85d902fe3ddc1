/*
 * Reads the program's own RCDATA resources and text files into std::string byte buffers, returning
 * false when the source is missing or unreadable.
 */
#include "DelDX11_Resource.h"

#include "Classes.h"

#include <windows.h>

bool ReadProgramResource(const std::u16string& Name, std::string& Data) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, reinterpret_cast<LPCWSTR>(Name.c_str()), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!info)
    return false;
  HGLOBAL handle = LoadResource(module, info);
  const void* bytes = handle ? LockResource(handle) : nullptr;
  if (!bytes)
    return false;
  // Resource bytes are not NUL-terminated, so the length comes from SizeofResource and the bytes
  // are copied out.
  Data.assign(static_cast<const char*>(bytes), SizeofResource(module, info));
  return true;
}

bool ReadTextFile(const std::u16string& FileName, std::string& Text) {
  if (!FileExists(FileName))
    return false;
  const auto file = TFileStream::Open(FileName, TFileMode::fmOpenRead);
  if (!file)
    return false;
  Text.resize(static_cast<std::size_t>(file->Remaining()));
  return file->ReadBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}
