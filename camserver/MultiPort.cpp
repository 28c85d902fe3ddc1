/*
 * Drives a serial device in short ASCII frames. open configures the line at a rate chosen from a
 * fixed list. Outgoing bytes gather in a 256-byte pending buffer through append and leave in one
 * write on flush_output. send_frame and send_code first discard unread input, then queue one frame
 * and flush it. Input is read either until a count is met or a wait times out (read_bytes), or
 * from a single wait (read_burst). ping opens /dev/ttyS1 at 9600, sends "#kevro*" and accepts only
 * "$kevro*" as the first seven bytes of the answer.
 */
#include "MultiPort.h"

#include "Stepper.h"
#include "debug.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// The rates a caller may ask for; any other rate is 115200.
unsigned known_rate(int baud, std::initializer_list<int> known)
{
    // A linear match against the caller's list. For example, 230400 is kept by set_baud's list but
    // becomes 115200 through open's list, and 4800 becomes 115200 in both.
    for (int k : known)
        if (k == baud)
            return static_cast<unsigned>(baud);
    return 115200;
}

} // namespace

void MultiPort::set_baud(int baud)
{
    m_baud = known_rate(baud, {9600, 19200, 38400, 57600, 230400, 500000});
}

bool MultiPort::open(int baud, const char* path)
{
    // Closing first means a failed open leaves the port closed, not still on the old line.
    close();
    if (!path)
        return false;
    auto line = camhead::open_serial(path);
    if (!line) {
        std::perror("open:");
        return false;
    }
    // m_baud takes the new rate even when the configure below fails.
    m_baud = known_rate(baud, {9600, 19200, 38400, 57600, 500000, 1000000});
    debug_print(4, "serial speed %d\n", static_cast<int>(m_baud));
    if (!line->configure(m_baud)) {
        std::perror("tcsetattr:");
        return false;
    }
    // The line is kept only once it is configured, so is_open stays false after any failure above.
    m_line = std::move(line);
    return true;
}

void MultiPort::close()
{
    m_line.reset();
}

void MultiPort::append(const uint8_t* bytes, size_t count)
{
    // Input beyond the free room is dropped. With 250 bytes pending, an append of 10 copies 6
    // bytes.
    const size_t room = sizeof m_pending - static_cast<size_t>(m_pending_length);
    count = count < room ? count : room;
    std::memcpy(m_pending + m_pending_length, bytes, count);
    m_pending_length += static_cast<int>(count);
}

void MultiPort::flush_output()
{
    if (m_line && m_pending_length > 0)
        m_line->write(m_pending, static_cast<size_t>(m_pending_length));
    // The length is cleared even without a line, so bytes queued while closed are discarded, not
    // held.
    m_pending_length = 0;
}

void MultiPort::flush_input()
{
    if (!m_line)
        return;
    uint8_t drop[64];
    // Keeps reading 64-byte chunks until a read returns zero or an error.
    while (m_line->read(drop, sizeof drop) > 0) {
    }
}

bool MultiPort::send_frame(const char* frame)
{
    // Stale input is discarded first, so the reads that follow see only the answer to this frame.
    flush_input();
    // Exactly seven bytes are copied from `frame`, whatever its length. The result is true
    // whatever the write did.
    append(reinterpret_cast<const uint8_t*>(frame), 7);
    flush_output();
    return true;
}

bool MultiPort::send_code(char c1, char c2)
{
    // Six bytes, "#7", the two key characters, then "0*", sent without a terminating zero.
    const char frame[] = {'#', '7', c1, c2, '0', '*'};
    flush_input();
    append(reinterpret_cast<const uint8_t*>(frame), sizeof frame);
    flush_output();
    return true;
}

int MultiPort::read_bytes(uint8_t* buffer, int count)
{
    int got = 0;
    while (m_line && got < count) {
        // Each wait is up to m_timeout_ms (100 ms by default) and restarts after every chunk, so a
        // slow trickle can take longer than one time-out in total.
        if (m_line->wait_readable(m_timeout_ms) <= 0) {
            debug_print(4, "serial read fd read return 0\n");
            break;
        }
        const ssize_t n = m_line->read(buffer + got, static_cast<size_t>(count - got));
        if (n <= 0)
            break;
        got += static_cast<int>(n);
        debug_print(4, "nLen = %d rvLen = %d\n", count, got);
    }
    // Can be less than `count` when a wait times out or a read fails.
    return got;
}

int MultiPort::read_burst(uint8_t* buffer, int count)
{
    if (!m_line || m_line->wait_readable(m_timeout_ms) <= 0) {
        debug_print(4, "serial read fd read return 0\n");
        return 0;
    }
    const ssize_t n = m_line->read(buffer, static_cast<size_t>(count));
    if (n <= 0)
        return 0;
    debug_print(4, "Raw  MultiPort : ");
    for (ssize_t i = 0; i < n; ++i)
        debug_print(4, "0x%02x ", buffer[i]);
    debug_print(4, "\n");
    return static_cast<int>(n);
}

bool MultiPort::ping()
{
    if (!open(9600, "/dev/ttyS1")) {
        std::puts("Failed to init ttyS1");
        end_process(1);
    }
    std::printf("Send Multi-Port Ping..Wait");
    std::fflush(stdout);
    send_frame("#kevro*");
    uint8_t answer[32] = {};
    ssize_t n = 0;
    // n stays 0 when the wait fails, and the first read may return fewer than seven bytes.
    if (m_line->wait_readable(1000) <= 0 || (n = m_line->read(answer, sizeof answer)) <= 0) {
        std::puts("...Failed.");
        return false;
    }
    // The answer may come in pieces: take what arrives within the second for the seven bytes.
    for (int waits = 0; n < 7 && waits < 10 && m_line->wait_readable(100) > 0; ++waits) {
        const ssize_t more = m_line->read(answer + n, sizeof answer - static_cast<size_t>(n));
        if (more > 0)
            n += more;
    }
    std::printf("sRaw  MultiPort : ");
    for (ssize_t i = 0; i < n; ++i)
        std::printf("0x%02x ", answer[i]);
    std::printf("\n");
    // Any answer shorter than seven bytes or differing in those bytes counts as a failed ping.
    if (n < 7 || std::memcmp(answer, "$kevro*", 7) != 0) {
        std::puts("...Failed.");
        return false;
    }
    std::puts("...Ok.");
    std::printf("MultiPort Mode Enable (LANC Disable).\n");
    return true;
}
