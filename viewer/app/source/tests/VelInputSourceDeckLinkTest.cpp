// The input source's DeckLink kind under Wine with the stand-in driver: no driver, 4:2:2 bars shown
// as RGB, BGRA shown the right way up, two fields woven back into the frame after a format change
// (logged, the input left running), and the frame's audio in the source's ring.
#include "SourceTestSupport.h"

#include "DeckLinkIO.h"
#include "DeckLinkStandIn.h"
#include "RecordBytes.h"
#include "TextEncoding.h"
#include "VelInputSource.h"

#include <filesystem>

namespace {

class VelInputSourceDeckLinkTest : public TEngineSuite {
 protected:
  void TearDown() override {
    src.reset();
    DLSI_Uninstall();
  }
  void Open(bool Driver) {
    if (Driver) {
      ASSERT_EQ(DLSI_Install(1, 0), 1);
    }
    src = std::make_unique<TVelInputSource>(&Engine());
    src->OnLog = [h = log.Handler()](const std::string& Line) { h(Utf8ToUtf16(Line)); };
  }
  // One render tick: the update, then the picture the grid draws (UseSmallSrc as the grid asks).
  std::vector<std::uint32_t> Tick(bool Small, bool* Updated = nullptr) {
    TEngineHold hold;
    const bool updated = src->VideoTextureUpdate(false, false, 0, nullptr);
    if (Updated)
      *Updated = updated;
    return DX11TestEngine::Read(*src->GetRGBTexture(0, 0, Small));
  }
  static void Deliver(const std::vector<std::uint8_t>& Bytes, int W, int H, std::uint32_t Format) {
    const int bytesPerPixel = Format == FourCC("BGRA") ? 4 : 2;
    const DLSI_Frame frame{W, H, W * bytesPerPixel, Format, 0, Bytes.data()};
    ASSERT_EQ(DLSI_DeliverInput(&frame, nullptr, 0), 1);
  }

  std::unique_ptr<TVelInputSource> src;
  TLogCollector log;
};

TEST_F(VelInputSourceDeckLinkTest, WithoutADriverInitializeAnswersFalseAndTheViewIsBlack) {
  Open(false);
  EXPECT_FALSE(src->Initialize_DeckLink(0));
  EXPECT_EQ(src->SrcType(), stDeckLink);
  EXPECT_EQ(log.Count(u"is not available."), 0);
  TEngineHold hold;
  EXPECT_FALSE(src->VideoTextureUpdate(false, false, 0, nullptr));
  EXPECT_EQ(src->GetRGBTexture(0, 0, true), Engine().BlackTexture());
}

// A settings record of the kind hands its device number to the device component too.
TEST_F(VelInputSourceDeckLinkTest, ASettingsRecordSetsTheDevicesNumber) {
  Open(true);
  const TBytes record = Join({I32(stDeckLink), I32(2)});
  TMemoryStream s(record);
  ASSERT_TRUE(src->LoadFromStream(&s, true, 0, false, false, u""));
  EXPECT_EQ(src->SrcType(), stDeckLink);
  EXPECT_EQ(src->DeckLinkDeviceNum(), 2);
  ASSERT_NE(src->DeckLink(), nullptr);
  ASSERT_NE(src->DeckLink()->Device(), nullptr);
  EXPECT_EQ(src->DeckLink()->Device()->DeckLinkDeviceNum, 2);
}

TEST_F(VelInputSourceDeckLinkTest, PackedBarsAreShownAsTheirRGBColours) {
  Open(true);
  ASSERT_TRUE(src->Initialize_DeckLink(0));
  EXPECT_EQ(src->SourceName(), u"DeckLinkIO");
  const int w = 16, h = 8;  // the 64 x 64 view shows each picture column four times
  Deliver(BarsPicture(w, h), w, h, FourCC("2vuy"));
  EXPECT_EQ(src->ReadableVideoFrameCount(), 1);
  bool updated = false;
  const std::vector<std::uint32_t> px = Tick(false, &updated);
  ASSERT_TRUE(updated);
  ASSERT_EQ(px.size(), 64u * 64u);
  int wrong = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      wrong += ChannelDistance(px[std::size_t(y) * 64 + std::size_t(x)], BarsColour(x * w / 64)) > 3;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(src->ReadableVideoFrameCount(), 0);
  // Nothing new: no update, the same picture.
  EXPECT_EQ(Tick(false, &updated), px);
  EXPECT_FALSE(updated);
  // The grid's 640 x 480 copy shows the same bars; saved as decklink-view.png beside the tests for a
  // look.
  std::vector<std::uint32_t> small = Tick(true);
  ASSERT_EQ(small.size(), 640u * 480u);
  TVelImage image(true);
  ASSERT_TRUE(image.Import(small.data(), 640, 480, int(small.size() * 4), false, false));
  EXPECT_TRUE(image.SaveToFile(std::filesystem::current_path() / "decklink-view.png"));
  for (int bar = 0; bar < w; ++bar) {
    const int x = bar * 640 / w + 640 / w / 2;
    EXPECT_LE(ChannelDistance(small[240u * 640u + std::size_t(x)], BarsColour(bar)), 3) << bar;
  }
}

TEST_F(VelInputSourceDeckLinkTest, PaddedAndOddWidthRowsFillOnlyTheirBitmaps) {
  Open(true);
  ASSERT_TRUE(src->Initialize_DeckLink(0));
  struct Case {
    int Width, RowBytes, Texels;  // the bitmap holds Width / 2 texels a row
  };
  for (const Case& c : {Case{6, 16, 3}, Case{5, 12, 2}, Case{8, 16, 4}}) {
    // Bars in each row's first bytes, the rest of the row padding the picture must not show.
    const int h = 4;
    const std::vector<std::uint8_t> bars = BarsPicture(c.Texels * 2 + 2, h);
    const std::size_t barRow = std::size_t(c.Texels + 1) * 4;
    std::vector<std::uint8_t> rows(std::size_t(c.RowBytes) * h, 0xEE);
    for (int y = 0; y < h; ++y)
      std::copy_n(bars.begin() + std::ptrdiff_t(std::size_t(y) * barRow),
                  std::min(barRow, std::size_t(c.RowBytes)), rows.begin() + std::ptrdiff_t(y * c.RowBytes));
    const DLSI_Frame frame{c.Width, h, c.RowBytes, FourCC("2vuy"), 0, rows.data()};
    ASSERT_EQ(DLSI_DeliverInput(&frame, nullptr, 0), 1);
    const std::vector<std::uint32_t> px = Tick(false);
    ASSERT_EQ(px.size(), 64u * 64u);
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        wrong += ChannelDistance(px[std::size_t(y) * 64 + std::size_t(x)],
                                 BarsColour(int((x + 0.5) * c.Texels * 2 / 64))) > 3;  // pixel centres
    EXPECT_EQ(wrong, 0) << c.Width << " " << c.RowBytes;
  }
}

// Warping a DeckLink view starts from its converted picture, drawn over the whole warping target (the
// tests' "WarpingShader" exchanges red and blue), not from the packed frame.
TEST_F(VelInputSourceDeckLinkTest, WarpingDrawsTheConvertedPicture) {
  Open(true);
  ASSERT_TRUE(src->Initialize_DeckLink(0));
  const int w = 16, h = 8;
  Deliver(BarsPicture(w, h), w, h, FourCC("2vuy"));
  const TVector4 warp = TVector4::Create(1, 0, 0, 0);
  std::vector<std::uint32_t> px;
  {
    TEngineHold hold;
    ASSERT_TRUE(src->VideoTextureUpdate(false, false, 0, &warp));
    px = DX11TestEngine::Read(*src->GetRGBTexture(0, 0, false));
  }
  ASSERT_EQ(px.size(), 64u * 64u);
  const auto swapped = [](std::uint32_t C) { return (C & 0xFF00FF00u) | (C >> 16 & 0xFFu) | (C & 0xFFu) << 16; };
  int wrong = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 1; x < 64; x += 4)  // the middle of each picture column's four pixels
      for (int dx : {0, 1})
        wrong += ChannelDistance(px[std::size_t(y) * 64 + std::size_t(x + dx)], swapped(BarsColour((x + dx) * w / 64))) > 3;
  EXPECT_EQ(wrong, 0);
  // Without warping the picture is the converted one again.
  TEngineHold hold;
  src->VideoTextureUpdate(false, false, 0, nullptr);
  EXPECT_LE(ChannelDistance(DX11TestEngine::Read(*src->GetRGBTexture(0, 0, false))[32 * 64 + 5], BarsColour(1)), 3);
}

TEST_F(VelInputSourceDeckLinkTest, BGRAFramesAreShownTheRightWayUp) {
  const std::uint32_t yuv = FourCC("2vuy"), bgra = FourCC("BGRA");
  const DLSI_Mode modes[] = {{FourCC("Hp60"), 1920, 1080, 1000, 60000, 0, "1080p60", {bgra, yuv, 0}}};
  Open(true);
  DLSI_SetModes(modes, 1);
  src->SetSrcType(stDeckLink);
  src->DeckLink()->Device()->SetPixelFormat(pf8BitBGRA);
  ASSERT_TRUE(src->Initialize_DeckLink(0));
  // Top half red, bottom half blue, 4 x 4.
  std::vector<std::uint8_t> picture;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (std::uint8_t byte : y < 2 ? std::vector<std::uint8_t>{0, 0, 255, 255} : std::vector<std::uint8_t>{255, 0, 0, 255})
        picture.push_back(byte);
  Deliver(picture, 4, 4, bgra);
  const std::vector<std::uint32_t> px = Tick(false);
  ASSERT_EQ(px.size(), 64u * 64u);
  EXPECT_EQ(px[10 * 64 + 10], 0xFFFF0000u);
  EXPECT_EQ(px[50 * 64 + 10], 0xFF0000FFu);
}

TEST_F(VelInputSourceDeckLinkTest, InterlacedFramesComeBackWovenAfterAFormatChange) {
  Open(true);
  ASSERT_TRUE(src->Initialize_DeckLink(0));
  ASSERT_EQ(DLSI_ChangeFormat(1 | 2, FourCC("Hi60"), 32 | 1), 1);
  EXPECT_TRUE(DLSI_StreamsRunning());
  EXPECT_EQ(log.Count(u"Decklink Input Format Changed : 1080i60"), 1);
  ASSERT_TRUE(src->Interlaced());
  // Four lines: even lines light grey, odd lines dark grey.
  const TUYVYPair light{200, 200, 128, 128}, dark{40, 40, 128, 128};
  std::vector<std::uint8_t> frame;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) {
      const std::uint32_t texel = PackUYVY(y % 2 ? dark : light);
      for (int b = 0; b < 4; ++b)
        frame.push_back(std::uint8_t(texel >> (8 * b)));
    }
  Deliver(frame, 4, 4, FourCC("2vuy"));
  EXPECT_EQ(src->ReadableVideoFrameCount(), 2);  // the two fields
  Tick(false);
  const std::vector<std::uint32_t> px = Tick(false);
  ASSERT_EQ(px.size(), 64u * 64u);
  // 64 rows show the frame's four lines 16 rows each.
  for (int line = 0; line < 4; ++line) {
    const TUYVYPair& p = line % 2 ? dark : light;
    EXPECT_LE(ChannelDistance(px[std::size_t(line * 16 + 8) * 64 + 32], ExpectedRGB(p.Y0, p.U, p.V)), 3) << line;
  }
}

TEST_F(VelInputSourceDeckLinkTest, TheFramesAudioGoesToTheSourcesRing) {
  Open(true);
  ASSERT_TRUE(src->Initialize_DeckLink(0));
  EXPECT_EQ(src->GetAudioBufferSize(), 48000);
  std::vector<std::int16_t> samples(1600 * 2, 1000);
  std::vector<std::uint8_t> picture = BarsPicture(4, 2);
  const DLSI_Frame frame{4, 2, 8, FourCC("2vuy"), 0, picture.data()};
  ASSERT_EQ(DLSI_DeliverInput(&frame, samples.data(), 1600), 1);
  EXPECT_EQ(src->GetAudioReadableSize(), 6400);
  TVector2 db{};
  EXPECT_TRUE(src->AudioReadFlush(6400, 1, &db));
  EXPECT_GT(db.x, -40.0f);  // 1000 of 32767 is about -30 dB
  // An audio-only callback brings no frame to read.
  ASSERT_EQ(DLSI_DeliverInput(nullptr, samples.data(), 1600), 1);
  EXPECT_EQ(log.Count(u"fSrc_DeckLink.GetFrameVideo() failed."), 1);
  // Leaving the kind stops and frees the device.
  src->SetSrcType(stNone);
  EXPECT_EQ(src->DeckLink(), nullptr);
  EXPECT_FALSE(DLSI_StreamsRunning());
}

}  // namespace
