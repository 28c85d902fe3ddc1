// camhead's SPI, I2C and serial nodes over the models attached to the simulated board. A node
// without a model does not exist.
#include "camhead/i2c.h"
#include "camhead/serial.h"
#include "camhead/sim/board.h"
#include "camhead/spi.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace camhead {
namespace {

// A node holds a descriptor of its own while it is open, as the board's does (of /dev/null: the
// model does the work), so that what the program reports of it is a real one.
class sim_spi final : public spi_device {
public:
    // Opens a /dev/null descriptor of its own. If that open fails, m_fd stays negative, is
    // reported as it is, and is not closed.
    explicit sim_spi(std::shared_ptr<sim::spi_model> m)
        : m_model(std::move(m)), m_fd(::open("/dev/null", O_RDWR | O_CLOEXEC))
    {
        // The model hears of each open here and of each close in the destructor.
        m_model->opened();
    }
    ~sim_spi() override
    {
        m_model->closed();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int descriptor() const override { return m_fd; }
    // Each setting goes straight to the model, which keeps it under its own lock; every setter
    // reports success.
    bool set_mode(uint8_t mode) override
    {
        m_model->set_mode(mode);
        return true;
    }
    bool set_bits_per_word(uint8_t bits) override
    {
        m_model->set_bits_per_word(bits);
        return true;
    }
    bool set_max_speed(uint32_t hz) override
    {
        m_model->set_max_speed(hz);
        return true;
    }
    bool transfer(const spi_transfer* transfers, size_t count) override { return m_model->transfer(transfers, count); }

private:
    std::shared_ptr<sim::spi_model> m_model;
    int m_fd;
};

class sim_i2c final : public i2c_bus {
public:
    explicit sim_i2c(std::shared_ptr<sim::i2c_model> m) : m_model(std::move(m)) {}
    int transfer(i2c_message* messages, size_t count) override { return m_model->transfer(messages, count); }

private:
    std::shared_ptr<sim::i2c_model> m_model;
};

// A serial node is a pseudo-terminal: the program gets the terminal side through the same termios
// code as on the board, and a thread of the line serves the model at the other side for as long as
// the program keeps the line open.
class pty_line final : public serial_line {
public:
    // The serving thread starts only when the stop pipe was made; without it, no thread passes the
    // program's bytes to the model.
    pty_line(std::shared_ptr<sim::serial_model> model, int master, std::unique_ptr<serial_line> terminal)
        : m_model(std::move(model)), m_master(master), m_terminal(std::move(terminal))
    {
        if (pipe2(m_stop, O_CLOEXEC) == 0)
            m_thread = std::thread([this] { serve(); });
    }
    // Wakes the thread with one byte on the stop pipe and joins it. If that byte cannot be
    // written, the thread is detached instead of joined. The terminal side is closed before the
    // master.
    ~pty_line() override
    {
        if (m_thread.joinable()) {
            const char wake = 0;
            if (::write(m_stop[1], &wake, 1) == 1)
                m_thread.join();
            else
                m_thread.detach();
        }
        m_terminal.reset();
        for (int fd : {m_stop[0], m_stop[1], m_master})
            if (fd >= 0)
                ::close(fd);
    }

    bool configure(unsigned baud) override
    {
        // The model hears the baud rate before the terminal side is set to it.
        m_model->configured(baud);
        return m_terminal->configure(baud);
    }
    ssize_t read(void* buffer, size_t size) override { return m_terminal->read(buffer, size); }
    ssize_t write(const void* data, size_t size) override { return m_terminal->write(data, size); }
    int wait_readable(int timeout_ms) override { return m_terminal->wait_readable(timeout_ms); }
    void discard_input() override { m_terminal->discard_input(); }
    void discard_all() override { m_terminal->discard_all(); }
    int descriptor() const override { return m_terminal->descriptor(); }

private:
    // Polls the master and the stop pipe with no timeout. Any event on the stop pipe ends the
    // thread, and it is checked before reading. The bytes of each read reach the model in one
    // call, and its reply is written back in full unless a write fails.
    void serve()
    {
        pthread_setname_np(pthread_self(), "sim-serial");
        std::vector<uint8_t> reply;
        for (;;) {
            pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            // An interrupted poll is retried; any other poll error ends the thread.
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            uint8_t buffer[512];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                return;
            }
            reply.clear();
            m_model->received(buffer, static_cast<size_t>(n), reply);
            for (size_t sent = 0; sent < reply.size();) {
                const ssize_t w = ::write(m_master, reply.data() + sent, reply.size() - sent);
                if (w <= 0)
                    break;
                sent += static_cast<size_t>(w);
            }
        }
    }

    std::shared_ptr<sim::serial_model> m_model;
    int m_master;
    std::unique_ptr<serial_line> m_terminal;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

// Creates a pseudo-terminal pair and makes the master raw. It opens the terminal side through
// open_tty, as on the board. Bytes the model queued before the open are written first, so the
// program reads them. Every failure closes the master and returns null.
std::unique_ptr<serial_line> open_pty(std::shared_ptr<sim::serial_model> model)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[64];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        if (master >= 0)
            ::close(master);
        return nullptr;
    }
    // Raw from the start: no echo and no line-end translation of the bytes either way.
    termios t{};
    if (tcgetattr(master, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    auto terminal = open_tty(name);
    if (!terminal) {
        // errno is kept across close so the caller sees open_tty's error.
        const int e = errno;
        ::close(master);
        errno = e;
        return nullptr;
    }
    const std::vector<uint8_t> waiting = model->sent_before_open();
    if (!waiting.empty() && ::write(master, waiting.data(), waiting.size()) != ssize_t(waiting.size())) {
        ::close(master);
        return nullptr;
    }
    return std::make_unique<pty_line>(std::move(model), master, std::move(terminal));
}

// A board without a model for the path gives null with errno ENOENT.
template <class Device, class Model>
std::unique_ptr<Device> open_node(std::shared_ptr<Model> model)
{
    if (!model) {
        errno = ENOENT;
        return nullptr;
    }
    return std::make_unique<Device>(std::move(model));
}

} // namespace

namespace sim {

void spi_model::set_mode(uint8_t mode)
{
    std::lock_guard lock(m_settings_lock);
    m_settings.mode = mode;
}

void spi_model::set_bits_per_word(uint8_t bits)
{
    std::lock_guard lock(m_settings_lock);
    m_settings.bits_per_word = bits;
}

void spi_model::set_max_speed(uint32_t hz)
{
    std::lock_guard lock(m_settings_lock);
    m_settings.speed_hz = hz;
}

spi_settings spi_model::settings() const
{
    std::lock_guard lock(m_settings_lock);
    return m_settings;
}

} // namespace sim

// Looks up the model that the current board attached at this path.
std::unique_ptr<spi_device> open_spi(const std::string& path)
{
    return open_node<sim_spi>(sim::board::current()->spi(path));
}

std::unique_ptr<i2c_bus> open_i2c(const std::string& path)
{
    return open_node<sim_i2c>(sim::board::current()->i2c(path));
}

// Serial nodes need a pseudo-terminal, so they are built through open_pty instead of open_node.
std::unique_ptr<serial_line> open_serial(const std::string& path)
{
    auto model = sim::board::current()->serial(path);
    if (!model) {
        errno = ENOENT;
        return nullptr;
    }
    return open_pty(std::move(model));
}

} // namespace camhead
