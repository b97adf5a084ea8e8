#ifndef SIGNALING_CS_TESTS_CSTESTSUPPORT_H
#define SIGNALING_CS_TESTS_CSTESTSUPPORT_H

/* Helpers the conference-server client tests share: timers fired by hand, a clock the test moves,
   and the wire forms of framed and proxy tunnel messages. */

#include "signaling/cs/ZelCsConnMgr.h"
#include "tests/support/CsLoopServer.h"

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

} // namespace cstest

#endif
