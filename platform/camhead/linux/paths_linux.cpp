#include "camhead/paths.h"

namespace camhead {

// On the board every fixed path is the real one.
std::string machine_path(const std::string& path) { return path; }

} // namespace camhead
