#include "Stepper.h"

Stepper::Stepper(std::shared_ptr<hardware> hw, bool limit_check, int* eeprom, float speed_up, int limit_degree)
    : m_hw(std::move(hw)), m_eeprom(eeprom), m_limit_check(limit_check), m_speed_up(speed_up),
      m_limit_degree(limit_degree)
{
}

bool Stepper::read_actual(int, int32_t& position)
{
    position = 0;
    return false;
}

bool Stepper::read_zoom_position(int& position)
{
    std::lock_guard lock(m_servo_lock);
    position = -1;
    return false;
}

bool Stepper::restart_zoom_servo() { return false; }

bool Stepper::probe_multiport() { return false; }
