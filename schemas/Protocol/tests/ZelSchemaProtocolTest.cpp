/*
 * Builds protocol records, parses documents into them and writes them back, comparing the text
 * character by character and, in several tests, validating it against the long-name or the
 * short-name schema. Header infos go through the binding's own parser, while sources, show
 * parameters, properties and resolutions are read through the test roots. Most records are reached
 * as a shared handle whose body holds further handles for content and attributes, with presence
 * bits saying which optional members are set. Later tests check how handles, clones and vectors
 * share or separate those bodies, then repeat the work with an allocator that refuses memory. The
 * XML module is initialized before a test and released after it, and what a test constructs or
 * parses it also destructs.
 */
#include "schemas/Protocol/ZelSchemaProtocol.h"
#include "schemas/Protocol/tests/ZelProtocolTestRoot.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// A macro rather than a constant, because the expected texts are assembled by the compiler joining
// adjacent string literals, as in "<headerInfo xmlns=\"" NS_ "\">". A variable could not stand in
// the middle of those literals.
#define NS_ ZEL_PROTOCOL_NAMESPACE
// Must differ from the protocol namespace. The writers compare the namespace in scope with their
// own, so passing this one makes the children declare the protocol namespace, and the generated
// wrapper schema uses it as its target.
#define WRAP_NS_ "urn:quilo:test:wrap"

// The common shape of the per-type writers, so tables can hold them. After the value come the
// element name, a string that is empty throughout these tests, the namespace to declare on the
// element itself, the namespace already in scope around it, the short-names switch and the output.
// The fourth and fifth are easy to swap: the fourth adds an xmlns to the opening tag, while the
// fifth decides whether the children add theirs.
typedef ZelBool (*Writer_)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t,
                           ZelString*);

// The directory comes from a macro that expands to a string literal, so the path is joined at
// compile time. This schema describes the long names, such as authinfo, and the generated one
// below describes the short names, such as auth. A text must be checked against the schema
// matching the switch it was written with.
const std::string kSchema = QUILO_SCHEMA_DIR "/Protocol.xsd";
const std::string kShortSchema = QUILO_GENERATED_DIR "/schemas/Protocol/Protocol.short.xsd";

// Writes a header info as a complete document whose root declares the protocol namespace. Long
// names are the default, so a call without the second argument gives the form the tables list as
// expected text.
std::string Document_(const ZelSharedPtr* header, uint32_t shortNames = 0)
{
    return TestWritten([&](ZelString* out) { return ZelProtocolHeaderInfoWriteDocument(header, shortNames, out); });
}

/* Every type stands in a wrapper of another namespace, under the element names its users give it. */
const char* const kWrapperElements[][2] = {
    {"dialogId", "DialogId"}, {"authinfo", "AuthenticationInfo"}, {"headerInfo", "HeaderInfo"},
    {"parameter", "RemoteControlParameter"}, {"rc", "RemoteControl"}, {"windowSize", "Resolution"},
    {"params", "ShowParameters"}, {"ssrcMap", "SsrcMap"}, {"prop", "Property"}, {"source", "Source"},
    {"identity", "Identity"}, {"versionMismatch", "VersionMismatch"},
};

// Validates fragments that are not documents of their own. It generates a schema whose wrap
// element takes the listed elements in any order and number, imports the protocol schema for their
// types, and checks the children inside one wrap element against it. With no children the document
// still fits, since the choice may occur zero times.
void ExpectValidWrapped_(const std::string& children, bool shortNames)
{
    // The qualified element form matters: the listed elements are declared locally in the wrapper
    // schema, so they belong to the wrapper's namespace while their content comes from the
    // protocol's. That is why the texts passed in have no xmlns on the outer element but do have
    // one on its children.
    std::string xsd = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:p=\"" NS_ "\" "
                      "targetNamespace=\"" WRAP_NS_ "\" elementFormDefault=\"qualified\">"
                      "<xs:import namespace=\"" NS_ "\" schemaLocation=\"" +
                      (shortNames ? kShortSchema : kSchema) +
                      "\"/><xs:element name=\"wrap\"><xs:complexType><xs:choice minOccurs=\"0\" "
                      "maxOccurs=\"unbounded\">";
    // One declaration per pair, for instance an element dialogId of type p:DialogId. A new write
    // case whose element is collected for validation needs its name in that table, or the wrapper
    // schema rejects the whole document.
    for (const auto& e : kWrapperElements)
        xsd += std::string("<xs:element name=\"") + e[0] + "\" type=\"p:" + e[1] + "\"/>";
    xsd += "</xs:choice></xs:complexType></xs:element></xs:schema>";
    std::string path = XmlLintTempFile(xsd, ".xsd");
    // A failed assertion here returns from this helper alone; the calling test goes on with its
    // next statement.
    ASSERT_FALSE(path.empty());
    ExpectValidXml("<wrap xmlns=\"" WRAP_NS_ "\">" + children + "</wrap>", path);
    // The validator reads the schema by its path, so the file has to stay until the check above is
    // over.
    unlink(path.c_str());
}

class ZelSchemaProtocolTest : public ::testing::Test
{
protected:
    // Parsing and writing in the tests rely on the XML module being up, and a fatal failure here
    // keeps the test body from running. The matching release is in the tear-down.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* ---- headerInfo documents ---- */

struct HeaderCase_
{
    // Names the case in the failure trace, since the checks sit in one loop.
    const char* what;
    const char* document;
    uint32_t local;
    // Wider than the field it is compared with, so that -1 can mean absent while 4294967295, the
    // largest 32-bit value, is still an ordinary number.
    int64_t remote; /* -1: absent */
    // Expected value after parsing, also for documents without the attribute: those read as 0, and
    // the attribute still counts as present, which is why their written form has isFocus="false".
    int isFocus;    /* the parser presets false */
    const char* auth; /* NULL: absent */
    // Looked at when auth is not NULL; a NULL here then means the element came without the
    // attribute.
    const char* algorithm;
    // The exact result of writing the parsed header, with attributes and children in the writer's
    // order. It also serves as the reference after a second round through the short names.
    const char* written; /* long names */
};

// Inputs paired with the members they must give. The short auth and the long authinfo read to the
// same record and so share one expected text. The first entry is used again by the test of refused
// input as its well-formed document, so it has to remain parseable.
const HeaderCase_ kHeaders[] = {
    {"dialog id alone", "<headerInfo xmlns=\"" NS_ "\"><dialogId><local>3</local></dialogId></headerInfo>", 3, -1, 0,
     NULL, NULL, "<headerInfo xmlns=\"" NS_ "\" isFocus=\"false\"><dialogId><local>3</local></dialogId></headerInfo>"},
    {"short auth",
     "<headerInfo xmlns=\"" NS_ "\"><dialogId><local>3</local></dialogId><auth algorithm=\"a&quot;1\">t&amp;k</auth>"
     "</headerInfo>",
     3, -1, 0, "t&k", "a\"1",
     "<headerInfo xmlns=\"" NS_ "\" isFocus=\"false\"><dialogId><local>3</local></dialogId>"
     "<authinfo algorithm=\"a&quot;1\">t&amp;k</authinfo></headerInfo>"},
    {"long auth",
     "<headerInfo xmlns=\"" NS_ "\"><dialogId><local>3</local></dialogId><authinfo algorithm=\"a&quot;1\">t&amp;k"
     "</authinfo></headerInfo>",
     3, -1, 0, "t&k", "a\"1",
     "<headerInfo xmlns=\"" NS_ "\" isFocus=\"false\"><dialogId><local>3</local></dialogId>"
     "<authinfo algorithm=\"a&quot;1\">t&amp;k</authinfo></headerInfo>"},
    {"mixed, focus, largest remote",
     "<headerInfo isFocus=\"true\" xmlns=\"" NS_ "\"><dialogId><local>1</local><remote>4294967295</remote></dialogId>"
     "<auth>x</auth></headerInfo>",
     1, 4294967295LL, 1, "x", NULL,
     "<headerInfo xmlns=\"" NS_ "\" isFocus=\"true\"><dialogId><local>1</local><remote>4294967295</remote>"
     "</dialogId><authinfo>x</authinfo></headerInfo>"},
    {"children by local name in any namespace",
     "<headerInfo xmlns=\"" NS_ "\" xmlns:o=\"urn:other\"><o:dialogId><x:local>8</x:local>"
     "<remote xmlns=\"urn:else\">9</remote></o:dialogId></headerInfo>",
     8, 9, 0, NULL, NULL,
     "<headerInfo xmlns=\"" NS_ "\" isFocus=\"false\"><dialogId><local>8</local><remote>9</remote></dialogId>"
     "</headerInfo>"},
    {"unparsed and undeclared attributes are dropped",
     "<headerInfo xmlns=\"" NS_ "\" unparsed=\"u\" odd=\"1\"><dialogId unparsed=\"v\"><local>2</local></dialogId>"
     "</headerInfo>",
     2, -1, 0, NULL, NULL,
     "<headerInfo xmlns=\"" NS_ "\" isFocus=\"false\"><dialogId><local>2</local></dialogId></headerInfo>"},
    {"escaped text without a less-than sign",
     "&lt;headerInfo xmlns=&quot;" NS_ "&quot;>&lt;dialogId>&lt;local>4&lt;/local>&lt;/dialogId>&lt;/headerInfo>", 4,
     -1, 0, NULL, NULL,
     "<headerInfo xmlns=\"" NS_ "\" isFocus=\"false\"><dialogId><local>4</local></dialogId></headerInfo>"},
};

TEST_F(ZelSchemaProtocolTest, HeaderInfoReadsLongShortAndMixedNamesAndWritesThemBack)
{
    for (const HeaderCase_& c : kHeaders)
    {
        SCOPED_TRACE(c.what);
        // The handle returned is released at the end of the loop body with the binding's own free
        // function, not with the plain destructor used for handles that a test constructs in
        // place.
        ZelSharedPtr* header = ZelProtocolParseCStr(c.document, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, header);
        // The walk goes one handle at a time: the header's body leads to content and attributes,
        // content leads to the dialog id, and that has a content body of its own holding the
        // numbers. The casts carry no run-time check, so each must name the body type that its
        // handle really holds.
        const ZelProtocolHeaderInfoBody* h = static_cast<const ZelProtocolHeaderInfoBody*>(header->object);
        const auto* content = static_cast<const ZelProtocolHeaderInfoContentBody*>(h->content.object);
        const auto* attributes = static_cast<const ZelProtocolHeaderInfoAttributesBody*>(h->attributes.object);
        const auto* dialog = static_cast<const ZelProtocolDialogIdBody*>(content->dialogId.object);
        const auto* numbers = static_cast<const ZelProtocolDialogIdContentBody*>(dialog->content.object);
        EXPECT_EQ(c.local, numbers->local);
        // Bit 0 of this record stands for the remote number. The local number is required and has
        // no bit, so it is compared directly above.
        EXPECT_EQ(c.remote >= 0 ? 1u : 0u, numbers->presence & 1u);
        if (c.remote >= 0)
        {
            // Compared after the bit was checked, because the number means something just when the
            // document gave one. The cast is lossless here: the table's values lie between 0 and
            // 4294967295.
            EXPECT_EQ((uint32_t)c.remote, numbers->remote);
        }
        // Compares the whole word rather than one bit, so a stray unparsed bit would fail too. One
        // case does supply an unparsed attribute and still has to end with 1.
        EXPECT_EQ(1u, attributes->presence) << "isFocus present, unparsed absent";
        EXPECT_EQ(c.isFocus, attributes->isFocus);
        // Bit 0 stands for the authentication element, whichever of its two names the document
        // used. The dialog id beside it is required and sets no bit.
        EXPECT_EQ(c.auth ? 1u : 0u, content->presence);
        if (c.auth != NULL)
        {
            const auto* auth = static_cast<const ZelProtocolAuthenticationInfoBody*>(content->authinfo.object);
            // The text helper gives a std::string, so this compares characters and not addresses.
            // The value is the unescaped one: t&amp;k in the document must be held as t&k.
            EXPECT_EQ(c.auth, TestText(&auth->value));
            const auto* a = static_cast<const ZelProtocolAuthenticationInfoAttributesBody*>(auth->attributes.object);
            EXPECT_EQ(c.algorithm ? 1u : 0u, a->presence);
            if (c.algorithm != NULL)
            {
                EXPECT_EQ(c.algorithm, TestText(&a->algorithm));
            }
        }
        std::string written = Document_(header);
        // With long names the result must equal the table's text, so escaping, order and the
        // dropped attributes are all settled by one comparison.
        EXPECT_EQ(c.written, written);
        ExpectValidXml(written, kSchema);
        std::string brief = Document_(header, 1);
        // Looks for the tag with either a closing bracket or a space after it, since a bare search
        // for <auth would also match the long name <authinfo. Headers without authentication must
        // contain neither form.
        EXPECT_EQ(c.auth != NULL, brief.find("<auth>") != std::string::npos || brief.find("<auth ") != std::string::npos);
        ExpectValidXml(brief, kShortSchema);
        // Closes the circle: the short text is parsed again and written with long names. Equality
        // with the first long text shows that the short form loses nothing, for example that
        // <auth> comes back as <authinfo>.
        ZelSharedPtr* again = ZelProtocolParseCStr(brief.c_str(), ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(written, Document_(again));
        ZelProtocolFreeParseResult(again);
        ZelProtocolFreeParseResult(header);
    }
}

TEST_F(ZelSchemaProtocolTest, HeaderInfoDocumentsThatDoNotParse)
{
    // In order: an undeclared child in the dialog id, one in the header, an element inside the
    // authentication text, a root other than headerInfo, an escaped document, and one whose root
    // is not closed. The escaped one differs from the accepted case in the table above by having
    // no namespace and by escaping the greater-than signs as well.
    const char* const documents[] = {
        "<headerInfo xmlns=\"" NS_ "\"><dialogId><local>1</local><extra/></dialogId></headerInfo>",
        "<headerInfo xmlns=\"" NS_ "\"><dialogId><local>1</local></dialogId><extra/></headerInfo>",
        "<headerInfo xmlns=\"" NS_ "\"><dialogId><local>1</local></dialogId><auth><b/></auth></headerInfo>",
        "<dialogId xmlns=\"" NS_ "\"><local>1</local></dialogId>",
        "&lt;headerInfo&gt;&lt;dialogId&gt;&lt;local&gt;1&lt;/local&gt;&lt;/dialogId&gt;&lt;/headerInfo&gt;",
        "<headerInfo xmlns=\"" NS_ "\"><dialogId><local>1</local></dialogId>",
    };
    for (const char* d : documents)
        EXPECT_EQ(nullptr, ZelProtocolParseCStr(d, ZelAllocatorGetDefault())) << d;
    // A document known to parse, so that the refusals below come from the missing allocator and
    // not from the text.
    const char* good = kHeaders[0].document;
    EXPECT_EQ(nullptr, ZelProtocolParseCStr(NULL, ZelAllocatorGetDefault()));
    EXPECT_EQ(nullptr, ZelProtocolParseCStr(good, NULL));
    // A NULL buffer is refused even though the length claims three bytes.
    EXPECT_EQ(nullptr, ZelProtocolParse(NULL, 3, ZelAllocatorGetDefault()));
    // The entry point with options must refuse a missing allocator just as the simpler ones do.
    EXPECT_EQ(nullptr, ZelProtocolParseWithOptions(good, strlen(good), 0, NULL));
    // Two calls must give equal results, so a caller may ask again instead of keeping the first
    // answer.
    EXPECT_EQ(ZelProtocolGetSchema(), ZelProtocolGetSchema());
}

/* ---- the other types, read through their own roots ---- */

template <typename Body>
const Body* Part_(const ZelSharedPtr* type, bool content)
{
    // Reads the record of any type passed in through the source's body, so it suits the types
    // whose body keeps its content and attributes handles in the same layout. Authentication info,
    // which holds its text directly, is reached by its own cast elsewhere in these tests.
    const auto* t = static_cast<const ZelProtocolSourceBody*>(type->object);
    // True picks the children, false the attributes. The caller has to name the body type matching
    // that choice, because nothing checks it. The pointer is borrowed and stays good as long as
    // some handle keeps that part alive.
    return static_cast<const Body*>((content ? t->content : t->attributes).object);
}

TEST_F(ZelSchemaProtocolTest, SourceReadsDynAsTrueUnlessItSaysFalse)
{
    const struct
    {
        const char* attributes;
        // The number held after parsing. In the first case the document has no such attribute and
        // the record must still hold 1, so the text written back gains dyn="true".
        uint8_t dyn;
        // Attributes in the writer's order, with a leading space. The second case gives dyn, type
        // and id in that order and must come back as id, type, dyn, showing that the order of the
        // input is not kept.
        const char* written;
    } cases[] = {
        {"id=\"7\" type=\"video\"", 1, " id=\"7\" type=\"video\" dyn=\"true\""},
        {"dyn=\"false\" type=\"video\" id=\"7\"", 0, " id=\"7\" type=\"video\" dyn=\"false\""},
        {"id=\"7\" idStr=\"s&amp;\" secondaryId=\"8\" name=\"n\" type=\"t\" signal=\"g\" dyn=\"true\"", 1,
         " id=\"7\" idStr=\"s&amp;\" secondaryId=\"8\" name=\"n\" type=\"t\" signal=\"g\" dyn=\"true\""},
    };
    for (const auto& c : cases)
    {
        std::string document = std::string("<source xmlns=\"" NS_ "\" ") + c.attributes + "></source>";
        ZelSharedPtr* source =
            kZelProtocolTestSourceRoot.ParseCStr(document.c_str(), ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, source) << document;
        const auto* a = Part_<ZelProtocolSourceAttributesBody>(source, false);
        // Bit 0x10 stands for dyn. It must be set even for the case without the attribute, which
        // is what makes the writer print the default.
        EXPECT_TRUE(a->presence & 0x10u);
        EXPECT_EQ(c.dyn, a->dyn);
        // A source without children is still written with separate opening and closing tags, not
        // as a self-closing element.
        EXPECT_EQ(std::string("<source xmlns=\"" NS_ "\"") + c.written + "></source>",
                  TestWritten([&](ZelString* out)
                              { return kZelProtocolTestSourceRoot.WriteDocument(source, 0, out); }));
        kZelProtocolTestSourceRoot.FreeParseResult(source);
    }
}

TEST_F(ZelSchemaProtocolTest, ChildrenPassedOverOrOutOfOrderGoToAny)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    /* Show parameters: short and long names mixed; a child out of order starts the wildcard. */
    ZelSharedPtr* show = kZelProtocolTestShowParametersRoot.ParseCStr(
        "<params xmlns=\"" NS_ "\"><ws><w>1280</w><h>720</h></ws><fps>30</fps><pixelRate>9</pixelRate>"
        "<cid>2</cid><bw>5</bw></params>",
        a);
    ASSERT_NE(nullptr, show);
    const auto* s = Part_<ZelProtocolShowParametersContentBody>(show, true);
    // Five bits for five things read: the size, the frame rate, the pixel rate, the connection id
    // and the wildcard vector, together 0xC07. The bw child adds no bit of its own, because it
    // follows cid and was kept as raw text.
    EXPECT_EQ(0x1u | 0x2u | 0x4u | 0x400u | 0x800u, s->presence);
    EXPECT_EQ(30u, s->framesPerSec);
    EXPECT_EQ(9u, s->pixelRate);
    EXPECT_EQ(2u, s->connectionId);
    // Fatal on a mismatch, since the next line reads the first entry. That entry is the child's
    // own text, without the namespace it inherited from the root.
    ASSERT_EQ(1u, ZelVectorSize(&s->any));
    EXPECT_EQ("<bw>5</bw>", TestText(&s->any.begin[0]));
    // The nested size is a complete resolution record behind a handle, so the same accessor works
    // on the member as on a parsed root.
    const auto* ws = Part_<ZelProtocolResolutionContentBody>(&s->windowSize, true);
    EXPECT_EQ(1280u, ws->width);
    EXPECT_EQ(720u, ws->height);
    kZelProtocolTestShowParametersRoot.FreeParseResult(show);

    /* Property: the wildcard takes every child after the first it takes, the required value included. */
    const struct
    {
        const char* children;
        const char* value;
        // The entries kept by the wildcard, in document order. In the first case the kept element
        // comes back with its namespace declaration moved behind the ordinary attribute. In the
        // second, <e> is not the expected value element, so it starts the wildcard and the
        // following val is taken along; the value then stays empty and the parse still succeeds.
        std::vector<std::string> any;
    } properties[] = {
        {"<nm>codec</nm><val>H264</val><o:x xmlns:o=\"urn:o\" k=\"a&amp;&apos;\">t&lt;</o:x>", "H264",
         {"<o:x k=\"a&amp;&apos;\" xmlns:o=\"urn:o\">t&lt;</o:x>"}},
        {"<nm>codec</nm><e></e><val>H264</val>", "", {"<e></e>", "<val>H264</val>"}},
    };
    for (const auto& c : properties)
    {
        std::string document = std::string("<properties xmlns=\"" NS_ "\">") + c.children + "</properties>";
        ZelSharedPtr* property = kZelProtocolTestPropertyRoot.ParseCStr(document.c_str(), a);
        ASSERT_NE(nullptr, property) << document;
        const auto* p = Part_<ZelProtocolPropertyContentBody>(property, true);
        EXPECT_EQ("codec", TestText(&p->name));
        EXPECT_EQ(c.value, TestText(&p->value));
        // The single bit is the wildcard's. Name and value are required members without bits, so
        // an empty value cannot be told from a missing one by looking here.
        ASSERT_EQ(1u, p->presence);
        // Stops the test on a different count, because the loop below indexes both sides by the
        // expected size.
        ASSERT_EQ(c.any.size(), ZelVectorSize(&p->any));
        for (size_t i = 0; i < c.any.size(); ++i)
            EXPECT_EQ(c.any[i], TestText(&p->any.begin[i]));
        kZelProtocolTestPropertyRoot.FreeParseResult(property);
    }

    /* A resolution must start with its width. */
    EXPECT_EQ(nullptr, kZelProtocolTestResolutionRoot.ParseCStr(
                           "<windowSize xmlns=\"" NS_ "\"><h>1</h><w>2</w></windowSize>", a));
}

/* ---- writers ---- */

struct WriteCase_
{
    const char* what;
    // Receives raw storage for a handle, constructs a value in it and returns it, or NULL when
    // that failed. The test calls it once per case and destructs the handle afterwards.
    std::function<ZelSharedPtr*(ZelSharedPtr*)> build;
    Writer_ write;
    // An empty name asks the writer for the children alone, without tags or attributes. One case
    // passes the name "ignored" to a content writer, whose output does not contain it.
    const char* name;
    // Selects the name set for the writer and, in the test, which of the two collected documents
    // the result joins and so which schema validates it.
    uint32_t shortNames;
    const char* expected; /* with the protocol namespace in scope */
};

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

// Constructs in the given storage a source with its optional members set, built so that it can be
// stopped by a failed allocation at any step. It returns the handle, or NULL with everything
// released, which means the caller must not destruct the handle after a NULL.
ZelSharedPtr* FullSource_(ZelSharedPtr* source, ZelAllocator* a)
{
    // Nothing else has been constructed at this point, so a failure can return straight away
    // without cleaning up.
    if (ZelProtocolSourceConstructCStr(source, 7, "video", a) == NULL)
        return NULL;
    // Zeroed on purpose: the clean-up below tests the object pointer to learn whether a handle was
    // constructed, which would be meaningless on uninitialized storage.
    ZelSharedPtr property = {}, map = {}, rc = {}, parameter = {};
    ZelVector<ZelSharedPtr> properties, maps, parameters;
    ZelVector<uint32_t> ssrc;
    ZelVector<ZelString> any;
    // The five vectors are constructed before the first step that can jump ahead, so the destructs
    // at the end are valid whichever step failed.
    ZelVectorConstructDefault(&properties, a);
    ZelVectorConstructDefault(&maps, a);
    ZelVectorConstructDefault(&parameters, a);
    ZelVectorConstructDefault(&ssrc, a);
    ZelVectorConstructDefault(&any, a);
    const uint32_t values[] = {1000, 1001};
    // From here a single flag carries the outcome. Once it is false the && chains skip the
    // remaining steps, yet the releases between them still run.
    bool ok = ZelVectorInsertRange(&ssrc, ssrc.end, values, values + 2) &&
              ZelVectorAppendCStr(&any, "<o:k xmlns:o=\"urn:o\"></o:k>", ZEL_FALSE);
    ok = ok && ZelProtocolPropertyConstructCStr(&property, "codec", "H264", a) != NULL;
    ok = ok && ZelVectorPushBack(&properties, &property);
    // The vector took a share of its own in the push, so the local handle is given back whether or
    // not the push succeeded. The same pattern follows for the map, the parameter and the remote
    // control.
    if (property.object)
        ZelSharedPtrDestruct(&property);
    ok = ok && ZelProtocolSsrcMapConstruct(&map, &ssrc, 3, a) != NULL;
    ok = ok && ZelVectorPushBack(&maps, &map);
    if (map.object)
        ZelSharedPtrDestruct(&map);
    ok = ok && ZelProtocolRemoteControlParameterConstructCStr(&parameter, "pan", "nudge", a) != NULL;
    // The range is held as floating-point numbers and written with six decimals, so 1.5 and 10
    // appear as 1.500000 and 10.000000 in the expected text.
    ok = ok && ZelProtocolRemoteControlParameterSetMin(&parameter, 1.5) != NULL &&
         ZelProtocolRemoteControlParameterSetMax(&parameter, 10) != NULL;
    ok = ok && ZelVectorPushBack(&parameters, &parameter);
    if (parameter.object)
        ZelSharedPtrDestruct(&parameter);
    ok = ok && ZelProtocolRemoteControlConstructCStr(&rc, "cam", a) != NULL;
    ok = ok && ZelProtocolRemoteControlSetParameter(&rc, &parameters) != NULL;
    // The setters run in an order of their own, with children before attributes and the raw
    // elements before the id string, while the expected text follows the schema's order. The
    // unparsed text contains a quote so that its escaping is exercised too.
    ok = ok && ZelProtocolSourceSetProperties(source, &properties) != NULL &&
         ZelProtocolSourceSetSsrcMap(source, &maps) != NULL && ZelProtocolSourceSetRc(source, &rc) != NULL &&
         ZelProtocolSourceSetAny(source, &any) != NULL && ZelProtocolSourceSetIdStrCStr(source, "s1") != NULL &&
         ZelProtocolSourceSetSecondaryId(source, 8) != NULL && ZelProtocolSourceSetNameCStr(source, "cam") != NULL &&
         ZelProtocolSourceSetSignalCStr(source, "unprocessed") != NULL &&
         ZelProtocolSourceSetDyn(source, 0) != NULL && ZelProtocolSourceSetUnparsedCStr(source, "r\"aw") != NULL;
    if (rc.object)
        ZelSharedPtrDestruct(&rc);
    // The setters have made the source independent of these vectors, so they are released on
    // success as well as on failure.
    ZelVectorDestruct(&properties);
    ZelVectorDestruct(&maps);
    ZelVectorDestruct(&parameters);
    ZelVectorDestruct(&ssrc);
    ZelVectorDestruct(&any);
    // One place undoes the source for every failed step after its construction, so a partly filled
    // record is not handed out.
    if (!ok)
    {
        ZelSharedPtrDestruct(source);
        return NULL;
    }
    return source;
}

// What a source built by the function above must look like with long names and the protocol
// namespace in scope. The quote in the unparsed text appears as &quot;, and the kept raw element
// comes last, unchanged. Several later tests compare with this text, so it and the builder have to
// change together.
const char kFullSource[] =
    "<source id=\"7\" idStr=\"s1\" secondaryId=\"8\" name=\"cam\" type=\"video\" signal=\"unprocessed\" dyn=\"false\" "
    "unparsed=\"r&quot;aw\"><properties><name>codec</name><value>H264</value></properties>"
    "<ssrcMap connId=\"3\"><ssrc>1000</ssrc><ssrc>1001</ssrc></ssrcMap>"
    "<rc id=\"cam\"><parameter id=\"pan\" mode=\"nudge\" min=\"1.500000\" max=\"10.000000\"></parameter></rc>"
    "<o:k xmlns:o=\"urn:o\"></o:k></source>";

const std::vector<WriteCase_>& WriteCases_()
{
    // Built on the first call and shared after that. The entries hold functions instead of
    // finished records, so nothing is allocated for a case until the test runs it.
    static const std::vector<WriteCase_> cases = {
        {"dialog id with local only", [](ZelSharedPtr* h) { return ZelProtocolDialogIdConstruct(h, 5, A_()); },
         ZelProtocolDialogIdWrite, "dialogId", 0, "<dialogId><local>5</local></dialogId>"},
        {"dialog id with remote",
         [](ZelSharedPtr* h) {
             // The largest 32-bit value as the local number: it must be written unsigned, as
             // 4294967295.
             ZelProtocolDialogIdConstruct(h, 4294967295u, A_());
             ZelProtocolDialogIdSetRemote(h, 7);
             return h;
         },
         ZelProtocolDialogIdWrite, "dialogId", 0, "<dialogId><local>4294967295</local><remote>7</remote></dialogId>"},
        {"header info with an empty name writes its children only",
         [](ZelSharedPtr* h) {
             ZelSharedPtr d;
             ZelProtocolDialogIdConstruct(&d, 1, A_());
             ZelProtocolHeaderInfoConstruct(h, &d, A_());
             // The header holds its own share of the dialog id by now, so the local handle can go
             // before the header is written.
             ZelSharedPtrDestruct(&d);
             // The focus flag and the unparsed text are set although the expected text shows
             // neither: with an empty name there is no opening tag to carry attributes.
             ZelProtocolHeaderInfoSetIsFocus(h, 1);
             ZelProtocolHeaderInfoSetUnparsedCStr(h, "u");
             return h;
         },
         ZelProtocolHeaderInfoWrite, "", 0, "<dialogId><local>1</local></dialogId>"},
        {"focus flag from the low byte, short auth",
         [](ZelSharedPtr* h) {
             ZelSharedPtr_ZelProtocolHeaderInfoConstructDefault(h, A_());
             // The conversion keeps the low eight bits of 0x100, which are 0, so the stored flag
             // is false. It is still written, because the setter marks the attribute present
             // whatever its value.
             ZelProtocolHeaderInfoSetIsFocus(h, (uint8_t)0x100);
             ZelSharedPtr auth;
             ZelProtocolAuthenticationInfoConstructCStr(&auth, "k", A_());
             // A string with each character of interest. The expected text shows what an attribute
             // escapes, namely the quote, the ampersand and the less-than sign, while the
             // greater-than sign and the apostrophe stay as they are.
             ZelProtocolAuthenticationInfoSetAlgorithmCStr(&auth, "q\"a&b<c>d'");
             ZelProtocolAuthenticationInfoSetUnparsedCStr(&auth, "q\"a>d'");
             // The header was default constructed, so it already has a dialog id with local 0, and
             // that child is written before the authentication element added here.
             ZelProtocolHeaderInfoSetAuthinfo(h, &auth);
             ZelSharedPtrDestruct(&auth);
             return h;
         },
         ZelProtocolHeaderInfoWrite, "headerInfo", 1,
         "<headerInfo isFocus=\"false\"><dialogId><local>0</local></dialogId>"
         "<auth algorithm=\"q&quot;a&amp;b&lt;c>d'\" unparsed=\"q&quot;a>d'\">k</auth></headerInfo>"},
        {"authentication info with its text escaped",
         [](ZelSharedPtr* h) {
             ZelProtocolAuthenticationInfoConstructCStr(h, "a<b&c", A_());
             ZelProtocolAuthenticationInfoSetAlgorithmCStr(h, "md5");
             return h;
         },
         ZelProtocolAuthenticationInfoWrite, "authinfo", 0, "<authinfo algorithm=\"md5\">a&lt;b&amp;c</authinfo>"},
        {"source with its required attributes only",
         [](ZelSharedPtr* h) { return ZelProtocolSourceConstructCStr(h, 7, "video", A_()); }, ZelProtocolSourceWrite,
         "source", 0, "<source id=\"7\" type=\"video\"></source>"},
        {"source with everything", [](ZelSharedPtr* h) { return FullSource_(h, A_()); }, ZelProtocolSourceWrite,
         "source", 0, kFullSource},
        {"source with short names",
         [](ZelSharedPtr* h) {
             ZelProtocolSourceConstructCStr(h, 1, "audio", A_());
             ZelProtocolSourceSetDyn(h, 1);
             ZelSharedPtr property;
             ZelProtocolPropertyConstructCStr(&property, "codec", "H264", A_());
             ZelVector<ZelSharedPtr> v;
             ZelVectorConstructDefault(&v, A_());
             // After the push the vector and the local handle share one property; both are
             // released below, and the source keeps it alive through its own copy of the vector.
             ZelVectorPushBack(&v, &property);
             ZelProtocolSourceSetProperties(h, &v);
             ZelVectorDestruct(&v);
             ZelSharedPtrDestruct(&property);
             return h;
         },
         ZelProtocolSourceWrite, "source", 1,
         "<source id=\"1\" type=\"audio\" dyn=\"true\"><prop><nm>codec</nm><val>H264</val></prop></source>"},
        {"source with an empty name: no tags, no attributes",
         [](ZelSharedPtr* h) {
             ZelProtocolSourceConstructCStr(h, 1, "audio", A_());
             ZelProtocolSourceSetUnparsedCStr(h, "x");
             // An empty vector that is set counts as present, but there is no element to write for
             // it. Together with the empty name this gives an empty text, which must still be
             // reported as success.
             ZelVector<ZelSharedPtr> empty;
             ZelVectorConstructDefault(&empty, A_());
             ZelProtocolSourceSetProperties(h, &empty);
             return h;
         },
         ZelProtocolSourceWrite, "", 0, ""},
        {"identity with an empty version, short names",
         [](ZelSharedPtr* h) { return ZelProtocolIdentityConstructCStr(h, "client", "", A_()); },
         ZelProtocolIdentityWrite, "identity", 1, "<identity><n>client</n><v></v></identity>"},
        {"version mismatch", [](ZelSharedPtr* h) { return ZelProtocolVersionMismatchConstructCStr(h, "CMCP", 3, A_()); },
         ZelProtocolVersionMismatchWrite, "versionMismatch", 0,
         "<versionMismatch id=\"CMCP\" currentVersion=\"3\"></versionMismatch>"},
        {"remote control without parameters",
         [](ZelSharedPtr* h) { return ZelSharedPtr_ZelProtocolRemoteControlConstructDefault(h, A_()); },
         ZelProtocolRemoteControlWrite, "rc", 1, "<rc id=\"\"></rc>"},
        {"parameter without a range",
         [](ZelSharedPtr* h) { return ZelProtocolRemoteControlParameterConstructCStr(h, "pan", "nudge", A_()); },
         ZelProtocolRemoteControlParameterWrite, "parameter", 1, "<parameter id=\"pan\" mode=\"nudge\"></parameter>"},
        {"resolution with short names",
         [](ZelSharedPtr* h) { return ZelProtocolResolutionConstruct(h, 640, 480, A_()); }, ZelProtocolResolutionWrite,
         "windowSize", 1, "<windowSize><w>640</w><h>480</h></windowSize>"},
        {"show parameters in table order whatever the setter order",
         [](ZelSharedPtr* h) {
             // Members are set as connection id, frame rate, size and must be written as size,
             // frame rate, connection id. The frame rate is 0 and still appears as <fps>0</fps>,
             // since being set decides and not the value.
             ZelProtocolShowParametersConstruct(h, A_());
             ZelProtocolShowParametersSetConnectionId(h, 2);
             ZelProtocolShowParametersSetFramesPerSec(h, 0);
             ZelSharedPtr r;
             ZelProtocolResolutionConstruct(&r, 1280, 720, A_());
             ZelProtocolShowParametersSetWindowSize(h, &r);
             ZelSharedPtrDestruct(&r);
             return h;
         },
         ZelProtocolShowParametersWrite, "params", 1,
         "<params><ws><w>1280</w><h>720</h></ws><fps>0</fps><cid>2</cid></params>"},
        {"show parameters with nothing present", [](ZelSharedPtr* h) { return ZelProtocolShowParametersConstruct(h, A_()); },
         ZelProtocolShowParametersWrite, "params", 0, "<params></params>"},
        {"ssrc map", [](ZelSharedPtr* h) {
             ZelVector<uint32_t> v;
             ZelVectorConstructDefault(&v, A_());
             const uint32_t values[] = {5, 7};
             // The end pointer of the source range lies one past the last value, so exactly 5 and
             // 7 are inserted. The construct call then takes them together with the connection id
             // 3.
             ZelVectorInsertRange(&v, v.end, values, values + 2);
             ZelProtocolSsrcMapConstruct(h, &v, 3, A_());
             ZelVectorDestruct(&v);
             return h;
         },
         ZelProtocolSsrcMapWrite, "ssrcMap", 1, "<ssrcMap connId=\"3\"><ssrc>5</ssrc><ssrc>7</ssrc></ssrcMap>"},
        {"property content built alone writes its children",
         [](ZelSharedPtr* h) { return ZelProtocolPropertyContentConstructCStr(h, "a", "b", A_()); },
         ZelProtocolPropertyContentWrite, "ignored", 1, "<nm>a</nm><val>b</val>"},
        {"property with long names",
         [](ZelSharedPtr* h) { return ZelProtocolPropertyConstructCStr(h, "a<b", "c&d", A_()); },
         ZelProtocolPropertyWrite, "prop", 0, "<prop><name>a&lt;b</name><value>c&amp;d</value></prop>"},
    };
    return cases;
}

/* Each case written with the protocol namespace in scope, then inside a wrapper of another namespace,
   where each child of the value declares the protocol namespace once, and that document validates. */
TEST_F(ZelSchemaProtocolTest, WritersWriteEveryCaseAndValidate)
{
    // Index 0 collects the fragments with long names and index 1 those with short names. They are
    // validated once each after the loop instead of once per case, which keeps the number of
    // temporary schemas at two.
    std::string wrapped[2];
    for (const WriteCase_& c : WriteCases_())
    {
        SCOPED_TRACE(c.what);
        // Left uninitialized because the builder constructs it. The fatal check on the next line
        // keeps a failed build from being written or destructed.
        ZelSharedPtr value;
        ASSERT_NE(nullptr, c.build(&value));
        // No declaration is asked for on the element and the protocol namespace is given as in
        // scope, so the expected texts contain no default xmlns.
        EXPECT_EQ(c.expected, TestWritten([&](ZelString* out) { return c.write(&value, c.name, "", "", NS_, c.shortNames, out); }));
        // Lets through the cases whose text starts with their own element. An empty name would
        // match trivially with length 0, hence the first condition. Property content written under
        // the name "ignored" starts with <nm> and is left out, because the wrapper has no element
        // for it.
        if (*c.name != '\0' && strncmp(c.expected, "<", 1) == 0 && strncmp(c.expected + 1, c.name, strlen(c.name)) == 0)
        {
            std::string foreign =
                TestWritten([&](ZelString* out) { return c.write(&value, c.name, "", "", WRAP_NS_, c.shortNames, out); });
            /* The element itself is the wrapper's; its children carry the declaration. */
            size_t close = foreign.find('>');
            // Cuts the text at the first greater-than sign and searches the part before it, which
            // is the opening tag. Declarations further on belong to the children and are wanted.
            EXPECT_EQ(std::string::npos, foreign.substr(0, close).find("xmlns"));
            wrapped[c.shortNames ? 1 : 0] += foreign;
            /* Declared on the element and given as the one in scope, the namespace is declared once. */
            std::string declared = TestWritten(
                [&](ZelString* out) { return c.write(&value, c.name, "", NS_, NS_, c.shortNames, out); });
            // Counts default declarations of the protocol namespace over the whole text. One on
            // the outer element is expected, and a child repeating it would raise the count. The
            // prefixed declaration in the full source is not matched, because the search text has
            // the equals sign directly after xmlns.
            EXPECT_EQ(1u, [&] {
                size_t n = 0;
                // Restarts one character after the last hit, so the loop moves on and ends when
                // nothing further is found.
                for (size_t at = declared.find("xmlns=\"" NS_); at != std::string::npos; at = declared.find("xmlns=\"" NS_, at + 1))
                    ++n;
                return n;
            }()) << declared;
        }
        ZelSharedPtrDestruct(&value);
    }
    ExpectValidWrapped_(wrapped[0], false);
    ExpectValidWrapped_(wrapped[1], true);
}

/* Only the namespace given as in scope counts for the children: the element's own declaration does not, so
   with none in scope each child declares the namespace again, and the children's children find it in scope.
 */
TEST_F(ZelSchemaProtocolTest, ChildrenCompareWithTheCallersNamespaceNotTheElements)
{
    ZelSharedPtr source, identity, mismatch;
    ASSERT_NE(nullptr, ZelProtocolSourceConstructCStr(&source, 1, "audio", A_()));
    ZelSharedPtr property;
    ASSERT_NE(nullptr, ZelProtocolPropertyConstructCStr(&property, "codec", "H264", A_()));
    ZelVector<ZelSharedPtr> properties;
    ZelVectorConstructDefault(&properties, A_());
    ASSERT_TRUE(ZelVectorPushBack(&properties, &property));
    // The vector keeps the property alive from here. The vector itself is released two statements
    // later, once the source has taken over its content.
    ZelSharedPtrDestruct(&property);
    ASSERT_NE(nullptr, ZelProtocolSourceSetProperties(&source, &properties));
    ZelVectorDestruct(&properties);
    ASSERT_NE(nullptr, ZelProtocolIdentityConstructCStr(&identity, "client", "1", A_()));
    ASSERT_NE(nullptr, ZelProtocolVersionMismatchConstructCStr(&mismatch, "CMCP", 3, A_()));

    const struct
    {
        const char* what;
        const ZelSharedPtr* value;
        Writer_ write;
        const char* name;
        // The one argument this test is about. The element's own declaration is fixed to the
        // protocol namespace in the loop, so differences between the expected texts come from this
        // field, the value and the name.
        const char* inScope;
        // With nothing in scope, the source declares the namespace and its properties element
        // declares it again, while name and value inside properties do not. With the protocol
        // namespace in scope, the properties element stays bare.
        const char* expected;
    } cases[] = {
        {"source, nothing in scope", &source, ZelProtocolSourceWrite, "source", "",
         "<source xmlns=\"" NS_ "\" id=\"1\" type=\"audio\"><properties xmlns=\"" NS_ "\"><name>codec</name>"
         "<value>H264</value></properties></source>"},
        {"identity, another namespace in scope", &identity, ZelProtocolIdentityWrite, "identity", WRAP_NS_,
         "<identity xmlns=\"" NS_ "\"><name xmlns=\"" NS_ "\">client</name><version xmlns=\"" NS_
         "\">1</version>"
         "</identity>"},
        {"source, the namespace in scope", &source, ZelProtocolSourceWrite, "source", NS_,
         "<source xmlns=\"" NS_ "\" id=\"1\" type=\"audio\"><properties><name>codec</name><value>H264</value>"
         "</properties></source>"},
        {"source content alone, nothing in scope", &source, ZelProtocolSourceWrite, "", "",
         "<properties xmlns=\"" NS_ "\"><name>codec</name><value>H264</value></properties>"},
        {"version mismatch has no children to declare it", &mismatch, ZelProtocolVersionMismatchWrite,
         "versionMismatch", "",
         "<versionMismatch xmlns=\"" NS_ "\" id=\"CMCP\" currentVersion=\"3\"></versionMismatch>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, TestWritten([&](ZelString* out)
                                          { return c.write(c.value, c.name, "", NS_, c.inScope, 0, out); }));
    }
    // The in-namespace writer is the counterpart to the second case above: same identity, same
    // declaration on the element, but name and version do not repeat it. Here the element's own
    // declaration does count for its children.
    EXPECT_EQ(
        "<identity xmlns=\"" NS_ "\"><name>client</name><version>1</version></identity>",
        TestWritten([&](ZelString* out)
                    { return ZelProtocolIdentityWriteInNamespace(&identity, "identity", "", NS_, 0, out); }));
    for (ZelSharedPtr* h : {&source, &identity, &mismatch})
        ZelSharedPtrDestruct(h);
}

/* One member written as its element: the protocol namespace is declared only where the one around it differs,
   and the element's own children then find it in scope. */
TEST_F(ZelSchemaProtocolTest, ElementWritersDeclareTheNamespaceOnlyOutsideIt)
{
    ZelSharedPtr resolution = {}, header = {};
    ASSERT_NE(nullptr, ZelProtocolResolutionConstruct(&resolution, 1280, 720, A_()));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelProtocolHeaderInfoConstructDefault(&header, A_()));
    const uint32_t fps = 30;
    ZelVector<uint32_t> ssrc;
    ZelVectorConstructDefault(&ssrc, A_());
    const uint32_t ssrcs[] = {5, 7};
    for (uint32_t v : ssrcs)
        ASSERT_TRUE(ZelVectorPushBack(&ssrc, &v));
    ZelString text, raw;
    // The length is given explicitly and must match the literal: four bytes for t&k<, and ten for
    // the raw element on the next line.
    ASSERT_NE(nullptr, ZelStringConstructCStrLen(&text, "t&k<", 4, A_()));
    ASSERT_NE(nullptr, ZelStringConstructCStrLen(&raw, "<x a=\"1\"/>", 10, A_()));
    ZelVector<ZelString> any;
    ZelVectorConstructDefault(&any, A_());
    ASSERT_TRUE(ZelVectorPushBack(&any, &raw));
    ZelStringDestruct(&raw);

    // Narrows writers that take differently typed values to one signature of scope, short names
    // and output. The value is bound inside the lambda instead of being passed.
    typedef std::function<ZelBool(const char*, uint32_t, ZelString*)> Write_;
    struct Case_
    {
        const char* what;
        Write_ write;
        uint32_t shortNames;
        // The two expected texts belong to one call made twice with different scopes. They differ
        // for the element cases and agree for plain text and for kept raw elements, which have no
        // element of their own to carry a declaration.
        const char* inScope;  /* written with the protocol namespace in scope */
        const char* outside;  /* written inside an element of another namespace */
    };
    // The lambdas capture by reference, so the handles, vectors and strings above must stay alive
    // until the loop has finished. That is why their release comes after it.
    const Case_ cases[] = {
        {"short resolution", [&](const char* s, uint32_t o, ZelString* out) { return ZelProtocolShowParametersContentWriteWindowSize(&resolution, "", s, o, out); },
         1, "<ws><w>1280</w><h>720</h></ws>", "<ws xmlns=\"" NS_ "\"><w>1280</w><h>720</h></ws>"},
        {"long resolution", [&](const char* s, uint32_t o, ZelString* out) { return ZelProtocolShowParametersContentWriteMinWindowSize(&resolution, "", s, o, out); },
         0, "<minWindowSize><width>1280</width><height>720</height></minWindowSize>",
         "<minWindowSize xmlns=\"" NS_ "\"><width>1280</width><height>720</height></minWindowSize>"},
        {"short number", [&](const char* s, uint32_t o, ZelString* out) { return ZelProtocolShowParametersContentWriteFramesPerSec(&fps, "", s, o, out); },
         1, "<fps>30</fps>", "<fps xmlns=\"" NS_ "\">30</fps>"},
        {"long number", [&](const char* s, uint32_t o, ZelString* out) { return ZelProtocolShowParametersContentWriteFramesPerSec(&fps, "", s, o, out); },
         0, "<framesPerSec>30</framesPerSec>", "<framesPerSec xmlns=\"" NS_ "\">30</framesPerSec>"},
        {"one element per value", [&](const char* s, uint32_t o, ZelString* out) { return ZelProtocolSsrcMapContentWriteSsrc(&ssrc, "", s, o, out); },
         1, "<ssrc>5</ssrc><ssrc>7</ssrc>", "<ssrc xmlns=\"" NS_ "\">5</ssrc><ssrc xmlns=\"" NS_ "\">7</ssrc>"},
        {"root element", [&](const char* s, uint32_t o, ZelString* out) { return ZelProtocolWriteHeaderInfo(&header, "", s, o, out); },
         1, "<headerInfo><dialogId><local>0</local></dialogId></headerInfo>",
         "<headerInfo xmlns=\"" NS_ "\"><dialogId><local>0</local></dialogId></headerInfo>"},
        {"text content alone", [&](const char* s, uint32_t o, ZelString* out) { return ZelProtocolAuthenticationInfoWriteText(&text, "", s, o, out); },
         1, "t&amp;k&lt;", "t&amp;k&lt;"},
        {"kept elements verbatim", [&](const char* s, uint32_t o, ZelString* out) { return ZelProtocolVersionMismatchContentWriteAny(&any, "", s, o, out); },
         1, "<x a=\"1\"/>", "<x a=\"1\"/>"},
    };
    // Each case is run with the protocol namespace around it and then with the wrapper's. For a
    // vector of numbers the second run shows that every element declares the namespace for itself,
    // since siblings cannot inherit from one another.
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.inScope, TestWritten([&](ZelString* out) { return c.write(NS_, c.shortNames, out); }));
        EXPECT_EQ(c.outside, TestWritten([&](ZelString* out) { return c.write(WRAP_NS_, c.shortNames, out); }));
    }
    // The vector of raw texts still owns its copy, although the string it was filled from was
    // destructed right after the push.
    ZelVectorDestruct(&any);
    ZelStringDestruct(&text);
    ZelVectorDestruct(&ssrc);
    ZelSharedPtrDestruct(&header);
    ZelSharedPtrDestruct(&resolution);
}

/* The bare records the constructors are built from: required members from the arguments, optional ones absent. */
TEST_F(ZelSchemaProtocolTest, BareRecordsHoldTheirRequiredMembersAlone)
{
    ZelProtocolDialogIdContentBody* dialog = ZelProtocolDialogIdContentAllocateWith(9, A_());
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(9u, dialog->local);
    EXPECT_EQ(0u, dialog->presence);
    // Sets the optional number by hand together with its bit, so that there is something for the
    // reset to clear.
    dialog->remote = 4;
    dialog->presence = 1;
    // The reset works in place and returns the record it was given. It clears the presence word
    // and leaves the required local number at 9.
    EXPECT_EQ(dialog, ZelProtocolDialogIdContentResetPresence(dialog));
    EXPECT_EQ(0u, dialog->presence);
    EXPECT_EQ(9u, dialog->local);
    // A bare record is not owned by a handle, so no release happens by itself. The deleter has to
    // be called explicitly, with the allocator the record came from.
    ZelSharedPtr_ZelProtocolDialogIdContentDeleter_(dialog, A_());

    ZelProtocolSourceAttributesBody* attributes = ZelProtocolSourceAttributesAllocateWith(3, "audio", A_());
    ASSERT_NE(nullptr, attributes);
    EXPECT_EQ(3u, attributes->id);
    // The required text is held in the record as a string object of its own, built from the
    // literal that was passed.
    EXPECT_STREQ("audio", ZelStringCStr(&attributes->type));
    ZelSharedPtr_ZelProtocolSourceAttributesDeleter_(attributes, A_());

    /* Nothing required: the values form is the default record. */
    ZelProtocolShowParametersContentBody* params = ZelProtocolShowParametersContentAllocateWith(A_());
    ASSERT_NE(nullptr, params);
    EXPECT_EQ(0u, params->presence);
    ZelSharedPtr_ZelProtocolShowParametersContentDeleter_(params, A_());
}

/* On the parts of a parameter and a resolution the number setters answer nothing; through the type record
   they answer the stored number. */
TEST_F(ZelSchemaProtocolTest, PartNumberSettersAnswerNothingAndDeepOnesTheNumber)
{
    // The calls stand inside decltype and are not executed, so the null handles are harmless and
    // the check costs nothing at run time. A changed return type stops the build instead of
    // failing the test.
    static_assert(std::is_void_v<decltype(ZelProtocolRemoteControlParameterAttributesSetMin(nullptr, 0.0))>);
    static_assert(std::is_void_v<decltype(ZelProtocolRemoteControlParameterAttributesSetMax(nullptr, 0.0))>);
    static_assert(std::is_void_v<decltype(ZelProtocolResolutionContentSetWidth(nullptr, 0u))>);
    static_assert(std::is_void_v<decltype(ZelProtocolResolutionContentSetHeight(nullptr, 0u))>);

    ZelSharedPtr attributes, shared, content, parameter;
    ASSERT_NE(nullptr,
              ZelProtocolRemoteControlParameterAttributesConstructCStr(&attributes, "pan", "nudge", A_()));
    // A second handle to the same record, made before the setters run. It shows that a setter on a
    // shared part gives the first handle a record of its own and leaves this one unchanged.
    ZelSharedPtr_ZelProtocolRemoteControlParameterAttributesConstructCopy(&shared, &attributes);
    ZelProtocolRemoteControlParameterAttributesSetMin(&attributes, 1.5);
    ZelProtocolRemoteControlParameterAttributesSetMax(&attributes, 10);
    const auto* a = static_cast<const ZelProtocolRemoteControlParameterAttributesBody*>(attributes.object);
    // Bits 0x1 and 0x2 belong to the two range limits, so setting both gives 3. The other handle
    // still reads 0 below.
    EXPECT_EQ(0x3u, a->presence);
    EXPECT_EQ(1.5, a->min);
    EXPECT_EQ(10.0, a->max);
    EXPECT_EQ(0u,
              static_cast<const ZelProtocolRemoteControlParameterAttributesBody*>(shared.object)->presence);

    ASSERT_NE(nullptr, ZelProtocolResolutionContentConstruct(&content, 1, 2, A_()));
    // Replaces the numbers given at construction, 1 and 2. Width and height are required members,
    // so there is no presence to check and the written text proves the change.
    ZelProtocolResolutionContentSetWidth(&content, 640);
    ZelProtocolResolutionContentSetHeight(&content, 480);
    EXPECT_EQ("<w>640</w><h>480</h>",
              TestWritten([&](ZelString* out)
                          { return ZelProtocolResolutionContentWrite(&content, "", "", "", NS_, 1, out); }));

    ASSERT_NE(nullptr, ZelProtocolRemoteControlParameterConstructCStr(&parameter, "zoom", "nudge", A_()));
    // The setter on the whole parameter returns a pointer to the number inside the record. It is
    // read at once, before another setter could give the handle a different record.
    double* min = ZelProtocolRemoteControlParameterSetMin(&parameter, 2);
    ASSERT_NE(nullptr, min);
    EXPECT_EQ(2.0, *min);
    // A zeroed handle has no record to change, so the setter returns NULL instead of a number.
    ZelSharedPtr empty = {};
    EXPECT_EQ(nullptr, ZelProtocolResolutionSetWidth(&empty, 1));
    for (ZelSharedPtr* h : {&attributes, &shared, &content, &parameter})
        ZelSharedPtrDestruct(h);
}

TEST_F(ZelSchemaProtocolTest, DefaultHeaderInfoDocumentHoldsLocalZero)
{
    ZelSharedPtr header;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelProtocolHeaderInfoConstructDefault(&header, A_()));
    // A default constructed header has no focus attribute, unlike a parsed one, where the parser
    // fills it in. The dialog id is required and therefore present, with local 0.
    std::string written = Document_(&header);
    EXPECT_EQ("<headerInfo xmlns=\"" NS_ "\"><dialogId><local>0</local></dialogId></headerInfo>", written);
    ExpectValidXml(written, kSchema);
    ZelSharedPtrDestruct(&header);
}

TEST_F(ZelSchemaProtocolTest, WrittenSourceReadsBackTheSame)
{
    ZelSharedPtr source;
    ASSERT_NE(nullptr, FullSource_(&source, A_()));
    // Runs with the long names first and the short names second. The same number serves as the
    // writer's switch and, converted to bool, as the choice of schema.
    for (uint32_t shortNames = 0; shortNames < 2; ++shortNames)
    {
        std::string written =
            TestWritten([&](ZelString* out)
                        { return kZelProtocolTestSourceRoot.WriteDocument(&source, shortNames, out); });
        // The root document is written for reading back. Validation needs the other form, with the
        // outer element in the wrapper's namespace, so the source is written once more.
        ExpectValidWrapped_(
            TestWritten([&](ZelString* out) { return ZelProtocolSourceWrite(&source, "source", "", "", WRAP_NS_, shortNames, out); }),
            shortNames);
        ZelSharedPtr* read = kZelProtocolTestSourceRoot.ParseCStr(written.c_str(), A_());
        ASSERT_NE(nullptr, read);
        /* The kept unparsed text is not read back. */
        std::string expected = written;
        // The attribute must be in the text: if the search found nothing, std::string::erase would
        // throw for a position beyond the end.
        expected.erase(expected.find(" unparsed=\"r&quot;aw\""), strlen(" unparsed=\"r&quot;aw\""));
        // The parsed copy is written with the same names as the original, so apart from the
        // removed attribute the two texts must be identical, kept raw element included.
        EXPECT_EQ(expected,
                  TestWritten([&](ZelString* out)
                              { return kZelProtocolTestSourceRoot.WriteDocument(read, shortNames, out); }));
        kZelProtocolTestSourceRoot.FreeParseResult(read);
    }
    ZelSharedPtrDestruct(&source);
}

/* ---- storage units ---- */

TEST_F(ZelSchemaProtocolTest, HandlesShareUntilASetterCopiesAndClonesShareNothing)
{
    // The two zeroed handles are for the empty cases. The others are constructed by the calls that
    // follow and must not be read before that.
    ZelSharedPtr source, copy, clone, empty1 = {}, empty2 = {};
    ASSERT_NE(nullptr, FullSource_(&source, A_()));
    ZelSharedPtr_ZelProtocolSourceConstructCopy(&copy, &source);
    // The copy adds a use of the same record, while the clone allocates new records from the top
    // down.
    ASSERT_NE(nullptr, ZelProtocolSourceClone(&clone, &source));
    const struct
    {
        const ZelSharedPtr* a;
        const ZelSharedPtr* b;
        ZelBool equal;
    } identities[] = {{&source, &copy, ZEL_TRUE}, {&source, &clone, ZEL_FALSE}, {&empty1, &empty2, ZEL_TRUE}};
    // Equality here means the same record, not the same content: the clone writes the same text as
    // the source and still compares unequal. Two empty handles are equal.
    for (const auto& e : identities)
        EXPECT_EQ(e.equal, ZelSharedPtr_ZelProtocolSourceEqual(e.a, e.b));

    /* The clone shares no body below the top either. */
    const auto* c1 = Part_<ZelProtocolSourceContentBody>(&source, true);
    const auto* c2 = Part_<ZelProtocolSourceContentBody>(&clone, true);
    EXPECT_NE(c1, c2);
    EXPECT_FALSE(ZelSharedPtr_ZelProtocolRemoteControlEqual(&c1->rc, &c2->rc));
    EXPECT_FALSE(ZelSharedPtr_ZelProtocolPropertyEqual(&c1->properties.begin[0], &c2->properties.begin[0]));
    // Different bodies but the same members present, and the next check confirms the same text.
    // Together they show a full copy that shares no storage where it was compared.
    EXPECT_EQ(c1->presence, c2->presence);
    EXPECT_EQ(kFullSource, TestWritten([&](ZelString* out) { return ZelProtocolSourceWrite(&clone, "source", "", "", NS_, 0, out); }));

    /* A deep setter through the copy leaves the source and a separately held content as they were. */
    ZelSharedPtr heldContent;
    // Gives the source's content one more holder. The setters on the copy must leave this handle
    // and the source pointing at the same body, which is compared after they have run.
    ZelSharedPtrConstructCopy(&heldContent, &static_cast<const ZelProtocolSourceBody*>(source.object)->content);
    ZelSharedPtr rc;
    ZelSharedPtr_ZelProtocolRemoteControlConstructDefault(&rc, A_());
    ASSERT_NE(nullptr, ZelProtocolSourceSetRc(&copy, &rc));
    ASSERT_NE(nullptr, ZelProtocolSourceSetIdStrCStr(&copy, "one"));
    // The first call has to separate the copy's attributes from the source's; the second replaces
    // the text again on what the copy already owns. The result is "two" for the copy and still
    // "s1" for the source.
    ASSERT_NE(nullptr, ZelProtocolSourceSetIdStrCStr(&copy, "two"));
    // Six bits for the six optional attributes set by the builder: id string, secondary id, name,
    // signal, dyn and the unparsed text. Setting the id string again does not change the word.
    EXPECT_EQ(0x3Fu, Part_<ZelProtocolSourceAttributesBody>(&copy, false)->presence);
    EXPECT_EQ("two", TestText(&Part_<ZelProtocolSourceAttributesBody>(&copy, false)->idStr));
    EXPECT_EQ("s1", TestText(&Part_<ZelProtocolSourceAttributesBody>(&source, false)->idStr));
    EXPECT_EQ(heldContent.object, static_cast<const ZelProtocolSourceBody*>(source.object)->content.object);
    // The setter stores a share of the given record and not a clone, so the copy's member and the
    // local handle are the same record.
    EXPECT_TRUE(ZelSharedPtr_ZelProtocolRemoteControlEqual(&Part_<ZelProtocolSourceContentBody>(&copy, true)->rc, &rc));
    EXPECT_FALSE(ZelSharedPtr_ZelProtocolRemoteControlEqual(&c1->rc, &rc));
    ZelSharedPtrDestruct(&rc);
    ZelSharedPtrDestruct(&heldContent);

    /* An empty handle has nothing to set. */
    EXPECT_EQ(nullptr, ZelProtocolSourceSetDyn(&empty1, 1));
    EXPECT_EQ(nullptr, ZelProtocolRemoteControlSetIdCStr(&empty1, "x"));
    EXPECT_EQ(nullptr, ZelProtocolSourceClone(&empty2, &empty1));

    /* A clone keeps absent members absent and present empty vectors present. */
    ZelSharedPtr bare, bareClone;
    ZelProtocolSourceConstructCStr(&bare, 1, "audio", A_());
    ZelVector<ZelSharedPtr> none;
    ZelVectorConstructDefault(&none, A_());
    ZelProtocolSourceSetProperties(&bare, &none);
    ASSERT_NE(nullptr, ZelProtocolSourceClone(&bareClone, &bare));
    // Bit 0 stands for the properties, which were set to an empty vector. The clone must keep the
    // bit although there are no elements, and the missing members must not gain one.
    EXPECT_EQ(0x1u, Part_<ZelProtocolSourceContentBody>(&bareClone, true)->presence);
    EXPECT_EQ(0u, ZelVectorSize(&Part_<ZelProtocolSourceContentBody>(&bareClone, true)->properties));

    for (ZelSharedPtr* h : {&source, &copy, &clone, &bare, &bareClone})
        ZelSharedPtrDestruct(h);
}

TEST_F(ZelSchemaProtocolTest, VectorsOfHandlesGrowCopyAndSwapAsSpecified)
{
    ZelSharedPtr h;
    ASSERT_NE(nullptr, ZelProtocolIdentityConstructCStr(&h, "n", "1", A_()));
    const struct
    {
        size_t before; /* a full vector of this size first */
        size_t inserted;
        bool one; /* Insert rather than InsertN */
        // The capacity after each insertion, or a single entry when the elements arrive together.
        // One by one, the storage starts at 2 and doubles when full, giving 2, 2, 4, 4, 8. A full
        // vector of 3 goes to 6 for one more element, but ten more do not fit in 6, so it takes
        // exactly 13.
        std::vector<size_t> capacities;
    } growth[] = {
        {0, 5, true, {2, 2, 4, 4, 8}},
        {0, 5, false, {10}},
        {3, 1, false, {6}},
        {3, 10, false, {13}},
    };
    for (const auto& g : growth)
    {
        ZelVector<ZelSharedPtr> v;
        ZelVectorConstructDefault(&v, A_());
        if (g.before)
        {
            // Reserving first and then filling to the same size leaves no spare room, so the
            // insertion under test is forced to grow. The check after it confirms that starting
            // point.
            ASSERT_TRUE(ZelVectorReserve(&v, g.before));
            ASSERT_TRUE(ZelVectorInsertN(&v, v.end, g.before, &h));
            ASSERT_EQ(g.before, ZelVectorCapacity(&v));
        }
        std::vector<size_t> seen;
        if (g.one)
            for (size_t i = 0; i < g.inserted; ++i)
            {
                // The begin pointer is read anew on each pass, because the insertion before it may
                // have moved the elements to new storage.
                ASSERT_NE(nullptr, ZelVectorInsert(&v, v.begin, &h));
                seen.push_back(ZelVectorCapacity(&v));
            }
        else
        {
            ASSERT_TRUE(ZelVectorInsertN(&v, v.begin, g.inserted, &h));
            seen.push_back(ZelVectorCapacity(&v));
        }
        EXPECT_EQ(g.capacities, seen);
        ZelVectorDestruct(&v);
    }

    /* A copy takes exactly what it needs; a deep copy gives shared elements bodies of their own. */
    ZelVector<ZelSharedPtr> v, copy, deep;
    ZelVectorConstructDefault(&v, A_());
    // Room for eight but three elements, so the capacity of 3 expected for the copy can come only
    // from the element count.
    ZelVectorReserve(&v, 8);
    ZelVectorInsertN(&v, v.end, 3, &h);
    ZelVectorConstructCopy(&copy, &v);
    EXPECT_EQ(3u, ZelVectorCapacity(&copy));
    // The three elements of the source vector are handles to one record. The plain copy keeps that
    // sharing, and the deep copy turns it into three separate records, as the two comparisons
    // show.
    ASSERT_NE(nullptr, ZelVector_ZelProtocolIdentityConstructDeepCopy(&deep, &v));
    ASSERT_EQ(3u, ZelVectorSize(&deep));
    EXPECT_TRUE(ZelSharedPtr_ZelProtocolIdentityEqual(&v.begin[0], &v.begin[1]));
    EXPECT_FALSE(ZelSharedPtr_ZelProtocolIdentityEqual(&deep.begin[0], &deep.begin[1]));
    // Erasing the last element returns the position following it, which is the vector's new end.
    EXPECT_EQ(deep.end, ZelVectorErase(&deep, deep.end - 1));

    /* Swap keeps each vector's allocator when they differ. */
    ZelTestAllocator other;
    ZelVector<ZelSharedPtr> w, e1, e2;
    ZelVectorConstructDefault(&w, other.get());
    ZelVectorConstructDefault(&e1, other.get());
    ZelVectorConstructDefault(&e2, A_());
    // The vectors use different allocators. The three elements change sides, but each vector keeps
    // its own allocator, so later growth and release go on using the one it was constructed with.
    ASSERT_TRUE(ZelVectorSwap(&w, &v));
    EXPECT_EQ(other.get(), w.allocator);
    EXPECT_EQ(A_(), v.allocator);
    EXPECT_EQ(3u, ZelVectorSize(&w));
    EXPECT_EQ(0u, ZelVectorSize(&v));
    // Swapping two empty vectors must succeed without giving either one storage, and the
    // allocators stay where they were here too.
    EXPECT_TRUE(ZelVectorSwap(&e1, &e2));
    EXPECT_EQ(nullptr, e1.begin);
    EXPECT_EQ(other.get(), e1.allocator);
    for (ZelVector<ZelSharedPtr>* x : {&v, &copy, &deep, &w, &e1, &e2})
        ZelVectorDestruct(x);
    ZelSharedPtrDestruct(&h);
}

/* A range erase answers nothing, on the type's vector and on its parts' alike: the elements after the
   range move down over it and the vacated tail gives its uses back. */
TEST_F(ZelSchemaProtocolTest, RangeErasesMoveTheTailDownAndAnswerNothing)
{
    // The call is not evaluated, so the null arguments are never used; the expression asks for the
    // return type alone. The following lines ask the same of the content, attributes and source
    // vectors.
    EXPECT_TRUE(
        (std::is_void_v<decltype(ZelVector_ZelProtocolIdentityEraseRange(nullptr, nullptr, nullptr))>));
    EXPECT_TRUE((
        std::is_void_v<decltype(ZelVector_ZelProtocolIdentityContentEraseRange(nullptr, nullptr, nullptr))>));
    EXPECT_TRUE((std::is_void_v<decltype(ZelVector_ZelProtocolIdentityAttributesEraseRange(nullptr, nullptr,
                                                                                           nullptr))>));
    EXPECT_TRUE((std::is_void_v<decltype(ZelVector_ZelProtocolSourceEraseRange(nullptr, nullptr, nullptr))>));

    ZelSharedPtr h[4];
    // Four separate records named 0 to 3, so the elements left after an erase can be told apart by
    // identity.
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(nullptr, ZelProtocolIdentityConstructCStr(&h[i], std::to_string(i).c_str(), "1", A_()));
    ZelVector<ZelSharedPtr> v;
    ZelVectorConstructDefault(&v, A_());
    ASSERT_TRUE(ZelVector_ZelProtocolIdentityInsertRange(&v, v.end, h, h + 4));
    // Taken before the first erase and compared after each step, because erasing must not give
    // storage back.
    const size_t capacity = ZelVectorCapacity(&v);

    // The steps build on each other: positions refer to what the previous step left. After
    // removing positions 1 and 2 of four, handles 0 and 3 remain, and the last step removes those
    // two.
    const struct
    {
        size_t first, last;
        std::vector<int> left; /* which of h remain, in order */
    } steps[] = {
        {1, 1, {0, 1, 2, 3}}, /* an empty range changes nothing */
        {1, 3, {0, 3}},
        {0, 2, {}},
    };
    for (const auto& step : steps)
    {
        ZelVector_ZelProtocolIdentityEraseRange(&v, v.begin + step.first, v.begin + step.last);
        ASSERT_EQ(step.left.size(), ZelVectorSize(&v));
        for (size_t i = 0; i < step.left.size(); ++i)
            EXPECT_TRUE(ZelSharedPtr_ZelProtocolIdentityEqual(&v.begin[i], &h[step.left[i]])) << i;
        for (int i = 0; i < 4; ++i)
        {
            const bool held = std::find(step.left.begin(), step.left.end(), i) != step.left.end();
            // A handle still in the vector counts two uses, one from the array and one from the
            // vector. Once erased it is back to one, which shows that the vacated slots at the end
            // gave up their uses instead of keeping stale ones.
            EXPECT_EQ(held ? 2 : 1, SchemaTestUseCount(&h[i])) << i;
        }
        EXPECT_EQ(capacity, ZelVectorCapacity(&v));
    }
    ZelVector_ZelProtocolIdentityDestruct(&v);
    for (ZelSharedPtr& x : h)
        ZelSharedPtrDestruct(&x);
}

/* ---- allocation failures ---- */

/* Fails the n-th allocation for every n over building, cloning, setting, vectors, parsing and
   writing: each step succeeds whole or reports the failure, and nothing leaks. */
TEST_F(ZelSchemaProtocolTest, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    const std::string document = "<headerInfo xmlns=\"" NS_ "\" isFocus=\"true\"><dialogId><local>1</local>"
                                 "<remote>2</remote></dialogId><auth algorithm=\"x\">k</auth></headerInfo>";
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            ZelAllocator* a = allocator.get();
            // Becomes true at the innermost step, after the parse succeeded. A run in which an
            // allocation was refused on the way ends with false.
            bool done = false;
            ZelSharedPtr source, clone, shared;
            // The builder has released everything itself when it answers NULL, so returning
            // without destructing the source does not leak.
            if (FullSource_(&source, a) == NULL)
                return false;
            // The output draws on the refusing allocator too, so the write can fail as well. The
            // result is then either the full text or the marker for a failure; a shortened text
            // fails the check.
            std::string text = TestWritten(
                [&](ZelString* out) { return ZelProtocolSourceWrite(&source, "source", "", "", NS_, 0, out); }, a);
            EXPECT_TRUE(text == kFullSource || text == "<failed>") << text;
            // The clone is constructed only when the text was complete, and the shared handle
            // exists only inside this block. Their releases are therefore in the block, while the
            // source is released after it.
            if (text == kFullSource && ZelProtocolSourceClone(&clone, &source) != NULL)
            {
                ZelSharedPtrConstructCopy(&shared, &clone);
                // The setter must copy the attributes, as they are shared with the clone. When
                // that fails the handle still reads "cam", the name the builder gave, and the
                // clone reads "cam" in both outcomes.
                bool set = ZelProtocolSourceSetNameCStr(&shared, "other") != NULL;
                EXPECT_EQ(set ? "other" : "cam", TestText(&Part_<ZelProtocolSourceAttributesBody>(&shared, false)->name));
                EXPECT_EQ("cam", TestText(&Part_<ZelProtocolSourceAttributesBody>(&clone, false)->name));
                ZelVector<ZelSharedPtr> v, deep;
                ZelVectorConstructDefault(&v, a);
                // The deep copy is the last condition, so the block may destruct it knowing that
                // it was constructed. The vector v is released in either case.
                if (ZelVectorPushBack(&v, &shared) && ZelVectorPushBack(&v, &clone) &&
                    ZelVector_ZelProtocolSourceConstructDeepCopy(&deep, &v) != NULL)
                {
                    EXPECT_EQ(2u, ZelVectorSize(&deep));
                    ZelSharedPtr* header = ZelProtocolParseCStr(document.c_str(), a);
                    if (header != NULL)
                    {
                        /* A parse that answers has lost nothing. */
                        EXPECT_EQ("<headerInfo xmlns=\"" NS_ "\" isFocus=\"true\"><dialogId><local>1</local>"
                                  "<remote>2</remote></dialogId><authinfo algorithm=\"x\">k</authinfo></headerInfo>",
                                  Document_(header));
                        done = true;
                        ZelProtocolFreeParseResult(header);
                    }
                    ZelVectorDestruct(&deep);
                }
                ZelVectorDestruct(&v);
                ZelSharedPtrDestruct(&shared);
                ZelSharedPtrDestruct(&clone);
            }
            ZelSharedPtrDestruct(&source);
            return done;
        },
        50);
}

/* Texts and handles to hand a setter, taken from the default allocator so that only the record's
   own copy meets the refusing one. Copied texts keep their source's allocator: texts a record is to
   reassign in place come from the record's. */
struct TextsValue_
{
    ZelVector<ZelString> v;
    // Fills the vector with strings made from the given texts. The second argument chooses the
    // allocator of the strings alone; the vector's own storage comes from the default one, so
    // building it works even while the tested allocator refuses.
    explicit TextsValue_(std::initializer_list<std::string> texts, ZelAllocator* a = A_())
    {
        ZelVectorConstructDefault(&v, A_());
        for (const std::string& text : texts)
        {
            ZelString s;
            ZelStringConstructCStrLen(&s, text.data(), (uint32_t)text.size(), a);
            EXPECT_TRUE(ZelVectorPushBack(&v, &s));
            // The push made the vector's own copy, so the temporary can go at once.
            ZelStringDestruct(&s);
        }
    }
    ~TextsValue_() { ZelVectorDestruct(&v); }
};

struct ParametersValue_
{
    ZelVector<ZelSharedPtr> v;
    // Makes as many handles as asked to one single parameter. The setter under test copies a
    // vector of handles, so separate records would add nothing, and the vector keeps the parameter
    // alive after the local handle is released.
    explicit ParametersValue_(int count)
    {
        ZelSharedPtr parameter;
        EXPECT_NE(nullptr, ZelProtocolRemoteControlParameterConstructCStr(&parameter, "pan", "nudge", A_()));
        ZelVectorConstructN(&v, (size_t)count, &parameter, A_());
        ZelSharedPtrDestruct(&parameter);
    }
    ~ParametersValue_() { ZelVectorDestruct(&v); }
};

/* More than any block a short text of the fixtures was given, so that storing it must allocate. */
const std::string kLongText_(200, 'x');

std::string Field_(const ZelString* text, bool present)
{
    // Quotes a present text, so that an empty one reads as "" and cannot be confused with a
    // missing one.
    return present ? "\"" + TestText(text) + "\"" : "<absent>";
}

std::string Field_(const ZelVector<ZelString>* texts, bool present)
{
    if (!present)
        return "<absent>";
    // Joins the entries with commas inside brackets. An empty but present vector gives [], which
    // differs from the word for absent.
    std::string items;
    for (const ZelString* t = texts->begin; t != texts->end; ++t)
        items += (items.empty() ? "" : ",") + TestText(t);
    return "[" + items + "]";
}

std::string Field_(const ZelVector<ZelSharedPtr>* handles, bool present)
{
    // The count is enough here, because the failed copies must leave a vector of handles with
    // none.
    return present ? std::to_string(ZelVectorSize(handles)) + " handles" : "<absent>";
}

template <typename Body>
const Body* Own_(const ZelSharedPtr* part)
{
    // For a handle that refers directly to a content or attributes body. The accessor used for
    // whole records takes one step more and would misread such a part.
    return static_cast<const Body*>(part->object);
}

typedef ZelProtocolRemoteControlParameterAttributesBody ParameterAttributes_;
typedef ZelProtocolRemoteControlParameterContentBody ParameterContent_;
typedef ZelProtocolRemoteControlAttributesBody ControlAttributes_;
typedef ZelProtocolRemoteControlContentBody ControlContent_;
typedef ZelProtocolResolutionAttributesBody ResolutionAttributes_;
typedef ZelProtocolResolutionContentBody ResolutionContent_;

// One setter made to fail. The record is built while memory is available, the setter runs while it
// is refused, and then the field is read in two ways: directly, and through the writer.
struct FailedSetCase_
{
    const char* what;
    /* An exclusive record from the allocator, holding what the field holds before. */
    std::function<ZelSharedPtr*(ZelSharedPtr*, ZelAllocator*)> build;
    // Returns an untyped pointer because the setters return different types and the test asks only
    // whether the answer is NULL. It runs twice per case, so it has to work again on the record
    // that the first call left.
    std::function<void*(ZelSharedPtr*)> set;
    // Describes the field as text, including whether its presence bit is set. Required fields have
    // no bit and pass true.
    std::function<std::string(const ZelSharedPtr*)> field;
    std::function<ZelBool(const ZelSharedPtr*, ZelString*)> write;
    // For the remote-control and resolution records this is a present, empty field such as "" or
    // []. The last two cases belong to other records and expect the earlier state instead.
    const char* fieldAfter;
    // An emptied text still shows as an attribute without content, while an emptied vector leaves
    // no trace in the written form.
    const char* writtenAfter;
};

ZelBool WriteParameter_(const ZelSharedPtr* h, ZelString* out)
{
    // Long names with the protocol namespace already in scope, which keeps declarations out of the
    // expected text.
    return ZelProtocolRemoteControlParameterWrite(h, "parameter", "", "", NS_, 0, out);
}

ZelBool WriteControl_(const ZelSharedPtr* h, ZelString* out)
{
    return ZelProtocolRemoteControlWrite(h, "rc", "", "", NS_, 0, out);
}

ZelBool WriteResolution_(const ZelSharedPtr* h, ZelString* out)
{
    return ZelProtocolResolutionWrite(h, "windowSize", "", "", NS_, 0, out);
}

ZelSharedPtr* Pan_(ZelSharedPtr* h, ZelAllocator* a)
{
    // Matches the signature of the build field, so the table can name it directly. The short texts
    // given here leave the long one, 200 characters, in need of new storage.
    return ZelProtocolRemoteControlParameterConstructCStr(h, "pan", "nudge", a);
}

ZelSharedPtr* Camera_(ZelSharedPtr* h, ZelAllocator* a)
{
    return ZelProtocolRemoteControlConstructCStr(h, "cam", a);
}

ZelSharedPtr* Vga_(ZelSharedPtr* h, ZelAllocator* a)
{
    return ZelProtocolResolutionConstruct(h, 640, 480, a);
}

/* A remote-control parameter, a remote control or a resolution whose setter cannot copy its text or
   vector answers NULL and holds the field present and empty, whatever it held; the other records
   keep the field as it was. */
TEST_F(ZelSchemaProtocolTest, AFailedTextOrVectorCopyLeavesRemoteControlAndResolutionFieldsEmpty)
{
    const FailedSetCase_ cases[] = {
        {"parameter id through the type", Pan_,
         [](ZelSharedPtr* h)
         { return (void*)ZelProtocolRemoteControlParameterSetIdCStr(h, kLongText_.c_str()); },
         [](const ZelSharedPtr* h) { return Field_(&Part_<ParameterAttributes_>(h, false)->id, true); },
         WriteParameter_, "\"\"", "<parameter id=\"\" mode=\"nudge\"></parameter>"},
        {"parameter mode through the type, from a string", Pan_,
         [](ZelSharedPtr* h)
         {
             // A string that borrows the characters of the long text instead of copying them. It
             // serves as a source to read from and is not destructed, since the storage belongs to
             // the constant.
             ZelString text = {};
             text.data = const_cast<char*>(kLongText_.c_str());
             text.size = text.capacity = (uint32_t)kLongText_.size();
             return (void*)ZelProtocolRemoteControlParameterSetMode(h, &text);
         },
         [](const ZelSharedPtr* h) { return Field_(&Part_<ParameterAttributes_>(h, false)->mode, true); },
         WriteParameter_, "\"\"", "<parameter id=\"pan\" mode=\"\"></parameter>"},
        {"parameter unparsed through the type, absent before", Pan_,
         [](ZelSharedPtr* h)
         { return (void*)ZelProtocolRemoteControlParameterSetUnparsedCStr(h, kLongText_.c_str()); },
         [](const ZelSharedPtr* h)
         {
             // Bits 0x1 and 0x2 are the range limits, so the unparsed text has bit 4. It was clear
             // before the call and must be set after the failure, with an empty text.
             const auto* b = Part_<ParameterAttributes_>(h, false);
             return Field_(&b->unparsed, b->presence & 4u);
         },
         WriteParameter_, "\"\"", "<parameter id=\"pan\" mode=\"nudge\" unparsed=\"\"></parameter>"},
        {"parameter any through the type, absent before", Pan_,
         [](ZelSharedPtr* h)
         {
             // Lives until the setter has returned, which is long enough because the setter works
             // on its own copy. Its memory comes from the default allocator, so the refusal falls
             // on that copy alone.
             TextsValue_ any({"<" + kLongText_ + "/>"});
             return (void*)ZelProtocolRemoteControlParameterSetAny(h, &any.v);
         },
         [](const ZelSharedPtr* h)
         {
             const auto* b = Part_<ParameterContent_>(h, true);
             return Field_(&b->any, b->presence & 1u);
         },
         WriteParameter_, "[]", "<parameter id=\"pan\" mode=\"nudge\"></parameter>"},
        /* Room for the new entry, so the assign copies into the old ones and stops part way. */
        {"parameter content any, present with room",
         [](ZelSharedPtr* h, ZelAllocator* a)
         {
             // Two entries whose strings come from the record's allocator. The later set brings
             // one entry of 203 characters, so the vector has enough places, but the text needs a
             // new block. The failure therefore happens in the middle of the assignment, and both
             // old entries must be gone afterwards.
             TextsValue_ any({"<a/>", "<b/>"}, a);
             return ZelProtocolRemoteControlParameterContentConstruct(h, a) != NULL &&
                            ZelProtocolRemoteControlParameterContentSetAny(h, &any.v) != NULL
                        ? h
                        : NULL;
         },
         [](ZelSharedPtr* h)
         {
             TextsValue_ any({"<" + kLongText_ + "/>"});
             return (void*)ZelProtocolRemoteControlParameterContentSetAny(h, &any.v);
         },
         [](const ZelSharedPtr* h)
         { return Field_(&Own_<ParameterContent_>(h)->any, Own_<ParameterContent_>(h)->presence & 1u); },
         [](const ZelSharedPtr* h, ZelString* out)
         { return ZelProtocolRemoteControlParameterContentWrite(h, "", "", "", NS_, 0, out); },
         "[]", ""},
        {"parameter attributes id",
         [](ZelSharedPtr* h, ZelAllocator* a)
         { return ZelProtocolRemoteControlParameterAttributesConstructCStr(h, "pan", "nudge", a); },
         [](ZelSharedPtr* h)
         { return (void*)ZelProtocolRemoteControlParameterAttributesSetIdCStr(h, kLongText_.c_str()); },
         [](const ZelSharedPtr* h) { return Field_(&Own_<ParameterAttributes_>(h)->id, true); },
         [](const ZelSharedPtr* h, ZelString* out)
         { return ZelProtocolRemoteControlParameterAttributesWrite(h, out); },
         "\"\"", " id=\"\" mode=\"nudge\""},
        {"parameter attributes unparsed, present before",
         [](ZelSharedPtr* h, ZelAllocator* a)
         {
             // The field already holds "u". After the failed copy it must be empty, neither the
             // old text nor absent, and the bit stays set.
             return ZelProtocolRemoteControlParameterAttributesConstructCStr(h, "pan", "nudge", a) != NULL &&
                            ZelProtocolRemoteControlParameterAttributesSetUnparsedCStr(h, "u") != NULL
                        ? h
                        : NULL;
         },
         [](ZelSharedPtr* h)
         { return (void*)ZelProtocolRemoteControlParameterAttributesSetUnparsedCStr(h, kLongText_.c_str()); },
         [](const ZelSharedPtr* h) {
             return Field_(&Own_<ParameterAttributes_>(h)->unparsed,
                           Own_<ParameterAttributes_>(h)->presence & 4u);
         },
         [](const ZelSharedPtr* h, ZelString* out)
         { return ZelProtocolRemoteControlParameterAttributesWrite(h, out); },
         "\"\"", " id=\"pan\" mode=\"nudge\" unparsed=\"\""},
        {"remote control id through the type", Camera_,
         [](ZelSharedPtr* h) { return (void*)ZelProtocolRemoteControlSetIdCStr(h, kLongText_.c_str()); },
         [](const ZelSharedPtr* h) { return Field_(&Part_<ControlAttributes_>(h, false)->id, true); },
         WriteControl_, "\"\"", "<rc id=\"\"></rc>"},
        {"remote control parameters through the type, absent before", Camera_,
         [](ZelSharedPtr* h)
         {
             // A single handle is enough: the field has no storage yet, so even this copy must
             // allocate.
             ParametersValue_ parameters(1);
             return (void*)ZelProtocolRemoteControlSetParameter(h, &parameters.v);
         },
         [](const ZelSharedPtr* h)
         {
             const auto* b = Part_<ControlContent_>(h, true);
             return Field_(&b->parameter, b->presence & 1u);
         },
         WriteControl_, "0 handles", "<rc id=\"cam\"></rc>"},
        {"remote control any through the type, absent before", Camera_,
         [](ZelSharedPtr* h)
         {
             TextsValue_ any({"<a/>"});
             return (void*)ZelProtocolRemoteControlSetAny(h, &any.v);
         },
         [](const ZelSharedPtr* h)
         {
             const auto* b = Part_<ControlContent_>(h, true);
             return Field_(&b->any, b->presence & 2u);
         },
         WriteControl_, "[]", "<rc id=\"cam\"></rc>"},
        {"remote control content parameters, present without room",
         [](ZelSharedPtr* h, ZelAllocator* a)
         {
             ParametersValue_ parameters(1);
             return ZelProtocolRemoteControlContentConstruct(h, a) != NULL &&
                            ZelProtocolRemoteControlContentSetParameter(h, &parameters.v) != NULL
                        ? h
                        : NULL;
         },
         [](ZelSharedPtr* h)
         {
             // Three handles replacing one do not fit, so the vector needs a larger block. After
             // the refusal the one handle held before is gone as well.
             ParametersValue_ parameters(3);
             return (void*)ZelProtocolRemoteControlContentSetParameter(h, &parameters.v);
         },
         [](const ZelSharedPtr* h)
         { return Field_(&Own_<ControlContent_>(h)->parameter, Own_<ControlContent_>(h)->presence & 1u); },
         [](const ZelSharedPtr* h, ZelString* out)
         { return ZelProtocolRemoteControlContentWrite(h, "", "", "", NS_, 0, out); },
         "0 handles", ""},
        {"remote control attributes unparsed, from a string",
         [](ZelSharedPtr* h, ZelAllocator* a)
         { return ZelProtocolRemoteControlAttributesConstructCStr(h, "cam", a); },
         [](ZelSharedPtr* h)
         {
             ZelString text = {};
             text.data = const_cast<char*>(kLongText_.c_str());
             text.size = text.capacity = (uint32_t)kLongText_.size();
             return (void*)ZelProtocolRemoteControlAttributesSetUnparsed(h, &text);
         },
         [](const ZelSharedPtr* h) {
             return Field_(&Own_<ControlAttributes_>(h)->unparsed,
                           Own_<ControlAttributes_>(h)->presence & 1u);
         },
         [](const ZelSharedPtr* h, ZelString* out)
         { return ZelProtocolRemoteControlAttributesWrite(h, out); },
         "\"\"", " id=\"cam\" unparsed=\"\""},
        {"resolution unparsed through the type", Vga_,
         [](ZelSharedPtr* h) { return (void*)ZelProtocolResolutionSetUnparsedCStr(h, kLongText_.c_str()); },
         [](const ZelSharedPtr* h)
         {
             const auto* b = Part_<ResolutionAttributes_>(h, false);
             return Field_(&b->unparsed, b->presence & 1u);
         },
         WriteResolution_, "\"\"",
         "<windowSize unparsed=\"\"><width>640</width><height>480</height></windowSize>"},
        {"resolution any through the type, absent before", Vga_,
         [](ZelSharedPtr* h)
         {
             TextsValue_ any({"<a/>"});
             return (void*)ZelProtocolResolutionSetAny(h, &any.v);
         },
         [](const ZelSharedPtr* h)
         {
             const auto* b = Part_<ResolutionContent_>(h, true);
             return Field_(&b->any, b->presence & 1u);
         },
         WriteResolution_, "[]", "<windowSize><width>640</width><height>480</height></windowSize>"},
        /* Records of their own rule: a failed copy changes nothing. */
        {"dialog id unparsed stays absent",
         [](ZelSharedPtr* h, ZelAllocator* a) { return ZelProtocolDialogIdConstruct(h, 5, a); },
         [](ZelSharedPtr* h) { return (void*)ZelProtocolDialogIdSetUnparsedCStr(h, kLongText_.c_str()); },
         [](const ZelSharedPtr* h)
         {
             // The dialog id follows the other rule: a failed copy leaves the bit clear, so the
             // written element has no attribute at all.
             const auto* b = Part_<ZelProtocolDialogIdAttributesBody>(h, false);
             return Field_(&b->unparsed, b->presence & 1u);
         },
         [](const ZelSharedPtr* h, ZelString* out)
         { return ZelProtocolDialogIdWrite(h, "dialogId", "", "", NS_, 0, out); },
         "<absent>", "<dialogId><local>5</local></dialogId>"},
        {"authentication algorithm keeps its text",
         [](ZelSharedPtr* h, ZelAllocator* a)
         {
             // Starts with a stored text, so that this case can show the old value surviving the
             // failure and not merely the field staying absent.
             return ZelProtocolAuthenticationInfoConstructCStr(h, "k", a) != NULL &&
                            ZelProtocolAuthenticationInfoSetAlgorithmCStr(h, "x") != NULL
                        ? h
                        : NULL;
         },
         [](ZelSharedPtr* h)
         { return (void*)ZelProtocolAuthenticationInfoSetAlgorithmCStr(h, kLongText_.c_str()); },
         [](const ZelSharedPtr* h)
         {
             // This record keeps its text beside the attributes handle, so the attributes are
             // reached through its own body type and not through the shared accessor.
             const auto* b = static_cast<const ZelProtocolAuthenticationInfoAttributesBody*>(
                 static_cast<const ZelProtocolAuthenticationInfoBody*>(h->object)->attributes.object);
             return Field_(&b->algorithm, b->presence & 1u);
         },
         [](const ZelSharedPtr* h, ZelString* out)
         { return ZelProtocolAuthenticationInfoWrite(h, "authinfo", "", "", NS_, 0, out); },
         "\"x\"", "<authinfo algorithm=\"x\">k</authinfo>"},
    };
    for (const FailedSetCase_& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZelTestAllocator allocator;
        ZelSharedPtr h;
        ASSERT_NE(nullptr, c.build(&h, allocator.get()));
        // The refusal starts after the build and ends before the result is examined, so the setter
        // is the one step that meets it. The record has a single holder, so a failure concerns the
        // field and not a copy of the whole record.
        allocator.FailNow();
        EXPECT_EQ(nullptr, c.set(&h));
        allocator.Heal();
        EXPECT_EQ(c.fieldAfter, c.field(&h));
        // Written after memory is available again, so a wrong text here comes from the record and
        // not from the output.
        EXPECT_EQ(c.writtenAfter, TestWritten([&](ZelString* out) { return c.write(&h, out); }));
        /* What is left is sound storage: the next set goes through. */
        EXPECT_NE(nullptr, c.set(&h));
        ZelSharedPtrDestruct(&h);
    }
}

/* An output that cannot grow: a writer answers false or the whole text, never a shortened one. */
TEST_F(ZelSchemaProtocolTest, AWriterThatRunsOutOfRoomNeverReportsSuccess)
{
    ZelSharedPtr source;
    ASSERT_NE(nullptr, FullSource_(&source, A_()));
    // Two handles to the same source, so the expected output is the full text twice. Running out
    // of room can then happen inside an element or between the two.
    ZelVector<ZelSharedPtr> v;
    ZelVectorConstructN(&v, 2, &source, A_());
    const std::string whole = std::string(kFullSource) + kFullSource;
    // Tries starting sizes 1, 8, 15 and so on, below the full length, so that the room ends at
    // many different places: in a tag, in an attribute or in a text.
    for (uint32_t n = 1; n < whole.size(); n += 7)
    {
        ZelTestAllocator allocator;
        ZelString out;
        ZelStringConstructDefault(&out, allocator.get());
        // The room is reserved while memory is still available. After the next line the string
        // cannot get a larger block and has to manage with what it has.
        ASSERT_TRUE(ZelStringReserve(&out, n));
        allocator.FailNow();
        // A false answer is accepted without looking at the output. When the writer claims
        // success, the text must be the complete one.
        if (ZelVector_ZelProtocolSourceWrite(&v, "source", "", "", NS_, 0, &out))
        {
            EXPECT_EQ(whole, TestText(&out)) << n;
        }
        allocator.Heal();
        ZelStringDestruct(&out);
    }
    // The vector gives up its two uses of the source first, and the local handle then drops the
    // last one.
    ZelVectorDestruct(&v);
    ZelSharedPtrDestruct(&source);
}
} // namespace QUILO_UNITY_ID
} // namespace
