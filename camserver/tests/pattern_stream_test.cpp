// The test pattern end to end: camserver-sim started with CAMSERVER_VIDEO_PATTERN=1 sends the sliding
// pattern as its full SpeedHQ stream, and FFmpeg's decoding of it shows the pattern moving one row for
// each frame of the camera's clock between two received pictures.
#include "ffmpeg_codec.h"
#include "ndi_receiver.h"
#include "sim_process.h"
#include "video_pattern.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using namespace std::chrono_literals;
using speedhq::test::PlanarFrame;

constexpr int width = 1920, height = 1080;

// The luma of the drawn pattern: two pictures' height of rows.
std::vector<uint8_t> pattern_luma()
{
    const int stride = 2 * width, rows = height * video_pattern::pattern_frames;
    std::vector<uint8_t> drawn(size_t(stride) * rows);
    video_pattern::draw_pattern(drawn.data(), 0, width, height, stride, rows);
    std::vector<uint8_t> luma(size_t(width) * rows);
    for (size_t i = 0; i < luma.size(); ++i)
        luma[i] = drawn[2 * i + 1];
    return luma;
}

// Mean absolute difference of `rows` rows of two luma planes.
double row_difference(const uint8_t* a, const uint8_t* b, int rows)
{
    long sum = 0;
    for (int i = 0; i < rows * width; ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return double(sum) / (rows * width);
}

// The row of the drawing a decoded picture starts at (the best match of its first rows), and how
// far the whole picture is from that window of the drawing.
struct placement {
    int offset = -1;
    double difference = 1e9;
};
placement place(const PlanarFrame& f, const std::vector<uint8_t>& luma)
{
    placement best;
    for (int o = 0; o < height; ++o) {
        const double d = row_difference(f.y.data(), luma.data() + size_t(o) * width, 8);
        if (d < best.difference)
            best = {o, d};
    }
    best.difference = row_difference(f.y.data(), luma.data() + size_t(best.offset) * width, height);
    return best;
}

TEST(PatternStream, ReceivedPicturesSlideOneRowPerFrameOfTheClock)
{
    test::camera_network net;
    VOR_NEED_NAMESPACES(net.ok());
    test::temp_dir dir;
    setenv("CAMHEAD_SIM_MOTOR_SPEEDUP", "40", 1);
    setenv("CAMSERVER_VIDEO_PATTERN", "1", 1);
    test::sim_process p(net.cam, dir.path.string(), {});
    unsetenv("CAMSERVER_VIDEO_PATTERN");
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.read_until("...done!\n")) << p.out << p.err;

    std::vector<std::vector<uint8_t>> frames;
    NDIlib_video_frame_v2_t record{};
    ASSERT_TRUE(test::in_namespace(net.cam, [&] {
        ASSERT_TRUE(NDIlib_initialize());
        {
            test::ptz_receiver r;
            ASSERT_TRUE(r.get());
            NDIlib_video_frame_v2_t v{};
            NDIlib_audio_frame_v2_t a{};
            NDIlib_metadata_frame_t m{};
            while (frames.size() < 40 &&
                   test::capture(r.get(), NDIlib_frame_type_video, v, a, m) == NDIlib_frame_type_video) {
                record = v;
                frames.emplace_back(v.p_data, v.p_data + v.line_stride_or_data_size_in_bytes);
                NDIlib_recv_free_video_v2(r.get(), &v);
            }
        }
        NDIlib_destroy();
    }));
    p.send("exit\n");
    p.read_until();
    EXPECT_EQ(p.wait_exit(), 0);
    ASSERT_GE(frames.size(), 20u);
    EXPECT_EQ(record.xres, width);
    EXPECT_EQ(record.yres, height);
    EXPECT_EQ(record.frame_rate_N, 60000);
    EXPECT_EQ(record.frame_rate_D, 1001);

    const std::vector<uint8_t> luma = pattern_luma();
    speedhq::test::FfmpegDecoder decoder(uint32_t(record.FourCC), width, height);
    std::vector<PlanarFrame> decoded;
    std::vector<placement> places;
    for (const auto& f : frames) {
        PlanarFrame picture(width, height, speedhq::Chroma::yuv422);
        ASSERT_TRUE(decoder.decode({f.data(), f.size()}, picture));
        places.push_back(place(picture, luma));
        EXPECT_LT(places.back().difference, 2.0) << "picture " << decoded.size() << " at row " << places.back().offset;
        decoded.push_back(std::move(picture));
    }
    // Each received picture starts as many rows further down the drawing as frames of the camera's
    // clock have passed since the one before (the drawing repeats every picture height): row k of the
    // next picture is row k + step of this one. How many frames a loaded machine drops between two
    // received pictures is the benchmark's business; here no picture repeats or goes back.
    std::map<int, int> steps;
    for (size_t n = 0; n + 1 < places.size(); ++n) {
        const int step = (places[n + 1].offset - places[n].offset + height) % height;
        ++steps[step];
        if (step < 1 || step >= height / 2)
            continue;
        const int rows = height - step;
        const double shifted =
            row_difference(decoded[n + 1].y.data(), decoded[n].y.data() + size_t(step) * width, rows);
        const double still = row_difference(decoded[n + 1].y.data(), decoded[n].y.data(), rows);
        EXPECT_LT(shifted, 2.0) << "pictures " << n << " and " << n + 1 << ", " << step << " rows apart";
        EXPECT_LT(shifted, still);
    }
    for (const auto& [step, count] : steps) {
        EXPECT_GE(step, 1) << count << " steps of " << step << " rows";
        EXPECT_LT(step, height / 2) << count << " steps of " << step << " rows";
    }
}

} // namespace
