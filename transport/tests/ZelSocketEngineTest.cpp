/*
 * Drives the socket engine with local socket pairs and checks which listener callbacks a pass runs
 * and which status it returns. A typical test ties a listener to one end of a pair, sets callbacks
 * for conditions, adds the listener to the engine, writes a byte at the other end and calls
 * ZelSocketEngineExecute for a single pass. Callbacks report through counters handed over as their
 * data pointer. Other tests run the pass on a second thread to cover wakeups, destruction and
 * removal while a callback is running. Listeners, their sockets and their callback data must stay
 * alive until the listener has been removed.
 */
#include "transport/ZelSocket.h"
#include "transport/ZelSocketEngine.h"

#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include "tests/support/AwaitWaiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
namespace QUILO_UNITY_ID
{

// One millisecond in ZelTime units, which makes the unit a nanosecond.
const ZelTime kMs = 1000000;

/* A connected local stream pair; `near` is watched by the engine, `far` is the test's end. */
struct Pair
{
    ZelSocket near;
    int far;
    Pair()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // Clears whatever else the socket struct holds, since only the handle is filled in by
        // hand.
        memset(&near, 0, sizeof(near));
        near.handle = fds[0];
        far = fds[1];
    }
    // Closes both descriptors, so a Pair must not be copied: the copy would close the same numbers
    // again. The listener has to leave the engine before its pair goes.
    ~Pair()
    {
        close(near.handle);
        close(far);
    }
    // One unread byte keeps the near end readable in pass after pass until it is drained. A failed
    // assertion here leaves only this function, not the calling test.
    void Poke() { ASSERT_EQ(write(far, "x", 1), 1); }
    // Does not block when nothing is there, so a callback can call it on the engine's thread. It
    // takes at most 64 bytes, plenty for the single bytes the tests write.
    void Drain()
    {
        char buffer[64];
        (void)!recv(near.handle, buffer, sizeof(buffer), MSG_DONTWAIT);
    }
};

// Reads the state under the engine's lock because the pass that changes it may be running on
// another thread.
uint32_t StateOf(ZelSocketEngine* engine)
{
    ZelMutexLock(&engine->lock);
    uint32_t state = engine->state;
    ZelMutexUnlock(&engine->lock);
    return state;
}

/* Threads waiting on the engine for a running callback to return. */
int WaiterCount(ZelSocketEngine* engine)
{
    ZelMutexLock(&engine->lock);
    int count = engine->condition.waiterCount;
    ZelMutexUnlock(&engine->lock);
    return count;
}

// Checks once a millisecond, up to 10000 times, until the pass reports that it is waiting. It
// returns quietly if that never happens, so the checks that follow have to notice.
void WaitUntilBlocked(ZelSocketEngine* engine)
{
    for (int i = 0; i < 10000 && StateOf(engine) != ZEL_SOCKETENGINE_STATE_Waiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class SocketEngineTest : public ::testing::Test
{
protected:
    ZelSocketEngine engine_;
    // False when construction failed or when a test has destructed the engine itself; TearDown
    // then leaves the engine alone.
    bool constructed_ = false;
    void SetUp() override
    {
        ASSERT_NE(ZelSocketEngineConstruct(&engine_, ZelAllocatorGetDefault()), nullptr);
        constructed_ = true;
    }
    void TearDown() override
    {
        if (constructed_)
            ZelSocketEngineDestruct(&engine_);
    }
};

/* Counts calls and remembers what each callback should do to the engine. */
struct Probe
{
    // The counters are atomic because some tests read them while the engine runs callbacks on
    // another thread.
    std::atomic<int> readable{0};
    std::atomic<int> writable{0};
    std::atomic<int> negative{0};
    // Shared by several probes to record the sequence of calls. It has no lock, so it suits tests
    // that run the pass on their own thread.
    std::vector<int>* order = nullptr;
    int tag = 0;
    ZelSocketEngine* engine = nullptr;
    // May name the listener being served or a different one. The callback expects the removal to
    // succeed, so it must not run again with the same target still set.
    ZelSocketListener* removeOnRead = nullptr;
    // When null, the byte stays unread and the socket remains readable.
    Pair* drain = nullptr;
};

// Counts first, then drains, then removes. A thread that sees the new count may therefore still
// find the callback at work on the pair, and must remove the listener before freeing it.
void OnReadable(ZelSocketListener*, void* data)
{
    Probe* p = static_cast<Probe*>(data);
    p->readable++;
    if (p->order != nullptr)
        p->order->push_back(p->tag);
    if (p->drain != nullptr)
        p->drain->Drain();
    if (p->removeOnRead != nullptr)
    {
        // Runs inside a pass, on the engine's own thread. The removal must return here and not
        // wait for the callback that is making it.
        EXPECT_TRUE(ZelSocketEngineRemoveListener(p->engine, p->removeOnRead));
    }
}

// Also installed for the connected and accepting conditions, so the writable count stands for
// whichever condition the test chose.
void OnWritable(ZelSocketListener*, void* data)
{
    static_cast<Probe*>(data)->writable++;
}

void OnNegative(ZelSocketListener*, void* data)
{
    static_cast<Probe*>(data)->negative++;
}

TEST_F(SocketEngineTest, PollWithoutReadySocketTimesOut)
{
    // Deadlines are absolute monotonic times. Zero is already past, so the pass looks at the
    // sockets once and does not block.
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, start + 20 * kMs), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    // A timed-out pass must not return before its deadline.
    EXPECT_GE(ZelTimeGetCurrentMonotonicTime(), start + 20 * kMs);
}

/* Any overshoot of the asked wait is a long wait, however far below a millisecond. */
TEST_F(SocketEngineTest, AWaitPastItsDeadlineIsCountedAsLong)
{
    Pair pair;
    Probe probe;
    ZelSocketListener listener;
    ZelSocketListenerConstruct(&listener, &pair.near);
    ASSERT_TRUE(
        ZelSocketListenerSetCallback(&listener, OnReadable, ZEL_SOCKETLISTENER_CONDITION_Readable, &probe));
    ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listener));
    // The counter is read without naming an engine, so the test compares it with an earlier
    // reading and not with a fixed value.
    uint64_t before = ZelSocketEngineGetLongWaitCount();
    // A quarter of a millisecond, to show that waits shorter than one millisecond are counted too.
    ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + kMs / 4;
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, deadline), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    EXPECT_GT(ZelSocketEngineGetLongWaitCount(), before);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&engine_, &listener));
}

TEST_F(SocketEngineTest, ReadableAndWritableConditionsFire)
{
    Pair pair;
    Probe probe;
    probe.drain = &pair;
    ZelSocketListener listener;
    ZelSocketListenerConstruct(&listener, &pair.near);
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, OnReadable, ZEL_SOCKETLISTENER_CONDITION_Readable, &probe));
    ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listener));

    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    pair.Poke();
    // The infinite deadline cannot block here, because the byte is already waiting.
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(probe.readable, 1);

    /* Arming on a registered listener takes effect in the next pass. */
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, OnWritable, ZEL_SOCKETLISTENER_CONDITION_Writable, &probe));
    // An idle stream socket has room to send, so the writable condition is met at once. The
    // readable count stays at 1 because its callback drained the byte.
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(probe.writable, 1);
    EXPECT_EQ(probe.readable, 1);

    /* Writable and connected exclude each other, and a refused setting changes nothing. */
    EXPECT_FALSE(ZelSocketListenerSetCallback(&listener, OnWritable, ZEL_SOCKETLISTENER_CONDITION_Connected, &probe));
    EXPECT_EQ(listener.slots[ZEL_SOCKETLISTENER_CONDITION_Connected].callback.plain, nullptr);
    // The writable callback has to be cleared first; the connected one, refused just above, is
    // then accepted.
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, nullptr, ZEL_SOCKETLISTENER_CONDITION_Writable, nullptr));
    EXPECT_TRUE(ZelSocketListenerSetCallback(&listener, OnWritable, ZEL_SOCKETLISTENER_CONDITION_Connected, &probe));
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    // The connected condition fires on the same idle socket, which raises the count from 1 to 2.
    EXPECT_EQ(probe.writable, 2);

    EXPECT_TRUE(ZelSocketEngineRemoveListener(&engine_, &listener));
    // A listener that is no longer registered cannot be removed again, and the call reports false.
    EXPECT_FALSE(ZelSocketEngineRemoveListener(&engine_, &listener));
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
}

TEST_F(SocketEngineTest, ReadableAndAcceptingShareTheReadSet)
{
    Pair pair;
    Probe probe;
    ZelSocketListener listener;
    ZelSocketListenerConstruct(&listener, &pair.near);
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, OnReadable, ZEL_SOCKETLISTENER_CONDITION_Readable, &probe));
    // OnWritable merely serves as a second counter here, so that accepting and readable calls can
    // be told apart.
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, OnWritable, ZEL_SOCKETLISTENER_CONDITION_Accepting, &probe));
    ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listener));
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    /* Dropping one of the two must not stop the socket being watched for the other. */
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, nullptr, ZEL_SOCKETLISTENER_CONDITION_Accepting, nullptr));
    pair.Poke();
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(probe.readable, 1);
    // The accepting callback was cleared before the byte arrived, so it must not have run.
    EXPECT_EQ(probe.writable, 0);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&engine_, &listener));
}

TEST_F(SocketEngineTest, UserWakeupInterruptsABlockedWaitOnce)
{
    std::atomic<int> status{-1};
    std::thread runner([&] { status = ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE); });
    /* Wait until the pass is blocked, then wake it. */
    WaitUntilBlocked(&engine_);
    // The pass has an infinite deadline and no listeners, so the wakeup is what ends it.
    ZelSocketEngineUserWakeup(&engine_);
    runner.join();
    EXPECT_EQ(status, ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup);

    /* Two wakeups before a pass leave one character: one status-2 pass, then nothing. */
    ZelSocketEngineUserWakeup(&engine_);
    ZelSocketEngineUserWakeup(&engine_);
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup);
    // Finding nothing left shows that the single pass before it used up both wakeups.
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
}

TEST_F(SocketEngineTest, ListenerAddedDuringAWaitIsServedFromTheNextPass)
{
    Pair pair;
    Probe probe;
    probe.drain = &pair;
    // The socket is readable before the listener is added. The pass already waiting still must not
    // serve it, as the zero count further down shows.
    pair.Poke();
    ZelSocketListener listener;
    ZelSocketListenerConstruct(&listener, &pair.near);
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, OnReadable, ZEL_SOCKETLISTENER_CONDITION_Readable, &probe));
    std::atomic<int> status{-1};
    std::thread runner([&] { status = ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE); });
    // The test takes a number other than 1 as the sign that the runner's pass has begun. Without
    // this wait the listener might be added before the pass and be served by it.
    for (int i = 0; i < 5000 && ZelSocketEngineGetExecutionNumber(&engine_) == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listener));
    runner.join();
    /* Woken internally: no user wakeup and no callback in that pass. */
    EXPECT_EQ(status, ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(probe.readable, 0);
    // The byte is still unread, so this pass serves the listener at once in spite of its infinite
    // deadline.
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(probe.readable, 1);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&engine_, &listener));
}

TEST_F(SocketEngineTest, CallbacksMayRemoveTheirOwnOrTheNextListener)
{
    Pair pairs[3];
    Probe probes[3];
    ZelSocketListener listeners[3];
    std::vector<int> order;
    for (int i = 0; i < 3; ++i)
    {
        probes[i].order = &order;
        probes[i].tag = i;
        probes[i].engine = &engine_;
        probes[i].drain = &pairs[i];
        ZelSocketListenerConstruct(&listeners[i], &pairs[i].near);
        ASSERT_TRUE(ZelSocketListenerSetCallback(&listeners[i], OnReadable, ZEL_SOCKETLISTENER_CONDITION_Readable,
                                                 &probes[i]));
        /* A later condition of the same listener that must be skipped once it is removed. */
        ASSERT_TRUE(ZelSocketListenerSetCallback(&listeners[i], OnWritable, ZEL_SOCKETLISTENER_CONDITION_Writable,
                                                 &probes[i]));
        ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listeners[i]));
        pairs[i].Poke();
    }
    probes[0].removeOnRead = &listeners[0]; /* itself */
    // With no drain the byte stays in the socket, which does no harm once this listener is gone.
    probes[0].drain = nullptr;
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    // All three sockets are ready in the same pass, and the callbacks run in the order the
    // listeners were added.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Listener 0 removed itself in its readable callback, so its writable callback is skipped in
    // the same pass although the socket is writable. Listener 1 stays registered and gets both
    // calls.
    EXPECT_EQ(probes[0].writable, 0);
    EXPECT_EQ(probes[1].writable, 1);
    EXPECT_EQ(listeners[0].engine, nullptr);

    order.clear();
    pairs[1].Poke();
    pairs[2].Poke();
    probes[1].removeOnRead = &listeners[2]; /* the next one */
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    // Listener 2 was ready as well, but listener 1 removed it before its turn came.
    EXPECT_EQ(order, (std::vector<int>{1}));
    // Still the 1 from the first pass: the removal also kept its writable callback from running.
    EXPECT_EQ(probes[2].writable, 1);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&engine_, &listeners[1]));
    // Listeners 0 and 2 were removed from callbacks and listener 1 just now, so the count must
    // have come down once for each.
    EXPECT_EQ(engine_.listenerCount, 0u);
}

/* Each misuse is refused and leaves the listener served by its own engine alone, and gone from both once
 * removed. */
TEST_F(SocketEngineTest, AListenerBelongsToOneEngineAtATime)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each returns the engine's answer, which must be false.
        ZelBool (*misuse)(ZelSocketEngine* own, ZelSocketEngine* other, ZelSocketListener* listener);
    };
    const Case cases[] = {
        {"added again to its engine", [](ZelSocketEngine* own, ZelSocketEngine*, ZelSocketListener* l)
         { return ZelSocketEngineAddListener(own, l); }},
        {"added to another engine", [](ZelSocketEngine*, ZelSocketEngine* other, ZelSocketListener* l)
         { return ZelSocketEngineAddListener(other, l); }},
        {"removed from another engine", [](ZelSocketEngine*, ZelSocketEngine* other, ZelSocketListener* l)
         { return ZelSocketEngineRemoveListener(other, l); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelSocketEngine other;
        ASSERT_NE(ZelSocketEngineConstruct(&other, ZelAllocatorGetDefault()), nullptr);
        Pair pair;
        Probe probe;
        probe.drain = &pair;
        ZelSocketListener listener;
        ZelSocketListenerConstruct(&listener, &pair.near);
        ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, OnReadable, ZEL_SOCKETLISTENER_CONDITION_Readable,
                                                 &probe));
        ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listener));
        /* Registered, so that its node sits on the active list. */
        EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);

        EXPECT_FALSE(c.misuse(&engine_, &other, &listener));
        // The refused call must not have moved the listener or changed either engine's count.
        EXPECT_EQ(listener.engine, &engine_);
        EXPECT_EQ(engine_.listenerCount, 1u);
        EXPECT_EQ(other.listenerCount, 0u);
        pair.Poke();
        // The other engine is run first, while the byte is waiting. Had it taken the listener, it
        // would report an event here and run the callback.
        EXPECT_EQ(ZelSocketEngineExecute(&other, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
        EXPECT_EQ(probe.readable, 0);
        EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
        EXPECT_EQ(probe.readable, 1);

        ASSERT_TRUE(ZelSocketEngineRemoveListener(&engine_, &listener));
        // A fresh byte after the removal makes the socket readable again, so the two timeouts show
        // that neither engine still watches it.
        pair.Poke();
        EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
        EXPECT_EQ(ZelSocketEngineExecute(&other, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
        EXPECT_EQ(probe.readable, 1);
        EXPECT_EQ(engine_.listenerCount, 0u);
        ZelSocketEngineDestruct(&other);
    }
}

TEST_F(SocketEngineTest, NegativeCallbackRunsInPassesWithoutTheCondition)
{
    Pair pair;
    Probe probe;
    probe.drain = &pair;
    ZelSocketListener listener;
    ZelSocketListenerConstruct(&listener, &pair.near);
    // A negative callback needs a positive one for the same condition, so setting it alone is
    // refused. The same call succeeds once the readable callback is in place.
    EXPECT_FALSE(
        ZelSocketListenerSetNegativeCallback(&listener, OnNegative, ZEL_SOCKETLISTENER_CONDITION_Readable, &probe));
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, OnReadable, ZEL_SOCKETLISTENER_CONDITION_Readable, &probe));
    ASSERT_TRUE(
        ZelSocketListenerSetNegativeCallback(&listener, OnNegative, ZEL_SOCKETLISTENER_CONDITION_Readable, &probe));
    ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listener));

    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    // No socket was ready, so the readable condition did not fire and its negative callback ran,
    // although the pass counts as a timeout.
    EXPECT_EQ(probe.negative, 1);
    pair.Poke();
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(probe.readable, 1);
    // Unchanged, because the readable condition fired in this pass.
    EXPECT_EQ(probe.negative, 1);
    /* A wakeup pass is not a timeout, but the condition still did not fire. */
    ZelSocketEngineUserWakeup(&engine_);
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup);
    EXPECT_EQ(probe.negative, 2);
    /* Clearing the positive callback clears its negative one. */
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, nullptr, ZEL_SOCKETLISTENER_CONDITION_Readable, nullptr));
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    // The readable condition did not fire here either, but its negative callback is gone along
    // with the positive one.
    EXPECT_EQ(probe.negative, 2);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&engine_, &listener));
}

/* A registered listener joins the negative list whatever its negative callback, NULL included: a
   node that cannot be had fails the call with its line. */
TEST(SocketEngineNegativeList, ANodeThatCannotBeHadFailsTheCall)
{
    ZelTestAllocator allocator;
    ZelSocketEngine engine;
    ASSERT_NE(ZelSocketEngineConstruct(&engine, allocator.get()), nullptr);
    Pair pair;
    Probe probe;
    ZelSocketListener listener;
    ZelSocketListenerConstruct(&listener, &pair.near);
    ASSERT_TRUE(
        ZelSocketListenerSetCallback(&listener, OnReadable, ZEL_SOCKETLISTENER_CONDITION_Readable, &probe));
    // Added while the allocator still works; the pass that follows takes the listener into the
    // engine's lists, so the later call is the one that needs a new node.
    ASSERT_TRUE(ZelSocketEngineAddListener(&engine, &listener));
    EXPECT_EQ(ZelSocketEngineExecute(&engine, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout); /* registered */
    {
        ZelLogCapture errors(
            ZelLogRegisterCategory("ZelSocketEngine", "The loop that listens for network events"),
            {ZEL_LOGLEVEL_ERROR});
        // From here until Heal the allocator refuses requests, which keeps the failure to the one
        // call between them.
        allocator.FailNow();
        // The callback is null and the call still fails, because joining the list needs a node
        // whatever the callback is.
        EXPECT_FALSE(ZelSocketListenerSetNegativeCallback(&listener, nullptr,
                                                          ZEL_SOCKETLISTENER_CONDITION_Readable, nullptr));
        allocator.Heal();
        ASSERT_EQ(errors.Messages().size(), 1u);
        // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(errors.Messages()[0].rfind("Error inserting listener ", 0), 0u) << errors.Messages()[0];
    }
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&engine, &listener));
    ZelSocketEngineExecute(&engine, 0);
    ZelSocketEngineDestruct(&engine);
}

// Uses the drain pointer without a null check, so a test installing this callback has to set it.
// The burst may start no later than the callback itself, and the latency estimate is never
// negative.
void OnPacket(ZelSocketListener*, const ZelSocketPacketInfo* info, void* data)
{
    Probe* p = static_cast<Probe*>(data);
    p->readable++;
    EXPECT_LE(info->burstStart, info->callbackStart);
    EXPECT_GE(info->latencyEstimate, 0);
    p->drain->Drain();
}

TEST_F(SocketEngineTest, PacketInfoCallbackMakesTheNextPassPoll)
{
    Pair pair;
    Probe probe;
    probe.drain = &pair;
    ZelSocketListener listener;
    ZelSocketListenerConstruct(&listener, &pair.near);
    ASSERT_TRUE(ZelSocketListenerSetCallbackWithPacketInfo(&listener, OnPacket, ZEL_SOCKETLISTENER_CONDITION_Readable,
                                                           &probe));
    ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listener));
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, 0), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    pair.Poke();
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(probe.readable, 1);
    /* Without the poll this pass would block for ever. */
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    /* And the 30 ms cap keeps later waits short while packet-info conditions exist. */
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    // Counts the packet-info conditions in the engine. Removing the listener has to bring it back
    // to 0, or later waits would go on being cut short.
    EXPECT_EQ(engine_.packetInfoCount, 1u);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&engine_, &listener));
    EXPECT_EQ(engine_.packetInfoCount, 0u);
}

// The data pointer is the vector of latencies, not a Probe. The callback leaves the byte unread,
// so the test drains the pair after each pass.
void OnPacketLatency(ZelSocketListener*, const ZelSocketPacketInfo* info, void* data)
{
    static_cast<std::vector<ZelTime>*>(data)->push_back(info->latencyEstimate);
}

/* The first pass has no earlier wait to measure its gap from; the pass after it must not inherit one. */
TEST_F(SocketEngineTest, LatencyEstimateStaysShortFromTheFirstPassOn)
{
    Pair pair;
    std::vector<ZelTime> latencies;
    ZelSocketListener listener;
    ZelSocketListenerConstruct(&listener, &pair.near);
    ASSERT_TRUE(ZelSocketListenerSetCallbackWithPacketInfo(
        &listener, OnPacketLatency, ZEL_SOCKETLISTENER_CONDITION_Readable, &latencies));
    ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listener));
    // The first pass has no predecessor, the second follows that special case and the third is an
    // ordinary one.
    for (int pass = 0; pass < 3; ++pass)
    {
        pair.Poke();
        EXPECT_EQ(ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
        pair.Drain();
    }
    ASSERT_EQ(latencies.size(), 3u);
    for (ZelTime latency : latencies)
    {
        EXPECT_GE(latency, 0);
        // Sixty seconds, a bound wide enough for a slow machine. An estimate measured from an
        // unset start time would be about as large as the monotonic clock's whole reading.
        EXPECT_LT(latency, 60000 * kMs);
    }
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&engine_, &listener));
}

TEST_F(SocketEngineTest, ServesSocketsBeyondTheSelectLimit)
{
    /* Push descriptor numbers past 1024 so that only a poll-based wait can watch them. */
    std::vector<int> filler;
    // dup returns the lowest free number, so repeating it up to 1100 uses up the low descriptors
    // and the pairs opened afterwards get higher ones. Descriptor 0 has to be open, and the
    // process limit must allow about 1500 descriptors.
    while (filler.empty() || filler.back() < 1100)
    {
        int fd = dup(0);
        ASSERT_GE(fd, 0);
        filler.push_back(fd);
    }
    const int kCount = 200;
    // Built at full size and never grown. Listeners keep addresses into these vectors, and moving
    // a Pair would close its descriptors.
    std::vector<Pair> pairs(kCount);
    std::vector<Probe> probes(kCount);
    std::vector<ZelSocketListener> listeners(kCount);
    for (int i = 0; i < kCount; ++i)
    {
        probes[i].drain = &pairs[i];
        ZelSocketListenerConstruct(&listeners[i], &pairs[i].near);
        ASSERT_TRUE(ZelSocketListenerSetCallback(&listeners[i], OnReadable, ZEL_SOCKETLISTENER_CONDITION_Readable,
                                                 &probes[i]));
        ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listeners[i]));
    }
    // Makes sure the filler worked; with low numbers the test would prove nothing about the limit.
    ASSERT_GT(pairs.back().near.handle, 1024);
    // One socket at the end and one in the middle, so a wait that covers just the first part of
    // the set would miss them.
    pairs[kCount - 1].Poke();
    pairs[kCount / 2].Poke();
    EXPECT_EQ(ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    int fired = 0;
    for (int i = 0; i < kCount; ++i)
        fired += probes[i].readable;
    // The sum shows that no socket other than the two written to was reported.
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(probes[kCount - 1].readable, 1);
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(ZelSocketEngineRemoveListener(&engine_, &listeners[i]));
    for (int fd : filler)
        close(fd);
}

TEST_F(SocketEngineTest, DestructWakesABlockedPass)
{
    std::atomic<int> status{-1};
    std::thread runner([&] { status = ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE); });
    WaitUntilBlocked(&engine_);
    // Called while another thread is blocked inside the engine. That pass has to be woken and told
    // that the engine is gone, which its status shows after the join.
    ZelSocketEngineDestruct(&engine_);
    // Keeps TearDown from destructing the engine a second time.
    constructed_ = false;
    runner.join();
    EXPECT_EQ(status, ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed);
}

/* A callback that blocks until released, so a removal from another thread meets it running. */
struct Gate
{
    // Guards entered and released, the two flags the condition variable is used for.
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
    // Atomic because the removing thread reads it without taking the mutex.
    std::atomic<bool> returned{false};
};

// Reports that it was entered, then blocks until the test opens the gate. Waiting on the condition
// variable gives up the mutex, so the test thread can set released meanwhile. Setting returned is
// its last step, which lets a remover tell whether it really waited.
void OnGatedReadable(ZelSocketListener*, void* data)
{
    Gate* g = static_cast<Gate*>(data);
    std::unique_lock<std::mutex> lock(g->mutex);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(lock, [g] { return g->released; });
    g->returned = true;
}

/* While the engine pass that run makes holds the listener's callback at the gate, a removal from another
   thread must wait for the callback to return: only then may its caller free what the callback uses. */
void ExpectRemovalWaitsForTheGatedCallback(ZelSocketEngine* engine, ZelSocketListener* listener, Gate* gate,
                                           const std::function<void()>& run)
{
    std::thread runner(run);
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        // Goes on only once the callback is running, since a removal made earlier would have
        // nothing to wait for. The limit of ten seconds turns a callback that never runs into a
        // failure.
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->entered; }));
    }
    std::atomic<bool> removed{false};
    std::thread remover(
        [&]
        {
            EXPECT_TRUE(ZelSocketEngineRemoveListener(engine, listener));
            // Checked straight after the removal returns: by then the callback must have finished.
            EXPECT_TRUE(gate->returned);
            removed = true;
        });
    /* The remover must be waiting for the callback, not gone ahead. */
    AwaitWaiter([&] { return removed ? 1 : WaiterCount(engine); });
    // The function given to AwaitWaiter also yields 1 when the removal is already over, so a
    // remover that did not wait is caught by these two checks.
    EXPECT_FALSE(removed);
    EXPECT_EQ(WaiterCount(engine), 1);
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        // Set under the mutex, so the callback cannot miss the change between testing the flag and
        // going to sleep.
        gate->released = true;
    }
    gate->cv.notify_all();
    remover.join();
    runner.join();
    EXPECT_TRUE(removed);
}

TEST_F(SocketEngineTest, RemovalFromAnotherThreadWaitsForTheRunningCallback)
{
    Pair pair;
    Gate gate;
    ZelSocketListener listener;
    ZelSocketListenerConstruct(&listener, &pair.near);
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, OnGatedReadable,
                                             ZEL_SOCKETLISTENER_CONDITION_Readable, &gate));
    ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listener));
    pair.Poke();
    // The byte is already waiting, so the pass reaches the callback in spite of its infinite
    // deadline.
    ExpectRemovalWaitsForTheGatedCallback(&engine_, &listener, &gate,
                                          [&] { ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE); });
}

/* A pass in which no socket became ready runs only negative callbacks; a remover must wait for those too. */
TEST_F(SocketEngineTest, RemovalWaitsForANegativeCallbackOfATimedOutPass)
{
    Pair pair;
    Probe probe;
    Gate gate;
    ZelSocketListener listener;
    ZelSocketListenerConstruct(&listener, &pair.near);
    ASSERT_TRUE(
        ZelSocketListenerSetCallback(&listener, OnReadable, ZEL_SOCKETLISTENER_CONDITION_Readable, &probe));
    ASSERT_TRUE(ZelSocketListenerSetNegativeCallback(&listener, OnGatedReadable,
                                                     ZEL_SOCKETLISTENER_CONDITION_Readable, &gate));
    ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listener));
    std::atomic<int> status{-1};
    // Nothing was written to the pair, so the zero deadline leads straight to a timed-out pass,
    // and the gate is entered from the negative callback.
    ExpectRemovalWaitsForTheGatedCallback(&engine_, &listener, &gate,
                                          [&] { status = ZelSocketEngineExecute(&engine_, 0); });
    EXPECT_EQ(status, ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    // Confirms that the callback held at the gate was the negative one and that no readable event
    // took part.
    EXPECT_EQ(probe.readable, 0);
}

TEST_F(SocketEngineTest, SocketsComeAndGoWhileTheEngineRuns)
{
    std::atomic<bool> stop{false};
    std::thread runner([&] {
        while (!stop)
            ZelSocketEngineExecute(&engine_, ZEL_TIME_INFINITE);
    });
    for (int round = 0; round < 200; ++round)
    {
        // Allocated on the heap so that the round can close its descriptors at a chosen moment,
        // right after the removal. Later pairs may be given the same descriptor numbers again.
        Pair* pair = new Pair();
        Probe probe;
        probe.drain = pair;
        ZelSocketListener listener;
        ZelSocketListenerConstruct(&listener, &pair->near);
        ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, OnReadable, ZEL_SOCKETLISTENER_CONDITION_Readable, &probe));
        ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listener));
        // Odd rounds remove the listener without any event, possibly before a pass has taken it
        // up; even rounds remove it after its callback was called.
        if (round % 2 == 0)
        {
            pair->Poke();
            // Gives the engine thread at least a second in all, in steps of 100 microseconds.
            for (int i = 0; i < 10000 && probe.readable == 0; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            EXPECT_EQ(probe.readable, 1);
        }
        // The count is raised before the callback drains the pair, so the callback may still be
        // running here. The removal waits for it, and only that makes it sound to delete the pair
        // and let the probe and listener go out of scope.
        ASSERT_TRUE(ZelSocketEngineRemoveListener(&engine_, &listener));
        delete pair; /* closes the socket while the engine keeps running */
    }
    // Set before the wakeup, so that the runner finds it when its pass returns. If the wakeup
    // comes between the runner's check and its next pass, it stays pending and ends that pass at
    // once.
    stop = true;
    ZelSocketEngineUserWakeup(&engine_);
    runner.join();
}

} // namespace QUILO_UNITY_ID
} // namespace
