#include "Zel/Ice/ZelIceMediaStreamNetwork.h"

#include "tests/support/E2eSupport.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelUdpTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace
{

ZelAllocator* Alloc()
{
    return ZelAllocatorGetDefault();
}

/* One side of a call: a session with one stream on loopback, and what its callbacks heard. */
struct Agent
{
    ZelSharedPtr session;
    ZelIceMediaStream stream;
    ZelSharedPtr handle;
    std::mutex lock;
    std::condition_variable changed;
    int checkingCalls = 0;
    bool checkingSuccess = false;
    std::vector<std::pair<uint32_t, std::string>> packets;
    bool constructed = false;

    ~Agent()
    {
        if (constructed)
            Destruct();
    }

    static Agent* Of(ZelIceMediaStream* stream) { return static_cast<Agent*>(stream->userData); }
    static ZelBool Packet(ZelIceMediaStream* stream, uint32_t component, const void* data, uint32_t length,
                          const ZelSocketAddress*, const void*)
    {
        Agent* agent = Of(stream);
        std::lock_guard<std::mutex> hold(agent->lock);
        agent->packets.emplace_back(component, std::string(static_cast<const char*>(data), length));
        agent->changed.notify_all();
        return ZEL_TRUE;
    }
    static void Checking(ZelIceMediaStream* stream, ZelBool success, const ZelSharedPtr*, void*)
    {
        Agent* agent = Of(stream);
        std::lock_guard<std::mutex> hold(agent->lock);
        ++agent->checkingCalls;
        agent->checkingSuccess = success != 0;
        agent->changed.notify_all();
    }

    bool Construct(ZelTimerManager* timers, ZelTransport* udp, uint32_t components)
    {
        ZelSharedPtrConstructDefault(&handle);
        if (!ZelIceMultimediaSessionCreate(&session, timers, Alloc()))
            return false;
        ZelVector<ZelTransportAddress> interfaces;
        ZelVectorConstructDefault(&interfaces, Alloc());
        ZelTransportAddress loopback;
        ZelTransportAddressConstructFromString(&loopback, udp, "127.0.0.1", 9);
        ZelVector_ZelTransportAddressPushBack(&interfaces, &loopback);
        ZelTransportAddressDestruct(&loopback);
        bool ok = ZelIceMediaStreamConstruct(&stream, components, &session, &interfaces, NULL, Packet, NULL, this,
                                             Alloc()) != NULL;
        ZelVectorDestruct(&interfaces);
        constructed = ok;
        return ok;
    }
    void Destruct()
    {
        constructed = false;
        ZelIceMediaStreamDestruct(&stream);
        ZelSharedPtrDestruct(&handle);
        ZelSharedPtrDestruct(&session);
    }
    ZelIceInstanceState* Instance() { return static_cast<ZelIceInstanceState*>(handle.object); }

    bool WaitChecking()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return checkingCalls > 0; });
    }
    bool WaitPacket(uint32_t component, const std::string& text)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] {
            for (auto& p : packets)
                if (p.first == component && p.second == text)
                    return true;
            return false;
        });
    }
};

class ZelIceMediaStreamNetworkTest : public ::testing::Test
{
protected:
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;

    void SetUp() override
    {
        ASSERT_TRUE(ZelTransportInitialize());
        ASSERT_TRUE(ZelStunModuleInitialize());
        ASSERT_TRUE(ZelIceModuleInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "IceTest", 0, Alloc()), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
    }
    void TearDown() override
    {
        ZelSocketTimerLoopStop(&loop);
        ZelUdpTransportDestruct(&udp);
        ZelSocketTimerLoopDestruct(&loop);
        ZelIceModuleUninitialize();
        ZelStunModuleUninitialize();
        ZelTransportUninitialize();
    }
    ZelTimerManager* Timers() { return ZelSocketTimerLoopGetTimerManager(&loop); }
    ZelTransport* Udp() { return ZelUdpTransportGetTransport(&udp); }

    /* Gathers both sides, hands each the other's description and checks. */
    void Connect(Agent& a, Agent& b, uint32_t components, bool aOffers, bool bOffers)
    {
        uint8_t complete = 0;
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, &complete));
        EXPECT_EQ(complete, 1); /* host candidates only: done at once */
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&b.stream, &b.handle, NULL, NULL, &complete));
        Describe(a, b, components, bOffers);
        Describe(b, a, components, aOffers);
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, &b.handle, Agent::Checking, NULL));
    }
    /* Tells `to` what `from` offers. */
    void Describe(Agent& from, Agent& to, uint32_t components, bool toOffers)
    {
        ZelString ufrag, password;
        ZelStringConstructDefault(&ufrag, Alloc());
        ZelStringConstructDefault(&password, Alloc());
        uint8_t lite = 1;
        ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&from.stream, &from.handle, &ufrag, &password, &lite));
        EXPECT_EQ(lite, 0);
        ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&to.stream, &ufrag, &password, ZEL_FALSE, toOffers, &to.handle));
        for (uint32_t c = 1; c <= components; ++c)
        {
            ZelVector<ZelTransportAddress> candidates;
            ZelVectorConstructDefault(&candidates, Alloc());
            ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&from.stream, c, &from.handle, &candidates, ZEL_TRUE));
            EXPECT_EQ(ZelVectorSize(&candidates), 1u);
            ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&to.stream, c, &to.handle, &candidates));
            ZelVectorDestruct(&candidates);
        }
        ZelStringDestruct(&password);
        ZelStringDestruct(&ufrag);
    }
    void ExpectMediaBothWays(Agent& a, Agent& b, uint32_t components)
    {
        for (uint32_t c = 1; c <= components; ++c)
        {
            std::string there = "to b on " + std::to_string(c), back = "to a on " + std::to_string(c);
            EXPECT_TRUE(ZelIceMediaStreamSend(&a.stream, c, there.data(), (uint32_t)there.size()));
            EXPECT_TRUE(ZelIceMediaStreamSend(&b.stream, c, back.data(), (uint32_t)back.size()));
            EXPECT_TRUE(b.WaitPacket(c, there)) << c;
            EXPECT_TRUE(a.WaitPacket(c, back)) << c;
        }
    }
};

struct RoleCase
{
    uint32_t components;
    bool aOffers, bOffers;
};

TEST_F(ZelIceMediaStreamNetworkTest, TwoAgentsOnLoopbackSelectAPairPerComponentAndCarryMediaBothWays)
{
    /* Offerer controls; both offering is a role conflict the tie-breakers settle. */
    for (RoleCase rc : {RoleCase{2, true, false}, RoleCase{1, false, true}, RoleCase{2, true, true}})
    {
        SCOPED_TRACE(testing::Message() << rc.components << " components, offers " << rc.aOffers << rc.bOffers);
        Agent a, b;
        ASSERT_TRUE(a.Construct(Timers(), Udp(), rc.components));
        ASSERT_TRUE(b.Construct(Timers(), Udp(), rc.components));
        Connect(a, b, rc.components, rc.aOffers, rc.bOffers);
        ASSERT_TRUE(a.WaitChecking());
        ASSERT_TRUE(b.WaitChecking());
        EXPECT_TRUE(a.checkingSuccess);
        EXPECT_TRUE(b.checkingSuccess);
        EXPECT_NE(ZelIceMediaStreamIsControlling(&a.stream, &a.handle),
                  ZelIceMediaStreamIsControlling(&b.stream, &b.handle));
        for (uint32_t c = 0; c < rc.components; ++c)
        {
            ZelIceCandidatePair* sa = a.Instance()->components[c].checks.selected;
            ZelIceCandidatePair* sb = b.Instance()->components[c].checks.selected;
            ASSERT_NE(sa, nullptr);
            ASSERT_NE(sb, nullptr);
            /* Each side selected the path the other selected, seen from its end. */
            EXPECT_TRUE(ZelSocketAddressEqual(&sa->valid->local->socketAddress, &sb->remote->socketAddress));
            EXPECT_TRUE(ZelSocketAddressEqual(&sb->valid->local->socketAddress, &sa->remote->socketAddress));
        }
        ExpectMediaBothWays(a, b, rc.components);
    }
}

TEST_F(ZelIceMediaStreamNetworkTest, SendingNeedsAnActiveInstanceWithASelectedPair)
{
    Agent a;
    ASSERT_TRUE(a.Construct(Timers(), Udp(), 1));
    const char data[] = "x";
    EXPECT_FALSE(ZelIceMediaStreamSend(&a.stream, 1, data, 1));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, NULL));
    EXPECT_FALSE(ZelIceMediaStreamSend(&a.stream, 1, data, 1));
    /* Checking before the peer's description is refused; after a stop, timers do nothing. */
    EXPECT_FALSE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL));
    ZelIceMediaStreamStop(&a.stream);
    ZelIceMediaStreamPacingTick_(&a.handle);
    ZelIceMediaStreamNominationTimerExpired_(&a.handle);
    ZelIceMediaStreamCheckWaitTimerExpired_(&a.handle);
    ZelIceMediaStreamKeepaliveTick_(&a.handle);
    EXPECT_EQ(a.checkingCalls, 0);
}

} // namespace
