/*
 * Opens a numbered serial device through the Win32 API in overlapped mode and sets it to 8 data
 * bits, no parity, one stop bit and no flow control. It then runs a reader thread that passes each
 * batch of received bytes to OnRxChar, while WriteBytes blocks on the caller's thread until its
 * write finishes. TImpl holds the port handle, a manual-reset stop event shared by SetActive and
 * the reader thread, and the last error text behind a mutex, since both threads set it.
 * Deactivation must signal the stop event and join the reader before the handle is closed. Without
 * Win32, opening always fails and the port always reads as inactive.
 */
#include "ViscaComPort.h"

#include <mutex>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

std::string TViscaComPort::DeviceNameFor(int Number) {
  const std::string name = "COM" + std::to_string(Number);
  // Example: 3 gives "COM3" and 12 gives "\\.\COM12"; from 10 on, Win32 only reaches the port
  // through the device namespace prefix.
  return Number >= 10 ? "\\\\.\\" + name : name;
}

#ifdef _WIN32

namespace {

// Owns one Win32 handle.
class THandle {
 public:
  explicit THandle(HANDLE h = nullptr) : fHandle(h) {}
  ~THandle() { Reset(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  // Null and INVALID_HANDLE_VALUE are both skipped, because a failed CreateFileA or CreateEventA
  // can leave either one here; h is then owned and closed by the next Reset or the destructor.
  void Reset(HANDLE h = nullptr) {
    if (fHandle && fHandle != INVALID_HANDLE_VALUE) ::CloseHandle(fHandle);
    fHandle = h;
  }
  HANDLE Get() const { return fHandle; }
  bool Valid() const { return fHandle && fHandle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE fHandle;
};

std::string ErrorText(const char* What) { return std::string(What) + " failed (error " + std::to_string(GetLastError()) + ")"; }

}  // namespace

struct TViscaComPort::TImpl {
  THandle Port;
  // Manual reset and initially unsignaled: once SetEvent is called it stays signaled, so both the
  // reader's wait and its poll after each read see it, until SetActive(true) resets it.
  THandle StopEvent{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  std::thread Reader;
  mutable std::mutex ErrorLock;
  std::string Error;

  // Called from the reader thread and from the caller's thread, which is why it takes the lock.
  void SetError(std::string Text) {
    std::lock_guard<std::mutex> hold(ErrorLock);
    Error = std::move(Text);
  }
};

TViscaComPort::TViscaComPort(std::string DeviceName, TBaudRate BaudRate)
    : fDeviceName(std::move(DeviceName)), fBaudRate(BaudRate), fImpl(std::make_unique<TImpl>()) {}

// Stops and joins the reader before fImpl and its handles are destroyed, because the thread reads
// through this object.
TViscaComPort::~TViscaComPort() { SetActive(false); }

// Tied to the handle, not the thread: a reader that quit on a read error still leaves the port
// Active until SetActive(false).
bool TViscaComPort::Active() const { return fImpl->Port.Valid(); }

std::string TViscaComPort::LastError() const {
  std::lock_guard<std::mutex> hold(fImpl->ErrorLock);
  return fImpl->Error;
}

bool TViscaComPort::SetActive(bool Value) {
  TImpl& impl = *fImpl;
  // Asking for the current state does nothing and reports success.
  if (Value == Active()) return true;
  if (!Value) {
    // The order matters: signal, join, then close, so the reader has stopped using the handle
    // before it goes away.
    SetEvent(impl.StopEvent.Get());
    if (impl.Reader.joinable()) impl.Reader.join();
    impl.Port.Reset();
    return true;
  }
  // Share mode 0 opens the device exclusively; FILE_FLAG_OVERLAPPED lets the reader wait on its
  // read and the stop event at once.
  impl.Port.Reset(CreateFileA(fDeviceName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
  if (!impl.Port.Valid()) {
    impl.SetError(ErrorText(("Opening " + fDeviceName).c_str()));
    impl.Port.Reset();
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  COMMTIMEOUTS timeouts{};
  // A read returns as soon as bytes are waiting, or after 100 ms with none.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = 100;
  bool ok = GetCommState(impl.Port.Get(), &dcb);
  if (ok) {
    dcb.BaudRate = DWORD(fBaudRate);
    dcb.fBinary = TRUE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
    dcb.fOutX = dcb.fInX = FALSE;
    ok = SetCommState(impl.Port.Get(), &dcb) && SetCommTimeouts(impl.Port.Get(), &timeouts);
  }
  if (!ok) {
    impl.SetError(ErrorText(("Setting up " + fDeviceName).c_str()));
    impl.Port.Reset();
    return false;
  }
  // Clears the signal left by the last deactivation; otherwise the new reader would quit after its
  // first read.
  ResetEvent(impl.StopEvent.Get());
  // The thread captures this and uses fImpl, so the port must not be destroyed without
  // SetActive(false) joining it.
  impl.Reader = std::thread([this] {
    TImpl& self = *fImpl;
    // ReadFile sets this event to nonsignaled when each overlapped read starts, so the thread
    // creates one event and uses it for every read.
    THandle readDone(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::uint8_t buffer[256];
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = readDone.Get();
      DWORD got = 0;
      if (!ReadFile(self.Port.Get(), buffer, sizeof buffer, &got, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) {
          self.SetError(ErrorText("ReadFile"));
          return;
        }
        HANDLE waits[2] = {readDone.Get(), self.StopEvent.Get()};
        // A signaled stop event or a failed wait cancels the pending read, then waits for it to
        // end, so that ov and buffer on this stack are no longer in use when the thread returns.
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIo(self.Port.Get());
          GetOverlappedResult(self.Port.Get(), &ov, &got, TRUE);
          return;
        }
        if (!GetOverlappedResult(self.Port.Get(), &ov, &got, FALSE)) {
          self.SetError(ErrorText("ReadFile"));
          return;
        }
      }
      // got is 0 when the 100 ms timeout passes with no bytes, and no callback is made then; the
      // callback gets a copy of the bytes and runs on this thread.
      if (got > 0 && OnRxChar) OnRxChar(*this, TIdBytes(buffer, buffer + got));
      // A read that completes at once never waits on the stop event, so the stop event is polled
      // here after every read.
      if (WaitForSingleObject(self.StopEvent.Get(), 0) == WAIT_OBJECT_0) return;
    }
  });
  return true;
}

bool TViscaComPort::WriteBytes(const std::uint8_t* Data, std::size_t Size) {
  TImpl& impl = *fImpl;
  if (!impl.Port.Valid()) {
    impl.SetError(fDeviceName + " is not open");
    return false;
  }
  // The handle is overlapped, so the write gets its own event; GetOverlappedResult with TRUE waits
  // until the write completes.
  THandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = done.Get();
  DWORD written = 0;
  if (!WriteFile(impl.Port.Get(), Data, DWORD(Size), &written, &ov)) {
    if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(impl.Port.Get(), &ov, &written, TRUE)) {
      impl.SetError(ErrorText("WriteFile"));
      return false;
    }
  }
  // A short write counts as a failure, with for example "WriteFile wrote 3 of 5 bytes" as the
  // error.
  if (written != Size) {
    impl.SetError("WriteFile wrote " + std::to_string(written) + " of " + std::to_string(Size) + " bytes");
    return false;
  }
  return true;
}

#else  // no COM ports on this system

struct TViscaComPort::TImpl {};

TViscaComPort::TViscaComPort(std::string DeviceName, TBaudRate BaudRate)
    : fDeviceName(std::move(DeviceName)), fBaudRate(BaudRate), fImpl(std::make_unique<TImpl>()) {}
TViscaComPort::~TViscaComPort() = default;
// Closing reports success and opening reports failure, because there is no device to open.
bool TViscaComPort::SetActive(bool Value) { return !Value; }
bool TViscaComPort::Active() const { return false; }
bool TViscaComPort::WriteBytes(const std::uint8_t*, std::size_t) { return false; }
std::string TViscaComPort::LastError() const { return "Opening " + fDeviceName + " failed (no COM ports on this system)"; }

#endif
