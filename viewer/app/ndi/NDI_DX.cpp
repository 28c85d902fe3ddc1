/*
 * Receives NDI video and audio on the receive thread and hands them to the owner. DoRecvVideo runs
 * under the base lock for a whole frame: it checks the frame, copies it into the write slot of a
 * TNDIRecvBitmapList ring of RingCapacity frames, commits it with WFlush, then trims the ring so
 * its fill stays near RecvFrameCountCenter. The render side consumes from slot 0 through RFlush or
 * SwapSlot. The ring moves unique_ptr slots instead of copying bitmaps, so each frame keeps its
 * memory between uses. DoRecvAudio turns the runtime's float channels into interleaved 16-bit
 * stereo, scaled by the linear gain.
 */
#include "NDI_DX.h"

#include "Fnc.h"
#include "MoveFast.h"
#include "TextEncoding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr int LineDoublingMaxHeight = 180;  // whole frames this high or lower get every line twice
// Number of stored frames over which HoldRingNearCenter averages the ring fill before it decides
// whether to drop a frame.
constexpr int FlushWindowFrames = 601;
// Upper bound on samples per channel in one audio frame; it also bounds fAudioBuffer at twice this
// many int16 values.
constexpr int MaxAudioSamples = 1 << 22;

// Formats that StorePicture copies as raw pixels; any other FourCC takes the compressed route, and
// only when Compressed() is set.
bool IsPictureFormat(uint32_t FourCC) {
  return FourCC == NDIlib_FourCC_type_UYVY || FourCC == NDIlib_FourCC_type_BGRA || FourCC == NDIlib_FourCC_type_BGRX;
}

// Rounds to nearest and saturates, and the clamp keeps the cast in range: 40000.4 gives 32767, and
// -12.5 gives -12 under the default ties-to-even mode. NaN gives 0.
int16_t ToSample16(double Value) {
  if (std::isnan(Value)) return 0;
  return static_cast<int16_t>(std::clamp(std::nearbyint(Value), -32768.0, 32767.0));
}

// memcpy lets the byte offset land on any alignment, because channel_stride_in_bytes is a byte
// count.
float ReadSample(const float* Data, int64_t ByteOffset) {
  float value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(Data) + ByteOffset, sizeof value);
  return value;
}

}  // namespace

// ---- TNDIRecvFrame ------------------------------------------------------------------------------

void TNDIRecvFrame::Assign(TBitmap& Source) {
  // Copies the bitmap only; the receive fields of this frame keep their values.
  if (&Source != this) CopyBitmap(this, &Source, false);
}

// Copies the bitmap and every receive field except ModifiedFlag, so the target keeps its own
// written or consumed state.
void TNDIRecvFrame::Assign(TNDIRecvFrame& Source) {
  if (&Source == this) return;
  CopyBitmap(this, &Source, false);
  UseField = Source.UseField;
  Field = Source.Field;
  FrameNumber = Source.FrameNumber;
  TimeStamp = Source.TimeStamp;
  UseCompressedData = Source.UseCompressedData;
  CompressedDataSize = Source.CompressedDataSize;
  VideoFrame = Source.VideoFrame;
}

bool TNDIRecvFrame::SetCompressData(const void* PSrc, int Size) {
  if (!PSrc || Size < 1) return false;
  // Rounds Size up to whole 32-bit pixels and never shrinks an existing width: Size 10 gives
  // (10+3)/4 = 3 pixels, which is 12 bytes.
  const int width = std::max(Width(), (Size + 3) / 4);
  if (!SetPixelFormat(TPixelFormat::pf32bit) || !SetSize(width, 1)) return false;
  UseCompressedData = true;
  // Only Size bytes are written, and the rest of the row keeps older bytes, so CompressedDataSize,
  // not the width, gives the length.
  CopyMemoryFast(ScanLine(0), PSrc, Size);
  CompressedDataSize = Size;
  return true;
}

// ---- TNDIRecvBitmapList -------------------------------------------------------------------------

TNDIRecvBitmapList::TNDIRecvBitmapList(int _Capasity) { SetCapacity(_Capasity); }

TNDIRecvBitmapList::~TNDIRecvBitmapList() {
  TVelLockGuard hold(*this);
  SetCapacity(0);
}

int TNDIRecvBitmapList::Capacity() {
  TVelLockGuard hold(*this);
  return static_cast<int>(fItems.size());
}

void TNDIRecvBitmapList::SetCapacity(int Value) {
  TVelLockGuard hold(*this);
  Value = std::max(Value, 0);
  // Shrinking drops the frames at the end; growing appends fresh 32-bit frames.
  if (Value < static_cast<int>(fItems.size())) fItems.resize(static_cast<size_t>(Value));
  while (static_cast<int>(fItems.size()) < Value) {
    auto frame = std::make_unique<TNDIRecvFrame>();
    frame->SetPixelFormat(TPixelFormat::pf32bit);
    // New slots take Field 0, 1, 0, 1 … by their index.
    frame->Field = static_cast<int>(fItems.size()) & 1;
    fItems.push_back(std::move(frame));
  }
  // Count is cut down so it never points past the remaining slots.
  fCount = std::min(fCount, Value);
}

int TNDIRecvBitmapList::Count() {
  TVelLockGuard hold(*this);
  return fCount;
}

void TNDIRecvBitmapList::SetCount(int Value) {
  TVelLockGuard hold(*this);
  // Values outside 0..Capacity are ignored rather than clamped.
  if (Value >= 0 && Value <= static_cast<int>(fItems.size())) fCount = Value;
}

// Publishes the write slot. Count grows by one unless the ring is full; when full, BitmapW was the
// last slot, so the newest frame was overwritten in place and Count stays. With CopyPrevData the
// frame at Count-1 is first copied into the slot.
void TNDIRecvBitmapList::WFlush(bool CopyPrevData) {
  TVelLockGuard hold(*this);
  TNDIRecvFrame* w = BitmapW();
  if (!w) return;
  const int capacity = static_cast<int>(fItems.size());
  if (CopyPrevData && fCount > 0 && fCount < capacity) w->Assign(*fItems[static_cast<size_t>(fCount - 1)]);
  w->ModifiedFlag = true;
  if (fCount < capacity) ++fCount;
}

// Clears the oldest frame's receive fields and rotates it to the back, so every other item moves
// down one: with Count 3 of 8, [A,B,C,…] becomes [B,C,…,A] and Count becomes 2, with A reused as a
// spare.
void TNDIRecvBitmapList::RFlush() {
  TVelLockGuard hold(*this);
  if (fCount <= 0) return;
  TNDIRecvFrame& r = *fItems.front();
  r.ModifiedFlag = false;
  r.UseField = false;
  r.FrameNumber = 0;
  r.TimeStamp = 0;
  r.Field = -1;
  std::rotate(fItems.begin(), fItems.begin() + 1, fItems.end());
  --fCount;
}

TNDIRecvFrame* TNDIRecvBitmapList::GetItems(int Index) {
  TVelLockGuard hold(*this);
  return Index >= 0 && Index < static_cast<int>(fItems.size()) ? fItems[static_cast<size_t>(Index)].get() : nullptr;
}

// Limited to waiting frames (below Count), unlike GetItems, which allows any slot.
TNDIRecvFrame* TNDIRecvBitmapList::GetBitmapRList(int Index) {
  TVelLockGuard hold(*this);
  return Index >= 0 && Index < fCount ? fItems[static_cast<size_t>(Index)].get() : nullptr;
}

TNDIRecvFrame* TNDIRecvBitmapList::BitmapR() { return GetItems(0); }

// Returns slot Count, or the last slot once full: at capacity 8 and Count 8 it returns slot 7, the
// newest waiting frame.
TNDIRecvFrame* TNDIRecvBitmapList::BitmapW() {
  TVelLockGuard hold(*this);
  if (fItems.empty()) return nullptr;
  return fItems[static_cast<size_t>(std::min(fCount, static_cast<int>(fItems.size()) - 1))].get();
}

int TNDIRecvBitmapList::Width() {
  TVelLockGuard hold(*this);
  return fItems.empty() ? 0 : fItems.front()->Width();
}

int TNDIRecvBitmapList::Height() {
  TVelLockGuard hold(*this);
  return fItems.empty() ? 0 : fItems.front()->Height();
}

bool TNDIRecvBitmapList::Empty() {
  TVelLockGuard hold(*this);
  return fCount < 1 || Width() < 1 || Height() < 1;
}

bool TNDIRecvBitmapList::SwapSlot(int Index, TNDIRecvBitmapList& Other, int OtherIndex) {
  // scoped_lock takes both rings' locks without a deadlock whatever order other callers use.
  // Swapping the unique_ptrs exchanges frames without copying pixels.
  std::scoped_lock hold(*this, Other);
  if (Index < 0 || Index >= static_cast<int>(fItems.size()) || OtherIndex < 0 ||
      OtherIndex >= static_cast<int>(Other.fItems.size()))
    return false;
  std::swap(fItems[static_cast<size_t>(Index)], Other.fItems[static_cast<size_t>(OtherIndex)]);
  return true;
}

// ---- TNDIRecvDX: life cycle ---------------------------------------------------------------------

TNDIRecvDX::TNDIRecvDX(TDelDX11* _DelDX, TDelDX11Shader* _YUYVShader, TDelDX11ShaderConst* _YUYVShaderConst,
                       bool RecvAudio)
    : fDelDX(_DelDX), fYUYVShader(_YUYVShader), fYUYVShaderConst(_YUYVShaderConst) {
  Name = u"TNDIRecvDX";
  // The handlers capture this; the destructor clears them after StopTicks, so no handler can
  // outlive the object.
  OnRecvVideo = [this](TNDIRecv* Sender) { DoRecvVideo(Sender); };
  if (RecvAudio) OnRecvAudio = [this](TNDIRecv* Sender) { DoRecvAudio(Sender); };
}

TNDIRecvDX::~TNDIRecvDX() {
  StopTicks();  // no handler of ours runs once this returns
  OnRecvVideo = nullptr;
  OnRecvAudio = nullptr;
  Disconnect();
  TNDILockGuard hold(*this);
  // Freed under the base lock, so no render-side call that takes that lock sees it half destroyed.
  fRenderSide.reset();
}

// Runs whatever the inherited Initialize returned. It empties the ring, makes rendering wait for a
// first texture update again and resets the render side. Result passes through unchanged.
bool TNDIRecvDX::AfterInitialize(bool Result) {
  RecvFrameFlushAll(false);
  TNDILockGuard hold(*this);
  fBeforeTextureUpdate = true;
  fAllowTextureUpdate = false;
  if (fRenderSide) fRenderSide->ResetForNewStream();
  return Result;
}

bool TNDIRecvDX::Initialize(const TNDISource& Src, bool _LowBandWidth, bool _Compressed) {
  return AfterInitialize(TNDIRecv::Initialize(Src, _LowBandWidth, _Compressed));
}

bool TNDIRecvDX::InitializeAudioOnly(const TNDISource& Src, bool Compressed) {
  return AfterInitialize(TNDIRecv::Initialize(Src, NDIlib_recv_bandwidth_audio_only, Compressed));
}

bool TNDIRecvDX::InitializeMetaOnly(const TNDISource& Src, bool Compressed) {
  return AfterInitialize(TNDIRecv::Initialize(Src, NDIlib_recv_bandwidth_metadata_only, Compressed));
}

// ---- the ring seen from the owner ---------------------------------------------------------------

bool TNDIRecvDX::RecvFrameFlush() {
  fRing.RFlush();
  return true;
}

// Count 0 marks every frame consumed without touching a bitmap. ForRestart also turns the
// pre-render trimming back on and blocks texture updates until the next stored frame.
void TNDIRecvDX::RecvFrameFlushAll(bool ForRestart) {
  TNDILockGuard hold(*this);
  fRing.SetCount(0);
  if (!ForRestart) return;
  fBeforeTextureUpdate = true;
  fAllowTextureUpdate = false;
}

TNDIRecvFrame* TNDIRecvDX::GetCurrentFrame() {
  TVelLockGuard hold(fRing);
  // The ring lock spans both calls, so the count cannot drop to zero between the check and the
  // fetch.
  return fRing.Count() > 0 ? fRing.BitmapR() : nullptr;
}

TPoint TNDIRecvDX::GetFrameSize() {
  TVelLockGuard hold(fRing);
  return {fRing.Width(), fRing.Height()};
}

bool TNDIRecvDX::ExchangeRecvFrame(int SrcFrameIndex, TNDIRecvBitmapList* Target, int TargetFrameIndex) {
  if (!Target) return false;
  TNDILockGuard hold(*this);
  return fRing.SwapSlot(SrcFrameIndex, *Target, TargetFrameIndex);
}

void TNDIRecvDX::SetHoldRecv(bool Value) {
  // Returns before locking when nothing changes. Turning hold on empties the ring and asks the
  // render side for black; turning it off only forwards the call.
  if (Value == HoldRecv()) return;
  TNDILockGuard hold(*this);
  TNDIRecv::SetHoldRecv(Value);
  if (!Value) return;
  RecvFrameFlushAll(false);
  if (fRenderSide) fRenderSide->ShowBlack();
}

void TNDIRecvDX::SetAudioInputGain_dB(float Value) {
  // Recomputes the gain only on a change; fAudioGain is the linear factor that DoRecvAudio reads.
  if (Value == fAudioInputGain_dB.load()) return;
  fAudioInputGain_dB = Value;
  fAudioGain = static_cast<float>(ApplyGainDB(Value, 1));
}

// ---- video --------------------------------------------------------------------------------------

void TNDIRecvDX::TrackFrameRate(const TNDIlib_video_frame_v2& V) {
  // A denominator below 1 gives no usable rate, so VideoFrameRate reports 0 and no gap is checked.
  if (V.frame_rate_D < 1) {
    fVideoFrameRate = 0;
    return;
  }
  // Interlaced streams count fields: 30000/1001 interlaced gives about 59.94.
  const float rate = static_cast<float>(V.frame_rate_N) / static_cast<float>(V.frame_rate_D) * (Interlaced() ? 2 : 1);
  fVideoFrameRate = rate;
  // NDI timestamps tick in 100 ns units, so dividing by 10000 gives milliseconds.
  const double delta = static_cast<double>(V.timestamp - fPrevTimestamp) / 10000.0;
  fPrevTimestamp = V.timestamp;
  // A gap is logged only for full-rate, highest-bandwidth streams, and only at two frame times or
  // more: at 50 fps frameTime is 20 ms, so a 45 ms gap logs and a 39 ms gap does not.
  if (rate <= 0 || HalfFrame() || BandWidth() != NDIlib_recv_bandwidth_highest) return;
  const double frameTime = 1000.0 / rate;
  if (delta < 2 * frameTime) return;
  char line[96];
  std::snprintf(line, sizeof line, "RecvTimeDelta = %.2fms, FrameTime = %.2fms", delta, frameTime);
  Log(Utf8ToUtf16(line));
}

bool TNDIRecvDX::StorePicture(TNDIRecvFrame& W, const TNDIlib_video_frame_v2& V) {
  const bool uyvy = V.FourCC == NDIlib_FourCC_type_UYVY;
  const char16_t* refusal = nullptr;
  // Checks run in order, so only the first failing reason is logged.
  if (!V.p_data)
    refusal = u"no picture data";
  else if (V.xres <= 0 || V.yres <= 0 || (uyvy && V.xres % 2 != 0))
    refusal = u"bad picture size";
  else if (V.line_stride_or_data_size_in_bytes < static_cast<int64_t>(V.xres) * (uyvy ? 2 : 4))
    refusal = u"line stride shorter than a line";
  if (refusal) {
    Log(std::u16string(u"TNDIRecvDX.DoRecvVideo(), frame refused: ") + refusal);
    return false;
  }
  // UYVY packs two picture pixels into each 32-bit bitmap pixel, so 1920 wide becomes 960; this is
  // also why xres must be even.
  const int width = uyvy ? V.xres / 2 : V.xres;
  const bool field = V.frame_format_type == NDIlib_frame_format_type_field_0 ||
                     V.frame_format_type == NDIlib_frame_format_type_field_1;
  // A progressive 180-line frame is stored as 360 lines; a 181-line frame or any field keeps its
  // own height.
  const bool doubled = !field && V.yres <= LineDoublingMaxHeight;
  if (!W.SetSize(width, doubled ? 2 * V.yres : V.yres)) {
    Log(u"TNDIRecvDX.DoRecvVideo(), frame refused: picture too large");
    return false;
  }
  W.UseCompressedData = false;
  W.UseField = field;
  if (field) W.Field = V.frame_format_type == NDIlib_frame_format_type_field_0 ? 0 : 1;
  // Rows lie top first, RowPitch apart (width x 4 bytes for 32-bit pixels).
  uint8_t* const dst = W.ScanLine(0);
  const size_t lineBytes = static_cast<size_t>(width) * 4;
  const size_t stride = static_cast<size_t>(V.line_stride_or_data_size_in_bytes);
  // Fast path: one bulk copy when source rows are packed and not doubled. Otherwise the copy goes
  // row by row, using the source stride and the bitmap's RowPitch.
  if (!doubled && stride == lineBytes) {
    CopyMemoryFast(dst, V.p_data, static_cast<std::ptrdiff_t>(lineBytes * static_cast<size_t>(V.yres)));
    return true;
  }
  const size_t pitch = W.RowPitch();
  for (size_t row = 0; row < static_cast<size_t>(V.yres); ++row) {
    const uint8_t* src = V.p_data + stride * row;
    // Each source row fills two adjacent destination rows.
    if (doubled) {
      CopyMemoryFast(dst + 2 * row * pitch, src, static_cast<std::ptrdiff_t>(lineBytes));
      CopyMemoryFast(dst + (2 * row + 1) * pitch, src, static_cast<std::ptrdiff_t>(lineBytes));
    } else {
      CopyMemoryFast(dst + row * pitch, src, static_cast<std::ptrdiff_t>(lineBytes));
    }
  }
  return true;
}

bool TNDIRecvDX::StoreFrame(TNDIRecvFrame& W, const TNDIlib_video_frame_v2& V) {
  if (!W.SetPixelFormat(TPixelFormat::pf32bit)) return false;
  W.VideoFrame = V;
  if (IsPictureFormat(V.FourCC)) return StorePicture(W, V);
  // Other FourCCs are kept, on a compressed receiver only, as opaque bytes; the stride field then
  // holds their length.
  if (!Compressed()) {
    Log(u"TNDIRecvDX.DoRecvVideo(), frame refused: unknown video format");
    return false;
  }
  if (W.SetCompressData(V.p_data, V.line_stride_or_data_size_in_bytes)) return true;
  Log(u"TNDIRecvDX.DoRecvVideo(), frame refused: no compressed data");
  return false;
}

void TNDIRecvDX::HoldRingNearCenter() {
  const int center = RecvFrameCountCenter();
  if (RecvFrameCountControlfBeforeTextureUpdate() && BeforeTextureUpdate() && RecvFrameCount() > center)
    RecvFrameFlush();  // until rendering starts at most `center` frames wait
  // Set on every stored frame; TextureUpdate refuses to run until it is true.
  fAllowTextureUpdate = true;
  ++fFlushFrames;
  fFlushFillSum += RecvFrameCount();
  if (fFlushFrames < FlushWindowFrames) return;
  if (static_cast<double>(fFlushFillSum) / fFlushFrames >= center + 1) {
    RecvFrameFlush();
    Log(u"TNDIRecvDX.DoRecvVideo(), RecvFrameCount > Center, RecvFrameFlushed");
  }
  fFlushFrames = 0;
  fFlushFillSum = 0;
}

void TNDIRecvDX::DoRecvVideo(TNDIRecv*) {
  // A true LockForTick leaves the base lock held; the guard adopts it and releases it on every
  // return below.
  if (!LockForTick()) return;
  TNDILockGuard hold(*this, std::adopt_lock);
  if (!Ready()) return;
  // Works on a copy of the event's record, so later steps see one consistent set of values.
  const TNDIlib_video_frame_v2 v = Video_frame;
  TrackFrameRate(v);
  TNDIRecvFrame* w = fRing.BitmapW();
  if (!w) {
    Log(u"fRecvTexture[False] = nil");
    return;
  }
  // Values outside the range 0..field_1 of the frame format enum are refused.
  if (v.frame_format_type < 0 || v.frame_format_type > NDIlib_frame_format_type_field_1) {
    Log(u"Sender.Video_frame.frame_format_type <> NDIlib_frame_format_type_progressive");
    return;
  }
  // Set before storing, so a refused frame still updates ReceivedVideoType.
  fReceivedVideoType = v.FourCC;
  w->FrameNumber = FrameNumber();
  // Converts 100 ns ticks to microseconds.
  w->TimeStamp = v.timestamp / 10;
  try {
    if (!StoreFrame(*w, v)) return;
  } catch (...) {
    // A frame that cannot be stored (its memory, say) is dropped; the next one is tried afresh.
    Log(u"TNDIRecvDX.DoRecvVideo exception.");
    return;
  }
  // The slot is committed only after a successful store; after a refusal the same write slot is
  // reused by the next frame.
  fRing.WFlush(false);
  HoldRingNearCenter();
  if (OnSync) OnSync(this);
}

// ---- audio --------------------------------------------------------------------------------------

void TNDIRecvDX::DoRecvAudio(TNDIRecv*) {
  // Runs without the base lock; only this handler touches fAudioBuffer.
  const TNDIlib_audio_frame_v2& a = Audio_frame;
  const int n = a.no_samples, channels = a.no_channels;
  if (n <= 0 || channels <= 0 || !OnNDIRecvAudio) return;
  if (!a.p_data || n > MaxAudioSamples) {
    Log(u"TNDIRecvDX.DoRecvAudio(), audio refused: no samples");
    return;
  }
  const int64_t stride = a.channel_stride_in_bytes;
  // A single channel is sent to both outputs (right offset 0), so the stride only matters with two
  // or more channels. Only the first two channels are read.
  if (channels >= 2 && stride < static_cast<int64_t>(n) * 4) {
    Log(u"TNDIRecvDX.DoRecvAudio(), audio refused: channel stride shorter than a channel");
    return;
  }
  // Only grows; it holds 2·n int16 values, left and right interleaved.
  if (fAudioBuffer.size() < static_cast<size_t>(2 * n)) fAudioBuffer.resize(static_cast<size_t>(2 * n));
  // At gain 1.0, a full-scale float of 1.0 becomes 32767.
  const double g = static_cast<double>(AudioInputGain()) * 32767.0;
  const int64_t right = channels >= 2 ? stride : 0;
  for (int i = 0; i < n; ++i) {
    fAudioBuffer[static_cast<size_t>(2 * i)] = ToSample16(g * ReadSample(a.p_data, int64_t{4} * i));
    fAudioBuffer[static_cast<size_t>(2 * i + 1)] = ToSample16(g * ReadSample(a.p_data, right + int64_t{4} * i));
  }
  // 4·n bytes: n stereo pairs of two 16-bit samples.
  OnNDIRecvAudio(this, reinterpret_cast<const uint8_t*>(fAudioBuffer.data()), 4 * n, a.sample_rate, 2);
}
