/*
 * Gives the tests a runtime loaded from the build folder, source names that are unique to each
 * process, polling waits with a bound, patterned UYVY pictures, an NDI sender of this process, a
 * child tool process and a thread-safe log collector. TTestSender creates its runtime sender in
 * the constructor, and StartStream runs one thread that sends frames at a fixed rate until
 * StopStream joins it; the destructor stops that thread before destroying the sender. TToolProcess
 * starts the tool with its output discarded and ends it with the object, on Windows and on POSIX
 * alike.
 */
#include "NDITestSupport.h"

#include "TextEncoding.h"

#include <cstdio>
#include <random>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

std::u16string TestRuntimeFolder() {
#ifdef VOR_NDI_LIBRARY_FOLDER
  // The build can name the runtime's folder; an empty result means the program's own folder.
  return Utf8ToUtf16(VOR_NDI_LIBRARY_FOLDER);
#else
  return u"";
#endif
}

void EnsureRuntime() {
  if (!NDILibLoaded()) {
    // A failing ASSERT_TRUE leaves only this function, so the caller goes on running with the test
    // already marked as failed.
    ASSERT_TRUE(LoadNDILib(false, TestRuntimeFolder()));
  }
}

// The process id alone is not unique on a machine that runs Wine: every Wine server numbers its
// processes afresh, so two checkouts' test runs may share one. A part drawn once per process
// (random device and clock together) tells them apart.
std::string UniqueTag() {
  // The lambda runs once per process and every later call returns the same text.
  static const std::string tag = [] {
#ifdef _WIN32
    const unsigned long id = GetCurrentProcessId();
#else
    const long id = getpid();
#endif
    std::random_device device;
    // Two 32-bit draws shifted apart and mixed with the clock give 64 bits, which the format below
    // folds to 32 by XOR-ing the two halves.
    const uint64_t drawn = (uint64_t{device()} << 32) ^ device() ^
                           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[40];
    // The result is "T", the process id, "-" and eight hex digits, which fits easily in 40
    // characters.
    std::snprintf(text, sizeof text, "T%lu-%08x", static_cast<unsigned long>(id),
                  static_cast<unsigned>(drawn ^ (drawn >> 32)));
    return std::string(text);
  }();
  return tag;
}

// Done is checked before the deadline, so an already true condition returns at once; after that it
// is polled every 5 ms.
bool WaitUntil(const std::function<bool()>& Done, int BoundMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(BoundMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<uint8_t> MakeUYVYPicture(int Width, int Height, int Stride, uint8_t Seed) {
  // Padding bytes past Width * 2 stay 0xEE, and picture bytes wrap modulo 256.
  std::vector<uint8_t> picture(static_cast<size_t>(Stride) * Height, 0xEE);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width * 2; ++x)
      picture[static_cast<size_t>(y) * Stride + x] = static_cast<uint8_t>(y * 7 + x * 3 + Seed);
  return picture;
}

// ---- TTestSender --------------------------------------------------------------------------------

TTestSender::TTestSender(const std::string& Name) {
  using namespace NDIDLL;
  EnsureRuntime();
  // The fields are the name, no groups, and no clocking of video or audio, so the pacing is left
  // to StartStream's own thread.
  const TNDIlib_send_create settings{Name.c_str(), nullptr, false, false};
  fSender = NDIlib_send_create_v2(&settings, nullptr);
  EXPECT_NE(fSender, nullptr);
  // The source is taken from the name the runtime gives the new sender.
  if (fSender) fSource.Init(*NDIlib_send_get_source_name(fSender));
}

TTestSender::~TTestSender() {
  // The stream thread is stopped first, so it no longer sends on the sender while it is being
  // destroyed.
  StopStream();
  if (fSender) NDIDLL::NDIlib_send_destroy(fSender);
}

void TTestSender::SendUYVY(const std::vector<uint8_t>& Picture, int Width, int Height, int Stride, int64_t Timecode) {
  TTestFrame frame;
  frame.Picture = Picture;
  frame.Width = Width;
  frame.Height = Height;
  frame.Stride = Stride;
  Send(frame, Timecode);
}

void TTestSender::Send(const TTestFrame& Frame, int64_t Timecode) {
  TNDIlib_video_frame_v2 frame;
  frame.Initialize();
  frame.xres = Frame.Width;
  frame.yres = Frame.Height;
  frame.FourCC = Frame.FourCC;
  // 60000 / 1000 declares 60 frames per second whatever rate the stream actually sends at.
  frame.frame_rate_N = 60000;
  frame.frame_rate_D = 1000;
  frame.frame_format_type = Frame.Format;
  frame.timecode = Timecode;
  frame.p_data = const_cast<uint8_t*>(Frame.Picture.data());
  frame.line_stride_or_data_size_in_bytes = Frame.Stride;
  if (fSender) NDIDLL::NDIlib_send_send_video_v2(fSender, &frame);
}

void TTestSender::SendMetadata(const std::string& Xml) {
  std::string text = Xml;
  // The length counts the terminating null (size + 1), and the local copy supplies the writable
  // char pointer that the record holds.
  TNDIlib_metadata_frame frame{static_cast<int32_t>(text.size() + 1), NDIlib_send_timecode_synthesize, text.data()};
  if (fSender) NDIDLL::NDIlib_send_send_metadata(fSender, &frame);
}

void TTestSender::StartStream(std::vector<uint8_t> Picture, int Width, int Height, int Fps) {
  TTestFrame frame;
  frame.Picture = std::move(Picture);
  frame.Width = Width;
  frame.Height = Height;
  frame.Stride = Width * 2;
  StartStream(std::vector<TTestFrame>{std::move(frame)}, Fps);
}

void TTestSender::StartStream(std::vector<TTestFrame> Frames, int Fps) {
  // Any earlier stream thread is joined first, so at most one runs; an empty frame list starts no
  // thread.
  StopStream();
  if (Frames.empty()) return;
  fStreaming = true;
  fThread = std::thread([this, Frames = std::move(Frames), Fps] {
    // The period is whole microseconds: 60 frames per second gives 16666.
    const auto period = std::chrono::microseconds(1000000 / Fps);
    auto due = std::chrono::steady_clock::now();
    for (int64_t n = 0; fStreaming; ++n) {
      Send(Frames[static_cast<size_t>(n) % Frames.size()], n);
      // Each due time is added to the previous one rather than to the current time, so time spent
      // sending does not slow the rate, and a late frame is followed at once by the next.
      due += period;
      std::this_thread::sleep_until(due);
    }
  });
}

void TTestSender::StopStream() {
  fStreaming = false;
  // Joining waits for the send in progress to finish.
  if (fThread.joinable()) fThread.join();
}

// ---- TToolProcess -------------------------------------------------------------------------------

#ifdef _WIN32
TToolProcess::TToolProcess(const std::vector<std::string>& Args) {
  const std::u16string tool = NDIProgramFolder() + Utf8ToUtf16(Args.front()) + u".exe";
  // The UTF-16 code units are copied one by one into a wide string, which is 16-bit on Windows.
  const std::wstring exe(tool.begin(), tool.end());
  std::wstring line = L"\"" + exe + L"\"";
  for (size_t i = 1; i < Args.size(); ++i) {
    const std::u16string arg = Utf8ToUtf16(Args[i]);
    line += L" \"" + std::wstring(arg.begin(), arg.end()) + L"\"";
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  // The NUL handle is made inheritable and the child is created with inheritance on, so its
  // standard handles point at NUL.
  SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  fStarted = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The child has its own copy of the handle by now, so this one is closed.
  CloseHandle(nul);
  if (!fStarted) return;
  CloseHandle(pi.hThread);
  fProcess = pi.hProcess;
}

TToolProcess::~TToolProcess() {
  if (!fProcess) return;
  TerminateProcess(fProcess, 0);
  // The wait is bounded at 10 seconds, so a child that does not end cannot block the test run.
  WaitForSingleObject(fProcess, 10000);
  CloseHandle(fProcess);
}
#else
TToolProcess::TToolProcess(const std::vector<std::string>& Args) {
  std::vector<std::string> args = Args;
  args.front() = std::string(VOR_NDI_TOOLS_FOLDER) + "/" + args.front();
  std::vector<char*> argv;
  // argv points into `args`, which must live until posix_spawn has returned.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output, descriptor 1, goes to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  fStarted = posix_spawn(&fPid, argv.front(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
}

TToolProcess::~TToolProcess() {
  if (!fStarted) return;
  kill(fPid, SIGTERM);
  int status = 0;
  // waitpid reaps the child after SIGTERM, so it does not linger as a zombie.
  waitpid(fPid, &status, 0);
}
#endif

// ---- TLogCollector ------------------------------------------------------------------------------

std::function<void(const std::u16string&)> TLogCollector::Handler() {
  // The handler captures this collector, which must outlive every receiver that still holds the
  // handler; the lock lets receive threads add lines while the test reads them.
  return [this](const std::u16string& Line) {
    std::lock_guard hold(fLock);
    fLines.push_back(Line);
  };
}

int TLogCollector::Count(const std::u16string& Part) {
  std::lock_guard hold(fLock);
  int n = 0;
  // A line counts once however often Part occurs in it.
  for (const std::u16string& line : fLines) n += line.find(Part) != std::u16string::npos;
  return n;
}

std::vector<std::u16string> TLogCollector::Lines() {
  std::lock_guard hold(fLock);
  // The copy is taken under the lock, so the caller can go through it while other threads keep
  // logging.
  return fLines;
}
