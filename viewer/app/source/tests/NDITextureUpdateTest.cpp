// The engine's receiver on the render side: colour bars from a test sender uploaded and converted,
// read back against the conversion formula; the reduced copies a small view gets; single fields
// woven into whole frames and deinterlaced; frames matched to a caller's clock; a BGRA source and
// the black picture while receiving is held.
#include "SourceTestSupport.h"
#include "YUYVShaders.h"

#include "NDI_DXRender.h"

#include <cstring>

namespace {

class NDITextureUpdateTest : public TEngineSuite {
 protected:
  void SetUp() override {
    TEngineSuite::SetUp();
    if (HasFatalFailure())
      return;
    TEngineHold hold;
    fShader = std::make_unique<TDelDX11Shader>(Engine().DeviceContext());
    ASSERT_TRUE(CompileYUYVShader(*fShader, TYUYVShaderKind::Frame));
    fConsts = std::make_unique<TDelDX11ShaderConst>(Engine().DeviceContext(), 1, true, true);
  }

  // A receiver of the sender's stream that has one frame waiting.
  std::unique_ptr<TNDIRecvDX> Receive(TTestSender& Sender, int W, int H,
                                      const std::vector<TUYVYPair>& Bars = ColourBars()) {
    auto recv = std::make_unique<TNDIRecvDX>(&Engine(), fShader.get(), fConsts.get(), false);
    EXPECT_TRUE(recv->Initialize(Sender.Source(), false, false));
    Sender.StartStream(BarsPicture(W, H, Bars), W, H, 30);
    EXPECT_TRUE(WaitUntil([&] { return recv->RecvFrameCount() > 0 && recv->Connected(); }));
    // The tests read the pictures the engine made: a pause of the stream on a slow machine (the
    // receiver waiting, its connection renewed) must not hide them.
    SetDisconnectThenHoldLastFrame(*recv, true);
    return recv;
  }

  // A receiver fed by the test itself, frame by frame, through the receive thread's own handler.
  std::unique_ptr<TNDIRecvDX> Injected() {
    auto recv = std::make_unique<TNDIRecvDX>(&Engine(), fShader.get(), fConsts.get(), false);
    recv->SetSource(TNDISource{});
    return recv;
  }

  // One UYVY frame of W x H pixels (a field when Format says so) whose every byte is Marker, at 60
  // frames a second, taken time TimeUs.
  static void Feed(TNDIRecvDX& Recv, std::uint64_t Number, int W, int H, int Format, std::uint8_t Marker,
                   std::int64_t TimeUs = 0) {
    std::vector<std::uint8_t> picture(std::size_t(W) * 2 * H, Marker);
    TNDIlib_video_frame_v2 v;
    v.Initialize();
    v.xres = W;
    v.yres = H;
    v.frame_rate_N = 60000;
    v.frame_rate_D = 1000;
    v.frame_format_type = Format;
    v.p_data = picture.data();
    v.line_stride_or_data_size_in_bytes = W * 2;
    v.timestamp = TimeUs * 10;
    Recv.SetFrameNumber(Number);
    Recv.Video_frame = v;
    Recv.DoRecvVideo(&Recv);
  }

  // The first byte of every row of the receive texture, top first.
  static std::vector<int> RowMarkers(TNDIRecvDX& Recv) {
    TBitmap frame;
    std::vector<int> rows;
    if (!Recv.GetCurrentBitmap(&frame))
      return rows;
    for (int y = 0; y < frame.Height(); ++y)
      rows.push_back(frame.ScanLine(y)[0]);
    return rows;
  }

  std::unique_ptr<TDelDX11Shader> fShader;
  std::unique_ptr<TDelDX11ShaderConst> fConsts;
};

constexpr int kField0 = NDIlib_frame_format_type_field_0, kField1 = NDIlib_frame_format_type_field_1;

TEST_F(NDITextureUpdateTest, BarsComeOutByTheFormulaWithLumasAlternatingByColumn) {
  constexpr int W = 16, H = 200;  // taller than 180: no line doubling
  TTestSender sender("A3 bars " + UniqueTag());
  auto recv = Receive(sender, W, H);
  TEngineHold hold;
  EXPECT_EQ(recv->GetRGBTexture(0, 0), nullptr);  // nothing before the first update
  ASSERT_TRUE(recv->TextureUpdate(true, false, 0, nullptr));
  TDelDX11TextureCore* rgb = recv->GetRGBTexture(0, 0);
  ASSERT_NE(rgb, nullptr);
  ASSERT_EQ(rgb->Width(), unsigned(W));
  ASSERT_EQ(rgb->Height(), unsigned(H));
  const std::vector<std::uint32_t> px = DX11TestEngine::Read(*rgb);
  for (int y = 0; y < H; y += 7)
    for (int x = 0; x < W; ++x)
      ASSERT_LE(ChannelDistance(px[std::size_t(y) * W + x], BarsColour(x)), 2)
          << "pixel " << x << "," << y << std::hex << " got " << px[std::size_t(y) * W + x] << " want "
          << BarsColour(x);
  // The receive texture holds the packed frame as sent, top line first.
  TBitmap frame;
  ASSERT_TRUE(recv->GetCurrentBitmap(&frame));
  EXPECT_EQ(frame.Width(), W / 2);
  EXPECT_EQ(frame.ScanLine(0)[1], ColourBars()[0].Y0);
  sender.StopStream();
}

TEST_F(NDITextureUpdateTest, SmallViewsGetTheReducedCopyThatStillCoversThem) {
  constexpr int W = 640, H = 360;
  constexpr TUYVYPair kYellow{162, 162, 44, 142};
  TTestSender sender("A3 reduced " + UniqueTag());
  auto recv = Receive(sender, W, H, {kYellow});
  TEngineHold hold;
  ASSERT_TRUE(recv->TextureUpdate(true, false, 0, nullptr));
  const auto sizeOf = [&](int X, int Y) {
    TDelDX11TextureCore* t = recv->GetRGBTexture(X, Y);
    return t ? std::pair{int(t->Width()), int(t->Height())} : std::pair{0, 0};
  };
  EXPECT_EQ(sizeOf(300, 200), (std::pair{640, 360}));  // reduced copies are off
  SetUseRGBTextureMipLevel(*recv, true);
  struct Case {
    int X, Y, W, H;
  };
  // Copies of 320 x 180, 160 x 90 and 80 x 45: the smallest whose width + height reaches the view's.
  for (const Case& c : {Case{300, 200, 320, 180}, Case{100, 50, 160, 90}, Case{80, 45, 80, 45}, Case{0, 0, 640, 360},
                        Case{2000, 2000, 640, 360}}) {
    EXPECT_EQ(sizeOf(c.X, c.Y), (std::pair{c.W, c.H})) << c.X << " x " << c.Y;
  }
  // The copy shows the picture all over.
  TDelDX11TextureCore* small = recv->GetRGBTexture(100, 50);
  ASSERT_NE(small, nullptr);
  const std::uint32_t want = ExpectedRGB(kYellow.Y0, kYellow.U, kYellow.V);
  const std::vector<std::uint32_t> px = DX11TestEngine::Read(*small);
  ASSERT_EQ(px.size(), std::size_t(160 * 90));
  for (std::size_t i = 0; i < px.size(); i += 37)
    ASSERT_LE(ChannelDistance(px[i], want), 2) << i << std::hex << " got " << px[i] << " want " << want;
  TDelDX11TextureCore* whole = recv->GetRGBTexture(0, 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(small->FrameNumber, whole->FrameNumber);
  sender.StopStream();
}

TEST_F(NDITextureUpdateTest, FieldsAreWovenIntoWholeFramesOnTheProcessor) {
  auto recv = Injected();
  TEngineHold hold;
  struct Step {
    const char* What;
    int Field, Width;
    std::uint8_t Marker;
    bool HalfFrame;
    std::vector<int> Rows;  // what each row of the woven frame holds afterwards
  };
  // Fields of 4 lines make frames of 8; a field never gets the line doubling of small frames.
  const Step steps[] = {
      {"the first field fills both lines", 0, 16, 10, false, {10, 10, 10, 10, 10, 10, 10, 10}},
      {"field 1 goes to the odd lines", 1, 16, 20, false, {10, 20, 10, 20, 10, 20, 10, 20}},
      {"field 0 to the even lines", 0, 16, 30, false, {30, 20, 30, 20, 30, 20, 30, 20}},
      {"half frames are line-doubled", 1, 16, 40, true, {40, 40, 40, 40, 40, 40, 40, 40}},
      {"a new size starts over", 0, 32, 50, false, {50, 50, 50, 50, 50, 50, 50, 50}},
      {"and weaves again", 1, 32, 60, false, {50, 60, 50, 60, 50, 60, 50, 60}},
  };
  std::uint64_t number = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.What);
    recv->SetHalfFrame(s.HalfFrame);
    Feed(*recv, ++number, s.Width, 4, s.Field ? kField1 : kField0, s.Marker);
    ASSERT_TRUE(recv->TextureUpdate(true, false, 0, nullptr));
    EXPECT_EQ(RowMarkers(*recv), s.Rows);
    const TDelDX11Texture* texture = RenderOf(*recv).ReceiveTexture();
    EXPECT_EQ(texture->Field, s.Field);
    EXPECT_EQ(texture->FrameNumber, number);
    TDelDX11RenderTarget* rgb = RenderOf(*recv).RGBTexture(0);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->Width(), unsigned(s.Width));
    EXPECT_EQ(rgb->Height(), 8u);
  }
  EXPECT_FALSE(recv->TextureUpdate(true, false, 0, nullptr));  // the ring is empty
}

TEST_F(NDITextureUpdateTest, FramesFollowTheCallersClockAndTheLinkResetsWhenFarOff) {
  auto recv = Injected();
  TLogCollector log;
  recv->OnLog = log.Handler();
  constexpr std::int64_t P = 16667;  // one frame at 60 a second, in microseconds
  recv->SetBeforeTextureUpdate(false);
  for (int k = 1; k <= 6; ++k)
    Feed(*recv, std::uint64_t(k), 16, 200, NDIlib_frame_format_type_progressive, std::uint8_t(k), k * P);
  ASSERT_EQ(recv->RecvFrameCount(), 6);
  TEngineHold hold;
  constexpr std::int64_t T = 5000000;  // the caller's clock at frame 1
  struct Step {
    const char* What;
    std::int64_t Now;
    std::uint64_t Shown;
    int FramesLeft;
    const char16_t* Line;  // the log line this call writes, if any
  };
  const Step steps[] = {
      {"the first call links the clocks", T, 1, 6, u"SkipCount = -1"},
      {"one period later the next frame", T + P, 2, 5, nullptr},
      {"within three periods one frame a call", T + 4 * P, 3, 4, nullptr},
      {"and the next", T + 4 * P, 4, 3, nullptr},
      {"far ahead all is passed over", T + 20 * P, 6, 1, u"SkipCount = 1"},
      {"the link was reset to the last frame", T + 20 * P, 6, 1, u"SkipCount = -1"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.What);
    const std::size_t before = log.Lines().size();
    ASSERT_TRUE(recv->TextureUpdate(true, true, s.Now, nullptr));
    EXPECT_EQ(RenderOf(*recv).ReceiveTexture()->FrameNumber, s.Shown);
    EXPECT_EQ(RowMarkers(*recv).front(), int(s.Shown));
    EXPECT_EQ(recv->RecvFrameCount(), s.FramesLeft);
    const std::vector<std::u16string> lines = log.Lines();
    const std::vector<std::u16string> added(lines.begin() + std::ptrdiff_t(before), lines.end());
    if (s.Line) {
      ASSERT_FALSE(added.empty());
      EXPECT_NE(added.front().find(s.Line), std::u16string::npos);
    } else {
      EXPECT_TRUE(added.empty());
    }
  }
  EXPECT_EQ(log.Count(u"Stamp reset."), 1);
}

TEST_F(NDITextureUpdateTest, InterlacedStreamsWeaveAndDeinterlace) {
  constexpr int W = 16, FieldH = 100;
  constexpr TUYVYPair kWhite{235, 235, 128, 128}, kBlack{16, 16, 128, 128};
  TTestSender sender("A3 fields " + UniqueTag());
  // Field 0 white, field 1 black: woven, the rows alternate.
  std::vector<TTestFrame> fields(2);
  for (int f = 0; f < 2; ++f) {
    fields[std::size_t(f)].Picture = BarsPicture(W, FieldH, {f ? kBlack : kWhite});
    fields[std::size_t(f)].Width = W;
    fields[std::size_t(f)].Height = FieldH;
    fields[std::size_t(f)].Stride = W * 2;
    fields[std::size_t(f)].Format = f ? kField1 : kField0;
  }
  auto recv = std::make_unique<TNDIRecvDX>(&Engine(), fShader.get(), fConsts.get(), false);
  ASSERT_TRUE(recv->Initialize(sender.Source(), false, false));
  sender.StartStream(fields, 60);
  const std::uint32_t white = ExpectedRGB(235, 128, 128), black = ExpectedRGB(16, 128, 128);
  for (bool deinterlace : {false, true}) {
    SCOPED_TRACE(deinterlace ? "deinterlaced" : "woven");
    SetDeinterlacing(*recv, deinterlace);
    // Both fields have passed through the weave after three conversions.
    int converted = 0;
    ASSERT_TRUE(WaitUntil([&] {
      TEngineHold hold;
      converted += recv->TextureUpdate(true, false, 0, nullptr);
      return converted >= 3;
    }));
    EXPECT_TRUE(recv->Interlaced());
    TEngineHold hold;
    TDelDX11TextureCore* rgb = RenderOf(*recv).RGBTexture(0);
    ASSERT_NE(rgb, nullptr);
    ASSERT_EQ(rgb->Height(), unsigned(2 * FieldH));
    const int lastField = RenderOf(*recv).ReceiveTexture()->Field;
    const std::vector<std::uint32_t> px = DX11TestEngine::Read(*rgb);
    int wrong = 0;
    for (int y = 1; y < 2 * FieldH - 1; ++y) {  // the edge rows have one neighbour only
      // Deinterlaced, the last field's lines stand and the others are made from them.
      const bool whiteRow = deinterlace ? lastField == 0 : y % 2 == 0;
      for (int x = 0; x < W; ++x)
        wrong += ChannelDistance(px[std::size_t(y) * W + x], whiteRow ? white : black) > 2;
    }
    EXPECT_EQ(wrong, 0) << "last field " << lastField;
  }
  sender.StopStream();
}

TEST_F(NDITextureUpdateTest, BGRAIsShownAsReceivedAndHoldingShowsBlack) {
  constexpr int W = 8, H = 200;
  constexpr std::uint32_t kColour = 0xFF3366CCu;
  TTestSender sender("A3 bgra " + UniqueTag());
  TTestFrame frame;
  frame.Picture.resize(std::size_t(W) * 4 * H);
  for (std::size_t i = 0; i < frame.Picture.size(); i += 4)
    std::memcpy(&frame.Picture[i], &kColour, 4);
  frame.Width = W;
  frame.Height = H;
  frame.Stride = W * 4;
  frame.FourCC = NDIlib_FourCC_type_BGRA;
  auto recv = std::make_unique<TNDIRecvDX>(&Engine(), fShader.get(), fConsts.get(), false);
  ASSERT_TRUE(recv->Initialize(sender.Source(), false, false));
  sender.StartStream({frame}, 30);
  ASSERT_TRUE(WaitUntil([&] { return recv->RecvFrameCount() > 0 && recv->Connected(); }));
  TEngineHold hold;
  // No conversion for BGRA: the update reports nothing though the picture changed.
  EXPECT_FALSE(recv->TextureUpdate(true, false, 0, nullptr));
  TDelDX11TextureCore* picture = recv->GetRGBTexture(0, 0);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture, RenderOf(*recv).ReceiveTexture());
  EXPECT_EQ(RenderOf(*recv).RGBTexture(0), nullptr);
  std::vector<std::uint32_t> px = DX11TestEngine::Read(*picture);
  ASSERT_EQ(px.size(), std::size_t(W * H));
  EXPECT_EQ(px[0], kColour);
  EXPECT_EQ(px.back(), kColour);

  recv->SetHoldRecv(true);
  EXPECT_EQ(recv->RecvFrameCount(), 0);
  picture = recv->GetRGBTexture(0, 0);
  ASSERT_NE(picture, nullptr);
  px = DX11TestEngine::Read(*picture);
  ASSERT_FALSE(px.empty());
  for (std::uint32_t p : px)
    ASSERT_EQ(p & 0x00FFFFFFu, 0u) << std::hex << p;
  EXPECT_FALSE(recv->TextureUpdate(true, false, 0, nullptr));
  sender.StopStream();
}

}  // namespace
