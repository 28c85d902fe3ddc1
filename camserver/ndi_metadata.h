#pragma once
// NDI PTZ metadata: the XML element that a receiver sends to the camera ("ntk_ptz_..."), read into
// one queue entry.
#include "ptz_command.h"

#include <cstddef>

// Longer texts are not parsed (a PTZ element is a few dozen bytes; this bounds the parser's depth).
constexpr size_t ndi_metadata_limit = 16384;

struct ndi_ptz_message {
    ptz_command entry;         // code 0 when the text asks for nothing this head does
    bool recalibrate = false;  // "ntk_ptz_zoom" with zoom -1: restart the zoom servo
};

// Reads the first element of `length` bytes of text (no terminator needed). Malformed XML, an
// unknown element, a missing or unknown mode, an index outside 0..99 and a number that is not
// finite all give code 0.
ndi_ptz_message parse_ndi_ptz(const char* text, size_t length);
