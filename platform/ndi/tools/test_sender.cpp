// A test source: moving colour bars with a frame counter and a 1 kHz tone, as one or many named
// NDI sources. Usage:
//   ndi-test-sender [--name NAME] [--count N] [--size WxH] [--fps N] [--frames N | --seconds S]
//                   [--no-audio]
// With --count N the sources are named "NAME 1" ... "NAME N". Runs until the frame count or time
// is reached (forever by default). Prints each source's name and address once it is up.
#include <ndi/ndi.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string name = "Test Pattern";
    int count = 1, width = 1280, height = 720, fps = 30;
    long frames = 0;
    double seconds = 0;
    bool audio = true;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--name") && more) o.name = argv[++i];
        else if (!std::strcmp(argv[i], "--count") && more) o.count = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--size") && more) {
            if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2) return false;
        } else if (!std::strcmp(argv[i], "--fps") && more) o.fps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--frames") && more) o.frames = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--seconds") && more) o.seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--no-audio")) o.audio = false;
        else return false;
    }
    return o.count >= 1 && o.count <= 64 && o.width >= 16 && o.width <= 7680 && o.height >= 16 && o.height <= 4320 &&
           o.fps >= 1 && o.fps <= 240;
}

// Y, U, V of the eight bars (white, yellow, cyan, green, magenta, red, blue, black), studio range.
constexpr std::uint8_t bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                     {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

// 3x5 digits, one row per 3-bit group, top row first.
constexpr std::uint16_t digits[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

void put(std::vector<std::uint8_t>& f, int width, int x, int y, std::uint8_t luma) {
    std::uint8_t* p = f.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 2 +
                      static_cast<std::size_t>(x / 2) * 4;
    p[0] = 128;
    p[2] = 128;
    p[1] = luma;
    p[3] = luma;
}

void draw(std::vector<std::uint8_t>& f, int w, int h, long frame) {
    const int shift = static_cast<int>(frame * 4 % w);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = f.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 2;
        for (int x = 0; x < w; x += 2) {
            const auto& c = bars[((x + shift) % w) * 8 / w];
            row[x * 2 + 0] = c[1];
            row[x * 2 + 1] = c[0];
            row[x * 2 + 2] = c[2];
            row[x * 2 + 3] = c[0];
        }
    }
    // The frame counter, large, in the top left corner.
    const std::string text = std::to_string(frame);
    const int scale = h / 40 > 2 ? h / 40 : 2;
    for (std::size_t d = 0; d < text.size(); ++d)
        for (int gy = 0; gy < 5 * scale; ++gy)
            for (int gx = 0; gx < 4 * scale; ++gx) {
                const int x = scale * 2 + static_cast<int>(d) * 4 * scale + gx, y = scale * 2 + gy;
                if (x >= w || y >= h) continue;
                const int bit = gx / scale < 3 ? (digits[text[d] - '0'] >> (14 - (gy / scale) * 3 - gx / scale)) & 1 : 0;
                put(f, w, x, y, bit ? 235 : 16);
            }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s [--name NAME] [--count N] [--size WxH] [--fps N] [--frames N | --seconds S] "
                     "[--no-audio]\n",
                     argv[0]);
        return 2;
    }
    o.width &= ~1;
    std::vector<NDIlib_send_instance_t> senders;
    for (int i = 0; i < o.count; ++i) {
        const std::string name = o.count == 1 ? o.name : o.name + " " + std::to_string(i + 1);
        NDIlib_send_create_t c{name.c_str(), nullptr, false, false};
        NDIlib_send_instance_t s = NDIlib_send_create_v2(&c, nullptr);
        if (!s) {
            std::fprintf(stderr, "cannot create sender %s\n", name.c_str());
            return 1;
        }
        const NDIlib_source_t* src = NDIlib_send_get_source_name(s);
        std::printf("%s\t%s\n", src->p_ndi_name, src->p_url_address);
        senders.push_back(s);
    }
    std::fflush(stdout);

    std::vector<std::uint8_t> picture(static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height) * 2);
    const int samples = 48000 / o.fps;
    std::vector<std::int32_t> tone(static_cast<std::size_t>(samples) * 2);
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(1.0 / o.fps);
    for (long n = 0; (o.frames <= 0 || n < o.frames); ++n) {
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * n);
        if (o.seconds > 0 && due - start > std::chrono::duration<double>(o.seconds)) break;
        std::this_thread::sleep_until(due);
        draw(picture, o.width, o.height, n);
        NDIlib_video_frame_v2_t v{};
        v.xres = o.width;
        v.yres = o.height;
        v.FourCC = NDIlib_FourCC_video_type_UYVY;
        v.frame_rate_N = o.fps * 1000;
        v.frame_rate_D = 1000;
        v.picture_aspect_ratio = static_cast<float>(o.width) / static_cast<float>(o.height);
        v.frame_format_type = NDIlib_frame_format_type_progressive;
        v.timecode = n;
        v.p_data = picture.data();
        v.line_stride_or_data_size_in_bytes = o.width * 2;
        for (auto s : senders) NDIlib_send_send_video_v2(s, &v);
        if (!o.audio) continue;
        for (int i = 0; i < samples; ++i) {
            const double t = (static_cast<double>(n) * samples + i) / 48000.0;
            const auto value = static_cast<std::int32_t>(std::sin(2 * 3.14159265358979 * 1000 * t) * 0.25 * 2147483647.0);
            tone[static_cast<std::size_t>(i) * 2] = value;
            tone[static_cast<std::size_t>(i) * 2 + 1] = value;
        }
        NDIlib_audio_frame_interleaved_32s_t a{48000, 2, samples, NDIlib_send_timecode_synthesize, 0, tone.data()};
        for (auto s : senders) NDIlib_util_send_send_audio_interleaved_32s(s, &a);
    }
    for (auto s : senders) NDIlib_send_destroy(s);
    return 0;
}
