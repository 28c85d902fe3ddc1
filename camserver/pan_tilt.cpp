// Pan and tilt for queued commands and for the console's direct maintenance commands.
#include "config_file.h"
#include "console.h"
#include "debug.h"
#include "hardware.h"
#include "ptz.h"

#include <algorithm>
#include <initializer_list>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int32_t lock_margin = 8533;  // microsteps inside each limit; also one degree
// These are the two modes given to set_switch_mode: switches_on for stops and lock moves,
// switches_off for free and relative moves.
constexpr uint32_t switches_on = 0x8AF, switches_off = 0x8AC;
constexpr int32_t clamp_window = 255;   // an absolute target this close past a bound goes to the bound

// Values 1 to 8 are the moving directions that mirrored and by_sign work with; home, stop,
// position and none are never mirrored.
enum direction : int {
    home = 0, up = 1, down = 2, left = 3, right = 4, up_left = 5, up_right = 6, down_left = 7, down_right = 8,
    stop = 9, position = 10, none = 255,
};

// nanosleep writes the remaining time back into `left`, so an interrupted sleep resumes with what
// is left and the full time passes; any other error ends the wait.
void sleep_s(long s)
{
    timespec left{s, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Saturates instead of wrapping, so a limit near the int32 edge plus or minus lock_margin stays at
// INT32_MAX or INT32_MIN.
int32_t clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Tilt reversal swaps the up and down parts, and pan reversal swaps the left and right parts, tilt
// first. With both set, up_left (5) becomes down_left (7) and then down_right (8). Index 0 of each
// table is never used.
int mirrored(int d, bool pan_reverse, bool tilt_reverse)
{
    static const int tilt_swap[9] = {0, down, up, left, right, down_left, down_right, up_left, up_right};
    static const int pan_swap[9] = {0, up, down, right, left, up_right, up_left, down_right, down_left};
    if (d < up || d > down_right)
        return d;
    if (tilt_reverse)
        d = tilt_swap[d];
    if (pan_reverse)
        d = pan_swap[d];
    return d;
}

// Where a position move sends one axis: a target just past a bound goes to the bound, any other
// target as it is (the area check keeps it near the bounds). The choice is printed with the text
// for that case.
struct axis_texts {
    const char* past_high;  // target, high bound
    const char* past_low;   // target, low bound
    const char* within;     // target, high bound, target, low bound
};
// With high 1000, a target of 1200 lies within clamp_window and returns 1000, while 1300 is
// returned as it is; the int64 sums keep a bound near INT32_MAX from wrapping.
int32_t position_goal(int32_t target, int32_t low, int32_t high, const axis_texts& texts)
{
    if (high < target && target <= int64_t(high) + clamp_window) {
        debug_print(4, texts.past_high, target, high);
        return high;
    }
    if (int64_t(low) - clamp_window <= target && target < low) {
        debug_print(4, texts.past_low, target, low);
        return low;
    }
    debug_print(4, texts.within, target, high, target, low);
    return target;
}

} // namespace

// Returns -1 when the command is refused while the limit state is negative, otherwise 0; the
// result of pan_tilt_execute is not passed on.
int ptz::pan_tilt_move(bool reset, bool visca_speeds, int dir, float pan_value, float tilt_value)
{
    Stepper& s = *m_stepper;
    // A reset re-arms the limit check, sets m_limit_state and m_saved_limit_state to -2, and then
    // moves in free mode, because reset is passed on as `free`.
    if (reset) {
        s.m_limit_check = true;
        s.m_limit_state = -2;
        s.m_saved_limit_state = -2;
    } else if (s.m_limit_state < 0 && s.m_limit_check) {
        // A stop is refused only while the limit search still runs.
        const bool is_stop = visca_speeds ? dir == stop : int(pan_value * 24) == 0 && int(tilt_value * 23) == 0;
        // At state -1 everything is refused; at other negative states only a stop goes through.
        if (!is_stop || s.m_limit_state == -1)
            return -1;
    }
    int pan_index, tilt_index;
    // In VISCA mode the values are speed indices and dir is used as given; an out-of-range tilt
    // value such as -30 becomes index 24.
    if (visca_speeds) {
        const int p = int(pan_value), t = int(tilt_value);
        pan_index = std::abs(std::clamp(p, -24, 24));
        tilt_index = t < -24 || t > 24 ? 24 : std::abs(t);
    } else {
        const int p = std::clamp(int(pan_value * 24), -24, 24);
        int t = int(tilt_value * 23);
        tilt_index = t < -24 || t > 24 ? 24 : std::abs(t);
        pan_index = std::abs(p);
        static const int by_sign[3][3] = {
            // t < 0, t = 0, t > 0
            {down_right, right, up_right},  // p < 0
            {down, stop, up},               // p = 0
            {down_left, left, up_left},     // p > 0
        };
        // Example: pan_value -0.5 and tilt_value 0.5 give p = -12 and t = 11, so row 0 and column
        // 2, which is up_right with pan index 12 and tilt index 11.
        dir = by_sign[(p > 0) - (p < 0) + 1][(t > 0) - (t < 0) + 1];
    }
    pan_tilt_execute(dir, pan_index, tilt_index, reset);
    return 0;
}

int ptz::pan_tilt_execute(int dir, int pan_index, int tilt_index, bool free)
{
    Stepper& s = *m_stepper;
    dir = mirrored(dir, m_pan_reverse, m_tilt_reverse);
    debug_print(4, "CMD:%d,SPEED(#P %d,#T %d, %d)\n", dir, pan_index, tilt_index, free ? 1 : 0);

    uint32_t tilt_speed = s.speed_of(tilt_index), pan_speed = s.speed_of(pan_index);
    int32_t right_bound = clamp32(int64_t(s.m_pan_right_limit) - lock_margin);
    int32_t left_bound = clamp32(int64_t(s.m_pan_left_limit) + lock_margin);
    int32_t up_bound = clamp32(int64_t(s.m_tilt_up_limit) - lock_margin);
    int32_t down_bound = clamp32(int64_t(s.m_tilt_down_limit) + lock_margin);
    // Free mode turns the switches on for a stop and off for anything else, uses fixed speed
    // indices 12 and 20, and swaps in fixed wide bounds; these bounds still apply only when the
    // limit for that direction is nonzero.
    if (free) {
        const uint32_t mode = dir == stop ? switches_on : switches_off;
        s.set_switch_mode(motor::tilt, mode);
        s.set_switch_mode(motor::pan, mode);
        tilt_speed = s.speed_of(12);
        pan_speed = s.speed_of(20);
        right_bound = 4000000;
        left_bound = -4000000;
        up_bound = 500000;
        down_bound = -500000;
    }
    // One axis towards its positive end (up, right) or negative end (down, left): to the bound when
    // that limit is known, else at speed.
    const auto drive = [&](int motor, bool positive) {
        const bool tilt = motor == motor::tilt;
        const int32_t limit = tilt ? (positive ? s.m_tilt_up_limit : s.m_tilt_down_limit)
                                   : (positive ? s.m_pan_right_limit : s.m_pan_left_limit);
        const int32_t bound = tilt ? (positive ? up_bound : down_bound) : (positive ? right_bound : left_bound);
        const int32_t speed = static_cast<int32_t>(tilt ? tilt_speed : pan_speed);
        // A nonzero limit counts as known, and the axis moves to its bound. With a limit of 0 it
        // rotates at a signed speed with no end point.
        if (limit != 0)
            s.move_to(motor, bound, static_cast<uint32_t>(speed));
        else
            s.rotate(motor, positive ? speed : -speed);
        // Only tilt moves record m_last_cmd, so diagonal moves store the tilt direction (1 up, 2
        // down) and pure pan moves leave it unchanged.
        if (tilt)
            s.m_last_cmd = positive ? 1 : 2;
    };
    const auto tilt_part = [&](bool upward) { drive(motor::tilt, upward); };
    const auto pan_part = [&](bool rightward) { drive(motor::pan, rightward); };

    switch (dir) {
    case up: tilt_part(true); break;
    case down: tilt_part(false); break;
    case left: pan_part(false); break;
    case right: pan_part(true); break;
    case up_left: tilt_part(true); pan_part(false); break;
    case up_right: tilt_part(true); pan_part(true); break;
    case down_left: tilt_part(false); pan_part(false); break;
    case down_right: tilt_part(false); pan_part(true); break;
    case stop:
        s.stop_motor(motor::pan);
        s.stop_motor(motor::tilt);
        m_qc_mode = false;
        break;
    case home:
        m_qc_mode = false;
        // Home moves only once the limit area is known (state 1); otherwise it does nothing and
        // still returns 0.
        if (s.m_limit_state == 1) {
            s.move_to(motor::tilt, s.m_tilt_center, s.speed_of(24));
            s.move_to(motor::pan, s.m_pan_center, s.speed_of(24));
            zoom_absolute(8192, 4);
        }
        return 0;
    case position: {
        s.m_last_cmd = 10;
        if (s.m_limit_state != 1)
            return 0;
        int32_t pan_target = 0, tilt_target = 0;
        s.position_target(pan_target, tilt_target);
        // Checked again where the move runs: whatever the target, the head never leaves its area.
        if (!s.in_position_area(pan_target, tilt_target)) {
            debug_print(1, "FAILED: Position destination is out of limit area\n");
            return -1;
        }
        static const axis_texts tilt_texts{"#abs_tilt_pos %d > up_limit %d\r\n", "#abs_tilt_pos %d < down_limit %d\r\n",
                                           "#abs_tilt_pos %d <= up_limit %d, abs_tilt_pos %d >= down_limit %d\r\n"};
        static const axis_texts pan_texts{"#abs_pan_pos  %d > right_limit %d\r\n", "#abs_pan_pos  %d < left_limit %d\r\n",
                                          "#abs_pan_pos  %d <= right_limit %d, abs_pan_pos  %d >= left_limit %d\r\n"};
        // Tilt starts before pan; each axis target passes through position_goal with the
        // margin-pulled bounds, or the free-mode ones.
        s.move_to(motor::tilt, position_goal(tilt_target, down_bound, up_bound, tilt_texts), tilt_speed);
        s.move_to(motor::pan, position_goal(pan_target, left_bound, right_bound, pan_texts), pan_speed);
        debug_print(4, "\r\n");
        return 0;
    }
    case none: return 0;
    default: return -1;
    }
    return 0;
}

// Writes one setting to the config file, opened afresh at m_config_path: 0x200E stores
// PAN_REVERSE, 0x200F TILT_REVERSE and 0x2010 PtzMaxSpeedUp. Returns 0 on success, and -1 for any
// other code or when config_file throws.
int ptz::save_setting(int code)
{
    try {
        config_file config(m_config_path);
        switch (code) {
        case 0x200E:
            config.set("PAN_REVERSE", m_pan_reverse ? "true" : "false");
            debug_print(4, m_pan_reverse ? "pan true write ok.\n" : "pan false write ok.\n");
            return 0;
        case 0x200F:
            config.set("TILT_REVERSE", m_tilt_reverse ? "true" : "false");
            debug_print(4, m_tilt_reverse ? "tilt true write ok.\n" : "tilt false write ok.\n");
            return 0;
        case 0x2010: {
            char text[32];
            // %f prints six decimals, so 1.5 is stored as 1.500000.
            std::snprintf(text, sizeof text, "%f", m_speed_up);
            config.set("PtzMaxSpeedUp", text);
            debug_print(4, "PtzMaxSpeedUp %f write ok.\n", m_speed_up);
            return 0;
        }
        default: debug_print(4, "pan/tilt reverse failed.\n"); return -1;
        }
    } catch (const std::exception&) {
        return -1;
    }
}

// Runs console maintenance commands by number, with args->first and args->second as parameters, or
// 0 and 0 when args is null. Most cases print what they do and return the result of their last
// motor call.
int ptz::direct_command(int code, const direct_args* args)
{
    Stepper& s = *m_stepper;
    const int32_t a = args ? args->first : 0, b = args ? args->second : 0;
    // Sets both motors but returns only the tilt call's result.
    const auto both_switches = [&](uint32_t mode) {
        s.set_switch_mode(motor::pan, mode);
        return s.set_switch_mode(motor::tilt, mode);
    };
    const auto position = [&](int motor) {
        int32_t p = 0;
        s.read_actual(motor, p);
        return p;
    };
    // A lock move stops the motor, turns its switches on and drives to the limit pulled inward by
    // lock_margin, at the given speed index.
    const auto lock_move = [&](int motor, int32_t target, int speed_index, const char* text) {
        std::puts(text);
        s.stop_motor(motor);
        s.set_switch_mode(motor, switches_on);
        return s.move_to(motor, target, s.speed_of(speed_index));
    };
    const auto range = [&](uint32_t value, const char* text) {
        std::puts(text);
        m_hw->write32(1024, 2, value);
        return 0;
    };
    switch (code) {
    case 0: {
        // Home runs with the switches off, then turns them back on after a fixed one-second pause,
        // whether or not the moves have finished.
        std::puts("Go to HOME position");
        s.stop_motor(motor::pan);
        s.stop_motor(motor::tilt);
        both_switches(switches_off);
        s.move_to(motor::pan, s.m_pan_center, s.speed_of(20));
        s.move_to(motor::tilt, s.m_tilt_center, s.speed_of(16));
        sleep_s(1);
        return both_switches(switches_on);
    }
    case 1: return lock_move(motor::pan, clamp32(int64_t(s.m_pan_left_limit) + lock_margin), 20, "Go to LEFT lock position");
    case 2: return lock_move(motor::pan, clamp32(int64_t(s.m_pan_right_limit) - lock_margin), 20, "Go to RIGHT lock position");
    case 3: return lock_move(motor::tilt, clamp32(int64_t(s.m_tilt_up_limit) - lock_margin), 16, "Go to UP lock position");
    case 4: return lock_move(motor::tilt, clamp32(int64_t(s.m_tilt_down_limit) + lock_margin), 16, "Go to DOWN lock position");
    case 16:
    case 17: {
        // Code 16 moves tilt and 17 moves pan, each by `a` steps from where it is, with its
        // switches off.
        const int motor = code == 16 ? motor::tilt : motor::pan;
        std::printf(code == 16 ? "TILT Move By %d position\n" : "PAN Move By %d position\n", a);
        s.stop_motor(motor);
        s.set_switch_mode(motor, switches_off);
        return s.move_by(motor, a, s.speed_of(code == 16 ? 16 : 20));
    }
    case 18: std::puts("SWMODE All Enable"); return both_switches(switches_on);
    case 19: std::puts("SWMODE All Disable"); return both_switches(switches_off);
    case 20: return range(1, "DEGREE Center");
    case 21: return range(2, "DEGREE 90");
    case 22: return range(4, "DEGREE 150");
    case 23: return range(0, "DEGREE 350");
    case 24: {
        uint32_t tilt = 0, pan = 0;
        s.read_register(tmc::address(motor::tilt, tmc::RAMP_STAT), tilt);
        s.read_register(tmc::address(motor::pan, tmc::RAMP_STAT), pan);
        std::printf("TILT RAMP_STATUS 0x%X\nPAN  RAMP_STATUS 0x%X\n", tilt, pan);
        return 0;
    }
    case 25: std::printf("TILT TMCR_XACTUAL %d\nPAN  TMCR_XACTUAL %d\n", position(motor::tilt), position(motor::pan)); return 0;
    case 26:
    // Code 26 is an absolute and 27 a relative degree move; a nonzero `a` picks pan, and `b` gives
    // the degrees.
    case 27: return degree_move(code == 26, a != 0, b);
    case 153:
        std::printf("\n\n##MOTOR STOP\n");
        s.stop_motor(motor::pan);
        return s.stop_motor(motor::tilt);
    case 155: return servo_readout(a, b);
    case 156: return servo_register_write(a, b);
    default:
        // Any other code, 5 to 15 included, turns the tilt switches on and prints both positions.
        s.set_switch_mode(motor::tilt, switches_on);
        std::printf("#%d TMCR_XACTUAL %d\n", motor::tilt, position(motor::tilt));
        std::printf("#%d TMCR_XACTUAL %d\n", motor::pan, position(motor::pan));
        return 0;
    }
}

// Prints the current positions and a step table, then moves one axis by `degrees`, measured from
// its centre when absolute or from where it is when relative. Only absolute moves are checked
// against the margin-pulled limits, and an out-of-range one prints an error and still returns 0.
int ptz::degree_move(bool absolute, bool pan, int32_t degrees)
{
    Stepper& s = *m_stepper;
    int32_t tilt_at = 0, pan_at = 0;
    s.read_actual(motor::tilt, tilt_at);
    s.read_actual(motor::pan, pan_at);
    std::printf("TILT HOME %d\nPAN HOME %d\n", s.m_tilt_center, s.m_pan_center);
    std::printf("TILT TMCR_XACTUAL %d\nPAN  TMCR_XACTUAL %d\n", tilt_at, pan_at);
    s.stop_motor(motor::pan);
    s.set_switch_mode(motor::pan, switches_on);
    for (int d = 0; d < 180; d += 5) {
        // Example: d = 90 gives 90 * 8533 / 256 = 2999, printed as 0BB7 right and F449 left, the
        // 16-bit negation.
        const int32_t steps = d * lock_margin / 256;
        std::printf("%03d-Degree : Right(%04X) / LEFT(%04X)\n", d, steps, unsigned(uint16_t(int16_t(-steps))));
    }
    // The product is rounded down to a multiple of 256: degrees 10 gives 85330, then 85248;
    // negative products round away from zero.
    const int64_t h = (int64_t(degrees) * lock_margin) & ~int64_t(0xff);
    const char* axis = pan ? "PAN " : "TILT";
    const int32_t from = absolute ? (pan ? s.m_pan_center : s.m_tilt_center) : (pan ? pan_at : tilt_at);
    const int32_t target = clamp32(h + from);
    std::printf("Go to %s %s Pos %d (Degree %d : %lld)\n", absolute ? "ABSOLUTE" : "RELATIVE", axis, target, degrees,
                static_cast<long long>(h));
    if (absolute) {
        const int64_t low = int64_t(pan ? s.m_pan_left_limit : s.m_tilt_down_limit) + lock_margin;
        const int64_t high = int64_t(pan ? s.m_pan_right_limit : s.m_tilt_up_limit) - lock_margin;
        if (h + from > high || h + from < low) {
            std::printf("Error, ABSOLUTE %s Pos Limit Range Over!\r", pan ? "PAN" : "TILT");
            return 0;
        }
    }
    return s.move_to(pan ? motor::pan : motor::tilt, target, s.speed_of(23));
}

// Writes `value` to servo 1 at register `address`, as one byte or one 16-bit word depending on
// which list holds the address; any other address writes nothing and returns 0.
int ptz::servo_register_write(int32_t address, int32_t value)
{
    std::printf("ZoomServo addr : %d, var %d\n", address, value);
    // A negative value becomes a sign flag over its magnitude: at address 31, 0x800 is ORed onto
    // the magnitude masked to 12 bits; elsewhere 0x8000 onto 15 bits. So -5 becomes 0x805 or
    // 0x8005.
    if (value < 0)
        value = address == 31 ? 0x800 | (int32_t(-int64_t(value)) & 0xfff) : 0x8000 | int32_t(-int64_t(value) & 0x7fff);
    const auto in = [address](std::initializer_list<std::pair<int, int>> ranges) {
        for (auto [low, high] : ranges)
            if (address >= low && address <= high)
                return true;
        return false;
    };
    const bool byte = in({{8, 8}, {26, 27}, {30, 30}, {33, 33}, {40, 41}, {55, 55}, {62, 63}, {66, 66}});
    const bool word = in({{9, 12}, {31, 32}, {42, 49}, {56, 61}, {67, 70}});
    if (!byte && !word)
        return 0;
    return m_stepper->with_servo([&](camhead::sts_servo& servo) {
        const uint8_t at = static_cast<uint8_t>(address);
        return byte ? servo.write_byte(1, at, static_cast<uint8_t>(value))
                    : servo.write_word(1, at, static_cast<uint16_t>(value));
    });
}

// Kind 1 or 2 first prints one byte or one word read from servo 1 at `address`. Then, unless
// feedback(1) returns -1, the offset and the cached target, position, speed, load and moving
// values are printed; the callback returns 0 on both paths.
int ptz::servo_readout(int32_t kind, int32_t address)
{
    return m_stepper->with_servo([&](camhead::sts_servo& servo) {
        const uint8_t at = static_cast<uint8_t>(address);
        if (kind == 1 || kind == 2)
            std::printf("ZoomServo Read addr : %d, var %d\n", address,
                        kind == 1 ? servo.read_byte(1, at) : servo.read_word(1, at));
        if (servo.feedback(1) == -1)
            return 0;
        std::printf("PosOffset = %d ", servo.read_offset(1));
        std::printf("targetPos = %d ", servo.cached_target());
        std::printf("pos = %d ", servo.cached_position());
        std::printf("Speed = %d ", servo.cached_speed());
        std::printf("Load = %d ", servo.cached_load());
        std::printf("Move = %d \n", servo.cached_moving());
        return 0;
    });
}
