// The simulated TMC5041 driven over its SPI datagrams: positioning moves end on their target, or at
// an enabled stop switch however coarse the model's time steps are (a loaded machine or a large
// speed-up makes one step cover a whole move).
#include "camhead/sim/tmc5041_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

using camhead::sim::tmc5041_model;

// Motor 0's registers and the RAMP_STAT bits read here.
enum : uint8_t { RAMPMODE = 0x20, XACTUAL = 0x21, AMAX = 0x26, VMAX = 0x27, DMAX = 0x28, XTARGET = 0x2D,
                 SW_MODE = 0x34, RAMP_STAT = 0x35, XLATCH = 0x36 };
constexpr uint8_t pan_offset = 0x20;  // motor 1's registers lie this far above motor 0's
constexpr uint32_t stopped_left = 1u << 4, stopped_right = 1u << 5, position_reached = 1u << 7;

struct chip {
    explicit chip(double time_scale) : model(nullptr, {{{-2000, 2000}, {-2000, 2000}}}, time_scale) {}
    void write(uint8_t address, uint32_t value)
    {
        const uint8_t tx[5] = {uint8_t(address | 0x80), uint8_t(value >> 24), uint8_t(value >> 16),
                               uint8_t(value >> 8), uint8_t(value)};
        camhead::spi_transfer t;
        t.tx = tx;
        t.len = 5;
        model.transfer(&t, 1);
    }
    // A read answers in the datagram that follows it.
    uint32_t read(uint8_t address)
    {
        const uint8_t tx[10] = {address, 0, 0, 0, 0, address, 0, 0, 0, 0};
        uint8_t rx[10] = {};
        camhead::spi_transfer t;
        t.tx = tx;
        t.rx = rx;
        t.len = 10;
        model.transfer(&t, 1);
        return uint32_t(rx[6]) << 24 | uint32_t(rx[7]) << 16 | uint32_t(rx[8]) << 8 | rx[9];
    }
    // The motor's final status once it stands on its target or at a switch (reading clears the events).
    uint32_t final_status()
    {
        constexpr uint32_t final_bits = position_reached | stopped_left | stopped_right;
        uint32_t status = 0;
        for (int i = 0; i < 500 && !(status & final_bits); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            status = model.velocity(0) == 0 ? read(RAMP_STAT) : 0;
        }
        return status & final_bits;
    }
    tmc5041_model model;
};

TEST(Tmc5041Model, PositioningStopsAtAnEnabledSwitchWhateverTheStep)
{
    const struct {
        const char* name;
        double time_scale;
        int32_t target;
        int64_t ends_at;
        uint32_t status;
    } rows[] = {
        {"fine steps, inside the switches", 1, 1500, 1500, position_reached},
        {"fine steps, beyond the right switch", 1, 5000, 2000, stopped_right},
        {"one step for the whole move, inside the switches", 1e7, 1500, 1500, position_reached},
        {"one step for the whole move, beyond the right switch", 1e7, 5000, 2000, stopped_right},
        {"one step for the whole move, beyond the left switch", 1e7, -5000, -2000, stopped_left},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        chip c(row.time_scale);
        c.write(SW_MODE, 0x8AF);  // both stop switches on, both latches
        c.write(AMAX, 60000);
        c.write(DMAX, 60000);
        c.write(VMAX, 200000);
        c.read(RAMP_STAT);  // clears power-on events
        c.write(RAMPMODE, 0);
        c.write(XTARGET, static_cast<uint32_t>(row.target));
        EXPECT_EQ(c.final_status(), row.status);
        EXPECT_EQ(c.model.physical_position(0), row.ends_at);
        EXPECT_EQ(static_cast<int32_t>(c.read(XACTUAL)), row.ends_at);
        if (row.status != position_reached) {
            EXPECT_EQ(static_cast<int32_t>(c.read(XLATCH)), row.ends_at) << "latched where the switch was met";
        }
    }
}

// The record survives the program, so a test can see what the driver was last told after the
// program ended; each motion write replaces it whole, whatever the lengths of the numbers.
TEST(Tmc5041Model, MotionRecordHoldsEachMotorsLastMotionWrites)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("tmc5041-motion-" + std::to_string(getpid()))).string();
    {
        chip c(1);
        c.model.record_motion(path);
        c.write(VMAX, 200000);
        c.write(RAMPMODE, 0);
        c.write(XTARGET, static_cast<uint32_t>(-800000));
        c.write(pan_offset + VMAX, 143000);
        c.write(pan_offset + RAMPMODE, 2);
        c.write(pan_offset + VMAX, 0);
        c.write(AMAX, 5);  // not a motion register
    }
    const auto record = tmc5041_model::read_motion_record(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(record.has_value());
    const auto& [tilt, pan] = *record;
    EXPECT_EQ(tilt.rampmode, 0u);
    EXPECT_EQ(tilt.vmax, 200000u);
    EXPECT_EQ(tilt.xtarget, -800000);
    EXPECT_EQ(pan.rampmode, 2u);
    EXPECT_EQ(pan.vmax, 0u);
    EXPECT_EQ(pan.xtarget, 0);
}

} // namespace
