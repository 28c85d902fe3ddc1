#pragma once
// Helpers of camserver's tests: a temporary folder, a stream whose text can be read back, and the
// debug stream's settings restored after each test.
#include "debug.h"

#include "camhead/sim/board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace test {

namespace fs = std::filesystem;

struct temp_dir {
    fs::path path;
    temp_dir()
    {
        char tmpl[] = "/tmp/camserver-test-XXXXXX";
        if (mkdtemp(tmpl))
            path = tmpl;
    }
    ~temp_dir() { fs::remove_all(path); }
};

// A stream to hand to the code under test; text() gives what was written so far.
struct captured {
    std::FILE* file = std::tmpfile();
    ~captured() { std::fclose(file); }
    // Read without moving the stream: a rewind while another thread writes would send that
    // thread's next line over what was written before.
    std::string text() const
    {
        std::fflush(file);
        return written();
    }
    // What has reached the file so far, read without moving the stream: safe while another thread
    // writes to it (with debug_flush set, each debug line reaches the file at once).
    std::string written() const
    {
        std::string s;
        char chunk[4096];
        off_t at = 0;
        for (ssize_t n; (n = pread(fileno(file), chunk, sizeof chunk, at)) > 0; at += n)
            s.append(chunk, size_t(n));
        return s;
    }
};

// Standard output captured for the holder's life (the code under test prints its messages there).
// A test that ends early, on a failed assertion, still ends the capture, so that the next test's
// capture does not abort the whole program; what was captured is printed when the test has failed.
class stdout_capture {
public:
    stdout_capture() { testing::internal::CaptureStdout(); }
    ~stdout_capture()
    {
        if (m_taken)
            return;
        const std::string out = testing::internal::GetCapturedStdout();
        if (testing::Test::HasFailure())
            std::fputs(out.c_str(), stdout);
    }
    stdout_capture(const stdout_capture&) = delete;
    stdout_capture& operator=(const stdout_capture&) = delete;
    // What was printed, ending the capture.
    std::string text()
    {
        m_taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool m_taken = false;
};

using bytes = std::vector<uint8_t>;

// Waits until `done` holds, at most a bound only a hang reaches (the emulated board on a busy
// machine is slow); its last answer.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(60000))
{
    using namespace std::chrono_literals;
    for (auto waited = 0ms; waited < limit; waited += 5ms) {
        if (done())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// Bytes written as hexadecimal numbers separated by blanks ("81 01 06 04 FF").
inline bytes hex(const std::string& text)
{
    std::istringstream in(text);
    bytes out;
    for (unsigned v; in >> std::hex >> v;)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

inline std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Debug output goes to `debug` at the given level for the test's duration.
class debug_capture {
public:
    explicit debug_capture(int level = 2) : m_level(debug_level), m_flush(debug_flush), m_stream(debug_stream)
    {
        debug_level = level;
        debug_flush = false;
        debug_stream = debug.file;
    }
    ~debug_capture()
    {
        debug_level = m_level;
        debug_flush = m_flush;
        debug_stream = m_stream;
    }
    captured debug;

private:
    int m_level;
    bool m_flush;
    std::FILE* m_stream;
};

// The default board with a small reserved region (the hardware marks all of it at start) and the
// camera's default signal whatever CAMHEAD_SIM_VIDEO says (that is for the simulators the tests start).
inline camhead::sim::board_config small_board()
{
    auto c = camhead::sim::default_config();
    c.reserved.size = 0x200000;
    c.video_signal = "1080p59.94";
    return c;
}

// A simulated board whose files live in a temporary folder.
inline std::shared_ptr<camhead::sim::board> make_board(const temp_dir& dir,
                                                       camhead::sim::board_config c = small_board())
{
    c.root = dir.path.string();
    return camhead::sim::board::configure(std::move(c));
}

// argv for a parse: the strings stay alive and writable for getopt.
struct arguments {
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    explicit arguments(std::vector<std::string> args) : strings(std::move(args))
    {
        strings.insert(strings.begin(), "camserver");
        for (auto& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings.size()); }
    char** argv() { return pointers.data(); }
};

} // namespace test
