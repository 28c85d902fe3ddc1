#pragma once
// A receiver of our NDI runtime connected to the camera head's source "PTZ", as a test uses it.
#include <ndi/ndi.h>

#include <chrono>
#include <string>

namespace test {

using clock_type = std::chrono::steady_clock;

// The URL of the first source whose name ends in " (PTZ)", empty when none shows within 5 s.
inline std::string find_ptz(std::string& name)
{
    const NDIlib_find_create_t create{true, 0, 0, 0, nullptr, nullptr};
    NDIlib_find_instance_t finder = NDIlib_find_create_v2(&create);
    std::string url;
    const auto end = clock_type::now() + std::chrono::seconds(5);
    while (url.empty() && clock_type::now() < end) {
        NDIlib_find_wait_for_sources(finder, 200);
        uint32_t n = 0;
        const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &n);
        for (uint32_t i = 0; i < n; ++i) {
            const std::string s = sources[i].p_ndi_name;
            if (s.size() > 6 && s.compare(s.size() - 6, 6, " (PTZ)") == 0) {
                name = s;
                url = sources[i].p_url_address ? sources[i].p_url_address : "";
            }
        }
    }
    NDIlib_find_destroy(finder);
    return url;
}

// Captures until a frame of `type` arrives (at most 5 s); the caller frees it.
inline NDIlib_frame_type_e capture(NDIlib_recv_instance_t r, NDIlib_frame_type_e type, NDIlib_video_frame_v2_t& v,
                                   NDIlib_audio_frame_v2_t& a, NDIlib_metadata_frame_t& m)
{
    const auto end = clock_type::now() + std::chrono::seconds(5);
    while (clock_type::now() < end) {
        const NDIlib_frame_type_e got = NDIlib_recv_capture_v2(r, &v, &a, &m, 200);
        if (got == type)
            return got;
        if (got == NDIlib_frame_type_video)
            NDIlib_recv_free_video_v2(r, &v);
        if (got == NDIlib_frame_type_audio)
            NDIlib_recv_free_audio_v2(r, &a);
        if (got == NDIlib_frame_type_metadata)
            NDIlib_recv_free_metadata(r, &m);
    }
    return NDIlib_frame_type_none;
}

// A receiver of the "PTZ" source (null when it is not found); destroyed with the object.
class ptz_receiver {
public:
    explicit ptz_receiver(NDIlib_recv_color_format_e format = NDIlib_recv_color_format_compressed)
    {
        std::string name;
        const std::string url = find_ptz(name);
        if (url.empty())
            return;
        const NDIlib_recv_create_v3_t create{{name.c_str(), url.c_str()}, format, NDIlib_recv_bandwidth_highest, true,
                                             nullptr};
        m_recv = NDIlib_recv_create_v3(&create);
    }
    ~ptz_receiver()
    {
        if (m_recv)
            NDIlib_recv_destroy(m_recv);
    }
    ptz_receiver(const ptz_receiver&) = delete;
    ptz_receiver& operator=(const ptz_receiver&) = delete;
    NDIlib_recv_instance_t get() const { return m_recv; }

    // Waits (at most 5 s) until the source's connection metadata has arrived, which says that the
    // connection stands.
    bool connected()
    {
        NDIlib_video_frame_v2_t v{};
        NDIlib_audio_frame_v2_t a{};
        NDIlib_metadata_frame_t m{};
        if (!m_recv || capture(m_recv, NDIlib_frame_type_metadata, v, a, m) != NDIlib_frame_type_metadata)
            return false;
        NDIlib_recv_free_metadata(m_recv, &m);
        return true;
    }

private:
    NDIlib_recv_instance_t m_recv = nullptr;
};

} // namespace test
