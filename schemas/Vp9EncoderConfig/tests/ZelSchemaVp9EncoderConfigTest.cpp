/*
 * Exercises the VP9 encoder configuration as a whole: a fully populated record is built, written,
 * validated, parsed back and deep copied, and edited documents show how the parser treats missing,
 * unknown and differently based values. Build_ assembles that record from the shared video helpers
 * and Layer_, and Document_ turns it into the text that the tests compare or modify. Further tests
 * cover the frame size and aspect ratio helpers, the names of the enumerations, and behaviour when
 * allocations fail. The XML module must be up for all of them, so they share one fixture.
 */
#include "schemas/Vp9EncoderConfig/ZelSchemaVp9EncoderConfig.h"
#include "schemas/VideoCodecCommonConfig/tests/VideoConfigTestValues.h"

#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const std::string kRootSchema = QUILO_SCHEMA_DIR "/Vp9EncoderConfig.root.xsd";

// Builds one dependency layer around a temporary basic layer. The handle is emptied before
// anything can fail, so an early return leaves the caller with an empty handle and not an
// uninitialized one.
bool Layer_(ZelSharedPtr* layer, uint32_t chromaCostMethod, ZelAllocator* a)
{
    ZelSharedPtr basic;
    *layer = ZelSharedPtr{};
    if (!VideoTestDependencyLayer(&basic, a))
        return false;
    bool ok = ZelSharedPtr_ZelVp9EncoderDependencyLayerConfigConstruct(layer, chromaCostMethod, 0, 1, &basic, a) != NULL;
    // The temporary is released whether or not the construction succeeded, so a failure here does
    // not leak the basic layer.
    ZelSharedPtrDestruct(&basic);
    return VideoTestDone(ok, layer);
}

/* Every member set, two layers, kept wildcard text on the configuration and on the second layer. */
bool Build_(ZelSharedPtr* cfg, ZelAllocator* a)
{
    VideoTestTemps t(a);
    ZelSharedPtr* h = t.handles;
    *cfg = ZelSharedPtr{};
    // The && chain stops at the first step that fails, so later steps never read a handle or
    // vector that was not built. The order matters: the layers must exist before they are pushed,
    // the wildcard is set on the second layer before that push, and the configuration is
    // constructed last from the finished parts.
    bool ok = VideoTestOperatingMode(&h[0], a) && ZelTemporalFilterConstructStandard(&h[1], a) != NULL &&
              VideoTestBackgroundRefresh(&h[2], a) && ZelDynamicRangeConstructStandard(&h[3], a) != NULL &&
              VideoTestGracefulDegradation(&h[4], a) && VideoTestAdaptiveFrameRate(&h[5], a) &&
              Layer_(&h[6], 0, a) && Layer_(&h[7], 1, a) && t.Any() &&
              ZelVp9EncoderDependencyLayerConfigSetAny(&h[7], &t.any) != NULL &&
              ZelVectorPushBack(&t.vectors[0], &h[6]) && ZelVectorPushBack(&t.vectors[0], &h[7]) &&
              ZelSharedPtr_ZelVp9EncoderConfigConstruct(cfg, 0, &h[0], 6, 1, 352, 288, 1, 1, 0, 1, 1, 0, 1, &h[1],
                                                        &h[2], 0, 4, 0, 0, 1, &h[3], &h[4], &h[5], 3, 2, &t.vectors[0],
                                                        a) != NULL &&
              ZelVp9EncoderConfigSetAny(cfg, &t.any) != NULL;
    return VideoTestDone(ok, cfg);
}

// Writes with an empty namespace in scope, so the children carry their own declarations and the
// text can be validated or parsed alone. The allocator can be replaced so that the allocation
// failure test reaches the writer as well.
std::string Document_(const ZelSharedPtr* cfg, ZelAllocator* a = ZelAllocatorGetDefault())
{
    return TestWritten([&](ZelString* out) { return ZelVp9EncoderConfigWrite(cfg, "Configuration", "", "", "", 0, out); },
                       a);
}

// Gives a pointer into the configuration's own vector. The index is not checked, and the pointer
// must not be used after the configuration is destroyed.
const ZelSharedPtr* LayerAt_(const ZelSharedPtr* cfg, size_t i)
{
    return &ZelVp9EncoderConfigGetDependencyLayerConfigs(cfg)->begin[i];
}

// Keeps the XML module initialized for the length of one test. If that fails, the ASSERT ends the
// setup and GoogleTest does not run the body.
class ZelSchemaVp9EncoderConfigTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

// Follows one configuration through the full cycle. Equality after parsing is judged by writing
// the parsed record again and comparing the two texts, with a few members read directly as well.
TEST_F(ZelSchemaVp9EncoderConfigTest, ConfigurationValidatesAndComesBackEqual)
{
    ZelSharedPtr cfg, deep;
    ASSERT_TRUE(Build_(&cfg, ZelAllocatorGetDefault()));
    // A layer without wildcard content answers null here, not an empty vector.
    EXPECT_EQ(nullptr, ZelVp9EncoderDependencyLayerConfigGetAny(LayerAt_(&cfg, 0)));
    EXPECT_NE(nullptr, ZelVp9EncoderDependencyLayerConfigGetAny(LayerAt_(&cfg, 1)));
    std::string document = Document_(&cfg);
    ExpectValidXml(document, kRootSchema);
    // Places the wildcard text exactly: after the layer's last known child and before its closing
    // tag, without changes.
    EXPECT_NE(std::string::npos, document.find("</basicDLyrCfg>" VIDEO_TEST_ANY "</dependencyLayerConfigs>"));

    // The root parser hands back a pointer to a handle, which is released with
    // ZelVp9EncoderConfigRootDelete and not with ZelSharedPtrDestruct.
    ZelSharedPtr* parsed = ZelVp9EncoderConfigRootParseCStr(document.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ(document, Document_(parsed));
    EXPECT_EQ(1u, *ZelVp9EncoderDependencyLayerConfigGetChromaCostMethod(LayerAt_(parsed, 1)));
    EXPECT_EQ(1u, *ZelVp9EncoderDependencyLayerConfigGetFastIntraMode(LayerAt_(parsed, 0)));

    /* Changing a deep copy's basic layer in place leaves the source's. */
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVp9EncoderConfigConstructDeepCopy(&deep, parsed));
    // The getter gives a const handle. Casting that away lets the test change the nested layer
    // where it sits, without replacing the layer in its vector.
    ZelSharedPtr* basic = const_cast<ZelSharedPtr*>(ZelVp9EncoderDependencyLayerConfigGetBasicDLyrCfg(LayerAt_(&deep, 0)));
    ASSERT_NE(nullptr, ZelVideoEncoderDependencyLayerConfigSetWidth(basic, 320));
    EXPECT_EQ(1280u, *ZelVideoEncoderDependencyLayerConfigGetWidth(
                         ZelVp9EncoderDependencyLayerConfigGetBasicDLyrCfg(LayerAt_(parsed, 0))));
    ZelVp9EncoderConfigRootDelete(parsed);
    ZelSharedPtrDestruct(&deep);

    /* A chroma cost code outside the enumeration is an empty element, and writing goes on. */
    ZelSharedPtr layer;
    // Only codes 0 and 1 have names, so 2 is the first one outside. The constructor accepts it,
    // which leaves the writer to deal with it.
    ASSERT_TRUE(Layer_(&layer, 2, ZelAllocatorGetDefault()));
    std::string written = TestWritten([&](ZelString* out) {
        return ZelVp9EncoderDependencyLayerConfigWrite(&layer, "l", "", "", ZEL_VP9_ENCODER_CONFIG_NAMESPACE, 0, out);
    });
    // The false flag after the empty element shows that the writer carried on with the next child.
    EXPECT_EQ(0u, written.find("<l><chromaCostMethod></chromaCostMethod><adaptiveTuFlag>false</adaptiveTuFlag>")) << written;
    ZelSharedPtrDestruct(&layer);
    ZelSharedPtrDestruct(&cfg);
}

/* With another namespace in force each child declares the schema's again, as in the encoder's form. */
TEST_F(ZelSchemaVp9EncoderConfigTest, ChildrenCompareWithTheCallersNamespaceInScope)
{
    ZelSharedPtr cfg;
    ASSERT_TRUE(Build_(&cfg, ZelAllocatorGetDefault()));
    const char* ns = ZEL_VP9_ENCODER_CONFIG_NAMESPACE;
    // The count taken with an empty scope is the baseline for the scope checks. Requiring more
    // than 25 keeps the comparison from passing on a nearly empty document.
    const size_t children = SchemaTestDeclarations(Document_(&cfg), ns);
    ASSERT_GT(children, 25u);
    ExpectChildrenFollowTheCallersScope(ZelVp9EncoderConfigWrite, &cfg, ns, children);
    const ZelSharedPtr* layer = LayerAt_(&cfg, 0);
    const size_t layerChildren = SchemaTestDeclarations(
        TestWritten([&](ZelString* out)
                    { return ZelVp9EncoderDependencyLayerConfigWrite(layer, "l", "", "", "", 0, out); }),
        ns);
    // The four declarations match the four values that Layer_ passes to the constructor. The first
    // layer is used because it has no wildcard text.
    EXPECT_EQ(4u, layerChildren);
    ExpectChildrenFollowTheCallersScope(ZelVp9EncoderDependencyLayerConfigWrite, layer, ns, layerChildren);
    ZelSharedPtrDestruct(&cfg);
}

/* The filter and range children are matched in order: a missing one keeps its zero, and a child the
   filter does not know sends it and every later child to the kept wildcard text. Numbers take a base
   from their prefix. */
TEST_F(ZelSchemaVp9EncoderConfigTest, FilterAndRangeChildrenParseInOrder)
{
    ZelSharedPtr cfg;
    ASSERT_TRUE(Build_(&cfg, ZelAllocatorGetDefault()));
    // The text is a separate string, so the configuration can be destroyed at once; the cases
    // below edit copies of this text.
    const std::string document = Document_(&cfg);
    ZelSharedPtrDestruct(&cfg);
    // Searches for children start from this offset, so an element of the same name earlier in the
    // document cannot be picked up by mistake.
    const size_t filter = document.find("<temporalFilter");
    ASSERT_NE(std::string::npos, filter);
    // Gives the start and end offsets of a filter child, tags included. The space after the name
    // relies on the xmlns attribute in the opening tag and stops a longer name with the same
    // beginning from matching.
    auto element = [&](const std::string& name)
    {
        size_t open = document.find("<" + name + " ", filter);
        size_t close = document.find("</" + name + ">", open);
        // The 3 counts the characters of the closing tag around the name. For "on" the tag is 2 +
        // 3 = 5 characters long, so the end offset points just past it.
        return std::make_pair(open, close + name.size() + 3);
    };
    // One edited document with what the parser should make of it: the sixteen filter members in
    // element order, and the number of children kept as wildcard text.
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<unsigned> members;
        size_t kept;
    } cases[] = {
        {"a missing threshold stays zero",
         [&]
         {
             // Joins the text before the element to the text after it, which removes the child
             // completely. Only the fifth member, normally 256, is then expected to be 0.
             auto at = element("lumaBlockThreshold");
             return document.substr(0, at.first) + document.substr(at.second);
         }(),
         {1, 1, 1, 1, 0, 64, 10, 10, 2, 2, 10, 2, 1024, 20, 64, 128},
         0},
        {"an unknown child after on takes the rest",
         [&]
         {
             // The unknown element goes directly behind the first child, so only the on flag is
             // read. The 16 kept entries are the unknown element itself and the 15 known members
             // after it.
             auto at = element("on");
             return document.substr(0, at.second) + "<odd/>" + document.substr(at.second);
         }(),
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZelSharedPtr* parsed = ZelVp9EncoderConfigRootParseCStr(c.text.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, parsed);
        const ZelSharedPtr* f = ZelVp9EncoderConfigGetTemporalFilter(parsed);
        // The order has to match the expected lists in the cases, since the vectors are compared
        // position by position.
        std::vector<unsigned> members = {*ZelTemporalFilterGetOn(f),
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
        EXPECT_EQ(c.members, members);
        // The getter may answer null when nothing was kept, which counts as zero entries.
        const ZelVector<ZelString>* kept = ZelTemporalFilterGetAny(f);
        EXPECT_EQ(c.kept, kept != NULL ? (size_t)ZelVectorSize(kept) : 0u);
        ZelVp9EncoderConfigRootDelete(parsed);
    }

    /* A hexadecimal or octal text is read as such, 32-bit and 16-bit alike, in the VP9 configuration and
       in the common types it holds; a parser that checks values refuses it only when it is strict. */
    std::string hex = document;
    // The offset points at the closing bracket of the opening tag, so the digits start one
    // character later. Each later search runs after the previous replacement, because a longer
    // number shifts the text behind it.
    const size_t slope = hex.find(">0</base128SlopeY>");
    ASSERT_NE(std::string::npos, slope);
    // 0x80 is 8 * 16 = 128, read into a 32-bit member.
    hex.replace(slope + 1, 1, "0x80");
    const size_t luma = hex.find(">256</lumaBlockThreshold>");
    ASSERT_NE(std::string::npos, luma);
    // 0x1F4 is 256 + 240 + 4 = 500, read into a 16-bit member of a nested common type.
    hex.replace(luma + 1, 3, "0x1F4");
    const size_t sar = hex.find(">1</sarWidth>");
    ASSERT_NE(std::string::npos, sar);
    // 010 tells the bases apart: it is 8 in octal and would be 10 in decimal.
    hex.replace(sar + 1, 1, "010");
    // Both passes must succeed with the same values: checking alone does not turn these texts
    // down.
    for (uint32_t options : {0u, (uint32_t)ZEL_XSD_OPTION_VALIDATE})
    {
        SCOPED_TRACE(options);
        ZelSharedPtr* parsed =
            ZelVp9EncoderConfigRootParseCStr(hex.c_str(), options, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, parsed);
        EXPECT_EQ(128u, *ZelDynamicRangeGetBase128SlopeY(ZelVp9EncoderConfigGetDynamicRange(parsed)));
        EXPECT_EQ(500u,
                  *ZelTemporalFilterGetLumaBlockThreshold(ZelVp9EncoderConfigGetTemporalFilter(parsed)));
        EXPECT_EQ(8u, *ZelVp9EncoderConfigGetSarWidth(parsed)) << "a leading 0 is octal";
        ZelVp9EncoderConfigRootDelete(parsed);
    }
    // The refused parse answers null, so there is nothing to delete.
    EXPECT_EQ(nullptr,
              ZelVp9EncoderConfigRootParseCStr(hex.c_str(), ZEL_XSD_OPTION_VALIDATE | ZEL_XSD_OPTION_STRICT,
                                               ZelAllocatorGetDefault()));
}

// Covers the special cases of the two helper pairs: zero sizes, refused ratios, and handles that
// are empty or null.
TEST_F(ZelSchemaVp9EncoderConfigTest, FrameDimensionsAndSampleAspectRatio)
{
    ZelSharedPtr cfg;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVp9EncoderConfigConstructDefault(&cfg, ZelAllocatorGetDefault()));
    // Starting from 9 shows that the outputs really are written. The default configuration holds
    // zeros, and these come back as they are, because the fallback to 1 applies only when there is
    // no member to read.
    uint16_t w = 9, h = 9;
    ZelVp9EncoderConfigGetSampleAspectRatio(&cfg, &w, &h);
    EXPECT_EQ(0, w);
    EXPECT_EQ(0, h);

    const struct
    {
        // A row gives the size passed in, the expected result and the size stored afterwards. A
        // zero on one side changes that side only: 640 by 0 gives 640 by 16.
        int32_t width, height, result, storedWidth, storedHeight;
    } dimensions[] = {{0, 720, 2, 16, 720}, {1280, 720, 0, 1280, 720}, {640, 0, 2, 640, 16}, {0, 0, 2, 16, 16}};
    for (const auto& d : dimensions)
    {
        EXPECT_EQ(d.result, ZelVp9EncoderConfigSetFrameDimensions(&cfg, d.width, d.height));
        EXPECT_EQ(d.storedWidth, *ZelVp9EncoderConfigGetWidth(&cfg));
        EXPECT_EQ(d.storedHeight, *ZelVp9EncoderConfigGetHeight(&cfg));
    }

    EXPECT_EQ(0, ZelVp9EncoderConfigSetSampleAspectRatio(&cfg, 16, 11));
    // The three refused calls come after a valid 16 by 11, so reading that pair back proves that
    // none of them stored part of its input.
    EXPECT_EQ(2, ZelVp9EncoderConfigSetSampleAspectRatio(&cfg, 0, 1));
    EXPECT_EQ(2, ZelVp9EncoderConfigSetSampleAspectRatio(&cfg, 4, 0));
    EXPECT_EQ(2, ZelVp9EncoderConfigSetSampleAspectRatio(NULL, 4, 3));
    ZelVp9EncoderConfigGetSampleAspectRatio(&cfg, &w, &h);
    EXPECT_EQ(16, w);
    EXPECT_EQ(11, h);

    ZelSharedPtr empty = {};
    // An empty handle is not refused as a null one is: the call answers 0, yet no object is
    // created behind the handle.
    EXPECT_EQ(0, ZelVp9EncoderConfigSetSampleAspectRatio(&empty, 4, 3));
    EXPECT_EQ(nullptr, empty.object);
    // The casts give both entries one type, which the braced list needs to be deduced.
    for (const ZelSharedPtr* handle : {(const ZelSharedPtr*)&empty, (const ZelSharedPtr*)NULL})
    {
        w = h = 0;
        ZelVp9EncoderConfigGetSampleAspectRatio(handle, &w, &h);
        EXPECT_EQ(1, w);
        EXPECT_EQ(1, h);
    }
    ZelSharedPtrDestruct(&cfg);
}

/* Every enumeration of the four vocabularies: names both ways, nothing stored for a near miss or by
   the default constructor (no code is a default one). */
TEST_F(ZelSchemaVp9EncoderConfigTest, EnumerationNamesBothWays)
{
    // These signatures let functions from different enumerations share one table, with codes
    // passed as plain 32-bit numbers.
    typedef const char* (*ToString)(uint32_t);
    typedef ZelBool (*FromString)(const char*, uint32_t*);
    typedef uint32_t* (*ConstructDefault)(uint32_t*, ZelAllocator*);
// Pastes the enumeration's name onto the three function suffixes and also turns it into a string
// for failure messages. The remaining arguments become the name list, in which a name's position
// is its code.
#define ENUM_(e, ...) {#e, e##ToString, e##FromString, e##ConstructDefault, {__VA_ARGS__}}
    const struct
    {
        const char* enumeration;
        ToString toString;
        FromString fromString;
        ConstructDefault constructDefault;
        std::vector<const char*> names;
    } cases[] = {
        ENUM_(ZelVideoOperatingModeLevel, "Low", "Med", "High"),
        ENUM_(ZelVideoFrameRatePreference, "Default", "High"),
        ENUM_(ZelVideoMeMethod, "Full", "Fast", "Hierarchical"),
        ENUM_(ZelVideoMeAccuracyMode, "IntPel", "HalPel", "QtrPel"),
        ENUM_(ZelVideoMeNonSquareBlockMode, "None", "BiggerThan8x8", "All"),
        ENUM_(ZelVideoEfficientEnhancementLayerEncodingMethod, "Off", "Method1"),
        ENUM_(ZelVideoTransformSelection, "4x4Only", "8x8Only", "Adaptive", "RdoBased"),
        ENUM_(ZelVideoMeConfigStatus, "Success", "InvalidCommonMeConfig", "InvalidValue"),
        ENUM_(ZelVideoSpatialMode, "OneToOne", "OneToTwo", "TwoToThree", "NoDependency", "Empty"),
        ENUM_(ZelVideoDecodingLoopMode, "AllSingle", "NonRSingle", "AllDouble"),
        ENUM_(ZelVideoIntraCodingMode, "Full", "Fast", "16x16Only", "BaseOnly"),
        ENUM_(ZelVideoIntraSkipMode, "Slowest", "Slow", "Average", "Fast", "Fastest"),
        ENUM_(ZelVideoEarlySkipThresholdMode, "Slowest", "Slow", "Average", "Fast", "Fastest"),
        ENUM_(ZelVideoTemporalMode, "Dummy", "IPPP", "2", "3", "4"),
        ENUM_(ZelVideoUncoveredRegionHandlerStatus, "Success", "InvalidUncoveredRegionHandler", "InvalidValue"),
        ENUM_(ZelVideoEntropyCodingMode, "Cavlc", "Cabac"),
        ENUM_(ZelVideoRateControllerMethod, "FixedQp", "FrameBased0", "FrameBased1", "FrameBased2"),
        ENUM_(ZelVideoDeblocking, "Off", "NormalWithMismatchOnNonTl0", "NormalWithoutMismatch", "Always3"),
        ENUM_(ZelVideoHierarchicalMeConfigStatus, "Success", "InvalidHierarchicalMeConfig", "InvalidValue"),
        ENUM_(ZelVideoNewBlockQualityEnhancerStatus, "Success", "InvalidNewBlockQualityEnhancer", "InvalidValue"),
        ENUM_(ZelVideoRateControllerStatus, "Success", "InvalidRateController", "InvalidTemporalMode", "InvalidValue"),
        ENUM_(ZelVideoAgeBasedEncodingMode, "DropFrames", "ComplexityAdjustment", "Off"),
        ENUM_(ZelSpatialFilter, "None", "Adaptive", "Level1", "Level2"),
        ENUM_(ZelDistortionType, "SAD", "HAD", "SSD", "FastSAD"),
        ENUM_(ZelTemporalFilterStatus, "Success", "InvalidTemporalFilter", "InvalidValue"),
        ENUM_(ZelVp9ChromaCostMethod, "None", "ModeDecision"),
    };
#undef ENUM_
    // Takes each enumeration through the same steps: names to codes and back, near misses, codes
    // past the end, and the default constructor.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.enumeration);
        uint32_t count = (uint32_t)c.names.size();
        for (uint32_t i = 0; i < count; ++i)
        {
            std::string name = c.names[i];
            EXPECT_STREQ(c.names[i], c.toString(i));
            // 99 lies beyond the longest list, which has five names, so it cannot be confused with
            // a converted code.
            uint32_t code = 99;
            EXPECT_TRUE(c.fromString(c.names[i], &code));
            EXPECT_EQ(i, code);
            std::string lower = name, upper = name;
            // The cast to unsigned char is needed because tolower and toupper are undefined for
            // negative values other than EOF.
            for (char& ch : lower)
                ch = (char)tolower((unsigned char)ch);
            for (char& ch : upper)
                ch = (char)toupper((unsigned char)ch);
            // Matching is exact, so a change of case, a space on either side and an empty string
            // must leave the code untouched.
            for (const std::string& miss : {lower, upper, " " + name, name + " ", std::string()})
            {
                // Some variants equal the name itself: "SAD" is already upper case, and "2" has no
                // letters to change.
                if (miss == name)
                    continue;
                code = 99;
                c.fromString(miss.c_str(), &code);
                EXPECT_EQ(99u, code) << "'" << miss << "'";
            }
        }
        // The first code past the list and the largest 32-bit value give the same fixed text, so
        // an unknown code never yields a null string.
        EXPECT_STREQ("ERROR!", c.toString(count));
        EXPECT_STREQ("ERROR!", c.toString(0xFFFFFFFFu));
        // The default constructor answers the address it was given but writes nothing there, so
        // the 2 stays.
        uint32_t held = 2;
        EXPECT_EQ(&held, c.constructDefault(&held, ZelAllocatorGetDefault()));
        EXPECT_EQ(2u, held);
    }

    /* The ZelString form: a string without data counts as empty. */
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    uint32_t code = 7;
    // The string still has no data, so the conversion leaves the 7 in place.
    ZelVideoTemporalModeFromString(&code, &text);
    EXPECT_EQ(7u, code);
    // "4" is the fifth name of the temporal modes, after "Dummy", "IPPP", "2" and "3", so its code
    // is 4 as well.
    ZelStringAppendCStr(&text, "4");
    ZelVideoTemporalModeFromString(&code, &text);
    EXPECT_EQ(4u, code);
    /* AppendName appends nothing for a code outside the list. */
    EXPECT_EQ(&text, ZelVp9ChromaCostMethodAppendName(1, &text));
    // The failed append is told apart by its null result. The text checked next holds just the
    // earlier "4" and the one name that was added.
    EXPECT_EQ(nullptr, ZelVp9ChromaCostMethodAppendName(2, &text));
    EXPECT_EQ("4ModeDecision", TestText(&text));
    ZelStringDestruct(&text);
    // This validation accepts text that is not among the names, so it cannot be used to test for a
    // known mode.
    EXPECT_TRUE(ZelVideoTemporalModeValidate("anything at all"));
}

// Runs building, writing and deep copying with an allocator that can fail. The callback answers
// true only when the whole sequence succeeded, and it must release what it built on the way out.
TEST_F(ZelSchemaVp9EncoderConfigTest, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            ZelSharedPtr cfg, deep;
            // Nothing is destroyed on this return, so Build_ itself has to clean up whatever it
            // had made before it failed.
            if (!Build_(&cfg, allocator.get()))
                return false;
            std::string text = Document_(&cfg, allocator.get());
            // Text equal to "<failed>" marks a write that did not complete. In that case the deep
            // copy is not attempted, so deep is destroyed only after a successful construction.
            bool done = text != "<failed>" && ZelSharedPtr_ZelVp9EncoderConfigConstructDeepCopy(&deep, &cfg) != NULL;
            if (done)
            {
                // The code 2 is the expected answer for a zero width, so here it counts as
                // success, together with the stored minimum of 16.
                done = ZelVp9EncoderConfigSetFrameDimensions(&deep, 0, 720) == 2 &&
                       *ZelVp9EncoderConfigGetWidth(&deep) == 16;
                ZelSharedPtrDestruct(&deep);
            }
            ZelSharedPtrDestruct(&cfg);
            return done;
        },
        50);
}
} // namespace QUILO_UNITY_ID
} // namespace

/* A content setter of a number, boolean or code answers nothing; of a record, what its Assign answered. */
static_assert(std::is_void_v<decltype(ZelVp9EncoderConfigContentSetWidth(nullptr, 0))>);
// This covers the second spelling of a content setter, the one with the ZelSharedPtr_ prefix.
static_assert(std::is_void_v<decltype(ZelSharedPtr_ZelVp9EncoderConfigContentSetSynthetic(nullptr, 0))>);
static_assert(std::is_void_v<decltype(ZelVp9EncoderConfigContentSetQuadtreeStructure(nullptr, 0))>);
static_assert(
    std::is_void_v<decltype(ZelVp9EncoderDependencyLayerConfigContentSetAdaptiveTuFlag(nullptr, 0))>);
// A record setter differs from those above by giving back a handle pointer, which a caller can
// test for null.
static_assert(
    std::is_same_v<decltype(ZelVp9EncoderConfigContentSetTemporalFilter(nullptr, nullptr)), ZelSharedPtr*>);
// The setter on the handle, unlike the content setter of the same member, answers a pointer to the
// signed 32-bit width.
static_assert(std::is_same_v<decltype(ZelVp9EncoderConfigSetWidth(nullptr, 0)), int32_t*>);
