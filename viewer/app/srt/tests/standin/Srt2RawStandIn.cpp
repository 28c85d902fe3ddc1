// A stand-in for the SRT receiver library, for the tests: a listener on real libsrt that demuxes the
// MPEG-TS it receives with FFmpeg and hands every decoded picture (as planar 4:2:0, rows without
// padding) and audio block (as planar 32-bit float) to the receiver record's callbacks. One more
// export, srt2raw_test_deliver, hands caller-made frames to a started receiver's callbacks from a
// thread of the library; the viewer never calls it.
#define SRT2RAW_RECORDS_ONLY
#include "srt2raw.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <srt/srt.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define SRT2RAW_EXPORT extern "C" __declspec(dllexport)

namespace {

// libsrt keeps the last error of a thread in a thread_local object. With MinGW's emulated TLS that
// object is destroyed on a thread's exit after its storage was freed, which corrupts the heap under
// Wine. So no thread here lets a libsrt call fail: sockets are polled (a poll that times out reports
// 0, not an error) and only read or accepted when they are ready, and a socket is closed by the
// thread that uses it once that thread is done with it.
constexpr int kPollMs = 50;

// What the receivers do goes to stderr, so that a test that waited in vain shows where it stuck.
void Log(std::int32_t Index, const char* Format, ...) {
  static const auto start = std::chrono::steady_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  char text[256];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  std::fprintf(stderr, "[srt2raw %lld.%03lld s, receiver %d] %s\n", static_cast<long long>(ms / 1000),
               static_cast<long long>(ms % 1000), static_cast<int>(Index), text);
  std::fflush(stderr);
}

// Readiness of one SRT socket.
class TPoll {
 public:
  explicit TPoll(SRTSOCKET Socket) : fId(srt_epoll_create()) {
    if (fId < 0) return;
    srt_epoll_set(fId, SRT_EPOLL_ENABLE_EMPTY);
    const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    srt_epoll_add_usock(fId, Socket, &events);
  }
  ~TPoll() {
    if (fId >= 0) srt_epoll_release(fId);
  }
  TPoll(const TPoll&) = delete;
  TPoll& operator=(const TPoll&) = delete;

  // 1: readable; 0: nothing within the poll time; -1: the socket failed (or no poll).
  int Wait() const {
    if (fId < 0) return -1;
    SRT_EPOLL_EVENT event{};
    const int n = srt_epoll_uwait(fId, &event, 1, kPollMs);
    if (n <= 0) return n;
    return event.events & SRT_EPOLL_ERR ? -1 : 1;
  }

 private:
  int fId;
};

// One started receiver.
struct TReceiver {
  srt2raw_receiver_t* Record = nullptr;
  std::int32_t Index = 0;
  SRTSOCKET Listener = SRT_INVALID_SOCK;
  std::atomic<bool> Stopping{false};
  std::thread Thread;
};

// One accepted caller, read by the demuxer.
struct TConnection {
  TReceiver& R;
  SRTSOCKET Peer;
  TPoll Poll;
  // Why reading ended, and what came: for the log.
  const char* ReadEnd = "";
  long long Bytes = 0;
  int VideoFrames = 0, AudioFrames = 0;
};

std::mutex gLock;  // guards gReceivers; held while a receiver is stopped or test frames are delivered
std::map<srt2raw_receiver_t*, std::unique_ptr<TReceiver>> gReceivers;

// "srt://<address>:<port>" -> the IPv4 address to listen on; False for anything else.
bool ParseUrl(const char* Url, sockaddr_in& Address) {
  const std::string url(Url, strnlen(Url, 256));
  if (url.rfind("srt://", 0) != 0) return false;
  const std::size_t colon = url.rfind(':');
  if (colon == std::string::npos || colon < 6) return false;
  const std::string host = url.substr(6, colon - 6), port = url.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const int p = std::stoi(port);
  if (p <= 0 || p > 65535) return false;
  std::memset(&Address, 0, sizeof Address);
  Address.sin_family = AF_INET;
  Address.sin_port = htons(static_cast<u_short>(p));
  return inet_pton(AF_INET, host.c_str(), &Address.sin_addr) == 1;
}

// A port another socket holds would make srt_bind fail (see above): a plain socket finds out first.
bool PortFree(const sockaddr_in& Address) {
  const SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (probe == INVALID_SOCKET) return false;
  const bool free = bind(probe, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
  closesocket(probe);
  return free;
}

int ReadFromPeer(void* Opaque, std::uint8_t* Buffer, int Size) {
  auto* c = static_cast<TConnection*>(Opaque);
  c->ReadEnd = "stop";
  while (!c->R.Stopping) {
    const int ready = c->Poll.Wait();
    if (ready < 0) {
      c->ReadEnd = "the poll reported an error";
      return AVERROR_EOF;
    }
    // Looked at on every round, not only on an event: libsrt raises none for a socket that broke
    // before it joined the poll (a caller that left while it waited to be accepted), and clears
    // them when it drops a broken socket.
    if (srt_getsockstate(c->Peer) != SRTS_CONNECTED) {
      c->ReadEnd = "the peer is no longer connected";
      return AVERROR_EOF;
    }
    if (ready == 0) continue;
    const int n = srt_recvmsg(c->Peer, reinterpret_cast<char*>(Buffer), Size);
    if (n <= 0) {
      c->ReadEnd = "a receive failed";
      return AVERROR_EOF;
    }
    c->Bytes += n;
    return n;
  }
  return AVERROR_EOF;
}

// Decodes one connection's MPEG-TS and delivers its frames until the peer goes or the stop comes.
class TDemuxer {
 public:
  explicit TDemuxer(TConnection& C) : fC(C), fR(C.R) {}
  ~TDemuxer() {
    sws_freeContext(fSws);
    swr_free(&fSwr);
    av_frame_free(&fFrame);
    av_packet_free(&fPacket);
    avcodec_free_context(&fVideo);
    avcodec_free_context(&fAudio);
    if (fFmt) avformat_close_input(&fFmt);
    if (fIO) av_freep(&fIO->buffer);
    avio_context_free(&fIO);
  }

  // Returns the step that ended the connection, for the log.
  const char* Run() {
    constexpr int kBufferSize = 1456 * 8;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    fIO = avio_alloc_context(buffer, kBufferSize, 0, &fC, ReadFromPeer, nullptr, nullptr);
    fFmt = avformat_alloc_context();
    if (!fIO || !fFmt) return "no memory";
    fFmt->pb = fIO;
    if (avformat_open_input(&fFmt, nullptr, av_find_input_format("mpegts"), nullptr) < 0) return "opening the input";
    fFmt->max_analyze_duration = AV_TIME_BASE / 2;
    if (avformat_find_stream_info(fFmt, nullptr) < 0) return "finding the streams";
    fVideoIndex = av_find_best_stream(fFmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    fAudioIndex = av_find_best_stream(fFmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    fVideo = OpenDecoder(fVideoIndex);
    fAudio = OpenDecoder(fAudioIndex);
    fPacket = av_packet_alloc();
    fFrame = av_frame_alloc();
    if (!fPacket || !fFrame) return "no memory";
    while (!fR.Stopping && av_read_frame(fFmt, fPacket) >= 0) {
      AVCodecContext* ctx = fPacket->stream_index == fVideoIndex && fVideo   ? fVideo
                            : fPacket->stream_index == fAudioIndex && fAudio ? fAudio
                                                                             : nullptr;
      if (ctx && avcodec_send_packet(ctx, fPacket) >= 0) {
        while (avcodec_receive_frame(ctx, fFrame) >= 0) {
          if (ctx == fVideo)
            DeliverVideo(fFmt->streams[fVideoIndex]->time_base);
          else
            DeliverAudio(fFmt->streams[fAudioIndex]->time_base);
          av_frame_unref(fFrame);
        }
      }
      av_packet_unref(fPacket);
    }
    return "reading packets";
  }

 private:
  AVCodecContext* OpenDecoder(int Index) {
    if (Index < 0) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(fFmt->streams[Index]->codecpar->codec_id);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx && avcodec_parameters_to_context(ctx, fFmt->streams[Index]->codecpar) >= 0 &&
        avcodec_open2(ctx, codec, nullptr) >= 0)
      return ctx;
    avcodec_free_context(&ctx);
    return nullptr;
  }

  void DeliverVideo(AVRational TimeBase) {
    const int w = fFrame->width & ~1, h = fFrame->height & ~1;
    if (w <= 0 || h <= 0 || !fR.Record->pVideoCallBack) return;
    fY.resize(static_cast<std::size_t>(w) * h);
    fU.resize(static_cast<std::size_t>(w / 2) * (h / 2));
    fV.resize(fU.size());
    fSws = sws_getCachedContext(fSws, fFrame->width, fFrame->height, static_cast<AVPixelFormat>(fFrame->format), w,
                                h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (!fSws) return;
    std::uint8_t* dst[4] = {fY.data(), fU.data(), fV.data(), nullptr};
    int pitch[4] = {w, w / 2, w / 2, 0};
    sws_scale(fSws, fFrame->data, fFrame->linesize, 0, fFrame->height, dst, pitch);
    TVideoFrameData planes{};
    planes[0] = fY.data();
    planes[1] = fU.data();
    planes[2] = fV.data();
    video_frame_t frame{};
    frame.width = w;
    frame.height = h;
    frame.pixel_fmt = AV_PIX_FMT_YUV420P;
    frame.frame_rate_n = fFmt->streams[fVideoIndex]->avg_frame_rate.num;
    frame.frame_rate_d = fFmt->streams[fVideoIndex]->avg_frame_rate.den;
    frame.time_base_n = TimeBase.num;
    frame.time_base_d = TimeBase.den;
    frame.pts = fFrame->best_effort_timestamp;
    frame.data = &planes;
    fR.Record->pVideoCallBack(&frame, fR.Index);
    ++fC.VideoFrames;
  }

  void DeliverAudio(AVRational TimeBase) {
    const int channels = std::min(fFrame->ch_layout.nb_channels, 8);
    if (channels <= 0 || fFrame->nb_samples <= 0 || !fR.Record->pAudioCallBack) return;
    if (!fSwr) {
      if (swr_alloc_set_opts2(&fSwr, &fFrame->ch_layout, AV_SAMPLE_FMT_FLTP, fFrame->sample_rate, &fFrame->ch_layout,
                              static_cast<AVSampleFormat>(fFrame->format), fFrame->sample_rate, 0, nullptr) < 0 ||
          swr_init(fSwr) < 0)
        return;
    }
    const int capacity = fFrame->nb_samples + 256;
    fSamples.resize(channels);
    TAudioFrameData planes{};
    for (int c = 0; c < channels; ++c) {
      fSamples[c].resize(capacity);
      planes[c] = fSamples[c].data();
    }
    const int got = swr_convert(fSwr, reinterpret_cast<std::uint8_t**>(planes), capacity,
                                const_cast<const std::uint8_t**>(fFrame->extended_data), fFrame->nb_samples);
    if (got <= 0) return;
    audio_frame_t frame{};
    frame.sample_rate = fFrame->sample_rate;
    frame.channels = channels;
    frame.sample_fmt = AV_SAMPLE_FMT_FLTP;
    frame.nb_samples = got;
    frame.time_base_n = TimeBase.num;
    frame.time_base_d = TimeBase.den;
    frame.pts = fFrame->best_effort_timestamp;
    frame.data = &planes;
    fR.Record->pAudioCallBack(&frame, fR.Index);
    ++fC.AudioFrames;
  }

  TConnection& fC;
  TReceiver& fR;
  AVIOContext* fIO = nullptr;
  AVFormatContext* fFmt = nullptr;
  AVCodecContext* fVideo = nullptr;
  AVCodecContext* fAudio = nullptr;
  int fVideoIndex = -1, fAudioIndex = -1;
  AVPacket* fPacket = nullptr;
  AVFrame* fFrame = nullptr;
  SwsContext* fSws = nullptr;
  SwrContext* fSwr = nullptr;
  std::vector<std::uint8_t> fY, fU, fV;
  std::vector<std::vector<float>> fSamples;
};

// The receiver's thread: one connection after another until the stop.
void Listen(TReceiver* R) {
  const TPoll listener(R->Listener);
  Log(R->Index, "listening");
  const char* end = "stop";
  while (!R->Stopping) {
    const int ready = listener.Wait();
    if (ready < 0) {
      end = "the listener's poll reported an error";
      break;
    }
    if (ready == 0) continue;
    // A pending caller that libsrt dropped just now fails the accept: the next one is waited for.
    const SRTSOCKET peer = srt_accept(R->Listener, nullptr, nullptr);
    if (peer == SRT_INVALID_SOCK) {
      Log(R->Index, "an accept failed");
      continue;
    }
    Log(R->Index, "accepted connection %d", static_cast<int>(peer));
    {
      TConnection connection{*R, peer, TPoll(peer)};
      const char* step = TDemuxer(connection).Run();
      Log(R->Index, "connection %d ended while %s (reading: %s): %lld bytes, %d video and %d audio frames",
          static_cast<int>(peer), step, connection.ReadEnd, connection.Bytes, connection.VideoFrames,
          connection.AudioFrames);
    }
    // Once libsrt has closed a broken socket itself, a close of ours would only fail.
    const SRT_SOCKSTATUS state = srt_getsockstate(peer);
    if (state != SRTS_CLOSED && state != SRTS_NONEXIST) srt_close(peer);
  }
  Log(R->Index, "no longer listening: %s", end);
}

void StopReceiver(TReceiver& R) {
  R.Stopping = true;
  if (R.Thread.joinable()) R.Thread.join();
  srt_close(R.Listener);
}

// No C++ exception leaves an entry point: the caller has a runtime of its own. Each one answers -1
// for a failure instead.
template <typename TBody>
std::int32_t Guarded(TBody Body) {
  try {
    return Body();
  } catch (...) {
    return -1;
  }
}

std::int32_t StartReceiver(srt2raw_receiver_t* Receiver) {
  sockaddr_in address;
  if (!Receiver || !ParseUrl(Receiver->url, address)) return -1;
  std::lock_guard<std::mutex> lock(gLock);
  if (gReceivers.count(Receiver)) return -1;
  // libsrt runs while a receiver does: its threads must not outlive the last one (a process would
  // hang at its exit waiting for them).
  srt_startup();
  srt_setloglevel(LOG_CRIT);
  auto r = std::make_unique<TReceiver>();
  r->Record = Receiver;
  r->Index = Receiver->index;
  if (PortFree(address))
    r->Listener = srt_create_socket();
  if (r->Listener != SRT_INVALID_SOCK &&
      (srt_bind(r->Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == SRT_ERROR ||
       srt_listen(r->Listener, 1) == SRT_ERROR)) {
    srt_close(r->Listener);
    r->Listener = SRT_INVALID_SOCK;
  }
  if (r->Listener == SRT_INVALID_SOCK) {
    srt_cleanup();
    return -1;
  }
  try {
    TReceiver* raw = r.get();
    r->Thread = std::thread([raw] { Listen(raw); });
    gReceivers[Receiver] = std::move(r);
  } catch (...) {
    if (r) StopReceiver(*r);
    srt_cleanup();
    return -1;
  }
  return 0;
}

std::int32_t StopReceiver(srt2raw_receiver_t* Receiver) {
  std::lock_guard<std::mutex> lock(gLock);
  const auto it = gReceivers.find(Receiver);
  if (it == gReceivers.end()) return -1;
  StopReceiver(*it->second);
  gReceivers.erase(it);
  srt_cleanup();
  return 0;
}

std::int32_t DeliverTestFrames(std::int32_t Index, video_frame_t* Video, audio_frame_t* Audio) {
  std::lock_guard<std::mutex> lock(gLock);
  for (auto& [record, r] : gReceivers) {
    if (r->Index != Index) continue;
    std::thread([&] {
      if (Video && record->pVideoCallBack) record->pVideoCallBack(Video, Index);
      if (Audio && record->pAudioCallBack) record->pAudioCallBack(Audio, Index);
    }).join();
    return 0;
  }
  return -1;
}

}  // namespace

SRT2RAW_EXPORT std::int32_t srt2raw_receiver_init(srt2raw_receiver_t* Receiver, std::int32_t Index) {
  if (!Receiver) return -1;
  Receiver->index = Index;
  return 0;
}

SRT2RAW_EXPORT std::int32_t srt2raw_receiver_start(srt2raw_receiver_t* Receiver) {
  return Guarded([&] { return StartReceiver(Receiver); });
}

SRT2RAW_EXPORT std::int32_t srt2raw_receiver_stop(srt2raw_receiver_t* Receiver) {
  return Guarded([&] { return StopReceiver(Receiver); });
}

SRT2RAW_EXPORT std::int32_t srt2raw_receiver_restart(srt2raw_receiver_t* Receiver) {
  const std::int32_t stopped = srt2raw_receiver_stop(Receiver);
  return stopped == 0 ? srt2raw_receiver_start(Receiver) : stopped;
}

// Test-only: hands the given frames (either may be null) to the callbacks of the started receiver
// whose index is Index, from a thread of the library. -1 when no started receiver has that index.
SRT2RAW_EXPORT std::int32_t srt2raw_test_deliver(std::int32_t Index, video_frame_t* Video, audio_frame_t* Audio) {
  return Guarded([&] { return DeliverTestFrames(Index, Video, Audio); });
}
