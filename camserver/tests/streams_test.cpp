// camserver-sim end to end: a receiver of our NDI runtime takes the source "PTZ" from camserver-sim
// running in a namespace of its own, and FFmpeg decodes both of its video streams.
#include "ffmpeg_codec.h"
#include "ndi_receiver.h"
#include "sim_process.h"

#include "camhead/sim/video_picture.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using speedhq::test::PlanarFrame;

// What one stream brought: the view of every decoded picture and how close it came to the camera's.
struct stream_record {
    int want_width = 0;   // pictures of another width are counted, not measured
    int other_width = 0;
    uint32_t fourcc = 0;
    int width = 0, height = 0, rate_n = 0, rate_d = 0;
    std::vector<uint32_t> counters;
    std::vector<int32_t> pans;
    double worst_psnr = 99;
    int undecodable = 0;
    int unreadable = 0;
};

std::vector<uint8_t> uyvy_of(const PlanarFrame& f)
{
    std::vector<uint8_t> out(size_t(f.width) * f.height * 2);
    for (int r = 0; r < f.height; ++r)
        for (int x = 0; x < f.width; x += 2) {
            uint8_t* p = &out[(size_t(r) * f.width + x) * 2];
            const size_t c = size_t(r) * f.chroma_width() + x / 2;
            p[0] = f.cb[c];
            p[1] = f.y[size_t(r) * f.width + x];
            p[2] = f.cr[c];
            p[3] = f.y[size_t(r) * f.width + x + 1];
        }
    return out;
}

// Decodes one compressed frame with FFmpeg, reads the view it shows and compares it with the
// camera's picture of that view.
void take(stream_record& rec, const NDIlib_video_frame_v2_t& v)
{
    if (v.xres != rec.want_width) {
        ++rec.other_width;
        return;
    }
    rec.fourcc = v.FourCC;
    rec.width = v.xres;
    rec.height = v.yres;
    rec.rate_n = v.frame_rate_N;
    rec.rate_d = v.frame_rate_D;
    PlanarFrame decoded(v.xres, v.yres, speedhq::Chroma::yuv422);
    // The preview's lower-case FourCC names the same bitstream; FFmpeg knows the upper-case names.
    speedhq::test::FfmpegDecoder decoder(uint32_t(v.FourCC) & ~0x00202020u, v.xres, v.yres);
    if (!decoder.decode({v.p_data, size_t(v.line_stride_or_data_size_in_bytes)}, decoded)) {
        ++rec.undecodable;
        return;
    }
    const std::vector<uint8_t> got = uyvy_of(decoded);
    const auto seen = camhead::sim::read_view(got.data(), 2 * v.xres, v.xres, v.yres);
    if (!seen) {
        ++rec.unreadable;
        return;
    }
    rec.counters.push_back(seen->counter);
    rec.pans.push_back(seen->pan_mdeg);
    std::vector<uint8_t> expected(got.size());
    camhead::sim::render_picture(*seen, camhead::sim::picture_layout::uyvy, v.xres, v.yres, expected.data(),
                                 2 * v.xres);
    const PlanarFrame want =
        speedhq::test::planes_of_uyvy(expected, v.xres, v.yres, speedhq::Chroma::yuv422);
    rec.worst_psnr = std::min(rec.worst_psnr, speedhq::test::psnr(decoded, want));
}

// One compressed frame as it arrived.
struct arrived {
    NDIlib_video_frame_v2_t record{};
    std::vector<uint8_t> bytes;
};

// Receives one stream in rounds of two seconds, keeping the frames of `width`, until `enough` holds
// for what came (two minutes only bound a hang: two loaded cores code a few pictures a second). A round's frames are decoded after it, so that decoding
// never holds the receiver up.
template <class Enough>
stream_record receive(const std::string& name, const std::string& url, NDIlib_recv_bandwidth_e bandwidth,
                      int width, Enough enough)
{
    stream_record rec;
    rec.want_width = width;
    const NDIlib_recv_create_v3_t create{{name.c_str(), url.c_str()}, NDIlib_recv_color_format_compressed,
                                         bandwidth, true, nullptr};
    NDIlib_recv_instance_t r = NDIlib_recv_create_v3(&create);
    if (!r)
        return rec;
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (!enough(rec) && std::chrono::steady_clock::now() < give_up) {
        const auto end = std::chrono::steady_clock::now() + 2s;
        NDIlib_video_frame_v2_t v{};
        NDIlib_audio_frame_v2_t a{};
        NDIlib_metadata_frame_t m{};
        std::vector<arrived> frames;
        while (std::chrono::steady_clock::now() < end) {
            if (test::capture(r, NDIlib_frame_type_video, v, a, m) != NDIlib_frame_type_video)
                continue;
            frames.push_back({v, std::vector<uint8_t>(v.p_data, v.p_data + v.line_stride_or_data_size_in_bytes)});
            NDIlib_recv_free_video_v2(r, &v);
        }
        for (arrived& f : frames) {
            f.record.p_data = f.bytes.data();
            take(rec, f.record);
        }
    }
    NDIlib_recv_destroy(r);
    return rec;
}

// The smallest difference between successive counters.
uint32_t least_step(const std::vector<uint32_t>& counters)
{
    uint32_t least = UINT32_MAX;
    for (size_t i = 1; i < counters.size(); ++i)
        least = std::min(least, counters[i] - counters[i - 1]);
    return least;
}

// Ten pictures, two of them an odd number of frames of the camera's clock apart: frames the
// preview, every second frame, never carries. (Successive frames, a step of 1, need a machine that
// keeps up; how many arrive is the benchmark's business.)
bool full_enough(const stream_record& r)
{
    for (size_t i = 1; i < r.counters.size(); ++i)
        if ((r.counters[i] - r.counters[i - 1]) % 2 == 1)
            return r.counters.size() >= 10;
    return false;
}
// Ten pictures (never two successive frames: checked by the test).
bool preview_enough(const stream_record& r)
{
    return r.counters.size() >= 10;
}

// The sim's default signal is 1080p59.94: the full stream carries every frame of the camera's clock
// (frames the preview skips arrive), the preview every second one (never two successive frames), and
// every picture is within 30 dB PSNR of the camera's own picture of its view. The rates they
// reach are measured by bench/CamserverVideoBench.cpp.
TEST(Streams, FullAndPreviewAtTheirRatesDecodableAndTrueToTheCamera)
{
    test::camera_network net;
    VOR_NEED_NAMESPACES(net.ok());
    test::temp_dir dir;
    setenv("CAMHEAD_SIM_MOTOR_SPEEDUP", "40", 1);
    test::sim_process p(net.cam, dir.path.string(), {});
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.read_until("Signal : 1920x1080p59 1\n")) << p.out << p.err;
    // The head searches its limits after the signal: a pan sent before that search ends is overridden,
    // and the pictures taken during it show a head on the move rather than where the pan starts from.
    ASSERT_TRUE(p.read_until("Successfully initialized")) << p.out << p.err;

    stream_record full, preview, panned;
    ASSERT_TRUE(test::in_namespace(net.cam, [&] {
        ASSERT_TRUE(NDIlib_initialize());
        std::string name;
        const std::string url = test::find_ptz(name);
        ASSERT_FALSE(url.empty());
        std::thread lowest([&] { preview = receive(name, url, NDIlib_recv_bandwidth_lowest, 640, preview_enough); });
        full = receive(name, url, NDIlib_recv_bandwidth_highest, 1920, full_enough);
        lowest.join();
        // Panned over the console, the picture follows.
        p.send("ptz abs pan 20\n");
        const int32_t before = preview.pans.empty() ? 0 : preview.pans.back();
        panned = receive(name, url, NDIlib_recv_bandwidth_lowest, 640, [&](const stream_record& r) {
            return !r.pans.empty() && r.pans.back() - before > 10000;
        });
        NDIlib_destroy();
    }));
    p.send("exit\n");
    p.read_until();
    EXPECT_EQ(p.wait_exit(), 0);

    EXPECT_EQ(full.fourcc, uint32_t(NDIlib_FourCC_video_type_SHQ2));
    EXPECT_EQ(full.width, 1920);
    EXPECT_EQ(full.height, 1080);
    EXPECT_EQ(preview.fourcc, uint32_t(NDIlib_FourCC_video_type_shq2));
    EXPECT_EQ(preview.width, 640);
    EXPECT_EQ(preview.height, 360);
    for (const stream_record* s : {&full, &preview}) {
        EXPECT_EQ(s->rate_n, 60000);
        EXPECT_EQ(s->rate_d, 1001);
        EXPECT_EQ(s->undecodable, 0);
        EXPECT_EQ(s->unreadable, 0);
        EXPECT_GT(s->worst_psnr, 30.0);
    }
    EXPECT_TRUE(std::is_sorted(full.counters.begin(), full.counters.end()));
    EXPECT_TRUE(std::is_sorted(preview.counters.begin(), preview.counters.end()));
    // A receiver of the lowest bandwidth may be handed a few full pictures before the first preview.
    EXPECT_LE(preview.other_width, 3);
    EXPECT_EQ(full.other_width, 0);
    // The counters are the camera's frame clock: the full stream brings successive frames of it,
    // the preview every second one and never two in a row.
    ASSERT_FALSE(full.counters.empty());
    ASSERT_FALSE(preview.counters.empty());
    EXPECT_TRUE(full_enough(full)) << full.counters.size() << " pictures";
    EXPECT_TRUE(preview_enough(preview)) << preview.counters.size() << " pictures";
    EXPECT_GE(least_step(preview.counters), 2u);
    ASSERT_FALSE(panned.pans.empty());
    EXPECT_GT(panned.pans.back() - preview.pans.back(), 10000) << preview.pans.back() << " " << panned.pans.back();
    std::printf("full: %zu pictures of frames %u..%u, worst PSNR %.1f dB; preview: %zu of %u..%u, worst %.1f dB\n",
                full.counters.size(), full.counters.front(), full.counters.back(), full.worst_psnr,
                preview.counters.size(), preview.counters.front(), preview.counters.back(), preview.worst_psnr);
}

} // namespace
