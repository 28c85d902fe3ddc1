#pragma once
// The picture that the simulated camera sees: a world of coloured bands, a checker and a grid every
// ten degrees around the head, seen through the lens at the head's pan, tilt and zoom, with a box
// that moves from frame to frame and the frame counter in digits. Everything a picture shows comes
// from its `view`, which is also written across its top as a tag of black and white cells, so a test
// can read the view back from a decoded picture and draw the picture it should have got.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace camhead::sim {

struct view {
    uint32_t counter = 0;   // frames (fields) of the signal since the camera's clock started
    int32_t pan_mdeg = 0;   // where the camera points, in thousandths of a degree
    int32_t tilt_mdeg = 0;
    uint16_t zoom = 0;      // 0 wide (60 degrees across) .. 65535 tele (6 degrees across)
    uint8_t field = 2;      // 2 progressive; 0 or 1: one field (alternate lines) of a frame twice as high
    bool operator==(const view&) const = default;
};

// How a captured picture lies in memory: UYVY (Cb Y0 Cr Y1 per pixel pair), or the capture layout of
// 4:2:0 (per row, 16 Y bytes then 8 chroma bytes for each 16 pixels; Cb on even rows, Cr on odd).
enum class picture_layout { uyvy, yuv420 };

// Bytes of one row of `width` pixels in the layout.
size_t row_bytes(picture_layout layout, int width);

// Draws the picture of `v`, width x height pixels (width even; a multiple of 16 for 4:2:0), rows
// `stride` bytes apart. The same view drawn smaller is the same picture scaled down.
void render_picture(const view& v, picture_layout layout, int width, int height, uint8_t* out, ptrdiff_t stride);

// The view written in a UYVY picture's tag; nothing when the tag does not read back consistently.
std::optional<view> read_view(const uint8_t* uyvy, ptrdiff_t stride, int width, int height);

} // namespace camhead::sim
