/*
 * Fills the runtime records with their defaults, converts text between the runtime's UTF-8, the
 * system code page and 16-bit text, and reads and writes TNDISource in its tab-separated text form
 * and its counted stream form.
 */
#include "NDI_Types.h"

#include "TextEncoding.h"

#include <cstring>

void TNDIlib_video_frame_v2::Initialize() {
  *this = TNDIlib_video_frame_v2{};
  FourCC = NDIlib_FourCC_type_UYVY;
  frame_rate_N = 30000;
  frame_rate_D = 1001;
  frame_format_type = NDIlib_frame_format_type_progressive;
  timecode = NDIlib_send_timecode_synthesize;
}

void TNDIlib_audio_frame_v2::Initialize() {
  sample_rate = 48000;
  no_channels = 2;
  no_samples = 0;
  timecode = NDIlib_send_timecode_synthesize;
  p_data = nullptr;
  channel_stride_in_bytes = 0;
  p_metadata = nullptr;
  timestamp = 0;
}

void TNDIlib_audio_frame_v3::Initialize() {
  sample_rate = 48000;
  no_channels = 2;
  no_samples = 0;
  timecode = NDIlib_send_timecode_synthesize;
  FourCC = NDIlib_FourCC_type_FLTp;
  p_data = nullptr;
  channel_stride_or_data_size_in_bytes = 0;
  p_metadata = nullptr;
  timestamp = 0;
}

void TNDIlib_metadata_frame::Initialize() {
  length = 0;
  timecode = NDIlib_send_timecode_synthesize;
  p_data = nullptr;
}

void TNDIlib_find_create::Initialize(bool show_local_sources_, const char* p_groups_, const char* p_extra_ips_) {
  show_local_sources = show_local_sources_;
  p_groups = p_groups_;
  p_extra_ips = p_extra_ips_;
}

void TNDIlib_recv_create_v3::Initialize(std::int32_t bandwidth_) {
  *this = TNDIlib_recv_create_v3{};
  source_to_connect_to.Initialize();
  color_format = NDIlib_recv_color_format_UYVY_BGRA;
  bandwidth = bandwidth_;
  allow_video_fields = true;
  p_ndi_recv_name = nullptr;
}

std::string NDIAnsiFromText(const std::u16string& S) {
  const std::vector<uint8_t> bytes = TEncoding::ANSI()->GetBytes(S);
  return std::string(bytes.begin(), bytes.end());
}

std::u16string NDITextFromAnsi(const std::string& S) {
  return TEncoding::ANSI()->GetString(reinterpret_cast<const uint8_t*>(S.data()), S.size());
}

namespace {

// Runtime text arrives as UTF-8 and is kept in the code page, by way of 16-bit text.
std::string FromRuntimeText(const char* P) { return P ? NDIAnsiFromText(Utf8ToUtf16(P)) : std::string(); }

bool ReadCountedText(TStream& Stream, std::string& Text) {
  int32_t count = 0;
  if (!Stream.ReadBuffer(&count, sizeof count)) return false;  // the stream form is little-endian, as we are
  Text.clear();
  // A zero or negative count is an empty text, and the read goes on with the next field.
  if (count <= 0) return true;
  // Checked before resizing, so a damaged count such as 1000 with 10 bytes left fails without
  // allocating.
  if (count > Stream.Remaining()) return false;
  Text.resize(static_cast<size_t>(count));
  return Stream.ReadBuffer(Text.data(), count);
}

bool WriteCountedText(TStream& Stream, const std::string& Text) {
  const int32_t count = static_cast<int32_t>(Text.size());
  return Stream.WriteBuffer(&count, sizeof count) && Stream.WriteBuffer(Text.data(), count);
}

}  // namespace

void TNDISource::Clear() {
  Name.clear();
  Url.clear();
}

void TNDISource::Init(const TNDIlib_source& Src) {
  Name = FromRuntimeText(Src.p_ndi_name);
  Url = FromRuntimeText(Src.p_url_address);
}

TNDIlib_source TNDISource::Src() const {
  return {Name.empty() ? nullptr : Name.c_str(), Url.empty() ? nullptr : Url.c_str()};
}

std::u16string TNDISource::ToString() const { return NDITextFromAnsi(Name) + u'\t' + NDITextFromAnsi(Url); }

bool TNDISource::LoadFromString(const std::u16string& NameAndUrl) {
  Clear();
  const size_t tab = NameAndUrl.find(u'\t');
  if (tab == std::u16string::npos) return false;
  const size_t next = NameAndUrl.find(u'\t', tab + 1);
  Name = NDIAnsiFromText(NameAndUrl.substr(0, tab));
  // npos takes the rest of the text; otherwise the length lies between the tabs: for "A\th:1\tx"
  // tab is 1 and next is 5, so Url is the 3 characters "h:1".
  Url = NDIAnsiFromText(NameAndUrl.substr(tab + 1, next == std::u16string::npos ? next : next - tab - 1));
  return true;
}

std::u16string TNDISource::GetIP() const { return NDITextFromAnsi(Url.substr(0, Url.find(':'))); }

std::u16string TNDISource::GetPort() const {
  const size_t colon = Url.find(':');
  if (colon == std::string::npos) return {};
  const size_t next = Url.find(':', colon + 1);
  return NDITextFromAnsi(Url.substr(colon + 1, next == std::string::npos ? next : next - colon - 1));
}

bool TNDISource::LoadFromStream(TStream* Stream) {
  if (!Stream) return false;
  Clear();
  if (ReadCountedText(*Stream, Name) && ReadCountedText(*Stream, Url)) return true;
  // A failed Url read would leave an already read Name behind; clearing makes a failure leave the
  // record empty.
  Clear();
  return false;
}

bool TNDISource::SaveToStream(TStream* Stream) const {
  // && stops at the first failed write, so Url is not written after a failed Name.
  return Stream && WriteCountedText(*Stream, Name) && WriteCountedText(*Stream, Url);
}
