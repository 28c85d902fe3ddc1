#pragma once
// The PTZ controller: turns remote control into motion. It owns the network identity that the
// network-setup enquiry reports, the configuration of pan and tilt, the preset table, the motion
// controller, the command queue and the threads that feed and drain it.
#include "ptz_command.h"
#include "Stepper.h"

#include "camhead/serial.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

class hardware;
class network_send;
class track;
struct direct_args;

// Inquiry numbers and results of ptz::parse_visca.
namespace visca_result {
constexpr unsigned rejected = 0;
constexpr unsigned refused = 2;  // outside the position area, or zoom position not ready
constexpr unsigned accepted = 28;
} // namespace visca_result

// One row of the zoom speed table (servo speed, acceleration), indexes 0 to 7.
struct zoom_speed_row {
    int speed, acceleration;
};
extern const zoom_speed_row zoom_speed_table[8];

// The VISCA video-system code of an input format (0x36 for no signal or any other format), and the
// audio code of a sample rate (0 for none or an unrecognised one).
int video_system_code(int width, int height, bool interlaced, int whole_rate);
int audio_system_code(int rate);

// The production test's sweep of pan and tilt: after a stop, pan from -165 up to 175 by 10 and back
// down to -175, then tilt from -17 up to 20 by 3 and back down to -20, and again.
struct qc_sweep {
    int state = 0;
    int step = 10;
    int degrees = -175;
};
struct qc_move {
    int code;  // direct command: 153 stop both motors, 26 absolute degrees
    int axis;  // 1 pan, 0 tilt
    int degrees;
};
qc_move qc_next(qc_sweep& sweep);

class ptz {
public:
    // Runs one queued command on the motors, zoom, presets or camera block.
    using command_runner = std::function<void(const ptz_command&)>;
    // Where the answers to one datagram go (one call per datagram).
    using reply_sink = std::function<void(const uint8_t* data, size_t size)>;

    struct setup {
        bool start_threads = true;  // false: the queue only fills (tests drain it with take_queued)
        command_runner run;         // empty: ptz::execute
        const char* motor_device = "/dev/spidev32766.0";  // null: the motors are not started
        std::shared_ptr<network_send> sender = nullptr;  // source of NDI PTZ metadata and tally; null: none
    };

    // `tracker` reports the input signal's format (empty: no signal, as without video).
    ptz(std::shared_ptr<hardware> hw, std::shared_ptr<track> tracker, bool pan_tilt_enabled, char* version, setup s);
    ptz(std::shared_ptr<hardware> hw, bool pan_tilt_enabled, char* version, setup s)
        : ptz(std::move(hw), nullptr, pan_tilt_enabled, version, std::move(s))
    {
    }
    ptz(std::shared_ptr<hardware> hw, bool pan_tilt_enabled, char* version)
        : ptz(std::move(hw), nullptr, pan_tilt_enabled, version, setup{})
    {
    }
    ~ptz();
    ptz(const ptz&) = delete;
    ptz& operator=(const ptz&) = delete;

    // One VISCA message (address byte to terminator). Mode 1: VISCA over IP, 2: web-control link.
    // Result: visca_result values, or the number 7..25 of a recognised inquiry.
    unsigned parse_visca(const uint8_t* message, size_t length, int mode);

    // Whole datagrams of the three endpoints; the replies go to `send`.
    void handle_visca_datagram(const reply_sink& send, const uint8_t* datagram, size_t length);
    void handle_web_datagram(const reply_sink& send, const uint8_t* datagram, size_t length);
    // The enquiry answer (identity or NAK); empty for an empty datagram.
    std::vector<uint8_t> answer_enquiry(const uint8_t* datagram, size_t length);
    // Answers one VISCA over IP packet that passed the datagram checks.
    void process_visca_packet(const reply_sink& send, const uint8_t* datagram, size_t length, int mode);
    // A reply whose payload stands in `buffer` from byte 8 after the request's header: the header is
    // rewritten for the reply (the sequence number kept) and `total` bytes go to `send` (the socket
    // and destination of the answer), for VISCA over IP and for the web-control link.
    static void send_visca_reply(const reply_sink& send, uint8_t* buffer, size_t total);
    static void send_web_reply(const reply_sink& send, uint8_t* buffer, size_t total);
    // The thread's sockets; both throw their fixed texts. A UDP socket with broadcast on, tied to
    // "eth0", bound to `port` on every address when asked; a UDP socket on 127.0.0.1 at `port`, tied
    // to "lo".
    static int open_broadcast_socket(uint16_t port, bool bind_it);
    static int open_loopback_socket(uint16_t port);

    std::vector<uint8_t> answer_network_enquiry();
    std::vector<uint8_t> answer_nak();

    // The pan/tilt operations of queued commands (0 done, -1 refused).
    void execute(const ptz_command& entry);
    int pan_tilt_move(bool reset, bool visca_speeds, int direction, float pan_value, float tilt_value);
    int pan_tilt_execute(int direction, int pan_index, int tilt_index, bool free);
    int save_setting(int code);

    // Zoom through the zoom servo (0 done, -1 refused).
    int servo_zoom_drive(int speed, bool visca, float value);
    int servo_zoom_to(float value);
    int zoom_absolute(int position, int speed_index);
    int zoom_relative(int offset, int speed_index);

    // Presets (store and clear: 1 written, 0 not; recall: 0 done, -1 refused).
    bool presets_load();
    bool presets_initialise();
    int preset_store(int index);
    int preset_recall(int index, bool visca, float speed);
    int preset_clear(int index);

    // The camera block, over the multi-port link or LANC (nothing while a zoom servo holds the line).
    int send_lanc(uint8_t first, uint8_t second);
    int camera_zoom_drive(int speed, bool visca, float value);
    int camera_power(int state);
    int camera_record_button();
    int camera_button_0();
    int camera_button_3();
    int camera_lanc_pulse(uint8_t code);
    int camera_focus_mode();
    int camera_focus_speed(uint8_t code);
    int camera_focus_variable(uint8_t code, bool visca, float value);
    int camera_exposure_mode();
    int camera_iris(uint8_t code, float value);
    int camera_white_balance() { return 0; }
    int set_tally_lamp(bool on);
    // A blink step of the tally lamp: phase 0 dark, else 1 for a > 0, 2 for a = 0, 3 for a < 0.
    int blink_tally_lamp(int a, int phase);
    // A maintenance command run at once on the caller's thread (the console's "ptz" and "sv").
    int direct_command(int code, const direct_args* args);
    // Stops the head for good (Stepper::halt) on the way out: the console's "exit" and the
    // destructor. In QC mode the sweep ends here too, and the head then stands until the controller
    // stops, when the QC exercise's home is its last move; QC mode as it stands at the first halt
    // decides that home.
    void halt();

    int read_network_identity(const std::string& token);
    // "/dev/ttyS1" as a raw line: 115200 baud, 8 data bits, receiver on, modem lines ignored, no
    // processing, a read returning what is there; flushed both ways. Throws "Cannot open UART
    // /dev/ttyS1!" or "Error while UART setup!\n".
    static std::unique_ptr<camhead::serial_line> open_uart();
    // One datagram of the bytes 01 22 followed by `count` bytes; more than 62 are refused (false).
    static bool send_prefixed_datagram(int socket, const sockaddr_in& destination, const uint8_t* bytes,
                                       size_t count);
    void read_signal_codes(int& video_code, int& audio_code);
    int camera_power_state();  // 2 on, 3 off

    void push_command(const ptz_command& entry);
    std::vector<ptz_command> take_queued();  // everything waiting, oldest first

    const std::string& version() const { return m_version; }
    const uint8_t* preset(int index) const { return m_presets[index]; }
    int power_state() const { return m_power_state; }
    int focus_state() const { return m_focus_state; }
    int exposure_state() const { return m_exposure_state; }
    int white_balance_state() const { return m_wb_state; }
    Stepper& stepper() { return *m_stepper; }
    uint8_t preset_speed(int preset) const { return m_presets[preset][1]; }
    bool pan_reverse() const { return m_pan_reverse; }
    bool tilt_reverse() const { return m_tilt_reverse; }
    float speed_up() const { return m_speed_up; }
    bool limit_check() const { return m_limit_check; }
    bool qc_mode() const { return m_qc_mode; }
    uint8_t tally() const { return m_tally; }

private:
    void read_configuration(bool pan_tilt_enabled, uint32_t& pan_range);
    void ndi_loop();
    void visca_loop();
    void tally_loop();
    void queue_loop();
    void qc_step(qc_sweep& sweep);
    // Sleeps unless the controller is stopping meanwhile; false when it is.
    bool pause_ms(int ms);
    void answer_inquiry(uint8_t* buffer, unsigned number, uint8_t prefix, size_t& length);
    int zoom_inquiry_value();
    int32_t actual(int motor);
    int degree_move(bool absolute, bool pan, int32_t degrees);
    int servo_register_write(int32_t address, int32_t value);
    int servo_readout(int32_t kind, int32_t address);
    bool write_preset(int index);
    // A LANC pair held for `ms`, then released.
    int lanc_pulse(uint8_t first, uint8_t second, int ms);
    // A multi-port key pressed for `ms`, then released.
    int multiport_key(char c1, char press, char release, int ms);
    void handle_multiport_line();

    char m_host_name[100] = {};
    uint8_t m_address[4] = {}, m_mask[4] = {}, m_gateway[4] = {}, m_mac[6] = {};
    std::string m_version;
    std::string m_config_path;
    std::shared_ptr<network_send> m_sender;
    std::shared_ptr<hardware> m_hw;
    std::shared_ptr<track> m_tracker;
    std::shared_ptr<Stepper> m_stepper;
    std::thread m_ndi_thread, m_visca_thread, m_tally_thread, m_queue_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_stop_lock;
    std::condition_variable m_stop_signal;
    ptz_command_queue m_queue;
    std::mutex m_queue_lock;
    std::condition_variable m_queue_signal;
    // Camera states set by "queuePTZ" and reported by the inquiries of "viscaPTZ".
    std::atomic<int> m_power_state{2};
    std::atomic<int> m_focus_state{2};
    std::atomic<int> m_exposure_state{2};
    std::atomic<int> m_wb_state{6};
    int m_video_code = 0x36, m_audio_code = 0;
    std::atomic<uint8_t> m_tally{0};
    bool m_pan_reverse = false, m_tilt_reverse = false;
    uint8_t m_eeprom_marker = 0xff;
    uint8_t m_presets[10][12] = {};
    int m_eeprom = -1;
    std::atomic<bool> m_qc_mode{false};  // also cleared by stop and home on "queuePTZ"
    bool m_halted = false, m_qc_home = false;  // under m_stop_lock
    bool m_limit_check = true;
    float m_speed_up = 1.0f;
    command_runner m_run;
};
