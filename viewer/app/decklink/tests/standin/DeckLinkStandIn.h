#pragma once
// Test-only controls of the stand-in DeckLink driver (decklink-standin.dll): an in-process COM server
// of the device iterator and the video-conversion classes, installed in the calling process. The
// viewer never calls these; the tests script the driver with them. Plain C across the boundary.

#include <stdint.h>

#ifdef DLSI_BUILDING
#define DLSI_API extern "C" __declspec(dllexport)
#else
#define DLSI_API extern "C" __declspec(dllimport)
#endif

// One display mode the devices offer, with the pixel formats they support in it (0-terminated).
struct DLSI_Mode {
  uint32_t Code;
  int32_t Width, Height;
  int64_t Duration, TimeScale;  // GetFrameRate; Duration 0 makes it fail
  uint32_t FieldDominance;
  const char* Name;  // nullptr: GetName fails
  uint32_t Formats[6];
};

// One input frame as the driver hands it over; Bytes holds RowBytes x Height bytes.
struct DLSI_Frame {
  int32_t Width, Height, RowBytes;
  uint32_t PixelFormat;
  uint32_t Flags;
  const void* Bytes;
};

// Registers the class objects (DLSI_Install) and withdraws them; Install also resets the script:
// DeviceCount devices, each offering HD1080p6000 / HD1080i6000 in 2vuy and BGRA and HD720p5994 in
// 2vuy, configured for SDI, detecting input formats when Detects is not 0.
DLSI_API int DLSI_Install(int DeviceCount, int Detects);
DLSI_API void DLSI_Uninstall(void);
// Replaces the modes every device offers.
DLSI_API void DLSI_SetModes(const struct DLSI_Mode* Modes, int Count);
// The configured input connections (1 SDI, 2 HDMI) read through the configuration interface.
DLSI_API void DLSI_SetInputConnections(int64_t Connections);
// The named driver method answers E_FAIL from now on (e.g. "StartStreams", "ConvertFrame",
// "SetCallback", "CreateVideoFrame", "CoCreateConversion"); an empty name clears every failure.
DLSI_API void DLSI_Fail(const char* Method);
// Delivers a frame and/or an audio packet (interleaved 16-bit stereo) to the input callback from the
// driver's own thread and waits until the callback returned. 0 when the streams are not running.
DLSI_API int DLSI_DeliverInput(const struct DLSI_Frame* Video, const int16_t* Audio, int32_t AudioFrames);
// Reports a format change to the input callback from the driver's thread (waits for it).
DLSI_API int DLSI_ChangeFormat(uint32_t Events, uint32_t ModeCode, uint32_t DetectedFlags);
// Completes the oldest scheduled output frame with the given result (waits for the callback).
// 0 when nothing is scheduled.
DLSI_API int DLSI_CompleteNext(int32_t Result);
// 1 while the input streams run (enabled, started, not paused or stopped).
DLSI_API int DLSI_StreamsRunning(void);
// The driver calls made since the last clear, one a line ("EnableVideoInput Hp60 2vuy 1"); copies at
// most Size - 1 bytes and a 0; returns the full length.
DLSI_API int DLSI_CallLog(char* Buffer, int32_t Size);
DLSI_API void DLSI_ClearCallLog(void);
