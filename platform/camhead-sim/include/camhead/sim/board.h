#pragma once
// The simulated camera head: a software model of the board behind the camhead interfaces.
// One board exists per process (made with default_config() on first use); tests replace it with
// board::configure(). Each facility has a small model of its own, attached to the board when it is
// built (see models.cpp): register hooks and interrupt lines of a UIO device, an SPI, I2C or serial
// model at a device path, or a file under the board's folder.
#include "camhead/i2c.h"
#include "camhead/sim/irq_line.h"
#include "camhead/sim/register_file.h"
#include "camhead/spi.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace camhead::sim {

struct region {
    uint32_t address = 0;
    uint32_t size = 0;
};

struct uio_device_desc {
    std::string name;
    uint32_t map_addr = 0;
    uint32_t map_size = 0x1000;
    bool openable = true;  // false: the device is listed but opening it fails
};

struct board_config {
    std::string root;               // the board's folder; empty: $CAMHEAD_SIM_ROOT, else ./sim-root
    std::vector<uio_device_desc> devices;  // the UIO devices present
    uint32_t id_word = 0;           // identity register (platform, version major, minor, patch)
    uint32_t date_word = 0;         // build-date register
    bool reserved_node = true;      // the device tree lists the reserved region
    region reserved;
    region raw;                     // size 0: no raw video region in the device tree
    bool wide_cells = false;        // device-tree "reg" with 64-bit address and size cells
    bool dev_mem = true;            // physical memory can be opened
    bool video_models = true;       // the video input, signal tracker and encoder cores answer
    std::string video_signal;       // the camera's signal at power-on ("1080p59.94", "720p50", "none"...);
                                    // empty: $CAMHEAD_SIM_VIDEO, else 1080p59.94
};

// The nine UIO devices of the FPGA, the register device's map large enough for every block.
std::vector<uio_device_desc> all_devices();
board_config default_config();

// Byte offsets of the identity words in the register device's map.
constexpr uint32_t id_register_offset = 0xffc;
constexpr uint32_t date_register_offset = 0xff8;

// One userspace-I/O device: its map's registers and its interrupt.
struct uio_model {
    uio_model(uio_device_desc s, int index) : desc(std::move(s)), node_index(index), regs(desc.map_size) {}
    const uio_device_desc desc;
    const int node_index;  // N of its node "uioN"
    register_file regs;
    irq_line irq;

    // The program opens and closes the device; a model that runs threads for it stops them when the
    // last user closes (so the program ends with no thread of ours left).
    void opened();
    void closed();
    void on_last_close(std::function<void()> stop);

private:
    std::mutex m_users_lock;
    int m_users = 0;
    std::vector<std::function<void()>> m_on_last_close;
};

// What the program set on an SPI node through spidev; -1 for what it never set.
struct spi_settings {
    int mode = -1;
    int bits_per_word = -1;
    int64_t speed_hz = -1;
};

// A model of a chip on an SPI device node. The node records the settings the program makes.
class spi_model {
public:
    virtual ~spi_model() = default;
    // The node was opened or closed by the program.
    virtual void opened() {}
    virtual void closed() {}
    virtual bool transfer(const spi_transfer* transfers, size_t count) = 0;

    void set_mode(uint8_t mode);
    void set_bits_per_word(uint8_t bits);
    void set_max_speed(uint32_t hz);
    spi_settings settings() const;

private:
    mutable std::mutex m_settings_lock;
    spi_settings m_settings;
};

// A model of the chips on an I2C bus node. Result as i2c_bus::transfer.
class i2c_model {
public:
    virtual ~i2c_model() = default;
    virtual int transfer(i2c_message* messages, size_t count) = 0;
};

// A model of the device at the far end of a serial line.
class serial_model {
public:
    virtual ~serial_model() = default;
    virtual void configured(unsigned /*baud*/) {}
    // Bytes the program sent; the model answers by appending to `reply`.
    virtual void received(const uint8_t* data, size_t size, std::vector<uint8_t>& reply) = 0;
    // Bytes the device sent before the program opened the line: they wait in its input.
    virtual std::vector<uint8_t> sent_before_open() { return {}; }
};

// A model that the board keeps for its lifetime (register hooks hold it only weakly); it is
// destroyed, and its threads stopped, before the devices it serves.
class facility_model {
public:
    virtual ~facility_model() = default;
};

// The axes of the head as the camera sees them: pan and tilt in degrees from where the motors stood
// at power-on (positive right and up), zoom from 0 (wide) to 1 (tele).
enum class axis { pan, tilt, zoom };

// Physical memory: the regions of the device tree, backed by anonymous memory.
class ram {
public:
    ram(region r);
    ~ram();
    ram(const ram&) = delete;
    ram& operator=(const ram&) = delete;
    const region& where() const { return m_region; }
    uint8_t* data() const { return m_data; }

private:
    region m_region;
    uint8_t* m_data;
};

class board {
public:
    explicit board(board_config config);
    board(const board&) = delete;
    board& operator=(const board&) = delete;

    // The process's board (default configuration on first use).
    static std::shared_ptr<board> current();
    // Replaces the process's board with a new one of this configuration.
    static std::shared_ptr<board> configure(board_config config);

    const board_config& config() const { return m_config; }
    const std::string& root() const { return m_config.root; }
    std::string path(const std::string& machine_path) const { return m_config.root + machine_path; }

    std::shared_ptr<uio_model> uio(const std::string& name) const;  // null when absent

    // Bytes [address, address + size) of physical memory, null unless one region holds them all;
    // the returned holder keeps the region alive.
    std::shared_ptr<uint8_t> memory(uint64_t address, size_t size) const;

    // Models kept by the board; find_model gives the first of a type (null when none).
    void attach_model(std::shared_ptr<facility_model> model);
    template <class Model>
    std::shared_ptr<Model> find_model() const
    {
        std::lock_guard lock(m_lock);
        for (const auto& m : m_models)
            if (auto found = std::dynamic_pointer_cast<Model>(m))
                return found;
        return nullptr;
    }

    // Where the head points: a motion model publishes how to read its axis; an axis that no model
    // publishes stands at 0.
    void publish_axis(axis a, std::function<double()> position);
    double axis_position(axis a) const;

    void attach_spi(const std::string& node, std::shared_ptr<spi_model> model);
    void attach_i2c(const std::string& node, std::shared_ptr<i2c_model> model);
    void attach_serial(const std::string& node, std::shared_ptr<serial_model> model);
    std::shared_ptr<spi_model> spi(const std::string& node) const;
    std::shared_ptr<i2c_model> i2c(const std::string& node) const;
    std::shared_ptr<serial_model> serial(const std::string& node) const;

private:
    void write_device_tree() const;

    board_config m_config;
    std::vector<std::shared_ptr<uio_model>> m_uio;
    std::vector<std::shared_ptr<ram>> m_ram;
    mutable std::mutex m_lock;  // guards the attached models
    std::map<std::string, std::shared_ptr<spi_model>> m_spi;
    std::map<std::string, std::shared_ptr<i2c_model>> m_i2c;
    std::map<std::string, std::shared_ptr<serial_model>> m_serial;
    std::map<axis, std::function<double()>> m_axes;
    std::vector<std::shared_ptr<facility_model>> m_models;  // last: they go first
};

// Attaches every facility's model to a new board (models.cpp).
void install_models(board& b);

} // namespace camhead::sim
