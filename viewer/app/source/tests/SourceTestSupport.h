#pragma once
// Shared pieces of the input source's Wine tests: one engine for a whole suite (starting one under
// Wine costs seconds), UYVY bars pictures for the test senders, and the tool sender found by name.

#include "DX11TestEngine.h"
#include "NDITestSupport.h"
#include "UYVYTestSupport.h"

#include "NDI_Find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A ready engine of W x H shared by the tests of a suite.
class TSharedEngine {
 public:
  static void Start(int W, int H) {
    fEngine = new DX11TestEngine(W, H);
    fEngine->Engine().Initialize();
  }
  static void Stop() {
    delete fEngine;
    fEngine = nullptr;
  }
  static TDelDX11& Engine() { return fEngine->Engine(); }
  static bool Ready() { return fEngine && fEngine->Engine().DXReady(); }
  // The engine's log so far, one line each: why it is not ready when it is not.
  static std::string Log() {
    std::string all;
    if (fEngine)
      for (const std::string& line : fEngine->LogLines()) all += line + "\n";
    return all;
  }

 private:
  static inline DX11TestEngine* fEngine = nullptr;
};

// A suite of Wine tests on one shared 64 x 64 engine with the NDI runtime loaded.
class TEngineSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TSharedEngine::Start(64, 64); }
  static void TearDownTestSuite() { TSharedEngine::Stop(); }
  void SetUp() override {
    ASSERT_TRUE(TSharedEngine::Ready()) << "no Direct3D 11 engine; its log:\n" << TSharedEngine::Log();
    EnsureRuntime();
  }
  static TDelDX11& Engine() { return TSharedEngine::Engine(); }
};

// The engine's lock for a scope.
class TEngineHold {
 public:
  TEngineHold() { TSharedEngine::Engine().Lock(); }
  ~TEngineHold() { TSharedEngine::Engine().UnLock(); }
  TEngineHold(const TEngineHold&) = delete;
  TEngineHold& operator=(const TEngineHold&) = delete;
};

// A UYVY picture of W x H pixels whose texel column x holds bar x mod 8 of Bars.
inline std::vector<uint8_t> BarsPicture(int W, int H, const std::vector<TUYVYPair>& Bars = ColourBars()) {
  std::vector<uint8_t> picture(std::size_t(W) * 2 * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W / 2; ++x) {
      const TUYVYPair& p = Bars[std::size_t(x) % Bars.size()];
      uint8_t* texel = &picture[(std::size_t(y) * W / 2 + x) * 4];
      texel[0] = p.U;
      texel[1] = p.Y0;
      texel[2] = p.V;
      texel[3] = p.Y1;
    }
  return picture;
}

// The colour of picture column X of BarsPicture.
inline std::uint32_t BarsColour(int X) {
  const auto bars = ColourBars();
  const TUYVYPair& p = bars[std::size_t(X / 2) % bars.size()];
  return ExpectedRGB(X % 2 ? p.Y1 : p.Y0, p.U, p.V);
}

// The first listed source whose name ends in "(Name)", searched until it shows.
inline TNDISource FindToolSource(const std::string& Name) {
  TNDIFind find(false);
  TNDISource found;
  std::u16string suffix(1, u'(');
  suffix.append(Name.begin(), Name.end());
  suffix.push_back(u')');
  WaitUntil([&] {
    find.Find(200);
    for (int i = 0; i < find.DeviceCount(); ++i) {
      const std::u16string name = find.GetDeviceName(i);
      if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        found = find.GetDeviceSource(i);
        return true;
      }
    }
    return false;
  });
  return found;
}
