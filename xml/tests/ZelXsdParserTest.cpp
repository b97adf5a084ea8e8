/*
 * Runs the schema-driven parser over small documents and checks the values, the log lines and the
 * text written back. The fixture turns the XML module on, gathers the parser's log lines and
 * offers parse, write and free helpers for the shared test catalog. Further down, hand-built
 * descriptor tables describe a message stream, a number list, a pair, a recursive node, derived
 * types and wide groups. They are chains of constants linked by address: a root cell points to a
 * particle, that to an element declaration, then a type, its content group and its members. While
 * a document is read, each table's store functions carry values up the same chain. The caller owns
 * what a parse returns and frees it with the destroy function that matches the table.
 */
#include "xml/ZelXsdParser.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdBinding.h"
#include "xml/tests/ZelXsdTestVocabulary.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Spelled exactly as the writer spells it, because tests compare the written text with it byte for
// byte: double-quoted attributes, no white space between elements, six decimals in the price,
// empty elements as a start and an end tag, and a bare '>' in the title beside an escaped '<'. An
// edit that is good XML but in another spelling, such as <more/>, breaks those comparisons.
const char kSample[] =
    "<catalog xmlns=\"urn:quilo:test:catalog\" version=\"3\"><title>Books &amp; &lt;more></title>"
    "<item id=\"7\" kind=\"book\"><name>Dune</name><price>9.500000</price><tag>sf</tag><tag>classic</tag></item>"
    "<item id=\"-2\" kind=\"disc\"><name>Kind &quot;of&quot; Blue</name><code>42</code></item>"
    "<extra a=\"1\" b=\"x&amp;y&lt;&quot;\"><deep>t &lt; u</deep><more></more></extra><x:z xmlns:x=\"urn:z\">q</x:z>"
    "</catalog>";

// The listener's user data is the fixture's lines_ vector. The message is copied into a string of
// its own, so a test can look at it long after the call that logged it has returned.
void Capture_(ZelLogListener* listener, const ZelLogRecord* record)
{
    auto* lines = static_cast<std::vector<std::pair<int, std::string>>*>(listener->userData);
    lines->push_back({record->level, record->message});
}

// Log lines pile up in lines_ for the length of one test. A test that checks several documents in
// turn clears the vector itself where an earlier document could already have logged the line it
// looks for, or where it wants its failure output to be about one document.
class ZelXsdParserTest : public ::testing::Test
{
protected:
    // The module comes up first and the listener is registered last, once its callback, target
    // vector and levels are in place. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmlInitialize());
        ZelLogListenerConstruct(&listener_, Capture_, &lines_, ZelAllocatorGetDefault());
        ZelLogListenerSetLevelsForCategory(&listener_, 0x7, ZelXsdParserGetLogCategory());
        ZelLogAddListener(&listener_);
    }
    // Undoes SetUp in reverse: the listener leaves the log before it is destructed, and the module
    // goes last. After this nothing logs into lines_, which is destroyed together with the
    // fixture.
    void TearDown() override
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
        ZelXmlUninitialize();
    }

    // Uses a fresh parser for one document, so no state passes between calls. NULL stands both for
    // a parser that could not be constructed and for a document that failed. Otherwise the value
    // belongs to the caller, outlives the parser destructed here, and is given back through Free.
    TestCatalog* Parse(const std::string& text, uint32_t options = 0)
    {
        ZelXsdParser parser;
        if (ZelXsdParserConstruct(&parser, &kTestCatalogRoot, options, ZelAllocatorGetDefault()) == NULL)
            return NULL;
        void* value = ZelXsdParserParse(&parser, text.data(), text.size());
        ZelXsdParserDestruct(&parser);
        return static_cast<TestCatalog*>(value);
    }

    // Serialises into a ZelString and copies it out by its size before destructing it. The check
    // inside is an EXPECT and not an ASSERT: it records a failure yet lets the function go on to
    // the destruct and the return, which an ASSERT could not do in a function that returns a
    // string.
    static std::string Write(const TestCatalog* c)
    {
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        EXPECT_TRUE(TestCatalogWrite(c, &out));
        std::string text(ZelStringCStr(&out), out.size);
        ZelStringDestruct(&out);
        return text;
    }

    // Takes NULL, so a test can pass on the result of a parse that was meant to fail, or of one
    // whose outcome it has just compared, without testing it again.
    static void Free(TestCatalog* c)
    {
        if (c)
            TestCatalogDestroy(c, ZelAllocatorGetDefault());
    }

    // Compares the whole message, line breaks included, not a part of it. The default level of -1
    // matches a line of any level; a level of zero or more must match as well.
    bool Logged(const std::string& message, int level = -1) const
    {
        for (const auto& line : lines_)
            if (line.second == message && (level < 0 || line.first == level))
                return true;
        return false;
    }

    // One "level message" line per entry, streamed after an assertion so that a failed check shows
    // what the parser said.
    std::string AllLines() const
    {
        std::string all;
        for (const auto& line : lines_)
            all += std::to_string(line.first) + " " + line.second + "\n";
        return all;
    }

    /* The document's one wildcard element is captured as kept, and the catalog written, read again and
       written once more keeps that text and writes back the same. */
    void ExpectCapturedAndWrittenBackTheSame(const std::string& document, const char* kept)
    {
        // The ASSERTs below leave this helper and not the calling test, which goes on with its
        // next case. Two rounds are needed because the first write may hold declarations that the
        // input did not: the kept text is therefore compared after each parse, and the second
        // write is compared with the first.
        TestCatalog* v = Parse(document);
        ASSERT_NE(v, nullptr) << AllLines();
        ASSERT_EQ(ZelVectorSize(&v->any), 1u);
        EXPECT_STREQ(ZelStringCStr(&v->any.begin[0]), kept);
        const std::string written = Write(v);
        Free(v);
        TestCatalog* again = Parse(written);
        ASSERT_NE(again, nullptr) << written << AllLines();
        ASSERT_EQ(ZelVectorSize(&again->any), 1u);
        EXPECT_STREQ(ZelStringCStr(&again->any.begin[0]), kept) << written;
        EXPECT_EQ(Write(again), written);
        Free(again);
    }

    // Holds a pointer to lines_ from SetUp to TearDown, so the two have to live and die together
    // as members of the fixture.
    ZelLogListener listener_;
    std::vector<std::pair<int, std::string>> lines_;
};
TEST_F(ZelXsdParserTest, SampleParsesAndWritesBackByteForByte)
{
    TestCatalog* c = Parse(kSample);
    ASSERT_NE(c, nullptr) << AllLines();
    // Compares the whole mask, so a bit set for a member that did not occur fails as surely as a
    // missing one. Both wildcard elements share the one TEST_CATALOG_ANY bit; their number is
    // checked through the vector.
    EXPECT_EQ(c->presence, (uint32_t)(TEST_CATALOG_VERSION | TEST_CATALOG_TITLE | TEST_CATALOG_ITEMS | TEST_CATALOG_ANY));
    EXPECT_EQ(c->version, 3u);
    EXPECT_STREQ(ZelStringCStr(&c->title), "Books & <more>");
    ASSERT_EQ(ZelVectorSize(&c->items), 2u);
    TestItem* book = c->items.begin[0];
    EXPECT_EQ(book->id, 7);
    EXPECT_EQ(book->kind, (uint32_t)TEST_KIND_BOOK);
    EXPECT_DOUBLE_EQ(book->price, 9.5);
    // Price and code are alternatives of one choice. The book came with a price, so its code bit
    // stays clear, and the disc below is the mirror case, with a code of 42 and no price bit.
    EXPECT_FALSE(book->presence & TEST_ITEM_CODE);
    ASSERT_EQ(ZelVectorSize(&book->tags), 2u);
    EXPECT_STREQ(ZelStringCStr(&book->tags.begin[1]), "classic");
    TestItem* disc = c->items.begin[1];
    EXPECT_EQ(disc->id, -2);
    EXPECT_EQ(disc->kind, (uint32_t)TEST_KIND_DISC);
    EXPECT_EQ(disc->code, 42u);
    EXPECT_FALSE(disc->presence & (TEST_ITEM_PRICE | TEST_ITEM_TAGS));
    ASSERT_EQ(ZelVectorSize(&c->any), 2u);
    // Captured content is text made anew from the parsed events: '&', '<' and '"' in the attribute
    // are escaped again, and so is '<' in the text. It matches the input because the sample is
    // already in that spelling.
    EXPECT_STREQ(ZelStringCStr(&c->any.begin[0]),
                 "<extra a=\"1\" b=\"x&amp;y&lt;&quot;\"><deep>t &lt; u</deep><more></more></extra>");
    EXPECT_STREQ(ZelStringCStr(&c->any.begin[1]), "<x:z xmlns:x=\"urn:z\">q</x:z>");
    EXPECT_EQ(Write(c), kSample);
    Free(c);
}

// A whole document that arrives with its markup escaped, as when XML is carried as the text of
// another XML document, is read as if it were the plain document.
TEST_F(ZelXsdParserTest, EscapedDocumentParsesAsTheDocument)
{
    std::string escaped;
    // Escapes the document once more, leaving '>' as it is. The title a&amp;b becomes a&amp;amp;b
    // here, so two rounds of unescaping must take place before the value reads "a&b"; with one
    // round it would read "a&amp;b".
    for (const char* p = "<catalog xmlns=\"urn:quilo:test:catalog\"><title>a&amp;b</title></catalog>"; *p; ++p)
        escaped += *p == '<' ? "&lt;" : *p == '&' ? "&amp;" : *p == '"' ? "&quot;" : std::string(1, *p);
    TestCatalog* c = Parse(escaped);
    ASSERT_NE(c, nullptr) << AllLines();
    EXPECT_STREQ(ZelStringCStr(&c->title), "a&b");
    Free(c);
}

// Two ways to miss the root: a wrong local name in the right namespace, and the right name in a
// wrong namespace. Either one logs the stack, then the attempt to recover, then the failure of
// that attempt, since no recovery point was set.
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
    // The log was cleared at the start of each round, so this line comes from the second document.
    // Its tag is 28 characters long, with '/' at column 27 and the closing '>' at column 28, the
    // position that is reported.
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

    /* End tags are split at their first colon whatever their length, and a second colon ends the
       local name, as in start tags. */
    for (size_t n = 1; n <= 20; ++n)
        for (const char* local : {"title", "title:x"})
        {
            // Takes prefixes of 1 to 20 letters through the split. With n = 3 and the second local
            // name, the title's tags are <ppp:title:x> and </ppp:title:x>, and both have to come
            // out as prefix "ppp" and local name "title" for the text to land in the title.
            const std::string p(n, 'p');
            const std::string title = p + ":" + local;
            c = Parse("<" + p + ":catalog xmlns:" + p + "=\"urn:quilo:test:catalog\"><" + title + ">t</" +
                      title + "></" + p + ":catalog>");
            ASSERT_NE(c, nullptr) << title << AllLines();
            EXPECT_STREQ(ZelStringCStr(&c->title), "t") << title;
            Free(c);
        }

    // No default namespace is in force, so the lookup fails and is logged as an error, yet the
    // document still parses, matched by its local names. ZEL_XSD_OPTION_QUALIFIED, in a later
    // test, refuses such a document.
    c = Parse("<catalog><title>t</title></catalog>");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(Logged("Can't resolve the default NS for catalog from the parser", ZEL_LOGLEVEL_ERROR)) << AllLines();
    Free(c);

    lines_.clear();
    c = Parse("<q:catalog><q:title>t</q:title></q:catalog>");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(Logged("Not able to find a mapping for the namespace prefix q", ZEL_LOGLEVEL_ERROR)) << AllLines();
    EXPECT_TRUE(Logged("Can't resolve the prefix q from the parser", ZEL_LOGLEVEL_ERROR));
    Free(c);

    /* Only "xmlns" and "xmlns:" declare, in that case alone: names that merely start alike are
       attributes, which the catalog does not declare, and do not move it into a namespace. */
    for (const char* name : {"x", "xml:lang", "xmln", "Xmln:s", "xmlnsq", "XMLNS", "XmlNs:Z", "xmlnsfoo:x"})
    {
        // Cleared for each name, so the expected line has to come from this document. A name taken
        // for a declaration would not be reported as an attribute, and the parse would not fail
        // over it; the "(1 bytes)" is the length of the value "1".
        lines_.clear();
        const std::string doc = std::string("<catalog xmlns=\"urn:quilo:test:catalog\" ") + name + "=\"1\"/>";
        EXPECT_EQ(Parse(doc.c_str()), nullptr) << doc;
        EXPECT_TRUE(Logged(std::string("Attribute [") + name + "=(1 bytes)] not found.", ZEL_LOGLEVEL_ERROR))
            << AllLines();
    }

    /* A sibling's declaration is out of scope once the sibling has ended. */
    lines_.clear();
    // The first item sets a default namespace for itself and uses the prefix for its children. The
    // second item has neither prefix nor default, so it is matched by name alone after a logged
    // lookup. Were urn:wrong still in force, the second item would be in that namespace and not
    // count as an item, and the count would be 1.
    c = Parse("<c:catalog xmlns:c=\"urn:quilo:test:catalog\"><c:item xmlns=\"urn:wrong\" id=\"1\"><c:name>n</c:name>"
              "<c:code>1</c:code></c:item><item id=\"2\"><name>m</name><code>2</code></item></c:catalog>");
    ASSERT_NE(c, nullptr) << AllLines();
    EXPECT_EQ(ZelVectorSize(&c->items), 2u);
    EXPECT_TRUE(Logged("Can't resolve the default NS for item from the parser"));
    Free(c);

    /* An item cannot hold the item it declared the prefix of: the inner one ends the outer item's
       frames and goes to the catalog's, keeping the namespace the still open outer item declared. */
    lines_.clear();
    EXPECT_EQ(Parse("<catalog><item xmlns:c=\"urn:other\"><c:item/></item></catalog>",
                    ZEL_XSD_OPTION_SEQUENCE_AS_ALL),
              nullptr);
    EXPECT_FALSE(Logged("Can't resolve the prefix c from the parser")) << AllLines();
    // The markup up to and including </item> is 51 characters long (9 for <catalog>, 26 for the
    // item's start tag, 9 for <c:item/>, 7 for </item>), so column 52 is the position just after
    // the end tag that failed.
    EXPECT_TRUE(Logged("Parsing failed on </item> at line 1 column 52", ZEL_LOGLEVEL_ERROR)) << AllLines();

    /* An element in another namespace is not an item: it ends up captured. */
    c = Parse("<catalog xmlns=\"urn:quilo:test:catalog\"><item xmlns=\"urn:other\" id=\"1\"/></catalog>");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ZelVectorSize(&c->items), 0u);
    ASSERT_EQ(ZelVectorSize(&c->any), 1u);
    // The declaration moves behind the ordinary attributes: the input had xmlns first and id
    // second. Tests that compare captured text must expect this order.
    EXPECT_STREQ(ZelStringCStr(&c->any.begin[0]), "<item id=\"1\" xmlns=\"urn:other\"></item>");
    Free(c);

    /* Nor is one in the default namespace of an ancestor that was matched by its prefix in another. */
    c = Parse(
        "<c:catalog xmlns:c=\"urn:quilo:test:catalog\" xmlns=\"urn:other\"><item id=\"1\"/></c:catalog>");
    // The catalog matched through the prefix c, while the default namespace in force is urn:other.
    // The unprefixed item takes that default and not the namespace of its parent, so it counts as
    // foreign and goes to the wildcard.
    ASSERT_NE(c, nullptr) << AllLines();
    EXPECT_EQ(ZelVectorSize(&c->items), 0u);
    EXPECT_EQ(ZelVectorSize(&c->any), 1u);
    Free(c);
    /* Nor is a child in the default namespace that its prefixed parent is not in: an item cannot
       hold it. */
    EXPECT_EQ(
        Parse("<c:catalog xmlns:c=\"urn:quilo:test:catalog\" xmlns=\"urn:other\"><c:item id=\"1\"><name>n"
              "</name><c:code>2</c:code></c:item></c:catalog>"),
        nullptr);
    /* Siblings that take the document element's namespace all match in it. */
    c = Parse("<catalog xmlns=\"urn:quilo:test:catalog\"><title>t</title><item id=\"1\"><name>a</name></item>"
              "<item id=\"2\"><name>b</name></item></catalog>");
    ASSERT_NE(c, nullptr) << AllLines();
    EXPECT_EQ(ZelVectorSize(&c->items), 2u);
    EXPECT_STREQ(ZelStringCStr(&c->title), "t");
    Free(c);
}

/* With the options, what the default rules let through as defaults fails the document whole: a
   required member passed over or never reached, an empty element whose content is required, an
   element without its namespace. */
TEST_F(ZelXsdParserTest, RequiredAndQualifiedOptionsRefuseWhatDefaultsWouldHide)
{
    const char* const open = "<catalog xmlns=\"urn:quilo:test:catalog\">";
    const struct
    {
        // The text is put together from the shared opening tag at run time, so each row owns a
        // string and not a pointer.
        std::string doc;
        bool plain;  /* parses without the options */
        bool strict; /* parses with both */
    } cases[] = {
        {std::string(open) + "<item><name>n</name><code>1</code><tag>a</tag></item></catalog>", true, true},
        {std::string(open) + "<title>t</title></catalog>", true, true},
        /* the required price-or-code choice is passed over */
        {std::string(open) + "<item><name>n</name><tag>a</tag></item></catalog>", true, false},
        /* the item closes before its choice */
        {std::string(open) + "<item><name>n</name></item></catalog>", true, false},
        {std::string(open) + "<item></item></catalog>", true, false},
        {std::string(open) + "<item/><title>t</title></catalog>", true, false},
        {"<catalog><title>t</title></catalog>", true, false},
        {"<catalog xmlns=\"\"><title>t</title></catalog>", true, false},
        {"<c:catalog xmlns:c=\"urn:quilo:test:catalog\"><c:item><c:name>n</c:name><c:code>1</c:code></c:item>"
         "</c:catalog>",
         true, true},
    };
    // Each document is read twice, first without options and then with both. The options are not
    // tried apart: a row that fails under them shows that at least one refuses it, and its
    // document tells which. The rows without a namespace, for example, lack nothing that is
    // required.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.doc);
        TestCatalog* v = Parse(c.doc);
        EXPECT_EQ(c.plain, v != nullptr) << AllLines();
        Free(v);
        v = Parse(c.doc, ZEL_XSD_OPTION_REQUIRED | ZEL_XSD_OPTION_QUALIFIED);
        EXPECT_EQ(c.strict, v != nullptr) << AllLines();
        Free(v);
    }
}

TEST_F(ZelXsdParserTest, SequenceChoiceAndOccurrenceRules)
{
    struct Case
    {
        // Goes between the catalog's start and end tag, so the rows need not repeat the namespace
        // and can concentrate on order and number.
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
    // Each row runs with default options, under which the order of a sequence counts and a second
    // alternative of a choice is refused, while a required member that was passed over goes
    // through in silence.
    for (const Case& c : cases)
    {
        std::string doc = std::string("<catalog xmlns=\"urn:quilo:test:catalog\">") + c.body + "</catalog>";
        TestCatalog* v = Parse(doc);
        EXPECT_EQ(v != nullptr, c.parses) << c.body << "\n" << AllLines();
        Free(v);
    }
    // Traces the rule that a sequence does not go back. The first item is stored; <z/> moves the
    // catalog on to its wildcard; the second item and the title then come too late for their own
    // members and are captured. That gives one item, three captured texts with the second item at
    // index 1, and no title bit.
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
    // The code comes before the required name, so the sequence refuses it. With the option the
    // same text is accepted and each value lands in its own field, whatever order the children
    // came in.
    EXPECT_EQ(Parse(doc), nullptr);
    TestCatalog* v = Parse(doc, ZEL_XSD_OPTION_SEQUENCE_AS_ALL);
    ASSERT_NE(v, nullptr) << AllLines();
    EXPECT_EQ(v->items.begin[0]->code, 4u);
    EXPECT_STREQ(ZelStringCStr(&v->items.begin[0]->name), "n");
    Free(v);
    /* An all group still wants its required members. */
    lines_.clear();
    // The item holds a tag and nothing else, so its name is missing, and so is the price-or-code
    // choice. Giving up the order does not give up the required members: the check comes when the
    // group ends.
    EXPECT_EQ(Parse("<catalog xmlns=\"urn:quilo:test:catalog\"><item><tag>x</tag></item></catalog>",
                    ZEL_XSD_OPTION_SEQUENCE_AS_ALL),
              nullptr);
    EXPECT_TRUE(Logged("In <all>, missing element", ZEL_LOGLEVEL_ERROR)) << AllLines();
}

TEST_F(ZelXsdParserTest, ValidationOptions)
{
    const char* badCode =
        "<catalog xmlns=\"urn:quilo:test:catalog\"><item><name>n</name><code>12a</code></item></catalog>";
    // Without options a number is read as far as its digits go: "12a" gives 12, and nothing is
    // logged. Callers who need to know about the rest have to ask for validation.
    TestCatalog* v = Parse(badCode);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->items.begin[0]->code, 12u);
    Free(v);
    EXPECT_TRUE(lines_.empty()) << AllLines();

    // Validation alone reports the mismatch but does not refuse the document, so a value still
    // comes back.
    v = Parse(badCode, ZEL_XSD_OPTION_VALIDATE);
    ASSERT_NE(v, nullptr);
    Free(v);
    // Column 77 is the position after </code>: the opening tag takes 40 characters, <item> 6, the
    // name element 14, <code> 6, the text 3 and </code> 7, which makes 76. The check of a simple
    // value thus takes place at its end tag. The line gives the length of the text and not the
    // text.
    EXPECT_TRUE(Logged("Data validation failed for simpletype <code=(3 bytes)> at line 1 column 77",
                       ZEL_LOGLEVEL_ERROR))
        << AllLines();

    // With options 14 the mismatch that was just logged and passed now fails the whole document.
    EXPECT_EQ(Parse(badCode, 14), nullptr);

    lines_.clear();
    const char* badKind = "<catalog xmlns=\"urn:quilo:test:catalog\"><item kind=\"cd\"><name>n</name><code>1</code>"
                          "</item></catalog>";
    EXPECT_EQ(Parse(badKind, 14), nullptr);
    // The item's start tag ends at column 56 (40 for the catalog's tag and 16 for <item
    // kind="cd">), so column 57 shows that attributes are checked once their start tag is
    // complete.
    EXPECT_TRUE(Logged("Data validation failed for attribute <kind=(2 bytes)> at line 1 column 57"))
        << AllLines();
    v = Parse(badKind);
    ASSERT_NE(v, nullptr);
    // Without options an unknown word for the kind is not an error: the item is kept with its kind
    // at 0. Code that reads kind has to be ready for a value that is neither book nor disc.
    EXPECT_EQ(v->items.begin[0]->kind, 0u);
    Free(v);
}

TEST_F(ZelXsdParserTest, UnknownAttributes)
{
    const char* doc = "<catalog xmlns=\"urn:quilo:test:catalog\"><item colour=\"red\"><name>n</name><code>1</code>"
                      "</item></catalog>";
    EXPECT_EQ(Parse(doc), nullptr);
    EXPECT_TRUE(Logged("Attribute [colour=(3 bytes)] not found.", ZEL_LOGLEVEL_ERROR)) << AllLines();

    ZelXsdParser parser;
    ASSERT_NE(ZelXsdParserConstruct(&parser, &kTestCatalogRoot, 0, ZelAllocatorGetDefault()), nullptr);
    // Leniency is set on the parser between construction and parse; it is not one of the option
    // bits. The fixture's Parse has no way to set it, which is why this test drives a parser by
    // hand.
    ZelXsdParserSetLenient(&parser, 1);
    auto* v = static_cast<TestCatalog*>(ZelXsdParserParse(&parser, doc, strlen(doc)));
    ZelXsdParserDestruct(&parser);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(ZelVectorSize(&v->items), 1u);
    // The same attribute is now a warning with a longer text. Logged compares whole messages, so
    // this cannot be satisfied by the error line that the strict parse above has already left in
    // the log.
    EXPECT_TRUE(Logged("Attribute [colour=(3 bytes)] not found. Proceeding since the parsing is not strict.",
                       ZEL_LOGLEVEL_WARNING))
        << AllLines();
    Free(v);
}

/* Values carry tokens, passwords and SASL payloads: at any level, on success or failure, the log names
   the field and its length, never the text. */
TEST_F(ZelXsdParserTest, ValuesNeverReachTheLog)
{
    // Twenty characters long, which is where "(20 bytes)" in the rows comes from; another length
    // means changing those texts too. Each row puts it in a different place: element text, a
    // number, a known attribute, an unknown attribute, and text inside an element the schema does
    // not have.
    const std::string secret = "c2OgffE0MENif4GmRYEw";
    const std::string item = "<catalog xmlns=\"urn:quilo:test:catalog\"><item";
    const struct
    {
        std::string doc;
        uint32_t options;
        bool parses;
        const char* expected; /* opening words of the line that stands for the value */
    } cases[] = {
        {item + "><name>" + secret + "</name><code>1</code><tag>" + secret + "</tag></item></catalog>", 0,
         true, "Appended [(20 bytes)]\n"},
        {item + "><name>n</name><code>" + secret + "</code></item></catalog>", ZEL_XSD_OPTION_VALIDATE, true,
         "Data validation failed for simpletype <code=(20 bytes)>"},
        {item + " kind=\"" + secret + "\"><name>n</name><code>1</code></item></catalog>",
         ZEL_XSD_OPTION_VALIDATE | ZEL_XSD_OPTION_STRICT, false,
         "Data validation failed for attribute <kind=(20 bytes)>"},
        {item + " colour=\"" + secret + "\"><name>n</name><code>1</code></item></catalog>", 0, false,
         "Attribute [colour=(20 bytes)] not found."},
        /* Text after a failure that cannot be recovered from reaches the parser in its error state. */
        {item + "><bogus>" + secret + "</bogus></item></catalog>", 0, false,
         "CharData<(20 bytes)>:Parser is in error."},
    };
    // Two things are checked for each document: no message holds the value, and at least one
    // message starts with the words that stand for it. Without the second check a parser that
    // logged nothing would pass.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.doc);
        std::vector<std::string> messages;
        {
            // Lists the levels one by one, so that the chatty ones are captured too, not just
            // errors. The value is freed inside this scope, so whatever its destruction logs is
            // searched as well.
            ZelLogCapture log(ZelXsdParserGetLogCategory(),
                              {ZEL_LOGLEVEL_FATAL, ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING,
                               ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_SENT,
                               ZEL_LOGLEVEL_RECEIVED, ZEL_LOGLEVEL_ENTER, ZEL_LOGLEVEL_LEAVE});
            TestCatalog* v = Parse(c.doc, c.options);
            EXPECT_EQ(v != nullptr, c.parses);
            Free(v);
            // Copied out because the capture ends with the scope, and the checks below run after
            // it.
            messages = log.Messages();
        }
        bool expected = false;
        for (const auto& m : messages)
        {
            EXPECT_EQ(m.find(secret), std::string::npos) << m;
            // rfind with position 0 can match nowhere but at the start, so this is a prefix test:
            // the tail of the line, such as its position in the document, may vary.
            expected = expected || m.rfind(c.expected, 0) == 0;
        }
        EXPECT_TRUE(expected) << c.expected;
    }
}

TEST_F(ZelXsdParserTest, ElementHandlerSeesTheAttributesFirst)
{
    // Filled in by the handler through the user pointer. hadName starts out true, so finding it
    // false afterwards proves both that the handler ran and that the name element had not been
    // read by then.
    struct Seen
    {
        std::string local, type;
        int32_t id = 0;
        bool hadName = true;
    } seen;
    ZelXsdParser parser;
    ASSERT_NE(ZelXsdParserConstruct(&parser, &kTestCatalogRoot, 0, ZelAllocatorGetDefault()), nullptr);
    ZelXsdParserSetUserData(&parser, &seen);
    // A lambda without captures turns into the plain function pointer that the parser takes; its
    // state has to travel through the user data set above.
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
    // The document has to parse in order to prove the timing: the name that the handler did not
    // see comes right after the item's start tag. The finished catalog itself is of no interest
    // and is freed at once.
    Free(static_cast<TestCatalog*>(ZelXsdParserParse(&parser, doc, strlen(doc))));
    ZelXsdParserDestruct(&parser);
    EXPECT_EQ(seen.local, "item");
    EXPECT_EQ(seen.type, "TestItemType");
    EXPECT_EQ(seen.id, 9);
    EXPECT_FALSE(seen.hadName);

    /* An element whose attributes the parser refuses never reaches its handler: the owner would act
       on a value the document then fails for. */
    struct Refused
    {
        const char* doc;
        uint32_t options;
    } const refused[] = {
        {"<catalog xmlns=\"urn:quilo:test:catalog\"><item id=\"9\" "
         "kind=\"cd\"><name>n</name></item></catalog>",
         14},
        {"<catalog xmlns=\"urn:quilo:test:catalog\"><item id=\"9\" "
         "colour=\"red\"><name>n</name></item></catalog>",
         0},
    };
    for (const Refused& r : refused)
    {
        SCOPED_TRACE(r.doc);
        // Fresh for every document, so an empty local name at the end can only mean that the
        // handler was not called. The second document is refused without any option, by the rule
        // for unknown attributes.
        seen = Seen{};
        // The same variable is constructed anew each round, which is allowed because the previous
        // round, and the first part of the test, destructed it.
        ASSERT_NE(ZelXsdParserConstruct(&parser, &kTestCatalogRoot, r.options, ZelAllocatorGetDefault()),
                  nullptr);
        ZelXsdParserSetUserData(&parser, &seen);
        ZelXsdParserSetElementHandler(&parser, "item",
                                      [](ZelXsdParser*, const char* local, const char*, void*, void* user)
                                      { static_cast<Seen*>(user)->local = local; });
        EXPECT_EQ(ZelXsdParserParse(&parser, r.doc, strlen(r.doc)), nullptr);
        ZelXsdParserDestruct(&parser);
        EXPECT_EQ(seen.local, "");
    }
}

TEST_F(ZelXsdParserTest, CapturedAttributesAreEscapedAgain)
{
    /* The tokenizer lets '<' through in a value and resolves entities; written back, both are escaped. */
    TestCatalog* v = Parse("<catalog xmlns=\"urn:quilo:test:catalog\"><z a='x\"y' b=\"1<2\" c=\"&apos;\" "
                           "xmlns:p='u\"rn'/></catalog>");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(ZelVectorSize(&v->any), 1u);
    // Every value is written between double quotes, whatever quotes it came in, so the '"' inside
    // the single-quoted values must become &quot;. The apostrophe came as an entity, was resolved
    // to one character, and goes out as an entity again.
    EXPECT_STREQ(ZelStringCStr(&v->any.begin[0]),
                 "<z a=\"x&quot;y\" b=\"1&lt;2\" c=\"&apos;\" xmlns:p=\"u&quot;rn\"></z>");
    Free(v);
}

/* A name that only starts like a declaration is an ordinary attribute: read as one, it would move the
   element and its unprefixed children into another namespace behind the back of anyone who reads the
   document as XML. Kept, it stays where it was among the attributes; declarations follow them. */
TEST_F(ZelXsdParserTest, OnlyXmlnsAndXmlnsColonDeclareNamespaces)
{
    const struct
    {
        // Stands as an attribute name on <z>, in front of a='1'. Where the two swap places in the
        // kept text, the name was taken as a declaration; where they keep their order, it was an
        // ordinary attribute.
        const char* attribute;
        const char* kept;
    } cases[] = {
        {"xmlns", "<z a=\"1\" xmlns=\"urn:d\"><y></y></z>"},
        {"xmlns:p", "<z a=\"1\" xmlns:p=\"urn:d\"><y></y></z>"},
        {"xmlnsq", "<z xmlnsq=\"urn:d\" a=\"1\"><y></y></z>"},
        {"XMLNS", "<z XMLNS=\"urn:d\" a=\"1\"><y></y></z>"},
        {"XmlNs:Z", "<z XmlNs:Z=\"urn:d\" a=\"1\"><y></y></z>"},
        {"xmlnsfoo:x", "<z xmlnsfoo:x=\"urn:d\" a=\"1\"><y></y></z>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.attribute);
        ExpectCapturedAndWrittenBackTheSame(std::string("<catalog xmlns=\"urn:quilo:test:catalog\"><z ") +
                                                c.attribute + "='urn:d' a='1'><y/></z></catalog>",
                                            c.kept);
    }
}

TEST_F(ZelXsdParserTest, CapturedNamespaceDeclarationsAreWrittenInPrefixOrder)
{
    /* However they were declared (a repeated prefix keeps its first value), the declarations come out
       in one order, so captured content read again writes back the same. */
    for (const char* declarations : {"xmlns:q='urn:q' xmlns:b='urn:b' xmlns:a='urn:a' xmlns:b='urn:other' xmlns:c='urn:c'",
                                     "xmlns:c='urn:c' xmlns:a='urn:a' xmlns:q='urn:q' xmlns:b='urn:b'"})
    {
        // Both lists hold the prefixes a, b, c and q, in different orders, and must give one and
        // the same text. In the first, b is declared twice and comes out with urn:b, not with the
        // later urn:other.
        SCOPED_TRACE(declarations);
        TestCatalog* v = Parse(std::string("<catalog xmlns=\"urn:quilo:test:catalog\"><z ") + declarations + "/></catalog>");
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(ZelVectorSize(&v->any), 1u);
        EXPECT_STREQ(ZelStringCStr(&v->any.begin[0]),
                     "<z xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\" xmlns:q=\"urn:q\"></z>");
        Free(v);
    }
}

/* A declaration taken from outside is the element's own once the text is read again, so it is ordered
   among the element's own declarations, not after them: otherwise a second write would differ. */
TEST_F(ZelXsdParserTest, CapturedDeclarationsFromOutsideShareThePrefixOrder)
{
    // In the first row the prefix "stream" is bound outside and has to be slotted between "a" and
    // "strgam": the last two agree for three letters, then 'e' sorts before 'g'. In the second, z
    // takes in the empty default and p from outside beside its own b and q. Its child adds stream
    // after its own r, but not p, which z has declared by then.
    const struct
    {
        const char* children;
        const char* kept;
    } cases[] = {
        {"<stream:stream xmlns:strgam='urn:x' xmlns:a='urn:a'/>",
         "<stream:stream xmlns:a=\"urn:a\" xmlns:stream=\"urn:s\" xmlns:strgam=\"urn:x\"></stream:stream>"},
        {"<z p:a='1' xmlns:q='urn:q' xmlns:b='urn:b'><p:y stream:v='2' xmlns:r='urn:r'/></z>",
         "<z p:a=\"1\" xmlns=\"\" xmlns:b=\"urn:b\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:y stream:v=\"2\" "
         "xmlns:r=\"urn:r\" xmlns:stream=\"urn:s\"></p:y></z>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.children);
        ExpectCapturedAndWrittenBackTheSame(std::string("<c:catalog xmlns:c=\"urn:quilo:test:catalog\" "
                                                        "xmlns:p=\"urn:p\" xmlns:stream=\"urn:s\">") +
                                                c.children + "</c:catalog>",
                                            c.kept);
    }
}

/* Every "xmlns:" declaration goes into the element's prefix map, whatever follows the colon (the
   tokenizer has already refused what is no name at all): captured text keeps even the declarations no
   element could use, and writes back the same. */
TEST_F(ZelXsdParserTest, EveryPrefixDeclarationIsMapped)
{
    // What follows the first colon is the prefix as it stands, so "xmlns:a:b" declares "a:b",
    // which sorts behind "a". Prefixes compare byte by byte: "-a" comes before ".a" because '-' is
    // the smaller character.
    const struct
    {
        const char* declarations;
        const char* kept;
    } cases[] = {
        /* the empty prefix is sorted among the others */
        {"xmlns:b='urn:b' xmlns:='urn:e' xmlns:a='urn:a'",
         "<z xmlns:=\"urn:e\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\"></z>"},
        {"xmlns:a:b='urn:z' xmlns:a='urn:a'", "<z xmlns:a=\"urn:a\" xmlns:a:b=\"urn:z\"></z>"},
        {"xmlns:1a='urn:z'", "<z xmlns:1a=\"urn:z\"></z>"},
        {"xmlns:-a='urn:z' xmlns:.a='urn:d'", "<z xmlns:-a=\"urn:z\" xmlns:.a=\"urn:d\"></z>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.declarations);
        ExpectCapturedAndWrittenBackTheSame(std::string("<catalog xmlns=\"urn:quilo:test:catalog\"><z ") +
                                                c.declarations + "/></catalog>",
                                            c.kept);
    }
}

/* Captured content names its namespaces wherever it is written again: a prefix that an element outside
   it binds is declared where the content first uses it, and only while no declaration inside it
   binds that prefix. */
TEST_F(ZelXsdParserTest, CapturedContentDeclaresThePrefixesBoundOutsideIt)
{
    // Builds one more nested element than ZEL_XSD_CAPTURE_PREFIXES_MAX, each of them binding a
    // prefix of its own. <p:e/> in the middle then uses a prefix from outside the captured content
    // while more declarations are open than the capture can follow.
    std::string deep;
    for (int i = 0; i <= ZEL_XSD_CAPTURE_PREFIXES_MAX; ++i)
        deep += "<d xmlns:q" + std::to_string(i) + "='urn:q'>";
    deep += "<p:e/>";
    for (int i = 0; i <= ZEL_XSD_CAPTURE_PREFIXES_MAX; ++i)
        deep += "</d>";
    const struct
    {
        // These are strings and not pointers since the deep row is built at run time. In kept, an
        // empty string marks the row whose text is not compared whole.
        std::string children;
        std::string kept;
    } cases[] = {
        {"<c:z p:a='1'><c:y/><p:w xmlns:p='urn:q'><p:v/></p:w><p:u/></c:z>",
         "<c:z p:a=\"1\" xmlns:c=\"urn:quilo:test:catalog\" xmlns:p=\"urn:p\"><c:y></c:y><p:w "
         "xmlns:p=\"urn:q\">"
         "<p:v></p:v></p:w><p:u></p:u></c:z>"},
        /* a sibling's declaration has ended by the time the next element uses the prefix */
        {"<z><a xmlns:p='urn:q'/><p:b/></z>",
         "<z xmlns=\"\"><a xmlns:p=\"urn:q\"></a><p:b xmlns:p=\"urn:p\"></p:b></z>"},
        {"<z xml:lang='en'><y p:a='1' p:b='2'/></z>",
         "<z xml:lang=\"en\" xmlns=\"\"><y p:a=\"1\" p:b=\"2\" xmlns:p=\"urn:p\"></y></z>"},
        /* past the declarations it can follow, the text is kept as it came */
        {deep, ""},
    };
    // The first row shows both sides of the rule. p is declared on c:z, where p:a first uses it;
    // p:w binds p to urn:q, so p:v inside it needs nothing; and p:u after it is covered by the
    // declaration on c:z once more.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.children);
        TestCatalog* v = Parse("<c:catalog xmlns:c=\"urn:quilo:test:catalog\" xmlns:p=\"urn:p\">" +
                               c.children + "</c:catalog>");
        ASSERT_NE(v, nullptr) << AllLines();
        ASSERT_EQ(ZelVectorSize(&v->any), 1u);
        const std::string kept = ZelStringCStr(&v->any.begin[0]);
        // For the deep row the one thing asked is that the outer binding urn:p was not added
        // anywhere; its exact text would depend on the limit.
        if (c.kept.empty())
            EXPECT_EQ(std::string::npos, kept.find("urn:p")) << kept;
        else
            EXPECT_EQ(c.kept, kept);
        Free(v);
    }
}

/* Captured content keeps the default namespace it was in: its parent is written back in the parent's
   own namespace, so an unprefixed element that took another default from outside declares it, where the
   content first relies on it and while no element inside it declares one. Content in its parent's
   namespace, or that declares its own, is kept as it came. */
TEST_F(ZelXsdParserTest, CapturedContentKeepsTheDefaultNamespaceFromOutside)
{
    // The outside text goes on the catalog, which is itself matched by the prefix c. The default
    // namespace can therefore differ from the one its children would get when the catalog is
    // written back without a prefix.
    const struct
    {
        const char* outside;
        const char* children;
        // In the second row p:w and p:v are prefixed and do not lean on the default, so nothing is
        // declared on them. z is the first to rely on it and declares urn:d; that ends with z, so
        // its later cousin y has to declare it again.
        const char* kept;
    } cases[] = {
        {"xmlns='urn:d'", "<z><y/></z>", "<z xmlns=\"urn:d\"><y></y></z>"},
        {"xmlns='urn:d'", "<p:w><p:v><z/></p:v><y a='1'/></p:w>",
         "<p:w xmlns:p=\"urn:p\"><p:v><z xmlns=\"urn:d\"></z></p:v><y a=\"1\" xmlns=\"urn:d\"></y></p:w>"},
        {"xmlns='urn:d'", "<p:w><z xmlns='urn:e'/><y/></p:w>",
         "<p:w xmlns:p=\"urn:p\"><z xmlns=\"urn:e\"></z><y xmlns=\"urn:d\"></y></p:w>"},
        {"xmlns='urn:d'", "<z xmlns='urn:e'><y/></z>", "<z xmlns=\"urn:e\"><y></y></z>"},
        {"xmlns='urn:d'", "<p:w/>", "<p:w xmlns:p=\"urn:p\"></p:w>"},
        /* in no namespace, which the parent's own would otherwise replace */
        {"", "<z/>", "<z xmlns=\"\"></z>"},
        {"xmlns='urn:quilo:test:catalog'", "<z/>", "<z></z>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.children);
        ExpectCapturedAndWrittenBackTheSame(
            std::string("<c:catalog xmlns:c=\"urn:quilo:test:catalog\" xmlns:p=\"urn:p\" ") + c.outside +
                ">" + c.children + "</c:catalog>",
            c.kept);
    }
    /* An unprefixed parent is in the default in force, so its children are written back in it. */
    TestCatalog* v = Parse("<catalog xmlns=\"urn:quilo:test:catalog\"><z><y/></z></catalog>");
    ASSERT_NE(v, nullptr) << AllLines();
    ASSERT_EQ(ZelVectorSize(&v->any), 1u);
    // Here the catalog has no prefix and is in the default namespace, so the captured z is written
    // back under the same default and gains no declaration.
    EXPECT_STREQ(ZelStringCStr(&v->any.begin[0]), "<z><y></y></z>");
    Free(v);
}

TEST_F(ZelXsdParserTest, BoundsOnWhatADocumentCanGrow)
{
    // The names a0, a1 and so on are all different, so the number of attributes is what goes over
    // the limit here, one beyond ZEL_XSD_ATTRIBUTES_MAX.
    std::string many = "<catalog xmlns=\"urn:quilo:test:catalog\"><z";
    for (int i = 0; i < ZEL_XSD_ATTRIBUTES_MAX + 1; ++i)
        many += " a" + std::to_string(i) + "=\"v\"";
    many += "/></catalog>";
    EXPECT_EQ(Parse(many), nullptr);

    std::string big = "<catalog xmlns=\"urn:quilo:test:catalog\"><title>";
    // One character more than a value may hold fails the document; the text is not cut short.
    big += std::string(ZEL_XSD_VALUE_TEXT_MAX + 1, 'x');
    big += "</title></catalog>";
    EXPECT_EQ(Parse(big), nullptr);
    // A title of 5000 characters arrives complete, which shows that long text below the limit is
    // kept whole.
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
    /* The catalog frees itself with the allocator it kept, so its values may come from the arena. */
    EXPECT_EQ(ZelXsdArenaAllocator(), parser.allocator);
    // The first round's catalog is held back while the parser goes on to other documents, and is
    // written and freed after the parser is gone. The values a parser hands out must not share
    // anything it reuses.
    TestCatalog* kept = NULL;
    for (int i = 0; i < 3; ++i)
    {
        auto* v = static_cast<TestCatalog*>(ZelXsdParserParse(&parser, kSample, strlen(kSample)));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(Write(v), kSample);
        if (i == 0)
            kept = v;
        else
            Free(v);
    }
    /* Two document elements in one text: the second replaces the first, which is not leaked. */
    std::string two = std::string(kSample) + kSample;
    // The text holds two complete documents in a row and one value comes back, so there is one
    // thing to free. The parser itself has to dispose of the first.
    auto* v = static_cast<TestCatalog*>(ZelXsdParserParse(&parser, two.data(), two.size()));
    ASSERT_NE(v, nullptr);
    Free(v);
    ZelXsdParserDestruct(&parser);
    /* A document kept past its parser and the documents after it is whole, and freed once. */
    EXPECT_EQ(Write(kept), kSample);
    Free(kept);
}

/* ---- a stream of messages delivered through a hook, and a recursive type ---- */

#define S_NS "urn:quilo:test:stream"

// Serves as the value of every frame in the tables that merely count: the stream, the number list
// and the nodes. The tests rely on it starting at zero, since no function below sets it to a first
// value.
struct Counter
{
    uint32_t stored;
};

void* CounterCreate(ZelAllocator* a)
{
    return TestCreatePlain<Counter>(a);
}

void CounterDestroy(void* v, ZelAllocator* a)
{
    TestDestroyPlain<Counter>(v, a);
}

// Moves a count one level up by adding it to the parent's, so any number of children can be merged
// in any order. It cannot fail and always returns true.
ZelBool CounterAdd(void* parent, void* child)
{
    static_cast<Counter*>(parent)->stored += static_cast<Counter*>(child)->stored;
    return ZEL_TRUE;
}

// The same sum in the form that groups and types call, which also names the member the value came
// from. Here that member makes no difference.
ZelBool CounterAddSet(void* parent, void* child, const ZelXsdParticleDescriptor*)
{
    return CounterAdd(parent, child);
}

/* A message: its id attribute and an integer body, kept in a catalog item's fields. */
ZelBool MessageStored(void* parent, void* child)
{
    // The comparison gives 0 or 1, so a message adds one to the stream's count if any of its
    // fields was set, whatever its body is. A message whose body failed still counts through its
    // id.
    static_cast<Counter*>(parent)->stored += static_cast<TestItem*>(child)->presence != 0;
    return ZEL_TRUE;
}

// Receives the converted number and puts it into the item's code field. The presence bit has to be
// set with it: the merge steps above and MessageStored go by presence, not by the field's value.
ZelBool SetBody(void* parent, void* child)
{
    TestItem* m = static_cast<TestItem*>(parent);
    m->code = *static_cast<uint32_t*>(child);
    m->presence |= TEST_ITEM_CODE;
    return ZEL_TRUE;
}

// The second value is the hash of the name and must be changed along with it. For "body" it works
// out as ((98 * 33 + 111) * 33 + 100) * 33 + 121 = 3646126, from the codes of the four letters.
const ZelXsdElementDescriptor kBodyDecl = {"body", 3646126, S_NS, 1, "", 0, &ZelXsdTypeReference_ZelUint};
// The value of a body frame is a whole TestItem with one field filled in. SetBody puts the number
// there, the group merges that item into its own, and kMessageContent merges the group's item into
// the message.
const ZelXsdParticleDescriptor kBodyParticle = {ZEL_XSD_PARTICLE_ELEMENT, S_NS, 1, 1, 0, TestItemCreate,
                                                TestItemDestroy, SetBody, &kBodyDecl, NULL, NULL, NULL, NULL, NULL,
                                                NULL};
const ZelXsdParticleDescriptor* const kMessageMembers[] = {&kBodyParticle};
const ZelXsdModelGroupDescriptor kMessageGroup = {ZEL_XSD_GROUP_SEQUENCE, TestItemCreate, TestItemDestroy,
                                                  TestItemMergeSet, 1, kMessageMembers, 0};
const ZelXsdModelGroupDescriptor* const kMessageGroupCell = &kMessageGroup;
const ZelXsdParticleDescriptor kMessageContent = {ZEL_XSD_PARTICLE_GROUP, S_NS, 1, 1, 0, TestItemCreate,
                                                  TestItemDestroy, TestItemMerge, NULL, NULL, NULL, NULL,
                                                  &kMessageGroupCell, NULL, NULL};
const ZelXsdParticleDescriptor kMessageAttributes = {ZEL_XSD_PARTICLE_ATTRIBUTES, S_NS, 1, 1, 0, TestItemCreate,
                                                     TestItemDestroy, TestItemMerge, NULL, NULL,
                                                     &kTestItemAttributeSetCell, NULL, NULL, NULL, NULL};
const ZelXsdComplexTypeDescriptor kMessageType = {"MessageType", S_NS, TestItemCreate, TestItemDestroy,
                                                  TestItemMergeSet, NULL, &kMessageAttributes, NULL,
                                                  &kMessageContent};
const ZelXsdTypeReference kMessageTypeRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &kMessageType};
// Carries an alternative name next to its own, each with its hash. <msg> in a document is
// therefore read as this element, and the hook is told the declared name "message", as the second
// message of the stream test shows.
const ZelXsdElementDescriptor kMessageDecl = {"message", 3129385349u, S_NS, 1, "msg", 122599, &kMessageTypeRef};
/* The global element: its value collects one message. */
const ZelXsdParticleDescriptor kMessageGlobal = {ZEL_XSD_PARTICLE_ELEMENT, S_NS, 1, 1, 0, TestItemCreate,
                                                 TestItemDestroy, TestItemMerge, &kMessageDecl, NULL, NULL, NULL,
                                                 NULL, NULL, NULL};
const ZelXsdParticleDescriptor* const kMessageGlobalCell = &kMessageGlobal;
// Points to the global message through a cell and holds the repetition: none or any number.
// MessageStored is the step a hook can prevent, since it runs when a finished message is handed to
// the stream's counter.
const ZelXsdParticleDescriptor kMessageRef = {ZEL_XSD_PARTICLE_ELEMENT_REF, S_NS, 0, ZEL_XSD_UNBOUNDED, 1,
                                              CounterCreate, CounterDestroy, MessageStored, NULL,
                                              &kMessageGlobalCell, NULL, NULL, NULL, NULL, NULL};
const ZelXsdParticleDescriptor* const kStanzas[] = {&kMessageRef};
/* Not streamed, so that the stream value counts what the hook let through. */
const ZelXsdModelGroupDescriptor kStanzaGroup = {ZEL_XSD_GROUP_CHOICE, CounterCreate, CounterDestroy, CounterAddSet,
                                                 1, kStanzas, 0};
const ZelXsdModelGroupDescriptor* const kStanzaGroupCell = &kStanzaGroup;
// The group may occur once at most, yet a stream carries many messages: the repetition sits on the
// reference inside the group.
const ZelXsdParticleDescriptor kStreamContent = {ZEL_XSD_PARTICLE_GROUP, S_NS, 0, 1, 0, CounterCreate,
                                                 CounterDestroy, CounterAdd, NULL, NULL, NULL, NULL,
                                                 &kStanzaGroupCell, NULL, NULL};
const ZelXsdComplexTypeDescriptor kStreamType = {"StreamType", S_NS, CounterCreate, CounterDestroy, CounterAddSet,
                                                 NULL, NULL, NULL, &kStreamContent};
const ZelXsdTypeReference kStreamTypeRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &kStreamType};
const ZelXsdElementDescriptor kStreamDecl = {"stream", 347379852, S_NS, 1, "", 0, &kStreamTypeRef};
const ZelXsdParticleDescriptor kStreamParticle = {ZEL_XSD_PARTICLE_ELEMENT, S_NS, 1, 1, 0, CounterCreate,
                                                  CounterDestroy, CounterAdd, &kStreamDecl, NULL, NULL, NULL, NULL,
                                                  NULL, NULL};
// The parser is given the address of this cell, which is one pointer more than the particle, so
// the cell has to outlive the parser. As a namespace-scope object it lasts for the whole run.
ZelXsdRootCell kStreamRoot = &kStreamParticle;

// What the two callbacks saw, reached through the parser's user data. It is not cleared by a
// parser reset, so its counts run on across the streams of one test.
struct Delivered
{
    std::vector<std::string> messages; /* "id:body" */
    int roots = 0;
    uint32_t storedAtRoot = 0;
};

void OnMessage(ZelXsdParser*, const char* local, const char* ns, const char* type, void* value, ZelBool* store,
               void* user)
{
    auto* d = static_cast<Delivered*>(user);
    auto* m = static_cast<TestItem*>(value);
    EXPECT_STREQ(local, "message");
    EXPECT_STREQ(ns, S_NS);
    EXPECT_STREQ(type, "MessageType");
    // The body is read as a plain field, so a message whose body could not be converted shows up
    // as 0, like "5:0".
    d->messages.push_back(std::to_string(m->id) + ":" + std::to_string(m->code));
    // Clearing the flag keeps the value from its parent, but the message has been delivered and
    // noted by then. The test uses id 0 for that case.
    if (m->id == 0)
        *store = ZEL_FALSE;
}

// Copies the count out while the root value is at hand. By this time every stored message has been
// added to it.
void OnRoot(ZelXsdParser*, void* value, void* user)
{
    auto* d = static_cast<Delivered*>(user);
    ++d->roots;
    d->storedAtRoot = static_cast<Counter*>(value)->stored;
}
TEST_F(ZelXsdParserTest, StreamDeliversMessagesThroughTheHookAndRecovers)
{
    Delivered delivered;
    ZelXsdParser parser;
    ASSERT_NE(ZelXsdParserConstruct(&parser, &kStreamRoot, 14, ZelAllocatorGetDefault()), nullptr);
    ZelXsdParserSetUserData(&parser, &delivered);
    ZelXsdParserSetLenient(&parser, 1);
    // A hook is tied to a local name and a namespace, and makes the element a place from which
    // parsing can go on after a failure. Without one, an error in the document is final, as a
    // later test shows.
    ASSERT_TRUE(ZelXsdParserSetElementHook(&parser, "message", S_NS, OnMessage));
    ZelXsdParserSetRootCallback(&parser, OnRoot, NULL);

    // The first piece breaks off inside the tag name "<bo" and the second goes on with "dy>", so a
    // name has to survive the end of a read. Other breaks fall between messages.
    const char* pieces[] = {
        "<stream xmlns='" S_NS "'><message id='1'><body>10</body></message><msg id='2'><bo",
        "dy>20</body></msg>",
        /* a start tag inside the message fails: skipped to its end, the hook never sees it */
        "<message id='3'><bogus><body>30</body></bogus></message>",
        "<message id='4'><body>40</body></message>",
        /* an end tag fails: the partial message reaches the hook */
        "<message id='5'><body>x</body></message>",
        /* the hook keeps this one out of the stream value */
        "<message id='0'><body>60</body></message>",
        "<message id='7'><body>70</body></message></stream>",
    };
    // Starts out empty and is given the pieces one by one. Parser and source both stay, so the
    // pieces make up one stream, and each call has to succeed even when its piece holds a message
    // that fails.
    ZelXmlMemorySource source;
    ZelXmlMemorySourceConstruct(&source, NULL, 0, ZEL_TRUE);
    for (const char* piece : pieces)
    {
        ZelXmlMemorySourceSetData(&source, piece, strlen(piece));
        ASSERT_TRUE(ZelXsdParserParseMore(&parser, &source.source)) << piece << "\n" << AllLines();
    }
    // Seven messages were sent and six are listed. 3 failed at a start tag and was dropped whole;
    // 5 failed at an end tag and arrives with its body at 0; 0 arrives although it is not stored.
    EXPECT_EQ(delivered.messages, (std::vector<std::string>{"1:10", "2:20", "4:40", "5:0", "0:60", "7:70"}))
        << AllLines();
    EXPECT_TRUE(Logged("Recovery complete, ready to parse elements", ZEL_LOGLEVEL_ERROR));
    EXPECT_EQ(delivered.roots, 1);
    /* 3 was skipped and 0 was kept out */
    EXPECT_EQ(delivered.storedAtRoot, 5u);

    /* A reset starts a new stream at its next byte. */
    ZelXsdParserReset(&parser);
    // The parser's hook, user data and callbacks outlast the reset: message 8 is delivered without
    // setting them again, and the count of roots goes from 1 to 2.
    const char* again = "<stream xmlns='" S_NS "'><message id='8'><body>80</body></message></stream>";
    ZelXmlMemorySourceSetData(&source, again, strlen(again));
    ASSERT_TRUE(ZelXsdParserParseMore(&parser, &source.source));
    EXPECT_EQ(delivered.messages.back(), "8:80");
    EXPECT_EQ(delivered.roots, 2);
    ZelXsdParserDestruct(&parser);
}

/* A list of hooked numbers: each <n> is a recovery point of simple type, whose hook sees the number. */
const ZelXsdElementDescriptor kNumberDecl = {"n", 110u, "", 0, "", 0, &ZelXsdTypeReference_ZelUint};
// The frame's value is the bare number, made, destroyed and set by the ready-made functions for a
// 32-bit store. That is why OnNumber can read the value it gets as a uint32_t.
const ZelXsdParticleDescriptor kNumberGlobal = {ZEL_XSD_PARTICLE_ELEMENT, "", 1, 1, 0,
                                                ZelXsdValueCreate_<ZEL_XSD_STORE_UINT32, 0>,
                                                ZelXsdValueDestroy_<ZEL_XSD_STORE_UINT32, 0>,
                                                ZelXsdValueSet_<ZEL_XSD_STORE_UINT32, 0>, &kNumberDecl, NULL, NULL,
                                                NULL, NULL, NULL, NULL};
const ZelXsdParticleDescriptor* const kNumberGlobalCell = &kNumberGlobal;
// Counts each number that reaches the list without looking at it. The test itself goes by what the
// hook saw.
ZelBool CountOne(void* parent, void*)
{
    ++static_cast<Counter*>(parent)->stored;
    return ZEL_TRUE;
}
const ZelXsdParticleDescriptor kNumberRef = {ZEL_XSD_PARTICLE_ELEMENT_REF, "", 0, ZEL_XSD_UNBOUNDED, 1, CounterCreate,
                                             CounterDestroy, CountOne, NULL, &kNumberGlobalCell, NULL, NULL, NULL,
                                             NULL, NULL};
const ZelXsdParticleDescriptor* const kNumberMembers[] = {&kNumberRef};
const ZelXsdModelGroupDescriptor kNumberGroup = {ZEL_XSD_GROUP_SEQUENCE, CounterCreate, CounterDestroy, CounterAddSet,
                                                 1, kNumberMembers, 0};
const ZelXsdModelGroupDescriptor* const kNumberGroupCell = &kNumberGroup;
const ZelXsdParticleDescriptor kNumberContent = {ZEL_XSD_PARTICLE_GROUP, "", 1, 1, 0, CounterCreate, CounterDestroy,
                                                 CounterAdd, NULL, NULL, NULL, NULL, &kNumberGroupCell, NULL, NULL};
const ZelXsdComplexTypeDescriptor kNumberListType = {"NumberListType", "", CounterCreate, CounterDestroy,
                                                     CounterAddSet, NULL, NULL, NULL, &kNumberContent};
const ZelXsdTypeReference kNumberListTypeRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &kNumberListType};
const ZelXsdElementDescriptor kNumberListDecl = {"list", 3999452u, "", 0, "", 0, &kNumberListTypeRef};
const ZelXsdParticleDescriptor kNumberListParticle = {ZEL_XSD_PARTICLE_ELEMENT, "", 1, 1, 0, CounterCreate,
                                                      CounterDestroy, CounterAdd, &kNumberListDecl, NULL, NULL, NULL,
                                                      NULL, NULL, NULL};
ZelXsdRootCell kNumberListRoot = &kNumberListParticle;

// Copies the number, since the pointer is valid for the length of the call at best, and leaves the
// store flag alone, so the number goes on to the list.
void OnNumber(ZelXsdParser*, const char*, const char*, const char*, void* value, ZelBool*, void* user)
{
    static_cast<std::vector<uint32_t>*>(user)->push_back(*static_cast<uint32_t*>(value));
}

TEST_F(ZelXsdParserTest, RecoveryPointOfSimpleType)
{
    // The hash in the table was worked out by hand; a mismatch would make the table wrong, not the
    // parser, so it is ruled out first.
    ASSERT_EQ(ZelXsdNameHash("list"), kNumberListDecl.nameHash);
    std::vector<uint32_t> seen;
    ZelXsdParser parser;
    ASSERT_NE(ZelXsdParserConstruct(&parser, &kNumberListRoot, ZEL_XSD_OPTION_VALIDATE | ZEL_XSD_OPTION_STRICT,
                                    ZelAllocatorGetDefault()),
              nullptr);
    ZelXsdParserSetUserData(&parser, &seen);
    ASSERT_TRUE(ZelXsdParserSetElementHook(&parser, "n", "", OnNumber));
    /* An element inside a number drops that number unseen; text that fails its check reaches the hook
       unconverted, and recovery then waits for the next </n>, so 5 is skipped with it. */
    const char* doc = "<list><n>1</n><n>2<x/></n><n>3</n><n>y</n><n>5</n><n>6</n></list>";
    ZelXmlMemorySource source;
    ZelXmlMemorySourceConstruct(&source, doc, strlen(doc), ZEL_TRUE);
    EXPECT_TRUE(ZelXsdParserParseMore(&parser, &source.source)) << AllLines();
    // 2 is missing because the element inside it failed its start; 'y' came through as 0; 5 was
    // swallowed while waiting for an end tag. 6 proves that the parser was reading normally again.
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3, 0, 6})) << AllLines();
    // Two errors on the way leave no trace in the state, and the call above returned true. Whoever
    // needs to know about recovered errors has to look at the log.
    EXPECT_EQ(parser.state, ZEL_XSD_STATE_PARSING);
    EXPECT_TRUE(Logged("Recovery complete, ready to parse elements", ZEL_LOGLEVEL_ERROR));
    ZelXsdParserDestruct(&parser);
}

/* A pair of one number and one text, the way generated particles hold them: the group's store
   reads each element's value, whatever frame last held it, and a value a hook keeps out never
   arrives. */
struct Pair
{
    uint32_t number;
    ZelString text;
    // Counts the calls of PairSet. It tells a value that was stored as 0 or as empty text apart
    // from one that never came.
    uint32_t stores;
};

// The string needs its own construction on top of the plain memory, with the allocator the block
// came from. NULL is passed on untouched when the memory could not be had. A number that is not
// read is expected to be 0.
void* PairCreate(ZelAllocator* a)
{
    Pair* p = static_cast<Pair*>(TestCreatePlain<Pair>(a));
    if (p != NULL)
        ZelStringConstructDefault(&p->text, a);
    return p;
}

// The string gives back its memory before the block that holds it goes. The allocator must be the
// one the pair was created with.
void PairDestroy(void* v, ZelAllocator* a)
{
    ZelStringDestruct(&static_cast<Pair*>(v)->text);
    TestDestroyPlain<Pair>(v, a);
}

const ZelXsdElementDescriptor kPairNumberDecl = {"n", 110u, "", 0, "", 0, &ZelXsdTypeReference_ZelUint};
// The number frame holds a bare uint32_t, not a Pair, so PairSet receives the number directly. The
// element is optional and may occur once.
const ZelXsdParticleDescriptor kPairNumber = {ZEL_XSD_PARTICLE_ELEMENT,
                                              "",
                                              0,
                                              1,
                                              1,
                                              ZelXsdValueCreate_<ZEL_XSD_STORE_UINT32, 0>,
                                              ZelXsdValueDestroy_<ZEL_XSD_STORE_UINT32, 0>,
                                              ZelXsdValueSet_<ZEL_XSD_STORE_UINT32, 0>,
                                              &kPairNumberDecl,
                                              NULL,
                                              NULL,
                                              NULL,
                                              NULL,
                                              NULL,
                                              NULL};
const ZelXsdElementDescriptor kPairTextDecl = {"s", 115u, "", 0, "", 0, &ZelXsdTypeReference_ZelString};
const ZelXsdParticleDescriptor kPairText = {ZEL_XSD_PARTICLE_ELEMENT,
                                            "",
                                            0,
                                            1,
                                            0,
                                            ZelXsdValueCreate_<ZEL_XSD_STORE_STRING, 0>,
                                            ZelXsdValueDestroy_<ZEL_XSD_STORE_STRING, 0>,
                                            ZelXsdValueSet_<ZEL_XSD_STORE_STRING, 0>,
                                            &kPairTextDecl,
                                            NULL,
                                            NULL,
                                            NULL,
                                            NULL,
                                            NULL,
                                            NULL};

// Tells the two members apart by the address of their particle and takes anything that is not
// kPairNumber for text. A third member in kPairMembers would need a branch of its own, or its
// value would be read as a string.
ZelBool PairSet(void* parent, void* child, const ZelXsdParticleDescriptor* p)
{
    Pair* pair = static_cast<Pair*>(parent);
    ++pair->stores;
    if (p == &kPairNumber)
        pair->number = *static_cast<uint32_t*>(child);
    else if (ZelStringAssign(&pair->text, static_cast<ZelString*>(child)) == NULL)
        return ZEL_FALSE;
    return ZEL_TRUE;
}

// Replaces the target instead of adding to it, the store count included, so the number counted in
// the group arrives in the outermost pair unchanged on its way through content, type and element.
ZelBool PairTake(void* parent, void* child, const ZelXsdParticleDescriptor*)
{
    Pair* to = static_cast<Pair*>(parent);
    const Pair* from = static_cast<Pair*>(child);
    to->number = from->number;
    to->stores = from->stores;
    return ZelStringAssign(&to->text, &from->text) != NULL;
}

ZelBool PairTakeWhole(void* parent, void* child)
{
    // NULL will do for the member because PairTake does not use that argument.
    return PairTake(parent, child, NULL);
}

const ZelXsdParticleDescriptor* const kPairMembers[] = {&kPairNumber, &kPairText};
const ZelXsdModelGroupDescriptor kPairGroup = {ZEL_XSD_GROUP_SEQUENCE, PairCreate, PairDestroy, PairSet, 2,
                                               kPairMembers,           0};
const ZelXsdModelGroupDescriptor* const kPairGroupCell = &kPairGroup;
const ZelXsdParticleDescriptor kPairContent = {
    ZEL_XSD_PARTICLE_GROUP, "",   1,   1, 0, PairCreate, PairDestroy, PairTakeWhole, NULL, NULL, NULL, NULL,
    &kPairGroupCell,        NULL, NULL};
const ZelXsdComplexTypeDescriptor kPairType = {"PairType", "",   PairCreate, PairDestroy,  PairTake,
                                               NULL,       NULL, NULL,       &kPairContent};
const ZelXsdTypeReference kPairTypeRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &kPairType};
const ZelXsdElementDescriptor kPairDecl = {"pair", 4134156u, "", 0, "", 0, &kPairTypeRef};
const ZelXsdParticleDescriptor kPairParticle = {ZEL_XSD_PARTICLE_ELEMENT,
                                                "",
                                                1,
                                                1,
                                                0,
                                                PairCreate,
                                                PairDestroy,
                                                PairTakeWhole,
                                                &kPairDecl,
                                                NULL,
                                                NULL,
                                                NULL,
                                                NULL,
                                                NULL,
                                                NULL};
ZelXsdRootCell kPairRoot = &kPairParticle;
ZelXsdRootCell kPairNumberRoot = &kPairNumber;

// Refuses every number without reading it; the flag is all that this hook touches.
void KeepNumberOut(ZelXsdParser*, const char*, const char*, const char*, void*, ZelBool* store, void*)
{
    *store = ZEL_FALSE;
}

TEST_F(ZelXsdParserTest, AnElementOfOneValueReachesItsGroupWhole)
{
    ASSERT_EQ(ZelXsdNameHash("n"), kPairNumberDecl.nameHash);
    ASSERT_EQ(ZelXsdNameHash("s"), kPairTextDecl.nameHash);
    ASSERT_EQ(ZelXsdNameHash("pair"), kPairDecl.nameHash);
    struct Case
    {
        const char* doc;
        bool hooked;
        uint32_t number;
        const char* text;
        uint32_t stores;
    };
    // The last column is the point of the rows. An empty <s/> still counts as a stored value, so
    // the second row has 2. In the last row the hook keeps 9 out, so the number stays 0 and the
    // text makes the one store.
    const Case cases[] = {
        {"<pair><n>42</n><s>a &amp; b</s></pair>", false, 42, "a & b", 2},
        {"<pair><n>7</n><s/></pair>", false, 7, "", 2},
        {"<pair><s>only</s></pair>", false, 0, "only", 1},
        {"<pair><n>9</n><s>kept</s></pair>", true, 0, "kept", 1},
    };
    for (const Case& c : cases)
    {
        ZelXsdParser parser;
        ASSERT_NE(ZelXsdParserConstruct(&parser, &kPairRoot, 0, ZelAllocatorGetDefault()), nullptr);
        if (c.hooked)
            ASSERT_TRUE(ZelXsdParserSetElementHook(&parser, "n", "", KeepNumberOut));
        auto* pair = static_cast<Pair*>(ZelXsdParserParse(&parser, c.doc, strlen(c.doc)));
        ASSERT_NE(pair, nullptr) << c.doc << AllLines();
        EXPECT_EQ(pair->number, c.number) << c.doc;
        EXPECT_STREQ(ZelStringCStr(&pair->text), c.text) << c.doc;
        EXPECT_EQ(pair->stores, c.stores) << c.doc;
        // This table's values come from the allocator the parser was given, so they go back to the
        // default one. The arena table further down needs another.
        PairDestroy(pair, ZelAllocatorGetDefault());
        ZelXsdParserDestruct(&parser);
    }
    /* The same particle as the document element: the value is the caller's, apart from any frame. */
    void* number = ZelXsdParseCStr("<n>5</n>", &kPairNumberRoot, ZelAllocatorGetDefault());
    ASSERT_NE(number, nullptr) << AllLines();
    EXPECT_EQ(*static_cast<uint32_t*>(number), 5u);
    ZelXsdValueDestroy_<ZEL_XSD_STORE_UINT32, 0>(number, ZelAllocatorGetDefault());
}

/* The pair again, of a type whose values keep their allocator: read from the parser's arena, as a
   generated vocabulary is, the group's frame reading its text member's text itself. */
const ZelXsdComplexTypeDescriptor kArenaPairType = {
    "PairType", "", PairCreate, PairDestroy, PairTake, NULL, NULL, NULL, &kPairContent, 0, 1};
const ZelXsdTypeReference kArenaPairTypeRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &kArenaPairType};
const ZelXsdElementDescriptor kArenaPairDecl = {"pair", 4134156u, "", 0, "", 0, &kArenaPairTypeRef};
const ZelXsdParticleDescriptor kArenaPairParticle = {
    ZEL_XSD_PARTICLE_ELEMENT, "",   1,    1,    0,    PairCreate, PairDestroy, PairTakeWhole,
    &kArenaPairDecl,          NULL, NULL, NULL, NULL, NULL,       NULL};
ZelXsdRootCell kArenaPairRoot = &kArenaPairParticle;

/* The pair a parser read in reads ending at the given offsets, as "number:text:stores", or "failed";
   reset after the first read, it reads the rest anew. */
std::string ReadArenaPair(const std::string& text, const std::vector<size_t>& ends, bool reset = false)
{
    ZelXsdParser parser;
    EXPECT_NE(ZelXsdParserConstruct(&parser, &kArenaPairRoot, 0, ZelAllocatorGetDefault()), nullptr);
    ZelXmlMemorySource source;
    ZelXmlMemorySourceConstruct(&source, text.data(), 0, ZEL_TRUE);
    size_t at = 0;
    bool ok = true;
    for (size_t end : ends)
    {
        ZelXmlMemorySourceSetData(&source, text.data() + at, end - at);
        // The call stands on the left of && so that it runs even when an earlier read failed; the
        // other way round the remaining text would never be offered.
        ok = ZelXsdParserParseMore(&parser, &source.source) && ok;
        // Offset 0 is the start of the first read and of no other, as the offsets begin at 1 or
        // later. The outcome of that read is forgotten with the reset, since a cut-off beginning
        // is not what is being judged.
        if (reset && at == 0)
        {
            ZelXsdParserReset(&parser);
            ok = true;
        }
        at = end;
    }
    // Takes the pair out of the parser. The field has to be cleared before the destruct, which
    // destroys a result that is still there, and the pair would then be freed twice.
    auto* pair = static_cast<Pair*>(parser.result);
    parser.result = NULL;
    ZelXsdParserDestruct(&parser);
    std::string read = "failed";
    if (pair != NULL && ok)
        read = std::to_string(pair->number) + ":" + ZelStringCStr(&pair->text) + ":" +
               std::to_string(pair->stores);
    // Frees a pair even when the answer was "failed". It came from the arena, because its type
    // says that its values keep their allocator, and must go back there and not to the default
    // allocator.
    if (pair != NULL)
        PairDestroy(pair, ZelXsdArenaAllocator());
    return read;
}

/* The text member's value is the same whatever reads its text comes in, and a reset while it is open
   leaves nothing of it behind (the sanitizer build sees no block kept). */
TEST_F(ZelXsdParserTest, ATextMemberReadsTheSameInAnyReads)
{
    for (const std::string text : {"<pair><n>42</n><s>a &amp; b &lt;c&gt;</s></pair>",
                                   "<pair><s>x</s></pair>", "<pair><n>7</n><s/></pair>"})
    {
        SCOPED_TRACE(text);
        // One read of the whole text sets the standard that the split reads are measured against.
        // The check that it did not fail matters, for otherwise "failed" everywhere would count as
        // agreement.
        const std::string whole = ReadArenaPair(text, {text.size()});
        EXPECT_NE(whole, "failed") << AllLines();
        std::vector<size_t> bytes;
        // Offsets 1, 2, 3 and so on up to the length, so every read brings one byte, and entities
        // such as &amp; are spread over five reads.
        for (size_t i = 1; i <= text.size(); ++i)
            bytes.push_back(i);
        EXPECT_EQ(whole, ReadArenaPair(text, bytes)) << "one byte a read";
        // Tries every place where a text can be cut in two, inside tag names, entities and end
        // tags alike.
        for (size_t cut = 1; cut < text.size(); ++cut)
        {
            EXPECT_EQ(whole, ReadArenaPair(text, {cut, text.size()})) << "cut after " << text.substr(0, cut);
            // With a cut at 3 this is "<pa<pair>...": the first read ends in an open tag, the
            // reset drops it, and the second read starts exactly at the full document.
            const std::string again = text.substr(0, cut) + text;
            EXPECT_EQ(whole, ReadArenaPair(again, {cut, again.size()}, true))
                << "reset after " << text.substr(0, cut);
        }
    }
    // Pins the result itself, since the comparisons above would also hold for a value that is
    // wrong in the same way each time. The text is 48 characters long; 42 and the text make 2
    // stores.
    EXPECT_EQ(ReadArenaPair("<pair><n>42</n><s>a &amp; b &lt;c&gt;</s></pair>", {48}), "42:a & b <c>:2");
}

/* An element inside the text member fails the document as inside any simple content, the member
   listed in the stack where its frame stands. */
TEST_F(ZelXsdParserTest, AnElementInsideATextMemberIsListedWhereItStands)
{
    const std::string text = "<pair><n>1</n><s>a<b/></s></pair>";
    EXPECT_EQ(ReadArenaPair(text, {text.size()}), "failed");
    std::vector<std::string> errors;
    for (const auto& line : lines_)
        if (line.first == ZEL_LOGLEVEL_ERROR)
            errors.push_back(line.second);
    // The list is compared whole, so an additional error fails it too. <b/> takes columns 19 to
    // 22, and its start is reported at 22, the closing '>'. The last line is the end event of the
    // same <b/>, which reaches a parser that has already given up.
    EXPECT_EQ(errors,
              (std::vector<std::string>{"Parsing failed on <b> at line 1 column 22",
                                        "Stack Dump\n\t<s.1>\n\t<SEQUENCE.1>\n\t<pair.1>\n",
                                        "Recovering from parsing failure...",
                                        "Cannot recover parser from error", "End<b>:Parser is in error."}));
}

TEST_F(ZelXsdParserTest, WithoutRecoveryPointTheNextEventFails)
{
    ZelXsdParser parser;
    ASSERT_NE(ZelXsdParserConstruct(&parser, &kTestCatalogRoot, 0, ZelAllocatorGetDefault()), nullptr);
    ZelXmlMemorySource source;
    // The catalog is left open, so the parser is in the middle of a document when it gives up. The
    // start of <bogus/> fails, and its end, the next event, makes the call return false.
    const char* text = "<catalog xmlns='" TEST_CATALOG_NS "'><item><bogus/></item>";
    ZelXmlMemorySourceConstruct(&source, text, strlen(text), ZEL_TRUE);
    EXPECT_FALSE(ZelXsdParserParseMore(&parser, &source.source));
    EXPECT_EQ(parser.state, ZEL_XSD_STATE_ERROR);
    EXPECT_TRUE(Logged("Cannot recover parser from error")) << AllLines();
    EXPECT_TRUE(Logged("End<bogus>:Parser is in error.")) << AllLines();
    /* Empty text counts there too: the empty text before the next document's first tag fails. */
    ZelXmlMemorySourceSetData(&source, "<x/>", 4);
    EXPECT_FALSE(ZelXsdParserParseMore(&parser, &source.source));
    EXPECT_TRUE(Logged("CharData<(0 bytes)>:Parser is in error.")) << AllLines();
    /* Only a reset brings it back. */
    ZelXsdParserReset(&parser);
    ZelXmlMemorySourceSetData(&source, kSample, strlen(kSample));
    // A complete sample parses after the reset and writes back as it came, so neither the open
    // catalog nor the error state has been left behind.
    EXPECT_TRUE(ZelXsdParserParseMore(&parser, &source.source));
    ASSERT_NE(parser.result, nullptr);
    EXPECT_EQ(Write(static_cast<TestCatalog*>(parser.result)), kSample);
    ZelXsdParserDestruct(&parser); /* destroys the result nobody took */
}

// Declared ahead of its definition because the tables form a ring: the type refers to its content,
// that to the group, the group to the child element, and the element back to the type. The extern
// makes this a declaration; without it a const object would need its value here.
extern const ZelXsdComplexTypeDescriptor kNodeType;
const ZelXsdTypeReference kNodeTypeRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &kNodeType};
const ZelXsdElementDescriptor kNodeDecl = {"node", 4077350, "", 0, "", 0, &kNodeTypeRef};
// A node may hold any number of nodes, through the same declaration it was itself matched by, so
// the nesting has no limit in the schema.
const ZelXsdParticleDescriptor kNodeChild = {ZEL_XSD_PARTICLE_ELEMENT, "", 0, ZEL_XSD_UNBOUNDED, 0, CounterCreate,
                                             CounterDestroy, CounterAdd, &kNodeDecl, NULL, NULL, NULL, NULL, NULL,
                                             NULL};
const ZelXsdParticleDescriptor* const kNodeMembers[] = {&kNodeChild};
const ZelXsdModelGroupDescriptor kNodeGroup = {ZEL_XSD_GROUP_SEQUENCE, CounterCreate, CounterDestroy, CounterAddSet,
                                               1, kNodeMembers, 0};
const ZelXsdModelGroupDescriptor* const kNodeGroupCell = &kNodeGroup;
const ZelXsdParticleDescriptor kNodeContent = {ZEL_XSD_PARTICLE_GROUP, "", 1, 1, 0, CounterCreate, CounterDestroy,
                                               CounterAdd, NULL, NULL, NULL, NULL, &kNodeGroupCell, NULL, NULL};
// Adds one on top of what the child counted, so a document made of nothing but tags ends with a
// count above zero.
ZelBool NodeSet(void* parent, void* child, const ZelXsdParticleDescriptor*)
{
    static_cast<Counter*>(parent)->stored += static_cast<Counter*>(child)->stored + 1;
    return ZEL_TRUE;
}
const ZelXsdComplexTypeDescriptor kNodeType = {"NodeType", "", CounterCreate, CounterDestroy, NodeSet, NULL, NULL,
                                               NULL, &kNodeContent};
const ZelXsdParticleDescriptor kNodeRootParticle = {ZEL_XSD_PARTICLE_ELEMENT, "", 1, 1, 0, CounterCreate,
                                                    CounterDestroy, CounterAdd, &kNodeDecl, NULL, NULL, NULL, NULL,
                                                    NULL, NULL};
ZelXsdRootCell kNodeRoot = &kNodeRootParticle;
TEST_F(ZelXsdParserTest, NestingIsBoundedByTheFrameArray)
{
    /* Each level takes four frames: a document that would need more than the array fails cleanly. */
    for (int depth : {40, 60, 120})
    {
        // Writes depth start tags and then as many end tags. At four frames a level, 40 levels
        // need 160 frames and fit, while 60 need 240 and do not; 120 is far beyond.
        std::string doc;
        for (int i = 0; i < depth; ++i)
            doc += "<node>";
        for (int i = 0; i < depth; ++i)
            doc += "</node>";
        void* v = ZelXsdParseBuffer(doc.data(), doc.size(), &kNodeRoot, ZelAllocatorGetDefault());
        EXPECT_EQ(v != nullptr, depth == 40) << depth;
        if (v)
        {
            EXPECT_GT(static_cast<Counter*>(v)->stored, 0u);
            CounterDestroy(v, ZelAllocatorGetDefault());
        }
    }
}

/* ---- simple content by extension, a referenced attribute, complex extension and mixed text ---- */

struct Rec
{
    uint32_t presence; /* 1 a, 2 b, 4 text, 8 lang */
    ZelString a, b, text, lang;
};

void* RecCreate(ZelAllocator* al)
{
    Rec* r = ZelAllocatorNew_<Rec>(al);
    if (r == NULL)
        return NULL;
    r->presence = 0;
    // All four strings are constructed, present or not, so that destroy and merge can treat them
    // alike.
    for (ZelString* s : {&r->a, &r->b, &r->text, &r->lang})
        ZelStringConstructDefault(s, al);
    return r;
}

void RecDestroy(void* v, ZelAllocator* al)
{
    Rec* r = static_cast<Rec*>(v);
    for (ZelString* s : {&r->a, &r->b, &r->text, &r->lang})
        ZelStringDestruct(s);
    // The size must be the one the record was allocated with, and the strings have to be
    // destructed before it.
    ZelAllocatorDeallocate(al, r, sizeof *r);
}

// Copies just the fields the child has, so a merge does not wipe what the parent already holds. A
// field both have takes the child's text: with <b>2</b><b>3</b> the later one stays and b reads 3.
ZelBool RecMerge(void* parent, void* child)
{
    Rec* d = static_cast<Rec*>(parent);
    Rec* s = static_cast<Rec*>(child);
    ZelString* ds[] = {&d->a, &d->b, &d->text, &d->lang};
    ZelString* ss[] = {&s->a, &s->b, &s->text, &s->lang};
    for (int i = 0; i < 4; ++i)
        if (s->presence & (1u << i))
            ZelStringAssign(ds[i], ss[i]);
    d->presence |= s->presence;
    return ZEL_TRUE;
}

ZelBool RecMergeSet(void* parent, void* child, const ZelXsdParticleDescriptor*)
{
    return RecMerge(parent, child);
}

// Bit is the index of the field, not its mask: RecSetString<2> stores the text field and sets mask
// 4. The field list has to stay in step with the bits listed at presence.
template <int Bit>
ZelBool RecSetString(void* parent, void* child)
{
    Rec* r = static_cast<Rec*>(parent);
    ZelString* fields[] = {&r->a, &r->b, &r->text, &r->lang};
    r->presence |= 1u << Bit;
    return ZelStringAssign(fields[Bit], static_cast<ZelString*>(child)) != NULL;
}

// Hands out the string itself, for the parser to put mixed text into. The presence bit is set on
// asking, so the text counts as present even if it should stay empty.
ZelString* RecText(void* value)
{
    static_cast<Rec*>(value)->presence |= 4;
    return &static_cast<Rec*>(value)->text;
}

// Carries an attribute's text from its simple value into the value of the attribute use, both of
// which are strings.
ZelBool StringCopy(void* use, void* value)
{
    return ZelStringAssign(static_cast<ZelString*>(use), static_cast<ZelString*>(value)) != NULL;
}

// The set has lang as its one attribute, so which use the value came from need not be looked at.
ZelBool RecSetLang(void* set, void* use, const ZelXsdAttributeUseDescriptor*)
{
    return RecSetString<3>(set, use);
}

// Supplies the first eight initialisers of a particle, which differ here in kind, occurrence and
// store function alone. The seven pointers that follow, one of them set, are written out at each
// use.
#define REC_PARTICLE_(kind, min, max, set) kind, "", min, max, 0, RecCreate, RecDestroy, set

/* The global "lang" attribute, referred to by a note's attribute set. */
const ZelXsdAttributeDescriptor kLangDecl = {"lang", 3990562, &ZelXsdTypeReference_ZelString};
const ZelXsdAttributeUseDescriptor kLangGlobalUse = {ZEL_XSD_ATTRIBUTE_USE_DECLARATION, 0, 0, "",
                                                     ZelXsdSimpleType_ZelString.create,
                                                     ZelXsdSimpleType_ZelString.destroy, StringCopy, &kLangDecl, NULL};
const ZelXsdAttributeUseDescriptor* const kLangGlobalCell = &kLangGlobalUse;
// The note does not declare lang itself: this use has no declaration and reaches the global one
// through the cell. It is matched under the plain name "lang".
const ZelXsdAttributeUseDescriptor kLangRefUse = {ZEL_XSD_ATTRIBUTE_USE_REFERENCE, 0, 0, "",
                                                  ZelXsdSimpleType_ZelString.create,
                                                  ZelXsdSimpleType_ZelString.destroy, StringCopy, NULL,
                                                  &kLangGlobalCell};
const ZelXsdAttributeUseDescriptor* const kNoteUses[] = {&kLangRefUse};
const ZelXsdAttributeSetDescriptor kNoteAttributeSet = {RecCreate, RecDestroy, RecSetLang, 1, kNoteUses, 0};
const ZelXsdAttributeSetDescriptor* const kNoteAttributeSetCell = &kNoteAttributeSet;
const ZelXsdParticleDescriptor kNoteAttributes = {REC_PARTICLE_(ZEL_XSD_PARTICLE_ATTRIBUTES, 1, 1, RecMerge), NULL,
                                                  NULL, &kNoteAttributeSetCell, NULL, NULL, NULL, NULL};
const ZelXsdTypeReference* const kStringRefCell = &ZelXsdTypeReference_ZelString;
// Simple content is modelled as a base that is a string type: the element's text is converted to
// that type and then stored as the record's text field.
const ZelXsdParticleDescriptor kNoteBase = {REC_PARTICLE_(ZEL_XSD_PARTICLE_BASE, 1, 1, RecSetString<2>), NULL, NULL,
                                            NULL, &kStringRefCell, NULL, NULL, NULL};
const ZelXsdComplexTypeDescriptor kNoteType = {"NoteType", "", RecCreate, RecDestroy, RecMergeSet, NULL,
                                               &kNoteAttributes, &kNoteBase, NULL};

/* BaseType: sequence(a); ExtType extends it with sequence(b). */
const ZelXsdElementDescriptor kADecl = {"a", 97, "", 0, "", 0, &ZelXsdTypeReference_ZelString};
const ZelXsdElementDescriptor kBDecl = {"b", 98, "", 0, "", 0, &ZelXsdTypeReference_ZelString};
// a has to occur once, while b below may be missing or repeated. RecSetString<0> and <1> put them
// into the first and second field.
const ZelXsdParticleDescriptor kAParticle = {REC_PARTICLE_(ZEL_XSD_PARTICLE_ELEMENT, 1, 1, RecSetString<0>), &kADecl,
                                             NULL, NULL, NULL, NULL, NULL, NULL};
const ZelXsdParticleDescriptor kBParticle = {REC_PARTICLE_(ZEL_XSD_PARTICLE_ELEMENT, 0, ZEL_XSD_UNBOUNDED,
                                                           RecSetString<1>),
                                             &kBDecl, NULL, NULL, NULL, NULL, NULL, NULL};
const ZelXsdParticleDescriptor* const kBaseMembers[] = {&kAParticle};
const ZelXsdParticleDescriptor* const kExtMembers[] = {&kBParticle};
const ZelXsdModelGroupDescriptor kBaseGroup = {ZEL_XSD_GROUP_SEQUENCE, RecCreate, RecDestroy, RecMergeSet, 1,
                                               kBaseMembers, 0};
const ZelXsdModelGroupDescriptor kExtGroup = {ZEL_XSD_GROUP_SEQUENCE, RecCreate, RecDestroy, RecMergeSet, 1,
                                              kExtMembers, 0};
const ZelXsdModelGroupDescriptor* const kBaseGroupCell = &kBaseGroup;
const ZelXsdModelGroupDescriptor* const kExtGroupCell = &kExtGroup;
const ZelXsdParticleDescriptor kBaseContent = {REC_PARTICLE_(ZEL_XSD_PARTICLE_GROUP, 1, 1, RecMerge), NULL, NULL,
                                               NULL, NULL, &kBaseGroupCell, NULL, NULL};
// The extension's own part is optional, which is why <ext><a>1</a></ext> is enough.
const ZelXsdParticleDescriptor kExtContent = {REC_PARTICLE_(ZEL_XSD_PARTICLE_GROUP, 0, 1, RecMerge), NULL, NULL,
                                              NULL, NULL, &kExtGroupCell, NULL, NULL};
const ZelXsdComplexTypeDescriptor kBaseType = {"BaseType", "", RecCreate, RecDestroy, RecMergeSet, NULL, NULL, NULL,
                                               &kBaseContent};
const ZelXsdTypeReference kBaseTypeRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &kBaseType};
const ZelXsdTypeReference* const kBaseTypeRefCell = &kBaseTypeRef;
// Here the base is a complex type, so its whole record is merged, unlike kNoteBase, which stores
// one string.
const ZelXsdParticleDescriptor kExtBase = {REC_PARTICLE_(ZEL_XSD_PARTICLE_BASE, 1, 1, RecMerge), NULL, NULL, NULL,
                                           &kBaseTypeRefCell, NULL, NULL, NULL};
// Has a base and a content of its own, and the base comes first in a document. <ext><b>2</b></ext>
// fails because the a that the base requires was not seen.
const ZelXsdComplexTypeDescriptor kExtType = {"ExtType", "", RecCreate, RecDestroy, RecMergeSet, NULL, NULL,
                                              &kExtBase, &kExtContent};

/* Mixed content: text around b elements goes to the accessor's string. */
const ZelXsdComplexTypeDescriptor kParaType = {"ParaType", "", RecCreate, RecDestroy, RecMergeSet, RecText, NULL,
                                               NULL, &kExtContent};

const ZelXsdTypeReference kNoteRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &kNoteType};
const ZelXsdTypeReference kExtRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &kExtType};
const ZelXsdTypeReference kParaRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &kParaType};
const ZelXsdElementDescriptor kNoteDecl = {"note", ZelXsdNameHash("note"), "", 0, "", 0, &kNoteRef};
const ZelXsdElementDescriptor kExtDecl = {"ext", ZelXsdNameHash("ext"), "", 0, "", 0, &kExtRef};
const ZelXsdElementDescriptor kParaDecl = {"para", ZelXsdNameHash("para"), "", 0, "", 0, &kParaRef};
const ZelXsdParticleDescriptor kNoteRoot = {REC_PARTICLE_(ZEL_XSD_PARTICLE_ELEMENT, 1, 1, RecMerge), &kNoteDecl,
                                            NULL, NULL, NULL, NULL, NULL, NULL};
const ZelXsdParticleDescriptor kExtRoot = {REC_PARTICLE_(ZEL_XSD_PARTICLE_ELEMENT, 1, 1, RecMerge), &kExtDecl, NULL,
                                           NULL, NULL, NULL, NULL, NULL};
const ZelXsdParticleDescriptor kParaRoot = {REC_PARTICLE_(ZEL_XSD_PARTICLE_ELEMENT, 1, 1, RecMerge), &kParaDecl,
                                            NULL, NULL, NULL, NULL, NULL, NULL};
ZelXsdRootCell kNoteCell = &kNoteRoot;
ZelXsdRootCell kExtCell = &kExtRoot;
ZelXsdRootCell kParaCell = &kParaRoot;

// Gives each present field as its letter, '=' and its text, in bit order. Text and lang together
// are 4 + 8 = 12 and give "t=...;l=...;". A field that is absent leaves no mark, so an expected
// text also says which fields must be missing.
std::string Fields(const Rec* r)
{
    std::string s;
    const ZelString* fields[] = {&r->a, &r->b, &r->text, &r->lang};
    for (int i = 0; i < 4; ++i)
        if (r->presence & (1u << i))
            s += std::string(1, "abtl"[i]) + "=" + ZelStringCStr(fields[i]) + ";";
    return s;
}
TEST_F(ZelXsdParserTest, DerivedTypesReferencedAttributesAndMixedText)
{
    // Each row brings its own root, since the three documents have different types. In the
    // paragraph the text on both sides of <b> is joined with nothing in between, hence the two
    // spaces in "Hello  world".
    struct Case
    {
        ZelXsdRootCell* root;
        const char* doc;
        const char* fields; /* NULL: the parse fails */
    } cases[] = {
        {&kNoteCell, "<note lang='en'>hello &amp; bye</note>", "t=hello & bye;l=en;"},
        {&kNoteCell, "<note>plain</note>", "t=plain;"},
        /* attribute names compare as written: xml:lang is only the language type's lang */
        {&kNoteCell, "<note xml:lang='en'>x</note>", NULL},
        /* a simple value holds no elements */
        {&kNoteCell, "<note>a<b/>c</note>", NULL},
        {&kExtCell, "<ext><a>1</a><b>2</b><b>3</b></ext>", "a=1;b=3;"},
        {&kExtCell, "<ext><a>1</a></ext>", "a=1;"},
        {&kExtCell, "<ext><b>2</b></ext>", NULL},
        {&kParaCell, "<para>Hello <b>big</b> world</para>", "b=big;t=Hello  world;"},
    };
    for (const Case& c : cases)
    {
        void* v = ZelXsdParseCStr(c.doc, c.root, ZelAllocatorGetDefault());
        if (c.fields == NULL)
            EXPECT_EQ(v, nullptr) << c.doc;
        else
        {
            ASSERT_NE(v, nullptr) << c.doc << "\n" << AllLines();
            EXPECT_EQ(Fields(static_cast<Rec*>(v)), c.fields) << c.doc;
        }
        if (v)
            RecDestroy(v, ZelAllocatorGetDefault());
    }
}

/* ---- wide groups ---- */

/* Which members took the children, in document order: an element member by its one-letter name, a
   wildcard as '*', a nested group as its own picks in parentheses. */
struct Picks
{
    // Must start as an empty string, since the first append looks for its end. It holds 63 marks
    // and the terminator, well beyond what the rows below produce.
    char who[64];
};

void* PicksCreate(ZelAllocator* a)
{
    return TestCreatePlain<Picks>(a);
}

void PicksDestroy(void* v, ZelAllocator* a)
{
    TestDestroyPlain<Picks>(v, a);
}

// snprintf is given the room that is left, terminator included, so text that does not fit is cut
// off and not written past the end.
void PicksAppend(Picks* picks, const char* text)
{
    const size_t used = strlen(picks->who);
    snprintf(picks->who + used, sizeof picks->who - used, "%s", text);
}

// The elements hold a number that nobody asks for; what counts is which member matched, and that
// is noted when the element reaches its group.
ZelBool PicksKeepNothing(void*, void*)
{
    return ZEL_TRUE;
}

// Appends and does not replace, so the occurrences of a repeated group line up in document order:
// four rounds of a choice become "ayxg".
ZelBool PicksMerge(void* parent, void* child)
{
    PicksAppend(static_cast<Picks*>(parent), static_cast<Picks*>(child)->who);
    return ZEL_TRUE;
}

ZelBool PicksMergeSet(void* parent, void* child, const ZelXsdParticleDescriptor*)
{
    return PicksMerge(parent, child);
}

// Notes the first letter of the declared name, not of the name in the document: an element that
// came as <dd> is noted as d. For a nested group the child is that group's own Picks, which by now
// is complete.
ZelBool PicksNoteMember(void* group, void* child, const ZelXsdParticleDescriptor* member)
{
    Picks* picks = static_cast<Picks*>(group);
    if (member->kind == ZEL_XSD_PARTICLE_ELEMENT)
        PicksAppend(picks, std::string(1, member->element->localName[0]).c_str());
    else if (member->kind == ZEL_XSD_PARTICLE_ANY)
        PicksAppend(picks, "*");
    else
        PicksAppend(picks, ("(" + std::string(static_cast<Picks*>(child)->who) + ")").c_str());
    return ZEL_TRUE;
}

#define W_NS "urn:quilo:test:wide"

// particle holds the address of decl in the same object, so a copied or moved element would still
// point into the old one. The tests keep them as local variables and pass particle addresses
// around.
struct WideElement
{
    ZelXsdElementDescriptor decl;
    ZelXsdParticleDescriptor particle;
    // An empty alternative name gets the hash 0 and is not hashed. minOccurs and maxOccurs go to
    // the particle.
    WideElement(const char* name, uint32_t minOccurs, uint32_t maxOccurs, const char* alternative = "")
        : decl{name, ZelXsdNameHash(name), W_NS, 1, alternative, *alternative ? ZelXsdNameHash(alternative) : 0,
               &ZelXsdTypeReference_ZelUint},
          particle{ZEL_XSD_PARTICLE_ELEMENT, W_NS, minOccurs, maxOccurs, 0, PicksCreate, PicksDestroy,
                   PicksKeepNothing, &decl, NULL, NULL, NULL, NULL, NULL, NULL}
    {
    }
};

// The order of the fields matters: members is filled first because group takes its size and data
// pointer, then cell points to group and particle to cell. For the same reason the list must not
// change later and the object must not be copied.
struct WideGroup
{
    std::vector<const ZelXsdParticleDescriptor*> members;
    ZelXsdModelGroupDescriptor group;
    const ZelXsdModelGroupDescriptor* cell;
    ZelXsdParticleDescriptor particle;
    WideGroup(uint32_t kind, std::vector<const ZelXsdParticleDescriptor*> list, uint32_t minOccurs, uint32_t maxOccurs)
        : members(std::move(list)),
          group{kind, PicksCreate, PicksDestroy, PicksNoteMember, (uint32_t)members.size(), members.data(), 0},
          cell(&group), particle{ZEL_XSD_PARTICLE_GROUP, W_NS, minOccurs, maxOccurs, 0, PicksCreate, PicksDestroy,
                                 PicksMerge, NULL, NULL, NULL, NULL, &cell, NULL, NULL}
    {
    }
};

/* The document element <w> whose content is the group. */
struct WideDocument
{
    // Again a chain inside one object, from type through typeRef, decl and particle to root, with
    // each one pointing to the one before. The content particle belongs to the caller and has to
    // outlive this object.
    ZelXsdComplexTypeDescriptor type;
    ZelXsdTypeReference typeRef;
    ZelXsdElementDescriptor decl;
    ZelXsdParticleDescriptor particle;
    const ZelXsdParticleDescriptor* root;
    explicit WideDocument(const ZelXsdParticleDescriptor* content)
        : type{"WideType", W_NS, PicksCreate, PicksDestroy, PicksMergeSet, NULL, NULL, NULL, content},
          typeRef{ZEL_XSD_TYPE_COMPLEX, NULL, &type}, decl{"w", ZelXsdNameHash("w"), W_NS, 1, "", 0, &typeRef},
          particle{ZEL_XSD_PARTICLE_ELEMENT, W_NS, 1, 1, 0, PicksCreate, PicksDestroy, PicksMerge, &decl, NULL,
                   NULL, NULL, NULL, NULL, NULL},
          root(&particle)
    {
    }
    /* The picks, or "fails". */
    std::string Parse(const char* children, uint32_t options = 0) const
    {
        // Reads the short notation of the rows: a letter is an element of that name, '+' is <dd>,
        // and blanks are skipped. "c+" becomes <c>1</c><dd>1</dd> inside <w>.
        std::string doc = "<w xmlns='" W_NS "'>";
        for (const char* c = children; *c; ++c)
            if (*c == '+')
                doc += "<dd>1</dd>";
            else if (*c != ' ')
                doc += std::string("<") + *c + ">1</" + *c + ">";
        doc += "</w>";
        // Every call has its own parser and changes nothing in the document tables itself, so one
        // WideDocument can be used by several threads at once.
        ZelXsdParser parser;
        if (ZelXsdParserConstruct(&parser, &root, options, ZelAllocatorGetDefault()) == NULL)
            return "no parser";
        Picks* v = static_cast<Picks*>(ZelXsdParserParse(&parser, doc.data(), doc.size()));
        ZelXsdParserDestruct(&parser);
        // Copied into a string before the value is destroyed below.
        std::string who = v ? v->who : "fails";
        if (v)
            PicksDestroy(v, ZelAllocatorGetDefault());
        return who;
    }
};

/* Groups wide enough to be looked up by name rather than walked give the walk's answers: members in
   schema order, the first required member ending a sequence's search, wildcards and nested groups
   matching among named members, alternative names, and either reading order. */
TEST_F(ZelXsdParserTest, WideGroupsMatchAsTheyAreWalked)
{
    WideElement a("a", 0, 1), b("b", 0, ZEL_XSD_UNBOUNDED), c("c", 1, 1), d("d", 0, 1, "dd"), e("e", 1, 1),
        f("f", 1, 1), g("g", 0, 1), x("x", 1, 1), y("y", 1, 1), u("u", 0, 1), v("v", 1, 1);
    const ZelXsdParticleDescriptor any = {ZEL_XSD_PARTICLE_ANY, W_NS, 0, ZEL_XSD_UNBOUNDED, 0, PicksCreate,
                                          PicksDestroy, PicksKeepNothing, NULL, NULL, NULL, NULL, NULL, NULL,
                                          &kTestAnyTypeCell};
    // May be left out and may occur once, so a second e or f after the first finds no room in it.
    WideGroup ef(ZEL_XSD_GROUP_CHOICE, {&e.particle, &f.particle}, 0, 1);
    // Seven members mixing optional, repeated and required ones, a nested choice and a wildcard at
    // the end. c is the first that a document cannot pass over, which decides how far a search
    // from the start may go.
    WideGroup sequence(ZEL_XSD_GROUP_SEQUENCE,
                       {&a.particle, &b.particle, &c.particle, &d.particle, &ef.particle, &g.particle, &any}, 1, 1);
    WideDocument inSequence(&sequence.particle);
    WideGroup uv(ZEL_XSD_GROUP_SEQUENCE, {&u.particle, &v.particle}, 1, 1);
    // The choice itself repeats without limit, so each child can start a new round with any
    // alternative. It has no wildcard, so an unknown name fails.
    WideGroup choice(ZEL_XSD_GROUP_CHOICE, {&x.particle, &y.particle, &uv.particle, &g.particle, &a.particle}, 1,
                     ZEL_XSD_UNBOUNDED);
    WideDocument inChoice(&choice.particle);
    struct Case
    {
        const WideDocument* doc;
        const char* children;
        uint32_t options;
        // In "abbcdeg" the two b elements are handed over together and give one mark. In "cfe" the
        // f fills the optional choice, so the e comes too late and goes to the wildcard. In "uvv"
        // the second v does not fit the running u-v group, which starts again without its optional
        // u: "(uv)(v)".
        const char* picks;
    } cases[] = {
        {&inSequence, "abbcdeg", 0, "abcd(e)g"}, /* a member hands its occurrences over at once */
        {&inSequence, "c", 0, "c"},
        {&inSequence, "c+", 0, "cd"},
        /* the required c ends the search: neither a later member nor the wildcard is reached */
        {&inSequence, "g", 0, "fails"},
        {&inSequence, "q", 0, "fails"},
        {&inSequence, "+", 0, "fails"},
        /* once c is passed, unknown names go to the wildcard, and so does what comes back too late */
        {&inSequence, "cqa", 0, "c*"},
        {&inSequence, "cfe", 0, "c(f)*"},
        {&inSequence, "ag", 0, "ag"}, /* a passed-over required member is not reported */
        {&inSequence, "gca", ZEL_XSD_OPTION_SEQUENCE_AS_ALL, "gca"},
        {&inSequence, "gqc", ZEL_XSD_OPTION_SEQUENCE_AS_ALL, "g*c"},
        {&inSequence, "gq", ZEL_XSD_OPTION_SEQUENCE_AS_ALL, "fails"}, /* still wants its c */
        {&inChoice, "ayxg", 0, "ayxg"},
        {&inChoice, "uvv", 0, "(uv)(v)"},
        {&inChoice, "q", 0, "fails"},
        {&inChoice, "xq", 0, "fails"},
        {&inChoice, "vu", ZEL_XSD_OPTION_SEQUENCE_AS_ALL, "(vu)"},
    };
    // Each row has a parser of its own but shares the groups with other rows, so whatever a group
    // keeps from its first lookup has to serve both reading orders.
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::string(k.children) + " options " + std::to_string(k.options));
        lines_.clear();
        EXPECT_EQ(k.doc->Parse(k.children, k.options), k.picks) << AllLines();
    }
}

/* Threads that meet a wide group together each find its one table, built by whichever came first. */
TEST_F(ZelXsdParserTest, WideGroupMetByManyThreadsAtOnce)
{
    WideElement x("x", 1, 1), y("y", 1, 1), z("z", 1, 1), g("g", 0, 1), a("a", 0, 1);
    // Made for this test and not parsed before the threads start, so that the first lookup in the
    // group happens while they are running.
    WideGroup choice(ZEL_XSD_GROUP_CHOICE, {&x.particle, &y.particle, &z.particle, &g.particle, &a.particle}, 1,
                     ZEL_XSD_UNBOUNDED);
    WideDocument doc(&choice.particle);
    // One string per thread, sized before the threads start, so no two write to the same element
    // and the vector does not move under them.
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&doc, &seen, t] {
            for (int i = 0; i < 20; ++i)
                seen[t] += doc.Parse("zagxy") + " ";
        });
    // All threads are joined before any string is read, and before the document and its group go
    // out of scope.
    for (std::thread& t : threads)
        t.join();
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += "zagxy ";
    for (const std::string& s : seen)
        EXPECT_EQ(s, expected);
}

} // namespace QUILO_UNITY_ID
} // namespace
