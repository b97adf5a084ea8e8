/*
 * Drives the encoder and decoder operation tables of the OPUS, RED, SPEEX and PCMU plug-ins
 * directly through their function slots. A list of expectations feeds two tests that run the same
 * steps on the four codecs: one calls the slots, the other makes allocations fail during
 * construction. Two more tests look up log categories and try media that construction must refuse.
 * The shared fixture starts the plug-ins first and provides a counting allocator, plus a codec
 * table holding PCMU, which RED needs as its inner codec.
 */
#include "Zel/Client/ZelCodecTable.h"
#include "codecs/plugins/ZelAudioPlugIn.h"
#include "codecs/plugins/ZelL16PlugIn.h"
#include "codecs/plugins/ZelOpusPlugIn.h"
#include "codecs/plugins/ZelPcmuPlugIn.h"
#include "codecs/plugins/ZelRedPlugIn.h"
#include "codecs/plugins/ZelSpeexPlugIn.h"
#include "codecs/plugins/tests/PlugInTestSupport.h"

#include "Zel/Os/ZelLog.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace plugintest;

struct Codec
{
    const char* name;
    const ZelMediaEncoderOps* encoder;
    const ZelMediaDecoderOps* decoder;
    uint32_t rate;
    bool audioSlots;      /* 28 to 30 filled */
    bool decodeCapacity;  /* decoder slot 5 filled (answers 0) */
    // At -1 the two bit rate checks are skipped, since the test tells "no constant" from a rate by
    // its sign.
    int32_t fixedBitRate; /* slots 10 and 11 when constant, else -1 */
};

// The rate given here is the one the medium is built with, so it has to be one the codec accepts.
// RED uses 8000 because its inner PCMU binding runs at 8000.
std::vector<Codec> Codecs()
{
    return {
        {"OPUS", ZelOpusEncoderPlugInGetOps(), ZelOpusDecoderPlugInGetOps(), 48000, true, false, -1},
        {"RED", ZelRedEncoderPlugInGetOps(), ZelRedDecoderPlugInGetOps(), 8000, false, true, -1},
        {"SPEEX", ZelSpeexEncoderPlugInGetOps(), ZelSpeexDecoderPlugInGetOps(), 16000, true, false, -1},
        {"PCMU", ZelPcmuEncoderPlugInGetOps(), ZelPcmuDecoderPlugInGetOps(), 8000, false, false, 89600},
    };
}

// L16 is started here although Codecs() has no row for it, because the log category test looks up
// its names. PCMU has no start call and is only entered in the table.
struct AudioPlugInTables : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelCodecTable table;
    ZelRedPlugInContext redContext = {};
    void SetUp() override
    {
        ASSERT_TRUE(ZelOpusPlugInInitialize());
        ASSERT_TRUE(ZelSpeexPlugInInitialize());
        ASSERT_TRUE(ZelRedPlugInInitialize());
        ASSERT_TRUE(ZelL16PlugInInitialize());
        ZelCodecTableConstruct(&table, allocator.get());
        ZelCodecTableSetEncoder(&table, "PCMU", ZelPcmuEncoderPlugInGetOps(), nullptr);
        ZelCodecTableSetDecoder(&table, "PCMU", ZelPcmuDecoderPlugInGetOps(), nullptr);
        // The context holds a plain pointer to the fixture's table, so RED objects must be
        // released before TearDown destructs that table. Payload type entry 0 belongs to the
        // single PCMU binding that MediumFor adds.
        redContext.codecTable = &table;
        redContext.payloadTypes[0] = 0;
    }
    // The table goes first, then the plug-ins stop in the reverse of their starting order.
    void TearDown() override
    {
        ZelCodecTableDestruct(&table);
        ZelL16PlugInUninitialize();
        ZelRedPlugInUninitialize();
        ZelSpeexPlugInUninitialize();
        ZelOpusPlugInUninitialize();
    }
    // Returns a medium the codec can be constructed from; the caller must destruct it. Only RED
    // gets an associated format, because without a binding its construction is refused, as the "no
    // bindings" case below shows.
    ZelSharedPtr MediumFor(const Codec& c)
    {
        ZelSharedPtr medium = Medium(c.name, c.rate, 1, allocator.get());
        if (strcmp(c.name, "RED") == 0)
        {
            ZelSharedPtr binding = Medium("PCMU", 8000, 1, allocator.get());
            ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(&medium)->associatedFormats, &binding);
            ZelSharedPtrDestruct(&binding);
        }
        return medium;
    }
};

TEST_F(AudioPlugInTables, EverySlotAnswersAsTheCodecTableGives)
{
    for (const Codec& c : Codecs())
    {
        SCOPED_TRACE(c.name);
        ZelSharedPtr medium = MediumFor(c);
        // Only RED is given a context, through which it finds the codec table; the other three are
        // constructed with null.
        void* context = strcmp(c.name, "RED") == 0 ? &redContext : nullptr;
        const ZelMediaEncoderOps* e = c.encoder;
        ZelMediaEncoder* encoder = e->Construct(nullptr, &medium, nullptr, context, allocator.get());
        ASSERT_NE(encoder, nullptr);
        EXPECT_EQ(encoder->ops, e);
        EXPECT_EQ(encoder->referenceCount, 1);
        EXPECT_EQ(encoder->deliveryCallback, nullptr);

        ZelVector<ZelMediaFormat> formats;
        ZelVectorConstructDefault(&formats, allocator.get());
        // Both calls append to the same vector, which is not cleared in between. The size of 2
        // therefore counts both results together, and entries 0 and 1 must both be "in16".
        EXPECT_TRUE(e->GetPreferredInputFormats(nullptr, &formats));
        EXPECT_TRUE(e->GetInputFormats(nullptr, &formats));
        ZelMediaFormat in16;
        ZelMediaFormatConstructCStr(&in16, "in16");
        ASSERT_EQ(ZelVectorSize(&formats), 2u);
        EXPECT_EQ(formats.begin[0].code, in16.code);
        EXPECT_EQ(formats.begin[1].code, in16.code);
        ZelVectorDestruct(&formats);

        EXPECT_EQ(e->GetFrameRate(encoder), 0u);
        EXPECT_EQ(e->GetEncodeCapacity(encoder), 0);
        EXPECT_EQ(e->GetPacketCacheSize(encoder), 0u);
        EXPECT_FALSE(e->AcceptsRetransmission(encoder, 7));
        EXPECT_EQ(e->Stop, nullptr);
        EXPECT_EQ(e->ReservedA(encoder), 1);
        EXPECT_FALSE(e->UsesRtx(&medium));
        EXPECT_EQ(e->GetCurrentQuality(encoder), 0u);
        // These slots may be null, so the test compares presence with the expectation instead of
        // calling them. OPUS and SPEEX must fill all three, while RED and PCMU must leave all
        // three null.
        EXPECT_EQ(e->SetPacketInterval != nullptr, c.audioSlots);
        EXPECT_EQ(e->SetDiscontinuousTransmission != nullptr, c.audioSlots);
        EXPECT_EQ(e->SetProperties != nullptr, c.audioSlots);
        if (c.fixedBitRate >= 0)
        {
            EXPECT_EQ(e->GetNominalBitRate(encoder), (uint32_t)c.fixedBitRate);
            EXPECT_EQ(e->GetPreferredBitRate(encoder), (uint32_t)c.fixedBitRate);
        }
        /* The no-op slots take any argument without effect. */
        e->SetServerParams(encoder, nullptr);
        e->SetRezeInput(encoder, nullptr, nullptr, nullptr, nullptr, nullptr);
        e->SetGracefulDegradationLevel(encoder, 0, 0);
        // The 7 is a marker: if the slot wrote to the range, high would no longer be 7 afterwards.
        ZelMediaEncoderBitRateRange range = {7, 7};
        e->GetBitRateRangeForFormat(encoder, nullptr, 1, &range);
        EXPECT_EQ(range.high, 7u);
        e->ProcessFir(encoder);
        e->ProcessReceiverReport(encoder, 0, nullptr);
        e->Reset(encoder);
        e->SetThresholdCrossed(encoder, ZEL_TRUE);
        e->ReservedB(encoder);
        e->Pause(encoder);
        e->Resume(encoder);
        /* No Stop slot: the last release alone ends the object. */
        ZelMediaEncoderHold(encoder);
        // Construction left the count at 1 and the hold made it 2, so this release brings it back
        // to 1 and the object can still be read. After the next release the encoder must not be
        // touched.
        ZelMediaEncoderRelease(encoder);
        EXPECT_EQ(encoder->referenceCount, 1);
        ZelMediaEncoderRelease(encoder);

        const ZelMediaDecoderOps* d = c.decoder;
        ZelMediaDecoder* decoder = d->Construct(nullptr, &medium, nullptr, context, allocator.get());
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->ops, d);
        EXPECT_EQ(d->ReservedA(decoder), 1);
        d->ReservedB(decoder);
        EXPECT_EQ(d->GetNackWindowSize, nullptr);
        EXPECT_EQ(d->GetDecodeCapacity != nullptr, c.decodeCapacity);
        // The slot is null for all but RED, so it has to be tested before the call.
        if (d->GetDecodeCapacity != nullptr)
            EXPECT_EQ(d->GetDecodeCapacity(decoder), 0);
        ZelMediaDecoderRelease(decoder);
        ZelSharedPtrDestruct(&medium);
    }
}

// The categories are registered by the initialize calls in SetUp, so the lookup relies on the
// fixture having run. An index of 0 or more counts as found, and a failure prints the missing
// name.
TEST_F(AudioPlugInTables, ModuleStartsRegisterTheirLogCategories)
{
    for (const char* name :
         {"ZelOpusPlugIn", "ZelOpusEncoderPlugIn", "ZelOpusDecoderPlugIn", "ZelSpeexPlugIn",
          "ZelSpeexEncoderPlugIn", "ZelSpeexDecoderPlugIn", "ZelRedPlugIn", "ZelRedEncoderPlugIn",
          "ZelRedDecoderPlugIn", "ZelL16PlugIn", "ZelL16EncoderPlugIn", "ZelL16DecoderPlugIn"})
        EXPECT_GE(ZelLogFindCategory(name), 0) << name;
}

// Both constructors must return null for each row, so nothing is released afterwards. OPUS is
// tried with a wrong rate (44100) and with too many channels (3), SPEEX likewise with 48000 and
// with 2.
TEST_F(AudioPlugInTables, ConstructionRefusesMediaTheCodecCannotCarry)
{
    struct Case
    {
        const ZelMediaEncoderOps* encoder;
        const ZelMediaDecoderOps* decoder;
        const char* name;
        uint32_t rate;
        uint32_t channels;
    } cases[] = {
        {ZelOpusEncoderPlugInGetOps(), ZelOpusDecoderPlugInGetOps(), "OPUS", 44100, 1},
        {ZelOpusEncoderPlugInGetOps(), ZelOpusDecoderPlugInGetOps(), "OPUS", 48000, 3},
        {ZelSpeexEncoderPlugInGetOps(), ZelSpeexDecoderPlugInGetOps(), "SPEEX", 48000, 1},
        {ZelSpeexEncoderPlugInGetOps(), ZelSpeexDecoderPlugInGetOps(), "SPEEX", 16000, 2},
        {ZelRedEncoderPlugInGetOps(), ZelRedDecoderPlugInGetOps(), "PCMU", 8000, 1}, /* not a "red" medium */
        {ZelRedEncoderPlugInGetOps(), ZelRedDecoderPlugInGetOps(), "red", 8000, 1},  /* no bindings */
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rate) + "/" + std::to_string(c.channels));
        // Medium is called directly instead of MediumFor, which would add a binding and so defeat
        // the last case.
        ZelSharedPtr medium = Medium(c.name, c.rate, c.channels, allocator.get());
        EXPECT_EQ(c.encoder->Construct(nullptr, &medium, nullptr, &redContext, allocator.get()), nullptr);
        EXPECT_EQ(c.decoder->Construct(nullptr, &medium, nullptr, &redContext, allocator.get()), nullptr);
        ZelSharedPtrDestruct(&medium);
    }
}

// Fails construction at successively later allocation requests and compares the live allocation
// count with the one taken beforehand. A constructor that stops halfway must give back what it had
// already obtained.
TEST_F(AudioPlugInTables, ConstructionUndoesEveryStepWhenMemoryRunsOut)
{
    for (const Codec& c : Codecs())
    {
        SCOPED_TRACE(c.name);
        ZelSharedPtr medium = MediumFor(c);
        void* context = strcmp(c.name, "RED") == 0 ? &redContext : nullptr;
        // Taken after the medium exists, so the medium's own allocations are part of the baseline
        // and do not look like leaks.
        size_t before = allocator.LiveCount();
        // Small values of n break construction early; once n exceeds what a constructor requests,
        // it succeeds and the object is released normally. Both outcomes must end at the same
        // count. A constructor that grows past 40 requests needs a higher bound here to have its
        // last steps covered.
        for (int n = 0; n < 40; ++n)
        {
            allocator.FailAfter(n);
            ZelMediaEncoder* encoder =
                c.encoder->Construct(nullptr, &medium, nullptr, context, allocator.get());
            // Healing before the release keeps the induced failure confined to construction.
            allocator.Heal();
            if (encoder != nullptr)
                ZelMediaEncoderRelease(encoder);
            allocator.FailAfter(n);
            ZelMediaDecoder* decoder =
                c.decoder->Construct(nullptr, &medium, nullptr, context, allocator.get());
            allocator.Heal();
            if (decoder != nullptr)
                ZelMediaDecoderRelease(decoder);
            ASSERT_EQ(allocator.LiveCount(), before) << "after failing request " << n;
        }
        ZelSharedPtrDestruct(&medium);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
