#pragma once
// The DeckLink kind of an input source: the capture device, set up as this kind uses it (1080p60
// in 8-bit 4:2:2 unless the device detects the input's format), and its frame handler. The handler
// runs on the driver's thread and hands each captured frame to the source's frame list as a 32-bit
// bitmap of packed 4:2:2 (two picture pixels a texel) or BGRA, an interlaced frame as its two
// fields, first picture row in the bitmap's last row; the frame's audio goes to the source's ring.
// Without the DeckLink component in the build the kind is not available.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TVelInputSource;
class TDeckLinkIO;
class TBitmap;

class TVelDeckLinkSource {
 public:
  explicit TVelDeckLinkSource(TVelInputSource& Owner);
  ~TVelDeckLinkSource();
  TVelDeckLinkSource(const TVelDeckLinkSource&) = delete;
  TVelDeckLinkSource& operator=(const TVelDeckLinkSource&) = delete;

  // Whether this build has the DeckLink component.
  static bool Available();
  // Opens device DeviceNum and starts its streams; the device's Initialize result.
  bool Initialize(int DeviceNum);
  void Stop();
  // The device number the device opens at its next Initialize.
  void SetDeviceNum(int DeviceNum);
  // nil without the component.
  TDeckLinkIO* Device() const { return fDevice.get(); }
  bool Interlaced() const;
  // The frames are packed 4:2:2 (the conversion shader's input) rather than BGRA.
  bool PackedYUV() const;
  float VideoFPS();
  std::string Name() const;

 private:
  void FrameArrived();
  // Copies the frame's rows (RowBytes each) into the bitmap, first row last, each row cut to the
  // bitmap's own row size.
  static void CopyRowsBottomUp(const std::uint8_t* Rows, int RowCount, int RowBytes, TBitmap& Bitmap);

  TVelInputSource& fOwner;
  std::unique_ptr<TDeckLinkIO> fDevice;
  std::vector<std::uint8_t> fVideoScratch, fAudioScratch;
};
