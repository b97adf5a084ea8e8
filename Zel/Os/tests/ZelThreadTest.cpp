/*
 * Tests engine threads from construction to join, along with their names, priorities, processor
 * masks, exit callbacks, sleeping and ids. A thread is constructed suspended, runs its entry after
 * the start, and hands the entry's result to the join. The entry functions write what they see
 * into a struct that the test reads after joining, so those structs need no locks. Tests on the
 * fixture have the thread system initialized around them; the death test initializes it in its own
 * child process.
 */
#include "Zel/Os/ZelBitVector.h"
#include "Zel/Os/ZelCom.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTime.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelThreadTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelThreadInitialize()); }
    void TearDown() override { ZelThreadUninitialize(); }
};

// Filled in by RecordEntry from inside the new thread. The defaults are values a real run
// replaces, so an untouched struct shows that the entry did not run.
struct Seen
{
    std::string name;
    ZelThread* current = nullptr;
    ZelThreadId id = 0;
    ZelBool inApartment = ZEL_FALSE;
    // PR_GET_NAME writes up to 16 bytes, the terminating zero included.
    char kernelName[16] = {};
};

// Adds 40 to the thread's parameter, so the joined result proves both that the parameter arrived
// and that the result came back: 2 gives 42.
uint32_t RecordEntry(ZelThread* thread, void* data)
{
    Seen* seen = static_cast<Seen*>(data);
    seen->current = ZelThreadGetCurrent();
    seen->name = ZelThreadGetName(seen->current);
    seen->id = ZelThreadGetCurrentId();
    seen->inApartment = ZelComIsInitialized();
    prctl(PR_GET_NAME, seen->kernelName);
    return thread->parameter + 40;
}

TEST_F(ZelThreadTest, NamesAreCutTo31Characters)
{
    const std::string exact(31, 'a');
    // Forty characters, of which the first 31 are kept; the digits mark what is cut off. The other
    // cases lie exactly at the limit, below it and at zero length.
    const std::string longer = std::string(31, 'b').append("123456789");
    const struct
    {
        std::string given;
        std::string kept;
    } cases[] = {{exact, exact}, {longer, longer.substr(0, 31)}, {"Timer-0", "Timer-0"}, {"", ""}};
    for (const auto& c : cases)
    {
        ZelThread t;
        // The thread is not started, so the entry does not run and its null data pointer is not
        // used.
        ASSERT_NE(ZelThreadConstruct(&t, c.given.c_str(), ZelThreadGetNormalPriority(), 0, RecordEntry, nullptr),
                  nullptr);
        EXPECT_EQ(std::string(ZelThreadGetName(&t)), c.kept);
        ZelThreadDestruct(&t);
        ZelThread d;
        ZelThreadConstructDescriptor(&d, c.given.c_str(), 0, 0, RecordEntry, nullptr);
        EXPECT_EQ(std::string(ZelThreadDescriptorGetName(&d)), c.kept);
    }
    // A null thread is accepted and gets a fixed name.
    EXPECT_STREQ(ZelThreadGetName(nullptr), "unknown");
}

TEST_F(ZelThreadTest, RunsSuspendedUntilStartAndJoinReturnsResult)
{
    Seen seen;
    ZelThread t;
    // This name has 32 characters, one more than is kept, so the stored name ends in "Threa".
    const char* name = "Video Frame Normalization Thread";
    ASSERT_EQ(ZelThreadConstruct(&t, name, ZelThreadGetNormalPriority(), 2, RecordEntry, &seen), &t);
    EXPECT_EQ(t.state, (uint32_t)ZEL_THREAD_STATE_CONSTRUCTED);
    // The id exists before the start, and it belongs to the new thread, not to the caller.
    EXPECT_NE(t.threadId, 0u);
    EXPECT_FALSE(ZelThreadIdIsCurrent(&t.threadId));
    EXPECT_TRUE(seen.name.empty()); // not run before start
    EXPECT_TRUE(ZelThreadStart(&t));
    // A thread can be started once; the second call reports failure and does not disturb the run.
    EXPECT_FALSE(ZelThreadStart(&t));
    EXPECT_EQ(ZelThreadJoin(&t), 42u);
    EXPECT_EQ(t.state, (uint32_t)ZEL_THREAD_STATE_JOINED);
    EXPECT_EQ(ZelThreadJoin(&t), 42u); // a second join returns the result again
    ZelThreadDestruct(&t);

    // Read only after the join, which orders the thread's writes before these checks.
    EXPECT_EQ(seen.current, &t);
    EXPECT_EQ(seen.name, std::string(name).substr(0, 31));
    EXPECT_EQ(seen.id, t.threadId);
    EXPECT_TRUE(seen.inApartment);
    EXPECT_STREQ(seen.kernelName, "Video Frame Nor"); // the kernel keeps 15 bytes
}

TEST_F(ZelThreadTest, MainThreadIsNotAnEngineThread)
{
    // The test's own thread was not made through ZelThread, so there is no object for it, yet its
    // id is still available and equals the kernel's thread id.
    EXPECT_EQ(ZelThreadGetCurrent(), nullptr);
    ZelThreadId me = ZelThreadGetCurrentId();
    EXPECT_EQ(me, (ZelThreadId)gettid());
    EXPECT_TRUE(ZelThreadIdIsCurrent(&me));
}

TEST_F(ZelThreadTest, DestructOfUnstartedThreadNeverRunsEntry)
{
    Seen seen;
    ZelThread t;
    ASSERT_NE(ZelThreadConstruct(&t, "idle", 0, 0, RecordEntry, &seen), nullptr);
    // The suspended thread has to be ended without passing through its entry; seen.current would
    // otherwise be set.
    ZelThreadDestruct(&t);
    EXPECT_EQ(seen.current, nullptr);
}

// Sums the values the callbacks' data point to instead of counting calls, so the total tells which
// registrations ran: 1 and 10 give 11.
std::atomic<int> gExitCalls;
ZelThread* gExitThread;

// Runs for an ending thread. The pointer it stores is a plain variable, which RunThread reads only
// after joining that thread.
void CountExit(ZelThread* thread, void* data)
{
    gExitThread = thread;
    gExitCalls += *static_cast<int*>(data);
}

uint32_t Nothing(ZelThread*, void*)
{
    return 0;
}

// Needs CountExit to be registered with at least one data pointer, since it expects the callback
// to have recorded this very thread by the time the join returns.
uint32_t RunThread(const char* name)
{
    ZelThread t;
    EXPECT_NE(ZelThreadConstruct(&t, name, 0, 0, Nothing, nullptr), nullptr);
    EXPECT_TRUE(ZelThreadStart(&t));
    uint32_t r = ZelThreadJoin(&t);
    EXPECT_EQ(gExitThread, &t);
    ZelThreadDestruct(&t);
    return r;
}

TEST_F(ZelThreadTest, ExitCallbacksRunOncePerRegisteredPair)
{
    int one = 1, ten = 10;
    gExitCalls = 0;
    EXPECT_TRUE(ZelThreadAddExitCallback(CountExit, &one));
    // Adding the same function and data again succeeds without a second entry. Were it kept twice,
    // the total below would be 12 instead of 11.
    EXPECT_TRUE(ZelThreadAddExitCallback(CountExit, &one)); // kept once
    EXPECT_TRUE(ZelThreadAddExitCallback(CountExit, &ten));
    RunThread("exit-a");
    EXPECT_EQ(gExitCalls.load(), 11);

    // A registration is identified by function and data together: removing the pair with one
    // leaves the pair with ten, and removing it again reports that it is gone.
    EXPECT_TRUE(ZelThreadRemoveExitCallback(CountExit, &one));
    EXPECT_FALSE(ZelThreadRemoveExitCallback(CountExit, &one));
    gExitCalls = 0;
    RunThread("exit-b");
    EXPECT_EQ(gExitCalls.load(), 10);
    // Leaves no registration pointing at this test's local variables.
    EXPECT_TRUE(ZelThreadRemoveExitCallback(CountExit, &ten));
}

struct PriorityProbe
{
    // Outside the range of nice values, -20 to 19, so a probe that was not filled in cannot pass
    // for a real reading.
    int nice = 1000;
};

uint32_t ReadNice(ZelThread*, void* data)
{
    errno = 0;
    // On Linux a thread id given with PRIO_PROCESS reads the nice value of that one thread.
    static_cast<PriorityProbe*>(data)->nice = getpriority(PRIO_PROCESS, gettid());
    return 7;
}

TEST_F(ZelThreadTest, PrioritiesMapOntoTheScale)
{
    EXPECT_EQ(ZelThreadGetMinPriority(), -3);
    EXPECT_EQ(ZelThreadGetMaxPriority(), 3);
    EXPECT_EQ(ZelThreadGetNormalPriority(), 0);
    // Lowering is always allowed: the minimum is the idle level.
    PriorityProbe probe;
    ZelThread t;
    ASSERT_NE(ZelThreadConstruct(&t, "low", ZelThreadGetMinPriority(), 0, ReadNice, &probe), nullptr);
    ZelThreadStart(&t);
    EXPECT_EQ(ZelThreadJoin(&t), 7u);
    ZelThreadDestruct(&t);
    // The lowest engine priority, -3, becomes the weakest nice value, 19.
    EXPECT_EQ(probe.nice, 19);
}

/* Removes the right to raise priorities, as an ordinary user's process has none. */
void DropNiceRights()
{
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the capability interface passes 64 bits as two structs; CAP_SYS_NICE lies in
    // the first.
    struct __user_cap_data_struct data[2];
    memset(data, 0, sizeof(data));
    if (syscall(SYS_capget, &header, data) == 0)
    {
        data[0].effective &= ~(1u << CAP_SYS_NICE);
        // Cleared from the permitted set too, or the process could simply make the right effective
        // again.
        data[0].permitted &= ~(1u << CAP_SYS_NICE);
        syscall(SYS_capset, &header, data);
    }
    // Without the capability, RLIMIT_NICE can still allow a process to raise its priority; a limit
    // of 0 closes that way as well.
    struct rlimit limit = {0, 0};
    setrlimit(RLIMIT_NICE, &limit);
}

TEST(ZelThreadDeathTest, ThreadThatCannotRaiseItsPriorityStillRuns)
{
    // The block runs in a child process, so the dropped rights do not reach the other tests. The
    // exit code tells the outcome: 0 when the thread ran at the inherited nice value, 1 when it
    // could not be constructed, 2 for a wrong result or nice value, 3 when the priority could
    // still be raised.
    EXPECT_EXIT(
        {
            DropNiceRights();
            errno = 0;
            const int inherited = getpriority(PRIO_PROCESS, gettid()); // not 0 when the tests run under nice
            if (setpriority(PRIO_PROCESS, gettid(), -10) == 0)
                _exit(3); // rights not dropped: nothing to show here
            ZelThreadInitialize();
            PriorityProbe probe;
            ZelThread t;
            if (!ZelThreadConstruct(&t, "high", ZelThreadGetMaxPriority(), 0, ReadNice, &probe))
                _exit(1);
            ZelThreadStart(&t);
            uint32_t r = ZelThreadJoin(&t);
            _exit(r == 7 && probe.nice == inherited ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// An empty vector has no word to read and counts as 0.
uint64_t Word(const ZelBitVector* v)
{
    return ZelBitVectorGetNumWords(v) ? *ZelBitVectorGetWordConst(v, 0) : 0;
}

TEST_F(ZelThreadTest, ProcessorMaskUsesProcessorsZeroToThree)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelBitVector mask;
    ZelBitVectorConstructDefault(&mask, a);
    // 0x35 has bits 0, 2, 4 and 5 set. The return value keeps them all, while the vector receives
    // only bits 0 and 2, which make 0x5.
    EXPECT_EQ(ZelProcessorMaskFromOs_(0x35, &mask), 0x35u);
    EXPECT_EQ(Word(&mask), 0x5u); // bits above 3 are not represented
    ZelBitVectorDestruct(&mask);

    ZelThread t;
    ASSERT_NE(ZelThreadConstruct(&t, "pinned", 0, 0, Nothing, nullptr), nullptr);
    ZelBitVector before;
    ZelBitVectorConstructDefault(&before, a);
    ASSERT_TRUE(ZelThreadGetProcessorMask(&t, &before));
    EXPECT_EQ(Word(&before) & ~UINT64_C(0xF), 0u);
    // Pin to the first of processors 0-3 that this process may use.
    int cpu = 0;
    // Stops at 4 when none of the four may be used; the pinning is then skipped.
    while (cpu < 4 && !ZelBitVectorIsSet(&before, cpu))
        ++cpu;
    ZelBitVector pin, after;
    ZelBitVectorConstructDefault(&pin, a);
    ZelBitVectorConstructDefault(&after, a);
    if (cpu < 4)
    {
        ZelBitVectorSet(&pin, cpu);
        ZelBitVectorSet(&pin, 8); // ignored
        ASSERT_TRUE(ZelThreadSetProcessorMask(&t, &pin));
        // A bit that differs from the pinned one, set beforehand to show that the getter adds to
        // the vector instead of replacing it. With cpu 0 the other is 2, and the result is 1 | 4 =
        // 5.
        int other = cpu == 2 ? 3 : 2;
        ZelBitVectorSet(&after, other); // bits already set stay set
        ASSERT_TRUE(ZelThreadGetProcessorMask(&t, &after));
        EXPECT_EQ(Word(&after), (UINT64_C(1) << cpu) | (UINT64_C(1) << other));
    }
    // The masks were read and set while the thread was still suspended; it now runs to its end
    // before it is destroyed.
    ZelThreadStart(&t);
    ZelThreadJoin(&t);
    ZelThreadDestruct(&t);
    ZelBitVectorDestruct(&before);
    ZelBitVectorDestruct(&pin);
    ZelBitVectorDestruct(&after);
}

TEST(ZelThreadSleep, SleepsWholeMillisecondsOnTheMonotonicClock)
{
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    // 1.5 ms in nanoseconds is cut to 1 ms, so the check asks for no more than that.
    ZelThreadSleep(1500000);
    EXPECT_GE(ZelTimeGetCurrentMonotonicTime() - start, 1000000);
    // The remaining time is truncated to whole milliseconds.
    ZelTime until = ZelTimeGetCurrentMonotonicTime() + 3000000;
    ZelThreadSleepUntil(until);
    // Slightly less than 3 ms remains when the call computes it, which is cut to 2 ms, so waking
    // up to 1 ms early is accepted.
    EXPECT_GE(ZelTimeGetCurrentMonotonicTime(), until - 1000000);
    ZelThreadSleep(999999); // a yield
    // A time already past must return without sleeping.
    ZelThreadSleepUntil(0);
}

TEST(ZelThreadId, KeyOperations)
{
    ZelThreadId a = 5, b = 9, c;
    // Less answers false both ways for different ids, so it gives them no order; equality and the
    // hash, which is the id itself, tell them apart.
    EXPECT_FALSE(ZelThreadIdLess(&a, &b));
    EXPECT_FALSE(ZelThreadIdLess(&b, &a));
    EXPECT_FALSE(ZelThreadIdLess(&a, &a));
    EXPECT_EQ(ZelThreadIdHash(&b), 9u);
    // c holds no value yet, so it is constructed from a first and assigned from b afterwards.
    ZelThreadIdConstructCopy(&c, &a);
    EXPECT_TRUE(ZelThreadIdEqual(&c, &a));
    ZelThreadIdAssign(&c, &b);
    EXPECT_TRUE(ZelThreadIdEqual(&c, &b));
}

} // namespace QUILO_UNITY_ID
} // namespace
