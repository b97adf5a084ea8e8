/*
 * Feeds command lines and quiloconnector: links to AppSettingsReadArguments and compares the
 * settings it fills in with expected ones. A table drives the main test: a row holds the arguments
 * and a function that edits a set of defaults into the wanted result, so fields the function
 * leaves alone are checked for staying at their defaults. A separate test pins some defaults by
 * value, because both sides of the table's comparison start from AppSettingsConstructDefault and
 * would agree on a wrong one.
 */
#include "app/AppSettings.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// The strict comparison leaves room for the terminator, which the copy includes. A text that does
// not fit fails the test but returns only from this helper, with the field unchanged.
void SetText(char* field, size_t size, const std::string& text)
{
    ASSERT_LT(text.size(), size);
    memcpy(field, text.c_str(), text.size() + 1);
}
// Needs a settings object called s in scope, and members that are arrays, so that sizeof gives the
// capacity.
#define SET(member, text) SetText(s.member, sizeof s.member, text)

// Counts units, not bytes: Repeat("é", 200) is 400 bytes long in UTF-8.
std::string Repeat(const std::string& unit, size_t times)
{
    std::string s;
    for (size_t i = 0; i < times; ++i)
        s += unit;
    return s;
}

struct Case
{
    const char* name;
    std::vector<std::string> arguments;       /* after the program's name */
    // An empty function means that the arguments must change nothing.
    std::function<void(AppSettings&)> expect; /* changes from the defaults */
};

TEST(AppSettings, ReadsOptionsAndLinks)
{
    // The 13 characters up to the token's value and 2100 more make a query of 2113. Its row
    // expects even the short host to keep its default, so such a query is dropped whole, not cut.
    const std::string longQuery = "quiloconnector:?host=h&token=" + Repeat("t", 2100);
    // clang-format off
    const Case cases[] = {
        {"no arguments", {}, [](AppSettings&) {}},
        {"every option",
         {"-resourceId", "room", "-token", "tk", "-host", "h.example", "-displayName", "Ann", "-hideConfig", "1",
          "-autoJoin", "1", "-allowReconnect", "0", "-enableDebug", "1", "-experimentalOptions", "{\"a\":1}"},
         [](AppSettings& s) {
             SET(resourceId, "room");
             SET(token, "tk");
             SET(host, "h.example");
             SET(displayName, "Ann");
             SET(experimentalOptions, "{\"a\":1}");
             s.hideConfig = s.autoJoin = s.enableDebug = true;
             // This flag starts true, so only a 0 can show that its option was read.
             s.allowReconnect = false;
         }},
        {"flags are true only for 1",
         {"-autoJoin", "true", "-hideConfig", "1", "-hideConfig", "0", "-enableDebug", "01"},
         [](AppSettings&) {}},
        {"a last option has no value and ends the parsing", {"-displayName", "d", "-host"},
         [](AppSettings& s) { SET(displayName, "d"); }},
        {"an unknown option is skipped alone", {"-foo", "-host", "h"}, [](AppSettings& s) { SET(host, "h"); }},
        {"options are matched whole and in case", {"-Host", "x", "-hostname", "y", "host", "z"}, [](AppSettings&) {}},
        {"an option's value is taken whatever it is", {"-host", "-token", "t"},
         [](AppSettings& s) { SET(host, "-token"); }},
        {"UTF-8 option values are kept", {"-displayName", "Zoë 日本"},
         [](AppSettings& s) { SET(displayName, "Zoë 日本"); }},
        {"the scheme in any case", {"QuiloCONNECTOR://join?host=h&autoJoin=1"},
         [](AppSettings& s) {
             // The "join" between the scheme and the question mark has no effect on the result.
             SET(host, "h");
             s.autoJoin = true;
         }},
        {"the scheme only at the start", {"x-quiloconnector:?host=h", "-token", "t"},
         [](AppSettings& s) { SET(token, "t"); }},
        {"a link split at blanks is joined again", {"quiloconnector:?displayName=Ann", "Lee&resourceId=r1"},
         [](AppSettings& s) {
             // The link arrives as two arguments. The blank between them is put back, which gives
             // "Ann Lee", and the & in the second one still starts a new key.
             SET(displayName, "Ann Lee");
             SET(resourceId, "r1");
         }},
        {"a value ends at a second =", {"quiloconnector:?token=ab=cd"}, [](AppSettings& s) { SET(token, "ab"); }},
        {"a key without a value changes nothing", {"quiloconnector:?autoJoin=1&autoJoin=&hideConfig"},
         [](AppSettings& s) { s.autoJoin = true; }},
        {"keys are matched in case", {"quiloconnector:?resourceid=x&HOST=y"}, [](AppSettings&) {}},
        {"a later piece overrides", {"quiloconnector:?host=a&&host=b&allowReconnect=1&allowReconnect=no"},
         [](AppSettings& s) {
             SET(host, "b");
             // "no" is a value other than 1, so it turns the flag off again instead of leaving the
             // 1 before it in force.
             s.allowReconnect = false;
         }},
        {"leading = and empty pieces are skipped", {"quiloconnector:?&&==host=h&&"},
         [](AppSettings& s) { SET(host, "h"); }},
        {"percent escapes decode to UTF-8 and + stays", {"quiloconnector:?displayName=J%C3%BCrgen+M%zz%4"},
         [](AppSettings& s) { SET(displayName, "Jürgen+M%zz%4"); }},
        {"a key may be escaped", {"quiloconnector:?%68ost=h"}, [](AppSettings& s) { SET(host, "h"); }},
        {"a value that decodes to no text is skipped",
         {"quiloconnector:?displayName=a%00b&token=%C3&resourceId=%E6%97%A5"},
         [](AppSettings& s) { SET(resourceId, "日"); }},
        {"the query ends at the fragment", {"quiloconnector:?host=h#token=t"}, [](AppSettings& s) { SET(host, "h"); }},
        {"a link without a query sets nothing", {"quiloconnector:host=h"}, [](AppSettings&) {}},
        {"an over-long query sets nothing", {longQuery}, [](AppSettings&) {}},
        {"long values are cut to the capacity", {"-token", Repeat("x", 1100), "-experimentalOptions", Repeat("y", 600)},
         [](AppSettings& s) {
             SET(token, Repeat("x", 1024));
             SET(experimentalOptions, Repeat("y", 512));
         }},
        {"cuts fall on character boundaries",
         {"-displayName", Repeat("é", 200), "-host", Repeat("a", 254) + "日",
          "-resourceId", Repeat("a", 253) + "😀"},
         [](AppSettings& s) {
             // é takes two bytes, so 128 of them fill the 256 bytes exactly. In the next two
             // values the last character would end at byte 257 (254 + 3 and 253 + 4), so it is
             // dropped whole.
             SET(displayName, Repeat("é", 128));
             SET(host, Repeat("a", 254));
             SET(resourceId, Repeat("a", 253));
         }},
        {"a link value is cut the same way", {"quiloconnector:?displayName=" + Repeat("%C3%A9", 200)},
         [](AppSettings& s) { SET(displayName, Repeat("é", 128)); }},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The pointers lead into the row's own strings, which outlive the call; the casts only
        // serve the type of main's argv.
        std::vector<char*> argv = {const_cast<char*>("quilo-connector")};
        for (const std::string& a : c.arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        AppSettings got, want;
        AppSettingsConstructDefault(&got);
        AppSettingsConstructDefault(&want);
        c.expect(want);
        // The closing null is in the array but not in the count, as main receives it.
        AppSettingsReadArguments(&got, (int)argv.size() - 1, argv.data());
        // These checks do not stop at a failure, so one run shows all the fields that differ in a
        // row.
        EXPECT_STREQ(got.host, want.host);
        EXPECT_STREQ(got.token, want.token);
        EXPECT_STREQ(got.displayName, want.displayName);
        EXPECT_STREQ(got.resourceId, want.resourceId);
        EXPECT_STREQ(got.experimentalOptions, want.experimentalOptions);
        EXPECT_EQ(got.hideConfig, want.hideConfig);
        EXPECT_EQ(got.autoJoin, want.autoJoin);
        EXPECT_EQ(got.allowReconnect, want.allowReconnect);
        EXPECT_EQ(got.enableDebug, want.enableDebug);
    }
}

TEST(AppSettings, Defaults)
{
    AppSettings defaults;
    AppSettingsConstructDefault(&defaults);
    EXPECT_STREQ(defaults.host, "localhost");
    EXPECT_TRUE(defaults.allowReconnect);
    EXPECT_FALSE(defaults.hideConfig || defaults.autoJoin || defaults.enableDebug);
}

#undef SET
} // namespace QUILO_UNITY_ID
} // namespace
