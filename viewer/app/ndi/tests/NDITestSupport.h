// Helpers for the NDI tests: the runtime loaded from the build, senders of our own through the
// bound entry points, the test sender tool as a child process, and waiting with a hang bound.
#pragma once

#include "../NDI_DLL.h"
#include "../NDI_Types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The folder the runtime is loaded from in tests (empty: the program's own folder).
std::u16string TestRuntimeFolder();
// Loads the runtime when it is not loaded; fails the test when it cannot.
void EnsureRuntime();
// A text unique to this test process, for source names no other process uses.
std::string UniqueTag();

// Waits until Done is true or the bound (which only a hang reaches) has passed.
bool WaitUntil(const std::function<bool()>& Done, int BoundMs = 60000);

// UYVY test picture: every byte depends on its row and column, so a misplaced line shows.
std::vector<uint8_t> MakeUYVYPicture(int Width, int Height, int Stride, uint8_t Seed = 0);

// One video frame as a test sender hands it over: UYVY (Stride of at least Width x 2) or BGRA/BGRX,
// progressive or a single field.
struct TTestFrame {
  std::vector<uint8_t> Picture;
  int Width = 0, Height = 0, Stride = 0;
  uint32_t FourCC = NDIlib_FourCC_type_UYVY;
  int Format = NDIlib_frame_format_type_progressive;
};

// An NDI sender of this process through the runtime's bound entry points.
class TTestSender {
public:
  explicit TTestSender(const std::string& Name);
  ~TTestSender();
  TTestSender(const TTestSender&) = delete;
  TTestSender& operator=(const TTestSender&) = delete;

  // The source as the finder lists it.
  TNDISource Source() const { return fSource; }
  void SendUYVY(const std::vector<uint8_t>& Picture, int Width, int Height, int Stride, int64_t Timecode = 0);
  void Send(const TTestFrame& Frame, int64_t Timecode = 0);
  void SendMetadata(const std::string& Xml);
  // Sends the picture at Fps on a thread of its own until StopStream.
  void StartStream(std::vector<uint8_t> Picture, int Width, int Height, int Fps);
  // Sends the frames in turn, over and over, at Fps until StopStream.
  void StartStream(std::vector<TTestFrame> Frames, int Fps);
  void StopStream();

private:
  TNDIlib_send_instance fSender = nullptr;
  TNDISource fSource;
  std::thread fThread;
  std::atomic<bool> fStreaming{false};
};

// The test sender tool (ndi-test-sender) as a child process, stopped with the object.
class TToolProcess {
public:
  explicit TToolProcess(const std::vector<std::string>& Args);
  ~TToolProcess();
  TToolProcess(const TToolProcess&) = delete;
  TToolProcess& operator=(const TToolProcess&) = delete;
  bool Running() const { return fStarted; }

private:
  bool fStarted = false;
#ifdef _WIN32
  void* fProcess = nullptr;
#else
  int fPid = -1;
#endif
};

// Log lines from any thread.
class TLogCollector {
public:
  std::function<void(const std::u16string&)> Handler();
  int Count(const std::u16string& Part);
  std::vector<std::u16string> Lines();

private:
  std::mutex fLock;
  std::vector<std::u16string> fLines;
};
