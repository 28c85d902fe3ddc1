#pragma once
// An animated GIF as the image kind plays it. TGIFImage reads the file, measured by its own blocks
// first and then decoded with WIC: its logical screen, its frames with their place, transparent
// colour and disposal. TGIFRenderer paints the frames one after another onto a bitmap the way a
// player composes them: a frame may cover only part of the screen, its transparent colour leaves
// what is below, and its disposal says what the next frame is drawn over (what is there, the
// background, or the picture before).

#include "GIFLayout.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TBitmap;

class TGIFImage {
 public:
  // Every frame lasts this long when the animation runs at the image's speed (the file's own
  // per-frame delays are not used).
  static constexpr int kAnimationSpeed = 100;

  TGIFImage();
  ~TGIFImage();
  TGIFImage(const TGIFImage&) = delete;
  TGIFImage& operator=(const TGIFImage&) = delete;

  // Reads the file and, from its own blocks, each frame's place and size; no pixel is decoded. False
  // when the file cannot be read, is not a GIF, or stops short or goes wrong before its trailer:
  // the frames before that stay.
  bool ReadLayout(const std::u16string& FileName);
  const TGIFLayout& Layout() const;
  // The frames' pixels at 32 bits when they are drawn into a W x H picture: a frame counts at the
  // larger of that picture and its own size, at which the decoder holds it.
  std::uint64_t FrameBytes(int W, int H) const;
  // Hands the frames of the layout (and nothing after them) to WIC, which reads all their pixels.
  // False when WIC cannot open them as a GIF or a frame's description cannot be read; the frames
  // read before that stay.
  bool Decode();
  // The logical screen.
  int Width() const;
  int Height() const;
  // The frames decoded.
  int FrameCount() const;
  // Frame Index covers no pixel.
  bool FrameEmpty(int Index) const;
  // Milliseconds per frame (kAnimationSpeed).
  int AnimationSpeed() const { return kAnimationSpeed; }
  // Some frame has a transparent colour.
  bool IsTransparent() const;
  bool Transparent() const { return IsTransparent(); }
  // The logical screen's background colour (0x00RRGGBB from the global colour table), 0 without one.
  std::uint32_t BackgroundColor() const;

 private:
  friend class TGIFRenderer;
  struct TData;
  std::unique_ptr<TData> fData;
};

class TGIFRenderer {
 public:
  explicit TGIFRenderer(const TGIFImage& Image);
  ~TGIFRenderer();
  TGIFRenderer(const TGIFRenderer&) = delete;
  TGIFRenderer& operator=(const TGIFRenderer&) = delete;

  // With Transparent a disposed area becomes BackgroundColor as given (its alpha byte too, so a
  // caller marks it as not drawn); without it, BackgroundColor made opaque.
  bool Transparent = false;
  std::uint32_t BackgroundColor = 0;  // 0xAARRGGBB
  bool Animate = false;

  int CurrentFrame() const { return fCurrent; }
  // Paints the current frame onto Target (24 or 32 bits a pixel) at its place on the logical
  // screen, clipped to Target, after the previous frame's disposal: every pixel the frame paints
  // takes its colour with alpha 0, as GDI leaves a 32-bit bitmap it drew into; pixels it leaves
  // transparent keep what was there. False, Target unchanged, when the frame's pixels cannot be read.
  bool Draw(TBitmap& Target);
  // The next frame becomes the current one (after the last, the first).
  void NextFrame();

 private:
  struct TArea {
    int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  };
  // The previous frame's disposal, applied before the current frame is drawn.
  void Dispose(TBitmap& Target);

  const TGIFImage& fImage;
  int fCurrent = 0;
  int fDrawn = -1;  // the frame drawn last, whose disposal is due
  TArea fDrawnArea;
  std::vector<std::uint8_t> fSaved;  // Target's rows under fDrawnArea before a "previous" frame
};
