/*
 * Exercises the shape type by parsing documents, reading the resulting bodies directly, building
 * values through setters and comparing the serialized text byte for byte. Written documents also
 * go to xmllint, which checks them against the schema independently of the parser under test.
 * Further tests cover enumeration lookups, copying before a change, and the exact messages logged
 * when a parse fails. The tests rely on the fixture to initialize the XML module first, and they
 * release each value they parse or build.
 */
#include "schemas/Sample/ZelSchemaSample.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <type_traits>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "urn:quilo:sample"

// Runs xmllint on a temporary copy of the document and expects exit status 0. The tool must be on
// the path, or the expectation fails as it would for an invalid document. An ASSERT in here
// returns from this helper only, so the calling test goes on.
void ExpectValid_(const std::string& document)
{
    // mkstemp overwrites the six X characters in place, so this must be a writable array, not a
    // pointer to a literal.
    char path[] = "/tmp/quilo-sample-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ((ssize_t)document.size(), write(fd, document.data(), document.size()));
    close(fd);
    std::string command =
        "xmllint --noout --schema '" QUILO_SCHEMA_DIR "/Sample.xsd' '" + std::string(path) + "' >/dev/null 2>&1";
    EXPECT_EQ(0, system(command.c_str())) << document;
    unlink(path);
}

// Serializes with the given options and returns a std::string, so callers need not release
// anything. EXPECT is used because ASSERT cannot stand in a function that returns a value.
std::string Write(const ZelSharedPtr* shape, uint32_t options)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelSampleShapeSerialize(shape, options, &out));
    // The text is copied with its explicit size before the destructor gives the buffer back.
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return text;
}

// Follows shape handle, shape body and content handle to the content body. The pointer is borrowed
// and ends with the shape.
const ZelSampleShapeContentBody* Content(const ZelSharedPtr* shape)
{
    return static_cast<const ZelSampleShapeContentBody*>(static_cast<const ZelSampleShapeBody*>(shape->object)->content.object);
}

const ZelSampleShapeAttributesBody* Attributes(const ZelSharedPtr* shape)
{
    return static_cast<const ZelSampleShapeAttributesBody*>(
        static_cast<const ZelSampleShapeBody*>(shape->object)->attributes.object);
}

class ZelSchemaSampleTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaSampleTest, EveryKindOfMemberRoundTrips)
{
    // Numbers are spelled as the writer spells them, 1.500000 with six decimals, because the
    // written text must equal this string exactly.
    const std::string doc = "<shape xmlns=\"" NS_ "\" colour=\"green\" id=\"-5\"><label lang=\"en\">Big &amp; round</label>"
                            "<point>1</point><point>-2</point><radius>1.500000</radius><filled>true</filled></shape>";
    ZelSharedPtr* shape = ZelSampleShapeParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(shape, nullptr);
    const ZelSampleShapeAttributesBody* a = Attributes(shape);
    EXPECT_EQ(3u, a->presence);
    EXPECT_EQ(1u, a->colour);
    EXPECT_EQ(-5, a->id);
    const ZelSampleShapeContentBody* c = Content(shape);
    /* label, point, radius and filled; the choice's other alternative stays absent */
    EXPECT_EQ(0x17u, c->presence);
    ASSERT_EQ(2u, ZelVectorSize(&c->point));
    EXPECT_EQ(-2, c->point.begin[1]);
    EXPECT_EQ(1.5, c->radius);
    EXPECT_EQ(1, c->filled);
    auto* label = static_cast<const ZelSampleLabelBody*>(c->label.object);
    // The body holds the decoded text; the writer turns the ampersand back into its entity.
    EXPECT_STREQ("Big & round", ZelStringCStr(&label->text));

    std::string written = Write(shape, 0);
    EXPECT_EQ(doc, written);
    ExpectValid_(written);

    /* A nonzero low byte of the options writes the short names where the vocabulary has them. */
    EXPECT_EQ("<sh xmlns=\"" NS_ "\" colour=\"green\" id=\"-5\"><label lang=\"en\">Big &amp; round</label>"
              "<p>1</p><p>-2</p><r>1.500000</r><filled>true</filled></sh>",
              Write(shape, 1));
    ZelSampleShapeDelete(shape);

    /* Short names are accepted on input too. */
    shape = ZelSampleShapeParseCStr("<sh xmlns=\"" NS_ "\"><p>7</p><side>4</side></sh>", 0, ZelAllocatorGetDefault());
    ASSERT_NE(shape, nullptr);
    // 0xA is binary 1010, bit 1 for point and bit 3 for side.
    EXPECT_EQ(0xAu, Content(shape)->presence);
    EXPECT_EQ(4u, Content(shape)->side);
    written = Write(shape, 0);
    EXPECT_EQ("<shape xmlns=\"" NS_ "\"><point>7</point><side>4</side></shape>", written);
    ExpectValid_(written);
    ZelSampleShapeDelete(shape);
}

// Callers hold codes under the enumeration's name; the functions keep taking the plain code.
static_assert(std::is_same<ZelSampleColour, uint32_t>::value, "an enumeration names its 32-bit code");

TEST_F(ZelSchemaSampleTest, EnumerationsAndBuiltValues)
{
    // The value 7 is no colour's code; it is there to show that a failed lookup leaves the output
    // variable alone.
    ZelSampleColour code = 7;
    EXPECT_FALSE(ZelSampleColourFromString("blue", &code));
    EXPECT_EQ(7u, code);
    EXPECT_TRUE(ZelSampleColourFromString("green", &code));
    EXPECT_EQ(1u, code);
    EXPECT_STREQ("red", ZelSampleColourGetName(0));
    EXPECT_STREQ("Unknown enum", ZelSampleColourGetName(2));

    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr shape;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSampleShapeConstructDefault(&shape, a));
    uint32_t side = 3;
    uint8_t filled = 0;
    ZelVector<int32_t> points;
    ZelVectorConstructDefault(&points, a);
    int32_t p = 9;
    ASSERT_TRUE(ZelVectorPushBack(&points, &p));
    // The setters run in a different order from the schema: filled, side, point. The expected text
    // below still has label, point, side, filled.
    ASSERT_NE(nullptr, ZelSampleShapeSetFilled(&shape, &filled));
    ASSERT_NE(nullptr, ZelSampleShapeSetSide(&shape, &side));
    ASSERT_NE(nullptr, ZelSampleShapeSetPoint(&shape, &points));
    // The code is 1 here, left by the successful lookup of "green".
    ASSERT_NE(nullptr, ZelSampleShapeSetColour(&shape, &code));

    ZelSharedPtr label;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSampleLabelConstructDefault(&label, a));
    ASSERT_NE(nullptr, ZelSampleLabelSetTextCStr(&label, "a<b"));
    ASSERT_NE(nullptr, ZelSampleShapeSetLabel(&shape, &label));

    // Filled was set to 0 and is written as false, whereas id was never set and does not appear:
    // presence decides, not the value.
    std::string written = Write(&shape, 0);
    EXPECT_EQ("<shape xmlns=\"" NS_ "\" colour=\"green\"><label>a&lt;b</label><point>9</point><side>3</side>"
              "<filled>false</filled></shape>",
              written);
    ExpectValid_(written);

    ZelSharedPtrDestruct(&label);
    ZelVectorDestruct(&points);
    ZelSharedPtrDestruct(&shape);
}

/* A record that no count block owns is not known to be the caller's alone: a change copies it first. */
TEST_F(ZelSchemaSampleTest, HandleWithoutCountBlockIsMadeExclusiveByCopying)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr label;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSampleLabelConstructDefault(&label, a));
    ASSERT_NE(nullptr, ZelSampleLabelSetTextCStr(&label, "t"));
    // This handle borrows the label's record and has no count block, so nothing tells how many
    // others use the record.
    ZelSharedPtr bare = {};
    bare.object = label.object;
    bare.allocator = a;
    ASSERT_TRUE(ZelSharedPtr_ZelSampleLabelMakeExclusive(&bare));
    EXPECT_NE(label.object, bare.object);
    EXPECT_NE(nullptr, bare.refCount);
    auto written = [](const ZelSharedPtr* value) {
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        // With the namespace as the fifth argument the element comes out without an xmlns
        // declaration.
        EXPECT_TRUE(ZelSampleLabelSerialize(value, "label", "", "", NS_, 0, &out));
        std::string text(ZelStringCStr(&out), out.size);
        ZelStringDestruct(&out);
        return text;
    };
    EXPECT_EQ("<label>t</label>", written(&bare));
    EXPECT_EQ(written(&label), written(&bare));
    // After the copy the two handles own separate records, so both are destructed.
    ZelSharedPtrDestruct(&bare);
    ZelSharedPtrDestruct(&label);
}

/* A failed document logs the parser's frames as they stood, the type's content group among them. */
TEST_F(ZelSchemaSampleTest, FailuresLogTheFramesTheyMet)
{
    struct Case
    {
        const char* doc;
        uint32_t options;
        const char* logged;
    };
    // Columns point just past the tag where the first case fails: the shape start tag takes 32
    // characters and <point>x</point> 16, which gives column 49. The last case recovers, so its
    // log has neither a stack dump nor a refusal to recover.
    const Case cases[] = {
        {"<shape xmlns=\"" NS_ "\"><point>x</point><side>1</side></shape>",
         ZEL_XSD_OPTION_VALIDATE | ZEL_XSD_OPTION_STRICT,
         "Data validation failed for simpletype <point=(1 bytes)> at line 1 column 49|Parsing failed on "
         "</point> at line 1 "
         "column 49|Stack Dump\n\t<point.1>\n\t<SEQUENCE.1>\n\t<shape.1>\n|Recovering from parsing "
         "failure...|Cannot "
         "recover parser from error|CharData<(0 bytes)>:Parser is in error.|"},
        {"<shape xmlns=\"" NS_ "\"><label lang=\"en\">a<x/></label><side>1</side></shape>", 0,
         "Parsing failed on <x> at line 1 column 54|Stack "
         "Dump\n\t<label.1>\n\t<SEQUENCE.1>\n\t<shape.1>\n|Recovering "
         "from parsing failure...|Cannot recover parser from error|End<x>:Parser is in error.|"},
        {"<shape xmlns=\"" NS_ "\"><point>1</point></shape>", ZEL_XSD_OPTION_REQUIRED,
         "Count mismatch.|Parsing failed on </shape> at line 1 column 57|Stack "
         "Dump\n\t<SEQUENCE.1>\n\t<shape.1>\n|"
         "Recovering from parsing failure...|Cannot recover parser from error|"},
        {"<shape xmlns=\"" NS_ "\"><radius>1</radius><side>2</side></shape>", 0,
         "Parsing failed on <side> at line 1 column 57|Recovering from parsing failure...|"},
    };
    for (const Case& c : cases)
    {
        std::string logged;
        {
            // Captures errors and warnings of the parser's category only. The inner block bounds
            // the capture to one document, and the messages are read before it ends.
            ZelLogCapture capture(ZelXsdParserGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
            ZelSharedPtr* shape = ZelSampleShapeParseCStr(c.doc, c.options, ZelAllocatorGetDefault());
            // Some of these documents may still yield a shape despite the messages, so the result
            // is released when there is one.
            if (shape != NULL)
                ZelSampleShapeDelete(shape);
            for (const std::string& m : capture.Messages())
                logged += m + "|";
        }
        EXPECT_EQ(c.logged, logged) << c.doc;
    }
}
} // namespace QUILO_UNITY_ID
} // namespace
