#pragma once
// A wave-in (recording) device: 16-bit PCM blocks of the chosen format from a device of the
// multimedia system, handed to OnDataAvailable on the device's own thread.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TWaveIn {
 public:
  // Index of the PCM format fields (PcmFormat, SetPcmFormat).
  static constexpr int kSampleRate = 0, kBitsPerSample = 1, kChannels = 2;
  static constexpr int kDefaultDevice = -1;  // the system's default recording device

  TWaveIn() = default;
  ~TWaveIn();
  TWaveIn(const TWaveIn&) = delete;
  TWaveIn& operator=(const TWaveIn&) = delete;

  // Whether the device opens as soon as it is configured; off here, the owner switches Active.
  bool AutoActivate = false;
  int PcmFormat(int Index) const;
  // Taken at the next activation; other indexes and values below 1 are ignored.
  void SetPcmFormat(int Index, int Value);
  int DeviceId() const { return fDeviceId; }
  void SetDeviceId(int Value) { fDeviceId = Value < 0 ? kDefaultDevice : Value; }
  bool Active() const { return fWave != nullptr; }
  // On: opens the device and starts recording (False when it cannot be opened). Off: stops and
  // closes it, after the last block was handed over.
  bool SetActive(bool Value);

  std::function<void(const void* Data, int Size)> OnDataAvailable;

 private:
  void Record();

  int fSampleRate = 48000, fBitsPerSample = 16, fChannels = 2;
  int fDeviceId = kDefaultDevice;
  HWAVEIN fWave = nullptr;
  HANDLE fEvent = nullptr;
  std::vector<std::vector<char>> fBuffers;
  std::vector<WAVEHDR> fHeaders;
  std::atomic<bool> fRecording{false};
  std::thread fThread;
};
