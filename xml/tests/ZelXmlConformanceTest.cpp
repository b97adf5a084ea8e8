/* The tokenizer against libexpat on a corpus of real-world-shaped documents and on damaged copies of
   them. Events are compared normalised: attributes folded into their start tag, adjacent character
   data merged, only data inside the document element kept, and line ends and attribute-value
   whitespace treated as XML prescribes (the tokenizer passes both on as written). */
#include "xml/ZelXmlParser.h"
#include "xml/tests/ZelXmlRecorder.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// A CR LF pair and a lone CR each become one LF, so "a\r\nb\rc" gives "a\nb\nc". The LF of a pair
// has to be skipped inside the loop, or the pair would count as two line ends.
std::string NormaliseLineEnds(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == '\r')
        {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
        }
        else
            out += s[i];
    }
    return out;
}

// Line ends go first, so a CR LF pair turns into one space and not two: "a\r\n\tb" becomes "a",
// two spaces, "b". Both parsers' values pass through here, and a value that is already normalised
// comes out unchanged.
std::string NormaliseValue(std::string s)
{
    s = NormaliseLineEnds(s);
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\t', ' ');
    return s;
}

/* Builds the normalised event list from either parser's callbacks. */
struct Events
{
    // Finished events in document order, in three forms: "<name attr=value>", "#text" and
    // "</name>". Two runs agree when these lists are equal.
    std::vector<std::string> list;
    std::string pendingText;
    // Collects the name and attributes between Start and EndOfStart and enters the list only at
    // EndOfStart, so a tag cut off halfway leaves no event.
    std::string startTag;
    int depth = 0;
    int roots = 0;
    // This flag and the two after it never reach the list. They record what the tokenizer let
    // through, for DeliberateDifference to consult.
    bool textOutsideRoot = false;
    bool duplicateAttribute = false;
    bool ltInValue = false;
    std::vector<std::string> attributeNames;
    const ZelXmlMemorySource* memory = nullptr; /* our run only: where the document element closed */
    // Stays SIZE_MAX while no document element has closed, so that no error offset compares as
    // lying behind it.
    size_t rootEnd = SIZE_MAX;

    // Text is merged until the next tag, so "a<!-- x -->b" gives the single event "#ab" however
    // many pieces the parser delivers. Line ends are normalised on the merged text, because a CR
    // and its LF may arrive in separate calls. Runs must also end with a Flush, or trailing text
    // would be lost.
    void Flush()
    {
        if (!pendingText.empty())
            list.push_back("#" + NormaliseLineEnds(pendingText));
        pendingText.clear();
    }
    void Start(const std::string& name)
    {
        Flush();
        // Depth rises only in EndOfStart, so zero here means that no element is open and this one
        // starts a document element.
        if (depth == 0)
            ++roots;
        startTag = "<" + name;
        attributeNames.clear();
    }
    void Attribute(const std::string& name, const std::string& value)
    {
        if (std::find(attributeNames.begin(), attributeNames.end(), name) != attributeNames.end())
            duplicateAttribute = true;
        attributeNames.push_back(name);
        ltInValue |= value.find('<') != std::string::npos;
        startTag += " " + name + "=" + NormaliseValue(value);
    }
    void EndOfStart()
    {
        list.push_back(startTag + ">");
        ++depth;
    }
    void End(const std::string& name)
    {
        Flush();
        list.push_back("</" + name + ">");
        if (--depth == 0 && memory)
            rootEnd = memory->position;
    }
    // Outside the document element text is never listed: blanks are dropped, anything else only
    // sets the flag.
    void Text(const std::string& text)
    {
        if (depth > 0)
            pendingText += text;
        else if (text.find_first_not_of(" \t\r\n") != std::string::npos)
            textOutsideRoot = true;
    }
};

// What one run yields. Only RunExpat sets code; only RunOurs sets stateAtEnd and openAtEnd, and
// only if the document itself was parsed without a refusal. The offset has a meaning only when ok
// is false.
struct Result
{
    bool ok = false;
    size_t errorOffset = 0; /* the byte at which the document was refused */
    std::string error;
    int code = 0; /* expat's error code */
    Events events;
    uint8_t stateAtEnd = 0;
    uint32_t openAtEnd = 0;
};

// Feeds the document in one call and then an empty source in a second, which makes the parser
// judge the end of input. The handlers return ZEL_TRUE throughout, so a refusal comes from the
// parser and not from the recorder.
Result RunOurs(const std::string& doc)
{
    Result r;
    ZelXmlParser parser;
    ZelXmlParserConstruct(&parser, 4, &r.events, ZelAllocatorGetDefault());
    auto events = [](ZelXmlParser* p) { return static_cast<Events*>(p->userContext); };
    auto str = [](const ZelString* s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); };
    // The handlers are lambdas without captures, and such a lambda can use a local only if it has
    // static storage. Hence these copies of the two helpers.
    static thread_local decltype(events) ev = events;
    static thread_local decltype(str) st = str;
    ZelXmlParserSetStartElementHandler(&parser, [](ZelXmlParser* p, const ZelString* n) -> ZelBool {
        ev(p)->Start(st(n));
        return ZEL_TRUE;
    });
    ZelXmlParserSetAttributeHandler(&parser, [](ZelXmlParser* p, const ZelString* n, const ZelString* v) -> ZelBool {
        ev(p)->Attribute(st(n), st(v));
        return ZEL_TRUE;
    });
    ZelXmlParserSetEndOfStartElementHandler(&parser, [](ZelXmlParser* p, const ZelString*) -> ZelBool {
        ev(p)->EndOfStart();
        return ZEL_TRUE;
    });
    ZelXmlParserSetEndElementHandler(&parser, [](ZelXmlParser* p, const ZelString* n) -> ZelBool {
        ev(p)->End(st(n));
        return ZEL_TRUE;
    });
    ZelXmlParserSetCharacterDataHandler(&parser, [](ZelXmlParser* p, const ZelString* t) -> ZelBool {
        ev(p)->Text(st(t));
        return ZEL_TRUE;
    });
    ZelXmlMemorySource memory;
    ZelXmlMemorySourceConstruct(&memory, doc.data(), doc.size(), ZEL_TRUE);
    r.events.memory = &memory;
    r.ok = ZelXmlParserParse(&parser, &memory.source);
    if (r.ok)
    {
        // Read between the two calls, to keep the state in which the document's last byte left the
        // parser.
        r.stateAtEnd = parser.state;
        r.openAtEnd = parser.openCount;
        ZelXmlMemorySourceConstruct(&memory, NULL, 0, ZEL_FALSE);
        r.ok = ZelXmlParserParse(&parser, &memory.source);
    }
    // The position counts bytes already taken, so a refusal after 13 bytes is at offset 12.
    // Position 0 means that nothing was taken from the current source, and the end of the document
    // is reported.
    r.errorOffset = memory.position ? memory.position - 1 : doc.size();
    if (!r.ok && parser.openCount > 0 && memory.length == 0)
        r.errorOffset = doc.size(); /* refused at the end of input */
    // The message belongs to the parser and has to be copied before the parser is destructed.
    r.error = ZelStringCStr(&parser.error);
    r.events.Flush();
    // The source is a local of this function while the events are returned, so the pointer must
    // not outlive it.
    r.events.memory = nullptr;
    ZelXmlParserDestruct(&parser);
    return r;
}

// Records expat's callbacks through the same Events methods, so both lists are normalised alike.
// The final argument 1 of XML_Parse marks the input as complete, which makes expat refuse an
// unfinished document.
Result RunExpat(const std::string& doc)
{
    Result r;
    XML_Parser p = XML_ParserCreate(NULL);
    XML_SetUserData(p, &r.events);
    XML_SetElementHandler(
        p,
        [](void* u, const XML_Char* name, const XML_Char** atts) {
            Events* e = static_cast<Events*>(u);
            e->Start(name);
            // Names and values alternate in the array, and a null name ends it.
            for (int i = 0; atts[i]; i += 2)
                e->Attribute(atts[i], atts[i + 1]);
            e->EndOfStart();
        },
        [](void* u, const XML_Char* name) { static_cast<Events*>(u)->End(name); });
    XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* s, int len) {
        // The text is not null-terminated, so the length must be passed on.
        static_cast<Events*>(u)->Text(std::string(s, (size_t)len));
    });
    r.ok = XML_Parse(p, doc.data(), (int)doc.size(), 1) == XML_STATUS_OK;
    if (!r.ok)
    {
        r.errorOffset = (size_t)XML_GetCurrentByteIndex(p);
        r.code = XML_GetErrorCode(p);
        r.error = XML_ErrorString(XML_GetErrorCode(p));
    }
    r.events.Flush();
    XML_ParserFree(p);
    return r;
}

// A missing directory gives an empty list, not an error; both tests then fail by their own checks
// on counts.
std::vector<std::pair<std::string, std::string>> Corpus()
{
    std::vector<std::pair<std::string, std::string>> docs;
    std::string dir = QUILO_TEST_DATA_DIR "/corpus";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return docs;
    while (dirent* e = readdir(d))
    {
        std::string name = e->d_name;
        if (name.size() < 5 || name.substr(name.size() - 4) != ".xml")
            continue;
        // Binary mode keeps CR bytes and byte offsets as they are in the file.
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        docs.emplace_back(name, ss.str());
    }
    closedir(d);
    // The order of readdir is unspecified. Sorting fixes which document gets which draws of the
    // seeded generator in the damage test.
    std::sort(docs.begin(), docs.end());
    return docs;
}

std::string Join(const std::vector<std::string>& v)
{
    std::string s;
    for (auto& e : v)
        s += e + "\n";
    return s;
}

TEST(ZelXmlConformanceTest, CorpusGivesTheEventsOfExpat)
{
    auto docs = Corpus();
    // Without a minimum, an empty corpus would pass by comparing nothing.
    ASSERT_GE(docs.size(), 300u);
    for (auto& [name, doc] : docs)
    {
        Result ours = RunOurs(doc);
        Result expat = RunExpat(doc);
        ASSERT_TRUE(expat.ok) << name << ": the corpus must be well formed: " << expat.error;
        EXPECT_TRUE(ours.ok) << name << ": " << ours.error << " at byte " << ours.errorOffset;
        EXPECT_EQ(Join(ours.events.list), Join(expat.events.list)) << name;
    }
}

/* True when offset lies inside a construct that starts with open and ends with close. */
bool Inside(const std::string& doc, size_t offset, const char* open, const char* close)
{
    // Takes the last opening at or before the offset. The closing is searched behind the opening,
    // so the dashes of "<!--" cannot serve for "-->" too. In "<!--a-->" offsets 0 to 7 are inside
    // and 8 is not; a construct that never closes reaches to the end.
    size_t start = doc.rfind(open, offset);
    if (start == std::string::npos)
        return false;
    size_t end = doc.find(close, start + strlen(open));
    return end == std::string::npos || end + strlen(close) > offset;
}

bool ValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();)
    {
        uint8_t c = (uint8_t)s[i];
        // The number of continuation bytes the lead byte calls for, with 9 marking a byte that
        // cannot lead. Only this byte pattern is checked, not the code point it encodes.
        size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (n == 9 || i + n >= s.size() + (n ? 0 : 1))
            return false;
        for (size_t k = 1; k <= n; ++k)
            if (((uint8_t)s[i + k] & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

/* Our state and depth just after reading doc[offset]. */
std::pair<int, uint32_t> StateAt(const std::string& doc, size_t offset)
{
    // Replays the prefix without handlers, so only the parser's own state moves. A state of -1
    // means that the tokenizer refused within the prefix, and it matches none of the states the
    // caller tests for.
    ZelXmlParser parser;
    ZelXmlParserConstruct(&parser, 4, nullptr, ZelAllocatorGetDefault());
    ZelXmlMemorySource memory;
    ZelXmlMemorySourceConstruct(&memory, doc.data(), std::min(offset + 1, doc.size()), ZEL_TRUE);
    bool ok = ZelXmlParserParse(&parser, &memory.source);
    std::pair<int, uint32_t> at(ok ? parser.state : -1, parser.openCount);
    ZelXmlParserDestruct(&parser);
    return at;
}

/* Why the tokenizer and expat may disagree about a damaged document, by the rules the tokenizer
   keeps on purpose; empty when no rule explains it. */
std::string DeliberateDifference(const std::string& doc, const Result& ours, const Result& expat)
{
    if (!ours.ok && !expat.ok)
    {
        // With offsets 10 and 25, both refusals count as the same token if no '<' stands at 11 to
        // 24. The search starts behind the lower offset because that byte may be the token's own
        // '<'.
        size_t lo = std::min(ours.errorOffset, expat.errorOffset), hi = std::max(ours.errorOffset, expat.errorOffset);
        if (lo == hi)
            return "same offset";
        if (doc.find('<', lo + 1) >= hi)
            return "same token: expat points at the token, we at the byte";
        if (ours.errorOffset == doc.size() && ours.error == "XML: Missing end-tag(s)")
            return "unfinished document: we refuse at the end of input";
    }
    if (!ValidUtf8(doc))
        return "bytes are not checked as UTF-8";
    // Applies when we read on past the point where expat stopped; the state there tells which rule
    // let us continue.
    if (!expat.ok && (ours.ok || ours.errorOffset > expat.errorOffset))
    {
        /* What we were reading where expat stopped. */
        auto [state, depth] = StateAt(doc, expat.errorOffset);
        if (state == 25 && doc[expat.errorOffset] == '<')
            return "'<' is allowed in attribute values";
        if (state == 0 && depth == 0)
            return "text outside the document element is not checked";
        size_t at = expat.errorOffset;
        if (Inside(doc, at, "<!--", "-->"))
            return "'--' inside comments is allowed";
        if (Inside(doc, at, "<?", "?>"))
            return "processing instruction targets and data are not checked";
        if ((state == 4 || state == 16) && strchr(" \t\r\n", doc[at]))
            return "blanks after '<' and '</' are allowed";
    }
    // Order matters: the first match names the reason, so tests tied to the error's place or code
    // come before those that look at the whole document.
    if (ours.ok && !expat.ok)
    {
        // Here expat's offset is on the '<' itself, so the byte that decides is the one after it.
        if (expat.errorOffset + 1 < doc.size() && doc[expat.errorOffset] == '<' &&
            strchr(" \t\r\n/", doc[expat.errorOffset + 1]))
            return "blanks after '<' and '</' are allowed";
        if (expat.errorOffset >= ours.events.rootEnd)
            return "content after the document element is not checked";
        if (expat.code == XML_ERROR_XML_DECL || expat.code == XML_ERROR_MISPLACED_XML_PI)
            return "the XML declaration's content is not checked";
        if (Inside(doc, expat.errorOffset, "<?", "?>"))
            return "processing instruction targets and data are not checked";
        if (Inside(doc, expat.errorOffset, "<!--", "-->"))
            return "'--' inside comments is allowed";
        if (expat.code == XML_ERROR_DUPLICATE_ATTRIBUTE && ours.events.duplicateAttribute)
            return "duplicate attributes are not checked";
        if (ours.events.ltInValue)
            return "'<' in attribute values is allowed";
        if (expat.code == XML_ERROR_JUNK_AFTER_DOC_ELEMENT || expat.code == XML_ERROR_NO_ELEMENTS ||
            ours.events.roots != 1 || ours.events.textOutsideRoot)
            return "content outside one document element is not checked";
        if (ours.stateAtEnd != 0 && ours.openAtEnd == 0)
            return "unfinished markup with no element open is not checked";
    }
    // Also reached when only the tokenizer refuses: apart from the UTF-8 rule no reason covers
    // that case, so it counts as unexplained.
    return "";
}

TEST(ZelXmlConformanceTest, DamagedDocumentsAreRefusedLikeExpat)
{
    auto docs = Corpus();
    // The fixed seed repeats the same damage on every run over the same corpus. An added or
    // removed draw shifts all the damage after it.
    std::mt19937 random(7);
    const std::string alphabet = "<>&;/=\"'!?-[]# xA\n";
    std::map<std::string, int> tally;
    int bothRefused = 0;
    for (auto& [name, doc] : docs)
    {
        if (doc.size() > 20000)
            continue;
        for (int m = 0; m < 8; ++m)
        {
            // Each round damages a fresh copy at one place, so damage does not add up. Truncating
            // at 0 leaves an empty document, and a replacement can draw the byte already there,
            // which is one way for both parsers to accept.
            std::string bad = doc;
            size_t at = random() % bad.size();
            switch (random() % 4)
            {
            case 0: bad.erase(at, 1); break;
            case 1: bad.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            case 2: bad[at] = alphabet[random() % alphabet.size()]; break;
            case 3: bad.resize(at); break;
            }
            Result ours = RunOurs(bad);
            Result expat = RunExpat(bad);
            if (ours.ok && expat.ok)
            {
                EXPECT_EQ(Join(ours.events.list), Join(expat.events.list)) << bad;
                tally["both accept"]++;
                continue;
            }
            bothRefused += !ours.ok && !expat.ok;
            std::string reason = DeliberateDifference(bad, ours, expat);
            tally[reason.empty() ? "unexplained" : reason]++;
            // The tally is raised before this test, so the first 19 unexplained cases are reported
            // and later ones are only counted.
            if (reason.empty() && tally["unexplained"] < 20)
                ADD_FAILURE() << (ours.ok ? "we accept, expat: " + expat.error
                                  : expat.ok ? "expat accepts, we: " + ours.error
                                             : "both refuse, we: " + ours.error + ", expat: " + expat.error)
                              << " ours@" << ours.errorOffset << " expat@" << expat.errorOffset << "\n"
                              << "[" << bad.substr(expat.errorOffset > 40 ? expat.errorOffset - 40 : 0, 40) << "]" << bad.substr(expat.errorOffset, 60);
        }
    }
    for (auto& [k, v] : tally)
        printf("  %-60s %d\n", k.c_str(), v);
    // Guards against a run in which nothing was refused, as with an empty corpus, where the loop
    // above would prove nothing.
    EXPECT_GT(bothRefused, 0);
}

} // namespace QUILO_UNITY_ID
} // namespace
