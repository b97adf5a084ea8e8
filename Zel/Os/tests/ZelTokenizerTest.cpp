#include "Zel/Os/ZelCStrBuilder.h"
#include "Zel/Os/ZelTokenizer.h"
#include "Zel/Os/ZelWildcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

std::vector<std::string> Tokens(std::string text, const char* separators, bool skip, bool unescape)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    ZelTokenizer tokenizer;
    ZelTokenizerConstruct(&tokenizer, buffer.data());
    std::vector<std::string> out;
    while (char* token = ZelTokenizerNext(&tokenizer, separators, skip, unescape))
        out.push_back(token);
    EXPECT_EQ(tokenizer.cursor, nullptr);
    EXPECT_EQ(ZelTokenizerNext(&tokenizer, separators, skip, unescape), nullptr);
    ZelTokenizerDestruct(&tokenizer);
    return out;
}

TEST(ZelTokenizerTest, Splitting)
{
    using V = std::vector<std::string>;
    struct
    {
        const char* text;
        const char* separators;
        bool skip, unescape;
        V expected;
    } cases[] = {
        {"a,,b", ",", false, false, V{"a", "", "b"}},
        {"a,", ",", false, false, V{"a", ""}},
        {",a", ",", false, false, V{"", "a"}},
        {"", ",", false, false, V{""}},
        {"  x  y  ", " \t\r\n", true, false, V{"x", "y"}},
        {"   ", " ", true, false, V{}},
        {"info@A, warning\tdebug", " \t,", true, false, V{"info@A", "warning", "debug"}},
        {"a\\,b,c", ",", false, true, V{"a,b", "c"}},
        {"a\\\\,b", ",", false, true, V{"a\\", "b"}},
        {"ab\\", ",", false, true, V{"ab"}},
        {"a\\,b,c", ",", false, false, V{"a\\", "b", "c"}},
    };
    for (auto& c : cases)
        EXPECT_EQ(Tokens(c.text, c.separators, c.skip, c.unescape), c.expected) << c.text;
}

TEST(ZelWildcardTest, Matching)
{
    struct
    {
        const char* pattern;
        uint32_t flags;
        const char* text;
        bool expected;
    } cases[] = {
        {"*cd", 3, "abCD", true},  {"*cd", 3, "cd", true},   {"*cd", 3, "c", false},
        {"*cd", 3, "cde", false},  {"a?c", 3, "a?c", true},  {"a?c", 3, "A?C", true},
        {"a?c", 3, "abc", false},  {"a?c", 0, "abc", true},  {"a?c", 0, "ac", false},
        {"a?c", 0, "abbc", false}, {"??", 0, "a", false},    {"", 0, "", true},
        {"", 0, "a", false},       {"*", 0, "", true},       {"**", 0, "anything", true},
        {"a*b", 0, "ab", true},    {"a*b", 0, "axyb", true}, {"a*b", 0, "axbc", false},
        {"a*b", 0, "AXB", false},  {"*.example.com", 1, "Host.EXAMPLE.com", true},
        {"*.example.com", 1, "example.com", false},          {"*a*b*c", 0, "xaybzc", true},
        {"*a*b*c", 0, "xaybz", false},                       {"*?", 0, "", false},
        {"*?", 0, "x", true},
    };
    for (auto& c : cases)
    {
        ZelString p, t;
        ZelStringConstructCStr(&p, c.pattern, ZelAllocatorGetDefault());
        ZelStringConstructCStr(&t, c.text, ZelAllocatorGetDefault());
        EXPECT_EQ(ZelStringWildcardMatch(&p, c.flags, &t), c.expected)
            << c.pattern << " / " << c.flags << " / " << c.text;
        ZelStringDestruct(&p);
        ZelStringDestruct(&t);
    }
}

TEST(ZelCStrBuilderTest, CountsWhatTheWholeTextNeeds)
{
    char buffer[8];
    ZelCStrBuilder builder = {buffer, sizeof(buffer), 0};
    EXPECT_EQ(ZelCStrBuilderPrintf(&builder, "%s", "abcdefghij"), 10);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(builder.length, 10u);
    EXPECT_EQ(ZelCStrBuilderPrintf(&builder, ":%d", 80), 3);
    EXPECT_EQ(builder.length, 13u);
    EXPECT_STREQ(buffer, "abcdefg");

    builder = {buffer, sizeof(buffer), 0};
    ZelCStrBuilderPrintf(&builder, "%s", "host");
    ZelCStrBuilderPrintf(&builder, ":%u", 443u);
    EXPECT_STREQ(buffer, "host:44");
    EXPECT_EQ(builder.length, 8u);

    ZelCStrBuilder measure = {nullptr, 0, 0};
    ZelCStrBuilderPrintf(&measure, "%s@%s", "user", "host");
    EXPECT_EQ(measure.length, 9u);
}

} // namespace QUILO_UNITY_ID
} // namespace
