#include "signaling/cs/ZelCsContactMgr.h"
#include "signaling/cs/tests/CsTestSupport.h"

#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelTimerLoop.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "tests/support/SocketlessTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace cstest;

/* The contact manager's owner. */
struct Owner
{
    std::mutex lock;
    std::vector<std::string> messages;
    std::vector<std::string> contactless;
    std::vector<uint32_t> timedOut;
    std::vector<ZelCsConnMgrConn*> contactlessConns;

    static void Message(ZelCsContactMgrContact*, void* user, ZelCsConnMgrConn*, const uint8_t* data, uint32_t length)
    {
        Owner* owner = static_cast<Owner*>(user);
        std::lock_guard<std::mutex> hold(owner->lock);
        owner->messages.emplace_back((const char*)data, length);
    }
    static void TimedOut(ZelCsContactMgrContact*, void* user, uint32_t number, int32_t type, void* data)
    {
        Owner* owner = static_cast<Owner*>(user);
        std::lock_guard<std::mutex> hold(owner->lock);
        owner->timedOut.push_back(number);
        EXPECT_EQ(type, (int32_t)number + 100);
        EXPECT_EQ(data, (void*)(uintptr_t)(number + 1000));
    }
    static ZelBool Contactless(ZelCsContactMgr*, void* user, ZelCsConnMgrConn* connection, const uint8_t* data,
                               uint32_t length)
    {
        Owner* owner = static_cast<Owner*>(user);
        std::lock_guard<std::mutex> hold(owner->lock);
        owner->contactless.emplace_back((const char*)data, length);
        owner->contactlessConns.push_back(connection);
        return ZEL_TRUE;
    }
    size_t Count(std::vector<std::string>& v)
    {
        std::lock_guard<std::mutex> hold(lock);
        return v.size();
    }
};

const ZelCsContactMgrCallbacks kContactCallbacks = {Owner::Message, Owner::TimedOut};

class ZelCsContactMgrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsContactMgrInitialize());
        ASSERT_EQ(srv.Start(), "");
        ASSERT_NE(ZelCsContactMgrConstruct(&manager, &timers.manager, 1, ZelThreadGetNormalPriority(), NULL, -1, 0,
                                           &kContactCallbacks, Owner::Contactless, &owner),
                  nullptr);
        managerBuilt = true;
        ZelCsContactMgrSetClock(&manager, Clock);
        ZelCsContactMgrStart(&manager);
        ZelString id;
        ZelStringConstructCStr(&id, "manager", ZelMallocAllocatorGetDefault());
        contact = ZelCsContactMgrNewContact(&manager, &id, 0, &owner);
        ASSERT_NE(contact, nullptr);
        EXPECT_EQ(ZelCsContactMgrNewContact(&manager, &id, 0, &owner), nullptr);
        ZelStringDestruct(&id);
    }
    void TearDown() override
    {
        if (contact != nullptr)
            ZelCsContactMgrContactRelease(contact);
        if (managerBuilt)
            ZelCsContactMgrDestruct(&manager);
        srv.Stop();
        ZelCsContactMgrUninitialize();
    }

    template <typename F>
    auto Locked(F f)
    {
        ZelMutexLock(&contact->lock);
        auto result = f();
        ZelMutexUnlock(&contact->lock);
        return result;
    }
    bool Connected()
    {
        return WaitFor([&] { return Locked([&] { return contact->connected == 1; }); });
    }
    ZelCsConnMgrConn* Current()
    {
        return Locked([&] { return contact->connection; });
    }
    size_t Accepted()
    {
        std::lock_guard<std::mutex> hold(serverPeer.lock);
        return serverPeer.accepted.size();
    }
    /* The server drops its side of the contact's current link (links are accepted in order);
       the contact sees the loss. */
    void DropLink(ZelCsConnMgrConn* current)
    {
        ASSERT_TRUE(serverPeer.Wait([&] { return serverPeer.accepted.size() > dropped; }));
        ZelCsConnMgrConn* s;
        {
            std::lock_guard<std::mutex> hold(serverPeer.lock);
            s = serverPeer.accepted[dropped++];
        }
        ZelCsConnMgrDeleteConn(&server, s);
        ASSERT_TRUE(WaitFor([&] { return Current() != current; }));
    }
    bool Connect(uint8_t limit, uint32_t max, const char* to = nullptr)
    {
        ZelString text;
        ZelStringConstructCStr(&text, to != nullptr ? to : address.data, ZelMallocAllocatorGetDefault());
        bool ok = ZelCsContactMgrConnectContact(&manager, contact, &text, 5 * kSecond, limit, max, 0, NULL, NULL, NULL,
                                                NULL, 0);
        ZelStringDestruct(&text);
        return ok;
    }
    bool Request(uint32_t number, const std::string& text)
    {
        return ZelCsContactMgrContactSendRequest(contact, number, (int32_t)number + 100, (void*)(uintptr_t)(number + 1000),
                                                 8 * kSecond, text.data(), (uint32_t)text.size());
    }

    LoopServer srv;
    ZelCsConnMgr& server = srv.manager;
    Peer& serverPeer = srv.peer;
    ZelString& address = srv.address;
    HandTimers timers;
    ZelCsContactMgr manager;
    bool managerBuilt = false;
    Owner owner;
    ZelCsContactMgrContact* contact = nullptr;
    size_t dropped = 0;
};

TEST_F(ZelCsContactMgrTest, AContactWithAnEmptyIdIsLoggedWithAnEmptyId)
{
    ZelLogCapture log(ZelCsContactMgrGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ZelString empty;
    ZelStringConstructDefault(&empty, ZelMallocAllocatorGetDefault());
    ZelCsContactMgrContact* unnamed = ZelCsContactMgrNewContact(&manager, &empty, 0, &owner);
    ASSERT_NE(unnamed, nullptr);
    char expected[96];
    snprintf(expected, sizeof expected, "ContactMgrNewContact %p (id=, isSecure=0).", (void*)unnamed);
    std::vector<std::string> lines = log.Messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(ZelCsContactMgrDeleteContact(&manager, unnamed));
    ZelCsContactMgrContactRelease(unnamed);
    ZelStringDestruct(&empty);
}

TEST_F(ZelCsContactMgrTest, RequestsEndByReplyTimeOutOrDeletion)
{
    ASSERT_TRUE(Connect(1, 10));
    ASSERT_TRUE(Connected());
    EXPECT_FALSE(Connect(1, 10));
    ASSERT_TRUE(Request(1, "one"));
    ASSERT_TRUE(Request(2, "two"));
    ASSERT_TRUE(Request(3, "three"));
    /* A number still pending is refused; the earlier request stays. */
    EXPECT_FALSE(Request(2, "again"));
    ASSERT_TRUE(serverPeer.WaitMessages(3));
    EXPECT_EQ(serverPeer.messages, (std::vector<std::string>{"one", "two", "three"}));

    int32_t type = 0;
    void* data = nullptr;
    ASSERT_TRUE(ZelCsContactMgrContactRequestComplete(contact, 1, &type, &data));
    EXPECT_EQ(type, 101);
    EXPECT_EQ(data, (void*)(uintptr_t)1001);
    EXPECT_FALSE(ZelCsContactMgrContactRequestComplete(contact, 1, &type, &data));
    EXPECT_FALSE(ZelCsContactMgrContactRequestComplete(contact, 77, &type, &data));

    /* The earliest pending request times out; its late reply is not a second outcome. */
    ASSERT_TRUE(timers.FireNext());
    EXPECT_EQ(owner.timedOut, std::vector<uint32_t>{2});
    EXPECT_FALSE(ZelCsContactMgrContactRequestComplete(contact, 2, &type, &data));

    /* A reply from the server reaches the owner with the contact. */
    {
        std::lock_guard<std::mutex> hold(serverPeer.lock);
        ASSERT_TRUE(ZelCsConnMgrConnSendMsg(serverPeer.accepted.back(), "ack", 3));
    }
    ASSERT_TRUE(WaitFor([&] { return owner.Count(owner.messages) == 1; }));

    ASSERT_TRUE(Request(4, "four"));
    ASSERT_TRUE(ZelCsContactMgrDeleteContact(&manager, contact));
    EXPECT_EQ(owner.timedOut, (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_FALSE(ZelCsContactMgrDeleteContact(&manager, contact));
    EXPECT_FALSE(Request(5, "five"));
    EXPECT_EQ(timers.Count(), 0u);
}

/* A transport that connects at once reports no established event: the contact must count itself
   connected from the establish call, or a limited contact would never reconnect after a loss. */
TEST_F(ZelCsContactMgrTest, AConnectThatCompletesAtOnceCountsAsConnected)
{
    ASSERT_TRUE(socketless::Start());
    socketless::Transport immediate;
    ZelTransport* tcp = manager.connMgr.currentTransport;
    manager.connMgr.currentTransport = &immediate.base;
    ASSERT_TRUE(Connect(1, 10, "127.0.0.1:5000"));
    EXPECT_NE(Current(), nullptr);
    EXPECT_TRUE(Locked([&] { return contact->connected == 1 && contact->hasConnected == 1; }));
    EXPECT_TRUE(ZelCsContactMgrDeleteContact(&manager, contact));
    manager.connMgr.currentTransport = tcp;
}

TEST_F(ZelCsContactMgrTest, ReconnectsAtLeastOneDelayAfterTheLastAttempt)
{
    ZelTime start = Clock();
    ASSERT_TRUE(Connect(0, 0));
    ASSERT_TRUE(Connected());

    /* Lost 2 s after the attempt: the reconnect waits the remaining 3 s. */
    Now() = start + 2 * kSecond;
    ZelTime before = ZelTimeGetCurrentMonotonicTime();
    DropLink(Current());
    ZelTime after = ZelTimeGetCurrentMonotonicTime();
    EXPECT_EQ(Current(), nullptr);
    ZelTime expiry = timers.NextExpiry();
    EXPECT_GE(expiry, before + 3 * kSecond);
    EXPECT_LE(expiry, after + 3 * kSecond);
    /* Requests meanwhile wait for the reconnect, in order. */
    ASSERT_TRUE(Request(1, "queued one"));
    ASSERT_TRUE(Request(2, "queued two"));
    Now() = start + 5 * kSecond;
    size_t accepted = Accepted();
    while (Locked([&] { return contact->reconnectTimer != nullptr; }))
        ASSERT_TRUE(timers.FireNext());
    ASSERT_NE(Current(), nullptr);
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(serverPeer.Wait([&] { return serverPeer.accepted.size() > accepted; }));
    ASSERT_TRUE(serverPeer.WaitMessages(2));
    EXPECT_EQ(serverPeer.messages, (std::vector<std::string>{"queued one", "queued two"}));

    /* Lost 7 s after that attempt: reconnected at once. */
    Now() = start + 12 * kSecond;
    ZelCsConnMgrConn* old = Current();
    DropLink(old);
    EXPECT_NE(Current(), nullptr);
    EXPECT_TRUE(Locked([&] { return contact->reconnectTimer == nullptr; }));
    ASSERT_TRUE(Connected());
}

TEST_F(ZelCsContactMgrTest, LimitedReconnectsStopAtTheMaximumAndRequestsRestartThem)
{
    /* A contact never connected cannot send. */
    EXPECT_FALSE(Request(1, "x"));
    /* A first connect that fails is not retried on a limited contact (the refusal may come at once). */
    Connect(1, 2, "127.0.0.1:1");
    ASSERT_TRUE(WaitFor([&] { return Current() == nullptr; }));
    EXPECT_TRUE(Locked([&] { return contact->reconnectTimer == nullptr; }));
    ASSERT_TRUE(ZelCsContactMgrDeleteContact(&manager, contact));
    ZelCsContactMgrContactRelease(contact);
    ZelString id;
    ZelStringConstructCStr(&id, "again", ZelMallocAllocatorGetDefault());
    contact = ZelCsContactMgrNewContact(&manager, &id, 0, &owner);
    ZelStringDestruct(&id);
    ASSERT_NE(contact, nullptr);

    ASSERT_TRUE(Connect(1, 2));
    ASSERT_TRUE(Connected());
    ZelTime t = Clock();
    for (int lost = 0; lost < 3; ++lost)
    {
        t += 10 * kSecond;
        Now() = t;
        DropLink(Current());
        if (lost < 2)
            ASSERT_TRUE(Connected()) << lost;
    }
    /* The third loss after two reconnects is final. */
    EXPECT_EQ(Current(), nullptr);
    EXPECT_TRUE(Locked([&] { return contact->reconnectTimer == nullptr; }));
    {
        std::lock_guard<std::mutex> hold(serverPeer.lock);
        serverPeer.messages.clear();
    }
    ASSERT_TRUE(Request(9, "wake"));
    EXPECT_EQ(Locked([&] { return contact->reconnects; }), 0u);
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(serverPeer.WaitMessages(1));
}

TEST_F(ZelCsContactMgrTest, IncomingConnectionsAreContactlessUntilTaken)
{
    ZelString any;
    ZelStringConstructCStr(&any, "127.0.0.1:0", ZelMallocAllocatorGetDefault());
    ZelCsConnMgrListener* listener = ZelCsConnMgrAddListener(&manager.connMgr, &any, 0, -1);
    ZelStringDestruct(&any);
    ASSERT_NE(listener, nullptr);
    ZelString bound;
    ASSERT_NE(ZelCsConnMgrListenerGetLocalAddressStr(listener, &bound), nullptr);
    Peer peer;
    ZelCsConnMgrConn* out = ZelCsConnMgrNewConn(&server, 0, &peer);
    ASSERT_NE(out, nullptr);
    uint8_t now = 0;
    ASSERT_TRUE(ZelCsConnMgrEstablishConn(&server, out, &bound, 0, 0, &now));
    ZelStringDestruct(&bound);
    if (!now)
        ASSERT_TRUE(peer.WaitEvents(1));
    ASSERT_TRUE(ZelCsConnMgrConnSendMsg(out, "hello", 5));
    ASSERT_TRUE(WaitFor([&] { return owner.Count(owner.contactless) == 1; }));
    ZelCsConnMgrConn* incoming;
    {
        std::lock_guard<std::mutex> hold(owner.lock);
        incoming = owner.contactlessConns[0];
    }
    /* The incoming connection's 20 s auto-close timer is running until a contact takes it. */
    EXPECT_EQ(timers.Count(), 1u);
    ASSERT_TRUE(ZelCsContactMgrContactUseConn(contact, &manager.connMgr, incoming));
    EXPECT_EQ(timers.Count(), 0u);
    ASSERT_TRUE(ZelCsConnMgrConnSendMsg(out, "for the contact", 15));
    ASSERT_TRUE(WaitFor([&] { return owner.Count(owner.messages) == 1; }));
    EXPECT_EQ(owner.messages[0], "for the contact");
    /* A contact that connects by itself takes no incoming connection. */
    ZelString id;
    ZelStringConstructCStr(&id, "other", ZelMallocAllocatorGetDefault());
    ZelCsContactMgrContact* other = ZelCsContactMgrNewContact(&manager, &id, 0, &owner);
    ZelStringDestruct(&id);
    ASSERT_TRUE(ZelCsContactMgrConnectContact(&manager, other, &address, kSecond, 0, 0, 0, NULL, NULL, NULL, NULL, 0));
    EXPECT_FALSE(ZelCsContactMgrContactUseConn(other, &manager.connMgr, incoming));
    ZelCsContactMgrContactRelease(other);
    ZelCsConnMgrDeleteConn(&server, out);
    ZelCsConnMgrConnRelease(out);

    ZelCsContactMgrStop(&manager);
    ZelCsContactMgrStop(&manager);
    EXPECT_TRUE(ZelHashMapEmpty(&manager.contacts));
}

} // namespace QUILO_UNITY_ID
} // namespace
