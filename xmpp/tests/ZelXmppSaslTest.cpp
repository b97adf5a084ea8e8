#include "xmpp/ZelXmppSasl.h"

#include "Zel/Os/ZelBase64.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

/* A ZelString that cleans up after itself. */
struct Str
{
    ZelString s;
    explicit Str(const std::string& text = "") { ZelStringConstructCStrLen(&s, text.data(), (uint32_t)text.size(), A_()); }
    ~Str() { ZelStringDestruct(&s); }
    std::string Text() const { return std::string(ZelStringCStr(&s), s.size); }
    ZelString* operator&() { return &s; }
};

std::string Unbase64(const std::string& text)
{
    Str out;
    EXPECT_TRUE(ZelBase64DecodeAppend(text.data(), text.size(), &out));
    return out.Text();
}

TEST(ZelXmppSasl, MechanismByCredentialKind)
{
    struct Case
    {
        int32_t kind;
        std::vector<std::string> offered;
        const char* chosen;
    };
    const Case cases[] = {
        {1, {"PLAIN"}, ZEL_XMPP_SASL_PLAIN},
        {1, {"DIGEST-MD5", "SCRAM-SHA-1", "PLAIN"}, ZEL_XMPP_SASL_SCRAM_SHA1},
        {1, {"SCRAM-SHA-1", "DIGEST-MD5"}, ZEL_XMPP_SASL_SCRAM_SHA1},
        {1, {"PLAIN", "DIGEST-MD5"}, ZEL_XMPP_SASL_DIGEST_MD5},
        {1, {"scram-sha-1", "SCRAM-SHA-256"}, nullptr}, /* exact names only */
        {3, {"X-OAUTH"}, ZEL_XMPP_SASL_X_OAUTH},
        {2, {"X-OAUTH", "X-OAUTH2"}, ZEL_XMPP_SASL_X_OAUTH2},
        {4, {"PLAIN"}, nullptr},
        {0, {"PLAIN"}, nullptr},
        {0, {"PLAIN", "ANONYMOUS"}, ZEL_XMPP_SASL_ANONYMOUS},
        {5, {"X-FACEBOOK-PLATFORM"}, ZEL_XMPP_SASL_X_FACEBOOK_PLATFORM},
        {9, {"PLAIN", "ANONYMOUS"}, nullptr},
    };
    for (const Case& c : cases)
    {
        ZelVector<ZelString> offered;
        ZelVectorConstructDefault(&offered, A_());
        for (const std::string& name : c.offered)
        {
            ZelString s;
            ZelStringConstructCStr(&s, name.c_str(), A_());
            ZelVectorPushBack(&offered, &s);
            ZelStringDestruct(&s);
        }
        EXPECT_EQ(c.chosen, ZelXmppSaslChooseMechanism(c.kind, &offered)) << c.kind << " " << c.offered[0];
        ZelVectorDestruct(&offered);
    }
    EXPECT_EQ(nullptr, ZelXmppSaslChooseMechanism(1, nullptr));
}

TEST(ZelXmppSasl, InitialTexts)
{
    Str user("alice@localhost"), token("dG9rZW4+Lw=="), text;
    ASSERT_TRUE(ZelXmppSaslInitialText(ZEL_XMPP_SASL_PLAIN, &user, &token, &text));
    EXPECT_EQ(std::string("\0alice@localhost\0dG9rZW4+Lw==", 29), Unbase64(text.Text()));
    ASSERT_TRUE(ZelXmppSaslInitialText(ZEL_XMPP_SASL_X_OAUTH2, &user, &token, &text));
    EXPECT_EQ(std::string("\0alice@localhost\0dG9rZW4+Lw==", 29), Unbase64(text.Text()));
    ASSERT_TRUE(ZelXmppSaslInitialText(ZEL_XMPP_SASL_X_OAUTH, &user, &token, &text));
    EXPECT_EQ("dG9rZW4+Lw==", text.Text());
    for (const char* empty : {ZEL_XMPP_SASL_ANONYMOUS, ZEL_XMPP_SASL_DIGEST_MD5, ZEL_XMPP_SASL_X_FACEBOOK_PLATFORM})
    {
        ASSERT_TRUE(ZelXmppSaslInitialText(empty, &user, &token, &text));
        EXPECT_EQ("", text.Text()) << empty;
    }
}

/* RFC 5802's example exchange, with its nonce. */
TEST(ZelXmppSasl, Rfc5802Exchange)
{
    Str user("user"), password("pencil"), message, signature, final_;
    ASSERT_TRUE(ZelXmppSaslScramClientFirst(&user, "fyko+d2lbbFgONRv9qkxdawL", &message));
    EXPECT_EQ("n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL", message.Text());
    const std::string serverFirst = "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096";
    ASSERT_EQ(ZEL_XMPP_SASL_ANSWER, ZelXmppSaslScramClientFinal(&message, serverFirst.data(), (uint32_t)serverFirst.size(),
                                                                &password, &signature, &final_));
    EXPECT_EQ("c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=", final_.Text());
    EXPECT_EQ("rmF9pqV8S7suAoZWja4dJRkFsKQ=", signature.Text());
    const std::string success = "v=rmF9pqV8S7suAoZWja4dJRkFsKQ=";
    EXPECT_TRUE(ZelXmppSaslScramCheckSuccess(success.data(), (uint32_t)success.size(), &signature));
    for (std::string wrong : {"v=rmF9pqV8S7suAoZWja4dJRkFsKQ", "v=smF9pqV8S7suAoZWja4dJRkFsKQ=", "rmF9pqV8S7suAoZWja4dJRkFsKQ=", ""})
        EXPECT_FALSE(ZelXmppSaslScramCheckSuccess(wrong.data(), (uint32_t)wrong.size(), &signature)) << wrong;
    /* The exchange is answered once. */
    EXPECT_EQ(ZEL_XMPP_SASL_IGNORE, ZelXmppSaslScramClientFinal(&message, serverFirst.data(),
                                                                (uint32_t)serverFirst.size(), &password, &signature,
                                                                &final_));
}

TEST(ZelXmppSasl, ScramUserPartAndServerFirstChecks)
{
    Str message, password("pencil"), signature, final_;
    struct Name
    {
        const char* jid;
        const char* first;
    };
    for (const Name& n : {Name{"alice@localhost", "n,,n=alice,r=N"}, Name{"localhost", "n,,n=localhost,r=N"},
                          Name{"a,b=c@localhost", "n,,n=a=2Cb=3Dc,r=N"}})
    {
        Str user(n.jid);
        ASSERT_TRUE(ZelXmppSaslScramClientFirst(&user, "N", &message));
        EXPECT_EQ(n.first, message.Text());
    }
    struct Case
    {
        const char* serverFirst;
        int32_t outcome;
    };
    const Case cases[] = {
        {"r=NX,s=QSXCR+Q6sek8bf92,i=1", ZEL_XMPP_SASL_ANSWER},
        {"r=NX,s=QSXCR+Q6sek8bf92,i=0", ZEL_XMPP_SASL_IGNORE},
        {"r=NX,s=QSXCR+Q6sek8bf92", ZEL_XMPP_SASL_IGNORE},
        {"r=NX,i=4096", ZEL_XMPP_SASL_IGNORE},
        {"s=QSXCR+Q6sek8bf92,i=4096", ZEL_XMPP_SASL_IGNORE},
        {"r=NX,s=QSXCR+Q6sek8bf92,i=12a", ZEL_XMPP_SASL_IGNORE},
        {"r=NX,s=!!!,i=1", ZEL_XMPP_SASL_IGNORE},
        {"r=MX,s=QSXCR+Q6sek8bf92,i=4096", ZEL_XMPP_SASL_REFUSE}, /* not our nonce */
        {"r=N,s=QSXCR+Q6sek8bf92,i=4096", ZEL_XMPP_SASL_REFUSE},  /* nothing of the server's */
        {"r=NX,s=QSXCR+Q6sek8bf92,i=100001", ZEL_XMPP_SASL_REFUSE},
        {"r=NX,s=QSXCR+Q6sek8bf92,i=99999999999999999999", ZEL_XMPP_SASL_REFUSE},
    };
    for (const Case& c : cases)
    {
        Str user("alice@localhost");
        ASSERT_TRUE(ZelXmppSaslScramClientFirst(&user, "N", &message));
        EXPECT_EQ(c.outcome, ZelXmppSaslScramClientFinal(&message, c.serverFirst, (uint32_t)strlen(c.serverFirst),
                                                         &password, &signature, &final_))
            << c.serverFirst;
    }
}

/* RFC 2831's example (an IMAP login) gives the response and the rspauth. */
TEST(ZelXmppSasl, Rfc2831ResponseAndRspauth)
{
    Str password("secret"), response, rspauth;
    ASSERT_TRUE(ZelXmppSaslDigestMd5Compute("chris", "elwood.innosoft.com", &password, "OA6MG9tEQGm2hh",
                                            "OA6MHXh6VqTrRk", "imap/elwood.innosoft.com", &response, &rspauth));
    EXPECT_EQ("d388dad90d4bbd760a152321f2143af7", response.Text());
    EXPECT_EQ("ea40f60335c427b5527b84dbabcdfffd", rspauth.Text());
}

TEST(ZelXmppSasl, DigestMd5ChallengesAndRspauth)
{
    Str user("chris@elwood.innosoft.com"), password("secret"), response, rspauth;
    /* Quoted values lose their quotes; without a realm the JID's domain stands in. */
    for (const char* challenge : {"realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess",
                                  "nonce=OA6MG9tEQGm2hh,qop=\"auth\""})
    {
        ASSERT_EQ(ZEL_XMPP_SASL_ANSWER, ZelXmppSaslDigestMd5Answer(challenge, (uint32_t)strlen(challenge), &user,
                                                                   &password, "OA6MHXh6VqTrRk", &response, &rspauth));
        Str expected, server;
        ASSERT_TRUE(ZelXmppSaslDigestMd5Compute("chris", "elwood.innosoft.com", &password, "OA6MG9tEQGm2hh",
                                                "OA6MHXh6VqTrRk", "xmpp/elwood.innosoft.com", &expected, &server));
        EXPECT_EQ("username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",cnonce=\"OA6MHXh6VqTrRk\","
                  "nc=00000001,qop=auth,maxbuf=65536,digest-uri=\"xmpp/elwood.innosoft.com\",response=" +
                      expected.Text(),
                  response.Text());
        EXPECT_EQ(server.Text(), rspauth.Text());
    }
    const char* noNonce = "realm=\"x\",qop=\"auth\"";
    EXPECT_EQ(ZEL_XMPP_SASL_IGNORE, ZelXmppSaslDigestMd5Answer(noNonce, (uint32_t)strlen(noNonce), &user, &password,
                                                               "c", &response, &rspauth));
    Str expectedRspauth("0123456789abcdef0123456789abcdef");
    struct Case
    {
        const char* challenge;
        int32_t outcome;
    };
    for (const Case& c : {Case{"rspauth=0123456789abcdef0123456789abcdef", ZEL_XMPP_SASL_ANSWER},
                          Case{"rspauth=\"0123456789abcdef0123456789abcdef\"", ZEL_XMPP_SASL_ANSWER},
                          Case{"rspauth=0123456789abcdef0123456789abcdee", ZEL_XMPP_SASL_REFUSE},
                          Case{"rspauth=0123456789abcdef", ZEL_XMPP_SASL_REFUSE},
                          Case{"nonce=\"again\"", ZEL_XMPP_SASL_REFUSE}})
        EXPECT_EQ(c.outcome, ZelXmppSaslDigestMd5CheckRspauth(c.challenge, (uint32_t)strlen(c.challenge),
                                                              &expectedRspauth))
            << c.challenge;
}

TEST(ZelXmppSasl, FacebookPlatformChallenge)
{
    Str key("KEY"), token("TOKEN"), response;
    const char* challenge = "version=1&method=auth.xmpp_login&nonce=ABC";
    ASSERT_EQ(ZEL_XMPP_SASL_ANSWER,
              ZelXmppSaslFacebookAnswer(challenge, (uint32_t)strlen(challenge), &key, &token, &response));
    EXPECT_EQ("method=auth.xmpp_login&api_key=KEY&access_token=TOKEN&call_id=1&v=1&nonce=ABC", response.Text());
    for (const char* incomplete : {"version=2&method=m&nonce=n", "version=1&nonce=n", "version=1&method=m", ""})
        EXPECT_EQ(ZEL_XMPP_SASL_IGNORE,
                  ZelXmppSaslFacebookAnswer(incomplete, (uint32_t)strlen(incomplete), &key, &token, &response))
            << incomplete;
}

} // namespace QUILO_UNITY_ID
} // namespace
