/*
 * Tests the async worker, which runs queued tasks, and the builder of video sink constraints. The
 * worker tests queue tasks, destruct the worker handle and then read what the tasks left in
 * globals, so they count on that destruct returning only after the queue has been run. The
 * constraint tests build a sink from sizes and an interval and read the constraints back by
 * position, so the order of the list is part of what they hold fixed.
 */
#include "api/QuiloAsyncWorker.h"
#include "api/ZelVideoSinkConstraintsBuilder.h"
#include "Zel/Client/ZelResourceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Tasks record the order they ran in; the first one waits until the test lets it go, so that
   everything else is still queued when the worker's last handle goes. */
struct Ledger
{
    std::mutex lock;
    std::vector<int> ran;
    std::atomic<bool> release{false};
};

// A task receives only its properties, so RecordTask finds the ledger through this pointer. The
// ledger lives on the test's stack: the pointer must be set before the first task is queued, and
// the tasks must be done before the test returns.
Ledger* gLedger = nullptr;

void RecordTask(ZelProperties* arguments)
{
    int32_t* index = ZelPropertiesGetIntCStr(arguments, "index");
    if (*index == 0)
        while (!gLedger->release.load())
            std::this_thread::yield();
    std::lock_guard<std::mutex> guard(gLedger->lock);
    gLedger->ran.push_back(*index);
}

TEST(QuiloAsyncWorkerTest, TasksQueuedBeforeTheLastReleaseRunInOrder)
{
    Ledger ledger;
    gLedger = &ledger;
    ZelSharedPtr worker;
    // One thread makes the order of execution the order of queueing; with more, the indices could
    // be recorded out of order.
    ASSERT_NE(QuiloAsyncWorkerConstruct(&worker, 1, 1000, ZelAllocatorGetDefault()), nullptr);
    for (int i = 0; i < 50; ++i)
    {
        ZelProperties arguments;
        ASSERT_NE(ZelPropertiesConstruct(&arguments, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelPropertiesSetIntCStr(&arguments, "index", i, 1));
        ASSERT_TRUE(QuiloAsyncWorkerExecute(&worker, RecordTask, &arguments));
        /* The worker has its own copy. */
        ZelPropertiesDestruct(&arguments);
    }
    // Must come before the destruct below: task 0 spins until release is set, so a destruct that
    // waits for the queue would never return.
    ledger.release = true;
    ZelSharedPtrDestruct(&worker);
    // The vector is read here without its lock, which holds only because no task is left running
    // once the worker has gone.
    ASSERT_EQ(ledger.ran.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ledger.ran[i], i);
    gLedger = nullptr;
}

/* The object under "pointer" lives until its task has run. */
std::atomic<int> gDeleted{0};
void CountDelete(void*, ZelAllocator*)
{
    ++gDeleted;
}
void CheckAlive(ZelProperties* arguments)
{
    EXPECT_EQ(gDeleted.load(), 0);
    EXPECT_NE(ZelPropertiesGetSharedPtrCStr(arguments, "pointer"), nullptr);
}

TEST(QuiloAsyncWorkerTest, TheStoreKeepsItsObjectAliveAndAnIdleWorkerRefuses)
{
    // The counter is a global, so it is set back in case the test runs more than once in a
    // process.
    gDeleted = 0;
    static int object;
    ZelSharedPtr worker;
    ASSERT_NE(QuiloAsyncWorkerConstruct(&worker, 1, 1000, ZelAllocatorGetDefault()), nullptr);
    {
        ZelSharedPtr handle;
        ASSERT_NE(ZelSharedPtrConstruct(&handle, &object, CountDelete, ZelAllocatorGetDefault()), nullptr);
        ZelProperties arguments;
        ZelPropertiesConstruct(&arguments, ZelAllocatorGetDefault());
        ZelPropertiesSetSharedPtrCStr(&arguments, "pointer", &handle, 1);
        // The references drop one after the other. Once the properties are destructed too, the
        // worker's stored copy is the last thing keeping the object from CountDelete, so
        // CheckAlive must see 0 deletions and the count must be 1 after the worker has gone.
        ZelSharedPtrDestruct(&handle);
        ASSERT_TRUE(QuiloAsyncWorkerExecute(&worker, CheckAlive, &arguments));
        ZelPropertiesDestruct(&arguments);
    }
    ZelSharedPtrDestruct(&worker);
    EXPECT_EQ(gDeleted.load(), 1);

    /* With no thread to run it, a task is refused and never runs. */
    ZelSharedPtr idle;
    ASSERT_NE(QuiloAsyncWorkerConstruct(&idle, 0, 10, ZelAllocatorGetDefault()), nullptr);
    ZelProperties arguments;
    ZelPropertiesConstruct(&arguments, ZelAllocatorGetDefault());
    EXPECT_FALSE(QuiloAsyncWorkerExecute(&idle, [](ZelProperties*) { ADD_FAILURE() << "ran"; }, &arguments));
    ZelPropertiesDestruct(&arguments);
    ZelSharedPtrDestruct(&idle);
}

class SinkConstraintsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelResourceManagerInitialize()); }
    void TearDown() override { ZelResourceManagerUninitialize(); }
};

// Right for positions 0 to 3, the widths and heights; the intervals at 4 and 5 need I64. The
// position is not checked against the size of the list.
uint32_t U32(const ZelVideoSinkConstraints* sink, size_t i)
{
    return ZelConstraintGet(&sink->constraints.begin[i])->value.u32;
}
int64_t I64(const ZelVideoSinkConstraints* sink, size_t i)
{
    return ZelConstraintGet(&sink->constraints.begin[i])->value.i64;
}

TEST_F(SinkConstraintsTest, SizesAndIntervalsFollowTheSourceKind)
{
    // The expected numbers follow two rules. A minimum size is half the maximum, capped at 320 by
    // 180: width 641 gives 320, 500 gives 250, 1 gives 0, and 1280 gives 320 rather than 640. The
    // longest interval is the larger of half the given one and a floor, which is 66666666 for a
    // camera and 1000000000 otherwise: 3000000000 gives 1500000000.
    struct
    {
        uint32_t maxWidth, maxHeight;
        int64_t minInterval;
        bool camera;
        uint32_t minWidth, minHeight;
        int64_t maxInterval;
    } cases[] = {
        {641, 361, 33333333, true, 320, 180, 66666666},
        {500, 300, 33333333, true, 250, 150, 66666666},
        {1, 1, 0, true, 0, 0, 66666666},
        /* Half of a long interval falls below the interval itself and is passed on as it is. */
        {1280, 720, 200000000, true, 320, 180, 100000000},
        {1920, 1080, 0, false, 320, 180, 1000000000},
        {1920, 1080, 3000000000, false, 320, 180, 1500000000},
    };
    static const char* const kOrder[] = {ZEL_CONSTRAINT_MAX_WIDTH,          ZEL_CONSTRAINT_MIN_WIDTH,
                                         ZEL_CONSTRAINT_MAX_HEIGHT,         ZEL_CONSTRAINT_MIN_HEIGHT,
                                         ZEL_CONSTRAINT_MAX_FRAME_INTERVAL, ZEL_CONSTRAINT_MIN_FRAME_INTERVAL};
    // Its value is never read; only its address serves, as the owner that the sink and each
    // constraint must carry.
    int owner;
    ZelString id;
    ZelStringConstructCStr(&id, "source-7", ZelAllocatorGetDefault());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.maxWidth);
        ZelVideoSinkConstraints sink;
        ASSERT_TRUE(ZelVideoSinkConstraintsBuildForSource(&sink, c.maxWidth, c.maxHeight, c.minInterval, &owner,
                                                          c.camera, &id, ZelAllocatorGetDefault()));
        ASSERT_EQ(ZelVectorSize(&sink.constraints), 6u);
        for (size_t i = 0; i < 6; ++i)
        {
            EXPECT_STREQ(ZelConstraintGetClassName(&sink.constraints.begin[i]), kOrder[i]);
            EXPECT_EQ(ZelConstraintGet(&sink.constraints.begin[i])->owner, &owner);
        }
        EXPECT_EQ(U32(&sink, 0), c.maxWidth);
        EXPECT_EQ(U32(&sink, 1), c.minWidth);
        EXPECT_EQ(U32(&sink, 2), c.maxHeight);
        EXPECT_EQ(U32(&sink, 3), c.minHeight);
        EXPECT_EQ(I64(&sink, 4), c.maxInterval);
        EXPECT_EQ(I64(&sink, 5), c.minInterval);
        EXPECT_EQ(sink.kind, ZEL_VIDEOSINKTARGET_SOURCEID);
        EXPECT_STREQ(ZelStringCStr(&sink.name), "source-7");
        EXPECT_EQ(sink.owner, &owner);
        ZelVideoSinkConstraintsDestruct(&sink);
    }
    ZelStringDestruct(&id);
}

TEST_F(SinkConstraintsTest, SlotsAreCameraLikeAndNamedBySlot)
{
    ZelVideoSinkConstraints sink;
    ASSERT_TRUE(ZelVideoSinkConstraintsBuildForSlot(&sink, 640, 360, 0, nullptr, 3, ZelAllocatorGetDefault()));
    EXPECT_EQ(sink.kind, ZEL_VIDEOSINKTARGET_SLOT);
    EXPECT_STREQ(ZelStringCStr(&sink.name), "SLOT:3");
    EXPECT_EQ(sink.slot, 3u);
    // An interval of 0 gives the same floor as the camera rows above.
    EXPECT_EQ(I64(&sink, 4), 66666666);
    ZelVideoSinkConstraintsDestruct(&sink);
}

} // namespace QUILO_UNITY_ID
} // namespace
