/*
 * Reads the command-line flags into run_options and the debug settings, or prints the version or
 * usage text and tells the caller to exit.
 */
#include "options.h"

#include "debug.h"
#include "version.h"

#include <unistd.h>

namespace {

void print_usage(std::FILE* err, const char* program)
{
    std::fprintf(err, "Usage: %s [-xX] [-F] [-pqf] [v] [t]\n", program);
    std::fputs("  -X Disable Video capture\n"
               "  -x Disable Audio capture\n"
               "  -F Full resolution video capture only\n"
               "  -p Increase debugging output level\n"
               "  -q Decrease debugging output level\n"
               "  -f fflush() after each debug message\n"
               "  -v Version info\n"
               "  -t Pan-Tilt disable\n",
               err);
}

} // namespace

option_outcome parse_options(int argc, char** argv, const version_settings& settings, run_options& opts,
                             std::FILE* out, std::FILE* err)
{
    // Setting optind to 0 rather than 1 makes GNU getopt reinitialise fully, so the function can
    // be called more than once.
    optind = 0;  // a fresh scan each call
    for (int c; (c = getopt(argc, argv, "XxpqfFvt")) != -1;) {
        switch (c) {
        case 'X': opts.video = false; break;
        case 'x': opts.audio = false; break;
        case 'F': opts.full_only = true; break;
        case 'p': ++debug_level; break;
        case 'q':
            // -q never takes the level below 0.
            if (debug_level > 0)
                --debug_level;
            break;
        case 'f': debug_flush = true; break;
        case 't': opts.pan_tilt = false; break;
        // The version text ends the parse at once: flags before -v have already been applied, and
        // flags after it are not read.
        case 'v': {
            const std::string text = version_text(version_token(program_version), settings.pan_range,
                                                  settings.pan_reverse, settings.tilt_reverse);
            std::fprintf(out, "v%s", text.c_str());
            std::fflush(out);
            return option_outcome::exit_ok;
        }
        default:
            // getopt returns '?' for an unknown flag, which lands here; with an empty argv the
            // program name falls back to a fixed text.
            print_usage(err, argc > 0 ? argv[0] : "camserver");
            return option_outcome::exit_usage;
        }
    }
    return option_outcome::run;
}
