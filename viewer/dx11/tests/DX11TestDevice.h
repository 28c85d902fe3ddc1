#pragma once
// A Direct3D 11 device for the engine's tests (hardware driver: under Wine this is the X server's
// OpenGL), and a full-target quad drawn with whatever shader set is bound.

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <vector>

class DX11TestDevice {
 public:
  DX11TestDevice();
  ID3D11Device* Device() const { return fDevice.Get(); }
  ID3D11DeviceContext* Context() const { return fContext.Get(); }
  explicit operator bool() const { return fContext != nullptr; }

  // Binds the target with a viewport of its size, and a point sampler at slot 0.
  void BindTarget(ID3D11RenderTargetView* Target, int W, int H);
  // Four vertices in the 24-byte layout (position xyz, uv, colour $AARRGGBB) covering clip space,
  // drawn as a strip with the bound shader.
  void DrawFullQuad(std::uint32_t Color);

 private:
  Microsoft::WRL::ComPtr<ID3D11Device> fDevice;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> fContext;
  Microsoft::WRL::ComPtr<ID3D11SamplerState> fSampler;
};

// A vertex in the 24-byte layout of the engine's 2D shaders.
struct TestVertex {
  float x, y, z, u, v;
  std::uint32_t color;
};
static_assert(sizeof(TestVertex) == 24);
// Draws Count vertices as a triangle strip with whatever shader and state are bound.
void DrawStrip(ID3D11Device* Device, ID3D11DeviceContext* Context, const TestVertex* Vertices, int Count);

// Pixels as $AARRGGBB values, Width x Height, row by row.
std::vector<std::uint32_t> Pixels(int W, int H, std::uint32_t Seed);
