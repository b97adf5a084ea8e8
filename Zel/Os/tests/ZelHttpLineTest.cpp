/*
 * Checks how HTTP response lines become a status code, content type, content length and list of
 * header pairs, and also covers reason phrases and an in-place split. The parser writes through a
 * view of pointers into a test record. Each line is passed as a writable copy that dies after the
 * call, so what is read back later has to be the record's own.
 */
#include "Zel/Os/ZelHttpLine.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* The response fields the readers fill, as the web layer's record holds them. */
struct Fields
{
    ZelTestAllocator allocator;
    uint32_t statusCode = 0;
    uint32_t contentLength = 0;
    ZelString contentType;
    ZelVector<ZelStringPair> headers;
    // Points at the fields above, so a copied record would still write into the one it was copied
    // from.
    ZelHttpResponseLineFields view;

    Fields()
    {
        ZelStringConstructCStr(&contentType, "text/html", allocator.get());
        ZelVectorConstructEmpty(&headers, allocator.get());
        view = {allocator.get(), &statusCode, &contentType, &contentLength, &headers};
    }
    ~Fields()
    {
        ZelVectorDestruct(&headers);
        ZelStringDestruct(&contentType);
    }
    bool Status(const char* line)
    {
        std::string copy = line;
        return ZelHttpResponseParseStatusLine(&view, copy.data());
    }
    bool Header(const char* line)
    {
        std::string copy = line;
        return ZelHttpResponseParseHeaderLine(&view, copy.data());
    }
    std::vector<std::pair<std::string, std::string>> Pairs() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const ZelStringPair* p = headers.begin; p != headers.end; ++p)
            out.emplace_back(ZelStringCStr(&p->first), ZelStringCStr(&p->second));
        return out;
    }
};

TEST(ZelHttpLineTest, ReasonPhrasesFallBackToTheClassWord)
{
    // A code without a phrase of its own gets the word of its hundred, as 299 gives Success;
    // outside 100 to 599 the result is null.
    const std::pair<uint16_t, const char*> cases[] = {
        {404, "Not Found"}, {418, "I'm a teapot"}, {306, "Switch Proxy"}, {226, "IM Used"},
        {511, "Network Authentication Required"}, {100, "Continue"}, {299, "Success"},
        {103, "Informational"}, {399, "Redirection"}, {499, "Client Error"}, {599, "Server Error"},
        {99, nullptr}, {600, nullptr}, {0, nullptr}, {65535, nullptr},
    };
    for (const auto& c : cases)
    {
        const char* phrase = ZelHttpGetReasonPhrase(c.first);
        if (c.second == nullptr)
            EXPECT_EQ(phrase, nullptr) << c.first;
        else
            EXPECT_STREQ(phrase, c.second) << c.first;
    }
}

TEST(ZelHttpLineTest, StatusLineNeedsVersionCodeAndPhrase)
{
    // The code is read loosely: text without digits gives 0 and too large a number gives
    // 0xFFFFFFFF, both accepted. A missing phrase, or one of blanks alone, refuses the line, and
    // the old 7 stays although 200 was readable.
    const struct
    {
        const char* line;
        bool ok;
        uint32_t status; // after a first line that set 7
    } cases[] = {
        {"HTTP/1.1 200 OK", true, 200},
        {"HTTP/1.1 404 Not Found", true, 404},
        {"HTTP/1.1  200 OK", true, 0}, // two blanks: the code is empty
        {"HTTP/1.1 abc OK", true, 0},
        {"HTTP/1.1 99999999999 OK", true, 0xFFFFFFFFu},
        {"HTTP/1.1 200", false, 7},
        {"HTTP/1.1 200 ", false, 7},
        {"HTTP/1.1 200   ", false, 7},
        {"HTTP/1.1", false, 7},
    };
    for (const auto& c : cases)
    {
        Fields f;
        f.statusCode = 7;
        EXPECT_EQ(f.Status(c.line), c.ok) << c.line;
        EXPECT_EQ(f.statusCode, c.status) << c.line;
    }
}

TEST(ZelHttpLineTest, HeaderLinesSplitAtTheFirstColonOrBlank)
{
    // One record takes all the lines, so pairs pile up in order and repeated names stay separate
    // entries.
    Fields f;
    EXPECT_TRUE(f.Header("Content-Length: 1234"));
    EXPECT_EQ(f.contentLength, 1234u);
    // Names match without regard to case, while the stored pair keeps the line's spelling.
    EXPECT_TRUE(f.Header("content-type:text/plain"));
    EXPECT_STREQ(ZelStringCStr(&f.contentType), "text/plain");
    EXPECT_TRUE(f.Header("X-A:   b c  "));
    EXPECT_TRUE(f.Header("Name:"));
    // A backslash keeps the colon from splitting the line and is itself removed: the name becomes
    // A:B.
    EXPECT_TRUE(f.Header("A\\:B: v"));
    EXPECT_TRUE(f.Header("T:\tx"));
    EXPECT_FALSE(f.Header("Foo"));
    EXPECT_FALSE(f.Header(": :  "));
    // The blank comes first and is the separator, so the colon becomes part of the value.
    EXPECT_TRUE(f.Header("Content-Type : text/html"));
    EXPECT_STREQ(ZelStringCStr(&f.contentType), ": text/html");
    // The sign wraps the number around in 32 bits: -1 becomes 4294967295.
    EXPECT_TRUE(f.Header("Content-Length: -1"));
    EXPECT_EQ(f.contentLength, 0xFFFFFFFFu);
    /* Past 4294967295 the value is the largest, a sign or not. */
    EXPECT_TRUE(f.Header("Content-Length: -99999999999"));
    EXPECT_EQ(f.contentLength, 0xFFFFFFFFu);
    EXPECT_TRUE(f.Header("Content-Length: 99999999999"));
    EXPECT_EQ(f.contentLength, 0xFFFFFFFFu);
    // Twelve lines went in and the two refused ones left no pair. The text is kept as sent even
    // where the number was capped.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Length", "1234"},
        {"content-type", "text/plain"},
        {"X-A", "b c  "},
        {"Name", ""},
        {"A:B", "v"},
        {"T", "\tx"},
        {"Content-Type", ": text/html"},
        {"Content-Length", "-1"},
        {"Content-Length", "-99999999999"},
        {"Content-Length", "99999999999"},
    };
    EXPECT_EQ(f.Pairs(), expected);
}

TEST(ZelHttpLineTest, HeaderLineReportsAllocationFailure)
{
    for (int n = 0; n < 2; ++n)
    {
        Fields f;
        // n allocations succeed and the next fails: 0 hits the first string of the pair, 1 the
        // second.
        f.allocator.FailAfter(n);
        EXPECT_FALSE(f.Header("Content-Length: 5"));
        EXPECT_EQ(f.contentLength, 5u); // already taken before the strings
        EXPECT_TRUE(f.Pairs().empty());
        f.allocator.Heal();
    }
    Fields f;
    f.allocator.FailAfter(2); // the pair is made, the vector cannot grow
    // True although no pair is stored: the result covers making the strings, not growing the
    // vector.
    EXPECT_TRUE(f.Header("A: b"));
    f.allocator.Heal();
    EXPECT_TRUE(f.Pairs().empty());
}

TEST(ZelHttpLineTest, SplitAtCutsAtTheFirstSeparator)
{
    // The text is cut where the separator starts and the rest begins after its full length, so
    // a==b gives b. An empty separator matches at offset 0, where the cut also ends the rest, so
    // both are empty.
    const struct
    {
        const char* text;
        const char* separator;
        const char* head;
        const char* rest;
    } cases[] = {
        {"key=value", "=", "key", "value"},
        {"a==b", "==", "a", "b"},
        {"abc", "=", "abc", nullptr},
        {"x=y=z", "=", "x", "y=z"},
        {"abc", "", "", ""},
    };
    for (const auto& c : cases)
    {
        std::string text = c.text;
        char* rest = ZelHttpSplitAt(text.data(), c.separator);
        EXPECT_STREQ(text.c_str(), c.head) << c.text;
        if (c.rest == nullptr)
            EXPECT_EQ(rest, nullptr);
        else
            EXPECT_STREQ(rest, c.rest);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
