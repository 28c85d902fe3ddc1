#include "camserver.h"

#include "audio_capture.h"
#include "audio_compress.h"
#include "config_file.h"
#include "console.h"
#include "debug.h"
#include "hardware.h"
#include "hdmi.h"
#include "network_send.h"
#include "options.h"
#include "ptz.h"
#include "track.h"
#include "version.h"
#include "video_capture.h"
#include "video_compress.h"
#include "video_pattern.h"

#include "camhead/paths.h"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const char* const config_path = "/root/server/config.cfg";

// The settings that the version text and the components read at start.
version_settings read_settings(const config_file& config)
{
    version_settings s;
    if (!config.loaded)
        return s;
    config.get_uint("PtzLimitDegree", s.pan_range);
    std::string pan_reverse, tilt_reverse;
    config.get_string("PAN_REVERSE", pan_reverse);
    config.get_string("TILT_REVERSE", tilt_reverse);
    s.pan_reverse = pan_reverse == "true";
    s.tilt_reverse = tilt_reverse == "true";
    return s;
}

// What the signal tracker asks of the audio capture: its format read again, and its rate when
// recognised (0 otherwise); nothing without audio.
track::audio_rate_function audio_rate_of(const std::shared_ptr<audio_capture>& audio)
{
    if (!audio)
        return {};
    return [audio] {
        audio_capture::format_t format;
        audio->get_format(format);
        return format.recognised ? static_cast<int>(format.sample_rate) : 0;
    };
}

// CAMSERVER_VIDEO_PATTERN=1 at start puts the moving test pattern in place of the camera, so that
// the compression and sending path can be checked without a signal.
bool pattern_requested()
{
    const char* value = std::getenv("CAMSERVER_VIDEO_PATTERN");
    return value && std::string(value) == "1";
}

int thread_count()
{
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return 1;
    int n = 0;
    while (const dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

// Threads beyond the count at start once the components have stopped. A joined thread leaves
// /proc/self/task a moment after its join returns (later still on a loaded machine), so stragglers
// get two seconds before they count as left running.
int threads_left(int at_start)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int n;
    while ((n = thread_count() - at_start) > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return n;
}

// After the end of standard input the components keep serving until a signal ends the process.
[[noreturn]] void serve_until_signal()
{
    for (;;)
        pause();
}

int start_and_serve(int argc, char** argv, const program_io& io)
{
    // Threads that were there before ours (a user-mode emulator runs its own) are not ours to end.
    const int threads_at_start = thread_count();
    auto config = std::make_shared<config_file>(camhead::machine_path(config_path));
    const version_settings settings = read_settings(*config);

    run_options opts;
    switch (parse_options(argc, argv, settings, opts, io.out, io.err)) {
    case option_outcome::exit_ok: return 0;
    case option_outcome::exit_usage: return 1;
    case option_outcome::run: break;
    }

    // The source accepts PTZ control whatever "-t" says.
    char capabilities[capabilities_size] = "";
    build_capabilities(true, capabilities);

    auto hw = std::make_shared<hardware>();
    if (!hw->is_ready()) {
        std::fputs("Could not initialize hardware\n", io.err);
        return 0;
    }
    const platform_info_t platform = hw->platform_info();
    debug_print(3, "Platform: %s\n", platform.board_name.c_str());
    debug_print(3, "Version : %i.%i.%i\n", platform.id_bytes[1], platform.id_bytes[2], platform.id_bytes[3]);
    debug_print(3, "Date    : %08x\n", platform.date);
    hw->set_translate(true);

    // Components, each created with the shared ones it uses, in this order: the NDI sender "PTZ";
    // with video the compressor and the capture (started at once); with audio the send path and the
    // capture; with video the signal tracker; then the compressor and the audio send path accept
    // data and the capture runs; the HDMI monitor; then the PTZ controller.
    auto sender = std::make_shared<network_send>(nullptr, capabilities, "PTZ");
    std::shared_ptr<video_compress> compressor;
    std::shared_ptr<video_capture> capture;
    if (opts.video) {
        compressor = std::make_shared<video_compress>(hw, sender);
        if (pattern_requested())
            capture = std::make_shared<video_pattern>(hw, compressor, &opts.full_only);
        else
            capture = std::make_shared<video_capture>(hw, compressor, &opts.full_only);
        capture->start();
    }
    std::shared_ptr<audio_compress> audio_send;
    std::shared_ptr<audio_capture> audio;
    if (opts.audio) {
        audio_send = std::make_shared<audio_compress>(hw, sender);
        audio = std::make_shared<audio_capture>(hw, audio_send);
    }
    std::shared_ptr<track> tracker;
    if (opts.video) {
        tracker = std::make_shared<track>(hw, capture, audio_rate_of(audio));
        compressor->enable();
        compressor.reset();  // the capture keeps it
        capture->enable();
    }
    if (audio_send) {
        audio_send->enable();
        audio_send.reset();  // the audio capture keeps it
    }
    auto hdmi_monitor = std::make_shared<hdmi>(hw);
    ptz::setup controller_setup;
    controller_setup.sender = sender;
    auto controller =
        std::make_shared<ptz>(hw, tracker, opts.pan_tilt, program_version, std::move(controller_setup));
    console_targets targets;
    targets.video = capture;
    targets.audio = audio;
    targets.direct = [controller](int code, const direct_args* args) { controller->direct_command(code, args); };
    targets.halt = [controller] { controller->halt(); };

    console_io console{io.in, io.out, {}};
    const console_end end = console_loop(console, targets);
    if (end == console_end::end_of_input)
        serve_until_signal();

    // Released in this order; each component stops and joins its threads as its last holder lets
    // go: the console's references, video capture, audio capture, PTZ controller, HDMI monitor,
    // tracker, sender, hardware, configuration.
    targets = {};
    capture.reset();
    audio.reset();
    controller.reset();
    hdmi_monitor.reset();
    tracker.reset();
    sender.reset();
    hw.reset();
    config.reset();

    if (const int n = threads_left(threads_at_start); n > 0)
        debug_print(1, "camserver: %d threads still running at exit\n", n);
    return 0;
}

} // namespace

int run_camserver(int argc, char** argv, const program_io& io)
{
    try {
        return start_and_serve(argc, argv, io);
    } catch (const std::exception& e) {
        // A start-up error: its text, and the components made so far are released on the way out.
        const std::string text = e.what();
        std::fprintf(io.err, "%s%s", text.c_str(), text.empty() || text.back() != '\n' ? "\n" : "");
        return 1;
    }
}
