// The viewer's copies of the runtime's records must lie in memory exactly as the runtime's own
// (checked against the runtime's header at compile time).
#include "../NDI_Types.h"

#include <cstddef>

namespace runtime {
#include <ndi/ndi.h>
}

// Each check compares a field's byte offset in the viewer's record with its offset in the
// runtime's record, and the message names the record and the field, so the build stops at the
// first pair that differs.
#define SAME_FIELD(ours, theirs, field) \
  static_assert(offsetof(ours, field) == offsetof(theirs, field), #ours "." #field)
// Sizes are compared as well: a record that grows or shrinks after its last checked field changes
// no offset but does change its size.
#define SAME_SIZE(ours, theirs) static_assert(sizeof(ours) == sizeof(theirs), #ours)
SAME_SIZE(TNDIlib_source, runtime::NDIlib_source_t);
// One later field suffices for this record, since its offset depends on the sizes and padding of
// every field before it.
SAME_FIELD(TNDIlib_source, runtime::NDIlib_source_t, p_url_address);
SAME_SIZE(TNDIlib_video_frame_v2, runtime::NDIlib_video_frame_v2_t);
SAME_FIELD(TNDIlib_video_frame_v2, runtime::NDIlib_video_frame_v2_t, frame_format_type);
SAME_FIELD(TNDIlib_video_frame_v2, runtime::NDIlib_video_frame_v2_t, timecode);
SAME_FIELD(TNDIlib_video_frame_v2, runtime::NDIlib_video_frame_v2_t, p_data);
SAME_FIELD(TNDIlib_video_frame_v2, runtime::NDIlib_video_frame_v2_t, line_stride_or_data_size_in_bytes);
SAME_FIELD(TNDIlib_video_frame_v2, runtime::NDIlib_video_frame_v2_t, timestamp);
SAME_SIZE(TNDIlib_audio_frame_v2, runtime::NDIlib_audio_frame_v2_t);
SAME_FIELD(TNDIlib_audio_frame_v2, runtime::NDIlib_audio_frame_v2_t, p_data);
SAME_FIELD(TNDIlib_audio_frame_v2, runtime::NDIlib_audio_frame_v2_t, channel_stride_in_bytes);
SAME_FIELD(TNDIlib_audio_frame_v2, runtime::NDIlib_audio_frame_v2_t, timestamp);
SAME_SIZE(TNDIlib_audio_frame_v3, runtime::NDIlib_audio_frame_v3_t);
SAME_FIELD(TNDIlib_audio_frame_v3, runtime::NDIlib_audio_frame_v3_t, FourCC);
SAME_FIELD(TNDIlib_audio_frame_v3, runtime::NDIlib_audio_frame_v3_t, channel_stride_or_data_size_in_bytes);
SAME_SIZE(TNDIlib_metadata_frame, runtime::NDIlib_metadata_frame_t);
SAME_FIELD(TNDIlib_metadata_frame, runtime::NDIlib_metadata_frame_t, p_data);
SAME_SIZE(TNDIlib_find_create, runtime::NDIlib_find_create_t);
SAME_FIELD(TNDIlib_find_create, runtime::NDIlib_find_create_t, p_groups);
SAME_FIELD(TNDIlib_find_create, runtime::NDIlib_find_create_t, p_extra_ips);
SAME_SIZE(TNDIlib_recv_create_v3, runtime::NDIlib_recv_create_v3_t);
SAME_FIELD(TNDIlib_recv_create_v3, runtime::NDIlib_recv_create_v3_t, color_format);
SAME_FIELD(TNDIlib_recv_create_v3, runtime::NDIlib_recv_create_v3_t, allow_video_fields);
SAME_FIELD(TNDIlib_recv_create_v3, runtime::NDIlib_recv_create_v3_t, p_ndi_recv_name);
SAME_SIZE(TNDIlib_recv_queue, runtime::NDIlib_recv_queue_t);
SAME_SIZE(TNDIlib_send_create, runtime::NDIlib_send_create_t);
// Besides the layout, the frame type codes must hold the runtime's values; the viewer's audio code
// is written FLTp where the runtime writes FLTP.
static_assert(NDIlib_FourCC_type_UYVY == runtime::NDIlib_FourCC_video_type_UYVY);
static_assert(NDIlib_FourCC_type_FLTp == runtime::NDIlib_FourCC_audio_type_FLTP);

