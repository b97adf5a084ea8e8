/*
 * Tests the generated reader, writer, value and enumeration routines for the Scel schema, mostly
 * by parsing text and comparing what the writer gives back byte for byte. One long document, built
 * from a shared string of children, is the input of the round trip, renaming, namespace, getter
 * and allocation failure tests, so a change to it reaches all of them. Small helpers parse, write
 * and count, and turn a failed parse into a marker text that no expected document equals. Tables
 * of cases cover values built by code, parser fallbacks and enumeration texts. Tests on the
 * fixture run between initialize and uninitialize of the module, while the module's own test makes
 * those calls itself. A parsed tree belongs to the test that asked for it and is deleted there,
 * after the last read of anything reached through it.
 */
#include "schemas/Scel/ZelSchemaScel.h"
#include "schemas/Scel/ZelSchemaScelRoutines.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

namespace
{
namespace QUILO_UNITY_ID
{

// Both namespaces have to be string literals, because the documents below join them to
// neighbouring literals at compile time. A runtime string would not compile in those places.
#define SCEL_ ZEL_SCEL_NAMESPACE
#define PROTOCOL_ ZEL_PROTOCOL_NAMESPACE

const std::string kSchema = QUILO_SCHEMA_DIR "/Scel.xsd";
const std::string kShortSchema = QUILO_GENERATED_DIR "/schemas/Scel/Scel.short.xsd";

/* Reaches every type a document can hold, each with its optional members, the MKI group, the
   three extension items, a foreign item and kept unknown children. */
const std::string kChildren =
    "<supports>a &quot;b&quot; &amp; &lt;c> 'd'</supports>"
    "<connections id=\"1\" type=\"audio\" profile=\"AVPF\" optional=\"true\">"
    "<component type=\"rtp\">"
    "<address foundation=\"f1\" transport=\"UDP\" priority=\"2130706431\" type=\"host\" related=\"10.0.0.1\""
    " connectionMode=\"Simultaneous Open\" defaultAddr=\"true\"><value>10.0.0.2:5000</value></address>"
    "<address><value>10.0.0.3:5002</value></address>"
    "<encryption><method>AES</method><mode>CM</mode><keyLength>128</keyLength></encryption>"
    "<authentication><method>HMAC</method><mode>SHA1</mode><keyLength>160</keyLength><tagLength>80</tagLength>"
    "</authentication></component>"
    "<username>u</username><password>p</password><lite>false</lite>"
    "<receiveMedia id=\"111\" name=\"opus\" type=\"audio\"><clockRate>48000</clockRate>"
    "<properties><name xmlns=\"" PROTOCOL_ "\">stereo</name><value xmlns=\"" PROTOCOL_ "\">1</value></properties>"
    "<feedbackMessages><name>nack</name><attributes><name xmlns=\"" PROTOCOL_ "\">pli</name>"
    "<value xmlns=\"" PROTOCOL_ "\"></value></attributes></feedbackMessages>"
    "<bindings>96</bindings><bindings>97</bindings><channels>2</channels><apt>100</apt></receiveMedia>"
    "<srtp><keys><salt>s1</salt><key>k1</key><lifeTime>31</lifeTime><mki>1</mki><length>4</length>"
    "<keyDerivationRate>0</keyDerivationRate><replayWindowSize>64</replayWindowSize></keys>"
    "<keys><salt>s2</salt><key>k2</key></keys></srtp>"
    "<feedbackMessages><name>ccm</name></feedbackMessages>"
    "<extHeaders direction=\"recvonly\"><uri>urn:x:level</uri><id>1</id></extHeaders>"
    "<rtcpMux>true</rtcpMux><o:x o:a=\"&lt;&amp;\" xmlns:o=\"urn:o\">kept</o:x></connections>"
    "<sources id=\"7\" type=\"video\" dyn=\"true\"><properties xmlns=\"" PROTOCOL_ "\"><name>n</name>"
    "<value>v</value></properties></sources>"
    "<receiveSources enabled=\"false\"><sourceId>7</sourceId><params><framesPerSec xmlns=\"" PROTOCOL_
    "\">30</framesPerSec></params></receiveSources>"
    "<extensions><body id=\"b\"><command>go</command><o:y xmlns:o=\"urn:o\"></o:y></body><command id=\"c\"></command>"
    "<algorithm id=\"al\"></algorithm><o:z xmlns:o=\"urn:o\">z</o:z></extensions>"
    "<bandwidth>2000</bandwidth><iceRestartSupported>true</iceRestartSupported>";

// This has to stay below the children string, since objects of one source file are initialized in
// the order they are defined. The text must also be in the writer's own form for the byte
// comparisons to hold: long names, no self-closing tags, defaults spelled out, and a literal
// greater-than sign and apostrophe in text.
const std::string kDocument = "<capabilities xmlns=\"" SCEL_ "\">" + kChildren + "</capabilities>";

// Gives the caller control of the element name, its namespace, the namespace already in scope and
// the options. Option 1 selects short names and 0 long ones. With an empty namespace the element
// itself declares nothing, and the need to declare moves to its direct children.
std::string Written_(const ZelSharedPtr* capabilities, const char* name, const char* ns, const char* inScope,
                     uint32_t options)
{
    return TestWritten(
        [&](ZelString* out) { return ZelScelCapabilitiesSerialize(capabilities, name, "", ns, inScope, options, out); });
}

/* The document, as the stand-alone writer gives it. */
std::string Document_(const ZelSharedPtr* capabilities, ZelAllocator* allocator = ZelAllocatorGetDefault())
{
    // The allocator goes to the test helper that owns the output string, not to the serializer.
    // The allocation sweep passes its failing allocator here so that growing the output can fail
    // too.
    return TestWritten([&](ZelString* out) { return ZelScelCapabilitiesSerialize(capabilities, 0, out); },
                       allocator);
}

/* Parses a document whose root declares the namespace given, and writes it back with long names. */
std::string Reread_(const std::string& text)
{
    ZelSharedPtr* parsed = ZelScelCapabilitiesParseCStr(text.c_str(), 0, ZelAllocatorGetDefault());
    // The marker is returned instead of asserting, because a fatal assertion cannot be used in a
    // function that returns a value. The caller's comparison then fails and shows the marker in
    // its message.
    if (parsed == NULL)
        return "<no parse>";
    std::string written = Document_(parsed);
    ZelScelCapabilitiesDelete(parsed);
    return written;
}

// Counts overlapping matches, because the search resumes one character after the last hit and not
// after its end: "aa" is found twice in "aaa". The namespace declarations counted with it cannot
// overlap, so each one adds exactly one.
size_t Count_(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class ZelSchemaScelTest : public ::testing::Test
{
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs on a module
    // that did not start. TearDown is still called in that case.
    void SetUp() override { ASSERT_TRUE(ZelScelInitialize()); }
    void TearDown() override { ZelScelUninitialize(); }
};

// The input is checked against the schema first, so the byte comparison rests on a document that
// is known to be valid. Because reading and writing are compared in one step, a member lost by
// either side shows up as a difference.
TEST_F(ZelSchemaScelTest, AFullDocumentReadsBackByteExactAndValidates)
{
    ExpectValidXml(kDocument, kSchema);
    EXPECT_EQ(kDocument, Reread_(kDocument));
    EXPECT_NE(-1, ZelScelGetLogCategory());
    // Looking the category up by name must give the same number as the module's getter, which
    // shows that the registration happened under exactly this name.
    EXPECT_EQ(ZelScelGetLogCategory(), ZelLogFindCategory("ZelScel"));
}

// Writes the full document with short names, validates that text against the short schema, and
// reads it back to the long document. The last step shows that the parser takes both spellings of
// a name into the same member.
TEST_F(ZelSchemaScelTest, ShortNamesReadBackEqualAndOnlyDeclaredOnesChange)
{
    ZelSharedPtr* parsed = ZelScelCapabilitiesParseCStr(kDocument.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, parsed);
    std::string shortText = Written_(parsed, "capabilities", SCEL_, "", 1);
    ZelScelCapabilitiesDelete(parsed);
    // The short rendering imports the long protocol schema; the protocol's children are written short too.
    std::string shortSchema = e2e::ReadFile(kShortSchema);
    // The search text is 16 characters long, so at + 16 is the first character of the attribute's
    // value and end is its closing quote. The length end - at - 16 therefore covers the value
    // alone and leaves both quotes standing. Only the first schemaLocation in the file is
    // replaced.
    size_t at = shortSchema.find("schemaLocation=\"");
    ASSERT_NE(std::string::npos, at);
    size_t end = shortSchema.find('"', at + 16);
    shortSchema.replace(at + 16, end - at - 16, QUILO_GENERATED_DIR "/schemas/Protocol/Protocol.short.xsd");
    // The changed schema exists only in memory, while validation takes a path, so it goes through
    // a temporary file. The file is removed after its single use.
    std::string schemaPath = XmlLintTempFile(shortSchema, ".xsd");
    ASSERT_FALSE(schemaPath.empty());
    ExpectValidXml(shortText, schemaPath);
    unlink(schemaPath.c_str());
    // Each pattern ends in a space or a closing bracket so that it matches a whole name: the
    // pattern for k cannot be met by kl or keys, nor the one for con by connections. A space is
    // used where the element carries attributes in this document, a bracket where it has none.
    for (const char* name : {"<sup>", "<con ", "<comp ", "<addr ", "<val>", "<enc>", "<meth>", "<kl>", "<auth>",
                             "<tl>", "<un>", "<pw>", "<rcv ", "<cr>", "<prop>", "<fbmsg>", "<nm>", "<atts>", "<bnds>",
                             "<chns>", "<lt>", "<len>", "<kdr>", "<rws>", "<k>", "<eh ", "<src ", "<rxsrc ", "<sid>",
                             "<p>", "<ext>", "<bw>", "<ir>"})
        EXPECT_NE(std::string::npos, shortText.find(name)) << name;
    // Names without a short form keep the long one.
    for (const char* name : {"<keys>", "<body ", "<command>go", "<command id", "<algorithm ", "<salt>", "<mki>",
                             "<lite>", "<srtp>", "<rtcpMux>", "<apt>", "<uri>", "<id>"})
        EXPECT_NE(std::string::npos, shortText.find(name)) << name;
    EXPECT_EQ(kDocument, Reread_(shortText));
}

// Each element is matched by either spelling on its own, so siblings and nesting levels may
// differ. The connections and con elements land in the same list in document order, and both come
// back under the long name. The optional attribute appears in the result although the input omits
// it, since parsing stores its default.
TEST_F(ZelSchemaScelTest, LongAndShortNamesMixInOneDocument)
{
    const std::string mixed = "<capabilities xmlns=\"" SCEL_ "\"><sup>x</sup>"
                              "<connections id=\"1\" type=\"a\" profile=\"AVP\"><un>u</un></connections>"
                              "<con id=\"2\" type=\"b\" profile=\"AVP\"><username>v</username></con>"
                              "<bw>5</bw></capabilities>";
    EXPECT_EQ("<capabilities xmlns=\"" SCEL_ "\"><supports>x</supports>"
              "<connections id=\"1\" type=\"a\" profile=\"AVP\" optional=\"false\"><username>u</username></connections>"
              "<connections id=\"2\" type=\"b\" profile=\"AVP\" optional=\"false\"><username>v</username></connections>"
              "<bandwidth>5</bandwidth></capabilities>",
              Reread_(mixed));
}

/* Inside another vocabulary each direct child declares the namespace and nothing below does. */
TEST_F(ZelSchemaScelTest, NamespaceIsDeclaredOnceOnEachDirectChild)
{
    ZelSharedPtr* parsed = ZelScelCapabilitiesParseCStr(kDocument.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, parsed);
    const std::string declared = "xmlns=\"" SCEL_ "\"";
    // The root is written with no namespace of its own inside urn:other, so it stays undeclared
    // and the duty falls on each direct child. The result begins with the root at position 0,
    // which also shows that nothing is written ahead of it.
    std::string inside = Written_(parsed, "caps", "", "urn:other", 1);
    EXPECT_EQ(0u, inside.find("<caps><sup " + declared + ">"));
    // sup, con, src, rxsrc, ext, bw, ir: one declaration each.
    EXPECT_EQ(7u, Count_(inside, declared)) << inside;
    // The declaration comes before the element's own attributes, while comp and addr further down
    // carry none because they inherit it from con.
    EXPECT_NE(std::string::npos, inside.find("<con " + declared + " id=\"1\""));
    EXPECT_NE(std::string::npos, inside.find("<rxsrc " + declared + " enabled"));
    EXPECT_NE(std::string::npos, inside.find("<comp type=\"rtp\"><addr foundation"));
    // With the Scel namespace already in scope, the same call has nothing left to declare, and the
    // count drops from seven to zero.
    std::string inScope = Written_(parsed, "caps", "", SCEL_, 1);
    EXPECT_EQ(0u, Count_(inScope, declared)) << inScope;
    ZelScelCapabilitiesDelete(parsed);
}

// One row of the writer table: a label shown on failure, a call that writes into the string it is
// given, and the exact text expected. The call has to report failure through its result, since the
// helper that runs it sees nothing else.
struct WriterCase
{
    const char* what;
    std::function<bool(ZelString*)> write;
    const char* expected;
};

// Covers values that no parser has touched. Here a default is not filled in, so an optional
// attribute stays absent, whereas the same element read from text would carry it; compare the
// connection row, which has no optional attribute, with the parser cases that write it as false.
TEST_F(ZelSchemaScelTest, WritersOfDefaultAndEscapedValues)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr address = {}, connection = {}, encryption = {}, resolution = {}, media = {}, header = {}, rx = {},
                 fbm = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelAddressConstructDefault(&address, a));
    // The numbers are the id and the profile: id 0 is written as "0", and profile 0 comes out as
    // AVP, the first text of its list.
    ASSERT_NE(nullptr, ZelScelConnectionConstructCStr(&connection, 0, "", 0, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelEncryptionConstructDefault(&encryption, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelResolutionConstructDefault(&resolution, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelMediaConstructDefault(&media, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelRtpExtensionHeaderConstructDefault(&header, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelReceiveSourceConstructDefault(&rx, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelFeedbackMessageConstructDefault(&fbm, a));
    ZelSharedPtr key = {}, mki = {};
    ASSERT_NE(nullptr, ZelScelMasterKeyConstructCStr(&key, "s", "k", a));
    // The MKI text and its length are set as one group. The key below writes them as mki and len
    // between the key itself and the derivation rate, although the rate was set after the group.
    ASSERT_NE(nullptr, ZelScelMasterKeyMkiConstructCStr(&mki, "7", 4, a));
    ASSERT_NE(nullptr, ZelScelMasterKeySetMki(&key, &mki));
    ASSERT_NE(nullptr, ZelScelMasterKeySetKeyDerivationRate(&key, 2));
    ZelSharedPtr escaped = {};
    // The copy is made before any member is set, and the later sets go to the copy alone. The
    // first table row still expects an empty address, so a set that wrote through to the shared
    // part would show there.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelAddressConstructCopy(&escaped, &address));
    ASSERT_NE(nullptr, ZelScelAddressSetFoundationCStr(&escaped, "\"&<>'"));
    ASSERT_NE(nullptr, ZelScelAddressSetValueCStr(&escaped, "\"&<>'"));
    // Unparsed text is written into the attribute as it stands, so the entity and the bare
    // less-than sign both survive. The quote is the exception, tested through the next handle:
    // x="y" comes out with each quote as an entity, as otherwise the attribute would end early.
    ASSERT_NE(nullptr, ZelScelAddressSetUnparsedTextCStr(&escaped, "&amp;<a"));
    ZelSharedPtr quoted = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelAddressConstructDefault(&quoted, a));
    ASSERT_NE(nullptr, ZelScelAddressSetUnparsedTextCStr(&quoted, "x=\"y\""));

    // Binds a handle, an element name and options to any of the element writers, which share one
    // signature, and fixes the Scel namespace as the one in scope. That is why no row expects a
    // namespace declaration.
    auto element = [](const ZelSharedPtr* h, const char* name, uint32_t options,
                      ZelBool (*write)(const ZelSharedPtr*, const char*, const char*, const char*, const char*,
                                       uint32_t, ZelString*)) {
        // Captures by value because the returned call outlives this lambda's parameters. What it
        // copies is the handle's address, so the handles must stay alive until the loop over the
        // cases has finished.
        return [=](ZelString* out) { return write(h, name, "", "", SCEL_, options, out) != 0; };
    };
    const WriterCase cases[] = {
        {"default address", element(&address, "address", 0, ZelScelAddressSerialize),
         "<address><value></value></address>"},
        {"short names", element(&address, "addr", 1, ZelScelAddressSerialize), "<addr><val></val></addr>"},
        {"copy changed alone; only \" & < escaped; unparsed raw", element(&escaped, "address", 0, ZelScelAddressSerialize),
         "<address foundation=\"&quot;&amp;&lt;>'\" unparsed=\"&amp;<a\"><value>&quot;&amp;&lt;>'</value></address>"},
        {"a quote in unparsed text cannot end the attribute", element(&quoted, "address", 0, ZelScelAddressSerialize),
         "<address unparsed=\"x=&quot;y&quot;\"><value></value></address>"},
        {"connection writes its required attributes", element(&connection, "connections", 0, ZelScelConnectionSerialize),
         "<connections id=\"0\" type=\"\" profile=\"AVP\"></connections>"},
        {"default encryption", element(&encryption, "enc", 1, ZelScelEncryptionSerialize), "<enc><meth></meth></enc>"},
        {"resolution by code", element(&resolution, "resolution", 0, ZelScelResolutionSerialize),
         "<resolution><width>0</width><height>0</height></resolution>"},
        {"default media", element(&media, "receiveMedia", 0, ZelScelMediaSerialize),
         "<receiveMedia id=\"0\" name=\"\"></receiveMedia>"},
        {"header built by code has no direction", element(&header, "extHeaders", 0, ZelScelRtpExtensionHeaderSerialize),
         "<extHeaders><uri></uri><id>0</id></extHeaders>"},
        {"receive source built by code has no enabled", element(&rx, "receiveSources", 0, ZelScelReceiveSourceSerialize),
         "<receiveSources><sourceId>0</sourceId></receiveSources>"},
        {"master key with its MKI group", element(&key, "keys", 1, ZelScelMasterKeySerialize),
         "<keys><salt>s</salt><k>k</k><mki>7</mki><len>4</len><kdr>2</kdr></keys>"},
        {"default feedback message", element(&fbm, "fbmsg", 1, ZelScelFeedbackMessageSerialize),
         "<fbmsg><nm></nm></fbmsg>"},
    };
    for (const WriterCase& c : cases)
        EXPECT_EQ(c.expected, TestWritten(c.write)) << c.what;
    // Connection modes run from 0 to 2, so 3 is the first value past the list. It gives a fixed
    // text rather than a null pointer, which lets the result be compared as a string.
    EXPECT_STREQ("ERROR!", ZelScelConnectionModeToString(3));
    // The mki handle is destructed although it was set into the key: setting does not take over
    // the caller's handle. The same holds for address and its copy, which are released separately.
    for (ZelSharedPtr* h : {&address, &connection, &encryption, &resolution, &media, &header, &rx, &fbm, &escaped,
                            &quoted, &key, &mki})
        ZelSharedPtrDestruct(h);
}

// One row of the parser table. The children are wrapped in the same root for input and
// expectation, so a row holds only what differs.
struct ParseCase
{
    const char* what;
    const char* children;
    const char* expected;
    bool valid; /* a declared element kept as unknown is not valid where the schema puts other namespaces */
};

// Each input is parsed and written with long names. An enumeration text outside its list has three
// outcomes: direction falls back to its default sendrecv, the profile to AVP as the first literal,
// and the connection mode is left out.
TEST_F(ZelSchemaScelTest, ParserDefaultsUnknownsAndEnumerations)
{
    // In the out of order row, salt is expected first but k arrives, so salt is written empty and
    // k is stored. The salt that follows is past its place and is kept as an unknown child, which
    // gives two salt elements. In the row before it, bw comes after a foreign element, so it is
    // kept as raw text and keeps its short spelling instead of becoming bandwidth.
    const ParseCase cases[] = {
        {"defaults present when omitted",
         "<con id=\"1\" type=\"t\" profile=\"AVP\"><eh><uri>u</uri><id>2</id></eh></con><rxsrc><sid>3</sid></rxsrc>",
         "<connections id=\"1\" type=\"t\" profile=\"AVP\" optional=\"false\"><extHeaders direction=\"sendrecv\">"
         "<uri>u</uri><id>2</id></extHeaders></connections>"
         "<receiveSources enabled=\"true\"><sourceId>3</sourceId></receiveSources>", true},
        {"unknown child kept whole; what follows it is past the declared ones",
         "<sup>s</sup><q:u q:b=\"1\" xmlns:q=\"urn:q\"><q:i>&amp;&lt;</q:i></q:u><bw>1</bw>",
         "<supports>s</supports><q:u q:b=\"1\" xmlns:q=\"urn:q\"><q:i>&amp;&lt;</q:i></q:u><bw>1</bw>", false},
        {"a known child out of order is kept as unknown",
         "<con id=\"1\" type=\"t\" profile=\"AVP\"><srtp><keys><k>k</k><salt>s</salt></keys></srtp></con>",
         "<connections id=\"1\" type=\"t\" profile=\"AVP\" optional=\"false\"><srtp><keys><salt></salt><key>k</key>"
         "<salt>s</salt></keys></srtp></connections>", false},
        {"unknown attributes are dropped",
         "<rxsrc enabled=\"false\" colour=\"red\" unparsed=\"x\"><sid>1</sid></rxsrc>",
         "<receiveSources enabled=\"false\"><sourceId>1</sourceId></receiveSources>", true},
        {"enumerations are case-sensitive; an unknown text leaves the default, the first literal or nothing",
         "<con id=\"1\" type=\"t\" profile=\"avpf\"><comp type=\"c\"><addr connectionMode=\"active\"><val>v</val></addr>"
         "<addr connectionMode=\"Passive\"><val>w</val></addr></comp><eh direction=\"SendOnly\"><uri>u</uri><id>1</id>"
         "</eh></con>",
         "<connections id=\"1\" type=\"t\" profile=\"AVP\" optional=\"false\"><component type=\"c\"><address>"
         "<value>v</value></address><address connectionMode=\"Passive\"><value>w</value></address></component>"
         "<extHeaders direction=\"sendrecv\"><uri>u</uri><id>1</id></extHeaders></connections>", true},
        {"an element of any namespace matches by local name",
         "<bw xmlns=\"urn:elsewhere\">4</bw>", "<bandwidth>4</bandwidth>", true},
    };
    for (const ParseCase& c : cases)
    {
        std::string document = std::string("<capabilities xmlns=\"" SCEL_ "\">") + c.children + "</capabilities>";
        std::string written = Reread_(document);
        EXPECT_EQ(std::string("<capabilities xmlns=\"" SCEL_ "\">") + c.expected + "</capabilities>", written)
            << c.what;
        // It is the written text that is validated, not the input. This matters for the rows whose
        // input has unknown attributes or enumeration texts outside the list, as the parser drops
        // or replaces those.
        if (c.valid)
            ExpectValidXml(written, kSchema);
    }
    // The root has no short name.
    EXPECT_EQ(nullptr, ZelScelCapabilitiesParseCStr("<caps/>", 0, ZelAllocatorGetDefault()));
}

/* What the tables store, read through the values rather than written back: presence, defaults, the
   kind of each extension item in document order, and a body's kept children. */
TEST_F(ZelSchemaScelTest, ParsedValuesCarryTheirPresenceDefaultsAndItemKinds)
{
    // The joined string is a temporary that lives until the end of the full expression, so its
    // character pointer is valid for the whole parse call. The tree returned belongs to the
    // caller, who deletes it.
    const auto parse = [](const std::string& children)
    {
        return ZelScelCapabilitiesParseCStr(
            ("<capabilities xmlns=\"" SCEL_ "\">" + children + "</capabilities>").c_str(), 0,
            ZelAllocatorGetDefault());
    };

    ZelSharedPtr* parsed = parse("");
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ(0u, ZelScelCapabilitiesContentGetPresence(ZelScelCapabilitiesGetContent(parsed)));
    EXPECT_EQ(nullptr, ZelScelCapabilitiesGetUnparsedText(parsed)) << "an empty element sets no attribute";
    ZelScelCapabilitiesDelete(parsed);

    parsed = parse("<bw>1000</bw><ir>true</ir>");
    ASSERT_NE(nullptr, parsed);
    // The presence bits follow the order of the children, starting at bit 0 with supports.
    // Bandwidth is the sixth child, so bit 5 or 0x20, and iceRestartSupported the seventh, so bit
    // 6 or 0x40; together they make 0x60.
    EXPECT_EQ(0x60u, ZelScelCapabilitiesContentGetPresence(ZelScelCapabilitiesGetContent(parsed)))
        << "bandwidth and iceRestartSupported alone";
    ASSERT_NE(nullptr, ZelScelCapabilitiesGetBandwidth(parsed));
    EXPECT_EQ(1000u, *ZelScelCapabilitiesGetBandwidth(parsed));
    ASSERT_NE(nullptr, ZelScelCapabilitiesGetIceRestartSupported(parsed));
    EXPECT_EQ(1, *ZelScelCapabilitiesGetIceRestartSupported(parsed));
    ZelScelCapabilitiesDelete(parsed);

    parsed = parse("<rxsrc><sid>7</sid></rxsrc>");
    ASSERT_NE(nullptr, parsed);
    const ZelVector<ZelSharedPtr>* wanted = ZelScelCapabilitiesGetReceiveSources(parsed);
    ASSERT_NE(nullptr, wanted);
    ASSERT_EQ(1u, ZelVectorSize(wanted));
    EXPECT_EQ(7u, *ZelScelReceiveSourceGetSourceId(wanted->begin));
    // A member without a default reads as null when it is omitted, while enabled, omitted in the
    // same element, has a value because the schema gives it one.
    EXPECT_EQ(nullptr, ZelScelReceiveSourceGetParams(wanted->begin));
    ASSERT_NE(nullptr, ZelScelReceiveSourceGetEnabled(wanted->begin)) << "the default is stored as present";
    EXPECT_EQ(1, *ZelScelReceiveSourceGetEnabled(wanted->begin));
    ZelScelCapabilitiesDelete(parsed);

    parsed = parse("<ext><body id=\"b\"><command>go</command><o:k xmlns:o=\"urn:o\">x</o:k></body>"
                   "<o:u xmlns:o=\"urn:o\"/><algorithm id=\"al\"/></ext>");
    ASSERT_NE(nullptr, parsed);
    const ZelVector<ZelSharedPtr>* items =
        ZelScelExtensionGetContent(ZelScelCapabilitiesGetExtensions(parsed));
    ASSERT_NE(nullptr, items);
    ASSERT_EQ(3u, ZelVectorSize(items));
    // The kind depends on the element and not on its position: body is 1, a foreign element is 4
    // and algorithm is 3, in the order they were written. The command inside the body belongs to
    // the body and does not count as an item of its own.
    EXPECT_EQ(1u, ZelScelExtensionContentGetKind(&items->begin[0]));
    EXPECT_EQ(4u, ZelScelExtensionContentGetKind(&items->begin[1]));
    EXPECT_EQ(3u, ZelScelExtensionContentGetKind(&items->begin[2]));
    const ZelSharedPtr* body = ZelScelExtensionContentGetBody(&items->begin[0]);
    ASSERT_NE(nullptr, body);
    EXPECT_EQ("b", TestText(ZelScelBodyGetId(body)));
    EXPECT_EQ("go", TestText(ZelScelBodyGetCommand(body)));
    const ZelVector<ZelString>* kept = ZelScelBodyGetAny(body);
    ASSERT_NE(nullptr, kept);
    ASSERT_EQ(1u, ZelVectorSize(kept));
    // Only the end of the kept text is compared, so the test does not fix how the start tag and
    // its namespace declaration are spelled.
    EXPECT_NE(std::string::npos, TestText(kept->begin).find(">x</o:k>")) << TestText(kept->begin);
    EXPECT_EQ("al", TestText(ZelScelAlgorithmGetId(ZelScelExtensionContentGetAlgorithm(&items->begin[2]))));
    ZelScelCapabilitiesDelete(parsed);
}

/* A value cell is filled only by a listed text; its construct leaves it for the converter to fill. */
TEST_F(ZelSchemaScelTest, EnumerationCellsAndTheParseAndDeleteEntries)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    // Both start values lie outside their lists, so any write to a cell can be seen. After the
    // default construct the mode must still be 7.
    uint32_t mode = 7, profile = 9;
    EXPECT_EQ(&mode, ZelScelConnectionModeConstructDefault(&mode));
    EXPECT_EQ(7u, mode);
    ZelString text;
    ZelStringConstructDefault(&text, a);
    const struct
    {
        const char* text;
        // The listed text has to come first. It moves the mode away from 7, and the three rows
        // after it must then leave that value alone; a second row with the same text would store
        // it again and look like no change.
        bool stored;
    } cases[] = {{"Passive", true}, {"passive", false}, {"", false}, {NULL, false}};
    for (const auto& c : cases)
    {
        uint32_t before = mode;
        if (c.text != NULL)
            ASSERT_TRUE(ZelStringAssignCStr(&text, c.text));
        else
        {
            // The null row tests a string that was never assigned, which is a different state from
            // one assigned an empty text. Destructing and constructing it again is what brings
            // that state back after the earlier rows.
            ZelStringDestruct(&text);
            ZelStringConstructDefault(&text, a);
        }
        EXPECT_EQ(c.stored ? &mode : nullptr, ZelScelConnectionModeFromString(&mode, &text)) << c.text;
        EXPECT_EQ(c.stored, mode != before) << c.text;
    }
    // The mode still has the value from the first row, so the three rejected texts changed
    // nothing.
    EXPECT_STREQ("Passive", ZelScelConnectionModeToString(mode));
    ASSERT_TRUE(ZelStringAssignCStr(&text, "AVP"));
    EXPECT_EQ(&profile, ZelScelProfileFromString(&profile, &text));
    EXPECT_STREQ("AVP", ZelScelProfileToString(profile));
    ZelStringDestruct(&text);

    ZelSharedPtr* parsed = ZelScelCapabilitiesParseBuffer(kDocument.data(), kDocument.size(), 0, a);
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ(kDocument, Document_(parsed));
    ZelScelCapabilitiesDelete(parsed);
    // A null buffer of length 0 is answered with a null result, as a failed parse is, so there is
    // nothing to delete.
    EXPECT_EQ(nullptr, ZelScelCapabilitiesParseBuffer(NULL, 0, 0, a));

    /* The default deleter of a record put under a handle of its own. */
    ZelSharedPtr address;
    // The record is created bare and then handed to a handle together with its deleter. From then
    // on the handle owns it, and destructing the handle is the only release the test makes;
    // deleting the body as well would free it twice.
    ZelScelAddressBody* body = ZelScelAddressCreate(a);
    ASSERT_NE(nullptr, body);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelAddressConstructWithDeleter(&address, body, ZelScelAddressDelete, a));
    ZelSharedPtrDestruct(&address);
}

// Optional getters return a pointer so that an absent member can be told from a zero one. The
// first key has a derivation rate of 0 and gives a pointer to 0, while the second key has only its
// salt and key and gives null for the rest.
TEST_F(ZelSchemaScelTest, OptionalGettersAndTheMkiGroup)
{
    ZelSharedPtr* parsed = ZelScelCapabilitiesParseCStr(kDocument.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, parsed);
    const auto* connections = ZelScelCapabilitiesGetConnections(parsed);
    ASSERT_NE(nullptr, connections);
    const ZelSharedPtr* srtp = ZelScelConnectionGetSrtp(&connections->begin[0]);
    ASSERT_NE(nullptr, srtp);
    const auto* keys = ZelScelSrtpGetKeys(srtp);
    ASSERT_EQ(2u, keys->end - keys->begin);
    // The mki and length elements are reached through one group handle, so they are present or
    // absent together. The second key shows the absent case.
    const ZelSharedPtr* mki = ZelScelMasterKeyGetMki(&keys->begin[0]);
    ASSERT_NE(nullptr, mki);
    EXPECT_EQ("1", TestText(ZelScelMasterKeyMkiGetMki(mki)));
    EXPECT_EQ(31u, *ZelScelMasterKeyGetLifeTime(&keys->begin[0]));
    EXPECT_EQ(0u, *ZelScelMasterKeyGetKeyDerivationRate(&keys->begin[0]));
    EXPECT_EQ(nullptr, ZelScelMasterKeyGetMki(&keys->begin[1]));
    EXPECT_EQ(nullptr, ZelScelMasterKeyGetReplayWindowSize(&keys->begin[1]));
    ZelScelCapabilitiesDelete(parsed);
}

/* Fails the n-th allocation for every n: parse, deep copy and write succeed whole or report it. */
TEST_F(ZelSchemaScelTest, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            // The result tells the sweep whether this round got through whole. It stays false when
            // the copy or the write was refused, and becomes true only when the full text came
            // out.
            bool done = false;
            ZelSharedPtr* parsed = ZelScelCapabilitiesParseCStr(kDocument.c_str(), 0, allocator.get());
            // A failed parse hands out nothing, so there is nothing to delete before leaving.
            if (parsed == NULL)
                return false;
            ZelSharedPtr clone;
            // The clone is not initialized beforehand, so it may be read or destructed only when
            // the construct succeeds. The parsed tree is deleted in either case.
            if (ZelSharedPtr_ZelScelCapabilitiesConstructDeepCopy(&clone, parsed) != NULL)
            {
                std::string text = Document_(&clone, allocator.get());
                // Just two outcomes are accepted, the complete text or the failure marker. A
                // shortened document would mean that a failed allocation went unnoticed.
                EXPECT_TRUE(text == kDocument || text == "<failed>") << text;
                done = text == kDocument;
                ZelSharedPtrDestruct(&clone);
            }
            ZelScelCapabilitiesDelete(parsed);
            return done;
        },
        100);
}
// Runs the writers that put out the capabilities element under its own name, and the one that puts
// out only its members. They differ in who declares the namespace: the element does it when the
// scope lacks it, and bare members each do it for themselves.
TEST_F(ZelSchemaScelTest, CapabilitiesElementWritersAsRootAsChildAndAsBareMembers)
{
    ZelSharedPtr capabilities;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelCapabilitiesConstructDefault(&capabilities, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelScelCapabilitiesSetBandwidth(&capabilities, 512));
    ASSERT_NE(nullptr, ZelScelCapabilitiesSetIceRestartSupported(&capabilities, 1));
    const std::string longMembers = "<bandwidth>512</bandwidth><iceRestartSupported>true</iceRestartSupported>";
    const std::string shortMembers = "<bw>512</bw><ir>true</ir>";
    const std::string declared = "<capabilities xmlns=\"" SCEL_ "\">";
    // With no element around them and an empty scope, the members have no parent to inherit from,
    // so each carries its own declaration.
    const std::string declaredMembers = "<bw xmlns=\"" SCEL_ "\">512</bw><ir xmlns=\"" SCEL_ "\">true</ir>";
    struct Case
    {
        // The calls capture the handle by reference, so it must not be destructed before the loop
        // below has run them. The row with urn:unused expects no trace of that namespace, because
        // the scope already is the Scel namespace.
        std::function<ZelBool(ZelString*)> write;
        std::string expected;
    } cases[] = {
        {[&](ZelString* out) { return ZelScelCapabilitiesSerializeElement(&capabilities, 0, out); },
         declared + longMembers + "</capabilities>"},
        {[&](ZelString* out) { return ZelScelCapabilitiesSerializeElement(&capabilities, 1, out); },
         declared + shortMembers + "</capabilities>"},
        {[&](ZelString* out) { return ZelScelCapabilitiesSerializeChildElement(&capabilities, "urn:unused", SCEL_, 0, out); },
         "<capabilities>" + longMembers + "</capabilities>"},
        {[&](ZelString* out) { return ZelScelCapabilitiesSerializeChildElement(&capabilities, "", "urn:other", 1, out); },
         declared + shortMembers + "</capabilities>"},
        {[&](ZelString* out) {
             return ZelScelCapabilitiesContentSerializeMembers(ZelScelCapabilitiesGetContent(&capabilities), "", SCEL_, 1, out);
         },
         shortMembers},
        {[&](ZelString* out) {
             return ZelScelCapabilitiesContentSerializeMembers(ZelScelCapabilitiesGetContent(&capabilities), "", "", 1, out);
         },
         declaredMembers},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, TestWritten(c.write));
    ZelSharedPtr_ZelScelCapabilitiesDestruct(&capabilities);
}

/* On the content part the number setters answer nothing, as the value-level ones answer the member;
   either way only the changed holder sees the change. */
TEST_F(ZelSchemaScelTest, CapabilitiesContentNumberSettersAnswerNothingAndDetachTheirPart)
{
    // The operand of decltype is not evaluated, so the null handles are never passed to anything.
    // These lines check the return types at compile time and nothing else.
    static_assert(std::is_same_v<decltype(ZelScelCapabilitiesContentSetBandwidth(nullptr, 0)), void>);
    static_assert(
        std::is_same_v<decltype(ZelScelCapabilitiesContentSetIceRestartSupported(nullptr, 0)), void>);
    static_assert(std::is_same_v<decltype(ZelScelCapabilitiesSetBandwidth(nullptr, 0)), uint32_t*>);
    ZelSharedPtr content, shared;
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelScelCapabilitiesContentConstructDefault(&content, ZelAllocatorGetDefault()));
    // The copy is taken while the content is empty and must stay empty. Setting a number detaches
    // the changed holder from the part both share, so the copy still writes an empty text after
    // both sets.
    ZelSharedPtr_ZelScelCapabilitiesContentConstructCopy(&shared, &content);
    ZelScelCapabilitiesContentSetBandwidth(&content, 512);
    ZelScelCapabilitiesContentSetIceRestartSupported(&content, 1);
    EXPECT_EQ(
        "<bw>512</bw><ir>true</ir>",
        TestWritten([&](ZelString* out)
                    { return ZelScelCapabilitiesContentSerializeMembers(&content, "", SCEL_, 1, out); }));
    EXPECT_EQ(
        "", TestWritten([&](ZelString* out)
                        { return ZelScelCapabilitiesContentSerializeMembers(&shared, "", SCEL_, 1, out); }));
    ZelSharedPtr_ZelScelCapabilitiesContentDestruct(&shared);
    ZelSharedPtr_ZelScelCapabilitiesContentDestruct(&content);
}

// Checks how each enumeration treats values and texts outside its list. The lists differ in
// length: 3 is too large for a connection mode but is "inactive" for a direction, where 4 is the
// first value outside, and for a profile it is 2.
TEST_F(ZelSchemaScelTest, EnumerationsAppendListedTextsAndLetEveryTextPassTheirCheck)
{
    struct Case
    {
        ZelString* (*append)(const uint32_t*, ZelString*);
        uint32_t value;
        const char* text; // NULL: outside the list
    } cases[] = {
        {ZelScelConnectionModeAppendText, 0, "Active"},   {ZelScelConnectionModeAppendText, 2, "Simultaneous Open"},
        {ZelScelConnectionModeAppendText, 3, NULL},       {ZelScelDirectionAppendText, 1, "recvonly"},
        {ZelScelDirectionAppendText, 3, "inactive"},      {ZelScelDirectionAppendText, 4, NULL},
        {ZelScelProfileAppendText, 1, "AVPF"},            {ZelScelProfileAppendText, 2, NULL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        ZelString out;
        // The string starts with a character already in it, to show that the text is added after
        // what is there. For a value outside the list the result is null and the string must still
        // be that one character.
        ASSERT_NE(nullptr, ZelStringConstructCStr(&out, ">", ZelAllocatorGetDefault()));
        EXPECT_EQ(c.text != NULL ? &out : nullptr, c.append(&c.value, &out));
        EXPECT_EQ(std::string(">") + (c.text != NULL ? c.text : ""), TestText(&out));
        ZelStringDestruct(&out);
    }
    // Serializing does not fail on a value outside the list; it writes the element with no text.
    // This differs from the append call above, which answers null for the same value.
    const uint32_t outside = 3;
    EXPECT_EQ("<m></m>", TestWritten([&](ZelString* out) {
                  return ZelScelConnectionModeSerialize(&outside, "m", "", "", "", 0, out);
              }));
    // An empty element name leaves the tags out and gives the bare text, the form needed inside an
    // attribute.
    const uint32_t sendrecv = 2;
    EXPECT_EQ("sendrecv", TestWritten([&](ZelString* out) {
                  return ZelScelDirectionSerialize(&sendrecv, "", "", "", "", 0, out);
              }));
    // The check accepts texts that the conversion refuses, such as a different case or an empty
    // text. A text that passes it may therefore still leave a cell without a value.
    EXPECT_TRUE(ZelScelConnectionModeValidate("active"));
    EXPECT_TRUE(ZelScelDirectionValidate(""));
    EXPECT_TRUE(ZelScelProfileValidate("avpf"));

    // A validating, strict parse keeps an address whose mode text is outside the list, without a mode.
    const std::string document = "<capabilities xmlns=\"" SCEL_ "\"><connections id=\"1\" type=\"audio\">"
                                 "<component type=\"RTP\"><address connectionMode=\"active\"><value>v</value>"
                                 "</address></component></connections></capabilities>";
    ZelSharedPtr* parsed = ZelScelCapabilitiesParseCStr(document.c_str(), ZEL_XSD_OPTION_VALIDATE | ZEL_XSD_OPTION_STRICT,
                                                        ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, parsed);
    const ZelVector<ZelSharedPtr>* connections = ZelScelCapabilitiesGetConnections(parsed);
    ASSERT_NE(nullptr, connections);
    // Every list is checked for exactly one entry before its first element is used, since begin
    // may not be read in an empty list.
    ASSERT_EQ(1, connections->end - connections->begin);
    const ZelVector<ZelSharedPtr>* components = ZelScelConnectionGetComponent(connections->begin);
    ASSERT_NE(nullptr, components);
    ASSERT_EQ(1, components->end - components->begin);
    const ZelVector<ZelSharedPtr>* addresses = ZelScelComponentGetAddress(components->begin);
    ASSERT_NE(nullptr, addresses);
    ASSERT_EQ(1, addresses->end - addresses->begin);
    // The lower-case text is not in the list, so the address is kept and its mode reads as absent
    // rather than as the first literal.
    EXPECT_EQ(nullptr, ZelScelAddressGetConnectionMode(addresses->begin));
    ZelScelCapabilitiesDelete(parsed);
}

// Works on the content and attribute parts directly, without the values that normally hold them.
// Each part writes nothing when new, and after one set exactly that member.
TEST_F(ZelSchemaScelTest, DefaultPartsHoldNothingUntilAMemberIsSet)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelSharedPtr connection, media, address, extension;
    ASSERT_NE(nullptr, ZelScelConnectionContentConstructDefault(&connection, allocator));
    ASSERT_NE(nullptr, ZelScelMediaContentConstructDefault(&media, allocator));
    ASSERT_NE(nullptr, ZelScelAddressAttrsConstructDefault(&address, allocator));
    ASSERT_NE(nullptr, ZelScelRtpExtensionHeaderAttrsConstructDefault(&extension, allocator));
    ZelSharedPtr component;
    ASSERT_NE(nullptr, ZelScelComponentContentConstructDefault(&component, allocator));
    const auto content = [](const ZelSharedPtr* part, ZelBool (*write)(const ZelSharedPtr*, const char*, const char*,
                                                                        const char*, const char*, uint32_t, ZelString*)) {
        // The empty name leaves out an enclosing element, so what is compared is the children
        // alone. With the namespace in scope they also carry no declaration.
        return TestWritten([&](ZelString* out) { return write(part, "", "", SCEL_, SCEL_, 1, out); });
    };
    const auto attributes = [](const ZelSharedPtr* part, ZelBool (*write)(const ZelSharedPtr*, ZelString*)) {
        return TestWritten([&](ZelString* out) { return write(part, out); });
    };
    EXPECT_EQ("", content(&connection, ZelScelConnectionContentSerialize));
    EXPECT_EQ("", content(&media, ZelScelMediaContentSerialize));
    EXPECT_EQ("", content(&component, ZelScelComponentContentSerialize));
    EXPECT_EQ("", attributes(&address, ZelScelAddressAttrsSerialize));
    EXPECT_EQ("", attributes(&extension, ZelScelRtpExtensionHeaderAttrsSerialize));
    // Setting a member to 0 still makes it present, and false is written. A writer that looked at
    // the value instead of the presence would leave it out.
    ASSERT_NE(nullptr, ZelScelConnectionContentSetRtcpMux(&connection, 0));
    ASSERT_NE(nullptr, ZelScelMediaContentSetChannels(&media, 2));
    ASSERT_NE(nullptr, ZelScelAddressAttrsSetPriority(&address, 100));
    ASSERT_NE(nullptr, ZelScelRtpExtensionHeaderAttrsSetDirection(&extension, 3));
    EXPECT_EQ("<rtcpMux>false</rtcpMux>", content(&connection, ZelScelConnectionContentSerialize));
    EXPECT_EQ("<chns>2</chns>", content(&media, ZelScelMediaContentSerialize));
    // Attributes are written with a leading space, so the text can follow directly after an
    // element name. A new part gives no space at all.
    EXPECT_EQ(" priority=\"100\"", attributes(&address, ZelScelAddressAttrsSerialize));
    EXPECT_EQ(" direction=\"inactive\"", attributes(&extension, ZelScelRtpExtensionHeaderAttrsSerialize));
    for (ZelSharedPtr* part : {&connection, &media, &address, &extension, &component})
        ZelSharedPtrClear(part);
}

// The group can be built from a string object or from plain text, and both must write the same.
// The ampersand goes in raw and is escaped only on writing, so the stored text stays as it was
// given.
TEST_F(ZelSchemaScelTest, MkiGroupsBuiltUnderEitherSpellingWriteTheirTwoChildren)
{
    ZelString mki;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&mki, "1&2", ZelAllocatorGetDefault()));
    ZelSharedPtr fromString, fromText;
    ASSERT_NE(nullptr, ZelScelMasterKeyMkiGroupConstruct(&fromString, &mki, 4, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelScelMasterKeyMkiGroupConstructCStr(&fromText, "1&2", 4, ZelAllocatorGetDefault()));
    for (const ZelSharedPtr* group : {&fromString, &fromText})
    {
        // The empty name makes the writer put out the two children without an element around them,
        // which is how they appear inside a key.
        EXPECT_EQ("<mki>1&amp;2</mki><len>4</len>", TestWritten([&](ZelString* out) {
                      return ZelScelMasterKeyMkiSerialize(group, "", "", SCEL_, SCEL_, 1, out);
                  }));
    }
    ZelSharedPtrClear(&fromString);
    ZelSharedPtrClear(&fromText);
    ZelStringDestruct(&mki);
}

/* The attribute groups' create is where a read element gets its schema default, present; the set
   stores what an attribute gave over it. */
template <typename Body, typename Value>
void ExpectAttributeGroup_(void* (*create)(ZelAllocator*),
                           ZelBool (*set)(void*, void*, const ZelXsdAttributeUseDescriptor*),
                           void (*destroy)(void*, ZelAllocator*), const ZelXsdAttributeUseDescriptor& use,
                           Value Body::*member, Value preset, Value given, const char* what)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    void* holder = create(a);
    ASSERT_NE(nullptr, holder) << what;
    // The create function returns an untyped pointer to a handle, and the record lies behind the
    // handle's object. The cast to Body is correct only if the caller pairs the create function
    // with the matching record type.
    const Body* body = static_cast<const Body*>(static_cast<ZelSharedPtr*>(holder)->object);
    EXPECT_EQ(preset, body->*member) << what;
    // Presence is 1 straight after the create, so the default counts as a value that is there and
    // not merely as a number in the field.
    EXPECT_EQ(1u, body->presence) << what;
    // The cell comes from the attribute's own descriptor, as storage for one value. Value must be
    // the type that the descriptor allocates, because the next steps write through a cast to it.
    void* cell = use.create(a);
    ASSERT_NE(nullptr, cell) << what;
    *static_cast<Value*>(cell) = given;
    EXPECT_TRUE(set(holder, cell, &use)) << what;
    // The cell is released before the result is read, so the holder must have taken the value
    // itself and cannot rely on the cell.
    use.destroy(cell, a);
    // The record is fetched again through the handle, because a set that detaches puts another
    // object there and the earlier pointer would then no longer show the current one.
    body = static_cast<const Body*>(static_cast<ZelSharedPtr*>(holder)->object);
    EXPECT_EQ(given, body->*member) << what;
    EXPECT_EQ(1u, body->presence) << what;
    destroy(holder, a);
}

// In both calls the given value differs from the preset, otherwise a set that did nothing would
// pass. For the receive source enabled goes from 1 to 0, and for the header the direction goes
// from 2, sendrecv, to 3, inactive.
TEST_F(ZelSchemaScelTest, AttributeGroupsPresetTheirDefaultsAndStoreWhatIsGiven)
{
    ExpectAttributeGroup_(ZelScelReceiveSourceAttributeGroupCreate, ZelScelReceiveSourceAttributeGroupSet,
                          ZelScelReceiveSourceAttributeGroupDestroy, kZelScelReceiveSource_enabledUse,
                          &ZelScelReceiveSourceAttrsBody::enabled, uint8_t(1), uint8_t(0), "receive source");
    ExpectAttributeGroup_(
        ZelScelRtpExtensionHeaderAttributeGroupCreate, ZelScelRtpExtensionHeaderAttributeGroupSet,
        ZelScelRtpExtensionHeaderAttributeGroupDestroy, kZelScelRtpExtensionHeader_directionUse,
        &ZelScelRtpExtensionHeaderAttrsBody::direction, uint32_t(2), uint32_t(3), "extension header");
}

// Does not use the fixture, because it starts and stops the module itself after looking at its
// table.
TEST(ZelScelModule, StartsTheCoreOsAndXmlModulesThenRegistersItsCategory)
{
    const ZelModuleTableEntry expected[] = {{ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
                                            {ZelOsInitialize, ZelOsUninitialize},
                                            {ZelXmlInitialize, ZelXmlUninitialize}};
    size_t count = 0;
    const ZelModuleTableEntry* table = ZelScelGetModuleTable(&count);
    // The table has one entry more than the list above: three modules it builds on and, last, its
    // own entry for the log category. The size is checked first so that the loop and the access to
    // the last entry stay within the table.
    ASSERT_EQ(ZEL_ARRAY_SIZE(expected) + 1, count);
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(expected); ++i)
    {
        SCOPED_TRACE(i);
        // The position is compared as well as the content, so the modules must stand in this
        // order, with the XML module after the two others.
        EXPECT_EQ(expected[i].init, table[i].init);
        EXPECT_EQ(expected[i].uninit, table[i].uninit);
    }
    EXPECT_EQ(nullptr, table[count - 1].uninit) << "the category stays registered";
    ASSERT_TRUE(ZelScelInitialize());
    const int category = ZelScelGetLogCategory();
    EXPECT_GE(category, 0);
    // Registering the same name again must answer the number already in use, so repeated starts do
    // not add a second category.
    EXPECT_EQ(category, ZelLogRegisterCategory("ZelScel", "Session Configuration Exchange Language (SCEL)"));
    ZelScelUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
