/*
 * Reads command lines, splits each into a command word and up to four arguments, then answers or
 * forwards it. Format queries read from the video or audio capture, switch queries are echoed, and
 * "sv" and "ptz" become numbered direct commands passed with an optional argument record to the
 * controller's executor. One console object serves every line; its argument pointers point into
 * the caller's line buffer and are only valid while that line is handled.
 */
#include "console.h"

#include "audio_capture.h"
#include "video_capture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

constexpr int line_size = 200;    // a longer line is read in pieces, each a line of its own
constexpr int answer_size = 100;
constexpr int max_args = 4;

// Sleeps again for the time left when a signal interrupts, so the whole pause is kept.
void sleep_seconds(unsigned seconds)
{
    timespec left{static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Text that is not a number gives 0 and trailing characters are ignored, so "12ab" gives 12;
// values beyond int32_t are narrowed by the cast.
int32_t number(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

class console {
public:
    console(const console_io& io, const console_targets& targets) : m_io(io), m_targets(targets) {}

    // False after "exit".
    bool handle(char* line)
    {
        char* save = nullptr;
        // Splits on spaces and newlines only; a tab stays part of a word.
        const char* word = strtok_r(line, " \n", &save);
        if (!word)
            return true;
        m_argc = 0;
        // Arguments beyond the fourth are ignored; slots past m_argc may still hold pointers from
        // an earlier line, but arg_is never reads them.
        while (m_argc < max_args && (m_argv[m_argc] = strtok_r(nullptr, " \n", &save)))
            ++m_argc;
        // Cleared so that a command which answers nothing leaves no stale text from the previous
        // line.
        m_answer[0] = '\0';

        const std::string_view command = word;
        if (command == "exit") {
            if (m_targets.halt)
                m_targets.halt();
            // Code 153 is the same stop that "ptz stop" and a bare "ptz" send.
            direct(153);
            return false;
        }
        if (command == "video_in")
            video_in();
        else if (command == "video_out")
            answer("video_out\n");
        else if (command == "audio_in")
            audio_in();
        else if (command == "audio_out")
            audio_out();
        else if (command == "tally")
            switch_echo("tally", false);
        else if (command == "sv")
            servo();
        else if (command == "ptz")
            ptz();
        else
            answer("unknow_command\n");
        return true;
    }

private:
    // One answer, written with an added line end.
    void answer(const char* text)
    {
        // Cut to 99 characters; since most texts already end in "\n", the added line end leaves an
        // empty line after them.
        std::snprintf(m_answer, sizeof m_answer, "%s", text);
        std::fprintf(m_io.out, "%s\n", m_answer);
    }

    // Checked against m_argc, so a missing argument simply compares false.
    bool arg_is(int i, std::string_view text) const { return i < m_argc && text == m_argv[i]; }

    void direct(int code) { run(code, nullptr); }
    // The second field defaults to 0 for one-number commands such as "ptz pan N".
    void direct(int code, int32_t a, int32_t b = 0)
    {
        const direct_args args{a, b};
        run(code, &args);
    }
    void run(int code, const direct_args* args)
    {
        if (m_targets.direct)
            m_targets.direct(code, args);
    }
    void pause(unsigned seconds)
    {
        if (m_io.pause)
            m_io.pause(seconds);
        else
            sleep_seconds(seconds);
    }

    // Answers that need no component: the name and "on" or "off" as asked.
    void switch_echo(const char* name, bool on_without_argument)
    {
        char text[answer_size];
        if (m_argc == 0)
            std::snprintf(text, sizeof text, "%s %s\n", name, on_without_argument ? "on" : "off");
        else if (arg_is(0, "on"))
            std::snprintf(text, sizeof text, "%s on\n", name);
        else if (arg_is(0, "off"))
            std::snprintf(text, sizeof text, "%s off\n", name);
        else
            std::snprintf(text, sizeof text, "%s", name);
        answer(text);
    }

    void video_in()
    {
        // Without video capture there is no signal to describe.
        if (!m_targets.video) {
            answer("video_in\n");
            return;
        }
        video_capture::signal_t s;
        m_targets.video->get_signal(s);
        // Interlaced signals report frame lines and a doubled rate: xRes 1920, yRes 540 and
        // 30000/1001 interlaced print "video_in 1920x1080i59.94".
        const int lines = s.interlaced ? 2 * s.yRes : s.yRes;
        const int numerator = s.interlaced ? 2 * s.rate_numerator : s.rate_numerator;
        // A zero denominator prints 0.00 instead of dividing by zero.
        const float rate = s.rate_denominator ? float(numerator) / float(s.rate_denominator) : 0.0f;
        char text[answer_size];
        std::snprintf(text, sizeof text, "video_in %dx%d%s%2.2f\n", s.xRes, lines, s.interlaced ? "i" : "p",
                      double(rate));
        answer(text);
    }

    void audio_in()
    {
        // Without audio capture there is no format to describe.
        if (!m_targets.audio) {
            answer("audio_in\n");
            return;
        }
        audio_capture::format_t f;
        m_targets.audio->get_format(f);
        char text[answer_size];
        // Any channel count other than 2 is reported as Mono.
        std::snprintf(text, sizeof text, "audio_in %dHz %s\n", f.sample_rate, f.channels == 2 ? "Stereo" : "Mono");
        answer(text);
    }

    void audio_out()
    {
        // Without audio capture no rate is recognised.
        audio_capture::format_t f;
        if (m_targets.audio)
            m_targets.audio->get_format(f);
        switch_echo("audio_out", f.recognised);
    }

    void servo()
    {
        // m_argc counts the subcommand too, so 3 means "get" or "cmd" followed by two numbers.
        const bool two_numbers = m_argc >= 3;
        if (arg_is(0, "get")) {
            if (two_numbers)
                direct(155, number(m_argv[1]), number(m_argv[2]));
            else
                direct(155, 0, 0);
        } else if (arg_is(0, "cmd") && two_numbers) {
            direct(156, number(m_argv[1]), number(m_argv[2]));
            // After a servo command it waits a second and then reads back with code 155 and (0,
            // 0).
            pause(1);
            direct(155, 0, 0);
        }
    }

    // "abs" and "rel" with "pan N" or "tilt N": (1, N) for pan, (0, N) for tilt.
    void axis_move(int code)
    {
        // Needs "abs" or "rel", an axis and a number: "ptz abs pan 45" sends code 26 with (1, 45).
        if (m_argc < 3)
            return;
        if (arg_is(1, "pan"))
            direct(code, 1, number(m_argv[2]));
        else if (arg_is(1, "tilt"))
            direct(code, 0, number(m_argv[2]));
    }

    void ptz()
    {
        struct simple {
            const char* word;
            int first, second;  // second -1: none
        };
        // Each word sends its first code and, for the diagonals, a second one: "leftup" sends 1
        // and then 3.
        static const simple simple_moves[] = {
            {"stop", 153, -1}, {"home", 0, -1},     {"left", 1, -1},     {"right", 2, -1},
            {"up", 3, -1},     {"down", 4, -1},     {"leftup", 1, 3},    {"rightup", 2, 3},
            {"leftdown", 1, 4}, {"rightdown", 2, 4}, {"swon", 18, -1},   {"swoff", 19, -1},
            {"0", 20, -1},     {"90", 21, -1},      {"150", 22, -1},     {"350", 23, -1},
            {"ramp", 24, -1},  {"pos", 25, -1},
        };
        // A bare "ptz" acts as stop.
        if (m_argc == 0) {
            direct(153);
            return;
        }
        for (const simple& s : simple_moves) {
            if (arg_is(0, s.word)) {
                direct(s.first);
                if (s.second >= 0)
                    direct(s.second);
                return;
            }
        }
        if (arg_is(0, "tilt") || arg_is(0, "pan")) {
            if (m_argc >= 2)
                direct(arg_is(0, "tilt") ? 16 : 17, number(m_argv[1]));
        } else if (arg_is(0, "sw")) {
            // Sends code 19 twice with a two-second pause in between.
            direct(19);
            pause(2);
            direct(19);
        } else if (arg_is(0, "abs")) {
            // Prints the argument count on a line of its own before the move.
            std::fprintf(m_io.out, "index %d\n", m_argc);
            axis_move(26);
        } else if (arg_is(0, "rel")) {
            axis_move(27);
        }
    }

    // Held by reference; console_loop's parameters outlive the console object.
    const console_io& m_io;
    const console_targets& m_targets;
    char m_answer[answer_size] = {};
    char* m_argv[max_args] = {};
    int m_argc = 0;
};

} // namespace

console_end console_loop(const console_io& io, const console_targets& targets)
{
    console c(io, targets);
    char line[line_size];
    for (;;) {
        std::memset(line, 0, sizeof line);
        // fgets stops at a newline or after 199 characters and always ends the string, so handle
        // gets a terminated line.
        if (!std::fgets(line, sizeof line, io.in))
            return console_end::end_of_input;
        const bool go_on = c.handle(line);
        // Flushed after every line so that a reader on a pipe sees the answer before sending its
        // next command.
        std::fflush(io.out);
        if (!go_on)
            return console_end::exit_command;
    }
}
