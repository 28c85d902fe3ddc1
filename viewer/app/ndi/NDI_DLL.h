// The NDI runtime binding. The viewer does not link the runtime: LoadNDILib loads it at run time and
// binds its entry points by name into the variables below (each named as the runtime's function, in
// the namespace NDIDLL), which every NDI class calls through. A missing runtime or a missing name
// leaves the variable null; callers test before they call.
//
// The runtime is loaded by its full path from the program's own folder (never through the system's
// library search): Processing.NDI.Lib.x64.dll on Windows, libndi.so.5 natively (tests).
#pragma once

#include "NDI_Types.h"

#include <cstdint>
#include <string>

struct TNDIlib_find_instance_type;
struct TNDIlib_recv_instance_type;
struct TNDIlib_send_instance_type;
struct TNDIlib_framesync_instance_type;
using TNDIlib_find_instance = TNDIlib_find_instance_type*;
using TNDIlib_recv_instance = TNDIlib_recv_instance_type*;
using TNDIlib_send_instance = TNDIlib_send_instance_type*;
using TNDIlib_framesync_instance = TNDIlib_framesync_instance_type*;

// An entry point the viewer binds but never calls; it keeps the runtime's name for completeness.
using TNDIlibUncalled = void (*)();

// Entry points the viewer (and its tests) call, declared as the runtime's C interface takes them.
#define NDI_CALLED_ENTRY_POINTS(X)                                                                           \
  X(NDIlib_version, const char*, (void))                                                                     \
  X(NDIlib_is_supported_CPU, bool, (void))                                                                   \
  X(NDIlib_find_create_v3, TNDIlib_find_instance, (const TNDIlib_find_create*, const char* p_config_data))   \
  X(NDIlib_find_create_v2, TNDIlib_find_instance, (const TNDIlib_find_create*))                              \
  X(NDIlib_find_destroy, void, (TNDIlib_find_instance))                                                      \
  X(NDIlib_find_get_current_sources, const TNDIlib_source*, (TNDIlib_find_instance, std::uint32_t*))         \
  X(NDIlib_find_wait_for_sources, bool, (TNDIlib_find_instance, std::uint32_t timeout_in_ms))                \
  X(NDIlib_recv_create_v4, TNDIlib_recv_instance, (const TNDIlib_recv_create_v3*, const char* p_config_data)) \
  X(NDIlib_recv_create_v3, TNDIlib_recv_instance, (const TNDIlib_recv_create_v3*))                           \
  X(NDIlib_recv_destroy, void, (TNDIlib_recv_instance))                                                      \
  X(NDIlib_recv_connect, void, (TNDIlib_recv_instance, const TNDIlib_source*))                               \
  X(NDIlib_recv_capture_v2, std::int32_t,                                                                    \
    (TNDIlib_recv_instance, TNDIlib_video_frame_v2*, TNDIlib_audio_frame_v2*, TNDIlib_metadata_frame*,       \
     std::uint32_t timeout_in_ms))                                                                           \
  X(NDIlib_recv_capture_v3, std::int32_t,                                                                    \
    (TNDIlib_recv_instance, TNDIlib_video_frame_v2*, TNDIlib_audio_frame_v3*, TNDIlib_metadata_frame*,       \
     std::uint32_t timeout_in_ms))                                                                           \
  X(NDIlib_recv_free_video_v2, void, (TNDIlib_recv_instance, const TNDIlib_video_frame_v2*))                 \
  X(NDIlib_recv_free_audio_v2, void, (TNDIlib_recv_instance, const TNDIlib_audio_frame_v2*))                 \
  X(NDIlib_recv_free_audio_v3, void, (TNDIlib_recv_instance, const TNDIlib_audio_frame_v3*))                 \
  X(NDIlib_recv_free_metadata, void, (TNDIlib_recv_instance, const TNDIlib_metadata_frame*))                 \
  X(NDIlib_recv_free_string, void, (TNDIlib_recv_instance, const char*))                                     \
  X(NDIlib_recv_send_metadata, bool, (TNDIlib_recv_instance, const TNDIlib_metadata_frame*))                 \
  X(NDIlib_recv_set_tally, bool, (TNDIlib_recv_instance, const TNDIlib_tally*))                              \
  X(NDIlib_recv_get_queue, void, (TNDIlib_recv_instance, TNDIlib_recv_queue*))                               \
  X(NDIlib_recv_get_no_connections, std::int32_t, (TNDIlib_recv_instance))                                   \
  X(NDIlib_recv_ptz_is_supported, bool, (TNDIlib_recv_instance))                                             \
  X(NDIlib_recv_ptz_zoom, bool, (TNDIlib_recv_instance, float))                                              \
  X(NDIlib_recv_ptz_zoom_speed, bool, (TNDIlib_recv_instance, float))                                        \
  X(NDIlib_recv_ptz_pan_tilt, bool, (TNDIlib_recv_instance, float, float))                                   \
  X(NDIlib_recv_ptz_pan_tilt_speed, bool, (TNDIlib_recv_instance, float, float))                             \
  X(NDIlib_recv_ptz_store_preset, bool, (TNDIlib_recv_instance, std::int32_t))                               \
  X(NDIlib_recv_ptz_recall_preset, bool, (TNDIlib_recv_instance, std::int32_t, float))                       \
  X(NDIlib_recv_ptz_auto_focus, bool, (TNDIlib_recv_instance))                                               \
  X(NDIlib_recv_ptz_focus, bool, (TNDIlib_recv_instance, float))                                             \
  X(NDIlib_recv_ptz_focus_speed, bool, (TNDIlib_recv_instance, float))                                       \
  X(NDIlib_framesync_create, TNDIlib_framesync_instance, (TNDIlib_recv_instance))                            \
  X(NDIlib_framesync_destroy, void, (TNDIlib_framesync_instance))                                            \
  X(NDIlib_send_create, TNDIlib_send_instance, (const TNDIlib_send_create*))                                 \
  X(NDIlib_send_create_v2, TNDIlib_send_instance, (const TNDIlib_send_create*, const char* p_config_data))   \
  X(NDIlib_send_destroy, void, (TNDIlib_send_instance))                                                      \
  X(NDIlib_send_send_video_v2, void, (TNDIlib_send_instance, const TNDIlib_video_frame_v2*))                 \
  X(NDIlib_send_send_audio_v2, void, (TNDIlib_send_instance, const TNDIlib_audio_frame_v2*))                 \
  X(NDIlib_send_send_metadata, void, (TNDIlib_send_instance, const TNDIlib_metadata_frame*))                 \
  X(NDIlib_send_get_no_connections, std::int32_t, (TNDIlib_send_instance, std::uint32_t timeout_in_ms))     \
  X(NDIlib_send_add_connection_metadata, void, (TNDIlib_send_instance, const TNDIlib_metadata_frame*))       \
  X(NDIlib_send_get_source_name, const TNDIlib_source*, (TNDIlib_send_instance))

// The rest of the runtime's interface: bound by name, never called by the viewer.
#define NDI_UNCALLED_ENTRY_POINTS(X)                                                                         \
  X(NDIlib_find_get_current_sources_v2)                                                                      \
  X(NDIlib_recv_get_performance) X(NDIlib_recv_clear_connection_metadata)                                    \
  X(NDIlib_recv_add_connection_metadata) X(NDIlib_recv_get_web_control)                                      \
  X(NDIlib_recv_set_video_allocator) X(NDIlib_recv_set_audio_allocator)                                      \
  X(NDIlib_recv_ptz_white_balance_auto) X(NDIlib_recv_ptz_white_balance_indoor)                              \
  X(NDIlib_recv_ptz_white_balance_outdoor) X(NDIlib_recv_ptz_white_balance_oneshot)                          \
  X(NDIlib_recv_ptz_white_balance_manual) X(NDIlib_recv_ptz_exposure_auto)                                   \
  X(NDIlib_recv_ptz_exposure_manual) X(NDIlib_recv_ptz_exposure_manual_v2)                                   \
  X(NDIlib_recv_kvm_is_supported) X(NDIlib_recv_kvm_send_left_mouse_click)                                   \
  X(NDIlib_recv_kvm_send_middle_mouse_click) X(NDIlib_recv_kvm_send_right_mouse_click)                       \
  X(NDIlib_recv_kvm_send_left_mouse_release) X(NDIlib_recv_kvm_send_middle_mouse_release)                    \
  X(NDIlib_recv_kvm_send_right_mouse_release) X(NDIlib_recv_kvm_send_vertical_mouse_wheel)                   \
  X(NDIlib_recv_kvm_send_horizontal_mouse_wheel) X(NDIlib_recv_kvm_send_mouse_position)                      \
  X(NDIlib_recv_kvm_send_clipboard_contents) X(NDIlib_recv_kvm_send_touch_positions)                         \
  X(NDIlib_recv_kvm_send_touch_finish) X(NDIlib_recv_kvm_send_keyboard_press)                                \
  X(NDIlib_recv_kvm_send_keyboard_release)                                                                   \
  X(NDIlib_send_send_video_async_v2) X(NDIlib_send_send_audio_v3) X(NDIlib_send_capture)                     \
  X(NDIlib_send_free_metadata) X(NDIlib_send_get_tally) X(NDIlib_send_clear_connection_metadata)             \
  X(NDIlib_send_set_failover) X(NDIlib_send_get_target_frame_size) X(NDIlib_send_get_target_bit_rate)        \
  X(NDIlib_send_get_q_factor) X(NDIlib_send_is_keyframe_required) X(NDIlib_send_wait_for_keyframe_request)   \
  X(NDIlib_send_send_video_scatter) X(NDIlib_send_send_video_scatter_async)                                  \
  X(NDIlib_send_send_audio_scatter) X(NDIlib_send_set_tally) X(NDIlib_send_set_video_async_completion)       \
  X(NDIlib_routing_create) X(NDIlib_routing_create_v2) X(NDIlib_routing_destroy) X(NDIlib_routing_change)    \
  X(NDIlib_routing_clear) X(NDIlib_routing_get_no_connections) X(NDIlib_routing_get_source_name)             \
  X(NDIlib_routing_add_connection_metadata) X(NDIlib_routing_clear_connection_metadata)                      \
  X(NDIlib_framesync_capture_audio) X(NDIlib_framesync_capture_audio_v2) X(NDIlib_framesync_free_audio)      \
  X(NDIlib_framesync_free_audio_v2) X(NDIlib_framesync_audio_queue_depth)                                    \
  X(NDIlib_framesync_capture_video) X(NDIlib_framesync_free_video)                                           \
  X(NDIlib_avsync_create) X(NDIlib_avsync_destroy) X(NDIlib_avsync_synchronize) X(NDIlib_avsync_free_audio)  \
  X(NDIlib_genlock_create) X(NDIlib_genlock_destroy) X(NDIlib_genlock_connect) X(NDIlib_genlock_is_active)   \
  X(NDIlib_genlock_wait_video) X(NDIlib_genlock_wait_audio)                                                  \
  X(NDIlib_util_send_send_audio_interleaved_16s) X(NDIlib_util_send_send_audio_interleaved_32s)              \
  X(NDIlib_util_send_send_audio_interleaved_32f) X(NDIlib_util_audio_to_interleaved_16s_v2)                  \
  X(NDIlib_util_audio_to_interleaved_32s_v2) X(NDIlib_util_audio_to_interleaved_32f_v2)                      \
  X(NDIlib_util_audio_from_interleaved_16s_v2) X(NDIlib_util_audio_from_interleaved_32s_v2)                  \
  X(NDIlib_util_audio_from_interleaved_32f_v2) X(NDIlib_util_V210_to_P216) X(NDIlib_util_P216_to_V210)

namespace NDIDLL {

#define NDI_DECLARE_CALLED(name, ret, args) \
  using TP##name = ret(*) args;              \
  extern TP##name name;
#define NDI_DECLARE_UNCALLED(name) extern TNDIlibUncalled name;
NDI_CALLED_ENTRY_POINTS(NDI_DECLARE_CALLED)
NDI_UNCALLED_ENTRY_POINTS(NDI_DECLARE_UNCALLED)
#undef NDI_DECLARE_CALLED
#undef NDI_DECLARE_UNCALLED

}  // namespace NDIDLL

// The runtime's file name (the Advanced build's when Advanced).
std::u16string NDILibFileName(bool Advanced);
// Loads the runtime from Folder (the program's own folder when empty) and binds every entry point.
// A runtime loaded before is freed first. False, nothing bound, when the file is missing or does not load.
bool LoadNDILib(bool Advanced, const std::u16string& Folder);
bool NDILibLoaded();

// The runtime's version as a number: the last blank-separated word of the version text, cut to its
// first two '.'-separated parts, read as a decimal number with '.' as the separator whatever the
// locale, times 10000 and rounded (5.6.1 gives 56000). 0 for a null text or one that does not read.
int NDIVersionNumber(const char* VersionText);
// Runtimes older than 5.0 (or without a readable version) are not unloaded.
constexpr int NDIMinimumUnloadVersion = 50000;

// The unit's start-up: LoadNDILib(False, "") once.
void NDIDLLStartUp();
// The unit's shut-down, after every finder and receiver is gone: frees the runtime when its version
// allows; otherwise ends the process at once with ExitCode, leaving the runtime loaded.
void NDIDLLShutDown(int ExitCode);

// The loader seam: the platform's dynamic library calls.
void* NDILoaderOpen(const std::u16string& Path);
void* NDILoaderSymbol(void* Library, const char* Name);
void NDILoaderClose(void* Library);
// The folder of the running program, with a trailing separator.
std::u16string NDIProgramFolder();
