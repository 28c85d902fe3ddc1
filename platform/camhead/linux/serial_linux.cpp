// A serial line through termios.
#include "camhead/serial.h"

#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>

namespace camhead {
namespace {

// Maps a baud rate to its termios constant. Any rate not listed here falls to B115200, so an
// unsupported rate, such as 4800, runs the line at 115200.
speed_t speed_of(unsigned baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    case 500000: return B500000;
    case 1000000: return B1000000;
    default: return B115200;
    }
}

class tty_line final : public serial_line {
public:
    explicit tty_line(unique_fd fd) : m_fd(std::move(fd)) {}

    // cfmakeraw turns off echo, line editing and character translation, so bytes pass through as
    // they are. Fails only when the attributes cannot be read or applied.
    bool configure(unsigned baud) override
    {
        termios t{};
        if (tcgetattr(m_fd.get(), &t) != 0)
            return false;
        cfmakeraw(&t);
        // CLOCAL ignores the modem control lines and CREAD enables the receiver; the line runs
        // with one stop bit, no parity and no hardware flow control.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
        // The node is opened non-blocking, so reads still return at once; waiting is left to
        // wait_readable.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, speed_of(baud));
        cfsetospeed(&t, speed_of(baud));
        return tcsetattr(m_fd.get(), TCSANOW, &t) == 0;
    }

    // On the non-blocking node an empty input reads as 0 rather than an error; other errors still
    // return -1.
    ssize_t read(void* buffer, size_t size) override
    {
        const ssize_t n = ::read(m_fd.get(), buffer, size);
        return (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? 0 : n;
    }
    ssize_t write(const void* data, size_t size) override { return ::write(m_fd.get(), data, size); }

    int wait_readable(int timeout_ms) override
    {
        pollfd p{m_fd.get(), POLLIN, 0};
        const int r = poll(&p, 1, timeout_ms);
        // 1 when input is ready, 0 on time-out, -1 when poll fails.
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }

    void discard_input() override { tcflush(m_fd.get(), TCIFLUSH); }
    void discard_all() override { tcflush(m_fd.get(), TCIOFLUSH); }
    int descriptor() const override { return m_fd.get(); }

private:
    unique_fd m_fd;
};

} // namespace

std::unique_ptr<serial_line> open_tty(const std::string& path)
{
    // O_NOCTTY keeps the line from becoming the controlling terminal, and O_NONBLOCK keeps open
    // and read from blocking.
    unique_fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return nullptr;
    return std::make_unique<tty_line>(std::move(fd));
}

} // namespace camhead
