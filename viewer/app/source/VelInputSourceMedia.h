#pragma once
// The media-file kind of an input source: a video or audio file played by the media player
// (TFFPlayer), whose pictures go into the source's frame list and whose sound goes into its audio
// ring, and a play list of media files with thumbnails that the source steps through.
//
// The source opens a file through Initialize (an image file becomes an image source there); this
// unit takes over for the files the player plays. A play list of two or more files never loops a
// single file; with one file (or none) VideoLoop decides.
//
// Threads: the operations run on the thread that owns the source; MediaFileIndex and DelMediaFile
// reopen under the source's lock. The player's hooks and events arrive on the player's thread: the
// video hook fills the frame list under its lock, the audio hook writes the ring (which locks
// itself), and the events write the position, duration and opening flags, which are atomic. The
// kind switch ends the player's thread before it frees or hands over what the hooks write.

#include "FFPlayer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TVelInputSource;

// One play-list entry as handed out: its file name and thumbnail (owned by the list, nil without one).
struct TMediaFileEntry {
  std::u16string Name;
  TBitmap* Thumbnail = nullptr;
};

class TVelSourceMedia {
 public:
  // How many frames the video hook lets wait before it drops the oldest.
  static constexpr int kWaitingFrames = 4;

  explicit TVelSourceMedia(TVelInputSource& Owner);
  ~TVelSourceMedia();
  TVelSourceMedia(const TVelSourceMedia&) = delete;
  TVelSourceMedia& operator=(const TVelSourceMedia&) = delete;

  // The folder tried when the source's own library folder fails ("LibAV" beside the program).
  static void SetFallbackAVLibFolder(const std::u16string& Folder);

  // --- As the kind switch calls them (under the source's lock) ------------------------------------
  // Makes the player when there is none: FFmpeg's libraries from the library folder, else the
  // fallback folder; hooks, events and a 192000-byte audio ring when either loads.
  void SetUp();
  // Closes the player's file: its thread ends, so no hook writes into the source any more. Run
  // before anything the hooks write into is freed or handed to the next kind.
  void StopPlayer();
  // Ends the player (stopped first).
  void TearDown();

  // --- Opening ------------------------------------------------------------------------------------
  // The arguments of the last open, reused when the list index changes.
  void RememberOpen(std::uint64_t ScreenHandle, bool Mute, const std::u16string& AVLibPath);
  // Plays a file that is not an image (the source has checked that it exists and that the screen
  // handle is set): video files by their extension, "wav", "mp3" and "ogg" as sound only, every
  // other file refused. True when the open was started; the outcome comes as the player's events.
  bool OpenFile(const std::u16string& FileName);
  // Takes a list of files (naturally sorted) and opens its first playable entry.
  bool Initialize(const std::vector<std::u16string>& MediaFileList, std::uint64_t ScreenHandle, bool Mute,
                  const std::u16string& AVLibPath);

  // --- The play list ------------------------------------------------------------------------------
  bool HasList() const { return fHasList; }
  int MediaFileCount() const;
  std::vector<std::u16string> MediaFileNames() const;
  // Entry Index's thumbnail (owned by the list), nil without one.
  TBitmap* Thumbnail(int Index) const;
  // Appends every entry with its thumbnail (the list's own bitmap, not a copy) to Target; False
  // without a list.
  bool GetMediaFileList(std::vector<TMediaFileEntry>& Target) const;
  int MediaFileIndex() const { return fIndex.load(); }
  // Opens entry Value; outside the list: index -1, name cleared, playback stopped.
  void SetMediaFileIndex(int Value);
  void ClearMediaFiles();
  bool AddMediaFiles(const std::vector<std::u16string>& Files);
  bool DelMediaFile(int Index, bool ForClear);
  bool MediaFileExchange(int IndexA, int IndexB);
  void UpdateMediaThumbnails();
  // Names become the list (an old list is emptied first, which stops its playback) without opening
  // any of them; the index goes to 0 when ResetIndex; thumbnails are made.
  void ReplaceList(const std::vector<std::u16string>& Names, bool ResetIndex);

  // --- Transport ------------------------------------------------------------------------------------
  bool VideoPlay();
  bool VideoPause();
  bool VideoStop(bool Wait);
  bool VideoRewind();
  bool VideoLoop() const { return fVideoLoop.load(); }
  void SetVideoLoop(bool Value);
  bool VideoLoopEnabled() const { return fVideoLoopEnabled.load(); }
  void SetVideoLoopEnabled(bool Value) { fVideoLoopEnabled = Value; }
  TPlayState VideoPlayState() const;
  // Microseconds.
  std::int64_t VideoPosition() const { return fVideoPosition.load(); }
  void SetVideoPosition(std::int64_t Value);
  std::int64_t VideoDuration() const { return fVideoDuration.load(); }
  void SetVideoDuration(std::int64_t Value);
  double GetPlayTimeSec() const { return double(VideoPosition()) / 1000000.0; }
  double GetDurationTimeSec() const { return double(VideoDuration()) / 1000000.0; }
  TFFPlayer* VideoPlayer() const { return fPlayer.get(); }
  // 0..128 with a player, else 0.
  int AudioVolume() const;
  void SetAudioVolume(int Value);

  // The player's state changes, on the player's thread.
  std::function<void(TVelInputSource* Sender, TPlayState State)> OnVideoState;

 private:
  struct TEntry {
    std::u16string Name;
    std::unique_ptr<TBitmap> Thumbnail;
  };
  void ApplyLoopRule();
  // The player's events and hooks, given the player that raised them (fPlayer may be changing).
  void VideoPlayerState(TFFPlayer& Player, TPlayState State);
  void VideoPlayerFileOpen(TFFPlayer& Player, std::int64_t Duration);
  void VideoPlayerOpenFailed(TFFPlayer& Player);
  void PlayerVideoHook(TFFPlayer& Player, TBitmap* Bitmap, std::int64_t PTS, bool& Update);
  void PlayerAudioHook(TFFPlayer& Player, const void* Sample, int Size, int SampleRate, int Channels);
  // Runs a player call, logging Failure when it throws.
  template <typename F>
  void Guarded(const char* Failure, F&& Call);
  bool OpenEntry(int Index, bool Paused);

  TVelInputSource& fOwner;
  std::unique_ptr<TFFPlayer> fPlayer;
  std::u16string fAVLibPath;
  std::uint64_t fScreenHandle = 0;
  bool fMute = false;
  std::u16string fOpenAVLibPath;
  mutable std::mutex fListLock;  // the entries
  std::vector<TEntry> fEntries;
  std::atomic<bool> fHasList{false};
  std::atomic<int> fIndex{0};
  std::atomic<bool> fVideoLoop{false}, fVideoLoopEnabled{true};
  std::atomic<bool> fCtrlLock{false}, fVideoOpening{false}, fVideoPauseNeeded{false};
  std::atomic<std::int64_t> fVideoPosition{0}, fVideoDuration{0};
};
