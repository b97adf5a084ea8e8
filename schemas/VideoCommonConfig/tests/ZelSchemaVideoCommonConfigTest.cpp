/*
 * Checks the temporal filter and dynamic range records from three sides: the values that the
 * helpers store, the XML that the writers produce, and the layout and signatures of the types
 * beneath. Filters are flattened into a plain list of numbers so that a whole record compares in
 * one step. Written text is matched against literal fragments and also validated against the
 * schema. The XML module has to be initialized around each test, which the fixture does, while the
 * static assertions at the end are settled at compile time.
 */
#include "schemas/VideoCommonConfig/ZelSchemaVideoCommonConfig.h"
#include "tests/support/SchemaTestSupport.h"

#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// A macro and not a constant, because it has to join with neighbouring string literals inside the
// expected documents.
#define NS_ ZEL_VIDEO_COMMON_CONFIG_NAMESPACE
/* A kept wildcard child: any namespace is allowed, so validation skips it. */
#define VIDEO_COMMON_TEST_ANY "<x:note xmlns:x=\"urn:x\">kept &amp; raw</x:note>"

const std::string kSchema = QUILO_SCHEMA_DIR "/VideoCommonConfig.xsd";

/* The sixteen members of a temporal filter in element order. */
std::vector<unsigned> Members_(const ZelSharedPtr* f)
{
    // The getters' pointers are read without a check, so the handle must hold a filter. Flags,
    // 8-bit limits and 16-bit thresholds are widened to one type here, which lets a single vector
    // comparison cover them.
    return {*ZelTemporalFilterGetOn(f),
            *ZelTemporalFilterGetMaxNonBackgroundPixelsAllowedForBackgroundY(f),
            *ZelTemporalFilterGetMaxNonBackgroundPixelsAllowedForBackgroundCb(f),
            *ZelTemporalFilterGetMaxNonBackgroundPixelsAllowedForBackgroundCr(f),
            *ZelTemporalFilterGetLumaBlockThreshold(f),
            *ZelTemporalFilterGetChromaBlockThreshold(f),
            *ZelTemporalFilterGetLumaThresholdBackground(f),
            *ZelTemporalFilterGetChromaThresholdBackground(f),
            *ZelTemporalFilterGetLumaThresholdNonBackground(f),
            *ZelTemporalFilterGetChromaThresholdNonBackground(f),
            *ZelTemporalFilterGetBackgroundDetectionThresholdBackground(f),
            *ZelTemporalFilterGetBackgroundDetectionThresholdNonBackground(f),
            *ZelTemporalFilterGetSadAllowedForBackgroundY(f),
            *ZelTemporalFilterGetStrongBackgroundTemporalFilterThreshold(f),
            *ZelTemporalFilterGetSumIntraFrameDiffThreshold(f),
            *ZelTemporalFilterGetBackgroundDetectionLumaBlockThreshold(f)};
}

// Listed in the order of Members_, so index 0 is the on flag and index 4 the luma block threshold.
// It is written out by hand to stay independent of the constructor and the setter helper, which
// are both compared with it.
const std::vector<unsigned> kStandard = {1, 1, 1, 1, 256, 64, 10, 10, 2, 2, 10, 2, 1024, 20, 64, 128};

// Brackets each test with initialization and shutdown of the XML module. A failed ASSERT in SetUp
// makes GoogleTest skip the test body, though TearDown still runs.
class ZelSchemaVideoCommonConfigTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

// Compares the two ways to reach the standard values, then writes both record types and validates
// the results against the schema.
TEST_F(ZelSchemaVideoCommonConfigTest, StandardValuesAndTheirDocuments)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr standard, plain, range;
    ASSERT_NE(nullptr, ZelTemporalFilterConstructStandard(&standard, a));
    EXPECT_EQ(kStandard, Members_(&standard));

    // A default-constructed filter is all zeros, so any nonzero member seen after the helper call
    // must have come from the helper.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelTemporalFilterConstructDefault(&plain, a));
    EXPECT_EQ(std::vector<unsigned>(16, 0), Members_(&plain));
    EXPECT_NE(nullptr, ZelTemporalFilterSetStandardThresholds(&plain));
    std::vector<unsigned> thresholds = kStandard;
    thresholds[0] = 0;
    EXPECT_EQ(thresholds, Members_(&plain)) << "on is left as it was";

    ZelVector<ZelString> any;
    ZelVectorConstructDefault(&any, a);
    ASSERT_TRUE(ZelVectorAppendCStr(&any, VIDEO_COMMON_TEST_ANY, ZEL_FALSE));
    ASSERT_NE(nullptr, ZelTemporalFilterSetAny(&standard, &any));
    // The last string argument is the namespace already in scope. It is empty here, so the
    // children have to declare the schema's namespace themselves.
    std::string filter = TestWritten([&](ZelString* out) { return ZelTemporalFilterWrite(&standard, "v", "", "", "", 0, out); });
    // Finding the text at position 0 checks that the document starts with it, which also fixes the
    // order of the first two children.
    EXPECT_EQ(0u, filter.find("<v><on xmlns=\"" NS_ "\">true</on><maxNonBackgroundPixelsAllowedForBackgroundY xmlns=\"" NS_
                              "\">1</maxNonBackgroundPixelsAllowedForBackgroundY>"))
        << filter;
    // The wildcard text follows the last known member and comes out unchanged; its &amp; is not
    // escaped a second time.
    EXPECT_NE(std::string::npos, filter.find(">128</backgroundDetectionLumaBlockThreshold>" VIDEO_COMMON_TEST_ANY "</v>"));
    ExpectValidAsType(filter, NS_, kSchema, "TemporalFilter");

    ASSERT_NE(nullptr, ZelDynamicRangeConstructStandard(&range, a));
    // One value is moved off zero so that the expected text can tell maxY from its three zero
    // neighbours.
    ASSERT_NE(nullptr, ZelDynamicRangeSetMaxY(&range, 235));
    // With the schema's namespace passed as already in scope, the same writer leaves out the xmlns
    // attributes. The document validated next is written with an empty scope instead, so it
    // carries its own declarations.
    std::string written = TestWritten([&](ZelString* out) { return ZelDynamicRangeWrite(&range, "v", "", "", NS_, 0, out); });
    EXPECT_EQ("<v><offsetY>0</offsetY><base128SlopeY>0</base128SlopeY><minY>0</minY><maxY>235</maxY></v>", written);
    ExpectValidAsType(TestWritten([&](ZelString* out) { return ZelDynamicRangeWrite(&range, "v", "", "", "", 0, out); }),
                      NS_, kSchema, "DynamicRange");
    // The test still owns the vector it passed to the filter and destroys it separately from the
    // handles.
    ZelVectorDestruct(&any);
    for (ZelSharedPtr* h : {&standard, &plain, &range})
        ZelSharedPtrDestruct(h);
}

/* The writers named after each type write what the content part's and the namespace-pair writers do,
   and each member's writer what the content part's member writer does. */
TEST_F(ZelSchemaVideoCommonConfigTest, WritersUnderTheTypeNameWriteWhatTheOtherFormsWrite)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr filter, range;
    ASSERT_NE(nullptr, ZelTemporalFilterConstructStandard(&filter, a));
    ASSERT_NE(nullptr, ZelDynamicRangeConstructStandard(&range, a));
    ASSERT_NE(nullptr, ZelDynamicRangeSetMaxY(&range, 235));
    ZelVector<ZelString> any;
    ZelVectorConstructDefault(&any, a);
    ASSERT_TRUE(ZelVectorAppendCStr(&any, VIDEO_COMMON_TEST_ANY, ZEL_FALSE));
    ASSERT_NE(nullptr, ZelTemporalFilterSetAny(&filter, &any));
    ExpectWriterFamiliesAgree(
        {SCHEMA_TEST_WRITER_FAMILY(ZelTemporalFilter, &filter), SCHEMA_TEST_WRITER_FAMILY(ZelDynamicRange, &range)},
        NS_);

    // Code 3 is the last distortion type, FastSAD. Code 9 lies beyond the four spatial filter
    // names, so the comparison also covers a value that has no name.
    uint32_t fast = 3, outside = 9;
    // An entry holds a label and two ways to write the same value. The lambdas take the namespace
    // in scope as s; the longer overload receives it twice, once for each half of its namespace
    // pair.
    ExpectMemberWritersAgree(
        {
            SCHEMA_TEST_MEMBER_WRITERS(ZelTemporalFilter, On, ZelTemporalFilterGetOn(&filter)),
            SCHEMA_TEST_MEMBER_WRITERS(ZelTemporalFilter, LumaBlockThreshold,
                                       ZelTemporalFilterGetLumaBlockThreshold(&filter)),
            SCHEMA_TEST_MEMBER_WRITERS(ZelTemporalFilter, BackgroundDetectionLumaBlockThreshold,
                                       ZelTemporalFilterGetBackgroundDetectionLumaBlockThreshold(&filter)),
            SCHEMA_TEST_MEMBER_WRITERS(ZelTemporalFilter, Any, ZelTemporalFilterGetAny(&filter)),
            SCHEMA_TEST_MEMBER_WRITERS(ZelDynamicRange, Base128SlopeY, ZelDynamicRangeGetBase128SlopeY(&range)),
            SCHEMA_TEST_MEMBER_WRITERS(ZelDynamicRange, MaxY, ZelDynamicRangeGetMaxY(&range)),
            {"ZelDistortionTypeWrite",
             [&](const char* s, ZelString* o) { return ZelDistortionTypeWrite(&fast, "d", "", s, 0, o); },
             [&](const char* s, ZelString* o) { return ZelDistortionTypeWrite(&fast, "d", "", s, s, 0, o); }},
            {"ZelSpatialFilterWrite outside",
             [&](const char* s, ZelString* o) { return ZelSpatialFilterWrite(&outside, "f", "", s, 0, o); },
             [&](const char* s, ZelString* o) { return ZelSpatialFilterWrite(&outside, "f", "", s, s, 0, o); }},
        },
        NS_);
    // The namespace in scope differs from the schema's, so the element declares its own. In the
    // check after it the two match and the attribute is dropped.
    EXPECT_EQ("<maxY xmlns=\"" NS_ "\">235</maxY>",
              TestWritten([&](ZelString* o)
                          { return ZelDynamicRangeWriteMaxY(ZelDynamicRangeGetMaxY(&range), "", "urn:h264", 0, o); }));
    EXPECT_EQ("<maxY>235</maxY>",
              TestWritten([&](ZelString* o)
                          { return ZelDynamicRangeWriteMaxY(ZelDynamicRangeGetMaxY(&range), "", NS_, 0, o); }));
    ZelVectorDestruct(&any);
    ZelSharedPtrDestruct(&filter);
    ZelSharedPtrDestruct(&range);
}

/* Only the temporal filter has an optional child (its wildcard) for a presence bit to mark. */
TEST_F(ZelSchemaVideoCommonConfigTest, OnlyTheContentWithTheWildcardKeepsAPresenceWord)
{
    EXPECT_NE(ZEL_XSD_NO_PRESENCE, kZelTemporalFilterContentUnit.presenceOffset);
    EXPECT_EQ(ZEL_XSD_NO_PRESENCE, kZelDynamicRangeContentUnit.presenceOffset);
    // The allocator pointer ends exactly where the struct does, so no presence word or padding can
    // sit behind it.
    EXPECT_EQ(sizeof(ZelDynamicRangeContentBody), offsetof(ZelDynamicRangeContentBody, allocator) + sizeof(ZelAllocator*));
}

/* The background thresholds are 8-bit quantities: setters and getters keep the low byte. */
TEST_F(ZelSchemaVideoCommonConfigTest, EightBitThresholdHelpers)
{
    ZelSharedPtr f, copy;
    ASSERT_NE(nullptr, ZelTemporalFilterConstructStandard(&f, ZelAllocatorGetDefault()));
    // The copy is taken before the first change, so the later read through it shows whether
    // writing to f also reached the other handle.
    ZelSharedPtr_ZelTemporalFilterConstructCopy(&copy, &f);
    // 300 is 256 + 44, so 44 is stored, while 5 fits in a byte and stays as it is.
    EXPECT_EQ(0, ZelTemporalFilterSetBackgroundThresholds(&f, 300, 5));
    EXPECT_EQ(44u, *ZelTemporalFilterGetLumaThresholdBackground(&f));
    EXPECT_EQ(5u, *ZelTemporalFilterGetChromaThresholdBackground(&f));
    EXPECT_EQ(10u, *ZelTemporalFilterGetLumaThresholdBackground(&copy)) << "the copy was detached from";

    uint8_t luma = 0, chroma = 0;
    // The one-member setter takes the full 300, so this time it is the getter that has to cut the
    // value down to 44. The chroma value is still the 5 stored earlier.
    ASSERT_NE(nullptr, ZelTemporalFilterSetLumaThresholdBackground(&f, 300));
    ZelTemporalFilterGetBackgroundThresholds(&f, &luma, &chroma);
    EXPECT_EQ(44, luma);
    EXPECT_EQ(5, chroma);
    EXPECT_EQ(0, ZelTemporalFilterSetNonBackgroundThresholds(&f, 257, 3));
    ZelTemporalFilterGetNonBackgroundThresholds(&f, &luma, &chroma);
    EXPECT_EQ(1, luma);
    EXPECT_EQ(3, chroma);
    // 512 would become 0 in a byte; reading it back intact shows that block thresholds are not
    // cut.
    EXPECT_EQ(0, ZelTemporalFilterSetBlockThresholds(&f, 512, 128));
    EXPECT_EQ(512u, *ZelTemporalFilterGetLumaBlockThreshold(&f));
    // 2048 survives as a 16-bit limit, whereas the pixel count 258 is 256 + 2 and comes back as 2.
    EXPECT_EQ(0, ZelTemporalFilterSetBackgroundDetectionLimits(&f, 2048, 258, 2, 3));
    EXPECT_EQ(2048u, *ZelTemporalFilterGetSadAllowedForBackgroundY(&f));
    EXPECT_EQ(2u, *ZelTemporalFilterGetMaxNonBackgroundPixelsAllowedForBackgroundY(&f));
    EXPECT_EQ(3u, *ZelTemporalFilterGetMaxNonBackgroundPixelsAllowedForBackgroundCr(&f));

    /* An empty handle: the fixed-result helpers still answer 0, the getters leave their outputs. */
    ZelSharedPtr empty = {};
    // 7 is a marker that none of the calls below would produce, so finding it afterwards proves
    // that the outputs were not written.
    luma = chroma = 7;
    EXPECT_EQ(0, ZelTemporalFilterSetBackgroundThresholds(&empty, 1, 1));
    EXPECT_EQ(nullptr, ZelTemporalFilterSetStandardThresholds(&empty));
    ZelTemporalFilterGetBackgroundThresholds(&empty, &luma, &chroma);
    ZelTemporalFilterGetNonBackgroundThresholds(&empty, &luma, &chroma);
    EXPECT_EQ(7, luma);
    EXPECT_EQ(7, chroma);
    ZelSharedPtrDestruct(&f);
    ZelSharedPtrDestruct(&copy);
}
} // namespace QUILO_UNITY_ID
} // namespace

/* A content setter of a number or boolean answers nothing; the handle's own setter answers the member. */
static_assert(std::is_void_v<decltype(ZelTemporalFilterContentSetOn(nullptr, 0))>);
// The operand of decltype is not evaluated, so the null arguments here only select the function
// and are never dereferenced.
static_assert(
    std::is_void_v<decltype(ZelSharedPtr_ZelTemporalFilterContentSetLumaBlockThreshold(nullptr, 0))>);
static_assert(std::is_void_v<decltype(ZelDynamicRangeContentSetMaxY(nullptr, 0))>);
static_assert(
    std::is_same_v<decltype(ZelTemporalFilterContentSetAny(nullptr, nullptr)), ZelVector<ZelString>*>);
// The pointer type also pins the member's width: 16 bits for the block threshold, 32 bits for the
// range limit below.
static_assert(std::is_same_v<decltype(ZelTemporalFilterSetLumaBlockThreshold(nullptr, 0)), uint16_t*>);
static_assert(std::is_same_v<decltype(ZelDynamicRangeSetMaxY(nullptr, 0)), uint32_t*>);
