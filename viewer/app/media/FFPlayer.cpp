/*
 * Plays a file on a worker thread and paces decoded frames against a steady clock. TryOpen starts
 * Run. Run opens a TPlayback, which holds the demuxer, decoders and converters, reports the open,
 * then loops: it takes pending requests under fMutex, reads a packet with the lock released,
 * decodes it, and waits for each frame's due time before handing it to a hook, again without the
 * lock. The control methods only set request fields under fMutex and wake fWake, and the worker
 * carries them out between frames. JoinWorker ends the thread and sets fAbandon, so an event
 * waiting for the main thread is dropped.
 */
#include "FFPlayer.h"

#include "MainThreadSync.h"
#include "TextEncoding.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// In deliver, an audio frame stamped at 1.5 s is handed over when the clock reaches 1.3 s, and it
// is still reported with its own 1.5 s time.
constexpr std::int64_t kAudioLead = 200000;  // audio is handed over this far (µs) ahead of its time

// What the audio filter text asks for: "aresample=" and key=value pairs split by ':'. A bare number
// for the channel layout ("ochl=2") is a channel count, as anyone writing it means it.
struct TAudioTarget {
  // The defaults match the player's default AudioFilters, so "aresample=osr=44100" still yields
  // S16 stereo, now at 44100 Hz.
  int Rate = 48000;
  AVSampleFormat Format = AV_SAMPLE_FMT_S16;
  int Channels = 2;
  std::string Layout;  // a layout name instead of a count, when given
};

TAudioTarget ParseAudioFilter(const TAVLib& Lib, const std::string& Text) {
  TAudioTarget t;
  std::string body = Text;
  const auto eq = body.find('=');
  // The prefix is removed only when the text before the first '=' is exactly "aresample"; any
  // other text, such as "osr=22050", is read as pairs from the start.
  if (eq != std::string::npos && body.compare(0, eq, "aresample") == 0) body = body.substr(eq + 1);
  std::size_t start = 0;
  // Using <= visits the piece after the last ':' even when it is empty, and start then passes
  // size, which ends the loop. An empty text gives one empty piece with no '=', which is ignored.
  while (start <= body.size()) {
    std::size_t end = body.find(':', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const auto sep = pair.find('=');
    if (sep != std::string::npos) {
      const std::string key = pair.substr(0, sep), value = pair.substr(sep + 1);
      // Fewer than nine digits is at most 99999999, so stoi below cannot overflow an int. A sign,
      // a space or an empty value makes the text not a number.
      const bool number = !value.empty() && value.size() < 9 &&
                          std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      if ((key == "osr" || key == "out_sample_rate") && number) {
        // For example, "osr=500" becomes 1000. A rate that is not a number leaves the default in
        // place.
        t.Rate = std::clamp(std::stoi(value), 1000, 768000);
      } else if (key == "osf" || key == "out_sample_fmt") {
        // A name FFmpeg does not recognise returns AV_SAMPLE_FMT_NONE, and the format already set
        // is kept.
        const AVSampleFormat f = Lib.av_get_sample_fmt(value.c_str());
        if (f != AV_SAMPLE_FMT_NONE) t.Format = Lib.av_get_sample_fmt(value.c_str());
      } else if (key == "ochl" || key == "out_chlayout" || key == "ocl" || key == "out_channel_layout") {
        // "ochl=2" sets a count, clamped to 1..8, while "ochl=stereo" is stored as a layout name
        // that ConvertAudio resolves later.
        if (number)
          t.Channels = std::clamp(std::stoi(value), 1, 8);
        else
          t.Layout = value;
      }
    }
    start = end + 1;
  }
  return t;
}

// Converts to AV_TIME_BASE units, which are microseconds. For example, 90000 ticks at a time base
// of 1/90000 give 1000000.
std::int64_t ToMicro(const TAVLib& Lib, std::int64_t Ts, AVRational Base) {
  return Lib.av_rescale_q(Ts, Base, AVRational{1, AV_TIME_BASE});
}

}  // namespace

// Everything of one open file; lives on the player's thread only.
struct TFFPlayer::TPlayback {
  const TAVLib& L;
  AVFormatContext* Fmt = nullptr;
  AVCodecContext* Video = nullptr;
  AVCodecContext* Audio = nullptr;
  // An index of -1 means no stream is played. Run then matches no packet to it, so its packets are
  // only unreferenced.
  int VideoIndex = -1, AudioIndex = -1;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  SwsContext* Sws = nullptr;
  SwrContext* Swr = nullptr;
  // These are the input rate, format and channel count that the current Swr was built for. A frame
  // that differs in any of them makes ConvertAudio build a new one.
  int SwrRate = 0, SwrFormat = -1, SwrChannels = 0;
  TAudioTarget Target;
  TBitmap Picture;
  // This buffer is reused for every audio frame, so the pointer passed to OnAudioHook stays valid
  // only until the next conversion.
  std::vector<std::uint8_t> Samples;
  std::int64_t StartTime = 0;  // the file's first timestamp (µs), position 0

  explicit TPlayback(const TAVLib& Lib) : L(Lib) {}
  // Open can fail at any step, so each resource is freed only if it was created. FFmpeg's free
  // functions that take the pointer's address also set it to null.
  ~TPlayback() {
    if (Swr) L.swr_free(&Swr);
    if (Sws) L.sws_freeContext(Sws);
    if (Frame) L.av_frame_free(&Frame);
    if (Packet) L.av_packet_free(&Packet);
    if (Video) L.avcodec_free_context(&Video);
    if (Audio) L.avcodec_free_context(&Audio);
    if (Fmt) L.avformat_close_input(&Fmt);
  }

  // Returns null when there is no stream, no decoder for its codec, or a setup step fails. A
  // context that could not be opened is freed here, so the caller owns only a working one.
  AVCodecContext* OpenDecoder(int Index) {
    if (Index < 0) return nullptr;
    const AVCodecParameters* par = Fmt->streams[Index]->codecpar;
    const AVCodec* codec = L.avcodec_find_decoder(par->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* ctx = L.avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    if (L.avcodec_parameters_to_context(ctx, par) < 0 || L.avcodec_open2(ctx, codec, nullptr) < 0) {
      L.avcodec_free_context(&ctx);
      return nullptr;
    }
    return ctx;
  }

  // On false, whatever was opened stays in the members and the destructor frees it. A file with
  // only audio or only video still opens; it fails only when neither decoder can be opened.
  bool Open(const std::string& FileName, const std::string& AudioFilters) {
    if (L.avformat_open_input(&Fmt, FileName.c_str(), nullptr, nullptr) < 0) return false;
    if (L.avformat_find_stream_info(Fmt, nullptr) < 0) return false;
    VideoIndex = L.av_find_best_stream(Fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AudioIndex = L.av_find_best_stream(Fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    Video = OpenDecoder(VideoIndex);
    Audio = OpenDecoder(AudioIndex);
    if (!Video) VideoIndex = -1;
    if (!Audio) AudioIndex = -1;
    if (!Video && !Audio) return false;
    Packet = L.av_packet_alloc();
    Frame = L.av_frame_alloc();
    if (!Packet || !Frame) return false;
    // Positions are measured from the file's first timestamp. If start_time is 1.4 s, a frame
    // stamped 1.4 s is reported at 0, and a file with no start time counts from 0.
    StartTime = Fmt->start_time != AV_NOPTS_VALUE ? Fmt->start_time : 0;
    Target = ParseAudioFilter(L, AudioFilters);
    return true;
  }

  // Uses the container's duration if it has one, otherwise the longer of the two played streams; 0
  // when neither is known.
  std::int64_t Duration() const {
    if (Fmt->duration > 0) return Fmt->duration;
    std::int64_t d = 0;
    for (int i : {VideoIndex, AudioIndex})
      if (i >= 0 && Fmt->streams[i]->duration > 0)
        d = std::max(d, ToMicro(L, Fmt->streams[i]->duration, Fmt->streams[i]->time_base));
    return d;
  }

  // The frame's time in µs from the start of the file.
  std::int64_t FrameTime(int Index) const {
    const std::int64_t ts = Frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return 0;
    // A frame without a timestamp counts as 0, and one stamped before the start is clamped to 0
    // rather than given a negative time.
    return std::max<std::int64_t>(0, ToMicro(L, ts, Fmt->streams[Index]->time_base) - StartTime);
  }

  void Seek(std::int64_t Position) {
    const std::int64_t ts = Position + StartTime;
    // Stream -1 makes FFmpeg read ts in AV_TIME_BASE units. max_ts equal to ts asks for a keyframe
    // at or before the target, never after it.
    L.avformat_seek_file(Fmt, -1, INT64_MIN, ts, ts, 0);
    // Frames still buffered from before the jump are dropped, so the first frame delivered comes
    // after the new position.
    FlushDecoders();
  }

  void FlushDecoders() {
    if (Video) L.avcodec_flush_buffers(Video);
    if (Audio) L.avcodec_flush_buffers(Audio);
  }

  // The decoded picture as a 32-bit top-down bitmap; False when it cannot be converted.
  bool ConvertPicture() {
    const int w = Frame->width, h = Frame->height;
    // MaxSide limits how large a bitmap may be. An empty or oversized frame is skipped, not
    // converted.
    if (w <= 0 || h <= 0 || w > TBitmap::MaxSide || h > TBitmap::MaxSide) return false;
    // The bitmap is resized only when the frame size changes, so a steady stream reuses the same
    // pixels.
    if ((Picture.Width() != w || Picture.Height() != h) && !Picture.SetSize(w, h)) return false;
    // The cached context is reused while size and pixel format stay the same. Only the pixel
    // format is converted, to BGRA, since source and target sizes are equal.
    Sws = L.sws_getCachedContext(Sws, w, h, static_cast<AVPixelFormat>(Frame->format), w, h, AV_PIX_FMT_BGRA,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!Sws) return false;
    // BGRA is a packed format, so one plane is enough; its stride comes from the bitmap's row
    // pitch.
    std::uint8_t* dst[4] = {Picture.ScanLine(0), nullptr, nullptr, nullptr};
    int pitch[4] = {static_cast<int>(Picture.RowPitch()), 0, 0, 0};
    // The conversion counts as successful only when all h rows were written.
    return L.sws_scale(Sws, Frame->data, Frame->linesize, 0, h, dst, pitch) == h;
  }

  // The decoded audio in the target format; the byte count, 0 when nothing came out.
  int ConvertAudio(int Volume) {
    const int channels = Frame->ch_layout.nb_channels;
    if (channels <= 0 || Frame->sample_rate <= 0 || Frame->nb_samples <= 0) return 0;
    if (!Swr || SwrRate != Frame->sample_rate || SwrFormat != Frame->format || SwrChannels != channels) {
      if (Swr) L.swr_free(&Swr);
      Swr = L.swr_alloc();
      if (!Swr) return 0;
      AVChannelLayout out{};
      // A layout name is tried first. An empty or unrecognised name falls back to FFmpeg's default
      // layout for the channel count.
      if (Target.Layout.empty() || L.av_channel_layout_from_string(&out, Target.Layout.c_str()) < 0)
        L.av_channel_layout_default(&out, Target.Channels);
      L.av_opt_set_chlayout(Swr, "in_chlayout", &Frame->ch_layout, 0);
      L.av_opt_set_int(Swr, "in_sample_rate", Frame->sample_rate, 0);
      L.av_opt_set_sample_fmt(Swr, "in_sample_fmt", static_cast<AVSampleFormat>(Frame->format), 0);
      L.av_opt_set_chlayout(Swr, "out_chlayout", &out, 0);
      L.av_opt_set_int(Swr, "out_sample_rate", Target.Rate, 0);
      L.av_opt_set_sample_fmt(Swr, "out_sample_fmt", Target.Format, 0);
      // The count is taken from the layout actually used, so "5.1" sets 6. This keeps frameBytes
      // and the channel count given to OnAudioHook in line with the output.
      Target.Channels = out.nb_channels;
      L.av_channel_layout_uninit(&out);
      if (L.swr_init(Swr) < 0) {
        L.swr_free(&Swr);
        return 0;
      }
      SwrRate = Frame->sample_rate;
      SwrFormat = Frame->format;
      SwrChannels = channels;
    }
    // S16 is counted as 2 bytes per sample and any other target format as 4.
    const int bytesPerSample = Target.Format == AV_SAMPLE_FMT_S16 ? 2 : 4;
    const int frameBytes = Target.Channels * bytesPerSample;
    // swr_get_out_samples gives an upper bound for this input, including samples still buffered in
    // the resampler. The 16 extra samples add a margin.
    const int capacity = L.swr_get_out_samples(Swr, Frame->nb_samples) + 16;
    if (capacity <= 0) return 0;
    Samples.resize(static_cast<std::size_t>(capacity) * frameBytes);
    std::uint8_t* out[1] = {Samples.data()};
    const int got = L.swr_convert(Swr, out, capacity, const_cast<const std::uint8_t**>(Frame->extended_data),
                                  Frame->nb_samples);
    if (got <= 0) return 0;
    const int size = got * frameBytes;
    // Scaling is applied only to S16 output, in integer steps. At volume 64, a sample of 1000
    // becomes 500. At 128 the loop is skipped.
    if (Volume < 128 && Target.Format == AV_SAMPLE_FMT_S16) {
      auto* s = reinterpret_cast<std::int16_t*>(Samples.data());
      for (int i = 0; i < size / 2; ++i) s[i] = static_cast<std::int16_t>(s[i] * Volume / 128);
    }
    return size;
  }
};

// The event is manual-reset and starts unset. JoinWorker sets it while the thread ends and resets
// it afterwards.
TFFPlayer::TFFPlayer() : fAbandon(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

TFFPlayer::~TFFPlayer() {
  // The thread ends first: a hook it is running finishes, and none starts after.
  JoinWorker();
  if (fAbandon) CloseHandle(fAbandon);
}

// LastError is overwritten on every call, and it stays empty on success. A failed load keeps any
// library loaded earlier.
bool TFFPlayer::LoadAVLib(const std::u16string& Folder) {
  std::string error;
  auto lib = TAVLib::Load(Folder, &error);
  fLastError = error;
  if (!lib) return false;
  fLib = std::move(lib);
  return true;
}

void TFFPlayer::SetAudioVolume(int Value) { fAudioVolume = std::clamp(Value, 0, 128); }

std::u16string TFFPlayer::InputFileName() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fFileName;
}

void TFFPlayer::JoinWorker() {
  // With no thread running, there is nothing to end, and the abandon event is left untouched.
  if (!fWorker.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fStopRequested = true;
  }
  fWake.notify_all();
  // A Fire that is waiting for the main thread gives up, so a main-thread caller does not wait on
  // a worker that is waiting on it.
  if (fAbandon) SetEvent(fAbandon);
  // When a handler on the worker thread ends the player, joining would wait for itself, so the
  // thread is detached and finishes on its own.
  if (fWorker.get_id() == std::this_thread::get_id())
    fWorker.detach();
  else
    fWorker.join();
  if (fAbandon) ResetEvent(fAbandon);
}

void TFFPlayer::Close() {
  JoinWorker();
  // The stop state is stored without an OnState report.
  fPlayState = psStop;
}

// The previous playback is ended first. The requests are then cleared and fRunning is set before
// the thread starts, so a Pause or Seek that comes right after TryOpen is accepted.
bool TFFPlayer::TryOpen(const std::u16string& FileName, std::uint64_t ScreenHandle, const char* /*Options*/) {
  if (!fLib) return false;
  JoinWorker();
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fFileName = FileName;
    fStopRequested = fPauseRequested = fFlushRequested = false;
    fSeekRequest = -1;
    fRunning = true;
  }
  fScreenHandle = ScreenHandle;
  fPlayState = psPlay;
  // FileName is captured by value, so the thread keeps its own copy of the name.
  fWorker = std::thread([this, FileName] { Run(FileName); });
  return true;
}

// Only a playing file can be paused. The worker applies the pause at its next service or pace
// check, while psPause is reported from the caller's thread.
void TFFPlayer::Pause() {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    const TPlayState s = fPlayState;
    if (s != psPlay && s != psResume) return;
    fPauseRequested = true;
  }
  SetState(psPause, true);
  fWake.notify_all();
}

// Ignored when no file is running or playing is already under way.
void TFFPlayer::Resume() {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fRunning) return;
    const TPlayState s = fPlayState;
    if (s == psPlay || s == psResume) return;
    fPauseRequested = false;
  }
  SetState(psResume, true);
  fWake.notify_all();
}

// The thread keeps running: the file jumps to 0 and pauses there. With Wait, the caller waits up
// to 5 seconds until the worker has taken the jump (fSeekRequest back to -1) or has ended.
void TFFPlayer::Stop(bool Wait) {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fRunning) return;
    fPauseRequested = true;  // a stopped file waits at its start for Resume
    fSeekRequest = 0;
  }
  SetState(psStop, true);
  fWake.notify_all();
  if (Wait && fWorker.get_id() != std::this_thread::get_id()) {
    // The thread takes the requests before it hands over another frame.
    std::unique_lock<std::mutex> lock(fMutex);
    fWake.wait_for(lock, std::chrono::seconds(5), [this] { return fSeekRequest < 0 || !fRunning; });
  }
}

// A negative position is clamped to 0. After psEnd, the state changes to psPlay because service
// holds the thread at psEnd until something changes it.
void TFFPlayer::Seek(std::int64_t Position, int /*Flags*/) {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fRunning) return;
    fSeekRequest = std::max<std::int64_t>(0, Position);
  }
  if (fPlayState == psEnd) SetState(psPlay, true);
  fWake.notify_all();
}

void TFFPlayer::FlushQueue() {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fFlushRequested = true;
  }
  fWake.notify_all();
}

// Through the main thread, fAbandon lets JoinWorker cancel an event that has not run yet. Without
// TriggerEventInMainThread, the event runs on the calling thread.
void TFFPlayer::Fire(const std::function<void()>& Event) {
  if (TriggerEventInMainThread)
    MainThreadSync::Synchronize(Event, fAbandon);
  else
    Event();
}

// The state is always stored. The handler is checked again when the event runs, because on the
// main thread that can be later.
void TFFPlayer::SetState(TPlayState Value, bool Report) {
  fPlayState = Value;
  if (Report && OnState) Fire([this, Value] {
      if (OnState) OnState(this, Value);
    });
}

void TFFPlayer::Run(std::u16string FileName) {
  // On every way out of Run, this clears fRunning and wakes a Stop(true) that is waiting. Because
  // p is declared after it, the file is closed before fRunning turns false.
  struct TEnd {
    TFFPlayer* Player;
    ~TEnd() {
      std::lock_guard<std::mutex> lock(Player->fMutex);
      Player->fRunning = false;
      Player->fWake.notify_all();
    }
  } end{this};
  TPlayback p(*fLib);
  if (!p.Open(Utf16ToUtf8(FileName), AudioFilters)) {
    // A failed open stores psStop without an OnState report; OnOpenFailed is the only event fired.
    fPlayState = psStop;
    if (OnOpenFailed) Fire([this] {
        if (OnOpenFailed) OnOpenFailed(this);
      });
    return;
  }
  int width = p.Video ? p.Video->width : 0, height = p.Video ? p.Video->height : 0;
  const std::int64_t duration = p.Duration();
  // sw and sh are local copies, so any screen size the handler writes into them is not kept.
  if (OnFileOpen) Fire([&] {
      int sw = width, sh = height;
      if (OnFileOpen) OnFileOpen(this, duration, width, height, sw, sh);
    });
  // psPlay is reported only if no Pause or Stop changed the state while the file was opening.
  if (fPlayState == psPlay) SetState(psPlay, true);

  // A frame at time t is due at base + t. Each pause moves base forward by the time spent paused.
  Clock::time_point base = Clock::now();  // the moment of position 0
  std::unique_lock<std::mutex> lock(fMutex);
  // Takes the pending requests; False when the thread is to end. Called with the lock held.
  auto service = [&]() -> bool {
    for (;;) {
      if (fStopRequested) return false;
      if (fSeekRequest >= 0) {
        const std::int64_t target = fSeekRequest;
        fSeekRequest = -1;
        fFlushRequested = false;
        p.Seek(target);
        // After a jump to 10 s, base is set to 10 s before now, so the first frame after the jump
        // is due at once. The notify wakes a Stop(true) that is waiting for the jump to be taken.
        base = Clock::now() - std::chrono::microseconds(target);
        fWake.notify_all();
        continue;
      }
      if (fFlushRequested) {
        fFlushRequested = false;
        p.FlushDecoders();
      }
      // Besides a pause, psEnd also holds the thread here, until a Seek, Resume or stop releases
      // it.
      if (!fPauseRequested && fPlayState != psEnd) return true;
      const Clock::time_point pausedAt = Clock::now();
      fWake.wait(lock, [&] { return fStopRequested || fSeekRequest >= 0 || (!fPauseRequested && fPlayState != psEnd); });
      base += Clock::now() - pausedAt;
    }
  };
  auto interrupted = [&] { return fStopRequested || fSeekRequest >= 0 || fFlushRequested; };
  // Waits until the frame's time, sitting out a pause; False when a stop, jump or flush came meanwhile
  // (the frame is then dropped).
  auto pace = [&](std::int64_t Time) -> bool {
    for (;;) {
      const Clock::time_point due = base + std::chrono::microseconds(Time);
      // wait_until returns false when it times out with nothing pending, which means the frame is
      // due now.
      if (!fWake.wait_until(lock, due, [&] { return interrupted() || fPauseRequested; })) return true;
      if (interrupted()) return false;
      const Clock::time_point pausedAt = Clock::now();
      fWake.wait(lock, [&] { return interrupted() || !fPauseRequested; });
      base += Clock::now() - pausedAt;
    }
  };
  // Hands one decoded frame of the stream over, without the lock.
  auto deliver = [&](int Index) {
    if (Index == p.VideoIndex) {
      const std::int64_t t = p.FrameTime(Index);
      if (!pace(t)) return;
      // Hooks run with the lock released, so a handler can call Pause, Seek or Close, which take
      // fMutex.
      lock.unlock();
      if (VideoHook && OnVideoHook && p.ConvertPicture()) {
        bool update = true;
        OnVideoHook(this, &p.Picture, t, update);
      }
      lock.lock();
    } else {
      const std::int64_t t = p.FrameTime(Index);
      if (!pace(t - kAudioLead)) return;
      lock.unlock();
      const int size = AudioHook && OnAudioHook ? p.ConvertAudio(fAudioVolume) : 0;
      if (size > 0) OnAudioHook(this, t, p.Samples.data(), size, p.Target.Rate, p.Target.Channels);
      lock.lock();
    }
  };
  auto drain = [&](AVCodecContext* Ctx, int Index) {
    // One packet can give several frames, so all ready frames are received. A frame that pace
    // drops is still received and unreferenced.
    while (p.L.avcodec_receive_frame(Ctx, p.Frame) >= 0) {
      deliver(Index);
      p.L.av_frame_unref(p.Frame);
    }
  };

  while (service()) {
    lock.unlock();
    // Reading can block on input, so the lock is released and control calls are not held up
    // meanwhile.
    const int read = p.L.av_read_frame(p.Fmt, p.Packet);
    lock.lock();
    if (read >= 0) {
      AVCodecContext* ctx = p.Packet->stream_index == p.VideoIndex   ? p.Video
                            : p.Packet->stream_index == p.AudioIndex ? p.Audio
                                                                     : nullptr;
      if (ctx && p.L.avcodec_send_packet(ctx, p.Packet) >= 0) drain(ctx, p.Packet->stream_index);
      p.L.av_packet_unref(p.Packet);
      continue;
    }
    // The end of the file: what the decoders still hold, then the repeat rule.
    for (auto [ctx, index] : {std::pair{p.Video, p.VideoIndex}, std::pair{p.Audio, p.AudioIndex}}) {
      if (!ctx) continue;
      p.L.avcodec_send_packet(ctx, nullptr);
      drain(ctx, index);
      p.L.avcodec_flush_buffers(ctx);
    }
    // A request that arrived meanwhile takes precedence over the repeat rule, and service handles
    // it in the next pass.
    if (fStopRequested || fSeekRequest >= 0 || fPauseRequested) continue;
    // rtLoop starts again at once. rtStop, rtRewind and rtPause go back to 0 and pause, reporting
    // psStop only for rtStop. Any other value reports psEnd, and service then waits until a Seek.
    switch (fRepeatType.load()) {
      case rtLoop:
        fSeekRequest = 0;
        break;
      case rtStop:
      case rtRewind:
      case rtPause:
        fSeekRequest = 0;
        fPauseRequested = true;
        lock.unlock();
        SetState(fRepeatType == rtStop ? psStop : psPause, true);
        lock.lock();
        break;
      default:
        lock.unlock();
        SetState(psEnd, true);
        lock.lock();
        break;
    }
  }
}
