/* Permissions, channels and relayed datagrams against a scripted server on a fake socket; timers are fired
   by hand, so refresh timing is read from the timer heap. */
#include "transport/ZelTurnClient.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTurnDestination.h"

#include "FakeTransport.h"
#include "StunTestUtil.h"
#include "tests/support/AllLogLines.h"
#include "tests/support/AwaitWaiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const char* kServer = "192.0.2.1:3478";
const ZelTime kSecond = 1000LL * 1000 * 1000;

struct Recorder
{
    ZelTurnListener listener;
    ZelTurnAllocationListener table;
    int completes = 0;
    bool success = false;
    int32_t reason = 0;
    std::vector<std::pair<size_t, bool>> permissions; /* (peer count, success) */
    std::vector<std::pair<bool, int32_t>> channelCompletes;
    std::vector<int32_t> channelCloses;
    std::vector<int32_t> closes;
    std::vector<std::string> credentialRealms; /* quoted, or NULL */
    struct Datagram
    {
        std::string bytes;
        bool onChannel;
    };
    std::vector<Datagram> datagrams;

    Recorder()
    {
        ZelTurnAllocationListenerConstruct(&table, Complete, CredentialsRequired, Closed, Permission, Channel,
                                           ChannelClosed, Data, NULL, NULL, NULL, NULL);
        listener.table = &table;
    }
    static Recorder* Of(ZelTurnListener* l) { return reinterpret_cast<Recorder*>(l); }
    static void Complete(ZelTurnListener* l, const ZelSharedPtr*, ZelBool success, int32_t reason)
    {
        Of(l)->completes++;
        Of(l)->success = success;
        Of(l)->reason = reason;
    }
    static void CredentialsRequired(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr*,
                                    const char* realm)
    {
        Of(l)->credentialRealms.push_back(realm ? std::string("\"") + realm + "\"" : "NULL");
    }
    static void Closed(ZelTurnListener* l, const ZelSharedPtr*, int32_t reason)
    {
        Of(l)->closes.push_back(reason);
    }
    static void Permission(ZelTurnListener* l, const ZelSharedPtr*, const ZelVector<ZelIpAddress>* peers, ZelBool ok)
    {
        Of(l)->permissions.push_back({ZelVectorSize(peers), ok != 0});
    }
    static void Channel(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr*, ZelBool ok, int32_t reason)
    {
        Of(l)->channelCompletes.push_back({ok != 0, reason});
    }
    static void ChannelClosed(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr*, int32_t reason)
    {
        Of(l)->channelCloses.push_back(reason);
    }
    static void Data(ZelTurnListener* l, const ZelSharedPtr*, const uint8_t* data, uint32_t length,
                     const ZelSharedPtr* channel, const ZelSocketAddress*, const ZelSocketPacketInfo*)
    {
        Of(l)->datagrams.push_back({std::string((const char*)data, length), channel != nullptr});
    }
};

/* A request the client sent, parsed. */
struct Sent
{
    ZelStunMessage message;
    bool parsed = false;

    explicit Sent(const std::vector<uint8_t>& bytes)
    {
        TestPacket packet(bytes);
        ZelBool error = ZEL_FALSE;
        parsed = ZelStunMessageConstructFromBuffer(&message, &packet.buffer, ZEL_TRUE, &error,
                                                   ZelAllocatorGetDefault()) != nullptr;
    }
    ~Sent()
    {
        if (parsed)
            ZelStunMessageDestruct(&message);
    }
    uint16_t Method() const { return ZelStunMessageGetMethod(&message); }
    std::vector<ZelSocketAddress> Peers() const
    {
        std::vector<ZelSocketAddress> out;
        for (const ZelStunAttribute* a = message.attributes.begin; a != message.attributes.end; ++a)
            if (a->type == ZEL_STUN_ATTRIBUTE_XOR_PEER_ADDRESS)
                out.push_back(*ZelStunAttributeGetAddress(a));
        return out;
    }
    /* The value of the first attribute of the type, and whether there was one. */
    bool Value(uint16_t type, std::string* value = nullptr) const
    {
        for (const ZelStunAttribute* a = message.attributes.begin; a != message.attributes.end; ++a)
            if (a->type == type)
            {
                if (value)
                    value->assign((const char*)a->value.data, a->value.size);
                return true;
            }
        return false;
    }
    int ChannelNumber() const
    {
        for (const ZelStunAttribute* a = message.attributes.begin; a != message.attributes.end; ++a)
            if (a->type == ZEL_STUN_ATTRIBUTE_CHANNEL_NUMBER)
                return *ZelStunAttributeGetUint16(a);
        return -1;
    }
};

class TurnClientTest : public ::testing::Test
{
protected:
    FakeTransport udp{false};
    FakeSocketHolder holder{&udp};
    ManualTimers timers;
    ZelSharedPtr client;
    ZelSharedPtr destination;
    ZelSharedPtr allocation = {};
    Recorder recorder;

    /* Off for a test that starts the client itself, after its allocation waits for it. */
    bool startClient = true;

    void SetUp() override
    {
        ASSERT_TRUE(ZelStunModuleInitialize());
        ASSERT_NE(ZelTurnClientConstruct(&client, &udp.base, &holder.socket.base, &timers.manager, NULL,
                                         ZelAllocatorGetDefault()),
                  nullptr);
        ZelSocketAddress server = FakeAddress(kServer);
        ZelTransportAddress serverAddress;
        ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&serverAddress, &udp.base, &server), nullptr);
        ASSERT_NE(ZelTurnDestinationConstruct(&destination, &serverAddress, ZelAllocatorGetDefault()), nullptr);
        ZelTransportAddressDestruct(&serverAddress);
        if (startClient)
            ASSERT_TRUE(ZelTurnClientStart(&client, nullptr));
        NewAllocation();
    }
    /* A UDP allocation to the server; no send is made under the endpoint's lock. */
    void NewAllocation()
    {
        ASSERT_NE(ZelTurnAllocationConstruct(&allocation, &client, 1, ZEL_TURN_PROTOCOL_UDP, ZEL_FALSE, NULL,
                                             &destination, &recorder.listener),
                  nullptr);
        holder.socket.heldNever = {&static_cast<ZelTurnClient*>(client.object)->endpoint.lock};
    }
    void TearDown() override
    {
        EXPECT_EQ(0, holder.socket.sendsUnderLock);
        if (allocation.object)
        {
            ZelTurnAllocationStopNow(&allocation);
            ZelSharedPtrDestruct(&allocation);
        }
        ZelTurnClientStop(&client);
        ZelSharedPtrDestruct(&client);
        ZelSharedPtrDestruct(&destination);
        ZelStunModuleUninitialize();
    }

    size_t SentCount() { return holder.socket.SentCount(); }
    std::vector<uint8_t> Last() { return holder.socket.sent.back().bytes; }

    /* Answers the last request with the given class and attributes, with MESSAGE-INTEGRITY under the
       destination's key when sign is set. */
    void Answer(uint16_t cls, const std::vector<ZelStunAttribute>& extra = {}, uint16_t errorCode = 0,
                bool sign = false)
    {
        Sent request(Last());
        ASSERT_TRUE(request.parsed);
        ZelStunMessage response;
        ASSERT_NE(ZelStunMessageConstructResponse(&response, cls, &request.message, ZelAllocatorGetDefault()), nullptr);
        ZelStunAttribute a;
        if (errorCode)
        {
            ZelStunAttributeConstructErrorCode(&a, errorCode, NULL, 0, ZelAllocatorGetDefault());
            ZelVector_ZelStunAttributePushBack(&response.attributes, &a);
            ZelStunAttributeDestruct(&a);
        }
        for (const ZelStunAttribute& e : extra)
            ZelVector_ZelStunAttributePushBack(&response.attributes, &e);
        if (sign)
        {
            const ZelDataBuffer* key = &static_cast<ZelTurnDestination*>(destination.object)->key;
            ASSERT_TRUE(ZelStunMessageAddMessageIntegrity(&response, key->data, key->size, ZelAllocatorGetDefault()));
        }
        ZelDataBuffer bytes;
        ZelDataBufferConstruct(&bytes, 0, NULL);
        ASSERT_TRUE(ZelStunMessageSerialize(&response, &bytes, ZelAllocatorGetDefault()));
        holder.Deliver(BufferBytes(&bytes), kServer);
        ZelDataBufferDestruct(&bytes);
        ZelStunMessageDestruct(&response);
    }

    void Allocate()
    {
        ASSERT_TRUE(ZelTurnAllocationStart(&allocation, nullptr));
        AnswerAllocate();
        ASSERT_TRUE(recorder.success);
    }

    /* A success for the last Allocate, with a relayed address, a lifetime and the extras given. */
    void AnswerAllocate(const char* relayedText = "192.0.2.1:50000", std::vector<ZelStunAttribute> extra = {},
                        bool sign = false)
    {
        Sent request(Last());
        ASSERT_EQ(ZEL_STUN_METHOD_ALLOCATE, request.Method());
        ZelSocketAddress relayed = FakeAddress(relayedText);
        ZelStunAttribute a[2];
        ZelStunAttributeConstructXorAddress(&a[0], ZEL_STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS, &relayed,
                                            &request.message.transactionId, ZelAllocatorGetDefault());
        ZelStunAttributeConstructLifetime(&a[1], 600 * kSecond, ZelAllocatorGetDefault());
        extra.insert(extra.begin(), {a[0], a[1]});
        Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE, extra, 0, sign);
        ZelStunAttributeDestruct(&a[0]);
        ZelStunAttributeDestruct(&a[1]);
    }

    /* Allocated, with a channel to the peer bound. */
    void AllocateWithChannel(ZelSharedPtr* channel)
    {
        Allocate();
        ZelSocketAddress peer = FakeAddress("198.51.100.7:4000");
        ASSERT_NE(ZelTurnChannelConstruct(channel, &allocation, &peer, NULL), nullptr);
        Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE);
    }

    bool AddPermissions(std::initializer_list<const char*> peers)
    {
        ZelVector<ZelIpAddress> v;
        ZelVectorConstructEmpty(&v, ZelAllocatorGetDefault());
        for (const char* p : peers)
        {
            ZelSocketAddress a = FakeAddress(p);
            ZelVectorPushBack(&v, ZelSocketAddressGetIp(&a));
        }
        ZelBool ok = ZelTurnAllocationAddPermissions(&allocation, &v);
        ZelVectorDestruct(&v);
        return ok;
    }

    /* Seconds from now until the earliest timer. */
    double NextTimerSeconds()
    {
        return (double)(timers.NextExpiry() - ZelTimeGetCurrentMonotonicTime()) / kSecond;
    }

    void DeliverDataIndication(const char* peer, const std::string& bytes)
    {
        ZelStunMessage m;
        ZelStunMessageConstruct(&m, ZEL_STUN_METHOD_DATA, ZEL_STUN_CLASS_INDICATION, ZelAllocatorGetDefault());
        ZelSocketAddress p = FakeAddress(peer);
        ZelStunAttribute a;
        ZelStunAttributeConstructXorAddress(&a, ZEL_STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &p, &m.transactionId,
                                            ZelAllocatorGetDefault());
        ZelVector_ZelStunAttributePushBack(&m.attributes, &a);
        ZelStunAttributeDestruct(&a);
        TestPacket data(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        ZelStunAttributeConstructData(&a, &data.buffer, ZelAllocatorGetDefault());
        ZelVector_ZelStunAttributePushBack(&m.attributes, &a);
        ZelStunAttributeDestruct(&a);
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, NULL);
        ZelStunMessageSerialize(&m, &out, ZelAllocatorGetDefault());
        holder.Deliver(BufferBytes(&out), kServer);
        ZelDataBufferDestruct(&out);
        ZelStunMessageDestruct(&m);
    }
};

TEST_F(TurnClientTest, PermissionsAreSentOnceEachAndRefreshedEvery240Seconds)
{
    Allocate();
    size_t before = SentCount();
    /* The same peer twice goes out once; ports play no part. */
    ASSERT_TRUE(AddPermissions({"198.51.100.1:1000", "198.51.100.1:2000", "198.51.100.2:1000"}));
    ASSERT_EQ(before + 1, SentCount());
    {
        Sent first(Last());
        EXPECT_EQ(ZEL_STUN_METHOD_CREATE_PERMISSION, first.Method());
        EXPECT_EQ(2u, first.Peers().size());
    }
    /* Named while the first is in flight: sent right after its answer, with the installed ones. */
    ASSERT_TRUE(AddPermissions({"198.51.100.3:1"}));
    EXPECT_EQ(before + 1, SentCount());
    Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE);
    ASSERT_EQ(1u, recorder.permissions.size());
    EXPECT_EQ(std::make_pair(size_t(2), true), recorder.permissions[0]);
    ASSERT_EQ(before + 2, SentCount());
    EXPECT_EQ(3u, Sent(Last()).Peers().size());
    Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE);
    EXPECT_EQ(std::make_pair(size_t(1), true), recorder.permissions[1]);

    /* The refresh 240 s after the last success, before the allocation's own at 540 s. */
    EXPECT_NEAR(240.0, NextTimerSeconds(), 1.0);
    ASSERT_TRUE(timers.FireNext());
    ASSERT_EQ(before + 3, SentCount());
    EXPECT_EQ(ZEL_STUN_METHOD_CREATE_PERMISSION, Sent(Last()).Method());
    EXPECT_EQ(3u, Sent(Last()).Peers().size());
    /* A refused refresh takes nothing away that was installed, and is not restarted until a success. */
    Answer(ZEL_STUN_CLASS_ERROR_RESPONSE, {}, 403);
    EXPECT_EQ(2u, recorder.permissions.size());
    EXPECT_NEAR(540.0, NextTimerSeconds(), 1.0);
    DeliverDataIndication("198.51.100.3:9", "still allowed");
    ASSERT_EQ(1u, recorder.datagrams.size());
    EXPECT_EQ("still allowed", recorder.datagrams[0].bytes);
    EXPECT_FALSE(recorder.datagrams[0].onChannel);
}

TEST_F(TurnClientTest, FailedCreatePermissionReportsAndRemovesTheRequestedPeers)
{
    Allocate();
    ASSERT_TRUE(AddPermissions({"198.51.100.1:1", "198.51.100.2:1"}));
    Answer(ZEL_STUN_CLASS_ERROR_RESPONSE, {}, 403);
    ASSERT_EQ(1u, recorder.permissions.size());
    EXPECT_EQ(std::make_pair(size_t(2), false), recorder.permissions[0]);
    /* Gone: a Data indication from them is dropped. */
    DeliverDataIndication("198.51.100.1:5", "dropped");
    EXPECT_TRUE(recorder.datagrams.empty());
}

TEST_F(TurnClientTest, ChannelIsBoundRefreshedEvery240SecondsAndClosedWhenARefreshFails)
{
    ZelSocketAddress peer = FakeAddress("198.51.100.7:4000");
    /* Made before the allocation exists: bound right after the Allocate success. */
    ZelSharedPtr channel;
    ASSERT_NE(ZelTurnChannelConstruct(&channel, &allocation, &peer, NULL), nullptr);
    EXPECT_EQ(ZEL_TURN_CHANNEL_Pending, ZelTurnChannelGetState(&channel));
    Allocate();
    {
        Sent bind(Last());
        ASSERT_EQ(ZEL_STUN_METHOD_CHANNEL_BIND, bind.Method());
        EXPECT_EQ(0x4000, bind.ChannelNumber());
        ASSERT_EQ(1u, bind.Peers().size());
        EXPECT_EQ(4000, bind.Peers()[0].port);
    }
    Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE);
    ASSERT_EQ(1u, recorder.channelCompletes.size());
    EXPECT_TRUE(recorder.channelCompletes[0].first);
    EXPECT_EQ(ZEL_TURN_CHANNEL_Bound, ZelTurnChannelGetState(&channel));

    /* The same peer and port gives the same channel. */
    ZelSharedPtr again;
    ASSERT_NE(ZelTurnChannelConstruct(&again, &allocation, &peer, NULL), nullptr);
    EXPECT_EQ(channel.object, again.object);
    ZelSharedPtrDestruct(&again);

    EXPECT_NEAR(240.0, NextTimerSeconds(), 1.0);
    size_t before = SentCount();
    ASSERT_TRUE(timers.FireNext());
    ASSERT_EQ(before + 1, SentCount());
    EXPECT_EQ(0x4000, Sent(Last()).ChannelNumber());
    Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE);
    EXPECT_EQ(1u, recorder.channelCompletes.size()); /* a refresh reports nothing */
    EXPECT_NEAR(240.0, NextTimerSeconds(), 1.0);

    ASSERT_TRUE(timers.FireNext());
    Answer(ZEL_STUN_CLASS_ERROR_RESPONSE, {}, 400);
    ASSERT_EQ(1u, recorder.channelCloses.size());
    EXPECT_EQ(400, recorder.channelCloses[0]);
    EXPECT_EQ(ZEL_TURN_CHANNEL_Stopped, ZelTurnChannelGetState(&channel));
    holder.socket.onSend = nullptr;
    ZelSharedPtrDestruct(&channel);
}

/* A channel made and dropped for every datagram from an unbound peer must not take a new number
 * each time: the server keeps the first binding for minutes and refuses a second number for the
 * peer, and the numbers would run out. */
TEST_F(TurnClientTest, PeerWhoseChannelIsGoneIsBoundAgainToItsFormerNumber)
{
    Allocate();
    ZelSocketAddress peer = FakeAddress("198.51.100.7:4000");
    ZelSocketAddress other = FakeAddress("198.51.100.7:4001");
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        ZelSharedPtr channel;
        ASSERT_NE(ZelTurnChannelConstruct(&channel, &allocation, &peer, NULL), nullptr);
        Sent bind(Last());
        ASSERT_EQ(ZEL_STUN_METHOD_CHANNEL_BIND, bind.Method());
        EXPECT_EQ(0x4000, bind.ChannelNumber());
        /* The first round is answered; later ones are dropped while their bind is in flight. */
        if (round == 0)
        {
            Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE);
            EXPECT_EQ(ZEL_TURN_CHANNEL_Bound, ZelTurnChannelGetState(&channel));
        }
        ZelSharedPtrDestruct(&channel);
    }
    ZelSharedPtr second, again;
    ASSERT_NE(ZelTurnChannelConstruct(&second, &allocation, &other, NULL), nullptr);
    EXPECT_EQ(0x4001, Sent(Last()).ChannelNumber());
    /* The reused number reaches the live channel once its bind is answered. */
    ASSERT_NE(ZelTurnChannelConstruct(&again, &allocation, &peer, NULL), nullptr);
    EXPECT_EQ(0x4000, Sent(Last()).ChannelNumber());
    Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE);
    EXPECT_EQ(ZEL_TURN_CHANNEL_Bound, ZelTurnChannelGetState(&again));
    ZelSharedPtrDestruct(&again);
    ZelSharedPtrDestruct(&second);
}

TEST_F(TurnClientTest, ChannelOfAnAllocationThatFailsReportsFailure)
{
    ZelSocketAddress peer = FakeAddress("198.51.100.7:4000");
    ZelSharedPtr channel;
    ASSERT_NE(ZelTurnChannelConstruct(&channel, &allocation, &peer, NULL), nullptr);
    ASSERT_TRUE(ZelTurnAllocationStart(&allocation, nullptr));
    Answer(ZEL_STUN_CLASS_ERROR_RESPONSE, {}, 486);
    ASSERT_EQ(1u, recorder.channelCompletes.size());
    EXPECT_EQ(std::make_pair(false, (int32_t)ZEL_TURN_REASON_FAILED), recorder.channelCompletes[0]);
    ZelSharedPtrDestruct(&channel);
}

/* Permissions named before the Allocate wait for it; when it fails nothing was requested, so nothing is
   reported as failed: the owner hears of the allocation's failure alone. */
TEST_F(TurnClientTest, PermissionsWaitingForAFailedAllocateAreNotReported)
{
    ASSERT_TRUE(AddPermissions({"198.51.100.1:1", "198.51.100.2:1"}));
    ASSERT_TRUE(ZelTurnAllocationStart(&allocation, nullptr));
    Answer(ZEL_STUN_CLASS_ERROR_RESPONSE, {}, 486);
    EXPECT_EQ(1, recorder.completes);
    EXPECT_FALSE(recorder.success);
    EXPECT_TRUE(recorder.permissions.empty());
}

TEST_F(TurnClientTest, ReceivedChannelDataIsCheckedBeforeDelivery)
{
    ZelSharedPtr channel;
    ASSERT_NO_FATAL_FAILURE(AllocateWithChannel(&channel));
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool delivered;
        std::string data;
    };
    const Case cases[] = {
        {"empty data", {0x40, 0x00, 0x00, 0x00}, true, ""},
        {"data with trailing padding", {0x40, 0x00, 0x00, 0x02, 'h', 'i', 0, 0}, true, "hi"},
        {"length beyond the packet", {0x40, 0x00, 0x00, 0x05, 'h', 'i'}, false, ""},
        {"shorter than a header", {0x40, 0x00, 0x00}, false, ""},
        {"unknown channel", {0x40, 0x01, 0x00, 0x01, 'x'}, false, ""},
    };
    for (const Case& c : cases)
    {
        recorder.datagrams.clear();
        holder.Deliver(c.bytes, kServer);
        ASSERT_EQ(c.delivered ? 1u : 0u, recorder.datagrams.size()) << c.name;
        if (c.delivered)
        {
            EXPECT_EQ(c.data, recorder.datagrams[0].bytes) << c.name;
            EXPECT_TRUE(recorder.datagrams[0].onChannel) << c.name;
        }
    }
    /* From anywhere but the server, nothing is taken. */
    recorder.datagrams.clear();
    holder.Deliver({0x40, 0x00, 0x00, 0x01, 'x'}, "192.0.2.9:3478");
    EXPECT_TRUE(recorder.datagrams.empty());
    /* The channel's permission admits Data indications from its peer's address; others are dropped. */
    DeliverDataIndication("198.51.100.7:1", "channel peer");
    DeliverDataIndication("198.51.100.8:1", "stranger");
    ASSERT_EQ(1u, recorder.datagrams.size());
    EXPECT_EQ("channel peer", recorder.datagrams[0].bytes);
    ZelSharedPtrDestruct(&channel);
}

/* A refused CreatePermission takes the peer's permission record even from under its bound channel;
   the server still relays on the channel, so what comes on it is the peer's and must not be lost. */
TEST_F(TurnClientTest, ChannelDataOnABoundChannelIsDeliveredAfterItsPeersPermissionFailed)
{
    ZelSharedPtr channel;
    ASSERT_NO_FATAL_FAILURE(AllocateWithChannel(&channel));
    ASSERT_TRUE(AddPermissions({"198.51.100.7:1"}));
    ASSERT_EQ(ZEL_STUN_METHOD_CREATE_PERMISSION, Sent(Last()).Method());
    Answer(ZEL_STUN_CLASS_ERROR_RESPONSE, {}, 403);
    ASSERT_EQ(1u, recorder.permissions.size());
    EXPECT_EQ(std::make_pair(size_t(1), false), recorder.permissions[0]);
    EXPECT_EQ(ZEL_TURN_CHANNEL_Bound, ZelTurnChannelGetState(&channel));

    holder.Deliver({0x40, 0x00, 0x00, 0x02, 'o', 'k'}, kServer);
    ASSERT_EQ(1u, recorder.datagrams.size());
    EXPECT_EQ("ok", recorder.datagrams[0].bytes);
    EXPECT_TRUE(recorder.datagrams[0].onChannel);
    ZelSharedPtrDestruct(&channel);
}

TEST_F(TurnClientTest, ChannelDataIsSentWithItsHeaderUpToTheLengthLimit)
{
    ZelSharedPtr channel;
    ASSERT_NO_FATAL_FAILURE(AllocateWithChannel(&channel));
    std::vector<uint8_t> big(65535, 7);
    ZelTransportBuffer pieces[2] = {{big.data(), 65534}, {big.data(), 1}};
    ASSERT_TRUE(ZelTurnChannelSendMsg(&channel, pieces, 2));
    std::vector<uint8_t> sent = Last();
    ASSERT_EQ(4u + 65535, sent.size());
    EXPECT_EQ((std::vector<uint8_t>{0x40, 0x00, 0xFF, 0xFF}), std::vector<uint8_t>(sent.begin(), sent.begin() + 4));
    pieces[1].length = 2;
    size_t count = SentCount();
    EXPECT_FALSE(ZelTurnChannelSendMsg(&channel, pieces, 2));
    EXPECT_EQ(count, SentCount());
    /* Sixteen pieces take the list from the allocator. */
    std::vector<ZelTransportBuffer> many(16, ZelTransportBuffer{"ab", 2});
    ASSERT_TRUE(ZelTurnChannelSendMsg(&channel, many.data(), 16));
    EXPECT_EQ(4u + 32, Last().size());
    ZelTurnChannelStop(&channel);
    EXPECT_FALSE(ZelTurnChannelSendMsg(&channel, many.data(), 1));
    ZelSharedPtrDestruct(&channel);
}

ZelStunAttribute TextAttribute(uint16_t type, const std::string& text)
{
    ZelStunAttribute a;
    ZelStunAttributeConstruct(&a, type, text.data(), (uint32_t)text.size(), ZelAllocatorGetDefault());
    return a;
}

/* 401 brings the realm and a nonce; a 438 later brings a fresh nonce, and the request goes again with it. */
TEST_F(TurnClientTest, StaleNonceIsAnsweredByAResendWithTheNewNonce)
{
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&destination, "alice", "secret1"));
    ASSERT_TRUE(ZelTurnAllocationStart(&allocation, nullptr));
    EXPECT_FALSE(Sent(Last()).Value(ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
    ZelStunAttribute realm = TextAttribute(ZEL_STUN_ATTRIBUTE_REALM, "test.local");
    ZelStunAttribute first = TextAttribute(ZEL_STUN_ATTRIBUTE_NONCE, "nonce-one");
    ZelStunAttribute second = TextAttribute(ZEL_STUN_ATTRIBUTE_NONCE, "nonce-two");
    Answer(ZEL_STUN_CLASS_ERROR_RESPONSE, {realm, first}, 401);
    ASSERT_EQ(SentCount(), 2u);
    std::string nonce, username;
    {
        Sent request(Last());
        EXPECT_TRUE(request.Value(ZEL_STUN_ATTRIBUTE_NONCE, &nonce));
        EXPECT_EQ(nonce, "nonce-one");
        EXPECT_TRUE(request.Value(ZEL_STUN_ATTRIBUTE_USERNAME, &username));
        EXPECT_EQ(username, "alice");
        EXPECT_TRUE(request.Value(ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
    }
    Answer(ZEL_STUN_CLASS_ERROR_RESPONSE, {second}, 438);
    ASSERT_EQ(SentCount(), 3u);
    {
        Sent request(Last());
        EXPECT_EQ(ZEL_STUN_METHOD_ALLOCATE, request.Method());
        EXPECT_TRUE(request.Value(ZEL_STUN_ATTRIBUTE_NONCE, &nonce));
        EXPECT_EQ(nonce, "nonce-two");
        EXPECT_TRUE(request.Value(ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
    }
    EXPECT_EQ(recorder.completes, 0);
    EXPECT_EQ(ZelTurnAllocationGetState(&allocation), ZEL_TURN_ALLOCATION_Allocating);
    AnswerAllocate("192.0.2.1:50000", {}, true);
    EXPECT_EQ(recorder.completes, 1);
    EXPECT_TRUE(recorder.success);
    EXPECT_EQ(ZelTurnAllocationGetState(&allocation), ZEL_TURN_ALLOCATION_Allocated);
    ZelStunAttributeDestruct(&realm);
    ZelStunAttributeDestruct(&first);
    ZelStunAttributeDestruct(&second);
}

/* CredentialsRequired names the realm its decision saw, though another allocation's 401 without REALM
   clears the destination's realm just after that decision. */
TEST_F(TurnClientTest, CredentialsRequiredNamesTheRealmItsDecisionSaw)
{
    ZEL_TEST_NEEDS_HOOKS();
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&destination, "alice", "secret1"));
    ASSERT_TRUE(ZelTurnAllocationStart(&allocation, nullptr));
    ZelStunAttribute realm = TextAttribute(ZEL_STUN_ATTRIBUTE_REALM, "test.local");
    ZelStunAttribute nonce = TextAttribute(ZEL_STUN_ATTRIBUTE_NONCE, "nonce-one");
    Answer(ZEL_STUN_CLASS_ERROR_RESPONSE, {realm, nonce}, 401);
    ASSERT_EQ(SentCount(), 2u);
    {
        ZelTestHookScope other("HandleGenericResponseErrors",
                               [&]
                               {
                                   std::thread t(
                                       [&]
                                       {
                                           ZelDataBuffer otherNonce;
                                           ZelDataBufferConstruct(&otherNonce, 0, NULL);
                                           ZelBool present = ZEL_FALSE, realmSet;
                                           ZelString text;
                                           ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
                                           ZelTurnDestinationHandleGenericResponseErrors(
                                               static_cast<ZelTurnDestination*>(destination.object),
                                               &otherNonce, &present, 0, 401, NULL, NULL, &text, &realmSet);
                                           ZelStringDestruct(&text);
                                           ZelDataBufferDestruct(&otherNonce);
                                       });
                                   t.join();
                               });
        /* the resend carried the current credentials: the user is asked */
        Answer(ZEL_STUN_CLASS_ERROR_RESPONSE, {realm, nonce}, 401);
        ASSERT_TRUE(other.Reached());
    }
    EXPECT_EQ(SentCount(), 2u);
    EXPECT_EQ(recorder.credentialRealms, std::vector<std::string>{"\"test.local\""});
    EXPECT_EQ(ZelTurnAllocationGetState(&allocation), ZEL_TURN_ALLOCATION_WaitingForCredentials);
    ZelStunAttributeDestruct(&realm);
    ZelStunAttributeDestruct(&nonce);
}

/* The second allocation of a pair waits for the first, then asks for the port its reservation token
   holds; when the first fails, so does the second, without a request of its own. */
TEST_F(TurnClientTest, PortPairSecondWaitsForTheFirstAndUsesItsReservation)
{
    for (bool firstSucceeds : {true, false})
    {
        SCOPED_TRACE(firstSucceeds ? "first allocated" : "first refused");
        Recorder evenUser, oddUser;
        ZelSharedPtr even = {}, odd = {};
        ASSERT_NE(ZelTurnAllocationConstruct(&even, &client, 1, ZEL_TURN_PROTOCOL_UDP, ZEL_TRUE, NULL, &destination,
                                             &evenUser.listener),
                  nullptr);
        ASSERT_NE(ZelTurnAllocationConstruct(&odd, &client, 1, ZEL_TURN_PROTOCOL_UDP, ZEL_TRUE, &even,
                                             &destination, &oddUser.listener),
                  nullptr);
        size_t before = SentCount();
        ASSERT_TRUE(ZelTurnAllocationStart(&odd, nullptr));
        EXPECT_EQ(SentCount(), before);
        EXPECT_EQ(ZelTurnAllocationGetState(&odd), ZEL_TURN_ALLOCATION_WaitingForPair);
        ASSERT_TRUE(ZelTurnAllocationStart(&even, nullptr));
        ASSERT_EQ(SentCount(), before + 1);
        {
            Sent request(Last());
            std::string evenPort;
            ASSERT_TRUE(request.Value(ZEL_STUN_ATTRIBUTE_EVEN_PORT, &evenPort));
            ASSERT_EQ(evenPort.size(), 1u);
            EXPECT_EQ((uint8_t)evenPort[0], 0x80); /* the next port reserved */
            EXPECT_FALSE(request.Value(ZEL_STUN_ATTRIBUTE_RESERVATION_TOKEN));
        }
        const std::string token("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        if (firstSucceeds)
        {
            ZelStunAttribute t = TextAttribute(ZEL_STUN_ATTRIBUTE_RESERVATION_TOKEN, token);
            AnswerAllocate("192.0.2.1:50000", {t});
            ZelStunAttributeDestruct(&t);
            EXPECT_TRUE(evenUser.success);
            ASSERT_EQ(SentCount(), before + 2);
            Sent request(Last());
            std::string got;
            EXPECT_EQ(ZEL_STUN_METHOD_ALLOCATE, request.Method());
            ASSERT_TRUE(request.Value(ZEL_STUN_ATTRIBUTE_RESERVATION_TOKEN, &got));
            EXPECT_EQ(got, token);
            EXPECT_FALSE(request.Value(ZEL_STUN_ATTRIBUTE_EVEN_PORT));
            AnswerAllocate("192.0.2.1:50001");
            EXPECT_EQ(oddUser.completes, 1);
            EXPECT_TRUE(oddUser.success);
            ZelSocketAddress relayed;
            ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&odd, &relayed));
            EXPECT_EQ(relayed.port, 50001);
        }
        else
        {
            Answer(ZEL_STUN_CLASS_ERROR_RESPONSE, {}, 508);
            EXPECT_EQ(evenUser.completes, 1);
            EXPECT_FALSE(evenUser.success);
            EXPECT_EQ(SentCount(), before + 1);
            EXPECT_EQ(oddUser.completes, 1);
            EXPECT_FALSE(oddUser.success);
            EXPECT_EQ(ZelTurnAllocationGetState(&odd), ZEL_TURN_ALLOCATION_Ended);
        }
        ZelTurnAllocationStopNow(&odd);
        ZelTurnAllocationStopNow(&even);
        ZelSharedPtrDestruct(&odd);
        ZelSharedPtrDestruct(&even);
    }
}

/* An allocation that waited for the client and cannot be started when the client comes up is
   reported to its own listener; the client itself has started. */
class TurnClientStart : public TurnClientTest
{
protected:
    void SetUp() override
    {
        startClient = false;
        TurnClientTest::SetUp();
    }
};

TEST_F(TurnClientStart, APendingAllocationThatCannotStartFailsAloneNotTheClient)
{
    EXPECT_TRUE(ZelTurnAllocationStart(&allocation, nullptr));
    EXPECT_EQ(static_cast<ZelTurnAllocation*>(allocation.object)->state, ZEL_TURN_ALLOCATION_WaitingForClient);

    holder.socket.failConnections = true;
    int32_t reason = -1;
    EXPECT_TRUE(ZelTurnClientStart(&client, &reason));
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(static_cast<ZelTurnClient*>(client.object)->state, ZEL_TURN_CLIENT_Started);
    EXPECT_EQ(static_cast<ZelTurnAllocation*>(allocation.object)->state, ZEL_TURN_ALLOCATION_Ended);
    EXPECT_EQ(recorder.completes, 1);
    EXPECT_FALSE(recorder.success);
}

/* A start that fails without a status fails the waiting allocation with the reason of a failure:
   0 would read as success. */
TEST_F(TurnClientStart, AStartFailedWithoutAStatusFailsWithTheReasonOfAFailure)
{
    EXPECT_TRUE(ZelTurnAllocationStart(&allocation, nullptr));
    holder.socket.startPending = true;
    int32_t reason = -1;
    EXPECT_TRUE(ZelTurnClientStart(&client, &reason));
    ASSERT_NE(holder.socket.receiver, nullptr);
    holder.socket.receiver->plugIn->StartComplete(holder.socket.receiver, &holder.socket.base, 0, 0);
    EXPECT_EQ(recorder.completes, 1);
    EXPECT_FALSE(recorder.success);
    EXPECT_EQ(recorder.reason, (int32_t)ZEL_TURN_REASON_FAILED);
    EXPECT_EQ(static_cast<ZelTurnAllocation*>(allocation.object)->state, ZEL_TURN_ALLOCATION_Ended);
}

/* The client over a stream transport: a control connection's connect completes later. */
class TurnClientOverStream : public TurnClientTest
{
  protected:
    void SetUp() override
    {
        /* Made a stream before the client is built over it. */
        udp.stream = true;
        udp.type = "TCP";
        holder.socket.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
        TurnClientTest::SetUp();
    }
    /* Starts the allocation; its Allocate waits for the connect. */
    FakeConnection* StartConnecting()
    {
        int32_t reason = -1;
        EXPECT_TRUE(ZelTurnAllocationStart(&allocation, &reason));
        EXPECT_EQ(ZEL_TURN_ALLOCATION_Allocating, ZelTurnAllocationGetState(&allocation));
        EXPECT_EQ(0u, SentCount());
        std::vector<FakeConnection*> connections = holder.socket.Connections();
        EXPECT_EQ(1u, connections.size());
        return connections.empty() ? nullptr : connections[0];
    }
};

/* A connect that fails, or one that succeeds but whose Allocate cannot be sent, ends the allocation and
   fails it with the connect's status, else with the reason of a failure: 0 would read as success. */
TEST_F(TurnClientOverStream, FailedConnectOrUnsentAllocateFailsWithTheReasonOfAFailure)
{
    struct Case
    {
        const char* name;
        bool connected;
        ZelStatusCode status;
        bool failSends;
        int32_t reason;
    };
    const Case cases[] = {
        {"connect failed without a status", false, 0, false, ZEL_TURN_REASON_FAILED},
        {"connect failed with a status", false, 7, false, 7},
        {"connected, Allocate not sent", true, 0, true, ZEL_TURN_REASON_FAILED},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        ZelTurnAllocationStopNow(&allocation);
        ZelSharedPtrDestruct(&allocation);
        recorder.completes = 0;
        recorder.success = true;
        recorder.reason = -1;
        NewAllocation();
        ASSERT_FALSE(HasFatalFailure());
        FakeConnection* connection = StartConnecting();
        ASSERT_NE(nullptr, connection);

        holder.socket.failSends = k.failSends;
        holder.CompleteConnect(connection, k.connected, k.status);
        holder.socket.failSends = false;
        EXPECT_EQ(1, recorder.completes);
        EXPECT_FALSE(recorder.success);
        EXPECT_EQ(k.reason, recorder.reason);
        EXPECT_EQ(ZEL_TURN_ALLOCATION_Ended, ZelTurnAllocationGetState(&allocation));
        EXPECT_TRUE(holder.socket.Connections().empty());
        EXPECT_EQ(0u, SentCount());
    }

    /* The same road with a send that goes out: the Allocate leaves and waits for its answer. */
    ZelTurnAllocationStopNow(&allocation);
    ZelSharedPtrDestruct(&allocation);
    recorder.completes = 0;
    NewAllocation();
    ASSERT_FALSE(HasFatalFailure());
    FakeConnection* connection = StartConnecting();
    ASSERT_NE(nullptr, connection);
    holder.CompleteConnect(connection, true, 0);
    ASSERT_EQ(1u, SentCount());
    EXPECT_EQ(ZEL_STUN_METHOD_ALLOCATE, Sent(Last()).Method());
    EXPECT_EQ(0, recorder.completes);
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Allocating, ZelTurnAllocationGetState(&allocation));
}

/* Each refusal is the first check that fails, in the order the checks run, and names its cause. */
TEST_F(TurnClientTest, ConstructionRefusesBadListenersProtocolsAndPartners)
{
    ZelTurnAllocationListener tcpTable = recorder.table;
    tcpTable.NewConnection = [](ZelTurnListener*, const ZelSharedPtr*, const ZelSharedPtr*) -> void* { return NULL; };
    tcpTable.ConnectionComplete = [](ZelTurnListener*, const ZelSharedPtr*, const ZelSharedPtr*, ZelBool, int32_t) {};
    tcpTable.ConnectionClosed = [](ZelTurnListener*, const ZelSharedPtr*, const ZelSharedPtr*, int32_t) {};
    tcpTable.ConnectionDataReceived = [](ZelTurnListener*, const ZelSharedPtr*, const uint8_t*, uint32_t,
                                         const ZelSharedPtr*) {};
    ZelTurnListener tcpListener = {&tcpTable};
    ZelTurnAllocationListener noData = recorder.table;
    noData.DataReceived = NULL;
    ZelTurnListener noDataListener = {&noData};
    ZelTurnGetLogCategory(); /* registered before the logs below listen to it */

    ZelSharedPtr even = {}, odd = {};
    ASSERT_NE(ZelTurnAllocationConstruct(&even, &client, 1, ZEL_TURN_PROTOCOL_UDP, ZEL_TRUE, NULL, &destination,
                                         &recorder.listener),
              nullptr);
    ZelSharedPtr lone = {};
    ASSERT_NE(ZelTurnAllocationConstruct(&lone, &client, 1, ZEL_TURN_PROTOCOL_UDP, ZEL_TRUE, NULL, &destination,
                                         &recorder.listener),
              nullptr);
    /* A second member is no even port; once built, its partner belongs to a pair. */
    ASSERT_NE(ZelTurnAllocationConstruct(&odd, &client, 1, ZEL_TURN_PROTOCOL_UDP, ZEL_TRUE, &lone, &destination,
                                         &recorder.listener),
              nullptr);
    EXPECT_TRUE(static_cast<ZelTurnAllocation*>(odd.object)->portPair);
    EXPECT_FALSE(static_cast<ZelTurnAllocation*>(odd.object)->evenPort);
    EXPECT_TRUE(static_cast<ZelTurnAllocation*>(even.object)->evenPort);

    struct Case
    {
        const char* name;
        uint8_t protocol;
        ZelBool portPair;
        const ZelSharedPtr* other;
        ZelTurnListener* listener;
        const char* line;
    } cases[] = {
        {"tcp without connection slots", ZEL_TURN_PROTOCOL_TCP, ZEL_FALSE, NULL, &recorder.listener,
         "Missing necessary listener plug-in callbacks for TURN/TCP allocation"},
        {"udp without data slot", ZEL_TURN_PROTOCOL_UDP, ZEL_FALSE, NULL, &noDataListener,
         "Missing necessary listener plug-in callbacks for TURN/UCP allocation"},
        {"unknown protocol", 99, ZEL_FALSE, NULL, &recorder.listener, "Unsupported transport type 99 for TURN"},
        {"partner without pair", ZEL_TURN_PROTOCOL_UDP, ZEL_FALSE, &even, &recorder.listener,
         "non-NULL otherAllocation passed to TURN allocation when portPair==FALSE"},
        {"partner outside any pair", ZEL_TURN_PROTOCOL_UDP, ZEL_TRUE, &allocation, &recorder.listener,
         "Requested otherAllocation for port pair was not configured as a port pair"},
        {"partner is a second member", ZEL_TURN_PROTOCOL_UDP, ZEL_TRUE, &odd, &recorder.listener,
         "Requested otherAllocation for port pair was not an even port"},
        {"partner already paired", ZEL_TURN_PROTOCOL_UDP, ZEL_TRUE, &lone, &recorder.listener,
         "Requested otherAllocation for port pair is already a member of another port pair"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        e2e::AllLog log;
        ZelSharedPtr out = {};
        EXPECT_EQ(ZelTurnAllocationConstruct(&out, &client, 1, c.protocol, c.portPair, c.other, &destination,
                                             c.listener),
                  nullptr);
        EXPECT_EQ(log.Containing(c.line), 1u);
    }
    /* Refused partners keep no trace of the attempt. */
    EXPECT_EQ(static_cast<ZelTurnAllocation*>(even.object)->otherAllocation.refCount, nullptr);

    {
        SCOPED_TRACE("tcp pair ignored");
        e2e::AllLog log;
        ZelSharedPtr tcp = {};
        ASSERT_NE(ZelTurnAllocationConstruct(&tcp, &client, 1, ZEL_TURN_PROTOCOL_TCP, ZEL_TRUE, &even, &destination,
                                             &tcpListener),
                  nullptr);
        EXPECT_EQ(log.Containing("Ignoring port pair request for TURN/TCP allocation"), 1u);
        EXPECT_FALSE(static_cast<ZelTurnAllocation*>(tcp.object)->portPair);
        EXPECT_FALSE(static_cast<ZelTurnAllocation*>(tcp.object)->evenPort);
        EXPECT_EQ(static_cast<ZelTurnAllocation*>(even.object)->otherAllocation.refCount, nullptr);
        /* A TCP allocation has no channels, live or stopped. */
        ZelSocketAddress peer = FakeAddress("198.51.100.7:4000");
        for (bool stopped : {false, true})
        {
            SCOPED_TRACE(stopped ? "stopped" : "live");
            if (stopped)
                ZelTurnAllocationStopNow(&tcp);
            e2e::AllLog channelLog;
            ZelSharedPtr channel = {};
            EXPECT_EQ(ZelTurnChannelConstruct(&channel, &tcp, &peer, NULL), nullptr);
            EXPECT_EQ(channelLog.Containing("TURN/TCP must use connections, not channels"), 1u);
            EXPECT_EQ(channelLog.Containing("Cannot create TURN channel"), 0u);
        }
        ZelSharedPtrDestruct(&tcp);
    }
    for (ZelSharedPtr* p : {&odd, &lone, &even})
        ZelSharedPtrDestruct(p);
}

/* A server that answers the Allocate request with what cannot be read, or with a success that names no
   relayed address, has the allocation refused with that reason as soon as it is plain, without
   waiting out the retransmissions; one unreadable answer short of the bound still lets a good one
   through. */
TEST_F(TurnClientTest, MalformedAllocateAnswersRefuseTheAllocation)
{
    enum Then
    {
        NOTHING,
        SUCCESS,
        NO_RELAYED_ADDRESS
    };
    struct Case
    {
        const char* name;
        int unreadable;
        Then then;
        bool success;
    };
    const Case cases[] = {
        {"answers that cannot be read", ZEL_STUN_MAX_MALFORMED_ANSWERS, NOTHING, false},
        {"one fewer, then a success", ZEL_STUN_MAX_MALFORMED_ANSWERS - 1, SUCCESS, true},
        {"a success without a relayed address", 0, NO_RELAYED_ADDRESS, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelTurnAllocationStopNow(&allocation);
        ZelSharedPtrDestruct(&allocation);
        recorder.completes = 0;
        NewAllocation();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(ZelTurnAllocationStart(&allocation, nullptr));
        const size_t sent = SentCount();
        /* A success's header for the request, whose one attribute runs past the message's end. */
        std::vector<uint8_t> unreadable = Last();
        unreadable.resize(20);
        unreadable[0] = 0x01;
        unreadable[1] = 0x03;
        unreadable[3] = 8;
        unreadable.insert(unreadable.end(), {0x00, 0x16, 0x00, 0x40, 1, 2, 3, 4});
        for (int i = 0; i < c.unreadable; ++i)
            holder.Deliver(unreadable, kServer);
        if (c.then == SUCCESS)
            AnswerAllocate();
        else if (c.then == NO_RELAYED_ADDRESS)
        {
            ZelStunAttribute lifetime;
            ZelStunAttributeConstructLifetime(&lifetime, 600 * kSecond, ZelAllocatorGetDefault());
            Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE, {lifetime});
            ZelStunAttributeDestruct(&lifetime);
        }
        EXPECT_EQ(1, recorder.completes);
        EXPECT_EQ(c.success, recorder.success);
        if (!c.success)
        {
            EXPECT_EQ(ZEL_TURN_REASON_MALFORMED_ANSWERS, recorder.reason);
            EXPECT_EQ(ZelTurnAllocationGetState(&allocation), ZEL_TURN_ALLOCATION_Ended);
        }
        EXPECT_EQ(sent, SentCount()) << "nothing retransmitted meanwhile";
    }
}

/* A server repeating its success thousands of times: the first is taken, the rest change nothing, and
   the allocation goes on to its permissions as ever. */
TEST_F(TurnClientTest, DuplicateAllocateSuccessesAreIgnored)
{
    ASSERT_TRUE(ZelTurnAllocationStart(&allocation, nullptr));
    Sent request(Last());
    ASSERT_TRUE(request.parsed);
    const std::vector<uint8_t> allocateRequest = Last();
    AnswerAllocate();
    ASSERT_EQ(1, recorder.completes);
    ASSERT_TRUE(recorder.success);
    /* The same answer again: the last request sent is still the Allocate. */
    ASSERT_EQ(allocateRequest, Last());
    for (int i = 0; i < 5000; ++i)
        AnswerAllocate("192.0.2.9:1");
    EXPECT_EQ(1, recorder.completes);
    EXPECT_EQ(ZelTurnAllocationGetState(&allocation), ZEL_TURN_ALLOCATION_Allocated);
    ZelSocketAddress relayed;
    ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&allocation, &relayed));
    char text[64];
    ZelSocketAddressFormatCStr(&relayed, text, sizeof text);
    EXPECT_STREQ("192.0.2.1:50000", text) << "the first answer's address stands";
    ASSERT_TRUE(AddPermissions({"198.51.100.7:4000"}));
    EXPECT_EQ(ZEL_STUN_METHOD_CREATE_PERMISSION, Sent(Last()).Method());
    Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE);
    ASSERT_EQ(1u, recorder.permissions.size());
    EXPECT_TRUE(recorder.permissions[0].second);
}

/* The refresh follows the granted lifetime: half of it up to 120 s, a minute before its end above, and
   ten minutes are assumed when the server names none, on the Allocate and on each Refresh alike. */
TEST_F(TurnClientTest, RefreshIsScheduledFromTheGrantedLifetime)
{
    struct Case
    {
        int64_t lifetime; /* seconds; negative: no LIFETIME attribute */
        double delay;
    };
    const Case cases[] = {{600, 540}, {120, 60}, {121, 61}, {100, 50}, {-1, 540}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lifetime);
        ZelTurnAllocationStopNow(&allocation);
        ZelSharedPtrDestruct(&allocation);
        NewAllocation();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(ZelTurnAllocationStart(&allocation, nullptr));
        e2e::AllLog log;
        Sent request(Last());
        ZelSocketAddress relayed = FakeAddress("192.0.2.1:50000");
        std::vector<ZelStunAttribute> extra(1);
        ZelStunAttributeConstructXorAddress(&extra[0], ZEL_STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS, &relayed,
                                            &request.message.transactionId, ZelAllocatorGetDefault());
        if (c.lifetime >= 0)
        {
            extra.emplace_back();
            ZelStunAttributeConstructLifetime(&extra.back(), c.lifetime * kSecond, ZelAllocatorGetDefault());
        }
        Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE, extra);
        for (ZelStunAttribute& a : extra)
            ZelStunAttributeDestruct(&a);
        ASSERT_EQ(ZEL_TURN_ALLOCATION_Allocated, ZelTurnAllocationGetState(&allocation));
        EXPECT_NEAR(c.delay, NextTimerSeconds(), 1.0);
        EXPECT_EQ(
            c.lifetime < 0 ? 1u : 0u,
            log.Containing("Received ALLOCATE Success response did not include LIFETIME attribute; assuming "
                           "10 minutes."));
        const std::string granted = "lifetime " + std::to_string(c.lifetime < 0 ? 600 : c.lifetime) + " s";
        EXPECT_EQ(1u, log.Containing("Successful TURN Allocation for UDP socket"));
        EXPECT_EQ(1u, log.Containing(granted));
    }

    /* A Refresh answered without LIFETIME: ten minutes again. */
    ASSERT_TRUE(timers.FireNext());
    Sent refresh(Last());
    ASSERT_EQ(ZEL_STUN_METHOD_REFRESH, refresh.Method());
    EXPECT_FALSE(refresh.Value(ZEL_STUN_ATTRIBUTE_LIFETIME)) << "a refresh leaves the lifetime to the server";
    e2e::AllLog log;
    Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE);
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Allocated, ZelTurnAllocationGetState(&allocation));
    EXPECT_NEAR(540.0, NextTimerSeconds(), 1.0);
    EXPECT_EQ(1u, log.Containing(
                      "Received REFRESH Success response did not include LIFETIME attribute; assuming 10 "
                      "minutes."));
    EXPECT_EQ(1u, log.Containing("Successful TURN Refresh for UDP socket, connected over "));
    EXPECT_EQ(1u, log.Containing("lifetime 600 s"));
}

/* A stop takes the ids of its requests in flight before it stops their transactions: an answer that
   slips in between belongs to no request any more. The stop deallocates as it would have, and no
   refresh is scheduled after it. */
TEST_F(TurnClientTest, AnswerArrivingWhileAStopTakesItsRequestIsDropped)
{
    ZEL_TEST_NEEDS_HOOKS();
    Allocate();
    ASSERT_TRUE(timers.FireNext());
    ASSERT_EQ(ZEL_STUN_METHOD_REFRESH, Sent(Last()).Method());
    const size_t before = SentCount();
    e2e::AllLog log;
    {
        ZelTestHookScope late("ZelTurnAllocationStopIdsTaken",
                              [&]
                              {
                                  ZelStunAttribute lifetime;
                                  ZelStunAttributeConstructLifetime(&lifetime, 600 * kSecond,
                                                                    ZelAllocatorGetDefault());
                                  Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE, {lifetime});
                                  ZelStunAttributeDestruct(&lifetime);
                              });
        ZelTurnAllocationStop(&allocation);
        ASSERT_TRUE(late.Reached());
    }
    EXPECT_EQ(0u, log.Containing("Successful TURN Refresh"));
    EXPECT_FALSE(ZelTimerIsActive(&static_cast<ZelTurnAllocation*>(allocation.object)->refreshTimer));
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Deallocating, ZelTurnAllocationGetState(&allocation));
    ASSERT_EQ(before + 1, SentCount());
    Sent deallocate(Last());
    EXPECT_EQ(ZEL_STUN_METHOD_REFRESH, deallocate.Method());
    std::string lifetime;
    ASSERT_TRUE(deallocate.Value(ZEL_STUN_ATTRIBUTE_LIFETIME, &lifetime));
    EXPECT_EQ(std::string(4, '\0'), lifetime);
}

/* Stopping the transaction of a Refresh in flight ends that Refresh at once, as if it had timed out:
   the allocation has ended and no deallocation follows. */
TEST_F(TurnClientTest, StopDuringARefreshEndsTheAllocationWithoutDeallocating)
{
    Allocate();
    ASSERT_TRUE(timers.FireNext());
    ASSERT_EQ(ZEL_STUN_METHOD_REFRESH, Sent(Last()).Method());
    const size_t before = SentCount();
    e2e::AllLog log;
    ZelTurnAllocationStop(&allocation);
    EXPECT_EQ(1u, log.Containing("Refresh request failed"));
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Ended, ZelTurnAllocationGetState(&allocation));
    EXPECT_EQ(before, SentCount());
    ZelTurnAllocationStop(&allocation);
    EXPECT_EQ(1u, log.Containing("Not stopping TURN allocation"));
    EXPECT_EQ(1u, log.Containing("already in state 7"));
}

/* The lines of one category at every level, with their levels. */
struct CategoryLog
{
    ZelLogListener listener;
    std::mutex m;
    std::vector<std::pair<int32_t, std::string>> lines;
    explicit CategoryLog(int category)
    {
        ZelLogListenerConstruct(&listener, Heard, this, ZelAllocatorGetDefault());
        ZelBitVector set;
        ZelLogCategorySetConstructOne(&set, category, ZelAllocatorGetDefault());
        for (int32_t level = ZEL_LOGLEVEL_FATAL; level < ZEL_LOGLEVEL_INVALID; ++level)
            ZelLogListenerSetCategoriesForLevel(&listener, &set, level);
        ZelBitVectorDestruct(&set);
        ZelLogAddListener(&listener);
    }
    ~CategoryLog()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    static void Heard(ZelLogListener* l, const ZelLogRecord* record)
    {
        CategoryLog* self = static_cast<CategoryLog*>(l->userData);
        std::lock_guard<std::mutex> hold(self->m);
        self->lines.push_back({record->level, record->message});
    }
};

/* An allocation's whole life, from its start to its answered deallocation, says in the TURN category
   what each step logs and nothing more: the state changes in between leave no lines of their own. */
TEST_F(TurnClientTest, AnAllocationsLifeLogsOnlyItsStepsLines)
{
    struct Line
    {
        int32_t level;
        const char* start;
    };
    const Line expected[] = {
        {ZEL_LOGLEVEL_SENT, "Sent TURN ALLOCATE request for allocation "},
        {ZEL_LOGLEVEL_INFO, "Successful TURN Allocation for UDP socket, connected over "},
        {ZEL_LOGLEVEL_SENT, "Sent TURN refresh ALLOCATE request for allocation "},
        {ZEL_LOGLEVEL_INFO, "Successful TURN Refresh for UDP socket, connected over "},
        {ZEL_LOGLEVEL_SENT, "Sent TURN refresh ALLOCATE request for allocation "},
    };
    CategoryLog log(ZelTurnGetLogCategory());
    Allocate();
    ASSERT_TRUE(timers.FireNext());
    ZelStunAttribute lifetime;
    ZelStunAttributeConstructLifetime(&lifetime, 600 * kSecond, ZelAllocatorGetDefault());
    Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE, {lifetime});
    ZelStunAttributeDestruct(&lifetime);
    ASSERT_EQ(ZEL_TURN_ALLOCATION_Allocated, ZelTurnAllocationGetState(&allocation));
    ZelTurnAllocationStop(&allocation);
    Answer(ZEL_STUN_CLASS_SUCCESS_RESPONSE);
    EXPECT_EQ(std::vector<int32_t>{0}, recorder.closes);
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Ended, ZelTurnAllocationGetState(&allocation));

    std::lock_guard<std::mutex> hold(log.m);
    std::string heard;
    for (const auto& [level, text] : log.lines)
        heard += std::to_string(level) + " " + text + "\n";
    ASSERT_EQ(std::size(expected), log.lines.size()) << heard;
    for (size_t i = 0; i < log.lines.size(); ++i)
    {
        EXPECT_EQ(expected[i].level, log.lines[i].first) << heard;
        EXPECT_EQ(0u, log.lines[i].second.rfind(expected[i].start, 0)) << heard;
    }
}

/* A request the transport refuses fails where it is made: the start answers false with the reason of a
   failure and reports nothing, and the allocation has ended without keeping its connection. */
TEST_F(TurnClientTest, RefusedAllocateSendFailsTheStart)
{
    holder.socket.failSends = true;
    ZelTurnGetLogCategory(); /* registered before the log starts listening */
    e2e::AllLog log;
    int32_t reason = -1;
    EXPECT_FALSE(ZelTurnAllocationStart(&allocation, &reason));
    EXPECT_EQ(ZEL_TURN_REASON_FAILED, reason);
    EXPECT_EQ(1u, log.Containing("Could not send TURN ALLOCATE request: error #1"));
    EXPECT_EQ(0u, log.Containing("Sent TURN ALLOCATE request"));
    EXPECT_EQ(0, recorder.completes);
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Ended, ZelTurnAllocationGetState(&allocation));
    EXPECT_TRUE(holder.socket.Connections().empty());
    EXPECT_FALSE(ZelTurnAllocationStart(&allocation, nullptr));
}

/* A refresh the transport refuses ends the allocation as a request that could not be sent (28), not
   as a timeout; a resend answering a 401 that it refuses fails the Allocate with that 401. */
TEST_F(TurnClientTest, RefusedRefreshAndResendFailWithTheirOwnReasons)
{
    Allocate();
    {
        ZelTurnGetLogCategory();
        e2e::AllLog log;
        holder.socket.failSends = true;
        ASSERT_TRUE(timers.FireNext());
        EXPECT_EQ(std::vector<int32_t>{ZEL_TURN_REASON_FAILED}, recorder.closes);
        EXPECT_EQ(ZEL_TURN_ALLOCATION_Ended, ZelTurnAllocationGetState(&allocation));
        EXPECT_EQ(0u, log.Containing("Refresh request failed"));
    }

    ZelTurnAllocationStopNow(&allocation);
    ZelSharedPtrDestruct(&allocation);
    holder.socket.failSends = false;
    recorder.completes = 0;
    NewAllocation();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&destination, "alice", "secret1"));
    ASSERT_TRUE(ZelTurnAllocationStart(&allocation, nullptr));
    ZelStunAttribute realm = TextAttribute(ZEL_STUN_ATTRIBUTE_REALM, "test.local");
    ZelStunAttribute nonce = TextAttribute(ZEL_STUN_ATTRIBUTE_NONCE, "nonce-one");
    holder.socket.failSends = true;
    Answer(ZEL_STUN_CLASS_ERROR_RESPONSE, {realm, nonce}, 401);
    EXPECT_EQ(1, recorder.completes);
    EXPECT_FALSE(recorder.success);
    EXPECT_EQ(401, recorder.reason);
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Ended, ZelTurnAllocationGetState(&allocation));
    ZelStunAttributeDestruct(&realm);
    ZelStunAttributeDestruct(&nonce);
}

/* The listener of a TCP allocation: its relay connections' outcomes. */
struct RelayRecorder
{
    ZelTurnListener listener;
    ZelTurnAllocationListener table;
    int completes = 0;
    bool success = false;
    std::vector<std::pair<bool, int32_t>> connectionCompletes;

    RelayRecorder()
    {
        ZelTurnAllocationListenerConstruct(&table, Complete, NULL, NULL, NULL, NULL, NULL, NULL, New,
                                           Connection, Closed, Data);
        listener.table = &table;
    }
    static RelayRecorder* Of(ZelTurnListener* l) { return reinterpret_cast<RelayRecorder*>(l); }
    static void Complete(ZelTurnListener* l, const ZelSharedPtr*, ZelBool ok, int32_t)
    {
        Of(l)->completes++;
        Of(l)->success = ok;
    }
    static void* New(ZelTurnListener*, const ZelSharedPtr*, const ZelSharedPtr*) { return NULL; }
    static void Connection(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr*, ZelBool ok,
                           int32_t reason)
    {
        Of(l)->connectionCompletes.push_back({ok != 0, reason});
    }
    static void Closed(ZelTurnListener*, const ZelSharedPtr*, const ZelSharedPtr*, int32_t) {}
    static void Data(ZelTurnListener*, const ZelSharedPtr*, const uint8_t*, uint32_t, const ZelSharedPtr*) {}
};

/* A relay connection made while the Allocate is in flight asks for its Connect with the Allocate's
   success; a Connect the transport refuses closes it with 400, the Allocate's outcome standing. */
TEST_F(TurnClientTest, PendingConnectionWhoseConnectIsRefusedReports400)
{
    RelayRecorder relays;
    ZelSharedPtr tcp = {};
    ASSERT_NE(ZelTurnAllocationConstruct(&tcp, &client, 1, ZEL_TURN_PROTOCOL_TCP, ZEL_FALSE, NULL,
                                         &destination, &relays.listener),
              nullptr);
    ASSERT_TRUE(ZelTurnAllocationStart(&tcp, nullptr));
    ASSERT_EQ(ZEL_STUN_METHOD_ALLOCATE, Sent(Last()).Method());
    ZelSocketAddress peer = FakeAddress("198.51.100.9:443");
    ZelSharedPtr connection = {};
    ASSERT_NE(ZelTurnConnectionConstruct(&connection, &tcp, &peer, NULL), nullptr);
    EXPECT_EQ(ZEL_TURN_RELAY_CONNECTION_Pending, ZelTurnConnectionGetState(&connection));
    const size_t before = SentCount();
    holder.socket.failSends = true;
    e2e::AllLog log;
    AnswerAllocate();
    holder.socket.failSends = false;
    EXPECT_EQ(1, relays.completes);
    EXPECT_TRUE(relays.success);
    EXPECT_EQ(before, SentCount());
    EXPECT_EQ(1u, log.Containing("Could not send TURN CONNECT request: error #1"));
    ASSERT_EQ(1u, relays.connectionCompletes.size());
    EXPECT_EQ(std::make_pair(false, int32_t(400)), relays.connectionCompletes[0]);
    EXPECT_EQ(ZEL_TURN_RELAY_CONNECTION_Closed, ZelTurnConnectionGetState(&connection));
    ZelSharedPtrDestruct(&connection);
    ZelTurnAllocationStopNow(&tcp);
    ZelSharedPtrDestruct(&tcp);
}

/* Data leaves under the allocation's lock: a stop without telling the server, made while another
   thread's send is in the transport, returns only after that send, and nothing goes out after it. */
TEST_F(TurnClientTest, StopNowDuringASendOnAnotherThreadReturnsAfterIt)
{
    ZelSharedPtr channel;
    ASSERT_NO_FATAL_FAILURE(AllocateWithChannel(&channel));
    ASSERT_EQ(ZEL_TURN_CHANNEL_Bound, ZelTurnChannelGetState(&channel));
    ZelTurnAllocation* a = static_cast<ZelTurnAllocation*>(allocation.object);
    std::atomic<bool> stopStarted{false}, stopReturned{false}, stopReturnedDuringSend{false},
        lockHeldInSend{false};
    std::thread stopper;
    std::atomic<bool> once{false};
    holder.socket.onSend = [&]
    {
        if (once.exchange(true))
            return;
        lockHeldInSend = ZelMutexIsHeldByCurrentThread(&a->lock) != 0;
        stopper = std::thread(
            [&]
            {
                stopStarted = true;
                ZelTurnAllocationStopNow(&allocation);
                stopReturned = true;
            });
        /* Gives the stop time to reach the lock; a stop that did not wait would have returned. */
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stopStarted.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stopReturnedDuringSend = stopReturned.load();
    };
    ZelTransportBuffer piece = {"media", 5};
    const size_t before = SentCount();
    EXPECT_TRUE(ZelTurnChannelSendMsg(&channel, &piece, 1));
    stopper.join();
    EXPECT_TRUE(lockHeldInSend.load());
    EXPECT_FALSE(stopReturnedDuringSend.load());
    EXPECT_TRUE(stopReturned.load());
    EXPECT_EQ(before + 1, SentCount());
    ZelTransportBuffer late = {"late", 4};
    EXPECT_FALSE(ZelTurnChannelSendMsg(&channel, &late, 1));
    EXPECT_EQ(before + 1, SentCount());
    EXPECT_EQ(ZEL_TURN_CHANNEL_Stopped, ZelTurnChannelGetState(&channel));
    holder.socket.onSend = nullptr;
    ZelSharedPtrDestruct(&channel);
}

} // namespace QUILO_UNITY_ID
} // namespace
