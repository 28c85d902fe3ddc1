#pragma once
// A video-input device for tests on a machine without a camera: a DirectShow source filter of our
// own with one capture pin of 32-bit RGB pictures, registered for this process under the system's
// video-input category with a friendly name, so the device enumeration lists it like a camera.
// It sends a picture only when the test asks (Deliver), each of one colour with the picture's
// number in the first pixel of its top row, so tests know what arrived.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

class TVirtualCamera {
 public:
  static constexpr int kWidth = 32, kHeight = 24;

  // Registers the device under Name (COM must be initialised on this thread); each camera of the
  // process is a class of its own, so several can be registered at once.
  explicit TVirtualCamera(const std::u16string& Name);
  ~TVirtualCamera();
  TVirtualCamera(const TVirtualCamera&) = delete;
  TVirtualCamera& operator=(const TVirtualCamera&) = delete;

  bool Registered() const { return fRegistered; }
  // Sends Count pictures of Color ($00RRGGBB) through the running graph of this camera and returns
  // once the downstream filters took them; False when its filter is not running or a send failed.
  bool Deliver(int Count, std::uint32_t Color);
  // Pictures sent so far by every camera of the process.
  int Delivered() const;

  struct TMade;

 private:
  bool fRegistered = false;
  DWORD fCookie = 0;
  std::u16string fName;
  CLSID fClass;
  std::shared_ptr<TMade> fMade;
};
