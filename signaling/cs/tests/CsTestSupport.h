#ifndef SIGNALING_CS_TESTS_CSTESTSUPPORT_H
#define SIGNALING_CS_TESTS_CSTESTSUPPORT_H

/* Helpers the conference-server client tests share: timers fired by hand, a clock the test moves,
   and the wire forms of framed and proxy tunnel messages. */

#include "signaling/cs/ZelCsConnMgr.h"

#include "Zel/Os/ZelHeap.h"
#include "Zel/Os/ZelTimerLoop.h"
#include "Zel/Os/ZelTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cstest
{

const int64_t kSecond = 1000000000ll;

/* A timer manager without a thread: the test fires the earliest timer by hand. */
struct HandTimers
{
    ZelTimerManager manager;
    HandTimers() { ZelTimerManagerConstruct(&manager, 16, 1, ZelMallocAllocatorGetDefault()); }
    ~HandTimers() { ZelTimerManagerDestruct(&manager); }
    size_t Count()
    {
        ZelMutexLock(&manager.units[0].lock);
        size_t n = ZelHeapSize(&manager.units[0].heap);
        ZelMutexUnlock(&manager.units[0].lock);
        return n;
    }
    /* Expiry of the earliest timer on the real monotonic clock; ZEL_TIME_INFINITE without one. */
    ZelTime NextExpiry()
    {
        ZelMutexLock(&manager.units[0].lock);
        ZelTime at = ZelHeapSize(&manager.units[0].heap) ? (*ZelHeapAt(&manager.units[0].heap, 0))->expiry
                                                         : ZEL_TIME_INFINITE;
        ZelMutexUnlock(&manager.units[0].lock);
        return at;
    }
    bool FireNext()
    {
        ZelMutexLock(&manager.units[0].lock);
        ZelTimer* timer = ZelHeapSize(&manager.units[0].heap) ? (*ZelHeapAt(&manager.units[0].heap, 0))->timer : NULL;
        ZelMutexUnlock(&manager.units[0].lock);
        if (timer == NULL)
            return false;
        ZelTimerStartAt(timer, 1);
        ZelTimerManagerExecute(&manager, 0);
        return true;
    }
};

/* The clock a test moves; far from the real one so that nothing depends on it. */
inline std::atomic<ZelTime>& Now()
{
    static std::atomic<ZelTime> now{1000000 * kSecond};
    return now;
}

inline ZelTime Clock()
{
    return Now().load();
}

/* Polls a condition another thread makes true; the limit only ends a broken test. */
template <typename F>
bool WaitFor(F done)
{
    for (int i = 0; i < 20000; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

inline std::string Be32(uint32_t v)
{
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

/* One packet of the packet stream framer. */
inline std::string Framed(const std::string& payload)
{
    return std::string("ZE\0\0", 4) + Be32((uint32_t)payload.size()) + payload;
}

inline std::string ProxyMessage(uint32_t type, const std::string& payload = "")
{
    return Be32(type) + Be32(0) + std::string(8, '\0') + payload;
}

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
