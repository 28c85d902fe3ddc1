/*
 * Receives SRT streams through the srt2raw library and feeds the owning source's frame list and
 * audio ring. Start registers the source under its port in a process-wide list and starts a
 * receiver whose static callbacks carry only a channel index. Each callback is routed to the
 * registered source whose kind is SRT and whose port matches. Stop runs the receiver's stop on a
 * dedicated two-thread pool and keeps a shared future, which the next Start, Shutdown and the
 * destructor wait on. Frame handlers poll the owner's try-lock and give up once a stop is pending.
 */
#include "VelInputSourceSRT.h"

#include "SRTFrames.h"
#include "VelInputSource.h"

#include "Fnc.h"
#include "ThreadPool.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

std::mutex gFolderLock;
// Empty means the program's folder, as LibraryFolder resolves it.
std::u16string gLibraryFolder;

std::u16string LibraryFolder() {
  std::lock_guard<std::mutex> hold(gFolderLock);
  return gLibraryFolder.empty() ? GetAppPath() : gLibraryFolder;
}

// The receivers' stops run here, not on the default pool: a start waits for the stop before it
// while holding the engine's lock, and tasks on the default pool (image-sequence loaders) may be
// waiting for that lock.
TVelThreadPool& StopPool() {
  // Created on first use with two threads, separate from the default pool.
  static TVelThreadPool pool(2);
  return pool;
}

}  // namespace

TVelSourceSRT::TVelSourceSRT(TVelInputSource& Owner) : fOwner(Owner) {}

TVelSourceSRT::~TVelSourceSRT() { WaitForStop(); }

void TVelSourceSRT::SetLibraryFolder(const std::u16string& Folder) {
  std::lock_guard<std::mutex> hold(gFolderLock);
  gLibraryFolder = Folder;
}

TSRTSourceList<TVelSourceSRT>& TVelSourceSRT::SourceList() {
  static TSRTSourceList<TVelSourceSRT> list;
  return list;
}

int TVelSourceSRT::RegisteredCount() { return SourceList().Count(); }

std::string TVelSourceSRT::Url() const {
  std::lock_guard<std::mutex> hold(fUrlLock);
  return fUrl;
}

void TVelSourceSRT::WaitForStop() {
  // Valid only after a Stop has submitted its task; it blocks until that task sets the promise.
  if (fStopDone.valid())
    fStopDone.wait();
  fStopDone = {};
  fStopPending = false;
}

void TVelSourceSRT::Start() {
  // The record may still be in the hands of the previous receiver's stop.
  WaitForStop();
  fFrameNumber = 0;
  fAudioPTS = 0;
  fAudioPTSGap = 0;
  // Any non-positive port becomes kDefaultPort.
  if (fPort <= 0)
    fPort = kDefaultPort;
  const int port = fPort;
  // Registered before the library loads, so a start that fails later still has an entry.
  SourceList().Add(port, this);
  if (!LoadSrt2RawLibrary(LibraryFolder()))
    return;
  std::memset(&fInfo, 0, sizeof fInfo);
  fInfo.index = port;
  {
    std::lock_guard<std::mutex> hold(fUrlLock);
    // Written under the lock because the stop task reads Url on another thread.
    fUrl = "srt://0.0.0.0:" + std::to_string(port);
  }
  const std::string url = Url();
  // On failure fStarted stays false, so Stop only clears the port.
  if (srt2raw_receiver_init(&fInfo, port) != 0) {
    fOwner.DoLog("SRT init failed... " + url);
    return;
  }
  StrToFixedBuffer(fInfo.url, url, int(sizeof fInfo.url));
  fInfo.pVideoCallBack = SRTVideoCallback;
  fInfo.pAudioCallBack = SRTAudioCallback;
  if (srt2raw_receiver_start(&fInfo) != 0) {
    fOwner.DoLog("SRT start failed... " + url);
    return;
  }
  // Only a started receiver is stopped later. The ring is emptied so that sound left from before
  // is not mixed in.
  fStarted = true;
  fOwner.Audio().ClearRing();
  fOwner.DoLog("SRT started... " + url);
}

void TVelSourceSRT::Stop() {
  // Cleared first, so Accepts turns away the old port's callbacks at once.
  fPort = 0;
  if (!fStarted)
    return;
  fStarted = false;
  // Raised before the task is submitted, so waiting callbacks give up instead of holding the stop.
  fStopPending = true;
  auto done = std::make_shared<std::promise<void>>();
  fStopDone = done->get_future().share();
  // The task uses this; Shutdown and the destructor wait on fStopDone, which is set only when the
  // task ends.
  StopPool().Submit([this, done] {
    if (srt2raw_receiver_stop(&fInfo) == 0)
      fOwner.DoLog("SRT stopped... " + Url());
    done->set_value();
  });
}

void TVelSourceSRT::Shutdown() {
  WaitForStop();
  SourceList().Remove(this);
}

// Both the kind and the port must match; a source switched away from SRT ignores its old receiver.
bool TVelSourceSRT::Accepts(int ChnIndex) const { return fOwner.SrcType() == stSRT && fPort == ChnIndex; }

bool TVelSourceSRT::LockOwner() {
  // Polling every millisecond, instead of blocking, lets a pending stop break the wait.
  while (!fOwner.TryLock()) {
    if (fStopPending)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void TVelSourceSRT::SRTVideoCallback(video_frame_t* FrameInfo, std::int32_t ChnIndex) {
  if (!FrameInfo)
    return;
  SourceList().Dispatch(
      ChnIndex, [ChnIndex](const TVelSourceSRT& S) { return S.Accepts(ChnIndex); },
      [FrameInfo](TVelSourceSRT& S) { S.OnSRTVideoFrame(*FrameInfo); });
}

void TVelSourceSRT::SRTAudioCallback(audio_frame_t* FrameInfo, std::int32_t ChnIndex) {
  if (!FrameInfo)
    return;
  SourceList().Dispatch(
      ChnIndex, [ChnIndex](const TVelSourceSRT& S) { return S.Accepts(ChnIndex); },
      [FrameInfo](TVelSourceSRT& S) { S.OnSRTAudioFrame(*FrameInfo); });
}

void TVelSourceSRT::OnSRTVideoFrame(const video_frame_t& Frame) {
  if (!LockOwner())
    return;
  // Adopts the lock that LockOwner took and releases it at scope end.
  std::lock_guard<TVelLockableObject> self(fOwner, std::adopt_lock);
  // The kind may have changed while the handler was waiting for the lock.
  if (fOwner.SrcType() != stSRT || !fOwner.FrameListLock())
    return;
  TVelLockGuard list(*fOwner.FrameListLock());
  // At most two flushes per picture.
  for (int i = 0; i < 2 && fOwner.ReadableVideoFrameCount() >= TVelInputSource::kFrameSlots; ++i)
    fOwner.VideoBitmapListFlush();
  TSrc_VideoBitmap* slot = fOwner.VideoBitmap(fOwner.ReadableVideoFrameCount());
  if (!slot)
    return;
  slot->ModifiedFlag = false;
  if (!PackSRTVideoFrame(Frame, *slot))
    return;
  // Numbered from 0; the number is read before the increment.
  slot->FrameNumber = std::uint64_t(fFrameNumber.load());
  slot->PTS = Frame.pts;
  ++fFrameNumber;
  fOwner.CountVideoFrame();
  slot->ModifiedFlag = true;
  fOwner.CommitVideoBitmap();
}

void TVelSourceSRT::OnSRTAudioFrame(const audio_frame_t& Frame) {
  if (!LockOwner())
    return;
  std::lock_guard<TVelLockableObject> self(fOwner, std::adopt_lock);
  if (fOwner.SrcType() != stSRT)
    return;
  const int channels = ConvertSRTAudioFrame(Frame, fAudioBuffer);
  if (channels == 0)
    return;
  // Two channels at the target rate go in as they are; anything else is converted to that.
  fOwner.Audio().NDIRecvAudio(fAudioBuffer.data(), channels * 2 * Frame.nb_samples, Frame.sample_rate, channels);
  fAudioPTS = Frame.pts;
  if (fAudioPTSGap == 0)
    fAudioPTSGap = SRTAudioPTSGap(Frame.time_base_n, Frame.time_base_d);
}

bool TVelSourceSRT::KeepHeadFrame(const TSrc_VideoBitmap& Frame) const {
  // For example, with PTS 1000 and a gap of 200, audio at 1100 keeps the frame (1200 ≥ 1100),
  // while audio at 1300 releases it.
  return fFrameNumber <= kSyncFrames && Frame.PTS + fAudioPTSGap >= fAudioPTS;
}
