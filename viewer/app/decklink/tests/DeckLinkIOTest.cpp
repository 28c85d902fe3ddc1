// The DeckLink component against the stand-in driver: device choice, the two ways a mode is chosen,
// the rings, capture of each pixel format, audio, half frames, interlaced reading, format changes
// and playout. The stand-in logs every driver call; the tests read that log.
#include "DeckLinkIO.h"
#include "DeckLinkStandIn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string CallLog() {
  std::string log(std::size_t(DLSI_CallLog(nullptr, 0)) + 1, '\0');
  DLSI_CallLog(log.data(), std::int32_t(log.size()));
  log.resize(log.size() - 1);
  return log;
}

// Whether Line is one whole line of the call log.
bool Logged(const std::string& Line) {
  std::string log(1, '\n'), needle(1, '\n');
  log += CallLog();
  needle += Line;
  needle += '\n';
  return log.find(needle) != std::string::npos;
}

// A frame whose bytes count up from Seed.
struct TTestFrame {
  std::vector<std::uint8_t> Bytes;
  DLSI_Frame Frame{};
  TTestFrame(int Width, int Height, int RowBytes, std::uint32_t Format, int Seed) {
    Bytes.resize(std::size_t(RowBytes) * std::size_t(Height));
    for (std::size_t i = 0; i < Bytes.size(); ++i)
      Bytes[i] = std::uint8_t(Seed + i * 7);
    Frame = DLSI_Frame{Width, Height, RowBytes, Format, 0, Bytes.data()};
  }
};

class DeckLinkIOTest : public ::testing::Test {
 protected:
  void SetUp() override { Install(2, false); }
  void TearDown() override {
    io.reset();
    DLSI_Uninstall();
  }
  // Installs the driver and makes a component set up as the input source sets it up.
  void Install(int Devices, bool Detects) {
    io.reset();
    ASSERT_EQ(DLSI_Install(Devices, Detects ? 1 : 0), 1);
    io = std::make_unique<TDeckLinkIO>();
    io->AllowAudioLevelCompute = true;
    io->SetDisplayMode(dmHD1080p6000);
    io->SetPixelFormat(pf8BitYUV);
    io->OnLog = [this](const std::string& Text) { log.push_back(Text); };
    io->OnVideoInputFrameArrived = [this](TObject*) { ++arrived; };
    io->OnVideoInputFormatChanged = [this](TObject*) { ++changed; };
  }
  int Deliver(const TTestFrame& Frame) { return DLSI_DeliverInput(&Frame.Frame, nullptr, 0); }
  std::vector<std::uint8_t> ReadFrame(int Size) {
    std::vector<std::uint8_t> bytes(std::size_t(Size), 0);
    if (!io->GetFrameVideo(bytes.data(), Size, nullptr, false, nullptr, nullptr))
      bytes.clear();
    return bytes;
  }

  std::unique_ptr<TDeckLinkIO> io;
  std::vector<std::string> log;
  int arrived = 0, changed = 0;
};

TEST_F(DeckLinkIOTest, WithoutTheDriverInitializeAnswersFalse) {
  DLSI_Uninstall();
  EXPECT_FALSE(io->Initialize());
  EXPECT_FALSE(io->DeviceReady());
  EXPECT_EQ(io->VideoBufferCount(), 0);
  EXPECT_FALSE(io->Start());
}

TEST_F(DeckLinkIOTest, DevicesAreCountedFromZeroInTheDriversOrder) {
  struct Case {
    int Device;
    bool Ready;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{-1, false}}) {
    io->DeckLinkDeviceNum = c.Device;
    EXPECT_EQ(io->Initialize(), c.Ready) << c.Device;
    EXPECT_EQ(io->DeviceReady(), c.Ready) << c.Device;
    if (c.Ready) {
      EXPECT_EQ(io->GetDisplayName(), "Stand-in " + std::to_string(c.Device));
      EXPECT_EQ(io->PersistentID(), 0x1000 + c.Device);
      EXPECT_EQ(io->TopologicalID(), 0x3000 + c.Device);
    }
  }
  io->Finalize(false);
  EXPECT_EQ(io->PersistentID(), 0);
  EXPECT_EQ(io->InputModeCount(), 0);
}

TEST_F(DeckLinkIOTest, DetectionTakesTheFirstListedModeOtherwiseTheWantedOne) {
  // The first listed mode is 720p: a detecting device starts there, another in the wanted 1080p60.
  const std::uint32_t yuv = FourCC("2vuy"), bgra = FourCC("BGRA");
  const DLSI_Mode modes[] = {{FourCC("hp59"), 1280, 720, 1001, 60000, 0, "720p59.94", {yuv, 0}},
                             {FourCC("Hp60"), 1920, 1080, 1000, 60000, 0, "1080p60", {bgra, yuv, 0}},
                             {FourCC("Hi60"), 1920, 1080, 1000, 30000, 0, nullptr, {yuv, 0}}};
  struct Case {
    bool Detects, AutoDetection;
    const char* Enabled;
  };
  for (const Case& c : {Case{true, true, "EnableVideoInput hp59 2vuy 1"}, Case{false, true, "EnableVideoInput Hp60 2vuy 1"},
                        Case{true, false, "EnableVideoInput Hp60 2vuy 1"}}) {
    Install(1, c.Detects);
    DLSI_SetModes(modes, 3);
    io->AllowInputAutoDetection = c.AutoDetection;
    ASSERT_TRUE(io->Initialize()) << c.Enabled;
    EXPECT_TRUE(Logged(c.Enabled)) << CallLog();
    EXPECT_TRUE(Logged("EnableAudioInput 48000 16 2"));
    EXPECT_TRUE(Logged("StartStreams"));
    EXPECT_TRUE(DLSI_StreamsRunning());
    EXPECT_EQ(log.front(), "DeckLinkIO : fDeckLinkInput.SetCallback() succeeded.");
  }
  // One entry per supported format, in the list's format order, named by the driver's mode name.
  ASSERT_EQ(io->InputModeCount(), 4);
  EXPECT_EQ(io->InputModeList(0).imModeName, "720p59.94, YUV_8Bit");
  EXPECT_EQ(io->InputModeList(1).imModeName, "1080p60, YUV_8Bit");
  EXPECT_EQ(io->InputModeList(2).imModeName, "1080p60, BGRA_8Bit");
  EXPECT_EQ(io->InputModeList(3).imModeName, "Unknown, YUV_8Bit");
  EXPECT_EQ(io->InputModeList(4).imModeName, "");
  EXPECT_EQ(io->CurrMode().imDisplayMode, FourCC("Hp60"));
}

TEST_F(DeckLinkIOTest, WithoutAMatchingModeInitializeFailsButKeepsTheList) {
  const DLSI_Mode modes[] = {{FourCC("hp59"), 1280, 720, 1001, 60000, 0, "720p59.94", {FourCC("2vuy"), 0}}};
  DLSI_SetModes(modes, 1);
  EXPECT_FALSE(io->Initialize());
  EXPECT_FALSE(io->DeviceReady());
  EXPECT_EQ(io->InputModeCount(), 1);
  // A refused callback is reported and fails too.
  DLSI_Fail("SetCallback");
  EXPECT_FALSE(io->Initialize());
  EXPECT_EQ(log.back(), "DeckLinkIO : fDeckLinkInput.SetCallback() failed.");
}

TEST_F(DeckLinkIOTest, RingsFollowTheModeHeldBeforeTheFirstSetUp) {
  ASSERT_TRUE(io->Initialize());
  EXPECT_EQ(io->AudioSizeInFrame(), 3200);
  EXPECT_EQ(io->AudioBufferSize(), 192000);
  EXPECT_EQ(io->VideoBufferCount(), 3);
  EXPECT_EQ(io->VideoBufferRCount(), 0);
  EXPECT_EQ(io->VideoFrameSize(), 1920 * 1080 * 2);
  // The first frame resizes the slots to its own size.
  const TTestFrame frame(8, 2, 16, FourCC("2vuy"), 1);
  ASSERT_EQ(Deliver(frame), 1);
  EXPECT_EQ(io->VideoBufferRCount(), 1);
  EXPECT_EQ(io->InputFrameInfo().ificVideoBufferSize, 32);
  // Finalize frees both rings.
  io->Finalize(false);
  EXPECT_EQ(io->AudioBufferSize(), 0);
  EXPECT_EQ(io->VideoBufferCount(), 0);
}

TEST_F(DeckLinkIOTest, CapturedFramesAreStoredConvertedOrCountedAsLost) {
  ASSERT_TRUE(io->Initialize());
  struct Case {
    std::uint32_t Format;
    int Width, RowBytes;
  };
  // 4:2:2 and BGRA are stored as they come.
  for (const Case& c : {Case{FourCC("2vuy"), 8, 16}, Case{FourCC("BGRA"), 4, 16}, Case{FourCC("2vuy"), 6, 16}}) {
    const TTestFrame frame(c.Width, 3, c.RowBytes, c.Format, c.Width);
    ASSERT_EQ(Deliver(frame), 1);
    EXPECT_EQ(ReadFrame(48), frame.Bytes) << c.Format;
    EXPECT_EQ(io->InputFrameInfo().ificPixelFormat, c.Format);
    EXPECT_EQ(io->InputFrameInfo().ificRowBytes, c.RowBytes);
  }
  EXPECT_EQ(arrived, 3);
  EXPECT_EQ(io->VideoCopyCount(), 3);
  EXPECT_TRUE(io->VideoInputConnected());
  EXPECT_TRUE(ReadFrame(48).empty());  // nothing waits

  // 10-bit 4:2:2: six pixels in four words, components in U Y V Y order, converted to 8 bits.
  std::vector<std::uint8_t> expected;
  TTestFrame v210(6, 2, 16, FourCC("v210"), 0);
  for (int row = 0; row < 2; ++row)
    for (int word = 0; word < 4; ++word) {
      std::uint32_t packed = 0;
      for (int c = 0; c < 3; ++c) {
        const std::uint8_t value = std::uint8_t(row * 50 + word * 12 + c * 4 + 3);
        packed |= (std::uint32_t(value) << 2 | 1u) << (10 * c);
        expected.push_back(value);
      }
      std::memcpy(v210.Bytes.data() + row * 16 + word * 4, &packed, 4);
    }
  ASSERT_EQ(Deliver(v210), 1);
  EXPECT_TRUE(Logged("ConvertFrame v210"));
  EXPECT_EQ(io->InputFrameInfo().ificPixelFormat, FourCC("2vuy"));
  EXPECT_EQ(io->InputFrameInfo().ificVideoBufferSize, 24);
  EXPECT_EQ(ReadFrame(24), expected);

  // A conversion the driver refuses skips the frame; without the conversion class no event fires.
  DLSI_Fail("ConvertFrame");
  ASSERT_EQ(Deliver(v210), 1);
  EXPECT_EQ(io->VideoBufferRCount(), 0);
  EXPECT_EQ(arrived, 5);

  // A full ring drops the new frame and counts it.
  DLSI_Fail("");
  const TTestFrame small(2, 1, 4, FourCC("2vuy"), 9);
  for (int i = 0; i < 5; ++i)
    Deliver(small);
  EXPECT_EQ(io->VideoBufferRCount(), 3);
  EXPECT_EQ(io->FrameLossCount(), 2);
}

TEST_F(DeckLinkIOTest, WithoutTheConversionClassAnOddFormatFiresNoEvent) {
  ASSERT_TRUE(io->Initialize());
  DLSI_Fail("CoCreateConversion");
  const TTestFrame v210(6, 1, 16, FourCC("v210"), 0);
  ASSERT_EQ(Deliver(v210), 1);
  EXPECT_EQ(arrived, 0);
  EXPECT_EQ(io->VideoArrivedCount(), 0);
}

TEST_F(DeckLinkIOTest, AudioPacketsFillTheRingAndGiveTheLevel) {
  ASSERT_TRUE(io->Initialize());
  std::vector<std::int16_t> samples(1600 * 2, 0);
  samples[10] = -32768;  // left
  samples[11] = 16384;   // right
  samples[13] = -16384;
  ASSERT_EQ(DLSI_DeliverInput(nullptr, samples.data(), 1600), 1);
  EXPECT_EQ(io->InputFrameInfo().ificAudioBufferSize, 6400);
  EXPECT_EQ(io->InputFrameInfo().ificAudioSampleFrameCount, 1600);
  EXPECT_EQ(io->AudioLevel(), (TPoint{100, 50}));
  EXPECT_EQ(io->AudioBufferReadableSize(), 6400);
  EXPECT_EQ(arrived, 1);
  // A buffer smaller than the last packet reads nothing, even with audio waiting.
  std::vector<std::uint8_t> buffer(8000);
  EXPECT_EQ(io->GetFrameAudio(buffer.data(), 6399), 0);
  EXPECT_EQ(io->GetFrameAudio(buffer.data(), 8000), 6400);
  EXPECT_EQ(std::memcmp(buffer.data(), samples.data(), 6400), 0);
  // A video-only call marks the audio as absent; level computation off leaves the level at zero.
  io->AllowAudioLevelCompute = false;
  ASSERT_EQ(DLSI_DeliverInput(nullptr, samples.data(), 1600), 1);
  EXPECT_EQ(io->AudioLevel(), (TPoint{0, 0}));
  const TTestFrame frame(2, 1, 4, FourCC("2vuy"), 0);
  Deliver(frame);
  EXPECT_EQ(io->InputFrameInfo().ificAudioSampleFrameCount, -1);
  EXPECT_EQ(io->AudioArrivedCount(), 2);
  EXPECT_EQ(io->AudioCopyCount(), 2);
}

TEST_F(DeckLinkIOTest, HalfFrameStoresEverySecondFrame) {
  ASSERT_TRUE(io->Initialize());
  io->HalfFrame = true;
  for (int seed = 1; seed <= 4; ++seed)
    Deliver(TTestFrame(2, 1, 4, FourCC("2vuy"), seed * 10));
  EXPECT_EQ(io->VideoArrivedCount(), 4);
  EXPECT_EQ(io->VideoCopyCount(), 2);
  EXPECT_EQ(ReadFrame(4), TTestFrame(2, 1, 4, FourCC("2vuy"), 20).Bytes);
  EXPECT_EQ(ReadFrame(4), TTestFrame(2, 1, 4, FourCC("2vuy"), 40).Bytes);
}

TEST_F(DeckLinkIOTest, InterlacedFramesSplitIntoTheirFields) {
  io->SetDisplayMode(dmHD1080i6000);
  ASSERT_TRUE(io->Initialize());
  ASSERT_TRUE(io->Interlaced());
  const TTestFrame frame(2, 4, 4, FourCC("2vuy"), 0);  // rows of 4 bytes
  Deliver(frame);
  std::vector<std::uint8_t> even(8), odd(8);
  std::uint64_t first = 0, second = 0;
  // Half the frame is too small for the split of a frame of 16 bytes minus one.
  EXPECT_FALSE(io->GetFrameVideo(even.data(), 7, &first, true, odd.data(), &second));
  EXPECT_EQ(io->VideoBufferRCount(), 1);
  EXPECT_FALSE(io->GetFrameVideo(even.data(), 8, &first, true, nullptr, &second));
  ASSERT_TRUE(io->GetFrameVideo(even.data(), 8, &first, true, odd.data(), &second));
  const std::vector<std::uint8_t>& b = frame.Bytes;
  EXPECT_EQ(even, std::vector<std::uint8_t>({b[0], b[1], b[2], b[3], b[8], b[9], b[10], b[11]}));
  EXPECT_EQ(odd, std::vector<std::uint8_t>({b[4], b[5], b[6], b[7], b[12], b[13], b[14], b[15]}));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 1u);
  EXPECT_EQ(io->VideoBufferRCount(), 0);
}

TEST_F(DeckLinkIOTest, ProgressiveModesReadTheWholeFrameEvenWhenSplitIsAsked) {
  ASSERT_TRUE(io->Initialize());
  const TTestFrame frame(2, 4, 4, FourCC("2vuy"), 3);
  Deliver(frame);
  std::vector<std::uint8_t> whole(16);
  ASSERT_TRUE(io->GetFrameVideo(whole.data(), 16, nullptr, true, nullptr, nullptr));
  EXPECT_EQ(whole, frame.Bytes);
}

TEST_F(DeckLinkIOTest, FormatChangesRestartTheInputAndLeaveItRunning) {
  ASSERT_TRUE(io->Initialize());
  struct Case {
    std::uint32_t Events, Mode, Flags;
    const char* Enabled;  // nullptr: no restart
    int Format;
  };
  const Case cases[] = {
      // Progressive to interlaced: the mode and the field dominance change in one notification.
      {1 | 2, FourCC("Hi60"), 32 | 1, "EnableVideoInput Hi60 2vuy 1", pf8BitYUV},
      // Back, with RGB: BGRA is asked for.
      {1 | 2, FourCC("Hp60"), 32 | 2, "EnableVideoInput Hp60 BGRA 1", pf8BitBGRA},
      // Same mode, colour space only: nothing to do.
      {4, FourCC("Hp60"), 32 | 2, nullptr, pf8BitBGRA},
      // 10-bit YUV comes as 8-bit 4:2:2.
      {1, FourCC("Hi60"), 16 | 1, "EnableVideoInput Hi60 2vuy 1", pf8BitYUV},
      // A field-dominance change alone re-enables the input too.
      {2, FourCC("Hi60"), 32 | 1, "EnableVideoInput Hi60 2vuy 1", pf8BitYUV},
  };
  int changes = 0;
  for (const Case& c : cases) {
    DLSI_ClearCallLog();
    ASSERT_EQ(DLSI_ChangeFormat(c.Events, c.Mode, c.Flags), 1);
    EXPECT_EQ(changed, ++changes);
    if (c.Enabled) {
      EXPECT_EQ(CallLog(), std::string("PauseStreams\n") + c.Enabled + "\nFlushStreams\nStartStreams\n");
      EXPECT_EQ(io->DisplayMode(), DisplayModeToIndex(c.Mode));
    } else {
      EXPECT_EQ(CallLog(), "");
    }
    EXPECT_EQ(io->PixelFormat(), c.Format) << c.Enabled;
    EXPECT_TRUE(DLSI_StreamsRunning()) << c.Events;
  }
  EXPECT_EQ(io->CurrMode().imModeName, "1080i60");
  EXPECT_EQ(io->CurrMode().m_framesPerSecond, 30u);
  EXPECT_EQ(log.back(), "DeckLinkIO : VideoInputFormatChanged.");

  // A mode the driver gives no rate or name for: rates stay zero, the name is "Unknown".
  ASSERT_EQ(DLSI_ChangeFormat(1, FourCC("4d30"), 32 | 1), 1);
  EXPECT_EQ(io->DisplayMode(), dmUnknown);
  EXPECT_EQ(io->CurrMode().imModeName, "Unknown");
  EXPECT_EQ(io->CurrMode().m_framesPerSecond, 0u);
  EXPECT_EQ(io->DisplayModeStr(), "Unknown    ");
  EXPECT_TRUE(DLSI_StreamsRunning());

  // RGB that cannot be had as BGRA falls back to ARGB.
  DLSI_Fail("EnableVideoInput:BGRA");
  ASSERT_EQ(DLSI_ChangeFormat(1, FourCC("Hp60"), 32 | 2), 1);
  EXPECT_EQ(io->PixelFormat(), pf8BitARGB);
}

TEST_F(DeckLinkIOTest, DisplayModesWithoutACodeAreNotTaken) {
  io->SetDisplayMode(dm4kDCI30);
  EXPECT_EQ(io->DisplayMode(), dmHD1080p6000);
  io->SetDisplayMode(dmHD720p50);
  EXPECT_EQ(io->DisplayMode(), dmHD720p50);
  EXPECT_FLOAT_EQ(io->VideoFrameRate(), 50.0f);
}

// ------------------------------------------------------------------------------------- playout

class DeckLinkPlayoutTest : public DeckLinkIOTest {
 protected:
  void SetUp() override {
    DeckLinkIOTest::SetUp();
    const std::uint32_t yuv = FourCC("2vuy"), bgra = FourCC("BGRA");
    const DLSI_Mode modes[] = {{FourCC("hp59"), 1280, 720, 1001, 60000, 0, "720p59.94", {bgra, yuv, 0}},
                               {FourCC("Hp60"), 1920, 1080, 0, 0, 0, "1080p60", {yuv, 0}}};
    DLSI_SetModes(modes, 2);
    io->IOMode = ioOutput;
    io->SetDisplayMode(dmHD720p5994);
    io->OnVideoFrameCompleted = [this](TObject*, IDeckLinkVideoFrame* Frame, BMDOutputFrameCompletionResult Result) {
      completed.push_back(Frame);
      results.push_back(Result);
    };
  }
  std::vector<IDeckLinkVideoFrame*> completed;
  std::vector<BMDOutputFrameCompletionResult> results;
};

TEST_F(DeckLinkPlayoutTest, ThreeFramesAreScheduledAndEachCompletionGoesBehindTheOthers) {
  ASSERT_TRUE(io->Initialize());
  EXPECT_TRUE(io->DeviceReady());
  // The listed output modes carry their rates; the one without a rate is listed with zeros.
  ASSERT_EQ(io->OutputModeCount(), 3);
  EXPECT_EQ(io->OutputModeList(1).m_framesPerSecond, 60u);
  EXPECT_EQ(io->OutputModeList(2).m_framesPerSecond, 0u);
  const std::string setUp = CallLog();
  for (const char* line : {"EnableVideoOutput hp59 0", "EnableAudioOutput 48000 16 2 0", "BeginAudioPreroll",
                           "CreateVideoFrame 1280 720 2560 2vuy", "StartScheduledPlayback 0 60000 1",
                           "ScheduleVideoFrame 0 1001 60000\nScheduleVideoFrame 1001 1001 60000\n"
                           "ScheduleVideoFrame 2002 1001 60000"})
    EXPECT_NE(setUp.find(line), std::string::npos) << line << "\n" << setUp;
  EXPECT_EQ(io->VideoOutputFrameCount(), 3);
  EXPECT_EQ(io->AudioSizeInFrame(), 3203);

  DLSI_ClearCallLog();
  ASSERT_EQ(DLSI_CompleteNext(bmdOutputFrameCompleted), 1);
  EXPECT_EQ(CallLog(), "ScheduleVideoFrame 3003 1001 60000\n");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(results[0], bmdOutputFrameCompleted);
  EXPECT_EQ(io->TimeStamp(), 40000);  // microseconds
  EXPECT_EQ(io->FrameNumber(), 1u);
  // The frames keep their order: the second completion is the second frame.
  ASSERT_EQ(DLSI_CompleteNext(bmdOutputFrameDisplayedLate), 1);
  EXPECT_NE(completed[1], completed[0]);
  EXPECT_TRUE(Logged("ScheduleVideoFrame 4004 1001 60000"));

  // A refused reschedule keeps the count, so the next completion takes the same slot.
  DLSI_Fail("ScheduleVideoFrame");
  DLSI_CompleteNext(bmdOutputFrameCompleted);
  EXPECT_EQ(io->VideoOutputFrameCount(), 5);
  DLSI_Fail("ZeroTimestamp");
  DLSI_CompleteNext(bmdOutputFrameCompleted);
  EXPECT_EQ(log.back(), "DeckLinkIO : fTimeStamp is zero...");

  // A restart counts from zero again.
  DLSI_Fail("");
  ASSERT_TRUE(io->OutputRestart());
  EXPECT_EQ(io->VideoOutputFrameCount(), 0);
}

TEST_F(DeckLinkPlayoutTest, OnlyEightBitYUVOutputIsSetUp) {
  io->SetPixelFormat(pf8BitBGRA);
  EXPECT_FALSE(io->Initialize());
  // Video and audio were enabled before the format was refused; no frame was made.
  EXPECT_TRUE(Logged("EnableVideoOutput hp59 0"));
  EXPECT_TRUE(Logged("EnableAudioOutput 48000 16 2 0"));
  EXPECT_EQ(CallLog().find("CreateVideoFrame"), std::string::npos);
  // A mode without a frame time is never scheduled.
  io->SetDisplayMode(dmHD1080p6000);
  io->SetPixelFormat(pf8BitYUV);
  DLSI_ClearCallLog();
  EXPECT_FALSE(io->Initialize());
  EXPECT_EQ(CallLog().find("ScheduleVideoFrame"), std::string::npos);
}

TEST_F(DeckLinkPlayoutTest, AudioIsScheduledOrWrittenAtOnceAndZeroFramesMakeNoCall) {
  ASSERT_TRUE(io->Initialize());
  std::vector<std::int16_t> samples(960, 0);
  std::uint32_t written = 99;
  DLSI_ClearCallLog();
  EXPECT_FALSE(io->WriteAudioFrame(samples.data(), 0, written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(CallLog(), "");
  EXPECT_TRUE(io->WriteAudioFrame(samples.data(), 480, written));
  EXPECT_EQ(written, 480u);
  io->AllowAudioDirectSync = true;
  EXPECT_TRUE(io->WriteAudioFrame(samples.data(), 240, written));
  EXPECT_EQ(CallLog(), "ScheduleAudioSamples 480\nWriteAudioSamplesSync 240\n");
  EXPECT_EQ(io->GetBufferedAudioSampleFrameCount(), 480u);
  EXPECT_TRUE(io->Flush(0));
  EXPECT_TRUE(Logged("FlushBufferedAudioSamples"));
  // Input-only operations answer False in output mode.
  EXPECT_FALSE(io->Start());
  io->Finalize(false);
  for (const char* line : {"SetScheduledFrameCompletionCallback nil", "EndAudioPreroll", "StopScheduledPlayback",
                           "DisableVideoOutput", "DisableAudioOutput"})
    EXPECT_TRUE(Logged(line)) << line;
  EXPECT_FALSE(io->WriteAudioFrame(samples.data(), 480, written));
}

}  // namespace
