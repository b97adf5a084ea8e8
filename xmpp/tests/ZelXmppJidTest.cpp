#include "xmpp/ZelXmppJid.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

struct Text_
{
    explicit Text_(const std::string& text, ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        ZelStringConstructCStrLen(&s, text.data(), (uint32_t)text.size(), allocator);
    }
    ~Text_() { ZelStringDestruct(&s); }
    std::string str() const { return TestText(&s); }
    ZelString s;
};

/* The normalized form, or "<fails>". */
std::string Normalized_(const std::string& jid)
{
    Text_ t(jid);
    return ZelXmppJidNormalize(&t.s) ? t.str() : "<fails>";
}

/* The parts are cut at the first "@" and the first "/" after it; separators and "@" inside parts are
   kept as they come. */
TEST(ZelXmppJidTest, NormalizesToTheCanonicalForm)
{
    struct Case
    {
        const char* jid;
        const char* normalized;
    } cases[] = {
        {"Alice@Server/Laptop", "alice@server/Laptop"},
        {"Server", "server"},
        {"@Server", "server"},
        {"a@b/", "a@b"},
        {"a@b/  desk  ", "a@b/desk"},
        {"User@Server/Home ", "user@server/Home"},
        {"room@conf/nick@home", "room@conf/nick@home"},
        /* The node ends at the first "@", wherever the first "/" is. */
        {"conf/nick@home", "conf/nick@home"},
        {"a/b@c", "a/b@c"},
        {"a@b/c@d", "a@b/c@d"},
        {"", ""},
        {"a@b/   ", "<fails>"},
        /* Fullwidth letters fold to ASCII, sharp s to "ss"; the resource keeps its case. */
        {"\xEF\xBC\xA1lice@\xEF\xBC\xB3" "erver/\xEF\xBC\xA1", "alice@server/\xEF\xBC\xA1"},
        {"Stra\xC3\x9F" "e@Example.COM", "strasse@example.com"},
        /* An ideographic space around a resource is a blank to trim; alone it is no resource. */
        {"a@b/\xE3\x80\x80" "desk", "a@b/desk"},
        {"a@b/\xE3\x80\x80", "<fails>"},
        /* Composed and decomposed forms meet in NFC. */
        {"Cafe\xCC\x81@b/Cafe\xCC\x81", "caf\xC3\xA9@b/Caf\xC3\xA9"},
        /* An empty node drops its "@"; mapped separators stay in their parts. */
        {"@@example.com", "@example.com"},
        {"@a@example.com", "a@example.com"},
        {"\xEF\xBC\xA0" "example.com", "@example.com"}, /* fullwidth "@" */
        {"a\xEF\xBC\xA0" "b@example.com", "a@b@example.com"},
        {"a\xEF\xBC\x8F" "b@example.com", "a/b@example.com"}, /* fullwidth "/" in the node */
        {"a@example\xEF\xBC\x8F" "com", "a@example/com"},
        {"a@b@example.com", "a@b@example.com"},
        /* The space map runs before NFC: EN QUAD and EM QUAD become EN and EM SPACE, not blanks. */
        {"a@b/\xE2\x80\x80" "desk\xE2\x80\x81", "a@b/\xE2\x80\x82" "desk\xE2\x80\x83"},
        {"a@b/x\xE2\x80\x80y", "a@b/x\xE2\x80\x82y"},
        {"a@b/\xE2\x80\x80", "a@b/\xE2\x80\x82"},
        {"\xE2\x80\x80@b", "\xE2\x80\x82@b"},
        /* Long s with dot below: the node folds before NFC, the domain after it. */
        {"\xC5\xBF\xCC\xA3@b", "\xE1\xB9\xA3@b"},
        {"a@\xC5\xBF\xCC\xA3", "a@s\xCC\xA3"},
        {"a@J\xCC\x8C" "a", "a@j\xCC\x8C" "a"},
        /* Full-width, compatibility and upper-case forms. */
        {"\xEF\xBC\xA1\xEF\xBD\x82@\xEF\xBC\xA5x.com/\xEF\xBC\xA1", "ab@ex.com/\xEF\xBC\xA1"},
        {"\xE2\x84\xAA" "elvin@\xE2\x84\xA6" "hm", "kelvin@\xCF\x89hm"},
        {"\xC4\xB0@\xCE\xA3\xCE\xA3", "i\xCC\x87@\xCF\x83\xCF\x83"},
        {"\xE1\xBE\xB3@b", "\xCE\xB1\xCE\xB9@b"}, /* alpha with ypogegrammeni folds to alpha iota */
        {"\xCE\xB1\xCD\x85\xCC\x81@b", "\xCE\xB1\xCE\xAF@b"},
        /* Combining marks: reordered, composed, or left alone at the start. */
        {"a\xCC\x81\xCC\xA3@b/e\xCC\x81\xCC\xA3", "\xE1\xBA\xA1\xCC\x81@b/\xE1\xBA\xB9\xCC\x81"},
        {"\xCC\x81@b/ \xCC\x81", "\xCC\x81@b/\xCC\x81"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.jid);
        EXPECT_EQ(c.normalized, Normalized_(c.jid));
    }
}

/* RFC 7622's section 3.5 examples of valid addresses, as these rules cut and prepare them. */
TEST(ZelXmppJidTest, PreparesThePublishedExamples)
{
    struct Case
    {
        const char* jid;
        const char* node;
        const char* domain;
        const char* resource;
    } cases[] = {
        {"juliet@example.com", "juliet", "example.com", ""},
        {"juliet@example.com/foo", "juliet", "example.com", "foo"},
        {"juliet@example.com/foo bar", "juliet", "example.com", "foo bar"},
        {"juliet@example.com/foo@bar", "juliet", "example.com", "foo@bar"},
        {"foo\\20bar@example.com", "foo\\20bar", "example.com", ""},
        {"fussball@example.com", "fussball", "example.com", ""},
        {"fu\xC3\x9F" "ball@example.com", "fussball", "example.com", ""},
        {"\xCF\x80@example.com", "\xCF\x80", "example.com", ""},
        {"\xCE\xA3@example.com/foo", "\xCF\x83", "example.com", "foo"},
        {"\xCF\x83@example.com/foo", "\xCF\x83", "example.com", "foo"},
        {"\xCF\x82@example.com/foo", "\xCF\x83", "example.com", "foo"},
        {"king@example.com/\xE2\x99\x9A", "king", "example.com", "\xE2\x99\x9A"},
        {"example.com", "", "example.com", ""},
        {"example.com/foobar", "", "example.com", "foobar"},
        /* The first "@" ends the node even after a "/". */
        {"a.example.com/b@example.net", "a.example.com/b", "example.net", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.jid);
        Text_ jid(c.jid), bare(""), node(""), domain(""), resource("");
        ASSERT_TRUE(ZelXmppJidSplit(&jid.s, &bare.s, &node.s, &domain.s, &resource.s));
        EXPECT_EQ(c.node, node.str());
        EXPECT_EQ(c.domain, domain.str());
        EXPECT_EQ(c.resource, resource.str());
        EXPECT_EQ(node.str().empty() ? domain.str() : node.str() + "@" + domain.str(), bare.str());
        /* The bare form comes out the same when the parts are not asked for. */
        Text_ alone("");
        ASSERT_TRUE(ZelXmppJidSplit(&jid.s, &alone.s, NULL, NULL, NULL));
        EXPECT_EQ(bare.str(), alone.str());
    }
}

TEST(ZelXmppJidTest, ToBareCutsAtTheFirstSlash)
{
    struct Case
    {
        const char* jid;
        const char* bare;
    } cases[] = {
        {"Alice@Server/x/y", "alice@server"},
        {"Server/a@b", "server"},
        {"\xCE\xA3@Example.com/\xCE\xA3", "\xCF\x83@example.com"},
        {"a@b", "a@b"},
    };
    for (const Case& c : cases)
    {
        Text_ t(c.jid);
        ASSERT_TRUE(ZelXmppJidToBare(&t.s)) << c.jid;
        EXPECT_EQ(c.bare, t.str()) << c.jid;
    }
}

TEST(ZelXmppJidTest, AsciiTestCoversTheGivenRange)
{
    Text_ t("ab\xC3\xA9" "cd");
    EXPECT_TRUE(ZelXmppJidIsAscii(&t.s, 0, 2));
    EXPECT_FALSE(ZelXmppJidIsAscii(&t.s, 0, UINT32_MAX));
    EXPECT_FALSE(ZelXmppJidIsAscii(&t.s, 2, 1));
    EXPECT_TRUE(ZelXmppJidIsAscii(&t.s, 4, UINT32_MAX));
    EXPECT_TRUE(ZelXmppJidIsAscii(&t.s, 9, 3)) << "a range past the end is empty";
}

TEST(ZelXmppJidTest, ConstructNormalizedLeavesNothingOnFailure)
{
    Text_ good("A@B/C");
    ZelString out;
    ASSERT_EQ(&out, ZelXmppJidConstructNormalized(&out, &good.s));
    EXPECT_EQ("a@b/C", TestText(&out));
    ZelStringDestruct(&out);

    ZelTestAllocator allocator;
    Text_ blank("a@b/ ", &allocator.base);
    EXPECT_EQ(nullptr, ZelXmppJidConstructNormalized(&out, &blank.s));
    ZelStringDestruct(&blank.s);
    ZelStringConstructDefault(&blank.s, &allocator.base);
    EXPECT_EQ(0u, allocator.LiveCount());
}

/* Every allocation of the Unicode path may fail: the JID is then unchanged and nothing leaks. */
TEST(ZelXmppJidTest, SurvivesEveryFailingAllocation)
{
    const std::string jid = "\xCE\xA3\xEF\xBC\xA1@\xC3\x89xample.com/\xE3\x80\x80R\xC3\xA9s ";
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator)
        {
            ZelString s;
            if (ZelStringConstructCStrLen(&s, jid.data(), (uint32_t)jid.size(), &allocator.base) == NULL)
                return false;
            bool ok = ZelXmppJidNormalize(&s);
            EXPECT_EQ(ok ? std::string("\xCF\x83" "a@\xC3\xA9xample.com/R\xC3\xA9s") : jid, TestText(&s));
            ZelStringDestruct(&s);
            return ok;
        },
        3);
}

} // namespace QUILO_UNITY_ID
} // namespace
