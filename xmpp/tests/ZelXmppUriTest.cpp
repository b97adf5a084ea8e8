/*
 * Checks XMPP addresses in both directions: building text from user, host, port and path, and
 * splitting parsed text into those parts. Tables drive the plain cases, one test splits, edits and
 * rebuilds the same object, and the last constructs with a test allocator and accepts failure.
 * Split_ fills a ZelXmppUri by hand, so its callers must destruct it unless it returned "<no
 * uri>".
 */
#include "xmpp/ZelXmppUri.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelXmppUriTest, ConstructBuildsTheText)
{
    // A NULL or empty user drops the "@", and port 0 drops the ":port". Port 5222 is still written
    // out when given.
    struct Case
    {
        const char* user;
        const char* host;
        int32_t port;
        const char* path;
        const char* text;
    } cases[] = {
        {"bob", "server", 5222, "/r", "xmpp:bob@server:5222/r"},
        {NULL, "server", 0, "/r", "xmpp:server/r"},
        {"", "server", 0, NULL, "xmpp:server"},
        {"bob", "server", 5269, "", "xmpp:bob@server:5269"},
    };
    for (const Case& c : cases)
    {
        ZelXmppUri uri;
        ASSERT_NE(nullptr, ZelXmppUriConstruct(&uri, c.user, c.host, c.port, c.path, ZelAllocatorGetDefault()));
        EXPECT_STREQ(c.text, ZelUriGetCStr(&uri.uri));
        ZelXmppUriDestruct(&uri);
    }
}

/* The XMPP client's constructor from text: parse, then split. */
std::string Split_(const char* text, ZelXmppUri* uri)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    if (ZelUriConstructCStr(&uri->uri, text, a) == NULL)
        return "<no uri>";
    // Every member is set before the split, because callers destruct the object even after
    // "<fails>".
    uri->allocator = a;
    uri->port = 0;
    ZelStringConstructDefault(&uri->user, a);
    ZelStringConstructDefault(&uri->host, a);
    ZelStringConstructDefault(&uri->path, a);
    if (!ZelXmppUriSplit(uri))
        return "<fails>";
    return TestText(&uri->user) + "|" + TestText(&uri->host) + "|" + std::to_string(uri->port) + "|" +
           TestText(&uri->path);
}

TEST(ZelXmppUriTest, SplitFillsTheParts)
{
    // A missing port becomes 5222, while "none" gives 0 without failing; 65535 passes and 65536
    // fails. The path loses its leading slash but keeps parameters, query and fragment.
    struct Case
    {
        const char* text;
        const char* parts; /* user|host|port|path */
    } cases[] = {
        {"xmpp:bob@server", "bob|server|5222|"},
        {"xmpp:server:5269/a/b", "|server|5269|a/b"},
        {"xmpp:bob@server:5222/r;p=1?x=1&y=2#f", "bob|server|5222|r;p=1?x=1&y=2#f"},
        {"xmpp:server:none", "|server|0|"},
        {"xmpp:server:65535", "|server|65535|"},
        {"xmpp:server:65536", "<fails>"},
        {"xmpp:server:99999999999999999999", "<fails>"},
        {"http:bob@server", "<fails>"},
        {"xmpp:", "<fails>"},
    };
    for (const Case& c : cases)
    {
        ZelXmppUri uri;
        std::string parts = Split_(c.text, &uri);
        EXPECT_EQ(c.parts, parts) << c.text;
        // After "<no uri>" the strings and allocator were never set, so destructing would read
        // uninitialised members.
        if (parts != "<no uri>")
            ZelXmppUriDestruct(&uri);
    }
}

TEST(ZelXmppUriTest, SplitThenBuildGivesTheSameAddress)
{
    ZelXmppUri uri;
    ASSERT_EQ("bob|server|5223|room/x", Split_("xmpp:bob@server:5223/room/x", &uri));
    // Split left "room/x" without a slash; the new path brings its own, and the rebuilt text has
    // just one.
    ZelStringAssignCStr(&uri.path, "/other");
    ASSERT_TRUE(ZelXmppUriBuild(&uri));
    EXPECT_STREQ("xmpp:bob@server:5223/other", ZelUriGetCStr(&uri.uri));
    ZelXmppUriDestruct(&uri);
}

TEST(ZelXmppUriTest, ConstructLeavesNothingOnFailure)
{
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator)
        {
            ZelXmppUri uri;
            // On NULL nothing is destructed here, so the constructor itself must release whatever
            // it had allocated.
            if (ZelXmppUriConstruct(&uri, "bob", "server", 5222, "/r", &allocator.base) == NULL)
                return false;
            EXPECT_STREQ("xmpp:bob@server:5222/r", ZelUriGetCStr(&uri.uri));
            ZelXmppUriDestruct(&uri);
            return true;
        },
        3);
}

} // namespace QUILO_UNITY_ID
} // namespace
