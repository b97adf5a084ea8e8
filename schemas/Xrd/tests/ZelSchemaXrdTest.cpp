#include "schemas/Xrd/ZelSchemaXrd.h"

#include "Zel/Os/ZelLog.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "http://docs.oasis-open.org/ns/xri/xrd-1.0"

void Capture_(ZelLogListener* listener, const ZelLogRecord* record)
{
    static_cast<std::vector<std::string>*>(listener->userData)->push_back(record->message);
}

/* Every document the binding writes must be valid against the schema it was generated from. */
void ExpectValid_(const std::string& document)
{
    char path[] = "/tmp/quilo-xrd-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ((ssize_t)document.size(), write(fd, document.data(), document.size()));
    close(fd);
    std::string command =
        "xmllint --noout --schema '" QUILO_SCHEMA_DIR "/Xrd.xsd' '" + std::string(path) + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        report += buffer;
    int status = pclose(pipe);
    unlink(path);
    EXPECT_EQ(0, status) << report << "\n" << document;
}

class ZelSchemaXrdTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmlInitialize());
        ZelLogListenerConstruct(&listener_, Capture_, &lines_, ZelAllocatorGetDefault());
        ZelLogListenerSetLevelsForCategory(&listener_, 0x7, ZelXsdParserGetLogCategory());
        ZelLogAddListener(&listener_);
    }
    void TearDown() override
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
        ZelXmlUninitialize();
    }

    static ZelSharedPtr* Parse(const std::string& text)
    {
        return ZelHostMetaXrdParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
    }

    static std::string Write(const ZelSharedPtr* xrd)
    {
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelHostMetaXrdSerialize(xrd, 0, &out));
        std::string text(ZelStringCStr(&out), out.size);
        ZelStringDestruct(&out);
        return text;
    }

    static std::string WriteWith(ZelBool (*writer)(const ZelSharedPtr*, ZEL_XSD_WRITER_ARGS_), const ZelSharedPtr* v,
                                 const char* name, const char* ns, const char* nsInScope)
    {
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        EXPECT_TRUE(writer(v, name, "", ns, nsInScope, 0, &out));
        std::string text(ZelStringCStr(&out), out.size);
        ZelStringDestruct(&out);
        return text;
    }

    static const ZelHostMetaXrdTypeContentBody* Content(const ZelSharedPtr* xrd)
    {
        auto* body = static_cast<const ZelHostMetaXrdTypeBody*>(xrd->object);
        return static_cast<const ZelHostMetaXrdTypeContentBody*>(body->content.object);
    }

    static const ZelHostMetaLinkTypeAttributesBody* Attributes(const ZelSharedPtr* link)
    {
        auto* body = static_cast<const ZelHostMetaLinkTypeBody*>(link->object);
        return static_cast<const ZelHostMetaLinkTypeAttributesBody*>(body->attributes.object);
    }

    static std::string Str(const ZelString* s) { return std::string(ZelStringCStr(s), s->size); }

    ZelLogListener listener_;
    std::vector<std::string> lines_;
};

TEST_F(ZelSchemaXrdTest, DocumentRoundTripsAndValidates)
{
    const std::string doc = "<XRD xmlns=\"" NS_ "\">"
                            "<Link rel=\"urn:xmpp:alt-connections:websocket\" href=\"wss://h.example/ws\"></Link>"
                            "<Link rel=\"lrdd\" href=\"https://h.example/q?a=1&amp;b=&lt;2&gt;\"></Link>"
                            "<Subject a=\"1\"></Subject></XRD>";
    ZelSharedPtr* xrd = Parse(doc);
    ASSERT_NE(xrd, nullptr);
    const ZelHostMetaXrdTypeContentBody* content = Content(xrd);
    ASSERT_EQ(3u, content->presence);
    ASSERT_EQ(2u, ZelVectorSize(&content->link));
    const ZelHostMetaLinkTypeAttributesBody* first = Attributes(&content->link.begin[0]);
    EXPECT_EQ(3u, first->presence); /* rel and href, no unparsed */
    EXPECT_EQ("urn:xmpp:alt-connections:websocket", Str(&first->rel));
    EXPECT_EQ("wss://h.example/ws", Str(&first->href));
    EXPECT_EQ("https://h.example/q?a=1&b=<2>", Str(&Attributes(&content->link.begin[1])->href));
    ASSERT_EQ(1u, ZelVectorSize(&content->any));
    EXPECT_EQ("<Subject a=\"1\"></Subject>", Str(&content->any.begin[0]));

    /* ">" needs no escape, so the written form differs from the input only there. */
    std::string expected = doc;
    expected.replace(expected.find("&gt;"), 4, ">");
    std::string written = Write(xrd);
    EXPECT_EQ(expected, written);
    ExpectValid_(written);
    ZelHostMetaXrdDelete(xrd);
}

TEST_F(ZelSchemaXrdTest, LinkAfterAnUnknownChildIsKeptRaw)
{
    const std::string doc = "<XRD xmlns=\"" NS_ "\"><Link rel=\"a\" href=\"b\" type=\"t\" template=\"x\"></Link>"
                            "<x:Other xmlns:x=\"urn:other\">text</x:Other><Link rel=\"c\"></Link></XRD>";
    ZelSharedPtr* xrd = Parse(doc);
    ASSERT_NE(xrd, nullptr);
    const ZelHostMetaXrdTypeContentBody* content = Content(xrd);
    ASSERT_EQ(1u, ZelVectorSize(&content->link));
    EXPECT_EQ(3u, Attributes(&content->link.begin[0])->presence); /* type and template dropped */
    ASSERT_EQ(2u, ZelVectorSize(&content->any));
    EXPECT_EQ("<x:Other xmlns:x=\"urn:other\">text</x:Other>", Str(&content->any.begin[0]));
    EXPECT_EQ("<Link rel=\"c\"></Link>", Str(&content->any.begin[1]));
    for (const std::string& line : lines_)
        EXPECT_EQ(std::string::npos, line.find("Attribute")) << line;

    std::string written = Write(xrd);
    EXPECT_EQ("<XRD xmlns=\"" NS_ "\"><Link rel=\"a\" href=\"b\"></Link>"
              "<x:Other xmlns:x=\"urn:other\">text</x:Other><Link rel=\"c\"></Link></XRD>",
              written);
    ExpectValid_(written);
    ZelHostMetaXrdDelete(xrd);
}

TEST_F(ZelSchemaXrdTest, DocumentElementMustBeXrdInItsNamespace)
{
    const char* rejected[] = {
        "<XRD xmlns=\"urn:other\"><Link rel=\"a\"></Link></XRD>",
        "<Xrd xmlns=\"" NS_ "\"></Xrd>",
        "<Link xmlns=\"" NS_ "\"></Link>",
    };
    for (const char* doc : rejected)
    {
        ZelSharedPtr* xrd = ZelHostMetaXrdParseCStr(doc, 0, ZelAllocatorGetDefault());
        EXPECT_EQ(nullptr, xrd) << doc;
        ZelHostMetaXrdDelete(xrd);
    }
    EXPECT_EQ(nullptr, ZelHostMetaXrdParseCStr(NULL, 0, ZelAllocatorGetDefault()));
    EXPECT_EQ(nullptr, ZelHostMetaXrdParseBufferCStr("<XRD/>", NULL));

    lines_.clear();
    ZelSharedPtr* bare = ZelHostMetaXrdParseBufferCStr("<XRD><Link rel=\"a\"/></XRD>", ZelAllocatorGetDefault());
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(1u, ZelVectorSize(&Content(bare)->link));
    bool logged = false;
    for (const std::string& line : lines_)
        logged = logged || line == "Can't resolve the default NS for XRD from the parser";
    EXPECT_TRUE(logged);
    ZelHostMetaXrdDelete(bare);
}

TEST_F(ZelSchemaXrdTest, BuiltValuesAreWrittenInSchemaOrderAndEscaped)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr xrd;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelHostMetaXrdTypeConstructDefault(&xrd, a));
    EXPECT_EQ("<XRD xmlns=\"" NS_ "\"></XRD>", Write(&xrd));

    ZelSharedPtr link;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelHostMetaLinkTypeConstructDefault(&link, a));
    /* Set out of order: written rel, href, unparsed. */
    ASSERT_NE(nullptr, ZelHostMetaLinkTypeSetUnparsedCStr(&link, "k=\"v\""));
    ASSERT_NE(nullptr, ZelHostMetaLinkTypeSetHrefCStr(&link, "h\"q"));
    ASSERT_NE(nullptr, ZelHostMetaLinkTypeSetRelCStr(&link, "a&b<c"));
    ZelVector<ZelSharedPtr> links;
    ZelVectorConstructDefault(&links, a);
    ASSERT_TRUE(ZelVectorPushBack(&links, &link));
    ASSERT_NE(nullptr, ZelHostMetaXrdTypeSetLink(&xrd, &links));
    std::string written = Write(&xrd);
    /* Kept attribute text goes out as it is; only a quote that would end it early is escaped. */
    EXPECT_EQ("<XRD xmlns=\"" NS_ "\"><Link rel=\"a&amp;b&lt;c\" href=\"h&quot;q\" unparsed=\"k=&quot;v&quot;\">"
              "</Link></XRD>",
              written);
    ExpectValid_(written);

    ZelVectorDestruct(&links);
    ZelSharedPtrDestruct(&link);
    ZelSharedPtrDestruct(&xrd);
}

TEST_F(ZelSchemaXrdTest, NamespaceDeclarationsAndEmptyNames)
{
    ZelSharedPtr* xrd = Parse("<XRD xmlns=\"" NS_ "\"><Link rel=\"r\"></Link></XRD>");
    ASSERT_NE(xrd, nullptr);
    const ZelSharedPtr* link = &Content(xrd)->link.begin[0];
    struct
    {
        ZelBool (*writer)(const ZelSharedPtr*, ZEL_XSD_WRITER_ARGS_);
        const ZelSharedPtr* value;
        const char* name;
        const char* ns;
        const char* nsInScope;
        const char* expected;
    } cases[] = {
        /* The namespace already in scope is not declared again, here or on the children. */
        {ZelHostMetaXrdTypeSerialize, xrd, "XRD", "", NS_, "<XRD><Link rel=\"r\"></Link></XRD>"},
        {ZelHostMetaXrdTypeSerialize, xrd, "XRD", NS_, "urn:other", "<XRD xmlns=\"" NS_ "\"><Link rel=\"r\"></Link></XRD>"},
        /* With a foreign namespace in scope each child declares its own. */
        {ZelHostMetaXrdTypeContentSerialize, &static_cast<const ZelHostMetaXrdTypeBody*>(xrd->object)->content, "",
         "", "urn:other", "<Link xmlns=\"" NS_ "\" rel=\"r\"></Link>"},
        /* An empty name: a type with attributes writes nothing, one with content only its content. */
        {ZelHostMetaLinkTypeSerialize, link, "", "", NS_, ""},
        {ZelHostMetaXrdTypeSerialize, xrd, "", "", NS_, "<Link rel=\"r\"></Link>"},
        {ZelHostMetaLinkTypeAttributesSerialize, &static_cast<const ZelHostMetaLinkTypeBody*>(link->object)->attributes,
         "", "", NS_, " rel=\"r\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, WriteWith(c.writer, c.value, c.name, c.ns, c.nsInScope)) << c.expected;
    ZelHostMetaXrdDelete(xrd);
}

TEST_F(ZelSchemaXrdTest, SettersCopyOnWrite)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr* xrd = Parse("<XRD xmlns=\"" NS_ "\"><Link rel=\"r\" href=\"h\"></Link></XRD>");
    ASSERT_NE(xrd, nullptr);
    const ZelSharedPtr* parsedLink = &Content(xrd)->link.begin[0];

    /* Two handles of one Link: a set through one leaves the other's value, and the XRD, alone. */
    ZelSharedPtr copy;
    ZelSharedPtr_ZelHostMetaLinkTypeConstructCopy(&copy, parsedLink);
    ASSERT_TRUE(ZelSharedPtr_ZelHostMetaLinkTypeEqual(&copy, parsedLink));
    ZelString* rel = ZelHostMetaLinkTypeSetRelCStr(&copy, "changed");
    ASSERT_NE(nullptr, rel);
    EXPECT_FALSE(ZelSharedPtr_ZelHostMetaLinkTypeEqual(&copy, parsedLink));
    EXPECT_EQ("changed", Str(&Attributes(&copy)->rel));
    EXPECT_EQ("r", Str(&Attributes(parsedLink)->rel));
    /* The attributes part was shared too and had to be copied as well. */
    EXPECT_NE(static_cast<const ZelHostMetaLinkTypeBody*>(copy.object)->attributes.object,
              static_cast<const ZelHostMetaLinkTypeBody*>(parsedLink->object)->attributes.object);

    /* A second set of the now exclusive value replaces in place; the bit is set once. */
    ZelString* again = ZelHostMetaLinkTypeSetRelCStr(&copy, "twice");
    EXPECT_EQ(rel, again);
    EXPECT_EQ("twice", Str(&Attributes(&copy)->rel));
    EXPECT_EQ(3u, Attributes(&copy)->presence);

    /* The same through the XRD: setting any on a copy leaves the parsed document without it. */
    ZelSharedPtr xrdCopy;
    ZelSharedPtr_ZelHostMetaXrdTypeConstructCopy(&xrdCopy, xrd);
    ZelVector<ZelString> any;
    ZelVectorConstructDefault(&any, a);
    ASSERT_TRUE(ZelVectorAppendCStr(&any, "<x/>", ZEL_FALSE));
    ASSERT_NE(nullptr, ZelHostMetaXrdTypeSetAny(&xrdCopy, &any));
    EXPECT_EQ(1u, Content(xrd)->presence);
    EXPECT_EQ(3u, Content(&xrdCopy)->presence);
    /* Both share the Link itself until one changes it. */
    EXPECT_EQ(parsedLink->object, Content(&xrdCopy)->link.begin[0].object);

    /* An empty handle has nothing to set. */
    ZelSharedPtr empty;
    ZelSharedPtrConstructDefault(&empty);
    EXPECT_EQ(nullptr, ZelHostMetaLinkTypeSetHrefCStr(&empty, "x"));
    EXPECT_EQ(nullptr, ZelHostMetaXrdTypeSetAny(&empty, &any));

    ZelVectorDestruct(&any);
    ZelSharedPtrDestruct(&xrdCopy);
    ZelSharedPtrDestruct(&copy);
    ZelHostMetaXrdDelete(xrd);
}

TEST_F(ZelSchemaXrdTest, BodyCopyTouchesOnlyPresentMembers)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr attributes;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelHostMetaLinkTypeAttributesConstructDefault(&attributes, a));
    ASSERT_NE(nullptr, ZelHostMetaLinkTypeAttributesSetHrefCStr(&attributes, "h"));

    ZelHostMetaLinkTypeAttributesBody copy;
    memset((void*)&copy, 0xAB, sizeof copy);
    ASSERT_EQ(&copy, ZelHostMetaLinkTypeAttributesBodyConstructCopy(
                         &copy, static_cast<const ZelHostMetaLinkTypeAttributesBody*>(attributes.object)));
    EXPECT_EQ(2u, copy.presence);
    EXPECT_EQ("h", Str(&copy.href));
    const unsigned char* rel = reinterpret_cast<const unsigned char*>(&copy.rel);
    for (size_t i = 0; i < sizeof copy.rel; ++i)
        EXPECT_EQ(0xAB, rel[i]);
    ZelHostMetaLinkTypeAttributesBodyDestruct(&copy);

    /* A deep copy shares no body at any level. */
    ZelSharedPtr link, deep;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelHostMetaLinkTypeConstructDefault(&link, a));
    ASSERT_NE(nullptr, ZelHostMetaLinkTypeSetAttributes(&link, &attributes));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelHostMetaLinkTypeConstructDeepCopy(&deep, &link));
    EXPECT_NE(Attributes(&deep), Attributes(&link));
    EXPECT_EQ("h", Str(&Attributes(&deep)->href));
    EXPECT_EQ(2u, ZelHostMetaLinkTypeAttributesGetPresence(&static_cast<ZelHostMetaLinkTypeBody*>(deep.object)->attributes));

    ZelSharedPtrDestruct(&deep);
    ZelSharedPtrDestruct(&link);
    ZelSharedPtrDestruct(&attributes);
}
} // namespace QUILO_UNITY_ID
} // namespace
