/*
 * Gets 16-bit sound from producers into the source's byte ring as interleaved stereo at the target
 * rate, and hands it to the render thread. Producers enter through NDIRecvAudio or ResampleToRing.
 * A block already in the ring's format is written straight through WriteToRing. Other blocks are
 * converted, either by linear interpolation block by block or, past a twofold up-conversion,
 * through a TAudioStreamResampler that carries its position and last frame from block to block.
 * Consumers call ReadFlush to drop data while measuring peak levels, or Read to copy or mix it
 * into a target with volume, optional mono folding and stretching of short reads.
 */
#include "VelInputSourceAudio.h"

#include "Fnc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

namespace {

// Level reported for silence and for a side with no measured samples, so a meter shows nothing
// rather than a finite floor.
constexpr float kSilenceDB = -std::numeric_limits<float>::infinity();

std::int16_t ClampSample(double Value) {
  // Rounds to nearest before clamping, so 40000.4 becomes 32767 and -1.5 becomes -2.
  return static_cast<std::int16_t>(std::clamp(std::nearbyint(Value), -32768.0, 32767.0));
}

TVector2 Silence() { return TVector2::Create(kSilenceDB, kSilenceDB); }

// Left and right of frame I of 16-bit samples interleaved by Channels (mono on both sides).
void StereoFrame(const std::int16_t* Data, int Channels, int I, std::int16_t& L, std::int16_t& R) {
  // Size_t arithmetic keeps the offset from overflowing int on long blocks.
  const std::int16_t* frame = Data + std::size_t(I) * std::size_t(Channels);
  L = frame[0];
  // A mono frame feeds the same sample to both sides.
  R = Channels > 1 ? frame[1] : frame[0];
}

}  // namespace

// ---------------------------------------------------------------------------- streaming resampler

TAudioStreamResampler::TAudioStreamResampler(int SrcRate, int SrcChannels, int DstRate)
    : fSrcRate(SrcRate), fSrcChannels(SrcChannels), fDstRate(DstRate), fStep(double(SrcRate) / DstRate) {}

void TAudioStreamResampler::Write(const std::int16_t* Data, int Frames, std::vector<std::int16_t>& Out) {
  // Out only ever holds this block's output, so a caller can hand it on whole.
  Out.clear();
  if (!Data || Frames <= 0)
    return;
  // The input as one run: the previous block's last frame (when there is one), then this block.
  const int first = fHavePrev ? -1 : 0;
  // Index -1 is the carried last frame of the previous block; indexes 0..Frames-1 read this block.
  const auto at = [&](int K, int Side) {
    if (K < 0)
      return fPrev[Side];
    std::int16_t l, r;
    StereoFrame(Data, fSrcChannels, K, l, r);
    return Side == 0 ? l : r;
  };
  const int last = Frames - 1;
  // One output frame per fStep input frames plus slack, two samples each.
  Out.reserve(std::size_t(double(Frames) / fStep + 2) * 2);
  // Example at 12000 to 48000 (fStep 0.25): the first block of 4 frames starts at 0 and yields
  // positions 0 to 2.75, 12 frames, and ends with pos at 3.
  double pos = fPos + first;  // fPos counts from the run's first frame
  while (true) {
    const int k = static_cast<int>(std::floor(pos));
    // Stops once the right neighbour would lie past this block, so no output ever needs a future
    // frame.
    if (k + 1 > last)
      break;
    // Weight of the right neighbour: 0.25 gives three quarters of frame k and one quarter of frame
    // k+1.
    const double w = pos - k;
    for (int side = 0; side < 2; ++side)
      Out.push_back(ClampSample(at(k, side) * (1 - w) + at(k + 1, side) * w));
    pos += fStep;
  }
  // The next run starts at this block's last frame.
  fPos = pos - last;
  fPrev[0] = at(last, 0);
  fPrev[1] = at(last, 1);
  fHavePrev = true;
}

// ------------------------------------------------------------------------------------ the source

TVelInputSourceAudio::TVelInputSourceAudio() = default;

// Exchange clears the atomic before deleting, so Ring() never returns the freed pointer from here
// on.
TVelInputSourceAudio::~TVelInputSourceAudio() { delete fRing.exchange(nullptr); }

void TVelInputSourceAudio::MakeRing(int Bytes) {
  // An existing ring is reused rather than replaced, so a pointer the render thread already holds
  // stays valid.
  if (TVelQueBuffer* ring = Ring()) {
    ring->Clear(true);
    ring->SetBufferSize(Bytes);
    return;
  }
  fRing.store(new TVelQueBuffer(Bytes), std::memory_order_release);
}

void TVelInputSourceAudio::ClearRing() {
  if (TVelQueBuffer* ring = Ring())
    ring->Clear(true);
}

void TVelInputSourceAudio::SetTargetSampleRate(int Value) {
  fTargetSampleRate.store(Value, std::memory_order_relaxed);
  std::string filter = kStartFilter;
  // The filter text is built from kStartFilter, whose rate is 48000, each time, so repeated calls
  // replace that rate rather than an earlier replacement.
  const std::size_t at = filter.find("48000");
  filter.replace(at, 5, std::to_string(Value));
  SetResamplingFilter(filter);
}

std::string TVelInputSourceAudio::ResamplingFilter() const {
  std::lock_guard<std::mutex> lock(fFilterLock);
  return fResamplingFilter;
}

void TVelInputSourceAudio::SetResamplingFilter(const std::string& Value) {
  std::lock_guard<std::mutex> lock(fFilterLock);
  fResamplingFilter = Value;
}

// -------------------------------------------------------------------------------------- producers

void TVelInputSourceAudio::WriteToRing(const void* Data, int Size) {
  if (TVelQueBuffer* ring = Ring())
    ring->Write(Data, std::min(Size, ring->BufferSize()));
}

void TVelInputSourceAudio::NDIRecvAudio(const void* Sample, int Size, int SampleRate, int Channels) {
  const int target = TargetSampleRate();
  // The ring is declared target-rate stereo before writing, since both branches below deliver that
  // format.
  SetFormat(target, 2);
  if (SampleRate == target && Channels == 2)
    WriteToRing(Sample, Size);
  else
    ResampleToRing(SampleRate, Channels, Size, Sample, target);
}

void TVelInputSourceAudio::ResampleToRing(int SrcRate, int SrcChannels, int Size, const void* Data, int DstRate) {
  if (!Data || SrcRate <= 0 || SrcChannels <= 0 || DstRate <= 0 || Size <= 0)
    return;
  // Whole frames only: 1000 bytes of stereo gives 250 frames, and a trailing partial frame is
  // ignored.
  const int frames = Size / (SrcChannels * 2);
  if (frames <= 0)
    return;
  const auto* samples = static_cast<const std::int16_t*>(Data);
  std::lock_guard<std::mutex> lock(fProducerLock);

  // For example 16000 to 48000 gives 0.333 and takes the streaming path; 44100 to 48000 gives
  // 0.919 and takes the block path.
  if (double(SrcRate) / DstRate < 0.5) {
    // More than a twofold up-conversion: the streaming resampler, remade for a new format.
    if (!fResampler || !fResampler->SameFormat(SrcRate, SrcChannels, DstRate))
      fResampler = std::make_unique<TAudioStreamResampler>(SrcRate, SrcChannels, DstRate);
    fResampler->Write(samples, frames, fOut);
    ResamplerDataAvailable(fOut.data(), int(fOut.size() * sizeof(std::int16_t)));
    return;
  }

  // Example: 480 frames from 44100 to 48000 gives 522.45, rounded to 522 output frames.
  const double outExact = std::nearbyint(double(frames) * DstRate / SrcRate);
  // The upper limit keeps outFrames * 4 bytes within int for the ring write.
  if (outExact < 1 || outExact > std::numeric_limits<int>::max() / 4)
    return;
  const int outFrames = static_cast<int>(outExact);
  // Grows to twice the need and never shrinks, so blocks of similar size stop reallocating.
  const auto grow = [](auto& v, std::size_t need) {
    if (v.size() < need)
      v.resize(need * 2);
  };
  grow(fInL, std::size_t(frames));
  grow(fInR, std::size_t(frames));
  grow(fOutL, std::size_t(outFrames));
  grow(fOutR, std::size_t(outFrames));
  grow(fOut, std::size_t(outFrames) * 2);
  for (int i = 0; i < frames; ++i) {
    std::int16_t l, r;
    StereoFrame(samples, SrcChannels, i, l, r);
    fInL[std::size_t(i)] = l;
    fInR[std::size_t(i)] = r;
  }
  // Each side is stretched separately on doubles, then rounded back to 16-bit below.
  LinearResample(fInL.data(), frames, fOutL.data(), outFrames);
  LinearResample(fInR.data(), frames, fOutR.data(), outFrames);
  for (int i = 0; i < outFrames; ++i) {
    fOut[std::size_t(i) * 2] = ClampSample(fOutL[std::size_t(i)]);
    fOut[std::size_t(i) * 2 + 1] = ClampSample(fOutR[std::size_t(i)]);
  }
  WriteToRing(fOut.data(), outFrames * 4);
}

void TVelInputSourceAudio::ResamplerDataAvailable(const void* Data, int Size) {
  if (Data && Size > 0)
    WriteToRing(Data, Size);
}

void TVelInputSourceAudio::LinearResample(const double* In, int Count, double* Out, int OutCount) {
  if (!In || !Out || Count <= 0 || OutCount <= 0)
    return;
  // Both counts match their span lengths; the work is done by ResampleLinear.
  ResampleLinear(std::span<const double>(In, std::size_t(Count)), Count, std::span<double>(Out, std::size_t(OutCount)),
                 OutCount);
}

// -------------------------------------------------------------------------------------- consumers

int TVelInputSourceAudio::ReadableSize() const {
  TVelQueBuffer* ring = Ring();
  // No ring reads as empty.
  return ring ? ring->ReadableSize() : 0;
}

std::uint8_t* TVelInputSourceAudio::ReadPointer() const {
  TVelQueBuffer* ring = Ring();
  return ring ? ring->PRBuffer() : nullptr;
}

int TVelInputSourceAudio::BufferSize() const {
  TVelQueBuffer* ring = Ring();
  return ring ? ring->BufferSize() : 0;
}

TVector2 TVelInputSourceAudio::AudioPeakDB(const std::int16_t* Frames, int Count, float Volume) {
  int peak[2] = {0, 0};
  // A null Frames measures nothing and yields silence on both sides.
  for (int i = 0; Frames && i < Count; ++i)
    for (int side = 0; side < 2; ++side)
      peak[side] = std::max(peak[side], std::abs(int(Frames[std::size_t(i) * 2 + std::size_t(side)])));
  const auto level = [Volume](int Peak) {
    const double value = std::nearbyint(double(Peak) * Volume);
    // Example: peak 16384 at Volume 1 gives 20 * log10(16384 / 32767), about -6 dB; Volume 0 gives
    // minus infinity.
    return value > 0 ? float(20.0 * std::log10(value / 32767.0)) : kSilenceDB;
  };
  return TVector2::Create(level(peak[0]), level(peak[1]));
}

bool TVelInputSourceAudio::ReadFlush(int Size, float Volume, TVector2* PInputDB) {
  if (PInputDB)
    *PInputDB = Silence();
  TVelQueBuffer* ring = Ring();
  if (!ring)
    return false;
  // Held across the measurement, so a producer cannot overwrite what is being measured.
  TVelLockGuard guard(*ring);
  if (PInputDB) {
    // Offset of the read position in the ring's storage.
    const int offset = int(ring->PRBuffer() - ring->PRootBuffer());
    // Keeps the measured span within the storage's end, so it lies in one piece; the flush then
    // also drops no more than that.
    Size = std::min(Size, ring->BufferSize() - offset);
    // Only bytes that were written are measured.
    const int measured = std::min(Size, ring->ReadableSize());
    // At least one stereo frame of 4 bytes is needed; measured / 4 drops a partial frame.
    if (measured >= 4)
      *PInputDB = AudioPeakDB(reinterpret_cast<const std::int16_t*>(ring->PRBuffer()), measured / 4, Volume);
  }
  ring->RFlush(Size);
  return true;
}

void TVelInputSourceAudio::FoldToMono(std::int16_t* Samples, int Frames, int Channels, TVector2& Levels) {
  // Ties go to the left side.
  const bool leftLouder = Levels.x >= Levels.y;
  for (int i = 0; i < Frames; ++i) {
    // Channels is the stride, but only the first two samples of each frame are touched.
    std::int16_t* frame = Samples + std::size_t(i) * std::size_t(Channels);
    if (leftLouder)
      frame[1] = frame[0];
    else
      frame[0] = frame[1];
  }
  if (leftLouder)
    Levels.y = Levels.x;
  else
    Levels.x = Levels.y;
}

bool TVelInputSourceAudio::Read(void* Target, int& TargetSize, int TargetSampleRate, int TargetChannel,
                                int TargetBitsPerSample, bool Mix, float Volume, TVector2* PAudioDB, bool Mono,
                                bool Resampling) {
  if (PAudioDB)
    *PAudioDB = Silence();
  const int channels = Channels();
  // Read does no format conversion: the caller's rate, channel count and bit depth must match the
  // ring's.
  if (TargetChannel != channels || TargetBitsPerSample != fBitsPerSample || TargetSampleRate != SampleRate())
    return false;
  TVelQueBuffer* ring = Ring();
  if (!ring || !Target || TargetSize < 0 || channels <= 0)
    return false;
  const int want = TargetSize;
  // Never asks for more than the ring holds; want keeps the original request for the stretch
  // below.
  TargetSize = std::min(TargetSize, ring->ReadableSize());
  // Mono folding picks the louder side, so it needs the levels even when the caller does not ask
  // for them.
  const bool measure = PAudioDB || Mono;
  const bool fold = Mono && channels >= 2;
  TVector2 levels = Silence();
  bool result = true;
  auto* target = static_cast<std::int16_t*>(Target);

  if (!Mix) {
    if (Volume == 0) {
      // Volume 0 still consumes the data, so the ring keeps pace with real time, and hands back
      // silence.
      ring->RFlush(TargetSize);
      std::memset(Target, 0, std::size_t(TargetSize));
      return true;
    }
    result = ring->Read(Target, TargetSize, false) == TargetSize;
    if (Volume != 1)
      for (int i = 0; i < TargetSize / 2; ++i)
        target[i] = ClampSample(target[i] * double(Volume));
    if (measure)
      levels = AudioPeakDB(target, TargetSize / 4, 1);
    if (fold)
      FoldToMono(target, TargetSize / 2 / channels, channels, levels);
  } else {
    // The vector holds 16-bit samples, so TargetSize bytes need only TargetSize / 2 of them.
    if (fMixBuffer.size() * 2 < std::size_t(TargetSize))
      fMixBuffer.resize(std::size_t(TargetSize));  // bytes / 2 samples, twice over
    result = ring->Read(fMixBuffer.data(), TargetSize, false) == TargetSize;
    std::int16_t* block = fMixBuffer.data();
    int blockSize = TargetSize;
    // A short read stretched to the length asked for; the mix then covers that whole length.
    if (Resampling && channels >= 2 && want != TargetSize) {
      if (fSelfResamplingBuffer.size() * 2 < std::size_t(want))
        fSelfResamplingBuffer.resize(std::size_t(want) / 2 + 1);
      // A short read of stereo or more is stretched to want's frame count; on failure the short
      // block is mixed as it is.
      if (ResampleAudio16(TargetSize / (channels * 2), channels, TargetSize, block, want / (channels * 2),
                          TargetChannel, fSelfResamplingBuffer.data())) {
        block = fSelfResamplingBuffer.data();
        // Rounded down to whole frames: want 1922 bytes of stereo gives 480 frames, 1920 bytes.
        blockSize = want / (channels * 2) * (channels * 2);
      }
    }
    if (measure)
      levels = AudioPeakDB(block, blockSize / 4, Volume);
    if (fold)
      FoldToMono(block, blockSize / 2 / channels, channels, levels);
    if (Volume != 0)
      for (int i = 0; i < blockSize / 2; ++i)
        target[i] = ClampSample(target[i] + block[i] * (Volume == 1 ? 1.0 : double(Volume)));
    // Target's first blockSize bytes now hold the mix; with a stretch this can exceed the bytes
    // read from the ring.
    TargetSize = blockSize;
  }
  if (PAudioDB)
    *PAudioDB = levels;
  return result;
}
