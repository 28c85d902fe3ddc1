// The camera block (zoom, focus, exposure, power and keys) over the multi-port link or LANC codes
// through the FPGA, the tally lamp register, and zoom through the zoom servo.
#include "debug.h"
#include "sleep.h"
#include "hardware.h"
#include "ptz.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

constexpr uint32_t camera_block = 0x400, lanc_index = 16, power_index = 18, tally_index = 1;
constexpr uint8_t lanc_key = 0x18, lanc_camera = 0x28;


} // namespace

int ptz::send_lanc(uint8_t first, uint8_t second)
{
    // The LANC register is written only when neither the multi-port link nor the zoom servo is
    // present; the first byte goes in bits 0 to 7 and the second in bits 8 to 15.
    if (!m_stepper->m_multiport && !m_stepper->m_zoom_servo)
        m_hw->write32(camera_block, lanc_index, uint32_t{first} | uint32_t{second} << 8);
    return 0;
}

int ptz::lanc_pulse(uint8_t first, uint8_t second, int ms)
{
    send_lanc(first, second);
    sleep_ms(ms);
    // The code is held for `ms` and then cleared with a 0, 0 code.
    return send_lanc(0, 0);
}

int ptz::multiport_key(char c1, char press, char release, int ms)
{
    m_stepper->multiport_send(c1, press);
    sleep_ms(ms);
    m_stepper->multiport_send(c1, release);
    return 0;
}

int ptz::camera_zoom_drive(int s, bool visca, float x)
{
    bool stop;
    unsigned c = 0;
    if (visca) {
        stop = s == 0;
        // The code doubles the speed and adds 16 for the opposite direction: VISCA 3 gives 6 and
        // -3 gives 22. A float of 0.5 scales by 7 to 3, also giving 6.
        c = s > 0 ? 2u * unsigned(s) : 16u + 2u * unsigned(std::abs(s));
    } else {
        stop = x == 0;
        c = x > 0 ? 2u * static_cast<unsigned>(x * 7) : 16u + 2u * static_cast<unsigned>(-x * 7);
    }
    if (m_stepper->m_multiport) {
        // On the multi-port link the code becomes a digit of half the speed: 6 sends '4','3', 22
        // sends '5','3', and a stop sends '5','9'.
        if (stop || c == 0)
            m_stepper->multiport_send('5', '9');
        else if (c <= 15)
            m_stepper->multiport_send('4', static_cast<char>('0' + c / 2));
        else
            m_stepper->multiport_send('5', static_cast<char>('0' + (c - 16) / 2));
        return 0;
    }
    // Over LANC the code stands until the next zoom command.
    return stop ? send_lanc(0, 0) : send_lanc(lanc_camera, static_cast<uint8_t>(c));
}

int ptz::camera_power(int state)
{
    if (m_stepper->m_multiport) {
        // Over the multi-port link the power key is pressed whatever `state` asks, and the state
        // is recorded as 0.
        multiport_key('P', '0', '1', 300);
        m_power_state = 0;
        return 0;
    }
    uint32_t v = m_hw->read32(camera_block, power_index);
    // Waits up to 51 polls, 100 ms apart, for bit 1 of the power register to read `off`.
    const auto wait_for = [&](bool off) {
        for (int poll = 0; poll < 51; ++poll) {
            v = m_hw->read32(camera_block, power_index);
            if (bool(v & 2) == off)
                return true;
            sleep_ms(100);
        }
        return false;
    };
    // `state` 1 asks for off and 0 for on; bit 1 of the register reads 1 while the camera is off.
    if (v & 2) {  // the camera is off
        if (state == 1) {
            debug_print(4, "already power off\n");
            return 0;
        }
        send_lanc(0, 0);
        // Bit 0 is set to switch on and, after the wait, the two low bits are cleared again
        // whether or not the camera came on within about 5 s.
        m_hw->write32(camera_block, power_index, v | 1);
        sleep_ms(500);
        if (wait_for(false)) {
            debug_print(4, "Camera Power On\n");
            m_power_state = 0;
        } else {
            debug_print(4, "Camera Power On TimeOver\n");
        }
        m_hw->write32(camera_block, power_index, v & 0xFFFC);
        return 0;
    }
    if (state == 0) {
        debug_print(4, "already power on\n");
        return 0;
    }
    // Switching off sends a key code over LANC and then waits for bit 1 to rise.
    send_lanc(lanc_key, 0x5E);
    if (wait_for(true)) {
        debug_print(4, "Camera Power Off\n");
        m_power_state = 1;
    } else {
        debug_print(4, "Camera Power Off TimeOver\n");
    }
    return send_lanc(0, 0);
}

int ptz::camera_power_state()
{
    if (m_stepper && m_stepper->m_multiport) {
        debug_print(4, "GET:Camera Power On\n");
        return 2;
    }
    // Over LANC: bit 1 of the power register reads 1 while the camera is off.
    if (m_hw->read32(camera_block, power_index) & 2) {
        m_power_state = 1;
        debug_print(4, "GET:Camera Power Off\n");
        return 3;
    }
    m_power_state = 0;
    debug_print(4, "GET:Camera Power On\n");
    return 2;
}

int ptz::camera_record_button()
{
    return m_stepper->m_multiport ? multiport_key('1', '0', '1', 100) : lanc_pulse(lanc_key, 0x33, 100);
}

int ptz::camera_button_0()
{
    return m_stepper->m_multiport ? multiport_key('0', '0', '1', 100) : lanc_pulse(lanc_key, 0xB4, 100);
}

int ptz::camera_button_3()
{
    return m_stepper->m_multiport ? multiport_key('3', '0', '1', 300) : 0;
}

int ptz::camera_lanc_pulse(uint8_t code)
{
    return m_stepper->m_multiport ? 0 : lanc_pulse(lanc_key, code, 100);
}

int ptz::camera_focus_mode()
{
    if (m_stepper->m_multiport)
        return multiport_key('2', '0', '1', 300);
    lanc_pulse(lanc_camera, 0x41, 500);
    debug_print(4, "focusMode %X %X\n", lanc_camera, 0x41);
    return 0;
}

int ptz::camera_focus_speed(uint8_t b)
{
    uint8_t first = 0, second = 0;
    // Only a high nibble of 2 or 3 selects a code; any other `b` pulses a 0, 0 code.
    if (b >= 0x20 && b <= 0x2F)
        first = lanc_camera, second = 0x45;
    else if (b >= 0x30 && b <= 0x3F)
        first = lanc_camera, second = 0x47;
    lanc_pulse(first, second, 100);
    debug_print(4, "focusSpeed %X %X\n", first, second);
    return 0;
}

int ptz::camera_focus_variable(uint8_t b, bool visca, float x)
{
    uint8_t first = 0, second = 0;
    if (visca) {
        const int n = b & 0xF;
        // The VISCA speed nibble maps to an odd step: 0 gives 1, 3 gives 5, and anything from 6 up
        // gives 11.
        const int d = n == 0 ? 1 : 2 * std::min(n, 6) - 1;
        if ((b >> 4) == 2)
            first = lanc_camera, second = static_cast<uint8_t>(0xE0 | d);
        else if ((b >> 4) == 3)
            first = lanc_camera, second = static_cast<uint8_t>(0xF0 | d);
    } else if (x > 0) {
        // A float of 0.5 scales to 3 and gives 0xEF + 6 = 0xF5; -0.5 gives 0xDF + 6 = 0xE5. The
        // code is not pulsed but stands until the next command.
        first = lanc_camera, second = static_cast<uint8_t>(0xEF + 2 * static_cast<unsigned>(7 * x));
    } else if (x < 0) {
        first = lanc_camera, second = static_cast<uint8_t>(0xDF + 2 * static_cast<unsigned>(-7 * x));
    }
    send_lanc(first, second);
    debug_print(4, "focusSpeedVariable %X %X\n", first, second);
    return 0;
}

int ptz::camera_exposure_mode()
{
    lanc_pulse(lanc_camera, 0xAF, 1000);
    debug_print(4, "exposureMode %X %X\n", lanc_camera, 0xAF);
    return 0;
}

int ptz::camera_iris(uint8_t c, float x)
{
    if (c == 0 && x == 0)
        return send_lanc(0, 0);
    lanc_pulse(lanc_camera, c, 100);
    debug_print(4, "irisSet %X %X\n", lanc_camera, c);
    return 0;
}

int ptz::set_tally_lamp(bool on)
{
    m_hw->write32(camera_block, tally_index, on ? 1 : 2);
    return 0;
}

int ptz::blink_tally_lamp(int a, int phase)
{
    // Phase 0 writes 0; otherwise a positive `a` writes 1, zero writes 2 and a negative one writes
    // 3.
    m_hw->write32(camera_block, tally_index, phase == 0 ? 0 : a > 0 ? 1 : a == 0 ? 2 : 3);
    return 0;
}

int ptz::servo_zoom_drive(int speed, bool visca, float value)
{
    Stepper& st = *m_stepper;
    int s = visca ? speed : static_cast<int8_t>(static_cast<int>(value * 7));
    // Any speed outside -7..7 becomes a stop rather than an error.
    if (std::abs(s) > 7)
        s = 0;
    const zoom_speed_row& row = zoom_speed_table[std::abs(s)];
    // With the reverse flag set, the sign of the drive is flipped.
    const int8_t direction = static_cast<int8_t>(st.m_zoom_reverse ? -s : s);
    if (!st.set_zoom_drive(direction, row.speed, row.acceleration))
        return -1;  // the head is halted
    debug_print(4, "m_zoom_dir %d, m_zoom_speed %d, m_zoom_acc %d\n", direction, row.speed, row.acceleration);
    return 0;
}

int ptz::servo_zoom_to(float value)
{
    // 0.0 to 1.0 scales to 0 to 16384, so 0.5 asks for 8192 at speed index 4.
    return zoom_absolute(static_cast<int16_t>(static_cast<int>(value * 16384)), 4);
}

int ptz::zoom_absolute(int position, int speed_index)
{
    Stepper& s = *m_stepper;
    if (!s.zoom_usable())
        return 0;
    const int min = s.m_zoom_min, max = s.m_zoom_max;
    // An empty or wrapped range means the zoom is not ready: nothing to scale to.
    if (max <= min) {
        std::puts("ERR, zoomPosAbs");
        return 0;
    }
    // The 0 to 16384 scale is mapped onto the servo range: with min 1000 and max 3000 the unit is
    // 8.192, so 8192 targets 2000, and the result is clamped into min..max.
    const float unit = 16384.0f / static_cast<float>(max - min);
    const int target = std::clamp<int>(static_cast<int16_t>(static_cast<int>(float(position) / unit + float(min))), min,
                                       max);
    if (speed_index < 0 || speed_index > 7) {
        debug_print(1, "FAILED: Absolute Position Speed Err %d\n", speed_index);
        return -1;
    }
    const zoom_speed_row& row = zoom_speed_table[speed_index];
    s.zoom_write_position(target, row.speed, row.acceleration);
    debug_print(4, "Zoom-Servo Absolute Pos = %d, Speed %d, Limit-Width %d\n", target, row.speed,
                s.m_zoom_width.load());
    return 0;
}

int ptz::zoom_relative(int offset, int speed_index)
{
    Stepper& s = *m_stepper;
    if (!s.zoom_usable())
        return 0;
    const int min = s.m_zoom_min, max = s.m_zoom_max;
    if (max <= min)
        return 0;
    int current = -1, target = 0;
    // The movable check, read and write all happen under the servo lock, where a halt is set, so
    // no halt can fall between the check and the write.
    const int result = s.with_servo([&](camhead::sts_servo& servo) {
        if (!s.zoom_movable())
            return -1;
        current = servo.read_position(1);
        // The offset is scaled like an absolute position: with min 1000 and max 3000, 4096 gives a
        // step of 500, so a servo at 2000 targets 2500, or 1500 when reversed.
        const int step = static_cast<int>(float(offset) / (16384.0f / static_cast<float>(max - min)));
        target = static_cast<int16_t>(s.m_zoom_reverse ? current - step : current + step);
        if (current == -1 || target < min || target > max)
            return -2;
        if (speed_index < 0 || speed_index > 7)
            return -3;
        const zoom_speed_row& row = zoom_speed_table[speed_index];
        servo.write_position(1, target, static_cast<uint16_t>(row.speed), static_cast<uint8_t>(row.acceleration));
        return 0;
    });
    // A zoom that is no longer movable is ignored like an unusable one; a range or speed failure
    // returns -1.
    if (result == -1)
        return 0;
    if (result == -2) {
        debug_print(1, "FAILED: Relative Position destination is out of zoom-servo limit area\n");
        return -1;
    }
    if (result == -3) {
        debug_print(1, "FAILED: Relative Position Speed Err %d\n", speed_index);
        return -1;
    }
    debug_print(4, "Zoom-Servo Relative Pos = %d(%d), Speed %d, targetPos %d, Limit-Width %d\n", offset, current,
                speed_index, target, s.m_zoom_width.load());
    return 0;
}
