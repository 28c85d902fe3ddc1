// The NDI sender "PTZ": its capabilities text, the records it hands the runtime, and, inside a
// camera namespace, what a receiver of the runtime sees of it.
#include "camera_network.h"
#include "ndi_receiver.h"
#include "network_send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Converts a dotted address to an in_addr with inet_pton. The address starts zeroed, and the
// return value is not checked.
in_addr ipv4(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a;
}

TEST(Capabilities, TextIsExact)
{
    // The cases include the lowest and highest addresses, so the longest dotted form, 15
    // characters, must fit in capabilities_size.
    const struct {
        bool ptz;
        const char* address;
        const char* text;
    } cases[] = {
        {true, "10.77.0.2", R"(<ndi_capabilities ntk_ptz="true" web_control="http://10.77.0.2"/>)"},
        {false, "192.168.100.200", R"(<ndi_capabilities ntk_ptz="false" web_control="http://192.168.100.200"/>)"},
        {true, "0.0.0.0", R"(<ndi_capabilities ntk_ptz="true" web_control="http://0.0.0.0"/>)"},
        {true, "255.255.255.255", R"(<ndi_capabilities ntk_ptz="true" web_control="http://255.255.255.255"/>)"},
    };
    for (const auto& c : cases) {
        char text[capabilities_size];
        // Filling the buffer with 'x' makes EXPECT_STREQ fail unless format_capabilities writes
        // the terminating zero itself.
        std::memset(text, 'x', sizeof text);
        format_capabilities(c.ptz, ipv4(c.address), text);
        EXPECT_STREQ(text, c.text) << c.address;
    }
}

// Sets every picture field that video_record copies; the fourcc is always the upper-case SHQ2.
void set_picture(video_compress::frame_t& f, int xres, int yres, int rate_n, int rate_d, int64_t timestamp,
                 int field_id)
{
    f.xRes = xres;
    f.yRes = yres;
    f.rate_numerator = rate_n;
    f.rate_denominator = rate_d;
    f.fourcc = NDIlib_FourCC_video_type_SHQ2;
    f.timestamp = timestamp;
    f.field_id = field_id;
}

TEST(VideoRecord, FieldsRateAndData)
{
    // field_id 0 and 1 map to the two field formats, and any other value, here 5 and -1, to
    // progressive. The data size is packed_size only when packed_data exists, else 0.
    const struct {
        int field_id;
        bool data;
        NDIlib_frame_format_type_e format;
        int size;
    } cases[] = {
        {0, true, NDIlib_frame_format_type_field_0, 4},
        {1, true, NDIlib_frame_format_type_field_1, 4},
        {5, true, NDIlib_frame_format_type_progressive, 4},
        {-1, false, NDIlib_frame_format_type_progressive, 0},
    };
    for (const auto& c : cases) {
        video_compress::frame_t f;
        set_picture(f, 720, 480, 30000, 1001, 123456789, c.field_id);
        f.packed_size = 4;
        if (c.data)
            f.packed_data = std::make_unique<uint8_t[]>(4);
        // The record's p_data is the frame's own pointer (310), not a copy, so f must still be
        // alive while v is used.
        const NDIlib_video_frame_v2_t v = video_record(f);
        EXPECT_EQ(v.frame_format_type, c.format) << c.field_id;
        EXPECT_EQ(v.p_data, f.packed_data.get());
EXPECT_EQ(v.line_stride_or_data_size_in_bytes, c.size);
        EXPECT_EQ(v.xres, 720);
        EXPECT_EQ(v.yres, 480);
        EXPECT_EQ(v.FourCC, NDIlib_FourCC_video_type_SHQ2);
        EXPECT_EQ(v.frame_rate_N, 30000);
        EXPECT_EQ(v.frame_rate_D, 1001);
        // 16:9 even though 720x480 would be 3:2, so the ratio does not come from xres and yres.
        EXPECT_FLOAT_EQ(v.picture_aspect_ratio, 16.0f / 9.0f);
        EXPECT_EQ(v.timecode, 123456789);
        // Both the timecode and the timestamp take f.timestamp.
        EXPECT_EQ(v.timestamp, 123456789);
        EXPECT_EQ(v.p_metadata, nullptr);
    }
}

// A progressive (field -1) 64x32 frame at 60000/1001 with its own heap copy of bytes, so the frame
// keeps its data whatever later happens to the vector.
std::shared_ptr<video_compress::frame_t> shq_frame(std::vector<uint8_t>& bytes, int64_t timestamp)
{
    auto f = std::make_shared<video_compress::frame_t>();
    set_picture(*f, 64, 32, 60000, 1001, timestamp, -1);
    f->packed_size = int(bytes.size());
    f->packed_data = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), f->packed_data.get());
    return f;
}

TEST(NetworkSend, ReceiverSeesThePtzSourceItsCapabilitiesAndItsFrames)
{
    test::camera_network net;
    VOR_NEED_NAMESPACES(net.ok());
    ASSERT_TRUE(test::in_namespace(net.cam, [&] {
        char caps[capabilities_size] = "";
        // Inside the camera namespace the address written is 10.77.0.2.
        ASSERT_EQ(build_capabilities(true, caps), 0);
        ASSERT_STREQ(caps, R"(<ndi_capabilities ntk_ptz="true" web_control="http://10.77.0.2"/>)");

        // The sender carries caps, which is then the first metadata frame a receiver gets (360).
        network_send sender(nullptr, caps, "PTZ");
        ASSERT_NE(sender.instance(), nullptr);

        std::string name;
        // find_ptz takes sources whose name ends in " (PTZ)", which is how the sender named "PTZ"
        // is found.
        const std::string url = test::find_ptz(name);
        ASSERT_FALSE(url.empty()) << "the source PTZ was not found";
        const NDIlib_recv_create_v3_t create{{name.c_str(), url.c_str()},
                                             NDIlib_recv_color_format_compressed,
                                             NDIlib_recv_bandwidth_highest,
                                             true,
                                             nullptr};
        NDIlib_recv_instance_t receiver = NDIlib_recv_create_v3(&create);
        ASSERT_NE(receiver, nullptr);
        NDIlib_video_frame_v2_t v{};
        NDIlib_audio_frame_v2_t a{};
        NDIlib_metadata_frame_t m{};

        ASSERT_EQ(test::capture(receiver, NDIlib_frame_type_metadata, v, a, m), NDIlib_frame_type_metadata);
        EXPECT_STREQ(m.p_data, caps);
        NDIlib_recv_free_metadata(receiver, &m);
        // PTZ support follows the ntk_ptz="true" in the capabilities text just received.
        EXPECT_TRUE(NDIlib_recv_ptz_is_supported(receiver));

        // Frame A then B on the full stream: A goes once the runtime has B; the preview frame stays.
        std::vector<uint8_t> bytes_a(100, 0xA5), bytes_b(120, 0x5A), bytes_p(50, 0x33);
        auto preview = shq_frame(bytes_p, 7);
        // The preview frame uses the lower-case shq2 fourcc, unlike the full stream's SHQ2.
        preview->fourcc = NDIlib_FourCC_video_type_shq2;
        // The weak_ptrs show whether the sender still holds a frame once the test drops its own
        // shared_ptr: A stays alive until B is sent on the full stream, and the preview frame
        // stays alive after both.
        std::weak_ptr<video_compress::frame_t> watch_preview = preview;
        sender.send_video(preview, network_send::preview_stream);
        preview.reset();
        auto frame_a = shq_frame(bytes_a, 10);
        std::weak_ptr<video_compress::frame_t> watch_a = frame_a;
        sender.send_video(frame_a, network_send::full_stream);
        frame_a.reset();
        EXPECT_FALSE(watch_a.expired());
        sender.send_video(shq_frame(bytes_b, 20), network_send::full_stream);
        EXPECT_TRUE(watch_a.expired());
        EXPECT_FALSE(watch_preview.expired());

        // Two channels of four 32-bit samples; 392-394 confirm 2 channels, 4 samples and 48000 Hz
        // come through.
        int32_t samples[2 * 4] = {0, 0, 1 << 30, -(1 << 30), 0, 0, 0, 0};
        sender.send_audio(std::make_shared<audio_capture::frame_t>(audio_capture::frame_t{2, 4, 48000, 30, 20.0f, 0, samples}));

        // Every frame sent is 64 wide, so the 100-byte size and contents are what identify this
        // first video frame as A rather than B (120 bytes) or the preview (50).
        ASSERT_EQ(test::capture(receiver, NDIlib_frame_type_video, v, a, m), NDIlib_frame_type_video);
        EXPECT_EQ(v.xres, 64);
        EXPECT_EQ(v.FourCC, NDIlib_FourCC_video_type_SHQ2);
        EXPECT_EQ(v.frame_format_type, NDIlib_frame_format_type_progressive);
        // ASSERT rather than EXPECT, so p_data is never read past its size when the size is wrong.
        ASSERT_EQ(v.line_stride_or_data_size_in_bytes, int(bytes_a.size()));
        EXPECT_EQ(std::vector<uint8_t>(v.p_data, v.p_data + bytes_a.size()), bytes_a);
        NDIlib_recv_free_video_v2(receiver, &v);
        ASSERT_EQ(test::capture(receiver, NDIlib_frame_type_audio, v, a, m), NDIlib_frame_type_audio);
        EXPECT_EQ(a.no_channels, 2);
        EXPECT_EQ(a.no_samples, 4);
        EXPECT_EQ(a.sample_rate, 48000);
        NDIlib_recv_free_audio_v2(receiver, &a);
        NDIlib_recv_destroy(receiver);
    }));
}

} // namespace
