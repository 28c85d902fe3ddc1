/*
 * Creates a hardware Direct3D 11 device with BGRA support and a clamped point sampler, binds a
 * render target with a viewport of its size plus that sampler, and draws triangle strips from a
 * new immutable vertex buffer on each call. BindTarget and DrawFullQuad use fContext and fDevice
 * directly, so callers test the object first. Pixels fills a W x H vector from a linear
 * congruential sequence.
 */
#include <cstdio>
#include "DX11TestDevice.h"

DX11TestDevice::DX11TestDevice() {
  D3D_FEATURE_LEVEL level{};
  const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                       nullptr, 0, D3D11_SDK_VERSION, &fDevice, &level, &fContext);
  // When creation fails no sampler is made; callers check the object through operator bool, which
  // reads fContext.
  if (FAILED(hr)) {
    std::fprintf(stderr, "D3D11CreateDevice failed: %08lx\n", static_cast<unsigned long>(hr));
    return;
  }
  D3D11_SAMPLER_DESC sd{};
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sd.MaxLOD = D3D11_FLOAT32_MAX;
  fDevice->CreateSamplerState(&sd, &fSampler);
}

void DX11TestDevice::BindTarget(ID3D11RenderTargetView* Target, int W, int H) {
  ID3D11RenderTargetView* targets[] = {Target};
  fContext->OMSetRenderTargets(1, targets, nullptr);
  const D3D11_VIEWPORT viewport{0, 0, float(W), float(H), 0, 1};
  fContext->RSSetViewports(1, &viewport);
  ID3D11SamplerState* samplers[] = {fSampler.Get()};
  fContext->PSSetSamplers(0, 1, samplers);
}

void DX11TestDevice::DrawFullQuad(std::uint32_t Color) {
  // Corners in strip order top-left, top-right, bottom-left, bottom-right, with UV (0,0) at the
  // top-left so a texture appears upright.
  const TestVertex quad[] = {{-1, 1, 0, 0, 0, Color}, {1, 1, 0, 1, 0, Color}, {-1, -1, 0, 0, 1, Color}, {1, -1, 0, 1, 1, Color}};
  DrawStrip(fDevice.Get(), fContext.Get(), quad, 4);
}

void DrawStrip(ID3D11Device* Device, ID3D11DeviceContext* Context, const TestVertex* Vertices, int Count) {
  D3D11_BUFFER_DESC bd{};
  // Each vertex is 24 bytes, so four vertices make a 96-byte buffer.
  bd.ByteWidth = UINT(sizeof(TestVertex) * Count);
  bd.Usage = D3D11_USAGE_IMMUTABLE;
  bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  // An immutable buffer must get its data at creation; the pitches do not apply to buffers.
  const D3D11_SUBRESOURCE_DATA init{Vertices, 0, 0};
  Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
  if (FAILED(Device->CreateBuffer(&bd, &init, &buffer)))
    return;
  const UINT stride = sizeof(TestVertex), offset = 0;
  ID3D11Buffer* buffers[] = {buffer.Get()};
  Context->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
  Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  Context->Draw(UINT(Count), 0);
}

std::vector<std::uint32_t> Pixels(int W, int H, std::uint32_t Seed) {
  std::vector<std::uint32_t> pixels(std::size_t(W) * H);
  std::uint32_t x = Seed;
  for (auto& p : pixels) {
    // Each pixel is the next value of x*1664525 + 1013904223 modulo 2^32, so Seed 0 gives
    // 1013904223 first; alpha is not forced opaque.
    x = x * 1664525u + 1013904223u;
    p = x;
  }
  return pixels;
}
