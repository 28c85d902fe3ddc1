#pragma once
// Physical memory through a memory device node given as a parameter, so that a plain file can stand
// in for /dev/mem.
#include "camhead/physmem.h"

#include <string>

namespace camhead::linux_physmem {

// Opens `node` (normally "/dev/mem") read/write with synchronous writes. Null with errno set on failure.
std::unique_ptr<phys_memory> open(const std::string& node);

} // namespace camhead::linux_physmem
