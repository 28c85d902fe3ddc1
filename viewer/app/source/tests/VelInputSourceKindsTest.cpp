// The input source's kinds under Wine: every kind in and out of the switch, a colour, a still
// image and its failures, an animated GIF's composed frames, an image sequence in natural order
// and a sequence interrupted while it loads.
#include "SourceTestSupport.h"

#include "ReferencePictures.h"
#include "TextEncoding.h"
#include "TextObjectList.h"
#include "VelInputSource.h"
#include "VelInputSourceSRT.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

namespace fs = std::filesystem;

class VelInputSourceKindsTest : public TEngineSuite {
 protected:
  static std::unique_ptr<TVelInputSource> Source(TLogCollector* Log = nullptr) {
    auto src = std::make_unique<TVelInputSource>(&Engine());
    if (Log) {
      src->OnLog = [Log, h = Log->Handler()](const std::string& Line) { h(Utf8ToUtf16(Line)); };
    }
    return src;
  }

  // One render tick: update, then the texture to draw, read back.
  static std::vector<std::uint32_t> Shown(TVelInputSource& Src, TDelDX11TextureCore** Texture = nullptr) {
    TEngineHold hold;
    Src.VideoTextureUpdate(false, false, 0, nullptr);
    TDelDX11TextureCore* t = Src.GetRGBTexture(0, 0, true);
    if (Texture)
      *Texture = t;
    return DX11TestEngine::Read(*t);
  }

  // The engine's black texture or a black picture of the source's own.
  static bool ShowsBlack(TVelInputSource& Src) {
    const std::vector<std::uint32_t> px = Shown(Src);
    return !px.empty() && std::all_of(px.begin(), px.end(), [](std::uint32_t p) { return (p & 0xFFFFFFu) == 0; });
  }

  // A folder of this test's own files, emptied first.
  static fs::path Folder(const std::string& Name) {
    const fs::path folder = fs::current_path() / "kinds-test" / Name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
  }

  static void WritePNG(const fs::path& File, std::uint32_t Colour, int W = 4, int H = 4) {
    std::vector<std::uint32_t> pixels(std::size_t(W) * H, Colour);
    TVelImage image(true);
    ASSERT_TRUE(image.Import(pixels.data(), W, H, int(pixels.size() * 4), false, false));
    ASSERT_TRUE(image.SaveToFile(File));
  }

  static void WriteText(const fs::path& File, const std::string& Text) {
    std::ofstream(File, std::ios::binary) << Text;
  }
};

bool HasSlots(TVelInputSource& Src) { return Src.VideoBitmap(0) != nullptr; }

TEST_F(VelInputSourceKindsTest, EveryKindInAndOutOfTheSwitch) {
  // The SRT kind without its library (its own tests have it): nothing listens on the default port.
  TVelSourceSRT::SetLibraryFolder(u"C:\\no-srt2raw\\");
  struct Case {
    TVelInputSourceType Kind;
    bool Slots;
    int Ring;  // bytes of the audio ring the kind makes (0: none)
  };
  const Case cases[] = {
      {stNDI, false, 48000},       {stImage, false, 0},        {stColor, false, 0},
      {stVideo, true, 0},          {stDeckLink, true, 48000},  {stWebCam, true, 0},
      {stScreenCapture, true, 0},  {stWGC, false, 0},          {stText, false, 0},
      {stSequenceImages, false, 0}, {stSRT, true, 192000},
  };
  const std::uint8_t sound[64] = {1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(TVelInputSource::KindName(c.Kind));
    TLogCollector log;
    auto src = Source(&log);
    for (int round = 0; round < 2; ++round) {
      src->SetSrcType(c.Kind);
      EXPECT_EQ(src->SrcType(), c.Kind);
      EXPECT_EQ(HasSlots(*src), c.Slots);
      EXPECT_EQ(src->NDI() != nullptr, c.Kind == stNDI);
      EXPECT_EQ(src->Image() != nullptr, c.Kind == stImage);
      if (c.Ring) {
        EXPECT_EQ(src->GetAudioBufferSize(), c.Ring);
      }
      EXPECT_TRUE(ShowsBlack(*src));  // nothing to show before a first picture
      EXPECT_EQ(log.Count(u"is not available."), (round + 1) * !TVelInputSource::KindAvailable(c.Kind));

      // The same kind again changes nothing: the same objects, the sound still waiting.
      if (c.Ring)
        src->Audio().NDIRecvAudio(sound, sizeof sound, 48000, 2);
      const int waiting = src->GetAudioReadableSize();
      TSrc_VideoBitmap* slot = src->VideoBitmap(0);
      TNDIRecvDX* recv = src->NDI();
      src->SetSrcType(c.Kind);
      EXPECT_EQ(src->VideoBitmap(0), slot);
      EXPECT_EQ(src->NDI(), recv);
      EXPECT_EQ(src->GetAudioReadableSize(), waiting);

      src->SetSrcType(stNone);
      EXPECT_FALSE(HasSlots(*src));
      EXPECT_EQ(src->NDI(), nullptr);
      EXPECT_EQ(src->Image(), nullptr);
      EXPECT_EQ(src->GetAudioReadableSize(), 0);
      EXPECT_EQ(src->Audio().ReadableSize(), 0);  // the ring stays, emptied
      EXPECT_TRUE(ShowsBlack(*src));
    }
  }
  TVelSourceSRT::SetLibraryFolder(u"");
}

// A producer's frame in the list's next slot, as the capture kinds hand them over: a 2 x 2
// picture whose top row is Top and bottom row Bottom.
void PushFrame(TVelInputSource& Src, std::uint64_t Number, std::uint32_t Top, std::uint32_t Bottom, int Field = 0,
               bool Complete = true) {
  TVelLockGuard list(*Src.FrameListLock());
  TSrc_VideoBitmap* slot = Src.VideoBitmap(Src.ReadableVideoFrameCount());
  ASSERT_NE(slot, nullptr);
  slot->ModifiedFlag = false;
  ASSERT_TRUE(slot->SetPixelFormat(TPixelFormat::pf32bit) && slot->SetSize(2, 2));
  for (int y = 0; y < 2; ++y) {
    const std::uint32_t row[2] = {y ? Bottom : Top, y ? Bottom : Top};
    std::memcpy(slot->ScanLine(y), row, sizeof row);
  }
  slot->FrameNumber = Number;
  slot->Field = Field;
  slot->ModifiedFlag = Complete;
  Src.CommitVideoBitmap();
}

// The frame-list kinds (here the media player's kind, frames handed in as its producer does):
// one frame a tick from the head of the list, uploaded upright when its number is newer than the
// picture's, then removed; a slot left incomplete at the head is flushed with a log line.
TEST_F(VelInputSourceKindsTest, FrameListFramesAreTakenOneATickAndFlushed) {
  constexpr std::uint32_t Red = 0xFFFF0000, Blue = 0xFF0000FF, Green = 0xFF00FF00, White = 0xFFFFFFFF,
                          Grey = 0xFF808080;
  TLogCollector log;
  auto src = Source(&log);
  src->SetSrcType(stVideo);

  // Without the media texture the frame waits in the list.
  PushFrame(*src, 1, Red, Blue);
  EXPECT_TRUE(ShowsBlack(*src));
  EXPECT_EQ(src->ReadableVideoFrameCount(), 1);
  {
    TEngineHold hold;
    ASSERT_NE(src->EnsureMediaTexture(), nullptr);
    const std::vector<std::uint32_t> before = DX11TestEngine::Read(*src->GetRGBTexture(0, 0, true));
    EXPECT_TRUE(!before.empty() && std::all_of(before.begin(), before.end(), [](std::uint32_t p) {
      return (p & 0xFFFFFFu) == 0;
    }));  // black until the first frame is taken
  }

  PushFrame(*src, 2, Green, White, 1);
  PushFrame(*src, 0, Grey, Grey, 0, false);  // a slot its producer never finished
  PushFrame(*src, 4, Blue, Red);
  PushFrame(*src, 3, White, White);          // older than the picture by then: not shown
  struct Tick {
    bool Taken;
    std::uint32_t Top, Bottom;
    std::uint64_t Number;
    int Field, Left, Flushes;  // frames left in the list, "Empty, Flushed." lines so far
  };
  const Tick ticks[] = {
      {true, Red, Blue, 1, 0, 4, 0},   {true, Green, White, 2, 1, 3, 0}, {true, Blue, Red, 4, 0, 1, 1},
      {true, Blue, Red, 4, 0, 0, 1},   {false, Blue, Red, 4, 0, 0, 1},
  };
  for (const Tick& t : ticks) {
    SCOPED_TRACE(testing::Message() << "tick leaving " << t.Left);
    TEngineHold hold;
    EXPECT_EQ(src->VideoTextureUpdate(false, false, 0, nullptr), t.Taken);
    TDelDX11TextureCore* shown = src->GetRGBTexture(0, 0, true);
    EXPECT_EQ(DX11TestEngine::Read(*shown), (std::vector<std::uint32_t>{t.Top, t.Top, t.Bottom, t.Bottom}));
    EXPECT_EQ(shown->FrameNumber, t.Number);
    EXPECT_EQ(shown->Field, t.Field);
    EXPECT_EQ(src->ReadableVideoFrameCount(), t.Left);
    EXPECT_EQ(log.Count(u"TVelInputSource.VideoTextureUpdate.Other's VideoFrame[0] is Empty, Flushed."), t.Flushes);
  }

  // A kind change frees the picture and the waiting frames.
  PushFrame(*src, 9, Red, Red);
  src->SetSrcType(stScreenCapture);
  EXPECT_EQ(src->ReadableVideoFrameCount(), 0);
  EXPECT_TRUE(ShowsBlack(*src));
}

TEST_F(VelInputSourceKindsTest, ColoursBecomeOnePixelOfTheirBytes) {
  struct Case {
    std::uint32_t Color, Pixel;  // 0x00BBGGRR in, 0xAARRGGBB out
  };
  auto src = Source();
  for (const Case& c : {Case{0x000000FF, 0xFFFF0000}, Case{0x00FF0000, 0xFF0000FF}, Case{0x00123456, 0xFF563412}}) {
    ASSERT_TRUE(src->Initialize(c.Color));
    EXPECT_EQ(src->SrcType(), stColor);
    EXPECT_EQ(src->SrcColor(), c.Color);
    EXPECT_EQ(Shown(*src), std::vector<std::uint32_t>{c.Pixel}) << std::hex << c.Color;
  }
}

TEST_F(VelInputSourceKindsTest, StillImagesAndTheirFailures) {
  const fs::path folder = Folder("image");
  WritePNG(folder / "blue.png", 0xFF0000FF);
  WriteText(folder / "broken.png", "not a picture");
  TLogCollector log;
  auto src = Source(&log);

  ASSERT_TRUE(src->Initialize((folder / "blue.png").u16string(), 0, false, u"", true));
  EXPECT_EQ(src->SrcType(), stImage);
  EXPECT_EQ(src->MediaFileName(), (folder / "blue.png").u16string());
  EXPECT_EQ(Shown(*src), std::vector<std::uint32_t>(16, 0xFF0000FF));

  // A missing file changes nothing.
  EXPECT_FALSE(src->Initialize((folder / "missing.png").u16string(), 0, false, u"", true));
  EXPECT_EQ(src->MediaFileName(), (folder / "blue.png").u16string());
  EXPECT_EQ(Shown(*src), std::vector<std::uint32_t>(16, 0xFF0000FF));

  // A file that does not read leaves the image empty and the view black.
  EXPECT_FALSE(src->Initialize((folder / "broken.png").u16string(), 0, false, u"", true));
  ASSERT_NE(src->Image(), nullptr);
  EXPECT_FALSE(src->Image()->Loaded());
  src->SetSrcType(stNone);
  EXPECT_FALSE(src->Initialize((folder / "broken.png").u16string(), 0, false, u"", true));
  EXPECT_TRUE(ShowsBlack(*src));

  // Media files go to the player (its own tests); without a window they are refused first.
  WriteText(folder / "clip.mp4", "x");
  EXPECT_FALSE(src->Initialize((folder / "clip.mp4").u16string(), 0, false, u"", true));
  EXPECT_EQ(log.Count(u"File Open Failed - "), 1);
  EXPECT_EQ(src->Initialize((folder / "clip.mp4").u16string(), 1, false, u"", true),
            TVelInputSource::KindAvailable(stVideo));
  EXPECT_EQ(log.Count(u"stVideo is not available."), TVelInputSource::KindAvailable(stVideo) ? 0 : 1);
}

// A text source keeps text objects for editing and saving; the view shows the engine's black
// texture and the texture update does nothing.
TEST_F(VelInputSourceKindsTest, TextSourceKeepsItsTextObjectsAndShowsBlack) {
  auto src = Source();
  EXPECT_EQ(src->TextObjectList(), nullptr);
  ASSERT_TRUE(src->InitializeText(u"Hello"));
  EXPECT_EQ(src->SrcType(), stText);
  TTextObjectList* list = src->TextObjectList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Objects(0)->Text(), u"Hello");
  {
    TEngineHold hold;
    EXPECT_FALSE(src->VideoTextureUpdate(false, false, 0, nullptr));
    EXPECT_EQ(src->GetRGBTexture(0, 0, true), Engine().BlackTexture());
  }

  // A list of three: only the first item's text changes.
  list->Add(u"Two");
  list->Add(u"Three");
  ASSERT_TRUE(src->InitializeText(u"One"));
  ASSERT_EQ(src->TextObjectList(), list);
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->Objects(0)->Text(), u"One");
  EXPECT_EQ(list->Objects(1)->Text(), u"Two");
  EXPECT_EQ(list->Objects(2)->Text(), u"Three");

  src->SetSrcType(stNone);
  EXPECT_EQ(src->TextObjectList(), nullptr) << "another kind frees the text objects";
}

TEST_F(VelInputSourceKindsTest, GIFFramesAreComposedOverEachOther) {
  // Red 24 x 16; frame 1 paints a blue 8 x 8 square at (8, 4), frame 2 a green 4 x 4 one at
  // (16, 8) and the red back: both later frames are sub-rectangles with transparent pixels.
  const fs::path gif = fs::current_path() / "fixtures" / "source" / "three-frames.gif";
  ASSERT_TRUE(fs::exists(gif)) << gif;
  auto src = Source();
  ASSERT_TRUE(src->Initialize(gif.u16string(), 0, false, u"", true));
  EXPECT_EQ(src->SrcType(), stImage);
  ASSERT_EQ(src->AnimCount(), 3);
  EXPECT_EQ(src->AnimSpeed(), 100);
  const auto expected = [](int Frame, int X, int Y) -> std::uint32_t {
    if (Frame == 1 && X >= 8 && X < 16 && Y >= 4 && Y < 12)
      return 0xFF0000FF;
    if (Frame == 2 && X >= 16 && X < 20 && Y >= 8 && Y < 12)
      return 0xFF00FF00;
    return 0xFFFF0000;
  };
  TEngineHold hold;
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    TDelDX11Texture* frame = src->AnimTexture(f);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Width(), 24u);
    ASSERT_EQ(frame->Height(), 16u);
    const std::vector<std::uint32_t> px = DX11TestEngine::Read(*frame);
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) {
        const std::uint32_t p = px[std::size_t(y) * 24 + x];
        // Colours within a few steps (the GIF was made from video colours); alpha exact.
        wrong += (p >> 24) != 0xFF || ChannelDistance(p, expected(f, x, y)) > 4;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(VelInputSourceKindsTest, AnimationFramesFollowTheClock) {
  struct Case {
    std::uint32_t Elapsed;
    int Speed, Count, Frame;
  };
  for (const Case& c : {Case{0, 40, 3, 0}, Case{79, 40, 3, 1}, Case{80, 40, 3, 2}, Case{119, 40, 3, 2},
                        Case{120, 40, 3, 0}, Case{5000, 0, 3, 0}, Case{5000, -1, 3, 0}, Case{250, 100, 10, 2}})
    EXPECT_EQ(TVelInputSource::AnimFrameIndex(c.Elapsed, c.Speed, c.Count), c.Frame) << c.Elapsed << " " << c.Speed;
}

TEST_F(VelInputSourceKindsTest, ImageSequencesLoadInNaturalOrderAndSurviveASwitch) {
  const fs::path folder = Folder("sequence");
  WritePNG(folder / "b10.png", 0xFF00FF00);
  WritePNG(folder / "b2.png", 0xFF0000FF);
  const fs::path list = folder / "list.txt";
  WriteText(list, "b10.png\r\nb2.png\r\nFrameDuration=40\r\n");
  WriteText(folder / "empty.txt", "FrameDuration=40\r\n");
  auto src = Source();

  // Only a frame-time line: no sequence, the kind stays.
  EXPECT_FALSE(src->Initialize_SequenceImages((folder / "empty.txt").u16string()));
  EXPECT_EQ(src->SrcType(), stNone);

  {
    // While the render thread holds the engine nothing is uploaded: the view stays black.
    TEngineHold hold;
    ASSERT_TRUE(src->Initialize_SequenceImages(list.u16string()));
    EXPECT_EQ(src->SrcType(), stSequenceImages);
    EXPECT_EQ(src->AnimSpeed(), 40);
    EXPECT_EQ(src->MediaFiles(), (std::vector<std::u16string>{u"b2.png", u"b10.png"}));
    EXPECT_EQ(src->MediaFileName(), list.u16string());
    EXPECT_EQ(src->AnimCount(), 0);
    EXPECT_TRUE(ShowsBlack(*src));
  }
  ASSERT_TRUE(WaitUntil([&] { return src->AnimCount() == 2; }));
  EXPECT_FALSE(src->SequenceLoading());
  {
    TEngineHold hold;
    EXPECT_EQ(DX11TestEngine::Read(*src->AnimTexture(0)), std::vector<std::uint32_t>(16, 0xFF0000FF));  // b2
    EXPECT_EQ(DX11TestEngine::Read(*src->AnimTexture(1)), std::vector<std::uint32_t>(16, 0xFF00FF00));  // b10
  }
  EXPECT_FALSE(ShowsBlack(*src));

  // A switch while the images load cancels the load before the textures go; so does the end of
  // the source.
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "switched");
    TEngineHold hold;  // the loader cannot upload: it is still loading when we switch
    ASSERT_TRUE(src->Initialize_SequenceImages(list.u16string()));
    EXPECT_TRUE(src->SequenceLoading());
    if (destroy) {
      src.reset();
      break;
    }
    ASSERT_TRUE(src->Initialize(0x00FFFFFFu));
    EXPECT_FALSE(src->SequenceLoading());
    EXPECT_EQ(src->AnimCount(), 0);
    EXPECT_EQ(src->AnimTexture(0), nullptr);
    EXPECT_EQ(Shown(*src), std::vector<std::uint32_t>{0xFFFFFFFFu});
  }
}


// The reference as the engine's sampler reads it at (U, V), in texels with their centres at k + 0.5:
// one channel, filtered bilinearly, the edges clamped.
double Filtered(const TReferencePicture& Ref, double U, double V, int Shift) {
  const double x = std::clamp(U - 0.5, 0.0, Ref.Width - 1.0), y = std::clamp(V - 0.5, 0.0, Ref.Height - 1.0);
  const int x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, Ref.Width - 1), y1 = std::min(y0 + 1, Ref.Height - 1);
  const double fx = x - x0, fy = y - y0;
  const auto at = [&](int X, int Y) { return double((Ref.At(X, Y) >> Shift) & 0xFF); };
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// Where along one axis the filtered reference can be largest or smallest within [Lo, Hi]: the ends
// and the texel centres between them, as it is linear from one centre to the next.
std::vector<double> TurningPoints(double Lo, double Hi) {
  std::vector<double> r{Lo, Hi};
  for (double c = std::floor(Lo - 0.5) + 1.5; c < Hi; ++c)
    r.push_back(c);
  return r;
}

// How far a picture drawn to fill a cell (rfIn: scaled to cover it, centred, the overhang cut) strays
// from its reference. Every pixel of the cell shows the reference filtered at one position; it is
// measured against the least and the most each channel of the filtered reference reaches within half
// a pixel of that position. In a uniform area that is the area's colour; across an edge it spans what
// filtering may show there (with room for where chroma is sited), and a picture moved by a whole
// pixel falls out of it beside every sharp edge and along the cell's sides.
struct TCellMatch {
  int Worst = 0;
  TPoint WorstAt{};
};
TCellMatch CompareCell(const TVelImage& Frame, const TRect& Cell, const TReferencePicture& Ref) {
  const double w = Cell.Right - Cell.Left, h = Cell.Bottom - Cell.Top;
  const double scale = std::max(w / Ref.Width, h / Ref.Height), reach = 0.5 / scale;
  TCellMatch m;
  for (int py = Cell.Top; py < Cell.Bottom; ++py) {
    const double v = (py + 0.5 - Cell.Top - h / 2) / scale + Ref.Height / 2.0;
    const std::vector<double> vs = TurningPoints(v - reach, v + reach);
    for (int px = Cell.Left; px < Cell.Right; ++px) {
      const double u = (px + 0.5 - Cell.Left - w / 2) / scale + Ref.Width / 2.0;
      const std::vector<double> us = TurningPoints(u - reach, u + reach);
      const std::uint32_t shown = Frame.GetPixels(px, py);
      double off = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        double lo = 255, hi = 0;
        for (double y : vs)
          for (double x : us) {
            const double f = Filtered(Ref, x, y, shift);
            lo = std::min(lo, f);
            hi = std::max(hi, f);
          }
        const double c = (shown >> shift) & 0xFF;
        off = std::max({off, lo - c, c - hi});
      }
      if (const int d = int(std::lround(off)); d > m.Worst)
        m = TCellMatch{d, TPoint{px, py}};
    }
  }
  return m;
}

// One view of each kind drawn into a 4 x 2 grid as the main window draws its views: every cell
// shows its kind's picture. The NDI and GIF cells are compared with FFmpeg's reading of the same
// pictures: the sender's colour bars as FFmpeg converts them, and the GIF's frames as FFmpeg composes
// them (the cell shows whichever frame the clock is at). The frame is saved as kinds-views.png beside
// the tests for a look.
TEST_F(VelInputSourceKindsTest, OneViewOfEachKindInAGrid) {
  constexpr int W = 640, H = 360, CellW = W / 4, CellH = H / 2;
  DX11TestEngine screen(W, H);
  TDelDX11& dx = screen.Engine();
  ASSERT_TRUE(dx.Initialize());
  const fs::path folder = Folder("grid");
  WritePNG(folder / "blue.png", 0xFF0000FF);
  WritePNG(folder / "b1.png", 0xFF00FF00);
  WriteText(folder / "list.txt", "b1.png\r\nFrameDuration=40\r\n");
  // The sender's bars: taller than 180 rows, so that the receiver does not double their lines.
  const fs::path fixtures = fs::current_path() / "fixtures" / "source";
  std::ifstream barsFile(fixtures / "bars-192x216.uyvy", std::ios::binary);
  std::vector<std::uint8_t> bars((std::istreambuf_iterator<char>(barsFile)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bars.size(), 192u * 216u * 2u);
  const std::vector<TReferencePicture> barsColours = ReadReferencePictures(fixtures / "bars-192x216.bgra", 192, 216);
  const std::vector<TReferencePicture> gifFrames = ReadReferencePictures(fixtures / "three-frames.bgra", 24, 16);
  ASSERT_EQ(barsColours.size(), 1u);
  ASSERT_EQ(gifFrames.size(), 3u);
  TTestSender sender("A3 grid " + UniqueTag());
  sender.StartStream(bars, 192, 216, 30);

  struct Cell {
    const char* Kind;
    std::function<bool(TVelInputSource&)> Start;
    std::uint32_t Centre;  // the colour at the cell's centre; 0: compared with References instead
    const std::vector<TReferencePicture>* References = nullptr;  // the cell shows one of them
  };
  const Cell cells[] = {
      {"NDI", [&](TVelInputSource& S) { return S.Initialize(sender.Source(), true, true); }, 0, &barsColours},
      {"image", [&](TVelInputSource& S) { return S.Initialize((folder / "blue.png").u16string(), 0, false, u"", true); },
       0xFF0000FF},
      {"GIF", [&](TVelInputSource& S) {
         return S.Initialize((fixtures / "three-frames.gif").u16string(), 0, false, u"", true);
       }, 0, &gifFrames},
      {"sequence", [&](TVelInputSource& S) { return S.Initialize_SequenceImages((folder / "list.txt").u16string()); },
       0xFF00FF00},
      {"colour", [](TVelInputSource& S) { return S.Initialize(0x0000FFFFu); }, 0xFFFFFF00},
      {"text", [](TVelInputSource& S) { return S.InitializeText(u"I"); }, 0xFF000000},
      {"none", [](TVelInputSource&) { return true; }, 0xFF000000},
  };
  std::vector<std::unique_ptr<TVelInputSource>> views;
  for (const Cell& c : cells) {
    views.push_back(std::make_unique<TVelInputSource>(&dx));
    ASSERT_TRUE(c.Start(*views.back())) << c.Kind;
  }
  const auto showing = [&](TVelInputSource& S) {
    dx.Lock();
    S.VideoTextureUpdate(false, false, 0, nullptr);
    const bool black = S.GetRGBTexture(0, 0, true) == dx.BlackTexture();
    dx.UnLock();
    return !black;
  };
  ASSERT_TRUE(WaitUntil([&] { return showing(*views[0]) && views[3]->AnimCount() == 1; }));

  TVelImage frame(false);
  dx.Lock();
  ASSERT_TRUE(dx.RenderBegin(true, false));
  for (std::size_t i = 0; i < views.size(); ++i) {
    views[i]->VideoTextureUpdate(false, false, 0, nullptr);
    const int c = int(i) % 4, r = int(i) / 4;
    dx.RectRender(views[i]->GetRGBTexture(0, 0, true), TRect{c * CellW, r * CellH, (c + 1) * CellW, (r + 1) * CellH},
                  0xFFFFFFFFu, false, nullptr, rfIn, 0, true);
  }
  const bool captured = dx.Capture(&frame, false);
  dx.RenderEnd();
  dx.UnLock();
  ASSERT_TRUE(captured);
  frame.SaveToFile(fs::current_path() / "kinds-views.png");
  for (std::size_t i = 0; i < views.size(); ++i) {
    const int c = int(i) % 4, r = int(i) / 4;
    if (cells[i].References) {
      // Within 4 steps of a channel of one of the references at every pixel (rounding apart).
      TCellMatch best{256};
      for (const TReferencePicture& ref : *cells[i].References) {
        const TCellMatch m = CompareCell(frame, TRect{c * CellW, r * CellH, (c + 1) * CellW, (r + 1) * CellH}, ref);
        if (m.Worst < best.Worst)
          best = m;
      }
      EXPECT_LE(best.Worst, 4) << cells[i].Kind << " at " << best.WorstAt.X << "," << best.WorstAt.Y;
      continue;
    }
    const std::uint32_t p = frame.GetPixels(c * CellW + CellW / 2, r * CellH + CellH / 2) | 0xFF000000u;
    EXPECT_LE(ChannelDistance(p, cells[i].Centre), 4) << cells[i].Kind << std::hex << " " << p;
  }
  views.clear();
  sender.StopStream();
}

}  // namespace
