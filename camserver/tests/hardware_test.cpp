// FPGA access on the simulated board: the board table, the device groups, the regions, register
// addressing and interrupts; and the start-up's answer to a board without encoder and decoder.
#include "camserver.h"
#include "hardware.h"
#include "test_support.h"

#include <stdexcept>

namespace sim = camhead::sim;

namespace {

// Each test calls board() before it constructs a hardware object. hardware takes no arguments and
// is built against whatever board was set up last in dir.
class HardwareTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::board> board(sim::board_config c = test::small_board())
    {
        return test::make_board(dir, std::move(c));
    }
    // Copies the small board and erases every device whose name matches any of the given names. A
    // name that matches nothing removes nothing, so the rest of the board is left unchanged.
    static sim::board_config without(std::initializer_list<const char*> names)
    {
        auto c = test::small_board();
        for (const char* n : names)
            std::erase_if(c.devices, [&](const sim::uio_device_desc& s) { return s.name == n; });
        return c;
    }
    // The start-up error text of a board, or "" when the hardware comes up.
    std::string error_of(sim::board_config c)
    {
        board(std::move(c));
        return error_now();
    }
    // The same on the board as it is.
    static std::string error_now()
    {
        // The hardware object is destroyed before the function returns. Only std::runtime_error is
        // turned into text; any other exception propagates and fails the test.
        try {
            hardware hw;
            return "";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }

    test::temp_dir dir;
    // Captures debug output at the default level, which
    // DefaultLevelReportsTheMissingEncoderButNoDeviceLines reads.
    test::debug_capture debug;
};

TEST_F(HardwareTest, BoardTableNamesThePlatformAndChoosesTheDevice)
{
    struct row {
        uint32_t id;
        const char* name;
        uint8_t major, minor, patch;
        bool generic;
    };
    const row rows[] = {
        {0x01020304, "Early Altera design", 2, 3, 4, false},
        {0x02000001, "Early Xilinx design", 0, 0, 1, true},
        {0x10010000, "Digilent Zybo-Z7-20", 1, 0, 0, true},
        {0x11000000, "Digilent Zybo-Z7-10", 0, 0, 0, true},
        {0x12000000, "Xilinx ZCU104", 0, 0, 0, true},
        {0x13010203, "Arrow/Terasic SoCKit", 1, 2, 3, true},
        {0x80000000, "Brisko NDI Product", 0, 0, 0, true},
        {0x81010101, "Unknown platform", 0, 0, 0, true},
        {0x7F000000, "Unknown platform", 0, 0, 0, true},
    };
    // The top byte of the id word picks the board name, and the three lower bytes come back as
    // id_bytes[1..3]: 0x13010203 gives 1, 2, 3. Unlisted top bytes such as 0x81 and 0x7F give
    // "Unknown platform". Only the 0x01 row has a non-generic device.
    for (const row& r : rows) {
        auto c = test::small_board();
        c.id_word = r.id;
        c.date_word = 0x20260102;
        board(c);
        hardware hw;
        const platform_info_t p = hw.platform_info();
        EXPECT_EQ(p.board_name, r.name);
        EXPECT_EQ(p.id, r.id);
        EXPECT_EQ(p.date, 0x20260102u);
        EXPECT_EQ((std::vector<int>{p.id_bytes[1], p.id_bytes[2], p.id_bytes[3]}),
                  (std::vector<int>{r.major, r.minor, r.patch}))
            << r.name;
        EXPECT_EQ(hw.get_device().is_generic(), r.generic) << r.name;

        // Bus addresses of the reserved region change only once translation is on.
        EXPECT_EQ(hw.reserved_bus_address(0x10), 0x30000010u);
        hw.set_translate(true);
        // With translation on, a non-generic device sets bit 31 of the bus address (0x30000010
        // becomes 0xB0000010), while a generic one keeps the plain address.
        EXPECT_EQ(hw.reserved_bus_address(0x10), r.generic ? 0x30000010u : 0xB0000010u);
    }
}

TEST_F(HardwareTest, MissingDevicesOfEachGroup)
{
    struct row {
        sim::board_config config;
        const char* error;  // "" when the hardware comes up
        bool ready, inputs, outputs;
    };
    // devices[2] is vid_in and devices[1] is ndi_enc in the small board. A device that cannot be
    // opened gives the same error text as one that is missing.
    auto unopenable = test::small_board();
    unopenable.devices[2].openable = false;  // vid_in
    auto encoder_unopenable = test::small_board();
    encoder_unopenable.devices[1].openable = false;  // ndi_enc: found, but the group is skipped
    // Any missing input device is an error while ndi_enc is present. Once ndi_enc is gone, the
    // input group is not searched at all. A missing ndi_dec only clears has_outputs. Losing both
    // still starts without error, but is_ready is false. Only the ndi_regs text ends with a
    // newline.
    const row rows[] = {
        {test::small_board(), "", true, true, true},
        {without({"ndi_regs"}), "Cannot find uio device ndi_regs!\n", false, false, false},
        {without({"vid_in"}), "Cannot find uio device vid_in!", false, false, false},
        {without({"pvw_in"}), "Cannot find uio device pvw_in!", false, false, false},
        {without({"aud_in"}), "Cannot find uio device aud_in!", false, false, false},
        {without({"vid_track"}), "Cannot find uio device vid_track!", false, false, false},
        {without({"vid_out"}), "Cannot find uio device vid_out!", false, false, false},
        {without({"aud_out"}), "Cannot find uio device aud_out!", false, false, false},
        {unopenable, "Cannot find uio device vid_in!", false, false, false},
        {without({"ndi_enc"}), "", true, false, true},
        {without({"ndi_enc", "vid_in", "pvw_in", "aud_in", "vid_track"}), "", true, false, true},
        {without({"ndi_dec"}), "", true, true, false},
        {encoder_unopenable, "", true, false, true},
        {without({"ndi_enc", "ndi_dec"}), "", false, false, false},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(error_of(r.config), r.error);
        // A non-empty error means start-up threw, so there is no hardware to query.
        if (*r.error)
            continue;
        hardware hw;
        EXPECT_EQ(hw.is_ready(), r.ready);
        EXPECT_EQ(hw.has_inputs(), r.inputs);
        EXPECT_EQ(hw.has_outputs(), r.outputs);
    }
}

TEST_F(HardwareTest, WithoutTheEncoderItsInterruptsAreAbsent)
{
    auto b = board(without({"ndi_enc"}));
    hardware hw;
    const timeval none{0, 0};
    // The entries from irq_ndi_enc to irq_vid_track belong to the encoder group. With the encoder
    // absent, wait_irq returns -1 at once instead of blocking.
    for (int i = irq_ndi_enc; i <= irq_vid_track; ++i) {
        hw.enable_irq(i);
        EXPECT_EQ(hw.wait_irq(i), -1) << "an absent entry does not wait";
    }
    b->uio("aud_out")->irq.raise();
    hw.enable_irq(irq_aud_out);
    // A zero timeout still reports the aud_out interrupt that was already raised, and reports a
    // negative result for vid_out, which was never raised.
    EXPECT_GE(hw.wait_irq_timeout(irq_aud_out, none), 0);
    EXPECT_LT(hw.wait_irq_timeout(irq_vid_out, none), 0);
    // irq_count lies one past the last entry and is refused with -1.
    EXPECT_EQ(hw.wait_irq(irq_count), -1);
}

TEST_F(HardwareTest, DefaultLevelReportsTheMissingEncoderButNoDeviceLines)
{
    board(without({"ndi_enc"}));
    hardware hw;
    const std::string text = debug.debug.text();
    EXPECT_EQ(text, "Did not find uio device ndi_enc!\n...not looking for other input devices.\n");
}

TEST_F(HardwareTest, RegistersAreAddressedByBlockAndIndexInsideTheMap)
{
    auto b = board();
    hardware hw;
    EXPECT_EQ(hw.register_mask(), 0x1fffu);
    // The byte offset is (block + index) * 4 masked with 0x1fff: (544 + 1) * 4 = 0x884, so peek
    // takes word 0x884 / 4.
    hw.write32(544, 1, 0xa1b2c3d4);
    EXPECT_EQ(b->uio("ndi_regs")->regs.peek(0x884 / 4), 0xa1b2c3d4u);
    // write8 with byte 0 replaces only the lowest byte of the word, giving 0xa1b2c355.
    hw.write8(544, 1, 0, 0x55);  // (the audio block answers reads of this register with its rate count)
    EXPECT_EQ(b->uio("ndi_regs")->regs.peek(0x884 / 4), 0xa1b2c355u);
    hw.write32(0x300, 2, 0xa1b2c3d4);  // a register nothing serves reads back what was written
    // Byte 3 is the most significant byte of the word, 0xa1.
    EXPECT_EQ(hw.read8(0x300, 2, 3), 0xa1);
    hw.write8(0x300, 2, 0, 0x55);
    EXPECT_EQ(hw.read32(0x300, 2), 0xa1b2c355u);
    hw.write32(0x480, 63, 7);  // the last word of the EDID block
    EXPECT_EQ(b->uio("ndi_regs")->regs.peek(0x480 + 63), 7u);
}

TEST_F(HardwareTest, RegisterOffsetsWrapInsideASmallerMap)
{
    // Offsets are masked with the map's size - 1: block 544, index 1 lands at (545 * 4) & 0x7ff.
    auto c = test::small_board();
    // devices[0] is ndi_regs, the register map.
    c.devices[0].map_size = 0x800;
    auto b = board(c);
    hardware hw;
    EXPECT_EQ(hw.register_mask(), 0x7ffu);
    hw.write32(544, 1, 0xa1b2c3d4);
    // The masked offset 0x884 & 0x7ff = 0x84, so the write lands in word 0x84 / 4 and reads back
    // through the same wrap.
    EXPECT_EQ(b->uio("ndi_regs")->regs.peek(0x84 / 4), 0xa1b2c3d4u);
    EXPECT_EQ(hw.read32(544, 1), 0xa1b2c3d4u);
}

TEST_F(HardwareTest, OnlyAMapThatCannotHoldARegisterWordIsRefused)
{
    struct row {
        uint32_t size;
        bool refused;  // the map cannot hold the word at the highest masked offset
    };
    // The mask is size - 1, and offsets are multiples of 4. For 0x802 the mask is 0x801, which
    // allows offset 0x800, and a word there runs past 0x802, so that size is refused. For 4 the
    // mask is 3, every offset masks to 0, and the word fits. Sizes 0 and 2 cannot hold a word at
    // offset 0. 0x3000 allows at most 0x2ffc, which fits.
    for (const row r : {row{0x800, false}, row{0x3000, false}, row{0x4000, false}, row{4, false}, row{0, true},
                        row{2, true}, row{0x802, true}}) {
        auto c = test::small_board();
        c.devices[0].map_size = r.size;
        EXPECT_EQ(error_of(c), r.refused ? "Register map of uio device ndi_regs is too small!" : "") << r.size;
    }
}

TEST_F(HardwareTest, ReservedRegionIsLaidOutMappedAndMarked)
{
    auto c = test::small_board();
    // This sets a 16 MiB reserved region. Area 0 takes its first 0xFF0000 bytes and area 3 the
    // last 0x10000.
    c.reserved = {0x30000000, 0x1000000};
    auto b = board(c);
    hardware hw;
    region_t area0, area3, raw;
    hw.get_device().get_area(0, area0);
    hw.get_device().get_area(3, area3);
    hw.get_device().get_raw(raw);
    EXPECT_EQ(area0.address, 0u);
    EXPECT_EQ(area0.size, 0xFF0000u);
    EXPECT_EQ(area3.address, 0xFF0000u);
    EXPECT_EQ(area3.size, 0x10000u);
    EXPECT_EQ(raw.address, 0x38000000u);
    const auto* words = reinterpret_cast<const uint32_t*>(hw.reserved_ptr(0));
    // Start-up fills the whole region with 0xdeaddead; the first and last words are checked.
    EXPECT_EQ(words[0], 0xdeaddeadu);
    EXPECT_EQ(words[0x1000000 / 4 - 1], 0xdeaddeadu);
    // The pointer equals the board's own memory at the bus address, so both sides share one
    // mapping.
    EXPECT_EQ(hw.reserved_ptr(0x20), b->memory(0x30000020, 4).get()) << "the FPGA sees the same bytes";
    ASSERT_NE(hw.raw_ptr(), nullptr);
}

TEST_F(HardwareTest, DeviceTreeAndMemoryFailures)
{
    auto no_raw = test::small_board();
    no_raw.raw = {};
    board(no_raw);
    {
        // The "not present" line appears only at debug level 4. Without the raw node, the size
        // still reads as 0x20000000 and raw_ptr is null.
        test::debug_capture at(4);
        hardware hw;
        region_t raw;
        hw.get_device().get_raw(raw);
        EXPECT_EQ(raw.address, 0u);
        EXPECT_EQ(raw.size, 0x20000000u);
        EXPECT_EQ(hw.raw_ptr(), nullptr);
        EXPECT_NE(at.debug.text().find("rsvd raw    : not present\n"), std::string::npos);
    }

    auto wide = test::small_board();
    wide.wide_cells = true;
    board(wide);
    {
        hardware hw;
        // Wider device-tree cells still yield the same reserved base address.
        EXPECT_EQ(hw.reserved_bus_address(0), 0x30000000u);
    }

    auto no_node = test::small_board();
    no_node.reserved_node = false;
    EXPECT_EQ(error_of(no_node), "Cannot read VodAza_Reserved reg details from device-tree!");
    auto no_mem = test::small_board();
    no_mem.dev_mem = false;
    EXPECT_EQ(error_of(no_mem), "Cannot open /dev/mem!");
    auto tiny = test::small_board();
    // 64 KiB is refused as too small for the layout above.
    tiny.reserved.size = 0x10000;
    EXPECT_EQ(error_of(tiny), "VodAza_Reserved memory region is too small!");
    auto outside = test::small_board();
    // The board is built first and its reg file is then overwritten, so start-up reads the
    // replaced value.
    board(outside);
    test::write_file(dir.path / "proc/device-tree/reserved-memory/VodAza_Reserved/reg",
                     std::string("\x10\x00\x00\x00\x00\x10\x00\x00", 8));  // no memory there
    EXPECT_EQ(error_now(), "Cannot map VodAza_Reserved memory region!");
}

TEST_F(HardwareTest, DeviceTreeRegCellCounts)
{
    struct row {
        std::string bytes;
        int result;
        region_t region;
    };
    const row rows[] = {
        {std::string("\x30\x00\x00\x00\x01\x00\x00\x00", 8), 2, {0x30000000, 0x1000000}},
        {std::string("\x00\x00\x00\x01\x30\x00\x00\x00\x00\x00\x00\x00\x00\x20\x00\x00", 16), 4,
         {0x30000000, 0x200000}},
        {std::string(12, '\x01'), -1, {}},
        {std::string(4, '\x01'), -1, {}},
        {"", -1, {}},
    };
    const auto path = dir.path / "reg";
    for (const row& r : rows) {
        test::write_file(path, r.bytes);
        region_t out;
        // The result is the count of 32-bit cells read: 8 bytes give 2 and 16 give 4. Other
        // lengths, including empty, give -1 and leave out zeroed.
        EXPECT_EQ(hardware::read_dt_reg(path.string(), out, 2), r.result) << r.bytes.size();
        EXPECT_EQ(out.address, r.region.address);
        EXPECT_EQ(out.size, r.region.size);
    }
    // At debug level 1 the missing file gives -1 silently.
    test::debug_capture quiet(1);
    region_t out;
    EXPECT_EQ(hardware::read_dt_reg((dir.path / "absent").string(), out, 2), -1);
    EXPECT_EQ(quiet.debug.text(), "") << "messages from level 2 only";
}

TEST_F(HardwareTest, StartWithoutEncoderAndDecoderEndsWithStatusZero)
{
    board(without({"ndi_enc", "ndi_dec"}));
    test::captured out, err;
    test::arguments args({});
    // A board with neither encoder nor decoder reports that it could not initialize, yet still
    // exits with status 0.
    EXPECT_EQ(run_camserver(args.argc(), args.argv(), {stdin, out.file, err.file}), 0);
    EXPECT_EQ(err.text(), "Could not initialize hardware\n");
}

TEST_F(HardwareTest, StartupErrorEndsWithItsTextAndAFailureStatus)
{
    board(without({"vid_track"}));
    test::captured out, err;
    test::arguments args({});
    // A start-up exception's text goes to standard error with a newline, and the status is 1.
    EXPECT_EQ(run_camserver(args.argc(), args.argv(), {stdin, out.file, err.file}), 1);
    EXPECT_EQ(err.text(), "Cannot find uio device vid_track!\n");
}

TEST(Timestamp, CountsHundredsOfNanosecondsSince1970)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    // Hundreds of nanoseconds: seconds * 10^7 plus microseconds * 10. The tolerance 10^7 is one
    // second.
    const int64_t now = int64_t{tv.tv_sec} * 10000000 + tv.tv_usec * 10;
    const int64_t t = timestamp_100ns();
    EXPECT_LT(std::llabs(t - now), 10000000) << "within a second of the wall clock";
    // A later call never returns an earlier value.
    EXPECT_GE(timestamp_100ns(), t);
}

} // namespace
