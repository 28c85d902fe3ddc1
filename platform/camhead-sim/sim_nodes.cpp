// camhead's SPI, I2C and serial nodes over the models attached to the simulated board. A node
// without a model does not exist.
#include "camhead/i2c.h"
#include "camhead/serial.h"
#include "camhead/sim/board.h"
#include "camhead/spi.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace camhead {
namespace {

class sim_spi final : public spi_device {
public:
    explicit sim_spi(std::shared_ptr<sim::spi_model> m) : m_model(std::move(m)) { m_model->opened(); }
    ~sim_spi() override { m_model->closed(); }
    bool set_mode(uint8_t) override { return true; }
    bool set_bits_per_word(uint8_t) override { return true; }
    bool set_max_speed(uint32_t) override { return true; }
    bool transfer(const spi_transfer* transfers, size_t count) override { return m_model->transfer(transfers, count); }

private:
    std::shared_ptr<sim::spi_model> m_model;
};

class sim_i2c final : public i2c_bus {
public:
    explicit sim_i2c(std::shared_ptr<sim::i2c_model> m) : m_model(std::move(m)) {}
    int transfer(i2c_message* messages, size_t count) override { return m_model->transfer(messages, count); }

private:
    std::shared_ptr<sim::i2c_model> m_model;
};

class sim_serial final : public serial_line {
public:
    explicit sim_serial(std::shared_ptr<sim::serial_model> m) : m_model(std::move(m)) {}

    bool configure(unsigned baud) override
    {
        m_model->configured(baud);
        return true;
    }
    ssize_t read(void* buffer, size_t size) override
    {
        std::lock_guard lock(m_lock);
        const size_t n = std::min(size, m_waiting.size());
        std::memcpy(buffer, m_waiting.data(), n);
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const void* data, size_t size) override
    {
        std::vector<uint8_t> reply;
        m_model->received(static_cast<const uint8_t*>(data), size, reply);
        if (!reply.empty()) {
            std::lock_guard lock(m_lock);
            m_waiting.insert(m_waiting.end(), reply.begin(), reply.end());
        }
        m_arrived.notify_all();
        return static_cast<ssize_t>(size);
    }
    int wait_readable(int timeout_ms) override
    {
        std::unique_lock lock(m_lock);
        const auto ready = [this] { return !m_waiting.empty(); };
        if (timeout_ms < 0) {
            m_arrived.wait(lock, ready);
            return 1;
        }
        return m_arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready) ? 1 : 0;
    }
    void flush() override
    {
        std::lock_guard lock(m_lock);
        m_waiting.clear();
    }

private:
    std::shared_ptr<sim::serial_model> m_model;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<uint8_t> m_waiting;  // the model's answers not yet read
};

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

std::unique_ptr<spi_device> open_spi(const std::string& path)
{
    return open_node<sim_spi>(sim::board::current()->spi(path));
}

std::unique_ptr<i2c_bus> open_i2c(const std::string& path)
{
    return open_node<sim_i2c>(sim::board::current()->i2c(path));
}

std::unique_ptr<serial_line> open_serial(const std::string& path)
{
    return open_node<sim_serial>(sim::board::current()->serial(path));
}

} // namespace camhead
