/*
 * Keeps the area table and the raw region; set_reserved derives areas 0 and 3 from a size, and the
 * getters copy entries out.
 */
#include "device.h"

namespace {
constexpr uint32_t audio_area_size = 0x10000;
}

void device::set_reserved(const region_t& reserved)
{
    // Only the size is used: 0x8000000 gives {0, 0x7ff0000} and {0x7ff0000, 0x10000}.
    m_area[0] = {0, reserved.size - audio_area_size};
    m_area[3] = {reserved.size - audio_area_size, audio_area_size};
}

void device::get_area(int n, region_t& out) const
{
    // An n out of range leaves out unchanged.
    if (n >= 0 && n < 4)
        out = m_area[n];
}

void device::set_raw(const region_t& raw)
{
    m_raw = raw.address != 0 ? raw : region_t{0, 0x20000000};
}

void device::get_raw(region_t& out) const { out = m_raw; }
