/*
 * Checks the resource manager's configuration and the lists of standard video formats derived from
 * it. The format tests build a constraints store from a default or altered configuration and look
 * at its lists for 16x9, 4x3 and 1x1. The configuration tests compare the CPU profiles with the
 * default byte by byte and feed the validator one bad field at a time.
 */
#include "Zel/Client/ZelResourceManagerConstraints.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

// Ties the store's life to a scope, so its lists are destructed even when a failed ASSERT leaves
// the test early.
struct Formats
{
    ZelResourceManagerConstraints store;
    explicit Formats(const ZelResourceManagerConfig* config)
    {
        ZelResourceManagerConstraintsConstruct(&store, config, ZelAllocatorGetDefault());
    }
    ~Formats() { ZelResourceManagerConstraintsDestruct(&store); }
};

void ExpectFormat(const ZelVideoCapability& c, uint32_t w, uint32_t h, int64_t interval)
{
    EXPECT_EQ(c.width, w);
    EXPECT_EQ(c.height, h);
    EXPECT_EQ(c.frameInterval, interval);
}

TEST(StandardFormats, FollowTheDefaultHeightsAndFrameRates)
{
    ZelResourceManagerConfig config;
    ZelResourceManagerConfigConstructDefault(&config);
    Formats f(&config);
    const ZelVector<ZelVideoCapability>* wide = &f.store.defaultCapabilities16x9;
    // Each height comes with four frame intervals in a row, so 48 entries are 12 heights and 92
    // are 23. Index 43 is 10 * 4 + 3, the slowest rate of the eleventh height, and 44 to 47 are
    // the twelfth.
    ASSERT_EQ(ZelVectorSize(wide), 48u);
    ASSERT_EQ(ZelVectorSize(&f.store.defaultCapabilities4x3), 92u);
    ASSERT_EQ(ZelVectorSize(&f.store.defaultCapabilities1x1), 92u);
    // These are 1000000000 divided by 30, 15, 10 and 7, rounded down; for 7 that is 142857142.86,
    // cut to 142857142.
    const int64_t intervals[] = {33333333, 66666666, 100000000, 142857142};
    for (int i = 0; i < 4; ++i)
    {
        ExpectFormat(wide->begin[i], 320, 180, intervals[i]);
        ExpectFormat(wide->begin[44 + i], 3840, 2160, intervals[i]);
    }
    ExpectFormat(wide->begin[43], 1920, 1080, 142857142);
    ExpectFormat(f.store.defaultCapabilities4x3.begin[0], 240, 180, 33333333);
    ExpectFormat(f.store.defaultCapabilities4x3.end[-1], 2880, 2160, 142857142);
    ExpectFormat(f.store.defaultCapabilities1x1.begin[0], 180, 180, 33333333);
    ExpectFormat(f.store.defaultCapabilities1x1.end[-1], 2160, 2160, 142857142);
}

TEST(StandardFormats, AreEmptyWhenTheLowestRateExceedsTheHighest)
{
    ZelResourceManagerConfig config;
    ZelResourceManagerConfigConstructDefault(&config);
    // One above the 30 frames per second of the fastest default format, so no rate is left between
    // the limits.
    config.video.minFrameRate = 31;
    Formats f(&config);
    EXPECT_EQ(ZelVectorSize(&f.store.defaultCapabilities16x9), 0u);
    EXPECT_EQ(ZelVectorSize(&f.store.defaultCapabilities1x1), 0u);
}

/* Not the wrapped unsigned height count, which would ask for some 4.7e7 heights. */
TEST(StandardFormats, AreEmptyWhenTheLowestHeightExceedsTheHighest)
{
    ZelResourceManagerConfig config;
    ZelResourceManagerConfigConstructDefault(&config);
    // The smallest possible inversion, so a range check that is off by one shows up here.
    config.video.maxHeight = config.video.minHeight - 1;
    Formats f(&config);
    EXPECT_EQ(ZelVectorSize(&f.store.defaultCapabilities16x9), 0u);
    EXPECT_EQ(ZelVectorSize(&f.store.defaultCapabilities4x3), 0u);
    EXPECT_EQ(ZelVectorSize(&f.store.defaultCapabilities1x1), 0u);
}

TEST(ResourceManagerConfig, ProfilesDifferOnlyInTheirCpuAndSendScaleFields)
{
    // Zeroed first: memcmp below also sees the padding.
    ZelResourceManagerConfig base, high, low, copy;
    memset(&base, 0, sizeof base);
    memset(&high, 0, sizeof high);
    memset(&low, 0, sizeof low);
    memset(&copy, 0, sizeof copy);
    ZelResourceManagerConfigConstructDefault(&base);
    ZelResourceManagerConfigConstructHighCpuProfile(&high);
    ZelResourceManagerConfigConstructLowCpuProfile(&low);
    EXPECT_EQ(high.cpu.highThreshold, 99u);
    EXPECT_EQ(high.cpu.lowThreshold, 85u);
    EXPECT_EQ(high.cpu.capacityNumerator, 8u);
    EXPECT_EQ(high.sendBandwidth.rateScaleDenominator, 2u);
    EXPECT_EQ(high.receiveBandwidth.rateScaleDenominator, 1u);
    EXPECT_EQ(low.cpu.highThreshold, 75u);
    EXPECT_EQ(low.cpu.lowThreshold, 70u);
    EXPECT_EQ(low.cpu.capacityDenominator, 4u);
    // Put the profile fields back and nothing else may differ.
    high.cpu.highThreshold = low.cpu.highThreshold = base.cpu.highThreshold;
    high.cpu.lowThreshold = low.cpu.lowThreshold = base.cpu.lowThreshold;
    // Only the high profile changes the numerator and the send scale, and only the low one the
    // denominator, so each of these is put back in one profile. A new profile field needs its own
    // line here, or the comparison fails.
    high.cpu.capacityNumerator = base.cpu.capacityNumerator;
    low.cpu.capacityDenominator = base.cpu.capacityDenominator;
    high.sendBandwidth.rateScaleDenominator = base.sendBandwidth.rateScaleDenominator;
    EXPECT_EQ(memcmp(&high, &base, sizeof base), 0);
    EXPECT_EQ(memcmp(&low, &base, sizeof base), 0);

    ZelResourceManagerConfigConstructCopy(&copy, &base);
    EXPECT_EQ(memcmp(&copy, &base, sizeof base), 0);
}

TEST(ResourceManagerConfig, ValidatorRefusesZeroDivisorsAndTooManySamples)
{
    ZelResourceManagerConfig config;
    ZelResourceManagerConfigConstructDefault(&config);
    EXPECT_TRUE(ZelResourceManagerConfigValidate(&config));
    struct Case
    {
        const char* name;
        void (*spoil)(ZelResourceManagerConfig*);
    } cases[] = {
        {"samplePeriod", [](ZelResourceManagerConfig* c) { c->cpu.samplePeriod = 0; }},
        {"sampleCount 0", [](ZelResourceManagerConfig* c) { c->cpu.sampleCount = 0; }},
        {"sampleCount 101", [](ZelResourceManagerConfig* c) { c->cpu.sampleCount = 101; }},
        {"heightStep", [](ZelResourceManagerConfig* c) { c->video.heightStep = 0; }},
        {"sinkPixelRate", [](ZelResourceManagerConfig* c) { c->video.sinkPixelRate = 0; }},
        {"bitratePixelRateFactor", [](ZelResourceManagerConfig* c) { c->video.bitratePixelRateFactor = 0; }},
        {"capacityDenominator", [](ZelResourceManagerConfig* c) { c->cpu.capacityDenominator = 0; }},
        {"frameRateDivisorStart", [](ZelResourceManagerConfig* c) { c->video.frameRateDivisorStart = 0; }},
        {"receive steadyPeriod", [](ZelResourceManagerConfig* c) { c->receiveBandwidth.steadyPeriod = 0; }},
    };
    for (const Case& c : cases)
    {
        // Every case spoils a fresh copy, so exactly one field is bad and a refusal can only come
        // from that one. The valid config stays untouched for the last check.
        ZelResourceManagerConfig spoilt = config;
        c.spoil(&spoilt);
        EXPECT_FALSE(ZelResourceManagerConfigValidate(&spoilt)) << c.name;
    }
    // The upper limit itself is still accepted: 100 samples pass, while 101 and 0 were refused
    // above.
    config.cpu.sampleCount = 100;
    EXPECT_TRUE(ZelResourceManagerConfigValidate(&config));
}

} // namespace QUILO_UNITY_ID
} // namespace
