#ifndef TESTS_SUPPORT_CSLOOPSERVER_H
#define TESTS_SUPPORT_CSLOOPSERVER_H

/* A conference-server peer on loopback: a connection manager of its own that accepts connections
   and records what it hears on them. The client tests play a manager with it. */

#include "signaling/cs/ZelCsConnMgr.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTimerLoop.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace cstest
{

/* One side's owner: records what the manager tells it. */
struct Peer
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<std::string> messages;
    std::vector<ZelCsConnMgrConn*> accepted;
    std::function<void(ZelCsConnMgrConn*, const std::string&)> onMessage;
    std::function<void(ZelCsConnMgrConn*)> onClosed;

    void Add(std::vector<std::string>& to, const std::string& what)
    {
        std::lock_guard<std::mutex> hold(lock);
        to.push_back(what);
        changed.notify_all();
    }
    template <typename F>
    bool Wait(F done)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(20), done);
    }
    bool WaitEvents(size_t n)
    {
        return Wait([&] { return events.size() >= n; });
    }
    bool WaitMessages(size_t n)
    {
        return Wait([&] { return messages.size() >= n; });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }

    static void Established(ZelCsConnMgrConn*, void* user) { static_cast<Peer*>(user)->Add(static_cast<Peer*>(user)->events, "established"); }
    static void Closed(ZelCsConnMgrConn* c, void* user)
    {
        Peer* peer = static_cast<Peer*>(user);
        peer->Add(peer->events, "closed");
        if (peer->onClosed)
            peer->onClosed(c);
    }
    static void Message(ZelCsConnMgrConn* c, void* user, const uint8_t* data, uint32_t length)
    {
        Peer* peer = static_cast<Peer*>(user);
        std::string text((const char*)data, length);
        if (peer->onMessage)
            peer->onMessage(c, text);
        peer->Add(peer->messages, text);
    }
    static void NewConnection(ZelCsConnMgr*, void* user, ZelCsConnMgrConn* c)
    {
        Peer* peer = static_cast<Peer*>(user);
        ZelCsConnMgrConnSetUser(c, peer);
        ZelCsConnMgrConnAddRef(c);
        std::lock_guard<std::mutex> hold(peer->lock);
        peer->accepted.push_back(c);
        peer->changed.notify_all();
    }
};

inline const ZelCsConnMgrCallbacks kCallbacks = {Peer::Established, Peer::Closed, Peer::Message};

/* A peer listening on loopback with a timer loop and connection manager of its own; the connections
   it accepts are kept (with a reference) and never closed by a timer. */
struct LoopServer
{
    ZelTimerLoop loop;
    bool loopBuilt = false;
    ZelCsConnMgr manager;
    bool built = false;
    Peer peer;
    ZelString address;
    bool addressBuilt = false;

    /* Empty when listening, else the step that failed. */
    std::string Start()
    {
        if (ZelTimerLoopConstruct(&loop, "CsTestServer", ZelThreadGetNormalPriority(), 1,
                                  ZelMallocAllocatorGetDefault()) == NULL)
            return "TimerLoopConstruct";
        loopBuilt = true;
        if (ZelCsConnMgrConstruct(&manager, ZelTimerLoopGetTimerManager(&loop), 1, ZelThreadGetNormalPriority(), NULL,
                                  -1, 0, 1, 0, &kCallbacks, Peer::NewConnection, &peer) == NULL)
            return "ConnMgrConstruct";
        built = true;
        ZelCsConnMgrStart(&manager);
        ZelString any;
        ZelStringConstructCStr(&any, "127.0.0.1:0", ZelMallocAllocatorGetDefault());
        ZelCsConnMgrListener* listener = ZelCsConnMgrAddListener(&manager, &any, 0, -1);
        ZelStringDestruct(&any);
        if (listener == NULL)
            return "AddListener";
        if (ZelCsConnMgrListenerGetLocalAddressStr(listener, &address) == NULL)
            return "ListenerGetLocalAddressStr";
        addressBuilt = true;
        return "";
    }
    void Stop()
    {
        /* The engine thread stops first: it may still be accepting. */
        if (built)
            ZelCsConnMgrStop(&manager);
        for (ZelCsConnMgrConn* c : peer.accepted)
            ZelCsConnMgrConnRelease(c);
        peer.accepted.clear();
        if (built)
            ZelCsConnMgrDestruct(&manager);
        built = false;
        if (loopBuilt)
            ZelTimerLoopDestruct(&loop);
        loopBuilt = false;
        if (addressBuilt)
            ZelStringDestruct(&address);
        addressBuilt = false;
    }
};

} // namespace cstest

#endif
