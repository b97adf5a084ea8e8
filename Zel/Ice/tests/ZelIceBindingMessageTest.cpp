/*
 * Tests the building and reading of STUN Binding messages for ICE: requests, responses, error
 * responses and indications. Small helpers own the Zel objects and carry messages through their
 * wire form, since most checks serialize a message and parse it again. The encoding is also judged
 * by an independent agent, reached through AskAioice with one text question per message; a test
 * that gets no answers from it is skipped. The later tests play the peer, with handmade requests
 * and responses, and check which are accepted, refused with a code, or ignored, and what is logged
 * about them.
 */
#include "Zel/Ice/ZelIceBindingMessage.h"

#include "Zel/Ice/tests/AioiceReference.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Alloc()
{
    return ZelAllocatorGetDefault();
}

// Owns a ZelString for the length of a scope. The overloaded & yields the inner string, so a Str
// can be passed wherever the Zel functions take a const ZelString pointer.
struct Str
{
    ZelString s;
    explicit Str(const char* text) { ZelStringConstructCStr(&s, text, Alloc()); }
    ~Str() { ZelStringDestruct(&s); }
    const ZelString* operator&() const { return &s; }
};

// The buffer starts empty and serialization fills it. The bytes are copied out before it is
// destructed, so the result depends on neither buffer nor message.
std::vector<uint8_t> Serialize(const ZelStunMessage* message)
{
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, NULL);
    EXPECT_TRUE(ZelStunMessageSerialize(message, &out, Alloc()));
    std::vector<uint8_t> bytes(out.data, out.data + out.size);
    ZelDataBufferDestruct(&out);
    return bytes;
}

// Two lower-case digits per byte, high half first: 0x6E becomes 6e.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Keeps order and duplicates, so comparing the list checks the sequence of attributes as well as
// their presence.
std::vector<uint16_t> Types(const ZelStunMessage* message)
{
    std::vector<uint16_t> types;
    for (const ZelStunAttribute* a = message->attributes.begin; a != message->attributes.end; ++a)
        types.push_back(a->type);
    return types;
}

/* Our own parse of the wire form. */
struct Parsed
{
    ZelStunMessage message;
    // The raw bytes are kept beside the message because ZelIceCheckRequestParse is given both.
    ZelDataBuffer packet;
    // True when message was constructed, in which case the destructor has to release it. Tests
    // assert this before they touch message.
    bool ok;
    explicit Parsed(const std::vector<uint8_t>& bytes)
    {
        ZelDataBufferConstruct(&packet, (uint32_t)bytes.size(), Alloc());
        ZelDataBufferSetSize(&packet, (uint32_t)bytes.size());
        // The data pointer of an empty vector may be null, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (!bytes.empty())
            memcpy(packet.data, bytes.data(), bytes.size());
        ZelBool answer = ZEL_FALSE;
        ok = ZelStunMessageConstructFromBuffer(&message, &packet, ZEL_TRUE, &answer, Alloc()) != NULL && !answer;
    }
    ~Parsed()
    {
        if (ok)
            ZelStunMessageDestruct(&message);
        ZelDataBufferDestruct(&packet);
    }
};

ZelSocketAddress Address(const char* text)
{
    ZelSocketAddress address;
    EXPECT_TRUE(ZelSocketAddressConstructFromString(&address, text) != NULL) << text;
    return address;
}

// Eight different bytes, so a wrong byte order cannot pass the comparison with the wire form.
const uint64_t kTieBreaker = 0x0102030405060708ull;

/* Transaction ids are random. */
class ZelIceBindingMessage : public ::testing::Test
{
protected:
    // Has to come before the first message is built. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override { ASSERT_TRUE(ZelRandomInitialize()); }
    void TearDown() override { ZelRandomUninitialize(); }
};

TEST_F(ZelIceBindingMessage, RequestsCarryTheirAttributesInOrderAndVerifyWithTheReferenceAgent)
{
    Str user("rmte:locl"), password("0123456789abcdefghijkl"), empty("");
    // One kind of request. The flags and the password pointer go to the builder as they are, with
    // NULL for an absent user or password; types is the attribute order expected from the builder,
    // and reference the same list as the other agent names it.
    struct Shape
    {
        const char* name;
        bool user, priority, use, role, controlling;
        const ZelString* password;
        std::vector<uint16_t> types;
        const char* reference;
    } shapes[] = {
        {"discovery", false, false, false, false, false, NULL, {}, ""},
        {"check", true, true, false, true, true, &password,
         {ZEL_STUN_ATTRIBUTE_USERNAME, ZEL_STUN_ATTRIBUTE_PRIORITY, ZEL_STUN_ATTRIBUTE_ICE_CONTROLLING,
          ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY},
         "USERNAME,PRIORITY,ICE-CONTROLLING,MESSAGE-INTEGRITY"},
        {"nomination", true, true, true, true, true, &password,
         {ZEL_STUN_ATTRIBUTE_USERNAME, ZEL_STUN_ATTRIBUTE_PRIORITY, ZEL_STUN_ATTRIBUTE_USE_CANDIDATE,
          ZEL_STUN_ATTRIBUTE_ICE_CONTROLLING, ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY},
         "USERNAME,PRIORITY,USE-CANDIDATE,ICE-CONTROLLING,MESSAGE-INTEGRITY"},
        {"controlled check", true, true, false, true, false, &password,
         {ZEL_STUN_ATTRIBUTE_USERNAME, ZEL_STUN_ATTRIBUTE_PRIORITY, ZEL_STUN_ATTRIBUTE_ICE_CONTROLLED,
          ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY},
         "USERNAME,PRIORITY,ICE-CONTROLLED,MESSAGE-INTEGRITY"},
        {"empty password", true, true, false, true, true, &empty,
         {ZEL_STUN_ATTRIBUTE_USERNAME, ZEL_STUN_ATTRIBUTE_PRIORITY, ZEL_STUN_ATTRIBUTE_ICE_CONTROLLING},
         "USERNAME,PRIORITY,ICE-CONTROLLING"},
    };
    std::vector<std::string> questions;
    for (const Shape& shape : shapes)
    {
        ZelStunMessage message;
        ASSERT_TRUE(ZelIceBuildBindingRequest(&message, shape.user ? &user : NULL, shape.password, 0x6E7F1EFF,
                                              shape.priority, shape.use, shape.role, shape.controlling, kTieBreaker,
                                              Alloc()))
            << shape.name;
        // Compares the whole list, so an extra attribute fails the test as surely as a missing or
        // misplaced one.
        EXPECT_EQ(Types(&message), shape.types) << shape.name;
        std::vector<uint8_t> bytes = Serialize(&message);
        // The bytes stand on their own, so the message can go before they are parsed again.
        ZelStunMessageDestruct(&message);
        Parsed parsed(bytes);
        ASSERT_TRUE(parsed.ok) << shape.name;
        for (const ZelStunAttribute* a = parsed.message.attributes.begin; a != parsed.message.attributes.end; ++a)
        {
            // The loop only checks values; that the attributes are present was settled by the list
            // above. STUN integers are big-endian, so the tie-breaker must read 01 to 08 and the
            // priority 6E 7F 1E FF.
            if (a->type == ZEL_STUN_ATTRIBUTE_ICE_CONTROLLING || a->type == ZEL_STUN_ATTRIBUTE_ICE_CONTROLLED)
            {
                EXPECT_EQ(0, memcmp(a->value.data, "\x01\x02\x03\x04\x05\x06\x07\x08", 8)) << shape.name;
            }
            if (a->type == ZEL_STUN_ATTRIBUTE_PRIORITY)
            {
                EXPECT_EQ(0, memcmp(a->value.data, "\x6E\x7F\x1E\xFF", 4)) << shape.name;
            }
        }
        // A question is the word msg, the message in hex and the key to verify it with, or a dash
        // where there is no key to use.
        questions.push_back("msg " + Hex(bytes) + " " +
                            (shape.password && ZelStringLength(shape.password) ? ZelStringCStr(shape.password) : "-"));
    }
    /* A wrong key must be refused, so the reference really checks the integrity. */
    questions.push_back(questions[1].substr(0, questions[1].rfind(' ')) + " wrongpassword");

    std::string why;
    // The last question repeats the second one, the plain check, with the text after its final
    // space exchanged for another key. An empty result means the reference could not be asked, and
    // why then holds the reason to show.
    std::vector<std::string> answers = AskAioice(questions, &why);
    if (answers.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(answers.size(), questions.size());
    // The numbers are the method and class as they stand in the STUN message type: 1 for Binding
    // and 0 for a request.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(answers[i], std::string("ok 1 0 ") + shapes[i].reference) << shapes[i].name;
    EXPECT_EQ(answers[5], "error STUN message integrity does not match");
}

/* A parsed request from the peer, for the responses to answer. */
struct Request
{
    std::vector<uint8_t> bytes;
    // Held by pointer because Parsed can only be made from finished bytes, and those exist only
    // once the constructor body has built and serialized the request.
    Parsed* parsed;
    Request()
    {
        Str user("locl:rmte"), password("peerpassword0123456789");
        ZelStunMessage message;
        // A check from the controlled side: it has a priority and a role but no nomination. A
        // failure is recorded here, and each test then asserts parsed->ok before it goes on.
        EXPECT_TRUE(ZelIceBuildBindingRequest(&message, &user, &password, 1, ZEL_TRUE, ZEL_FALSE, ZEL_TRUE,
                                              ZEL_FALSE, kTieBreaker, Alloc()));
        bytes = Serialize(&message);
        ZelStunMessageDestruct(&message);
        parsed = new Parsed(bytes);
    }
    ~Request() { delete parsed; }
};

TEST_F(ZelIceBindingMessage, ResponsesAndIndicationsDecodeWithTheReferenceAgent)
{
    Request request;
    ASSERT_TRUE(request.parsed->ok);
    Str password("localpassword012345678"), empty("");
    std::vector<std::string> questions;

    ZelSocketAddress v4 = Address("192.0.2.7:40001");
    ZelSocketAddress v6 = Address("[2001:db8::5]:3478");
    // Both families matter, as XOR-MAPPED-ADDRESS mixes an IPv4 address with the fixed magic
    // cookie alone but an IPv6 address with the transaction id as well.
    for (const ZelSocketAddress* mapped : {&v4, &v6})
    {
        ZelStunMessage response;
        ASSERT_TRUE(ZelIceBuildBindingResponse(&response, &request.parsed->message, mapped, &password, Alloc()));
        EXPECT_EQ(ZelStunMessageGetClass(&response), ZEL_STUN_CLASS_SUCCESS_RESPONSE);
        // The requester matches a response to its request by this id, so it has to be the one
        // received and not a new random one.
        EXPECT_TRUE(ZelDataBufferEqual(&response.transactionId, &request.parsed->message.transactionId));
        std::string hex = Hex(Serialize(&response));
        ZelStunMessageDestruct(&response);
        // Two questions per message: one for the attributes and the integrity, one for the address
        // the reference decodes. The expected list below relies on this order.
        questions.push_back("msg " + hex + " localpassword012345678");
        questions.push_back("addr " + hex);
    }

    ZelStunMessage unkeyed;
    ASSERT_TRUE(ZelIceBuildBindingResponse(&unkeyed, &request.parsed->message, &v4, &empty, Alloc()));
    EXPECT_EQ(Types(&unkeyed), std::vector<uint16_t>{ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS});
    ZelStunMessageDestruct(&unkeyed);

    ZelStunMessage error;
    ASSERT_TRUE(ZelIceBuildErrorResponse(&error, &request.parsed->message, 401, "USERNAME required", NULL, &password,
                                         NULL, Alloc()));
    questions.push_back("msg " + Hex(Serialize(&error)) + " localpassword012345678");
    ZelStunMessageDestruct(&error);

    // An indication is sent without integrity, so its question carries a dash in place of a key.
    ZelStunMessage indication;
    ASSERT_TRUE(ZelIceBuildBindingIndication(&indication, &v4, Alloc()));
    std::string hex = Hex(Serialize(&indication));
    ZelStunMessageDestruct(&indication);
    questions.push_back("msg " + hex + " -");
    questions.push_back("addr " + hex);

    std::string why;
    std::vector<std::string> answers = AskAioice(questions, &why);
    if (answers.empty())
        GTEST_SKIP() << why;
    // The second number is the class with its two bits where the message type holds them: 0x100 =
    // 256 for a success response, 0x110 = 272 for an error response and 0x010 = 16 for an
    // indication.
    std::vector<std::string> expected = {"ok 1 256 XOR-MAPPED-ADDRESS,MESSAGE-INTEGRITY",
                                         "192.0.2.7 40001",
                                         "ok 1 256 XOR-MAPPED-ADDRESS,MESSAGE-INTEGRITY",
                                         "2001:db8::5 3478",
                                         "ok 1 272 ERROR-CODE,MESSAGE-INTEGRITY",
                                         "ok 1 16 XOR-MAPPED-ADDRESS",
                                         "192.0.2.7 40001"};
    EXPECT_EQ(answers, expected);
}

TEST_F(ZelIceBindingMessage, UnbuildableResponsesGiveNothing)
{
    Request request;
    ASSERT_TRUE(request.parsed->ok);
    ZelStunMessage message;
    /* An address of no IP family cannot be mapped: the caller answers 500 instead. */
    ZelSocketAddress none;
    memset(&none, 0, sizeof(none));
    EXPECT_EQ(ZelIceBuildBindingResponse(&message, &request.parsed->message, &none, NULL, Alloc()), nullptr);
    // STUN error codes run from 300 to 699, so 299 and 700 are the nearest values on either side
    // that must be refused. A builder that returns null leaves nothing to destruct, and the same
    // variable serves for the next call.
    EXPECT_EQ(ZelIceBuildErrorResponse(&message, &request.parsed->message, 299, NULL, NULL, NULL, NULL, Alloc()),
              nullptr);
    EXPECT_EQ(ZelIceBuildErrorResponse(&message, &request.parsed->message, 700, NULL, NULL, NULL, NULL, Alloc()),
              nullptr);
    ASSERT_TRUE(ZelIceBuildErrorResponse(&message, &request.parsed->message, 500, NULL, NULL, NULL, NULL, Alloc()));
    // The error code is the first attribute of an error response. With no reason given, the
    // builder fills in the default phrase for the code.
    const ZelStunErrorCode* code = ZelStunAttributeGetErrorCode(message.attributes.begin);
    ASSERT_NE(code, nullptr);
    // The reason is counted bytes, not a terminated string, so the size has to be passed along.
    EXPECT_EQ(std::string((const char*)code->reason.data, code->reason.size), "Server Error");
    ZelStunMessageDestruct(&message);
}

/* A builder's failure lines name the sending function that asked for the message, at the site it
   gave; without one they name the stream operation the builder serves. */
TEST_F(ZelIceBindingMessage, FailuresAreLoggedUnderTheSenderThatAsked)
{
    ZelLogInitialize(); /* registers the category */
    Request request;
    ASSERT_TRUE(request.parsed->ok);
    ZelSocketAddress none;
    memset(&none, 0, sizeof(none));
    // Stands for a caller of the builders: a file, a line and the function whose name the log
    // should show.
    const ZelIceLogSite sender = {"ZelIceMediaStream.cpp", 7, "SendErrorResponse"};
    // For the error response the given name and the fallback are the same word, so only the two
    // indication rows show the difference: SendErrorResponse with a site, SendBindingIndication
    // without.
    const struct
    {
        const ZelIceLogSite* site;
        bool indication;
        const char* message;
        const char* function;
    } cases[] = {
        {&sender, false, "Error constructing STUN error code attribute", "SendErrorResponse"},
        {nullptr, false, "Error constructing STUN error code attribute", "SendErrorResponse"},
        {&sender, true, "Could not construct STUN XOR-MAPPED-ADDRESS attribute", "SendErrorResponse"},
        {nullptr, true, "Could not construct STUN XOR-MAPPED-ADDRESS attribute", "SendBindingIndication"},
    };
    for (const auto& c : cases)
    {
        // A new capture for each case, so the comparisons below see the lines of this case alone.
        // They compare whole lists and thus also demand that a failure logs exactly one error.
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        ZelStunMessage message;
        // Both calls are made to fail, one by an address without a family and the other by a code
        // below 300, so message is not constructed and needs no release.
        EXPECT_EQ(nullptr, c.indication
                               ? ZelIceBuildBindingIndicationAt(c.site, &message, &none, Alloc())
                               : ZelIceBuildErrorResponseAt(c.site, &message, &request.parsed->message, 299,
                                                            NULL, NULL, NULL, NULL, Alloc()));
        EXPECT_EQ(std::vector<std::string>{c.message}, log.Messages());
        EXPECT_EQ(std::vector<std::string>{c.function}, log.Functions());
        // The file and line are compared only when the case supplied them.
        if (c.site != nullptr)
            EXPECT_EQ(std::vector<std::string>{"ZelIceMediaStream.cpp:7"}, log.Sources());
    }
}

/* ---- the peer's requests ---- */

const char* kLocalUfrag = "locl";
// With the ufrag above, this is what the peer has to know: its USERNAME must start with locl and a
// colon, and its integrity must be computed with this password.
const char* kLocalPassword = "localpassword012345678";

// Describes a request to build and the answer it should get. CraftRequest reads the fields up to
// unknown; the remaining ones are for the test.
struct Craft
{
    const char* name;
    uint16_t method;
    const char* userName; /* NULL: none */
    // The two priority flags overlap: with priorityAfterIntegrity set, the attribute is written
    // once, behind the integrity, whatever priority says.
    bool priority, priorityAfterIntegrity, integrity, useCandidate;
    // Used only when integrity is set. A key other than the local password makes the check fail on
    // the receiving side.
    const char* key;
    std::vector<uint16_t> unknown;
    const char* remoteUfrag; /* the signaled one, NULL while unknown */
    uint16_t code;           /* 0: accepted */
    const char* reason;
};

// Assembles the request attribute by attribute instead of through ZelIceBuildBindingRequest, so
// that attributes can be left out, unknown or in the wrong place.
std::vector<uint8_t> CraftRequest(const Craft& c)
{
    ZelStunMessage message;
    EXPECT_TRUE(ZelStunMessageConstruct(&message, c.method, ZEL_STUN_CLASS_REQUEST, Alloc()));
    // One variable serves for all attributes, so each has to be destructed before the next is
    // constructed in it.
    ZelStunAttribute a;
    if (c.userName)
    {
        ZelStunAttributeConstruct(&a, ZEL_STUN_ATTRIBUTE_USERNAME, c.userName, (uint32_t)strlen(c.userName), Alloc());
        ZelVector_ZelStunAttributePushBack(&message.attributes, &a);
        ZelStunAttributeDestruct(&a);
    }
    // Written ahead of the integrity, so that it covers them and the only thing unusual about them
    // is their type.
    for (uint16_t type : c.unknown)
    {
        ZelStunAttributeConstruct(&a, type, "abcd", 4, Alloc());
        ZelVector_ZelStunAttributePushBack(&message.attributes, &a);
        ZelStunAttributeDestruct(&a);
    }
    if (c.useCandidate)
    {
        ZelStunAttributeConstruct(&a, ZEL_STUN_ATTRIBUTE_USE_CANDIDATE, NULL, 0, Alloc());
        ZelVector_ZelStunAttributePushBack(&message.attributes, &a);
        ZelStunAttributeDestruct(&a);
    }
    // Part of each crafted request, with the tie-breaker that the test looks for once a request is
    // accepted.
    ZelStunAttributeConstructIceControlling(&a, kTieBreaker, Alloc());
    ZelVector_ZelStunAttributePushBack(&message.attributes, &a);
    ZelStunAttributeDestruct(&a);
    if (c.priority && !c.priorityAfterIntegrity)
    {
        ZelStunAttributeConstructPriority(&a, 0x6E0001FF, Alloc());
        ZelVector_ZelStunAttributePushBack(&message.attributes, &a);
        ZelStunAttributeDestruct(&a);
    }
    // The integrity covers what stands before it in the message, so the position of this step
    // decides which attributes it vouches for.
    if (c.integrity)
    {
        EXPECT_TRUE(ZelStunMessageAddMessageIntegrity(&message, c.key, (uint32_t)strlen(c.key), Alloc()));
    }
    // A receiver has to ignore ordinary attributes behind the integrity, as anyone on the path
    // could have appended them. Such a priority must count as missing.
    if (c.priorityAfterIntegrity)
    {
        ZelStunAttributeConstructPriority(&a, 0x6E0001FF, Alloc());
        ZelVector_ZelStunAttributePushBack(&message.attributes, &a);
        ZelStunAttributeDestruct(&a);
    }
    std::vector<uint8_t> bytes = Serialize(&message);
    ZelStunMessageDestruct(&message);
    return bytes;
}

TEST_F(ZelIceBindingMessage, PeerRequestsAreRefusedWithTheirCodeAndReason)
{
    const uint16_t kAllocate = ZEL_STUN_METHOD_ALLOCATE;
    // Each refused row departs from an acceptable request in one respect, so its code and reason
    // can be traced to that. Attribute types from 0x8000 up are optional to understand, those
    // below are required: 0xC001 alone is accepted, while 0x7FFF brings a 420. The prefix row
    // makes sure that loc is not taken for locl.
    const Craft crafts[] = {
        {"valid", 1, "locl:rmte", true, false, true, true, kLocalPassword, {}, "rmte", 0, ""},
        {"remote ufrag not yet known", 1, "locl:other", true, false, true, false, kLocalPassword, {}, NULL, 0, ""},
        {"optional unknown attribute alone", 1, "locl:rmte", true, false, true, false, kLocalPassword, {0xC001},
         "rmte", 0, ""},
        {"other method", kAllocate, "locl:rmte", true, false, true, false, kLocalPassword, {}, "rmte", 400,
         "Unsupported request method"},
        {"unknown required attribute", 1, "locl:rmte", true, false, true, false, kLocalPassword, {0xC001, 0x7FFF},
         "rmte", 420, "Unsupported attributes"},
        {"no USERNAME", 1, NULL, true, false, true, false, kLocalPassword, {}, "rmte", 401, "USERNAME required"},
        {"empty USERNAME", 1, "", true, false, true, false, kLocalPassword, {}, "rmte", 401, "USERNAME required"},
        {"no colon", 1, "loclrmte", true, false, true, false, kLocalPassword, {}, "rmte", 436,
         "USERNAME missing colon (not a ufrag pair)"},
        {"wrong local ufrag", 1, "lock:rmte", true, false, true, false, kLocalPassword, {}, "rmte", 436,
         "Incorrect local ufrag"},
        {"local ufrag prefix", 1, "loc:rmte", true, false, true, false, kLocalPassword, {}, "rmte", 436,
         "Incorrect local ufrag"},
        {"wrong remote ufrag", 1, "locl:rmtx", true, false, true, false, kLocalPassword, {}, "rmte", 436,
         "Incorrect remote ufrag"},
        {"no MESSAGE-INTEGRITY", 1, "locl:rmte", true, false, false, false, "", {}, "rmte", 401,
         "MESSAGE-INTEGRITY required"},
        {"wrong key", 1, "locl:rmte", true, false, true, false, "notthepassword", {}, "rmte", 431,
         "Integrity Check Failure"},
        {"no PRIORITY", 1, "locl:rmte", false, false, true, false, kLocalPassword, {}, "rmte", 400,
         "Missing PRIORITY attribute"},
        {"PRIORITY after integrity", 1, "locl:rmte", true, true, true, false, kLocalPassword, {}, "rmte", 400,
         "Missing PRIORITY attribute"},
    };
    Str localUfrag(kLocalUfrag), localPassword(kLocalPassword);
    for (const Craft& c : crafts)
    {
        Parsed parsed(CraftRequest(c));
        ASSERT_TRUE(parsed.ok) << c.name;
        // Built for each row, but passed on only if the row has a remote ufrag. Without one the
        // second half of USERNAME cannot be checked, which is why locl:other is accepted.
        Str remote(c.remoteUfrag ? c.remoteUfrag : "");
        ZelIceCheckRequest check;
        ZelIceCheckRequestConstruct(&check, Alloc());
        ZelBool accepted = ZelIceCheckRequestParse(&check, &parsed.message, &parsed.packet, &localUfrag,
                                                   &localPassword, c.remoteUfrag ? &remote : NULL, NULL);
        // The return value and the error code must agree: accepted means code 0, and a refused
        // request carries the code for its answer.
        EXPECT_EQ(accepted != 0, c.code == 0) << c.name;
        EXPECT_EQ(check.errorCode, c.code) << c.name;
        if (c.code == 0)
        {
            EXPECT_EQ(check.priority, 0x6E0001FFu) << c.name;
            EXPECT_EQ(check.useCandidate != 0, c.useCandidate) << c.name;
            EXPECT_TRUE(check.hasRole && check.controlling && check.tieBreaker == kTieBreaker) << c.name;
            // Accepted rows have a colon in their USERNAME, so strchr finds one. For locl:other
            // the text behind it, other, is what the check must report as the remote ufrag.
            const char* after = strchr(c.userName, ':') + 1;
            EXPECT_EQ(std::string((const char*)check.remoteUfrag.data, check.remoteUfrag.size), after) << c.name;
        }
        else
        {
            ZelStunMessage refusal;
            // The code and reason come from what the parse left in check, so check must be kept
            // until the refusal is built.
            ASSERT_TRUE(
                ZelIceCheckRequestBuildRefusal(&refusal, &check, &parsed.message, &localPassword, NULL, Alloc()))
                << c.name;
            const ZelStunErrorCode* code = ZelStunAttributeGetErrorCode(refusal.attributes.begin);
            ASSERT_NE(code, nullptr) << c.name;
            EXPECT_EQ(code->code, c.code) << c.name;
            EXPECT_EQ(std::string((const char*)code->reason.data, code->reason.size), c.reason) << c.name;
            if (c.code == 420)
            {
                // A 420 lists the offending types in a second attribute, right behind the error
                // code. The size is asserted first because begin + 1 is read next.
                ASSERT_GE(refusal.attributes.end - refusal.attributes.begin, 2) << c.name;
                const ZelVector<uint16_t>* listed = ZelStunAttributeGetUnknownAttributes(refusal.attributes.begin + 1);
                ASSERT_NE(listed, nullptr);
                // The list names both unknown types of the request, the optional 0xC001 too, once
                // a required one has caused the refusal.
                EXPECT_EQ(std::vector<uint16_t>(listed->begin, listed->end), c.unknown);
            }
            // The integrity comes last because it has to cover the other attributes. The refusal
            // is keyed with the local password even where the request had no integrity or a wrong
            // one.
            EXPECT_EQ(refusal.attributes.end[-1].type, ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY) << c.name;
            ZelStunMessageDestruct(&refusal);
        }
        ZelIceCheckRequestDestruct(&check);
    }
}

/* The peer's ufrags, as its USERNAME gives them, and the reason phrase of its error response reach
   the log with every byte that is not printable ASCII, and the backslash, written as \xNN: a peer
   cannot end a log line, start a forged one or send a terminal its escape sequences. */
TEST_F(ZelIceBindingMessage, PeerTextIsLoggedEscaped)
{
    /* The category is registered once the log runs. */
    ZelLogInitialize();
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    // Looks for the text anywhere in the lines captured so far. One capture spans the whole test,
    // so each expected text has to be specific to its case.
    const auto logged = [&](const std::string& text)
    {
        for (const std::string& line : log.Messages())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    // The first ufrag holds ESC, CR, LF and 0x9b, and the log must show them as \x1b, \x0d, \x0a
    // and \x9b. The backslash itself turns into \x5c, so a peer that sends the four characters
    // \x0d cannot make them look like an escaped byte.
    const struct
    {
        const char* name;
        const char* userName;
        const char* line;
    } requests[] = {
        {"local ufrag", "lo\x1b[2J\r\n\x9b:rmte", "has incorrect local ufrag lo\\x1b[2J\\x0d\\x0a\\x9b -- expected locl"},
        {"remote ufrag", "locl:rm\x07\\\x7f\xff", "has incorrect remote ufrag rm\\x07\\x5c\\x7f\\xff -- expected rmte"},
    };
    Str localUfrag(kLocalUfrag), localPassword(kLocalPassword), remote("rmte");
    for (const auto& c : requests)
    {
        SCOPED_TRACE(c.name);
        // Everything but the ufrag is in order, including the integrity, so the refusal can only
        // come from the comparison that logs it.
        const Craft craft = {c.name, 1, c.userName, true, false, true, false, kLocalPassword, {}, "rmte", 436, ""};
        Parsed parsed(CraftRequest(craft));
        ASSERT_TRUE(parsed.ok);
        ZelIceCheckRequest check;
        ZelIceCheckRequestConstruct(&check, Alloc());
        EXPECT_FALSE(ZelIceCheckRequestParse(&check, &parsed.message, &parsed.packet, &localUfrag, &localPassword,
                                             &remote, NULL));
        EXPECT_EQ(436, check.errorCode);
        ZelIceCheckRequestDestruct(&check);
        EXPECT_TRUE(logged(c.line));
    }

    Request request;
    ASSERT_TRUE(request.parsed->ok);
    ZelStunMessage response;
    // The second text a peer controls is the reason phrase. The error response is put together by
    // hand here and read back the way a received one would be.
    ASSERT_TRUE(
        ZelStunMessageConstructResponse(&response, ZEL_STUN_CLASS_ERROR_RESPONSE, &request.parsed->message, Alloc()));
    static const char kReason[] = "Bad\x1b]0;owned\x07\nRequest";
    ZelStunAttribute error;
    // The size leaves out the terminating zero of the literal, which would otherwise travel as
    // part of the reason.
    ASSERT_TRUE(ZelStunAttributeConstructErrorCode(&error, 400, kReason, sizeof kReason - 1, Alloc()));
    ZelVector_ZelStunAttributePushBack(&response.attributes, &error);
    ZelStunAttributeDestruct(&error);
    Parsed parsed(Serialize(&response));
    ZelStunMessageDestruct(&response);
    ASSERT_TRUE(parsed.ok);
    ZelSocketAddress mapped;
    // An error response yields no address even though it is well formed, so mapped is not read
    // afterwards.
    EXPECT_FALSE(ZelIceReadBindingResponse(&parsed.message, &mapped));
    EXPECT_TRUE(logged("Received STUN error response: 400 Bad\\x1b]0;owned\\x07\\x0aRequest."));

    // Goes over all captured lines, not only the expected ones. The characters are taken as
    // unsigned so that a byte such as 0x9b is reported as 155 and not as a negative number.
    for (const std::string& line : log.Messages())
        for (unsigned char ch : line)
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "a raw byte " << (int)ch << " in: " << line;
    ZelLogUninitialize();
}

TEST_F(ZelIceBindingMessage, RoleConflictsRefuseOrSwitchByTieBreaker)
{
    ZelIceCheckRequest check;
    ZelIceCheckRequestConstruct(&check, Alloc());
    // Filled in by hand, as no message is parsed in this part; the loop sets the remaining inputs
    // of the decision.
    check.isRequest = ZEL_TRUE;
    // theirs and ours are the two tie-breakers. They do not matter when the peer states no role or
    // the roles differ. When both sides claim to be controlling, 5 against our 9 is refused, a tie
    // at 5 is refused as well, and 9 against our 5 makes us switch.
    struct
    {
        bool hasRole, theirsControlling, oursControlling;
        uint64_t theirs, ours;
        ZelIceRoleDecision decision;
    } cases[] = {
        {false, true, true, 5, 5, ZEL_ICEROLE_KEEP},
        {true, true, false, 5, 9, ZEL_ICEROLE_KEEP},
        {true, false, true, 5, 9, ZEL_ICEROLE_KEEP},
        {true, true, true, 5, 9, ZEL_ICEROLE_REFUSE},
        {true, true, true, 5, 5, ZEL_ICEROLE_REFUSE},
        {true, true, true, 9, 5, ZEL_ICEROLE_SWITCH},
        {true, false, false, 5, 9, ZEL_ICEROLE_REFUSE},
        {true, false, false, 0xFFFFFFFFFFFFFFFFull, 1, ZEL_ICEROLE_SWITCH},
    };
    for (const auto& c : cases)
    {
        check.hasRole = c.hasRole;
        check.controlling = c.theirsControlling;
        check.tieBreaker = c.theirs;
        EXPECT_EQ(ZelIceCheckRequestResolveRole(&check, c.oursControlling, c.ours), c.decision)
            << c.theirs << " vs " << c.ours;
    }
    ZelIceCheckRequestDestruct(&check);

    /* The refusal goes out with the default phrase. */
    Request request;
    ASSERT_TRUE(request.parsed->ok);
    Str password(kLocalPassword);
    ZelStunMessage refusal;
    // 487 is the STUN code for a role conflict. The reason is left NULL so that the builder has to
    // supply its phrase.
    ASSERT_TRUE(ZelIceBuildErrorResponse(&refusal, &request.parsed->message, 487, NULL, NULL, &password, NULL,
                                         Alloc()));
    const ZelStunErrorCode* code = ZelStunAttributeGetErrorCode(refusal.attributes.begin);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->code, 487);
    EXPECT_EQ(std::string((const char*)code->reason.data, code->reason.size), "Role Conflict");
    ZelStunMessageDestruct(&refusal);
}

TEST_F(ZelIceBindingMessage, ResponsesGiveTheirMappedAddress)
{
    Request request;
    ASSERT_TRUE(request.parsed->ok);
    // Two different addresses, one for each kind of attribute, so the result shows which attribute
    // was read.
    ZelSocketAddress xorAddress = Address("192.0.2.7:40001"), plainAddress = Address("203.0.113.1:9");
    // One response per row, with its attributes in order. An XOR address is preferred to a plain
    // one, and an unknown attribute does harm only if its type is below 0x8000: 0xC001 is passed
    // over, while 0x7001 spoils a response that has a usable address. The error row has an address
    // as well and must still give none.
    struct
    {
        const char* name;
        uint16_t messageClass;
        std::vector<uint16_t> attributes;
        bool ok;
        const ZelSocketAddress* expected;
    } cases[] = {
        {"xor", ZEL_STUN_CLASS_SUCCESS_RESPONSE, {ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS}, true, &xorAddress},
        {"plain", ZEL_STUN_CLASS_SUCCESS_RESPONSE, {ZEL_STUN_ATTRIBUTE_MAPPED_ADDRESS}, true, &plainAddress},
        {"both", ZEL_STUN_CLASS_SUCCESS_RESPONSE,
         {ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, ZEL_STUN_ATTRIBUTE_MAPPED_ADDRESS}, true, &xorAddress},
        {"optional unknown", ZEL_STUN_CLASS_SUCCESS_RESPONSE, {0xC001, ZEL_STUN_ATTRIBUTE_MAPPED_ADDRESS}, true,
         &plainAddress},
        {"required unknown", ZEL_STUN_CLASS_SUCCESS_RESPONSE, {0x7001, ZEL_STUN_ATTRIBUTE_MAPPED_ADDRESS}, false, NULL},
        {"echoed username", ZEL_STUN_CLASS_SUCCESS_RESPONSE,
         {ZEL_STUN_ATTRIBUTE_USERNAME, ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS}, true, &xorAddress},
        {"none", ZEL_STUN_CLASS_SUCCESS_RESPONSE, {}, false, NULL},
        {"error", ZEL_STUN_CLASS_ERROR_RESPONSE, {ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS}, false, NULL},
    };
    for (const auto& c : cases)
    {
        ZelStunMessage response;
        // Takes over the transaction id of the request. This has to precede the attributes,
        // because the XOR address below is encoded with that id.
        ASSERT_TRUE(ZelStunMessageConstructResponse(&response, c.messageClass, &request.parsed->message, Alloc()));
        for (uint16_t type : c.attributes)
        {
            ZelStunAttribute a;
            // The two address types get a real encoding. Other types get four arbitrary bytes,
            // since only their type number matters here.
            if (type == ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS)
                ZelStunAttributeConstructXorAddress(&a, type, &xorAddress, &response.transactionId, Alloc());
            else if (type == ZEL_STUN_ATTRIBUTE_MAPPED_ADDRESS)
                ZelStunAttributeConstructAddress(&a, type, &plainAddress, Alloc());
            else
                ZelStunAttributeConstruct(&a, type, "abcd", 4, Alloc());
            ZelVector_ZelStunAttributePushBack(&response.attributes, &a);
            ZelStunAttributeDestruct(&a);
        }
        /* Through the wire, as the endpoint hands responses over. */
        Parsed parsed(Serialize(&response));
        ZelStunMessageDestruct(&response);
        ASSERT_TRUE(parsed.ok) << c.name;
        ZelSocketAddress mapped;
        // Cleared in each round, so that an address left from the row before cannot pass for a
        // result.
        memset(&mapped, 0, sizeof(mapped));
        EXPECT_EQ(ZelIceReadBindingResponse(&parsed.message, &mapped) != 0, c.ok) << c.name;
        if (c.ok)
        {
            EXPECT_EQ(mapped.family, c.expected->family) << c.name;
            EXPECT_EQ(mapped.port, c.expected->port) << c.name;
            // Four bytes are enough because both expected addresses are IPv4.
            EXPECT_EQ(0, memcmp(mapped.address, c.expected->address, 4)) << c.name;
        }
    }
    /* A request is no response. */
    ZelSocketAddress mapped;
    EXPECT_FALSE(ZelIceReadBindingResponse(&request.parsed->message, &mapped));
}

TEST_F(ZelIceBindingMessage, NonRequestsAreIgnoredWithoutAnswer)
{
    Request request;
    ASSERT_TRUE(request.parsed->ok);
    ZelSocketAddress v4 = Address("192.0.2.7:40001");
    ZelStunMessage indication;
    ASSERT_TRUE(ZelIceBuildBindingIndication(&indication, &v4, Alloc()));
    // The indication is parsed from the wire like a received message, so it is well formed and its
    // class is the only ground for turning it down.
    Parsed parsed(Serialize(&indication));
    ZelStunMessageDestruct(&indication);
    ASSERT_TRUE(parsed.ok);
    Str ufrag(kLocalUfrag), password(kLocalPassword);
    ZelIceCheckRequest check;
    ZelIceCheckRequestConstruct(&check, Alloc());
    // False here does not mean refused: isRequest tells the two apart. A caller that looked at the
    // return value alone would send an error response to a message that expects none.
    EXPECT_FALSE(ZelIceCheckRequestParse(&check, &parsed.message, &parsed.packet, &ufrag, &password, NULL, NULL));
    EXPECT_FALSE(check.isRequest);
    ZelStunMessage refusal;
    // The builder itself declines when the check is not for a request, so refusal is not
    // constructed and must not be destructed.
    EXPECT_EQ(ZelIceCheckRequestBuildRefusal(&refusal, &check, &parsed.message, &password, NULL, Alloc()), nullptr);
    ZelIceCheckRequestDestruct(&check);
}

} // namespace QUILO_UNITY_ID
} // namespace
