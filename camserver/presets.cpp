// The ten presets: their table in the EEPROM, and storing, recalling and clearing them.
#include "debug.h"
#include "eeprom.h"
#include "ptz.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Byte 0 of an entry holding this value marks the preset as unused.
constexpr uint8_t empty = 0xFF;
// The highest speed index; it goes into byte 1 of cleared entries and is used when a recall speed
// is out of range.
constexpr int full_speed = 24;
constexpr size_t table_size = eeprom::preset_size * eeprom::preset_count;

// Entries hold numbers least significant byte first, so bytes 01 02 00 00 read as 0x201 (513);
// put32 writes in the same order.
int32_t get32(const uint8_t* p)
{
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void put32(uint8_t* p, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(uint32_t(v) >> (8 * i));
}

} // namespace

// Zoom speed table rows (servo speed, acceleration).
const zoom_speed_row zoom_speed_table[8] = {{30, 5},   {50, 10},  {100, 20},  {200, 30},
                                            {400, 40}, {800, 50}, {1600, 60}, {2400, 70}};

// Reads the preset table from the EEPROM when its marker byte matches, and otherwise writes a
// fresh empty table. In each entry, byte 0 holds the last command or empty, byte 1 a speed, bytes
// 2 to 5 tilt, 6 to 9 pan and 10 to 11 zoom.
bool ptz::presets_load()
{
    if (!eeprom_open(m_eeprom, eeprom::device_path)) {
        debug_print(1, "Error opening device %s\n", eeprom::device_path);
        return false;
    }
    uint8_t marker = 0;
    long got = eeprom_read(m_eeprom, eeprom::marker_offset, &marker, 1);
    if (got < 0) {
        debug_print(1, "Cannot read eeprom!\n");
        return false;
    }
    // A missing or different marker, including a read of 0 bytes, sends the table through
    // presets_initialise.
    if (got == 1 && marker == eeprom::marker) {
        got = eeprom_read(m_eeprom, 0, m_presets, table_size);
        if (got < 0) {
            debug_print(1, "Cannot read eeprom\n");
            return false;
        }
        m_eeprom_marker = eeprom::marker;
    } else if (!presets_initialise()) {
        return false;
    }
    for (int i = 0; i < 10; ++i) {
        const uint8_t* e = m_presets[i];
        debug_print(4, "Preset[%3d] : %2d, %2d, %8X, %8X, %d\n", i, e[0], e[1], get32(e + 2), get32(e + 6),
                    e[10] | e[11] << 8);
    }
    debug_print(3, "preset read ok %d Byte\n", static_cast<int>(got));
    return true;
}

bool ptz::presets_initialise()
{
    uint8_t image[table_size] = {};
    for (size_t i = 0; i < eeprom::preset_count; ++i)
        image[i * eeprom::preset_size] = empty;
    // The table is written before the marker, so a failed table write never leaves a new marker
    // behind.
    const uint8_t marker = eeprom::marker;
    // A write that moved fewer bytes than asked failed too.
    if (eeprom_write(m_eeprom, 0, image, table_size) != long(table_size) ||
        eeprom_write(m_eeprom, eeprom::marker_offset, &marker, 1) != 1) {
        debug_print(1, "Cannot write eeprom\n");
        return false;
    }
    m_eeprom_marker = eeprom::marker;
    debug_print(3, "eeprom initialize ok.\n");
    for (auto& preset : m_presets) {
        std::memset(preset, 0, sizeof preset);
        preset[0] = empty;
        preset[1] = full_speed;
    }
    return true;
}

// Writes entry `index` at offset index * preset_size; it does no range check, so callers pass 0 to
// 9.
bool ptz::write_preset(int index)
{
    if (eeprom_write(m_eeprom, long(index) * long(eeprom::preset_size), m_presets[index], eeprom::preset_size) !=
        long(eeprom::preset_size)) {
        debug_print(1, "Cannot write eeprom\n");
        return false;
    }
    return true;
}

// Stores the current tilt and pan and the zoom into entry `index`, with the last command in byte
// 0; byte 1 keeps its speed. Returns 1 when written, 0 when the EEPROM write fails (the memory
// copy has already changed) and -1 for an index outside 0 to 9.
int ptz::preset_store(int index)
{
    if (index < 0 || index > 9)
        return -1;
    debug_print(4, "preSet index %d\n", index);
    Stepper& s = *m_stepper;
    uint8_t* e = m_presets[index];
    e[0] = static_cast<uint8_t>(s.m_last_cmd);
    const int32_t tilt = actual(motor::tilt), pan = actual(motor::pan);
    put32(e + 2, tilt);
    put32(e + 6, pan);
    int zoom = 0;
    // Without a usable zoom, 0 is stored; a position that cannot be read stores m_zoom_min.
    if (s.zoom_usable()) {
        int position = 0;
        if (s.read_zoom_position(position))
            zoom = std::clamp<int>(position, s.m_zoom_min, s.m_zoom_max);
        else
            zoom = s.m_zoom_min;
    }
    e[10] = static_cast<uint8_t>(zoom);
    e[11] = static_cast<uint8_t>(zoom >> 8);
    // A last command of 0xFF would read as empty, so it is stored as 9.
    if (e[0] == empty)
        e[0] = 9;
    debug_print(4, "PreSave -> pan: 0x%X, tilt: 0x%X, speed %d, zoom %d, LastCmd 0x%X\n", pan, tilt, e[1], zoom, e[0]);
    if (!write_preset(index))
        return 0;
    debug_print(4, "Preset[%d] : %d, %d, %X, %X, %d\n", index, e[0], e[1], pan, tilt, zoom);
    debug_print(4, "write ok.\n");
    return 1;
}

// Moves to a stored preset once the limits are known (state 1). It refuses empty entries, targets
// outside the raw limits and, with a usable zoom, targets outside the zoom range. Returns 0 after
// starting the moves, otherwise -1.
int ptz::preset_recall(int index, bool visca, float speed)
{
    if (index < 0 || index > 9)
        return -1;
    Stepper& s = *m_stepper;
    if (s.m_limit_state != 1) {
        debug_print(1, "FAILED: The limit area is not checked.\n");
        return -1;
    }
    const uint8_t* e = m_presets[index];
    if (e[0] == empty) {
        debug_print(4, "FAILED: PRESET Index [%d] EMPTY\n", index);
        return -1;
    }
    const int32_t tilt = get32(e + 2), pan = get32(e + 6);
    const int zoom = e[10] | e[11] << 8;
    const bool with_zoom = s.zoom_usable();
    const bool inside = s.m_pan_left_limit <= pan && pan <= s.m_pan_right_limit && s.m_tilt_down_limit <= tilt &&
                        tilt <= s.m_tilt_up_limit && (!with_zoom || (s.m_zoom_min <= zoom && zoom <= s.m_zoom_max));
    if (!inside) {
        if (with_zoom)
            debug_print(1, "FAILED: Preset destination is out of limit area (zoom %d)\n", zoom);
        else
            debug_print(1, "FAILED: Preset destination is out of limit area\n");
        return -1;
    }
    int a;
    // VISCA speeds are clamped to 1..24. Fractional speeds are scaled by 24, and 0 or anything
    // past ±24 falls back to 24, so 0.5 gives 12.
    if (visca) {
        a = std::clamp(static_cast<int>(speed), 1, full_speed);
    } else {
        const int b = static_cast<int>(speed * full_speed);
        a = (b >= -full_speed && b <= full_speed && b != 0) ? std::abs(b) : full_speed;
    }

    // Both axes arrive together: the shorter way runs slower in proportion.
    const float dt = std::fabs(float(tilt) - float(actual(motor::tilt)));
    const float dp = std::fabs(float(pan) - float(actual(motor::pan)));
    const uint32_t v = s.speed_of(a);
    // A share that truncates to 0 would leave that axis standing short of its target.
    const auto share = [v](float shorter, float longer) {
        // Example: v 1000, dt 100 and dp 400 give tilt 1000 / 4 = 250 and pan 1000. With equal
        // distances both axes get v, and a zero distance also gets v.
        return shorter == 0 ? v : std::max<uint32_t>(1, static_cast<uint32_t>(float(v) / (longer / shorter)));
    };
    if (dt < dp) {
        s.move_to(motor::tilt, tilt, share(dt, dp));
        s.move_to(motor::pan, pan, v);
    } else {
        s.move_to(motor::pan, pan, share(dp, dt));
        s.move_to(motor::tilt, tilt, v);
    }
    if (with_zoom) {
        // Recall speeds 1 and 2 use the slowest zoom row.
        const zoom_speed_row& row = zoom_speed_table[std::clamp(a / 3 - 1, 0, 7)];
        s.zoom_write_position(zoom, row.speed, row.acceleration);
        debug_print(4, "Zoom-Servo PreRecall Pos = %d, Limit-Width %d\n", zoom, s.m_zoom_width.load());
    }
    debug_print(4, "PreReCall[%d] -> pan: 0x%X, tilt: 0x%X\n", index, pan, tilt);
    return 0;
}

// An index outside 0 to 9 returns 0 here, the same as a failed write; 1 means the cleared entry
// reached the EEPROM.
int ptz::preset_clear(int index)
{
    if (index < 0 || index > 9)
        return 0;
    uint8_t* e = m_presets[index];
    std::memset(e, 0, eeprom::preset_size);
    e[0] = empty;
    e[1] = full_speed;
    return write_preset(index) ? 1 : 0;
}
