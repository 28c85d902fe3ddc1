/*
 * Drives a TNDIRecvDX with no network by writing a frame record into its Video_frame or
 * Audio_frame member and calling the matching handler, then reading the result back from the
 * receiver's ring of stored frames or from its audio callback. The fixture gives the receiver a
 * source and a log collector, so each test can count stored frames and refusal lines after every
 * delivery. Ring and frame tests work on TNDIRecvBitmapList and TNDIRecvFrame directly. The last
 * test sends real frames through the runtime and checks that they reach the ring line for line.
 */
#include "../NDI_DX.h"
#include "NDITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// A receiver that is Ready without a runtime receiver: frames are handed to its handlers directly.
class TOfflineRecv : public ::testing::Test {
protected:
  TOfflineRecv() {
    Recv.OnLog = Log.Handler();
    // A source set without Initialize opens no runtime receiver, so frames arrive only through
    // Deliver.
    Recv.SetSource(TNDISource{"HOST (Test)", "127.0.0.1:9"});
  }
  // Hands one frame to the video handler as the receive thread would.
  void Deliver(const TNDIlib_video_frame_v2& Frame) {
    // The handler reads the frame from this member, so it must be written before the call.
    Recv.Video_frame = Frame;
    Recv.DoRecvVideo(&Recv);
  }
  // A UYVY frame over Data.
  static TNDIlib_video_frame_v2 UYVY(std::vector<uint8_t>& Data, int Width, int Height, int Stride, int Format = 1) {
    TNDIlib_video_frame_v2 f;
    // Fields not set below keep the record's defaults; with FourCC left alone the stored frame
    // reports the UYVY type.
    f.Initialize();
    f.xres = Width;
    f.yres = Height;
    // The default Format 1 passes the receiver's frame-format check, which formats 4 and -1 fail
    // in the malformed cases.
    f.frame_format_type = Format;
    f.p_data = Data.data();
    // Stride is bytes per source line and may exceed Width * 2 when lines are padded.
    f.line_stride_or_data_size_in_bytes = Stride;
    return f;
  }
  // Row Row of the stored frame at Index equals Width * 2 bytes of Expected's line Line.
  bool RowEquals(int Index, int Row, const std::vector<uint8_t>& Expected, int Line, int Stride, int Width) {
    // GetItems gives null for an index outside the ring, which makes the check false instead of
    // reading through null.
    TNDIRecvFrame* f = Recv.Ring().GetItems(Index);
    // Row and Line differ for doubled frames, where stored rows 2y and 2y + 1 both hold source
    // line y; only Width * 2 bytes are compared, so source padding need not be kept.
    return f && std::memcmp(f->ScanLine(Row), Expected.data() + static_cast<size_t>(Line) * Stride,
                            static_cast<size_t>(Width) * 2) == 0;
  }

  TNDIRecvDX Recv{nullptr, nullptr, nullptr, true};
  TLogCollector Log;
};

// One little picture per call, each with its own first byte.
std::vector<uint8_t> Tagged(uint8_t Tag) {
  // Stride 16 equals 8 * 2, so the picture has no padding; the tag overwrites byte 0 of row 0,
  // which is what ScanLine(0)[0] reads back to tell frames apart.
  std::vector<uint8_t> p = MakeUYVYPicture(8, 4, 16);
  p[0] = Tag;
  return p;
}

}  // namespace

// Stride 168 is 128 picture bytes plus 40 padding bytes; the stored Width counts one unit per two
// pixels, so 64 pixels give 32, and 200 lines stay 200, unlike the 180 lines doubled below.
TEST_F(TOfflineRecv, PaddedStrideLandsLineByLineTopFirst) {
  const int width = 64, height = 200, stride = width * 2 + 40;
  std::vector<uint8_t> data = MakeUYVYPicture(width, height, stride);
  Deliver(UYVY(data, width, height, stride));
  ASSERT_EQ(Recv.RecvFrameCount(), 1);
  TNDIRecvFrame* f = Recv.GetCurrentFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Width(), width / 2);
  EXPECT_EQ(f->Height(), height);
  EXPECT_FALSE(f->UseField);
  for (int y = 0; y < height; ++y) ASSERT_TRUE(RowEquals(0, y, data, y, stride, width)) << "line " << y;
  EXPECT_EQ(Recv.ReceivedVideoType(), NDIlib_FourCC_type_UYVY);
  EXPECT_TRUE(Recv.AllowTextureUpdate());
}

// A progressive 180-line frame is stored at 360 lines, while a single field of the same size keeps
// 180 with UseField set and Field 1; GetBitmapRList(1) reads the second stored frame.
TEST_F(TOfflineRecv, LowFramesGetEveryLineTwiceAndFieldsKeepTheirHeight) {
  std::vector<uint8_t> data = MakeUYVYPicture(32, 180, 64);
  Deliver(UYVY(data, 32, 180, 64));
  TNDIRecvFrame* f = Recv.Ring().GetBitmapRList(0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Height(), 360);
  for (int y = 0; y < 180; ++y) {
    ASSERT_TRUE(RowEquals(0, 2 * y, data, y, 64, 32));
    ASSERT_TRUE(RowEquals(0, 2 * y + 1, data, y, 64, 32));
  }
  Deliver(UYVY(data, 32, 180, 64, NDIlib_frame_format_type_field_1));
  f = Recv.Ring().GetBitmapRList(1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Height(), 180);
  EXPECT_TRUE(f->UseField);
  EXPECT_EQ(f->Field, 1);
}

// The 64 by 40 buffer with stride 256 is large enough for every case, so only the frame's fields
// cause each refusal: stride 127 is one short of 64 * 2, BGRA stride 255 is one short of 64 * 4,
// and each case must store nothing and add exactly one log line.
TEST_F(TOfflineRecv, MalformedFramesAreRefusedWithALogLine) {
  std::vector<uint8_t> data = MakeUYVYPicture(64, 40, 256);
  struct Case {
    const char* What;
    TNDIlib_video_frame_v2 Frame;
  };
  std::vector<Case> cases;
  cases.push_back({"null data", UYVY(data, 64, 40, 128)});
  cases.back().Frame.p_data = nullptr;
  cases.push_back({"odd width", UYVY(data, 63, 40, 128)});
  cases.push_back({"zero width", UYVY(data, 0, 40, 128)});
  cases.push_back({"negative height", UYVY(data, 64, -40, 128)});
  cases.push_back({"short stride", UYVY(data, 64, 40, 127)});
  cases.push_back({"unknown format", UYVY(data, 32, 40, 128)});
  cases.back().Frame.FourCC = NDIFourCC('R', 'G', 'B', 'A');
  cases.push_back({"compressed code in an uncompressed receiver", UYVY(data, 64, 40, 128)});
  cases.back().Frame.FourCC = NDIlib_FourCC_type_SHQ2;
  cases.push_back({"short BGRA stride", UYVY(data, 64, 40, 255)});
  cases.back().Frame.FourCC = NDIlib_FourCC_type_BGRA;
  cases.push_back({"frame format 4", UYVY(data, 64, 40, 128, 4)});
  cases.push_back({"frame format -1", UYVY(data, 64, 40, 128, -1)});
  for (const Case& c : cases) {
    const size_t lines = Log.Lines().size();
    Deliver(c.Frame);
    EXPECT_EQ(Recv.RecvFrameCount(), 0) << c.What;
    EXPECT_EQ(Log.Lines().size(), lines + 1) << c.What;
  }
  // The two frame-format cases, 4 and -1, share this one message.
  EXPECT_EQ(Log.Count(u"Sender.Video_frame.frame_format_type <> NDIlib_frame_format_type_progressive"), 2);
  // A well-formed BGRA frame is kept at full width.
  Deliver(UYVY(data, 64, 40, 256));
  // The same record is handled again as BGRA after the ring is emptied, so only this frame is
  // counted; stride 256 is exactly 64 * 4.
  Recv.Video_frame.FourCC = NDIlib_FourCC_type_BGRA;
  Recv.RecvFrameFlushAll(false);
  Recv.DoRecvVideo(&Recv);
  ASSERT_EQ(Recv.RecvFrameCount(), 1);
  // A BGRA frame keeps all 64 pixels as width, where UYVY gives 32, and its 40 lines are doubled
  // to 80.
  EXPECT_EQ(Recv.GetFrameSize(), (TPoint{64, 80}));  // 40 lines: every line twice
}

// With the default state before texture updates, the ring holds four frames and drops the oldest:
// frames tagged 0 to 9 leave 6, 7, 8 and 9, with 6 current.
TEST_F(TOfflineRecv, BeforeRenderingStartsAtMostFourFramesWait) {
  for (int i = 0; i < 10; ++i) {
    std::vector<uint8_t> p = Tagged(static_cast<uint8_t>(i));
    Deliver(UYVY(p, 8, 4, 16));
    EXPECT_LE(Recv.RecvFrameCount(), 4);
  }
  EXPECT_EQ(Recv.RecvFrameCount(), 4);
  EXPECT_EQ(Recv.GetCurrentFrame()->ScanLine(0)[0], 6);  // the oldest four went
}

// Once texture updates have begun the ring holds eight, and a ninth frame overwrites the newest
// slot: index 7 goes from tag 7 to tag 8 while tag 0 stays current.
TEST_F(TOfflineRecv, FullRingReplacesItsNewestFrame) {
  Recv.SetBeforeTextureUpdate(false);
  for (int i = 0; i < 9; ++i) {
    std::vector<uint8_t> p = Tagged(static_cast<uint8_t>(i));
    Deliver(UYVY(p, 8, 4, 16));
  }
  EXPECT_EQ(Recv.RecvFrameCount(), 8);
  EXPECT_EQ(Recv.Ring().GetItems(6)->ScanLine(0)[0], 6);
  EXPECT_EQ(Recv.Ring().GetItems(7)->ScanLine(0)[0], 8);
  EXPECT_EQ(Recv.GetCurrentFrame()->ScanLine(0)[0], 0);
}

// With all 601 deliveries counted at five waiting the average is exactly 5, and one frame is
// dropped with one log line; a single delivery at four brings the average to (4 + 600 * 5) / 601,
// below 5, and nothing is dropped.
TEST(NDIRecvJitter, AnAverageFillOfFiveOverSixHundredOneFramesDropsOne) {
  struct Case {
    const char* What;
    int FramesAtFour;  // of 601; the rest are counted with 5 waiting
    bool Dropped;
  } cases[] = {{"exactly 5", 0, true}, {"just below 5", 1, false}};
  for (const Case& c : cases) {
    TNDIRecvDX recv(nullptr, nullptr, nullptr, false);
    TLogCollector log;
    recv.OnLog = log.Handler();
    recv.SetSource(TNDISource{"HOST (Test)", "127.0.0.1:9"});
    recv.SetBeforeTextureUpdate(false);
    std::vector<uint8_t> p = Tagged(1);
    TNDIlib_video_frame_v2 frame;
    frame.Initialize();
    frame.xres = 8;
    frame.yres = 4;
    frame.p_data = p.data();
    frame.line_stride_or_data_size_in_bytes = 16;
    // All 601 calls reuse this one record; only the ring's fill changes between them.
    recv.Video_frame = frame;
    for (int i = 0; i < 601; ++i) {
      const int fill = i < c.FramesAtFour ? 4 : 5;
      // Rewinding the count before each call makes the handler see exactly `fill` frames once it
      // has stored the new one.
      recv.Ring().SetCount(fill - 1);  // the new frame makes `fill`
      recv.DoRecvVideo(&recv);
    }
    EXPECT_EQ(recv.RecvFrameCount(), c.Dropped ? 4 : 5) << c.What;
    EXPECT_EQ(log.Count(u"RecvFrameCount > Center, RecvFrameFlushed"), c.Dropped ? 1 : 0) << c.What;
  }
}

// The refused exchanges use a null list, target index 8 in an eight-slot list (valid indexes 0 to
// 7) and source index -1; a valid exchange moves the receiver's slot 0 frame into slot 3 of the
// other list.
TEST_F(TOfflineRecv, HoldEmptiesTheRingAndExchangeSwapsSlots) {
  std::vector<uint8_t> p = Tagged(42);
  Deliver(UYVY(p, 8, 4, 16));
  TNDIRecvBitmapList other(8);
  EXPECT_FALSE(Recv.ExchangeRecvFrame(0, nullptr, 0));
  EXPECT_FALSE(Recv.ExchangeRecvFrame(0, &other, 8));
  EXPECT_FALSE(Recv.ExchangeRecvFrame(-1, &other, 0));
  TNDIRecvFrame* mine = Recv.Ring().GetItems(0);
  ASSERT_TRUE(Recv.ExchangeRecvFrame(0, &other, 3));
  EXPECT_EQ(other.GetItems(3), mine);
  Recv.SetHoldRecv(true);
  EXPECT_EQ(Recv.RecvFrameCount(), 0);
  EXPECT_EQ(Recv.GetCurrentFrame(), nullptr);
}

// A new slot's Field is 1 at index 1; two WFlush calls commit two slots and mark the first as
// modified, and RFlush consumes the oldest, moving it to the end (index 2) with Field -1 and
// ModifiedFlag cleared.
TEST(NDIRecvRing, ReadFlushRotatesTheConsumedSlotToTheEnd) {
  TNDIRecvBitmapList ring(3);
  EXPECT_EQ(ring.GetItems(1)->Field, 1);
  TNDIRecvFrame* first = ring.GetItems(0);
  ring.WFlush(false);
  ring.WFlush(false);
  EXPECT_EQ(ring.Count(), 2);
  EXPECT_TRUE(first->ModifiedFlag);
  ring.RFlush();
  EXPECT_EQ(ring.Count(), 1);
  EXPECT_EQ(ring.GetItems(2), first);
  EXPECT_EQ(first->Field, -1);
  EXPECT_FALSE(first->ModifiedFlag);
  // With capacity 3 a count of 4 is ignored, and reading past the count of 1 gives null.
  ring.SetCount(4);  // beyond the capacity: ignored
  EXPECT_EQ(ring.Count(), 1);
  EXPECT_EQ(ring.GetBitmapRList(1), nullptr);
  ring.SetCapacity(1);
  EXPECT_EQ(ring.Count(), 1);
  EXPECT_EQ(ring.GetItems(1), nullptr);
}

// SetCompressData refuses null data and a size of zero; 7 bytes occupy two four-byte units of row
// 0, giving Width 2 and Height 1, while CompressedDataSize keeps the exact 7.
TEST(NDIRecvFrame, CompressedBytesLiveInTheFirstRow) {
  TNDIRecvFrame f;
  const std::vector<uint8_t> code = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_FALSE(f.SetCompressData(nullptr, 7));
  EXPECT_FALSE(f.SetCompressData(code.data(), 0));
  ASSERT_TRUE(f.SetCompressData(code.data(), 7));
  EXPECT_EQ(f.Width(), 2);
  EXPECT_EQ(f.Height(), 1);
  EXPECT_EQ(f.CompressedDataSize, 7);
  EXPECT_EQ(std::memcmp(f.ScanLine(0), code.data(), 7), 0);
}

// ---- audio ----------------------------------------------------------------------------------------

namespace {

// The channel stride is Samples * 4 + ExtraStrideBytes, so a positive value pads every channel and
// a negative one makes the stride too short.
struct TAudioCase {
  const char* What;
  int Channels, Samples, ExtraStrideBytes;
  float GainDB;
  std::vector<float> Planes;          // channel after channel, each Samples long
  std::vector<int16_t> Expected;      // interleaved stereo; empty: nothing delivered
};

}  // namespace

TEST(NDIRecvAudio, ConvertsToSixteenBitStereo) {
  // 10^(-6/20) is about 0.501, so full scale at -6 dB is that fraction of 32767, rounded.
  const int16_t minus6 = static_cast<int16_t>(std::nearbyint(32767 * std::pow(10.0, -6.0 / 20)));
  // Samples are scaled by 32767, rounded and clipped to the int16 range (0.5 gives 16384, -0.25
  // gives -8192, -3 gives -32768), then interleaved left, right; mono is copied to both sides and
  // only the first two of three channels are kept.
  const TAudioCase cases[] = {
      {"stereo", 2, 2, 0, 0, {0.5f, -0.25f, 1.0f, -1.0f}, {16384, 32767, -8192, -32767}},
      {"padded channel stride", 2, 2, 24, 0, {0.5f, -0.25f, 1.0f, -1.0f}, {16384, 32767, -8192, -32767}},
      {"mono to both sides", 1, 3, 0, 0, {0.0f, 1.0f, -0.5f}, {0, 0, 32767, 32767, -16384, -16384}},
      {"three channels: the first two", 3, 1, 0, 0, {0.25f, -0.25f, 0.9f}, {8192, -8192}},
      {"clipping", 2, 2, 0, 0, {2.0f, -2.0f, 1.5f, -3.0f}, {32767, 32767, -32768, -32768}},
      {"-6 dB", 1, 1, 0, -6, {1.0f}, {minus6, minus6}},
      {"no samples", 2, 0, 0, 0, {}, {}},
      {"short channel stride", 2, 2, -4, 0, {0, 0, 0, 0}, {}},
  };
  for (const TAudioCase& c : cases) {
    // A fresh receiver for each case keeps one case's gain from carrying into the next.
    TNDIRecvDX recv(nullptr, nullptr, nullptr, true);
    recv.SetAudioInputGain_dB(c.GainDB);
    std::vector<int16_t> got;
    int rate = 0, channels = 0;
    recv.OnNDIRecvAudio = [&](TNDIRecvDX*, const uint8_t* Data, int Size, int Rate, int Channels) {
      // Size is in bytes, two per 16-bit sample.
      got.resize(static_cast<size_t>(Size) / 2);
      std::memcpy(got.data(), Data, static_cast<size_t>(Size));
      rate = Rate;
      channels = Channels;
    };
    // Each channel sits `stride` bytes after the previous one.
    const int stride = c.Samples * 4 + c.ExtraStrideBytes;
    // The block holds at least one four-byte sample per channel plus 64 spare bytes, and is filled
    // with 0xFF so bytes the conversion should not read are not zeros.
    std::vector<uint8_t> block(static_cast<size_t>(std::max(stride, 4) * std::max(c.Channels, 1)) + 64, 0xFF);
    for (int ch = 0; ch < c.Channels; ++ch)
      for (int i = 0; i < c.Samples; ++i)
        std::memcpy(block.data() + ch * stride + i * 4, &c.Planes[static_cast<size_t>(ch * c.Samples + i)], 4);
    recv.Audio_frame.Initialize();
    recv.Audio_frame.no_channels = c.Channels;
    recv.Audio_frame.no_samples = c.Samples;
    recv.Audio_frame.sample_rate = 44100;
    recv.Audio_frame.p_data = reinterpret_cast<float*>(block.data());
    recv.Audio_frame.channel_stride_in_bytes = stride;
    // The conversion runs within this call, so `got` can be compared immediately afterwards.
    recv.DoRecvAudio(&recv);
    EXPECT_EQ(got, c.Expected) << c.What;
    // Rate and channel count are checked only when something was delivered; the output is always
    // stereo.
    if (!c.Expected.empty()) {
      EXPECT_EQ(rate, 44100) << c.What;
      EXPECT_EQ(channels, 2) << c.What;
    }
  }
}

TEST(NDIRecvAudio, NullSamplesAreRefusedAndTheGainKeepsItsValue) {
  TNDIRecvDX recv(nullptr, nullptr, nullptr, true);
  int calls = 0;
  recv.OnNDIRecvAudio = [&](TNDIRecvDX*, const uint8_t*, int, int, int) { ++calls; };
  // p_data is left as Initialize sets it, and the test expects the 16 samples to be refused
  // without a callback.
  recv.Audio_frame.Initialize();
  recv.Audio_frame.no_samples = 16;
  recv.DoRecvAudio(&recv);
  EXPECT_EQ(calls, 0);
  EXPECT_FLOAT_EQ(recv.AudioInputGain(), 1.0f);
  recv.SetAudioInputGain_dB(20);
  EXPECT_NEAR(recv.AudioInputGain(), 10.0f, 1e-4);
  // Setting 20 dB twice still gives 10, so the gain is set from the value each time and never
  // multiplied by the previous gain.
  recv.SetAudioInputGain_dB(20);
  EXPECT_NEAR(recv.AudioInputGain(), 10.0f, 1e-4);
}

// ---- over the runtime ---------------------------------------------------------------------------

TEST(NDIRecvRing, SentFramesReachTheRingAsSent) {
  EnsureRuntime();
  struct Case {
    int Width, Height;
    bool Doubled;
  } cases[] = {{640, 360, false}, {320, 180, true}};
  for (const Case& c : cases) {
    TTestSender sender(UniqueTag() + " Ring " + std::to_string(c.Width));
    const std::vector<uint8_t> picture = MakeUYVYPicture(c.Width, c.Height, c.Width * 2, 5);
    sender.StartStream(picture, c.Width, c.Height, 30);
    TNDIRecvDX recv(nullptr, nullptr, nullptr, false);
    std::atomic<int> stored{0};
    // OnSync counts frames the receive thread has stored, so the wait below ends only once the
    // ring has a frame.
    recv.OnSync = [&](TNDIRecv*) { ++stored; };
    ASSERT_TRUE(recv.Initialize(sender.Source(), false, false));
    ASSERT_TRUE(WaitUntil([&] { return stored > 0; }));
    recv.Lock();  // the render side's order: base lock, then the ring's
    TNDIRecvFrame* f = recv.GetCurrentFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Width(), c.Width / 2);
    EXPECT_EQ(f->Height(), c.Doubled ? 2 * c.Height : c.Height);
    EXPECT_EQ(f->VideoFrame.xres, c.Width);
    bool same = true;
    for (int y = 0; y < f->Height() && same; ++y)
      same = std::memcmp(f->ScanLine(y), picture.data() + (c.Doubled ? y / 2 : y) * c.Width * 2,
                         static_cast<size_t>(c.Width) * 2) == 0;
    recv.UnLock();
    EXPECT_TRUE(same) << c.Width << " x " << c.Height;
    // The stream sends at 30 frames per second, so a measured rate above 29 shows that the frames
    // are timed as sent.
    EXPECT_GT(recv.VideoFrameRate(), 29.0f);
  }
}
