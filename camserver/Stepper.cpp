/*
 * Drives a pan and a tilt stepper motor through driver registers on an SPI bus, and ties the
 * motors to the terminating signals. Construction makes the new Stepper the one the signals halt.
 * start opens the bus, checks both motors, loads the startup registers and backs off any switch,
 * then starts limit_search on its own thread. The search finds each axis's switch limits and
 * centre, then starts control_loop. The two threads share m_pan_status and m_tilt_status,
 * m_limit_state and the m_stop flag that ends every loop. close halts the motors, sets m_stop and
 * joins both threads before leaving the signals and closing the bus.
 */
#include "Stepper.h"
#include "sleep.h"

#include "debug.h"
#include "hardware.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// switches_on/off are written to SW_MODE, the tilt_current values to IHOLD_IRUN, the *_active
// masks test RAMP_STAT in search_axis, and latch_flags picks the status bits that
// wait_switch_released keeps.
constexpr uint32_t switches_on = 0x8AF, switches_off = 0x8AC;
constexpr uint32_t tilt_current_idle = 0xF1703, tilt_current_moving = 0xF170A, tilt_current_max = 0xF1F1F;
constexpr uint32_t left_active = 0x15, right_active = 0x2A, latch_flags = 0x0C;
constexpr uint32_t tilt_search_speed = 59000, pan_search_speed = 143000;
constexpr int32_t safe_step = 30000;

// VMAX values by speed index. speed_of scales indices 18 to 24 by m_speed_up: index 20 with a
// factor of 1.5 gives 143000 × 1.5 = 214500.
constexpr uint32_t speed_table[25] = {0,     1500,  2500,  3500,   4500,   5500,   7000,   8500,   10500,
                                      13000, 16000, 20000, 25000,  31000,  38000,  47000,  59000,  75000,
                                      96000, 119000, 143000, 168000, 194000, 221000, 250000};


// Saturates instead of wrapping: INT32_MAX − 10 plus 30000 gives INT32_MAX.
int32_t clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// What the program printed goes out before it ends: its output streams only. Flushing every stream
// would take standard input's lock too, which the console holds for as long as it waits for a line.
void flush_output()
{
    for (std::FILE* f : {stdout, stderr, debug_stream})
        std::fflush(f);
}

const char* signal_name(int signal)
{
    // Any signal other than SIGHUP or SIGTERM prints as SIGINT. The leading newline starts the
    // name on its own line after a prompt left without one.
    return signal == SIGHUP ? "\nSIGHUP" : signal == SIGTERM ? "\nSIGTERM" : "\nSIGINT";
}

// The terminating signals reach the motors through a pipe: the handler only writes the signal's
// number, and a watcher thread of the running Stepper stops the motors, prints and ends the process.
// The Stepper that the signals stop is reached under signal_lock, which the watcher (and
// end_process) hold while they halt it: a Stepper leaves under that lock before it closes its
// driver, so a signal never reaches a driver that is closing or gone.
std::atomic<int> signal_pipe_write{-1};
std::mutex signal_lock;
Stepper* signal_target = nullptr;  // under signal_lock

extern "C" void on_signal(int signal)
{
    const int fd = signal_pipe_write.load();
    // Without a watcher pipe, or for another signal, the process ends at once with the signal
    // number as status.
    if (fd < 0 || (signal != SIGINT && signal != SIGTERM && signal != SIGHUP))
        _exit(signal);
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A failed write also ends the process directly rather than losing the signal.
    if (write(fd, &byte, 1) != 1)
        _exit(signal);
}

class signal_watch {
public:
    signal_watch()
    {
        // If the pipe fails, no thread starts and no handler is installed, so the destructor does
        // nothing.
        if (pipe2(m_pipe, O_CLOEXEC) != 0)
            return;
        // The thread starts before the write end is published and the handlers are installed, so
        // every byte a handler writes has a reader.
        m_thread = std::thread([this] { run(); });
        signal_pipe_write = m_pipe[1];
        struct sigaction action = {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaction(s, &action, nullptr);
    }
    ~signal_watch()
    {
        if (!m_thread.joinable())
            return;
        // Cleared first, so a handler that runs from now on exits directly instead of writing into
        // a closing pipe.
        signal_pipe_write = -1;
        const unsigned char wake = 0;
        // A zero byte makes run return. If it cannot be written, the thread is detached rather
        // than waited on forever.
        if (write(m_pipe[1], &wake, 1) == 1)
            m_thread.join();
        else
            m_thread.detach();
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "sigPTZ");
        unsigned char signal = 0;
        for (;;) {
            const ssize_t n = read(m_pipe[0], &signal, 1);
            // A read cut short by a signal is retried. A zero byte, end of file or another error
            // ends the thread.
            if (n < 0 && errno == EINTR)
                continue;
            if (n != 1 || signal == 0)
                return;
            {
                std::lock_guard lock(signal_lock);
                if (signal_target)
                    signal_target->stop_for_signal(signal);
                else
                    std::puts(signal_name(signal));  // the head was halted as its Stepper closed
            }
            flush_output();
            // Ends with the signal number as status, without running destructors.
            _exit(signal);
        }
    }
    int m_pipe[2] = {-1, -1};
    std::thread m_thread;
};

// One watcher serves every Stepper and is created by the first constructor.
std::unique_ptr<signal_watch> watcher;  // under signal_lock

} // namespace

Stepper::Stepper(std::shared_ptr<hardware> hw, bool limit_check, int* eeprom, float speed_up, int limit_degree)
    : m_hw(std::move(hw)), m_eeprom(eeprom), m_limit_check(limit_check), m_speed_up(speed_up),
      m_limit_degree(limit_degree)
{
    int32_t travel;
    // Pan travel by limit_degree: 90 gives ±800000, 350 gives ±3100000, 0 gives ±1550000, and any
    // other value gives ±1350000.
    switch (limit_degree) {
    case 90: travel = 800000; break;
    case 350: travel = 3100000; break;
    case 0: travel = 1550000; break;
    default: travel = 1350000; break;
    }
    m_pan_travel_max = travel;
    m_pan_travel_min = -travel;
    std::lock_guard lock(signal_lock);
    // The newest Stepper replaces any earlier one as the target.
    signal_target = this;
    if (!watcher)
        watcher = std::make_unique<signal_watch>();
}

Stepper::~Stepper()
{
    close();
    // The watcher ends with the last Stepper that the signals stopped. Joined outside the lock: a
    // signal being handled meanwhile takes it.
    std::unique_ptr<signal_watch> ended;
    {
        std::lock_guard lock(signal_lock);
        // The watcher goes only when this Stepper left the signals in close and no later Stepper
        // has registered since.
        if (m_left_signals && !signal_target)
            ended = std::move(watcher);
    }
    ended.reset();
    m_hw.reset();
}

// Halts the current target under the lock, flushes output and ends without destructors. It is used
// when ping cannot open its line.
void end_process(int status)
{
    {
        std::lock_guard lock(signal_lock);
        if (signal_target)
            signal_target->halt();
    }
    flush_output();
    _exit(status);
}

void Stepper::set_position_target(int32_t pan, int32_t tilt)
{
    // The pair is set and read under one lock, so a reader never sees a pan from one call with a
    // tilt from another.
    std::lock_guard lock(m_target_lock);
    m_pan_target = pan;
    m_tilt_target = tilt;
}

void Stepper::position_target(int32_t& pan, int32_t& tilt) const
{
    std::lock_guard lock(m_target_lock);
    pan = m_pan_target;
    tilt = m_tilt_target;
}

bool Stepper::in_position_area(int64_t pan, int64_t tilt) const
{
    // Both axes must be at least 8277 steps inside their limits, compared in 64 bits. With tilt
    // limits of 1 and 493614, tilts from 8278 to 485337 pass.
    constexpr int64_t margin = 8277;
    return int64_t(m_tilt_down_limit) + margin <= tilt && tilt <= int64_t(m_tilt_up_limit) - margin &&
           int64_t(m_pan_left_limit) + margin <= pan && pan <= int64_t(m_pan_right_limit) - margin;
}

void Stepper::halt()
{
    // shut_motion and halt_zoom run whether or not the bus is open. Only the motor stops need it.
    shut_motion();
    if (is_open()) {
        stop_motor(motor::pan);
        stop_motor(motor::tilt);
    }
    halt_zoom();
}

void Stepper::stop_for_signal(int signal)
{
    halt();
    std::puts(signal_name(signal));
}

uint32_t Stepper::read(int motor, tmc::reg r)
{
    // A failed register read returns 0, the same as a real zero.
    uint32_t v = 0;
    read_register(tmc::address(motor, r), v);
    return v;
}

void Stepper::write(int motor, tmc::reg r, uint32_t value)
{
    write_register(tmc::address(motor, r), value);
}

bool Stepper::read_actual(int motor, int32_t& position)
{
    uint32_t v = 0;
    // Only motors 0 and 1 on an open bus are read. On failure the position is 0.
    const bool ok = motor >= 0 && motor <= 1 && is_open() && read_register(tmc::address(motor, tmc::XACTUAL), v);
    position = ok ? static_cast<int32_t>(v) : 0;
    return ok;
}

bool Stepper::pause_ms(int ms)
{
    // Polls in 10 ms steps, so a request of 25 ms sleeps 30 ms. It returns false as soon as a stop
    // is requested.
    for (int waited = 0; waited < ms && !m_stop; waited += 10)
        sleep_ms(10);
    return !m_stop;
}

uint32_t Stepper::speed_of(int index) const
{
    index = std::clamp(index, 0, 24);
    if (index >= 18)
        return static_cast<uint32_t>(m_speed_up * static_cast<float>(speed_table[index]));
    return speed_table[index];
}

bool Stepper::set_switch_mode(int motor, uint32_t value)
{
    return write_register(tmc::address(motor, tmc::SW_MODE), value);
}

bool Stepper::get_switch_mode(int motor, uint32_t& value)
{
    return read_register(tmc::address(motor, tmc::SW_MODE), value);
}

void Stepper::set_tilt_current(uint32_t value)
{
    write(motor::tilt, tmc::IHOLD_IRUN, value);
}

void Stepper::ramp(int motor, uint32_t a1, uint32_t v1, uint32_t amax, uint32_t dmax, uint32_t d1)
{
    write(motor, tmc::A1, a1);
    write(motor, tmc::V1, v1);
    write(motor, tmc::AMAX, amax);
    write(motor, tmc::DMAX, dmax);
    write(motor, tmc::D1, d1);
}

int Stepper::rotate(int motor, int32_t speed)
{
    if (motor < 0 || motor > 1)
        return 8;
    if (speed != 0) {
        // A positive speed selects RAMPMODE 1 and a negative one RAMPMODE 2 with its magnitude. 0u
        // − speed gives the magnitude even for INT32_MIN.
        write(motor, tmc::VMAX, speed > 0 ? uint32_t(speed) : 0u - uint32_t(speed));
        write(motor, tmc::RAMPMODE, speed > 0 ? 1 : 2);
        return 0;
    }
    // Stop: a deceleration in proportion to the present speed, so every stop takes the same time.
    uint32_t raw = read(motor, tmc::VACTUAL) & 0xffffff;
    // VACTUAL is a 24-bit signed value. A raw 0xFFFF38 is −200, giving max(200 / 20, 100) = 100,
    // while a speed of 100000 gives AMAX 5000.
    const int32_t v = (raw & 0x800000) ? int32_t(raw) - 0x1000000 : int32_t(raw);
    const uint32_t a = std::max<uint32_t>(uint32_t(v < 0 ? -v : v) / 20, 100);
    write(motor, tmc::V1, 0);
    write(motor, tmc::AMAX, a);
    write(motor, tmc::VMAX, 0);
    write(motor, tmc::RAMPMODE, 1);
    return 0;
}

int Stepper::move_to(int motor, int32_t target, uint32_t speed)
{
    if (motor < 0 || motor > 1)
        return 8;
    // While the control loop reports a switch (the state and its saved copy both −2), any move
    // sets the maximum tilt current.
    if (m_limit_check && m_limit_state == -2 && m_saved_limit_state == -2) {
        set_tilt_current(tilt_current_max);
        debug_print(4, "START : TILT_IHOLD_IRUN %X(MAX)\n", tilt_current_max);
    } else if (motor == motor::tilt) {
        set_tilt_current(tilt_current_moving);
        debug_print(4, "START : TILT_IHOLD_IRUN %X\n", tilt_current_moving);
    }
    // The shadow copy avoids rewriting the position-mode ramp when V1 is already 1000.
    if (shadow(tmc::address(motor, tmc::V1)) != 1000) {
        write(motor, tmc::V1, 1000);
        write(motor, tmc::AMAX, 3000);
    }
    // RAMPMODE 0 is position mode. VMAX is set before the target, so the move starts at the new
    // speed.
    write(motor, tmc::RAMPMODE, 0);
    write(motor, tmc::VMAX, speed);
    if (static_cast<int32_t>(read(motor, tmc::XTARGET)) != target)
        write(motor, tmc::XTARGET, static_cast<uint32_t>(target));
    return 0;
}

int Stepper::move_by(int motor, int32_t offset, uint32_t speed)
{
    if (motor < 0 || motor > 1)
        return 8;
    const int32_t actual = static_cast<int32_t>(read(motor, tmc::XACTUAL));
    // Relative to the present XACTUAL, clamped to the 32-bit range.
    return move_to(motor, clamp32(int64_t(actual) + offset), speed);
}

bool Stepper::start(const char* spi_path)
{
    if (!open(spi_path))
        return false;
    if (!handshake(motor::pan) || !handshake(motor::tilt)) {
        // A motor that fails its handshake closes the bus again, so start leaves nothing open on
        // failure.
        SPI::close();
        return false;
    }
    init_motors();
    // Both positions start at 1 before the search thread takes over all moves.
    write(motor::tilt, tmc::XACTUAL, 1);
    write(motor::pan, tmc::XACTUAL, 1);
    m_search_thread = std::thread(&Stepper::limit_search, this);
    // The zoom servo, else the camera block's multi-port device, else LANC.
    init_zoom_servo(1);
    if (m_zoom_servo)
        start_zoom_servo_thread();
    else if (!probe_multiport())
        std::printf("\nLANC mode enable ok. (/dev/ttyS1 close)\n");
    return true;
}

void Stepper::init_motors()
{
    write_registers(tmc::startup_table());
    stop_motor(motor::pan);
    stop_motor(motor::tilt);
    // The check waits 1 s for the stop to settle. A stop request or a disabled limit check skips
    // the switch check.
    if (!pause_ms(1000) || !m_limit_check)
        return;
    const uint32_t tilt = read(motor::tilt, tmc::RAMP_STAT), pan = read(motor::pan, tmc::RAMP_STAT);
    // The low two RAMP_STAT bits mean the motor stands on a switch. The limit check stays off
    // while it backs off.
    const bool tilt_on = tilt & 3, pan_on = pan & 3;
    if (!tilt_on && !pan_on)
        return;
    m_limit_check = false;
    std::printf("LIMIT STATUS TILT: %X\n", tilt);
    std::printf("LIMIT STATUS PAN : %X\n", pan);
    const bool both = tilt_on && pan_on;
    if (both) {
        stop_motor(motor::tilt);
        stop_motor(motor::pan);
        for (int m : {motor::tilt, motor::pan})
            std::printf("1#%d TMCR_XACTUAL %d\n", m, int32_t(read(m, tmc::XACTUAL)));
    }
    if (tilt_on) {
        set_switch_mode(motor::tilt, switches_off);
        move_by(motor::tilt, -safe_step, tilt_search_speed);
        std::puts(both ? "\n#1 Tilt is limit exit!!" : "\n#2 Tilt is limit exit!!");
        pause_ms(3000);
        set_switch_mode(motor::tilt, switches_on);
        if (!pan_on)
            m_limit_check = true;
    }
    if (!pan_on)
        return;
    if (!tilt_on) {
        stop_motor(motor::pan);
        std::printf("5#%d TMCR_XACTUAL %d\n", motor::pan, int32_t(read(motor::pan, tmc::XACTUAL)));
    }
    // Bit 0 set moves pan 30000 steps positive, otherwise 30000 negative.
    const int32_t offset = (pan & 1) ? safe_step : -safe_step;
    move_by(motor::pan, offset, static_cast<uint32_t>(m_speed_up * pan_search_speed));
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Checks up to five times, 1 s apart. The limit check comes back on at a stop request or
        // once XACTUAL reads the offset. After five misses it stays off.
        if (!pause_ms(1000) || int32_t(read(motor::pan, tmc::XACTUAL)) == offset) {
            const int32_t x = int32_t(read(motor::pan, tmc::XACTUAL));
            if (both) {
                std::printf("2#%d TMCR_XACTUAL %d\n", motor::pan, x);
                std::printf("2#%d TMCR_XACTUAL %d\n", motor::pan, x);
            } else {
                std::printf("6#%d TMCR_XACTUAL %d\n", motor::pan, x);
            }
            m_limit_check = true;
            return;
        }
    }
}

void Stepper::limit_search()
{
    // Without limit checking, the limits are fixed and wide, the present positions become the
    // centres, and the switches are turned off.
    if (!m_limit_check) {
        m_limit_state = 0;
        m_pan_left_limit = -4000000;
        m_pan_right_limit = 4000000;
        m_tilt_down_limit = -500000;
        m_tilt_up_limit = 500000;
        m_pan_center = int32_t(read(motor::pan, tmc::XACTUAL));
        m_tilt_center = int32_t(read(motor::tilt, tmc::XACTUAL));
        for (int m : {motor::pan, motor::tilt}) {
            set_switch_mode(m, switches_off);
            ramp(m, 100, 1000, 3000, 3000, 500);
        }
    } else {
        debug_print(4, "Pan & Tilt Limit start\n");
        set_tilt_current(tilt_current_moving);
        // Pan runs toward its negative travel and tilt toward 800000 until the switches report.
        move_to(motor::pan, m_pan_travel_min, static_cast<uint32_t>(m_speed_up * pan_search_speed));
        move_to(motor::tilt, 800000, tilt_search_speed);
        bool pan_done = false, tilt_done = false;
        while (!pan_done || !tilt_done) {
            if (m_stop) {
                stop_motor(motor::pan);
                stop_motor(motor::tilt);
                m_search_done = true;
                return;
            }
            m_hw->enable_irq(irq_ndi_dec);
            // A 100 ms time-out just loops, so a stop request is seen within about that time.
            if (m_hw->wait_irq_timeout(irq_ndi_dec, timeval{0, 100000}) < 0)
                continue;
            // Latch flags kept by wait_switch_released are merged in once and then cleared.
            m_tilt_status = read(motor::tilt, tmc::RAMP_STAT) | std::exchange(m_search_latches[motor::tilt], 0);
            m_pan_status = read(motor::pan, tmc::RAMP_STAT) | std::exchange(m_search_latches[motor::pan], 0);
            if (!pan_done && (pan_done = search_axis(motor::pan)))
                debug_print(4, "Pan finished\n");
            if (!tilt_done && (tilt_done = search_axis(motor::tilt)))
                debug_print(4, "Tilt finished\n");
        }
        m_hw->disable_irq(irq_ndi_dec);
        m_limit_state = 1;
        std::printf("Successfully initialized");
        std::fflush(stdout);
        // The control loop starts only if no stop was requested. m_search_done is set on every
        // path, which wait_search_end relies on.
        if (m_stop) {
            stop_motor(motor::pan);
            stop_motor(motor::tilt);
            m_search_done = true;
            return;
        }
        set_tilt_current(tilt_current_idle);
    }
    m_search_done = true;
    if (!m_stop)
        m_control_thread = std::thread(&Stepper::control_loop, this);
}

bool Stepper::wait_search_end(int timeout_ms)
{
    // Polls every 5 ms. The flag is checked once more after the time runs out.
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (m_search_done)
            return true;
        sleep_ms(5);
    }
    return m_search_done;
}

void Stepper::wait_switch_released(int motor, uint32_t switches)
{
    // The switch is left by the move just started; the poll ends on release or on a stop request.
    // Only the switches the motor stood on count: a poll that comes late (a busy core) may find it
    // already standing on the opposite switch, which it never leaves on its own.
    // Reading the status clears its latch flags: those seen here are kept for the search's next look.
    // A short pause between polls keeps the bus (and a core) free for the other threads.
    while (!m_stop) {
        const uint32_t status = read(motor, tmc::RAMP_STAT);
        m_search_latches[motor] |= status & latch_flags;
        // Only bits 0 and 1, the switch bits, decide release.
        if ((status & switches & 3) == 0)
            return;
        sleep_ms(1);
    }
}

bool Stepper::search_axis(int motor)
{
    const bool pan = motor == motor::pan;
    int32_t& low = pan ? m_pan_left_limit : m_tilt_down_limit;
    int32_t& high = pan ? m_pan_right_limit : m_tilt_up_limit;
    int32_t& center = pan ? m_pan_center : m_tilt_center;
    const uint32_t status = pan ? m_pan_status : m_tilt_status;
    const uint32_t speed = pan ? static_cast<uint32_t>(m_speed_up * pan_search_speed) : tilt_search_speed;
    debug_print(4, "#%d RAMP_STAT %X\n", motor, status);

    // A zero limit means still unknown. Once both are known the axis is done (the only true
    // result) when XACTUAL reaches the centre, and the normal ramp is restored.
    if (low != 0 && high != 0) {
        if (int32_t(read(motor, tmc::XACTUAL)) != center)
            return false;
        ramp(motor, 100, 1000, 3000, 3000, 500);
        debug_print(4, pan ? "PAN_MOTOR target_Position\n" : "TILT_MOTOR target_Position\n");
        return true;
    }
    // Nothing happens until the status shows all bits of either active mask.
    if ((status & left_active) != left_active && (status & right_active) != right_active)
        return false;

    if (!pan) {
        // The tilt run ends on the upper switch.
        low = 1;
        high = 493614;
        write(motor, tmc::XACTUAL, 493614);
        // 493614 − 179193 puts the tilt centre at 314421.
        center = high - 179193;
        std::printf("Left_SwitchLimit %d, Right_SwitchLimit %d, center %d\n", low, high, center);
        stop_motor(motor);
        set_switch_mode(motor, switches_off);
        move_to(motor, center, tilt_search_speed);
        wait_switch_released(motor, status);
        set_switch_mode(motor, switches_on);
        return false;
    }
    // A negative position means pan is at its negative-side switch. That point becomes position 1
    // and the low limit, and the next branch drives toward the positive travel.
    if (int32_t(read(motor, tmc::XACTUAL)) < 0) {
        write(motor, tmc::XACTUAL, 1);
        low = 1;
    } else {
        high = int32_t(read(motor, tmc::XLATCH));
        // A latch of 0 becomes −1, so the limit still counts as known.
        if (high == 0)
            high = -1;
    }
    if (low == 0 || high == 0) {
        stop_motor(motor);
        move_to(motor, m_pan_travel_max, speed);
        wait_switch_released(motor, status);
        return false;
    }
    // For example, low 1 and high 2700001 give (2700002 − 53126) / 2 = 1323438.
    center = clamp32((int64_t(low) + high - 53126) / 2);
    std::printf("Left_SwitchLimit %d, Right_SwitchLimit %d, center %d\n", low, high, center);
    stop_motor(motor);
    move_to(motor, center, speed);
    wait_switch_released(motor, status);
    return false;
}

void Stepper::safe_area()
{
    const uint32_t pan = m_pan_status, tilt = m_tilt_status;
    const int32_t pan_at = int32_t(read(motor::pan, tmc::XACTUAL));
    const int32_t tilt_at = int32_t(read(motor::tilt, tmc::XACTUAL));
    const uint32_t pan_speed = static_cast<uint32_t>(m_speed_up * pan_search_speed);
    // Pan steps 30000 away from whichever switch bit is set. Bit 0 takes precedence.
    if (pan & 1) {
        move_by(motor::pan, safe_step, pan_speed);
        std::printf("ERR, GOTO LEFT LIMIT SAFE AREA ( %X %d )\n", pan, pan_at);
    } else if (pan & 2) {
        move_by(motor::pan, -safe_step, pan_speed);
        std::printf("ERR, GOTO LEFT RIGHT SAFE AREA ( %X %d )\n", pan, pan_at);
    }
    if (!(tilt & 3))
        return;
    // Tilt at or beyond a limit moves 30000 steps back inside, with the switches off during the
    // move, then waits 3 s.
    if (tilt_at <= m_tilt_down_limit || tilt_at >= m_tilt_up_limit) {
        const bool down = tilt_at <= m_tilt_down_limit;
        set_switch_mode(motor::tilt, switches_off);
        move_to(motor::tilt, down ? m_tilt_down_limit + safe_step : m_tilt_up_limit - safe_step, tilt_search_speed);
        std::printf(down ? "ERR, GOTO DOWN LIMIT SAFE AREA ( %X %d )\n" : "ERR, GOTO UP RIGHT SAFE AREA ( %X %d )\n",
                    tilt, tilt_at);
        pause_ms(3000);
        set_switch_mode(motor::tilt, switches_on);
    } else {
        std::printf("\n#1 ERR, GOTO LIMIT SAFE AREA ( %X %d )\n", tilt, tilt_at);
        std::printf("#2 ERR, TILT-UP LIMIT: %d, TILT-DOWN LIMIT: %d\n\n", m_tilt_up_limit, m_tilt_down_limit);
    }
}

void Stepper::control_loop()
{
    pthread_setname_np(pthread_self(), "ctrlPTZ");
    m_saved_limit_state = m_limit_state.load();
    int timeouts = 0, idle_checks = 0;
    while (!m_stop) {
        m_hw->enable_irq(irq_ndi_dec);
        // With no interrupt within 100 ms, the loop counts a time-out. After five in a row, an
        // idle check counts when tilt status bit 10 is set and the current is not already idle.
        const bool interrupted = m_hw->wait_irq_timeout(irq_ndi_dec, timeval{0, 100000}) >= 0;
        m_tilt_status = read(motor::tilt, tmc::RAMP_STAT);
        m_pan_status = read(motor::pan, tmc::RAMP_STAT);
        if (m_saved_limit_state == 1)
            safe_area();
        const uint32_t tilt = m_tilt_status, pan = m_pan_status;
        if (!interrupted) {
            if (++timeouts <= 4)
                continue;
            if (!(tilt & (1u << 10)) || shadow(tmc::address(motor::tilt, tmc::IHOLD_IRUN)) == tilt_current_idle) {
                timeouts = idle_checks = 0;
                continue;
            }
            // The fifth such check, about 25 quiet time-outs or 2.5 s, sets the idle tilt current.
            // Any interrupt clears both counters below.
            if (++idle_checks <= 4) {
                timeouts = 0;
                continue;
            }
            set_tilt_current(tilt_current_idle);
            debug_print(4, "DEFAULT TILT_IHOLD_IRUN\n");
            timeouts = idle_checks = 0;
            continue;
        }
        // Any of the low six status bits on either motor sets −2. The previous state is saved only
        // on entry, so the loop restores it once the bits clear.
        if ((tilt | pan) & 0x3f) {
            if (m_limit_state != -2)
                m_saved_limit_state = m_limit_state.load();
            m_limit_state = -2;
        } else {
            m_limit_state = m_saved_limit_state.load();
        }
        const struct {
            char name;
            int motor;
            uint32_t status;
        } axes[] = {{'T', motor::tilt, tilt}, {'P', motor::pan, pan}};
        for (const auto& a : axes) {
            // Bit 7 is logged as reached, with target and position. Bit 6 is logged as a stall.
            if (a.status & (1u << 7)) {
                const uint32_t target = read(a.motor, tmc::XTARGET), actual = read(a.motor, tmc::XACTUAL);
                debug_print(4, "#%c ramp_status 0x%X\n#%c reached\n", a.name, a.status, a.name);
                debug_print(4, "#%c XTARGET %X\n#%c XACTUAL %X\n", a.name, target, a.name, actual);
            } else if (a.status & (1u << 6)) {
                debug_print(4, "#%c Stall detected\n#%c ramp_status 0x%X\n", a.name, a.name, a.status);
            }
        }
        timeouts = idle_checks = 0;
    }
}

void Stepper::close()
{
    // Halted before the threads are told to end: the limit search or the control loop may be
    // starting a move right now.
    halt();
    m_stop = true;
    // The search thread is joined first because it is what may start the control thread, so
    // m_control_thread is final before its join.
    if (m_search_thread.joinable())
        m_search_thread.join();
    if (m_control_thread.joinable())
        m_control_thread.join();
    stop_zoom_servo_thread();
    // The servo is closed only after its thread has stopped.
    with_servo([](camhead::sts_servo& servo) { servo.close(); });
    // No signal reaches this driver from here on: it closes (the head was halted above).
    {
        std::lock_guard lock(signal_lock);
        if (signal_target == this) {
            signal_target = nullptr;
            m_left_signals = true;
        }
    }
    SPI::close();
    debug_print(4, "stepper close\n");
}
