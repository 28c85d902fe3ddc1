/*
 * Finds FFmpeg's five DLLs in a folder, loads them in dependency order, binds the entry points the
 * player calls and checks each library's major version against the headers it was built with. Load
 * fills a TAVLib step by step and hands back null with a reason at the first failure. The
 * half-filled object is then dropped, and its destructor releases whatever modules it had taken,
 * newest first.
 */
#include "AVLib.h"

#include "Fnc.h"
#include "TextEncoding.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace {

// A folder starting with a drive letter ("C:") or a slash is kept as given; any other is put after
// GetAppPath(). A separator is then added if missing, so "C:\\ffmpeg" becomes "C:\\ffmpeg\\".
std::u16string Folder(const std::u16string& Folder) {
  std::u16string dir = Folder;
  const bool absolute = (dir.size() >= 2 && dir[1] == u':') || (!dir.empty() && (dir[0] == u'\\' || dir[0] == u'/'));
  if (!absolute) dir = GetAppPath() + dir;
  if (!dir.empty() && dir.back() != u'\\' && dir.back() != u'/') dir += u'\\';
  return dir;
}

// For Base "avcodec" and Major 59 this gives "avcodec-59.dll", which is both the file looked for
// in the folder and the module name LoadOnce asks the process about.
std::u16string DllName(const char16_t* Base, unsigned Major) {
  std::u16string name = Base;
  name += u'-';
  for (char c : std::to_string(Major)) name += static_cast<char16_t>(c);
  return name + u".dll";
}

// The DLL at Path, or the module of the same name when the process holds one already (another
// library of the program may have brought its own copy of FFmpeg): the system binds every later
// import of that name to the first copy, so a second copy would mix two sets of FFmpeg's state in
// one decoder. Either way the module gains a reference, which the destructor gives back.
void* LoadOnce(const std::u16string& Path, const std::u16string& Name) {
  HMODULE module = nullptr;
  if (GetModuleHandleExW(0, reinterpret_cast<const wchar_t*>(Name.c_str()), &module)) return module;
  // With an absolute path, LOAD_WITH_ALTERED_SEARCH_PATH makes Windows search the DLL's own folder
  // first for its imports, so avcodec finds the avutil beside it.
  return LoadLibraryExW(reinterpret_cast<const wchar_t*>(Path.c_str()), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <typename F>
bool Bind(void* Module, const char* Name, F& Target) {
  // GetProcAddress returns a generic procedure pointer; going through void* turns it into the
  // exact pointer type of the field. A name the module lacks leaves the field null and returns
  // false.
  Target = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(Module), Name)));
  return Target != nullptr;
}

}  // namespace

// Slots that Load never reached are still null from their initializer, so a failed Load frees only
// the modules it actually loaded.
TAVLib::~TAVLib() {
  // Dependants first: avformat needs avcodec, which needs avutil.
  for (int i = 4; i >= 0; --i)
    if (fModules[i]) FreeLibrary(static_cast<HMODULE>(fModules[i]));
}

std::shared_ptr<const TAVLib> TAVLib::Load(const std::u16string& FolderName, std::string* Error) {
  // Every failure path goes through here, so Error is written only on failure and the partly built
  // lib is released as the lambda's null replaces it.
  auto fail = [Error](const std::string& Why) -> std::shared_ptr<const TAVLib> {
    if (Error) *Error = Why;
    return nullptr;
  };
  auto lib = std::make_shared<TAVLib>();
  const std::u16string dir = Folder(FolderName);
  struct Dll {
    const char16_t* Base;
    unsigned Major;
  };
  // In dependency order, so each DLL finds the ones it imports already loaded.
  const Dll dlls[5] = {{u"avutil", kAvutilMajor},
                       {u"swresample", kSwresampleMajor},
                       {u"swscale", kSwscaleMajor},
                       {u"avcodec", kAvcodecMajor},
                       {u"avformat", kAvformatMajor}};
  for (int i = 0; i < 5; ++i) {
    const std::u16string path = dir + DllName(dlls[i].Base, dlls[i].Major);
    // The file must exist in the folder before LoadOnce runs, so a copy already loaded by the
    // process is reused only when the folder has the same DLL too; this also gives "missing" and
    // "cannot load" as separate reasons.
    if (GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str())) == INVALID_FILE_ATTRIBUTES)
      return fail("missing " + Utf16ToUtf8(path));
    lib->fModules[i] = LoadOnce(path, DllName(dlls[i].Base, dlls[i].Major));
    if (!lib->fModules[i]) return fail("cannot load " + Utf16ToUtf8(path));
  }
  void* const* m = lib->fModules;
  // The && chain stops at the first name that is not found, leaving later fields null. The caller
  // gets one general message rather than the missing name.
  bool ok = Bind(m[0], "avutil_version", lib->avutil_version) && Bind(m[0], "av_frame_alloc", lib->av_frame_alloc) &&
            Bind(m[0], "av_frame_free", lib->av_frame_free) && Bind(m[0], "av_frame_unref", lib->av_frame_unref) &&
            Bind(m[0], "av_log_set_level", lib->av_log_set_level) && Bind(m[0], "av_opt_set", lib->av_opt_set) &&
            Bind(m[0], "av_opt_set_int", lib->av_opt_set_int) &&
            Bind(m[0], "av_opt_set_chlayout", lib->av_opt_set_chlayout) &&
            Bind(m[0], "av_opt_set_sample_fmt", lib->av_opt_set_sample_fmt) &&
            Bind(m[0], "av_channel_layout_default", lib->av_channel_layout_default) &&
            Bind(m[0], "av_channel_layout_from_string", lib->av_channel_layout_from_string) &&
            Bind(m[0], "av_channel_layout_copy", lib->av_channel_layout_copy) &&
            Bind(m[0], "av_channel_layout_uninit", lib->av_channel_layout_uninit) &&
            Bind(m[0], "av_get_sample_fmt", lib->av_get_sample_fmt) && Bind(m[0], "av_rescale_q", lib->av_rescale_q);
  ok = ok && Bind(m[1], "swresample_version", lib->swresample_version) && Bind(m[1], "swr_alloc", lib->swr_alloc) &&
       Bind(m[1], "swr_init", lib->swr_init) && Bind(m[1], "swr_free", lib->swr_free) &&
       Bind(m[1], "swr_convert", lib->swr_convert) && Bind(m[1], "swr_get_out_samples", lib->swr_get_out_samples);
  ok = ok && Bind(m[2], "swscale_version", lib->swscale_version) &&
       Bind(m[2], "sws_getCachedContext", lib->sws_getCachedContext) && Bind(m[2], "sws_scale", lib->sws_scale) &&
       Bind(m[2], "sws_freeContext", lib->sws_freeContext);
  ok = ok && Bind(m[3], "avcodec_version", lib->avcodec_version) &&
       Bind(m[3], "avcodec_find_decoder", lib->avcodec_find_decoder) &&
       Bind(m[3], "avcodec_alloc_context3", lib->avcodec_alloc_context3) &&
       Bind(m[3], "avcodec_free_context", lib->avcodec_free_context) &&
       Bind(m[3], "avcodec_parameters_to_context", lib->avcodec_parameters_to_context) &&
       Bind(m[3], "avcodec_open2", lib->avcodec_open2) && Bind(m[3], "avcodec_send_packet", lib->avcodec_send_packet) &&
       Bind(m[3], "avcodec_receive_frame", lib->avcodec_receive_frame) &&
       Bind(m[3], "avcodec_flush_buffers", lib->avcodec_flush_buffers) &&
       Bind(m[3], "av_packet_alloc", lib->av_packet_alloc) && Bind(m[3], "av_packet_free", lib->av_packet_free) &&
       Bind(m[3], "av_packet_unref", lib->av_packet_unref);
  ok = ok && Bind(m[4], "avformat_version", lib->avformat_version) &&
       Bind(m[4], "avformat_open_input", lib->avformat_open_input) &&
       Bind(m[4], "avformat_find_stream_info", lib->avformat_find_stream_info) &&
       Bind(m[4], "avformat_close_input", lib->avformat_close_input) &&
       Bind(m[4], "av_find_best_stream", lib->av_find_best_stream) && Bind(m[4], "av_read_frame", lib->av_read_frame) &&
       Bind(m[4], "avformat_seek_file", lib->avformat_seek_file);
  if (!ok) return fail("an entry point is missing");
  // A version number holds the major version above bit 16.
  const bool versions = (lib->avutil_version() >> 16) == kAvutilMajor &&
                        (lib->swresample_version() >> 16) == kSwresampleMajor &&
                        (lib->swscale_version() >> 16) == kSwscaleMajor &&
                        (lib->avcodec_version() >> 16) == kAvcodecMajor &&
                        (lib->avformat_version() >> 16) == kAvformatMajor;
  if (!versions) return fail("unexpected library versions");
  // The log level belongs to the loaded avutil module, so it also silences any other user of that
  // same module in the process.
  lib->av_log_set_level(AV_LOG_QUIET);
  // The const shared pointer lets several players share one set of modules; they are freed when
  // the last owner lets go.
  return lib;
}
