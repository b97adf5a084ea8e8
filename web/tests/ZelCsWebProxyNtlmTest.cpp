#include "web/ZelCsWebProxyNtlm.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "tests/support/AllLogLines.h"
#include "transport/ZelMd5.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<uint8_t> Bytes;

struct Text
{
    ZelString s;
    explicit Text(const std::string& t)
    {
        ZelStringConstructCStrLen(&s, t.data(), (uint32_t)t.size(), ZelAllocatorGetDefault());
    }
    ~Text() { ZelStringDestruct(&s); }
};

Bytes Of(const uint8_t* p, size_t n)
{
    return Bytes(p, p + n);
}

Bytes Of(const ZelString* s)
{
    return Bytes(reinterpret_cast<const uint8_t*>(ZelStringCStr(s)),
                 reinterpret_cast<const uint8_t*>(ZelStringCStr(s)) + ZelStringLength(s));
}

uint32_t Le32(const Bytes& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

uint16_t Le16(const Bytes& b, size_t at)
{
    return (uint16_t)(b[at] | b[at + 1] << 8);
}

/* The CHALLENGE a proxy sends: 48 bytes with the given type and flags. */
std::string Challenge(uint32_t flags, uint32_t type = 2, const char* signature = "NTLMSSP")
{
    std::string c(48, '\0');
    memcpy(&c[0], signature, 7);
    for (int i = 0; i < 4; ++i)
    {
        c[8 + i] = (char)(type >> (8 * i));
        c[20 + i] = (char)(flags >> (8 * i));
    }
    const uint8_t server[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    memcpy(&c[24], server, 8);
    return c;
}

const uint8_t serverChallenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const uint8_t clientChallenge[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};

/* The extended NT response for a given client challenge, from the primitives. */
Bytes ExtendedNtResponse(const ZelString* password, const uint8_t client[8])
{
    uint8_t ntHash[16];
    uint8_t both[16];
    uint8_t digest[ZEL_MD5_DIGEST_SIZE];
    uint8_t nt[24];
    memcpy(both, serverChallenge, 8);
    memcpy(both + 8, client, 8);
    EXPECT_TRUE(ZelCsWebProxyNtlmGetNTOWFv1(password, ntHash, ZelAllocatorGetDefault()));
    EXPECT_TRUE(ZelMd5Digest(both, sizeof both, digest));
    EXPECT_TRUE(ZelDESLEncrypt(ntHash, digest, nt, 24));
    return Of(nt, 24);
}

class ZelCsWebProxyNtlmTest : public ::testing::Test
{
protected:
    /* Logging runs for the test only, so the categories it registers go with it. */
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        if (!ZelCsWebProxyNtlmPermitted())
            GTEST_SKIP() << "MD4 and DES are not available from the crypto library";
        /* The client challenge comes from the engine's random generator. */
        ASSERT_TRUE(ZelRandomInitialize());
        started_ = true;
    }
    void TearDown() override
    {
        if (started_)
            ZelRandomUninitialize();
        ZelLogUninitialize();
    }
    bool started_ = false;
};

/* The published NTLMv1 known answers for user "User", domain "Domain", password "Password". */
TEST_F(ZelCsWebProxyNtlmTest, ResponsesMatchThePublishedVectors)
{
    Text password("Password");
    uint8_t ntHash[16];
    ASSERT_TRUE(ZelCsWebProxyNtlmGetNTOWFv1(&password.s, ntHash, ZelAllocatorGetDefault()));
    EXPECT_EQ(Of(ntHash, 16), (Bytes{0xa4, 0xf4, 0x9c, 0x40, 0x65, 0x10, 0xbd, 0xca, 0xb6, 0x82, 0x4e, 0xe7, 0xc3,
                                     0x0f, 0xd8, 0x52}));

    uint8_t lm[24];
    uint8_t nt[24];
    ASSERT_TRUE(ZelCsWebProxyNtlmGetLMV1Resp(&password.s, serverChallenge, lm, nt, ZelAllocatorGetDefault()));
    EXPECT_EQ(Of(lm, 24), (Bytes{0x98, 0xde, 0xf7, 0xb8, 0x7f, 0x88, 0xaa, 0x5d, 0xaf, 0xe2, 0xdf, 0x77,
                                 0x96, 0x88, 0xa1, 0x72, 0xde, 0xf1, 0x1c, 0x7d, 0x5c, 0xcd, 0xef, 0x13}));
    EXPECT_EQ(Of(nt, 24), (Bytes{0x67, 0xc4, 0x30, 0x11, 0xf3, 0x02, 0x98, 0xa2, 0xad, 0x35, 0xec, 0xe6,
                                 0x4f, 0x16, 0x33, 0x1c, 0x44, 0xbd, 0xbe, 0xd9, 0x27, 0x84, 0x1f, 0x94}));
}

/* The same vectors with extended session security, the drawn client challenge fixed to theirs; two
   draws without the fix differ. */
TEST_F(ZelCsWebProxyNtlmTest, ExtendedResponsesMatchThePublishedVectors)
{
    Text password("Password");
    uint8_t lm[24];
    uint8_t nt[24];
    uint8_t other[24];
    ASSERT_TRUE(
        ZelCsWebProxyNtlmGetV1ExtendedResp(&password.s, serverChallenge, lm, nt, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelCsWebProxyNtlmGetV1ExtendedResp(&password.s, serverChallenge, other, nt,
                                                   ZelAllocatorGetDefault()));
    EXPECT_NE(Of(lm, 8), Of(other, 8));
    EXPECT_EQ(Of(nt, 24), ExtendedNtResponse(&password.s, other));

    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    ZelTestHookScope fixed("ZelCsWebProxyNtlmGetV1ExtendedResp_ClientChallenge",
                           [] { memcpy(ZelTestHookData(), clientChallenge, 8); });
    ASSERT_TRUE(
        ZelCsWebProxyNtlmGetV1ExtendedResp(&password.s, serverChallenge, lm, nt, ZelAllocatorGetDefault()));
    ASSERT_TRUE(fixed.Reached());
    EXPECT_EQ(Of(lm, 24), (Bytes{0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0, 0, 0, 0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0}));
    EXPECT_EQ(Of(nt, 24), (Bytes{0x75, 0x37, 0xf8, 0x03, 0xae, 0x36, 0x71, 0x28, 0xca, 0x45, 0x82, 0x04,
                                 0xbd, 0xe7, 0xca, 0xf8, 0x1e, 0x97, 0xed, 0x26, 0x83, 0x26, 0x72, 0x32}));
#endif
}

TEST_F(ZelCsWebProxyNtlmTest, NegotiateIsTheFixedMessage)
{
    ZelString token;
    ASSERT_TRUE(ZelCsWebProxyNtlmConstructNegotiate(&token, ZelAllocatorGetDefault()));
    EXPECT_EQ(Of(&token), (Bytes{'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 1, 0, 0, 0, 0x07, 0x82, 0x08, 0x00,
                                 0,   0,   0,   0,   32,  0,   0,   0, 0, 0, 0, 0, 32,   0,    0,    0}));
    ZelStringDestruct(&token);
}

TEST_F(ZelCsWebProxyNtlmTest, AuthenticateCarriesTheCredentialsAndResponses)
{
    Text user("u");
    Text domain("d");
    Text password("Password");
    for (uint32_t flags : {0x00000205u, 0x00088205u})
    {
        SCOPED_TRACE(flags);
        Text challenge(Challenge(flags));
        ZelString token;
        ASSERT_TRUE(ZelCsWebProxyNtlmConstructAuthenticate(&token, &challenge.s, &user.s, &password.s, &domain.s,
                                                           ZelAllocatorGetDefault()));
        Bytes m = Of(&token);
        ZelStringDestruct(&token);
        ASSERT_EQ(m.size(), 116u);
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 8), (Bytes{'N', 'T', 'L', 'M', 'S', 'S', 'P', 0}));
        EXPECT_EQ(Le32(m, 8), 3u);
        struct
        {
            size_t at;
            uint16_t length;
            uint32_t offset;
        } fields[] = {{12, 24, 64}, {20, 24, 88}, {28, 2, 112}, {36, 2, 114}, {44, 0, 116}, {52, 0, 116}};
        for (const auto& f : fields)
        {
            EXPECT_EQ(Le16(m, f.at), f.length) << f.at;
            EXPECT_EQ(Le16(m, f.at + 2), f.length) << f.at;
            EXPECT_EQ(Le32(m, f.at + 4), f.offset) << f.at;
        }
        EXPECT_EQ(Le32(m, 60), 0x00088205u);
        EXPECT_EQ(Bytes(m.begin() + 112, m.end()), (Bytes{'d', 0, 'u', 0}));

        if (flags & ZEL_NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY)
        {
            /* The client challenge is random: recompute from the one the message carries. */
            EXPECT_EQ(Bytes(m.begin() + 72, m.begin() + 88), Bytes(16, 0));
            EXPECT_EQ(Bytes(m.begin() + 88, m.begin() + 112), ExtendedNtResponse(&password.s, &m[64]));
        }
        else
        {
            uint8_t lm[24];
            uint8_t nt[24];
            ASSERT_TRUE(ZelCsWebProxyNtlmGetLMV1Resp(&password.s, serverChallenge, lm, nt, ZelAllocatorGetDefault()));
            EXPECT_EQ(Bytes(m.begin() + 64, m.begin() + 88), Of(lm, 24));
            EXPECT_EQ(Bytes(m.begin() + 88, m.begin() + 112), Of(nt, 24));
        }
    }

    /* Without a domain the user comes first. */
    Text challenge(Challenge(0x00088205u));
    ZelString token;
    ASSERT_TRUE(ZelCsWebProxyNtlmConstructAuthenticate(&token, &challenge.s, &user.s, &password.s, NULL,
                                                       ZelAllocatorGetDefault()));
    Bytes m = Of(&token);
    ZelStringDestruct(&token);
    ASSERT_EQ(m.size(), 114u);
    EXPECT_EQ(Le16(m, 28), 0u);
    EXPECT_EQ(Le32(m, 32), 112u);
    EXPECT_EQ(Le32(m, 40), 112u);
}

TEST_F(ZelCsWebProxyNtlmTest, PasswordLengthDecidesWhichResponsesWork)
{
    Text user("User");
    struct Case
    {
        std::string password;
        uint32_t flags;
        bool works;
    } cases[] = {
        {"14characters!!", 0x00000205u, true},  {"14characters!!", 0x00088205u, true},
        {"15characters!!!", 0x00000205u, false}, {"15characters!!!", 0x00088205u, true},
        {"", 0x00088205u, false},               {"", 0x00000205u, false},
    };
    for (const Case& c : cases)
    {
        Text password(c.password);
        Text challenge(Challenge(c.flags));
        ZelString token;
        ZelBool built = ZelCsWebProxyNtlmConstructAuthenticate(&token, &challenge.s, &user.s, &password.s, NULL,
                                                               ZelAllocatorGetDefault());
        EXPECT_EQ(built != 0, c.works) << c.password << " " << c.flags;
        if (built)
            ZelStringDestruct(&token);
    }
}

/* Without random bytes the client challenge would be one a rogue proxy can precompute for: the
   extended response is refused, while the plain one, which needs none, still builds. */
TEST_F(ZelCsWebProxyNtlmTest, NoClientChallengeWithoutRandomBytes)
{
    ZelLogRegisterCategory("ZelCsWebProxy", "Web Proxy Client");
    e2e::AllLog log;
    int stopped = 0;
    uint8_t probe;
    while (stopped < 8 && ZelRandomGetBytes(&probe, 1))
    {
        ZelRandomUninitialize();
        ++stopped;
    }
    ASSERT_FALSE(ZelRandomGetBytes(&probe, 1));
    Text user("User");
    Text password("Password");
    for (uint32_t flags : {0x00088205u, 0x00000205u})
    {
        Text challenge(Challenge(flags));
        ZelString token;
        ZelBool built = ZelCsWebProxyNtlmConstructAuthenticate(&token, &challenge.s, &user.s, &password.s,
                                                               NULL, ZelAllocatorGetDefault());
        EXPECT_EQ(built != 0, flags == 0x00000205u) << std::hex << flags;
        if (built)
            ZelStringDestruct(&token);
    }
    EXPECT_EQ(
        log.Matching({"ZelRandomGetBytes failed", "ZelCsWebProxyNtlmGetV1ExtendedResp failed"}),
        (std::vector<std::string>{"ZelRandomGetBytes failed", "ZelCsWebProxyNtlmGetV1ExtendedResp failed"}));

    /* The step itself refuses, whoever calls it. */
    uint8_t lm[24];
    uint8_t nt[24];
    EXPECT_FALSE(
        ZelCsWebProxyNtlmGetV1ExtendedResp(&password.s, serverChallenge, lm, nt, ZelAllocatorGetDefault()));
    for (int i = 0; i < stopped; ++i)
        ASSERT_TRUE(ZelRandomInitialize());
}

/* An empty password pads to fourteen zero bytes, whose first half is a weak DES key: the LAN Manager
   hash cannot be made, and the step that makes it says so after the key's own line. */
TEST_F(ZelCsWebProxyNtlmTest, AWeakFirstLanManagerKeyFailsTheMagicStep)
{
    ZelLogRegisterCategory("ZelCsWebProxy", "Web Proxy Client");
    e2e::AllLog log;
    Text empty("");
    uint8_t lm[24], nt[24];
    EXPECT_FALSE(ZelCsWebProxyNtlmGetLMV1Resp(&empty.s, serverChallenge, lm, nt, ZelAllocatorGetDefault()));
    const std::vector<std::string> lines =
        log.Matching({"lowkey-2 not strong enough", "ZelDESLEncrypt failed for MAGIC"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "lowkey-2 not strong enough");
    EXPECT_EQ(lines[1], "ZelDESLEncrypt failed for MAGIC");
}

TEST_F(ZelCsWebProxyNtlmTest, BadChallengesAreRefused)
{
    Text user("User");
    Text password("Password");
    std::string shortOne = Challenge(0x00088205u).substr(0, 47);
    const std::string cases[] = {shortOne, Challenge(0x00088205u, 3), Challenge(0x00088205u, 2, "NTLMSSQ"), ""};
    for (const std::string& c : cases)
    {
        Text challenge(c);
        ZelString token;
        EXPECT_FALSE(ZelCsWebProxyNtlmConstructAuthenticate(&token, &challenge.s, &user.s, &password.s, NULL,
                                                            ZelAllocatorGetDefault()))
            << c.size();
    }
}

TEST_F(ZelCsWebProxyNtlmTest, TextsThatDoNotFitAreRefusedRatherThanCut)
{
    Text password("Password");
    Text challenge(Challenge(0x00088205u));
    Text domain(std::string(400, 'd'));
    Text fits(std::string(114, 'u'));   /* 112 + 800 + 228 = 1,140 > 1,092 */
    Text last(std::string(90, 'u'));    /* 112 + 800 + 180 = 1,092 */
    ZelString token;
    EXPECT_FALSE(ZelCsWebProxyNtlmConstructAuthenticate(&token, &challenge.s, &fits.s, &password.s, &domain.s,
                                                        ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelCsWebProxyNtlmConstructAuthenticate(&token, &challenge.s, &last.s, &password.s, &domain.s,
                                                       ZelAllocatorGetDefault()));
    EXPECT_EQ(ZelStringLength(&token), 1092u);
    ZelStringDestruct(&token);
}

TEST_F(ZelCsWebProxyNtlmTest, DesKeysSpreadSevenBytesWithOddParity)
{
    const uint8_t in[7] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
    uint8_t key[8];
    ZelCreateDESKey(in, key);
    for (uint8_t b : key)
        EXPECT_EQ(__builtin_popcount(b) % 2, 1) << (int)b;
    /* Bits 7..1 of each byte are the next seven input bits. */
    const uint8_t expected[8] = {0xFE, 0x80, 0x3E, 0xE0, 0x0E, 0xF8, 0x02, 0xFE};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(key[i] & 0xFE, expected[i] & 0xFE) << i;

    uint8_t out[24];
    const uint8_t material[16] = {1};
    EXPECT_FALSE(ZelDESLEncrypt(material, serverChallenge, out, 8));
}

} // namespace QUILO_UNITY_ID
} // namespace
