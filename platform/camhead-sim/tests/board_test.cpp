// The simulated board: the devices and files it shows, its registers and its interrupts.
#include "camhead/paths.h"
#include "camhead/physmem.h"
#include "camhead/serial.h"
#include "camhead/sim/board.h"
#include "camhead/uio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace camhead;

namespace {

// Gives each test a fresh temporary root for the board's files and deletes that folder afterwards.
class SimBoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/camhead-sim-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }

    // Forces the board's root to the test's folder. The board that configure() returns is the one
    // the platform functions later reach through sim::board::current().
    std::shared_ptr<sim::board> make(sim::board_config c)
    {
        c.root = root.string();
        return sim::board::configure(std::move(c));
    }

    std::vector<uint8_t> file_bytes(const std::string& machine)
    {
        std::ifstream in(machine_path(machine), std::ios::binary);
        // Reads the whole file at the board's path. A missing file yields an empty vector, because
        // the stream fails and the range is empty.
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path root;
};

TEST_F(SimBoardTest, ShowsTheNineDevicesWithTheIdentityWords)
{
    auto c = sim::default_config();
    c.id_word = 0x13010203;
    make(c);
    for (const auto& desc : sim::all_devices()) {
        auto d = uio_find_by_uio_name(desc.name);
        ASSERT_NE(d, nullptr) << desc.name;
        EXPECT_EQ(d->open(), 0);
    }
    auto regs = uio_find_by_uio_name("ndi_regs");
    ASSERT_EQ(regs->open(), 0);
    EXPECT_EQ(regs->devname(), "uio0");
    EXPECT_EQ(regs->read32(0, sim::id_register_offset), 0x13010203u);
    // The 32-bit word is laid out low byte first, so byte 3 of 0x13010203 is 0x13.
    EXPECT_EQ(regs->read8(0, sim::id_register_offset + 3), 0x13);
    EXPECT_EQ(uio_find_by_uio_name("nothing"), nullptr);
}

TEST_F(SimBoardTest, ModelsSeeWholeWordsOfByteWritesAndServeReads)
{
    auto b = make(sim::default_config());
    auto model = b->uio("vid_in");
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    // Watches words 512 and 513, which sit at byte offsets 2048 and 2052. A byte write of 0x01 to
    // word 512, which holds 0x00000c00, reaches the callback as the whole word 0x00000c01.
    model->regs.on_write(512, 2, [&](uint32_t w, uint32_t v) { seen.emplace_back(w, v); });
    model->regs.on_read(600, 1, [](uint32_t, uint32_t stored) { return stored | 0x80000000u; });

    auto d = uio_find_by_uio_name("vid_in");
    ASSERT_EQ(d->open(), 0);
    d->write32(0, 512 * 4, 0x00000c00);
    d->write8(0, 512 * 4, 0x01);
    d->write32(0, 514 * 4, 7);  // outside the watched range
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], std::make_pair(512u, 0x00000c01u));
    model->regs.poke(600, 5);
    EXPECT_EQ(d->read32(0, 600 * 4), 0x80000005u);
    // A write outside the watched range is still stored, only unseen.
    EXPECT_EQ(model->regs.peek(514), 7u);
}

TEST_F(SimBoardTest, InterruptsStayPendingUntilAWaitTakesThem)
{
    auto b = make(sim::default_config());
    auto d = uio_find_by_uio_name("vid_track");
    ASSERT_EQ(d->open(), 0);
    auto& irq = b->uio("vid_track")->irq;
    timeval short_wait{0, 20000};

    // A 20 ms wait with nothing raised times out.
    EXPECT_EQ(d->irqwait_timeout(&short_wait), -1) << "nothing raised";
    irq.raise();  // before anyone waits
    irq.raise();
    EXPECT_EQ(d->enable_irq(), 0);
    EXPECT_TRUE(irq.enabled());
    // Raises made before enabling and before any wait are kept, and the wait reports the total of
    // 2.
    EXPECT_EQ(d->irqwait_timeout(&short_wait), 2);
    EXPECT_EQ(d->irqwait_timeout(&short_wait), -1) << "taken by the previous wait";

    std::thread raiser([&] { irq.raise(); });
    // The count keeps growing across waits: the third raise makes the total 3, not 1.
    EXPECT_EQ(d->irqwait_timeout(nullptr), 3);
    raiser.join();
}

TEST_F(SimBoardTest, DeviceTreeNodesMatchTheRegions)
{
    struct row {
        bool wide;
        bool raw;
        size_t reg_size;
    };
    // Device-tree cells are big-endian. Narrow cells give 4 bytes of address and 4 of size, 8 in
    // all; wide cells give two cells each, 16 in all, with the address's low cell at byte 4. The
    // raw node exists only when the raw region has a size.
    for (const row r : {row{false, true, 8}, row{true, false, 16}}) {
        auto c = sim::default_config();
        c.wide_cells = r.wide;
        c.raw.size = r.raw ? c.raw.size : 0;
        make(c);
        const auto reg = file_bytes("/proc/device-tree/reserved-memory/VodAza_Reserved/reg");
        ASSERT_EQ(reg.size(), r.reg_size);
        const size_t a = r.wide ? 4 : 0;  // the address cell (low half when wide)
        EXPECT_EQ(reg[a], 0x30);
        EXPECT_EQ(fs::exists(machine_path("/proc/device-tree/reserved-memory/VodAza_Video/reg")), r.raw);
    }
}

TEST_F(SimBoardTest, PhysicalMemoryIsSharedWithTheModels)
{
    auto b = make(sim::default_config());
    auto mem = open_phys_memory();
    ASSERT_NE(mem, nullptr);
    auto m = mem->map(0x30001000, 0x1000);
    ASSERT_NE(m, nullptr);
    static_cast<uint8_t*>(m->data())[4] = 0x5a;
    // The byte written through the mapping shows in the board's memory, so both see the same
    // storage.
    EXPECT_EQ(b->memory(0x30001004, 1).get()[0], 0x5a);
    const auto r = b->config().reserved;
    EXPECT_EQ(mem->map(r.address + r.size - 4, 8), nullptr) << "crosses the end of the region";
    EXPECT_EQ(mem->map(0x10000000, 4), nullptr);

    auto c = sim::default_config();
    c.dev_mem = false;
    make(c);
    EXPECT_EQ(open_phys_memory(), nullptr);
}

TEST_F(SimBoardTest, SerialNodeExistsOnlyWithAModel)
{
    // The environment variable is read when the board is configured: "none" gives a line that
    // accepts writes but never has anything to read.
    setenv("CAMHEAD_SIM_TTYS1", "none", 1);  // a line with nothing on it
    auto quiet_board = make(sim::default_config());
    auto silent = open_serial("/dev/ttyS1");
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(silent->write("ping", 4), 4);
    EXPECT_EQ(silent->wait_readable(200), 0);
    silent.reset();
    quiet_board.reset();
    setenv("CAMHEAD_SIM_TTYS1", "absent", 1);
    auto b = make(sim::default_config());
    // Unsetting after configuring does not bring the node back.
    unsetenv("CAMHEAD_SIM_TTYS1");
    EXPECT_EQ(open_serial("/dev/ttyS1"), nullptr);

    struct echo : sim::serial_model {
        void received(const uint8_t* d, size_t n, std::vector<uint8_t>& reply) override { reply.assign(d, d + n); }
    };
    b->attach_serial("/dev/ttyS1", std::make_shared<echo>());
    auto line = open_serial("/dev/ttyS1");
    ASSERT_NE(line, nullptr);
    // An echo model answers only what it receives, so the line stays quiet until something is
    // written.
    EXPECT_EQ(line->wait_readable(1), 0);
    EXPECT_EQ(line->write("ping", 4), 4);
    EXPECT_EQ(line->wait_readable(2000), 1);  // the model answers from the line's own thread
    char buf[8] = {};
    EXPECT_EQ(line->read(buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ping");
}

TEST_F(SimBoardTest, EepromFileIsBlankOnceAndThenKept)
{
    make(sim::default_config());
    const std::string eeprom = "/sys/bus/i2c/drivers/at24/0-0050/eeprom";
    auto bytes = file_bytes(eeprom);
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(bytes[127], 0xff);
    {
        std::fstream f(machine_path(eeprom), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(127);
        f.put('U');
    }
    // Configuring again on the same root keeps the existing file rather than blanking it.
    make(sim::default_config());
    EXPECT_EQ(file_bytes(eeprom)[127], 'U');
}

} // namespace
