#pragma once
// A ready engine for tests: a hidden W x H window with the engine's swap chain on it, orthographic
// 2D (one unit a pixel, origin top-left), plus reading back the back buffer and drawing a quad in
// pixel coordinates with whatever shader, textures, states and matrices the engine has bound.

#include "DelDX11.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DX11TestEngine {
 public:
  // Creates the window and engine; Initialize is left to the caller (the engine is configured).
  DX11TestEngine(int W, int H);
  ~DX11TestEngine();

  TDelDX11& Engine() { return *fEngine; }
  TWinControl& Window() { return *fWindow; }
  int Width() const { return fW; }
  int Height() const { return fH; }
  // Every OnLog line so far.
  const std::vector<std::string>& LogLines() const { return fLog; }

  // The back buffer's pixels, row by row, as $AARRGGBB values.
  std::vector<std::uint32_t> ReadBackBuffer();
  // Any texture core (render target, extra window) read back whole.
  static std::vector<std::uint32_t> Read(const TDelDX11TextureCore& Texture);

  // A render target of the display's size bound with its viewport and cleared to Ground; blending
  // and the depth test off. Nil when the target cannot be made or bound.
  std::unique_ptr<TDelDX11RenderTarget> BindTarget(std::uint32_t Ground);

  // A quad from (L, T) to (R, B) in world units with vertex colour Color and UV 0..1, drawn with
  // the engine's current shader and state; Texture goes to slot 0 through SetTex.
  void DrawQuad(float L, float T, float R, float B, std::uint32_t Color, TDelDX11TextureCore* Texture = nullptr);

 private:
  int fW, fH;
  std::unique_ptr<TWinControl> fWindow;
  std::unique_ptr<TDelDX11> fEngine;
  std::vector<std::string> fLog;
};

// Counts of Color among Pixels inside and outside the rectangle [L, R) x [T, B) of a W-wide picture.
struct TPixelCount {
  int Inside = 0, Outside = 0;
};
TPixelCount CountColor(const std::vector<std::uint32_t>& Pixels, int W, int L, int T, int R, int B, std::uint32_t Color);
