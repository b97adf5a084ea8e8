/*
 * Checks which of an audio source's capabilities becomes its selected configuration. Tests add
 * capabilities to one fixture source, and Run puts that source alone into the constraint store and
 * returns what the selection yields. The higher sampling rate is expected to win first, then a
 * ranking of packet intervals with ties going to the earlier entry; no configuration comes back
 * when limits or invalid values rule out every capability.
 */
#include "Zel/Client/ZelAudioSourceConfiguration.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class AudioSelection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZelResourceManagerConfigConstructDefault(&config_);
        ZelResourceManagerConstraintsConstruct(&store_, &config_, ZelAllocatorGetDefault());
        ZelAudioSourceConstraintsConstructDefault(&source_, &context_, ZelAllocatorGetDefault());
        ZelStringAssignCStr(&source_.sourceId, "mic");
    }
    void TearDown() override
    {
        ZelAudioSourceConstraintsDestruct(&source_);
        ZelResourceManagerConstraintsDestruct(&store_);
    }
    void Add(uint32_t rate, uint32_t interval, uint32_t channels, uint32_t bits)
    {
        ZelAudioCapability c = {rate, interval, channels, bits};
        ZelVectorPushBack(&source_.capabilities, &c);
    }
    /* The selected configurations of the store holding the source. */
    std::vector<ZelAudioSourceConfiguration> Run()
    {
        // Run is called repeatedly within a test; without this the source from the previous run
        // would stay in the store.
        ZelVectorClear(&store_.audioSources);
        ZelVectorPushBack(&store_.audioSources, &source_);
        ZelVector<ZelAudioSourceConfiguration> out;
        ZelVectorConstructDefault(&out, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelResourceManagerProcessAudioSourceConstraints(&store_, &config_, 0, &out));
        std::vector<ZelAudioSourceConfiguration> result(out.begin, out.end);
        ZelVectorDestruct(&out);
        return result;
    }
    ZelResourceManagerConfig config_;
    ZelResourceManagerConstraints store_;
    ZelAudioSourceConstraints source_;
    int context_ = 0;
};

TEST_F(AudioSelection, HigherSamplingRateWinsWhateverTheOtherFields)
{
    // The losing entry comes first and is larger in every other field, so only the rate can
    // decide.
    Add(16000, 20000, 2, 32);
    Add(48000, 2500, 1, 16);
    std::vector<ZelAudioSourceConfiguration> out = Run();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].samplingRate, 48000u);
    EXPECT_EQ(out[0].packetInterval, 2500u);
    EXPECT_EQ(out[0].sourceContext, &context_);
}

TEST_F(AudioSelection, RanksPacketIntervalsAndKeepsTheFirstOfEqualScores)
{
    // Best first, and not in numeric order: 40000 ranks below 10000 but above 5000.
    const uint32_t order[] = {20000, 10000, 40000, 5000, 2500, 30000};
    for (size_t best = 0; best < 6; ++best)
    {
        ZelVectorClear(&source_.capabilities);
        // Adds the worst first and the expected winner last: best = 4 adds 30000, then 2500, so
        // position cannot explain the win.
        for (size_t i = 6; i-- > best;)
            Add(48000, order[i], 1, 16);
        std::vector<ZelAudioSourceConfiguration> out = Run();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].packetInterval, order[best]);
    }
    ZelVectorClear(&source_.capabilities);
    Add(48000, 30000, 1, 16);
    // 12345 is absent from the ranking above and scores the same as 30000, so the entry added
    // first stays.
    Add(48000, 12345, 1, 16);
    EXPECT_EQ(Run()[0].packetInterval, 30000u);
}

TEST_F(AudioSelection, SkipsSourcesWithoutAnAcceptableCapability)
{
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_INFO});
    EXPECT_TRUE(Run().empty());
    Add(48000, 20000, 2, 16);
    Add(0, 20000, 1, 16);
    ZelLayeredLimitSet<uint32_t>(&source_.presence, ZEL_AUDIOSOURCE_BIT_MaxChannels, source_.maxChannels, 1, 1);
    EXPECT_TRUE(Run().empty());
    // The first line is from the run without capabilities; the second run logs one line per
    // refused capability, then the source's own.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Audio source Id mic does not have valid capability",
                                                        "Number of channels (2) > Max number of channels(1). Ignoring.",
                                                        "Invalid sampling rate: 0. Ignoring.",
                                                        "Audio source Id mic does not have valid capability"}));
    // The 48000 entry is still refused for its 2 channels, so the lower rate wins. The 16 bits of
    // this new entry equal the maximum set below, which shows that the limit is inclusive.
    Add(16000, 20000, 1, 16);
    ZelLayeredLimitSet<uint32_t>(&source_.presence, ZEL_AUDIOSOURCE_BIT_MinSamplingRate, source_.minSamplingRate, 0,
                                 8000);
    ZelLayeredLimitSet<uint32_t>(&source_.presence, ZEL_AUDIOSOURCE_BIT_MaxBitsPerSample, source_.maxBitsPerSample, 0,
                                 16);
    std::vector<ZelAudioSourceConfiguration> out = Run();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].samplingRate, 16000u);
}

} // namespace QUILO_UNITY_ID
} // namespace
