/*
 * Wraps libavcodec's SpeedHQ decoder and encoder so tests can move PlanarFrame planes through
 * them. Each object opens one codec context with one reusable AVFrame and AVPacket, and frees all
 * three on destruction. Constructors throw when the codec is missing or will not open. The decoder
 * is fed by send, which copies a frame into a new packet, and emptied by receive, which copies the
 * planes out; decode chains the two, and drain flushes what is left. The encoder copies planes in,
 * stamps a rising pts and a fixed quality, and returns the one packet it asks for.
 */
#include "ffmpeg_codec.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

namespace speedhq::test {
namespace {

// Copies row by row because libavcodec's linesize may be wider than the plane; only width bytes of
// each row are touched.
void copy_plane(const std::uint8_t* from, int from_stride, std::uint8_t* to, int to_stride, int width, int height) {
  for (int r = 0; r < height; ++r) std::memcpy(to + r * to_stride, from + r * from_stride, std::size_t(width));
}

}  // namespace

FfmpegDecoder::FfmpegDecoder(std::uint32_t fourcc, int width, int height, int threads) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_SPEEDHQ);
  if (!codec) throw std::runtime_error("libavcodec has no SpeedHQ decoder");
  ctx_ = avcodec_alloc_context3(codec);
  // The fourcc tells the decoder which chroma layout the raw frames use.
  ctx_->codec_tag = fourcc;
  ctx_->width = width;
  ctx_->height = height;
  ctx_->thread_count = threads;
  if (avcodec_open2(ctx_, codec, nullptr) < 0) throw std::runtime_error("cannot open the SpeedHQ decoder");
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
}

FfmpegDecoder::~FfmpegDecoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&ctx_);
}

bool FfmpegDecoder::send(std::span<const std::uint8_t> frame) {
  // av_new_packet allocates zeroed padding past the given size, which a bare span does not
  // guarantee. The data is copied in, and the packet is unreferenced once sent.
  if (av_new_packet(packet_, int(frame.size())) < 0) return false;
  std::memcpy(packet_->data, frame.data(), frame.size());
  const int r = avcodec_send_packet(ctx_, packet_);
  av_packet_unref(packet_);
  return r >= 0;
}

bool FfmpegDecoder::receive(PlanarFrame* out) {
  // A negative result covers both errors and a frame that is not ready yet, so pipelined callers
  // cannot tell the two apart.
  if (avcodec_receive_frame(ctx_, frame_) < 0) return false;
  // A null out discards the decoded frame; drain relies on this.
  if (out) {
    copy_plane(frame_->data[0], frame_->linesize[0], out->y.data(), out->width, out->width, out->height);
    copy_plane(frame_->data[1], frame_->linesize[1], out->cb.data(), out->chroma_width(), out->chroma_width(),
               out->chroma_height());
    copy_plane(frame_->data[2], frame_->linesize[2], out->cr.data(), out->chroma_width(), out->chroma_width(),
               out->chroma_height());
  }
  av_frame_unref(frame_);
  return true;
}

void FfmpegDecoder::drain() {
  // A null packet puts the decoder into draining mode, receive empties the queued frames, and
  // flushing then resets the context so it can decode again.
  avcodec_send_packet(ctx_, nullptr);
  while (receive(nullptr)) {
  }
  avcodec_flush_buffers(ctx_);
}

bool FfmpegDecoder::decode(std::span<const std::uint8_t> frame, PlanarFrame& out) {
  return send(frame) && receive(&out);
}

FfmpegEncoder::FfmpegEncoder(Chroma chroma, int width, int height, int qscale) : qscale_(qscale) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_SPEEDHQ);
  if (!codec) throw std::runtime_error("libavcodec has no SpeedHQ encoder");
  ctx_ = avcodec_alloc_context3(codec);
  ctx_->width = width;
  ctx_->height = height;
  ctx_->pix_fmt = chroma == Chroma::yuv420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
  // A time base must be set before the encoder opens. QSCALE mode with global_quality at
  // FF_QP2LAMBDA * qscale fixes the quantizer rather than a bitrate.
  ctx_->time_base = {1, 50};
  ctx_->flags |= AV_CODEC_FLAG_QSCALE;
  ctx_->global_quality = FF_QP2LAMBDA * qscale;
  if (avcodec_open2(ctx_, codec, nullptr) < 0) throw std::runtime_error("cannot open the SpeedHQ encoder");
  frame_ = av_frame_alloc();
  frame_->format = ctx_->pix_fmt;
  frame_->width = width;
  frame_->height = height;
  if (av_frame_get_buffer(frame_, 0) < 0) throw std::runtime_error("cannot allocate a frame");
  packet_ = av_packet_alloc();
}

FfmpegEncoder::~FfmpegEncoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&ctx_);
}

std::vector<std::uint8_t> FfmpegEncoder::encode(const PlanarFrame& in) {
  // The encoder may still hold a reference to the previous frame's buffers, so they are made
  // writable before the planes are copied in.
  if (av_frame_make_writable(frame_) < 0) throw std::runtime_error("frame not writable");
  copy_plane(in.y.data(), in.width, frame_->data[0], frame_->linesize[0], in.width, in.height);
  copy_plane(in.cb.data(), in.chroma_width(), frame_->data[1], frame_->linesize[1], in.chroma_width(),
             in.chroma_height());
  copy_plane(in.cr.data(), in.chroma_width(), frame_->data[2], frame_->linesize[2], in.chroma_width(),
             in.chroma_height());
  frame_->pts = pts_++;
  frame_->quality = FF_QP2LAMBDA * qscale_;
  if (avcodec_send_frame(ctx_, frame_) < 0) throw std::runtime_error("encoder refused a frame");
  if (avcodec_receive_packet(ctx_, packet_) < 0) throw std::runtime_error("encoder gave no packet");
  std::vector<std::uint8_t> out(packet_->data, packet_->data + packet_->size);
  av_packet_unref(packet_);
  return out;
}

}  // namespace speedhq::test
