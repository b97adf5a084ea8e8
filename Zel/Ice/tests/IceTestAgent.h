#ifndef ZEL_ICE_TESTS_ICETESTAGENT_H
#define ZEL_ICE_TESTS_ICETESTAGENT_H

#include "Zel/Ice/ZelIceMediaStreamNetwork.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

inline ZelAllocator* Alloc()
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
    int gatheringCompleteCalls = 0;
    bool gatheringSuccess = false;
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
    static void Gathering(ZelIceMediaStream* stream, ZelBool complete, ZelBool success, const ZelSharedPtr*, void*)
    {
        Agent* agent = Of(stream);
        std::lock_guard<std::mutex> hold(agent->lock);
        if (complete)
            ++agent->gatheringCompleteCalls;
        agent->gatheringSuccess = success != 0;
        agent->changed.notify_all();
    }
    static void Checking(ZelIceMediaStream* stream, ZelBool success, const ZelSharedPtr*, void*)
    {
        Agent* agent = Of(stream);
        std::lock_guard<std::mutex> hold(agent->lock);
        ++agent->checkingCalls;
        agent->checkingSuccess = success != 0;
        agent->changed.notify_all();
    }

    bool Construct(ZelTimerManager* timers, ZelTransport* udp, uint32_t components, uint16_t stunPort = 0)
    {
        ZelSharedPtrConstructDefault(&handle);
        if (!ZelIceMultimediaSessionCreate(&session, timers, Alloc()))
            return false;
        if (stunPort != 0 && !ZelIceMultimediaSessionSetStunServer(&session, "127.0.0.1", stunPort))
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

    bool WaitGathered()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return gatheringCompleteCalls > 0; });
    }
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

#endif
