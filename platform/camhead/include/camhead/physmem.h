#pragma once
// Physical memory (/dev/mem): the regions the FPGA reads and writes by bus address.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace camhead {

class memory_mapping {
public:
    virtual ~memory_mapping() = default;  // unmaps
    virtual void* data() const = 0;
    virtual size_t size() const = 0;
};

class phys_memory {
public:
    virtual ~phys_memory() = default;  // closes
    // Maps [address, address + size) read/write, shared. Null with errno set on failure.
    virtual std::unique_ptr<memory_mapping> map(uint64_t address, size_t size) = 0;
};

// Opens physical memory read/write with synchronous writes. Null with errno set on failure.
std::unique_ptr<phys_memory> open_phys_memory();

} // namespace camhead
