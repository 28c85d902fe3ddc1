// Textures and render targets on a real device: uploads, read-backs, sharing and copying.
#include "DX11TestDevice.h"
#include "DelDX11_Texture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dx) << "no Direct3D 11 device"; }
  DX11TestDevice dx;
};

// Source rows of W pixels, LinePitch bytes apart (0 = packed), the padding filled with junk.
std::vector<std::uint8_t> PaddedRows(const std::vector<std::uint32_t>& pixels, int W, int H, int LinePitch) {
  const std::size_t pitch = LinePitch > 0 ? std::size_t(LinePitch) : std::size_t(W) * 4;
  std::vector<std::uint8_t> rows(pitch * H, 0xEE);
  for (int y = 0; y < H; ++y)
    std::memcpy(&rows[y * pitch], &pixels[std::size_t(y) * W], std::size_t(W) * 4);
  return rows;
}

TEST_F(TextureTest, Dib32RoundTripsThroughCapture) {
  constexpr int W = 5, H = 3;
  const auto pixels = Pixels(W, H, 7);
  struct Case {
    int linePitch;
    bool flipY;
    bool vFlip;
    int dstPitch;  // bytes per destination row, 0 = packed
  };
  const Case cases[] = {
      {0, false, false, 0}, {-4, false, false, 0}, {28, false, false, 0}, {W * 4, true, false, 0},
      {32, true, true, 0},  {0, false, true, 0},   {0, false, false, 24},  {0, true, false, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pitch " << c.linePitch << " flipY " << c.flipY << " vFlip " << c.vFlip
                                      << " dst " << c.dstPitch);
    TDelDX11Texture texture(dx.Context());
    const auto rows = PaddedRows(pixels, W, H, c.linePitch);
    ASSERT_TRUE(texture.LoadFromDIB32(rows.data(), W, H, 1, c.linePitch, c.flipY, true));
    EXPECT_EQ(texture.Width(), 5u);
    EXPECT_EQ(texture.TexDesc().Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    const std::size_t dstPitch = c.dstPitch ? std::size_t(c.dstPitch) : W * 4;
    std::vector<std::uint8_t> out(dstPitch * H, 0x11);
    ASSERT_TRUE(texture.Capture(out.data(), out.size(), c.vFlip));
    for (int y = 0; y < H; ++y) {
      // Each flip reverses the rows once.
      const int src = (c.flipY != c.vFlip) ? H - 1 - y : y;
      EXPECT_EQ(std::memcmp(&out[y * dstPitch], &pixels[std::size_t(src) * W], W * 4), 0) << "row " << y;
    }
  }
}

TEST_F(TextureTest, CaptureOfAnAreaCopiesJustItsTexels) {
  constexpr int W = 4, H = 2;
  const auto pixels = Pixels(W, H, 3);
  TDelDX11Texture texture(dx.Context());
  ASSERT_TRUE(texture.LoadFromDIB32(pixels.data(), W, H, 0, 0, false, true));

  std::uint32_t two[2] = {};
  ASSERT_TRUE(texture.Capture(two, sizeof(two), TRect{1, 1, 3, 2}, false));
  EXPECT_EQ(two[0], pixels[5]);
  EXPECT_EQ(two[1], pixels[6]);

  std::uint32_t block[4] = {};
  ASSERT_TRUE(texture.Capture(block, sizeof(block), TRect{2, 0, 4, 2}, true));
  EXPECT_EQ(block[0], pixels[6]);  // bottom row first
  EXPECT_EQ(block[3], pixels[3]);

  // The whole area given explicitly is a whole read.
  std::vector<std::uint32_t> all(W * H);
  ASSERT_TRUE(texture.Capture(all.data(), all.size() * 4, TRect{0, 0, W, H}, false));
  EXPECT_EQ(all, pixels);

  const TRect refused[] = {{3, 0, 5, 1}, {-1, 0, 1, 1}, {0, 1, 4, 3}, {2, 0, 2, 1}, {2, 1, 1, 2}};
  for (const TRect& area : refused)
    EXPECT_FALSE(texture.Capture(block, sizeof(block), area, false)) << area.Left << "," << area.Top;
  EXPECT_FALSE(texture.Capture(block, 7, TRect{0, 0, 2, 1}, false));  // smaller than the area
  EXPECT_FALSE(texture.Capture(nullptr, 32, false));
}

TEST_F(TextureTest, RefusesSizesThatWouldOverrun) {
  const auto pixels = Pixels(4, 2, 1);
  TDelDX11Texture texture(dx.Context());
  ASSERT_TRUE(texture.LoadFromDIB32(pixels.data(), 4, 2, 0, 0, false, true));
  std::vector<std::uint32_t> out(8);
  EXPECT_FALSE(texture.Capture(out.data(), 31, false));  // one byte short of the texture
  EXPECT_TRUE(texture.Capture(out.data(), 32, false));

  // A pitch shorter than a row is refused and the texture kept.
  EXPECT_FALSE(texture.LoadFromDIB32(pixels.data(), 4, 2, 0, 12, false, true));
  EXPECT_FALSE(texture.IsEmpty());
  struct Bad {
    const void* data;
    int w, h;
  };
  for (const Bad& b : {Bad{nullptr, 4, 2}, Bad{pixels.data(), 0, 2}, Bad{pixels.data(), 4, -1}})
    EXPECT_FALSE(texture.LoadFromDIB32(b.data, b.w, b.h, 0, 0, false, true));
  EXPECT_FALSE(texture.IsEmpty());

  TDelDX11Texture empty(dx.Context());
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.Capture(out.data(), 32, false));
}

TEST_F(TextureTest, WithoutAlphaTheFormatIgnoresIt) {
  const std::uint32_t pixel[1] = {0x12345678u};
  TDelDX11Texture texture(dx.Context());
  ASSERT_TRUE(texture.LoadFromDIB32(pixel, 1, 1, 0, 0, false, false));
  EXPECT_EQ(texture.TexDesc().Format, DXGI_FORMAT_B8G8R8X8_UNORM);
  EXPECT_EQ(texture.RscViewDesc().Format, DXGI_FORMAT_B8G8R8X8_UNORM);

  // 24-bit rows widen to four bytes; rows here are 3 x 3 = 9 bytes read from a pitch of 12.
  const std::uint8_t bgr[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
  ASSERT_TRUE(texture.LoadFromDIB24(bgr, 3, 2, 0, 12, true));
  EXPECT_EQ(texture.TexDesc().Format, DXGI_FORMAT_B8G8R8X8_UNORM);
  std::uint32_t out[6] = {};
  ASSERT_TRUE(texture.Capture(out, sizeof(out), false));
  EXPECT_EQ(out[0] & 0xFFFFFF, 0x0C0B0Au);  // flipped: the second source row is first
  EXPECT_EQ(out[5] & 0xFFFFFF, 0x090807u);
}

TEST_F(TextureTest, ResizeMakesABlankTextureOrRefuses) {
  TDelDX11Texture texture(dx.Context());
  const auto pixels = Pixels(2, 2, 5);
  ASSERT_TRUE(texture.LoadFromDIB32(pixels.data(), 2, 2, 0, 0, false, true));
  EXPECT_FALSE(texture.Resize(TPoint{0, 0}));
  EXPECT_FALSE(texture.IsEmpty());
  EXPECT_FALSE(texture.Resize(TPoint{10, 0}));
  EXPECT_TRUE(texture.IsEmpty());
  ASSERT_TRUE(texture.Resize(TPoint{3, 2}));
  std::vector<std::uint32_t> out(6, 1);
  ASSERT_TRUE(texture.Capture(out.data(), 24, false));
  EXPECT_EQ(out, std::vector<std::uint32_t>(6, 0));
}

TEST_F(TextureTest, RenderTargetClearsAndReadsBack) {
  TDelDX11RenderTarget target(dx.Context(), 3, 2, false, false);
  ASSERT_FALSE(target.IsEmpty());
  EXPECT_EQ(target.Texture(), &target);
  ASSERT_TRUE(target.Clear(0xFF3366CCu));
  std::vector<std::uint32_t> out(6);
  ASSERT_TRUE(target.Capture(out.data(), 24, true));
  EXPECT_EQ(out, std::vector<std::uint32_t>(6, 0xFF3366CCu));

  TDelDX11RenderTarget failed(dx.Context(), 0, 2, false, false);
  EXPECT_TRUE(failed.IsEmpty());
  EXPECT_FALSE(failed.Clear(0xFFFFFFFFu));
  EXPECT_FALSE(failed.Capture(out.data(), 24, false));
}

TEST_F(TextureTest, SharingAndRawCopies) {
  TDelDX11RenderTarget target(dx.Context(), 2, 2, false, false);
  ASSERT_TRUE(target.Clear(0xFF00FF00u));
  target.FrameNumber = 42;

  // Sharing a working render target: the copy counts as loaded and sees the same texture.
  TDelDX11Texture shared(dx.Context());
  ASSERT_TRUE(shared.Assign(&target));
  EXPECT_FALSE(shared.IsEmpty());
  EXPECT_EQ(shared.Texture2D(), target.Texture2D());
  EXPECT_EQ(shared.FrameNumber, 42u);
  EXPECT_FALSE(shared.Assign(static_cast<const TDelDX11Texture*>(nullptr)));

  // A raw copy: the texture is made once for an unchanged description, then only copied into.
  TDelDX11Texture copy(dx.Context());
  ASSERT_TRUE(copy.Assign(target.Texture2D()));
  ID3D11Texture2D* first = copy.Texture2D();
  ASSERT_TRUE(target.Clear(0xFFFF0000u));
  ASSERT_TRUE(copy.Assign(target.Texture2D()));
  EXPECT_EQ(copy.Texture2D(), first);
  EXPECT_NE(copy.Texture2D(), target.Texture2D());
  std::uint32_t out[4] = {};
  ASSERT_TRUE(copy.Capture(out, sizeof(out), false));
  EXPECT_EQ(out[3], 0xFFFF0000u);

  TDelDX11RenderTarget bigger(dx.Context(), 3, 2, false, false);
  ASSERT_TRUE(copy.Assign(bigger.Texture2D()));
  EXPECT_EQ(copy.Width(), 3u);
  EXPECT_FALSE(copy.Assign(static_cast<ID3D11Texture2D*>(nullptr)));

  D3D11_TEXTURE2D_DESC desc = target.TexDesc();
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  TDelDX11Texture custom(dx.Context());
  ASSERT_TRUE(custom.CreateCustomTexture(desc));
  EXPECT_FALSE(custom.IsEmpty());
  EXPECT_EQ(custom.Size(), (TPoint{2, 2}));
  EXPECT_FLOAT_EQ(bigger.Aspect(), 1.5f);
}

}  // namespace
