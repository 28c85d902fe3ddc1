#pragma once
// The HDMI receiver monitor ("hdmi_monitor"). The head's HDMI input goes through a receiver chip on
// I2C bus 1 into the FPGA. At start the monitor loads the head's EDID into the FPGA and initialises
// the receiver; then its thread polls the receiver every 50 ms: it waits for a source, resets the
// input path once a clock is there, sets the colour conversion from the source's colour format,
// classifies the timing, and starts detection again when the signal goes or changes to a format the
// output cannot follow.
#include "camhead/i2c.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class hardware;

// What the receiver measured of the incoming timing.
struct hdmi_timing_t {
    bool interlaced = false;
    int active_width = 0, active_height = 0;  // one field when interlaced
    int total_width = 0, total_height = 0;    // likewise
    int clock_count = 0;                      // 0: no pixel clock
};

// Format ids: 1 and 2 the 720-wide interlaced formats (288 and 240 lines a field); 21, 22, 4, 6
// 1080i at 24, 25, 50, 60 fields; 24, 25, 27, 7, 9 720p at 24, 25, 30, 50, 60; 11, 12, 14, 15, 17
// 1080p at 24, 25, 30, 50, 60 (each rate with its 1000/1001 neighbour).
constexpr int hdmi_no_format = 0;
constexpr int hdmi_unknown_format = 32;
// The format of a timing: a known size at a rate outside its bands keeps `previous`; any other size,
// no pixel clock or 64 frames a second or more give hdmi_unknown_format.
int classify_hdmi_timing(const hdmi_timing_t& t, int previous);
// The measured frame (field) rate to the nearest whole number; 0 without a clock.
unsigned hdmi_frame_rate(const hdmi_timing_t& t);

// The E-EDID the head shows its sources: a base block and one CEA-861 extension, 256 bytes.
const std::array<uint8_t, 256>& hdmi_edid();

class hdmi {
public:
    // Opens the bus node (`bus`) and starts the monitor thread.
    explicit hdmi(std::shared_ptr<hardware> hw, const char* bus = "/dev/i2c-1");
    ~hdmi();
    hdmi(const hdmi&) = delete;
    hdmi& operator=(const hdmi&) = delete;

    // Receiver registers: 0 done, -1 refused (a failed read gives 0).
    int write_reg(uint8_t reg, uint8_t value);
    int read_reg(uint8_t reg, uint8_t& value);

    void load_edid();
    void init_receiver();
    void write_colour_table();
    void set_output_mode(int mode);
    void set_output_mode_with_audio(uint8_t code, int mode);
    bool video_stable();
    // The incoming format, in the states that classify (waiting and locked); unknown otherwise.
    void classify(int& id);

    // What the monitor thread last set.
    int state() const { return m_state; }
    int mode() const { return m_mode; }

    enum : int { no_signal = 0, clock_present = 1, waiting = 2, locked = 3 };

private:
    // The output mode, with the audio code when there is one.
    void output_mode(int mode, const uint8_t* audio_code);
    void monitor_loop();
    void poll_no_signal();
    void poll_clock();
    void poll_waiting();
    void poll_locked();
    void take_format(int n);
    void watch_audio();
    // r |= bits; r := r & mask; and the pulse r | set then r & mask.
    void set_bits(uint8_t reg, uint8_t bits);
    void keep_bits(uint8_t reg, uint8_t mask);
    void pulse(uint8_t reg, uint8_t set, uint8_t mask);
    uint8_t status();
    // Sleeps `ms` unless the monitor is stopped meanwhile; false when it is.
    bool pause(int ms);
    bool access_failed(int result, const char* what);

    const uint8_t m_address = 0x48;
    uint8_t m_stable = 0;
    int m_counter = 0;
    std::atomic<int> m_state{no_signal};
    int m_audio_state = 0;
    std::atomic<int> m_mode{hdmi_no_format};
    std::shared_ptr<hardware> m_hw;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_stop_lock;
    std::condition_variable m_stop_signal;
    std::unique_ptr<camhead::i2c_bus> m_bus;
    bool m_bus_failing = false;  // an access failed and was reported; reported again after a success
    std::array<uint8_t, 256> m_edid;
};
