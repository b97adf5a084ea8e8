/*
 * Plays a TURN server's error answers against one destination and checks which credentials its
 * next requests carry. Build lets the destination add its attributes to an Allocate request, and
 * Answer hands it an error code with an optional realm and nonce. The fixture stands in for the
 * allocation: it keeps the nonce between the two, while kind, key and generation live in the
 * destination. The generation that Build reports goes back through Answer, which lets the
 * destination tell a refusal of its current credentials from one of older ones. No socket is
 * opened here.
 */
#include "transport/ZelTurnDestination.h"

#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "transport/ZelMd5.h"
#include "transport/ZelTransport.h"

#include "CryptoTestUtil.h"
#include "StunTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace
{
namespace QUILO_UNITY_ID
{

const char kSoftware[] = "Quilo SDK TURN Client 1.2.3.4";

class ZelTurnDestinationTest : public ::testing::Test
{
protected:
    // The table is all zeros, so the transport only gives the address something to point to; no
    // test may take a path that calls through it.
    ZelTransportPlugIn plugIn_ = {};
    ZelTransport transport_ = {&plugIn_};
    ZelSharedPtr ref_;
    // Borrowed from ref_ and valid until TearDown destructs that.
    ZelTurnDestination* d_ = nullptr;
    /* The allocation's side: its last nonce. */
    ZelDataBuffer nonce_;
    // Kept apart from the buffer's size, because Build must pass NULL, not an empty buffer, when
    // there is no nonce.
    ZelBool noncePresent_ = ZEL_FALSE;

    void SetUp() override
    {
        ASSERT_TRUE(ZelRandomInitialize());
        ZelSocketAddress server;
        ASSERT_NE(ZelSocketAddressConstructFromString(&server, "127.0.0.1:3478"), nullptr);
        ZelTransportAddress address;
        ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&address, &transport_, &server), nullptr);
        ASSERT_NE(ZelTurnDestinationConstruct(&ref_, &address, ZelAllocatorGetDefault()), nullptr);
        // The destination outlives this address, so it works from its own copy, which a later test
        // reads as d_->server.
        ZelTransportAddressDestruct(&address);
        d_ = static_cast<ZelTurnDestination*>(ref_.object);
        ZelDataBufferConstruct(&nonce_, 0, NULL);
    }
    void TearDown() override
    {
        ZelDataBufferDestruct(&nonce_);
        ZelSharedPtrDestruct(&ref_);
        ZelRandomUninitialize();
    }

    /* Builds an Allocate request as the allocation would and reports what it carries. */
    struct Request
    {
        // The destructor releases both m and key, so every Request has to go through Build before
        // it leaves scope.
        ZelStunMessage m;
        uint64_t generation = 0;
        ZelDataBuffer key;
        ZelBool useIntegrity = ZEL_FALSE;
        // Attribute types in message order, so comparing them checks the order as well as the set.
        std::vector<uint16_t> types;
        ~Request()
        {
            ZelDataBufferDestruct(&key);
            ZelStunMessageDestruct(&m);
        }
    };
    void Build(Request* r)
    {
        ASSERT_NE(ZelStunMessageConstruct(&r->m, ZEL_STUN_METHOD_ALLOCATE, ZEL_STUN_CLASS_REQUEST,
                                          ZelAllocatorGetDefault()),
                  nullptr);
        ZelDataBufferConstruct(&r->key, 0, NULL);
        ASSERT_TRUE(ZelTurnDestinationAddCredentialsAndSoftware(d_, noncePresent_ ? &nonce_ : NULL, kSoftware, &r->m,
                                                                &r->generation, &r->key, &r->useIntegrity));
        for (const ZelStunAttribute* a = r->m.attributes.begin; a != r->m.attributes.end; ++a)
            r->types.push_back(a->type);
    }
    /* *realmSetOut: whether CredentialsRequired would name the realm, or give NULL. */
    int32_t Answer(uint16_t code, const char* realm, const char* nonce, uint64_t generation,
                   std::string* realmOut, bool* realmSetOut = nullptr)
    {
        // A std::string cannot be made from a null pointer, so null becomes empty here. The call
        // below looks at the original pointers and still passes NULL for an absent attribute.
        std::string realmBytes = realm ? realm : "", nonceBytes = nonce ? nonce : "";
        TestPacket realmBuffer(std::vector<uint8_t>(realmBytes.begin(), realmBytes.end()));
        TestPacket nonceBuffer(std::vector<uint8_t>(nonceBytes.begin(), nonceBytes.end()));
        ZelString text;
        ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
        // Starts as true, so that a false result can only have been written by the call.
        ZelBool realmSet = ZEL_TRUE;
        int32_t result = ZelTurnDestinationHandleGenericResponseErrors(
            d_, &nonce_, &noncePresent_, generation, code, realm ? &realmBuffer.buffer : NULL,
            nonce ? &nonceBuffer.buffer : NULL, &text, &realmSet);
        if (realmSetOut)
            *realmSetOut = realmSet != ZEL_FALSE;
        if (realmOut)
            *realmOut = std::string(ZelStringCStr(&text), ZelStringLength(&text));
        ZelStringDestruct(&text);
        return result;
    }
};

std::vector<uint8_t> Md5(const std::string& text)
{
    std::vector<uint8_t> digest(ZEL_MD5_DIGEST_SIZE);
    EXPECT_TRUE(ZelMd5Digest(text.data(), static_cast<uint32_t>(text.size()), digest.data()));
    return digest;
}

TEST_F(ZelTurnDestinationTest, LongTermCredentialsAfterA401WithRealmAndNonce)
{
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&ref_, "user", "pass"));
    Request first;
    Build(&first);
    /* The kind is not known yet: no credentials, only SOFTWARE. */
    EXPECT_FALSE(first.useIntegrity);
    EXPECT_EQ(first.types, std::vector<uint16_t>{ZEL_STUN_ATTRIBUTE_SOFTWARE});
    EXPECT_EQ(BufferText(&first.m.attributes.begin->value), kSoftware);

    // The refused request carried no credentials, so the answer is to resend, not to ask the user,
    // although its generation is current. The realm settles the kind as long-term, and only now
    // can the key be derived.
    EXPECT_EQ(Answer(401, "example.org", "n0nce", first.generation, nullptr), ZEL_TURN_RESPONSE_RETRY);
    EXPECT_EQ(d_->credentialKind, ZEL_TURN_CREDENTIALS_LONG_TERM);
    // The long-term key is the MD5 digest of username, realm and password joined by colons.
    EXPECT_EQ(BufferBytes(&d_->key), Md5("user:example.org:pass"));

    Request second;
    Build(&second);
    EXPECT_TRUE(second.useIntegrity);
    // MESSAGE-INTEGRITY has to be last: its hash covers the attributes before it, SOFTWARE
    // included.
    EXPECT_EQ(second.types, (std::vector<uint16_t>{ZEL_STUN_ATTRIBUTE_USERNAME, ZEL_STUN_ATTRIBUTE_REALM,
                                                   ZEL_STUN_ATTRIBUTE_NONCE, ZEL_STUN_ATTRIBUTE_SOFTWARE,
                                                   ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY}));
    EXPECT_EQ(second.generation, d_->generation);
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, NULL);
    // The integrity check runs over the serialized bytes, so the message must be written out
    // first.
    ASSERT_TRUE(ZelStunMessageSerialize(&second.m, &wire, ZelAllocatorGetDefault()));
    // Computed apart from second.key, so a wrongly derived key cannot confirm itself.
    std::vector<uint8_t> key = Md5("user:example.org:pass");
    EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&second.m, &wire, key.data(), 16, ZEL_FALSE));
    ZelDataBufferDestruct(&wire);

    /* The same realm again, to a request that carried the current credentials: ask the user. */
    std::string realm;
    bool realmSet = false;
    EXPECT_EQ(Answer(401, "example.org", "n0nce2", second.generation, &realm, &realmSet),
              ZEL_TURN_RESPONSE_CREDENTIALS_NEEDED);
    EXPECT_EQ(realm, "example.org");
    EXPECT_TRUE(realmSet);

    /* New credentials raise the generation, so the same 401 now leads to a resend; the same ones again
       change nothing. */
    uint64_t before = d_->generation;
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&ref_, "user", "other"));
    EXPECT_EQ(d_->generation, before + 1);
    EXPECT_EQ(BufferBytes(&d_->key), Md5("user:example.org:other"));
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&ref_, "user", "other"));
    EXPECT_EQ(d_->generation, before + 1);
    // second.generation is now one behind the destination's, so this 401 refuses the old password
    // and says nothing about the new one.
    EXPECT_EQ(Answer(401, "example.org", "n0nce3", second.generation, nullptr), ZEL_TURN_RESPONSE_RETRY);
}

/* Credentials equal to the stored ones change nothing, also the empty ones a new destination holds:
   no generation, no key, and the first request still goes without credentials. */
TEST_F(ZelTurnDestinationTest, CredentialsEqualToTheStoredOnesChangeNothing)
{
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&ref_, "", ""));
    EXPECT_FALSE(d_->credentialsSet);
    EXPECT_EQ(d_->generation, 0u);
    std::string realm;
    // Generation 0 is the current one, but with no credentials set there is nothing to resend
    // with, so the user is asked even on the first 401.
    EXPECT_EQ(Answer(401, "example.org", "n0nce", 0, &realm), ZEL_TURN_RESPONSE_CREDENTIALS_NEEDED);
    EXPECT_EQ(realm, "example.org");
    EXPECT_EQ(d_->key.size, 0u);
}

/* Credentials that cannot be stored leave none behind, and raise the generation once: nothing
   was set that the failure undoes. */
TEST_F(ZelTurnDestinationTest, CredentialsThatCannotBeStoredAreCleared)
{
    ZelTestAllocator allocator;
    ZelSharedPtr ref;
    {
        ZelTransportAddress address;
        ASSERT_NE(ZelTransportAddressConstructCopy(&address, &d_->server), nullptr);
        ASSERT_NE(ZelTurnDestinationConstruct(&ref, &address, allocator.get()), nullptr);
        ZelTransportAddressDestruct(&address);
    }
    ZelTurnDestination* d = static_cast<ZelTurnDestination*>(ref.object);
    // Set only after construction, so the destination itself gets its memory and just the storing
    // of the credentials fails.
    allocator.FailNow();
    EXPECT_FALSE(ZelTurnDestinationSetCredentials(&ref, "alice", "secret"));
    allocator.Heal();
    EXPECT_FALSE(d->credentialsSet);
    EXPECT_EQ(d->credentialKind, ZEL_TURN_CREDENTIALS_NONE);
    EXPECT_EQ(ZelStringLength(&d->username), 0u);
    EXPECT_EQ(ZelStringLength(&d->password), 0u);
    EXPECT_EQ(d->generation, 1u);
    // The failure left empty strings behind, so the same pair counts as new: the generation goes
    // from 0 to 1 for the failure and to 2 here.
    EXPECT_TRUE(ZelTurnDestinationSetCredentials(&ref, "alice", "secret"));
    EXPECT_TRUE(d->credentialsSet);
    EXPECT_EQ(d->generation, 2u);
    // The destination's memory came from the local allocator, so it must be released before that
    // leaves scope.
    ZelSharedPtrDestruct(&ref);
}

/* The key of RFC 5769 section 2.4 verifies that vector's MESSAGE-INTEGRITY. */
TEST_F(ZelTurnDestinationTest, Rfc5769Section2_4KeyVerifiesTheSampleRequest)
{
    // Escaped bytes keep the key independent of the source file's encoding, since the digest is
    // taken over the bytes as they stand.
    const char* username = "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&ref_, username, "TheMatrIX"));
    // Only the realm matters for the key; the nonce is not hashed into it.
    EXPECT_EQ(Answer(401, "example.org", "f//499k954d6OL34oL9FSTvy64sA", 0, nullptr), ZEL_TURN_RESPONSE_RETRY);

    std::ifstream file(std::string(QUILO_TEST_DATA_DIR) + "/stun-corpus/rfc5769-2.4-long-term-request",
                       std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and stops here. The 116 bytes are the 20-byte
    // STUN header and 96 bytes of attributes.
    ASSERT_EQ(bytes.size(), 116u);
    TestPacket packet(bytes);
    ZelStunMessage m;
    ASSERT_NE(ZelStunMessageConstructFromBuffer(&m, &packet.buffer, ZEL_TRUE, NULL, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&m, &packet.buffer, d_->key.data, d_->key.size, ZEL_FALSE));
    ZelStunMessageDestruct(&m);
}

TEST_F(ZelTurnDestinationTest, ShortTermCredentialsAfterA401WithoutRealm)
{
    /* No credentials yet: the user is asked at once. */
    std::string realm = "unset";
    bool realmSet = true;
    EXPECT_EQ(Answer(401, nullptr, nullptr, 0, &realm, &realmSet), ZEL_TURN_RESPONSE_CREDENTIALS_NEEDED);
    EXPECT_EQ(realm, "");
    EXPECT_FALSE(realmSet); /* CredentialsRequired names no realm */
    EXPECT_EQ(d_->credentialKind, ZEL_TURN_CREDENTIALS_SHORT_TERM);

    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&ref_, "user", "pass"));
    // A short-term key is the password itself, without a digest. The kind was settled by the 401
    // above, so the key is there as soon as the credentials are.
    EXPECT_EQ(BufferText(&d_->key), "pass");
    Request r;
    Build(&r);
    EXPECT_TRUE(r.useIntegrity);
    EXPECT_EQ(r.types, (std::vector<uint16_t>{ZEL_STUN_ATTRIBUTE_USERNAME, ZEL_STUN_ATTRIBUTE_SOFTWARE,
                                              ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY}));

    /* A realm that appears later switches to long-term credentials with a new key. */
    EXPECT_EQ(Answer(401, "r", "n", r.generation, nullptr), ZEL_TURN_RESPONSE_RETRY);
    EXPECT_EQ(BufferBytes(&d_->key), Md5("user:r:pass"));
}

TEST_F(ZelTurnDestinationTest, StaleNonceAndOtherErrors)
{
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&ref_, "user", "pass"));
    /* Without a realm a new nonce is no reason to resend. */
    EXPECT_EQ(Answer(438, nullptr, "fresh", 0, nullptr), ZEL_TURN_RESPONSE_FAILURE);
    EXPECT_EQ(Answer(401, "example.org", "n1", 0, nullptr), ZEL_TURN_RESPONSE_RETRY);
    // Unlike the 438 above, this one finds a realm held from the 401 before it, so the new nonce
    // is enough to resend even though the credentials are current.
    EXPECT_EQ(Answer(438, nullptr, "n2", d_->generation, nullptr), ZEL_TURN_RESPONSE_RETRY);
    EXPECT_TRUE(noncePresent_);
    EXPECT_EQ(BufferText(&nonce_), "n2");
    Request r;
    Build(&r);
    // Index 2 is NONCE, after USERNAME and REALM in a long-term request.
    EXPECT_EQ(BufferText(&r.m.attributes.begin[2].value), "n2");

    // Without a new nonce a resend would meet the same refusal.
    EXPECT_EQ(Answer(438, nullptr, nullptr, d_->generation, nullptr), ZEL_TURN_RESPONSE_FAILURE);
    // A 403 does not concern credentials, so its realm and nonce give no cause to resend.
    EXPECT_EQ(Answer(403, "example.org", "n3", 0, nullptr), ZEL_TURN_RESPONSE_FAILURE);

    /* A 401 without NONCE drops the held one: long-term requests then go without credentials. */
    EXPECT_EQ(Answer(401, "example.org", nullptr, d_->generation, nullptr), ZEL_TURN_RESPONSE_CREDENTIALS_NEEDED);
    EXPECT_FALSE(noncePresent_);
    Request bare;
    Build(&bare);
    EXPECT_FALSE(bare.useIntegrity);
}

} // namespace QUILO_UNITY_ID
} // namespace
