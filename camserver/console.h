#pragma once
// The maintenance console on standard input: reports the input formats, echoes a few switches and
// passes pan, tilt and servo maintenance commands to the PTZ controller's direct executor.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

class video_capture;
class audio_capture;

// The argument record of a direct command.
struct direct_args {
    int32_t first = 0;
    int32_t second = 0;
};

struct console_targets {
    std::shared_ptr<video_capture> video;  // empty when video is disabled
    std::shared_ptr<audio_capture> audio;  // empty when audio is disabled
    // The PTZ controller's direct executor (code, record or null); empty without a controller.
    std::function<void(int code, const direct_args* args)> direct;
    // Stops the head for good on "exit", ahead of its stop command: a move still queued must not
    // start it again while the program shuts down. Empty without a controller.
    std::function<void()> halt;
};

struct console_io {
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    std::function<void(unsigned seconds)> pause;  // empty: sleep on this thread
};

enum class console_end { exit_command, end_of_input };

// Reads and answers command lines until "exit" or the end of the input.
console_end console_loop(const console_io& io, const console_targets& targets);
