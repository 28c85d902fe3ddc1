// Finds a source, receives from it and checks what arrives against the test sender's picture and
// tone. Usage:
//   ndi-recv-check --name TEXT [--frames N] [--timeout S] [--bandwidth highest|lowest]
//                  [--ptz] [--tally] [--extra-ips a,b]
// The first source whose name contains TEXT is used. --ptz sends a zoom and a pan/tilt once video
// arrives; --tally puts the source on program. Prints one summary line; exits 0 when N frames
// arrived and every frame and audio block matched.
#include "find_source.h"
#include "pattern.h"

#include <ndi/ndi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The bandwidth is kept as an int and cast back when the receiver is created.
struct Options {
    std::string name;
    int frames = 10;
    double timeout = 10;
    int bandwidth = NDIlib_recv_bandwidth_highest;
    bool ptz = false, tally = false;
    const char* extra = nullptr;
};

// Returns false on an unknown flag, on a flag whose value is missing, or on a bandwidth other than
// the two words.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--name") && more) o.name = argv[++i];
        else if (!std::strcmp(argv[i], "--frames") && more) o.frames = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--timeout") && more) o.timeout = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--bandwidth") && more) {
            const std::string b = argv[++i];
            if (b != "highest" && b != "lowest") return false;
            o.bandwidth = b == "lowest" ? NDIlib_recv_bandwidth_lowest : NDIlib_recv_bandwidth_highest;
        } else if (!std::strcmp(argv[i], "--ptz")) o.ptz = true;
        else if (!std::strcmp(argv[i], "--tally")) o.tally = true;
        else if (!std::strcmp(argv[i], "--extra-ips") && more) o.extra = argv[++i];
        else return false;
    }
    // A missing name or a frame count of zero or less also counts as bad usage.
    return !o.name.empty() && o.frames > 0;
}

// Mean absolute difference of a received UYVY picture from the expected one.
double difference(const NDIlib_video_frame_v2_t& v, const std::vector<std::uint8_t>& expected) {
    // The receiver's rows may be padded, so each received row starts at the frame's stride. The
    // expected rows are packed at xres × 2 bytes. Chroma and luma bytes count alike.
    double sum = 0;
    const int row = v.xres * 2;
    for (int y = 0; y < v.yres; ++y) {
        const std::uint8_t* p = v.p_data + static_cast<std::ptrdiff_t>(y) * v.line_stride_or_data_size_in_bytes;
        const std::uint8_t* q = expected.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(row);
        for (int x = 0; x < row; ++x) sum += std::abs(p[x] - q[x]);
    }
    return sum / (static_cast<double>(row) * v.yres);
}

// Every sample within one 24-bit step of the tone (the precision a float carries).
bool audio_matches(const NDIlib_audio_frame_v2_t& a) {
    for (int c = 0; c < a.no_channels && c < 2; ++c)
        for (int i = 0; i < a.no_samples; ++i) {
            // Only the first two channels are read. The planar float sample is multiplied by 2^31
            // to put it on tone_sample's integer scale. The stride in bytes is divided by 4 to
            // count in floats.
            const double got = a.p_data[c * (a.channel_stride_in_bytes / 4) + i] * 2147483648.0;
            // The block's timecode stands for the sender's frame number, so timecode 10 with 1600
            // samples per block starts at index 16000. Samples are compared against the default
            // quarter amplitude.
            const double want = ndi_tools::tone_sample(a.timecode * a.no_samples + i);
            // 256 is one 24-bit step on the 32-bit scale (2^31 / 2^23).
            if (std::fabs(got - want) > 256.0) return false;
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s --name TEXT [--frames N] [--timeout S] [--bandwidth highest|lowest] [--ptz] "
                     "[--tally] [--extra-ips a,b]\n",
                     argv[0]);
        return 2;
    }
    // One deadline covers both the search and the receiving, so --timeout bounds the whole run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(o.timeout));
    auto time_left = [&] { return std::chrono::steady_clock::now() < end; };

    const ndi_tools::found_source found = ndi_tools::find_source(o.name, o.extra, end);
    const std::string& name = found.name;
    const std::string& url = found.url;
    if (url.empty()) {
        std::printf("source=none\n");
        return 1;
    }

    NDIlib_recv_create_v3_t rc{};
    // Points into found's strings, which outlive the receiver.
    rc.source_to_connect_to = {name.c_str(), url.c_str()};
    rc.color_format = NDIlib_recv_color_format_fastest;
    rc.bandwidth = static_cast<NDIlib_recv_bandwidth_e>(o.bandwidth);
    NDIlib_recv_instance_t r = NDIlib_recv_create_v3(&rc);
    // Tally is set once, before any capture.
    if (o.tally) {
        NDIlib_tally_t t{true, false};
        NDIlib_recv_set_tally(r, &t);
    }
    int video = 0, exact = 0, close = 0, audio = 0, audio_ok = 0, width = 0, height = 0;
    bool ptz = false, ptz_sent = false;
    std::vector<std::uint8_t> expected;
    while (video < o.frames && time_left()) {
        NDIlib_video_frame_v2_t v{};
        NDIlib_audio_frame_v2_t a{};
        NDIlib_metadata_frame_t m{};
        // The 100 ms wait keeps the deadline checked even when nothing arrives.
        switch (NDIlib_recv_capture_v2(r, &v, &a, &m, 100)) {
        case NDIlib_frame_type_video:
            ++video;
            width = v.xres;
            height = v.yres;
            // A frame in any other FourCC still counts in video but in neither exact nor close, so
            // the run fails.
            if (v.FourCC == NDIlib_FourCC_video_type_UYVY) {
                // Rebuilds the sender's picture at the received size from the timecode. expected
                // is reused across frames.
                ndi_tools::draw_bars(expected, v.xres, v.yres, static_cast<long>(v.timecode));
                const double d = difference(v, expected);
                exact += d == 0;
                // A difference of 4 or more counts as neither.
                close += d > 0 && d < 4;  // SpeedHQ is lossy
            }
            // The frame data belongs to the receiver, so it is freed only after the comparison.
            NDIlib_recv_free_video_v2(r, &v);
            // ptz_sent turns true only when both messages go out; until then they are tried again
            // on every video frame. ptz is printed, but neither it nor ptz_sent affects the exit
            // code.
            if (o.ptz && !ptz_sent) {
                ptz = NDIlib_recv_ptz_is_supported(r);
                ptz_sent = NDIlib_recv_ptz_zoom(r, 0.5f) && NDIlib_recv_ptz_pan_tilt(r, 0.25f, -0.25f);
            }
            break;
        case NDIlib_frame_type_audio:
            ++audio;
            audio_ok += audio_matches(a);
            NDIlib_recv_free_audio_v2(r, &a);
            break;
        case NDIlib_frame_type_metadata: NDIlib_recv_free_metadata(r, &m); break;
        default: break;
        }
    }
    NDIlib_recv_destroy(r);
    std::printf("source=%s url=%s video=%d exact=%d close=%d audio=%d audio_ok=%d ptz=%d size=%dx%d\n", name.c_str(),
                url.c_str(), video, exact, close, audio, audio_ok, ptz ? 1 : 0, width, height);
    // For example, 10 frames with 7 exact and 3 close and all audio blocks matching gives 0. A run
    // with no audio at all still passes, since 0 equals 0.
    return video >= o.frames && exact + close == video && audio_ok == audio ? 0 : 1;
}
