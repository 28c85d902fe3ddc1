// The runtime as a program that loads it sees it: the library opened by name at run time and
// its entry points looked up one by one (the Windows build loads the DLL from the program's folder).
#pragma once

#include <ndi/ndi.h>

#define VOR_NDI_ENTRY_POINTS(X)                                                                       \
    X(NDIlib_initialize) X(NDIlib_version) X(NDIlib_find_create_v2) X(NDIlib_find_create_v3)         \
    X(NDIlib_find_destroy) X(NDIlib_find_get_current_sources) X(NDIlib_find_wait_for_sources)        \
    X(NDIlib_recv_create_v3) X(NDIlib_recv_create_v4) X(NDIlib_recv_destroy) X(NDIlib_recv_connect)  \
    X(NDIlib_recv_capture_v2) X(NDIlib_recv_capture_v3) X(NDIlib_recv_free_video_v2)                 \
    X(NDIlib_recv_free_audio_v2) X(NDIlib_recv_free_audio_v3) X(NDIlib_recv_free_metadata)           \
    X(NDIlib_recv_send_metadata) X(NDIlib_recv_set_tally) X(NDIlib_recv_get_queue)                   \
    X(NDIlib_recv_get_no_connections) X(NDIlib_recv_ptz_is_supported) X(NDIlib_recv_ptz_zoom)        \
    X(NDIlib_recv_ptz_zoom_speed) X(NDIlib_recv_ptz_pan_tilt) X(NDIlib_recv_ptz_pan_tilt_speed)      \
    X(NDIlib_recv_ptz_store_preset) X(NDIlib_recv_ptz_recall_preset) X(NDIlib_recv_ptz_auto_focus)   \
    X(NDIlib_recv_ptz_focus) X(NDIlib_recv_ptz_focus_speed) X(NDIlib_recv_ptz_white_balance_manual)  \
    X(NDIlib_recv_ptz_exposure_manual) X(NDIlib_framesync_create) X(NDIlib_framesync_destroy)        \
    X(NDIlib_send_create_v2) X(NDIlib_send_destroy) X(NDIlib_send_send_video_v2)                     \
    X(NDIlib_send_send_video_async_v2) X(NDIlib_send_send_audio_v2) X(NDIlib_send_send_metadata)     \
    X(NDIlib_send_capture) X(NDIlib_send_free_metadata) X(NDIlib_send_get_tally)                     \
    X(NDIlib_send_get_no_connections) X(NDIlib_send_add_connection_metadata)                         \
    X(NDIlib_send_get_source_name) X(NDIlib_send_get_target_frame_size) X(NDIlib_send_get_q_factor)  \
    X(NDIlib_util_send_send_audio_interleaved_32s) X(NDIlib_destroy)

struct RuntimeApi {
#define VOR_NDI_FIELD(name) decltype(&::name) name = nullptr;
    VOR_NDI_ENTRY_POINTS(VOR_NDI_FIELD)
#undef VOR_NDI_FIELD
    bool complete = false;
};

// Loads the runtime once; every entry point is set when `complete`.
const RuntimeApi& runtime();
// Unloads it (tests of unloading); true when the library let go.
bool unload_runtime();
