/*
 * Supplies the surroundings a resource manager needs in tests: an owner that plays the media
 * session, a ready-made remote sink and a short-lived id string. The owner constructs the manager,
 * then points its processor, clock, session operations and callbacks at itself. Answers come from
 * plain members that a test may change, and calls from the manager are appended to lists that the
 * test reads. Calls may arrive on another thread, so session calls and CPU samples are recorded
 * under two separate locks, each with a condition to wait on.
 */
#ifndef ZEL_CLIENT_TESTS_ZELRESOURCEMANAGERFIXTURE_H
#define ZEL_CLIENT_TESTS_ZELRESOURCEMANAGERFIXTURE_H

#include "Zel/Client/ZelResourceManager.h"
#include "Zel/Client/ZelResourceManagerOperations.h"
#include "Zel/Client/tests/ZelClientTestSupport.h"
#include "Zel/Os/ZelSourceType.h"
#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

/* An owner of a manager: it answers the manager's questions and records its calls under one lock
   of its own, as a media session does. Time and the processor's CPU times are scripted. */
struct FakeOwner
{
    /* The values are copied out of the configuration during the callback, so a test can look at
       them later. */
    struct SourceCall
    {
        void* context;
        uint32_t width, height;
        int64_t interval;
        uint32_t bits; /* presence bits 0 to 4 */
        void* encoder;
    };
    struct RezeCall
    {
        std::string id;
        void* encoder;
        bool callback;
        ZelVideoResolutionAndRate point;
        std::vector<ZelVideoResolutionAndRate> points;
    };

    ZelResourceManager m;
    ZelProcessor processor;
    ZelResourceManagerMediaSessionOps ops = {};
    /* Recursive, so that a predicate or callback already running under the lock may take it again. */
    std::recursive_mutex lock;
    /* The plain std::condition_variable works only with std::mutex, hence the `_any` variant for a
       recursive one. */
    std::condition_variable_any changed;
    std::recursive_mutex samplerLock;
    std::condition_variable_any samplerChanged;
    /* The manager's clock returns this value, so time stands still until a test moves it. */
    ZelTime now = 1000000000;
    /* CPU times: each sample adds 1000 units with the scripted usage. */
    std::vector<uint32_t> cpuScript;
    /* Position in the script. It is used modulo the script's length, so a short script repeats. */
    size_t cpuNext = 0;
    ZelProcessorTimes times = {0, 0};
    std::vector<std::string> samplerThreads;
    std::vector<bool> samplerUnderStateLock; /* per sample: whether its thread held the state lock */
    uint32_t sourceType = 2;
    uint64_t nominalSum = 0;
    int64_t preferredSum = 0;
    int encoderObject = 0;
    /* Set to false, this makes acquireEncoder answer null. */
    bool haveEncoder = true;
    std::vector<SourceCall> sourceCalls;
    int updates = 0;
    std::vector<std::string> sinkCalls;
    std::vector<uint32_t> sinkCounts;
    std::vector<RezeCall> rezeCalls;
    std::vector<std::pair<uint32_t, uint32_t>> degradations;
    int showCalls = 0;

    static FakeOwner* Self(void* s) { return static_cast<FakeOwner*>(s); }
    /* Runs `f` under the owner's lock, then wakes the waiters so that they test their predicate
       again. The result is held in a variable, so `f` must return something; this is why callbacks
       with nothing to report return 0. */
    template <typename F>
    auto Locked(F f)
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        auto result = f(this);
        changed.notify_all();
        return result;
    }
    /* The predicate runs with the lock held and may read the recorded lists freely. The result is
       false if it has not become true within 60 seconds. */
    template <typename P>
    bool WaitFor(P predicate)
    {
        std::unique_lock<std::recursive_mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return predicate(this); });
    }

    /* The manager is constructed first and wired up afterwards, since its members can be replaced
       only once they exist. `enabled` and `config` go straight to the manager's constructor. */
    explicit FakeOwner(const ZelResourceManagerConfig* config = nullptr, bool enabled = true)
        : processor(TestProcessor(ZEL_PROCESSOR_ARCHITECTURE_X86_64, 0, 0, 2, 2000))
    {
        processor.getSystemTimes = [](void* self, ZelProcessorTimes* t) -> ZelBool {
            /* The system's sampler, not the owner: it has its own lock. */
            FakeOwner* o = static_cast<FakeOwner*>(self);
            std::lock_guard<std::recursive_mutex> hold(o->samplerLock);
            const ZelThread* thread = ZelThreadGetCurrent();
            o->samplerThreads.push_back(thread != nullptr ? ZelThreadGetName(thread) : "");
            o->samplerUnderStateLock.push_back(ZelMutexIsHeldByCurrentThread(&o->m.stateLock) != 0);
            uint32_t usage = o->cpuScript.empty() ? 50 : o->cpuScript[o->cpuNext++ % o->cpuScript.size()];
            o->times.totalTime += 1000;
            /* Times are running totals, so usage shows in the difference between two samples. At a
               usage of 80, total time grows by 1000 and idle time by 10 x 20 = 200. */
            o->times.idleTime += 10 * (100 - usage);
            *t = o->times;
            o->samplerChanged.notify_all();
            return ZEL_TRUE;
        };
        processor.samplerUserData = this;
        constructed = ZelResourceManagerConstruct(&m, enabled, config, nullptr, this, ZelAllocatorGetDefault()) != nullptr;
        /* Without a manager there is nothing to wire up, and `constructed` stays false so that the
           destructor leaves `m` alone. */
        if (!constructed)
            return;
        /* The manager and its constraint store each hold a processor pointer. Both must be
           replaced, or the two would work from different processors. */
        m.processor = &processor;
        m.constraints.processor = &processor;
        m.getTime = [](void* self) { return static_cast<FakeOwner*>(self)->now; };
        m.timeContext = this;
        ops.getSourceType = [](void* s, const ZelString*) { return Self(s)->Locked([&](FakeOwner* o) { return o->sourceType; }); };
        ops.acquireEncoder = [](void* s, const ZelString*) -> void* {
            /* The address serves only as a recognisable non-null encoder; nothing is stored behind
               it. */
            return Self(s)->Locked([&](FakeOwner* o) { return o->haveEncoder ? (void*)&o->encoderObject : nullptr; });
        };
        ops.releaseEncoder = [](void*, void*) {};
        ops.getNominalBitRateSum = [](void* s, uint32_t type) {
            /* Only interactive video has a scripted sum; other source types answer 0. */
            return Self(s)->Locked([&](FakeOwner* o) { return type == ZEL_SOURCETYPE_InteractiveVideo ? o->nominalSum : 0; });
        };
        ops.getPreferredBitRateSum = [](void* s, uint32_t type) {
            return Self(s)->Locked([&](FakeOwner* o) { return type == ZEL_SOURCETYPE_InteractiveVideo ? o->preferredSum : 0; });
        };
        ops.setEncoderRezeInput = [](void* s, const ZelString* id, void* encoder, ZelRezeCallback callback,
                                     ZelResourceManager*, const ZelVideoResolutionAndRate* point,
                                     const ZelVector<ZelVideoResolutionAndRate>* points) {
            Self(s)->Locked([&](FakeOwner* o) {
                /* The operating point is copied and so must not be null, while a null list of
                   points is recorded as an empty one. */
                RezeCall call{ZelStringCStr(id), encoder, callback != nullptr, *point, {}};
                if (points != nullptr)
                    call.points.assign(points->begin, points->end);
                o->rezeCalls.push_back(call);
                return 0;
            });
        };
        ops.setEncoderGracefulDegradation = [](void* s, void*, uint32_t a, uint32_t b) {
            Self(s)->Locked([&](FakeOwner* o) {
                o->degradations.emplace_back(a, b);
                return 0;
            });
        };
        ops.setSourceShowParameters = [](void* s, const ZelString*, const ZelShowParameters*) {
            return Self(s)->Locked([&](FakeOwner* o) {
                ++o->showCalls;
                /* A fixed answer that a test can recognise when the manager passes it back to its
                   caller. */
                return 7u;
            });
        };
        m.mediaSessionOps = &ops;
        m.mediaSession = this;
        m.sourceConfigurationCallback = [](ZelResourceManager*, void* s, void* context,
                                           const ZelVideoEncoderConfiguration* c, void* encoder) {
            Self(s)->Locked([&](FakeOwner* o) {
                uint32_t bits = 0;
                /* Folds the first five presence bits into one number: with bits 0 and 2 present
                   the result is 1 + 4 = 5. */
                for (uint32_t b = 0; b < 5; ++b)
                    bits |= ZelBitVectorIsSet(&c->presence, b) ? 1u << b : 0;
                o->sourceCalls.push_back({context, c->width, c->height, c->frameInterval, bits, encoder});
                return 0;
            });
        };
        m.sourceConfigurationUserData = this;
        m.updateCallback = [](ZelResourceManager*, void* s) {
            Self(s)->Locked([&](FakeOwner* o) { return ++o->updates; });
        };
        m.updateUserData = this;
        m.sinkConfigurationCallback = [](ZelResourceManager*, void* s, const ZelVideoSinkConfiguration* c) {
            Self(s)->Locked([&](FakeOwner* o) {
                o->sinkCalls.push_back(ZelStringCStr(&c->sinkId));
                return 0;
            });
        };
        m.sinkConfigurationUserData = this;
        m.sinkCountCallback = [](ZelResourceManager*, void* s, uint32_t count) {
            Self(s)->Locked([&](FakeOwner* o) {
                o->sinkCounts.push_back(count);
                return 0;
            });
        };
        m.sinkCountUserData = this;
    }
    ~FakeOwner()
    {
        /* The manager goes before the processor it points to. The locks and lists its callbacks
           use are still alive here, because members are destroyed after this body has run. */
        if (constructed)
            ZelResourceManagerDestruct(&m);
        ZelProcessorDestruct(&processor);
    }
    /* The manager holds the address of this object and of its members, so a copy would leave those
       pointers aimed at the first object. */
    FakeOwner(const FakeOwner&) = delete;
    FakeOwner& operator=(const FakeOwner&) = delete;

    /* Waits until the thread has sampled the CPU more than `count` times. */
    bool WaitForSamples(size_t count)
    {
        /* With a count of 0 this returns as soon as one sample has been taken. It waits on the
           sampler's lock, not on the owner's. */
        std::unique_lock<std::recursive_mutex> hold(samplerLock);
        return samplerChanged.wait_for(hold, std::chrono::seconds(60), [&] { return samplerThreads.size() > count; });
    }
    std::string FirstSamplerThread()
    {
        std::lock_guard<std::recursive_mutex> hold(samplerLock);
        /* Empty when no sample was taken, and also when the sampling thread has no ZelThread
           object. */
        return samplerThreads.empty() ? "" : samplerThreads[0];
    }
    bool FirstSampleUnderStateLock()
    {
        std::lock_guard<std::recursive_mutex> hold(samplerLock);
        return !samplerUnderStateLock.empty() && samplerUnderStateLock[0];
    }
    void ClearSamplerThreads()
    {
        std::lock_guard<std::recursive_mutex> hold(samplerLock);
        /* Both lists are cleared under one lock because they run in parallel: the same index
           describes the same sample. */
        samplerThreads.clear();
        samplerUnderStateLock.clear();
    }
    /* A local camera of the given id and context, with an entry of the same id. */
    bool AddSource(const char* id, void* context, TestVideoSource* record = nullptr)
    {
        TestVideoSource own(id);
        TestVideoSource* r = record != nullptr ? record : &own;
        /* This writes into the caller's record when one is given, replacing whatever context it
           had. */
        r->record.sourceContext = context;
        ZelResourceManagerSourceEntry entry;
        ZelResourceManagerSourceEntryConstruct(&entry, id, nullptr, ZelAllocatorGetDefault());
        bool ok = ZelResourceManagerAddVideoSourceConstraints(&m, &r->record, &entry);
        /* The entry is only a template for the call. The manager's own list still holds one
           afterwards, so it must have made a copy. */
        ZelResourceManagerSourceEntryDestruct(&entry);
        return ok;
    }
    bool constructed = false;
};

/* A remote sink of 640 x 360 at 30 fps with a live context. */
struct TestSink
{
    ZelVideoSinkTarget target;
    ZelSharedPtr context;
    ZelConstraintList list;
    ZelVideoSinkConstraints sink;
    /* Only the address matters: it marks the constraints and the sink as belonging to the same
       owner. */
    int owner = 0;
    explicit TestSink(const char* name)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelVideoSinkTargetConstructSourceId(&target, name, a);
        /* Needs the target first, because the context takes its name from there. */
        ZelVideoSinkContextCreate(&context, ZEL_VIDEOSINKTARGET_SOURCEID, &target.name, 0xFFFFFFFFu, nullptr, a);
        ZelVectorConstructDefault(&list, a);
        AddConstraint<uint32_t>(&list, ZEL_CONSTRAINT_MAX_HEIGHT, &owner, 360u);
        AddConstraint<uint32_t>(&list, ZEL_CONSTRAINT_MAX_WIDTH, &owner, 640u);
        /* One second in nanoseconds divided by 30 is 33333333, the shortest interval that 30
           frames per second allow. */
        AddConstraint<int64_t>(&list, ZEL_CONSTRAINT_MIN_FRAME_INTERVAL, &owner, (int64_t)33333333);
        ZelVideoSinkConstraintsConstruct(&sink, &list, &context, &target, &owner, a);
    }
    ~TestSink()
    {
        ZelVideoSinkConstraintsDestruct(&sink);
        ZelVectorDestruct(&list);
        ZelSharedPtrDestruct(&context);
        ZelVideoSinkTargetDestruct(&target);
    }
    TestSink(const TestSink&) = delete;
    TestSink& operator=(const TestSink&) = delete;
};

/* A ZelString for the length of a statement. */
struct Id
{
    ZelString s;
    explicit Id(const char* text) { ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault()); }
    ~Id() { ZelStringDestruct(&s); }
    /* Lets `&id` be passed wherever a const ZelString pointer is expected. The plain operator
       therefore never yields the address of the Id itself. */
    const ZelString* operator&() const { return &s; }
};

#endif
