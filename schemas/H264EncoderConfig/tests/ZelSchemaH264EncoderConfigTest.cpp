/*
 * Builds one fully populated encoder configuration, writes it as XML and checks that text against
 * the root schema, a parse of itself, a deep copy and failing allocations. Build_ makes the object
 * and Document_ its text, and two configurations are mostly judged equal by writing the same
 * characters. Cases that need unusual input edit the written document with Replaced_, so they
 * follow any change in Build_. Handles made in place are ended with ZelSharedPtrDestruct, while
 * the pointer a root parse returns goes to ZelH264EncoderConfigRootDelete.
 */
#include "schemas/H264EncoderConfig/ZelSchemaH264EncoderConfig.h"
#include "schemas/VideoCodecCommonConfig/tests/VideoConfigTestValues.h"

#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace
{
namespace QUILO_UNITY_ID
{

// The same schema serves the document that must validate and the default one that must be refused.
const std::string kRootSchema = QUILO_SCHEMA_DIR "/H264EncoderConfig.root.xsd";

/* Every member set, threadAffinity and the kept wildcard text included; two spatial layers. */
bool Build_(ZelSharedPtr* cfg, ZelAllocator* a)
{
    VideoTestTemps t(a);
    // cfg is emptied before the first part is built, so VideoTestDone receives a defined handle
    // even when the chain stops before the configuration is constructed.
    ZelSharedPtr* h = t.handles;
    *cfg = ZelSharedPtr{};
    // The chain stops at the first failure, so no later step uses a part that was not built.
    // Handles 0 to 5 are single records; 6 and 7 are the two layers, which must be in vectors[0]
    // before the constructor receives it. Thread affinity and wildcard text are no constructor
    // arguments and are set once the configuration exists.
    bool ok = VideoTestOperatingMode(&h[0], a) && ZelTemporalFilterConstructStandard(&h[1], a) != NULL &&
              VideoTestBackgroundRefresh(&h[2], a) &&
              ZelSharedPtr_ZelDynamicRangeConstruct(&h[3], 16, 128, 16, 235, a) != NULL &&
              VideoTestGracefulDegradation(&h[4], a) && VideoTestAdaptiveFrameRate(&h[5], a) &&
              VideoTestDependencyLayer(&h[6], a) && VideoTestDependencyLayer(&h[7], a) &&
              ZelVectorPushBack(&t.vectors[0], &h[6]) && ZelVectorPushBack(&t.vectors[0], &h[7]) && t.Any() &&
              ZelSharedPtr_ZelH264EncoderConfigConstruct(cfg, &h[0], 1, 4, 1280, 720, 1, 1, 0, 1, 2, 1, 0, 1, 2, 7, 2,
                                                         &h[1], &h[2], 1, 1, 4, 2, 1, 3, &h[3], 1, 0, &h[4], &h[5], 1,
                                                         2, &t.vectors[0], 1, a) != NULL &&
              ZelH264EncoderConfigSetThreadAffinity(cfg, 3) != NULL && ZelH264EncoderConfigSetAny(cfg, &t.any) != NULL;
    // Callers that get false return without destructing cfg, as the allocation sweep does, so a
    // failed build must leave nothing in it to release.
    return VideoTestDone(ok, cfg);
}

/* As the encoder writes it: an unqualified root, every child declaring the schema namespace. */
std::string Document_(const ZelSharedPtr* cfg, ZelAllocator* a = ZelAllocatorGetDefault())
{
    // The allocator passed here serves the output string, so a sweep can make the writing fail as
    // well as the building.
    return TestWritten([&](ZelString* out) { return ZelH264EncoderConfigWrite(cfg, "Configuration", "", "", "", 0, out); },
                       a);
}

// Changes only the first occurrence, so a pattern must be unique or its first match must be the
// one meant. A pattern that is not found records a test failure and returns the text unchanged,
// because replace would throw on npos.
std::string Replaced_(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Zero means xmllint accepted the document. The value is the raw status from system, so callers
// compare it with zero and do not read it as an exit code.
int XmlLintStatus_(const std::string& document, const std::string& schema)
{
    std::string path = XmlLintTempFile(document);
    // Single quotes keep a path with spaces in one argument. The output is discarded because only
    // the status counts.
    std::string command = "xmllint --noout --schema '" + schema + "' '" + path + "' >/dev/null 2>&1";
    int status = system(command.c_str());
    // system returns after the command has ended, so the file is no longer being read when it is
    // removed.
    unlink(path.c_str());
    return status;
}

// The result points into the vector held by cfg, so it must not outlive cfg, and i must be below
// the number of layers.
const ZelSharedPtr* Layer_(const ZelSharedPtr* cfg, size_t i)
{
    return &ZelH264EncoderConfigGetDependencyLayerConfigs(cfg)->begin[i];
}

// A failed assertion in SetUp makes gtest skip the test body, so no case runs without the XML
// module; TearDown is still called.
class ZelSchemaH264EncoderConfigTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaH264EncoderConfigTest, ConfigurationValidatesAndComesBackEqual)
{
    ZelSharedPtr cfg, deep;
    ASSERT_TRUE(Build_(&cfg, ZelAllocatorGetDefault()));
    std::string document = Document_(&cfg);
    ExpectValidXml(document, kRootSchema);
    // Position 0 means the document starts with this text: the root declares no namespace, its
    // first child declares the schema's, and the nested complexity declares the common one.
    EXPECT_EQ(0u, document.find("<Configuration><currentOperatingMode xmlns=\"" ZEL_H264_ENCODER_CONFIG_NAMESPACE
                                "\"><complexity xmlns=\"" ZEL_VIDEO_CODEC_COMMON_CONFIG_NAMESPACE "\">Low</complexity>"))
        << document;

    ZelSharedPtr* parsed = ZelH264EncoderConfigRootParseCStr(document.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ(document, Document_(parsed));
    // The 3 was given to the affinity setter in Build_, so this shows that an optional value
    // survives the parse.
    EXPECT_EQ(3, *ZelH264EncoderConfigGetThreadAffinity(parsed));
    ASSERT_EQ(1u, ZelVectorSize(ZelH264EncoderConfigGetAny(parsed)));
    EXPECT_EQ(VIDEO_TEST_ANY, TestText(&ZelH264EncoderConfigGetAny(parsed)->begin[0]));
    EXPECT_EQ(2u, ZelVectorSize(ZelH264EncoderConfigGetDependencyLayerConfigs(parsed)));
    EXPECT_EQ(2u, ZelVectorSize(ZelVideoEncoderDependencyLayerConfigGetTemporalLayerConfigs(Layer_(parsed, 1))));
    // 128 occurs once among the four numbers Build_ gives the dynamic range (16, 128, 16, 235), so
    // a mix-up with a neighbouring field would show.
    EXPECT_EQ(128u, *ZelDynamicRangeGetBase128SlopeY(ZelH264EncoderConfigGetDynamicRange(parsed)));

    /* The deep copy shares no layer with its source and writes the same document. */
    ASSERT_NE(nullptr, ZelSharedPtr_ZelH264EncoderConfigConstructDeepCopy(&deep, parsed));
    // Both layers write the same text, as the next check confirms, so a false Equal here means
    // separate records and not different values.
    EXPECT_FALSE(ZelSharedPtr_ZelVideoEncoderDependencyLayerConfigEqual(Layer_(&deep, 0), Layer_(parsed, 0)));
    EXPECT_EQ(document, Document_(&deep));
    ZelH264EncoderConfigRootDelete(parsed);
    ZelSharedPtrDestruct(&deep);
    ZelSharedPtrDestruct(&cfg);
}

/* Its own numbers read with the base their text names, 32-bit and 16-bit alike; a parser that checks
   values asks for decimal text. */
TEST_F(ZelSchemaH264EncoderConfigTest, NumbersReadWithTheBaseTheirTextNames)
{
    ZelSharedPtr cfg;
    ASSERT_TRUE(Build_(&cfg, ZelAllocatorGetDefault()));
    const std::string document = Document_(&cfg);
    // Reading the current values from the object keeps the patterns below free of numbers copied
    // from Build_.
    const std::string tl0 = std::to_string(*ZelH264EncoderConfigGetNumberOfTl0RefFrames(&cfg));
    const std::string sar = std::to_string(*ZelH264EncoderConfigGetSarWidth(&cfg));
    // The closing tag in the pattern picks this element even if another one holds the same number.
    std::string other =
        Replaced_(document, ">" + tl0 + "</numberOfTl0RefFrames>", ">0x11</numberOfTl0RefFrames>");
    other = Replaced_(other, ">" + sar + "</sarWidth>", ">010</sarWidth>");
    ZelSharedPtr* parsed = ZelH264EncoderConfigRootParseCStr(other.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, parsed);
    // 0x11 is 16 + 1 = 17, and the leading zero makes 010 octal, 8; read as decimal it would give
    // 10.
    EXPECT_EQ(17u, *ZelH264EncoderConfigGetNumberOfTl0RefFrames(parsed));
    EXPECT_EQ(8u, *ZelH264EncoderConfigGetSarWidth(parsed));
    ZelH264EncoderConfigRootDelete(parsed);
    ZelSharedPtrDestruct(&cfg);
}

/* A content setter of a number, boolean or code answers nothing; of a record, what its Assign answered. */
static_assert(std::is_void_v<decltype(ZelH264EncoderConfigContentSetMaxThreads(nullptr, 0))>);
// decltype does not evaluate its operand, so the null arguments are never used.
static_assert(std::is_void_v<decltype(ZelH264EncoderConfigContentSetThreadAffinity(nullptr, 0))>);
static_assert(std::is_void_v<decltype(ZelSharedPtr_ZelH264EncoderConfigContentSetTemporalMode(nullptr, 0))>);
static_assert(
    std::is_same_v<decltype(ZelH264EncoderConfigContentSetTemporalFilter(nullptr, nullptr)), ZelSharedPtr*>);

/* The content record's own copy shares the records it holds; its writer gives the element's children. */
TEST_F(ZelSchemaH264EncoderConfigTest, ContentRecordCopySharesItsRecordsAndWritesTheChildren)
{
    ZelSharedPtr cfg;
    ASSERT_TRUE(Build_(&cfg, ZelAllocatorGetDefault()));
    // The configuration's body holds its content behind a second handle, so two casts lead to the
    // fields. They are unchecked: each must name the body type that its handle really carries.
    const ZelSharedPtr* content = &static_cast<const ZelH264EncoderConfigBody*>(cfg.object)->content;
    const auto* source = static_cast<const ZelH264EncoderConfigContentBody*>(content->object);
    ZelH264EncoderConfigContentBody copy;
    // The copy is built in place on the stack, and success is shown by getting its own address
    // back.
    ASSERT_EQ(&copy, ZelH264EncoderConfigContentConstructCopy(&copy, source));
    // Equal object pointers mean the record is shared and not duplicated.
    EXPECT_EQ(source->currentOperatingMode.object, copy.currentOperatingMode.object);
    EXPECT_EQ(source->threadAffinity, copy.threadAffinity);
    EXPECT_EQ(ZelSharedPtr_ZelH264EncoderConfigGetAllocator(&cfg), ZelSharedPtr_ZelH264EncoderConfigContentGetAllocator(content));
    // The copy has no handle, so its body is destructed directly. cfg is written afterwards, which
    // needs the shared records to be still alive.
    ZelH264EncoderConfigContentDestruct(&copy);

    std::string document = Document_(&cfg);
    std::string children =
        TestWritten([&](ZelString* out) { return ZelH264EncoderConfigWriteContent(content, "", 0, out); });
    // The content writer adds no tag of its own, so the root's tags around its text must give the
    // whole document.
    EXPECT_EQ("<Configuration>" + children + "</Configuration>", document);
    ZelSharedPtrDestruct(&cfg);
}

/* With another namespace in force each child declares the schema's again, as in the encoder's form. */
TEST_F(ZelSchemaH264EncoderConfigTest, ChildrenCompareWithTheCallersNamespaceInScope)
{
    ZelSharedPtr cfg;
    ASSERT_TRUE(Build_(&cfg, ZelAllocatorGetDefault()));
    const size_t children = SchemaTestDeclarations(Document_(&cfg), ZEL_H264_ENCODER_CONFIG_NAMESPACE);
    // The lower bound keeps the comparison below from passing on a count of next to nothing.
    ASSERT_GT(children, 30u);
    ExpectChildrenFollowTheCallersScope(ZelH264EncoderConfigWrite, &cfg, ZEL_H264_ENCODER_CONFIG_NAMESPACE,
                                        children);
    ZelSharedPtrDestruct(&cfg);
}

/* The default has no dependency layer, and the schema asks for at least one. */
TEST_F(ZelSchemaH264EncoderConfigTest, DefaultConfigurationDoesNotValidate)
{
    ZelSharedPtr cfg;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelH264EncoderConfigConstructDefault(&cfg, ZelAllocatorGetDefault()));
    EXPECT_EQ(nullptr, ZelH264EncoderConfigGetThreadAffinity(&cfg));
    // The getter answers a handle, so object is what tells that a default configuration already
    // has a temporal filter record.
    EXPECT_NE(nullptr, ZelH264EncoderConfigGetTemporalFilter(&cfg)->object);
    std::string document = Document_(&cfg);
    EXPECT_EQ(std::string::npos, document.find("dependencyLayerConfigs"));
    // The missing layer element was confirmed just above; here any nonzero status counts as
    // refusal.
    EXPECT_NE(0, XmlLintStatus_(document, kRootSchema));
    ZelSharedPtrDestruct(&cfg);
}

TEST_F(ZelSchemaH264EncoderConfigTest, ParsingKeepsWhatTheSequenceCannotPlace)
{
    ZelSharedPtr cfg;
    ASSERT_TRUE(Build_(&cfg, ZelAllocatorGetDefault()));
    const std::string document = Document_(&cfg);
    ZelSharedPtrDestruct(&cfg);
    // Replaced_ alters the first match, which is why the layer checks below look at layer 0 and
    // the first entry of its lists.
    const std::string ratio = "<bitAllocationRatioPercent>20</bitAllocationRatioPercent>";

    /* Three of the four rate shares: the particle is left short of its minimum. */
    EXPECT_EQ(nullptr, ZelH264EncoderConfigRootParseCStr(Replaced_(document, ratio, "").c_str(), 0,
                                                          ZelAllocatorGetDefault()));

    /* An unknown entropy coding text stores nothing; a hexadecimal number is read. */
    std::string text = Replaced_(Replaced_(document, ">Cabac<", ">cabac<"), ">128<", ">0x80<");
    /* An undeclared child sends it and every later sibling to the wildcard. */
    text = Replaced_(text, "<sparseY>2</sparseY>", "<foo>1</foo>");
    ZelSharedPtr* parsed = ZelH264EncoderConfigRootParseCStr(text.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, parsed);
    const ZelSharedPtr* quality = &ZelVideoEncoderDependencyLayerConfigGetQualityLayerConfigs(Layer_(parsed, 0))->begin[0];
    // The lower-case text matches no listed value, so the mode reads 0, yet the parse goes on: the
    // quality layer still has its four rate shares.
    EXPECT_EQ(0u, *ZelVideoEncoderQualityLayerConfigGetEntropyCodingMode(quality));
    EXPECT_EQ(4u, ZelVectorSize(ZelVideoRateControllerGetBitAllocationRatioPercent(
                      ZelVideoEncoderQualityLayerConfigGetRateController(quality))));
    // 0x80 is 8 * 16 = 128, the value the decimal text had.
    EXPECT_EQ(128u, *ZelDynamicRangeGetBase128SlopeY(ZelH264EncoderConfigGetDynamicRange(parsed)));

    const ZelSharedPtr* temporal = &ZelVideoEncoderDependencyLayerConfigGetTemporalLayerConfigs(Layer_(parsed, 0))->begin[0];
    const ZelSharedPtr* hme = ZelVideoEncoderTemporalLayerConfigGetHierarchicalMeConfig(temporal);
    // sparseX stands before the replaced child and is read as 2. sparseY is gone, and srX and
    // blkSize come after the unknown child, so all three read 0.
    EXPECT_EQ(2u, *ZelVideoHierarchicalMeConfigGetSparseX(hme));
    EXPECT_EQ(0u, *ZelVideoHierarchicalMeConfigGetSparseY(hme));
    EXPECT_EQ(0u, *ZelVideoHierarchicalMeConfigGetSrX(hme));
    EXPECT_EQ(0u, *ZelVideoHierarchicalMeConfigGetBlkSize(hme));
    const ZelVector<ZelString>* any = ZelVideoHierarchicalMeConfigGetAny(hme);
    ASSERT_NE(nullptr, any);
    // The four kept texts are foo and the three siblings after it, in document order.
    ASSERT_EQ(4u, ZelVectorSize(any));
    EXPECT_EQ(0u, TestText(&any->begin[0]).find("<foo"));
    EXPECT_EQ(0u, TestText(&any->begin[1]).find("<srX"));
    ZelH264EncoderConfigRootDelete(parsed);
}

TEST_F(ZelSchemaH264EncoderConfigTest, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    ZelSharedPtr reference;
    ASSERT_TRUE(Build_(&reference, ZelAllocatorGetDefault()));
    // The expected text is made with the default allocator, so it does not depend on the allocator
    // under test.
    const std::string document = Document_(&reference);
    ZelSharedPtrDestruct(&reference);
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            ZelSharedPtr cfg, deep;
            if (!Build_(&cfg, allocator.get()))
                return false;
            bool done = false;
            std::string text = Document_(&cfg, allocator.get());
            // A failed write must show as the failure text and never as a shortened document.
            EXPECT_TRUE(text == document || text == "<failed>");
            if (text == document && ZelSharedPtr_ZelH264EncoderConfigConstructDeepCopy(&deep, &cfg) != NULL)
            {
                // The parse reads the reference text, so its input is complete whatever happened
                // to the earlier allocations.
                ZelSharedPtr* parsed = ZelH264EncoderConfigRootParseCStr(document.c_str(), 0, allocator.get());
                if (parsed != NULL)
                {
                    done = ZelH264EncoderConfigSetWidth(parsed, 640) != NULL;
                    // The setter either succeeds or changes nothing: 640 after success, the 1280
                    // from Build_ after a failure.
                    EXPECT_EQ(done ? 640 : 1280, *ZelH264EncoderConfigGetWidth(parsed));
                    ZelH264EncoderConfigRootDelete(parsed);
                }
                ZelSharedPtrDestruct(&deep);
            }
            ZelSharedPtrDestruct(&cfg);
            // True is returned only when the build, write, deep copy, parse and setter all
            // succeeded.
            return done;
        },
        100);
}
} // namespace QUILO_UNITY_ID
} // namespace
