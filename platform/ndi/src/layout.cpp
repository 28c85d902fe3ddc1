// The records must keep the runtime's layouts on each target it is built for (x64, and 32-bit ARM
// with the EABI's 8-byte alignment of 64-bit fields): programs built against the runtime pass them
// to us unchanged.
#include <ndi/ndi.h>

#include <cstddef>

// A failing check stops the build with the type and field spelled out, e.g.
// "NDIlib_source_t.p_url_address".
#define CHECK(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// p_url_address at 8 and a size of 16 match 8-byte pointers.
static_assert(sizeof(NDIlib_source_t) == 16);
CHECK(NDIlib_source_t, p_url_address, 8);

static_assert(sizeof(NDIlib_video_frame_v2_t) == 72);
CHECK(NDIlib_video_frame_v2_t, FourCC, 8);
CHECK(NDIlib_video_frame_v2_t, picture_aspect_ratio, 20);
CHECK(NDIlib_video_frame_v2_t, frame_format_type, 24);
// A 64-bit field on an 8-byte boundary; 32-bit ARM checks the same offset because the EABI aligns
// such fields to 8 bytes too.
CHECK(NDIlib_video_frame_v2_t, timecode, 32);
CHECK(NDIlib_video_frame_v2_t, p_data, 40);
// On x64, p_data at 40 puts the next field at 48, one 8-byte pointer later.
CHECK(NDIlib_video_frame_v2_t, line_stride_or_data_size_in_bytes, 48);
CHECK(NDIlib_video_frame_v2_t, p_metadata, 56);
// timestamp at 64 plus its 8 bytes gives the size of 72.
CHECK(NDIlib_video_frame_v2_t, timestamp, 64);

static_assert(sizeof(NDIlib_audio_frame_v2_t) == 56);
CHECK(NDIlib_audio_frame_v2_t, timecode, 16);
CHECK(NDIlib_audio_frame_v2_t, p_data, 24);
CHECK(NDIlib_audio_frame_v2_t, channel_stride_in_bytes, 32);
CHECK(NDIlib_audio_frame_v2_t, p_metadata, 40);
CHECK(NDIlib_audio_frame_v2_t, timestamp, 48);

static_assert(sizeof(NDIlib_audio_frame_v3_t) == 64);
CHECK(NDIlib_audio_frame_v3_t, timecode, 16);
CHECK(NDIlib_audio_frame_v3_t, FourCC, 24);
CHECK(NDIlib_audio_frame_v3_t, p_data, 32);
CHECK(NDIlib_audio_frame_v3_t, channel_stride_or_data_size_in_bytes, 40);
CHECK(NDIlib_audio_frame_v3_t, p_metadata, 48);
CHECK(NDIlib_audio_frame_v3_t, timestamp, 56);

static_assert(sizeof(NDIlib_audio_frame_interleaved_32s_t) == 40);
CHECK(NDIlib_audio_frame_interleaved_32s_t, timecode, 16);
CHECK(NDIlib_audio_frame_interleaved_32s_t, reference_level, 24);
CHECK(NDIlib_audio_frame_interleaved_32s_t, p_data, 32);

static_assert(sizeof(NDIlib_metadata_frame_t) == 24);
CHECK(NDIlib_metadata_frame_t, timecode, 8);
CHECK(NDIlib_metadata_frame_t, p_data, 16);

static_assert(sizeof(NDIlib_find_create_t) == 24);
// Offset 3 on both targets: what precedes this field takes three bytes, and p_groups then rounds
// up to the pointer size, 8 here and 4 on ARM.
CHECK(NDIlib_find_create_t, Reserved_Align_3, 3);
CHECK(NDIlib_find_create_t, p_groups, 8);
CHECK(NDIlib_find_create_t, p_extra_ips, 16);

static_assert(sizeof(NDIlib_recv_create_v3_t) == 40);
CHECK(NDIlib_recv_create_v3_t, color_format, 16);
CHECK(NDIlib_recv_create_v3_t, bandwidth, 20);
CHECK(NDIlib_recv_create_v3_t, allow_video_fields, 24);
CHECK(NDIlib_recv_create_v3_t, p_ndi_recv_name, 32);

static_assert(sizeof(NDIlib_send_create_t) == 24);
CHECK(NDIlib_send_create_t, clock_video, 16);
// clock_audio sits one byte after clock_video, and the record rounds from 18 up to 24 for 8-byte
// pointer alignment.
CHECK(NDIlib_send_create_t, clock_audio, 17);

#elif defined(__ARM_EABI__) && UINTPTR_MAX == 0xFFFFFFFFu
// 32-bit pointers halve NDIlib_source_t to 8 bytes.
static_assert(sizeof(NDIlib_source_t) == 8);
CHECK(NDIlib_source_t, p_url_address, 4);

static_assert(sizeof(NDIlib_video_frame_v2_t) == 64);
CHECK(NDIlib_video_frame_v2_t, FourCC, 8);
CHECK(NDIlib_video_frame_v2_t, picture_aspect_ratio, 20);
CHECK(NDIlib_video_frame_v2_t, frame_format_type, 24);
CHECK(NDIlib_video_frame_v2_t, timecode, 32);
CHECK(NDIlib_video_frame_v2_t, p_data, 40);
// Pointers are 4 bytes here: p_data at 40 puts the stride at 44 and p_metadata at 48, so timestamp
// skips from 52 to the 8-byte boundary at 56 and the record ends at 64.
CHECK(NDIlib_video_frame_v2_t, line_stride_or_data_size_in_bytes, 44);
CHECK(NDIlib_video_frame_v2_t, p_metadata, 48);
CHECK(NDIlib_video_frame_v2_t, timestamp, 56);

static_assert(sizeof(NDIlib_audio_frame_v2_t) == 48);
CHECK(NDIlib_audio_frame_v2_t, timecode, 16);
CHECK(NDIlib_audio_frame_v2_t, p_data, 24);
CHECK(NDIlib_audio_frame_v2_t, channel_stride_in_bytes, 28);
CHECK(NDIlib_audio_frame_v2_t, p_metadata, 32);
// p_metadata at 32 ends at 36, so timestamp skips to 40 for its 8-byte alignment, and the size
// comes to 48.
CHECK(NDIlib_audio_frame_v2_t, timestamp, 40);

static_assert(sizeof(NDIlib_audio_frame_v3_t) == 48);
CHECK(NDIlib_audio_frame_v3_t, timecode, 16);
CHECK(NDIlib_audio_frame_v3_t, FourCC, 24);
CHECK(NDIlib_audio_frame_v3_t, p_data, 28);
CHECK(NDIlib_audio_frame_v3_t, channel_stride_or_data_size_in_bytes, 32);
CHECK(NDIlib_audio_frame_v3_t, p_metadata, 36);
// p_metadata at 36 ends exactly at 40, so no padding comes before timestamp here.
CHECK(NDIlib_audio_frame_v3_t, timestamp, 40);

static_assert(sizeof(NDIlib_audio_frame_interleaved_32s_t) == 32);
CHECK(NDIlib_audio_frame_interleaved_32s_t, timecode, 16);
CHECK(NDIlib_audio_frame_interleaved_32s_t, reference_level, 24);
CHECK(NDIlib_audio_frame_interleaved_32s_t, p_data, 28);

// The same 24 bytes as on x64: p_data at 16 ends at 20, and the 64-bit timecode's alignment rounds
// the record up to 24.
static_assert(sizeof(NDIlib_metadata_frame_t) == 24);
CHECK(NDIlib_metadata_frame_t, timecode, 8);
CHECK(NDIlib_metadata_frame_t, p_data, 16);

static_assert(sizeof(NDIlib_find_create_t) == 12);
CHECK(NDIlib_find_create_t, Reserved_Align_3, 3);
CHECK(NDIlib_find_create_t, p_groups, 4);
CHECK(NDIlib_find_create_t, p_extra_ips, 8);

static_assert(sizeof(NDIlib_recv_create_v3_t) == 24);
CHECK(NDIlib_recv_create_v3_t, color_format, 8);
CHECK(NDIlib_recv_create_v3_t, bandwidth, 12);
CHECK(NDIlib_recv_create_v3_t, allow_video_fields, 16);
CHECK(NDIlib_recv_create_v3_t, p_ndi_recv_name, 20);

// clock_audio at 9 ends at 10, and 4-byte alignment rounds the record to 12.
static_assert(sizeof(NDIlib_send_create_t) == 12);
CHECK(NDIlib_send_create_t, clock_video, 8);
CHECK(NDIlib_send_create_t, clock_audio, 9);
#else
#error "the runtime's record layouts are known for x64 and 32-bit ARM only"
#endif

// Checked outside the target branches, so both targets must agree on these sizes.
static_assert(sizeof(NDIlib_tally_t) == 2);
static_assert(sizeof(NDIlib_recv_queue_t) == 12);
// Both enums must be 4 bytes wide, since fields of enum type sit inside the checked records.
static_assert(sizeof(NDIlib_frame_type_e) == 4 && sizeof(NDIlib_FourCC_video_type_e) == 4);
