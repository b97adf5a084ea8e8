#include "Zel/Client/ZelCodecTable.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelMediaEncoderOps kEncoderA = {};
const ZelMediaEncoderOps kEncoderB = {};
const ZelMediaDecoderOps kDecoder = {};
int gContexts[4];

struct CodecTable : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelCodecTable table;
    void SetUp() override { ASSERT_NE(ZelCodecTableConstruct(&table, allocator.get()), nullptr); }
    void TearDown() override { ZelCodecTableDestruct(&table); }
};

TEST_F(CodecTable, EachHalfIsSetAndReplacedOnItsOwn)
{
    ZelCodecTableSetEncoder(&table, "RED", &kEncoderA, &gContexts[0]);
    ZelCodecTableSetDecoder(&table, "RED", &kDecoder, &gContexts[1]);
    void* context = nullptr;
    EXPECT_EQ(ZelCodecTableGetEncoderByCStr(&table, "RED", &context), &kEncoderA);
    EXPECT_EQ(context, &gContexts[0]);
    ZelCodecTableSetEncoder(&table, "RED", &kEncoderB, &gContexts[2]);
    EXPECT_EQ(ZelCodecTableGetEncoderByCStr(&table, "RED", &context), &kEncoderB);
    EXPECT_EQ(context, &gContexts[2]);
    EXPECT_EQ(ZelCodecTableGetDecoderByCStr(&table, "RED", &context), &kDecoder);
    EXPECT_EQ(context, &gContexts[1]);
}

TEST_F(CodecTable, LookupsAreExactAndAnEmptyHalfAnswersNull)
{
    ZelCodecTableSetEncoder(&table, "VP8", &kEncoderA, &gContexts[0]);
    ZelCodecTableSetDecoder(&table, "OPUS", &kDecoder, &gContexts[1]);
    for (const char* name : {"PCMU", "OPUS", "SPEEX", "preVP9"})
        ZelCodecTableSetEncoder(&table, name, &kEncoderB, nullptr);
    struct Case
    {
        const char* name;
        const ZelMediaEncoderOps* encoder;
        void* context; /* written; &gContexts[3] means left alone */
    } cases[] = {
        {"VP8", &kEncoderA, &gContexts[0]},
        {"vp8", nullptr, &gContexts[3]},
        {"VP", nullptr, &gContexts[3]},
        {"VP80", nullptr, &gContexts[3]},
        {"preVP9", &kEncoderB, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelString name;
        ZelStringConstructCStr(&name, c.name, allocator.get());
        void* context = &gContexts[3];
        EXPECT_EQ(ZelCodecTableGetEncoder(&table, &name, &context), c.encoder);
        EXPECT_EQ(context, c.context);
        ZelStringDestruct(&name);
    }
    /* Registered through the decoder only: no encoder, and its (null) context is written. */
    void* context = &gContexts[3];
    EXPECT_EQ(ZelCodecTableGetEncoderByCStr(&table, "OPUS", &context), &kEncoderB);
    ZelCodecTableSetDecoder(&table, "SPEEX-ONLY", &kDecoder, &gContexts[1]);
    EXPECT_EQ(ZelCodecTableGetEncoderByCStr(&table, "SPEEX-ONLY", &context), nullptr);
    EXPECT_EQ(context, nullptr);
    /* The test allocator checks at its end that destruct returned every node and key. */
}

TEST_F(CodecTable, ARegistrationThatCannotBeStoredChangesNothingAndSaysNothing)
{
    ZelCodecTableSetEncoder(&table, "VP8", &kEncoderA, nullptr);
    ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client),
                      {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO});
    allocator.FailNow();
    ZelCodecTableSetDecoder(&table, "OPUS", &kDecoder, nullptr);
    ZelCodecTableSetEncoder(&table, "OPUS", &kEncoderB, nullptr);
    EXPECT_TRUE(log.Messages().empty());
    void* context = nullptr;
    EXPECT_EQ(ZelCodecTableGetDecoderByCStr(&table, "OPUS", &context), nullptr);
    allocator.Heal();
    EXPECT_EQ(ZelCodecTableGetDecoderByCStr(&table, "OPUS", &context), nullptr);
    EXPECT_EQ(ZelCodecTableGetEncoderByCStr(&table, "VP8", &context), &kEncoderA);
    EXPECT_EQ(ZelTreeSize(&table.map), 1u);
}

} // namespace QUILO_UNITY_ID
} // namespace
