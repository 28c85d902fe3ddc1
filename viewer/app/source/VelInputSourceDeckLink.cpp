/*
 * Drives a DeckLink capture device as an input source kind and turns each arrival into entries in
 * the owning source's frame list and audio ring. The constructor sets the device up and routes its
 * frame, format-change and log callbacks to this object and the owner. FrameArrived runs on the
 * driver's thread under the owner's frame list lock. It makes room in the list, reads the frame,
 * or its two fields, into a scratch buffer, and copies them bottom-up into list bitmaps before
 * committing them. It then moves the frame's audio into the ring. Without the component every
 * member is a stub that reports the kind as unavailable.
 */
#include "VelInputSourceDeckLink.h"

#include "VelInputSource.h"

#include <algorithm>
#include <cstring>

#if VOR_HAVE_DECKLINK
#include "DeckLinkIO.h"

namespace {
// Frames waiting in the list before the oldest is dropped: an interlaced frame takes two slots.
constexpr int kWaitingFrames = 4, kWaitingFramePairs = 3;
}  // namespace

bool TVelDeckLinkSource::Available() { return true; }

TVelDeckLinkSource::TVelDeckLinkSource(TVelInputSource& Owner)
    : fOwner(Owner), fDevice(std::make_unique<TDeckLinkIO>()) {
  TDeckLinkIO& io = *fDevice;
  io.AllowAudioDirectSync = false;
  io.AllowAudioLevelCompute = false;
  io.AllowInputAutoDetection = true;
  io.SetPixelFormat(pf8BitYUV);
  io.IOMode = ioInput;
  io.DeckLinkDeviceNum = 0;
  io.SetDisplayMode(dmHD1080p6000);
  // The callbacks capture this, so they must not outlive this object, which is why the destructor
  // drops the device first.
  io.OnVideoInputFrameArrived = [this](TObject*) { FrameArrived(); };
  io.OnVideoInputFormatChanged = [this](TObject*) {
    fOwner.DoLog("Decklink Input Format Changed : " + fDevice->CurrMode().imModeName);
  };
  io.OnLog = [this](const std::string& Text) {
    if (fOwner.OnLog)
      fOwner.OnLog(Text);
  };
}

// The device goes first: its destructor detaches the driver's callbacks, which use this object.
TVelDeckLinkSource::~TVelDeckLinkSource() { fDevice.reset(); }

bool TVelDeckLinkSource::Initialize(int DeviceNum) {
  fDevice->DeckLinkDeviceNum = DeviceNum;
  const bool ready = fDevice->Initialize();
  if (ready)
    fDevice->Start();
  return ready;
}

void TVelDeckLinkSource::Stop() { fDevice->Stop(); }
void TVelDeckLinkSource::SetDeviceNum(int DeviceNum) { fDevice->DeckLinkDeviceNum = DeviceNum; }
bool TVelDeckLinkSource::Interlaced() const { return fDevice->Interlaced(); }
bool TVelDeckLinkSource::PackedYUV() const { return fDevice->PixelFormat() == pf8BitYUV; }
float TVelDeckLinkSource::VideoFPS() { return fDevice->VideoFPS(); }
std::string TVelDeckLinkSource::Name() const { return fDevice->Name(); }

void TVelDeckLinkSource::CopyRowsBottomUp(const std::uint8_t* Rows, int RowCount, int RowBytes, TBitmap& Bitmap) {
  const int rows = std::min(RowCount, Bitmap.Height());
  const std::size_t bytes = std::min<std::size_t>(std::size_t(RowBytes), Bitmap.RowPitch());
  for (int r = 0; r < rows; ++r)
    std::memcpy(Bitmap.ScanLine(Bitmap.Height() - 1 - r), Rows + std::size_t(r) * std::size_t(RowBytes), bytes);
}

// On the driver's thread, after the device let go of its own lock.
void TVelDeckLinkSource::FrameArrived() {
  TVelLockableObject* listLock = fOwner.FrameListLock();
  if (!listLock)
    return;
  TVelLockGuard list(*listLock);
  TDeckLinkIO& io = *fDevice;
  const bool interlaced = io.Interlaced();
  const int limit = interlaced ? kWaitingFramePairs : kWaitingFrames;
  // Drops the oldest entries until there is room; the loop also ends when a flush fails, so a
  // stuck list cannot spin forever.
  while (fOwner.ReadableVideoFrameCount() >= limit && fOwner.VideoBitmapListFlush()) {
  }
  // The first free slot, right after the frames still waiting.
  const int index = fOwner.ReadableVideoFrameCount();
  TSrc_VideoBitmap* first = fOwner.VideoBitmap(index);
  TSrc_VideoBitmap* second = interlaced ? fOwner.VideoBitmap(index + 1) : nullptr;
  const TDeckLinkInputFrameInfoCore info = io.InputFrameInfo();
  bool read = false;
  // Both field slots must exist for an interlaced frame, otherwise nothing is read and the failure
  // is logged below.
  if (first && (second || !interlaced) && io.VideoInputConnected() && info.ificVideoBufferSize > 0 &&
      info.ificHeight > 0) {
    // Cleared first, so a half-filled bitmap is never taken for a finished one.
    first->ModifiedFlag = false;
    if (second)
      second->ModifiedFlag = false;
    // A 4:2:2 frame of two bytes a pixel fills a 32-bit bitmap of half its width.
    const int format = io.PixelFormat();
    // Interlaced frames are full width only as ARGB or BGRA; progressive frames are half width
    // only as 8-bit or 10-bit YUV.
    const bool fullWidth = interlaced ? format == pf8BitARGB || format == pf8BitBGRA : format != pf8BitYUV &&
                                                                                         format != pf10BitYUV;
    const int w = fullWidth ? info.ificWidth : info.ificWidth / 2;
    const int h = interlaced ? info.ificHeight / 2 : info.ificHeight;
    // Example: 1920x1080 8-bit 4:2:2 is 4147200 bytes, so 3840 bytes a row, w 960 texels of 4
    // bytes; interlaced, h is 540.
    const int rowBytes = info.ificVideoBufferSize / info.ificHeight;
    const int half = (info.ificVideoBufferSize + 1) / 2;
    // One layout serves both cases: the whole frame from 0, and for fields the first at 0 and the
    // second at half, with the extra half holding the second field.
    fVideoScratch.resize(std::size_t(info.ificVideoBufferSize) + std::size_t(half));
    std::uint8_t* scratch = fVideoScratch.data();
    if (interlaced) {
      read = io.GetFrameVideo(scratch, half, &first->FrameNumber, true, scratch + half, &second->FrameNumber);
    } else {
      read = io.GetFrameVideo(scratch, info.ificVideoBufferSize, &first->FrameNumber, false, nullptr, nullptr);
    }
    // The frame goes in at the bitmaps' own sizes, so a frame wider than its bitmap (row padding,
    // an odd width) never writes past it.
    for (TSrc_VideoBitmap* bitmap : {first, second}) {
      if (!bitmap || !read)
        continue;
      std::lock_guard<std::recursive_mutex> canvas(bitmap->CanvasLock());
      bitmap->SetPixelFormat(TPixelFormat::pf32bit);
      bitmap->SetSize(w, h);
      CopyRowsBottomUp(bitmap == first ? scratch : scratch + half, h, rowBytes, *bitmap);
    }
  }
  if (read) {
    // Field numbers 1 and 0 mark the first and second field.
    first->Field = 1;
    first->ModifiedFlag = true;
    fOwner.CommitVideoBitmap();
    if (second) {
      second->Field = 0;
      second->ModifiedFlag = true;
      fOwner.CommitVideoBitmap();
    }
  } else {
    fOwner.DoLog("fSrc_DeckLink.GetFrameVideo() failed.");
  }
  // Signalled whether or not the read succeeded.
  if (fOwner.OnSync)
    fOwner.OnSync(&fOwner);

  TVelQueBuffer* ring = fOwner.Audio().Ring();
  if (!ring)
    return;
  // The ring's format is declared 48000 Hz with the device's channel count before any audio is
  // written.
  fOwner.Audio().SetFormat(48000, DeckLinkWaveFormat.nChannels);
  const int bytes = info.ificAudioBufferSize;
  if (bytes <= 0)
    return;
  // Grows to twice the need and never shrinks.
  if (fAudioScratch.size() < std::size_t(bytes))
    fAudioScratch.resize(std::size_t(bytes) * 2);
  const int got = io.GetFrameAudio(fAudioScratch.data(), bytes);
  // Written to the ring directly, bypassing the source's resampling.
  if (got > 0)
    ring->Write(fAudioScratch.data(), got);
}

#else  // without the DeckLink component

// An empty complete type, so the unique_ptr member can still be destroyed.
class TDeckLinkIO {};

bool TVelDeckLinkSource::Available() { return false; }
TVelDeckLinkSource::TVelDeckLinkSource(TVelInputSource& Owner) : fOwner(Owner) {}
TVelDeckLinkSource::~TVelDeckLinkSource() = default;
bool TVelDeckLinkSource::Initialize(int) { return false; }
void TVelDeckLinkSource::Stop() {}
void TVelDeckLinkSource::SetDeviceNum(int) {}
bool TVelDeckLinkSource::Interlaced() const { return false; }
// True, so the captured path keeps the packed conversion when this kind cannot exist.
bool TVelDeckLinkSource::PackedYUV() const { return true; }
float TVelDeckLinkSource::VideoFPS() { return 0; }
std::string TVelDeckLinkSource::Name() const { return {}; }
void TVelDeckLinkSource::FrameArrived() {}
void TVelDeckLinkSource::CopyRowsBottomUp(const std::uint8_t*, int, int, TBitmap&) {}

#endif
