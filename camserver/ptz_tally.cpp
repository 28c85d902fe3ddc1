// Thread "tallyPTZ": the tally lamp follows the NDI tally and blinks while the head searches its
// limits or stands on a stop switch; in QC mode the same thread sweeps pan and tilt for the
// production test.
#include "console.h"
#include "hardware.h"
#include "network_send.h"
#include "ptz.h"

#include <pthread.h>

namespace {

constexpr uint32_t velocity_zero = 1u << 10;  // RAMP_STAT

} // namespace

void ptz::tally_loop()
{
    pthread_setname_np(pthread_self(), "tallyPTZ");
    Stepper& s = *m_stepper;
    int phase = 1;
    while (!m_stop && s.m_limit_state == -1) {
        phase ^= 1;
        blink_tally_lamp(0, phase);
        pause_ms(450);
    }
    set_tally_lamp(false);

    NDIlib_tally_t tally{};
    qc_sweep sweep;
    while (!m_stop) {
        if (m_sender) {
            if (NDIlib_send_get_tally(m_sender->instance(), &tally, 500))
                push_command({0x2001, tally.on_program || tally.on_preview ? 1.0f : 0.0f, 0});
        } else {
            pause_ms(500);  // no tally to follow
        }
        while (s.m_limit_state == -2 && !m_stop) {
            phase ^= 1;
            blink_tally_lamp(1, phase);
            pause_ms(450);
            set_tally_lamp(false);
        }
        bool sweeping;
        {
            std::lock_guard lock(m_stop_lock);
            sweeping = m_qc_mode && !m_halted;  // the halt ends the sweep
        }
        if (!sweeping)
            continue;
        if ((s.tilt_ramp_status() & velocity_zero) && (s.pan_ramp_status() & velocity_zero) && s.m_limit_state == 1) {
            qc_step(sweep);
            pause_ms(500);
        } else {
            phase ^= 1;
            blink_tally_lamp(-1, phase);
            pause_ms(300);
        }
    }
    // The QC exercise's home: the one move after the halt (which the stop always follows), and the
    // driver's last word.
    bool home;
    {
        std::lock_guard lock(m_stop_lock);
        home = m_qc_home;
    }
    if (home)
        s.last_move([this] { direct_command(0, nullptr); });
}

qc_move qc_next(qc_sweep& q)
{
    constexpr int pan = 1, tilt = 0;
    switch (q.state) {
    case 0:
        q.state = 1;
        return {153, 0, 0};
    case 1:
        q.degrees += q.step;
        if (q.degrees > 175) {
            q.step = -10;
            return {26, pan, q.degrees = 175};
        }
        if (q.degrees < -175) {
            q.step = 3;
            q.state = 2;
            q.degrees = -20;
            return {26, pan, -175};
        }
        return {26, pan, q.degrees};
    default:
        q.degrees += q.step;
        if (q.degrees > 20) {
            q.step = -3;
            return {26, tilt, q.degrees = 20};
        }
        if (q.degrees < -20) {
            q.state = 0;
            q.step = 10;
            q.degrees = -175;
            return {26, tilt, -20};
        }
        return {26, tilt, q.degrees};
    }
}

void ptz::qc_step(qc_sweep& sweep)
{
    const qc_move m = qc_next(sweep);
    const direct_args args{m.axis, m.degrees};
    direct_command(m.code, m.code == 26 ? &args : nullptr);
    if (m.code == 153)
        pause_ms(2000);
}
