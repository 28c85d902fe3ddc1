#pragma once
// The pan and tilt motors' driver chip on spidev: `SPI` moves whole 40-bit datagrams, `TMC5041`
// speaks the chip's register protocol (access table, shadow copies of write-only registers, field
// access, link handshake, start-up values).
#include "camhead/spi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

class SPI {
public:
    SPI() = default;
    ~SPI() { close(); }
    SPI(const SPI&) = delete;
    SPI& operator=(const SPI&) = delete;

    bool open(const char* path);
    bool close();
    bool is_open() const;
    // The open device's file descriptor, -1 when closed.
    int descriptor() const;
    // `length` bytes out and in, as length / 5 datagrams with the chip select released between them.
    // Safe against a close on another thread: it then fails as on a closed device.
    virtual bool transfer(const uint8_t* tx, uint8_t* rx, int length);

private:
    // Shared by the transfers (which may run side by side, each one message of its own), exclusive
    // for an open and a close: a device is never freed while a transfer uses it.
    mutable std::shared_mutex m_device_lock;
    std::unique_ptr<camhead::spi_device> m_device;
    std::string m_path;
};

namespace tmc {
// Register offsets of a motor from its base (0x20 motor 0, 0x40 motor 1).
enum reg : uint8_t {
    RAMPMODE = 0x0, XACTUAL = 0x1, VACTUAL = 0x2, VSTART = 0x3, A1 = 0x4, V1 = 0x5, AMAX = 0x6, VMAX = 0x7,
    DMAX = 0x8, D1 = 0xA, VSTOP = 0xB, TZEROWAIT = 0xC, XTARGET = 0xD, IHOLD_IRUN = 0x10, VCOOLTHRS = 0x11,
    VHIGH = 0x12, SW_MODE = 0x14, RAMP_STAT = 0x15, XLATCH = 0x16,
};
constexpr uint8_t GCONF = 0x00;
constexpr uint8_t readable = 1, writable = 2;
constexpr uint8_t motor_base(int motor) { return static_cast<uint8_t>(0x20 << motor); }
constexpr uint8_t address(int motor, reg r) { return static_cast<uint8_t>(motor_base(motor) + r); }
// Access bits of each of the 128 addresses.
const std::array<uint8_t, 128>& access_table();
// The values written at start-up, by address (0 for unlisted ones).
const std::array<uint32_t, 128>& startup_table();
} // namespace tmc

class TMC5041 : public SPI {
public:
    bool transfer(const uint8_t* tx, uint8_t* rx, int length) override;

    bool read_register(uint8_t address, uint32_t& value);
    bool write_register(uint8_t address, uint32_t value);
    bool read_field(uint8_t address, uint32_t& value, int first_bit, int bit_count);
    bool write_field(uint8_t address, uint32_t value, int first_bit, int bit_count);
    void write_registers(const std::array<uint32_t, 128>& values);
    bool handshake(int motor);

    uint32_t shadow(uint8_t address) const { return m_shadow[address & 0x7f]; }
    uint8_t last_status() const { return m_last_status; }

    // From here on the driver takes no write that could set a motor going (a speed, the positioning
    // mode, a target): only the stop's VMAX 0 and velocity mode pass (and the ramp values it sets). Set under the lock that every
    // motion write holds through its transfer, so a move begun on another thread lands before the
    // stops that follow this, never after them.
    void shut_motion();
    // The one move that may come after that: from here on the calling thread's motion and ramp
    // writes all pass and every other thread's are refused, stops included, until seal_motion().
    // False (and nothing admitted) once the driver has been sealed.
    bool admit_last_move();
    // From here on no motion or ramp write passes, not even a stop's: the run that the driver was
    // told last goes on to its end.
    void seal_motion();

protected:
    int m_verbosity = 3;  // "M%d" messages from 3, register traces from 4, byte traces from 5
    bool m_target_reached = false;
    int32_t m_target_speed = 0;

private:
    void trace(const char* label, uint8_t address, uint32_t value, const char* note, int level);

    bool write_unchecked(uint8_t address, uint32_t value);

    std::atomic<uint8_t> m_last_status{0};  // exchanges come from several threads unserialised
    std::array<uint32_t, 128> m_shadow{};
    // Which motion writes pass: all, only stops, only those of the thread making the last move, none.
    enum class motion_gate { open, stops_only, last_move, sealed };
    std::mutex m_motion_lock;  // held by each motion register write
    motion_gate m_motion_gate = motion_gate::open;  // under m_motion_lock
    std::thread::id m_last_mover;  // under m_motion_lock
};
