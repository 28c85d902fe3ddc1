#pragma once
// The head's HDMI receiver chip on I2C bus "/dev/i2c-1" at 7-bit address 0x48: 8-bit registers
// behind a register pointer (a write message sets the pointer and writes on from there, a read
// message reads on from it). The status and timing registers follow the camera's signal: the video
// input model's, or the chip's own once a test sets one. Other addresses on the bus are refused, as
// is everything when the chip is absent ($CAMHEAD_SIM_HDMI=none). The model keeps, in order, what
// the program writes to the chip and to the FPGA's HDMI control word, and the EDID words.
#include "camhead/sim/board.h"
#include "camhead/sim/video_models.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace camhead::sim {

constexpr const char* hdmi_bus = "/dev/i2c-1";
constexpr uint16_t hdmi_address = 0x48;
// Words of the register device: the HDMI control word and the first of the 64 EDID words.
constexpr uint32_t hdmi_control_word = 0x400;
constexpr uint32_t edid_first_word = 0x480;
constexpr uint32_t edid_words = 64;

// The source's colour format as register 0xAE reports it (bits 5-6).
enum class hdmi_colour : uint8_t { rgb = 0x00, yuv422 = 0x20, yuv444 = 0x40, invalid = 0x60 };

// The timing the chip measures for a signal.
struct hdmi_timing {
    int active_width = 0, active_height = 0;  // one field for interlaced signals
    int total_width = 0, total_height = 0;    // likewise
    bool interlaced = false;
    int clock_count = 0;                      // register 0x64: 3456000 / pixel clock in kHz
};
// CEA-861 totals for the sizes and rates the head knows; a blanking of a sixth and a
// twenty-fourth for others. Zero for no signal.
hdmi_timing measure_hdmi_timing(const video_signal& s);

class hdmi_receiver_model final : public i2c_model, public facility_model {
public:
    hdmi_receiver_model(board& b, bool present, hdmi_colour colour);

    int transfer(i2c_message* messages, size_t count) override;

    // The chip's own signal, in place of the video input's.
    void set_signal(const video_signal& s);
    void set_colour(hdmi_colour c);

    struct write_record {
        bool fpga = false;  // the HDMI control word; else a register of the chip
        uint32_t reg = 0;
        uint32_t value = 0;
        bool operator==(const write_record&) const = default;
    };
    std::vector<write_record> writes() const;
    void clear_writes();
    // The EDID as the program loaded it: 64 little-endian words, 256 bytes.
    std::vector<uint8_t> edid() const;
    // A register as the program last wrote it.
    uint8_t stored(uint8_t reg) const;
    // The FPGA's side: called for every write of the control word.
    void control_written(uint32_t value);

private:
    video_signal signal() const;
    uint8_t read_register(uint8_t reg, const video_signal& s, const hdmi_timing& t);
    void write_register(uint8_t reg, uint8_t value);

    board& m_board;
    const bool m_present;
    mutable std::mutex m_lock;
    hdmi_colour m_colour;
    std::optional<video_signal> m_own_signal;
    std::optional<video_signal> m_last_seen;  // for the audio flags
    uint8_t m_pointer = 0;
    uint8_t m_regs[256] = {};
    uint8_t m_audio_flags = 0;  // register 0x15 bits 3-4: set when the signal changes, cleared by an audio reset
    std::vector<write_record> m_writes;
};

// Attaches the chip (unless $CAMHEAD_SIM_HDMI is "none") to bus 1 and watches the control word;
// $CAMHEAD_SIM_HDMI "rgb" or "yuv444" chooses the source's colour format (YUV 4:2:2 otherwise).
void install_hdmi_receiver(board& b);

} // namespace camhead::sim
