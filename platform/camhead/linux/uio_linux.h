#pragma once
// The Linux UIO lookup with its folders as parameters, so it can be pointed at a copy of the tree.
#include "camhead/uio.h"

namespace camhead::linux_uio {

// Looks for `name` among the devices of `class_dir` (normally "/sys/class/uio"); the device nodes
// are in `dev_dir` (normally "/dev").
std::unique_ptr<uio_device> find(const std::string& class_dir, const std::string& dev_dir,
                                 const std::string& name);

} // namespace camhead::linux_uio
