/* SCIP addresses and the SCIP packet protocol: URI parts and their text, address building,
 * the packet envelope, parsing and the masking of secrets in packet lines. */
#include "Zel/Os/tests/ZelLogCapture.h"

#include "schemas/Scip/ZelSchemaScip.h"
#include "signaling/ZelScipProtocol.h"
#include "signaling/ZelScipUri.h"
#include "signaling/ZelSignaling.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// Signaling is started before each test and stopped after it, so the tests need no order among
// themselves. What a test constructs is released in its own body, while signaling is still up.
class ScipUriProtocolTest : public ::testing::Test
{
protected:
    // A fatal assertion here makes GoogleTest skip the test body, yet TearDown still runs, so
    // ZelSignalingUninitialize is also called after a failed start.
    void SetUp() override { ASSERT_TRUE(ZelSignalingInitialize()); }
    void TearDown() override { ZelSignalingUninitialize(); }
};

// One input text and the outcome expected of it. When ok is false the loop moves on after the
// parse check, and the fields below it are not read.
struct UriCase
{
    const char* text;
    bool ok;
    const char* user;
    const char* host;
    // 0 stands for a text without a usable port, and building with 0 writes no port: "scip:h:abc"
    // comes back as "scip:h".
    int32_t port;
    const char* transport;
    const char* rebuilt; /* the text built from the parts */
};

// Takes each text through the parser, the builder from parts, the conversion from the generic URI,
// and then copy and assignment. The rebuilt text can be shorter than the input, because it holds
// just what the parser kept.
TEST_F(ScipUriProtocolTest, TextsParseIntoPartsAndPartsBuildTheTextAgain)
{
    // The rows pin the parser's edge cases. A port is read up to the first non-digit, so "5060abc"
    // gives 5060. The first @ ends the user, so "a@b@h" gives user a and host b@h. A parameter
    // other than transport is dropped, and the scheme is matched with its case, so "SCIP:" is
    // refused.
    const UriCase cases[] = {
        {"scip:user1@10.0.0.1:5070;transport=TCP", true, "user1", "10.0.0.1", 5070, "TCP",
         "scip:user1@10.0.0.1:5070;transport=TCP"},
        {"scip:10.0.0.2", true, "", "10.0.0.2", 0, "", "scip:10.0.0.2"},
        {"scip:h:5060abc", true, "", "h", 5060, "", "scip:h:5060"},
        {"scip:h:abc", true, "", "h", 0, "", "scip:h"},
        {"scip:a@b@h;transport=UDP", true, "a", "b@h", 0, "UDP", "scip:a@b@h;transport=UDP"},
        {"scip:u@h:1;other=x", true, "u", "h", 1, "", "scip:u@h:1"},
        {"SCIP:10.0.0.2", false, "", "", 0, "", ""},
        {"sip:10.0.0.2", false, "", "", 0, "", ""},
    };
    for (const UriCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelScipUri uri;
        ZelScipUri* parsed = ZelScipUriConstructCStr(&uri, c.text, ZelAllocatorGetDefault());
        // A refused text yields null, and the loop then leaves uri without destructing it.
        ASSERT_EQ(parsed != nullptr, c.ok);
        if (!c.ok)
            continue;
        EXPECT_STREQ(ZelStringCStr(&uri.user), c.user);
        EXPECT_STREQ(ZelStringCStr(&uri.host), c.host);
        EXPECT_EQ(uri.port, c.port);
        EXPECT_STREQ(ZelStringCStr(&uri.transport), c.transport);

        ZelScipUri built;
        ASSERT_NE(ZelScipUriConstruct(&built, ZelStringCStr(&uri.user), ZelStringCStr(&uri.host), uri.port,
                                      ZelStringCStr(&uri.transport), ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_STREQ(ZelUriGetCStr(&built.uri), c.rebuilt);
        /* The generic form names the same parts. */
        ZelScipUri again;
        ASSERT_NE(ZelScipUriConstructFromUri(&again, &built.uri, ZelAllocatorGetDefault()), nullptr);
        EXPECT_STREQ(ZelStringCStr(&again.host), c.host);
        EXPECT_EQ(again.port, c.port);

        ZelScipUri copy;
        ASSERT_NE(ZelScipUriConstructCopy(&copy, &again), nullptr);
        // Assignment lands on an object that already holds the parts of again. The transport is
        // read after it, so the check covers the assignment and not just the copy.
        ASSERT_NE(ZelScipUriAssign(&copy, &built), nullptr);
        EXPECT_STREQ(ZelStringCStr(&copy.transport), c.transport);
        ZelScipUriDestruct(&copy);
        ZelScipUriDestruct(&again);
        ZelScipUriDestruct(&built);
        ZelScipUriDestruct(&uri);
    }
}

// A null user and a null transport count as absent, like the empty strings in the table above: the
// text gets no @, no port for 0 and no transport parameter.
TEST_F(ScipUriProtocolTest, NullPartsBuildWithoutUserOrTransport)
{
    ZelScipUri uri;
    ASSERT_NE(ZelScipUriConstruct(&uri, nullptr, "example.test", 0, nullptr, ZelAllocatorGetDefault()), nullptr);
    EXPECT_STREQ(ZelUriGetCStr(&uri.uri), "scip:example.test");
    ZelScipUriDestruct(&uri);
}

// Building an address needs a registered transport named in the URI. A missing parameter is looked
// up as the empty name, so both texts parse well and fail later, at the lookup.
TEST_F(ScipUriProtocolTest, AnUnknownOrEmptyTransportNameBuildsNoAddress)
{
    const char* texts[] = {"scip:127.0.0.1:5060", "scip:127.0.0.1:5060;transport=NoSuch"};
    const char* names[] = {"", "NoSuch"};
    for (int i = 0; i < 2; ++i)
    {
        // Declared inside the loop, so each text gets its own capture and the first text's message
        // cannot satisfy the check for the second.
        ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        ZelScipUri uri;
        ASSERT_NE(ZelScipUriConstructCStr(&uri, texts[i], ZelAllocatorGetDefault()), nullptr);
        ZelTransportAddress address;
        // Starting from a non-null value proves that the failing call itself writes null to the
        // out-parameter. The pointer is not dereferenced here.
        ZelTransport* transport = reinterpret_cast<ZelTransport*>(&uri); /* any non-null value */
        EXPECT_EQ(BuildAddressFromScipUri(&address, &uri, &transport, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(transport, nullptr);
        const std::vector<std::string> lines = log.Messages();
        // With the empty name the expected line has two spaces in a row, "Transport  not
        // registered.", since nothing stands between the words.
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("Transport ") + names[i] + " not registered."),
                  lines.end());
        ZelScipUriDestruct(&uri);
    }
    ZelLogCapture log(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ZelUri generic;
    ASSERT_NE(ZelUriConstructCStr(&generic, "http://example.test/", ZelAllocatorGetDefault()), nullptr);
    ZelTransportAddress address;
    // A well-formed URI of another scheme is refused with its own message. Null is passed for the
    // transport here, so this failure must not depend on having somewhere to store one.
    EXPECT_EQ(BuildAddressFromUri(&address, &generic, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelUriDestruct(&generic);
    const std::vector<std::string> lines = log.Messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Not a valid SCIP URI."), lines.end());
}

// Prefix and suffix are the two halves around a packet's body: the start tag up to its closing
// bracket, and the end tag. Joining them around any element has to give a packet that the same
// protocol can parse.
TEST_F(ScipUriProtocolTest, TheEnvelopeStopsJustBeforeThePacketsEndTag)
{
    ZelScipProtocol protocol;
    ZelScipProtocolConstruct(&protocol, ZelAllocatorGetDefault());
    ZelString local, remote, prefix, suffix;
    ZelStringConstructCStr(&local, "scip:a@127.0.0.1", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&remote, "scip:b&c@127.0.0.1", ZelAllocatorGetDefault());
    ZelStringConstructDefault(&prefix, ZelAllocatorGetDefault());
    ZelStringConstructDefault(&suffix, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelScipProtocolBuildEnvelope(&protocol.base, &local, &remote, &prefix, &suffix));
    // The ampersand in the remote address must come out as an entity, or the attribute would not
    // be well-formed XML.
    EXPECT_EQ(std::string(ZelStringCStr(&prefix)),
              "<packet xmlns=\"" ZEL_SCIP_NAMESPACE "\" srcUri=\"scip:a@127.0.0.1\" dstUri=\"scip:b&amp;c@127.0.0.1\" "
              "version=\"2\">");
    EXPECT_STREQ(ZelStringCStr(&suffix), "</packet>");

    /* What the stack sends parses back through the protocol's own table. */
    const std::string text = std::string(ZelStringCStr(&prefix)) + "<ack>7</ack>" + ZelStringCStr(&suffix);
    // The parsed packet belongs to the caller and goes back through ZelScipProtocolDeletePacket.
    // The sender is read before that, while the packet still exists.
    void* packet = ZelScipProtocolParsePacket(&protocol.base, text.c_str(), text.size());
    ASSERT_NE(packet, nullptr);
    EXPECT_STREQ(ZelScipProtocolGetFrom(&protocol.base, packet), "scip:a@127.0.0.1");
    ZelScipProtocolDeletePacket(&protocol.base, packet);
    // The 7 bytes are the whole of "<packet", a start tag that never closes, so the parser returns
    // null and there is nothing to delete.
    EXPECT_EQ(ZelScipProtocolParsePacket(&protocol.base, "<packet", 7), nullptr);
    EXPECT_EQ(ZelScipProtocolGetRootTable(&protocol.base), ZelScipPacketGetRootTable());

    for (ZelString* s : {&local, &remote, &prefix, &suffix})
        ZelStringDestruct(s);
    ZelScipProtocolDestruct(&protocol);
}

// Masking writes one asterisk for each hidden byte, so the output is as long as the input:
// "hunter2" becomes seven asterisks.
TEST_F(ScipUriProtocolTest, PacketLinesMaskEverySecretAndKeepItsLength)
{
    struct Case
    {
        const char* text;
        const char* masked;
    };
    // The rows cover both quote styles, namespace prefixes, and secrets in attributes as well as
    // in element text. A CDATA section is masked with its markers, 9 + 3 + 3 = 15 bytes. Inside
    // masterKey the child tags stay readable and their text is hidden. A self-closed pw opens no
    // secret, so the text of the next element stays.
    const Case cases[] = {
        {"<reg><cred type=\"password\" key=\"hunter2\"/></reg>", "<reg><cred type=\"password\" key=\"*******\"/></reg>"},
        {"<s:credentials key='a b' s:type=\"accessToken\"/>", "<s:credentials key='***' s:type=\"accessToken\"/>"},
        {"<regAck><uid>u</uid><atoken>AT1</atoken><rtoken>RT22</rtoken></regAck>",
         "<regAck><uid>u</uid><atoken>***</atoken><rtoken>****</rtoken></regAck>"},
        {"<accessToken>x</accessToken><refreshToken><![CDATA[y<z]]></refreshToken>",
         "<accessToken>*</accessToken><refreshToken>***************</refreshToken>"},
        {"<sc:masterKey><sc:salt>SALT</sc:salt><sc:k>KEY</sc:k></sc:masterKey>",
         "<sc:masterKey><sc:salt>****</sc:salt><sc:k>***</sc:k></sc:masterKey>"},
        {"<key>K</key><pw>pass</pw><password>p</password><un>name</un>",
         "<key>*</key><pw>****</pw><password>*</password><un>name</un>"},
        {"<pw/><from>f</from>", "<pw/><from>f</from>"},
        {"<cred key=\"abc", "**************"}, /* a cut tag hides all of itself */
    };
    ZelScipProtocol protocol;
    ZelScipProtocolConstruct(&protocol, ZelAllocatorGetDefault());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        // The input goes in with an explicit length, and out must be a constructed string
        // beforehand. It is constructed anew for each row, so no earlier output can remain in it.
        ASSERT_TRUE(ZelScipProtocolRedact(&protocol.base, c.text, strlen(c.text), &out));
        const std::string masked = ZelStringCStr(&out);
        EXPECT_EQ(masked.size(), strlen(c.text));
        EXPECT_EQ(masked, c.masked);
        ZelStringDestruct(&out);
    }
    ZelScipProtocolDestruct(&protocol);
}

}
}
