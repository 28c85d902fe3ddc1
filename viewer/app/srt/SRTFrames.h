#pragma once
// What the SRT input makes of the receiver library's frames: planar 4:2:0 pictures packed into a
// frame slot as UYVY (two picture pixels per 32-bit pixel, the first picture row in the slot's last
// row), planar float audio as 16-bit samples, and the audio-video start gap. The library is someone
// else's binary: every size and pointer in its records is checked before anything is read.

#include "Graphics.h"
#include "srt2raw.h"

#include <cstdint>
#include <vector>

// Largest picture side taken from the library.
inline constexpr int kSRTMaxSide = 8192;

// True when the frame can be packed: positive even width and height within kSRTMaxSide, and the
// three plane pointers present.
bool SRTVideoFrameValid(const video_frame_t& Frame);

// Packs a valid frame into Slot as a (width / 2) x height 32-bit bitmap: for picture row r, slot row
// height - 1 - r holds U, Y0, V, Y1 per pixel pair, each chroma row serving two picture rows.
// False (Slot untouched) for an invalid frame or a slot that cannot take the size.
bool PackSRTVideoFrame(const video_frame_t& Frame, TBitmap& Slot);

// The frame's first one or two channels as 16-bit samples (interleaved for two): round(x * 32767)
// clamped to -32768..32767. Returns the channel count used (1 or 2), 0 when the frame is refused
// (no channels, a negative or oversized sample count, missing channel pointers); Samples then keeps
// its contents. Samples grows to exactly what is needed when smaller, never shrinks.
int ConvertSRTAudioFrame(const audio_frame_t& Frame, std::vector<std::int16_t>& Samples);

// 150 ms in the units of a time base of Num / Den seconds: round(Den / Num * 150 / 1000); 0 when the
// time base is not positive.
std::int64_t SRTAudioPTSGap(std::int32_t TimeBaseNum, std::int32_t TimeBaseDen);
