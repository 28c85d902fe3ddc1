/*
 * Publishes the camera's video and audio through one NDI sender, and builds the capabilities text
 * that the sender announces. build_capabilities looks up the IPv4 address of "eth0" and passes it
 * to format_capabilities. The caller then gives that text to the constructor, which attaches it as
 * connection metadata right after the sender is created. video_record turns each compressed frame
 * into a runtime record whose data pointer borrows the frame's buffer. For that reason send_video
 * keeps the last frame of each stream alive until the next one has been handed over or the runtime
 * is shut down.
 */
#include "network_send.h"

#include "debug.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

void format_capabilities(bool ptz, in_addr address, char (&out)[capabilities_size])
{
    char dotted[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    // snprintf cuts the text to capabilities_size - 1 characters and always terminates it, so a
    // long address cannot overrun `out`.
    std::snprintf(out, sizeof out, "<ndi_capabilities ntk_ptz=\"%s\" web_control=\"http://%s\"/>",
                  ptz ? "true" : "false", dotted);
}

int build_capabilities(bool ptz, char (&out)[capabilities_size])
{
    // The datagram socket serves only as a handle for the SIOCGIFADDR query and is closed before
    // formatting; nothing is sent on it.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        debug_print(1, "Cannot open UDP socket!\n");
        return -1;
    }
    ifreq request{};
    // strncpy copies at most IFNAMSIZ - 1 bytes, so the zero-initialised request keeps the name
    // terminated.
    std::strncpy(request.ifr_name, "eth0", IFNAMSIZ - 1);
    request.ifr_addr.sa_family = AF_INET;
    in_addr address{};  // 0.0.0.0 when "eth0" has no IPv4 address
    if (ioctl(fd, SIOCGIFADDR, &request) == 0)
        address = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr)->sin_addr;
    close(fd);
    format_capabilities(ptz, address, out);
    debug_print(3, "%s\n", out);
    return 0;
}

NDIlib_video_frame_v2_t video_record(const video_compress::frame_t& frame)
{
    NDIlib_video_frame_v2_t v{};
    v.xres = frame.xRes;
    v.yres = frame.yRes;
    v.FourCC = static_cast<NDIlib_FourCC_video_type_e>(frame.fourcc);
    v.frame_rate_N = frame.rate_numerator;
    v.frame_rate_D = frame.rate_denominator;
    v.picture_aspect_ratio = 16.0f / 9.0f;
    // field_id 0 and 1 pick the two interlaced fields; any other value, for example 2 or -1, is
    // sent as progressive.
    v.frame_format_type = frame.field_id == 0   ? NDIlib_frame_format_type_field_0
                          : frame.field_id == 1 ? NDIlib_frame_format_type_field_1
                                                : NDIlib_frame_format_type_progressive;
    v.timecode = frame.timestamp;
    v.p_data = frame.packed_data.get();
    // With no packed data, both the pointer and the size are 0, so the runtime never gets a length
    // without a buffer.
    v.line_stride_or_data_size_in_bytes = frame.packed_data ? frame.packed_size : 0;
    v.p_metadata = nullptr;
    v.timestamp = frame.timestamp;
    return v;
}

network_send::network_send(const char* config, const char* capabilities, const char* name)
{
    debug_print(3, "network_send Constructor\n");
    if (!NDIlib_initialize())
        throw std::runtime_error("Cannot run NDI!");
    const NDIlib_send_create_t create{name, nullptr, false, false};
    m_sender = NDIlib_send_create_v2(&create, config);
    // The runtime is shut down here because a constructor that throws never runs the destructor.
    if (!m_sender) {
        NDIlib_destroy();
        throw std::runtime_error("Cannot create NDI sender!");
    }
    // Length 0: the runtime measures the text itself.
    NDIlib_metadata_frame_t caps{0, NDIlib_send_timecode_synthesize, const_cast<char*>(capabilities)};
    NDIlib_send_add_connection_metadata(m_sender, &caps);
}

network_send::~network_send()
{
    debug_print(3, "network_send Destructor\n");
    NDIlib_send_destroy(m_sender);
    NDIlib_destroy();
    // Only now may the frames the runtime was last handed go.
    m_kept_full.reset();
    m_kept_preview.reset();
}

void network_send::send_video(const std::shared_ptr<video_compress::frame_t>& frame, int stream)
{
    // Any stream value other than full_stream uses the preview slot.
    auto& kept = stream == full_stream ? m_kept_full : m_kept_preview;
    const auto previous = kept;  // lives until the runtime has the next frame
    if (!m_sender || !frame)
        return;
    const NDIlib_video_frame_v2_t record = video_record(*frame);
    NDIlib_send_send_video_async_v2(m_sender, &record);
    // The stored frame is replaced only after the async call, so `previous` releases the older
    // frame when the function returns, by which time the runtime already points at the new one.
    kept = frame;
}

void network_send::send_audio(const std::shared_ptr<audio_capture::frame_t>& block)
{
    if (!m_sender || !block)
        return;
    const NDIlib_audio_frame_interleaved_32s_t record{block->sample_rate, block->channels, block->samples,
                                                      block->timestamp, static_cast<int>(block->reference_level),
                                                      block->data};
    // Unlike video, no reference to the block is kept after this call.
    NDIlib_util_send_send_audio_interleaved_32s(m_sender, &record);
}
