/* The NDI runtime's C interface as this project builds it: libndi.so.5 on Linux,
 * Processing.NDI.Lib.x64.dll on Windows. Records keep the runtime's published field order and
 * types so that programs written for the runtime pass them unchanged. */
#ifndef VOR_NDI_NDI_H
#define VOR_NDI_NDI_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#  if defined(VOR_NDI_BUILDING)
/* The entry points are exported from the DLL only when the library itself is built; programs that
   include the header see plain declarations. */
#    define NDIlib_API __declspec(dllexport)
#  else
#    define NDIlib_API
#  endif
#else
#  if defined(VOR_NDI_BUILDING)
/* Default visibility keeps the entry points exported even when the library is built with symbols
   hidden by default. */
#    define NDIlib_API __attribute__((visibility("default")))
#  else
#    define NDIlib_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Timecode value asking the runtime to fill in the time itself. */
#define NDIlib_send_timecode_synthesize INT64_MAX
/* The same INT64_MAX value marks a received timestamp as absent. */
#define NDIlib_recv_timestamp_undefined INT64_MAX

/* Packs four characters into 32 bits, first character in the lowest byte. Each one passes through
   uint8_t first, so a negative char cannot spread sign bits into the higher bytes. For example
   'U','Y','V','Y' (0x55, 0x59, 0x56, 0x59) gives 0x59565955. */
#define NDI_LIB_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
     ((uint32_t)(uint8_t)(d) << 24))

/* Names the kind of frame a capture call returns; api.cpp also returns none for an unknown handle.
   Each enum in this header ends with a max of 0x7fffffff, which forces an underlying type at least
   32 bits wide, so the record fields holding these enums keep that width. */
typedef enum NDIlib_frame_type_e {
    NDIlib_frame_type_none = 0,
    NDIlib_frame_type_video = 1,
    NDIlib_frame_type_audio = 2,
    NDIlib_frame_type_metadata = 3,
    NDIlib_frame_type_error = 4,
    NDIlib_frame_type_status_change = 100,
    NDIlib_frame_type_max = 0x7fffffff
} NDIlib_frame_type_e;

/* Pixel layouts as codes built by NDI_LIB_FOURCC and carried in the FourCC field of the video
   record. */
typedef enum NDIlib_FourCC_video_type_e {
    NDIlib_FourCC_video_type_UYVY = NDI_LIB_FOURCC('U', 'Y', 'V', 'Y'),
    NDIlib_FourCC_video_type_BGRA = NDI_LIB_FOURCC('B', 'G', 'R', 'A'),
    NDIlib_FourCC_video_type_BGRX = NDI_LIB_FOURCC('B', 'G', 'R', 'X'),
    NDIlib_FourCC_video_type_RGBA = NDI_LIB_FOURCC('R', 'G', 'B', 'A'),
    NDIlib_FourCC_video_type_RGBX = NDI_LIB_FOURCC('R', 'G', 'B', 'X'),
    /* SpeedHQ: upper case is a full-stream frame, lower case a preview-stream frame;
     * 0 is 4:2:0, 2 is 4:2:2. */
    NDIlib_FourCC_video_type_SHQ0 = NDI_LIB_FOURCC('S', 'H', 'Q', '0'),
    NDIlib_FourCC_video_type_SHQ2 = NDI_LIB_FOURCC('S', 'H', 'Q', '2'),
    NDIlib_FourCC_video_type_shq0 = NDI_LIB_FOURCC('s', 'h', 'q', '0'),
    NDIlib_FourCC_video_type_shq2 = NDI_LIB_FOURCC('s', 'h', 'q', '2'),
    NDIlib_FourCC_video_type_max = 0x7fffffff
} NDIlib_FourCC_video_type_e;

typedef enum NDIlib_FourCC_audio_type_e {
    /* This is the only audio layout named here. v3 audio records carry it next to an untyped byte
       pointer, while v2 records hold floats only. */
    NDIlib_FourCC_audio_type_FLTP = NDI_LIB_FOURCC('F', 'L', 'T', 'p'),
    NDIlib_FourCC_audio_type_max = 0x7fffffff
} NDIlib_FourCC_audio_type_e;

/* Tells whether a video record holds a whole progressive frame, both fields interleaved, or a
   single field 0 or 1. */
typedef enum NDIlib_frame_format_type_e {
    NDIlib_frame_format_type_interleaved = 0,
    NDIlib_frame_format_type_progressive = 1,
    NDIlib_frame_format_type_field_0 = 2,
    NDIlib_frame_format_type_field_1 = 3,
    NDIlib_frame_format_type_max = 0x7fffffff
} NDIlib_frame_format_type_e;

/* The values do not follow the names' order: metadata only is negative, lowest is 0, audio only is
   10 and highest is 100, so the number is not a scale to compare against. */
typedef enum NDIlib_recv_bandwidth_e {
    NDIlib_recv_bandwidth_metadata_only = -10,
    NDIlib_recv_bandwidth_audio_only = 10,
    NDIlib_recv_bandwidth_lowest = 0,
    NDIlib_recv_bandwidth_highest = 100,
    NDIlib_recv_bandwidth_max = 0x7fffffff
} NDIlib_recv_bandwidth_e;

/* A receiver asks for one of these formats; receivers created without settings get UYVY_BGRA. */
typedef enum NDIlib_recv_color_format_e {
    NDIlib_recv_color_format_BGRX_BGRA = 0,
    NDIlib_recv_color_format_UYVY_BGRA = 1,
    NDIlib_recv_color_format_RGBX_RGBA = 2,
    NDIlib_recv_color_format_UYVY_RGBA = 3,
    NDIlib_recv_color_format_fastest = 100,
    NDIlib_recv_color_format_best = 101,
    /* Compressed video is handed out as it travels (SpeedHQ frames, data size in place of
     * the line stride). */
    NDIlib_recv_color_format_compressed = 305,
    NDIlib_recv_color_format_max = 0x7fffffff
} NDIlib_recv_color_format_e;

/* Holds just two string pointers, a name and an address; connecting a receiver takes a pointer to
   such a record. */
typedef struct NDIlib_source_t {
    const char* p_ndi_name;
    const char* p_url_address;
} NDIlib_source_t;

/* The rate is the fraction frame_rate_N / frame_rate_D, so 60000 / 1001 gives 59.94 frames per
   second; timecode may be NDIlib_send_timecode_synthesize to have it filled in. */
typedef struct NDIlib_video_frame_v2_t {
    int xres, yres;
    NDIlib_FourCC_video_type_e FourCC;
    int frame_rate_N, frame_rate_D;
    float picture_aspect_ratio;
    NDIlib_frame_format_type_e frame_format_type;
    int64_t timecode;
    uint8_t* p_data;
    /* The stride in bytes of one picture line for uncompressed layouts, or the total byte size of
       the frame for compressed ones. */
    int line_stride_or_data_size_in_bytes;
    const char* p_metadata;
    int64_t timestamp;
} NDIlib_video_frame_v2_t;

/* Planar float audio. api.cpp reads channel_stride_in_bytes as the distance between channels; it
   uses no_samples * 4 when the value is 0 or less and drops the frame when the value is smaller
   than that. */
typedef struct NDIlib_audio_frame_v2_t {
    int sample_rate, no_channels, no_samples;
    int64_t timecode;
    float* p_data;
    int channel_stride_in_bytes;
    const char* p_metadata;
    int64_t timestamp;
} NDIlib_audio_frame_v2_t;

/* Like v2, but the layout is given by FourCC over untyped bytes, so the last int is a channel
   stride or a total data size depending on that layout. */
typedef struct NDIlib_audio_frame_v3_t {
    int sample_rate, no_channels, no_samples;
    int64_t timecode;
    NDIlib_FourCC_audio_type_e FourCC;
    uint8_t* p_data;
    int channel_stride_or_data_size_in_bytes;
    const char* p_metadata;
    int64_t timestamp;
} NDIlib_audio_frame_v3_t;

/* Interleaved 32-bit integer samples. reference_level goes with the samples into the conversion to
   planar floats, and this record carries no metadata. */
typedef struct NDIlib_audio_frame_interleaved_32s_t {
    int sample_rate, no_channels, no_samples;
    int64_t timecode;
    int reference_level;
    int32_t* p_data;
} NDIlib_audio_frame_interleaved_32s_t;

typedef struct NDIlib_metadata_frame_t {
    int length; /* bytes including the terminating zero; 0 means "measure the text" */
    int64_t timecode;
    char* p_data;
} NDIlib_metadata_frame_t;

typedef struct NDIlib_find_create_t {
    bool show_local_sources;
    /* Fill bytes that follow the bool and come before the pointers. */
    uint8_t Reserved_Align_1, Reserved_Align_2, Reserved_Align_3;
    const char* p_groups;
    const char* p_extra_ips; /* comma-separated IPv4 addresses queried directly */
} NDIlib_find_create_t;

/* Settings a receiver is created with. With null settings, creation uses UYVY_BGRA at highest
   bandwidth and leaves everything else zero. */
typedef struct NDIlib_recv_create_v3_t {
    NDIlib_source_t source_to_connect_to;
    NDIlib_recv_color_format_e color_format;
    NDIlib_recv_bandwidth_e bandwidth;
    bool allow_video_fields;
    const char* p_ndi_recv_name;
} NDIlib_recv_create_v3_t;

/* A null p_ndi_name becomes an empty name when the sender is created. */
typedef struct NDIlib_send_create_t {
    const char* p_ndi_name;
    const char* p_groups;
    bool clock_video, clock_audio;
} NDIlib_send_create_t;

typedef struct NDIlib_tally_t {
    bool on_program;
    bool on_preview;
} NDIlib_tally_t;

/* Counts of frames waiting in a receiver, one count per kind; an unknown handle reports all zeros. */
typedef struct NDIlib_recv_queue_t {
    int video_frames;
    int audio_frames;
    int metadata_frames;
} NDIlib_recv_queue_t;

/* Each handle points to a struct that is never defined, so callers can hold and compare handles
   but not look inside; the runtime maps them back to its own objects. */
typedef struct NDIlib_find_instance_type* NDIlib_find_instance_t;
typedef struct NDIlib_recv_instance_type* NDIlib_recv_instance_t;
typedef struct NDIlib_send_instance_type* NDIlib_send_instance_t;
typedef struct NDIlib_framesync_instance_type* NDIlib_framesync_instance_t;

/* Library */
NDIlib_API bool NDIlib_initialize(void);
/* Has nothing to tear down and does nothing. */
NDIlib_API void NDIlib_destroy(void);
NDIlib_API const char* NDIlib_version(void);
/* Reports true unconditionally. */
NDIlib_API bool NDIlib_is_supported_CPU(void);

/* Finder */
NDIlib_API NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t* p_create_settings);
/* Same as v2 plus configuration text, which api.cpp does not pass on. */
NDIlib_API NDIlib_find_instance_t NDIlib_find_create_v3(const NDIlib_find_create_t* p_create_settings,
                                                        const char* p_config_data);
NDIlib_API void NDIlib_find_destroy(NDIlib_find_instance_t p_instance);
/* Writes the list's length to p_no_sources; the count is zeroed first, so an unknown handle gives
   null and 0. */
NDIlib_API const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t p_instance,
                                                                  uint32_t* p_no_sources);
/* False for an unknown handle; otherwise gives the finder's own wait result within the timeout. */
NDIlib_API bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t p_instance, uint32_t timeout_in_ms);

/* Receiver */
NDIlib_API NDIlib_recv_instance_t NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t* p_create_settings);
NDIlib_API NDIlib_recv_instance_t NDIlib_recv_create_v4(const NDIlib_recv_create_v3_t* p_create_settings,
                                                        const char* p_config_data);
/* Removes the handle and shuts the receiver; the object itself lasts while a call or a frame
   synchroniser still holds it. */
NDIlib_API void NDIlib_recv_destroy(NDIlib_recv_instance_t p_instance);
NDIlib_API void NDIlib_recv_connect(NDIlib_recv_instance_t p_instance, const NDIlib_source_t* p_src);
/* Differs from capture_v3 only in which audio record it fills. */
NDIlib_API NDIlib_frame_type_e NDIlib_recv_capture_v2(NDIlib_recv_instance_t p_instance,
                                                      NDIlib_video_frame_v2_t* p_video_data,
                                                      NDIlib_audio_frame_v2_t* p_audio_data,
                                                      NDIlib_metadata_frame_t* p_metadata,
                                                      uint32_t timeout_in_ms);
NDIlib_API NDIlib_frame_type_e NDIlib_recv_capture_v3(NDIlib_recv_instance_t p_instance,
                                                      NDIlib_video_frame_v2_t* p_video_data,
                                                      NDIlib_audio_frame_v3_t* p_audio_data,
                                                      NDIlib_metadata_frame_t* p_metadata,
                                                      uint32_t timeout_in_ms);
/* Buffers handed out by capture are lent; these calls return the data and metadata pointers of a
   record that capture filled, and they do not use the instance argument. */
NDIlib_API void NDIlib_recv_free_video_v2(NDIlib_recv_instance_t p_instance,
                                          const NDIlib_video_frame_v2_t* p_video_data);
NDIlib_API void NDIlib_recv_free_audio_v2(NDIlib_recv_instance_t p_instance,
                                          const NDIlib_audio_frame_v2_t* p_audio_data);
NDIlib_API void NDIlib_recv_free_audio_v3(NDIlib_recv_instance_t p_instance,
                                          const NDIlib_audio_frame_v3_t* p_audio_data);
NDIlib_API void NDIlib_recv_free_metadata(NDIlib_recv_instance_t p_instance,
                                          const NDIlib_metadata_frame_t* p_metadata);
/* Sends metadata back to the connected source with the frame's own timecode; false when the handle
   is unknown or p_data is null. */
NDIlib_API bool NDIlib_recv_send_metadata(NDIlib_recv_instance_t p_instance,
                                          const NDIlib_metadata_frame_t* p_metadata);
NDIlib_API bool NDIlib_recv_set_tally(NDIlib_recv_instance_t p_instance, const NDIlib_tally_t* p_tally);
NDIlib_API void NDIlib_recv_get_queue(NDIlib_recv_instance_t p_instance, NDIlib_recv_queue_t* p_total);
NDIlib_API int NDIlib_recv_get_no_connections(NDIlib_recv_instance_t p_instance);

/* Receiver PTZ: each sends one metadata element to the source; true when it went out. */
NDIlib_API bool NDIlib_recv_ptz_is_supported(NDIlib_recv_instance_t p_instance);
/* Each PTZ call builds one element named for its action, with the arguments as text attributes,
   and sends it with a synthesized timecode. */
NDIlib_API bool NDIlib_recv_ptz_zoom(NDIlib_recv_instance_t p_instance, const float zoom_value);
NDIlib_API bool NDIlib_recv_ptz_zoom_speed(NDIlib_recv_instance_t p_instance, const float zoom_speed);
NDIlib_API bool NDIlib_recv_ptz_pan_tilt(NDIlib_recv_instance_t p_instance, const float pan_value,
                                         const float tilt_value);
NDIlib_API bool NDIlib_recv_ptz_pan_tilt_speed(NDIlib_recv_instance_t p_instance, const float pan_speed,
                                               const float tilt_speed);
/* Presets are picked by integer index; recall also carries a speed. */
NDIlib_API bool NDIlib_recv_ptz_store_preset(NDIlib_recv_instance_t p_instance, const int preset_no);
NDIlib_API bool NDIlib_recv_ptz_recall_preset(NDIlib_recv_instance_t p_instance, const int preset_no,
                                              const float speed);
/* Auto and manual focus share one element told apart by a mode attribute; white balance and
   exposure work the same way. */
NDIlib_API bool NDIlib_recv_ptz_auto_focus(NDIlib_recv_instance_t p_instance);
NDIlib_API bool NDIlib_recv_ptz_focus(NDIlib_recv_instance_t p_instance, const float focus_value);
NDIlib_API bool NDIlib_recv_ptz_focus_speed(NDIlib_recv_instance_t p_instance, const float focus_speed);
NDIlib_API bool NDIlib_recv_ptz_white_balance_auto(NDIlib_recv_instance_t p_instance);
NDIlib_API bool NDIlib_recv_ptz_white_balance_indoor(NDIlib_recv_instance_t p_instance);
NDIlib_API bool NDIlib_recv_ptz_white_balance_outdoor(NDIlib_recv_instance_t p_instance);
NDIlib_API bool NDIlib_recv_ptz_white_balance_oneshot(NDIlib_recv_instance_t p_instance);
NDIlib_API bool NDIlib_recv_ptz_white_balance_manual(NDIlib_recv_instance_t p_instance, const float red,
                                                     const float blue);
NDIlib_API bool NDIlib_recv_ptz_exposure_auto(NDIlib_recv_instance_t p_instance);
NDIlib_API bool NDIlib_recv_ptz_exposure_manual(NDIlib_recv_instance_t p_instance, const float exposure_level);

/* Frame synchroniser: created over a receiver and released before it. */
NDIlib_API NDIlib_framesync_instance_t NDIlib_framesync_create(NDIlib_recv_instance_t p_receiver);
NDIlib_API void NDIlib_framesync_destroy(NDIlib_framesync_instance_t p_instance);

/* Sender */
NDIlib_API NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* p_create_settings);
/* Configuration text is accepted but not passed on. */
NDIlib_API NDIlib_send_instance_t NDIlib_send_create_v2(const NDIlib_send_create_t* p_create_settings,
                                                        const char* p_config_data);
NDIlib_API void NDIlib_send_destroy(NDIlib_send_instance_t p_instance);
NDIlib_API void NDIlib_send_send_video_v2(NDIlib_send_instance_t p_instance,
                                          const NDIlib_video_frame_v2_t* p_video_data);
/* Behaves like the synchronous send, because the frame is copied before the call returns. */
NDIlib_API void NDIlib_send_send_video_async_v2(NDIlib_send_instance_t p_instance,
                                                const NDIlib_video_frame_v2_t* p_video_data);
NDIlib_API void NDIlib_send_send_audio_v2(NDIlib_send_instance_t p_instance,
                                          const NDIlib_audio_frame_v2_t* p_audio_data);
NDIlib_API void NDIlib_send_send_metadata(NDIlib_send_instance_t p_instance,
                                          const NDIlib_metadata_frame_t* p_metadata);
/* Waits up to the timeout for metadata sent to this sender; an unknown handle gives none. */
NDIlib_API NDIlib_frame_type_e NDIlib_send_capture(NDIlib_send_instance_t p_instance,
                                                   NDIlib_metadata_frame_t* p_metadata, uint32_t timeout_in_ms);
NDIlib_API void NDIlib_send_free_metadata(NDIlib_send_instance_t p_instance,
                                          const NDIlib_metadata_frame_t* p_metadata);
NDIlib_API bool NDIlib_send_get_tally(NDIlib_send_instance_t p_instance, NDIlib_tally_t* p_tally,
                                      uint32_t timeout_in_ms);
NDIlib_API int NDIlib_send_get_no_connections(NDIlib_send_instance_t p_instance, uint32_t timeout_in_ms);
NDIlib_API void NDIlib_send_clear_connection_metadata(NDIlib_send_instance_t p_instance);
NDIlib_API void NDIlib_send_add_connection_metadata(NDIlib_send_instance_t p_instance,
                                                    const NDIlib_metadata_frame_t* p_metadata);
NDIlib_API const NDIlib_source_t* NDIlib_send_get_source_name(NDIlib_send_instance_t p_instance);
/* A byte budget that scales with picture area; it is 0 for a missing frame or a size out of range. */
NDIlib_API int NDIlib_send_get_target_frame_size(NDIlib_send_instance_t p_instance,
                                                 const NDIlib_video_frame_v2_t* p_video_data);
/* A fixed value for any frame, and 0 when the frame is null. */
NDIlib_API int NDIlib_send_get_q_factor(NDIlib_send_instance_t p_instance,
                                        const NDIlib_video_frame_v2_t* p_video_data);

/* Utilities */
NDIlib_API void NDIlib_util_send_send_audio_interleaved_32s(NDIlib_send_instance_t p_instance,
                                                            const NDIlib_audio_frame_interleaved_32s_t* p_audio_data);

#ifdef __cplusplus
}
#endif

#endif
