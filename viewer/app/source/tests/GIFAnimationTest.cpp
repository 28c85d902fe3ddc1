// An animated GIF on an input source under Wine, from files written byte by byte (GIFWriter.h):
// the frames drawn one over another onto the still picture, the alpha of a GIF with a transparent
// colour, a frame that cannot be drawn, and GIFs whose frames would take more memory than a view
// may hold.
#include "SourceTestSupport.h"

#include "GIFFrames.h"
#include "GIFWriter.h"
#include "TextEncoding.h"
#include "VelInputSource.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBlack = 0x000000, kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00;

class GIFAnimationTest : public TEngineSuite {
 protected:
  // The GIF written into this test's folder.
  static fs::path Write(const TGIFWriter& Gif, const std::string& Name) {
    const fs::path folder = fs::current_path() / "gif-test";
    fs::create_directories(folder);
    const fs::path file = folder / Name;
    const std::vector<std::uint8_t> bytes = Gif.Bytes();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return file;
  }

  // A source of the engine that logs into fLog.
  std::unique_ptr<TVelInputSource> NewSource() {
    auto src = std::make_unique<TVelInputSource>(&Engine());
    src->OnLog = [h = fLog.Handler()](const std::string& Line) { h(Utf8ToUtf16(Line)); };
    return src;
  }

  // The GIF written and opened as an image source.
  std::unique_ptr<TVelInputSource> Open(const TGIFWriter& Gif, const std::string& Name) {
    auto src = NewSource();
    EXPECT_TRUE(src->Initialize(Write(Gif, Name).u16string(), 0, false, u"", true));
    return src;
  }

  static std::vector<std::uint32_t> Frame(TVelInputSource& Src, int Index) {
    TEngineHold hold;
    TDelDX11Texture* texture = Src.AnimTexture(Index);
    return texture ? DX11TestEngine::Read(*texture) : std::vector<std::uint32_t>{};
  }

  TLogCollector fLog;
};

// A 2048 x 2048 picture followed by 19 frames of one pixel: 20 frames of the picture's size would
// take 320 MB. The animation is refused with a log line; the still picture stays.
TEST_F(GIFAnimationTest, AGIFBeyondTheMemoryBoundIsRefused) {
  constexpr int kSide = 2048;
  TGIFTestFrame picture;
  picture.Width = picture.Height = kSide;
  picture.Indexes.assign(std::size_t(kSide) * kSide, 1);
  TGIFWriter gif(kSide, kSide, {kBlack, kRed, kBlue, kGreen});
  gif.Frame(picture);
  for (int i = 0; i < 19; ++i)
    gif.Frame(TGIFTestFrame{i, i, 1, 1, {2}});
  auto src = Open(gif, "large.gif");
  EXPECT_EQ(src->SrcType(), stImage);
  EXPECT_EQ(src->AnimCount(), 0);
  EXPECT_EQ(src->AnimTexture(0), nullptr);
  EXPECT_EQ(fLog.Count(u"GIF animation too large: 20 frames of 2048 x 2048."), 1);
  TEngineHold hold;
  TDelDX11TextureCore* shown = src->GetRGBTexture(0, 0, true);
  EXPECT_EQ(shown->Width(), unsigned(kSide));
}

// A 1 x 1 screen whose frames would take more than a view may hold, though the file is small: a few
// dozen frames of 8192 x 8192 pixels of one colour (each compresses to a few tens of KB), measured
// by the frames' own sizes; or 100,000 frames of one pixel (23 bytes each), each of which would
// still cost a decoded frame and a texture. The animation is refused before any frame is decoded.
// The file is opened on one thread while another view draws on another: the view goes on drawing,
// and the open ends (the bound is for a hang only).
TEST_F(GIFAnimationTest, FramesBeyondTheBoundOnASmallScreenAreRefusedWhileAnotherViewDraws) {
  struct Case {
    const char* Name;
    int Side, Frames;
  };
  for (const Case& c : {Case{"large-frames", 8192, 48}, Case{"tiny-frames", 1, 100000}}) {
    SCOPED_TRACE(c.Name);
    fs::path file;
    {
      TGIFTestFrame frame;
      frame.Width = frame.Height = c.Side;
      frame.Indexes.assign(std::size_t(c.Side) * std::size_t(c.Side), 2);
      TGIFWriter gif(1, 1, {kBlack, kRed, kBlue, kGreen});
      gif.Frame(frame, c.Frames);
      file = Write(gif, std::string(c.Name) + ".gif");
    }

    auto other = NewSource();
    ASSERT_TRUE(other->Initialize(kGreen));
    TDelDX11RenderTarget target(Engine().DeviceContext(), 8, 8, false, false);
    std::atomic<bool> stop{false};
    std::atomic<int> draws{0};
    std::thread render([&] {
      while (!stop.load()) {
        {
          TEngineHold hold;
          Engine().SetRenderTarget(&target, nullptr, true, false);
          Engine().RectRender(other->GetRGBTexture(0, 0, true), TRect{0, 0, 8, 8}, 0xFFFFFFFFu, false, nullptr, rfNone,
                              0, true);
          Engine().RestoreRenderTarget(true);
        }
        ++draws;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto src = NewSource();
    std::atomic<bool> opened{false}, loaded{false};
    std::thread open([&] {
      loaded = src->Initialize(file.u16string(), 0, false, u"", true);
      opened = true;
    });
    const int drawsBefore = draws.load();
    EXPECT_TRUE(WaitUntil([&] { return opened.load() && draws.load() > drawsBefore + 10; }))
        << "open ended: " << opened.load() << ", draws meanwhile: " << draws.load() - drawsBefore;
    open.join();
    stop = true;
    render.join();
    EXPECT_TRUE(loaded.load());  // the first picture
    EXPECT_EQ(src->SrcType(), stImage);
    EXPECT_EQ(src->AnimCount(), 0);
    EXPECT_EQ(fLog.Count(u"GIF animation too large: " + Utf8ToUtf16(std::to_string(c.Frames)) + u" frames of "), 1);
  }
}

// Frames drawn over one another onto the still picture: a sub-rectangle frame keeps what is around
// it, a frame disposed to the background leaves it for the next frame. With a transparent colour
// in the file each texture's alpha is 255 - a of the drawing: opaque where a frame drew, clear
// where none did (here the pixel the first frame leaves transparent) and where a frame was
// disposed. Without one every texture is opaque.
TEST_F(GIFAnimationTest, FramesAreDrawnOverTheStillPictureWithTheirAlpha) {
  // A 4 x 2 screen: red with its last pixel left out, then blue at (1, 0) disposed to the
  // background, then blue at (2, 1).
  const auto make = [](int Transparent) {
    TGIFWriter gif(4, 2, {kBlack, kRed, kBlue, kGreen});
    gif.Frame(TGIFTestFrame{0, 0, 4, 2, {1, 1, 1, 1, 1, 1, 1, std::uint8_t(Transparent < 0 ? 1 : 3)}, Transparent});
    gif.Frame(TGIFTestFrame{1, 0, 1, 1, {2}, -1, 2});
    gif.Frame(TGIFTestFrame{2, 1, 1, 1, {2}});
    return gif;
  };
  constexpr std::uint32_t R = 0xFFFF0000, B = 0xFF0000FF, Clear = 0;  // 0xAARRGGBB, Clear: alpha 0
  struct Case {
    const char* Name;
    int TransparentIndex;
    std::vector<std::uint32_t> Frames[3];
  };
  const Case cases[] = {
      {"transparent colour", 3, {{R, R, R, R, R, R, R, Clear}, {R, B, R, R, R, R, R, Clear}, {R, Clear, R, R, R, R, B, Clear}}},
      {"opaque", -1, {{R, R, R, R, R, R, R, R}, {R, B, R, R, R, R, R, R}, {R, 0xFF000000, R, R, R, R, B, R}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto src = Open(make(c.TransparentIndex), std::string(c.Name) + ".gif");
    ASSERT_EQ(src->AnimCount(), 3);
    EXPECT_EQ(src->AnimSpeed(), TGIFImage::kAnimationSpeed);
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(f);
      std::vector<std::uint32_t> px = Frame(*src, f);
      ASSERT_EQ(px.size(), 8u);
      for (std::uint32_t& p : px)
        p = (p >> 24) == 0 ? Clear : p;  // what lies under a clear pixel does not show
      EXPECT_EQ(px, c.Frames[f]);
    }
  }
  EXPECT_EQ(fLog.Count(u"failed"), 0);
}

// A frame whose pixels cannot be read (it has no colours at all) is logged; its texture holds the
// picture as it was, and the frames after it are drawn.
TEST_F(GIFAnimationTest, AFrameThatCannotBeDrawnKeepsThePictureBeforeIt) {
  TGIFWriter gif(2, 1, {kBlack, kRed, kBlue, kGreen}, false);
  TGIFTestFrame red{0, 0, 2, 1, {1, 1}};
  red.LocalColours = true;
  TGIFTestFrame blue{1, 0, 1, 1, {2}};
  blue.LocalColours = true;
  gif.Frame(red).Frame(TGIFTestFrame{0, 0, 1, 1, {2}}).Frame(blue);
  auto src = Open(gif, "colourless.gif");
  ASSERT_EQ(src->AnimCount(), 3);
  EXPECT_EQ(fLog.Count(u"GR.Draw() or GR.NextFrame() failed."), 1);
  EXPECT_EQ(Frame(*src, 0), (std::vector<std::uint32_t>{0xFFFF0000, 0xFFFF0000}));
  EXPECT_EQ(Frame(*src, 1), Frame(*src, 0));
  EXPECT_EQ(Frame(*src, 2), (std::vector<std::uint32_t>{0xFFFF0000, 0xFF0000FF}));
}

}  // namespace
