#pragma once
// The preset EEPROM as the at24 driver shows it: one file, read and written at explicit offsets
// (no shared file position), so the preset table and the zoom settings never disturb each other.
#include <cstddef>
#include <cstdint>

namespace eeprom {

constexpr const char* device_path = "/sys/bus/i2c/drivers/at24/0-0050/eeprom";

// Layout (byte offsets).
constexpr size_t preset_size = 12, preset_count = 10;
constexpr long torque_offset = 124, direction_offset = 126, marker_offset = 127;
constexpr uint8_t marker = 'U';

} // namespace eeprom

// Opens the device at machine path `path` into `handle`, closing an open one first.
bool eeprom_open(int& handle, const char* path);
bool eeprom_close(int& handle);
// Bytes moved, negative on failure; 0 (with a message) for a closed handle.
long eeprom_read(int handle, long offset, void* buffer, size_t size);
long eeprom_write(int handle, long offset, const void* data, size_t size);
