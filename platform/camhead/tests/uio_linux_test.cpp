// The Linux UIO backend against a copy of the sysfs tree in a temporary folder, with a plain file
// standing in for the device node (it maps like one).
#include "uio_linux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder laid out like the UIO class tree: uio0 named vid_in and uio1 named
// ndi_regs, one map each, but only uio1 gets a node under dev, so vid_in can be found and still
// fail to open.
class UioLinuxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/camhead-uio-XXXXXX";
        // mkdtemp rewrites the X's in place, and a null return stops SetUp before root is set or
        // used.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        add_device("uio0", "vid_in", 0x43c10000, 0x1000);
        add_device("uio1", "ndi_regs", 0x43c00000, 0x2000);
        fs::create_directories(root / "dev");
        // The node is zero-filled to exactly uio1's map size of 0x2000, so registers that were
        // never written read back as 0.
        std::ofstream(root / "dev/uio1", std::ios::binary) << std::string(0x2000, '\0');
    }
    void TearDown() override { fs::remove_all(root); }

    void add_device(const std::string& node, const std::string& name, uint32_t addr, uint32_t size)
    {
        const fs::path map = root / "class" / node / "maps/map0";
        fs::create_directories(map);
        std::ofstream(root / "class" / node / "name") << name << "\n";
        std::ofstream(map / "addr") << "0x" << std::hex << addr << "\n";
        std::ofstream(map / "size") << "0x" << std::hex << size << "\n";
        std::ofstream(map / "offset") << "0x0\n";
    }

    std::unique_ptr<camhead::uio_device> find(const std::string& name)
    {
        return camhead::linux_uio::find((root / "class").string(), (root / "dev").string(), name);
    }

    fs::path root;
};

TEST_F(UioLinuxTest, FindsDeviceByNameWithItsMaps)
{
    auto d = find("ndi_regs");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->devname(), "uio1");
    EXPECT_EQ(d->map_count(), 1);
    EXPECT_EQ(d->map_addr(0), 0x43c00000u);
    EXPECT_EQ(d->map_size(0), 0x2000u);
    // An index past map_count reports size 0 instead of failing.
    EXPECT_EQ(d->map_size(1), 0u);
    EXPECT_EQ(find("ndi_enc"), nullptr);
}

TEST_F(UioLinuxTest, RegistersReachTheNodeAndStayInsideTheMap)
{
    auto d = find("ndi_regs");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->read32(0, 0), 0u) << "not open yet";
    ASSERT_EQ(d->open(), 0);
    // The bytes land in little-endian order, 44 33 22 11 at 0x884 to 0x887; the byte write at
    // 0x885 then replaces 33 with ab, which gives 0x1122ab44, and the byte at 0x887 is 0x11.
    d->write32(0, 0x884, 0x11223344);
    d->write8(0, 0x885, 0xab);
    EXPECT_EQ(d->read32(0, 0x884), 0x1122ab44u);
    EXPECT_EQ(d->read8(0, 0x887), 0x11);
    // Four bytes from 0x1ffe would reach 0x2001, past the 0x2000-byte map, so the write is dropped
    // and the last word still reads 0; offset 0x2000 and map 1 are out of range too.
    d->write32(0, 0x1ffe, 0xffffffff);  // would cross the end
    EXPECT_EQ(d->read32(0, 0x1ffc), 0u);
    EXPECT_EQ(d->read32(0, 0x2000), 0u);
    EXPECT_EQ(d->read32(1, 0), 0u);
    // The device is released before the file is read back, so the check sees what went to the node
    // itself.
    d.reset();

    std::ifstream node(root / "dev/uio1", std::ios::binary);
    node.seekg(0x884);
    uint32_t word = 0;
    node.read(reinterpret_cast<char*>(&word), 4);
    EXPECT_EQ(word, 0x1122ab44u);
}

TEST_F(UioLinuxTest, OpenFailsWithoutItsNode)
{
    auto d = find("vid_in");
    ASSERT_NE(d, nullptr);
    // vid_in is in the class tree but has no dev/uio0, so open fails, and waiting for an interrupt
    // on the unopened device fails as well.
    EXPECT_EQ(d->open(), -1);
    EXPECT_EQ(d->irqwait_timeout(nullptr), -1);
}

} // namespace
