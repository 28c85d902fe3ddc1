// The encoder cores' quantiser tables: the codec's reciprocals, and the matrix worked out by hand.
#include "quant_tables.h"

#include <gtest/gtest.h>
#include <speedhq/speedhq.h>

#include <algorithm>

namespace {

// The tables loaded into the cores are the codec's own (whose values its tests work out by hand), in
// 16 bits, for every scale; a scale below 1 is taken as 1.
TEST(QuantReciprocals, EqualTheCodecsTablesForEveryScale)
{
    for (int scale = -1; scale <= 100; ++scale) {
        quant_table t;
        t.fill(0xFFFF);
        make_quant_reciprocals(t, scale);
        const speedhq::QuantTable codec = speedhq::quant_reciprocals(std::max(scale, 1));
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(t[i], codec[i]) << "scale " << scale << " entry " << i;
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
