/*
 * Tests the generated video codec configuration types: what their writers put out, how handles
 * share and detach their bodies, how vectors of handles manage storage, and how enumerations
 * convert. Most tests build values with the shared builders, write them as an element "v" through
 * AsElement_ and compare the text or validate it against the schema. The vector test runs one body
 * of checks over a table of functions per record and tracks sharing through use counts. The
 * fixture starts the XML module before each test and stops it afterwards, and each test releases
 * the handles it built.
 */
#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"
#include "schemas/VideoCodecCommonConfig/tests/VideoConfigTestValues.h"

#include "Zel/Os/ZelLog.h"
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

// Has to expand to a string literal, because the expected texts join it to their neighbours by
// literal concatenation.
#define NS_ ZEL_VIDEO_CODEC_COMMON_CONFIG_NAMESPACE

// QUILO_SCHEMA_DIR must also be a string literal for this concatenation to compile.
const std::string kSchema = QUILO_SCHEMA_DIR "/VideoCodecCommonConfig.xsd";

// The four strings are the element's name, its prefix, its own namespace and the namespace already
// in scope where it is written. The last two are easy to swap, since the compiler sees the same
// type.
typedef ZelBool (*Writer_)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t,
                           ZelString*);

/* The element "v" with no namespace in force, so every child declares the schema's. */
std::string AsElement_(Writer_ write, const ZelSharedPtr* value, const char* scope = "")
{
    // The element's own namespace is empty, so the text opens with a plain <v>. Only scope varies:
    // an empty scope or another namespace makes the children declare the schema's, and NS_ leaves
    // them bare.
    return TestWritten([&](ZelString* out) { return write(value, "v", "", "", scope, 0, out); });
}

class ZelSchemaVideoCodecCommonConfigTest : public ::testing::Test
{
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs without
    // the XML module.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* One value of every type, fully populated, with the dependency layer's first quality and second
   temporal layer; released with it. */
struct Populated_
{
    // Empty from the start, because Build stops at the first builder that fails and the later
    // handles then keep these values.
    ZelSharedPtr layer = {}, mode = {}, degradation = {}, refresh = {}, frameRate = {};
    // Borrowed pointers into the vectors held by layer. They are not released on their own and are
    // good only while layer lives and its vectors stay unchanged.
    const ZelSharedPtr* quality = nullptr;
    const ZelSharedPtr* temporal = nullptr;
    bool Build(ZelAllocator* a)
    {
        if (!VideoTestDependencyLayer(&layer, a) || !VideoTestOperatingMode(&mode, a) ||
            !VideoTestGracefulDegradation(&degradation, a) || !VideoTestBackgroundRefresh(&refresh, a) ||
            !VideoTestAdaptiveFrameRate(&frameRate, a))
            return false;
        // Taken only after every builder succeeded. The dependency layer holds one quality and two
        // temporal layers, so begin[0] and begin[1] exist, and the chosen temporal layer is the
        // one built with -3.
        quality = &ZelVideoEncoderDependencyLayerConfigGetQualityLayerConfigs(&layer)->begin[0];
        temporal = &ZelVideoEncoderDependencyLayerConfigGetTemporalLayerConfigs(&layer)->begin[1];
        return true;
    }
    ~Populated_()
    {
        for (ZelSharedPtr* h : {&layer, &mode, &degradation, &refresh, &frameRate})
            ZelSharedPtrDestruct(h);
    }
};

TEST_F(ZelSchemaVideoCodecCommonConfigTest, EveryTypeFullyPopulatedIsValid)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    Populated_ v;
    // A fatal check, because the pointers read below stay null when a builder fails.
    ASSERT_TRUE(v.Build(a));
    ZelSharedPtr &layer = v.layer, &mode = v.mode, &degradation = v.degradation, &refresh = v.refresh,
                 &frameRate = v.frameRate;
    const ZelSharedPtr *quality = v.quality, *temporal = v.temporal;
    // Pairs each schema type name with its writer and a populated value. Types that occur only
    // inside a layer are borrowed from it through getters, so they need no release of their own.
    const struct
    {
        const char* type;
        Writer_ write;
        const ZelSharedPtr* value;
    } cases[] = {
        {"VideoOperatingMode", ZelVideoOperatingModeWrite, &mode},
        {"VideoGracefulDegradationConfig", ZelVideoGracefulDegradationConfigWrite, &degradation},
        {"VideoMeConfig", ZelVideoMeConfigWrite, ZelVideoEncoderTemporalLayerConfigGetMeConfig(temporal)},
        {"VideoNewBlockQualityEnhancer", ZelVideoNewBlockQualityEnhancerWrite,
         ZelVideoEncoderQualityLayerConfigGetNewBlockQualityEnhancer(quality)},
        {"VideoUncoveredRegionHandler", ZelVideoUncoveredRegionHandlerWrite,
         ZelVideoEncoderQualityLayerConfigGetUncoveredRegionHandler(quality)},
        {"VideoBackgroundRefresh", ZelVideoBackgroundRefreshWrite, &refresh},
        {"VideoHierarchicalMeConfig", ZelVideoHierarchicalMeConfigWrite,
         ZelVideoEncoderTemporalLayerConfigGetHierarchicalMeConfig(temporal)},
        {"VideoEncoderTemporalLayerConfig", ZelVideoEncoderTemporalLayerConfigWrite, temporal},
        {"VideoRateController", ZelVideoRateControllerWrite, ZelVideoEncoderQualityLayerConfigGetRateController(quality)},
        {"VideoEncoderQualityLayerConfig", ZelVideoEncoderQualityLayerConfigWrite, quality},
        {"VideoEncoderDependencyLayerConfig", ZelVideoEncoderDependencyLayerConfigWrite, &layer},
        {"VideoAdaptiveFrameRateConfig", ZelVideoAdaptiveFrameRateConfigWrite, &frameRate},
    };
    for (const auto& c : cases)
    {
        // Adds the type name to a failure, since all rows share the same check.
        SCOPED_TRACE(c.type);
        // Stops before a null nested value reaches its writer.
        ASSERT_NE(nullptr, c.value);
        // The written element is checked against the named schema type, not against a global
        // element, so the name "v" does not have to appear in the schema.
        ExpectValidAsType(AsElement_(c.write, c.value), NS_, kSchema, c.type);
    }
}

/* Children declare the schema namespace only where it is not in force, one level deep; kept
   wildcard text follows the members unchanged; every vector item is its own element. */
TEST_F(ZelSchemaVideoCodecCommonConfigTest, WritersDeclareTheNamespaceOnceAndKeepTheOrder)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr mode, degradation, temporal;
    // The handles above are declared without a value, which is fine because each builder empties
    // its handle before using it.
    ASSERT_TRUE(VideoTestOperatingMode(&mode, a));
    ASSERT_TRUE(VideoTestGracefulDegradation(&degradation, a));
    ASSERT_TRUE(VideoTestTemporalLayer(&temporal, 5, a));
    // With another namespace in scope, each of the four children carries its own declaration, and
    // the wildcard text follows with nothing added to it.
    EXPECT_EQ("<v><complexity xmlns=\"" NS_ "\">Low</complexity><bitrate xmlns=\"" NS_ "\">Med</bitrate>"
              "<scalability xmlns=\"" NS_ "\">High</scalability><framerate xmlns=\"" NS_ "\">Med</framerate>"
              VIDEO_TEST_ANY "</v>",
              AsElement_(ZelVideoOperatingModeWrite, &mode, "urn:h264"));
    // The same value with the schema's namespace in scope: the children lose their declarations
    // and nothing else changes.
    EXPECT_EQ("<v><complexity>Low</complexity><bitrate>Med</bitrate><scalability>High</scalability>"
              "<framerate>Med</framerate>" VIDEO_TEST_ANY "</v>",
              AsElement_(ZelVideoOperatingModeWrite, &mode, NS_));

    std::string meConfig = AsElement_(ZelVideoEncoderTemporalLayerConfigWrite, &temporal);
    // Nothing is in scope here, so MeConfig declares the namespace as a child of the layer. Its
    // own children are then bare, which shows that a member's writer passes the declared namespace
    // on as the scope.
    EXPECT_NE(std::string::npos,
              meConfig.find("<MeConfig xmlns=\"" NS_ "\"><method>Hierarchical</method><accuracyMode>QtrPel</accuracyMode>"
                            "<searchRangeX>16</searchRangeX>"))
        << meConfig;
    // Closes the check from the other end: the last member is followed directly by the wildcard
    // text and then by the end tag.
    EXPECT_NE(std::string::npos, meConfig.find("<singleSubpelSearch>true</singleSubpelSearch>" VIDEO_TEST_ANY "</MeConfig>"));

    // Each vector comes out as four sibling elements in stored order, with equal neighbours such
    // as the two 37s both kept. The three vectors stand between lowestTemporalLevel and
    // frameRatePreference.
    EXPECT_EQ("<v><enable>true</enable><automaticParameterControl>true</automaticParameterControl>"
              "<lowestTemporalLevel>3</lowestTemporalLevel><tblDropOneLevelQpThreshold>37</tblDropOneLevelQpThreshold>"
              "<tblDropOneLevelQpThreshold>37</tblDropOneLevelQpThreshold><tblDropOneLevelQpThreshold>39"
              "</tblDropOneLevelQpThreshold><tblDropOneLevelQpThreshold>40</tblDropOneLevelQpThreshold>"
              "<tblDropTwoLevelsQpThreshold>44</tblDropTwoLevelsQpThreshold><tblDropTwoLevelsQpThreshold>44"
              "</tblDropTwoLevelsQpThreshold><tblDropTwoLevelsQpThreshold>46</tblDropTwoLevelsQpThreshold>"
              "<tblDropTwoLevelsQpThreshold>48</tblDropTwoLevelsQpThreshold><tblQpLowerThreshold>30"
              "</tblQpLowerThreshold><tblQpLowerThreshold>30</tblQpLowerThreshold><tblQpLowerThreshold>30"
              "</tblQpLowerThreshold><tblQpLowerThreshold>30</tblQpLowerThreshold>"
              "<frameRatePreference>High</frameRatePreference></v>",
              AsElement_(ZelVideoGracefulDegradationConfigWrite, &degradation, NS_));

    /* A code outside the enumeration is an empty element; an empty vector writes nothing. */
    ZelVector<uint32_t> none;
    ZelVectorConstructDefault(&none, a);
    // The value was built with code 1, which is written as High. Code 2 has no text, yet the
    // setter accepts it and the writer still succeeds.
    ASSERT_NE(nullptr, ZelVideoGracefulDegradationConfigSetFrameRatePreference(&degradation, 2));
    // Replaces the four stored 30s with an empty vector.
    ASSERT_NE(nullptr, ZelVideoGracefulDegradationConfigSetTblQpLowerThreshold(&degradation, &none));
    std::string cut = AsElement_(ZelVideoGracefulDegradationConfigWrite, &degradation, NS_);
    EXPECT_EQ(std::string::npos, cut.find("tblQpLowerThreshold"));
    // The last 48 is followed at once by the preference, so the emptied vector leaves no trace
    // between them.
    EXPECT_NE(std::string::npos, cut.find("<tblDropTwoLevelsQpThreshold>48</tblDropTwoLevelsQpThreshold>"
                                          "<frameRatePreference></frameRatePreference></v>"))
        << cut;
    ZelVectorDestruct(&none);
    for (ZelSharedPtr* h : {&mode, &degradation, &temporal})
        ZelSharedPtrDestruct(h);
}

/* An element that declares the schema's namespace does not put it in scope for its children: they compare
   with the namespace the caller has in scope, so under another schema's each of them declares it again. */
TEST_F(ZelSchemaVideoCodecCommonConfigTest, ChildrenCompareWithTheCallersNamespaceInScope)
{
    ZelSharedPtr me;
    // A default value is enough, because the test counts declarations and does not look at the
    // members' values.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoMeConfigConstructDefault(&me, ZelAllocatorGetDefault()));
    const struct
    {
        const char* scope;
        size_t declarations; /* the element's own and one on each of the seventeen children */
    } cases[] = {{"urn:h264", 18}, {"", 18}, {NS_, 1}};
    // The element's own namespace is NS_ in each row and only the scope changes. With "urn:h264"
    // or no scope the count is 1 + 17 = 18. With NS_ in scope the children need none, but the
    // element still writes its own, giving 1.
    for (const auto& c : cases)
    {
        std::string written = TestWritten(
            [&](ZelString* out) { return ZelVideoMeConfigWrite(&me, "MeConfig", "", NS_, c.scope, 0, out); });
        EXPECT_EQ(c.declarations, SchemaTestDeclarations(written, NS_)) << written;
        // The compared text stops at "<method", before the point where that child may add a
        // declaration, so one expectation fits all rows.
        EXPECT_EQ(0u, written.find("<MeConfig xmlns=\"" NS_ "\"><method"));
    }
    ZelSharedPtrDestruct(&me);
}

/* A child written on its own declares the schema's namespace only where another is in force. */
TEST_F(ZelSchemaVideoCodecCommonConfigTest, ChildWritersDeclareTheNamespaceWhereAnotherIsInForce)
{
    // The lambdas below capture these by reference, so they must stay alive until the loop has
    // run.
    const uint8_t on = 1;
    const uint32_t high = 1;
    // Each row holds the scope, a member's writer and the full expected text. The last row shows
    // that having no namespace in force counts as a different one, so the child declares the
    // schema's.
    struct
    {
        const char* scope;
        std::function<ZelBool(const char*, ZelString*)> write;
        const char* want;
    } cases[] = {
        {"urn:h264", [&](const char* s, ZelString* o) { return ZelVideoMeConfigContentWriteEarlySkip(&on, "", s, 0, o); },
         "<earlySkip xmlns=\"" NS_ "\">true</earlySkip>"},
        {NS_, [&](const char* s, ZelString* o) { return ZelVideoMeConfigContentWriteEarlySkip(&on, "", s, 0, o); },
         "<earlySkip>true</earlySkip>"},
        {"", [&](const char* s, ZelString* o) {
             return ZelVideoGracefulDegradationConfigContentWriteFrameRatePreference(&high, "", s, 0, o); },
         "<frameRatePreference xmlns=\"" NS_ "\">High</frameRatePreference>"},
    };
    // The row's scope is both passed to the writer and printed on failure, because two rows use
    // the same member.
    for (const auto& c : cases)
        EXPECT_EQ(c.want, TestWritten([&](ZelString* out) { return c.write(c.scope, out); })) << c.scope;

    /* The kept texts go out as they came, whatever namespace is in force. */
    ZelVector<ZelString> any;
    ZelVectorConstructDefault(&any, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelVectorAppendCStr(&any, VIDEO_TEST_ANY, ZEL_FALSE));
    // A declaration added for the foreign scope would show up here as a difference, since the
    // whole output is compared.
    EXPECT_EQ(VIDEO_TEST_ANY, TestWritten([&](ZelString* out) {
                  return ZelVideoMeConfigContentWriteAny(&any, "", "urn:h264", 0, out);
              }));
    ZelVectorDestruct(&any);
}

TEST_F(ZelSchemaVideoCodecCommonConfigTest, DefaultsHoldTheirNestedValuesAndStartAtZero)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr quality, layer, other;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoEncoderQualityLayerConfigConstructDefault(&quality, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoEncoderDependencyLayerConfigConstructDefault(&layer, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoEncoderDependencyLayerConfigConstructDefault(&other, a));
    // A default quality layer holds real nested values and not empty handles, so a caller can read
    // through them at once.
    EXPECT_NE(nullptr, ZelVideoEncoderQualityLayerConfigGetRateController(&quality)->object);
    EXPECT_NE(nullptr, ZelVideoEncoderQualityLayerConfigGetNewBlockQualityEnhancer(&quality)->object);
    EXPECT_NE(nullptr, ZelVideoEncoderQualityLayerConfigGetUncoveredRegionHandler(&quality)->object);
    // Inside a record the codes start at zero. This differs from default construction of an
    // enumeration on its own, which leaves the cell untouched.
    EXPECT_EQ(0u, *ZelVideoEncoderQualityLayerConfigGetEntropyCodingMode(&quality));
    EXPECT_EQ(0u, *ZelVideoEncoderQualityLayerConfigGetTransformSelection(&quality));
    // The getters for vectors answer an empty vector here, while the one for the wildcard below
    // answers NULL.
    EXPECT_EQ(0u, ZelVectorSize(ZelVideoEncoderDependencyLayerConfigGetQualityLayerConfigs(&layer)));
    EXPECT_EQ(0u, ZelVectorSize(ZelVideoEncoderDependencyLayerConfigGetTemporalLayerConfigs(&layer)));
    EXPECT_EQ(0u, *ZelVideoEncoderDependencyLayerConfigGetWidth(&layer));
    // NULL means that no wildcard content is held, which a caller must test before asking for its
    // size.
    EXPECT_EQ(nullptr, ZelVideoEncoderDependencyLayerConfigGetAny(&layer));
    // The two layers hold the same default values and still compare unequal, because Equal asks
    // whether both handles share one body.
    EXPECT_FALSE(ZelSharedPtr_ZelVideoEncoderDependencyLayerConfigEqual(&layer, &other));
    for (ZelSharedPtr* h : {&quality, &layer, &other})
        ZelSharedPtrDestruct(h);
}

/* A store through a content handle detaches that content only; the value that shared it keeps its
   own until the content is set into it. */
TEST_F(ZelSchemaVideoCodecCommonConfigTest, ContentHandlesDetachOnWriteAndGoBackIntoTheirValue)
{
    /* A number, flag or code stored through the content answers nothing; a vector, a nested value and
       `any` answer their member, and the value's own setters always do. */
    static_assert(
        std::is_void_v<decltype(ZelSharedPtr_ZelVideoRateControllerContentSetQpInit(nullptr, 0u))> &&
        std::is_void_v<decltype(ZelSharedPtr_ZelVideoRateControllerContentSetAtba(nullptr, 0))> &&
        std::is_void_v<decltype(ZelSharedPtr_ZelVideoRateControllerContentSetMethod(nullptr, 0u))> &&
        std::is_void_v<decltype(ZelSharedPtr_ZelVideoEncoderDependencyLayerConfigContentSetNumQualityLayers(
            nullptr, 0))> &&
        std::is_void_v<decltype(ZelSharedPtr_ZelVideoAdaptiveFrameRateConfigContentSetLowFps(nullptr, 0u))> &&
        std::is_void_v<decltype(ZelSharedPtr_ZelVideoMeConfigContentSetSearchRangeX(nullptr, 0))>);
    // As above, the calls stand inside decltype and are never evaluated, so the null arguments are
    // harmless and only the return types are checked.
    static_assert(
        std::is_pointer_v<decltype(ZelSharedPtr_ZelVideoRateControllerContentSetBitAllocationRatioPercent(
            nullptr, nullptr))> &&
        std::is_pointer_v<decltype(ZelSharedPtr_ZelVideoEncoderQualityLayerConfigContentSetRateController(
            nullptr, nullptr))> &&
        std::is_pointer_v<decltype(ZelSharedPtr_ZelVideoRateControllerContentSetAny(nullptr, nullptr))> &&
        std::is_pointer_v<decltype(ZelVideoRateControllerSetQpInit(nullptr, 0u))>);
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr me, content;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoMeConfigConstructDefault(&me, a));
    EXPECT_EQ(a, ZelSharedPtr_ZelVideoMeConfigGetAllocator(&me));
    // The new handle shares the content of the value, which is what makes the following store a
    // test of detaching.
    ZelSharedPtr_ZelVideoMeConfigContentConstructCopy(&content, ZelVideoMeConfigGetContent(&me));
    EXPECT_EQ(a, ZelSharedPtr_ZelVideoMeConfigContentGetAllocator(&content));
    // Gives the content handle a body of its own with 9 in it, so the value still reads 0 on the
    // next line.
    ZelSharedPtr_ZelVideoMeConfigContentSetSearchRangeX(&content, 9);
    EXPECT_EQ(0u, *ZelVideoMeConfigGetSearchRangeX(&me));

    ZelVector<ZelString> any;
    ZelVectorConstructDefault(&any, a);
    ASSERT_TRUE(ZelVectorAppendCStr(&any, VIDEO_TEST_ANY, ZEL_FALSE));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoMeConfigContentSetAny(&content, &any));
    // The vector now holds two texts. Setting it again replaces the one stored before, so the
    // content ends up with 2 items and not 3.
    ASSERT_TRUE(ZelVectorAppendCStr(&any, VIDEO_TEST_ANY, ZEL_FALSE));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoMeConfigContentSetAny(&content, &any));
    // Released before the content goes back into the value. The two items read further down show
    // that the content does not depend on this vector.
    ZelVectorDestruct(&any);

    // Only this step makes the stored 9 and the two texts visible through the value.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoMeConfigSetContent(&me, &content));
    EXPECT_EQ(9u, *ZelVideoMeConfigGetSearchRangeX(&me));
    // Checked first because the getter answers NULL when nothing is held, and the next line asks
    // for the size.
    ASSERT_NE(nullptr, ZelVideoMeConfigGetAny(&me));
    EXPECT_EQ(2u, ZelVectorSize(ZelVideoMeConfigGetAny(&me)));

    // This constructor answers a bare body without a handle, so the fields can be read directly
    // before it is wrapped.
    ZelVideoHierarchicalMeConfigContentBody* zeros = ZelVideoHierarchicalMeConfigContentConstructDefault(a);
    ASSERT_NE(nullptr, zeros);
    EXPECT_EQ(0u, zeros->sparseX + zeros->sparseY + zeros->srX + zeros->srY + zeros->blkSize);
    EXPECT_EQ(0u, zeros->presence);
    ZelSharedPtr wrapped;
    // From here on the body is released through the handle, so it is not deallocated separately.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoHierarchicalMeConfigContentWrap(&wrapped, zeros, a));
    for (ZelSharedPtr* h : {&me, &content, &wrapped})
        ZelSharedPtrDestruct(h);
}

/* Only a content that ends with the wildcard keeps a presence word: its bit 0 tells that `any` is held,
   and the other contents have nothing to mark. */
TEST_F(ZelSchemaVideoCodecCommonConfigTest, OnlyContentsWithTheWildcardKeepAPresenceWord)
{
    // The wildcard flag is the expected answer for each unit, and a unit without a presence word
    // carries ZEL_XSD_NO_PRESENCE as its offset.
    const struct
    {
        const ZelXsdBindingUnit* unit;
        bool wildcard;
    } cases[] = {
        {&kZelVideoRateControllerContentUnit, true},
        {&kZelVideoEncoderQualityLayerConfigContentUnit, true},
        {&kZelVideoEncoderDependencyLayerConfigContentUnit, true},
        {&kZelVideoAdaptiveFrameRateConfigContentUnit, false},
        {&kZelVideoGracefulDegradationConfigContentUnit, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.unit->typeName);
        // Both sides are booleans: a real offset must come with a wildcard, and the marker value
        // must come without one.
        EXPECT_EQ(c.wildcard, c.unit->presenceOffset != ZEL_XSD_NO_PRESENCE);
    }
    // The body ends right after its allocator pointer, so there is no further field or padding in
    // which a presence word could sit.
    EXPECT_EQ(sizeof(ZelVideoAdaptiveFrameRateConfigContentBody),
              offsetof(ZelVideoAdaptiveFrameRateConfigContentBody, allocator) + sizeof(ZelAllocator*));

    /* A record being filled by hand starts from a word that says nothing is there. */
    ZelAllocator* a = ZelAllocatorGetDefault();
    // Answers memory for a body whose members have not been constructed.
    ZelVideoMeConfigContentBody* me = ZelVideoMeConfigContentAlloc(a);
    ASSERT_NE(nullptr, me);
    // Sets every bit so that the clearing below has a visible effect, whatever the allocation
    // happened to contain.
    me->presence = ~0u;
    EXPECT_EQ(me, ZelVideoMeConfigContentClearPresence(me));
    EXPECT_EQ(0u, me->presence);
    // The members were never constructed, so the memory goes straight back to its allocator with
    // the same size and without any destruct call.
    ZelAllocatorDeallocate(a, me, sizeof *me);
}

/* A copy shares its body and nested values until a setter detaches the changed level only; a
   deep copy shares nothing. */
TEST_F(ZelSchemaVideoCodecCommonConfigTest, CopiesDetachOnWriteAndDeepCopiesShareNothing)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr temporal, copy, deep, quality, qualityCopy, controller;
    ASSERT_TRUE(VideoTestTemporalLayer(&temporal, 1, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoEncoderTemporalLayerConfigConstructCopy(&copy, &temporal));
    // True because both handles point at one body, not because their members were compared.
    EXPECT_TRUE(ZelSharedPtr_ZelVideoEncoderTemporalLayerConfigEqual(&copy, &temporal));
    // Detaches the copy's top level: it then reads 9 while the source keeps the 1 it was built
    // with.
    ASSERT_NE(nullptr, ZelVideoEncoderTemporalLayerConfigSetQpDelta(&copy, 9));
    EXPECT_FALSE(ZelSharedPtr_ZelVideoEncoderTemporalLayerConfigEqual(&copy, &temporal));
    EXPECT_EQ(1, *ZelVideoEncoderTemporalLayerConfigGetQpDelta(&temporal));
    EXPECT_EQ(9, *ZelVideoEncoderTemporalLayerConfigGetQpDelta(&copy));
    // The detach copied the layer's body but only took another use of the nested value, so both
    // layers still point at the same one.
    EXPECT_TRUE(ZelSharedPtr_ZelVideoMeConfigEqual(ZelVideoEncoderTemporalLayerConfigGetMeConfig(&copy),
                                                   ZelVideoEncoderTemporalLayerConfigGetMeConfig(&temporal)))
        << "MeConfig stays shared";

    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoEncoderTemporalLayerConfigConstructDeepCopy(&deep, &temporal));
    // The counterpart of the check above: here even the nested value has a body of its own.
    EXPECT_FALSE(ZelSharedPtr_ZelVideoMeConfigEqual(ZelVideoEncoderTemporalLayerConfigGetMeConfig(&deep),
                                                    ZelVideoEncoderTemporalLayerConfigGetMeConfig(&temporal)));
    // Compares the addresses of the two wildcard vectors, not their texts.
    EXPECT_NE(ZelVideoEncoderTemporalLayerConfigGetAny(&deep), ZelVideoEncoderTemporalLayerConfigGetAny(&temporal));
    // Separate storage with equal content: the written text is the only place where the two can be
    // seen to agree.
    EXPECT_EQ(AsElement_(ZelVideoEncoderTemporalLayerConfigWrite, &temporal),
              AsElement_(ZelVideoEncoderTemporalLayerConfigWrite, &deep));

    /* A new rate controller on a copied quality layer leaves the first one on the old. */
    ASSERT_TRUE(VideoTestQualityLayer(&quality, a));
    ZelSharedPtr_ZelVideoEncoderQualityLayerConfigConstructCopy(&qualityCopy, &quality);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoRateControllerConstructDefault(&controller, a));
    // Detaches qualityCopy and replaces one nested handle in it. The source keeps its controller
    // with 30, and the copy reads 0 from the default one.
    ASSERT_NE(nullptr, ZelVideoEncoderQualityLayerConfigSetRateController(&qualityCopy, &controller));
    EXPECT_EQ(30u, *ZelVideoRateControllerGetQpInit(ZelVideoEncoderQualityLayerConfigGetRateController(&quality)));
    EXPECT_EQ(0u, *ZelVideoRateControllerGetQpInit(ZelVideoEncoderQualityLayerConfigGetRateController(&qualityCopy)));

    /* Setters on an empty handle answer NULL and allocate nothing. */
    ZelTestAllocator counting;
    ZelSharedPtr empty = {};
    ZelVector<ZelString> any;
    // Uses the counting allocator, so anything allocated on its behalf would show up in the total
    // below.
    ZelVectorConstructDefault(&any, counting.get());
    EXPECT_EQ(nullptr, ZelVideoEncoderTemporalLayerConfigSetQpDelta(&empty, 1));
    EXPECT_EQ(nullptr, ZelVideoEncoderTemporalLayerConfigSetMeConfig(&empty, &temporal));
    EXPECT_EQ(nullptr, ZelVideoEncoderTemporalLayerConfigSetAny(&empty, &any));
    EXPECT_EQ(nullptr, ZelVideoEncoderTemporalLayerConfigGetQpDelta(&empty));
    // Covers the three setters, the getter and the empty vector together, all of which must get by
    // without memory.
    EXPECT_EQ(0, counting.allocations);
    ZelVectorDestruct(&any);
    for (ZelSharedPtr* h : {&temporal, &copy, &deep, &quality, &qualityCopy, &controller})
        ZelSharedPtrDestruct(h);
}

/* A range erase answers nothing on the vectors of every record, type and content alike. */
#define VIDEO_CONFIG_RECORDS_(X)                                                                             \
    X(ZelVideoOperatingMode)                                                                                 \
    X(ZelVideoGracefulDegradationConfig)                                                                     \
    X(ZelVideoMeConfig)                                                                                      \
    X(ZelVideoNewBlockQualityEnhancer)                                                                       \
    X(ZelVideoUncoveredRegionHandler)                                                                        \
    X(ZelVideoBackgroundRefresh)                                                                             \
    X(ZelVideoHierarchicalMeConfig)                                                                          \
    X(ZelVideoEncoderTemporalLayerConfig)
// For ZelVideoMeConfig this checks ZelVector_ZelVideoMeConfigEraseRange and
// ZelVector_ZelVideoMeConfigContentEraseRange. The name is pasted together, so a record that lacks
// either function fails to compile.
#define VOID_ERASE_RANGE_(R)                                                                                 \
    static_assert(std::is_void_v<decltype(ZelVector_##R##EraseRange(nullptr, nullptr, nullptr))>);           \
    static_assert(std::is_void_v<decltype(ZelVector_##R##ContentEraseRange(nullptr, nullptr, nullptr))>);
VIDEO_CONFIG_RECORDS_(VOID_ERASE_RANGE_)
#undef VOID_ERASE_RANGE_
#undef VIDEO_CONFIG_RECORDS_

typedef ZelVector<ZelSharedPtr> HandleVector_;

/* One record's vector operations, taken by their names so that each row runs that record's own. */
struct HandleVectorUnit_
{
    // Printed through the trace, because the same checks run for each record.
    const char* record;
    // The types of these pointers come from the functions of ZelVideoMeConfig. Another record fits
    // into the table only if its functions have the same signatures, otherwise its row does not
    // compile.
    decltype(&ZelSharedPtr_ZelVideoMeConfigConstructDefault) constructDefault;
    decltype(&ZelSharedPtr_ZelVideoMeConfigEqual) equal;
    decltype(&ZelVector_ZelVideoMeConfigConstructN) constructN;
    decltype(&ZelVector_ZelVideoMeConfigConstructRange) constructRange;
    decltype(&ZelVector_ZelVideoMeConfigConstructCopy) constructCopy;
    decltype(&ZelVector_ZelVideoMeConfigDestruct) destruct;
    decltype(&ZelVector_ZelVideoMeConfigAssign) assign;
    decltype(&ZelVector_ZelVideoMeConfigSwap) swap;
    decltype(&ZelVector_ZelVideoMeConfigReserve) reserve;
    decltype(&ZelVector_ZelVideoMeConfigInsert) insert;
    decltype(&ZelVector_ZelVideoMeConfigInsertN) insertN;
    decltype(&ZelVector_ZelVideoMeConfigInsertRange) insertRange;
    decltype(&ZelVector_ZelVideoMeConfigErase) erase;
    decltype(&ZelVector_ZelVideoMeConfigEraseRange) eraseRange;
    decltype(&ZelVector_ZelVideoMeConfigClear) clear;
    decltype(&ZelVector_ZelVideoMeConfigResize) resize;
    decltype(&ZelVector_ZelVideoMeConfigConstructDeepCopy) constructDeepCopy;
};
// Fills HandleVectorUnit_ by position, so the order here must follow the order of its fields. Two
// functions of the same type in swapped places would still compile and run the wrong operation.
#define HANDLE_VECTOR_UNIT_(R)                                                                               \
    {                                                                                                        \
#R, ZelSharedPtr_##R##ConstructDefault, ZelSharedPtr_##R##Equal, ZelVector_##R##ConstructN,          \
            ZelVector_##R##ConstructRange, ZelVector_##R##ConstructCopy, ZelVector_##R##Destruct,            \
            ZelVector_##R##Assign, ZelVector_##R##Swap, ZelVector_##R##Reserve, ZelVector_##R##Insert,       \
            ZelVector_##R##InsertN, ZelVector_##R##InsertRange, ZelVector_##R##Erase,                        \
            ZelVector_##R##EraseRange, ZelVector_##R##Clear, ZelVector_##R##Resize,                          \
            ZelVector_##R##ConstructDeepCopy                                                                 \
    }

/* Which of the four values each slot holds, in order; -1 for a body of its own. */
std::vector<int> Held_(const HandleVectorUnit_& u, const HandleVector_& v, const ZelSharedPtr (&h)[4])
{
    std::vector<int> held;
    // An empty vector without storage has begin equal to end, so it gives an empty list.
    for (const ZelSharedPtr* p = v.begin; p != v.end; ++p)
    {
        int which = -1;
        // Compares by shared body. The four values are built separately, so at most one matches
        // and the result is its index. A slot that shares none of them stays at -1.
        for (int i = 0; i < 4; ++i)
            which = u.equal(p, &h[i]) ? i : which;
        held.push_back(which);
    }
    return held;
}

/* Each value is used by its own handle and once by every slot that holds it, nothing more. */
void ExpectUses_(const HandleVectorUnit_& u, const ZelSharedPtr (&h)[4],
                 std::initializer_list<const HandleVector_*> vectors)
{
    // For one vector holding {0, 3, 1, 2, 1, 0} the expected counts are 3, 3, 2 and 2: one for the
    // handle itself plus one for each slot.
    for (int i = 0; i < 4; ++i)
    {
        int uses = 1;
        // Each live vector that holds any of the values must be passed in. One left out makes the
        // real count higher than the expected one.
        for (const HandleVector_* v : vectors)
            for (const ZelSharedPtr* p = v->begin; p != v->end; ++p)
                uses += u.equal(p, &h[i]) ? 1 : 0;
        // A higher real count means a use that was never given back, a lower one a use given back
        // twice or never taken.
        EXPECT_EQ(uses, SchemaTestUseCount(&h[i])) << "value " << i;
    }
}

/* The vectors of a type record and of a content record that holds nested handles: growth, exact
   copies, erasing, swapping across allocators, and the uses each operation takes and gives back. */
TEST_F(ZelSchemaVideoCodecCommonConfigTest, HandleVectorsGrowCopyEraseAndSwapLikeEveryStorageUnit)
{
    // Adding a record to this table runs the whole sequence for it. The steps depend on each
    // other, since later blocks go on with the vectors left by earlier ones.
    const HandleVectorUnit_ units[] = {
        HANDLE_VECTOR_UNIT_(ZelVideoOperatingMode),
        HANDLE_VECTOR_UNIT_(ZelVideoEncoderTemporalLayerConfigContent),
    };
    for (const HandleVectorUnit_& u : units)
    {
        SCOPED_TRACE(u.record);
        // Created anew for each record and declared before the handles and vectors. The second
        // allocator serves only the swaps between allocators.
        ZelTestAllocator mine, other;
        ZelAllocator* a = mine.get();
        ZelSharedPtr h[4];
        // Four separately built values serve as identities. What they contain does not matter,
        // only which body a slot shares.
        for (ZelSharedPtr& x : h)
            ASSERT_NE(nullptr, u.constructDefault(&x, a));

        /* Insert doubles from 2 and answers the new element's slot, in the new storage when it grew. */
        HandleVector_ v;
        ZelVectorConstructDefault(&v, a);
        std::vector<size_t> capacities;
        for (int i = 0; i < 5; ++i)
        {
            // Each insertion goes to the front, so the indexes 0, 1, 2, 3, 0 end up reversed as
            // {0, 3, 2, 1, 0}.
            ZelSharedPtr* at = u.insert(&v, v.begin, &h[i % 4]);
            // Reads v.begin after the call, so the answer is compared with the current storage and
            // not with the one that growth replaced.
            EXPECT_EQ(v.begin, at);
            capacities.push_back(ZelVectorCapacity(&v));
        }
        EXPECT_EQ((std::vector<size_t>{2, 2, 4, 4, 8}), capacities);
        EXPECT_EQ((std::vector<int>{0, 3, 2, 1, 0}), Held_(u, v, h));
        // Five elements sit in a capacity of 8, so nothing moves to new storage and v.begin + 2 is
        // the same address before and after the call.
        EXPECT_EQ(v.begin + 2, u.insert(&v, v.begin + 2, &h[1]));
        EXPECT_EQ((std::vector<int>{0, 3, 1, 2, 1, 0}), Held_(u, v, h));
        ExpectUses_(u, h, {&v});
        u.destruct(&v);

        /* InsertN and InsertRange take at least what they need, twice the capacity when that is more. */
        HandleVector_ many;
        // Ten copies of value 1 serve as the source for InsertRange and stay alive through the
        // loop, so they are counted in each use check.
        ASSERT_NE(nullptr, u.constructN(&many, 10, &h[1], a));
        // An empty vector given 5 ends with room for 10. A full one of 3 ends with 6 for one more,
        // which is double, and with 13 for ten more, which is 3 + 10. Inserting nothing keeps 3.
        const struct
        {
            size_t before; /* a full vector of this many copies of value 0 first */
            size_t inserted;
            bool range; /* InsertRange rather than InsertN */
            size_t capacity;
        } growth[] = {
            {0, 5, false, 10}, {3, 1, false, 6}, {3, 10, false, 13}, {3, 1, true, 6},
            {3, 10, true, 13}, {3, 0, false, 3}, {3, 0, true, 3},
        };
        for (const auto& g : growth)
        {
            ASSERT_NE(nullptr, u.constructN(&v, g.before, &h[0], a));
            // Confirms that the vector is full, so that each row inserting something really has to
            // grow.
            ASSERT_EQ(g.before, ZelVectorCapacity(&v));
            // Inserts after the first element where there is one, so that elements on both sides
            // of the gap have to survive the move.
            ZelSharedPtr* at = g.before ? v.begin + 1 : v.begin;
            // The largest row inserts 10, which is exactly what the source vector holds, so the
            // range never runs past its end.
            ASSERT_TRUE(g.range ? u.insertRange(&v, at, many.begin, many.begin + g.inserted)
                                : u.insertN(&v, at, g.inserted, &h[1]));
            EXPECT_EQ(g.capacity, ZelVectorCapacity(&v)) << g.before << " + " << g.inserted;
            // Three copies of value 0 with one insertion give {0, 1, 0, 0}: one old element in
            // front, the inserted one, then the other two.
            std::vector<int> expected(g.inserted, 1);
            if (g.before)
            {
                expected.insert(expected.begin(), 0);
                expected.insert(expected.end(), g.before - 1, 0);
            }
            EXPECT_EQ(expected, Held_(u, v, h));
            ExpectUses_(u, h, {&v, &many});
            // The next row constructs the vector anew, so its storage and uses must be given back
            // here.
            u.destruct(&v);
        }
        u.destruct(&many);

        /* Constructors and copies take exactly what they hold; Assign reuses storage that is large enough. */
        HandleVector_ range, copy, none, noneCopy, target, one;
        ASSERT_NE(nullptr, u.constructRange(&range, h, h + 4, a));
        EXPECT_EQ(4u, ZelVectorCapacity(&range));
        // Reserve takes exactly the 8 asked for, and the later request for 2 succeeds without
        // shrinking.
        ASSERT_TRUE(u.reserve(&range, 8));
        EXPECT_EQ(8u, ZelVectorCapacity(&range));
        EXPECT_TRUE(u.reserve(&range, 2));
        EXPECT_EQ(8u, ZelVectorCapacity(&range));
        EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), Held_(u, range, h));
        ASSERT_NE(nullptr, u.constructCopy(&copy, &range));
        // The source has room for 8 but holds 4, and the copy takes room for 4 only.
        EXPECT_EQ(4u, ZelVectorCapacity(&copy));
        EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), Held_(u, copy, h));
        ZelVectorConstructDefault(&none, a);
        ASSERT_NE(nullptr, u.constructCopy(&noneCopy, &none));
        // Copying an empty vector succeeds without allocating storage.
        EXPECT_EQ(nullptr, noneCopy.begin);
        ASSERT_NE(nullptr, u.constructN(&target, 2, &h[3], a));
        // The target has room for 2 and needs 4, so it reallocates and gives back its two uses of
        // value 3.
        ASSERT_NE(nullptr, u.assign(&target, &range));
        EXPECT_EQ(4u, ZelVectorCapacity(&target));
        EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), Held_(u, target, h));
        ASSERT_NE(nullptr, u.constructN(&one, 1, &h[2], a));
        const ZelSharedPtr* storage = target.begin;
        ASSERT_NE(nullptr, u.assign(&target, &one));
        // One element fits into the room for 4, so the address stays the same while the three
        // surplus uses are given back.
        EXPECT_EQ(storage, target.begin);
        EXPECT_EQ((std::vector<int>{2}), Held_(u, target, h));
        // Assigning a vector to itself must not release the elements it is about to copy.
        EXPECT_EQ(&target, u.assign(&target, &target));
        EXPECT_EQ((std::vector<int>{2}), Held_(u, target, h));
        // Value 2 is now held by all four vectors and so has 5 uses, while each of the others has
        // 3.
        ExpectUses_(u, h, {&range, &copy, &target, &one});

        /* Erasing moves the tail down over the gap and gives the vacated slots' uses back; the
           storage stays. */
        ASSERT_TRUE(u.insertRange(&range, range.end, h, h + 2));
        // Each row works on what the row before left, so the rows cannot be reordered. The last
        // index is not used when single is set.
        const struct
        {
            size_t first, last;
            bool single; /* Erase at first rather than EraseRange */
            std::vector<int> left;
        } erasing[] = {
            {1, 1, false, {0, 1, 2, 3, 0, 1}}, /* an empty range changes nothing */
            {1, 3, false, {0, 3, 0, 1}},
            {1, 2, true, {0, 0, 1}},
            {2, 3, true, {0, 0}}, /* the last element: the answer is the new end */
            {0, 2, false, {}},
        };
        for (const auto& e : erasing)
        {
            // The answer is the position of the erased element, where its successor now stands.
            if (e.single)
                EXPECT_EQ(range.begin + e.first, u.erase(&range, range.begin + e.first));
            else
                u.eraseRange(&range, range.begin + e.first, range.begin + e.last);
            EXPECT_EQ(e.left, Held_(u, range, h)) << e.first << ".." << e.last;
            EXPECT_EQ(8u, ZelVectorCapacity(&range));
            // Run after each row, so a use that is not given back is reported at the erase that
            // caused it.
            ExpectUses_(u, h, {&range, &copy, &target, &one});
        }

        /* Swap exchanges whole vectors under one allocator, an empty one too; across allocators each
           keeps its own, and two empty vectors stay as they are. */
        HandleVector_ elsewhere, emptyElsewhere;
        // Remembered to show that a swap under one allocator hands over the storage itself and
        // does not copy elements.
        storage = copy.begin;
        // The range vector was emptied by the last erase, so this trades an empty vector for one
        // of four.
        ASSERT_TRUE(u.swap(&copy, &range));
        EXPECT_EQ(storage, range.begin);
        EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), Held_(u, range, h));
        EXPECT_EQ(0u, ZelVectorSize(&copy));
        ASSERT_NE(nullptr, u.constructN(&elsewhere, 3, &h[3], other.get()));
        // Only the elements change sides here. Storage from one allocator must not end up in a
        // vector that would release it through the other.
        ASSERT_TRUE(u.swap(&range, &elsewhere));
        EXPECT_EQ(a, range.allocator);
        EXPECT_EQ(other.get(), elsewhere.allocator);
        EXPECT_EQ((std::vector<int>{3, 3, 3}), Held_(u, range, h));
        EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), Held_(u, elsewhere, h));
        ZelVectorConstructDefault(&emptyElsewhere, other.get());
        // With no elements on either side nothing is allocated, so the pointer stays null.
        ASSERT_TRUE(u.swap(&none, &emptyElsewhere));
        EXPECT_EQ(a, none.allocator);
        EXPECT_EQ(nullptr, none.begin);
        EXPECT_EQ(other.get(), emptyElsewhere.allocator);
        // The copy vector is empty since its swap and can be left out. Value 3 has three uses in
        // one vector and one in the other, 5 with its own.
        ExpectUses_(u, h, {&range, &elsewhere, &target, &one});

        /* Resize grows with copies and shrinks from the back; Clear keeps the storage. */
        ASSERT_TRUE(u.resize(&target, 5, &h[0]));
        EXPECT_EQ((std::vector<int>{2, 0, 0, 0, 0}), Held_(u, target, h));
        // The fill value plays no part when shrinking: value 1 does not appear in the result.
        ASSERT_TRUE(u.resize(&target, 2, &h[1]));
        EXPECT_EQ((std::vector<int>{2, 0}), Held_(u, target, h));
        const size_t capacity = ZelVectorCapacity(&target);
        u.clear(&target);
        EXPECT_EQ(0u, ZelVectorSize(&target));
        EXPECT_EQ(capacity, ZelVectorCapacity(&target));
        // The cleared target stays in the list to show that it no longer holds a use of any value.
        ExpectUses_(u, h, {&range, &elsewhere, &target, &one});

        /* A deep copy gives each element, shared ones too, a body of its own and takes no use of the
           source's. */
        HandleVector_ twice, deep;
        ASSERT_NE(nullptr, u.constructN(&twice, 2, &h[0], a));
        ASSERT_NE(nullptr, u.constructDeepCopy(&deep, &twice));
        // Neither slot shares a body with the four values, which Held_ reports as -1.
        EXPECT_EQ((std::vector<int>{-1, -1}), Held_(u, deep, h));
        // The source holds the same value twice, but the copy does not keep that sharing.
        EXPECT_FALSE(u.equal(&deep.begin[0], &deep.begin[1]));
        EXPECT_EQ(1, SchemaTestUseCount(&deep.begin[0]));
        EXPECT_EQ(a, deep.allocator);
        // The deep copy is left out because it holds none of the four values. Value 0 has 4 uses:
        // its own, one elsewhere and two here.
        ExpectUses_(u, h, {&range, &elsewhere, &target, &one, &twice});

        /* Without memory a growing Insert and a Reserve leave the vector as it was; an Assign that must
           reallocate leaves its destination empty without storage. */
        mine.FailNow();
        // The vector was constructed with room for exactly its 2 elements, so the insertion has to
        // allocate. With a spare slot it could succeed and the check would mean nothing.
        EXPECT_EQ(nullptr, u.insert(&twice, twice.begin, &h[1]));
        EXPECT_FALSE(u.reserve(&twice, 3));
        EXPECT_EQ((std::vector<int>{0, 0}), Held_(u, twice, h));
        EXPECT_EQ(2u, ZelVectorCapacity(&twice));
        // The destination has room for 1 and needs 2. Unlike the insertion, this gives up the old
        // elements before the new storage is there.
        EXPECT_EQ(nullptr, u.assign(&one, &twice));
        EXPECT_EQ(nullptr, one.begin);
        mine.Heal();

        // Lists each vector still constructed. The two used in the growth checks were destructed
        // there and must not be released again.
        for (HandleVector_* x :
             {&range, &copy, &none, &noneCopy, &target, &one, &elsewhere, &emptyElsewhere, &twice, &deep})
            u.destruct(x);
        // With no vector left, each value must be back to the single use of its own handle.
        ExpectUses_(u, h, {});
        // Has to come last, since the checks above still read the use counts through these
        // handles.
        for (ZelSharedPtr& x : h)
            ZelSharedPtrDestruct(&x);
    }
}
#undef HANDLE_VECTOR_UNIT_

TEST_F(ZelSchemaVideoCodecCommonConfigTest, ModuleRegistersItsLogCategoriesAndCountsStarts)
{
    // Started twice and stopped twice below, which leaves the start counter as the test found it
    // for whatever runs next.
    ASSERT_TRUE(ZelVideoCodecCommonConfigAutoInitialize());
    ASSERT_TRUE(ZelVideoCodecCommonConfigAutoInitialize());
    // A negative answer would mean that the category is not known. The check is made while the
    // module is started.
    EXPECT_GE(ZelLogFindCategory("ZelVideoCodecCommon"), 0);
    EXPECT_GE(ZelLogFindCategory("ZelReze"), 0);
    ZelVideoCodecCommonConfigAutoUninitialize();
    ZelVideoCodecCommonConfigAutoUninitialize();
}

TEST_F(ZelSchemaVideoCodecCommonConfigTest, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    // The function runs against an allocator that can fail and answers true only when the whole
    // sequence succeeded, so each early exit has to release what was built by then.
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            ZelSharedPtr layer, deep;
            // The builder leaves nothing allocated when it fails, so returning at once is enough.
            if (!VideoTestDependencyLayer(&layer, allocator.get()))
                return false;
            bool done = false;
            // Written before the deep copy is tried, so the writer runs on a complete layer. The
            // outcome is judged only at the end, after both handles are released.
            std::string text = AsElement_(ZelVideoEncoderDependencyLayerConfigWrite, &layer);
            if (ZelSharedPtr_ZelVideoEncoderDependencyLayerConfigConstructDeepCopy(&deep, &layer) != NULL)
            {
                /* A failed detach leaves the value as it was. */
                done = ZelVideoEncoderDependencyLayerConfigSetWidth(&deep, 640) != NULL;
                // The width is 1280 as built and must be either that or the new 640, depending on
                // whether the setter succeeded.
                EXPECT_EQ(done ? 640u : 1280u, *ZelVideoEncoderDependencyLayerConfigGetWidth(&deep));
                ZelSharedPtrDestruct(&deep);
            }
            ZelSharedPtrDestruct(&layer);
            // A failed write, deep copy or store makes the run count as failed, even though the
            // other steps went through.
            return done && text != "<failed>";
        },
        30);
}
/* An enumeration has no default code: default construction leaves whatever the cell holds, and the
   allocator it is handed goes unused. */
TEST_F(ZelSchemaVideoCodecCommonConfigTest, EnumerationDefaultConstructionLeavesTheCodeInPlace)
{
    // Each function in the table must match this signature exactly. It works on a plain 32-bit
    // cell, since an enumeration is stored as its code.
    typedef uint32_t* (*ConstructDefault)(uint32_t*, ZelAllocator*);
    const struct
    {
        const char* enumeration;
        ConstructDefault construct;
    } cases[] = {
        {"ZelVideoOperatingModeLevel", ZelVideoOperatingModeLevelConstructDefault},
        {"ZelVideoFrameRatePreference", ZelVideoFrameRatePreferenceConstructDefault},
        {"ZelVideoMeMethod", ZelVideoMeMethodConstructDefault},
        {"ZelVideoMeAccuracyMode", ZelVideoMeAccuracyModeConstructDefault},
        {"ZelVideoMeNonSquareBlockMode", ZelVideoMeNonSquareBlockModeConstructDefault},
        {"ZelVideoEfficientEnhancementLayerEncodingMethod", ZelVideoEfficientEnhancementLayerEncodingMethodConstructDefault},
        {"ZelVideoTransformSelection", ZelVideoTransformSelectionConstructDefault},
        {"ZelVideoMeConfigStatus", ZelVideoMeConfigStatusConstructDefault},
        {"ZelVideoSpatialMode", ZelVideoSpatialModeConstructDefault},
        {"ZelVideoDecodingLoopMode", ZelVideoDecodingLoopModeConstructDefault},
        {"ZelVideoIntraCodingMode", ZelVideoIntraCodingModeConstructDefault},
        {"ZelVideoIntraSkipMode", ZelVideoIntraSkipModeConstructDefault},
        {"ZelVideoEarlySkipThresholdMode", ZelVideoEarlySkipThresholdModeConstructDefault},
        {"ZelVideoTemporalMode", ZelVideoTemporalModeConstructDefault},
        {"ZelVideoUncoveredRegionHandlerStatus", ZelVideoUncoveredRegionHandlerStatusConstructDefault},
        {"ZelVideoEntropyCodingMode", ZelVideoEntropyCodingModeConstructDefault},
        {"ZelVideoRateControllerMethod", ZelVideoRateControllerMethodConstructDefault},
        {"ZelVideoDeblocking", ZelVideoDeblockingConstructDefault},
        {"ZelVideoHierarchicalMeConfigStatus", ZelVideoHierarchicalMeConfigStatusConstructDefault},
        {"ZelVideoNewBlockQualityEnhancerStatus", ZelVideoNewBlockQualityEnhancerStatusConstructDefault},
        {"ZelVideoRateControllerStatus", ZelVideoRateControllerStatusConstructDefault},
        {"ZelVideoAgeBasedEncodingMode", ZelVideoAgeBasedEncodingModeConstructDefault},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.enumeration);
        // Two different starting values, so a constructor that stored some fixed code would fail
        // for at least one of them.
        for (uint32_t held : {3u, 0xFFFFFFFFu})
        {
            uint32_t value = held;
            // Answers the address it was given, as a constructor does, and accepts a null
            // allocator because it allocates nothing.
            EXPECT_EQ(&value, c.construct(&value, NULL));
            EXPECT_EQ(held, value);
        }
    }
}

/* An enumeration's simple type and its text description both carry the enumeration's name. */
TEST_F(ZelSchemaVideoCodecCommonConfigTest,
       EnumerationTypesAndTheirTextDescriptionsAreNamedAfterTheEnumeration)
{
    // Taking the addresses by name makes the build fail if a descriptor is missing.
    for (const ZelXsdSimpleTypeDescriptor* type : {
             &ZelXsdSimpleType_ZelVideoOperatingModeLevel,
             &ZelXsdSimpleType_ZelVideoFrameRatePreference,
             &ZelXsdSimpleType_ZelVideoMeMethod,
             &ZelXsdSimpleType_ZelVideoMeAccuracyMode,
             &ZelXsdSimpleType_ZelVideoMeNonSquareBlockMode,
             &ZelXsdSimpleType_ZelVideoEfficientEnhancementLayerEncodingMethod,
             &ZelXsdSimpleType_ZelVideoTransformSelection,
             &ZelXsdSimpleType_ZelVideoMeConfigStatus,
             &ZelXsdSimpleType_ZelVideoSpatialMode,
             &ZelXsdSimpleType_ZelVideoDecodingLoopMode,
             &ZelXsdSimpleType_ZelVideoIntraCodingMode,
             &ZelXsdSimpleType_ZelVideoIntraSkipMode,
             &ZelXsdSimpleType_ZelVideoEarlySkipThresholdMode,
             &ZelXsdSimpleType_ZelVideoTemporalMode,
             &ZelXsdSimpleType_ZelVideoUncoveredRegionHandlerStatus,
             &ZelXsdSimpleType_ZelVideoEntropyCodingMode,
             &ZelXsdSimpleType_ZelVideoRateControllerMethod,
             &ZelXsdSimpleType_ZelVideoDeblocking,
             &ZelXsdSimpleType_ZelVideoHierarchicalMeConfigStatus,
             &ZelXsdSimpleType_ZelVideoNewBlockQualityEnhancerStatus,
             &ZelXsdSimpleType_ZelVideoRateControllerStatus,
             &ZelXsdSimpleType_ZelVideoAgeBasedEncodingMode,
         })
    {
        SCOPED_TRACE(type->typeName);
        // A position of 0 means that the name begins with the prefix, not merely that it contains
        // it.
        EXPECT_EQ(0u, std::string(type->typeName).find("ZelVideo"));
        // A fatal check, because the next line reads through the pointer.
        ASSERT_NE(nullptr, type->converter);
        // Compares the characters, so the two descriptions need not share one string.
        EXPECT_STREQ(type->typeName, type->converter->xmlTypeName);
    }
}

/* The string form of an enumeration's conversion answers nothing: an exact text stores its code, any
   other text (another case, a trailing blank, no buffer at all) leaves the value as it was. */
TEST_F(ZelSchemaVideoCodecCommonConfigTest, StringConversionStoresExactTextsAndAnswersNothing)
{
    // The return type is part of this pointer type, so a conversion that answered anything would
    // not compile in the table.
    typedef void (*FromString)(uint32_t*, const ZelString*);
    // The expected 9 marks a value left as it was. The same text can mean different codes: High is
    // 2 for the level and 1 for the frame rate preference.
    const struct
    {
        FromString convert;
        const char* text;
        uint32_t expected;
    } cases[] = {
        {ZelVideoOperatingModeLevelFromString, "High", 2},
        {ZelVideoFrameRatePreferenceFromString, "High", 1},
        {ZelVideoOperatingModeLevelFromString, "Med", 1},
        {ZelVideoOperatingModeLevelFromString, "med", 9},
        {ZelVideoOperatingModeLevelFromString, "Med ", 9},
        {ZelVideoTransformSelectionFromString, "RdoBased", 3},
        {ZelVideoTransformSelectionFromString, "4x4only", 9},
        {ZelVideoSpatialModeFromString, "", 9},
        {ZelVideoMeMethodFromString, nullptr, 9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text ? c.text : "(no buffer)");
        ZelString text;
        ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
        // The row with a null text skips this step and so passes a string that was only default
        // constructed, while the row with "" passes an assigned empty one.
        if (c.text)
            ASSERT_NE(nullptr, ZelStringAssignCStr(&text, c.text));
        // None of the matching rows expects 9, so an untouched value cannot be mistaken for a
        // stored code.
        uint32_t value = 9;
        c.convert(&value, &text);
        EXPECT_EQ(c.expected, value);
        ZelStringDestruct(&text);
    }
}

/* The writers named after each type write what the content part's and the namespace-pair writers do: the
   short forms put the declared namespace in force, the content forms ignore name, prefix and namespace. */
TEST_F(ZelSchemaVideoCodecCommonConfigTest, WritersUnderTheTypeNameWriteWhatTheOtherFormsWrite)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    Populated_ v;
    // Fatal on failure, since the nested values fetched below are read through the layer's
    // pointers.
    ASSERT_TRUE(v.Build(a));
    ZelSharedPtr &layer = v.layer, &mode = v.mode, &degradation = v.degradation, &refresh = v.refresh,
                 &frameRate = v.frameRate;
    const ZelSharedPtr *quality = v.quality, *temporal = v.temporal;
    const ZelSharedPtr* me = ZelVideoEncoderTemporalLayerConfigGetMeConfig(temporal);
    const ZelSharedPtr* controller = ZelVideoEncoderQualityLayerConfigGetRateController(quality);
    // Each row names a record and a populated value. The nested values are borrowed from the
    // layer, so they stay valid until the test ends.
    ExpectWriterFamiliesAgree(
        {
            SCHEMA_TEST_WRITER_FAMILY(ZelVideoOperatingMode, &mode),
            SCHEMA_TEST_WRITER_FAMILY(ZelVideoGracefulDegradationConfig, &degradation),
            SCHEMA_TEST_WRITER_FAMILY(ZelVideoMeConfig, me),
            SCHEMA_TEST_WRITER_FAMILY(ZelVideoNewBlockQualityEnhancer,
                                      ZelVideoEncoderQualityLayerConfigGetNewBlockQualityEnhancer(quality)),
            SCHEMA_TEST_WRITER_FAMILY(ZelVideoUncoveredRegionHandler,
                                      ZelVideoEncoderQualityLayerConfigGetUncoveredRegionHandler(quality)),
            SCHEMA_TEST_WRITER_FAMILY(ZelVideoBackgroundRefresh, &refresh),
            SCHEMA_TEST_WRITER_FAMILY(ZelVideoHierarchicalMeConfig,
                                      ZelVideoEncoderTemporalLayerConfigGetHierarchicalMeConfig(temporal)),
            SCHEMA_TEST_WRITER_FAMILY(ZelVideoEncoderTemporalLayerConfig, temporal),
            SCHEMA_TEST_WRITER_FAMILY(ZelVideoRateController, controller),
            SCHEMA_TEST_WRITER_FAMILY(ZelVideoEncoderQualityLayerConfig, quality),
            SCHEMA_TEST_WRITER_FAMILY(ZelVideoEncoderDependencyLayerConfig, &layer),
            SCHEMA_TEST_WRITER_FAMILY(ZelVideoAdaptiveFrameRateConfig, &frameRate),
        },
        NS_);

    /* Each member's writer, one of every value form, and the enumerations' short form. */
    uint32_t high = 1, outside = 2;
    // Each row sets two ways of writing one member side by side, and both must give the same text.
    // The last two rows are spelled out by hand: the short overload takes one namespace, the long
    // one takes the element's and the one in scope, and passing s for both must make them agree.
    ExpectMemberWritersAgree(
        {
        SCHEMA_TEST_MEMBER_WRITERS(ZelVideoMeConfig, Method, ZelVideoMeConfigGetMethod(me)),
        SCHEMA_TEST_MEMBER_WRITERS(ZelVideoMeConfig, SearchRangeX, ZelVideoMeConfigGetSearchRangeX(me)),
        SCHEMA_TEST_MEMBER_WRITERS(ZelVideoMeConfig, EarlySkip, ZelVideoMeConfigGetEarlySkip(me)),
        SCHEMA_TEST_MEMBER_WRITERS(ZelVideoMeConfig, Any, ZelVideoMeConfigGetAny(me)),
        SCHEMA_TEST_MEMBER_WRITERS(ZelVideoBackgroundRefresh, QpStep, ZelVideoBackgroundRefreshGetQpStep(&refresh)),
        SCHEMA_TEST_MEMBER_WRITERS(ZelVideoGracefulDegradationConfig, TblDropOneLevelQpThreshold,
                ZelVideoGracefulDegradationConfigGetTblDropOneLevelQpThreshold(&degradation)),
        SCHEMA_TEST_MEMBER_WRITERS(ZelVideoGracefulDegradationConfig, FrameRatePreference, &outside),
        SCHEMA_TEST_MEMBER_WRITERS(ZelVideoEncoderTemporalLayerConfig, MeConfig, me),
        SCHEMA_TEST_MEMBER_WRITERS(ZelVideoRateController, BitAllocationRatioPercent,
                ZelVideoRateControllerGetBitAllocationRatioPercent(controller)),
        SCHEMA_TEST_MEMBER_WRITERS(ZelVideoEncoderDependencyLayerConfig, NumQualityLayers,
                ZelVideoEncoderDependencyLayerConfigGetNumQualityLayers(&layer)),
        SCHEMA_TEST_MEMBER_WRITERS(ZelVideoEncoderDependencyLayerConfig, TemporalLayerConfigs,
                ZelVideoEncoderDependencyLayerConfigGetTemporalLayerConfigs(&layer)),
        {"ZelVideoFrameRatePreferenceWrite",
         [&](const char* s, ZelString* o)
         { return ZelVideoFrameRatePreferenceWrite(&high, "f", "", s, 0, o); },
         [&](const char* s, ZelString* o)
         { return ZelVideoFrameRatePreferenceWrite(&high, "f", "", s, s, 0, o); }},
        {"ZelVideoSpatialModeWrite outside",
         [&](const char* s, ZelString* o) { return ZelVideoSpatialModeWrite(&outside, "f", "", s, 0, o); },
         [&](const char* s, ZelString* o)
         { return ZelVideoSpatialModeWrite(&outside, "f", "", s, s, 0, o); }},
        },
        NS_);
    // A code without a text still gives an element, and under a foreign scope that empty element
    // carries the namespace declaration like any other child.
    EXPECT_EQ("<frameRatePreference xmlns=\"" NS_ "\"></frameRatePreference>",
              TestWritten(
                  [&](ZelString* o) {
                      return ZelVideoGracefulDegradationConfigWriteFrameRatePreference(&outside, "",
                                                                                       "urn:h264", 0, o);
                  }));
}

} // namespace QUILO_UNITY_ID
} // namespace
