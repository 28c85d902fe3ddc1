// Physical memory through a memory node, with a sparse file standing in for /dev/mem: regions are
// found by their physical address as the file offset, wherever they lie.
#include "physmem_linux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(PhysMemLinux, RegionsAreMappedAtTheirPhysicalAddressesAnywhere)
{
    char path[] = "/tmp/camhead-mem-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    struct removed {
        const char* path;
        int fd;
        ~removed() { unlink(path), close(fd); }
    } guard{path, fd};
    // Below 2 GiB, and above it (offsets that a signed 32-bit file offset cannot hold).
    const uint64_t addresses[] = {0x30000000, 0x80000000, 0xC0001000};
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(0xC0004000)), 0);
    auto mem = camhead::linux_physmem::open(path);
    ASSERT_NE(mem, nullptr);
    for (const uint64_t address : addresses) {
        SCOPED_TRACE(address);
        const uint32_t marker = static_cast<uint32_t>(address >> 12) | 0xA5000000u;
        ASSERT_EQ(pwrite(fd, &marker, 4, static_cast<off_t>(address)), 4);
        auto region = mem->map(address, 0x2000);
        ASSERT_NE(region, nullptr) << std::strerror(errno);
        uint32_t seen = 0;
        std::memcpy(&seen, region->data(), 4);
        EXPECT_EQ(seen, marker);
        // Writes through the mapping reach the same place.
        const uint32_t back = ~marker;
        std::memcpy(static_cast<uint8_t*>(region->data()) + 4, &back, 4);
        region.reset();
        ASSERT_EQ(pread(fd, &seen, 4, static_cast<off_t>(address + 4)), 4);
        EXPECT_EQ(seen, back);
    }
}

} // namespace
