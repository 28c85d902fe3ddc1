#pragma once
// Text drawn on the engine's test device: a W x H display drawing into a render target of its size,
// cleared to transparent black, blending and the depth test off (so a pixel reads back as texel x
// vertex colour), plus reading the target and finding where ink landed.
#ifdef _WIN32
#include "DX11TestEngine.h"
#include "TextEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

class TextDrawTest {
protected:
  void StartEngine(int W, int H) {
    fW = W;
    fH = H;
    fEngine = std::make_unique<DX11TestEngine>(W, H);
    ASSERT_TRUE(Engine().Initialize()) << "no Direct3D 11 engine";
    Target = fEngine->BindTarget(0);
    ASSERT_NE(Target, nullptr);
  }
  void StopEngine() {
    Target.reset();
    fEngine.reset();
    SetTextClock(nullptr);
  }
  void ClearTarget(std::uint32_t Colour = 0) { Target->Clear(Colour); }

  TDelDX11& Engine() { return fEngine->Engine(); }
  std::vector<std::uint32_t> Read() { return DX11TestEngine::Read(*Target); }
  std::uint32_t At(const std::vector<std::uint32_t>& P, int X, int Y) const { return P[size_t(Y) * size_t(fW) + size_t(X)]; }

  // The smallest rectangle holding every pixel with some alpha (glyphs are white where they have
  // no coverage); empty (0,0,0,0) for none.
  TRect InkBox(const std::vector<std::uint32_t>& P) const {
    TRect R{fW, fH, 0, 0};
    for (int Y = 0; Y < fH; ++Y)
      for (int X = 0; X < fW; ++X)
        if (At(P, X, Y) >> 24) R = TRect{std::min(R.Left, X), std::min(R.Top, Y), std::max(R.Right, X + 1), std::max(R.Bottom, Y + 1)};
    return R.Right > R.Left ? R : TRect{0, 0, 0, 0};
  }

  std::unique_ptr<TDelDX11RenderTarget> Target;
  int fW = 0, fH = 0;

private:
  std::unique_ptr<DX11TestEngine> fEngine;
};
#endif
