#pragma once
// A serial line (termios): raw 8N1, no flow control, non-blocking reads.
#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>

namespace camhead {

class serial_line {
public:
    virtual ~serial_line() = default;  // closes
    // Raw 8 data bits, no parity, one stop bit, modem lines ignored, at `baud` (a rate termios
    // does not know falls back to 115200). False with errno set on failure.
    virtual bool configure(unsigned baud) = 0;
    // Bytes read (0 when none are waiting), or -1 with errno set.
    virtual ssize_t read(void* buffer, size_t size) = 0;
    // Bytes written, or -1 with errno set.
    virtual ssize_t write(const void* data, size_t size) = 0;
    // 1 when a read would find data, 0 on time-out, -1 on error.
    virtual int wait_readable(int timeout_ms) = 0;
    // Drops what arrived and was not read yet. Bytes written and not sent yet are kept: they are
    // requests the device must still get.
    virtual void discard_input() = 0;
    // Drops both: what arrived unread and what was written and not sent yet (a line taken over fresh).
    virtual void discard_all() = 0;
    // The descriptor to wait on in a select set.
    virtual int descriptor() const = 0;
};

// Opens the head's serial line known as `path` ("/dev/ttyS1") read/write, not as the controlling
// terminal. Null with errno set on failure.
std::unique_ptr<serial_line> open_serial(const std::string& path);

// The termios line at a device node of this machine (both backends reach their line through it).
std::unique_ptr<serial_line> open_tty(const std::string& device);

} // namespace camhead
