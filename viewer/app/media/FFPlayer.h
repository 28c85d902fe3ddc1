#pragma once
// The media player: plays one video or audio file with FFmpeg's libraries (loaded at run time, see
// TAVLib) on a thread of its own, paced by the file's timestamps. It draws nothing and plays no sound:
// every decoded picture goes to OnVideoHook as a 32-bit top-down bitmap and every audio block to
// OnAudioHook as interleaved samples in the format that AudioFilters asks for.
//
// TryOpen returns at once; the outcome arrives as OnFileOpen (then playing starts and OnState reports
// psPlay) or OnOpenFailed. Events and hooks run on the player's thread (or, with
// TriggerEventInMainThread, the events through the main thread). A handler may call back into the
// player; Stop(true) from the player's own thread does not wait for itself.

#include "AVLib.h"
#include "Graphics.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TRepeatType { rtNone, rtStop, rtLoop, rtPause, rtRewind, rtEnd };

class TFFPlayer;
using TPlayStateEvent = std::function<void(TFFPlayer* Sender, TPlayState APlayState)>;
using TFileOpenEvent = std::function<void(TFFPlayer* Sender, std::int64_t ADuration, int AFrameWidth,
                                          int AFrameHeight, int& AScreenWidth, int& AScreenHeight)>;
using TPlayerNotifyEvent = std::function<void(TFFPlayer* Sender)>;
// APTS in microseconds; clearing AUpdate tells the player not to draw the picture itself.
using TVideoHookEvent = std::function<void(TFFPlayer* Sender, TBitmap* ABitmap, std::int64_t APTS, bool& AUpdate)>;
using TAudioHookEvent = std::function<void(TFFPlayer* Sender, std::int64_t APTS, const void* ASample, int ASize,
                                           int ASampleRate, int AChannels)>;

class TFFPlayer {
 public:
  TFFPlayer();
  // Stops playing and waits for the player's thread.
  ~TFFPlayer();
  TFFPlayer(const TFFPlayer&) = delete;
  TFFPlayer& operator=(const TFFPlayer&) = delete;

  // Loads FFmpeg's DLLs from Folder (relative to the program's folder unless absolute). False when
  // they are missing, incomplete or of other major versions; LastError says why.
  bool LoadAVLib(const std::u16string& Folder);
  bool AVLibLoaded() const { return fLib != nullptr; }
  const std::string& LastError() const { return fLastError; }

  // Starts opening the file (the window handle is kept; nothing is drawn into it). False only when no
  // libraries are loaded; the outcome of the open itself comes through OnFileOpen / OnOpenFailed.
  // Options: reserved, may be null.
  bool TryOpen(const std::u16string& FileName, std::uint64_t ScreenHandle, const char* Options);
  void Pause();
  void Resume();
  // Ends playing; Wait: until the player's thread has finished.
  void Stop(bool Wait);
  // Closes the file: the player's thread ends (a hook or event it is running finishes first), so no
  // hook or event runs after the call returns (called from that thread, it only asks it to end).
  // The player stays usable for another TryOpen.
  void Close();
  // Jumps to Position (microseconds) in the open file; Flags are reserved.
  void Seek(std::int64_t Position, int Flags = 0);
  // Drops what was decoded but not yet delivered.
  void FlushQueue();

  TPlayState PlayState() const { return fPlayState.load(); }
  TRepeatType RepeatType() const { return fRepeatType.load(); }
  void SetRepeatType(TRepeatType Value) { fRepeatType = Value; }
  // 0..128; the audio handed to OnAudioHook is scaled by AudioVolume / 128.
  int AudioVolume() const { return fAudioVolume.load(); }
  void SetAudioVolume(int Value);
  std::u16string InputFileName() const;
  std::uint64_t ScreenHandle() const { return fScreenHandle; }

  // Settings read when a file opens.
  std::string AudioFilters = "aresample=ochl=2:osr=48000:osf=s16";
  std::atomic<bool> TriggerEventInMainThread{true};
  std::atomic<bool> VideoHook{false};
  std::atomic<bool> AudioHook{false};
  std::atomic<std::int64_t> Tag{0};

  TVideoHookEvent OnVideoHook;
  TAudioHookEvent OnAudioHook;
  TPlayStateEvent OnState;
  TFileOpenEvent OnFileOpen;
  TPlayerNotifyEvent OnOpenFailed;

 private:
  struct TPlayback;
  void Run(std::u16string FileName);
  void Fire(const std::function<void()>& Event);
  void SetState(TPlayState Value, bool Report);
  void JoinWorker();

  std::shared_ptr<const TAVLib> fLib;
  std::string fLastError;
  std::uint64_t fScreenHandle = 0;
  std::atomic<TPlayState> fPlayState{psStop};
  std::atomic<TRepeatType> fRepeatType{rtNone};
  std::atomic<int> fAudioVolume{128};

  mutable std::mutex fMutex;  // guards the requests below and the file name
  std::condition_variable fWake;
  std::u16string fFileName;
  bool fRunning = false;  // the player's thread has a file
  bool fStopRequested = false;
  bool fPauseRequested = false;
  bool fFlushRequested = false;
  std::int64_t fSeekRequest = -1;  // microseconds; -1 for none
  std::thread fWorker;
  // Set while the player's thread is being ended: an event waiting for the main thread is dropped, so
  // ending the player from the main thread cannot wait for itself.
  HANDLE fAbandon = nullptr;
};
