#pragma once
// The camera block's multi-port device on the serial line: ASCII frames "#7" + key code + "0*",
// and the ping "#kevro*" that the device answers with '$' in place of '#'.
#include "camhead/serial.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class MultiPort {
public:
    MultiPort() = default;
    virtual ~MultiPort() = default;
    MultiPort(const MultiPort&) = delete;
    MultiPort& operator=(const MultiPort&) = delete;

    virtual int status() const { return m_status; }
    // The line speed for a later open: 9600, 19200, 38400, 57600, 230400, 500000, else 115200.
    virtual void set_baud(int baud);
    // Opens the head's serial line `path` (closing an open one first); false when it cannot.
    virtual bool open(int baud, const char* path);
    virtual void close();

    bool is_open() const { return m_line != nullptr; }
    int descriptor() const { return m_line ? m_line->descriptor() : -1; }

    // Sends the ping and waits up to 1 s for the answer; the line stays open either way.
    bool ping();
    bool send_code(char c1, char c2);
    bool send_frame(const char* frame);  // 7 bytes

    void append(const uint8_t* bytes, size_t count);
    void append_byte(uint8_t byte) { append(&byte, 1); }
    void flush_output();
    void flush_input();
    // Reads until `count` bytes came or the time-out passed; bytes read.
    int read_bytes(uint8_t* buffer, int count);
    // Waits once for input and reads what is there (at most `count`); bytes read.
    int read_burst(uint8_t* buffer, int count);

private:
    int m_timeout_ms = 100;
    int m_status = 0;
    unsigned m_baud = 115200;
    std::unique_ptr<camhead::serial_line> m_line;
    uint8_t m_pending[256] = {};
    int m_pending_length = 0;
};
