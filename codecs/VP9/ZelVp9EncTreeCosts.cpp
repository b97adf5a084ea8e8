/*
 * Builds a table of what a boolean-coded bit costs at each probability, and walks a symbol tree
 * adding these costs up to price each leaf.
 */
#include "codecs/VP9/ZelVp9EncTreeCosts.h"

#include <math.h>

namespace
{
// Probability 128 costs 512, one whole bit, and 64 costs 1024. Entry 0 is set by hand since the
// logarithm of 0 is not finite.
struct ProbCosts_
{
    uint16_t cost[256];
    ProbCosts_()
    {
        cost[0] = 4096;
        for (int p = 1; p < 256; ++p)
            cost[p] = uint16_t(lround(-512.0 * log2(p / 256.0)));
    }
};
} // namespace

// The table is built on the first call; C++ makes the initialisation of a local static safe when
// several threads arrive together.
const uint16_t* ZelVp9ProbCostTable(void)
{
    static const ProbCosts_ table;
    return table.cost;
}

// Each node takes two tree entries, hence node / 2 for its probability. An entry of 0 can be a
// leaf because the root is nobody's child. Probabilities must be 1 to 255, as 0 would index past
// the table.
void ZelVp9TreeTokenCosts(uint32_t* outCosts, const uint8_t* probabilities, const int8_t* tree, int32_t node,
                          uint32_t cost)
{
    const uint16_t* c = ZelVp9ProbCostTable();
    const uint8_t p = probabilities[node / 2];
    for (int32_t bit = 0; bit < 2; ++bit)
    {
        const uint32_t total = cost + (bit == 0 ? c[p] : c[256 - p]);
        const int8_t next = tree[node + bit];
        if (next <= 0)
            outCosts[-next] = total;
        else
            ZelVp9TreeTokenCosts(outCosts, probabilities, tree, next, total);
    }
}
