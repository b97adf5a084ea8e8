/*
 * Tests the SRTP plug-in through its session function table, with libsrtp called directly as the
 * reference for the bytes on the wire. Descriptions and Keying build the cipher, authentication
 * and master-key inputs, and the packet builders supply plain RTP and RTCP for sessions to encrypt
 * and decrypt. The kernel comparison runs libsrtp alone and shuts it down before the plug-in
 * initializes, so it does its own setup; the other tests share a fixture. Results are read from
 * return values, output buffers, policies and captured log lines, so the wording of many messages
 * is fixed here. In the fixture tests time comes from a global fake clock, and the live cipher and
 * authentication counts must be back at zero after each test.
 */
#include "codecs/SrtpPlugIn.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/SrtpCryptoTypes.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<uint8_t> Bytes;

struct Suite
{
    const char* name;
    uint32_t cipherBits; /* 0: no cipher description */
    uint32_t tagBits;    /* 0: no authentication description */
};

// The last number in a name is the tag length in bits, so the _80 suites append 10 bytes to an RTP
// packet and the _32 suites append 4.
const Suite kSuites[] = {{"AES_CM_128_HMAC_SHA1_80", 128, 80},
                         {"AES_CM_128_HMAC_SHA1_32", 128, 32},
                         {"AES_256_CM_HMAC_SHA1_80", 256, 80},
                         {"AES_256_CM_HMAC_SHA1_32", 256, 32}};

/* The descriptions of one component, as the signaling translation builds them. */
struct Descriptions
{
    ZelComponentEncryption cipher;
    ZelComponentAuthentication auth;
    // These flags decide what Cipher() and Auth() hand out. The two structures are constructed
    // whatever the flags say, which lets the destructor release both without a check.
    bool hasCipher, hasAuth;

    // A zero bit count makes the matching accessor return NULL, which is how a test presents an
    // absent description. A NULL mode is a different case: the cipher description exists, but its
    // modePresent is false and its mode string is empty.
    Descriptions(uint32_t cipherBits, uint32_t tagBits, const char* mode = "CM")
        : hasCipher(cipherBits != 0), hasAuth(tagBits != 0)
    {
        ZelComponentEncryptionConstruct(&cipher, "AES", ZelAllocatorGetDefault());
        ZelStringAssignCStr(&cipher.mode, mode != NULL ? mode : "");
        cipher.modePresent = mode != NULL;
        cipher.keyLength = cipherBits;
        ZelComponentAuthenticationConstruct(&auth, "SHA-1", ZelAllocatorGetDefault());
        ZelStringAssignCStr(&auth.mode, "HMAC");
        auth.keyLength = 160;
        auth.tagLength = tagBits;
    }
    // Destruct runs on both structures unconditionally, so pass this type by reference as the
    // tests do; an implicit copy would lead to a second release.
    ~Descriptions()
    {
        ZelComponentEncryptionDestruct(&cipher);
        ZelComponentAuthenticationDestruct(&auth);
    }
    const ZelComponentEncryption* Cipher() const { return hasCipher ? &cipher : NULL; }
    const ZelComponentAuthentication* Auth() const { return hasAuth ? &auth : NULL; }
};

struct Keying
{
    // Holds exactly one master key, and its bytes match those in material, so a test can give the
    // plug-in the list and libsrtp the raw bytes.
    ZelMasterKeyList list;
    Bytes material; /* key then salt */

    // The 14 bytes after the key are the salt, giving 30 bytes in all for a 128-bit key and 46 for
    // a 256-bit one. Equal seeds give equal bytes from the start, so Keying(16, 1) and Keying(32,
    // 1) share their first 16 bytes and differ in where the salt begins. A window or lifetime of 0
    // stands for none given.
    Keying(uint32_t keyBytes, uint8_t seed, uint32_t window = 0, uint64_t lifetime = 0)
    {
        // The cast reduces the sum modulo 256. With seed 1 the bytes begin 42, 53, 64, and a
        // different small seed shifts the whole sequence, which is enough to make two keys differ.
        for (uint32_t i = 0; i < keyBytes + 14; i++)
            material.push_back((uint8_t)(seed * 37 + i * 11 + 5));
        ZelMasterKeyListConstruct(&list, ZelAllocatorGetDefault());
        ZelMasterKey key;
        // The salt is passed before the key here, the reverse of their order in material, hence
        // the offset on the first pointer.
        ZelMasterKeyConstruct(&key, material.data() + keyBytes, 14, material.data(), keyBytes,
                              ZelAllocatorGetDefault());
        key.windowSizeHint = window;
        key.lifetime = lifetime;
        ZelMasterKeyListPushBack(&list, &key);
        ZelMasterKeyDestruct(&key);
    }
    ~Keying() { ZelMasterKeyListDestruct(&list); }
};

// Builds the fixed 12-byte RTP header, version 2 with no CSRC entries or extension, payload type
// 96 and the sequence number in network byte order, then the payload. The sequence number also
// shifts the payload, so packets with nearby numbers differ in content as well as in header.
Bytes RtpPacket(uint16_t seq, uint32_t payloadBytes)
{
    Bytes p = {0x80, 96, (uint8_t)(seq >> 8), (uint8_t)seq, 0, 0, 0x10, 0x20, 0x11, 0x22, 0x33, 0x44};
    for (uint32_t i = 0; i < payloadBytes; i++)
        p.push_back((uint8_t)(i * 7 + seq));
    return p;
}

Bytes RtcpPacket(uint8_t n)
{
    /* A sender report without report blocks. */
    Bytes p = {0x80, 200, 0, 6, 0x11, 0x22, 0x33, 0x44};
    // These 20 bytes complete the sender report: 8 + 20 = 28 bytes, or 7 words. The length field
    // holds the word count less one, hence the 6 above; change both together.
    for (int i = 0; i < 20; i++)
        p.push_back((uint8_t)(n + i));
    return p;
}

// Copies the bytes out, so the buffer can be reused for the next packet while earlier results are
// kept for comparison.
Bytes Contents(const ZelDataBuffer* b)
{
    return Bytes(b->data, b->data + b->size);
}

/* Protects with libsrtp's built-in kernels, before the engine's replace them. */
void ProtectWithLibsrtp(const Suite& suite, const Bytes& key, const std::vector<Bytes>& rtp,
                        const std::vector<Bytes>& rtcp, std::vector<Bytes>* out)
{
    // The ASSERT macros return from the function on failure and so need it to be void; results go
    // through out instead. A failure while protecting leaves out short, which the caller notices
    // by comparing the count.
    ASSERT_EQ(srtp_err_status_ok, srtp_init());
    srtp_policy_t policy;
    memset(&policy, 0, sizeof(policy));
    Descriptions d(suite.cipherBits, suite.tagBits);
    ASSERT_TRUE(SetCryptoPolicyFromCryptoData(&policy.rtp, d.Cipher(), d.Auth()));
    // RTCP takes the same tag length as RTP, even in the _32 suites. The caller must therefore
    // give the plug-in one description for both, or the RTCP bytes would not match.
    policy.rtcp = policy.rtp;
    policy.ssrc.type = ssrc_any_outbound;
    policy.key = const_cast<unsigned char*>(key.data());
    policy.window_size = 1024;
    policy.allow_repeat_tx = 1;
    srtp_t ctx = NULL;
    ASSERT_EQ(srtp_err_status_ok, srtp_create(&ctx, &policy));
    for (const Bytes& p : rtp)
    {
        Bytes b = p;
        // libsrtp protects in place and writes past the end of the plain packet, so room is added
        // first and cut back to the returned length. The longest RTP tag used here is 10 bytes,
        // within the 16 added.
        b.resize(p.size() + 16);
        int len = (int)p.size();
        ASSERT_EQ(srtp_err_status_ok, srtp_protect(ctx, b.data(), &len));
        b.resize((size_t)len);
        out->push_back(b);
    }
    for (const Bytes& p : rtcp)
    {
        Bytes b = p;
        // SRTCP appends a 4-byte index word as well as the tag, at most 4 + 10 = 14 bytes for
        // these suites, within the 20 added.
        b.resize(p.size() + 20);
        int len = (int)p.size();
        ASSERT_EQ(srtp_err_status_ok, srtp_protect_rtcp(ctx, b.data(), &len));
        b.resize((size_t)len);
        out->push_back(b);
    }
    srtp_dealloc(ctx);
    // The library must be closed again here, because the caller goes on to initialize it through
    // the plug-in.
    ASSERT_EQ(srtp_err_status_ok, srtp_shutdown());
}

// Time in nanoseconds, as the statistics test shows: steps of 900000000 and 600000000 are reported
// as 1.500000000 sec. It stands still unless a test advances it.
ZelTime gFakeNow = 0;
ZelTime FakeClock()
{
    return gFakeNow;
}

std::string Hex(const Bytes& b, bool upper)
{
    std::string s;
    // Two digits and the terminator; a uint8_t never needs more than two hexadecimal digits.
    char h[3];
    for (uint8_t c : b)
    {
        snprintf(h, sizeof(h), upper ? "%02X" : "%02x", c);
        s += h;
    }
    return s;
}

class SrtpPlugInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock variable is global and some tests advance it, so it goes back to zero before
        // the next test uses it.
        gFakeNow = 0;
        SrtpPlugInSetClock(FakeClock);
        ASSERT_TRUE(SrtpPlugInInitialize());
        SrtpPlugInConstruct(&plugIn_, ZelAllocatorGetDefault());
        category_ = ZelLogFindCategory("SrtpPlugIn");
        ASSERT_GE(category_, 0);
    }
    void TearDown() override
    {
        // Sessions go first, while the factory that destroys them and the initialized library
        // still exist. The live counts are read last, so a cipher or authentication object that
        // outlives its session fails the test that left it behind.
        for (ZelSrtpSession* s : sessions_)
            plugIn_.factory.plugIn->Destroy(&plugIn_.factory, s);
        SrtpPlugInRelease(&plugIn_);
        SrtpPlugInUninitialize();
        SrtpPlugInSetClock(NULL);
        EXPECT_EQ(0, SrtpCryptoTypesGetLiveCipherCount());
        EXPECT_EQ(0, SrtpCryptoTypesGetLiveAuthCount());
    }
    ZelSrtpSession* NewSession()
    {
        ZelSrtpSession* s = plugIn_.factory.plugIn->Create(&plugIn_.factory);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a failure the caller receives NULL, and nothing is queued for TearDown.
        EXPECT_NE(nullptr, s);
        if (s != NULL)
            sessions_.push_back(s);
        return s;
    }
    /* Both sides keyed with one suite for RTP and RTCP. */
    ZelBool Key(ZelSrtpSession* s, bool local, const Keying& k, const Descriptions& rtp, const Descriptions& rtcp)
    {
        // One call keys a single direction, chosen by local. RTP and RTCP have separate
        // descriptions, so a test can give them different tag lengths, such as 80 bits and 32.
        return (local ? s->plugIn->SetLocalCryptoData : s->plugIn->SetRemoteCryptoData)(
            s, &k.list, rtp.Cipher(), rtp.Auth(), rtcp.Cipher(), rtcp.Auth());
    }
    // The packet must hold at least the 12 header bytes: the payload size is an unsigned
    // subtraction and would wrap to a huge value for anything shorter.
    ZelBool EncryptRtp(ZelSrtpSession* s, const Bytes& p, ZelDataBuffer* out)
    {
        /* Header and payload in two pieces, as the RTP session sends them. */
        ZelTransportBuffer pieces[2] = {{p.data(), 12}, {p.data() + 12, p.size() - 12}};
        return s->plugIn->EncryptRtp(s, pieces, 2, out, ZelAllocatorGetDefault());
    }
    ZelBool Decrypt(ZelSrtpSession* s, bool rtcp, const Bytes& p, ZelDataBuffer* out)
    {
        ZelDataBuffer in;
        // The session gets a fresh copy of the packet on each call, so a test can present the same
        // captured bytes twice and know they have not changed. The extra byte keeps the requested
        // capacity above zero even for an empty packet.
        ZelDataBufferConstruct(&in, (uint32_t)p.size() + 1, ZelAllocatorGetDefault());
        memcpy(in.data, p.data(), p.size());
        ZelDataBufferSetSize(&in, (uint32_t)p.size());
        ZelBool ok = rtcp ? s->plugIn->DecryptRtcp(s, &in, out, ZelAllocatorGetDefault())
                          : s->plugIn->DecryptRtp(s, &in, out, ZelAllocatorGetDefault());
        ZelDataBufferDestruct(&in);
        return ok;
    }

    SrtpPlugIn plugIn_;
    std::vector<ZelSrtpSession*> sessions_;
    int category_ = -1;
};

// Our kernels must give libsrtp's bytes exactly, and decode them.
TEST(SrtpPlugInKernels, ProtectLikeLibsrtpsOwnForEverySuite)
{
    for (const Suite& suite : kSuites)
    {
        SCOPED_TRACE(suite.name);
        uint32_t keyBytes = suite.cipherBits / 8;
        Keying keying(keyBytes, 3);
        // The payloads are 10 AES blocks, 75 blocks and nothing at all. The last one leaves a
        // header to authenticate and passes an empty second piece to EncryptRtp.
        std::vector<Bytes> rtp = {RtpPacket(1, 160), RtpPacket(2, 1200), RtpPacket(3, 0)};
        // SRTCP leaves the first 8 bytes in clear, so 20 of the 28 are encrypted: one full AES
        // block and 4 bytes of the next. This covers the partial block that the RTP payloads above
        // do not reach.
        std::vector<Bytes> rtcp = {RtcpPacket(1), RtcpPacket(2)};
        std::vector<Bytes> expected;
        ProtectWithLibsrtp(suite, keying.material, rtp, rtcp, &expected);
        ASSERT_EQ(rtp.size() + rtcp.size(), expected.size());

        ASSERT_TRUE(SrtpPlugInInitialize());
        SrtpPlugIn plugIn;
        SrtpPlugInConstruct(&plugIn, ZelAllocatorGetDefault());
        ZelSrtpSession* s = plugIn.factory.plugIn->Create(&plugIn.factory);
        ASSERT_NE(nullptr, s);
        Descriptions d(suite.cipherBits, suite.tagBits);
        ASSERT_TRUE(s->plugIn->SetLocalCryptoData(s, &keying.list, d.Cipher(), d.Auth(), d.Cipher(), d.Auth()));
        // The same key in both directions lets one session decrypt its own output.
        ASSERT_TRUE(s->plugIn->SetRemoteCryptoData(s, &keying.list, d.Cipher(), d.Auth(), d.Cipher(), d.Auth()));
        // The streams run on the engine's kernels, not libsrtp's.
        EXPECT_GT(SrtpCryptoTypesGetLiveCipherCount(), 0);
        EXPECT_GT(SrtpCryptoTypesGetLiveAuthCount(), 0);
        ZelDataBuffer out, back;
        ZelDataBufferConstruct(&out, 0, ZelAllocatorGetDefault());
        ZelDataBufferConstruct(&back, 0, ZelAllocatorGetDefault());
        // Runs on through both loops, since expected holds the RTP packets first and the RTCP
        // packets after them, in the order they were protected.
        size_t n = 0;
        for (const Bytes& p : rtp)
        {
            ZelTransportBuffer pieces[2] = {{p.data(), 12}, {p.data() + 12, p.size() - 12}};
            ASSERT_TRUE(s->plugIn->EncryptRtp(s, pieces, 2, &out, ZelAllocatorGetDefault()));
            EXPECT_EQ(expected[n++], Contents(&out));
            ASSERT_TRUE(s->plugIn->DecryptRtp(s, &out, &back, ZelAllocatorGetDefault()));
            EXPECT_EQ(p, Contents(&back));
        }
        for (const Bytes& p : rtcp)
        {
            ASSERT_TRUE(s->plugIn->EncryptRtcp(s, p.data(), (uint32_t)p.size(), &out, ZelAllocatorGetDefault()));
            EXPECT_EQ(expected[n++], Contents(&out));
            ASSERT_TRUE(s->plugIn->DecryptRtcp(s, &out, &back, ZelAllocatorGetDefault()));
            EXPECT_EQ(p, Contents(&back));
        }
        ZelDataBufferDestruct(&out);
        ZelDataBufferDestruct(&back);
        plugIn.factory.plugIn->Destroy(&plugIn.factory, s);
        // Closing the plug-in within the loop matters: the next suite starts with libsrtp on its
        // own, which has to initialize it afresh with its built-in kernels.
        SrtpPlugInUninitialize();
    }
}

TEST_F(SrtpPlugInTest, OnlyCipheredAndAuthenticatedSuitesGetAPolicy)
{
    struct Case
    {
        const char* name;
        uint32_t cipherBits, tagBits;
        const char* mode;
        bool policy;
    };
    // Accepted rows pair 128 or 256 cipher bits with a tag of 80 or 32, and the mode matches in
    // either letter case. Each refused row departs from that in its key size, tag, mode or a
    // missing description.
    const Case cases[] = {
        {"128/80", 128, 80, "CM", true},     {"128/32", 128, 32, "cm", true},
        {"256/80", 256, 80, "CM", true},     {"256/32", 256, 32, "CM", true},
        {"192-bit", 192, 80, "CM", false},   {"auth only", 0, 32, "CM", false},
        {"cipher only", 128, 0, "CM", false}, {"neither", 0, 0, "CM", false},
        {"no mode", 128, 80, NULL, false},   {"tag 64", 128, 64, "CM", false},
        {"F8 mode", 128, 80, "F8", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new capture per row, so the count of one warning belongs to this row alone.
        ZelLogCapture warnings(category_, {ZEL_LOGLEVEL_WARNING});
        Descriptions d(c.cipherBits, c.tagBits, c.mode);
        srtp_crypto_policy_t policy;
        memset(&policy, 0, sizeof(policy));
        EXPECT_EQ(c.policy, (bool)SetCryptoPolicyFromCryptoData(&policy, d.Cipher(), d.Auth()));
        if (c.policy)
        {
            EXPECT_EQ(c.tagBits / 8, (uint32_t)policy.auth_tag_len);
            // libsrtp counts the salt as part of the key length: 128 / 8 + 14 = 30, and 256 / 8 +
            // 14 = 46.
            EXPECT_EQ((int)(c.cipherBits / 8 + 14), policy.cipher_key_len);
            EXPECT_TRUE(warnings.Messages().empty());
        }
        else
        {
            ASSERT_EQ(1u, warnings.Messages().size());
            EXPECT_EQ(0u, warnings.Messages()[0].find("No crypto policy found for crypto data: crypt="));
        }
    }
    Descriptions d(192, 80);
    ZelLogCapture warnings(category_, {ZEL_LOGLEVEL_WARNING});
    srtp_crypto_policy_t policy;
    SetCryptoPolicyFromCryptoData(&policy, d.Cipher(), d.Auth());
    ASSERT_EQ(1u, warnings.Messages().size());
    EXPECT_EQ("No crypto policy found for crypto data: crypt=AES/CM/192, auth=SHA-1/HMAC/160/80",
              warnings.Messages()[0]);
}

TEST_F(SrtpPlugInTest, KeyingIsSetOnceAndRepeatsOnlyIdentically)
{
    ZelSrtpSession* s = NewSession();
    Descriptions rtp(128, 80), rtcp(128, 32), other(256, 80);
    Keying keying(16, 1), sameKeying(16, 1), otherKeying(16, 2), wrongLength(32, 1);
    EXPECT_FALSE(s->plugIn->SetLocalCryptoData(s, NULL, rtp.Cipher(), rtp.Auth(), rtcp.Cipher(), rtcp.Auth()));
    // A key that does not fit the suite is refused rather than read past its end.
    EXPECT_FALSE(Key(s, true, wrongLength, rtp, rtcp));
    // Succeeds after two refusals, which shows that a failed attempt leaves the session open to
    // being keyed.
    ASSERT_TRUE(Key(s, true, keying, rtp, rtcp));
    // A separate object holding equal bytes, so the comparison has to go by content and not by
    // address.
    EXPECT_TRUE(Key(s, true, sameKeying, rtp, rtcp));
    {
        ZelLogCapture errors(category_, {ZEL_LOGLEVEL_ERROR});
        EXPECT_FALSE(Key(s, true, otherKeying, rtp, rtcp));
        // The key is unchanged here, but RTCP moves from a 32-bit tag to an 80-bit one; a changed
        // suite counts as changed crypto data too.
        EXPECT_FALSE(Key(s, true, keying, rtp, rtp));
        ASSERT_EQ(2u, errors.Messages().size());
        EXPECT_EQ("SRTP local crypto data changed mid-session; not supported", errors.Messages()[0]);
    }
    // The remote side accepts a key that the local side has just refused, because each direction
    // remembers its own keying.
    ASSERT_TRUE(Key(s, false, otherKeying, rtp, rtcp));
    EXPECT_TRUE(Key(s, false, otherKeying, rtp, rtcp));
    ZelLogCapture errors(category_, {ZEL_LOGLEVEL_ERROR});
    EXPECT_FALSE(Key(s, false, keying, rtp, rtcp));
    ASSERT_EQ(1u, errors.Messages().size());
    EXPECT_EQ("SRTP remote crypto data changed mid-session; not supported", errors.Messages()[0]);
}

TEST_F(SrtpPlugInTest, ReplayWindowDefaultsTo1024)
{
    Descriptions d(128, 80);
    Keying defaulted(16, 1, 0), given(16, 1, 64);
    ZelSrtpSession* a = NewSession();
    ZelSrtpSession* b = NewSession();
    ASSERT_TRUE(Key(a, false, defaulted, d, d));
    ASSERT_TRUE(Key(b, true, given, d, d));
    // The cast needs the ZelSrtpSession part to sit at the very start of SrtpSession; a member
    // placed before it would make these reads wrong.
    EXPECT_EQ(1024u, reinterpret_cast<SrtpSession*>(a)->remotePolicy.window_size);
    EXPECT_EQ(64u, reinterpret_cast<SrtpSession*>(b)->localPolicy.window_size);
}

// RTP tag of 10 bytes, RTCP tag of 4: the minimum lengths follow each.
TEST_F(SrtpPlugInTest, ShortPacketsStopBeforeLibsrtp)
{
    ZelSrtpSession* s = NewSession();
    Descriptions rtp(128, 80), rtcp(128, 32);
    Keying keying(16, 1);
    ASSERT_TRUE(Key(s, false, keying, rtp, rtcp));
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, ZelAllocatorGetDefault());
    ZelLogCapture errors(category_, {ZEL_LOGLEVEL_ERROR});
    // A 12-byte header and a 10-byte tag make the minimum of 22. A payload of 9 gives 21 bytes and
    // stops at the length check; a payload of 10 gives 22 and fails later with a different
    // message.
    EXPECT_FALSE(Decrypt(s, false, Bytes(RtpPacket(1, 9)), &out));
    EXPECT_FALSE(Decrypt(s, false, Bytes(RtpPacket(1, 10)), &out));
    // With the 4-byte RTCP tag the minimum is 12, so 11 bytes stop at the length check and 12 get
    // past it.
    EXPECT_FALSE(Decrypt(s, true, Bytes(11, 0x80), &out));
    EXPECT_FALSE(Decrypt(s, true, Bytes(12, 0x80), &out));
    std::vector<std::string> m = errors.Messages();
    ASSERT_EQ(4u, m.size());
    EXPECT_EQ("Error decrypting srtp packet: too short (21 bytes, min is 22)", m[0]);
    EXPECT_EQ(0u, m[1].find("Error decrypting srtp packet: ")) << m[1];
    EXPECT_EQ(std::string::npos, m[1].find("too short"));
    EXPECT_EQ("Error decrypting srtcp packet: too short (11 bytes, min is 12)", m[2]);
    EXPECT_EQ(std::string::npos, m[3].find("too short"));
    ZelDataBufferDestruct(&out);
}

TEST_F(SrtpPlugInTest, TamperingAndReplayAreRefusedAtTheirLevels)
{
    ZelSrtpSession* sender = NewSession();
    ZelSrtpSession* receiver = NewSession();
    Descriptions d(128, 80);
    Keying keying(16, 4);
    ASSERT_TRUE(Key(sender, true, keying, d, d));
    ASSERT_TRUE(Key(receiver, false, keying, d, d));
    ZelDataBuffer wire, out;
    ZelDataBufferConstruct(&wire, 0, ZelAllocatorGetDefault());
    ZelDataBufferConstruct(&out, 0, ZelAllocatorGetDefault());
    ASSERT_TRUE(EncryptRtp(sender, RtpPacket(7, 40), &wire));
    Bytes good = Contents(&wire);
    Bytes tampered = good;
    // Byte 20 lies in the payload, 8 bytes beyond the header, so the packet still parses with the
    // same sequence number and source, and the change shows up in the authentication tag.
    tampered[20] ^= 1;

    ZelLogCapture log(category_, {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_DEBUG});
    EXPECT_FALSE(Decrypt(receiver, false, tampered, &out));
    // The genuine packet is still accepted after the forged one with the same sequence number, so
    // a failed authentication must not mark that number as received. The second delivery is then
    // the replay.
    EXPECT_TRUE(Decrypt(receiver, false, good, &out));
    EXPECT_EQ(RtpPacket(7, 40), Contents(&out));
    EXPECT_FALSE(Decrypt(receiver, false, good, &out));
    std::vector<std::string> m = log.Messages();
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ("Error decrypting srtp packet: authentication failure (err #7)", m[0]);
    EXPECT_EQ("Normal error decrypting srtp packet: replay check failed (bad index) (err #9)", m[1]);
    ZelDataBufferDestruct(&wire);
    ZelDataBufferDestruct(&out);
}

/* The signalled lifetime bounds each kind of packet on each side; without one only libsrtp's own
   limits apply. */
TEST_F(SrtpPlugInTest, AMasterKeyServesNoMoreThanItsLifetimeOfEachKind)
{
    Descriptions d(128, 80);
    // Both carry the same key bytes; they differ in the lifetime alone, 2 packets against none
    // given. That lets the unlimited sender produce a third packet that the limited receiver could
    // otherwise decrypt.
    Keying limited(16, 3, 0, 2), unlimited(16, 3);
    ZelSrtpSession* sender = NewSession();
    ZelSrtpSession* unlimitedSender = NewSession();
    ZelSrtpSession* receiver = NewSession();
    ASSERT_TRUE(Key(sender, true, limited, d, d));
    ASSERT_TRUE(Key(unlimitedSender, true, unlimited, d, d));
    ASSERT_TRUE(Key(receiver, false, limited, d, d));
    ZelDataBuffer wire, out;
    ZelDataBufferConstruct(&wire, 0, ZelAllocatorGetDefault());
    ZelDataBufferConstruct(&out, 0, ZelAllocatorGetDefault());
    std::vector<Bytes> rtp, rtcp;
    ZelLogCapture errors(category_, {ZEL_LOGLEVEL_ERROR});
    for (uint16_t seq = 1; seq <= 3; ++seq)
    {
        ZelBool sent = EncryptRtp(sender, RtpPacket(seq, 20), &wire);
        EXPECT_EQ(seq <= 2, sent != 0) << seq;
        Bytes report = RtcpPacket((uint8_t)seq);
        ZelBool reported = sender->plugIn->EncryptRtcp(sender, report.data(), (uint32_t)report.size(), &wire,
                                                       ZelAllocatorGetDefault());
        EXPECT_EQ(seq <= 2, reported != 0) << seq;
        /* The same key without a lifetime goes on; the receiver's lifetime stops it there. */
        ASSERT_TRUE(EncryptRtp(unlimitedSender, RtpPacket(seq, 20), &wire));
        rtp.push_back(Contents(&wire));
        ASSERT_TRUE(unlimitedSender->plugIn->EncryptRtcp(unlimitedSender, report.data(), (uint32_t)report.size(),
                                                         &wire, ZelAllocatorGetDefault()));
        rtcp.push_back(Contents(&wire));
    }
    // Refused like packet 3 but without another message: the list below has one line for protected
    // RTP although two calls failed, so the limit is reported once per kind and direction.
    EXPECT_FALSE(EncryptRtp(sender, RtpPacket(4, 20), &wire));
    for (size_t i = 0; i < 3; ++i)
    {
        // RTP and RTCP alternate, and two of each get through, four packets in all, so the kinds
        // are counted separately. One shared count would refuse the second pair.
        EXPECT_EQ(i < 2, Decrypt(receiver, false, rtp[i], &out) != 0) << i;
        EXPECT_EQ(i < 2, Decrypt(receiver, true, rtcp[i], &out) != 0) << i;
    }
    EXPECT_EQ((std::vector<std::string>{
                  "SRTP master key lifetime reached: 2 srtp packets protected; a new key is needed",
                  "SRTP master key lifetime reached: 2 srtcp packets protected; a new key is needed",
                  "SRTP master key lifetime reached: 2 srtp packets unprotected; a new key is needed",
                  "SRTP master key lifetime reached: 2 srtcp packets unprotected; a new key is needed"}),
              errors.Messages());
    ZelDataBufferDestruct(&wire);
    ZelDataBufferDestruct(&out);
}

TEST_F(SrtpPlugInTest, RemovingAnUnknownSourceIsInformation)
{
    ZelSrtpSession* s = NewSession();
    ZelLogCapture log(category_, {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_INFO});
    // The session has not been keyed, so no source can be known to it; the call still has to
    // return normally and leave a log line.
    s->plugIn->RemoveLocalSource(s, 1234);
    s->plugIn->RemoveRemoteSource(s, 5678);
    std::vector<std::string> m = log.Messages();
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ("Error removing local source 1234: no appropriate context found (err #13)", m[0]);
    EXPECT_EQ("Error removing remote source 5678: no appropriate context found (err #13)", m[1]);
    // The messages begin with the word Error, so a capture limited to the error level is what
    // shows that they are logged at a lower one.
    ZelLogCapture errors(category_, {ZEL_LOGLEVEL_ERROR});
    s->plugIn->RemoveLocalSource(s, 1);
    EXPECT_TRUE(errors.Messages().empty());
}

TEST_F(SrtpPlugInTest, StatisticsLineAtMostOncePerSecond)
{
    ZelSrtpSession* s = NewSession();
    Descriptions d(128, 80);
    Keying keying(16, 5);
    ASSERT_TRUE(Key(s, true, keying, d, d));
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, ZelAllocatorGetDefault());
    ZelLogCapture info(category_, {ZEL_LOGLEVEL_INFO});
    // The interval runs from the first packet and not from clock zero: at 5 s nothing is printed,
    // at 5.9 s still nothing, and at 6.5 s the line reports 1.5 seconds.
    gFakeNow = 5000000000LL;
    ASSERT_TRUE(EncryptRtp(s, RtpPacket(1, 100), &out));
    gFakeNow += 900000000LL;
    ASSERT_TRUE(EncryptRtp(s, RtpPacket(2, 100), &out));
    EXPECT_TRUE(info.Messages().empty());
    gFakeNow += 600000000LL;
    Bytes rtcp = RtcpPacket(1);
    ASSERT_TRUE(s->plugIn->EncryptRtcp(s, rtcp.data(), (uint32_t)rtcp.size(), &out, ZelAllocatorGetDefault()));
    ASSERT_EQ(1u, info.Messages().size());
    // Sizes are those of the plain packets: 2 x (12 + 100) = 224 for RTP and 28 for RTCP, without
    // tags or the SRTCP index. Totals and interval figures agree because this is the first line
    // printed.
    EXPECT_EQ("SRTP: 0 RTP packets / 0 RTCP packets (0 RTP bytes / 0 RTCP bytes) decoded, 2 RTP packets / 1 RTCP "
              "packets (224 RTP bytes / 28 RTCP bytes) encoded total; 0 RTP packets / 0 RTCP packets (0 RTP bytes / "
              "0 RTCP bytes) decoded, 2 RTP packets / 1 RTCP packets (224 RTP bytes / 28 RTCP bytes) encoded in "
              "previous 1.500000000 sec.",
              info.Messages()[0]);
    // Half a second after the last line and 2 seconds after the first packet, so a limit that was
    // not restarted by printing would fail here.
    gFakeNow += 500000000LL;
    ASSERT_TRUE(EncryptRtp(s, RtpPacket(3, 100), &out));
    EXPECT_EQ(1u, info.Messages().size());
    ZelDataBufferDestruct(&out);
}

// Every line the plug-in writes, at every level, through keying, traffic and failures.
TEST_F(SrtpPlugInTest, LogNeverShowsKeyOrSalt)
{
    ZelLogCapture log(category_, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    Keying keying(32, 9);
    {
        ZelSrtpSession* a = NewSession();
        ZelSrtpSession* b = NewSession();
        Descriptions d(256, 80), bad(192, 80);
        Keying other(32, 10), wrong(16, 9);
        EXPECT_FALSE(Key(a, true, wrong, d, d));
        EXPECT_FALSE(Key(a, true, keying, bad, d));
        ASSERT_TRUE(Key(a, true, keying, d, d));
        EXPECT_FALSE(Key(a, true, other, d, d));
        ASSERT_TRUE(Key(b, false, keying, d, d));
        ZelDataBuffer wire, out;
        ZelDataBufferConstruct(&wire, 0, ZelAllocatorGetDefault());
        ZelDataBufferConstruct(&out, 0, ZelAllocatorGetDefault());
        for (uint16_t i = 1; i < 4; i++)
        {
            // Two seconds per round exceeds the one-second limit, so statistics lines are among
            // those searched.
            gFakeNow += 2000000000LL;
            ASSERT_TRUE(EncryptRtp(a, RtpPacket(i, 50), &wire));
            EXPECT_TRUE(Decrypt(b, false, Contents(&wire), &out));
            // The same packet again, to bring the replay message into the log.
            EXPECT_FALSE(Decrypt(b, false, Contents(&wire), &out));
        }
        ZelDataBufferDestruct(&wire);
        ZelDataBufferDestruct(&out);
    }
    // Key, salt and both together are searched separately. In Base64 the salt alone looks
    // different from the salt inside the whole, because it starts at byte 32, which is not a
    // multiple of 3.
    std::vector<Bytes> secrets = {Bytes(keying.material.begin(), keying.material.begin() + 32),
                                  Bytes(keying.material.begin() + 32, keying.material.end()), keying.material};
    std::vector<std::string> forms;
    for (const Bytes& b : secrets)
    {
        forms.push_back(Hex(b, false));
        forms.push_back(Hex(b, true));
        std::string text(ZelBase64EncodedLength(b.size()) + 1, '\0');
        text.resize(ZelBase64Encode(b.data(), b.size(), text.data(), ZEL_FALSE));
        forms.push_back(text.substr(0, text.size() * 3 / 4)); /* padding and the last bits vary */
    }
    std::vector<std::string> m = log.Messages();
    // Without a minimum number of lines, the search below would pass on an empty log and prove
    // nothing.
    EXPECT_GE(m.size(), 6u);
    for (const std::string& line : m)
        for (const std::string& form : forms)
            EXPECT_EQ(std::string::npos, line.find(form)) << line;
}

} // namespace QUILO_UNITY_ID
} // namespace
