#pragma once
// The SRT kind of an input source: a receiver of the SRT library "libkvr-srt2raw.dll" listening on
// "srt://0.0.0.0:<port>", whose pictures go into the source's frame list as packed UYVY and whose
// sound goes into its audio ring as 16-bit stereo. The library calls back on its own threads with
// the port only; a process-wide list routes each call to the source set to SRT on that port.
//
// Threads: Start and Stop run under the source's lock (the kind switch). The stop runs on a pool
// of its own after the switch has returned; the next start and the source's end wait for it. A
// library callback takes the source's lock, but gives up while a stop is pending, so a stop that
// waits for the library's threads never waits for a callback that waits for the lock.

#include "SRTSourceList.h"
#include "srt2raw.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

class TVelInputSource;
class TSrc_VideoBitmap;

class TVelSourceSRT {
 public:
  static constexpr int kDefaultPort = 8282;
  // For this many frames after a start the picture waits for the sound.
  static constexpr int kSyncFrames = 120;

  explicit TVelSourceSRT(TVelInputSource& Owner);
  // Shutdown must have run.
  ~TVelSourceSRT();
  TVelSourceSRT(const TVelSourceSRT&) = delete;
  TVelSourceSRT& operator=(const TVelSourceSRT&) = delete;

  // Folder the library is loaded from (ends with a separator); the program's folder when empty.
  static void SetLibraryFolder(const std::u16string& Folder);

  // The kind's set-up, under the source's lock: loads the library and starts listening (a
  // missing library leaves the kind without a receiver, silently).
  void Start();
  // The kind's tear-down, under the source's lock: the receiver stops on a thread of the stops' pool.
  void Stop();
  // Before the source goes, with none of its locks held: waits for a stop in flight and leaves
  // the routing list, waiting for callbacks still inside this source.
  void Shutdown();

  int Port() const { return fPort.load(); }
  void SetPort(int Value) { fPort = Value; }
  std::string Url() const;
  int FrameNumber() const { return fFrameNumber.load(); }
  std::int64_t AudioPTS() const { return fAudioPTS.load(); }
  std::int64_t AudioPTSGap() const { return fAudioPTSGap.load(); }
  // During the start synchronisation, whether the shown head frame stays in the list because the
  // sound has not reached it yet.
  bool KeepHeadFrame(const TSrc_VideoBitmap& Frame) const;

  // The per-source handlers of the library's frames.
  void OnSRTVideoFrame(const video_frame_t& Frame);
  void OnSRTAudioFrame(const audio_frame_t& Frame);

  // Sources in the routing list (each start adds one entry).
  static int RegisteredCount();

 private:
  static void SRTVideoCallback(video_frame_t* FrameInfo, std::int32_t ChnIndex);
  static void SRTAudioCallback(audio_frame_t* FrameInfo, std::int32_t ChnIndex);
  static TSRTSourceList<TVelSourceSRT>& SourceList();
  // True when the receiver on ChnIndex belongs here now.
  bool Accepts(int ChnIndex) const;
  // Takes the source's lock, or gives up (False) once a stop is pending.
  bool LockOwner();
  void WaitForStop();

  TVelInputSource& fOwner;
  std::atomic<int> fPort{0};
  mutable std::mutex fUrlLock;
  std::string fUrl;
  srt2raw_receiver_t fInfo{};
  bool fStarted = false;  // fInfo belongs to a running receiver
  std::atomic<int> fFrameNumber{0};
  std::atomic<std::int64_t> fAudioPTS{0}, fAudioPTSGap{0};
  std::vector<std::int16_t> fAudioBuffer;  // the audio handler's conversion buffer
  std::atomic<bool> fStopPending{false};
  std::shared_future<void> fStopDone;
};
