// The binding of the capture library "WGC.dll". The test entry with the library runs beside our
// stand-in, which copies the screen with GDI; a second entry runs the same program without it.
#include "DX11TestDevice.h"
#include "DelDX11_Texture.h"
#include "SolidWindow.h"
#include "WGC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// The library's test-only entry: one more call of the slot's callback, as if a frame arrived late.
std::int32_t DeliverLateFrame(std::int32_t Slot) {
  using TDeliver = std::int32_t (*)(std::int32_t);
  HMODULE library = GetModuleHandleW(L"WGC.dll");
  auto deliver =
      library ? reinterpret_cast<TDeliver>(reinterpret_cast<void*>(GetProcAddress(library, "StandInDeliverLateFrame")))
              : nullptr;
  return deliver ? deliver(Slot) : -1;
}

// Counts the frames of one slot and keeps a copy of the last one.
class FrameSink {
 public:
  explicit FrameSink(DX11TestDevice& Dx) : fDx(Dx), fCopy(Dx.Context()) {}
  TWgcFrameArrived Handler() {
    return [this](ID3D11Texture2D** Frame) {
      ++Calls;
      if (!Frame || !*Frame)
        return;
      std::lock_guard<std::mutex> hold(fContextLock);
      fCopy.Assign(*Frame);
    };
  }
  // The copy's pixel at (X, Y) as $AARRGGBB, 0 without a copy.
  std::uint32_t Pixel(int X, int Y) {
    std::lock_guard<std::mutex> hold(fContextLock);
    if (fCopy.IsEmpty() || X >= int(fCopy.Width()) || Y >= int(fCopy.Height()))
      return 0;
    std::uint32_t pixel = 0;
    fCopy.Capture(&pixel, 4, TRect{X, Y, X + 1, Y + 1}, false);
    return pixel;
  }
  std::atomic<int> Calls{0};

 private:
  DX11TestDevice& fDx;
  std::mutex fContextLock;  // the immediate context is not free-threaded
  TDelDX11Texture fCopy;
};

class WgcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dx) << "no Direct3D 11 device";
    ASSERT_TRUE(IsWgcLoaded()) << "WGC.dll is not in the search path";
  }
  DX11TestDevice dx;
};

TEST_F(WgcTest, ASlotOutsideTheTableOrWithoutAMonitorIsRefused) {
  FrameSink sink(dx);
  for (int slot : {-1, kWgcSlots, 100, 1}) {
    SCOPED_TRACE(slot);
    EXPECT_FALSE(WgcStartCapture(slot, dx.Device(), sink.Handler()));
  }
  EXPECT_FALSE(WgcStopCapture(unsigned(kWgcSlots)));
  EXPECT_FALSE(WgcStartCapture(0, nullptr, sink.Handler()));
  EXPECT_EQ(sink.Calls, 0);
}

TEST_F(WgcTest, FramesOfTheScreenArriveUntilTheSlotStops) {
  TSolidWindow red(100, 80, 200, 120, RGB(255, 0, 0));
  ASSERT_NE(red.Handle(), nullptr);
  FrameSink sink(dx);
  ASSERT_NE(SetCursorCapture, nullptr);
  EXPECT_NE(SetCursorCapture(0, 0), 0);
  ASSERT_TRUE(WgcStartCapture(0, dx.Device(), sink.Handler()));
  EXPECT_TRUE(PumpUntil([&] { return sink.Pixel(200, 140) == 0xFFFF0000u; }, 30))
      << std::hex << sink.Pixel(200, 140);
  EXPECT_NE(sink.Pixel(50, 40), 0xFFFF0000u);  // the screen around it

  EXPECT_TRUE(WgcStopCapture(0));
  const int calls = sink.Calls;
  Sleep(200);
  EXPECT_EQ(DeliverLateFrame(0), 1);
  EXPECT_EQ(sink.Calls, calls);
  // Stopping a stopped slot still answers the library's Finalize.
  EXPECT_TRUE(WgcStopCapture(0));
}

// Run by the entry without the library in the search path.
TEST(WithoutLibrary, EveryRoutineAnswersFalse) {
  ASSERT_FALSE(IsWgcLoaded());
  DX11TestDevice dx;
  EXPECT_FALSE(WgcStartCapture(0, dx.Device(), [](ID3D11Texture2D**) {}));
  EXPECT_FALSE(WgcStopCapture(0));
  EXPECT_EQ(SetCursorCapture, nullptr);
}

}  // namespace
