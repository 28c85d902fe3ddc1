#pragma once
// The SRT receiver library "libkvr-srt2raw.dll": its records and entry points, loaded at run time from
// a folder. The library listens on an SRT URL and hands decoded frames to two callbacks on its own
// threads: planar 4:2:0 video (planes 0 = Y, 1 = U, 2 = V, rows without padding) and planar 32-bit
// float audio, with ChnIndex equal to the receiver record's index. No callback follows the return of
// srt2raw_receiver_stop. The records are packed and their layouts fixed (checked below).

#include <cstddef>
#include <cstdint>
#include <string>

#pragma pack(push, 1)

using TVideoFrameData = std::uint8_t* [256];
using TAudioFrameData = float* [256];

struct video_frame_t {
  std::int32_t width;
  std::int32_t height;
  std::int32_t pixel_fmt;
  std::int32_t frame_rate_n;
  std::int32_t frame_rate_d;
  std::int32_t time_base_n;
  std::int32_t time_base_d;
  std::int64_t pts;
  TVideoFrameData* data;
};

struct audio_frame_t {
  std::int32_t sample_rate;
  std::int32_t channels;
  std::int32_t sample_fmt;
  std::int32_t nb_samples;  // per channel
  std::int32_t time_base_n;
  std::int32_t time_base_d;
  std::int64_t pts;
  TAudioFrameData* data;
};

using Tfn_process_video_frame = void (*)(video_frame_t* FrameInfo, std::int32_t ChnIndex);
using Tfn_process_audio_frame = void (*)(audio_frame_t* FrameInfo, std::int32_t ChnIndex);

struct srt2raw_receiver_t {
  std::int32_t index;  // the listening port; handed back to the callbacks as ChnIndex
  char url[256];       // the listening URL, NUL-padded
  void* thread;        // the library's
  std::uint8_t exit;   // the library's
  std::uint8_t Reserved[3];
  std::int64_t Reserved2;
  Tfn_process_video_frame pVideoCallBack;
  Tfn_process_audio_frame pAudioCallBack;
};

#pragma pack(pop)

static_assert(sizeof(video_frame_t) == 44 && offsetof(video_frame_t, pts) == 28 && offsetof(video_frame_t, data) == 36);
static_assert(sizeof(audio_frame_t) == 40 && offsetof(audio_frame_t, nb_samples) == 12 &&
              offsetof(audio_frame_t, pts) == 24 && offsetof(audio_frame_t, data) == 32);
static_assert(sizeof(srt2raw_receiver_t) == 296 && offsetof(srt2raw_receiver_t, url) == 4 &&
              offsetof(srt2raw_receiver_t, thread) == 260 && offsetof(srt2raw_receiver_t, exit) == 268 &&
              offsetof(srt2raw_receiver_t, Reserved2) == 272 && offsetof(srt2raw_receiver_t, pVideoCallBack) == 280 &&
              offsetof(srt2raw_receiver_t, pAudioCallBack) == 288);

#ifndef SRT2RAW_RECORDS_ONLY
// Each returns 0 on success.
using Tsrt2raw_receiver_init = std::int32_t (*)(srt2raw_receiver_t* Receiver, std::int32_t Index);
using Tsrt2raw_receiver_start = std::int32_t (*)(srt2raw_receiver_t* Receiver);
using Tsrt2raw_receiver_stop = std::int32_t (*)(srt2raw_receiver_t* Receiver);
using Tsrt2raw_receiver_restart = std::int32_t (*)(srt2raw_receiver_t* Receiver);

// The library's file name.
inline constexpr char16_t kSrt2RawLibraryName[] = u"libkvr-srt2raw.dll";

// Bound entry points; null until the library is loaded.
extern Tsrt2raw_receiver_init srt2raw_receiver_init;
extern Tsrt2raw_receiver_start srt2raw_receiver_start;
extern Tsrt2raw_receiver_stop srt2raw_receiver_stop;
extern Tsrt2raw_receiver_restart srt2raw_receiver_restart;

// Loads Folder + "libkvr-srt2raw.dll" once (it stays loaded until the program ends); True when it is
// loaded and all four entry points are bound. Folder ends with a separator.
bool LoadSrt2RawLibrary(const std::u16string& Folder);
bool IsSrt2RawLoaded();
#endif
