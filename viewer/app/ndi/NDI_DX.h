// The receiver that feeds the engine, receiving side: on the receive thread every video frame is
// copied into a ring of 8 frame bitmaps (top line first, UYVY kept as two picture pixels per 32-bit
// bitmap pixel) whose fill is held near four frames, and audio is turned into 16-bit stereo for the
// owner.
//
// The render side (TextureUpdate, GetRGBTexture, GetCurrentBitmap and their textures) is built only
// in the Windows tree, in its own unit, as members of this same class declared below. Its objects
// attach as one TNDIRecvDXRenderSide (SetRenderSide), which the receiving side tells when a new
// stream starts and when receiving is held, and frees after the receive ticks have stopped and
// before the ring goes. The render side takes the base lock, then the ring's lock; DoRecvVideo
// holds the base lock for a whole frame, so a frame is never uploaded while it is written.
#pragma once

#include "Fnc_Init.h"
#include "Graphics.h"
#include "NDI_Recv.h"
#include "VelMath.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TDelDX11;
class TDelDX11Shader;
class TDelDX11ShaderConst;
class TDelDX11TextureCore;

// One received picture: a 32-bit bitmap with what the receiver knew of it.
class TNDIRecvFrame : public TBitmap {
public:
  // The picture; from another frame also every field below.
  void Assign(TBitmap& Source);
  void Assign(TNDIRecvFrame& Source);
  // Keeps Size bytes of compressed video in the first row (width grown to hold them). False for no
  // data or Size below 1.
  bool SetCompressData(const void* PSrc, int Size);

  bool UseField = false;  // holds a single field
  int Field = 0;          // 0 or 1 for a field; -1 once consumed
  uint64_t FrameNumber = 0;
  int64_t TimeStamp = 0;  // microseconds
  bool UseCompressedData = false;
  int CompressedDataSize = 0;
  TNDIlib_video_frame_v2 VideoFrame{};  // the runtime's record; its pointers are stale after the event
  bool ModifiedFlag = false;            // written and not yet consumed
};

// The frame ring: item 0 is the oldest waiting frame (the read slot), item Count the write slot
// (the last item once full, so a full ring overwrites its newest frame).
class TNDIRecvBitmapList : public TVelLockableObject {
public:
  explicit TNDIRecvBitmapList(int _Capasity);
  ~TNDIRecvBitmapList() override;

  int Capacity();
  // Frames beyond the new capacity go; new slots get fresh frames (Field = slot index and 1).
  void SetCapacity(int Value);
  int Count();
  // Ignored outside 0..Capacity.
  void SetCount(int Value);
  void Clear() { SetCount(0); }
  // Commits the write slot (after a copy of the newest frame into it when CopyPrevData and the
  // ring is neither empty nor full).
  void WFlush(bool CopyPrevData);
  // Releases the read slot: it becomes the last item, consumed.
  void RFlush();
  // nullptr outside 0..Capacity-1 / 0..Count-1.
  TNDIRecvFrame* GetItems(int Index);
  TNDIRecvFrame* GetBitmapRList(int Index);
  TNDIRecvFrame* BitmapR();
  TNDIRecvFrame* BitmapW();
  int Width();
  int Height();
  bool Empty();
  // Exchanges this ring's slot Index with Other's slot OtherIndex. False for an index outside
  // either capacity.
  bool SwapSlot(int Index, TNDIRecvBitmapList& Other, int OtherIndex);

private:
  std::vector<std::unique_ptr<TNDIRecvFrame>> fItems;
  int fCount = 0;
};

// The render side's objects as the receiving side sees them.
class TNDIRecvDXRenderSide {
public:
  virtual ~TNDIRecvDXRenderSide() = default;
  // A new stream starts (Initialize*): free the RGB textures and drop the time-stamp link.
  virtual void ResetForNewStream() = 0;
  // Receiving is held: the receive texture takes the engine's black picture.
  virtual void ShowBlack() = 0;
};

class TNDIRecvDX;
using TOnNDIRecvAudio =
    std::function<void(TNDIRecvDX* Sender, const uint8_t* ASample, int ASize, int ASampleRate, int AChannels)>;

class TNDIRecvDX : public TNDIRecv {
public:
  static constexpr int RingCapacity = 8;

  // The engine and the YUYV shader are the owner's (not owned; nullptr natively). RecvAudio
  // False leaves OnRecvAudio unset, so the runtime delivers no audio.
  TNDIRecvDX(TDelDX11* _DelDX, TDelDX11Shader* _YUYVShader, TDelDX11ShaderConst* _YUYVShaderConst, bool RecvAudio);
  ~TNDIRecvDX() override;

  using TNDIRecv::Initialize;
  // Bandwidth 0 or 100; then the ring is emptied and rendering starts over. The inherited result.
  bool Initialize(const TNDISource& Src, bool _LowBandWidth, bool _Compressed) override;
  bool InitializeAudioOnly(const TNDISource& Src, bool Compressed);  // bandwidth 10
  bool InitializeMetaOnly(const TNDISource& Src, bool Compressed);   // bandwidth -10

  // Drops the oldest waiting frame. True.
  bool RecvFrameFlush();
  // Empties the ring; ForRestart also waits for a new first frame and texture update.
  void RecvFrameFlushAll(bool ForRestart);
  int RecvFrameCount() { return fRing.Count(); }
  TNDIRecvFrame* GetCurrentFrame();
  TPoint GetFrameSize();
  bool ExchangeRecvFrame(int SrcFrameIndex, TNDIRecvBitmapList* Target, int TargetFrameIndex);
  // On: the ring is emptied and the receive texture shows black.
  void SetHoldRecv(bool Value) override;

  // The OnRecvVideo handler (receive thread): stores the frame in the ring.
  void DoRecvVideo(TNDIRecv* Sender);
  // The OnRecvAudio handler (receive thread, no lock): 16-bit stereo to OnNDIRecvAudio.
  void DoRecvAudio(TNDIRecv* Sender);

  float AudioInputGain_dB() const { return fAudioInputGain_dB.load(); }
  void SetAudioInputGain_dB(float Value);
  float AudioInputGain() const { return fAudioGain.load(); }  // linear, 1.0 at 0 dB
  int RecvFrameCountCenter() const { return fRecvFrameCountCenter.load(); }
  void SetRecvFrameCountCenter(int Value) { fRecvFrameCountCenter = Value; }
  bool RecvFrameCountControlfBeforeTextureUpdate() const { return fControlBeforeTextureUpdate.load(); }
  void SetRecvFrameCountControlfBeforeTextureUpdate(bool Value) { fControlBeforeTextureUpdate = Value; }
  float VideoFrameRate() const { return fVideoFrameRate.load(); }
  // The last stored frame's FourCC.
  uint32_t ReceivedVideoType() const { return fReceivedVideoType.load(); }
  // True until the first texture update; the render side clears it.
  bool BeforeTextureUpdate() const { return fBeforeTextureUpdate.load(); }
  void SetBeforeTextureUpdate(bool Value) { fBeforeTextureUpdate = Value; }
  // True once a frame has been stored.
  bool AllowTextureUpdate() const { return fAllowTextureUpdate.load(); }

  TNDIRecvBitmapList& Ring() { return fRing; }
  TDelDX11* DelDX() const { return fDelDX; }
  TDelDX11Shader* YUYVShader() const { return fYUYVShader; }
  TDelDX11ShaderConst* YUYVShaderConst() const { return fYUYVShaderConst; }
  TNDIRecvDXRenderSide* RenderSide() const { return fRenderSide.get(); }
  void SetRenderSide(std::unique_ptr<TNDIRecvDXRenderSide> Side) { fRenderSide = std::move(Side); }

  TNDIRecvEvent OnSync;              // after each stored frame, on the receive thread
  TOnNDIRecvAudio OnNDIRecvAudio;    // on the receive thread

#ifdef _WIN32
  // Render side (its own unit in the Windows tree).
  bool TextureUpdate(bool AllowFlush, bool UseTimeStamp, int64_t TimeStamp, const TVector4* pWarpingInfo);
  TDelDX11TextureCore* GetRGBTexture(int SizeX, int SizeY);
  bool GetCurrentBitmap(TBitmap* BMP);
#endif

private:
  bool AfterInitialize(bool Result);
  void TrackFrameRate(const TNDIlib_video_frame_v2& V);
  // Fills W from the frame; False (with a log line) for a frame it refuses.
  bool StoreFrame(TNDIRecvFrame& W, const TNDIlib_video_frame_v2& V);
  bool StorePicture(TNDIRecvFrame& W, const TNDIlib_video_frame_v2& V);
  void HoldRingNearCenter();

  TDelDX11* const fDelDX;
  TDelDX11Shader* const fYUYVShader;
  TDelDX11ShaderConst* const fYUYVShaderConst;
  TNDIRecvBitmapList fRing{RingCapacity};
  std::unique_ptr<TNDIRecvDXRenderSide> fRenderSide;
  std::atomic<int> fRecvFrameCountCenter{4};
  std::atomic<uint32_t> fReceivedVideoType{0};
  std::atomic<float> fVideoFrameRate{0};
  std::atomic<bool> fControlBeforeTextureUpdate{true};
  std::atomic<bool> fBeforeTextureUpdate{true};
  std::atomic<bool> fAllowTextureUpdate{false};
  std::atomic<float> fAudioInputGain_dB{0};
  std::atomic<float> fAudioGain{1};
  std::vector<int16_t> fAudioBuffer;  // receive thread only
  int fFlushFrames = 0;               // under the base lock
  int64_t fFlushFillSum = 0;
  int64_t fPrevTimestamp = 0;
};
