// What thread "queuePTZ" does for each queued command.
#include "debug.h"
#include "ptz.h"

namespace {

// Each helper converts to int first, which truncates toward zero, and then narrows the value.
// Narrowing wraps modulo the type's range, so s8(200.0f) gives -56 and b8(-1.7f) gives 255.
int8_t s8(float x) { return static_cast<int8_t>(static_cast<int>(x)); }
int16_t s16(float x) { return static_cast<int16_t>(static_cast<int>(x)); }
uint8_t b8(float x) { return static_cast<uint8_t>(static_cast<int>(x)); }

// Pan/tilt directions of ptz::pan_tilt_move.
enum : int { home = 0, stop = 9, position = 10, none = 255 };

} // namespace

void ptz::execute(const ptz_command& e)
{
    Stepper& s = *m_stepper;
    const int code = e.code;
    // The servo and ready flags are read once here, and the zoom_drive lambda uses these copies.
    // Case 0x106/0x119 instead reads m_zoom_servo again after the move.
    const bool servo = s.m_zoom_servo, ready = s.m_zoom_ready;
    // Drive directions of 0x110..0x118 in code order: up, down, left, right, down-left, down-right,
    // up-left, up-right, stop.
    static const int drive[9] = {1, 2, 3, 4, 7, 8, 5, 6, stop};
    // Codes 0x2110..0x2118 are the free variants of 0x110..0x118. For example, 0x2113 gives base
    // 0x113, drive[3] = 4 (right) and free = true. Other 0x21xx codes fall through to the switch.
    const bool free = (code & 0xff00) == 0x2100;
    const int base = free ? code - 0x2000 : code;
    if (base >= 0x110 && base <= 0x118 && (free || code == base)) {
        pan_tilt_move(free, true, drive[base - 0x110], e.arg1, e.arg2);
        return;
    }
    // The VISCA zoom drive: stop, tele (speed a1), wide (speed -a1).
    const auto zoom_drive = [&](int speed) {
        // Without a servo the camera's own zoom drives. With a servo it drives only when the servo
        // is ready, and otherwise nothing happens.
        if (!servo)
            camera_zoom_drive(speed, true, static_cast<float>(speed));
        else if (ready)
            servo_zoom_drive(speed, true, static_cast<float>(speed));
    };
    switch (code) {
    case 0x100:
    case 0x102:
    // All three codes stop pan/tilt with the second flag false, unlike every other pan_tilt_move
    // call here.
    case 0x104: pan_tilt_move(false, false, stop, e.arg1, e.arg2); break;
    case 0x106:
    case 0x119:
        pan_tilt_move(false, true, home, e.arg1, e.arg2);
        // The multiport probe follows a home move only when the stepper has no zoom servo.
        if (!s.m_zoom_servo)
            s.probe_multiport();
        break;
    case 0x11A: pan_tilt_move(false, true, none, e.arg1, e.arg2); break;
    case 0x11B:
    case 0x211B: pan_tilt_move(code == 0x211B, true, position, e.arg1, e.arg2); break;
    case 0x120:
    case 0x121: zoom_drive(s8(e.arg1)); break;
    // Wide negates arg1 before narrowing, so a speed of 5 becomes -5.
    case 0x122: zoom_drive(s8(-e.arg1)); break;
    case 0x200:
    case 0x202:
        if (!servo)
            camera_zoom_drive(0, false, e.arg1);
        else if (ready)
            servo_zoom_drive(0, false, e.arg1);
        break;
    case 0x204:
        // An absolute servo zoom needs both a servo and a ready one. A camera-only head ignores
        // this code.
        if (servo && ready)
            servo_zoom_to(e.arg1);
        break;
    case 0x126: zoom_absolute(s16(e.arg1), s16(e.arg2)); break;
    case 0x127:
        if (servo)
            s.set_zoom_torque_limit(s16(e.arg1));
        break;
    case 0x128:
        if (servo)
            s.set_zoom_direction(static_cast<uint8_t>(s8(e.arg1)));
        break;
    case 0x129: zoom_relative(s16(e.arg1), s16(e.arg2)); break;
    case 0x123:
    case 0x600: preset_store(static_cast<int>(e.arg1)); break;
    // Recall through 0x124 passes true as the second argument, and 0x602 passes false. Both take
    // the preset number from arg1 and pass arg2 on.
    case 0x124: preset_recall(static_cast<int>(e.arg1), true, e.arg2); break;
    case 0x602: preset_recall(static_cast<int>(e.arg1), false, e.arg2); break;
    case 0x125: preset_clear(static_cast<int>(e.arg1)); break;
    case 0x130:
    case 0x400:
        camera_focus_mode();
        // The focus state is set after the mode call. Case 0x132 sets the state without calling
        // the mode function.
        m_focus_state = 0;
        break;
    case 0x131:
    case 0x402:
        camera_focus_mode();
        m_focus_state = 1;
        break;
    case 0x132:
        m_focus_state = 1;
        camera_focus_speed(b8(e.arg2));
        break;
    case 0x133:
    case 0x404:
        m_focus_state = 1;
        camera_focus_variable(b8(e.arg2), code == 0x133, e.arg1);
        break;
    case 0x140:
    case 0x500:
        // Toggles the state between 0 and 1; any nonzero value becomes 0. The mode call comes
        // after the toggle.
        m_exposure_state = m_exposure_state == 0 ? 1 : 0;
        camera_exposure_mode();
        break;
    case 0x141:
    case 0x502:
        // The exposure mode is switched only when the state is not already 1. The iris receives
        // both the narrowed and the raw arg1.
        if (m_exposure_state != 1)
            camera_exposure_mode();
        camera_iris(b8(e.arg1), e.arg1);
        m_exposure_state = 1;
        break;
    case 0x300:
    // The white-balance codes only record the state and send nothing to the camera.
    case 0x2011: m_wb_state = 0; break;
    case 0x302:
    case 0x2012: m_wb_state = 1; break;
    case 0x304:
    case 0x306:
    case 0x2013:
    case 0x2014: m_wb_state = 3; break;
    case 0x308:
    case 0x2015: m_wb_state = 5; break;
    case 0x2000:
        // An arg1 of 2 gives power state 0, 3 gives 1, and any other value gives 2.
        m_power_state = e.arg1 == 2 ? 0 : e.arg1 == 3 ? 1 : 2;
        camera_power(m_power_state);
        break;
    case 0x2001:
        m_tally = b8(e.arg1);
        set_tally_lamp(m_tally != 0);
        break;
    case 0x2002: camera_button_0(); break;
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008: {
        static const uint8_t codes[] = {0x9A, 0x84, 0x86, 0xC4, 0xC2, 0xA2};
        // The index code - 0x2003 runs 0..5 for the six entries of the table.
        camera_lanc_pulse(codes[code - 0x2003]);
        break;
    }
    case 0x200A:
    case 0x200B: camera_record_button(); break;
    case 0x200C:
    case 0x200D: camera_button_3(); break;
    case 0x200E:
    case 0x200F:
        (code == 0x200E ? m_pan_reverse : m_tilt_reverse) = e.arg1 != 0;
        save_setting(code);
        break;
    case 0x2010:
        // An arg1 of 0..6 gives a speed-up of 1.0..1.6, so 3 gives 1.3. A fractional value such as
        // 2.5 is accepted and gives 1.25. Values out of range change and save nothing.
        if (e.arg1 >= 0 && e.arg1 <= 6) {
            m_speed_up = 1.0f + e.arg1 * 0.1f;
            s.set_max_speed_up(m_speed_up);
            save_setting(code);
        }
        break;
    default: break;  // 0x12A, 0x700, 0x2119, 0x211A, 0 and any other code: nothing
    }
}
