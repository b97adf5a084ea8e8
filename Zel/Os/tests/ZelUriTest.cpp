#include "Zel/Os/ZelUri.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

ZelAllocator* Default()
{
    return ZelAllocatorGetDefault();
}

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
        segments += (segments.empty() && s == uri->pathSegments.begin ? "" : "|") + Str(&s->name);
        for (const ZelStringPair* p = s->parameters.begin; p != s->parameters.end; ++p)
            segments += ";" + Str(&p->first) + (p->second.size ? "=" + Str(&p->second) : "");
    }
    for (const ZelStringPair* p = uri->query.begin; p != uri->query.end; ++p)
        query += (p == uri->query.begin ? "" : "|") + Str(&p->first) + "=" + Str(&p->second);
    return {{"scheme", Str(&uri->scheme)}, {"user", Str(&uri->userInfo)}, {"host", Str(&uri->host)},
            {"port", std::to_string(uri->port)}, {"segment", segments}, {"query", query},
            {"fragment", Str(&uri->fragment)}};
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x')
        {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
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
    EXPECT_TRUE(in.good()) << "missing fixture";
    std::vector<std::map<std::string, std::string>> records;
    std::map<std::string, std::string> r;
    std::string line;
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
                size_t t = value.find('\t');
                value = Unescape(value.substr(0, t)) + "=" + Unescape(value.substr(t + 1));
            }
            else
                value = Unescape(value);
            r[key] += (r.count(key) ? "|" : "") + value;
        }
        else
            r[key] = Unescape(value);
    }
    flush();
    for (auto& rec : records)
    {
        rec.emplace("segment", "");
        rec.emplace("query", "");
    }
    return records;
}

/* Where our rules part from urllib's, the value our rules give. */
const std::map<std::string, std::map<std::string, std::string>> kOurRules = {
    /* Parameters after the port are ours; segment parameters are split at ';' and '&' alike. */
    {"http://user@server:8080;transport=tcp/a/b;x=1&y?q=1&r=&s#frag", {{"port", "8080"}, {"segment", "a|b;x=1;y"}}},
    /* No bracketed IPv6 literals: the first ':' ends the host, and "1]:8080" has no leading digits. */
    {"http://[::1]:8080/index.html", {{"host", "["}, {"port", "0"}}},
    {"http://[2001:db8::7]/c=GB?objectClass?one", {{"host", "[2001"}}},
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

} // namespace
