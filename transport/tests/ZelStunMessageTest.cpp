#include "transport/ZelStunMessage.h"

#include "Zel/Os/ZelRandom.h"
#include "transport/ZelMd5.h"

#include "CryptoTestUtil.h"
#include "StunTestUtil.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Alloc()
{
    return ZelAllocatorGetDefault();
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

class ZelStunMessageTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelRandomInitialize()); }
    void TearDown() override { ZelRandomUninitialize(); }
};

/* Owns a parsed or built message for the length of a test. */
struct Message
{
    ZelStunMessage m;
    bool live = false;
    ~Message()
    {
        if (live)
            ZelStunMessageDestruct(&m);
    }
    const ZelStunAttribute* Find(uint16_t type) const
    {
        for (const ZelStunAttribute* a = m.attributes.begin; a != m.attributes.end; ++a)
            if (a->type == type)
                return a;
        return nullptr;
    }
    std::vector<uint16_t> Types() const
    {
        std::vector<uint16_t> types;
        for (const ZelStunAttribute* a = m.attributes.begin; a != m.attributes.end; ++a)
            types.push_back(a->type);
        return types;
    }
    bool Add(const ZelStunAttribute* attribute)
    {
        return attribute && ZelVector_ZelStunAttributePushBack(&m.attributes, attribute);
    }
};

/* Parses and keeps the outcome: a message, with or without an error response to send. */
struct Parsed : Message
{
    ZelBool sendError = ZEL_FALSE;
    Parsed(const ZelDataBuffer* packet, ZelBool requireCookie = ZEL_TRUE)
    {
        live = ZelStunMessageConstructFromBuffer(&m, packet, requireCookie, &sendError, Alloc()) != nullptr;
    }
};

std::vector<uint8_t> Serialize(const ZelStunMessage* message)
{
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, NULL);
    EXPECT_TRUE(ZelStunMessageSerialize(message, &out, Alloc()));
    std::vector<uint8_t> bytes = BufferBytes(&out);
    ZelDataBufferDestruct(&out);
    return bytes;
}

bool AddRaw(Message* message, uint16_t type, const std::string& value)
{
    ZelStunAttribute attribute;
    if (!ZelStunAttributeConstruct(&attribute, type, value.data(), static_cast<uint32_t>(value.size()), Alloc()))
        return false;
    bool added = message->Add(&attribute);
    ZelStunAttributeDestruct(&attribute);
    return added;
}

/* The check on the packet as received, and on a copy with one flipped bit in the covered range. */
void ExpectAuthenticated(const std::vector<uint8_t>& wire, const std::vector<uint8_t>& key)
{
    TestPacket packet(wire);
    Parsed parsed(&packet.buffer);
    ASSERT_TRUE(parsed.live);
    EXPECT_FALSE(parsed.sendError);
    EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&parsed.m, &packet.buffer, key.data(),
                                                    static_cast<uint32_t>(key.size()), ZEL_FALSE));
    std::vector<uint8_t> wrongKey = key;
    wrongKey.back() ^= 1;
    EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(&parsed.m, &packet.buffer, wrongKey.data(),
                                                     static_cast<uint32_t>(wrongKey.size()), ZEL_FALSE));

    std::vector<uint8_t> damaged = wire;
    damaged[25] ^= 0x01; /* inside the first attribute's value */
    TestPacket damagedPacket(damaged);
    Parsed again(&damagedPacket.buffer);
    ASSERT_TRUE(again.live);
    EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(&again.m, &damagedPacket.buffer, key.data(),
                                                     static_cast<uint32_t>(key.size()), ZEL_FALSE));
}

/* Builds a message with the vector's header and transaction id. */
void StartLike(Message* message, const std::vector<uint8_t>& wire)
{
    uint16_t type = static_cast<uint16_t>((wire[0] << 8) | wire[1]);
    ASSERT_NE(ZelStunMessageConstruct(&message->m, type & ZEL_STUN_METHOD_MASK, type & ZEL_STUN_CLASS_MASK, Alloc()),
              nullptr);
    message->live = true;
    memcpy(message->m.transactionId.data, wire.data() + 4, ZEL_STUN_TRANSACTION_ID_SIZE);
}

/* The RFC pads with spaces where this encoder writes zeros (paddingOffsets), which changes the bytes
   that integrity and fingerprint cover: with such padding the built message must match up to its
   integrity attribute and authenticate on its own; without, it must match the vector byte for byte.
   The encoder computes no fingerprint: a vector's own is carried over as a raw attribute. */
void FinishAndCompare(Message* built, const std::vector<uint8_t>& key, bool fingerprint,
                      const std::vector<uint8_t>& rfc, std::initializer_list<size_t> paddingOffsets)
{
    std::vector<uint8_t> expected = rfc;
    for (size_t offset : paddingOffsets)
        expected[offset] = 0;
    std::vector<uint8_t> head = Serialize(&built->m);
    ASSERT_TRUE(ZelStunMessageAddMessageIntegrity(&built->m, key.data(), static_cast<uint32_t>(key.size()), Alloc()));
    if (fingerprint)
    {
        ASSERT_TRUE(AddRaw(built, ZEL_STUN_ATTRIBUTE_FINGERPRINT, std::string(rfc.end() - 4, rfc.end())));
    }
    std::vector<uint8_t> wire = Serialize(&built->m);
    ASSERT_EQ(wire.size(), rfc.size());
    if (paddingOffsets.size() == 0)
    {
        EXPECT_EQ(ToHex(wire.data(), wire.size()), ToHex(rfc.data(), rfc.size()));
    }
    else
    {
        /* The length field is the final one in both. */
        std::vector<uint8_t> prefix(wire.begin() + 4, wire.begin() + static_cast<long>(head.size()));
        std::vector<uint8_t> want(expected.begin() + 4, expected.begin() + static_cast<long>(head.size()));
        EXPECT_EQ(ToHex(prefix.data(), prefix.size()), ToHex(want.data(), want.size()));
        EXPECT_EQ(ToHex(wire.data(), 4), ToHex(rfc.data(), 4));
    }
    ExpectAuthenticated(wire, key);
}

std::vector<uint8_t> Words(std::initializer_list<const char*> words)
{
    std::string hex;
    for (const char* w : words)
        hex += w;
    return FromHex(hex);
}

const std::string kShortTermPassword = "VOkJxbRl1RmTxUk/WvJxBt";

/* RFC 5769 section 2.1. */
const std::vector<uint8_t> kSampleRequest = Words({
    "00010058", "2112a442", "b7e7a701", "bc34d686", "fa87dfae",             /* header */
    "80220010", "5354554e", "20746573", "7420636c", "69656e74",             /* SOFTWARE */
    "00240004", "6e0001ff",                                                 /* PRIORITY */
    "80290008", "932ff9b1", "51263b36",                                     /* ICE-CONTROLLED */
    "00060009", "6576746a", "3a683676", "59202020",                         /* USERNAME */
    "00080014", "9aeaa70c", "bfd8cb56", "781ef2b5", "b2d3f249", "c1b571a2", /* MESSAGE-INTEGRITY */
    "80280004", "e57a3bcf",                                                 /* FINGERPRINT */
});

/* RFC 5769 section 2.2. */
const std::vector<uint8_t> kSampleIpv4Response = Words({
    "0101003c", "2112a442", "b7e7a701", "bc34d686", "fa87dfae",
    "8022000b", "74657374", "20766563", "746f7220",
    "00200008", "0001a147", "e112a643",
    "00080014", "2b91f599", "fd9e90c3", "8c7489f9", "2af9ba53", "f06be7d7",
    "80280004", "c07d4c96",
});

/* RFC 5769 section 2.3. */
const std::vector<uint8_t> kSampleIpv6Response = Words({
    "01010048", "2112a442", "b7e7a701", "bc34d686", "fa87dfae",
    "8022000b", "74657374", "20766563", "746f7220",
    "00200014", "0002a147", "0113a9fa", "a5d3f179", "bc25f4b5", "bed2b9d9",
    "00080014", "a382954e", "4be67bf1", "1784c97c", "8292c275", "bfe3ed41",
    "80280004", "c8fb0b4c",
});

/* RFC 5769 section 2.4. */
const std::vector<uint8_t> kLongTermRequest = Words({
    "00010060", "2112a442", "78ad3433", "c6ad72c0", "29da412e",
    "00060012", "e3839ee3", "8388e383", "aae38383", "e382afe3", "82b90000",
    "0015001c", "662f2f34", "39396b39", "35346436", "4f4c3334", "6f4c3946", "53547679", "36347341",
    "0014000b", "6578616d", "706c652e", "6f726700",
    "00080014", "f6702465", "6dd64a3e", "02b8e071", "2e85c9a2", "8ca89666",
});

ZelSocketAddress Address(const char* text)
{
    ZelSocketAddress address;
    EXPECT_NE(ZelSocketAddressConstructFromString(&address, text), nullptr) << text;
    return address;
}

std::string AddressText(const ZelSocketAddress* address)
{
    char text[ZEL_SOCKET_ADDRESS_TEXT_SIZE];
    ZelSocketAddressFormatCStr(address, text, sizeof(text));
    return text;
}

bool AddAttribute(Message* message, ZelStunAttribute* constructed)
{
    if (!constructed)
        return false;
    bool added = message->Add(constructed);
    ZelStunAttributeDestruct(constructed);
    return added;
}

TEST_F(ZelStunMessageTest, Rfc5769Section2_1SampleRequest)
{
    std::vector<uint8_t> key = Bytes(kShortTermPassword);
    TestPacket packet(kSampleRequest);
    Parsed parsed(&packet.buffer);
    ASSERT_TRUE(parsed.live);
    EXPECT_EQ(parsed.m.type, 0x0001);
    EXPECT_TRUE(ZelStunMessageHasMagicCookie(&parsed.m));
    EXPECT_EQ(parsed.Types(), (std::vector<uint16_t>{0x8022, 0x0024, 0x8029, 0x0006, 0x0008, 0x8028}));
    EXPECT_EQ(BufferText(&parsed.Find(ZEL_STUN_ATTRIBUTE_SOFTWARE)->value), "STUN test client");
    EXPECT_EQ(*ZelStunAttributeGetUint32(parsed.Find(ZEL_STUN_ATTRIBUTE_PRIORITY)), 0x6e0001ffu);
    EXPECT_EQ(*ZelStunAttributeGetUint64(parsed.Find(ZEL_STUN_ATTRIBUTE_ICE_CONTROLLED)), 0x932ff9b151263b36ull);
    EXPECT_EQ(BufferText(&parsed.Find(ZEL_STUN_ATTRIBUTE_USERNAME)->value), "evtj:h6vY");
    ExpectAuthenticated(kSampleRequest, key);

    Message built;
    StartLike(&built, kSampleRequest);
    ZelStunAttribute a;
    ASSERT_TRUE(AddRaw(&built, ZEL_STUN_ATTRIBUTE_SOFTWARE, "STUN test client"));
    ASSERT_TRUE(AddAttribute(&built, ZelStunAttributeConstructPriority(&a, 0x6e0001ff, Alloc())));
    ASSERT_TRUE(AddAttribute(&built, ZelStunAttributeConstructIceControlled(&a, 0x932ff9b151263b36ull, Alloc())));
    ASSERT_TRUE(AddRaw(&built, ZEL_STUN_ATTRIBUTE_USERNAME, "evtj:h6vY"));
    FinishAndCompare(&built, key, true, kSampleRequest, {73, 74, 75});
}

TEST_F(ZelStunMessageTest, Rfc5769Section2_2SampleIpv4Response)
{
    std::vector<uint8_t> key = Bytes(kShortTermPassword);
    TestPacket packet(kSampleIpv4Response);
    Parsed parsed(&packet.buffer);
    ASSERT_TRUE(parsed.live);
    EXPECT_EQ(parsed.m.type, 0x0101);
    EXPECT_EQ(BufferText(&parsed.Find(ZEL_STUN_ATTRIBUTE_SOFTWARE)->value), "test vector");
    const ZelSocketAddress* mapped = ZelStunAttributeGetAddress(parsed.Find(ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(AddressText(mapped), "192.0.2.1:32853");
    ExpectAuthenticated(kSampleIpv4Response, key);

    /* The encoder must give X-Port a1 47 and X-Address e1 12 a6 43. */
    Message built;
    StartLike(&built, kSampleIpv4Response);
    ZelSocketAddress address = Address("192.0.2.1:32853");
    ZelStunAttribute a;
    ASSERT_TRUE(AddRaw(&built, ZEL_STUN_ATTRIBUTE_SOFTWARE, "test vector"));
    ASSERT_TRUE(AddAttribute(&built, ZelStunAttributeConstructXorAddress(&a, ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS,
                                                                         &address, &built.m.transactionId, Alloc())));
    FinishAndCompare(&built, key, true, kSampleIpv4Response, {35});
}

TEST_F(ZelStunMessageTest, Rfc5769Section2_3SampleIpv6Response)
{
    std::vector<uint8_t> key = Bytes(kShortTermPassword);
    TestPacket packet(kSampleIpv6Response);
    Parsed parsed(&packet.buffer);
    ASSERT_TRUE(parsed.live);
    const ZelSocketAddress* mapped = ZelStunAttributeGetAddress(parsed.Find(ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(AddressText(mapped), "[2001:db8:1234:5678:11:2233:4455:6677]:32853");
    ExpectAuthenticated(kSampleIpv6Response, key);

    Message built;
    StartLike(&built, kSampleIpv6Response);
    ZelSocketAddress address = Address("[2001:db8:1234:5678:11:2233:4455:6677]:32853");
    ZelStunAttribute a;
    ASSERT_TRUE(AddRaw(&built, ZEL_STUN_ATTRIBUTE_SOFTWARE, "test vector"));
    ASSERT_TRUE(AddAttribute(&built, ZelStunAttributeConstructXorAddress(&a, ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS,
                                                                         &address, &built.m.transactionId, Alloc())));
    FinishAndCompare(&built, key, true, kSampleIpv6Response, {35});
}

/* No SASLprep here: the user name and password are the bytes the RFC gives after its preparation
   ("TheMatrIX" for "The\u00ADM\u00AAtr\u2168"). */
TEST_F(ZelStunMessageTest, Rfc5769Section2_4SampleRequestWithLongTermAuthentication)
{
    const std::string username = "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";
    const std::string credentials = username + ":example.org:TheMatrIX";
    std::vector<uint8_t> key(ZEL_MD5_DIGEST_SIZE);
    ASSERT_TRUE(ZelMd5Digest(credentials.data(), static_cast<uint32_t>(credentials.size()), key.data()));

    TestPacket packet(kLongTermRequest);
    Parsed parsed(&packet.buffer);
    ASSERT_TRUE(parsed.live);
    EXPECT_EQ(BufferText(&parsed.Find(ZEL_STUN_ATTRIBUTE_USERNAME)->value), username);
    EXPECT_EQ(BufferText(&parsed.Find(ZEL_STUN_ATTRIBUTE_NONCE)->value), "f//499k954d6OL34oL9FSTvy64sA");
    EXPECT_EQ(BufferText(&parsed.Find(ZEL_STUN_ATTRIBUTE_REALM)->value), "example.org");
    ExpectAuthenticated(kLongTermRequest, key);

    Message built;
    StartLike(&built, kLongTermRequest);
    ASSERT_TRUE(AddRaw(&built, ZEL_STUN_ATTRIBUTE_USERNAME, username));
    ASSERT_TRUE(AddRaw(&built, ZEL_STUN_ATTRIBUTE_NONCE, "f//499k954d6OL34oL9FSTvy64sA"));
    ASSERT_TRUE(AddRaw(&built, ZEL_STUN_ATTRIBUTE_REALM, "example.org"));
    FinishAndCompare(&built, key, false, kLongTermRequest, {});
}

TEST_F(ZelStunMessageTest, FaultyMessagesAreRefusedAndFaultyRequestsAnsweredWith400)
{
    /* header: a Binding request (or, with 0x0101, a success response) with the cookie */
    auto message = [](const char* type, const std::string& attributes) {
        char length[24];
        snprintf(length, sizeof(length), "%04zx", attributes.size() / 2);
        return FromHex(std::string(type) + length + "2112a442" + "0102030405060708090a0b0c" + attributes);
    };
    struct Case
    {
        const char* name;
        std::string attributes;
        const char* reason; /* NULL: parses */
    };
    const Case cases[] = {
        {"attribute header cut", "000600", "Packet too short"},
        {"value beyond the message", "00060008" "61626364", "Packet too short for message length"},
        {"address shorter than 4", "00010002" "0001" "0000", "Address attribute too short"},
        {"IPv4 of 6 bytes", "00200006" "0001a147e112" "0000", "Wrong length for IPv4 address"},
        {"IPv6 of 8 bytes", "00200008" "0002a147e112a643", "Wrong length for IPv6 address"},
        {"family 3", "00010008" "00030001" "01020304", "Unknown address family"},
        {"error code of 3 bytes", "00090003" "000004" "00", "Error-code attribute too short"},
        {"error class 2", "00090004" "00000200", "Error code class out of range"},
        {"error class 7", "00090004" "00000700", "Error code class out of range"},
        {"error number 100", "00090004" "00000464", "Error code number out of range"},
        {"odd type list", "000a0003" "000100" "00", "Bad attribute type list"},
        {"EVEN-PORT of 2", "00180002" "8000" "0000", "Boolean attribute has wrong length"},
        {"REQUESTED-TRANSPORT of 1", "00190001" "11" "000000", "Unsigned 8-bit integer attribute has wrong length"},
        {"CHANNEL-NUMBER of 2", "000c0002" "4000" "0000", "Unsigned 16-bit integer attribute has wrong length"},
        {"LIFETIME of 8", "000d0008" "0000025800000000", "Unsigned 32-bit integer attribute has wrong length"},
        {"ICE-CONTROLLING of 4", "802a0004" "00000001", "Unsigned 64-bit integer attribute has wrong length"},
        {"USE-CANDIDATE with content", "00250004" "00000000", "Contentless attribute has content"},
        {"unknown comprehension-required type kept", "7fff0001" "ab" "000000", NULL},
        {"last attribute without its padding", "00060005" "6162636465", NULL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestPacket request(message("0001", c.attributes));
        Parsed parsed(&request.buffer);
        ASSERT_TRUE(parsed.live);
        if (!c.reason)
        {
            EXPECT_FALSE(parsed.sendError);
            EXPECT_EQ(parsed.m.type, 0x0001);
            EXPECT_EQ(parsed.m.attributes.end - parsed.m.attributes.begin, 1);
            continue;
        }
        EXPECT_TRUE(parsed.sendError);
        EXPECT_EQ(parsed.m.type, 0x0111); /* Binding error response */
        ASSERT_EQ(parsed.Types(), std::vector<uint16_t>{ZEL_STUN_ATTRIBUTE_ERROR_CODE});
        const ZelStunErrorCode* error = ZelStunAttributeGetErrorCode(parsed.m.attributes.begin);
        EXPECT_EQ(error->code, 400);
        EXPECT_EQ(BufferText(&error->reason), c.reason);
        /* The answer keeps the request's transaction to reach its sender. */
        EXPECT_EQ(ToHex(parsed.m.transactionId.data, 16), "2112a442" "0102030405060708090a0b0c");

        TestPacket response(message("0101", c.attributes));
        Parsed refused(&response.buffer);
        EXPECT_FALSE(refused.live);
    }

    const std::vector<std::vector<uint8_t>> refused = {
        {},
        std::vector<uint8_t>(19, 0),
        FromHex("400100002112a442000000000000000000000000"),
        FromHex("800100002112a442000000000000000000000000"),
        FromHex("000100042112a442000000000000000000000000"), /* length beyond the packet */
    };
    for (const auto& bytes : refused)
    {
        TestPacket packet(bytes);
        Parsed parsed(&packet.buffer);
        EXPECT_FALSE(parsed.live) << ToHex(bytes.data(), bytes.size());
    }
}

TEST_F(ZelStunMessageTest, HeaderOnlyTrailingJunkAndRfc3489Peers)
{
    TestPacket empty(FromHex("000100002112a442000102030405060708090a0b"));
    Parsed parsed(&empty.buffer);
    ASSERT_TRUE(parsed.live);
    EXPECT_EQ(parsed.m.attributes.begin, parsed.m.attributes.end);

    TestPacket junk(FromHex("000100082112a442000102030405060708090a0b" "0006000461626364" "deadbeef"));
    Parsed trimmed(&junk.buffer);
    ASSERT_TRUE(trimmed.live);
    EXPECT_EQ(trimmed.Types(), std::vector<uint16_t>{ZEL_STUN_ATTRIBUTE_USERNAME});

    /* A Binding success response with MAPPED-ADDRESS and no magic cookie. */
    std::vector<uint8_t> old = FromHex("0101000c" "00112233445566778899aabbccddeeff" "00010008" "00010d96c0000201");
    TestPacket oldPacket(old);
    Parsed strict(&oldPacket.buffer, ZEL_TRUE);
    EXPECT_FALSE(strict.live);
    Parsed lenient(&oldPacket.buffer, ZEL_FALSE);
    ASSERT_TRUE(lenient.live);
    EXPECT_FALSE(ZelStunMessageHasMagicCookie(&lenient.m));
    EXPECT_EQ(AddressText(ZelStunAttributeGetAddress(lenient.m.attributes.begin)), "192.0.2.1:3478");
    EXPECT_EQ(Serialize(&lenient.m), old);
}

TEST_F(ZelStunMessageTest, IntegrityIsCheckedUpToItselfAndLaterAttributesArePruned)
{
    const std::string key = "secret";
    Message m;
    ASSERT_NE(ZelStunMessageConstruct(&m.m, ZEL_STUN_METHOD_ALLOCATE, ZEL_STUN_CLASS_SUCCESS_RESPONSE, Alloc()),
              nullptr);
    m.live = true;
    ZelStunAttribute a;
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructLifetime(&a, 600000000000ll, Alloc())));
    ASSERT_TRUE(ZelStunMessageAddMessageIntegrity(&m.m, key.data(), static_cast<uint32_t>(key.size()), Alloc()));
    ASSERT_TRUE(AddRaw(&m, ZEL_STUN_ATTRIBUTE_SOFTWARE, "unauthenticated"));
    ASSERT_TRUE(AddRaw(&m, ZEL_STUN_ATTRIBUTE_FINGERPRINT, std::string("\x12\x34\x56\x78", 4)));
    std::vector<uint8_t> wire = Serialize(&m.m);

    TestPacket packet(wire);
    Parsed parsed(&packet.buffer);
    ASSERT_TRUE(parsed.live);
    EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&parsed.m, &packet.buffer, key.data(), 6, ZEL_FALSE));
    ZelStunMessageRemoveAttributesAfterIntegrity(&parsed.m);
    EXPECT_EQ(parsed.Types(), (std::vector<uint16_t>{ZEL_STUN_ATTRIBUTE_LIFETIME, ZEL_STUN_ATTRIBUTE_FINGERPRINT}));
    ZelStunMessageRemoveAttributesAfterIntegrity(&parsed.m); /* nothing left to prune */
    EXPECT_EQ(parsed.m.attributes.end - parsed.m.attributes.begin, 2);

    /* A short packet, or an integrity value of another length, is refused rather than read past. */
    TestPacket cut(std::vector<uint8_t>(wire.begin(), wire.begin() + 24));
    Parsed whole(&packet.buffer);
    EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(&whole.m, &cut.buffer, key.data(), 6, ZEL_FALSE));
    std::vector<uint8_t> shortIntegrity = FromHex("010300142112a442000102030405060708090a0b" "00080010") ;
    shortIntegrity.resize(shortIntegrity.size() + 16, 0);
    TestPacket shortPacket(shortIntegrity);
    Parsed shortParsed(&shortPacket.buffer);
    ASSERT_TRUE(shortParsed.live);
    EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(&shortParsed.m, &shortPacket.buffer, key.data(), 6, ZEL_FALSE));
}

TEST_F(ZelStunMessageTest, OnlyAnErrorResponseMayGoWithoutIntegrityAndOnlyWhenAllowed)
{
    Message request;
    ASSERT_NE(ZelStunMessageConstruct(&request.m, ZEL_STUN_METHOD_ALLOCATE, ZEL_STUN_CLASS_REQUEST, Alloc()), nullptr);
    request.live = true;
    for (uint16_t messageClass : {ZEL_STUN_CLASS_ERROR_RESPONSE, ZEL_STUN_CLASS_SUCCESS_RESPONSE})
    {
        Message response;
        ASSERT_NE(ZelStunMessageConstructResponse(&response.m, messageClass, &request.m, Alloc()), nullptr);
        response.live = true;
        EXPECT_EQ(response.m.transactionId.block, request.m.transactionId.block);
        ZelStunAttribute a;
        ASSERT_TRUE(AddAttribute(&response, ZelStunAttributeConstructErrorCode(&a, 401, NULL, 0, Alloc())));
        TestPacket packet(Serialize(&response.m));
        bool isError = messageClass == ZEL_STUN_CLASS_ERROR_RESPONSE;
        EXPECT_EQ(ZelStunMessageCheckMessageIntegrity(&response.m, &packet.buffer, "k", 1, ZEL_TRUE), isError);
        EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(&response.m, &packet.buffer, "k", 1, ZEL_FALSE));
    }
}

TEST_F(ZelStunMessageTest, ConstructorsCheckTheirInput)
{
    ZelStunMessage m;
    EXPECT_EQ(ZelStunMessageConstruct(&m, 0x0010, ZEL_STUN_CLASS_REQUEST, Alloc()), nullptr);  /* a class bit */
    EXPECT_EQ(ZelStunMessageConstruct(&m, 0x4001, ZEL_STUN_CLASS_REQUEST, Alloc()), nullptr);  /* above 14 bits */
    EXPECT_EQ(ZelStunMessageConstruct(&m, 1, 0x0001, Alloc()), nullptr);
    ASSERT_NE(ZelStunMessageConstruct(&m, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_INDICATION, Alloc()), nullptr);
    ZelStunMessage response;
    EXPECT_EQ(ZelStunMessageConstructResponse(&response, ZEL_STUN_CLASS_SUCCESS_RESPONSE, &m, Alloc()), nullptr);
    ZelStunMessageDestruct(&m);
    ASSERT_NE(ZelStunMessageConstruct(&m, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_REQUEST, Alloc()), nullptr);
    EXPECT_EQ(ZelStunMessageConstructResponse(&response, ZEL_STUN_CLASS_INDICATION, &m, Alloc()), nullptr);
    char id[36];
    EXPECT_EQ(ZelStunTransactionIdFormat(&m.transactionId, id, sizeof(id)), 35u);
    EXPECT_EQ(std::string(id, 9), "2112a442-");
    char cut[10];
    EXPECT_EQ(ZelStunTransactionIdFormat(&m.transactionId, cut, sizeof(cut)), 35u);
    EXPECT_STREQ(cut, "2112a442-");
    ZelStunMessageDestruct(&m);

    ZelStunAttribute a;
    EXPECT_EQ(ZelStunAttributeConstructErrorCode(&a, 700, NULL, 0, Alloc()), nullptr);
    EXPECT_EQ(ZelStunAttributeConstructErrorCode(&a, 299, NULL, 0, Alloc()), nullptr);
    struct Reason
    {
        uint16_t code;
        const char* text;
    };
    for (Reason r : {Reason{499, "Bad Request"}, Reason{438, "Stale Nonce"}, Reason{399, "Try Alternate"},
                     Reason{555, "Server Error"}, Reason{699, "Global Failure"}})
    {
        ASSERT_NE(ZelStunAttributeConstructErrorCode(&a, r.code, NULL, 0, Alloc()), nullptr);
        EXPECT_EQ(BufferText(&ZelStunAttributeGetErrorCode(&a)->reason), r.text);
        ZelStunAttributeDestruct(&a);
    }

    ZelSocketAddress v4 = Address("10.0.0.1:5");
    EXPECT_EQ(ZelStunAttributeConstructAddress(&a, ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &v4, Alloc()), nullptr);
    ZelSocketAddress unknown = v4;
    unknown.family = 99;
    EXPECT_EQ(ZelStunAttributeConstructAddress(&a, ZEL_STUN_ATTRIBUTE_MAPPED_ADDRESS, &unknown, Alloc()), nullptr);

    struct Lifetime
    {
        ZelTime ns;
        bool ok;
        uint32_t seconds;
    };
    for (Lifetime l : {Lifetime{0, true, 0}, Lifetime{1, true, 1}, Lifetime{1000000000, true, 1},
                       Lifetime{1000000001, true, 2}, Lifetime{4294967295ll * 1000000000, true, 4294967295u},
                       Lifetime{4294967296ll * 1000000000, false, 0}, Lifetime{-1, false, 0}})
    {
        ZelStunAttribute* built = ZelStunAttributeConstructLifetime(&a, l.ns, Alloc());
        ASSERT_EQ(built != nullptr, l.ok) << l.ns;
        if (built)
        {
            EXPECT_EQ(*ZelStunAttributeGetUint32(&a), l.seconds);
            ZelStunAttributeDestruct(&a);
        }
    }
}

/* Every typed constructor: its wire form, and the value that parsing that wire form decodes again. */
TEST_F(ZelStunMessageTest, TypedAttributesRoundTrip)
{
    Message m;
    ASSERT_NE(ZelStunMessageConstruct(&m.m, ZEL_STUN_METHOD_ALLOCATE, ZEL_STUN_CLASS_REQUEST, Alloc()), nullptr);
    m.live = true;
    ZelSocketAddress v6 = Address("[2001:db8::1]:3478");
    ZelSocketAddress v4 = Address("203.0.113.9:1");
    ZelVector<uint16_t> types;
    ZelVectorConstructEmpty(&types, Alloc());
    uint16_t t1 = 0x0003, t2 = 0x7fff;
    ZelVectorPushBack(&types, &t1);
    ZelVectorPushBack(&types, &t2);
    ZelDataBuffer data;
    ZelDataBufferConstruct(&data, 5, Alloc());
    memcpy(data.data, "hello", 5);
    data.size = 5;
    ZelStunAttribute a;
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructAddress(&a, ZEL_STUN_ATTRIBUTE_ALTERNATE_SERVER, &v6, Alloc())));
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructXorAddress(&a, ZEL_STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &v6,
                                                                     &m.m.transactionId, Alloc())));
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructXorAddress(&a, ZEL_STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS, &v4,
                                                                     &m.m.transactionId, Alloc())));
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructErrorCode(&a, 420, "Nope", UINT32_MAX, Alloc())));
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructUnknownAttributes(&a, &types, Alloc())));
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructChannelNumber(&a, 0x4001, Alloc())));
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructData(&a, &data, Alloc())));
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructRequestedAddressFamily(&a, 2, Alloc())));
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructEvenPort(&a, ZEL_TRUE, Alloc())));
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructRequestedTransport(&a, 17, Alloc())));
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructReservationToken(&a, 0x0102030405060708ull, Alloc())));
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructConnectionId(&a, 77, Alloc())));
    ASSERT_TRUE(AddAttribute(&m, ZelStunAttributeConstructIceControlling(&a, ~0ull, Alloc())));
    ASSERT_TRUE(AddRaw(&m, ZEL_STUN_ATTRIBUTE_DONT_FRAGMENT, ""));
    ZelVectorDestruct(&types);
    ZelDataBufferDestruct(&data);

    std::vector<uint8_t> wire = Serialize(&m.m);
    /* EVEN-PORT: length 1, then three zero padding bytes. */
    std::string hex = ToHex(wire.data(), wire.size());
    EXPECT_NE(hex.find("0018000180000000" "00190004"), std::string::npos);
    /* The message's own transaction id is random; XOR addresses depend on it. */
    TestPacket packet(wire);
    Parsed parsed(&packet.buffer);
    ASSERT_TRUE(parsed.live);
    ASSERT_FALSE(parsed.sendError);
    EXPECT_EQ(Serialize(&parsed.m), wire);
    const ZelStunAttribute* p = parsed.m.attributes.begin;
    ASSERT_EQ(parsed.m.attributes.end - p, 14);
    EXPECT_TRUE(ZelSocketAddressEqual(ZelStunAttributeGetAddress(&p[0]), &v6));
    EXPECT_TRUE(ZelSocketAddressEqual(ZelStunAttributeGetAddress(&p[1]), &v6));
    EXPECT_TRUE(ZelSocketAddressEqual(ZelStunAttributeGetAddress(&p[2]), &v4));
    EXPECT_EQ(ZelStunAttributeGetErrorCode(&p[3])->code, 420);
    EXPECT_EQ(BufferText(&ZelStunAttributeGetErrorCode(&p[3])->reason), "Nope");
    const ZelVector<uint16_t>* list = ZelStunAttributeGetUnknownAttributes(&p[4]);
    ASSERT_EQ(ZelVectorSize(list), 2u);
    EXPECT_EQ(list->begin[1], 0x7fff);
    EXPECT_EQ(*ZelStunAttributeGetUint16(&p[5]), 0x4001);
    EXPECT_EQ(BufferText(&p[6].value), "hello");
    EXPECT_EQ(*ZelStunAttributeGetUint8(&p[7]), 2);
    EXPECT_EQ(*ZelStunAttributeGetBool(&p[8]), ZEL_TRUE);
    EXPECT_EQ(*ZelStunAttributeGetUint8(&p[9]), 17);
    EXPECT_EQ(*ZelStunAttributeGetUint64(&p[10]), 0x0102030405060708ull);
    EXPECT_EQ(*ZelStunAttributeGetUint32(&p[11]), 77u);
    EXPECT_EQ(*ZelStunAttributeGetUint64(&p[12]), ~0ull);
    /* Getters answer only for their own types. */
    EXPECT_EQ(ZelStunAttributeGetUint32(&p[12]), nullptr);
    EXPECT_EQ(ZelStunAttributeGetAddress(&p[3]), nullptr);
    EXPECT_EQ(ZelStunAttributeGetErrorCode(&p[6]), nullptr);

    /* Copies share values and own their type lists. */
    ZelStunAttribute copy;
    ASSERT_NE(ZelStunAttributeConstructCopy(&copy, &p[4]), nullptr);
    EXPECT_EQ(copy.value.block, p[4].value.block);
    EXPECT_NE(ZelStunAttributeGetUnknownAttributes(&copy)->begin, list->begin);
    ASSERT_NE(ZelStunAttributeAssign(&copy, &p[3]), nullptr);
    EXPECT_EQ(BufferText(&ZelStunAttributeGetErrorCode(&copy)->reason), "Nope");
    ZelStunAttributeDestruct(&copy);
}

TEST_F(ZelStunMessageTest, OversizedMessagesAreNotSerialized)
{
    Message m;
    ASSERT_NE(ZelStunMessageConstruct(&m.m, ZEL_STUN_METHOD_SEND, ZEL_STUN_CLASS_INDICATION, Alloc()), nullptr);
    m.live = true;
    ASSERT_TRUE(AddRaw(&m, ZEL_STUN_ATTRIBUTE_DATA, std::string(65531, 'x'))); /* 4 + 65531 + 1 padding */
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, NULL);
    EXPECT_FALSE(ZelStunMessageSerialize(&m.m, &out, Alloc()));
    ZelVectorClear(&m.m.attributes);
    ASSERT_TRUE(AddRaw(&m, ZEL_STUN_ATTRIBUTE_DATA, std::string(65508, 'x')));
    EXPECT_TRUE(ZelStunMessageSerialize(&m.m, &out, Alloc()));
    EXPECT_EQ(out.size, 20u + 65512u);
    /* No room left for the integrity attribute: the message stays as it was. */
    EXPECT_FALSE(ZelStunMessageAddMessageIntegrity(&m.m, "k", 1, Alloc()));
    EXPECT_EQ(m.m.attributes.end - m.m.attributes.begin, 1);
    ZelDataBufferDestruct(&out);
}

} // namespace QUILO_UNITY_ID
} // namespace
