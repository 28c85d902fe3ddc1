#pragma once
// The settings record of an input source: the kind (Int32) followed by the few values that set
// that kind up again, little-endian, with no head, version or length of its own:
//   stNDI                       source name, then address: Int32 byte count + ANSI code-page bytes
//   stImage, stVideo,
//   stSequenceImages            file name: Int32 UTF-16 unit count + UTF-16LE units
//   stColor                     colour 0x00BBGGRR: Int32
//   stDeckLink                  device number: Int32
//   stWebCam                    video, then audio device name: UTF-16 texts as above
//   stScreenCapture, stWGC      monitor index: Int32, then the cursor flag: one byte 0 or 1
//   stText                      the text-object list in its own stream form
//   stSRT                       listening port: Int32
// every other kind writes its ordinal alone.
//
// Reading takes a whole record or nothing: a kind outside the known ones, a negative count, a
// count larger than what the stream still holds, or a record cut short is refused before anything
// is allocated for it, and the stream goes back to where the record began.

#include "Classes.h"
#include "VelInputSourceType.h"

#include <cstdint>
#include <string>

class TTextObjectList;

// What a record carries, each text as the viewer keeps it: the NDI source's name and address as
// bytes in the ANSI code page (as the NDI source record holds them), the others in UTF-16.
struct TSourceSettings {
  TVelInputSourceType Kind = stNone;
  std::string NDIName, NDIUrl;
  std::u16string MediaFileName;
  std::uint32_t Color = 0;
  std::int32_t DeckLinkDeviceNum = 0;
  std::u16string WebCamVideoDeviceName, WebCamAudioDeviceName;
  std::int32_t ScreenCaptureMonIndex = 0;
  bool MouseCapture = false;
  std::int32_t SRTPortNumber = 0;

  bool operator==(const TSourceSettings&) const = default;
};

// Writes the record of Settings.Kind; a text record writes Text (required for stText). False when
// a write failed or a text record has no list.
bool WriteSourceSettings(TStream& S, const TSourceSettings& Settings, TTextObjectList* Text);

// Reads one record into Settings (fields of other kinds keep their defaults) and, for stText, into
// Text (required then; it is cleared first). With LoadDeviceNames False a stVideo or stWebCam
// record gives its kind alone and the stream stays at the first name's count. False, with the
// stream back at the record's start, for a refused record.
bool ReadSourceSettings(TStream& S, bool LoadDeviceNames, TSourceSettings& Settings, TTextObjectList* Text);
