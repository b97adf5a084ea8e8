#include "xml/ZelXmlParser.h"
#include "xml/tests/ZelXmlRecorder.h"
#include "xml/tests/ZelXmlTestRandom.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Outcome
{
    bool ok;
    std::string events; /* joined with '|' */
    std::string error;
    uint32_t line, column;
    size_t consumed;

    bool operator==(const Outcome& o) const
    {
        return ok == o.ok && events == o.events && error == o.error && line == o.line && column == o.column &&
               consumed == o.consumed;
    }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << (o.ok ? "ok" : "failed") << " [" << o.events << "] '" << o.error << "' at " << o.line << ":"
              << o.column << " after " << o.consumed;
}

std::string Join(const std::vector<std::string>& v)
{
    std::string s;
    for (auto& e : v)
        s += (s.empty() ? "" : "|") + e;
    return s;
}

Outcome Run(const std::string& doc, bool bulk, uint32_t tabWidth = 4, bool positions = false,
            bool skipEmptyText = false)
{
    ZelXmlParser parser;
    EXPECT_NE(ZelXmlParserConstruct(&parser, tabWidth, nullptr, ZelAllocatorGetDefault()), nullptr);
    parser.skipEmptyText = skipEmptyText;
    ZelXmlRecorder recorder;
    recorder.positions = positions;
    recorder.Install(&parser);
    Outcome o;
    if (bulk)
    {
        ZelXmlMemorySource memory;
        ZelXmlMemorySourceConstruct(&memory, doc.data(), doc.size(), ZEL_FALSE);
        o.ok = ZelXmlParserParse(&parser, &memory.source);
        o.consumed = memory.position;
    }
    else
    {
        ZelXmlByteByByteSource source(doc);
        o.ok = ZelXmlParserParse(&parser, &source.source);
        o.consumed = source.position;
    }
    o.events = Join(recorder.events);
    o.error = ZelXmlRecorder::S(ZelXmlParserGetError(&parser));
    o.line = parser.line;
    o.column = parser.column;
    ZelXmlParserDestruct(&parser);
    return o;
}

Outcome RunWithPositions(const std::string& doc, bool bulk)
{
    return Run(doc, bulk, 4, true);
}

Outcome RunSkippingEmptyText(const std::string& doc, bool bulk)
{
    return Run(doc, bulk, 4, true, true);
}

/* The document in two calls, cut at split: the events, the error and, with positions, where it
   stopped must be those of the whole document read byte by byte. */
void ExpectSplitReadMatches(const std::string& doc, size_t split, const Outcome& slow, bool positions)
{
    ZelXmlParser parser;
    ASSERT_NE(ZelXmlParserConstruct(&parser, 4, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelXmlRecorder recorder;
    recorder.positions = true;
    recorder.Install(&parser);
    ZelXmlMemorySource memory;
    ZelXmlMemorySourceConstruct(&memory, doc.data(), split, ZEL_TRUE);
    bool ok = ZelXmlParserParse(&parser, &memory.source);
    if (ok)
    {
        ZelXmlMemorySourceConstruct(&memory, doc.data() + split, doc.size() - split, ZEL_FALSE);
        ok = ZelXmlParserParse(&parser, &memory.source);
    }
    EXPECT_EQ(ok, slow.ok) << doc << " split at " << split;
    EXPECT_EQ(Join(recorder.events), slow.events) << doc << " split at " << split;
    EXPECT_EQ(ZelXmlRecorder::S(ZelXmlParserGetError(&parser)), slow.error) << doc << " split at " << split;
    if (positions)
    {
        EXPECT_EQ(parser.line, slow.line) << doc << " split at " << split;
        EXPECT_EQ(parser.column, slow.column) << doc << " split at " << split;
    }
    ZelXmlParserDestruct(&parser);
}

/* Every document goes through the bulk memory path and the byte-at-a-time path; they must agree. */
Outcome Both(const std::string& doc, uint32_t tabWidth = 4)
{
    Outcome slow = Run(doc, false, tabWidth);
    Outcome fast = Run(doc, true, tabWidth);
    EXPECT_EQ(fast, slow) << doc.substr(0, 200);
    return slow;
}

TEST(ZelXmlParserTest, Events)
{
    struct
    {
        const char* doc;
        const char* events;
    } cases[] = {
        /* Character data comes at every '<' and '&' of content, empty when nothing is pending. */
        {"<a x=\"1\">t</a>", "#|<a|@x=1|>a|#t|/a"},
        {"<a/>", "#|<a|>a|/a"},
        {"<a x='1' y = \"2\"/>", "#|<a|@x=1|@y=2|>a|/a"},
        {"<a>x&amp;y</a>", "#|<a|>a|#x|#&y|/a"},
        {"<a>&#x41;&#65;&#x1F600;</a>", "#|<a|>a|#|#A|#A|#\xF0\x9F\x98\x80|/a"},
        {"<a>&#;&#0;&#x;</a>", "#|<a|>a|#|#|#|#|/a"},
        {"<a>&lt;&gt;&apos;&quot;</a>", "#|<a|>a|#|#<|#>|#'|#\"|/a"},
        {"<a v='&lt;&#x41;&quot;\"'/>", "#|<a|@v=<A\"\"|>a|/a"},
        {"<a v=\"it's\"></a>", "#|<a|@v=it's|>a|#|/a"},
        {"< a >text</ a >", "#|<a|>a|#text|/a"},
        {"<a:b.c-d_1 x:y='z'></a:b.c-d_1 >", "#|<a:b.c-d_1|@x:y=z|>a:b.c-d_1|#|/a:b.c-d_1"},
        {"<a><![CDATA[<x>&amp;]]]></a>", "#|<a|>a|#|#<x>&amp;]|#|/a"},
        {"<a><![CDATA[a]b]]c]]]]></a>", "#|<a|>a|#|#a]b]]c]]|#|/a"},
        {"<a><!-- c - -- d ---></a>", "#|<a|>a|#|#|/a"},
        {"<?xml version=\"1.0\"?><a>?</a>", "#|#|<a|>a|#?|/a"},
        {"<a>\xC3\xA9\t\r\n</a>", "#|<a|>a|#\xC3\xA9\t\r\n|/a"},
        /* What the rules let through on purpose. */
        {"<a b='1' b='2'/>text<c/>", "#|<a|@b=1|@b=2|>a|/a|#text|<c|>c|/c"},
        {"<a v='<'/>", "#|<a|@v=<|>a|/a"},
        {"<a/ >", "#|<a|>a|/a"},
        {"<a>pending", "#|<a|>a"},
    };
    for (auto& c : cases)
        EXPECT_EQ(Both(c.doc).events, c.events) << c.doc;
}

TEST(ZelXmlParserTest, Errors)
{
    struct
    {
        std::string doc;
        const char* error;
        size_t consumed; /* bytes read up to and including the failing one; 0 for the whole document */
    } cases[] = {
        {"<a>&#X41;</a>", "Invalid Character Reference", 9},
        {"<a>&#12a;</a>", "Invalid Character Reference", 9},
        {"<a>&#x110000;</a>", "Invalid Character Reference", 13},
        {"<a>&#99999999999999999999;</a>", "Invalid Character Reference", 26},
        {"<a>&#" + std::string(40, '1') + ";</a>", "Invalid Character Reference", 46},
        {"<a v='&#X41;'/>", "Invalid Character Reference", 12},
        {"<a>&nbsp;</a>", "Unknown entity reference nbsp", 9},
        {"<a>&Amp;</a>", "Unknown entity reference Amp", 8},
        {"<a v='&foo;'/>", "Unknown entity reference foo", 11},
        {"<a></b>", "Expecting End-Tag a, but found End-Tag b", 0},
        {"</b>", "No End-Tag expected, but found End-Tag b", 0},
        {"<a>", "Missing end-tag(s)", 0},
        {"<!DOCTYPE x>", "Syntax error", 3},
        {"<1a/>", "Syntax error", 2},
        {"<a\xC3\xA9/>", "Syntax error", 3},
        {"<![CDAT[x]]>", "Syntax Error", 8},
        {"<?pi?>", "Invalid Processing Instruction", 0},
        {"<?target a?b?\?></a?>", "Syntax error", 19},
        {"<a b/>", "Syntax error", 5},
        {"<a b=1/>", "Syntax error", 6},
        {"<a>&</a>", "Syntax error", 5},
        {"<a>& amp;</a>", "Syntax error", 5},
        {"<!- x -->", "Syntax error", 4},
    };
    for (auto& c : cases)
    {
        Outcome o = Both(c.doc);
        EXPECT_FALSE(o.ok) << c.doc;
        EXPECT_EQ(o.error, std::string("XML: ") + c.error) << c.doc;
        EXPECT_EQ(o.consumed, c.consumed ? c.consumed : c.doc.size()) << c.doc;
    }
}

/* Text and value bytes that are no UTF-8 of XML characters: controls, stray continuation bytes,
   overlong forms, surrogates, code points past U+10FFFF, lead bytes that never start a sequence and
   sequences cut short or broken by another lead. */
const std::string kNotUtf8OfXmlCharacters[] = {
    std::string("\0", 1),
    "\x01",
    "\x1F",
    "\x80",
    "\xBF",
    "\xC0\x80",
    "\xC1\xBF",
    "\xC3",
    "\xC3x",
    "\xE0\x9F\xBF",
    "\xED\xA0\x80",
    "\xE2\x82",
    "\xF0\x8F\xBF\xBF",
    "\xF4\x90\x80\x80",
    "\xF5\x80\x80\x80",
    "\xFF",
    "\xF0\x9F\x98",
    "\xC3\xC3\xA9",
};

/* A peer's text and attribute values are UTF-8 of XML characters; anything else fails the document
   at the end of the text or value, on both paths. */
TEST(ZelXmlParserTest, TextAndValuesMustBeUtf8OfXmlCharacters)
{
    for (const std::string& b : kNotUtf8OfXmlCharacters)
    {
        const std::string docs[] = {
            "<a>x" + b + "</a>",      "<a>" + std::string(40, 'x') + b + std::string(40, 'y') + "</a>",
            "<a>x" + b + "&amp;</a>", "<a><![CDATA[" + b + "]]></a>",
            "<a v='" + b + "'/>",     "<a v='" + std::string(40, 'v') + b + "&amp;'/>",
        };
        for (const std::string& doc : docs)
        {
            Outcome o = Both(doc);
            EXPECT_FALSE(o.ok) << doc;
            EXPECT_EQ(o.error, "XML: Invalid character") << doc;
        }
    }
    /* A control character from a reference is no XML character either. */
    EXPECT_EQ(Both("<a>&#1;</a>").error, "XML: Invalid character");

    Outcome o =
        Both("<a v='\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF'>\xEF\xBF\xBD\xE0\xA0\x80</a>");
    EXPECT_TRUE(o.ok) << o;
    EXPECT_EQ(o.events,
              "#|<a|@v=\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF|>a|#\xEF\xBF\xBD\xE0\xA0\x80|/a");

    /* A sequence cut by a full piece of text goes on in the next; one cut by the value's cap goes
       with the rest of the value. */
    o = Both("<a>" + std::string(1022, 'x') + "\xF0\x9F\x98\x80</a>");
    EXPECT_TRUE(o.ok) << o;
    EXPECT_EQ(o.events, "#|<a|>a|#" + std::string(1022, 'x') + "\xF0\x9F|#\x98\x80|/a");
    o = Both("<a>" + std::string(1023, 'x') + "\xC3</a>");
    EXPECT_EQ(o.error, "XML: Invalid character");
    EXPECT_EQ(RunSkippingEmptyText("<a>" + std::string(1023, 'x') + "\xC3</a>", true).error,
              "XML: Invalid character");
    o = Both("<a v='" + std::string(2046, 'v') + "\xE2\x82\xAC'/>");
    EXPECT_TRUE(o.ok) << o;
    EXPECT_EQ(o.events, "#|<a|@v=" + std::string(2046, 'v') + "|>a|/a");

    /* The next document starts with nothing owed. */
    ZelXmlParser parser;
    ASSERT_NE(ZelXmlParserConstruct(&parser, 4, nullptr, ZelAllocatorGetDefault()), nullptr);
    const std::string cut = "<a>" + std::string(1023, 'x') + "\xC3";
    ZelXmlMemorySource memory;
    ZelXmlMemorySourceConstruct(&memory, cut.data(), cut.size(), ZEL_FALSE);
    EXPECT_FALSE(ZelXmlParserParse(&parser, &memory.source));
    const std::string next = "<a>x</a>";
    ZelXmlMemorySourceConstruct(&memory, next.data(), next.size(), ZEL_FALSE);
    EXPECT_TRUE(ZelXmlParserParse(&parser, &memory.source));
    ZelXmlParserDestruct(&parser);
}

/* Text and values are copied and checked 16 bytes at a time: every malformed sequence, and well-formed
   ones beside them, starting on either side of the first two block edges of text, CDATA and values
   (read whole and after a reference). The malformed fail where the string is handed on, at the byte
   that ends it; the well-formed arrive whole. Read whole, byte by byte and split in two. */
TEST(ZelXmlParserTest, Utf8IsCheckedAcrossBlockEdges)
{
    struct Shape
    {
        std::string before, after, events, value; /* events up to the string, which value leads */
    };
    const Shape shapes[] = {
        {"<a>", "</a>", "#|<a|>a|#", ""},
        {"<a><![CDATA[", "]]></a>", "#|<a|>a|#|#", ""},
        {"<a v='", "'/>", "#|<a|@v=", ""},
        {"<a v=\"", "\"/>", "#|<a|@v=", ""},
        {"<a v='&amp;", "'/>", "#|<a|@v=", "&"},
    };
    std::vector<std::pair<std::string, bool>> sequences;
    for (const std::string& b : kNotUtf8OfXmlCharacters)
        sequences.emplace_back(b, false);
    for (const char* g : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF", "\t\r"})
        sequences.emplace_back(g, true);
    for (size_t lead : {13, 14, 15, 16, 17, 29, 30, 31, 32, 33})
        for (const auto& [sequence, wellFormed] : sequences)
            for (const Shape& shape : shapes)
            {
                const std::string content = std::string(lead, 'p') + sequence + "qq";
                const std::string doc = shape.before + content + shape.after;
                const Outcome o = Both(doc);
                if (wellFormed)
                {
                    EXPECT_TRUE(o.ok) << doc << ": " << o;
                    EXPECT_EQ(o.events.substr(0, shape.events.size() + shape.value.size() + content.size()),
                              shape.events + shape.value + content)
                        << doc;
                }
                else
                {
                    /* The quote, or the '<' or '>' that ends the text, is the byte being handled. */
                    const size_t end = shape.before.size() + content.size() + (shape.after[0] == ']' ? 2 : 0);
                    EXPECT_FALSE(o.ok) << doc;
                    EXPECT_EQ(o.error, "XML: Invalid character") << doc;
                    EXPECT_EQ(o.events, shape.events.substr(0, shape.events.rfind('|'))) << doc;
                    EXPECT_EQ(o.consumed, end + 1) << doc;
                    EXPECT_EQ(o.line, 1u) << doc;
                    EXPECT_EQ(o.column, end + 2) << doc;
                }
                const Outcome slow = RunWithPositions(doc, false);
                for (size_t split = 0; split <= doc.size(); split += 3)
                    ExpectSplitReadMatches(doc, split, slow, true);
            }
}

TEST(ZelXmlParserTest, LongTokensAreCutAtTheirCaps)
{
    std::string name(70, 'n');
    Outcome o = Both("<" + name + " " + name + "='" + std::string(3000, 'v') + "'></" + name.substr(0, 64) + ">");
    ASSERT_TRUE(o.ok) << o;
    std::string cut = name.substr(0, 64);
    EXPECT_EQ(o.events, "#|<" + cut + "|@" + cut + "=" + std::string(2048, 'v') + "|>" + cut + "|#|/" + cut);

    /* Only the first 2048 bytes of a value count, references included. */
    o = Both("<a v='" + std::string(2047, 'v') + "&amp;&#x41;x'/>");
    EXPECT_EQ(o.events, "#|<a|@v=" + std::string(2047, 'v') + "&|>a|/a");

    /* A cut reference name no longer ends at its ';'. */
    o = Both("<a>&#x" + std::string(29, '0') + "41;</a>");
    EXPECT_EQ(o.error, "XML: Invalid Character Reference");
    o = Both("<a>&#x" + std::string(28, '0') + "41;</a>");
    EXPECT_TRUE(o.ok) << o;
    EXPECT_EQ(o.events, "#|<a|>a|#|#A|/a");

    /* Over-long comments and instructions are cut, not refused. */
    o = Both("<?pi " + std::string(3000, 'p') + "?><!--" + std::string(3000, 'c') + "--><a/>");
    EXPECT_TRUE(o.ok) << o;
}

TEST(ZelXmlParserTest, TextIsHandedOnInPiecesOfAtMost1024)
{
    std::string text;
    for (int i = 0; i < 2500; ++i)
        text += (char)('a' + i % 26);
    Outcome o = Both("<a>" + text + "</a>");
    ASSERT_TRUE(o.ok) << o;
    EXPECT_EQ(o.events, "#|<a|>a|#" + text.substr(0, 1024) + "|#" + text.substr(1024, 1024) + "|#" +
                            text.substr(2048) + "|/a");
    /* CDATA and references fill the same pieces. */
    o = Both("<a>" + std::string(1023, 'x') + "&amp;<![CDATA[" + std::string(1030, 'y') + "]]></a>");
    EXPECT_EQ(o.events, "#|<a|>a|#" + std::string(1023, 'x') + "|#&|#" + std::string(1024, 'y') + "|#" +
                            std::string(6, 'y') + "|#|/a");
}

TEST(ZelXmlParserTest, DepthIsBoundedAt128)
{
    std::string open, close;
    for (int i = 0; i < 128; ++i)
    {
        open += "<e>";
        close += "</e>";
    }
    EXPECT_TRUE(Both(open + close).ok);
    Outcome o = Both(open + "<e>" + close);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "XML: Maximum stack depth exceeded");
    EXPECT_EQ(o.consumed, open.size() + 3);
}

TEST(ZelXmlParserTest, AttributeCountIsBoundedPerStartTag)
{
    std::string attributes;
    for (int i = 0; i < ZEL_XML_ATTRIBUTE_COUNT_MAX; ++i)
        attributes += " a" + std::to_string(i) + "=''";
    Outcome o = Both("<e" + attributes + "><f" + attributes + "/></e>");
    EXPECT_TRUE(o.ok) << o.error;
    o = Both("<e" + attributes + " z='1'/>");
    EXPECT_EQ(o.error, "XML: Maximum attribute count exceeded");
    EXPECT_EQ(o.consumed, 2 + attributes.size() + 6);
}

TEST(ZelXmlParserTest, Positions)
{
    Outcome o = Both("<a>\n\tx\r\n", 8);
    EXPECT_EQ(o.error, "XML: Missing end-tag(s)");
    EXPECT_EQ(o.line, 3u);
    EXPECT_EQ(o.column, 1u);
    o = Both("<a>\n\t\tb\r&x;</a>", 8);
    EXPECT_EQ(o.line, 2u);
    EXPECT_EQ(o.column, 1u + 8 + 8 + 1 + 1 + 3); /* one past the ';' */
    o = Both("<a\n   b='\tv\n ' ></c>", 3);
    EXPECT_EQ(o.line, 3u);
    EXPECT_EQ(o.column, 9u);
    o = Both("x");
    EXPECT_EQ(o.column, 2u);
}

/* A parser whose handlers record the position when they run. */
TEST(ZelXmlParserTest, HandlersSeeThePositionPastTheirByte)
{
    ZelXmlParser parser;
    ASSERT_NE(ZelXmlParserConstruct(&parser, 4, nullptr, ZelAllocatorGetDefault()), nullptr);
    static std::vector<uint32_t> columns;
    columns.clear();
    parser.userContext = &columns;
    ZelXmlParserSetStartElementHandler(&parser, [](ZelXmlParser* p, const ZelString*) -> ZelBool {
        columns.push_back(p->column);
        return ZEL_TRUE;
    });
    ZelXmlParserSetCharacterDataHandler(&parser, [](ZelXmlParser* p, const ZelString*) -> ZelBool {
        columns.push_back(p->column);
        return ZEL_TRUE;
    });
    std::string doc = "<ab>" + std::string(1030, 't') + "</ab>";
    ZelXmlMemorySource memory;
    ZelXmlMemorySourceConstruct(&memory, doc.data(), doc.size(), ZEL_FALSE);
    EXPECT_TRUE(ZelXmlParserParse(&parser, &memory.source));
    /* At the '<' (column 1 -> 2), at the space of the first tag, at the 1025th text byte, at the '<'. */
    EXPECT_EQ(columns, (std::vector<uint32_t>{2, 5, 4 + 1025 + 1, 4 + 1030 + 2}));
    ZelXmlParserDestruct(&parser);
}

/* The bulk paths take whole tags and attributes at once; every handler must still see what the
   byte-by-byte path shows it, position included, also when the input pauses inside a tag. */
TEST(ZelXmlParserTest, BulkTagsMatchByteByByteAtEveryHandler)
{
    const std::string name70(70, 'n');
    const std::string docs[] = {
        "<a x='1' y=\"2\" z = '3'\n\tw\t=\n\"4\"></a>",
        "<a x='say \"hi\"' y=\"it's\" z='&amp;&#x41;b' w='\t\n\t'/>",
        "<a x='1'y='2'/><b\n/><c\t></c\t>text</a>",
        "<" + name70 + " " + name70 + "='v' b='" + std::string(2100, 'v') + "'></" + name70 + ">",
        "<p:a xmlns:p='u' p:b='1'><p:c p:d=''/></p:a >",
        "<a x='1' y></a>",
        "<a x='1' 1='2'/>",
        "<a x='1\" y='2'/>",
        "<a x='unterminated",
        "< a x='1'/></ a>",
    };
    for (const std::string& doc : docs)
    {
        Outcome slow = RunWithPositions(doc, false);
        Outcome fast = RunWithPositions(doc, true);
        EXPECT_EQ(fast, slow) << doc.substr(0, 120);
        for (size_t split = 0; split <= doc.size() && doc.size() < 200; ++split)
            ExpectSplitReadMatches(doc, split, slow, false);
    }
}

/* The bulk path takes references, the bytes that end names and tags, and empty-element closes
   itself; damaged documents around those reach every state at every byte. Each must give the
   byte-by-byte events, positions, error and stopping point, read whole and split in two. */
TEST(ZelXmlParserTest, BulkMatchesByteByByteOnDamagedDocuments)
{
    const std::string seeds[] = {
        "<a>x &amp; y&lt;&gt;&quot;&apos;z&#65;&#x42;&#x10FFFF;</a>",
        "<a b='&amp;&#x41;' c=\"&lt;&quot;\"><c/><d /><e\t/><f></f ><g></g\n></a>",
        "<r>&amp&ampx;&unknown;&#;&#x;&#xZZ;&12;&" + std::string(40, 'q') + ";</r>",
        "<r><x:y z='1'>t</x:y><n1.2-3>u</n1.2-3><p/ ><q/>\n<s>&#0;&#9;</s></r>",
        "<?xml version='1.0'?><!-- c --><r a='1' b='2'/>",
        "<r><![CDATA[a]]b]]>&amp;]]></r>",
    };
    ZelXmlTestRandom next{0x2545F4914F6CDD1Dull};
    const std::string alphabet = "<>&;/=\"'!?-#x \n\tA1:";
    for (const std::string& doc : seeds)
    {
        for (int m = 0; m < 300; ++m)
        {
            std::string bad = doc;
            for (int k = 1 + (int)(next() % 3); k > 0 && !bad.empty(); --k)
            {
                size_t at = next() % bad.size();
                switch (next() % 4)
                {
                case 0:
                    bad.erase(at, 1);
                    break;
                case 1:
                    bad.insert(at, 1, alphabet[next() % alphabet.size()]);
                    break;
                case 2:
                    bad[at] = alphabet[next() % alphabet.size()];
                    break;
                case 3:
                    bad.insert(at, bad.substr(next() % bad.size(), 6));
                    break;
                }
            }
            Outcome slow = RunWithPositions(bad, false);
            Outcome fast = RunWithPositions(bad, true);
            ASSERT_EQ(fast, slow) << bad;
            ExpectSplitReadMatches(bad, next() % (bad.size() + 1), slow, true);
        }
    }
}

/* An owner that skips empty text sees every other event as before, with the same positions, error
   and stopping point, on both paths; damaged documents reach the empty text of every state. */
TEST(ZelXmlParserTest, SkippedEmptyTextLeavesEveryOtherEvent)
{
    const std::string seeds[] = {
        "<a>x &amp; y</a>",
        "<a b='1'><c/><d>t</d>\n<e></e><![CDATA[]]><![CDATA[z]]></a>",
        "<?xml version='1.0'?><!-- c --><r><s/>&lt;</r>",
    };
    ZelXmlTestRandom next{0x9E3779B97F4A7C15ull};
    const std::string alphabet = "<>&;/=\"'!?-[] \n";
    for (const std::string& doc : seeds)
        for (int m = 0; m < 200; ++m)
        {
            std::string bad = doc;
            if (m > 0)
                bad[next() % bad.size()] = alphabet[next() % alphabet.size()];
            Outcome all = RunWithPositions(bad, false);
            std::string kept;
            size_t start = 0;
            while (start <= all.events.size())
            {
                size_t end = all.events.find('|', start);
                if (end == std::string::npos)
                    end = all.events.size();
                const std::string e = all.events.substr(start, end - start);
                if (!e.empty() && !std::regex_match(e, std::regex("# [0-9]+:[0-9]+")))
                    kept += (kept.empty() ? "" : "|") + e;
                start = end + 1;
            }
            Outcome expected = all;
            expected.events = kept;
            for (bool bulk : {false, true})
                ASSERT_EQ(RunSkippingEmptyText(bad, bulk), expected)
                    << bad << (bulk ? " bulk" : " byte by byte");
        }
}

/* The bulk path reads names, short runs and predefined entities in blocks of the input: every byte
   value in a name, the reference forms around the predefined ones, and tokens that end close to the
   end of the input or of the text handed on at a time must give the byte-by-byte results, read
   whole and split. */
TEST(ZelXmlParserTest, BulkBlocksMatchByteByByteNearEveryEdge)
{
    std::vector<std::string> docs;
    for (int b = 0; b < 256; ++b)
    {
        const char c = (char)b;
        std::string doc = "<a";
        for (const char* part : {"b x", "='1'>t", "</a", "b>"})
        {
            doc += c;
            doc += part;
        }
        docs.push_back(doc);
    }
    const char* references[] = {"&amp;",  "&lt;",   "&gt;",     "&quot;",  "&apos;", "&am;",
                                "&ampx;", "&AMP;",  "&amp",     "&a1;",    "&#65;",  "&#x42;",
                                "&;",     "& amp;", "&ampamp;", "&lt;&gt;"};
    for (const char* r : references)
        docs.push_back(std::string("<r>x") + r + "y" + r + "</r>");
    const std::string seed = "<catalog v='3'><t>A &amp; B</t><i id=\"1\"><n>x</n></i><e/></catalog>";
    for (size_t n = 0; n <= seed.size(); ++n)
        docs.push_back(seed.substr(0, n));
    for (size_t n = 1000; n <= 1040; n += 3)
        docs.push_back("<a>" + std::string(n, 't') + "&lt;" + std::string(20, 'u') + "</a>");
    for (const std::string& doc : docs)
    {
        Outcome slow = RunWithPositions(doc, false);
        ASSERT_EQ(RunWithPositions(doc, true), slow) << doc;
        for (size_t split = 0; split <= doc.size() && doc.size() < 100; ++split)
            ExpectSplitReadMatches(doc, split, slow, true);
    }
}

/* Once a depth has held an element, the next start tag there goes straight to its slot and its end
   tag is compared where it lies: names at the sizes of the copy and of the cap, every byte after a
   name, end tags that differ, are cut or end the input, and the depth limit reached through reused
   depths must give the byte-by-byte results, read whole and split. */
TEST(ZelXmlParserTest, ReusedDepthsMatchByteByByte)
{
    std::vector<std::string> docs;
    for (size_t n : {1, 2, 15, 16, 17, 63, 64, 65, 70})
    {
        const std::string a(n, 'a'), b = std::string(n - 1, 'a') + "b";
        docs.push_back("<r><" + a + ">t</" + a + "><" + a + " x='1'/><" + a + "\n/><" + a + "\t></" + a +
                       "><" + a + "/></r>");
        docs.push_back("<r><" + a + "/><" + a + "></" + b + "></r>");
        docs.push_back("<r><" + a + "/><" + a + "></" + a + "a></r>");
        docs.push_back("<r><" + a + "/><" + a + "></" + a + " ></r>");
        docs.push_back("<r><" + a + "/><" + a + "=></r>");
        docs.push_back("<r><" + a + "/><" + a + "></" + a);
        docs.push_back("<r><" + a + "/><" + a);
    }
    std::string open, close;
    for (int i = 0; i < 128; ++i)
    {
        open += "<e>";
        close += "</e>";
    }
    docs.push_back(open + close + open + close);
    docs.push_back(open + close + open + "<e>" + close);
    for (const std::string& doc : docs)
    {
        Outcome slow = RunWithPositions(doc, false);
        ASSERT_EQ(RunWithPositions(doc, true), slow) << doc;
        for (size_t split = 0; split <= doc.size() && doc.size() < 120; ++split)
            ExpectSplitReadMatches(doc, split, slow, true);
    }
}

/* Attribute values are scanned in blocks of 16 for their end, and the position moves by columns when
   no newline or tab comes before it: a value's quote, the other quote, a reference, a newline, a tab,
   a multi-byte character or a forbidden byte on either side of a block edge or at the end of the
   input, and spaces around a name and its '=', must give the byte-by-byte results, read whole and
   split. */
TEST(ZelXmlParserTest, AttributeValuesMatchByteByByteAcrossBlocks)
{
    const char* marks[] = {"", "\n", "\t", "'", "\"", "&amp;", "&bad;", "\xC3\xA9", "\x01", "<"};
    std::vector<std::string> docs;
    for (size_t n : {0, 1, 14, 15, 16, 17, 31, 32, 33})
        for (const char* mark : marks)
            for (size_t at : {(size_t)0, n / 2, n})
            {
                std::string v(n, 'v');
                v.insert(at, mark);
                docs.push_back("<a x='" + v + "' y=\"" + v + "\"/>");
                docs.push_back("<a\n x = '" + v + "'\tz\n=\"1\"></a>");
                docs.push_back("<a x='" + v);
            }
    for (const std::string& doc : docs)
    {
        Outcome slow = RunWithPositions(doc, false);
        ASSERT_EQ(RunWithPositions(doc, true), slow) << doc;
        for (size_t split = 0; split <= doc.size(); ++split)
            ExpectSplitReadMatches(doc, split, slow, true);
    }
}

/* A start handler may reset the tokenizer once it has read its name: the handlers after it for the
   same tag, and what follows, must be those of the byte-by-byte path. */
TEST(ZelXmlParserTest, AResetInAStartHandlerMatchesByteByByte)
{
    static int resetAt, starts;
    struct Run
    {
        static ZelBool Start(ZelXmlParser* p, const ZelString* n)
        {
            const ZelBool ok = ZelXmlRecorder::Start(p, n);
            if (starts++ == resetAt)
                ZelXmlParserReset(p);
            return ok;
        }
        static Outcome Of(const std::string& doc, bool bulk)
        {
            ZelXmlParser parser;
            EXPECT_NE(ZelXmlParserConstruct(&parser, 4, nullptr, ZelAllocatorGetDefault()), nullptr);
            ZelXmlRecorder recorder;
            recorder.positions = true;
            recorder.Install(&parser);
            ZelXmlParserSetStartElementHandler(&parser, Start);
            starts = 0;
            Outcome o;
            ZelXmlMemorySource memory;
            ZelXmlMemorySourceConstruct(&memory, doc.data(), doc.size(), ZEL_FALSE);
            ZelXmlByteByByteSource bytes(doc);
            o.ok = ZelXmlParserParse(&parser, bulk ? &memory.source : &bytes.source);
            o.events = Join(recorder.events);
            o.error = ZelXmlRecorder::S(ZelXmlParserGetError(&parser));
            o.line = parser.line;
            o.column = parser.column;
            o.consumed = bulk ? memory.position : bytes.position;
            ZelXmlParserDestruct(&parser);
            return o;
        }
    };
    /* Each name twice at its depth, so that the second is read into its slot. */
    const std::string doc = "<r><a/><a/><b></b><b></b><c x='1'/><c x='1'/><d x='1'></d><d x='1'></d></r>";
    for (resetAt = 0; resetAt < 10; ++resetAt)
        EXPECT_EQ(Run::Of(doc, true), Run::Of(doc, false)) << "reset at start " << resetAt;
}

TEST(ZelXmlParserTest, HandlerFailures)
{
    struct
    {
        const char* doc;
        int failAt;
        const char* events;
    } cases[] = {
        {"<a x='1'>t</a>", 0, "#"},
        {"<a x='1'>t</a>", 1, "#|<a"},
        {"<a x='1'>t</a>", 2, "#|<a|@x=1"},
        {"<a x='1'>t</a>", 3, "#|<a|@x=1|>a"},
        {"<a x='1'>t</a>", 4, "#|<a|@x=1|>a|#t"},
        {"<a x='1'>t</a>", 5, "#|<a|@x=1|>a|#t|/a"},
        {"<a/>", 2, "#|<a|>a"}, /* the end-element handler is not called after a refusal */
        {"<a />", 2, "#|<a|>a"},
        {"<a/>", 1, "#|<a"},
    };
    for (auto& c : cases)
    {
        ZelXmlParser parser;
        ASSERT_NE(ZelXmlParserConstruct(&parser, 4, nullptr, ZelAllocatorGetDefault()), nullptr);
        ZelXmlRecorder recorder;
        recorder.failAt = c.failAt;
        recorder.Install(&parser);
        ZelXmlMemorySource memory;
        ZelXmlMemorySourceConstruct(&memory, c.doc, strlen(c.doc), ZEL_FALSE);
        EXPECT_FALSE(ZelXmlParserParse(&parser, &memory.source)) << c.doc;
        EXPECT_EQ(Join(recorder.events), c.events) << c.doc;
        EXPECT_STREQ(ZelStringCStr(ZelXmlParserGetError(&parser)), "XML: Semantic error");
        ZelXmlParserDestruct(&parser);
    }
}

TEST(ZelXmlParserTest, AFailedDocumentLeavesTheNextOneClean)
{
    ZelXmlParser parser;
    ASSERT_NE(ZelXmlParserConstruct(&parser, 4, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelXmlRecorder recorder;
    recorder.Install(&parser);
    ZelXmlMemorySource memory;
    ZelXmlMemorySourceConstruct(&memory, "<a><b>\n<", 8, ZEL_FALSE);
    EXPECT_FALSE(ZelXmlParserParse(&parser, &memory.source));
    EXPECT_STREQ(ZelStringCStr(&parser.error), "XML: Missing end-tag(s)");

    /* A new document from line 1 with nothing open; the old message stays until a new failure. */
    recorder.events.clear();
    ZelXmlMemorySourceSetData(&memory, "<c/>", 4);
    EXPECT_TRUE(ZelXmlParserParse(&parser, &memory.source));
    EXPECT_EQ(Join(recorder.events), "#|<c|>c|/c");
    EXPECT_EQ(parser.line, 1u);
    EXPECT_STREQ(ZelStringCStr(&parser.error), "XML: Missing end-tag(s)");

    /* A handler failing now keeps the earlier text. */
    recorder.failAt = recorder.calls;
    ZelXmlMemorySourceSetData(&memory, "<d/>", 4);
    EXPECT_FALSE(ZelXmlParserParse(&parser, &memory.source));
    EXPECT_STREQ(ZelStringCStr(&parser.error), "XML: Missing end-tag(s)");
    ZelXmlParserDestruct(&parser);
}

/* A stream delivered in pieces, split at every possible byte, gives the events of the whole. */
TEST(ZelXmlParserTest, PausedInputContinuesOnTheNextCall)
{
    const std::string doc = "<?xml version='1.0'?><s:x xmlns:s='u'><m a=\"&amp;&#x42;\">t&lt;<![CDATA[c]]]]>"
                            "<!-- c --></m><e/></s:x >";
    Outcome whole = Both(doc);
    ASSERT_TRUE(whole.ok) << whole;
    for (size_t split = 0; split <= doc.size(); ++split)
    {
        ZelXmlParser parser;
        ASSERT_NE(ZelXmlParserConstruct(&parser, 4, nullptr, ZelAllocatorGetDefault()), nullptr);
        ZelXmlRecorder recorder;
        recorder.Install(&parser);
        ZelXmlMemorySource memory;
        ZelXmlMemorySourceConstruct(&memory, doc.data(), split, ZEL_TRUE);
        EXPECT_TRUE(ZelXmlParserParse(&parser, &memory.source));
        EXPECT_EQ(memory.position, split);
        ZelXmlByteByByteSource rest(doc.substr(split), true);
        EXPECT_TRUE(ZelXmlParserParse(&parser, &rest.source));
        ZelXmlByteByByteSource end("");
        EXPECT_TRUE(ZelXmlParserParse(&parser, &end.source));
        EXPECT_EQ(Join(recorder.events), whole.events) << split;
        EXPECT_EQ(parser.state, ZEL_XML_STATE_DONE);
        ZelXmlParserDestruct(&parser);
    }
}

TEST(ZelXmlParserTest, ConstructionFailsCleanlyAndReturnsEveryBlock)
{
    for (int failAfter = 0; failAfter < 8; ++failAfter)
    {
        ZelTestAllocator allocator;
        allocator.FailAfter(failAfter);
        ZelXmlParser parser;
        ZelXmlParser* built = ZelXmlParserConstruct(&parser, 4, nullptr, allocator.get());
        allocator.Heal();
        if (built)
        {
            std::string deep;
            for (int i = 0; i < 100; ++i)
                deep += "<n" + std::to_string(i) + ">";
            ZelXmlMemorySource memory;
            ZelXmlMemorySourceConstruct(&memory, deep.data(), deep.size(), ZEL_TRUE);
            EXPECT_TRUE(ZelXmlParserParse(&parser, &memory.source));
            EXPECT_EQ(parser.openCount, 100u);
            ZelXmlParserDestruct(&parser);
        }
        EXPECT_EQ(built == nullptr, failAfter < 6) << failAfter; /* five reserved strings and the name slots */
    }
}

TEST(ZelXmlParserTest, HandlerSettersReturnThePreviousHandler)
{
    ZelXmlParser parser;
    ASSERT_NE(ZelXmlParserConstruct(&parser, 4, nullptr, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelXmlParserSetStartElementHandler(&parser, ZelXmlRecorder::Start), nullptr);
    EXPECT_EQ(ZelXmlParserSetStartElementHandler(&parser, nullptr), &ZelXmlRecorder::Start);
    EXPECT_EQ(ZelXmlParserSetAttributeHandler(&parser, ZelXmlRecorder::Attr), nullptr);
    EXPECT_EQ(ZelXmlParserSetAttributeHandler(&parser, nullptr), &ZelXmlRecorder::Attr);
    EXPECT_TRUE(ZelXmlParserInitialize());
    ZelXmlParserDestruct(&parser);
}

} // namespace QUILO_UNITY_ID
} // namespace
