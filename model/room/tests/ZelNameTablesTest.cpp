/*
 * Checks the name tables of six enumerations through one list, so that each rule is written once
 * and applied to them all. Each entry of the list pairs the conversion functions with the expected
 * names in value order, and the tests walk it for the round trip, for rejected names and for
 * values outside the table. Two further tests cover what the list cannot: that the two mode
 * families do not accept each other's names, and that default construction reaches every source
 * mode.
 */
#include "model/room/ZelRoomTypes.h"
#include "model/source/ZelControlModes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* One enumeration: its value-to-name function, its name-to-value function when it has one,
   its names in value order, and the prefix its names carry. */
struct Enumeration
{
    const char* label;
    const char* (*toString)(int32_t);
    // Null for the two result enumerations, which are only turned into text; the tests skip the
    // lookup for them.
    ZelBool (*fromString)(const char*, int32_t*);
    std::vector<const char*> names;
    const char* prefix;
};

// Gives each typed lookup the one signature that the list stores. The lookup is a template
// argument, so every instantiation is a plain function and fits a function pointer.
template <typename E, ZelBool (*F)(const char*, E*)>
ZelBool FromString_(const char* text, int32_t* out)
{
    /* Through the caller's storage, so that an untouched sentinel is never loaded as an E. */
    static_assert(sizeof(E) == sizeof(int32_t));
    return F(text, reinterpret_cast<E*>(out));
}

const std::vector<Enumeration>& Enumerations()
{
    // Built on the first call and shared by the tests. The expected names are spelled out again
    // here, so a reordered or altered table is noticed.
    static const std::vector<Enumeration> all = {
        {"room type",
         ZelRoomTypeToString,
         FromString_<ZelRoomType, ZelRoomTypeFromString>,
         {"DEFAULT", "CONVERSATION", "TOPIC", "SCHEDULED"},
         ""},
        {"clearance",
         ZelRoomClearanceToString,
         FromString_<ZelRoomClearance, ZelRoomClearanceFromString>,
         {"ZEL_ROOMCLEARANCE_OUTCAST", "ZEL_ROOMCLEARANCE_NONMEMBER", "ZEL_ROOMCLEARANCE_MEMBER",
          "ZEL_ROOMCLEARANCE_MODERATOR", "ZEL_ROOMCLEARANCE_ADMIN", "ZEL_ROOMCLEARANCE_OWNER"},
         "ZEL_ROOMCLEARANCE_"},
        {"set-properties result",
         ZelRoomSetPropertiesResultToString,
         nullptr,
         {"OK", "No response", "Conflict", "Unauthorized", "Not acceptable", "Not allowed",
          "Miscellaneous local error", "Miscellaneous remote error"},
         ""},
        {"get-properties result",
         ZelRoomGetPropertiesResultToString,
         nullptr,
         {"OK", "No response", "Unauthorized", "Miscellaneous local error", "Miscellaneous remote error"},
         ""},
        {"source control mode",
         ZelSourceControlModeToString,
         FromString_<ZelSourceControlMode, ZelSourceControlModeFromString>,
         {"ZEL_SOURCECONTROLMODE_AlwaysOn", "ZEL_SOURCECONTROLMODE_AlwaysOff",
          "ZEL_SOURCECONTROLMODE_Default"},
         "ZEL_SOURCECONTROLMODE_"},
        {"chat control mode",
         ZelChatControlModeToString,
         FromString_<ZelChatControlMode, ZelChatControlModeFromString>,
         {"ZEL_CHATCONTROLMODE_AlwaysOn", "ZEL_CHATCONTROLMODE_AlwaysOff", "ZEL_CHATCONTROLMODE_Default"},
         "ZEL_CHATCONTROLMODE_"},
    };
    return all;
}

std::string Lower(std::string s)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and char may be signed.
    for (char& c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = (char)std::toupper((unsigned char)c);
    return s;
}

std::string Alternating(std::string s)
{
    // Even positions go to upper case and odd ones to lower: "TOPIC" becomes "ToPiC".
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (char)(i % 2 ? std::tolower((unsigned char)s[i]) : std::toupper((unsigned char)s[i]));
    return s;
}

// Lies outside the tables, the longest of which ends at 7, so a lookup that wrote a value cannot
// leave it looking untouched.
const int32_t kUntouched = 77;

TEST(ZelNameTables, EveryNameMapsToItsValueAndBackInAnyLetterCase)
{
    for (const Enumeration& e : Enumerations())
    {
        SCOPED_TRACE(e.label);
        for (int32_t v = 0; v < (int32_t)e.names.size(); ++v)
        {
            // The position in names is the expected value; clearance 5, for instance, must give
            // "ZEL_ROOMCLEARANCE_OWNER".
            EXPECT_STREQ(e.toString(v), e.names[v]);
            if (e.fromString == nullptr)
                continue;
            for (const std::string& text :
                 {std::string(e.names[v]), Lower(e.names[v]), Upper(e.names[v]), Alternating(e.names[v])})
            {
                int32_t out = kUntouched;
                EXPECT_TRUE(e.fromString(text.c_str(), &out)) << text;
                EXPECT_EQ(out, v) << text;
            }
        }
    }
}

TEST(ZelNameTables, NamesThatAreNotWholeFailAndLeaveTheOutValue)
{
    for (const Enumeration& e : Enumerations())
    {
        if (e.fromString == nullptr)
            continue;
        SCOPED_TRACE(e.label);
        // Near misses built from the name of value 1: "CONVERSATION" gives "CONVERSATIONX" and
        // "ONVERSATION". They catch a lookup that compares only a beginning or an end.
        std::vector<std::string> wrong = {"", "?", std::string(e.names[1]) + "X",
                                          std::string(e.names[1]).substr(1)};
        // With an empty prefix the cut would leave the whole name, which is right and must not be
        // in this list. For clearances it adds "NONMEMBER".
        if (*e.prefix != '\0')
            wrong.push_back(std::string(e.names[1]).substr(std::string(e.prefix).size()));
        for (const std::string& text : wrong)
        {
            int32_t out = kUntouched;
            EXPECT_FALSE(e.fromString(text.c_str(), &out)) << "'" << text << "'";
            EXPECT_EQ(out, kUntouched) << "'" << text << "'";
        }
        int32_t out = kUntouched;
        // A null text counts as no match, too.
        EXPECT_FALSE(e.fromString(nullptr, &out));
        EXPECT_EQ(out, kUntouched);
    }
}

TEST(ZelNameTables, ValuesOutsideTheTableGiveAQuestionMark)
{
    for (const Enumeration& e : Enumerations())
    {
        SCOPED_TRACE(e.label);
        // The size itself is the first value past the end, so room type 4 catches a bound that is
        // off by one; the negative values catch a check of the upper bound alone.
        for (int32_t v : {(int32_t)e.names.size(), (int32_t)e.names.size() + 1, -1, INT32_MIN, INT32_MAX})
            EXPECT_STREQ(e.toString(v), "?") << v;
    }
}

TEST(ZelNameTables, ChatAndSourceModeNamesDoNotCross)
{
    // Both start as AlwaysOn while the names tried end in AlwaysOff, so a wrong match would also
    // change the variable.
    ZelSourceControlMode source = ZEL_SOURCECONTROLMODE_AlwaysOn;
    ZelChatControlMode chat = ZEL_CHATCONTROLMODE_AlwaysOn;
    EXPECT_FALSE(ZelSourceControlModeFromString("ZEL_CHATCONTROLMODE_AlwaysOff", &source));
    EXPECT_FALSE(ZelChatControlModeFromString("ZEL_SOURCECONTROLMODE_AlwaysOff", &chat));
    EXPECT_EQ(source, ZEL_SOURCECONTROLMODE_AlwaysOn);
    EXPECT_EQ(chat, ZEL_CHATCONTROLMODE_AlwaysOn);
}

TEST(ZelControlModes, DefaultSetsEveryModeToDefault)
{
    ZelControlModes modes;
    // Filled with another mode first, so an element that the construction skipped cannot pass as
    // Default by chance.
    for (ZelSourceControlMode& m : modes.modes)
        m = ZEL_SOURCECONTROLMODE_AlwaysOff;
    ZelControlModesConstructDefault(&modes);
    for (ZelSourceControlMode m : modes.modes)
        EXPECT_EQ(m, ZEL_SOURCECONTROLMODE_Default);
}

} // namespace QUILO_UNITY_ID
} // namespace
