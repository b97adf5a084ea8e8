/*
 * Checks the 48-bit generator against fixed outputs and checks how its byte source cuts 32-bit
 * outputs into bytes.
 */
#include "Zel/Os/ZelRand48.h"

#include <gtest/gtest.h>

TEST(ZelRand48, KnownSequenceFromZeroSeedAndCopies)
{
    ZelRand48 state;
    ZelRand48Construct(&state, 0, 0);
    EXPECT_EQ(ZelRand48Next(&state), 0u);
    ZelRand48 copy;
    // Taken after one output, so the copy must go on with the second and third outputs, unaffected
    // by the draws made from state in between.
    ZelRand48ConstructCopy(&copy, &state);
    EXPECT_EQ(ZelRand48Next(&state), 0u);
    EXPECT_EQ(ZelRand48Next(&state), 0x0040942Du);
    EXPECT_EQ(ZelRand48Next(&state), 0x0AA8544Eu);
    EXPECT_EQ(ZelRand48Next(&copy), 0u);
    EXPECT_EQ(ZelRand48Next(&copy), 0x0040942Du);
    ZelRand48Destruct(&state);
}

TEST(ZelRand48, FillTakesLowBytesFirstAndSameSeedsAgree)
{
    ZelRand48Source source, reference;
    ZelRand48SourceConstruct(&source, 0x12345678u, 0x9ABC);
    ZelRand48SourceConstruct(&reference, 0x12345678u, 0x9ABC);
    EXPECT_EQ(*ZelRand48SourceGetBase(&source), source.ops);

    uint8_t bytes[6];
    (*ZelRand48SourceGetBase(&source))->fill(&source, bytes, sizeof(bytes));
    // The reference replays the same outputs: four bytes come from the first, two from the low
    // half of the second, and the rest of the second is dropped.
    uint32_t first = ZelRand48Next(&reference.state);
    uint32_t second = ZelRand48Next(&reference.state);
    EXPECT_EQ(bytes[0], first & 0xFF);
    EXPECT_EQ(bytes[3], first >> 24);
    EXPECT_EQ(bytes[4], second & 0xFF);
    EXPECT_EQ(bytes[5], (second >> 8) & 0xFF);
    EXPECT_EQ(ZelRand48Next(&source.state), ZelRand48Next(&reference.state)) << "6 bytes use two outputs";
}
