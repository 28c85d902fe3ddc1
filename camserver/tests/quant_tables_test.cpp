// The encoder cores' quantiser tables against values worked out by hand.
#include "quant_tables.h"

#include <gtest/gtest.h>

namespace {

TEST(QuantReciprocals, KnownEntriesPerScale)
{
    const struct {
        int scale;
        uint16_t first[4];
        uint16_t last;
    } cases[] = {
        {1, {32768, 32768, 27594, 23831}, 6317},  // entry 1 reaches the cap
        {2, {32768, 16384, 13797, 11916}, 3158},
        {50, {32768, 655, 552, 477}, 126},
        {100, {32768, 328, 276, 238}, 63},
        {0, {32768, 32768, 27594, 23831}, 6317},  // no table of its own: taken as scale 1
    };
    for (const auto& c : cases) {
        quant_table t;
        t.fill(0xFFFF);
        make_quant_reciprocals(t, c.scale);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(t[i], c.first[i]) << "scale " << c.scale << " entry " << i;
        EXPECT_EQ(t[63], c.last) << "scale " << c.scale;
    }
}

TEST(QuantReciprocals, EntriesNeverExceedTheCapAndFallWithTheScale)
{
    quant_table previous;
    make_quant_reciprocals(previous, 1);
    for (int scale = 2; scale <= 100; ++scale) {
        quant_table t;
        make_quant_reciprocals(t, scale);
        EXPECT_EQ(t[0], 0x8000);
        for (int i = 1; i < 64; ++i) {
            EXPECT_LE(t[i], 0x8000);
            EXPECT_LE(t[i], previous[i]) << "scale " << scale << " entry " << i;
        }
        previous = t;
    }
}

TEST(QuantMatrix, ScaledByOneHundredMinusQuality)
{
    const struct {
        int quality;
        uint16_t e1, e2, e63;
    } cases[] = {
        {99, 16, 19, 83},
        {90, 160, 190, 830},
        {0, 1600, 1900, 8300},
    };
    for (const auto& c : cases) {
        quant_table t;
        make_quant_matrix(t, c.quality);
        EXPECT_EQ(t[0], 16);
        EXPECT_EQ(t[1], c.e1);
        EXPECT_EQ(t[2], c.e2);
        EXPECT_EQ(t[63], c.e63);
    }
}

} // namespace
