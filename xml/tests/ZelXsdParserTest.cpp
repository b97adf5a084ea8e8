#include "xml/ZelXsdParser.h"

#include "Zel/Os/ZelLog.h"
#include "xml/ZelXmlModule.h"
#include "xml/tests/ZelXsdTestVocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
const char kSample[] =
    "<catalog xmlns=\"urn:quilo:test:catalog\" version=\"3\"><title>Books &amp; &lt;more></title>"
    "<item id=\"7\" kind=\"book\"><name>Dune</name><price>9.500000</price><tag>sf</tag><tag>classic</tag></item>"
    "<item id=\"-2\" kind=\"disc\"><name>Kind &quot;of&quot; Blue</name><code>42</code></item>"
    "<extra a=\"1\" b=\"x&amp;y&lt;&quot;\"><deep>t &lt; u</deep><more></more></extra><x:z xmlns:x=\"urn:z\">q</x:z>"
    "</catalog>";

void Capture_(ZelLogListener* listener, const ZelLogRecord* record)
{
    auto* lines = static_cast<std::vector<std::pair<int, std::string>>*>(listener->userData);
    lines->push_back({record->level, record->message});
}

class ZelXsdParserTest : public ::testing::Test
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

    TestCatalog* Parse(const std::string& text, uint32_t options = 0)
    {
        ZelXsdParser parser;
        if (ZelXsdParserConstruct(&parser, &kTestCatalogRoot, options, ZelAllocatorGetDefault()) == NULL)
            return NULL;
        void* value = ZelXsdParserParse(&parser, text.data(), text.size());
        ZelXsdParserDestruct(&parser);
        return static_cast<TestCatalog*>(value);
    }

    static std::string Write(const TestCatalog* c)
    {
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        EXPECT_TRUE(TestCatalogWrite(c, &out));
        std::string text(ZelStringCStr(&out), out.size);
        ZelStringDestruct(&out);
        return text;
    }

    static void Free(TestCatalog* c)
    {
        if (c)
            TestCatalogDestroy(c, ZelAllocatorGetDefault());
    }

    bool Logged(const std::string& message, int level = -1) const
    {
        for (const auto& line : lines_)
            if (line.second == message && (level < 0 || line.first == level))
                return true;
        return false;
    }

    std::string AllLines() const
    {
        std::string all;
        for (const auto& line : lines_)
            all += std::to_string(line.first) + " " + line.second + "\n";
        return all;
    }

    ZelLogListener listener_;
    std::vector<std::pair<int, std::string>> lines_;
};
} // namespace

TEST_F(ZelXsdParserTest, SampleParsesAndWritesBackByteForByte)
{
    TestCatalog* c = Parse(kSample);
    ASSERT_NE(c, nullptr) << AllLines();
    EXPECT_EQ(c->presence, (uint32_t)(TEST_CATALOG_VERSION | TEST_CATALOG_TITLE | TEST_CATALOG_ITEMS | TEST_CATALOG_ANY));
    EXPECT_EQ(c->version, 3u);
    EXPECT_STREQ(ZelStringCStr(&c->title), "Books & <more>");
    ASSERT_EQ(ZelVectorSize(&c->items), 2u);
    TestItem* book = c->items.begin[0];
    EXPECT_EQ(book->id, 7);
    EXPECT_EQ(book->kind, (uint32_t)TEST_KIND_BOOK);
    EXPECT_DOUBLE_EQ(book->price, 9.5);
    EXPECT_FALSE(book->presence & TEST_ITEM_CODE);
    ASSERT_EQ(ZelVectorSize(&book->tags), 2u);
    EXPECT_STREQ(ZelStringCStr(&book->tags.begin[1]), "classic");
    TestItem* disc = c->items.begin[1];
    EXPECT_EQ(disc->id, -2);
    EXPECT_EQ(disc->kind, (uint32_t)TEST_KIND_DISC);
    EXPECT_EQ(disc->code, 42u);
    EXPECT_FALSE(disc->presence & (TEST_ITEM_PRICE | TEST_ITEM_TAGS));
    ASSERT_EQ(ZelVectorSize(&c->any), 2u);
    EXPECT_STREQ(ZelStringCStr(&c->any.begin[0]),
                 "<extra a=\"1\" b=\"x&amp;y&lt;&quot;\"><deep>t &lt; u</deep><more></more></extra>");
    EXPECT_STREQ(ZelStringCStr(&c->any.begin[1]), "<x:z xmlns:x=\"urn:z\">q</x:z>");
    EXPECT_EQ(Write(c), kSample);
    Free(c);
}

TEST_F(ZelXsdParserTest, EscapedDocumentParsesAsTheDocument)
{
    std::string escaped;
    for (const char* p = "<catalog xmlns=\"urn:quilo:test:catalog\"><title>a&amp;b</title></catalog>"; *p; ++p)
        escaped += *p == '<' ? "&lt;" : *p == '&' ? "&amp;" : *p == '"' ? "&quot;" : std::string(1, *p);
    TestCatalog* c = Parse(escaped);
    ASSERT_NE(c, nullptr) << AllLines();
    EXPECT_STREQ(ZelStringCStr(&c->title), "a&b");
    Free(c);
}

TEST_F(ZelXsdParserTest, DocumentElementThatDoesNotMatch)
{
    for (const char* doc : {"<catalogue xmlns=\"urn:quilo:test:catalog\"/>", "<catalog xmlns=\"urn:other\"/>"})
    {
        lines_.clear();
        EXPECT_EQ(Parse(doc), nullptr) << doc;
        EXPECT_TRUE(Logged("Stack Dump\n\t<catalog.0>\n", ZEL_LOGLEVEL_ERROR)) << AllLines();
        EXPECT_TRUE(Logged("Recovering from parsing failure...", ZEL_LOGLEVEL_ERROR));
        EXPECT_TRUE(Logged("Cannot recover parser from error", ZEL_LOGLEVEL_ERROR)) << AllLines();
    }
    EXPECT_TRUE(Logged("Parsing failed on <catalog> at line 1 column 28", ZEL_LOGLEVEL_ERROR)) << AllLines();
}

TEST_F(ZelXsdParserTest, NamespacesByPrefixAndScope)
{
    /* A prefix declared on the element, one declared by an open ancestor, and no declaration at all
       (logged, then matched by name alone). */
    TestCatalog* c = Parse("<c:catalog xmlns:c=\"urn:quilo:test:catalog\"><c:title>t</c:title></c:catalog>");
    ASSERT_NE(c, nullptr) << AllLines();
    EXPECT_STREQ(ZelStringCStr(&c->title), "t");
    Free(c);

    c = Parse("<catalog><title>t</title></catalog>");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(Logged("Can't resolve the default NS for catalog from the parser", ZEL_LOGLEVEL_ERROR)) << AllLines();
    Free(c);

    /* A sibling's declaration is out of scope once the sibling has ended. */
    lines_.clear();
    c = Parse("<c:catalog xmlns:c=\"urn:quilo:test:catalog\"><c:item xmlns=\"urn:wrong\" id=\"1\"><c:name>n</c:name>"
              "<c:code>1</c:code></c:item><item id=\"2\"><name>m</name><code>2</code></item></c:catalog>");
    ASSERT_NE(c, nullptr) << AllLines();
    EXPECT_EQ(ZelVectorSize(&c->items), 2u);
    EXPECT_TRUE(Logged("Can't resolve the default NS for item from the parser"));
    Free(c);

    /* An element in another namespace is not an item: it ends up captured. */
    c = Parse("<catalog xmlns=\"urn:quilo:test:catalog\"><item xmlns=\"urn:other\" id=\"1\"/></catalog>");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ZelVectorSize(&c->items), 0u);
    ASSERT_EQ(ZelVectorSize(&c->any), 1u);
    EXPECT_STREQ(ZelStringCStr(&c->any.begin[0]), "<item id=\"1\" xmlns=\"urn:other\"></item>");
    Free(c);
}

TEST_F(ZelXsdParserTest, SequenceChoiceAndOccurrenceRules)
{
    struct Case
    {
        const char* body;
        bool parses;
    } cases[] = {
        {"<item><name>n</name><price>1</price></item>", true},
        {"<item><name>n</name><code>1</code><tag>a</tag><tag>b</tag></item>", true},
        /* the required name is missing when the group is entered */
        {"<item><price>1</price></item>", false},
        /* the choice takes one alternative only, and nothing else takes the second */
        {"<item><name>n</name><price>1</price><code>2</code></item>", false},
        /* a passed-over required member is not reported */
        {"<item><name>n</name><tag>a</tag></item>", true},
        /* name may appear once */
        {"<item><name>n</name><name>m</name></item>", false},
        /* once item has closed, everything goes to xs:any, items included */
        {"<title>t</title><item><name>a</name><code>1</code></item><z/><item><name>b</name><code>2</code></item>",
         true},
        /* title after item: the sequence does not go back */
        {"<item><name>a</name><code>1</code></item><title>t</title>", true},
    };
    for (const Case& c : cases)
    {
        std::string doc = std::string("<catalog xmlns=\"urn:quilo:test:catalog\">") + c.body + "</catalog>";
        TestCatalog* v = Parse(doc);
        EXPECT_EQ(v != nullptr, c.parses) << c.body << "\n" << AllLines();
        Free(v);
    }
    TestCatalog* v = Parse("<catalog xmlns=\"urn:quilo:test:catalog\"><item><name>a</name><code>1</code></item>"
                           "<z/><item><name>b</name><code>2</code></item><title>t</title></catalog>");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(ZelVectorSize(&v->items), 1u);
    EXPECT_EQ(ZelVectorSize(&v->any), 3u);
    EXPECT_STREQ(ZelStringCStr(&v->any.begin[1]), "<item><name>b</name><code>2</code></item>");
    EXPECT_FALSE(v->presence & TEST_CATALOG_TITLE);
    Free(v);
}

TEST_F(ZelXsdParserTest, SequenceAsAllUnderOption2)
{
    const char* doc = "<catalog xmlns=\"urn:quilo:test:catalog\"><item><code>4</code><tag>x</tag><name>n</name>"
                      "</item></catalog>";
    EXPECT_EQ(Parse(doc), nullptr);
    TestCatalog* v = Parse(doc, ZEL_XSD_OPTION_SEQUENCE_AS_ALL);
    ASSERT_NE(v, nullptr) << AllLines();
    EXPECT_EQ(v->items.begin[0]->code, 4u);
    EXPECT_STREQ(ZelStringCStr(&v->items.begin[0]->name), "n");
    Free(v);
    /* An all group still wants its required members. */
    lines_.clear();
    EXPECT_EQ(Parse("<catalog xmlns=\"urn:quilo:test:catalog\"><item><tag>x</tag></item></catalog>",
                    ZEL_XSD_OPTION_SEQUENCE_AS_ALL),
              nullptr);
    EXPECT_TRUE(Logged("In <all>, missing element", ZEL_LOGLEVEL_ERROR)) << AllLines();
}

TEST_F(ZelXsdParserTest, ValidationOptions)
{
    const char* badCode =
        "<catalog xmlns=\"urn:quilo:test:catalog\"><item><name>n</name><code>12a</code></item></catalog>";
    TestCatalog* v = Parse(badCode);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->items.begin[0]->code, 12u);
    Free(v);
    EXPECT_TRUE(lines_.empty()) << AllLines();

    v = Parse(badCode, ZEL_XSD_OPTION_VALIDATE);
    ASSERT_NE(v, nullptr);
    Free(v);
    EXPECT_TRUE(Logged("Data validation failed for simpletype <code=12a> at line 1 column 77", ZEL_LOGLEVEL_ERROR))
        << AllLines();

    EXPECT_EQ(Parse(badCode, 14), nullptr);

    lines_.clear();
    const char* badKind = "<catalog xmlns=\"urn:quilo:test:catalog\"><item kind=\"cd\"><name>n</name><code>1</code>"
                          "</item></catalog>";
    EXPECT_EQ(Parse(badKind, 14), nullptr);
    EXPECT_TRUE(Logged("Data validation failed for attribute <kind=cd> at line 1 column 57")) << AllLines();
    v = Parse(badKind);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->items.begin[0]->kind, 0u);
    Free(v);
}

TEST_F(ZelXsdParserTest, UnknownAttributes)
{
    const char* doc = "<catalog xmlns=\"urn:quilo:test:catalog\"><item colour=\"red\"><name>n</name><code>1</code>"
                      "</item></catalog>";
    EXPECT_EQ(Parse(doc), nullptr);
    EXPECT_TRUE(Logged("Attribute [colour=red] not found.", ZEL_LOGLEVEL_ERROR)) << AllLines();

    ZelXsdParser parser;
    ASSERT_NE(ZelXsdParserConstruct(&parser, &kTestCatalogRoot, 0, ZelAllocatorGetDefault()), nullptr);
    ZelXsdParserSetLenient(&parser, 1);
    auto* v = static_cast<TestCatalog*>(ZelXsdParserParse(&parser, doc, strlen(doc)));
    ZelXsdParserDestruct(&parser);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(ZelVectorSize(&v->items), 1u);
    EXPECT_TRUE(Logged("Attribute [colour=red] not found. Proceeding since the parsing is not strict.",
                       ZEL_LOGLEVEL_WARNING));
    Free(v);
}

TEST_F(ZelXsdParserTest, ElementHandlerSeesTheAttributesFirst)
{
    struct Seen
    {
        std::string local, type;
        int32_t id = 0;
        bool hadName = true;
    } seen;
    ZelXsdParser parser;
    ASSERT_NE(ZelXsdParserConstruct(&parser, &kTestCatalogRoot, 0, ZelAllocatorGetDefault()), nullptr);
    ZelXsdParserSetUserData(&parser, &seen);
    ZelXsdParserSetElementHandler(&parser, "item",
                                  [](ZelXsdParser*, const char* local, const char* type, void* value, void* user) {
                                      auto* s = static_cast<Seen*>(user);
                                      auto* item = static_cast<TestItem*>(value);
                                      s->local = local;
                                      s->type = type;
                                      s->id = item->id;
                                      s->hadName = item->presence & TEST_ITEM_NAME;
                                  });
    const char* doc = "<catalog xmlns=\"urn:quilo:test:catalog\"><item id=\"9\"><name>n</name><code>1</code></item>"
                      "</catalog>";
    Free(static_cast<TestCatalog*>(ZelXsdParserParse(&parser, doc, strlen(doc))));
    ZelXsdParserDestruct(&parser);
    EXPECT_EQ(seen.local, "item");
    EXPECT_EQ(seen.type, "TestItemType");
    EXPECT_EQ(seen.id, 9);
    EXPECT_FALSE(seen.hadName);
}

TEST_F(ZelXsdParserTest, CapturedAttributesAreEscapedAgain)
{
    /* The tokenizer lets '<' through in a value and resolves entities; written back, both are escaped. */
    TestCatalog* v = Parse("<catalog xmlns=\"urn:quilo:test:catalog\"><z a='x\"y' b=\"1<2\" c=\"&apos;\" "
                           "xmlns:p='u\"rn'/></catalog>");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(ZelVectorSize(&v->any), 1u);
    EXPECT_STREQ(ZelStringCStr(&v->any.begin[0]),
                 "<z a=\"x&quot;y\" b=\"1&lt;2\" c=\"&apos;\" xmlns:p=\"u&quot;rn\"></z>");
    Free(v);
}

TEST_F(ZelXsdParserTest, BoundsOnWhatADocumentCanGrow)
{
    std::string many = "<catalog xmlns=\"urn:quilo:test:catalog\"><z";
    for (int i = 0; i < ZEL_XSD_ATTRIBUTES_MAX + 1; ++i)
        many += " a" + std::to_string(i) + "=\"v\"";
    many += "/></catalog>";
    EXPECT_EQ(Parse(many), nullptr);

    std::string big = "<catalog xmlns=\"urn:quilo:test:catalog\"><title>";
    big += std::string(ZEL_XSD_VALUE_TEXT_MAX + 1, 'x');
    big += "</title></catalog>";
    EXPECT_EQ(Parse(big), nullptr);
    std::string fits = "<catalog xmlns=\"urn:quilo:test:catalog\"><title>" + std::string(5000, 'x') + "</title></catalog>";
    TestCatalog* v = Parse(fits);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->title.size, 5000u);
    Free(v);
}

TEST_F(ZelXsdParserTest, AParserParsesOneDocumentAfterAnother)
{
    ZelXsdParser parser;
    ASSERT_NE(ZelXsdParserConstruct(&parser, &kTestCatalogRoot, 0, ZelAllocatorGetDefault()), nullptr);
    for (int i = 0; i < 3; ++i)
    {
        auto* v = static_cast<TestCatalog*>(ZelXsdParserParse(&parser, kSample, strlen(kSample)));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(Write(v), kSample);
        Free(v);
    }
    /* Two document elements in one text: the second replaces the first, which is not leaked. */
    std::string two = std::string(kSample) + kSample;
    auto* v = static_cast<TestCatalog*>(ZelXsdParserParse(&parser, two.data(), two.size()));
    ASSERT_NE(v, nullptr);
    Free(v);
    ZelXsdParserDestruct(&parser);
}
