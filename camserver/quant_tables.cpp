#include "quant_tables.h"

#include <speedhq/speedhq.h>

// The codec library holds the matrix and the reciprocal rule, so the encoder cores of the
// simulated head and the tables loaded into them agree by construction.
void make_quant_reciprocals(quant_table& table, int scale)
{
    const speedhq::QuantTable steps = speedhq::quant_reciprocals(scale);
    for (int i = 0; i < 64; ++i)
        table[i] = static_cast<uint16_t>(steps[i]);
}

void make_quant_matrix(quant_table& table, int quality)
{
    table[0] = 16;
    for (int i = 1; i < 64; ++i)
        table[i] = static_cast<uint16_t>(speedhq::intra_matrix[i] * (100 - quality));
}
