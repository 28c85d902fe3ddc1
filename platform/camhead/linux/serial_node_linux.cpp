// The board's serial lines are its own device nodes.
#include "camhead/serial.h"

namespace camhead {

std::unique_ptr<serial_line> open_serial(const std::string& path)
{
    return open_tty(path);
}

} // namespace camhead
