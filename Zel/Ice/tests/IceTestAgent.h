/*
 * Puts two ICE agents into one test process and connects them over loopback. A loop object starts
 * the modules, the socket and timer thread and the transports, and each agent then builds its
 * session and stream on that loop's timers and transport. The connecting helpers gather on both
 * sides, carry credentials and candidates across in place of signalling, and start the checks.
 * Results come back through static callbacks that find the agent from the stream, record under its
 * mutex and wake the test thread, which waits at most 30 seconds for a condition.
 */
#ifndef ZEL_ICE_TESTS_ICETESTAGENT_H
#define ZEL_ICE_TESTS_ICETESTAGENT_H

#include "Zel/Ice/ZelIceMediaStreamNetwork.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelUdpTransport.h"
#include "tests/support/E2eSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

/* A UDP socket on a free loopback port. */
inline int BindLoopbackUdp(uint16_t* port)
{
    return e2e::BindLoopback(SOCK_DGRAM, port);
}

inline ZelAllocator* Alloc()
{
    return ZelAllocatorGetDefault();
}

/* The modules, one socket and timer thread and a UDP transport on it, for the agents of a test. */
struct IceLoop
{
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTcpTransport tcp;
    bool started = false;

    bool Start(const char* threadName)
    {
        /* The chain stops at the first step that fails, and `started` is then false. The loop
           comes before both transports because they are constructed on its socket engine. */
        started = ZelTransportInitialize() && ZelStunModuleInitialize() && ZelIceModuleInitialize() &&
                  ZelSocketTimerLoopConstruct(&loop, threadName, 0, Alloc()) != NULL &&
                  ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), Alloc()) != NULL &&
                  ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), Alloc()) != NULL;
        return started;
    }
    void Stop()
    {
        /* Makes Stop a no-op before a successful Start and on a second call. */
        if (!started)
            return;
        /* Teardown is the reverse of Start. The loop is stopped first but destructed only after
           the transports, since they were built on its socket engine. The pointers from Timers(),
           Udp() and Tcp() belong to the objects that end here. */
        ZelSocketTimerLoopStop(&loop);
        ZelTcpTransportDestruct(&tcp);
        ZelUdpTransportDestruct(&udp);
        ZelSocketTimerLoopDestruct(&loop);
        ZelIceModuleUninitialize();
        ZelStunModuleUninitialize();
        ZelTransportUninitialize();
        started = false;
    }
    ZelTimerManager* Timers() { return ZelSocketTimerLoopGetTimerManager(&loop); }
    ZelTransport* Udp() { return ZelUdpTransportGetTransport(&udp); }
    ZelTransport* Tcp() { return ZelTcpTransportGetTransport(&tcp); }
};

/* One side of a call: a session with one stream on loopback, and what its callbacks heard. */
struct Agent
{
    ZelSharedPtr session;
    ZelIceMediaStream stream;
    /* Starts empty and is then passed to the gathering, description and checking calls, so that
       they all concern the same ICE instance. */
    ZelSharedPtr handle;
    /* Guards the counters, flags, packets and closed components. `packetCount` and `activity` are
       atomics because their callbacks change them without it. */
    std::mutex lock;
    std::condition_variable changed;
    /* A count and not a flag, so that a test can wait for a second round with WaitChecking(2). */
    int checkingCalls = 0;
    int gatheringCompleteCalls = 0;
    bool gatheringSuccess = false;
    bool checkingSuccess = false;
    std::vector<std::pair<uint32_t, std::string>> packets;
    /* True only while `stream` is built. The destructor relies on it, so a test may call Destruct
       early or let the scope end do it. */
    bool constructed = false;
    bool keepPackets = true; /* false: only counted, for runs that send many */
    std::atomic<uint64_t> packetCount{0};
    std::function<void()> onPacket; /* runs inside the packet callback, before the packet is counted */

    ~Agent()
    {
        if (constructed)
            Destruct();
    }

    std::atomic<int> activity{0}; /* packets and STUN messages that arrived, kept or not */

    /* The stream's user data is the `this` that ConstructOn passes, so an agent has to stay at its
       address while its stream lives. */
    static Agent* Of(ZelIceMediaStream* stream) { return static_cast<Agent*>(stream->userData); }
    static void Activity(ZelIceMediaStream* stream, uint32_t, const void*) { ++Of(stream)->activity; }
    static ZelBool Packet(ZelIceMediaStream* stream, uint32_t component, const void* data, uint32_t length,
                          const ZelSocketAddress*, const void*)
    {
        Agent* agent = Of(stream);
        /* Called without `lock`, so the hook may use the agent's locking getters. It is also read
           without `lock`, so set it before packets can arrive. */
        if (agent->onPacket)
            agent->onPacket();
        ++agent->packetCount;
        /* Nothing is stored and no waiter is woken in this mode. WaitPacket would run into its
           timeout, so such tests read `packetCount`. */
        if (!agent->keepPackets)
            return ZEL_TRUE;
        std::lock_guard<std::mutex> hold(agent->lock);
        /* Copied with its explicit length, so zero bytes inside the payload survive and the text
           can be compared after the callback has returned. */
        agent->packets.emplace_back(component, std::string(static_cast<const char*>(data), length));
        agent->changed.notify_all();
        return ZEL_TRUE;
    }
    static void Gathering(ZelIceMediaStream* stream, ZelBool complete, ZelBool success, const ZelSharedPtr*,
                          void*)
    {
        Agent* agent = Of(stream);
        std::lock_guard<std::mutex> hold(agent->lock);
        /* Each call overwrites `gatheringSuccess`, but only one that reports completion is
           counted, and that count is what WaitGathered looks at. */
        if (complete)
            ++agent->gatheringCompleteCalls;
        agent->gatheringSuccess = success != 0;
        agent->changed.notify_all();
    }
    std::vector<uint32_t> closedComponents; /* as the component-closed callback named them */
    static void ComponentClosed(ZelIceMediaStream* stream, uint32_t component)
    {
        Agent* agent = Of(stream);
        std::lock_guard<std::mutex> hold(agent->lock);
        /* Does not notify `changed`. Tests read the list through ClosedComponents(), which returns
           a copy made under the lock. */
        agent->closedComponents.push_back(component);
    }
    std::vector<uint32_t> ClosedComponents()
    {
        std::lock_guard<std::mutex> hold(lock);
        return closedComponents;
    }
    static void Checking(ZelIceMediaStream* stream, ZelBool success, const ZelSharedPtr*, void*)
    {
        Agent* agent = Of(stream);
        std::lock_guard<std::mutex> hold(agent->lock);
        ++agent->checkingCalls;
        agent->checkingSuccess = success != 0;
        agent->changed.notify_all();
    }

    /* One stream on 127.0.0.1, listed `addresses` times. */
    bool Construct(ZelTimerManager* timers, ZelTransport* udp, uint32_t components, uint16_t stunPort = 0,
                   uint32_t addresses = 1)
    {
        ZelTransportAddress loopback;
        ZelTransportAddressConstructFromString(&loopback, udp, "127.0.0.1", 9);
        /* With `addresses` = 3 the stream gets three equal interface addresses. The elements are
           copied from `loopback` without a construct call of their own, so just one destruct
           follows, once ConstructOn is done with the list. */
        std::vector<ZelTransportAddress> list(addresses, loopback);
        bool ok = ConstructOn(timers, list.data(), components, stunPort, addresses);
        ZelTransportAddressDestruct(&loopback);
        return ok;
    }
    /* One stream whose interface addresses are the given ones. */
    bool ConstructOn(ZelTimerManager* timers, const ZelTransportAddress* interface, uint32_t components,
                     uint16_t stunPort = 0, uint32_t count = 1, const char* stunHost = "127.0.0.1")
    {
        ZelSharedPtrConstructDefault(&handle);
        if (!ZelIceMultimediaSessionCreate(&session, timers, Alloc()))
            return false;
        /* Port 0 leaves the session without a STUN server, as for runs with host candidates only. */
        if (stunPort != 0 && !ZelIceMultimediaSessionSetStunServer(&session, stunHost, stunPort))
            return false;
        ZelVector<ZelTransportAddress> interfaces;
        ZelVectorConstructDefault(&interfaces, Alloc());
        for (uint32_t i = 0; i < count; ++i)
            ZelVector_ZelTransportAddressPushBack(&interfaces, &interface[i]);
        /* The stream's standing callbacks are installed here with this agent as user data. Those
           for gathering and checking are given later, in the calls that start them. */
        bool ok = ZelIceMediaStreamConstruct(&stream, components, &session, &interfaces, Activity, Packet,
                                             ComponentClosed, this, Alloc()) != NULL;
        ZelVectorDestruct(&interfaces);
        constructed = ok;
        return ok;
    }
    void Destruct()
    {
        /* Cleared first, so that ~Agent does not destruct a second time. The stream goes before
           the handle and the session it was built on. */
        constructed = false;
        ZelIceMediaStreamDestruct(&stream);
        ZelSharedPtrDestruct(&handle);
        ZelSharedPtrDestruct(&session);
    }
    ZelIceInstanceState* Instance() { return static_cast<ZelIceInstanceState*>(handle.object); }

    bool WaitGathered()
    {
        std::unique_lock<std::mutex> hold(lock);
        /* The predicate is tested before sleeping, so a completion that came earlier is not
           missed. False means that 30 seconds passed without one. */
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return gatheringCompleteCalls > 0; });
    }
    int CheckingCalls()
    {
        std::lock_guard<std::mutex> hold(lock);
        return checkingCalls;
    }
    bool CheckingSuccess()
    {
        std::lock_guard<std::mutex> hold(lock);
        return checkingSuccess;
    }
    bool WaitChecking(int calls = 1)
    {
        std::unique_lock<std::mutex> hold(lock);
        /* Returns true for failed checks as well, because it looks at the number of results. Ask
           CheckingSuccess() afterwards for the outcome of the latest. */
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return checkingCalls >= calls; });
    }
    /* Reads the agent's records under its session lock, as its own threads do. */
    template <typename F>
    auto Locked(F read)
    {
        /* The result is returned by value after the unlock, so `read` should return plain data and
           not a pointer into the records. It has to return something, as `value` cannot be void. */
        ZelIceMultimediaSession* s = static_cast<ZelIceMultimediaSession*>(session.object);
        ZelMutexLock(&s->lock);
        auto value = read(Instance());
        ZelMutexUnlock(&s->lock);
        return value;
    }
    int64_t ActiveInstanceNumber() { return ZelIceMediaStreamGetInstanceNumber(&stream.active); }
    bool WaitPacket(uint32_t component, const std::string& text)
    {
        std::unique_lock<std::mutex> hold(lock);
        /* Searches the packets kept so far, which are never removed. A second wait for the same
           component and text is therefore satisfied by the first packet, so use distinct texts. */
        return changed.wait_for(hold, std::chrono::seconds(30),
                                [&]
                                {
                                    for (auto& p : packets)
                                        if (p.first == component && p.second == text)
                                            return true;
                                    return false;
                                });
    }
};

/* Tells `to` what `from` offers: credentials and its valid candidates per component, and the extra
   candidate for component 1 when one is given. */
inline bool DescribeAgent(Agent& from, Agent& to, uint32_t components, bool toOffers,
                          const ZelTransportAddress* extra = nullptr)
{
    ZelString ufrag, password;
    ZelStringConstructDefault(&ufrag, Alloc());
    ZelStringConstructDefault(&password, Alloc());
    /* Starts at 1 and must come back as 0, which proves that the call wrote it and that `from` is
       a full ICE agent. */
    uint8_t lite = 1;
    bool ok =
        ZelIceMediaStreamGetLocalIceState(&from.stream, &from.handle, &ufrag, &password, &lite) &&
        lite == 0 &&
        ZelIceMediaStreamSetRemoteIceState(&to.stream, &ufrag, &password, ZEL_FALSE, toOffers, &to.handle);
    /* Component numbers start at 1. The first failure ends the loop, while the destructs below
       still run. */
    for (uint32_t c = 1; ok && c <= components; ++c)
    {
        ZelVector<ZelTransportAddress> candidates;
        ZelVectorConstructDefault(&candidates, Alloc());
        /* A component without any candidate counts as failure. The term with `extra` is true
           without a push when there is no extra address or when `c` is not 1. */
        ok = ZelIceMediaStreamGetLocalCandidates(&from.stream, c, &from.handle, &candidates, ZEL_TRUE) &&
             ZelVectorSize(&candidates) >= 1 &&
             (extra == nullptr || c != 1 || ZelVector_ZelTransportAddressPushBack(&candidates, extra)) &&
             ZelIceMediaStreamSetRemoteAddresses(&to.stream, c, &to.handle, &candidates);
        ZelVectorDestruct(&candidates);
    }
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
    return ok;
}

/* Gathers both sides (host candidates only: complete at once), hands each the other's description
   and starts checking on both. */
inline bool ConnectAgents(Agent& a, Agent& b, uint32_t components, bool aOffers, bool bOffers)
{
    uint8_t completeA = 0, completeB = 0;
    /* Both sides gather before either is described, because the description reads the gathered
       credentials and candidates. No gathering callback is given, so completion has to show in the
       flags, which start at 0. Each offer flag goes to the agent that receives a description, and
       the two are independent. True means that checking has started; WaitChecking tells when it
       ends. */
    return ZelIceMediaStreamStartAddressGathering(&a.stream, &a.handle, NULL, NULL, &completeA) &&
           completeA == 1 &&
           ZelIceMediaStreamStartAddressGathering(&b.stream, &b.handle, NULL, NULL, &completeB) &&
           completeB == 1 && DescribeAgent(a, b, components, bOffers) &&
           DescribeAgent(b, a, components, aOffers) &&
           ZelIceMediaStreamStartConnectivityChecking(&a.stream, &a.handle, Agent::Checking, NULL) &&
           ZelIceMediaStreamStartConnectivityChecking(&b.stream, &b.handle, Agent::Checking, NULL);
}

#endif
