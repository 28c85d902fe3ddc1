// The image object: kind detection, loaders against ImageMagick's decode, pixel operations, writers,
// and loading damaged files.
#include "VelImage.h"

#include "Classes.h"
#include "CodecPictures.h"
#include "Graphics.h"

#include "GIFWriter.h"
#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace {

using fixtures::TBytes;

#ifdef _WIN32
constexpr bool PlatformCodecs = true;
#else
constexpr bool PlatformCodecs = false;  // PNG, JPEG and GIF go through the Windows codecs
#endif

bool NeedsPlatform(const std::string& Name) {
  return Name.ends_with(".png") || Name.ends_with(".jpg") || Name.ends_with(".gif");
}

// How far a channel may lie from ImageMagick's decode: DXT end colours and 5-bit values are
// scaled from fewer bits with other roundings than ImageMagick, JPEG decoders differ in their transforms.
int Tolerance(const std::string& Name) {
  if (Name.ends_with(".jpg"))
    return 6;
  if (Name.ends_with(".dds") || Name.starts_with("bmp16"))
    return 1;
  return 0;
}

// Formats whose files carry alpha; the others must load opaque (the image is made with UseAlpha).
bool CarriesAlpha(const std::string& Name) {
  return Name.ends_with(".dds") || Name == "bmp32.bmp" || Name.starts_with("tga32") || Name == "tga24-runs.tga" ||
         Name == "png-rgba.png" || Name == "png-palette-trns.png" || Name == "png-grey-alpha.png" ||
         Name == "gif-trans.gif";
}

// Compares an image with ImageMagick's B, G, R, A bytes: colour within the tolerance where the
// pixel is not fully transparent, alpha exactly (or 255 for formats without alpha).
void ExpectPixels(const TVelImage& Image, const fixtures::TFixture& Fx, const TBytes& Ref) {
  ASSERT_EQ(Image.Width(), Fx.Width);
  ASSERT_EQ(Image.Height(), Fx.Height);
  ASSERT_EQ(Ref.size(), std::size_t(Fx.Width) * Fx.Height * 4);
  const int tol = Tolerance(Fx.Name);
  const bool alpha = CarriesAlpha(Fx.Name);
  int worst = 0;
  for (int y = 0; y < Fx.Height; ++y)
    for (int x = 0; x < Fx.Width; ++x) {
      const std::uint32_t got = Image.GetPixels(x, y);
      const std::uint8_t* want = &Ref[(std::size_t(y) * Fx.Width + x) * 4];
      const int a = int(got >> 24);
      ASSERT_NEAR(a, alpha ? want[3] : 255, Fx.Name.ends_with(".dds") ? 1 : 0) << x << "," << y;
      if (want[3] == 0)
        continue;
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int((got >> (8 * c)) & 255) - int(want[c])));
      ASSERT_LE(worst, tol) << x << "," << y;
    }
}

// The pixels with full alpha (what a format without alpha keeps of them).
TBytes Opaque(TBytes Pixels) {
  for (std::size_t i = 3; i < Pixels.size(); i += 4)
    Pixels[i] = 255;
  return Pixels;
}

TEST(VelImage, FixturesLoadToImageMagickPixels) {
  const auto list = fixtures::List();
  ASSERT_GE(list.size(), 30u);
  for (const auto& fx : list) {
    SCOPED_TRACE(fx.Name);
    const TBytes file = fx.File();
    TVelImage image(true);
    int changes = 0;
    image.OnChanged = [&](TVelImage*) { ++changes; };
    const bool ok = image.Load(file.data(), int(file.size()));
    if (NeedsPlatform(fx.Name) && !PlatformCodecs) {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_TRUE(image.Loaded());
    EXPECT_EQ(changes, fx.Name.ends_with(".jpg") ? 2 : 1);  // JPEG: and the alpha fill
    if (fx.Name.ends_with(".dds")) {
      EXPECT_TRUE(image.IsDDS());
      image.SetIsDDS(false);
      EXPECT_FALSE(image.IsDDS());
    }
    EXPECT_EQ(image.GIFHasTransPixels(), fx.Name == "gif-trans.gif");
    ExpectPixels(image, fx, fx.Reference());
  }
}

TEST(VelImage, FileLoads) {
  auto fx = fixtures::List("tga32-rle.tga").at(0);
  TVelImage image(false);
  EXPECT_FALSE(image.Load(std::filesystem::path(fixtures::Dir() + "no-such-file.tga")));
  ASSERT_TRUE(image.Load(std::filesystem::path(fixtures::Dir() + fx.Name)));
  ExpectPixels(image, fx, fx.Reference());
}

TEST(VelImage, KindDetection) {
  struct TCase { TBytes Data; TVelImageType Kind; } cases[] = {
    {{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, itBMP},
    {{'B', 'M', 0, 0}, itUnknown},
    {TBytes(18, 0), itTGA},
    {TBytes(17, 0), itUnknown},
    {[] { TBytes t(18, 0); t[2] = 10; t[1] = 1; return t; }(), itTGA},
    {[] { TBytes t(18, 0); t[2] = 4; return t; }(), itUnknown},
    {{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0}, itPNG},
    {{0xFF, 0xD8, 0xFF, 0xE0}, itJPG},
    {{'x', 'x', 'x', 'x', 'g', 'I', 'f'}, itGIF},
    {{'G', 'I', 'F', '8', '9', 'a', 0}, itGIF},
    {{'D', 'D', 'S', ' ', 0}, itDDS},
    {{'D', 'D', 'S', ' '}, itUnknown},
  };
  for (auto& c : cases)
    EXPECT_EQ(TVelImage::GetImageType(c.Data.data(), int(c.Data.size())), c.Kind) << int(c.Kind);

  EXPECT_EQ(TVelImage::GetImageTypeByName("a/b.JPG"), itJPG);
  EXPECT_EQ(TVelImage::GetImageTypeByName("b.jpeg"), itJPG);
  EXPECT_EQ(TVelImage::GetImageTypeByName("b.tiff"), itUnknown);
  EXPECT_EQ(TVelImage::GetImageTypeByName("b.Dds"), itDDS);
  EXPECT_TRUE(TVelImage::IsImageFileName("x.jp"));
  EXPECT_TRUE(TVelImage::IsImageFileName("x.GIF"));
  EXPECT_FALSE(TVelImage::IsImageFileName("x"));
  EXPECT_FALSE(TVelImage::IsImageFileName("x.txt"));
  EXPECT_EQ(TVelImage::GetFileExtFilter(true), "*.png;*.jpg;*.jpeg;*.bmp");
  EXPECT_EQ(TVelImage::GetFileExtFilterList(false),
            "PNG files(*.png)|*.png|JPEG files(*.jpg)|*.jpg;*.jpeg|Bitmap files(*.bmp)|*.bmp"
            "|Target files(*.tga)|*.tga|DDS files(*.dds)|*.dds|GIF files(*.gif)|*.gif");
}

TEST(VelImage, FailedLoadsLeaveTheImageEmpty) {
  const TBytes good = fixtures::List("bmp24.bmp").at(0).File();
  TVelImage image(true);
  ASSERT_TRUE(image.Load(good.data(), int(good.size())));
  const std::uint32_t first = image.GetPixels(0, 0);
  int changes = 0;
  image.OnChanged = [&](TVelImage*) { ++changes; };

  // Unknown data, no data, a missing or empty file: False and an empty image, each time.
  const TBytes junk(40, 'z');
  const std::filesystem::path emptyFile = std::filesystem::temp_directory_path() / "vel-image-empty.png";
  { std::ofstream(emptyFile, std::ios::binary); }
  const std::function<bool()> failures[] = {
      [&] { return image.Load(junk.data(), int(junk.size())); },
      [&] { return image.Load(junk.data(), 0); },
      [&] { return image.Load(std::filesystem::path("no-such-picture.png")); },
      [&] { return image.Load(emptyFile); },
  };
  for (const auto& load : failures) {
    ASSERT_TRUE(image.Load(good.data(), int(good.size())));
    const int before = changes;
    EXPECT_FALSE(load());
    EXPECT_FALSE(image.Loaded());
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.PDIB32(), nullptr);
    EXPECT_EQ(changes, before + 1);
  }
  std::filesystem::remove(emptyFile);
  ASSERT_TRUE(image.Load(good.data(), int(good.size())));
  changes = 0;

  // A BMP the loader refuses: 1 bit per pixel, run-length, pixels past the end, a huge size.
  auto variant = [&](std::size_t At, std::uint32_t Value, int Bytes) {
    TBytes b = good;
    for (int i = 0; i < Bytes; ++i)
      b[At + i] = std::uint8_t(Value >> (8 * i));
    return b;
  };
  const TBytes bad[] = {variant(28, 1, 2), variant(30, 1, 4), variant(10, 0x7FFFFFF0, 4), variant(18, 0x7FFFFFFF, 4),
                        variant(22, 0x80000000, 4), TBytes(good.begin(), good.end() - 2)};
  for (auto& b : bad) {
    EXPECT_FALSE(image.Load(b.data(), int(b.size())));
    EXPECT_FALSE(image.Loaded());
    EXPECT_EQ(image.DIB32().GetPixel(0, 0), first);  // the old pixels, untouched
  }
  EXPECT_EQ(changes, 6);
  // The caller's data is never written (a top-down height stays negative).
  const TBytes topDown = fixtures::List("bmp24-topdown").at(0).File();
  TBytes copy = topDown;
  ASSERT_TRUE(image.Load(copy.data(), int(copy.size())));
  EXPECT_EQ(copy, topDown);
}

TEST(VelImage, RotateAndClip) {
  // A 3 x 2 image with distinct pixels: value = 10 * row + column.
  std::vector<std::uint32_t> px = {0, 1, 2, 10, 11, 12};
  TVelImage image(true);
  ASSERT_TRUE(image.Import(px.data(), 3, 2, int(px.size() * 4), false, false));
  EXPECT_FALSE(image.Rotate(0));
  EXPECT_FALSE(image.Rotate(4));
  ASSERT_TRUE(image.Rotate(1));  // a quarter turn clockwise: 2 wide, 3 high
  ASSERT_EQ(image.Width(), 2);
  EXPECT_EQ(image.GetPixels(0, 0), 10u);
  EXPECT_EQ(image.GetPixels(1, 0), 0u);
  EXPECT_EQ(image.GetPixels(0, 2), 12u);
  EXPECT_TRUE(image.AlphaExists());
  ASSERT_TRUE(image.Rotate(3));
  ASSERT_TRUE(image.Rotate(2));
  ASSERT_TRUE(image.Rotate(2));
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(image.GetPixels(i % 3, i / 3), px[i]);

  EXPECT_FALSE(image.Clip({0, 0, 4, 2}));
  EXPECT_FALSE(image.Clip({-1, 0, 2, 2}));
  ASSERT_TRUE(image.Clip({1, 1, 3, 2}));
  EXPECT_EQ(image.Width(), 2);
  EXPECT_EQ(image.Height(), 1);
  EXPECT_EQ(image.GetPixels(1, 0), 12u);
  ASSERT_TRUE(image.Clip({1, 0, 1, 1}));  // zero width
  EXPECT_TRUE(image.Loaded());
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
}

// White whose alpha is the mean of the three colours, rounded down (worked by hand).
TEST(VelImage, RGBToAlphaMakesWhiteWithTheMeanAsAlpha) {
  const struct {
    std::uint32_t In, Out;
  } cases[] = {
      {0xFF000000u, 0x00FFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x12030609u, 0x06FFFFFFu},
      {0xFF010000u, 0x00FFFFFFu}, {0x00020201u, 0x01FFFFFFu}, {0xFF80FF40u, 0x95FFFFFFu},
  };
  std::vector<std::uint32_t> px;
  for (const auto& c : cases) px.push_back(c.In);
  TVelImage image(true);
  ASSERT_TRUE(image.Import(px.data(), int(px.size()), 1, int(px.size() * 4), false, false));
  ASSERT_TRUE(image.RGBToAlpha());
  for (std::size_t i = 0; i < px.size(); ++i)
    EXPECT_EQ(image.GetPixels(int(i), 0), cases[i].Out) << std::hex << cases[i].In;
}

TEST(VelImage, DDSImageOperations) {
  const auto fx = fixtures::List("dxt5-rand").at(0);
  const TBytes file = fx.File();
  TVelImage image(true), copy(true);
  ASSERT_TRUE(image.Load(file.data(), int(file.size())));
  EXPECT_EQ(image.LinePitch(), int(file.size()) / fx.Height);
  EXPECT_FALSE(image.FillAlpha(1));
  ASSERT_TRUE(copy.Assign(&image));  // decoded for the copy, the source stays compressed
  EXPECT_TRUE(image.IsDDS());
  EXPECT_FALSE(copy.IsDDS());
  EXPECT_EQ(copy.GetPixels(5, 7), image.GetPixels(5, 7));
  // The compressed picture is decoded first: the result is that of its decoded copy.
  ASSERT_TRUE(image.RGBToAlpha());
  EXPECT_FALSE(image.IsDDS());
  ASSERT_TRUE(copy.RGBToAlpha());
  for (int y = 0; y < fx.Height; ++y)
    for (int x = 0; x < fx.Width; ++x)
      ASSERT_EQ(image.GetPixels(x, y), copy.GetPixels(x, y)) << x << "," << y;

  // Import: data with a DXT FourCC at byte 84 is held as a DDS file, borrowed.
  TVelImage imported(true);
  ASSERT_TRUE(imported.Import(file.data(), fx.Width, fx.Height, int(file.size()), true, false));
  EXPECT_TRUE(imported.IsDDS());
  EXPECT_EQ(imported.PDIB32(), file.data());
  EXPECT_FALSE(imported.Import(file.data(), 100, 100, 20, false, false));
  EXPECT_TRUE(imported.Loaded());  // whatever the result
}

TEST(VelImage, YCbCrDumps) {
  // Two rows: white and black, then pure red and pure blue; and an odd width.
  std::vector<std::uint32_t> px = {0xFFFFFFFF, 0xFF000000, 0xFFFF0000, 0xFF0000FF};
  TVelImage image(true);
  EXPECT_TRUE(image.EncodeYCbCr(false).empty());  // nothing loaded
  ASSERT_TRUE(image.Import(px.data(), 2, 2, 16, false, false));
  const TBytes y8 = image.EncodeYCbCr(false);
  ASSERT_EQ(y8.size(), 8u);
  // White: Y 235 (limited), black Y 16, chroma of both 128.
  EXPECT_EQ(y8[0], 235);
  EXPECT_EQ(y8[1], 128);
  EXPECT_EQ(y8[2], 16);
  EXPECT_EQ(y8[3], 128);
  // Red Y 0.183*255+16 = 62.7 -> 63; blue Y 31.8 -> 32; Cb (102.2 + 240) / 2 -> 171; Cr (240 + 118) / 2 -> 179.
  EXPECT_EQ((TBytes{y8.begin() + 4, y8.end()}), (TBytes{63, 171, 32, 179}));
  const TBytes y10 = image.EncodeYCbCr(true);
  ASSERT_EQ(y10.size(), 10u);
  // White: Y 940, chroma 512: Cr Y0 Cb Y1 = 512 940 512 64.
  const std::uint64_t v = std::uint64_t(y10[0]) << 32 | std::uint64_t(y10[1]) << 24 | y10[2] << 16 | y10[3] << 8 | y10[4];
  EXPECT_EQ(v >> 30, 512u);
  EXPECT_EQ((v >> 20) & 1023, 940u);
  EXPECT_EQ((v >> 10) & 1023, 512u);
  EXPECT_EQ(v & 1023, 64u);

  std::vector<std::uint32_t> odd(3, 0xFF808080);
  ASSERT_TRUE(image.Import(odd.data(), 3, 1, 12, false, false));
  EXPECT_EQ(image.EncodeYCbCr(false).size(), 6u);
  EXPECT_EQ(image.EncodeYCbCr(true).size(), 7u);
}

// Saves the same picture in every format the platform writes; tests/check-saved.sh then has
// ImageMagick decode the files and compare them with saved-expected.bgra.
TEST(VelImage, SavedFiles) {
  const auto fx = fixtures::List("png-rgba").at(0);  // PNG, so the saved alpha is checked too
  const auto ref = fx.Reference();
  TVelImage image(true);
  ASSERT_TRUE(image.Import(ref.data(), fx.Width, fx.Height, int(ref.size()), false, false));
  const std::string out = "saved/";
  std::filesystem::create_directories(out);
  ASSERT_TRUE(fixtures::WriteFile(out + "expected.bgra", ref));
  EXPECT_FALSE(image.SaveToFile("no-such-folder/x.bmp"));
  ASSERT_TRUE(image.SaveToFile(out + "saved.bmp"));
  ASSERT_TRUE(image.SaveToFile(out + "saved.tga"));
  ASSERT_TRUE(image.SaveToFile(out + "saved.tiff"));  // any other name: a Windows bitmap
  EXPECT_EQ(TVelImage::GetImageType(fixtures::ReadFile(out + "saved.tiff").data(), 20), itBMP);
  EXPECT_EQ(image.SaveToFile(out + "saved.png"), PlatformCodecs);
  EXPECT_EQ(image.SaveToFile(out + "saved.jpg"), PlatformCodecs);
  // Our own loaders read what we wrote.
  for (const char* name : {"saved.bmp", "saved.tga", "saved.png", "saved.jpg"}) {
    if (!std::filesystem::exists(out + name))
      continue;
    SCOPED_TRACE(name);
    TVelImage back(true);
    ASSERT_TRUE(back.Load(std::filesystem::path(out + name)));
    if (std::strstr(name, "jpg") == nullptr) {
      ExpectPixels(back, fx, ref);
      continue;
    }
    // JPEG: opaque, close on average (the colours are subsampled).
    ASSERT_EQ(back.Width(), fx.Width);
    ASSERT_EQ(back.Height(), fx.Height);
    double sum = 0;
    for (int y = 0; y < fx.Height; ++y)
      for (int x = 0; x < fx.Width; ++x)
        for (int c = 0; c < 4; ++c)
          sum += std::abs(int((back.GetPixels(x, y) >> (8 * c)) & 255) - int(Opaque(ref)[(std::size_t(y) * fx.Width + x) * 4 + c]));
    EXPECT_LT(sum / (fx.Width * fx.Height * 3), 6.0);
  }
}

// Mean colour difference over the pixels that are not fully transparent in Ref.
double MeanColourDifference(const TVelImage& Image, const TBytes& Ref) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < Image.Height(); ++y)
    for (int x = 0; x < Image.Width(); ++x) {
      const std::uint8_t* want = &Ref[(std::size_t(y) * Image.Width() + x) * 4];
      for (int c = 0; c < 3; ++c, ++n)
        sum += std::abs(int((Image.GetPixels(x, y) >> (8 * c)) & 255) - int(want[c]));
    }
  return n ? sum / n : 0;
}

TEST(VelImage, AssignToPNGAndJPGHandOverPicturesThatDecodeToTheImage) {
  const auto fx = fixtures::List("png-rgba").at(0);
  const auto ref = fx.Reference();
  TVelImage image(true);
  ASSERT_TRUE(image.Import(ref.data(), fx.Width, fx.Height, int(ref.size()), false, false));
  EXPECT_FALSE(image.AssignToPNG(nullptr));
  EXPECT_FALSE(image.AssignToJPG(nullptr));

  // The PNG holds the pixels top row first and the alpha bytes in its alpha channel.
  TPngImage png;
  ASSERT_TRUE(image.AssignToPNG(&png));
  EXPECT_TRUE(png.Modified);
  ASSERT_EQ(png.Width(), fx.Width);
  ASSERT_EQ(png.Height(), fx.Height);
  ASSERT_TRUE(png.HasAlpha());
  for (int y = 0; y < fx.Height; ++y)
    for (int x = 0; x < fx.Width; ++x) {
      const std::uint8_t* want = &ref[(std::size_t(y) * fx.Width + x) * 4];
      ASSERT_EQ(std::memcmp(png.Bitmap().ScanLine(y) + 4 * x, want, 3), 0) << x << "," << y;
      ASSERT_EQ(png.AlphaScanline(y)[x], want[3]) << x << "," << y;
    }
  TJPEGImage jpg;
  ASSERT_TRUE(image.AssignToJPG(&jpg));
  ASSERT_EQ(jpg.Width(), fx.Width);
  ASSERT_EQ(std::memcmp(jpg.Bitmap().ScanLine(1), png.Bitmap().ScanLine(1), std::size_t(fx.Width) * 4), 0);

  // Written, they decode to the image: PNG exactly, JPEG within its tolerance and opaque.
  TMemoryStream pngFile, jpgFile;
  ASSERT_EQ(png.SaveToStream(pngFile), PlatformCodecs);
  ASSERT_EQ(jpg.SaveToStream(jpgFile), PlatformCodecs);
  if (!PlatformCodecs)
    return;
  TVelImage back(true);
  ASSERT_TRUE(back.Load(pngFile.Memory(), int(pngFile.Size())));
  ExpectPixels(back, fx, ref);
  ASSERT_TRUE(back.Load(jpgFile.Memory(), int(jpgFile.Size())));
  EXPECT_EQ(TVelImage::GetImageType(jpgFile.Memory(), int(jpgFile.Size())), itJPG);
  ASSERT_EQ(back.Width(), fx.Width);
  EXPECT_LT(MeanColourDifference(back, Opaque(ref)), 6.0);
  EXPECT_EQ(back.GetPixels(0, 0) >> 24, 255u);
  // ImageMagick reads them too (checked after the run, with the other saved files).
  std::filesystem::create_directories("saved");
  ASSERT_TRUE(png.SaveToFile("saved/assigned.png"));
  ASSERT_TRUE(jpg.SaveToFile("saved/assigned.jpg"));

  // An image without alpha gives a PNG without an alpha channel, which decodes opaque.
  TVelImage opaque(true);
  ASSERT_TRUE(opaque.SetSizeAndClear(4, 3, false));
  std::memset(opaque.GetScanLine(1), 0x7F, 16);
  TPngImage plain;
  ASSERT_TRUE(opaque.AssignToPNG(&plain));
  EXPECT_FALSE(plain.HasAlpha());
  TMemoryStream plainFile;
  ASSERT_TRUE(plain.SaveToStream(plainFile));
  ASSERT_TRUE(back.Load(plainFile.Memory(), int(plainFile.Size())));
  EXPECT_FALSE(back.AlphaExists());
  EXPECT_EQ(back.GetPixels(2, 1), 0xFF7F7F7Fu);

  // Each picture reads back only its own format, keeping what it held otherwise.
  plainFile.SetPosition(0);
  TJPEGImage wrongKind;
  EXPECT_FALSE(wrongKind.LoadFromStream(plainFile));
  EXPECT_TRUE(wrongKind.Empty());
  pngFile.SetPosition(0);
  TPngImage reread;
  ASSERT_TRUE(reread.LoadFromStream(pngFile));
  ASSERT_TRUE(reread.HasAlpha());
  EXPECT_EQ(reread.AlphaScanline(2)[3], png.AlphaScanline(2)[3]);
}

TEST(VelImage, BitmapsAndStreams) {
  std::vector<std::uint32_t> px = {0x80010203, 0x80040506, 0x80070809, 0x800A0B0C};
  TVelImage image(true);
  ASSERT_TRUE(image.Import(px.data(), 2, 2, 16, false, false));
  EXPECT_FALSE(image.AssignToBitmap(nullptr, false));
  TBitmap bmp;
  ASSERT_TRUE(image.AssignToBitmap(&bmp, true));
  ASSERT_EQ(bmp.Width(), 2);
  EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf32bit);
  std::uint32_t v;
  std::memcpy(&v, bmp.ScanLine(1), 4);  // flipped: image row 0 at the bottom
  EXPECT_EQ(v, px[0]);

  // Back from a 24-bit bitmap: switched to 32 bits, opaque with UseAlpha, one change event more.
  ASSERT_TRUE(bmp.SetPixelFormat(TPixelFormat::pf24bit));
  TVelImage back(true);
  int changes = 0;
  back.OnChanged = [&](TVelImage*) { ++changes; };
  ASSERT_TRUE(back.Load(&bmp));
  EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_EQ(back.GetPixels(0, 1), 0xFF010203u);
  EXPECT_EQ(changes, 3);  // sizing, alpha fill, load
  TBitmap empty;
  EXPECT_FALSE(back.Load(&empty));

  // Streams: a memory stream is read in place and keeps its position; a file stream advances.
  const auto fx = fixtures::List("tga24-rle").at(0);
  TBytes file = fx.File();
  TBytes padded = {'x', 'y'};
  padded.insert(padded.end(), file.begin(), file.end());
  TMemoryStream memory(padded);
  memory.SetPosition(2);
  EXPECT_FALSE(back.Load(&memory, int(file.size()) + 1));
  ASSERT_TRUE(back.Load(&memory, int(file.size())));
  EXPECT_EQ(memory.Position(), 2);
  ExpectPixels(back, fx, fx.Reference());
  auto stream = TFileStream::Open(u"fixtures/tga24-rle.tga", TFileMode::fmOpenRead);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(back.Load(stream.get(), int(file.size())));
  EXPECT_EQ(stream->Position(), std::int64_t(file.size()));
  EXPECT_FALSE(back.Load(static_cast<TStream*>(nullptr), 5));
}

#ifdef _WIN32
TEST(VelImage, JPEGWithoutTheTurboLibrary) {
  // "turbojpeg-64.dll" is not beside the tests: JPEG goes to the platform decoder.
  EXPECT_FALSE(TVelImage::TurboJPEGLoaded());
}
#endif

// Every prefix of every fixture, and mutated copies, load or fail without touching memory they
// do not own; a loaded image is then decoded and turned, which reads all of it.
TEST(VelImage, DamagedFilesAreRefusedSafely) {
  const auto list = fixtures::List();
  ASSERT_FALSE(list.empty());
  int loaded = 0, tried = 0;
  auto tryLoad = [&](const TBytes& Data) {
    TVelImage image(true);
    ++tried;
    if (!image.Load(Data.data(), int(Data.size())))
      return;
    ++loaded;
    image.SetIsDDS(false);
    if (!image.IsDDS() && image.Width() > 0) {
      ASSERT_GE(image.DataSize(), image.Width() * image.Height() * 4);
      image.Rotate(1);
    }
  };
  for (const auto& fx : list) {
    SCOPED_TRACE(fx.Name);
    const TBytes file = fx.File();
    for (std::size_t n = 1; n <= file.size(); ++n)
      tryLoad(TBytes(file.begin(), file.begin() + std::ptrdiff_t(n)));
    fixtures::ForEachMutation(file, 120, std::uint32_t(file.size()), tryLoad);
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(tried, 3000);
}

// A GIF's still is its first frame, and only that frame is decoded: what follows it, even a frame
// cut short or a block that is no GIF block, does not keep the first picture from showing.
TEST(VelImage, AGIFStillIsItsFirstFrameWhateverFollows) {
  if (!PlatformCodecs)
    GTEST_SKIP() << "GIF pixels come from the Windows codecs";
  TGIFWriter gif(2, 1, {0x000000, 0xFF0000, 0x0000FF, 0x00FF00});
  gif.Frame(TGIFTestFrame{0, 0, 2, 1, {1, 1}});
  TBytes unknownBlock = gif.Bytes();
  unknownBlock.back() = 0x99;  // in place of the trailer
  unknownBlock.push_back(0x3B);
  const TBytes twoFrames = gif.Frame(TGIFTestFrame{0, 0, 2, 1, {2, 2}}).Bytes();
  struct Case {
    const char* Name;
    TBytes File;
  };
  const Case cases[] = {
      {"a second frame cut short", TBytes(twoFrames.begin(), twoFrames.end() - 4)},
      {"a block that is no GIF block", unknownBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVelImage image(true);
    EXPECT_TRUE(image.Load(c.File.data(), int(c.File.size())));
    EXPECT_EQ(image.Width(), 2);
    EXPECT_EQ(image.Height(), 1);
    EXPECT_EQ(image.GetPixels(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(image.GetPixels(1, 0) & 0xFFFFFF, 0xFF0000u);
  }
}

}  // namespace
