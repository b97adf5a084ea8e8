/*
 * Checks the timing, life cycle and locking of the resource manager's thread. The first tests
 * cover the common tick, a refused configuration, start and stop, and the storing of samples,
 * using a fake owner that supplies scripted CPU values and records what it is called with. The
 * concurrency tests then run several threads against one manager: first owner calls under the
 * owner's lock, then a sink removal that meets a running callback, where a mutex, a condition
 * variable and flags force the order.
 */
#include "Zel/Client/ZelResourceManagerOperations.h"
#include "Zel/Client/ZelResourceManagerUtilization.h"
#include "Zel/Client/tests/ZelResourceManagerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

// Each count is a period divided by the tick, in the order of the fields. The sixth is 1000
// divided by the tick. In the third row the periods 1000, 250, 500 and 300 share 50, which gives
// 20, 5, 10, 6, 20 and again 20.
TEST(ResourceManagerTick, IsTheLargestCommonDivisorOfThePeriods)
{
    struct Case
    {
        uint32_t cpu, sendChange, sendSteady, receiveChange, receiveSteady;
        uint32_t tick;
        uint32_t counts[6];
    } cases[] = {
        {1000, 250, 250, 250, 250, 250, {4, 1, 1, 1, 1, 4}},
        {300, 200, 200, 200, 200, 100, {3, 2, 2, 2, 2, 10}},
        {1000, 250, 500, 300, 1000, 50, {20, 5, 10, 6, 20, 20}},
        {7, 1000, 1000, 1000, 1000, 1, {7, 1000, 1000, 1000, 1000, 1000}},
    };
    for (const Case& c : cases)
    {
        ZelResourceManagerConfig config;
        ZelResourceManagerConfigConstructDefault(&config);
        config.cpu.samplePeriod = c.cpu;
        config.sendBandwidth.changePeriod = c.sendChange;
        config.sendBandwidth.steadyPeriod = c.sendSteady;
        config.receiveBandwidth.changePeriod = c.receiveChange;
        config.receiveBandwidth.steadyPeriod = c.receiveSteady;
        uint32_t counts[6];
        EXPECT_EQ(ZelResourceManagerComputeTick(&config, counts), c.tick) << c.cpu << "/" << c.sendChange;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(counts[i], c.counts[i]) << c.cpu << "/" << c.sendChange << " count " << i;
    }
}

// A period of 0 has no usable number of ticks, so construction itself fails and there is no
// manager to start.
TEST(ResourceManagerLife, RefusesAConfigurationThatNeverTicks)
{
    ZelResourceManagerConfig config;
    ZelResourceManagerConfigConstructDefault(&config);
    config.sendBandwidth.changePeriod = 0;
    FakeOwner owner(&config);
    EXPECT_FALSE(owner.constructed);
}

TEST(ResourceManagerLife, StopsBeforeStartAndRestartsWithANewNamedThread)
{
    FakeOwner owner;
    ASSERT_TRUE(owner.constructed);
    EXPECT_EQ(owner.m.runState, ZEL_RM_RUN_Stopped);
    // Stopping a manager that never ran succeeds and changes nothing.
    EXPECT_TRUE(ZelResourceManagerStop(&owner.m));
    EXPECT_EQ(owner.m.runState, ZEL_RM_RUN_Stopped);
    EXPECT_TRUE(owner.samplerThreads.empty());

    for (int round = 0; round < 2; ++round)
    {
        // Without this the second round would read the thread recorded in the first and prove
        // nothing about the restart.
        owner.ClearSamplerThreads();
        ASSERT_TRUE(ZelResourceManagerStart(&owner.m));
        EXPECT_TRUE(ZelResourceManagerStart(&owner.m)); // already running
        // The checks below read the first sample, so the new thread must have taken one.
        ASSERT_TRUE(owner.WaitForSamples(0));
        EXPECT_EQ(owner.FirstSamplerThread(), "Resource Manager");
        EXPECT_TRUE(owner.FirstSampleUnderStateLock()); // a stop waits for the step under way
        EXPECT_TRUE(ZelResourceManagerStop(&owner.m));
        EXPECT_EQ(owner.m.runState, ZEL_RM_RUN_Stopped);
        EXPECT_EQ(owner.m.lastCpuUsage, 0xFFFFFFFFu); // reset
    }
}

// An unknown bandwidth of 0xFFFFFFFF is stored as 0 for sending but kept as it is for receiving.
// The CPU average covers only the samples taken so far, and is 0 when there are none.
TEST(ResourceManagerSamples, StoresSamplesAndAveragesTheCpuRing)
{
    FakeOwner owner;
    ZelResourceManagerAddSendBandwidthSample(&owner.m, 0xFFFFFFFFu, 100);
    ZelResourceManagerAddReceiveBandwidthSample(&owner.m, 0xFFFFFFFFu, 200);
    ZelResourceManagerAddSendBandwidthSample(&owner.m, 5000, 300);
    EXPECT_EQ(owner.m.sendSamples[0].available, 0u);
    EXPECT_EQ(owner.m.sendSamples[0].usage, 100u);
    EXPECT_EQ(owner.m.sendSamples[0].time, owner.now);
    EXPECT_EQ(owner.m.sendSamples[1].available, 5000u);
    EXPECT_EQ(owner.m.sendSampleIndex, 2u);
    EXPECT_EQ(owner.m.receiveSamples[0].available, 0xFFFFFFFFu);
    EXPECT_EQ(owner.m.receiveSampleIndex, 1u);

    EXPECT_EQ(ZelResourceManagerGetCpuUsage(&owner.m), 0u);
    owner.cpuScript = {10, 20, 31};
    // The evaluations run with the manager lock held, and it is released before the usage is read.
    ZelMutexLock(&owner.m.managerLock);
    for (int i = 0; i < 4; ++i)
    {
        ZelBool changed;
        uint32_t previous, current;
        ZelResourceManagerComputeCpuUtilization(&owner.m, &changed, &previous, &current);
    }
    ZelMutexUnlock(&owner.m.managerLock);
    // The first evaluation has no earlier sample and reads the totals: 10; then 20, 31, 10.
    EXPECT_EQ(ZelResourceManagerGetCpuUsage(&owner.m), (10u + 20 + 31 + 10) / 4);
}

/* The owner calls the manager under its own lock from several threads while the thread ticks;
   its callbacks take the same lock. Nothing deadlocks and the stop returns. */
TEST(ResourceManagerConcurrency, OwnerCallsUnderItsLockWhileTheThreadTicks)
{
    ZelResourceManagerConfig config;
    ZelResourceManagerConfigConstructDefault(&config);
    // Short periods and no hold times make the thread evaluate as often as possible while the
    // owner's calls run.
    config.cpu.samplePeriod = 10;
    config.cpu.sampleCount = 2;
    config.cpu.silenceDuration = 0;
    for (ZelResourceManagerBandwidthConfig* b : {&config.sendBandwidth, &config.receiveBandwidth})
    {
        b->changePeriod = b->steadyPeriod = 10;
        b->changeHoldTime = b->steadyHoldTime = 0;
    }
    FakeOwner owner(&config);
    // The hold times and periods are measured against a clock that really advances while the
    // threads run.
    owner.m.getTime = [](void*) { return ZelTimeGetCurrentMonotonicTime(); };
    // With a ring of two samples these values swing the average between 99 and 5, so the CPU load
    // keeps changing.
    owner.cpuScript = {99, 99, 5, 5};
    ASSERT_TRUE(ZelResourceManagerStart(&owner.m));
    // Without a maximum, a solve for the sink count fails.
    ASSERT_TRUE(ZelResourceManagerSetMaxSinkCount(&owner.m, 4));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            // Each thread works on a source of its own, so one thread's removal cannot take away
            // another's source.
            std::string id = "camera" + std::to_string(t);
            Id sourceId(id.c_str());
            int context = 0;
            ZelShowParameters show = {};
            for (int i = 0; i < 20 && !stop; ++i)
            {
                // The mutex is recursive because a callback made on this thread takes it again. It
                // is released after each round, which lets the manager's thread get its callbacks
                // through.
                std::lock_guard<std::recursive_mutex> hold(owner.lock);
                owner.AddSource(id.c_str(), &context);
                ZelResourceManagerSetEncoderCreated(&owner.m, &sourceId, &owner.encoderObject);
                ZelResourceManagerAddSendBandwidthSample(&owner.m, 1000 + i, 5000);
                ZelResourceManagerAddReceiveBandwidthSample(&owner.m, 100, 5000);
                show.presence = ZEL_SHOWPARAMETERS_PREFERENCE;
                show.preference = 1 + i % 5;
                ZelResourceManagerSetSourceShow(&owner.m, &sourceId, &show);
                ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&owner.m);
                // The encoder goes before its source, the reverse of how they were set up, so the
                // next round starts without either.
                ZelResourceManagerSetEncoderDestroyed(&owner.m, &sourceId, &owner.encoderObject);
                ZelResourceManagerRemoveVideoSourceConstraints(&owner.m, &sourceId);
            }
        });
    ASSERT_TRUE(owner.WaitForSamples(20));
    for (std::thread& t : threads)
        t.join();
    EXPECT_TRUE(ZelResourceManagerStop(&owner.m));
    // The recorded calls are read under the owner's lock, the one its callbacks write them under.
    EXPECT_GT(owner.Locked([](FakeOwner* o) { return (int)o->sourceCalls.size(); }), 0);
}

/* A sink removal returns only after the sink's running callback has left. */
TEST(ResourceManagerConcurrency, SinkRemovalWaitsForItsRunningCallback)
{
    FakeOwner owner;
    std::mutex gate;
    std::condition_variable cv;
    bool inside = false, release = false, left = false;
    owner.m.sinkConfigurationUserData = nullptr;
    // The callback cannot capture, so it reaches the test's locals through these pointers. The
    // gate guards all three flags.
    struct Ctx
    {
        std::mutex* gate;
        std::condition_variable* cv;
        bool *inside, *release, *left;
    } ctx{&gate, &cv, &inside, &release, &left};
    owner.m.sinkConfigurationUserData = &ctx;
    owner.m.sinkConfigurationCallback = [](ZelResourceManager*, void* data, const ZelVideoSinkConfiguration*) {
        Ctx* c = static_cast<Ctx*>(data);
        std::unique_lock<std::mutex> hold(*c->gate);
        *c->inside = true;
        c->cv->notify_all();
        // Waiting releases the gate, so the other threads can take it while the callback stays
        // inside the manager.
        c->cv->wait(hold, [&] { return *c->release; });
        *c->left = true;
    };
    TestSink remote("remote");
    ASSERT_TRUE(ZelResourceManagerUpdateVideoSinkConstraints(&owner.m, &remote.sink));

    std::atomic<bool> rendered{false};
    std::thread renderer([&] {
        rendered = ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&owner.m);
        std::lock_guard<std::mutex> hold(gate);
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> hold(gate);
        // Either flag ends the wait: a rendering update that finishes without a callback would
        // otherwise block the test for the full minute.
        cv.wait_for(hold, std::chrono::seconds(60), [&] { return inside || rendered; });
    }
    if (!inside)
    {
        renderer.join();
        FAIL() << "no sink callback; rendering update " << rendered;
    }
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        ZelResourceManagerRemoveVideoSinkConstraints(&owner.m, &remote.target);
        std::lock_guard<std::mutex> hold(gate);
        // Removal has returned at this point, so the callback must already have set the flag.
        EXPECT_TRUE(left);
        removed = true;
    });
    // Let the callback go only once the remover is waiting for it.
    ZelStopGuard* guard = &static_cast<ZelVideoSinkContext*>(remote.context.object)->guard;
    // If the callback were released before the removal began to wait, the test would pass without
    // any overlap. The guard's state is the evidence of that wait, read under the guard's own
    // lock, and the bound turns a removal that never waits into a failure.
    for (int spins = 0;; ++spins)
    {
        ZelMutexLock(&guard->lock);
        bool stopping = guard->state == ZEL_STOP_GUARD_STOPPING;
        ZelMutexUnlock(&guard->lock);
        if (stopping)
            break;
        ASSERT_LT(spins, 100000000);
        std::this_thread::yield();
    }
    // The callback is still held, so a finished removal here would mean that it did not wait.
    EXPECT_FALSE(removed);
    {
        std::lock_guard<std::mutex> hold(gate);
        // Set under the gate, so the callback cannot miss the wake-up between testing the flag and
        // going to sleep.
        release = true;
        cv.notify_all();
    }
    remover.join();
    renderer.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(ZelVectorSize(&owner.m.constraints.videoSinks), 0u);
}

} // namespace QUILO_UNITY_ID
} // namespace
