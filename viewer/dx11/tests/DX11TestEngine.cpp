/*
 * Builds a hidden W x H window and an engine set up for orthographic 2D, keeps the engine's log
 * lines, and reads textures or the back buffer back as row-by-row 32-bit pixels. The constructor
 * calls Loaded but not Initialize, so callers initialise the engine before reading back or
 * drawing. BindTarget gives a cleared render target with blending and depth off, and DrawQuad
 * draws a world-space quad through DrawStrip with the engine's bound shader. CountColor splits the
 * matches of one colour by whether they fall in a rectangle.
 */
#include "DX11TestEngine.h"

#include "DX11TestDevice.h"

#include <cstring>

DX11TestEngine::DX11TestEngine(int W, int H) : fW(W), fH(H) {
  fWindow = std::make_unique<TWinControl>(nullptr, W, H);
  fEngine = std::make_unique<TDelDX11>(fWindow.get());
  fEngine->SetDisplayWidth(W);
  fEngine->SetDisplayHeight(H);
  fEngine->SetOrthoProj(true);
  // The handler captures this, so the engine must not outlive this object.
  fEngine->OnLog = [this](const std::string& Text) { fLog.push_back(Text); };
  fEngine->Loaded();
}

DX11TestEngine::~DX11TestEngine() {
  // The engine goes before the window it was made on.
  fEngine.reset();
  fWindow.reset();
}

std::vector<std::uint32_t> DX11TestEngine::Read(const TDelDX11TextureCore& Texture) {
  std::vector<std::uint32_t> pixels(std::size_t(Texture.Width()) * Texture.Height());
  // The size passed is in bytes, four per pixel; a failed capture gives an empty vector that
  // callers can test.
  if (!Texture.Capture(pixels.data(), pixels.size() * 4, false))
    pixels.clear();
  return pixels;
}

std::vector<std::uint32_t> DX11TestEngine::ReadBackBuffer() {
  ID3D11Texture2D* back = fEngine->BackBuffer();
  if (!back)
    return {};
  // A copy of the back buffer's description, made into a CPU-readable staging texture of the same
  // size and format, because the back buffer itself cannot be mapped for reading.
  D3D11_TEXTURE2D_DESC desc{};
  back->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;
  if (FAILED(fEngine->Device()->CreateTexture2D(&desc, nullptr, &staging)))
    return {};
  ID3D11DeviceContext* context = fEngine->DeviceContext();
  context->CopyResource(staging.Get(), back);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)))
    return {};
  // Rows are copied one at a time because RowPitch can be larger than Width*4 bytes: a 64-wide row
  // holds 256 bytes of pixels, but the mapped row may be padded.
  std::vector<std::uint32_t> pixels(std::size_t(desc.Width) * desc.Height);
  for (UINT y = 0; y < desc.Height; ++y)
    std::memcpy(&pixels[y * desc.Width], static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch,
                desc.Width * 4);
  context->Unmap(staging.Get(), 0);
  return pixels;
}

std::unique_ptr<TDelDX11RenderTarget> DX11TestEngine::BindTarget(std::uint32_t Ground) {
  auto target = std::make_unique<TDelDX11RenderTarget>(fEngine->DeviceContext(), fW, fH, false, false);
  // Null when the target is empty or cannot be bound, so callers test the result before they draw.
  if (target->IsEmpty() || !fEngine->SetRenderTarget(target.get(), nullptr, true, false))
    return nullptr;
  target->Clear(Ground);
  fEngine->SetBlendEnabled(0, FALSE);
  fEngine->SetDepthStencilEnabled(false);
  return target;
}

void DX11TestEngine::DrawQuad(float L, float T, float R, float B, std::uint32_t Color, TDelDX11TextureCore* Texture) {
  // Uses the same strip order as DrawFullQuad, but in world units; (10,12)-(20,18) covers 10 x 6 =
  // 60 pixels.
  const TestVertex quad[] = {{L, T, 0, 0, 0, Color}, {R, T, 0, 1, 0, Color}, {L, B, 0, 0, 1, Color}, {R, B, 0, 1, 1, Color}};
  fEngine->SetTex(0, Texture);
  DrawStrip(fEngine->Device(), fEngine->DeviceContext(), quad, 4);
}

TPixelCount CountColor(const std::vector<std::uint32_t>& Pixels, int W, int L, int T, int R, int B, std::uint32_t Color) {
  TPixelCount count;
  for (std::size_t i = 0; i < Pixels.size(); ++i) {
    if (Pixels[i] != Color)
      continue;
    // Index i maps to x = i % W and y = i / W, so with W = 64, i = 130 is (2, 2); the right and
    // bottom edges are exclusive.
    const int x = int(i % std::size_t(W)), y = int(i / std::size_t(W));
    (x >= L && x < R && y >= T && y < B ? count.Inside : count.Outside)++;
  }
  return count;
}
