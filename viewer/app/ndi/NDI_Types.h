// The viewer's NDI records: its own source record TNDISource (name and address with a text and a
// stream form) and copies of the runtime's C records, field for field, so they pass to the runtime
// unchanged.
#pragma once

#include "Classes.h"

#include <cstdint>
#include <string>

constexpr std::uint32_t NDIFourCC(char A, char B, char C, char D) {
  return static_cast<std::uint8_t>(A) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(B)) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(C)) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(D)) << 24;
}

// Video and audio formats by their four letters (0x59565955 is "UYVY").
constexpr std::uint32_t NDIlib_FourCC_type_UYVY = NDIFourCC('U', 'Y', 'V', 'Y');
constexpr std::uint32_t NDIlib_FourCC_type_BGRA = NDIFourCC('B', 'G', 'R', 'A');
constexpr std::uint32_t NDIlib_FourCC_type_BGRX = NDIFourCC('B', 'G', 'R', 'X');
constexpr std::uint32_t NDIlib_FourCC_type_FLTp = NDIFourCC('F', 'L', 'T', 'p');
// SpeedHQ codes as they travel (upper case full stream, lower case preview; 0 is 4:2:0, 2 is 4:2:2).
constexpr std::uint32_t NDIlib_FourCC_type_SHQ0 = NDIFourCC('S', 'H', 'Q', '0');
constexpr std::uint32_t NDIlib_FourCC_type_SHQ2 = NDIFourCC('S', 'H', 'Q', '2');
constexpr std::uint32_t NDIlib_FourCC_type_shq0 = NDIFourCC('s', 'h', 'q', '0');
constexpr std::uint32_t NDIlib_FourCC_type_shq2 = NDIFourCC('s', 'h', 'q', '2');

// What a capture returned.
constexpr int NDIlib_frame_type_none = 0;
constexpr int NDIlib_frame_type_video = 1;
constexpr int NDIlib_frame_type_audio = 2;
constexpr int NDIlib_frame_type_metadata = 3;

// frame_format_type: 0 and 1 whole frames (1 progressive), 2 field 0 alone, 3 field 1 alone.
constexpr int NDIlib_frame_format_type_interleaved = 0;
constexpr int NDIlib_frame_format_type_progressive = 1;
constexpr int NDIlib_frame_format_type_field_0 = 2;
constexpr int NDIlib_frame_format_type_field_1 = 3;

constexpr int NDIlib_recv_bandwidth_metadata_only = -10;
constexpr int NDIlib_recv_bandwidth_lowest = 0;
constexpr int NDIlib_recv_bandwidth_audio_only = 10;
constexpr int NDIlib_recv_bandwidth_highest = 100;

constexpr int NDIlib_recv_color_format_UYVY_BGRA = 1;
constexpr int NDIlib_recv_color_format_fastest = 100;
constexpr int NDIlib_recv_color_format_compressed = 305;

// A timecode the runtime fills in itself.
constexpr std::int64_t NDIlib_send_timecode_synthesize = INT64_MAX;

struct TNDIlib_source {
  const char* p_ndi_name;
  const char* p_url_address;  // also known as p_ip_address

  void Initialize() { p_ndi_name = p_url_address = nullptr; }
  bool IsEmpty() const { return !p_ndi_name || !p_url_address; }
};

struct TNDIlib_video_frame_v2 {
  std::int32_t xres, yres;
  std::uint32_t FourCC;
  std::int32_t frame_rate_N, frame_rate_D;
  float picture_aspect_ratio;
  std::int32_t frame_format_type;
  std::int64_t timecode;
  std::uint8_t* p_data;
  std::int32_t line_stride_or_data_size_in_bytes;
  const char* p_metadata;
  std::int64_t timestamp;

  // Everything zero, then UYVY, 30000/1001, progressive, timecode synthesised.
  void Initialize();
};

struct TNDIlib_audio_frame_v2 {
  std::int32_t sample_rate, no_channels, no_samples;
  std::int64_t timecode;
  float* p_data;  // one channel after the other, channel_stride_in_bytes apart
  std::int32_t channel_stride_in_bytes;
  const char* p_metadata;
  std::int64_t timestamp;

  void Initialize();
};

struct TNDIlib_audio_frame_v3 {
  std::int32_t sample_rate, no_channels, no_samples;
  std::int64_t timecode;
  std::uint32_t FourCC;
  std::uint8_t* p_data;
  std::int32_t channel_stride_or_data_size_in_bytes;
  const char* p_metadata;
  std::int64_t timestamp;

  void Initialize();
};

struct TNDIlib_metadata_frame {
  std::int32_t length;  // bytes of the UTF-8 text including its terminating zero
  std::int64_t timecode;
  char* p_data;

  void Initialize();
};

struct TNDIlib_find_create {
  bool show_local_sources;
  std::uint8_t Reserved_Align_1, Reserved_Align_2, Reserved_Align_3;
  const char* p_groups;
  const char* p_extra_ips;

  void Initialize(bool show_local_sources_, const char* p_groups_, const char* p_extra_ips_);
};

struct TNDIlib_recv_create_v3 {
  TNDIlib_source source_to_connect_to;
  std::int32_t color_format;
  std::int32_t bandwidth;
  bool allow_video_fields;
  const char* p_ndi_recv_name;

  // Everything zero, no source, UYVY/BGRA colour, the given bandwidth, fields allowed.
  void Initialize(std::int32_t bandwidth_);
};

struct TNDIlib_recv_queue {
  std::int32_t video_frames, audio_frames, metadata_frames;
};

struct TNDIlib_tally {
  bool on_program, on_preview;
};

struct TNDIlib_send_create {
  const char* p_ndi_name;
  const char* p_groups;
  bool clock_video, clock_audio;
};

// One NDI source as the viewer keeps it: Name and Url as 8-bit text in the system code page.
// Equal when both texts are equal byte for byte.
struct TNDISource {
  std::string Name;
  std::string Url;  // host and port joined by ':'

  void Assign(const TNDISource& Src) { *this = Src; }
  void Clear();
  // True when there is no URL; the name is not looked at.
  bool IsEmpty() const { return Url.empty(); }
  // Both texts from the runtime's record (UTF-8); a null pointer gives empty text.
  void Init(const TNDIlib_source& Src);
  // The runtime's record pointing at this record's texts (nullptr for an empty text); valid while
  // the texts stay unchanged.
  TNDIlib_source Src() const;
  bool operator==(const TNDISource& Other) const = default;

  // Name, a tab, Url.
  std::u16string ToString() const;
  // Splits at tabs: two or more parts give Name and Url (later parts ignored) and True; otherwise
  // the record stays empty and False.
  bool LoadFromString(const std::u16string& NameAndUrl);
  // Url before its first ':' (all of it without one).
  std::u16string GetIP() const;
  // Url between its first ':' and the next one (or the end); empty without a ':'.
  std::u16string GetPort() const;

  // Stream form: a 32-bit little-endian byte count and the bytes of Name, then the same for Url.
  // A count of zero or less reads as empty text; a count beyond the stream's end is refused.
  bool LoadFromStream(TStream* Stream);
  bool SaveToStream(TStream* Stream) const;
};

// The system code page <-> the viewer's 16-bit text.
std::string NDIAnsiFromText(const std::u16string& S);
std::u16string NDITextFromAnsi(const std::string& S);
