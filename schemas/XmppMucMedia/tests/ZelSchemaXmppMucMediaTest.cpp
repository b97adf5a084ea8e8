/*
 * Checks reading, writing and building of the room media elements by comparing exact text. Parsing
 * tests take a document through a root's parse function, write the value back and compare the
 * result with a literal, so quoting, attribute order and number format are all pinned. Table rows
 * pick their root through a small set of function pointers, which lets one loop serve several
 * elements. Other tests look at the stored media code, at both enumeration converters and at a
 * start value assembled by hand. The fixture brings the XML module up before a test and down after
 * it.
 */
#include "schemas/XmppMucMedia/ZelSchemaXmppMucMedia.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Kept as a macro because the literals around it are joined by the compiler; a constant could not
// be pasted into the middle of a string.
#define NS_ "https://quilo.example/ns/ZelXmppMucMedia.xsd"

// The parse, write and free functions of one root element, so that a row can name its element and
// the loop stays the same.
struct Root_
{
    // The result belongs to the caller, who hands it to free of the same row; a null result means
    // the text was not read.
    ZelSharedPtr* (*parse)(const char* text, uint32_t options, ZelAllocator* allocator);
    // Takes options like parse does; the loops pass 0 to both.
    ZelBool (*write)(const ZelSharedPtr* value, uint32_t options, ZelString* output);
    void (*free)(ZelSharedPtr* value);
};

const Root_ kStart_ = {ZelXmppMucMediaStartElementParseCStr, ZelXmppMucMediaStartElementSerialize,
                       ZelXmppMucMediaStartElementDelete};
const Root_ kStop_ = {ZelXmppMucMediaStopElementParseCStr, ZelXmppMucMediaStopElementSerialize,
                      ZelXmppMucMediaStopElementDelete};
const Root_ kConf_ = {ZelXmppMucMediaConfElementParseCStr, ZelXmppMucMediaConfElementSerialize,
                      ZelXmppMucMediaConfElementDelete};
const Root_ kState_ = {ZelXmppMucMediaStateElementParseCStr, ZelXmppMucMediaStateElementSerialize,
                       ZelXmppMucMediaStateElementDelete};

// A failed initialisation is a fatal failure in SetUp, so the test body is then skipped rather
// than run without the XML module.
class ZelSchemaXmppMucMediaTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Undeclared children come back raw after the declared ones; numbers print with six decimals. */
TEST_F(ZelSchemaXmppMucMediaTest, ParsedElementsWriteBack)
{
    // Input is in single quotes with short empty tags, output in double quotes with separate end
    // tags, so a writer that merely echoed its input would fail. Attribute order is the writer's
    // own: the conf row gives id before reflector and gets reflector before id.
    const struct
    {
        const Root_* root;
        const char* in;
        const char* out;
    } cases[] = {
        {&kStart_, "<start xmlns='" NS_ "'/>", "<start xmlns=\"" NS_ "\"></start>"},
        {&kStart_,
         "<start xmlns='" NS_
         "'><ip>10.0.0.1</ip><ip>fe80::1</ip><loc lat='1.5' lon='-2'><q xmlns='urn:x'/></loc>"
         "<v xmlns='urn:x'>2</v></start>",
         "<start xmlns=\"" NS_ "\"><ip>10.0.0.1</ip><ip>fe80::1</ip><loc lat=\"1.500000\" lon=\"-2.000000\">"
         "<q xmlns=\"urn:x\"></q></loc><v xmlns=\"urn:x\">2</v></start>"},
        {&kStop_, "<stop xmlns='" NS_ "'><why>bye</why></stop>",
         "<stop xmlns=\"" NS_ "\"><why>bye</why></stop>"},
        {&kConf_,
         "<conf xmlns='" NS_
         "' id='c&amp;1' reflector='192.0.2.7:5000'><prop name='fps' value='30' type='uint'/>"
         "<prop name='hd' value='true' type='bool'><n xmlns='urn:x'/></prop><extra xmlns='urn:x'/></conf>",
         "<conf xmlns=\"" NS_ "\" reflector=\"192.0.2.7:5000\" id=\"c&amp;1\"><prop name=\"fps\" "
                              "value=\"30\" type=\"uint\"></prop>"
         "<prop name=\"hd\" value=\"true\" type=\"bool\"><n xmlns=\"urn:x\"></n></prop><extra "
         "xmlns=\"urn:x\"></extra></conf>"},
        {&kState_, "<state xmlns='" NS_ "' media='conference_failed'><detail>503</detail></state>",
         "<state xmlns=\"" NS_ "\" media=\"conference_failed\"><detail>503</detail></state>"},
        /* an unknown or missing media never reads as enabled */
        {&kState_, "<state xmlns='" NS_ "' media='Enabled'/>",
         "<state xmlns=\"" NS_ "\" media=\"\"></state>"},
        {&kState_, "<state xmlns='" NS_ "' media='superowner'/>",
         "<state xmlns=\"" NS_ "\" media=\"\"></state>"},
        {&kState_, "<state xmlns='" NS_ "'/>", "<state xmlns=\"" NS_ "\" media=\"\"></state>"},
    };
    // Each row is parsed, written, compared and freed on its own, and the trace names the input of
    // a failing row.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        ZelSharedPtr* value = c.root->parse(c.in, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, value);
        const std::string written = TestWritten([&](ZelString* out) { return c.root->write(value, 0, out); });
        EXPECT_EQ(c.out, written);
        // The rows whose media was unknown or missing come back with an empty media attribute and
        // skip the schema check; the others must also be valid against it.
        if (written.find("media=\"\"") == std::string::npos)
            ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppMucMedia.xsd");
        c.root->free(value);
    }
}

/* A child of our own namespace that no particle names is kept too, wherever it stands: the wildcard
   that ends start and conf takes any namespace when reading, although the schema says ##other (##any
   after ip and prop would be ambiguous to validators), so these documents are not checked by it. */
TEST_F(ZelSchemaXmppMucMediaTest, UnknownChildrenOfOurOwnNamespaceAreKept)
{
    const struct
    {
        const Root_* root;
        const char* in;
        const char* out;
        // The getter differs by element, start and conf having their own types, so the row carries
        // it along with the root.
        const ZelVector<ZelString>* (*kept)(const ZelSharedPtr*);
        // The raw children in document order, one text per child, each with the namespace
        // declarations it needs to stand alone.
        std::vector<std::string> texts;
    } cases[] = {
        {&kStart_,
         "<start xmlns='" NS_ "'><ip>10.0.0.1</ip><hint a='1'>h<b/></hint><more/></start>",
         "<start xmlns=\"" NS_ "\"><ip>10.0.0.1</ip><hint a=\"1\">h<b></b></hint><more></more></start>",
         ZelXmppMucMediaStartGetUnparsed,
         {"<hint a=\"1\">h<b></b></hint>", "<more></more>"}},
        /* a prefix bound outside the kept text is declared in it, once, where it is first used */
        {&kConf_,
         "<m:conf xmlns:m='" NS_
         "' xmlns:x='urn:x' reflector='r' id='i'><m:hint x:a='1'><m:b/><x:c/></m:hint>"
         "<x:d xmlns:x='urn:y'><x:e/></x:d><m:f xmlns:m='urn:z'/></m:conf>",
         "<conf xmlns=\"" NS_ "\" reflector=\"r\" id=\"i\"><m:hint x:a=\"1\" xmlns:m=\"" NS_ "\" "
         "xmlns:x=\"urn:x\"><m:b></m:b><x:c></x:c></m:hint><x:d xmlns:x=\"urn:y\"><x:e></x:e></x:d><m:f "
         "xmlns:m=\"urn:z\"></m:f></conf>",
         ZelXmppMucMediaConferenceGetUnparsed,
         {"<m:hint x:a=\"1\" xmlns:m=\"" NS_ "\" xmlns:x=\"urn:x\"><m:b></m:b><x:c></x:c></m:hint>",
          "<x:d xmlns:x=\"urn:y\"><x:e></x:e></x:d>", "<m:f xmlns:m=\"urn:z\"></m:f>"}},
        /* after the first unknown child the named ones that follow are kept raw with it, in order */
        {&kStart_,
         "<start xmlns='" NS_ "'><hint/><ip>10.0.0.1</ip></start>",
         "<start xmlns=\"" NS_ "\"><hint></hint><ip>10.0.0.1</ip></start>",
         ZelXmppMucMediaStartGetUnparsed,
         {"<hint></hint>", "<ip>10.0.0.1</ip>"}},
        {&kConf_,
         "<conf xmlns='" NS_ "' reflector='192.0.2.7:5000' id='c1'><prop name='fps' value='30' type='uint'/>"
         "<layout>grid</layout><x:o xmlns:x='urn:x'/></conf>",
         "<conf xmlns=\"" NS_ "\" reflector=\"192.0.2.7:5000\" id=\"c1\"><prop name=\"fps\" value=\"30\" "
         "type=\"uint\"></prop><layout>grid</layout><x:o xmlns:x=\"urn:x\"></x:o></conf>",
         ZelXmppMucMediaConferenceGetUnparsed,
         {"<layout>grid</layout>", "<x:o xmlns:x=\"urn:x\"></x:o>"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        ZelSharedPtr* value = c.root->parse(c.in, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, value);
        // The list is reached through value, so its texts are copied out below before value is
        // freed.
        const ZelVector<ZelString>* kept = c.kept(value);
        ASSERT_NE(nullptr, kept);
        std::vector<std::string> texts;
        // The vector is a half-open range: end lies one past the last string, and an empty list
        // runs the loop zero times.
        for (const ZelString* t = kept->begin; t != kept->end; ++t)
            texts.push_back(ZelStringCStr(t));
        EXPECT_EQ(c.texts, texts);
        const std::string written = TestWritten([&](ZelString* out) { return c.root->write(value, 0, out); });
        EXPECT_EQ(c.out, written);
        // Freed before the second parse, so the next comparison rests on the written text alone.
        c.root->free(value);
        /* what was written reads again as itself */
        ZelSharedPtr* again = c.root->parse(written.c_str(), 0, ZelAllocatorGetDefault());
        // The first pass may change quotes, prefixes and declarations; the second must change
        // nothing. The m:conf row, for example, becomes conf with a default namespace once and
        // then stays so.
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(written, TestWritten([&](ZelString* out) { return c.root->write(again, 0, out); }));
        c.root->free(again);
    }
}

TEST_F(ZelSchemaXmppMucMediaTest, UnknownMediaHasNoCode)
{
    // Differs from a listed literal in case only, the nearest an unknown value can come to being
    // taken for it.
    ZelSharedPtr* state = ZelXmppMucMediaStateElementParseCStr("<state xmlns='" NS_ "' media='ENABLED'/>", 0,
                                                               ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, state);
    // An unknown media still gives a pointer, so callers must look at the code itself; a null test
    // would not tell them.
    const uint32_t* media = ZelXmppMucMediaStateGetMedia(state);
    ASSERT_NE(nullptr, media);
    EXPECT_NE(0u, *media) << "code 0 is enabled";
    ZelXmppMucMediaStateElementDelete(state);
}

/* The conversions of both enumerations: the whole text in code order, case-sensitively; a code
   outside the list writes nothing. */
TEST_F(ZelSchemaXmppMucMediaTest, EnumerationsConvertBothWays)
{
    // The position of a literal is its code: conference_failed is 1 in the first list, uint is 3
    // in the second.
    const std::vector<std::vector<std::string>> literals = {{"enabled", "conference_failed"},
                                                            {"string", "bool", "int", "uint", "double"}};
    // Both function tables are indexed by e and must keep the order of the lists above.
    ZelBool (*const read[])(const char*, uint32_t*) = {ZelXmppMucMediaStateAttrsMediaConvXml2C,
                                                       ZelXmppMucMediaPropertyTypeConvXml2C};
    ZelString* (*const write[])(uint32_t, ZelString*) = {ZelXmppMucMediaStateAttrsMediaConvC2Xml,
                                                         ZelXmppMucMediaPropertyTypeConvC2Xml};
    for (size_t e = 0; e < literals.size(); ++e)
    {
        // Runs one step past the list on purpose: codes 0 and 1 of the first list are known and 2
        // is not, and in the second 5 is the first unknown one.
        for (uint32_t code = 0; code <= literals[e].size(); ++code)
        {
            SCOPED_TRACE(std::to_string(e) + " " + std::to_string(code));
            // A new string for each code, so text left by an earlier code cannot hide a writer
            // that adds nothing.
            ZelString text;
            ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
            const bool known = code < literals[e].size();
            EXPECT_EQ(known, write[e](code, &text) != nullptr);
            // The list is indexed only for a known code; the extra step compares with an empty
            // text instead.
            EXPECT_EQ(known ? literals[e][code] : "", std::string(ZelStringCStr(&text)));
            ZelStringDestruct(&text);
            if (!known)
                continue;
            // 99 is a code of neither list, so a reader that returned true without storing
            // anything would fail the comparison.
            uint32_t value = 99;
            EXPECT_TRUE(read[e](literals[e][code].c_str(), &value));
            EXPECT_EQ(code, value);
        }
    }
    uint32_t value = 99;
    EXPECT_FALSE(ZelXmppMucMediaStateAttrsMediaConvXml2C("Enabled", &value));
    // The trailing space counts as part of the text; the converter does not trim it to uint.
    EXPECT_FALSE(ZelXmppMucMediaPropertyTypeConvXml2C("uint ", &value));
}

/* The membership's route request: its addresses and location. */
TEST_F(ZelSchemaXmppMucMediaTest, BuiltStart)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    // Handles on the stack, filled by the construct functions and released with
    // ZelSharedPtrDestruct, unlike the pointers that parse returns.
    ZelSharedPtr start, loc;
    ASSERT_NE(nullptr, ZelXmppMucMediaStartConstructDefault(&start, a));
    // Addresses and location are both optional: neither is set yet, and no empty ip or loc is
    // written.
    EXPECT_EQ(
        "<start xmlns=\"" NS_ "\"></start>",
        TestWritten([&](ZelString* out) { return ZelXmppMucMediaStartElementSerialize(&start, 0, out); }));
    ZelVector<ZelString> ips;
    ZelVectorConstructDefault(&ips, a);
    ZelString ip;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&ip, "198.51.100.4", a));
    ASSERT_TRUE(ZelVectorPushBack(&ips, &ip));
    // Latitude comes first, then longitude: 1.5 and 0.25 are written as lat 1.500000 and lon
    // 0.250000.
    ASSERT_NE(nullptr, ZelXmppMucMediaLocationConstruct(&loc, 1.5, 0.25, a));
    ASSERT_NE(nullptr, ZelXmppMucMediaStartSetIp(&start, &ips));
    ASSERT_NE(nullptr, ZelXmppMucMediaStartSetLoc(&start, &loc));
    const std::string written =
        TestWritten([&](ZelString* out) { return ZelXmppMucMediaStartElementSerialize(&start, 0, out); });
    EXPECT_EQ("<start xmlns=\"" NS_
              "\"><ip>198.51.100.4</ip><loc lat=\"1.500000\" lon=\"0.250000\"></loc></start>",
              written);
    ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppMucMedia.xsd");
    // Setting the parts did not hand over these locals; the test still releases each of them once,
    // after the last write.
    ZelStringDestruct(&ip);
    ZelVectorDestruct(&ips);
    ZelSharedPtrDestruct(&loc);
    ZelSharedPtrDestruct(&start);
}
} // namespace QUILO_UNITY_ID
} // namespace
