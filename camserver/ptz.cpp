/*
 * Builds the PTZ controller and runs its command queue. The constructor reads the network
 * identity, the preset EEPROM and the configuration. It then uses the configured pan range and
 * flags to program the hardware, compose the version text and build the Stepper, and starts the
 * worker threads last. Commands go through push_command into a mutex-guarded queue that "queuePTZ"
 * drains into m_run. Shutdown halts the motors, sets m_stop, joins the threads and ends the queue
 * thread with code -1 before releasing the EEPROM and shared objects.
 */
#include "ptz.h"
#include "sleep.h"
#include "track.h"

#include "config_file.h"
#include "debug.h"
#include "eeprom.h"
#include "hardware.h"
#include "network_send.h"
#include "version.h"

#include "camhead/net.h"
#include "camhead/paths.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <stdexcept>

namespace {

const char* const config_machine_path = "/root/server/config.cfg";
constexpr uint32_t pan_range_block = 1024, pan_range_index = 2;
constexpr float max_speed_up = 1.6f;

const char* flag(bool b) { return b ? "true" : "false"; }


// Only 0, 90 and 350 have their own register values, so the default range of 150, like any other
// range, writes 4.
uint32_t pan_range_register(uint32_t range)
{
    switch (range) {
    case 0: return 1;
    case 90: return 2;
    case 350: return 0;
    default: return 4;
    }
}

} // namespace

// Finds the row for the whole frame rate, then the column for the format; an unmatched rate, an
// unlisted format or a -1 cell gives 0x36. For example, 1920x1080 progressive at 25 gives 0x0A,
// 1920x540 interlaced at 60 gives 0x36, and rate 0 matches no row.
int video_system_code(int width, int height, bool interlaced, int whole_rate)
{
    struct row {
        int rate, p1080, i1080, p720;
    };
    static const row rows[] = {
        {60, 0x00, -1, 0x03},   {59, 0x05, -1, 0x07},   {50, 0x08, -1, 0x0B},   {30, 0x02, 0x01, 0x04},
        {29, 0x0D, 0x06, 0x0E}, {25, 0x0A, 0x09, 0x0C}, {24, 0x24, -1, 0x31},   {23, 0x23, -1, 0x30},
    };
    for (const row& r : rows) {
        if (r.rate != whole_rate)
            continue;
        int code = -1;
        if (width == 1920 && height == 1080 && !interlaced)
            code = r.p1080;
        else if (width == 1920 && height == 540 && interlaced)
            code = r.i1080;
        else if (width == 1280 && height == 720 && !interlaced)
            code = r.p720;
        return code < 0 ? 0x36 : code;
    }
    return 0x36;
}

int audio_system_code(int rate)
{
    switch (rate) {
    case 32000: return 2;
    case 44100: return 4;
    case 48000: return 6;
    case 96000: return 16;
    default: return 0;
    }
}

ptz::ptz(std::shared_ptr<hardware> hw, std::shared_ptr<track> tracker, bool pan_tilt_enabled, char* version,
         setup s)
    : m_config_path(camhead::machine_path(config_machine_path)), m_sender(std::move(s.sender)), m_hw(std::move(hw)),
      m_tracker(std::move(tracker)),
      m_run(std::move(s.run))
{
    // Tests may pass their own runner; otherwise each queued command runs through execute on this
    // object.
    if (!m_run)
        m_run = [this](const ptz_command& e) { execute(e); };
    m_queue.clear();
    // Byte 0 of 0xff marks a slot empty until presets_load fills it.
    for (auto& preset : m_presets)
        preset[0] = 0xff;  // empty

    const std::string token = version_token(version);
    std::printf("[ v%s ", token.c_str());
    read_network_identity(token);

    if (!presets_load())
        debug_print(1, "Preset EEPROM intialize falied.\n");

    uint32_t pan_range = 150;
    // Must come before the register write, the version text and the Stepper, which all take the
    // pan range or the flags it sets.
    read_configuration(pan_tilt_enabled, pan_range);
    if (m_limit_check)
        std::printf("\n##ZANT (%d Degree) mode.\n\n", static_cast<int>(pan_range));
    else
        debug_print(3, "\n##ZANT limit check disable mode.\n\n");

    m_hw->write32(pan_range_block, pan_range_index, pan_range_register(pan_range));
    m_version = version_text(token, pan_range, m_pan_reverse, m_tilt_reverse);
    std::printf("\nZANT Version v%s\n\n", m_version.c_str());
    std::fflush(stdout);

    // Built after the configuration, so it gets the final limit check and the clamped speed-up; a
    // null motor_device skips start.
    m_stepper = std::make_shared<Stepper>(m_hw, m_limit_check, &m_eeprom, m_speed_up, static_cast<int>(pan_range));
    if (s.motor_device && !m_stepper->start(s.motor_device))
        debug_print(1, "Error TMC5041 Motor intialize falied.\n");
    camera_power_state();
    read_signal_codes(m_video_code, m_audio_code);
    debug_print(4, "hdmi status %X %X\n", m_video_code, m_audio_code);

    // The threads start last because they use the Stepper, sender and queue built above.
    if (s.start_threads) {
        if (m_sender && m_sender->instance())
            m_ndi_thread = std::thread(&ptz::ndi_loop, this);
        m_visca_thread = std::thread(&ptz::visca_loop, this);
        m_tally_thread = std::thread(&ptz::tally_loop, this);
        m_queue_thread = std::thread(&ptz::queue_loop, this);
    }
}

ptz::~ptz()
{
    debug_print(4, "~ptz\n");
    // The threads may still hand over a move, and the queue runs what is left in it: none of it may
    // start the head while the program shuts down. Halted before the threads see the stop, so that
    // the QC exercise's home, when it comes, follows the halt.
    halt();
    {
        // Setting m_stop under m_stop_lock keeps a pause_ms that is testing its predicate from
        // missing the notify and sleeping its full time.
        std::lock_guard lock(m_stop_lock);
        m_stop = true;
    }
    m_stop_signal.notify_all();
    // The queue thread waits on the queue signal, not m_stop_signal, so it is ended separately
    // below.
    for (std::thread* t : {&m_ndi_thread, &m_visca_thread, &m_tally_thread})
        if (t->joinable())
            t->join();
    if (m_queue_thread.joinable()) {
        // Code -1 wakes and ends the queue thread; it is the newest entry, so a full queue drops
        // older ones, and last_one_wins never merges it.
        push_command({-1, 0, 0});
        m_queue_thread.join();
    }
    // Nothing uses the EEPROM any more: the threads that store presets and zoom settings have ended.
    eeprom_close(m_eeprom);
    m_stepper.reset();
    m_tracker.reset();
    m_hw.reset();
    m_sender.reset();
}

void ptz::halt()
{
    {
        std::lock_guard lock(m_stop_lock);
        if (!m_halted)
            m_qc_home = m_qc_mode;
        m_halted = true;
    }
    m_stepper->halt();
}

// With m_stop as the predicate, it returns false at once when stopping has already begun.
bool ptz::pause_ms(int ms)
{
    std::unique_lock lock(m_stop_lock);
    return !m_stop_signal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void ptz::read_configuration(bool pan_tilt_enabled, uint32_t& pan_range)
{
    // The file can switch limit check on but never off; if reading throws before the flags are
    // assigned, it keeps the caller's value and QC and reversal stay off.
    m_limit_check = pan_tilt_enabled;
    try {
        config_file config(m_config_path);
        config.get_uint("PtzLimitDegree", pan_range);
        std::string limit_check, qc, pan_reverse, tilt_reverse;
        config.get_string("LimitChkEnable", limit_check);
        config.get_string("PTZ_QC_ENABLE", qc);
        config.get_float("PtzMaxSpeedUp", m_speed_up);
        config.get_string("PAN_REVERSE", pan_reverse);
        config.get_string("TILT_REVERSE", tilt_reverse);
        m_limit_check = m_limit_check || limit_check == "true";
        m_qc_mode = qc == "true";
        m_pan_reverse = pan_reverse == "true";
        m_tilt_reverse = tilt_reverse == "true";

        debug_print(1, "%s read success.\n", m_config_path.c_str());
        debug_print(4, "PtzLimitDegree %d\n", static_cast<int>(pan_range));
        debug_print(4, "LimitChkEnable %s\n", flag(m_limit_check));
        debug_print(4, "PTZ_QC_ENABLE %s\n", flag(m_qc_mode));
        debug_print(4, "PtzMaxSpeedUp %f\n", m_speed_up);
        debug_print(4, "PAN_REVERSE %s\n", flag(m_pan_reverse));
        debug_print(4, "TILT_REVERSE %s\n", flag(m_tilt_reverse));

        if (pan_range != 0)
            std::printf("\n ZANT PTZ Limit Degree %d!\r\n", static_cast<int>(pan_range));
        if (m_limit_check)
            std::printf("\n ZANT PTZ Limit Check Enable\r\n");
        if (m_qc_mode)
            std::printf("\n\n ZANT PTZ QC MODE!!!!!!!\n");
        // Clamped only from above: 2.0 becomes 1.6, while lower values pass unchanged.
        if (m_speed_up > max_speed_up) {
            m_speed_up = max_speed_up;
            std::printf("\n ZANT PTZ PtzMaxSpeedUp!!!!!!! (%f)\n", m_speed_up);
        }
        if (m_pan_reverse)
            std::printf("\n ZANT PTZ PAN_REVERSE!!!!!!!\n");
        if (m_tilt_reverse)
            std::printf("\n ZANT PTZ TILT_REVERSE!!!!!!!\n");
    } catch (const std::exception&) {
        std::printf("configParser Err\r\n");
    }
}

std::unique_ptr<camhead::serial_line> ptz::open_uart()
{
    auto line = camhead::open_serial("/dev/ttyS1");
    if (!line)
        throw std::runtime_error("Cannot open UART /dev/ttyS1!");
    if (!line->configure(115200))
        throw std::runtime_error("Error while UART setup!\n");
    // Bytes already waiting either way are dropped, so nothing from before the open is read or
    // sent.
    line->discard_all();
    return line;
}

int ptz::read_network_identity(const std::string& token)
{
    camhead::net_identity id;
    const bool asked = camhead::read_net_identity("eth0", id);
    // Copied even when the read fails, truncated to 99 characters plus the terminator.
    std::snprintf(m_host_name, sizeof m_host_name, "%s", id.host_name.c_str());
    if (!asked) {
        debug_print(1, "Cannot open UDP socket!\n");
        return -1;
    }
    if (!id.has_mac)
        debug_print(1, "Can't get MAC address\n");
    if (!id.has_address)
        debug_print(1, "Can't get IP address\n");
    if (!id.has_mask)
        debug_print(1, "Can't get MASK\n");
    std::memcpy(m_mac, id.mac.data(), 6);
    std::memcpy(m_address, id.address.data(), 4);
    std::memcpy(m_mask, id.mask.data(), 4);
    for (int i = 0; i < 3; ++i)
        m_gateway[i] = m_address[i] & m_mask[i];
    m_gateway[3] = 1;

    debug_print(3, "VERSION = v%s\n", token.c_str());
    debug_print(3, "NAME = %s\n", m_host_name);
    debug_print(3, "HW MAC = %02x-%02x-%02x-%02x-%02x-%02x\n", m_mac[0], m_mac[1], m_mac[2], m_mac[3], m_mac[4],
                m_mac[5]);
    debug_print(3, "IP = %u.%u.%u.%u\n", m_address[0], m_address[1], m_address[2], m_address[3]);
    debug_print(3, "NETMASK = %u.%u.%u.%u\n", m_mask[0], m_mask[1], m_mask[2], m_mask[3]);
    debug_print(3, "GATEWAY = %u.%u.%u.%u\n", m_gateway[0], m_gateway[1], m_gateway[2], m_gateway[3]);
    return 0;
}

void ptz::read_signal_codes(int& video_code, int& audio_code)
{
    // Without a signal tracker there is no video or audio signal to report.
    int width = 0, height = 0, rate = 0, audio_rate = 0;
    bool interlaced = false;
    if (m_tracker) {
        m_tracker->video_format(width, height, interlaced, rate);
        m_tracker->audio_rate(audio_rate);
    }
    video_code = video_system_code(width, height, interlaced, rate);
    audio_code = audio_system_code(audio_rate);
}

void ptz::push_command(const ptz_command& entry)
{
    {
        std::lock_guard lock(m_queue_lock);
        m_queue.push(entry);
    }
    m_queue_signal.notify_one();
}

// Drains without collapsing, for use when start_threads is false and no queue thread competes for
// entries.
std::vector<ptz_command> ptz::take_queued()
{
    std::lock_guard lock(m_queue_lock);
    std::vector<ptz_command> all;
    ptz_command e;
    while (!m_queue.empty()) {
        m_queue.pop(e);
        all.push_back(e);
    }
    return all;
}

void ptz::queue_loop()
{
    pthread_setname_np(pthread_self(), "queuePTZ");
    for (;;) {
        // m_stop is checked only between commands, and the wait below ends only on an entry, which
        // is why the destructor pushes -1.
        if (m_stop)
            return;
        ptz_command e;
        {
            std::unique_lock lock(m_queue_lock);
            m_queue_signal.wait(lock, [this] { return !m_queue.empty(); });
            pop_collapsed(m_queue, e);
        }
        if (e.code == -1)
            return;
        // Runs outside the lock, so producers keep pushing while a command takes time.
        if (m_run)
            m_run(e);
        // Entries arriving during this gap wait together, so same-code repeats collapse at the
        // next pop.
        sleep_ms(30);
    }
}
