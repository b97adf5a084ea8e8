#ifndef TRANSPORT_TESTS_FAKEMACHINE_H
#define TRANSPORT_TESTS_FAKEMACHINE_H

/* The interfaces the interface manager sees, set by the test, and a client of the manager that
 * drives its passes: the transports' watches of their local addresses are tested by taking an
 * address away from this machine while the real sockets stay bound to it. */

#include "Zel/Os/ZelThread.h"
#include "transport/ZelSocketAddress.h"
#include "transport/ZelNetworkInterfaceManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <string.h>

namespace fake_machine
{

/* Each address counts as an active wired interface, so that the transports' clients, which hear
 * only of active changes, hear of its loss; "down " or "loopback " before it makes its interface
 * one that is down, or the loopback. */
inline std::mutex& Mutex()
{
    static std::mutex mutex;
    return mutex;
}

inline std::vector<std::string>& Addresses()
{
    static std::vector<std::string> addresses;
    return addresses;
}

inline ZelBool Snapshot(ZelVector<ZelNetworkInterface>* interfaces, ZelAllocator* allocator)
{
    std::lock_guard<std::mutex> lock(Mutex());
    for (std::string text : Addresses())
    {
        ZelBool up = ZEL_TRUE;
        uint32_t type = ZEL_NETWORKINTERFACETYPE_WiredEthernet;
        const char* name = "eth0";
        if (text.rfind("down ", 0) == 0)
        {
            up = ZEL_FALSE;
            text.erase(0, 5);
        }
        else if (text.rfind("loopback ", 0) == 0)
        {
            type = ZEL_NETWORKINTERFACETYPE_Loopback;
            name = "lo";
            text.erase(0, 9);
        }
        ZelSocketAddress address;
        memset(&address, 0, sizeof(address));
        if (ZelSocketAddressConstructIpFromString(&address, text.c_str()) == NULL)
            return ZEL_FALSE;
        ZelNetworkInterface record;
        if (ZelNetworkInterfaceConstruct(&record, name, up, type, &address, NULL, 0, allocator) == NULL)
            return ZEL_FALSE;
        ZelBool pushed = ZelVectorPushBack(interfaces, &record);
        ZelNetworkInterfaceDestruct(&record);
        if (!pushed)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

inline std::string CurrentThreadName()
{
    ZelThread* thread = ZelThreadGetCurrent();
    const char* name = thread != NULL ? ZelThreadGetName(thread) : NULL;
    return name != NULL ? name : "";
}

/* Installs the fake machine for the life of the object; the transport module must be started
 * first and stopped after. */
class Machine
{
public:
    explicit Machine(std::vector<std::string> addresses)
    {
        Set(std::move(addresses));
        ZelNetworkInterfaceSetSnapshotFunction(Snapshot);
        constructed_ = ZelNetworkInterfaceManagerConstruct(&observer_, ZelAllocatorGetDefault()) != NULL;
        EXPECT_TRUE(constructed_);
        if (constructed_)
        {
            ZelNetworkInterfaceManagerSetOnlyActiveChanges(&observer_, 0);
            ZelNetworkInterfaceManagerSetDelayLinkLocalChanges(&observer_, 0);
        }
    }
    ~Machine()
    {
        if (constructed_)
            ZelNetworkInterfaceManagerDestruct(&observer_);
        ZelNetworkInterfaceSetSnapshotFunction(NULL);
    }

    void Set(std::vector<std::string> addresses)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Addresses() = std::move(addresses);
    }

    /* Waits for a pass of the manager that called every client registered before it with the
     * machine as it is now: the observer joins the end of the client list owing a call. */
    bool Settle()
    {
        if (!constructed_)
            return false;
        std::vector<std::string> now;
        {
            std::lock_guard<std::mutex> lock(Mutex());
            now = Addresses();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        int before = calls_;
        lock.unlock();
        ZelNetworkInterfaceManagerStop(&observer_);
        if (!ZelNetworkInterfaceManagerStart(&observer_, OnCall_, this))
            return false;
        lock.lock();
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_ > before && seen_ == now; });
    }

    /* The machine changes; returns once a pass has seen it. */
    bool Change(std::vector<std::string> addresses)
    {
        Set(std::move(addresses));
        return Settle();
    }

private:
    static void OnCall_(ZelNetworkInterfaceManager*, const ZelVector<ZelNetworkInterface>* interfaces, void* userData)
    {
        Machine* m = static_cast<Machine*>(userData);
        std::vector<std::string> seen;
        for (const ZelNetworkInterface* r = interfaces->begin; r != interfaces->end; ++r)
        {
            char text[64];
            ZelSocketAddressFormatIpCStr(&r->address, text, sizeof(text));
            seen.push_back(text);
        }
        std::lock_guard<std::mutex> lock(m->mutex_);
        m->seen_ = std::move(seen);
        m->calls_++;
        m->changed_.notify_all();
    }

    ZelNetworkInterfaceManager observer_;
    bool constructed_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    std::vector<std::string> seen_; /* the addresses of the last call */
};

} // namespace fake_machine

#endif
