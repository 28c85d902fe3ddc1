// A serial port for a VISCA device: 8 data bits, no parity, one stop bit, no flow control.
// The Win32 serial API on Windows; other systems have no COM ports, so opening fails there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using TIdBytes = std::vector<std::uint8_t>;
using TBaudRate = int;  // bits per second
constexpr TBaudRate br9600 = 9600;

class TViscaComPort {
 public:
  using TRxEvent = std::function<void(TViscaComPort& Port, const TIdBytes& Data)>;

  TViscaComPort(std::string DeviceName, TBaudRate BaudRate);
  ~TViscaComPort();
  TViscaComPort(const TViscaComPort&) = delete;
  TViscaComPort& operator=(const TViscaComPort&) = delete;

  // "COM" and the number, with "\\.\" in front from COM10 on.
  static std::string DeviceNameFor(int Number);

  const std::string& DeviceName() const { return fDeviceName; }
  TBaudRate BaudRate() const { return fBaudRate; }
  // Takes effect at the next activation.
  void SetBaudRate(TBaudRate Value) { fBaudRate = Value; }

  // Opens the device and starts its receive thread, or closes both; False with LastError on failure.
  bool SetActive(bool Value);
  bool Active() const;
  bool WriteBytes(const std::uint8_t* Data, std::size_t Size);
  std::string LastError() const;

  int Tag = 0;
  TRxEvent OnRxChar;  // on the receive thread, with the bytes just read; set before activation

 private:
  struct TImpl;
  std::string fDeviceName;
  TBaudRate fBaudRate;
  std::unique_ptr<TImpl> fImpl;
};
