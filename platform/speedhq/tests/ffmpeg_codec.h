// libavcodec's SpeedHQ encoder and decoder, the independent check of ours (native builds only).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "test_util.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace speedhq::test {

class FfmpegDecoder {
 public:
  FfmpegDecoder(std::uint32_t fourcc, int width, int height, int threads = 1);
  ~FfmpegDecoder();
  FfmpegDecoder(const FfmpegDecoder&) = delete;
  FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;
  // Decodes one frame into `out` (sized already). False when libavcodec refuses it.
  bool decode(std::span<const std::uint8_t> frame, PlanarFrame& out);
  // Pipelined use for frame threads: returns true when a decoded frame came out.
  bool send(std::span<const std::uint8_t> frame);
  bool receive(PlanarFrame* out);
  void drain();

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

class FfmpegEncoder {
 public:
  // qscale as in "ffmpeg -q:v"; the frame's quality byte becomes 100 - 2 * qscale.
  FfmpegEncoder(Chroma chroma, int width, int height, int qscale);
  ~FfmpegEncoder();
  FfmpegEncoder(const FfmpegEncoder&) = delete;
  FfmpegEncoder& operator=(const FfmpegEncoder&) = delete;
  std::vector<std::uint8_t> encode(const PlanarFrame& in);

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int qscale_ = 0;
  std::int64_t pts_ = 0;
};

}  // namespace speedhq::test
