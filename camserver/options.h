#pragma once
// The command line.
#include <cstdint>
#include <cstdio>

struct run_options {
    bool video = true;       // "-X" clears
    bool audio = true;       // "-x" clears
    bool full_only = false;  // "-F" sets
    bool pan_tilt = true;    // "-t" clears
};

// What the settings read before the options say; "-v" reports them.
struct version_settings {
    uint32_t pan_range = 150;
    bool pan_reverse = false;
    bool tilt_reverse = false;
};

enum class option_outcome { run, exit_ok, exit_usage };

// Applies the options one by one ("-p", "-q" and "-f" change the debug stream's settings at once).
// "-v" writes the version text to `out` and ends the parse; an unknown option writes the usage text
// to `err`.
option_outcome parse_options(int argc, char** argv, const version_settings& settings, run_options& opts,
                             std::FILE* out, std::FILE* err);
