/*
 * Checks the process-wide random module and the number helpers built on a ZelRandomGenerator. The
 * module is counted: the fixture holds one start for each test, so a test that stops or starts it
 * must leave the count balanced for TearDown. Properties of real output are tested by looking for
 * repeated blocks or by wide statistical bounds, while exact arithmetic is tested with a scripted
 * generator whose draws are known.
 */
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/tests/ZelTestHookScope.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Hands out scripted 32-bit draws and counts the calls. */
struct ScriptedGenerator
{
    // Must stay the first member, since ScriptedGenerate casts the base pointer back to the whole
    // struct.
    ZelRandomGenerator base;
    std::vector<uint32_t> draws;
    size_t next = 0;
};

// Writes each draw low byte first, whatever the machine's byte order. Running past the script
// throws from at() rather than returning a made-up value.
ZelBool ScriptedGenerate(ZelRandomGenerator* generator, void* buffer, size_t count)
{
    ScriptedGenerator* self = reinterpret_cast<ScriptedGenerator*>(generator);
    EXPECT_EQ(count, 4u);
    uint32_t value = self->draws.at(self->next++);
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    memcpy(buffer, bytes, 4);
    return ZEL_TRUE;
}

const ZelRandomGeneratorOps kScriptedOps = {ScriptedGenerate};

class ZelRandomTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelRandomInitialize()); }
    void TearDown() override { ZelRandomUninitialize(); }
};

TEST_F(ZelRandomTest, BytesAcrossPoolAndDirectDrawsNeverRepeat)
{
    // An empty request succeeds even with a null buffer.
    EXPECT_TRUE(ZelRandomGetBytes(NULL, 0));
    /* Small, pool-spanning and larger-than-pool requests; any reuse of pool bytes would show as a
     * repeated 8-byte window. */
    std::vector<uint8_t> all;
    for (size_t size : {1u, 7u, 300u, 300u, 499u, 500u, 501u, 1200u, 16u})
    {
        std::vector<uint8_t> buffer(size);
        ASSERT_TRUE(ZelRandomGetBytes(buffer.data(), size)) << size;
        all.insert(all.end(), buffer.begin(), buffer.end());
    }
    // The 3324 bytes give 415 separate windows. Two equal 8-byte windows by chance are so unlikely
    // that a match means reused bytes.
    std::set<std::string> windows;
    for (size_t i = 0; i + 8 <= all.size(); i += 8)
        EXPECT_TRUE(windows.insert(std::string(all.begin() + i, all.begin() + i + 8)).second) << "at " << i;
}

/* A pool refill whose draw fails wipes the pool and leaves the generator failed until the module
   starts again: the next small request fails rather than hand out the wiped bytes as random ones. */
TEST_F(ZelRandomTest, AFailedRefillHandsOutNoWipedBytes)
{
    ZEL_TEST_NEEDS_HOOKS();
    /* Only where this test holds the module alone, so that the failed generator goes with it. */
    ZelRandomUninitialize();
    uint8_t probe;
    // If a byte still comes out after this test gave up its start, someone else holds the module.
    // The start is taken again before a possible skip, so that TearDown has one to release.
    const bool alone = !ZelRandomGetBytes(&probe, 1);
    ASSERT_TRUE(ZelRandomInitialize());
    if (!alone)
        GTEST_SKIP() << "another holder keeps the module running";
    uint8_t some[100];
    ASSERT_TRUE(ZelRandomGetBytes(some, sizeof(some)));
    {
        // The hook lasts only for this block. The next request therefore fails because of the
        // state the generator was left in, not because of the hook.
        ZelTestHookScope fail("ZelCtrDrbgGenerate_Block", [] { ZelTestHookFailHere(); });
        uint8_t whole[500];
        EXPECT_FALSE(ZelRandomGetBytes(whole, sizeof(whole))) << "the pool holds too little: a refill";
    }
    uint8_t next[32];
    memset(next, 0xA5, sizeof(next));
    EXPECT_FALSE(ZelRandomGetBytes(next, sizeof(next)));
    ZelRandomUninitialize();
    ASSERT_TRUE(ZelRandomInitialize());
    EXPECT_TRUE(ZelRandomGetBytes(next, sizeof(next))) << "a new start has a new generator";
}

TEST_F(ZelRandomTest, SafeFromManyThreads)
{
    std::vector<std::thread> threads;
    // Each thread writes only to its own vector, and all are sized before the threads start, so
    // the module is the only thing they share.
    std::vector<std::vector<uint8_t>> results(8, std::vector<uint8_t>(4000));
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&results, t] {
            for (size_t offset = 0; offset < 4000; offset += 40)
                ASSERT_TRUE(ZelRandomGetBytes(results[t].data() + offset, 40));
        });
    for (std::thread& thread : threads)
        thread.join();
    // 8 threads with 100 requests each give 800 chunks; a repeat would mean that two requests
    // received the same bytes.
    std::set<std::string> chunks;
    for (const auto& r : results)
        for (size_t offset = 0; offset < 4000; offset += 40)
            EXPECT_TRUE(chunks.insert(std::string(r.begin() + offset, r.begin() + offset + 40)).second);
}

// With no other holder, the count goes from 1 in SetUp to 2, back to 1, where bytes still come,
// then to 0, where they fail.
TEST_F(ZelRandomTest, StartIsCountedAndAStoppedModuleFails)
{
    ASSERT_TRUE(ZelRandomInitialize());
    ZelRandomUninitialize();
    uint8_t byte;
    EXPECT_TRUE(ZelRandomGetBytes(&byte, 1));
    ZelRandomUninitialize();
    EXPECT_FALSE(ZelRandomGetBytes(&byte, 1));
    ASSERT_TRUE(ZelRandomInitialize()); /* for TearDown */
    EXPECT_TRUE(ZelRandomGetBytes(&byte, 1));
}

TEST_F(ZelRandomTest, UintBelowRejectsOnlyTheDrawsAboveTheLastWholeRange)
{
    ScriptedGenerator scripted;
    scripted.base.ops = &kScriptedOps;
    EXPECT_EQ(ZelRandomGeneratorGetUintBelow(&scripted.base, 0), 0u);
    EXPECT_EQ(ZelRandomGeneratorGetUintBelow(&scripted.base, 1), 0u);
    EXPECT_EQ(scripted.next, 0u) << "n below 2 draws nothing";

    /* n = 3: limit 1431655765, only 4294967295 lies outside 3 x limit. */
    scripted.draws = {4294967295u, 4294967294u, 0u, 1431655764u, 1431655765u};
    // 4294967295 is rejected, and 4294967294 divided by the limit gives 2, so one call uses two
    // draws. The next three draws need no retry: 0 and 1431655764 give 0, and 1431655765, the
    // first of the second range, gives 1.
    EXPECT_EQ(ZelRandomGeneratorGetUintBelow(&scripted.base, 3), 2u);
    EXPECT_EQ(scripted.next, 2u);
    EXPECT_EQ(ZelRandomGeneratorGetUintBelow(&scripted.base, 3), 0u);
    EXPECT_EQ(ZelRandomGeneratorGetUintBelow(&scripted.base, 3), 0u);
    EXPECT_EQ(ZelRandomGeneratorGetUintBelow(&scripted.base, 3), 1u);

    scripted.draws = {0u, 4294967295u, 2147483648u};
    // The script was replaced, so reading starts from its beginning again.
    scripted.next = 0;
    // A draw of 0 gives half a step of 2^-32 instead of 0, and the largest draw must still stay
    // below 1.
    EXPECT_DOUBLE_EQ(ZelRandomGeneratorGetDouble(&scripted.base), 0x1p-33);
    double top = ZelRandomGeneratorGetDouble(&scripted.base);
    EXPECT_LT(top, 1.0);
    // The draw 2147483648 is half of 2^32, so with a mean of 2 the result is about 1.386.
    EXPECT_DOUBLE_EQ(ZelRandomGeneratorGetExponential(&scripted.base, 2.0), -log(0.5) * 2.0);
}

TEST_F(ZelRandomTest, SystemAndDefaultGeneratorsDrawWithinRange)
{
    ZelRandomGenerator system;
    // The system generator is set up in storage owned by the caller, and success returns that same
    // address.
    ASSERT_EQ(ZelRandomGetSystemGenerator(&system), &system);
    ZelRandomGenerator* generators[] = {&system, ZelRandomGetCurrentGenerator(), ZelRandomGetDefaultGenerator()};
    for (ZelRandomGenerator* generator : generators)
    {
        uint32_t seen[10] = {0};
        double sum = 0;
        for (int i = 0; i < 2000; ++i)
        {
            uint32_t value = ZelRandomGeneratorGetUintBelow(generator, 10);
            ASSERT_LT(value, 10u);
            ++seen[value];
            double d = ZelRandomGeneratorGetDouble(generator);
            ASSERT_GT(d, 0.0);
            ASSERT_LT(d, 1.0);
            sum += ZelRandomGeneratorGetExponential(generator, 5.0);
        }
        for (uint32_t count : seen)
            EXPECT_GT(count, 100u); /* each value near 200 */
        // The mean of 2000 draws with mean 5 strays by about 0.11, so a tolerance of 1 practically
        // never fails by chance.
        EXPECT_NEAR(sum / 2000, 5.0, 1.0);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
