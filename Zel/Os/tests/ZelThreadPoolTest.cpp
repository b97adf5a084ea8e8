/*
 * Exercises a thread pool through jobs whose progress the tests control. HeldJob reports its start
 * to a Gate and then blocks until the gate opens, which lets a test hold a worker busy while it
 * fills the queue, submits more or destroys the pool. CountJob instead tallies runs per job, to
 * prove that resizing under load neither loses nor repeats one. Some tests also read the pool's
 * fields directly, such as its thread slots, running count and queue waiters.
 */
#include "Zel/Os/ZelThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Owns a pool for the length of a test. A test that destroys the pool itself must clear alive
// first, or the destructor would destroy it a second time.
struct Pool
{
    ZelThreadPool pool;
    bool alive = true;
    Pool(const char* name, uint32_t threads, uint32_t queueSize)
    {
        EXPECT_NE(ZelThreadPoolConstruct(&pool, name, ZelThreadGetNormalPriority(), 0, threads, queueSize,
                                         ZelAllocatorGetDefault()),
                  nullptr);
    }
    ~Pool()
    {
        if (alive)
            ZelThreadPoolDestruct(&pool);
    }

    // Returns one entry per thread slot, in slot order, with an empty string for a slot that has
    // no worker. The pool's lock is held throughout, and the names are copied, so the result stays
    // valid after a resize.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        ZelMutexLock(&pool.lock);
        for (size_t i = 0; i < ZelVectorSize(&pool.threads); ++i)
            names.push_back(pool.threads.begin[i] ? pool.threads.begin[i]->thread.name : "");
        ZelMutexUnlock(&pool.lock);
        return names;
    }
};

/* A latch the jobs wait on, and counters the test waits on, always with a generous limit. */
struct Gate
{
    // Guards the other fields. They are plain variables, so jobs change them under this lock and
    // WaitUntil evaluates its predicate under it.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int started = 0;
    int finished = 0;
    std::vector<std::string> threads;

    template <typename P>
    bool WaitUntil(P predicate)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // On a timeout this returns the predicate's last value, so a stuck job becomes a failed
        // check after 30 seconds instead of a hang.
        return changed.wait_for(lock, std::chrono::seconds(30), predicate);
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        // Jobs and the test thread wait on the same condition variable for different things, so
        // all are woken and each checks its own predicate.
        changed.notify_all();
    }
};

// Counts the start before it waits, so a test can tell that a worker has taken the job and is
// held. The wait releases the mutex, which lets other jobs start meanwhile. Once the gate is open
// it stays open, and later jobs pass straight through.
void HeldJob(void* data)
{
    Gate* gate = static_cast<Gate*>(data);
    std::unique_lock<std::mutex> lock(gate->mutex);
    ++gate->started;
    gate->threads.push_back(ZelThreadGetName(ZelThreadGetCurrent()));
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->open; });
    ++gate->finished;
    gate->changed.notify_all();
}

TEST(ZelThreadPoolTest, WorkersAreNamedAfterThePoolAndSlot)
{
    Pool p("HostServiceThreadPool", 3, 8);
    EXPECT_EQ(p.Names(), (std::vector<std::string>{"HostServiceThreadPool-0", "HostServiceThreadPool-1",
                                                   "HostServiceThreadPool-2"}));
    Gate gate;
    // Opened before the job is submitted, so the job does not block; no other thread knows the
    // gate yet, so no lock is needed.
    gate.open = true;
    ASSERT_TRUE(ZelThreadPoolExecute(&p.pool, HeldJob, &gate));
    ASSERT_TRUE(gate.WaitUntil([&] { return gate.finished == 1; }));
    // Any of the three workers may take the job, so only the prefix is compared; rfind from
    // position 0 matches at the start or not at all.
    EXPECT_EQ(gate.threads[0].rfind("HostServiceThreadPool-", 0), 0u);
}

TEST(ZelThreadPoolTest, RefusedSubmissions)
{
    Pool p("Refuse", 1, 4);
    EXPECT_FALSE(ZelThreadPoolExecute(&p.pool, nullptr, nullptr));
    EXPECT_FALSE(ZelThreadPoolExecuteBlocking(&p.pool, nullptr, nullptr));
    // With no workers a queued job would have nobody to run it, so even the blocking call returns
    // false instead of waiting.
    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&p.pool, 0));
    Gate gate;
    EXPECT_FALSE(ZelThreadPoolExecute(&p.pool, HeldJob, &gate));
    EXPECT_FALSE(ZelThreadPoolExecuteBlocking(&p.pool, HeldJob, &gate));
    EXPECT_EQ(p.pool.runningThreads, 0);
}

TEST(ZelThreadPoolTest, FullQueueRefusesOrWaits)
{
    Pool p("Full", 1, 1);
    Gate gate;
    ASSERT_TRUE(ZelThreadPoolExecute(&p.pool, HeldJob, &gate));
    // This wait must come before the next submission: until the worker has taken the first job,
    // that job fills the queue's single place and the second would be refused.
    ASSERT_TRUE(gate.WaitUntil([&] { return gate.started == 1; })); /* the only worker is busy */
    ASSERT_TRUE(ZelThreadPoolExecute(&p.pool, HeldJob, &gate));     /* fills the queue */
    EXPECT_FALSE(ZelThreadPoolExecute(&p.pool, HeldJob, &gate));

    std::atomic<bool> submitted{false};
    std::thread blocking([&] {
        EXPECT_TRUE(ZelThreadPoolExecuteBlocking(&p.pool, HeldJob, &gate));
        submitted = true;
    });
    /* The blocking submitter waits on the queue until the worker frees a slot. */
    for (;;)
    {
        // Polls the waiter count under the queue's own lock. Only once the submitter is known to
        // be parked does the check that it has not returned mean anything.
        ZelMutexLock(&p.pool.workQueue.lock);
        int waiting = p.pool.workQueue.notFull.waiterCount;
        ZelMutexUnlock(&p.pool.workQueue.lock);
        if (waiting == 1)
            break;
        std::this_thread::yield();
    }
    EXPECT_FALSE(submitted.load());
    // Opening the gate must come before the join: the submitter waits for a free place, and the
    // held worker frees one only after its job ends.
    gate.Open();
    blocking.join();
    // Three jobs finish: the held one, the queued one and the one that waited. The refused
    // submission leaves no trace.
    EXPECT_TRUE(gate.WaitUntil([&] { return gate.finished == 3; }));
}

TEST(ZelThreadPoolTest, ShrinkEndsSurplusWorkersAndGrowthReusesTheirSlots)
{
    Pool p("Resize", 4, 16);
    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&p.pool, 1));
    EXPECT_EQ(ZelThreadPoolGetNumThreads(&p.pool), 1u);
    EXPECT_EQ(p.pool.runningThreads, 1);
    std::vector<std::string> names = p.Names();
    // A worker that has ended leaves its slot empty, so the names that are not empty count the
    // live workers.
    int live = 0;
    for (const std::string& n : names)
        live += !n.empty();
    EXPECT_EQ(live, 1);

    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&p.pool, 3));
    EXPECT_EQ(p.pool.runningThreads, 3);
    names = p.Names();
    // Still four slots after growing from 1 to 3: two emptied slots were filled again and none was
    // added.
    ASSERT_EQ(names.size(), 4u);
    int filled = 0;
    for (size_t i = 0; i < names.size(); ++i)
        if (!names[i].empty())
        {
            // The number in the name is the slot's index, so a worker placed in a reused slot
            // takes that slot's name. Which slots survived the shrink is left open.
            EXPECT_EQ(names[i], "Resize-" + std::to_string(i));
            ++filled;
        }
    EXPECT_EQ(filled, 3);
    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&p.pool, 6)); /* beyond the old slots */
    EXPECT_EQ(p.Names().back(), "Resize-5");
}

TEST(ZelThreadPoolTest, DestructDropsQueuedJobsWithoutRunningThem)
{
    Pool p("Drop", 1, 8);
    Gate gate;
    ASSERT_TRUE(ZelThreadPoolExecute(&p.pool, HeldJob, &gate));
    ASSERT_TRUE(gate.WaitUntil([&] { return gate.started == 1; }));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ZelThreadPoolExecute(&p.pool, HeldJob, &gate));
    p.alive = false;
    // Runs on its own thread because the destruct has to wait for the held job, which ends only
    // after this thread opens the gate.
    std::thread destructor([&] { ZelThreadPoolDestruct(&p.pool); });
    // The queue must be stopped before the gate opens; otherwise the worker could finish the held
    // job and take one of the three queued ones first.
    while (!ZelQueueIsStopped(&p.pool.workQueue))
        std::this_thread::yield();
    gate.Open();
    destructor.join();
    // Of four submitted jobs only the held one ran.
    EXPECT_EQ(gate.started, 1);
    EXPECT_EQ(gate.finished, 1);
}

// The vector gets its full size at construction, since atomics can be neither copied nor moved and
// so it could not grow later.
struct Tally
{
    std::vector<std::atomic<int>> runs;
    std::atomic<int> done{0};
    explicit Tally(size_t n) : runs(n) {}
};

struct Job
{
    Tally* tally;
    size_t index;
    ZelThreadPool* pool;
};

void CountJob(void* data)
{
    Job* job = static_cast<Job*>(data);
    /* Jobs may call into their own pool, even while a shrink waits for room in the queue. */
    ZelThreadPoolGetNumThreads(job->pool);
    // The job's own count goes up before the total, so once done has reached the number of jobs,
    // every count is already in place.
    ++job->tally->runs[job->index];
    ++job->tally->done;
}

/* Growing and shrinking while producers keep the queue busy: every job runs exactly once. */
TEST(ZelThreadPoolTest, ResizeUnderLoadRunsEveryJobOnce)
{
    const int kProducers = 3, kPerProducer = 3000;
    Pool p("Load", 2, 4);
    Tally tally(kProducers * kPerProducer);
    // Sized in full before any job is submitted: the pool is handed pointers to the elements,
    // which a growing vector would move.
    std::vector<Job> jobs(tally.runs.size());
    std::atomic<bool> producing{true};
    std::vector<std::thread> producers;
    for (int t = 0; t < kProducers; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerProducer; ++i)
            {
                // Each producer writes its own block of 3000 elements, so no two touch the same
                // one: producer 1 with i = 5 uses job 3005.
                Job& job = jobs[(size_t)(t * kPerProducer + i)];
                job = {&tally, (size_t)(t * kPerProducer + i), &p.pool};
                ASSERT_TRUE(ZelThreadPoolExecuteBlocking(&p.pool, CountJob, &job));
            }
        });
    std::thread resizer([&] {
        // The fixed seed repeats the same sequence of sizes. They run from 1 to 6 and leave out 0,
        // because a pool without workers refuses submissions and the producers' asserts would
        // fail.
        std::mt19937 rng(3);
        while (producing)
            EXPECT_TRUE(ZelThreadPoolSetNumThreads(&p.pool, 1 + rng() % 6));
    });
    for (std::thread& t : producers)
        t.join();
    producing = false;
    resizer.join();
    // All jobs are submitted by now, but some may still be queued or running. If one was lost, the
    // deadline ends the wait and the loop below names it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tally.done < (int)jobs.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Exactly 1 catches both faults: a dropped job shows 0 and a repeated one 2.
    for (size_t i = 0; i < tally.runs.size(); ++i)
        ASSERT_EQ(tally.runs[i].load(), 1) << "job " << i;
    EXPECT_EQ(p.pool.runningThreads, (int32_t)ZelThreadPoolGetNumThreads(&p.pool));
}

// The mask is set while the workers exist and read back into a separate vector; bit 1 staying
// clear shows that nothing beyond the given bit was added. Both vectors are destroyed before the
// pool.
TEST(ZelThreadPoolTest, ProcessorMaskIsKeptAndCopied)
{
    Pool p("Mask", 2, 4);
    ZelBitVector mask, out;
    ZelBitVectorConstructDefault(&mask, ZelAllocatorGetDefault());
    ZelBitVectorConstructDefault(&out, ZelAllocatorGetDefault());
    ZelBitVectorSet(&mask, 0);
    EXPECT_TRUE(ZelThreadPoolSetProcessorMask(&p.pool, &mask));
    EXPECT_TRUE(ZelThreadPoolGetProcessorMask(&p.pool, &out));
    EXPECT_TRUE(ZelBitVectorIsSet(&out, 0));
    EXPECT_FALSE(ZelBitVectorIsSet(&out, 1));
    ZelBitVectorDestruct(&mask);
    ZelBitVectorDestruct(&out);
}

} // namespace QUILO_UNITY_ID
} // namespace
