#include "camhead/paths.h"
#include "camhead/sim/board.h"

namespace camhead {

// The simulator keeps the head's files under its own folder.
std::string machine_path(const std::string& path) { return sim::board::current()->path(path); }

} // namespace camhead
