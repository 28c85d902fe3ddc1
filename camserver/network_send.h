#pragma once
// The camera head as one NDI source: the full and the preview video stream and the audio go out
// through one sender, which carries the "ndi_capabilities" connection metadata.
#include "audio_capture.h"
#include "video_compress.h"

#include <ndi/ndi.h>

#include <memory>
#include <netinet/in.h>

constexpr int capabilities_size = 100;

// The capabilities text for the given address (network byte order) into `out`, always zero-terminated.
void format_capabilities(bool ptz, in_addr address, char (&out)[capabilities_size]);

// The capabilities text with the IPv4 address of "eth0" (0.0.0.0 when it has none); 0, or -1 and
// `out` untouched when no socket could be opened.
int build_capabilities(bool ptz, char (&out)[capabilities_size]);

// The runtime's record for a compressed frame.
NDIlib_video_frame_v2_t video_record(const video_compress::frame_t& frame);

class network_send {
public:
    static constexpr int full_stream = 0;
    static constexpr int preview_stream = 1;

    // Throws std::runtime_error when the runtime or the sender cannot be had.
    network_send(const char* config, const char* capabilities, const char* name);
    ~network_send();
    network_send(const network_send&) = delete;
    network_send& operator=(const network_send&) = delete;

    NDIlib_send_instance_t instance() const { return m_sender; }

    // Stream 0 is called only by "send_full", stream 1 only by "send_prvw": each keeps its own
    // frame alive until the runtime has been handed the next one, so no lock is needed.
    void send_video(const std::shared_ptr<video_compress::frame_t>& frame, int stream);
    void send_audio(const std::shared_ptr<audio_capture::frame_t>& block);

private:
    NDIlib_send_instance_t m_sender = nullptr;
    std::shared_ptr<video_compress::frame_t> m_kept_preview;
    std::shared_ptr<video_compress::frame_t> m_kept_full;
};
