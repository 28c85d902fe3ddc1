#pragma once
// FFmpeg's C libraries (the 5.1 series: avutil-57, swresample-4, swscale-6, avcodec-59, avformat-59),
// loaded at run time from a folder. The entry points the media player uses are bound by name; a set
// of DLLs whose major versions differ from the ones this program was built against is refused, since
// the record layouts it reads would not match.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

struct TAVLib {
  // avutil
  decltype(&::avutil_version) avutil_version = nullptr;
  decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
  decltype(&::av_frame_free) av_frame_free = nullptr;
  decltype(&::av_frame_unref) av_frame_unref = nullptr;
  decltype(&::av_log_set_level) av_log_set_level = nullptr;
  decltype(&::av_opt_set) av_opt_set = nullptr;
  decltype(&::av_opt_set_int) av_opt_set_int = nullptr;
  decltype(&::av_opt_set_chlayout) av_opt_set_chlayout = nullptr;
  decltype(&::av_opt_set_sample_fmt) av_opt_set_sample_fmt = nullptr;
  decltype(&::av_channel_layout_default) av_channel_layout_default = nullptr;
  decltype(&::av_channel_layout_from_string) av_channel_layout_from_string = nullptr;
  decltype(&::av_channel_layout_copy) av_channel_layout_copy = nullptr;
  decltype(&::av_channel_layout_uninit) av_channel_layout_uninit = nullptr;
  decltype(&::av_get_sample_fmt) av_get_sample_fmt = nullptr;
  decltype(&::av_rescale_q) av_rescale_q = nullptr;
  // swresample
  decltype(&::swresample_version) swresample_version = nullptr;
  decltype(&::swr_alloc) swr_alloc = nullptr;
  decltype(&::swr_init) swr_init = nullptr;
  decltype(&::swr_free) swr_free = nullptr;
  decltype(&::swr_convert) swr_convert = nullptr;
  decltype(&::swr_get_out_samples) swr_get_out_samples = nullptr;
  // swscale
  decltype(&::swscale_version) swscale_version = nullptr;
  decltype(&::sws_getCachedContext) sws_getCachedContext = nullptr;
  decltype(&::sws_scale) sws_scale = nullptr;
  decltype(&::sws_freeContext) sws_freeContext = nullptr;
  // avcodec
  decltype(&::avcodec_version) avcodec_version = nullptr;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
  decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
  decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;
  decltype(&::avcodec_open2) avcodec_open2 = nullptr;
  decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
  decltype(&::avcodec_flush_buffers) avcodec_flush_buffers = nullptr;
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;
  // avformat
  decltype(&::avformat_version) avformat_version = nullptr;
  decltype(&::avformat_open_input) avformat_open_input = nullptr;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
  decltype(&::avformat_close_input) avformat_close_input = nullptr;
  decltype(&::av_find_best_stream) av_find_best_stream = nullptr;
  decltype(&::av_read_frame) av_read_frame = nullptr;
  decltype(&::avformat_seek_file) avformat_seek_file = nullptr;

  ~TAVLib();
  TAVLib() = default;
  TAVLib(const TAVLib&) = delete;
  TAVLib& operator=(const TAVLib&) = delete;

  // The five DLLs of the folder (a relative folder is taken from the program's folder), every entry
  // point bound and every major version the expected one; null otherwise. Error, when given, says why.
  static std::shared_ptr<const TAVLib> Load(const std::u16string& Folder, std::string* Error = nullptr);

  // Major versions this program reads the records of.
  static constexpr unsigned kAvutilMajor = LIBAVUTIL_VERSION_MAJOR;
  static constexpr unsigned kAvcodecMajor = LIBAVCODEC_VERSION_MAJOR;
  static constexpr unsigned kAvformatMajor = LIBAVFORMAT_VERSION_MAJOR;
  static constexpr unsigned kSwscaleMajor = LIBSWSCALE_VERSION_MAJOR;
  static constexpr unsigned kSwresampleMajor = LIBSWRESAMPLE_VERSION_MAJOR;

 private:
  void* fModules[5] = {};
};
