/*
 * Checks parsing, building, escaping, comparing and copying of URIs. Components() flattens a
 * parsed URI into a map of strings, and ReadReference() loads a fixture into the same form, so the
 * two can be compared field by field; kOurRules overrides the fields where the expected results
 * differ. Other tests escape a request target and parse it again, change a URI through the Add
 * functions while watching its stored text, and let allocations fail one after the other. Each
 * successfully constructed URI or string is destructed before its record is used for another
 * construction.
 */
#include "Zel/Os/ZelUri.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Default()
{
    return ZelAllocatorGetDefault();
}

// Takes the length from size, so zero bytes inside a decoded component survive. A null pointer, as
// from a lookup that found nothing, becomes "<null>" and thus differs from an empty string.
std::string Str(const ZelString* s)
{
    return s ? std::string(ZelStringCStr(s), s->size) : std::string("<null>");
}

/* A URI's components in one comparable form: segments as name and ";name=value" parameters joined by
   '|', query pairs as "name=value" joined by '|'. */
std::map<std::string, std::string> Components(const ZelUri* uri)
{
    std::string segments, query;
    for (const ZelUriPathSegment* s = uri->pathSegments.begin; s != uri->pathSegments.end; ++s)
    {
        // Only the first segment goes without a '|'. A later one gets it even if the names before
        // it were empty, so the number of segments stays visible.
        segments += (segments.empty() && s == uri->pathSegments.begin ? "" : "|") + Str(&s->name);
        for (const ZelStringPair* p = s->parameters.begin; p != s->parameters.end; ++p)
            segments += ";" + Str(&p->first) + (p->second.size ? "=" + Str(&p->second) : "");
    }
    for (const ZelStringPair* p = uri->query.begin; p != uri->query.end; ++p)
        query += (p == uri->query.begin ? "" : "|") + Str(&p->first) + "=" + Str(&p->second);
    // The map leaves out the parameters after the port and the stored text, so tests that care
    // about those must check them directly.
    return {{"scheme", Str(&uri->scheme)}, {"user", Str(&uri->userInfo)}, {"host", Str(&uri->host)},
            {"port", std::to_string(uri->port)}, {"segment", segments}, {"query", query},
            {"fragment", Str(&uri->fragment)}};
}

// Turns "\xNN" into one byte and copies the rest. The bound i + 3 < size() asks for all four
// characters: "\x41" has size 4 and decodes to 'A', while "\x4" stays as text. stoi throws if the
// first character after the 'x' is no hex digit, so the fixture must hold proper escapes.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x')
        {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            // Three here and one from the loop header step over the four characters.
            i += 3;
        }
        else
            out += text[i];
    }
    return out;
}

/* uri_reference.txt: urllib.parse's view of each URI, in the same comparable form. */
std::vector<std::map<std::string, std::string>> ReadReference()
{
    std::ifstream in(QUILO_TEST_DATA_DIR "/uri_reference.txt");
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a vector.
    EXPECT_TRUE(in.good()) << "missing fixture";
    std::vector<std::map<std::string, std::string>> records;
    std::map<std::string, std::string> r;
    std::string line;
    // Ends the current record. The empty check lets several blank lines in a row pass without
    // adding empty records.
    auto flush = [&] {
        if (!r.empty())
            records.push_back(r);
        r.clear();
    };
    while (std::getline(in, line))
    {
        if (line.empty())
        {
            flush();
            continue;
        }
        size_t tab = line.find('\t');
        std::string key = line.substr(0, tab), value = line.substr(tab + 1);
        if (key == "segment" || key == "query")
        {
            if (key == "query")
            {
                // A query line has a second tab between name and value. Splitting before
                // unescaping keeps a tab written as "\x09" inside its part.
                size_t t = value.find('\t');
                value = Unescape(value.substr(0, t)) + "=" + Unescape(value.substr(t + 1));
            }
            else
                value = Unescape(value);
            // Repeated lines collect into one value joined by '|'. Since C++17 the right side of
            // += is evaluated before the left, so count() still finds nothing for the first value
            // and no bar is put in front of it.
            r[key] += (r.count(key) ? "|" : "") + value;
        }
        else
            r[key] = Unescape(value);
    }
    // The last record need not be followed by a blank line.
    flush();
    for (auto& rec : records)
    {
        // emplace leaves an existing entry alone. Without these defaults, at() would throw for a
        // URI that has no segment or no query line.
        rec.emplace("segment", "");
        rec.emplace("query", "");
    }
    return records;
}

/* Where our rules part from urllib's, the value our rules give. */
const std::map<std::string, std::map<std::string, std::string>> kOurRules = {
    /* Parameters after the port are ours; segment parameters are split at ';' and '&' alike. */
    {"http://user@server:8080;transport=tcp/a/b;x=1&y?q=1&r=&s#frag", {{"port", "8080"}, {"segment", "a|b;x=1;y"}}},
    /* A bracketed IPv6 literal keeps its brackets in the host, ready for a Host header. */
    {"http://[::1]:8080/index.html", {{"host", "[::1]"}}},
    {"http://[2001:db8::7]/c=GB?objectClass?one", {{"host", "[2001:db8::7]"}}},
    /* An escape takes its two characters as far as they are hex digits. */
    {"http://h/p?a=%4G&b=%GG", {{"query", std::string("a=\x04|b=\0", 7)}}},
    /* ';' separates query parameters too. */
    {"https://example.com:65535/?a=1;b=2", {{"query", "a=1|b=2"}}},
    /* Scheme and host keep their case (equality ignores it). */
    {"HTTP://Example.COM/Path", {{"scheme", "HTTP"}, {"host", "Example.COM"}}},
    /* A port is the digits as far as they go, saturating. */
    {"http://h:abc/", {{"port", "0"}}},
    {"http://h:99999999999/", {{"port", "4294967295"}}},
    /* '+' decodes to a blank in every component. */
    {"tel:+1-816-555-1212", {{"segment", " 1-816-555-1212"}}},
};

TEST(ZelUriTest, AgreesWithTheReferenceWhereTheRulesOverlap)
{
    auto records = ReadReference();
    // Keeps the loop from passing on nothing when the fixture is missing or cut short.
    ASSERT_GT(records.size(), 20u);
    for (const auto& ref : records)
    {
        const std::string& text = ref.at("uri");
        ZelUri uri;
        ASSERT_NE(ZelUriConstructCStr(&uri, text.c_str(), Default()), nullptr) << text;
        auto ours = Components(&uri);
        auto rules = kOurRules.count(text) ? kOurRules.at(text) : std::map<std::string, std::string>{};
        for (const auto& [field, value] : ours)
        {
            std::string expected = rules.count(field) ? rules.at(field) : ref.at(field);
            EXPECT_EQ(value, expected) << text << ": " << field << (rules.count(field) ? " (our rule)" : "");
        }
        ZelUriDestruct(&uri);
    }
}

/* The request target, escaped and parsed again, gives back the same path, query and fragment, whatever
   separators the decoded components hold. */
TEST(ZelUriTest, EscapedRequestTargetRoundTrips)
{
    std::vector<std::string> texts;
    for (const auto& ref : ReadReference())
        texts.push_back(ref.at("uri"));
    // Separators hidden in escapes: the first segment decodes to "a/b;c&d=e", the second to "%",
    // the query to "k=" with "v&w" and "#" with "?", and the fragment to "f#g". Writing one of
    // them back unescaped would split the text differently on the second parse.
    texts.push_back("http://h/a%2Fb%3Bc%26d%3De/%25?k%3D=v%26w&%23=%3F#f%23g");
    // A multi-byte character, a blank from '+', a zero byte and 0xFF, which is not valid UTF-8:
    // the round trip must work on bytes, not on characters.
    texts.push_back("http://h/%E2%82%AC+%00x?q=%FF");
    for (const std::string& text : texts)
    {
        ZelUri uri;
        ASSERT_NE(ZelUriConstructCStr(&uri, text.c_str(), Default()), nullptr);
        ZelString target;
        // The target is appended without a leading '/', so the prefix supplies it and makes the
        // whole parse as a URI. Its six characters are what the loop below skips.
        ZelStringConstructCStr(&target, "x://h/", Default());
        ASSERT_TRUE(ZelUriAppendPathQueryFragment(&uri, 0, &target, ZEL_TRUE));
        // '+' is not among the permitted characters, so a blank must come out as an escape. The
        // cast matters because isalnum is undefined for negative char values.
        for (const char* p = ZelStringCStr(&target) + 6; *p; ++p)
            ASSERT_TRUE(isalnum(static_cast<unsigned char>(*p)) || strchr("-._~%/;=?&#", *p)) << ZelStringCStr(&target);
        ZelUri back;
        ASSERT_NE(ZelUriConstructCStr(&back, ZelStringCStr(&target), Default()), nullptr);
        EXPECT_TRUE(ZelVectorEqual(&back.pathSegments, &uri.pathSegments)) << text << " -> " << ZelStringCStr(&target);
        EXPECT_TRUE(ZelVectorEqual(&back.query, &uri.query)) << text << " -> " << ZelStringCStr(&target);
        EXPECT_EQ(Str(&back.fragment), Str(&uri.fragment)) << text;
        ZelUriDestruct(&back);
        ZelStringDestruct(&target);
        ZelUriDestruct(&uri);
    }
}

TEST(ZelUriTest, ParsesEveryComponentAndRebuildsTheText)
{
    ZelUri uri;
    ASSERT_NE(ZelUriConstructCStr(&uri, "http://user:pw@server:8080;transport=tcp/a/b;x=1&y?q=1&r=&s#frag", Default()),
              nullptr);
    auto c = Components(&uri);
    EXPECT_EQ(c["scheme"], "http");
    EXPECT_EQ(c["user"], "user");
    EXPECT_EQ(c["host"], "server");
    EXPECT_EQ(uri.port, 8080u);
    EXPECT_STREQ(ZelUriGetParameterCStr(&uri, "transport"), "tcp");
    // '&' between segment parameters separates them just like ';', so "x=1&y" becomes two
    // parameters.
    EXPECT_EQ(c["segment"], "a|b;x=1;y");
    EXPECT_EQ(c["query"], "q=1|r=|s=");
    EXPECT_EQ(c["fragment"], "frag");
    // The stored text is rebuilt from the components and not kept as given: the '&' in the path
    // turns into ';', and "r=" loses its '=' because the value is empty.
    EXPECT_STREQ(ZelUriGetCStr(&uri), "http://user@server:8080;transport=tcp/a/b;x=1;y?q=1&r&s#frag");
    EXPECT_EQ(std::string(ZelUriGetCStr(&uri)).find("pw"), std::string::npos) << "the password never reaches the text";

    EXPECT_STREQ(ZelUriGetQueryParameterCStr(&uri, "q"), "1");
    // A parameter that is present without a value gives "", an absent one gives null. Names are
    // compared with their case, so "Q" does not find "q".
    EXPECT_STREQ(ZelUriGetQueryParameterCStr(&uri, "r"), "");
    EXPECT_STREQ(ZelUriGetQueryParameterCStr(&uri, "s"), "");
    EXPECT_EQ(ZelUriGetQueryParameterCStr(&uri, "Q"), nullptr);
    EXPECT_EQ(ZelUriGetQueryParameterCStr(&uri, "z"), nullptr);
    EXPECT_EQ(ZelUriGetQueryParameter(&uri, "z"), nullptr);
    EXPECT_STREQ(ZelUriGetQueryParameterNameCStr(&uri, 2), "s");
    // Indexes count from 0; with three parameters, 3 is the first one out of range.
    EXPECT_EQ(ZelUriGetQueryParameterNameCStr(&uri, 3), nullptr);
    EXPECT_EQ(ZelUriGetQueryParameterAt(&uri, 3), nullptr);
    EXPECT_STREQ(ZelUriGetPathSegmentCStr(&uri, 1), "b");
    EXPECT_EQ(ZelUriGetPathSegmentCStr(&uri, 2), nullptr);
    EXPECT_STREQ(ZelUriGetPathSegmentParameterCStr(&uri, 1, "x"), "1");
    EXPECT_STREQ(ZelUriGetPathSegmentParameterCStr(&uri, 1, "y"), "");
    // Null both when the segment lacks the parameter and when there is no such segment.
    EXPECT_EQ(ZelUriGetPathSegmentParameterCStr(&uri, 0, "x"), nullptr);
    EXPECT_EQ(ZelUriGetPathSegmentParameterCStr(&uri, 5, "x"), nullptr);

    char small[12];
    // The result is the full length, 16, whatever fits. Twelve bytes hold eleven characters and
    // the terminator, which is exactly "user@server".
    EXPECT_EQ(ZelUriFormatAuthority(&uri, small, sizeof(small)), strlen("user@server:8080"));
    EXPECT_STREQ(small, "user@server");
    EXPECT_EQ(ZelUriFormatString(&uri, small, sizeof(small)), uri.text.size);
    EXPECT_STREQ(small, "http://user");
    ZelString s;
    ZelStringConstructCStr(&s, "keep ", Default());
    // The append functions keep what the string holds, whereas ZelUriGetAuthority below replaces
    // it.
    EXPECT_TRUE(ZelUriAppendString(&uri, &s, ZEL_TRUE));
    EXPECT_EQ(Str(&s), "keep " + Str(&uri.text));
    EXPECT_STREQ(ZelStringCStr(ZelUriGetAuthority(&uri, &s)), "user@server:8080");
    // The 2 matches the two segments. The path is written without a leading '/' and without
    // segment parameters, hence "8080a/b".
    EXPECT_EQ(ZelUriAppendPath(&uri, &s, ZEL_FALSE), 2u);
    EXPECT_STREQ(ZelStringCStr(&s), "user@server:8080a/b");
    ZelStringDestruct(&s);
    ZelUriDestruct(&uri);
}

TEST(ZelUriTest, TextsWithoutAnAuthority)
{
    struct
    {
        const char* text;
        const char* scheme;
        const char* segments;
        uint32_t port;
        // The text as rebuilt: port 0 and empty segments are left out, escapes appear decoded, and
        // a scheme on its own gains a ':'. In "host:abc" the first ':' ends the scheme, so "abc"
        // is a segment and not a port.
        const char* stored;
    } cases[] = {
        {"mailto:someone", "mailto", "someone", 0, "mailto:someone"},
        {"host:abc", "host", "abc", 0, "host:abc"},
        {"http://h:abc/", "http", "", 0, "http://h"},
        {"file:///p", "file", "p", 0, "file:p"},
        {"http://h/a%20b?x=1+2", "http", "a b", 0, "http://h/a b?x=1 2"},
        {"http://h/a//b/", "http", "a|b", 0, "http://h/a/b"},
        {"justascheme", "justascheme", "", 0, "justascheme:"},
        {"http://", "http", "", 0, "http:"},
        {"", "", "", 0, ""},
    };
    for (const auto& c : cases)
    {
        ZelUri uri;
        ASSERT_NE(ZelUriConstructCStr(&uri, c.text, Default()), nullptr) << c.text;
        auto parts = Components(&uri);
        EXPECT_EQ(parts["scheme"], c.scheme) << c.text;
        EXPECT_EQ(parts["segment"], c.segments) << c.text;
        EXPECT_EQ(uri.port, c.port) << c.text;
        EXPECT_STREQ(ZelUriGetCStr(&uri), c.stored) << c.text;
        ZelUriDestruct(&uri);
    }
}

/* Escapes are read only as far as the text goes: a '%' near the end is kept as it is. */
TEST(ZelUriTest, DecodesEscapesWithinTheText)
{
    struct
    {
        const char* value;
        // A std::string with an explicit length, since decoded values may hold zero bytes. In
        // "%%41" the first '%' takes '%' and '4' as its two characters, finds no leading hex digit
        // and yields 0, leaving "1". That literal is written in two pieces because "\01" would be
        // a single octal escape.
        std::string decoded;
    } cases[] = {
        {"%41", "A"},   {"%4G", "\x04"}, {"%GG", std::string(1, '\0')}, {"%4", "%4"},  {"%", "%"},
        {"a%", "a%"},  {"%%41", std::string("\0" "1", 2)}, {"+%2B+", " + "},                {"%e2%82%ac", "\xE2\x82\xAC"},
    };
    for (const auto& c : cases)
    {
        ZelUri uri;
        // The same value goes in as a query value and as the fragment, so both are decoded by the
        // same rules. The temporary string behind c_str() lives until the call has returned.
        ASSERT_NE(ZelUriConstruct(&uri, "x", "", "h", 0, "", "", (std::string("v=") + c.value).c_str(), c.value,
                                  Default()),
                  nullptr);
        EXPECT_EQ(Str(ZelUriGetQueryParameter(&uri, "v")), c.decoded) << c.value;
        EXPECT_EQ(Str(&uri.fragment), c.decoded) << c.value;
        ZelUriDestruct(&uri);
    }
}

TEST(ZelUriTest, BuildsFromComponentsAndGrows)
{
    ZelUri uri;
    ASSERT_NE(ZelUriConstruct(&uri, "wss", "", "server", 443, "", "ws-xmpp", "", "", Default()), nullptr);
    EXPECT_STREQ(ZelUriGetCStr(&uri), "wss://server:443/ws-xmpp");
    // The record is constructed afresh below, so what it owns must be released first.
    ZelUriDestruct(&uri);

    ASSERT_NE(ZelUriConstructCStr(&uri, "https://h", Default()), nullptr);
    // The result is the new number of segments, which leaves 0 free to report failure.
    EXPECT_EQ(ZelUriAddPathSegment(&uri, ".well-known"), 1u);
    EXPECT_EQ(ZelUriAddPathSegment(&uri, "host-meta"), 2u);
    EXPECT_STREQ(ZelUriGetCStr(&uri), "https://h/.well-known/host-meta");
    // Segment indexes count from 0, so 1 is "host-meta" and 2, in the next call, is out of range.
    // The value is decoded on the way in: "1%202" is stored as "1 2".
    EXPECT_TRUE(ZelUriAddPathSegmentParameter(&uri, 1, "v", "1%202"));
    EXPECT_FALSE(ZelUriAddPathSegmentParameter(&uri, 2, "v", "1"));
    EXPECT_TRUE(ZelUriAddParameter(&uri, "transport", "tls"));
    // Separators in the value are plain data. The unescaped text below shows them as they are and
    // could not be parsed back; the escaped target turns them into %26 and %3D.
    EXPECT_TRUE(ZelUriAddQueryParameter(&uri, "a b", "x&y=z"));
    EXPECT_TRUE(ZelUriAddQueryParameter(&uri, "a b", "second"));
    EXPECT_STREQ(ZelUriGetCStr(&uri), "https://h;transport=tls/.well-known/host-meta;v=1 2?a b=x&y=z&a b=second");
    EXPECT_STREQ(ZelUriGetQueryParameterCStr(&uri, "a b"), "x&y=z") << "the first of duplicate names wins";

    ZelString target;
    ZelStringConstructDefault(&target, Default());
    // Starting at segment 1 skips ".well-known".
    ASSERT_TRUE(ZelUriAppendPathQueryFragment(&uri, 1, &target, ZEL_TRUE));
    EXPECT_STREQ(ZelStringCStr(&target), "host-meta;v=1%202?a%20b=x%26y%3Dz&a%20b=second");
    ZelStringDestruct(&target);

    ZelUri segment;
    // A URI made of nothing but a path. It is split before it is decoded, so "%2F" stays inside
    // the single segment "a b/c" and is escaped again on output.
    ASSERT_NE(ZelUriConstruct(&segment, "", "", "", 0, "", "a%20b%2Fc", "", "", Default()), nullptr);
    ZelStringConstructDefault(&target, Default());
    ZelUriAppendPath(&segment, &target, ZEL_TRUE);
    EXPECT_STREQ(ZelStringCStr(&target), "a%20b%2Fc");
    ZelStringDestruct(&target);
    ZelUriDestruct(&segment);
    ZelUriDestruct(&uri);
}

TEST(ZelUriTest, HostPortIsBuiltOnceAndCopiedOnlyWhenBuilt)
{
    ZelUri uri, copy;
    ASSERT_NE(ZelUriConstructCStr(&uri, "http://server", Default()), nullptr);
    ASSERT_NE(ZelUriConstructCopy(&copy, &uri), nullptr);
    // The host and port text is made on first request, so a copy taken earlier has none, and one
    // taken after ZelUriGetHostPort carries it along.
    EXPECT_FALSE(copy.hostPortValid);
    // Unlike the URI text, this form shows the port even when it is 0.
    EXPECT_EQ(Str(ZelUriGetHostPort(&uri)), "server:0");
    ZelUriDestruct(&copy);
    ASSERT_NE(ZelUriConstructCopy(&copy, &uri), nullptr);
    EXPECT_TRUE(copy.hostPortValid);
    EXPECT_EQ(Str(&copy.hostPort), "server:0");
    EXPECT_TRUE(ZelUriEqual(&copy, &uri));
    EXPECT_EQ(Str(&copy.text), Str(&uri.text));
    ZelUriDestruct(&copy);
    ZelUriDestruct(&uri);
}

TEST(ZelUriTest, BracketedIpv6HostKeepsItsColonsAndBrackets)
{
    ZelUri uri;
    ASSERT_NE(ZelUriConstructCStr(&uri, "https://user@[fe80::1%25eth0]:8443/a?b=c", Default()), nullptr);
    // The ':' characters inside the brackets do not end the host; the port starts at the one after
    // ']'. "%25" decodes to '%'.
    EXPECT_EQ(Str(&uri.host), "[fe80::1%eth0]");
    EXPECT_EQ(uri.port, 8443u);
    EXPECT_EQ(Str(ZelUriGetHostPort(&uri)), "[fe80::1%eth0]:8443");
    ZelString out;
    ZelStringConstructDefault(&out, Default());
    ASSERT_NE(ZelUriToString(&uri, &out, ZEL_FALSE), nullptr);
    EXPECT_EQ(Str(&out), "https://user@[fe80::1%eth0]:8443/a?b=c");
    ZelStringDestruct(&out);
    ZelUriDestruct(&uri);

    /* An unclosed bracket is no literal: the first ':' ends the host as usual. */
    ASSERT_NE(ZelUriConstructCStr(&uri, "http://[::1:80/x", Default()), nullptr);
    EXPECT_EQ(Str(&uri.host), "[");
    ZelUriDestruct(&uri);
}

TEST(ZelUriTest, EqualityOrderAndHashAgree)
{
    // The first two differ only in the case of scheme and host and must be equal; the others each
    // vary one component. "Bserver" and "aserver" order one way by bytes and the other way when
    // case is ignored, so mixing the two comparisons would show up in the checks below.
    const char* texts[] = {"HTTP://Server/a", "http://server/a", "http://server/b", "http://Bserver/a",
                           "http://aserver/a", "http://server:1/a", "http://u@server/a", "http://server/a?x",
                           "http://server/a#f", "https://server/a", "http://server;p=1/a"};
    std::vector<ZelUri> uris(std::size(texts));
    for (size_t i = 0; i < uris.size(); ++i)
        ASSERT_NE(ZelUriConstructCStr(&uris[i], texts[i], Default()), nullptr);
    EXPECT_TRUE(ZelUriEqual(&uris[0], &uris[1]));
    // Equal URIs must hash alike; nothing is asked of the hashes of different ones.
    EXPECT_EQ(ZelUriHash(&uris[0]), ZelUriHash(&uris[1]));
    for (const ZelUri& a : uris)
        for (const ZelUri& b : uris)
        {
            // Two URIs that are not less than each other in either direction must be exactly those
            // that compare equal; sorted containers depend on this agreement.
            bool equivalent = !ZelUriLess(&a, &b) && !ZelUriLess(&b, &a);
            EXPECT_EQ(equivalent, static_cast<bool>(ZelUriEqual(&a, &b))) << Str(&a.text) << " vs " << Str(&b.text);
            for (const ZelUri& c : uris)
            {
                // Transitivity, tried on every triple of the eleven URIs.
                if (ZelUriLess(&a, &b) && ZelUriLess(&b, &c))
                {
                    EXPECT_TRUE(ZelUriLess(&a, &c)) << Str(&a.text) << " < " << Str(&b.text) << " < " << Str(&c.text);
                }
            }
        }
    ZelUri assigned;
    // Assign works on a constructed destination, unlike the Construct functions, which take a raw
    // record.
    ZelUriConstructDefault(&assigned, Default());
    ASSERT_NE(ZelUriAssign(&assigned, &uris[6]), nullptr);
    EXPECT_TRUE(ZelUriEqual(&assigned, &uris[6]));
    EXPECT_EQ(Str(&assigned.text), "http://u@server/a");
    ZelUriDestruct(&assigned);
    for (ZelUri& u : uris)
        ZelUriDestruct(&u);
}

TEST(ZelUriTest, EveryAllocationFailureLeavesNothingBehind)
{
    const char* text = "http://user@server:8080;transport=tcp/a/b;x=1&y?q=1&r=&s#frag";
    // Allows 0, 1, 2 and so on allocations until the construction succeeds, so it is made to fail
    // at each of its allocations in turn.
    for (int budget = 0;; ++budget)
    {
        ZelTestAllocator b;
        b.FailAfter(budget);
        ZelUri uri;
        if (ZelUriConstructCStr(&uri, text, b.get()) == nullptr)
        {
            // A failed construction must already have given back its blocks: the URI is not
            // destructed on this path.
            EXPECT_EQ(b.LiveCount(), 0u) << "budget " << budget;
            continue;
        }
        /* Then every Add must fail cleanly as well, leaving the text consistent with the components. */
        std::string before = Str(&uri.text);
        b.FailNow();
        EXPECT_FALSE(ZelUriAddQueryParameter(&uri, "k", "v"));
        EXPECT_EQ(ZelUriAddPathSegment(&uri, "c"), 0u);
        // Components and text must change together. Had a failed Add left its component behind,
        // the counts below would differ from the three query parameters and two segments parsed.
        EXPECT_EQ(Str(&uri.text), before);
        EXPECT_EQ(ZelUriGetNumQueryParameters(&uri), 3u);
        EXPECT_EQ(ZelUriGetNumPathSegments(&uri), 2u);
        ZelUriDestruct(&uri);
        EXPECT_EQ(b.LiveCount(), 0u);
        break;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
