/*
 * Turns the receiver library's raw frame records into what the SRT input uses. Pictures are
 * checked, then packed from three planes into a 32-bit bitmap of UYVY pairs filled bottom-up.
 * Float audio becomes 16-bit samples. A time base is turned into the 150 ms start gap. Each
 * function stands alone; PackSRTVideoFrame runs the validity check itself, so callers may hand it
 * frames straight from the library.
 */
#include "SRTFrames.h"

#include <algorithm>
#include <cmath>

bool SRTVideoFrameValid(const video_frame_t& Frame) {
  const int w = Frame.width, h = Frame.height;
  // Even sides are needed because each chroma sample covers a 2 x 2 block and each packed pixel
  // holds two picture pixels.
  if (w <= 0 || h <= 0 || w > kSRTMaxSide || h > kSRTMaxSide || w % 2 != 0 || h % 2 != 0) return false;
  return Frame.data && (*Frame.data)[0] && (*Frame.data)[1] && (*Frame.data)[2];
}

bool PackSRTVideoFrame(const video_frame_t& Frame, TBitmap& Slot) {
  if (!SRTVideoFrameValid(Frame)) return false;
  const int w = Frame.width, h = Frame.height, pairs = w / 2;
  if (Slot.PixelFormat() != TPixelFormat::pf32bit && !Slot.SetPixelFormat(TPixelFormat::pf32bit)) return false;
  // The slot is resized only when its size differs, so a slot reused for same-sized frames keeps
  // its bitmap. Every refusal comes before any change.
  if ((Slot.Width() != pairs || Slot.Height() != h) && !Slot.SetSize(pairs, h)) return false;
  const std::uint8_t* y = (*Frame.data)[0];
  const std::uint8_t* u = (*Frame.data)[1];
  const std::uint8_t* v = (*Frame.data)[2];
  for (int r = 0; r < h; ++r) {
    // The picture's first row lands in the slot's last row.
    std::uint8_t* out = Slot.ScanLine(h - 1 - r);
    const std::uint8_t* luma = y + static_cast<std::size_t>(r) * w;
    // Two picture rows share one chroma row: for pairs = 2, rows 2 and 3 both read from offset 2.
    const std::size_t chroma = static_cast<std::size_t>(r / 2) * pairs;
    for (int j = 0; j < pairs; ++j, out += 4) {
      out[0] = u[chroma + j];
      out[1] = luma[2 * j];
      out[2] = v[chroma + j];
      out[3] = luma[2 * j + 1];
    }
  }
  return true;
}

namespace {
std::int16_t ToSample(float X) {
  // NaN must be caught here: std::clamp passes NaN through, and converting NaN to int16 is
  // undefined.
  if (std::isnan(X)) return 0;
  // Under the default rounding, 0.5 gives 16383.5, which rounds to even, so 16384. For -1.5,
  // -49150.5 clamps to -32768.
  return static_cast<std::int16_t>(std::clamp(std::nearbyint(X * 32767.0f), -32768.0f, 32767.0f));
}
}  // namespace

int ConvertSRTAudioFrame(const audio_frame_t& Frame, std::vector<std::int16_t>& Samples) {
  constexpr int kMaxSamples = 1 << 20;  // per channel: far above any real block
  // The bound keeps n * ch small enough to allocate.
  if (Frame.channels <= 0 || Frame.nb_samples < 0 || Frame.nb_samples > kMaxSamples || !Frame.data) return 0;
  const int ch = std::min(Frame.channels, 2);
  for (int c = 0; c < ch; ++c)
    if (!(*Frame.data)[c]) return 0;
  const std::size_t n = static_cast<std::size_t>(Frame.nb_samples);
  // Entries past n * ch keep their old values.
  if (Samples.size() < n * ch) Samples.resize(n * ch);
  const float* left = (*Frame.data)[0];
  const float* right = ch == 2 ? (*Frame.data)[1] : nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    if (right) {
      Samples[2 * i] = ToSample(left[i]);
      Samples[2 * i + 1] = ToSample(right[i]);
    } else {
      Samples[i] = ToSample(left[i]);
    }
  }
  return ch;
}

std::int64_t SRTAudioPTSGap(std::int32_t TimeBaseNum, std::int32_t TimeBaseDen) {
  if (TimeBaseNum <= 0 || TimeBaseDen <= 0) return 0;
  // For 1/90000, 90000 * 150 / 1000 gives 13500. For 2/25, 12.5 * 0.15 = 1.875, which rounds to 2.
  return std::llround(static_cast<double>(TimeBaseDen) / TimeBaseNum * 150.0 / 1000.0);
}
