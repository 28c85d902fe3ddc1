#pragma once
// The camera head's fixed machine paths ("/root/server/config.cfg", the device tree, the EEPROM
// file). The board uses them unchanged; the simulator keeps them under a folder of its own.
#include <string>

namespace camhead {

// Where the file that the head knows as `path` (absolute) lives on this machine.
std::string machine_path(const std::string& path);

} // namespace camhead
