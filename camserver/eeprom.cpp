/*
 * Wraps the EEPROM file in open, close and positional read/write calls that share one descriptor
 * held by the caller. Open closes any descriptor already held, and close always leaves -1. Reads
 * and writes use pread and pwrite at an explicit offset, so no file position is shared between
 * callers.
 */
#include "eeprom.h"

#include "debug.h"

#include "camhead/paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool eeprom_open(int& handle, const char* path)
{
    if (handle >= 0) {
        debug_print(4, "EEPROM Shutting down existing device with file descriptor %d\n", handle);
        eeprom_close(handle);
    }
    debug_print(4, "Device %s: opening\n", path ? path : "NULL");
    if (!path)
        return false;
    // The path is resolved through camhead::machine_path before opening. O_CLOEXEC keeps the
    // descriptor out of any program started with exec.
    handle = ::open(camhead::machine_path(path).c_str(), O_RDWR | O_CLOEXEC);
    if (handle < 0) {
        debug_print(1, "eepromDevice %s: opening: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

bool eeprom_close(int& handle)
{
    if (handle >= 0)
        ::close(handle);
    handle = -1;
    return true;
}

long eeprom_read(int handle, long offset, void* buffer, size_t size)
{
    if (handle < 0) {
        debug_print(1, "eepromDevice read: %s\n", std::strerror(EBADF));
        // A closed handle yields 0 rather than a negative value, so to the caller it looks like a
        // transfer of zero bytes.
        return 0;
    }
    return static_cast<long>(pread(handle, buffer, size, offset));
}

long eeprom_write(int handle, long offset, const void* data, size_t size)
{
    if (handle < 0) {
        debug_print(1, "eepromDevice write: %s\n", std::strerror(EBADF));
        return 0;
    }
    return static_cast<long>(pwrite(handle, data, size, offset));
}
