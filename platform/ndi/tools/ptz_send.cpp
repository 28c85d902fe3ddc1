// Steers a PTZ source the way an NDI receiver does: connects to it, then sends PTZ messages and
// tally in the order given. Usage:
//   ndi-ptz --name TEXT [--timeout S] [--extra-ips a,b] STEP...
// Steps:
//   pan-tilt-speed P T   pan-tilt P T   zoom Z   zoom-speed S   store N   recall N S
//   focus-auto   focus F   exposure-auto   exposure E   white-balance-auto
//   tally program|preview|off   wait MS
// The first source whose name contains TEXT is used. Prints one line per step; exits 0 when the
// source announced PTZ control and every message went out.
#include "find_source.h"

#include <ndi/ndi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct step {
    const char* word;
    int numbers;  // how many numbers follow the word
};

const step steps[] = {
    {"pan-tilt-speed", 2}, {"pan-tilt", 2}, {"zoom", 1},          {"zoom-speed", 1},     {"store", 1},
    {"recall", 2},         {"focus-auto", 0}, {"focus", 1},       {"exposure-auto", 0},  {"exposure", 1},
    {"white-balance-auto", 0}, {"tally", 1}, {"wait", 1},
};

// Sends one step; false when it did not go out.
bool run_step(NDIlib_recv_instance_t r, const std::string& word, char** arg) {
    const auto f = [&](int i) { return static_cast<float>(std::atof(arg[i])); };
    if (word == "pan-tilt-speed") return NDIlib_recv_ptz_pan_tilt_speed(r, f(0), f(1));
    if (word == "pan-tilt") return NDIlib_recv_ptz_pan_tilt(r, f(0), f(1));
    if (word == "zoom") return NDIlib_recv_ptz_zoom(r, f(0));
    if (word == "zoom-speed") return NDIlib_recv_ptz_zoom_speed(r, f(0));
    if (word == "store") return NDIlib_recv_ptz_store_preset(r, std::atoi(arg[0]));
    if (word == "recall") return NDIlib_recv_ptz_recall_preset(r, std::atoi(arg[0]), f(1));
    if (word == "focus-auto") return NDIlib_recv_ptz_auto_focus(r);
    if (word == "focus") return NDIlib_recv_ptz_focus(r, f(0));
    if (word == "exposure-auto") return NDIlib_recv_ptz_exposure_auto(r);
    if (word == "exposure") return NDIlib_recv_ptz_exposure_manual(r, f(0));
    if (word == "white-balance-auto") return NDIlib_recv_ptz_white_balance_auto(r);
    if (word == "tally") {
        const std::string which = arg[0];
        const NDIlib_tally_t t{which == "program", which == "preview"};
        return NDIlib_recv_set_tally(r, &t);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg[0])));  // "wait"
    return true;
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s --name TEXT [--timeout S] [--extra-ips a,b] STEP...\n", program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name;
    double timeout = 10;
    const char* extra = nullptr;
    int i = 1;
    for (; i < argc && !std::strncmp(argv[i], "--", 2); i += 2) {
        if (i + 1 >= argc) return usage(argv[0]);
        if (!std::strcmp(argv[i], "--name")) name = argv[i + 1];
        else if (!std::strcmp(argv[i], "--timeout")) timeout = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--extra-ips")) extra = argv[i + 1];
        else return usage(argv[0]);
    }
    // Check every step before connecting.
    for (int j = i; j < argc;) {
        const step* s = nullptr;
        for (const step& k : steps)
            if (!std::strcmp(argv[j], k.word)) s = &k;
        if (!s || j + s->numbers >= argc) return usage(argv[0]);
        j += 1 + s->numbers;
    }
    if (name.empty() || i == argc) return usage(argv[0]);

    const auto end = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(timeout));
    const ndi_tools::found_source source = ndi_tools::find_source(name, extra, end);
    if (source.url.empty()) {
        std::printf("source=none\n");
        return 1;
    }
    NDIlib_recv_create_v3_t rc{};
    rc.source_to_connect_to = {source.name.c_str(), source.url.c_str()};
    rc.color_format = NDIlib_recv_color_format_fastest;
    rc.bandwidth = NDIlib_recv_bandwidth_lowest;
    NDIlib_recv_instance_t r = NDIlib_recv_create_v3(&rc);
    // The source's connection metadata says whether it takes PTZ control.
    while (r && !NDIlib_recv_ptz_is_supported(r) && clock_type::now() < end) {
        NDIlib_video_frame_v2_t v{};
        NDIlib_audio_frame_v2_t a{};
        NDIlib_metadata_frame_t m{};
        switch (NDIlib_recv_capture_v2(r, &v, &a, &m, 100)) {
        case NDIlib_frame_type_video: NDIlib_recv_free_video_v2(r, &v); break;
        case NDIlib_frame_type_audio: NDIlib_recv_free_audio_v2(r, &a); break;
        case NDIlib_frame_type_metadata: NDIlib_recv_free_metadata(r, &m); break;
        default: break;
        }
    }
    const bool ptz = r && NDIlib_recv_ptz_is_supported(r);
    std::printf("source=%s url=%s ptz=%d\n", source.name.c_str(), source.url.c_str(), ptz ? 1 : 0);
    bool all = ptz;
    for (int j = i; ptz && j < argc;) {
        const std::string word = argv[j];
        int numbers = 0;
        for (const step& k : steps)
            if (word == k.word) numbers = k.numbers;
        const bool sent = run_step(r, word, argv + j + 1);
        std::printf("%s", word.c_str());
        for (int n = 1; n <= numbers; ++n) std::printf(" %s", argv[j + n]);
        std::printf(": %s\n", sent ? "sent" : "not sent");
        std::fflush(stdout);
        all = all && sent;
        j += 1 + numbers;
    }
    if (r) NDIlib_recv_destroy(r);
    return all ? 0 : 1;
}
