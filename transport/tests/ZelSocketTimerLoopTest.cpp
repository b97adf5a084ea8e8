#include "transport/ZelSocket.h"
#include "transport/ZelSocketTimerLoop.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMs = 1000000;

/* What fired, on which thread and when; the test waits on it with a generous limit. */
struct Events
{
    std::mutex mutex;
    std::condition_variable changed;
    int timers = 0;
    int reads = 0;
    ZelTime timerAt = 0;
    std::string timerThread;
    std::string readThread;
    ZelTimer* timer = nullptr;
    int fd = -1;

    bool WaitFor(int* counter, int value)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return *counter >= value; });
    }
};

void OnTimer(ZelTimer*, void* data)
{
    Events* e = static_cast<Events*>(data);
    std::lock_guard<std::mutex> lock(e->mutex);
    e->timers++;
    e->timerAt = ZelTimeGetCurrentMonotonicTime();
    e->timerThread = ZelThreadGetName(ZelThreadGetCurrent());
    e->changed.notify_all();
}

void OnReadable(ZelSocketListener*, void* data)
{
    Events* e = static_cast<Events*>(data);
    char buffer[16];
    (void)!recv(e->fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    std::lock_guard<std::mutex> lock(e->mutex);
    e->reads++;
    e->readThread = ZelThreadGetName(ZelThreadGetCurrent());
    e->changed.notify_all();
}

class SocketTimerLoopTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelTimerInitialize());
    }
};

TEST_F(SocketTimerLoopTest, TimersAndSocketsRunOnTheLoopThread)
{
    ZelSocketTimerLoop loop;
    ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Sockets-0", ZelThreadGetNormalPriority(), ZelAllocatorGetDefault()),
              nullptr);
    Events events;

    /* The loop is blocked without deadline: a timer from this thread must wake it and fire on time. */
    ZelTimer timer;
    ASSERT_NE(ZelTimerConstruct(&timer, OnTimer, &events, ZelSocketTimerLoopGetTimerManager(&loop)), nullptr);
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(ZelTimerStart(&timer, 30 * kMs));
    ASSERT_TRUE(events.WaitFor(&events.timers, 1));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_GE(events.timerAt, start + 30 * kMs);
        EXPECT_EQ(events.timerThread, "Sockets-0");
    }

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ZelSocket socket;
    memset(&socket, 0, sizeof(socket));
    socket.handle = fds[0];
    events.fd = fds[0];
    ZelSocketListener listener;
    ZelSocketListenerConstruct(&listener, &socket);
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, OnReadable, ZEL_SOCKETLISTENER_CONDITION_Readable, &events));
    ASSERT_TRUE(ZelSocketEngineAddListener(ZelSocketTimerLoopGetSocketEngine(&loop), &listener));
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ASSERT_TRUE(events.WaitFor(&events.reads, 1));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.readThread, "Sockets-0");
    }
    EXPECT_GT(ZelSocketTimerLoopGetExecutionCount(&loop), 1u);

    ASSERT_TRUE(ZelSocketEngineRemoveListener(ZelSocketTimerLoopGetSocketEngine(&loop), &listener));
    ZelTimerDestruct(&timer);
    ZelSocketTimerLoopDestruct(&loop);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(SocketTimerLoopTest, EarlierTimerFromAnotherThreadShortensTheWait)
{
    ZelSocketTimerLoop loop;
    ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Sockets-1", ZelThreadGetNormalPriority(), ZelAllocatorGetDefault()),
              nullptr);
    Events late;
    Events early;
    ZelTimer lateTimer;
    ZelTimer earlyTimer;
    ASSERT_NE(ZelTimerConstruct(&lateTimer, OnTimer, &late, ZelSocketTimerLoopGetTimerManager(&loop)), nullptr);
    ASSERT_NE(ZelTimerConstruct(&earlyTimer, OnTimer, &early, ZelSocketTimerLoopGetTimerManager(&loop)), nullptr);
    ASSERT_TRUE(ZelTimerStart(&lateTimer, 60000 * kMs));
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    std::thread other([&] { ASSERT_TRUE(ZelTimerStart(&earlyTimer, 20 * kMs)); });
    other.join();
    ASSERT_TRUE(early.WaitFor(&early.timers, 1));
    EXPECT_GE(early.timerAt, start + 20 * kMs);
    EXPECT_EQ(late.timers, 0);
    ZelTimerDestruct(&earlyTimer);
    ZelTimerDestruct(&lateTimer);
    ZelSocketTimerLoopDestruct(&loop);
}

TEST_F(SocketTimerLoopTest, StopEndsALoopWaitingWithoutDeadline)
{
    ZelSocketTimerLoop loop;
    ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Sockets-2", ZelThreadGetNormalPriority(), ZelAllocatorGetDefault()),
              nullptr);
    ZelSocketTimerLoopStop(&loop);
    ZelMutexLock(&loop.lock);
    EXPECT_EQ(loop.state, (uint32_t)ZEL_SOCKETTIMERLOOP_STATE_NotRunning);
    ZelMutexUnlock(&loop.lock);
    EXPECT_FALSE(ZelSocketTimerLoopStart(&loop)) << "a joined thread cannot run again";
    ZelSocketTimerLoopDestruct(&loop);
}

} // namespace QUILO_UNITY_ID
} // namespace
