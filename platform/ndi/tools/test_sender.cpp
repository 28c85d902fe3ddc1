// A test source: moving colour bars with a frame counter and a 1 kHz tone, as one or many named
// NDI sources. Usage:
//   ndi-test-sender [--name NAME] [--count N] [--size WxH] [--fps N] [--frames N | --seconds S]
//                   [--format uyvy|shq] [--preview] [--no-audio] [--caps] [--print-control]
//                   [--mark FIRST] [--silent N]... [--dark-margins] [--levels]
// --count N names the sources "NAME 1" ... "NAME N". --format shq sends SpeedHQ 4:2:2 (what a
// camera head sends); --preview adds a half-size preview stream (SpeedHQ only). --caps announces
// PTZ control; --print-control prints every metadata message and tally change received. --mark
// stamps each source's number, FIRST for the first, FIRST + 1 for the next and so on (1..63), on
// its pictures as a row of six white or black blocks, so that a test can tell which source a
// picture on the screen comes from. --silent N keeps source N (1 for the first) from sending sound,
// so that a receiver's level meter can be told apart from its sounding neighbours'. --dark-margins
// blacks out the left eighth below the counter and the bottom 15 % of every picture, where a viewer
// draws its level meter and caption, so that these read on a ground no bar passes through.
// --levels gives each source a tone level of its own in place of the common -12 dB: source n of
// N plays its left channel at a level spread evenly from -10 dB (the first) to -54 dB (the last),
// and its right channel at the left level of source n + N/2 (counting round), so that (from two
// sources on) no two sources and no source's two channels sound alike; the levels (dB of full
// scale, -inf for a --silent source) follow the name and URL on each source's line of output.
// Each frame's timecode is its number; audio blocks carry the number of their frame.
#include "pattern.h"

#include <ndi/ndi.h>
#ifdef VOR_NDI_HAVE_SPEEDHQ
#include <speedhq/speedhq.h>
#endif

#include <algorithm>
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
    int mark = 0;  // the first source's mark, 0 for none
    long frames = 0;
    double seconds = 0;
    bool audio = true, shq = false, preview = false, caps = false, print_control = false, dark_margins = false;
    bool levels = false;
    std::vector<int> silent;  // sources (1 for the first) that send no sound
    bool sounds(int source) const {
        return audio && std::find(silent.begin(), silent.end(), source) == silent.end();
    }
    // With --levels, the tone's level in dB of full scale in one channel (0 left, 1 right) of a source
    // (0 for the first).
    double level_db(int source, int channel) const {
        const int n = (source + channel * (count / 2)) % count;
        return count > 1 ? -10 - 44.0 * n / (count - 1) : -10;
    }
    // The tone's amplitude as a fraction of full scale: the common quarter without --levels.
    double amplitude(int source, int channel) const {
        return levels ? std::pow(10.0, level_db(source, channel) / 20) : 0.25;
    }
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
        else if (!std::strcmp(argv[i], "--format") && more) {
            const std::string f = argv[++i];
            if (f != "uyvy" && f != "shq") return false;
            o.shq = f == "shq";
        } else if (!std::strcmp(argv[i], "--preview")) o.preview = true;
        else if (!std::strcmp(argv[i], "--no-audio")) o.audio = false;
        else if (!std::strcmp(argv[i], "--caps")) o.caps = true;
        else if (!std::strcmp(argv[i], "--print-control")) o.print_control = true;
        else if (!std::strcmp(argv[i], "--mark") && more) {
            o.mark = std::atoi(argv[++i]);
            if (o.mark < 1) return false;
        } else if (!std::strcmp(argv[i], "--silent") && more) o.silent.push_back(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--dark-margins")) o.dark_margins = true;
        else if (!std::strcmp(argv[i], "--levels")) o.levels = true;
        else return false;
    }
    for (int n : o.silent)
        if (n < 1 || n > o.count) return false;
    return o.count >= 1 && o.count <= 64 && o.width >= 32 && o.width <= 7680 && o.height >= 32 &&
           o.height <= 4320 && o.fps >= 1 && o.fps <= 240 && o.mark + o.count - 1 < (1 << ndi_tools::mark_bits);
}

// One stream's picture and its SpeedHQ code, kept until the next frame. The encoder lives as
// long as the stream: a one-shot encode starts and ends its helper threads every frame, which
// costs more than the coding itself under Wine.
struct Stream {
    int width = 0, height = 0;
    std::vector<std::uint8_t> picture, code;
#ifdef VOR_NDI_HAVE_SPEEDHQ
    speedhq::FrameEncoder encoder;
#endif
};

// Frame n's bars, drawn once for every source of the stream.
void draw_picture(const Options& o, bool preview, long n, Stream& stream) {
    stream.width = preview ? (o.width / 2) & ~1 : o.width;
    stream.height = preview ? o.height / 2 : o.height;
    ndi_tools::draw_bars(stream.picture, stream.width, stream.height, n);
    if (o.dark_margins) ndi_tools::draw_dark_margins(stream.picture, stream.width, stream.height);
}

// The stream's picture in the chosen format, with `mark` stamped over it when it is above 0.
bool make_frame(const Options& o, bool preview, long n, int mark, Stream& stream, NDIlib_video_frame_v2_t& v) {
    std::vector<std::uint8_t>& picture = stream.picture;
    std::vector<std::uint8_t>& code = stream.code;
    const int w = stream.width, h = stream.height;
    if (mark > 0) ndi_tools::draw_mark(picture, w, h, mark);
    v = NDIlib_video_frame_v2_t{};
    v.xres = w;
    v.yres = h;
    v.frame_rate_N = o.fps * 1000;
    v.frame_rate_D = 1000;
    v.picture_aspect_ratio = static_cast<float>(w) / static_cast<float>(h);
    v.frame_format_type = NDIlib_frame_format_type_progressive;
    v.timecode = n;
    if (!o.shq) {
        v.FourCC = NDIlib_FourCC_video_type_UYVY;
        v.p_data = picture.data();
        v.line_stride_or_data_size_in_bytes = w * 2;
        return true;
    }
#ifdef VOR_NDI_HAVE_SPEEDHQ
    speedhq::EncodeOptions options;
    options.threads = 2;
    if (stream.encoder.encode(picture.data(), w * 2, w, h, options, code) != speedhq::Result::ok) return false;
    v.FourCC = preview ? NDIlib_FourCC_video_type_shq2 : NDIlib_FourCC_video_type_SHQ2;
    v.p_data = code.data();
    v.line_stride_or_data_size_in_bytes = static_cast<int>(code.size());
    return true;
#else
    (void)code;
    return false;
#endif
}

void print_control(NDIlib_send_instance_t s, const char* name) {
    NDIlib_metadata_frame_t m{};
    while (NDIlib_send_capture(s, &m, 0) == NDIlib_frame_type_metadata) {
        std::printf("%s metadata: %s\n", name, m.p_data);
        NDIlib_send_free_metadata(s, &m);
    }
    NDIlib_tally_t t{};
    if (NDIlib_send_get_tally(s, &t, 0)) std::printf("%s tally: program=%d preview=%d\n", name, t.on_program, t.on_preview);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o) || (o.preview && !o.shq)) {
        std::fprintf(stderr,
                     "usage: %s [--name NAME] [--count N] [--size WxH] [--fps N] [--frames N | --seconds S]\n"
                     "          [--format uyvy|shq] [--preview] [--no-audio] [--caps] [--print-control]\n"
                     "          [--mark FIRST] [--silent N]... [--dark-margins] [--levels]\n"
                     "(--preview needs --format shq; marks run from FIRST to at most %d; --silent N mutes\n"
                     "source N of the --count; --dark-margins keeps black the left eighth below the counter\n"
                     "and the bottom 15 %% of the picture, where a viewer draws its meter and caption;\n"
                     "--levels gives each source and each of its channels a tone level of its own)\n",
                     argv[0], (1 << ndi_tools::mark_bits) - 1);
        return 2;
    }
    o.width &= ~1;
    std::vector<NDIlib_send_instance_t> senders;
    std::vector<std::string> names;
    for (int i = 0; i < o.count; ++i) {
        const std::string name = o.count == 1 ? o.name : o.name + " " + std::to_string(i + 1);
        NDIlib_send_create_t c{name.c_str(), nullptr, false, false};
        NDIlib_send_instance_t s = NDIlib_send_create_v2(&c, nullptr);
        if (!s) {
            std::fprintf(stderr, "cannot create sender %s\n", name.c_str());
            return 1;
        }
        if (o.caps) {
            char caps[] = "<ndi_capabilities ntk_ptz=\"true\" web_control=\"http://127.0.0.1\"/>";
            NDIlib_metadata_frame_t m{0, NDIlib_send_timecode_synthesize, caps};
            NDIlib_send_add_connection_metadata(s, &m);
        }
        const NDIlib_source_t* src = NDIlib_send_get_source_name(s);
        if (o.levels) {
            const bool sounds = o.sounds(i + 1);
            std::printf("%s\t%s\t%.2f\t%.2f\n", src->p_ndi_name, src->p_url_address, sounds ? o.level_db(i, 0) : -INFINITY,
                        sounds ? o.level_db(i, 1) : -INFINITY);
        }
        else
            std::printf("%s\t%s\n", src->p_ndi_name, src->p_url_address);
        senders.push_back(s);
        names.push_back(src->p_ndi_name);
    }
    std::fflush(stdout);

    Stream full, preview;
    const int samples = ndi_tools::tone_rate / o.fps;
    // One block of tone per source (all alike without --levels), left and right interleaved.
    std::vector<std::vector<std::int32_t>> tone(senders.size(), std::vector<std::int32_t>(static_cast<std::size_t>(samples) * 2));
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(1.0 / o.fps);
    int status = 0;
    for (long n = 0; o.frames <= 0 || n < o.frames; ++n) {
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * n);
        if (o.seconds > 0 && due - start > std::chrono::duration<double>(o.seconds)) break;
        std::this_thread::sleep_until(due);
        draw_picture(o, false, n, full);
        if (o.preview) draw_picture(o, true, n, preview);
        // Without marks every source sends the same frame; with them each stamps its own.
        NDIlib_video_frame_v2_t v, pv;
        for (std::size_t i = 0; i < senders.size(); ++i) {
            const int mark = o.mark > 0 ? o.mark + static_cast<int>(i) : 0;
            if ((i == 0 || mark > 0) &&
                (!make_frame(o, false, n, mark, full, v) || (o.preview && !make_frame(o, true, n, mark, preview, pv)))) {
                std::fprintf(stderr, "cannot encode frame %ld\n", n);
                status = 1;
                break;
            }
            NDIlib_send_send_video_v2(senders[i], &v);
            if (o.preview) NDIlib_send_send_video_v2(senders[i], &pv);
        }
        if (status != 0) break;
        if (o.audio) {
            for (std::size_t i = 0; i < senders.size(); ++i) {
                if (!o.sounds(static_cast<int>(i) + 1)) continue;
                const double left = o.amplitude(static_cast<int>(i), 0), right = o.amplitude(static_cast<int>(i), 1);
                for (int k = 0; k < samples; ++k) {
                    const long long index = static_cast<long long>(n) * samples + k;
                    tone[i][static_cast<std::size_t>(k) * 2] = ndi_tools::tone_sample(index, left);
                    tone[i][static_cast<std::size_t>(k) * 2 + 1] = ndi_tools::tone_sample(index, right);
                }
                NDIlib_audio_frame_interleaved_32s_t a{ndi_tools::tone_rate, 2, samples, n, 0, tone[i].data()};
                NDIlib_util_send_send_audio_interleaved_32s(senders[i], &a);
            }
        }
        if (o.print_control)
            for (std::size_t i = 0; i < senders.size(); ++i) print_control(senders[i], names[i].c_str());
    }
    if (o.print_control)  // what arrived during the last frame
        for (std::size_t i = 0; i < senders.size(); ++i) print_control(senders[i], names[i].c_str());
    for (auto s : senders) NDIlib_send_destroy(s);
    return status;
}
