#pragma once
// The program's side of the capture library "WGC.dll", which captures a monitor through Windows
// Graphics Capture on a Direct3D 11 device and hands each new frame to a callback as a texture.
// The library is loaded once, by name, when the program starts; without it (or without an entry)
// every routine answers False and calls nothing.
//
// The library's callback is a plain function without a context, so there are 16 capture slots,
// each with a fixed plain-function trampoline that forwards to the handler registered for it.
// Frames arrive on the library's thread. A handler runs under its slot's lock, and stopping a slot
// clears its handler under that lock: once WgcStopCapture returns no frame reaches the handler,
// even one the library delivers late. A handler must therefore never wait for something the
// stopping thread holds (it may try the engine's lock, not wait for it).

#include <d3d11.h>

#include <cstdint>
#include <functional>

// Receives a reference to the arrived frame's texture (nil when the library gives none).
using TWgcFrameArrived = std::function<void(ID3D11Texture2D** Frame)>;

constexpr int kWgcSlots = 16;

// Initialises slot Index (0..15) of the library on Device, registers Handler and starts capturing.
// False for a slot outside 0..15, without the library, or when one of the three calls fails.
bool WgcStartCapture(int Index, ID3D11Device* Device, TWgcFrameArrived Handler);
// Stops and finalises slot Index and clears its handler; the library's Finalize result.
bool WgcStopCapture(unsigned Index);
bool IsWgcLoaded();

// The library's cursor switch (slot, -1 draws the cursor into the frames, 0 leaves it out):
// non-zero for success. Nil when the library or the entry is missing.
using TWgcSetCursorCapture = std::int32_t (*)(std::int32_t Slot, std::int32_t Flag);
extern TWgcSetCursorCapture SetCursorCapture;
