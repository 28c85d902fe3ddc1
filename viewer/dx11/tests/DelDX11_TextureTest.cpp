// Textures and render targets on a real device: uploads, read-backs, sharing and copying.
#include "DDSTestFiles.h"
#include "DX11TestDevice.h"
#include "DelDX11_Texture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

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

// A picture that changes every frame: written into the same texture while size and format hold,
// a new texture otherwise, and never into a texture shared with another object.
TEST_F(TextureTest, UpdatesInPlaceWhileTheShapeHolds) {
  constexpr int W = 6, H = 4;
  TDelDX11Texture texture(dx.Context());
  const auto first = Pixels(W, H, 1), second = Pixels(W, H, 2);
  const auto padded = PaddedRows(second, W, H, 32);
  ASSERT_TRUE(texture.UpdateFromDIB32(first.data(), W, H, 0, true));
  ID3D11Texture2D* made = texture.Texture2D();
  std::vector<std::uint32_t> out(std::size_t(W) * H);
  ASSERT_TRUE(texture.UpdateFromDIB32(padded.data(), W, H, 32, true));
  EXPECT_EQ(texture.Texture2D(), made);
  ASSERT_TRUE(texture.Capture(out.data(), out.size() * 4, false));
  EXPECT_EQ(out, second);

  // Another size, or another format: a new texture.
  ASSERT_TRUE(texture.UpdateFromDIB32(first.data(), W, H - 1, 0, true));
  EXPECT_EQ(texture.Height(), unsigned(H - 1));
  ASSERT_TRUE(texture.UpdateFromDIB32(first.data(), W, H - 1, 0, false));
  EXPECT_EQ(texture.TexDesc().Format, DXGI_FORMAT_B8G8R8X8_UNORM);

  // Sharing another texture's picture: the next update makes a texture of its own.
  TDelDX11Texture other(dx.Context());
  ASSERT_TRUE(other.LoadFromDIB32(first.data(), W, H, 0, 0, false, true));
  ASSERT_TRUE(texture.Assign(&other));
  ASSERT_TRUE(texture.UpdateFromDIB32(second.data(), W, H, 0, true));
  EXPECT_NE(texture.Texture2D(), other.Texture2D());
  ASSERT_TRUE(other.Capture(out.data(), out.size() * 4, false));
  EXPECT_EQ(out, first);

  // A copy of another texture of the same shape over the updated picture, and back to updates.
  ASSERT_TRUE(texture.UpdateFromDIB32(second.data(), W, H, 0, true));
  ASSERT_TRUE(texture.Assign(other.Texture2D()));
  ASSERT_TRUE(texture.Capture(out.data(), out.size() * 4, false));
  EXPECT_EQ(out, first);
  ASSERT_TRUE(texture.UpdateFromDIB32(second.data(), W, H, 0, true));
  ASSERT_TRUE(texture.Capture(out.data(), out.size() * 4, false));
  EXPECT_EQ(out, second);
  TDelDX11Texture copy(dx.Context());  // a copy of the updated texture
  ASSERT_TRUE(copy.Assign(texture.Texture2D()));
  ASSERT_TRUE(copy.Capture(out.data(), out.size() * 4, false));
  EXPECT_EQ(out, second);

  EXPECT_FALSE(texture.UpdateFromDIB32(nullptr, W, H, 0, true));
  EXPECT_FALSE(texture.UpdateFromDIB32(first.data(), W, H, 8, true));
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

// One mip level of one face read back through a staging copy of that subresource.
std::vector<std::uint32_t> ReadLevel(DX11TestDevice& dx, const TDelDX11TextureCore& texture, int Face, int Mip) {
  D3D11_TEXTURE2D_DESC desc = texture.TexDesc();
  const UINT w = std::max(1u, desc.Width >> Mip), h = std::max(1u, desc.Height >> Mip);
  const UINT subresource = D3D11CalcSubresource(UINT(Mip), UINT(Face), desc.MipLevels);
  desc.Width = w;
  desc.Height = h;
  desc.MipLevels = desc.ArraySize = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.MiscFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;
  std::vector<std::uint32_t> texels;
  if (FAILED(dx.Device()->CreateTexture2D(&desc, nullptr, &staging)))
    return texels;
  dx.Context()->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, texture.Texture2D(), subresource, nullptr);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(dx.Context()->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)))
    return texels;
  texels.resize(std::size_t(w) * h);
  for (UINT y = 0; y < h; ++y)
    std::memcpy(&texels[std::size_t(y) * w], static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch, w * 4);
  dx.Context()->Unmap(staging.Get(), 0);
  return texels;
}

dds_test::Bytes ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return dds_test::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST_F(TextureTest, DdsFromImageMagickLoadsWithItsTexelsAndACompleteChain) {
  for (const char* name : {"dxt1-mips.dds", "dxt5-mips.dds"}) {
    SCOPED_TRACE(name);
    const auto file = ReadFile(std::string("dx11-fixtures/") + name);
    const auto reference = ReadFile(std::string("dx11-fixtures/") + name + ".bgra");
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(reference.size(), 32u * 16 * 4);
    TDelDX11Texture texture(dx.Context());
    ASSERT_TRUE(texture.LoadFromDDS(file.data(), int(file.size()), false));
    EXPECT_EQ(texture.Width(), 32u);
    EXPECT_EQ(texture.Height(), 16u);
    EXPECT_EQ(texture.TexDesc().Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(texture.TexDesc().MipLevels, 6u);  // DXT1 holds all six, DXT5 three and three are made
    EXPECT_EQ(texture.RscViewDesc().Texture2D.MipLevels, 6u);
    std::vector<std::uint8_t> top(reference.size());
    ASSERT_TRUE(texture.Capture(top.data(), top.size(), false));  // the top level of a mipped texture
    // ImageMagick rounds the interpolated block colours its own way: one step apart at most.
    int worst = 0;
    for (std::size_t i = 0; i < top.size(); ++i)
      worst = std::max(worst, std::abs(int(top[i]) - int(reference[i])));
    EXPECT_LE(worst, 1);
    EXPECT_EQ(ReadLevel(dx, texture, 0, 5).size(), 1u);
  }
}

TEST_F(TextureTest, DdsLevelsAndFacesGoToTheirSubresources) {
  const auto file = dds_test::MakeDDS(dds_test::kDXT5, 8, 4, 4, 1, dds_test::SolidDXT1Levels);
  TDelDX11Texture texture(dx.Context());
  ASSERT_TRUE(texture.LoadFromDDS(file.data(), int(file.size()), false));
  ASSERT_EQ(texture.TexDesc().MipLevels, 4u);
  for (int mip = 0; mip < 4; ++mip) {
    const auto texels = ReadLevel(dx, texture, 0, mip);
    ASSERT_EQ(texels.size(), std::size_t(std::max(1, 8 >> mip) * std::max(1, 4 >> mip)));
    EXPECT_EQ(texels, std::vector<std::uint32_t>(texels.size(), dds_test::SolidColour(mip))) << "level " << mip;
  }

  const auto cube = dds_test::MakeDDS(dds_test::kDXT1, 4, 4, 1, 6, dds_test::SolidDXT1Levels);
  ASSERT_TRUE(texture.LoadFromDDS(cube.data(), int(cube.size()), true));
  EXPECT_EQ(texture.TexDesc().ArraySize, 6u);
  EXPECT_EQ(texture.TexDesc().MipLevels, 3u);
  EXPECT_EQ(texture.RscViewDesc().ViewDimension, D3D11_SRV_DIMENSION_TEXTURECUBE);
  EXPECT_EQ(ReadLevel(dx, texture, 5, 0)[0], dds_test::SolidColour(0));
  EXPECT_EQ(ReadLevel(dx, texture, 5, 2)[0], dds_test::SolidColour(0));  // made by halving

  EXPECT_FALSE(texture.LoadFromDDS(file.data(), int(file.size()), true));  // not a cube map
  EXPECT_TRUE(texture.IsEmpty());
  EXPECT_FALSE(texture.LoadFromDDS(file.data(), 127, false));
  EXPECT_FALSE(texture.LoadFromDDS(nullptr, 1000, false));
}

TEST_F(TextureTest, BitmapsUploadAndCaptureEitherWayUp) {
  TBitmap bitmap;
  ASSERT_TRUE(bitmap.SetSize(3, 2));
  const auto pixels = Pixels(3, 2, 11);
  for (int y = 0; y < 2; ++y)
    std::memcpy(bitmap.ScanLine(y), &pixels[std::size_t(y) * 3], 12);

  TDelDX11Texture texture(dx.Context());
  ASSERT_TRUE(texture.LoadFromBitmap(&bitmap, 0, true));  // upright
  std::vector<std::uint32_t> out(6);
  ASSERT_TRUE(texture.Capture(out.data(), 24, false));
  EXPECT_EQ(out, pixels);
  ASSERT_TRUE(texture.LoadFromBitmap(&bitmap, 0, false));  // the bitmap's bottom row first
  ASSERT_TRUE(texture.Capture(out.data(), 24, false));
  EXPECT_EQ(out[0], pixels[3]);

  TBitmap captured;
  ASSERT_TRUE(texture.Capture(&captured, true));
  ASSERT_EQ(captured.Width(), 3);
  EXPECT_EQ(std::memcmp(captured.ScanLine(0), &pixels[3], 12), 0);  // upright: as the texture
  ASSERT_TRUE(texture.Capture(&captured, TRect{1, 0, 3, 2}, false));
  EXPECT_EQ(captured.Width(), 2);
  EXPECT_EQ(std::memcmp(captured.ScanLine(0), &pixels[1], 8), 0);  // rows run up the bitmap

  TBitmap rgb;
  ASSERT_TRUE(rgb.SetPixelFormat(TPixelFormat::pf24bit));
  ASSERT_TRUE(rgb.SetSize(2, 1));
  rgb.ScanLine(0)[3] = 0x55;  // blue of the second pixel
  ASSERT_TRUE(texture.LoadFromBitmap(&rgb, 0, true));
  ASSERT_TRUE(texture.Capture(out.data(), 8, false));
  EXPECT_EQ(out[1] & 0xFFFFFF, 0x55u);
  TBitmap empty;
  EXPECT_FALSE(texture.LoadFromBitmap(&empty, 0, true));
  EXPECT_FALSE(texture.LoadFromBitmap(nullptr, 0, true));
  EXPECT_FALSE(texture.Capture(static_cast<TBitmap*>(nullptr), false));
}

// The loaders make the mip levels asked for, each the 2 x 2 average of the one above; 0 and 1 make
// the picture alone, and no more levels than down to 1 x 1.
TEST_F(TextureTest, PicturesGetTheMipLevelsAskedFor) {
  // 4 x 2: the left half's texels 0x10 and 0x30 in every channel, the right half's 0x50 and 0x70.
  const std::vector<std::uint32_t> pixels{0x10101010, 0x30303030, 0x50505050, 0x70707070,
                                          0x30303030, 0x10101010, 0x70707070, 0x50505050};
  struct Case {
    std::uint8_t MipLv;
    UINT Levels;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{9, 3}}) {
    SCOPED_TRACE(::testing::Message() << "MipLv " << int(c.MipLv));
    TDelDX11Texture texture(dx.Context());
    ASSERT_TRUE(texture.LoadFromDIB32(pixels.data(), 4, 2, c.MipLv, 0, true, true));
    EXPECT_EQ(texture.TexDesc().MipLevels, c.Levels);
    EXPECT_EQ(texture.RscViewDesc().Texture2D.MipLevels, c.Levels);
    // Uploaded bottom row first, as asked.
    EXPECT_EQ(ReadLevel(dx, texture, 0, 0), (std::vector<std::uint32_t>{0x30303030, 0x10101010, 0x70707070, 0x50505050,
                                                                       0x10101010, 0x30303030, 0x50505050, 0x70707070}));
    if (c.Levels >= 2) {
      EXPECT_EQ(ReadLevel(dx, texture, 0, 1), (std::vector<std::uint32_t>{0x20202020, 0x60606060}));
    }
    if (c.Levels >= 3) {
      EXPECT_EQ(ReadLevel(dx, texture, 0, 2), (std::vector<std::uint32_t>{0x40404040}));
    }
  }
  // A bitmap's upload goes the same way.
  TBitmap bitmap;
  ASSERT_TRUE(bitmap.SetSize(4, 2));
  for (int y = 0; y < 2; ++y)
    std::memcpy(bitmap.ScanLine(y), &pixels[std::size_t(y) * 4], 16);
  TDelDX11Texture texture(dx.Context());
  ASSERT_TRUE(texture.LoadFromBitmap(&bitmap, 2, true));
  EXPECT_EQ(ReadLevel(dx, texture, 0, 1), (std::vector<std::uint32_t>{0x20202020, 0x60606060}));
}

class ImageTextureTest : public TextureTest {};

TEST_F(ImageTextureTest, FilesRoundTripThroughCaptureAndLoad) {
  auto pixels = Pixels(5, 3, 21);
  for (auto& p : pixels)
    p |= 0xFF000000u;  // opaque: every file kind keeps the colours exactly
  TDelDX11Texture texture(dx.Context());
  ASSERT_TRUE(texture.LoadFromDIB32(pixels.data(), 5, 3, 0, 0, false, true));
  for (const char16_t* name : {u"dx11-capture.png", u"dx11-capture.bmp", u"dx11-capture.tga"}) {
    SCOPED_TRACE(std::filesystem::path(name).string());
    ASSERT_TRUE(texture.Capture(std::u16string(name), false));
    TDelDX11Texture loaded(dx.Context());
    ASSERT_TRUE(loaded.LoadFromFile(name, 0, false, false));
    EXPECT_EQ(loaded.FileName(), name);
    std::vector<std::uint32_t> out(15);
    ASSERT_TRUE(loaded.Capture(out.data(), 60, false));
    EXPECT_EQ(out, pixels);
    std::filesystem::remove(name);
  }
  TDelDX11Texture missing(dx.Context());
  EXPECT_FALSE(missing.LoadFromFile(u"no-such-image.png", 0, false, false));
  EXPECT_FALSE(missing.LoadFromFile(u"", 0, false, false));
  EXPECT_TRUE(missing.FileName().empty());
}

TEST_F(ImageTextureTest, ImagesStreamsAndResources) {
  const auto pixels = Pixels(4, 2, 9);
  TDelDX11Texture texture(dx.Context());
  ASSERT_TRUE(texture.LoadFromDIB32(pixels.data(), 4, 2, 0, 0, false, true));

  // Into an image: an area, turned over.
  TVelImage image(true);
  ASSERT_TRUE(texture.Capture(&image, TRect{1, 0, 3, 2}, true));
  ASSERT_EQ(image.Width(), 2);
  std::uint32_t texel;
  std::memcpy(&texel, image.GetScanLine(0), 4);
  EXPECT_EQ(texel, pixels[5]);
  ASSERT_TRUE(texture.Capture(&image, false));
  TDelDX11Texture fromImage(dx.Context());
  ASSERT_TRUE(fromImage.LoadFromVelImg(&image, 0, false, false));
  std::vector<std::uint32_t> out(8);
  ASSERT_TRUE(fromImage.Capture(out.data(), 32, false));
  EXPECT_EQ(out, pixels);

  // A stream of exactly the bytes left loads; one byte more is refused before anything is read.
  const auto dds = ReadFile("dx11-fixtures/dxt1-mips.dds");
  TMemoryStream stream(dds);
  EXPECT_FALSE(fromImage.LoadFromStream(&stream, int(dds.size()) + 1, 0, false, false));
  EXPECT_EQ(stream.Position(), 0);
  ASSERT_TRUE(fromImage.LoadFromStream(&stream, int(dds.size()), 0, false, false));
  EXPECT_EQ(fromImage.TexDesc().MipLevels, 6u);  // a DDS image goes up as such
  EXPECT_FALSE(fromImage.LoadFromStream(nullptr, 10, 0, false, false));

  TDelDX11Texture resource(dx.Context());
  ASSERT_TRUE(resource.LoadFromResource(u"TestImageDDS", 0, false, false));
  EXPECT_EQ(resource.Width(), 32u);
  EXPECT_FALSE(resource.LoadFromResource(u"NoSuchImage", 0, false, false));
  EXPECT_FALSE(resource.IsEmpty());  // a refused load keeps the texture

  TVelImage empty(true);
  EXPECT_FALSE(resource.LoadFromVelImg(&empty, 0, false, false));
  EXPECT_FALSE(resource.LoadFromVelImg(nullptr, 0, false, false));
}

}  // namespace
