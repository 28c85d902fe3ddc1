/*
 * Plays video and sound files through a TFFPlayer for the owning input source, and keeps that
 * source's play list of files with thumbnails. The kind switch calls SetUp, which builds the
 * player and wires its hooks and events. OpenFile picks video or sound-only playback from the
 * file's extension and starts an asynchronous open. The open's outcome arrives through
 * VideoPlayerFileOpen or VideoPlayerOpenFailed on the player's thread. The video hook copies
 * pictures into the owner's frame list under that list's lock, and the audio hook feeds the
 * owner's audio ring. The entries are guarded by fListLock, while index, position, duration and
 * flags are atomics; list operations reopen through the owner's Initialize with the arguments
 * RememberOpen stored.
 */
#include "VelInputSourceMedia.h"

#include "DelDX11.h"
#include "VelInputSource.h"

#include "Fnc.h"
#include "StringList.h"
#include "TextEncoding.h"

#include <algorithm>
#include <filesystem>

namespace {

// Size handed to the owner's MakeRing, and only once the player's libraries have loaded.
constexpr int kMediaAudioRingBytes = 192000;
// Limit passed to GetFileThumbnail for each entry in UpdateMediaThumbnails.
constexpr int kThumbnailTimeoutMs = 100;

// Guards the fallback folder, which SetFallbackAVLibFolder may change while SetUp reads it.
std::mutex gFallbackLock;
std::u16string gFallbackAVLibFolder = u"LibAV";

// Returns a copy taken under the lock, so the caller never holds a reference to a string that may
// be reassigned.
std::u16string FallbackAVLibFolder() {
  std::lock_guard<std::mutex> hold(gFallbackLock);
  return gFallbackAVLibFolder;
}

// "*." and the file's lower-cased extension, as the file masks write it.
std::u16string ExtensionPattern(const std::u16string& FileName) {
  // extension() keeps the dot and is empty without one. For example "Clip.MP4" gives ".MP4", then
  // ".mp4", then "*.mp4", while "README" gives "*".
  std::u16string ext = std::filesystem::path(FileName).extension().u16string();
  // Only ASCII A–Z are lowered; other characters stay as they are.
  for (char16_t& c : ext)
    if (c >= u'A' && c <= u'Z')
      c = char16_t(c - u'A' + u'a');
  return u"*" + ext;
}

bool IsVideoFileName(const std::u16string& FileName) {
  const std::u16string pattern = ExtensionPattern(FileName);
  // A size above 2 needs at least one character after the dot, so a bare "*" or "*." is never
  // searched for in the filter text.
  return pattern.size() > 2 && GetVideoFileFilter(true).find(pattern) != std::u16string::npos;
}

bool IsAudioOnlyFileName(const std::u16string& FileName) {
  const std::u16string pattern = ExtensionPattern(FileName);
  // Exact match only. Any other extension that is not a video one makes OpenFile refuse the file.
  return pattern == u"*.wav" || pattern == u"*.mp3" || pattern == u"*.ogg";
}

// Pause, step, stop and end all count as not playing.
bool Playing(TPlayState State) { return State == psPlay || State == psResume; }


}  // namespace

TVelSourceMedia::TVelSourceMedia(TVelInputSource& Owner) : fOwner(Owner) {}

// TearDown closes the player before destroying it; its hooks capture this.
TVelSourceMedia::~TVelSourceMedia() { TearDown(); }

void TVelSourceMedia::SetFallbackAVLibFolder(const std::u16string& Folder) {
  std::lock_guard<std::mutex> hold(gFallbackLock);
  gFallbackAVLibFolder = Folder;
}

template <typename F>
void TVelSourceMedia::Guarded(const char* Failure, F&& Call) {
  try {
    Call();
  } catch (...) {
    fOwner.DoLog(Failure);
  }
}

// ------------------------------------------------------------------------------ the player

void TVelSourceMedia::SetUp() {
  // Once a player exists, SetUp returns at once, even when that player's libraries failed to load,
  // so the load is not tried again.
  if (fPlayer)
    return;
  fPlayer = std::make_unique<TFFPlayer>();
  fOwner.DoLog("비됴플레이어 생성함");
  // The video hook fetch_adds Tag for each picture, so frame numbers start at 1.
  fPlayer->Tag = 1;
  // An empty library folder names none: only the fallback is tried then.
  const bool loaded = (!fAVLibPath.empty() && fPlayer->LoadAVLib(fAVLibPath)) ||
                      fPlayer->LoadAVLib(FallbackAVLibFolder());
  // On failure the player stays without hooks, and no audio ring is made.
  if (!loaded) {
    fOwner.DoLog("LoadAVLib() failed.");
    return;
  }
  TFFPlayer& p = *fPlayer;
  p.TriggerEventInMainThread = false;
  p.VideoHook = true;
  p.AudioHook = true;
  // The handlers get the raising player as Sender rather than fPlayer.
  p.OnVideoHook = [this](TFFPlayer* Sender, TBitmap* Bitmap, std::int64_t PTS, bool& Update) {
    PlayerVideoHook(*Sender, Bitmap, PTS, Update);
  };
  p.OnAudioHook = [this](TFFPlayer* Sender, std::int64_t, const void* Sample, int Size, int Rate, int Channels) {
    PlayerAudioHook(*Sender, Sample, Size, Rate, Channels);
  };
  p.OnState = [this](TFFPlayer* Sender, TPlayState State) { VideoPlayerState(*Sender, State); };
  p.OnFileOpen = [this](TFFPlayer* Sender, std::int64_t Duration, int, int, int&, int&) {
    VideoPlayerFileOpen(*Sender, Duration);
  };
  p.OnOpenFailed = [this](TFFPlayer* Sender) { VideoPlayerOpenFailed(*Sender); };
  p.AudioFilters = fOwner.AudioResamplingFilter();
  // No repeat by default; ApplyLoopRule sets the real rule after each open.
  p.SetRepeatType(rtNone);
  fOwner.Audio().MakeRing(kMediaAudioRingBytes);
}

void TVelSourceMedia::StopPlayer() {
  if (fPlayer)
    fPlayer->Close();
}

void TVelSourceMedia::TearDown() {
  StopPlayer();
  fPlayer.reset();
}

// Picture by picture on the player's thread: into the frame list, numbered from 1.
void TVelSourceMedia::PlayerVideoHook(TFFPlayer& Player, TBitmap* Bitmap, std::int64_t PTS, bool& Update) {
  Update = false;
  // The position follows every picture. The loop raises the duration to at least PTS, and a failed
  // compare_exchange reloads duration. For example, a duration of 10 s and a PTS of 10.5 s end
  // with a duration of 10.5 s.
  fVideoPosition = PTS;
  std::int64_t duration = fVideoDuration;
  while (PTS > duration && !fVideoDuration.compare_exchange_weak(duration, PTS)) {
  }
  TVelLockableObject* lock = fOwner.FrameListLock();
  // Without a frame-list lock or a bitmap, only the position and duration are updated.
  if (!lock || !Bitmap)
    return;
  TVelLockGuard list(*lock);
  // Flushes until fewer than kWaitingFrames pictures wait, so adding this one never exceeds that
  // count.
  while (fOwner.ReadableVideoFrameCount() >= kWaitingFrames) {
    fOwner.VideoBitmapListFlush();
    fOwner.DoLog("fSrc_VideoBitmapList_Count>=Src_VideoBitmapList_CountMax, VideoBitmapListFlush()");
  }
  // The slot just past the readable ones is the next one to fill.
  TSrc_VideoBitmap* slot = fOwner.VideoBitmap(fOwner.ReadableVideoFrameCount());
  if (!slot)
    return;
  // The flag stays false while copying, so a failed copy leaves an unmarked, uncommitted slot.
  slot->ModifiedFlag = false;
  if (!CopyBitmap(slot, Bitmap, false))
    return;
  // fetch_add returns the old value, so pictures are numbered 1, 2, 3 and so on.
  slot->FrameNumber = std::uint64_t(Player.Tag.fetch_add(1));
  slot->ModifiedFlag = true;
  fOwner.CommitVideoBitmap();
  fOwner.CountVideoFrame();
}

void TVelSourceMedia::PlayerAudioHook(TFFPlayer& Player, const void* Sample, int Size, int SampleRate,
                                      int Channels) {
  // While a picture is held back at the start, so is its sound.
  if (fOwner.VideoPreroll() > 0 && !fOwner.AudioOnly()) {
    fOwner.Audio().ClearRing();
    return;
  }
  // Samples that arrive while paused, stopped or ended are dropped.
  if (Playing(Player.PlayState()))
    fOwner.Audio().NDIRecvAudio(Sample, Size, SampleRate, Channels);
}

void TVelSourceMedia::VideoPlayerState(TFFPlayer& Player, TPlayState State) {
  // exchange consumes the pending-pause request on the first state event. If that event reports
  // playing, the player is paused and listeners see psPause instead.
  if (fVideoPauseNeeded.exchange(false) && Playing(State)) {
    Player.Pause();
    State = psPause;
  }
  // Raised on the player's thread, with the owner as Sender.
  if (OnVideoState)
    OnVideoState(&fOwner, State);
}

void TVelSourceMedia::VideoPlayerFileOpen(TFFPlayer& Player, std::int64_t Duration) {
  // Setting the duration first clamps the old position, which is then reset to 0.
  SetVideoDuration(Duration);
  fVideoPosition = 0;
  // From here VideoPlayState reports the player's own state instead of psPlay.
  fVideoOpening = false;
  fOwner.DoLog(Utf16ToUtf8(Player.InputFileName()) + " open succeeded.");
}

void TVelSourceMedia::VideoPlayerOpenFailed(TFFPlayer& Player) {
  fVideoOpening = false;
  fOwner.DoLog(Utf16ToUtf8(Player.InputFileName()) + " open failed.");
}

// ---------------------------------------------------------------------------------- opening

void TVelSourceMedia::RememberOpen(std::uint64_t ScreenHandle, bool Mute, const std::u16string& AVLibPath) {
  fScreenHandle = ScreenHandle;
  fMute = Mute;
  fOpenAVLibPath = AVLibPath;
}

bool TVelSourceMedia::OpenFile(const std::u16string& FileName) {
  // Cleared first, so a refused file leaves the flag false.
  fOwner.fAudioOnly = false;
  // Anything outside the video filter is tried as sound. "song.MP3" becomes sound-only, while
  // "notes.txt" returns false here.
  const bool audioOnly = !IsVideoFileName(FileName);
  if (audioOnly && !IsAudioOnlyFileName(FileName))
    return false;
  // Set before the kind switch, whose SetUp loads the libraries from fAVLibPath.
  if (!fOpenAVLibPath.empty())
    fAVLibPath = fOpenAVLibPath;
  fOwner.SetSrcType(stVideo);
  // Set after the switch, which clears it.
  fOwner.fAudioOnly = audioOnly;
  if (fMute)
    SetAudioVolume(0);
  fOwner.DoLog("fSrc_Video.Open - " + Utf16ToUtf8(FileName));
  // The media texture is dropped before the open and recreated by EnsureMediaTexture afterwards,
  // whether or not the open worked.
  fOwner.fSrc_MediaTexture.reset();
  // Raised before TryOpen, because the open's events may arrive on the player's thread before
  // TryOpen returns.
  fVideoOpening = true;
  bool opened = false;
  // A missing player is thrown into Guarded, so it is logged like a failed TryOpen.
  Guarded("fSrc_Video.TryOpen() error.", [&] {
    if (!fPlayer || !fPlayer->TryOpen(FileName, fScreenHandle, nullptr))
      throw std::runtime_error("no player");
    ApplyLoopRule();
    opened = true;
  });
  // On success the flag stays raised until VideoPlayerFileOpen or VideoPlayerOpenFailed clears it.
  if (!opened)
    fVideoOpening = false;
  fOwner.EnsureMediaTexture();
  return opened;
}

bool TVelSourceMedia::Initialize(const std::vector<std::u16string>& MediaFileList, std::uint64_t ScreenHandle,
                                 bool Mute, const std::u16string& AVLibPath) {
  if (MediaFileList.empty())
    return false;
  TStringList sorted;
  for (const std::u16string& name : MediaFileList)
    sorted.Add(name);
  // Natural order: "clip2" sorts before "clip10".
  SortNatural(&sorted);
  // Empties any old list and stops its playback before the new entries go in.
  ClearMediaFiles();
  {
    std::lock_guard<std::mutex> hold(fListLock);
    fEntries.clear();
    for (int i = 0; i < sorted.Count(); ++i)
      fEntries.push_back({sorted.Strings(i), nullptr});
  }
  fHasList = true;
  fIndex = 0;
  // Files are tried in sorted order; the first that the owner opens ends the search, and refused
  // ones are logged and skipped.
  for (int i = 0; i < sorted.Count(); ++i) {
    if (fOwner.Initialize(sorted.Strings(i), ScreenHandle, Mute, AVLibPath, true))
      return true;
    fOwner.DoLog(Utf16ToUtf8(sorted.Strings(i)) + " is Invalid file.");
  }
  fOwner.DoLog("Initialize() failed.");
  return false;
}

bool TVelSourceMedia::OpenEntry(int Index, bool Paused) {
  std::u16string name;
  {
    std::lock_guard<std::mutex> hold(fListLock);
    // Only the name is read under the list lock. The open runs outside it because Initialize takes
    // the engine's and the source's locks.
    if (Index < 0 || std::size_t(Index) >= fEntries.size())
      return false;
    name = fEntries[std::size_t(Index)].Name;
  }
  // Initialize holds the engine's and the source's lock while it opens.
  return fOwner.Initialize(name, fScreenHandle, fMute, fOpenAVLibPath, Paused);
}

// --------------------------------------------------------------------------------- the list

int TVelSourceMedia::MediaFileCount() const {
  std::lock_guard<std::mutex> hold(fListLock);
  return int(fEntries.size());
}

std::vector<std::u16string> TVelSourceMedia::MediaFileNames() const {
  std::lock_guard<std::mutex> hold(fListLock);
  std::vector<std::u16string> names;
  for (const TEntry& e : fEntries)
    names.push_back(e.Name);
  return names;
}

TBitmap* TVelSourceMedia::Thumbnail(int Index) const {
  std::lock_guard<std::mutex> hold(fListLock);
  // The pointer stays owned by the entry and goes away when that entry is erased or its thumbnail
  // replaced.
  return Index >= 0 && std::size_t(Index) < fEntries.size() ? fEntries[std::size_t(Index)].Thumbnail.get() : nullptr;
}

bool TVelSourceMedia::GetMediaFileList(std::vector<TMediaFileEntry>& Target) const {
  // Target is appended to, not cleared.
  if (!fHasList)
    return false;
  std::lock_guard<std::mutex> hold(fListLock);
  for (const TEntry& e : fEntries)
    Target.push_back({e.Name, e.Thumbnail.get()});
  return true;
}

void TVelSourceMedia::SetMediaFileIndex(int Value) {
  // Outside the list, or without one, the index becomes -1, the name is cleared and playback
  // stops, as ClearMediaFiles relies on.
  if (fHasList && Value >= 0 && Value < MediaFileCount()) {
    fIndex = Value;
    fOwner.DoLog("SetMediaFileIndex : " + std::to_string(Value));
    // The open's result is ignored; fIndex already names the entry.
    OpenEntry(Value, false);
    return;
  }
  fIndex = -1;
  fOwner.SetMediaFileName(std::u16string());
  VideoStop(false);
}

bool TVelSourceMedia::AddMediaFiles(const std::vector<std::u16string>& Files) {
  if (!fHasList)
    return false;
  {
    std::lock_guard<std::mutex> hold(fListLock);
    for (const std::u16string& name : Files)
      fEntries.push_back({name, nullptr});
  }
  // New entries start without thumbnails, which are made here.
  UpdateMediaThumbnails();
  return true;
}

void TVelSourceMedia::ReplaceList(const std::vector<std::u16string>& Names, bool ResetIndex) {
  ClearMediaFiles();
  {
    std::lock_guard<std::mutex> hold(fListLock);
    fEntries.clear();
    for (const std::u16string& name : Names)
      fEntries.push_back({name, nullptr});
  }
  fHasList = true;
  // Without ResetIndex, the index keeps what ClearMediaFiles left: -1 when an old list existed.
  if (ResetIndex)
    fIndex = 0;
  UpdateMediaThumbnails();
}

void TVelSourceMedia::UpdateMediaThumbnails() {
  // The count is re-read on each pass because the list may change while it is unlocked.
  for (int i = 0; i < MediaFileCount(); ++i) {
    std::u16string name;
    {
      std::lock_guard<std::mutex> hold(fListLock);
      // Entries that already have a thumbnail are skipped, so a failed one is retried on the next
      // call.
      if (std::size_t(i) >= fEntries.size() || fEntries[std::size_t(i)].Thumbnail)
        continue;
      name = fEntries[std::size_t(i)].Name;
    }
    // Made without the list's lock: the shell may take its time.
    std::unique_ptr<TBitmap> thumbnail;
    if (!GetFileThumbnail(name, thumbnail, true, kThumbnailTimeoutMs, nullptr, 0))
      continue;
    std::lock_guard<std::mutex> hold(fListLock);
    // The entry at i may have been deleted or exchanged meanwhile; the name check drops the
    // thumbnail then.
    if (std::size_t(i) < fEntries.size() && fEntries[std::size_t(i)].Name == name)
      fEntries[std::size_t(i)].Thumbnail = std::move(thumbnail);
  }
}

bool TVelSourceMedia::DelMediaFile(int Index, bool ForClear) {
  // Engine lock, then source lock, then the list lock inside, the same order Initialize uses.
  TDelDX11LockGuard engine(fOwner.DelDX());
  TVelLockGuard self(fOwner);
  int count;
  {
    std::lock_guard<std::mutex> hold(fListLock);
    if (!fHasList || Index < 0 || std::size_t(Index) >= fEntries.size())
      return false;
    fEntries.erase(fEntries.begin() + Index);
    count = int(fEntries.size());
  }
  // Deleting before the playing entry shifts the index: playing 3, delete 1, and it becomes 2.
  // Deleting the playing entry 3 with 5 left reopens 3 % 5 = 3, the entry that followed. Deleting
  // the last entry 4 with 4 left wraps to 0. With none left, index 0 is out of range, so playback
  // stops.
  const int playing = fIndex;
  if (Index < playing) {
    fIndex = playing - 1;
  } else if (Index == playing) {
    fIndex = -1;
    if (!ForClear)
      SetMediaFileIndex(count > 0 ? Index % count : 0);
  }
  return true;
}

void TVelSourceMedia::ClearMediaFiles() {
  if (!fHasList)
    return;
  // Deleting from the end keeps the remaining indices stable, and ForClear stops each deletion
  // from reopening anything.
  while (MediaFileCount() > 0)
    DelMediaFile(MediaFileCount() - 1, true);
  SetMediaFileIndex(-1);
}

bool TVelSourceMedia::MediaFileExchange(int IndexA, int IndexB) {
  std::lock_guard<std::mutex> hold(fListLock);
  const int count = int(fEntries.size());
  // The whole exchange runs under the list lock. The index follows the moved entry: playing 2,
  // exchange(2, 5), and it becomes 5.
  if (!fHasList || IndexA == IndexB || IndexA < 0 || IndexB < 0 || IndexA >= count || IndexB >= count)
    return false;
  std::swap(fEntries[std::size_t(IndexA)], fEntries[std::size_t(IndexB)]);
  if (fIndex == IndexA)
    fIndex = IndexB;
  else if (fIndex == IndexB)
    fIndex = IndexA;
  return true;
}

// ------------------------------------------------------------------------------- transport

void TVelSourceMedia::ApplyLoopRule() {
  if (fPlayer)
    fPlayer->SetRepeatType(MediaFileCount() < 2 && fVideoLoopEnabled && fVideoLoop ? rtLoop : rtNone);
}

void TVelSourceMedia::SetVideoLoop(bool Value) {
  fVideoLoop = Value;
  ApplyLoopRule();
}

TPlayState TVelSourceMedia::VideoPlayState() const {
  // While an open is in flight, callers see psPlay rather than the player's transient state.
  if (fVideoOpening)
    return psPlay;
  return fPlayer ? fPlayer->PlayState() : psStop;
}

void TVelSourceMedia::SetVideoPosition(std::int64_t Value) {
  if (fPlayer)
    fPlayer->Seek(Value);
}

void TVelSourceMedia::SetVideoDuration(std::int64_t Value) {
  // exchange returns the old value. When the duration changes, the position is clamped down: a
  // position of 12 s with a new duration of 10 s becomes 10 s.
  if (fVideoDuration.exchange(Value) == Value)
    return;
  std::int64_t position = fVideoPosition;
  while (position > Value && !fVideoPosition.compare_exchange_weak(position, Value)) {
  }
}

int TVelSourceMedia::AudioVolume() const { return fPlayer ? fPlayer->AudioVolume() : 0; }

void TVelSourceMedia::SetAudioVolume(int Value) {
  if (fPlayer)
    fPlayer->SetAudioVolume(Value);
}

bool TVelSourceMedia::VideoPlay() {
  // Every transport call returns true, even without a player.
  if (!fPlayer)
    return true;
  switch (fPlayer->PlayState()) {
    case psPause:
    case psStep:
      Guarded("fSrc_Video.Resume() error.", [&] { fPlayer->Resume(); });
      break;
    case psStop: {
      // fCtrlLock is raised for the seek, pause and resume sequence and restored afterwards, even
      // when the sequence throws.
      const bool ctrlLock = fCtrlLock.exchange(true);
      Guarded("fSrc_Video.Seek(0), Pause(), Resume() error.", [&] {
        fPlayer->Seek(0);
        fPlayer->Pause();
        fPlayer->Resume();
        // Called directly so that a pending pause is applied and listeners hear psPlay.
        VideoPlayerState(*fPlayer, psPlay);
      });
      fCtrlLock = ctrlLock;
      break;
    }
    case psEnd:
      Guarded("fSrc_Video.Seek(0) error.", [&] { fPlayer->Seek(0); });
      break;
    default:
      break;
  }
  return true;
}

bool TVelSourceMedia::VideoPause() {
  if (fPlayer && Playing(fPlayer->PlayState()))
    Guarded("fSrc_Video.Pause() error.", [&] { fPlayer->Pause(); });
  return true;
}

bool TVelSourceMedia::VideoStop(bool Wait) {
  // Only a playing player is stopped; a paused one is left as it is.
  if (fPlayer && Playing(fPlayer->PlayState()))
    Guarded("fSrc_Video.Stop() error.", [&] { fPlayer->Stop(Wait); });
  return true;
}

bool TVelSourceMedia::VideoRewind() {
  if (!fPlayer)
    return true;
  TDelDX11* engine = fOwner.DelDX();
  // The engine's lock spans the flush, the seek to 0 and the switch of the media texture to black.
  TDelDX11LockGuard hold(engine);
  Guarded("fSrc_Video.FlushQueue(), Seek(0) error.", [&] {
    fPlayer->FlushQueue();
    fPlayer->Seek(0);
  });
  // Each of the three must exist for the black texture to be assigned.
  if (engine && fOwner.fSrc_MediaTexture && engine->BlackTexture())
    fOwner.fSrc_MediaTexture->Assign(engine->BlackTexture());
  return true;
}
