#pragma once
// An input source's sound: one byte ring of 16-bit interleaved stereo at the target rate (48000 Hz),
// written by the producer of the current kind (an NDI receive thread, a player's audio thread...)
// and read by the render thread, which measures and drops it for the level meters.
//
// Producers convert other rates and channel counts on the way in: up to a twofold up-conversion
// block by block with linear interpolation, beyond that through a streaming resampler that keeps
// its phase between blocks and is remade whenever the input format changes.
//
// Threads: the ring takes its own lock on every operation; the producer side keeps its scratch
// under a lock of its own, so a second producer never shares it half-way. The ring, once made,
// lives until this object goes (the render thread may hold its pointer).

#include "VelClasses.h"
#include "VelMath.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Converts one stream of 16-bit PCM (any rate and channel count) to 16-bit stereo at the target
// rate, carrying its position and last input frame from block to block.
class TAudioStreamResampler {
 public:
  TAudioStreamResampler(int SrcRate, int SrcChannels, int DstRate);
  bool SameFormat(int SrcRate, int SrcChannels, int DstRate) const {
    return SrcRate == fSrcRate && SrcChannels == fSrcChannels && DstRate == fDstRate;
  }
  // Appends the stereo output for Frames input frames to Out (cleared first).
  void Write(const std::int16_t* Data, int Frames, std::vector<std::int16_t>& Out);

 private:
  int fSrcRate, fSrcChannels, fDstRate;
  double fStep;         // input frames per output frame
  double fPos = 0;      // next output's position, in input frames after fPrev
  bool fHavePrev = false;
  std::int16_t fPrev[2] = {0, 0};
};

class TVelInputSourceAudio {
 public:
  static constexpr const char* kStartFilter = "aresample=ochl=2:osr=48000:osf=s16";

  TVelInputSourceAudio();
  ~TVelInputSourceAudio();
  TVelInputSourceAudio(const TVelInputSourceAudio&) = delete;
  TVelInputSourceAudio& operator=(const TVelInputSourceAudio&) = delete;

  // --- The ring, as the kind switch manages it -------------------------------------------------
  // Makes the ring of Bytes, or empties the existing one (zero-filled) and resizes it.
  void MakeRing(int Bytes);
  // Empties the ring, zero-filled, when it exists.
  void ClearRing();
  // Nil until a kind made it.
  TVelQueBuffer* Ring() const { return fRing.load(std::memory_order_acquire); }

  // --- Format of the ring's contents -------------------------------------------------------------
  int SampleRate() const { return fSampleRate.load(std::memory_order_relaxed); }
  int Channels() const { return fChannels.load(std::memory_order_relaxed); }
  int BitsPerSample() const { return fBitsPerSample; }
  void SetFormat(int SampleRate, int Channels) {
    fSampleRate.store(SampleRate, std::memory_order_relaxed);
    fChannels.store(Channels, std::memory_order_relaxed);
  }
  int TargetSampleRate() const { return fTargetSampleRate.load(std::memory_order_relaxed); }
  // Also rewrites the media player's filter text for the new rate.
  void SetTargetSampleRate(int Value);
  std::string ResamplingFilter() const;
  void SetResamplingFilter(const std::string& Value);

  // --- Producers (the producer's thread) ---------------------------------------------------------
  // 16-bit interleaved samples from an NDI receiver: stored as they are at the target rate in
  // stereo, converted otherwise.
  void NDIRecvAudio(const void* Sample, int Size, int SampleRate, int Channels);
  // Size bytes of 16-bit samples interleaved by SrcChannels at SrcRate into the ring as stereo at
  // DstRate. Nothing for a block that holds no whole frame or a format that is not positive.
  void ResampleToRing(int SrcRate, int SrcChannels, int Size, const void* Data, int DstRate);
  // The streaming resampler's output into the ring.
  void ResamplerDataAvailable(const void* Data, int Size);

  // --- Consumers (the render thread) --------------------------------------------------------------
  int ReadableSize() const;
  std::uint8_t* ReadPointer() const;
  int BufferSize() const;
  // Drops Size bytes; with PInputDB also measures the peak level of what is dropped, as far as it
  // lies in one piece (both levels minus infinity when nothing is measured). False without a ring.
  bool ReadFlush(int Size, float Volume, TVector2* PInputDB);
  // Reads (or with Mix adds) up to TargetSize bytes into Target in the ring's own format; False when
  // the format asked for differs. TargetSize comes back as the bytes used.
  bool Read(void* Target, int& TargetSize, int TargetSampleRate, int TargetChannel, int TargetBitsPerSample,
            bool Mix, float Volume, TVector2* PAudioDB, bool Mono, bool Resampling);

  // Peak of each side of Count stereo frames, scaled by Volume, in dB of full scale (minus
  // infinity for silence).
  static TVector2 AudioPeakDB(const std::int16_t* Frames, int Count, float Volume);
  // Count values of In stretched onto OutCount values of Out by linear interpolation.
  static void LinearResample(const double* In, int Count, double* Out, int OutCount);

 private:
  void WriteToRing(const void* Data, int Size);
  // Folds the louder side onto the other over Frames stereo frames; the levels follow.
  static void FoldToMono(std::int16_t* Samples, int Frames, int Channels, TVector2& Levels);

  std::atomic<TVelQueBuffer*> fRing{nullptr};
  std::atomic<int> fSampleRate{0}, fChannels{0};
  const int fBitsPerSample = 16;
  std::atomic<int> fTargetSampleRate{48000};
  mutable std::mutex fFilterLock;
  std::string fResamplingFilter = kStartFilter;

  // Producer scratch.
  std::mutex fProducerLock;
  std::vector<double> fInL, fInR, fOutL, fOutR;
  std::vector<std::int16_t> fOut;
  std::unique_ptr<TAudioStreamResampler> fResampler;

  // Consumer scratch (ReadAudio).
  std::vector<std::int16_t> fMixBuffer, fSelfResamplingBuffer;
};
