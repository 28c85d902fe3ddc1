// The preset EEPROM is a plain file, as the at24 driver shows it: made blank (0xFF) once and kept
// between runs like the real chip.
#include "models.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace camhead::sim {

constexpr const char* eeprom_machine_path = "/sys/bus/i2c/drivers/at24/0-0050/eeprom";
constexpr size_t eeprom_size = 256;

void install_eeprom_file(board& b)
{
    const std::filesystem::path file = b.path(eeprom_machine_path);
    if (std::filesystem::exists(file))
        return;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    const std::string blank(eeprom_size, '\xff');
    out.write(blank.data(), static_cast<std::streamsize>(blank.size()));
}

} // namespace camhead::sim
