#ifndef ZEL_CLIENT_TESTS_ZELCLIENTTESTSUPPORT_H
#define ZEL_CLIENT_TESTS_ZELCLIENTTESTSUPPORT_H

#include "Zel/Client/ZelResourceManager.h"
#include "Zel/Os/ZelProcessor.h"

#include <string>

/* A processor description the tests choose instead of the machine's. */
inline ZelProcessor TestProcessor(uint32_t architecture, uint32_t vendor, int32_t model, uint32_t cores,
                                  uint32_t speed, bool hyperThreading = false, bool neon = false)
{
    ZelProcessor p;
    ZelProcessorConstructDefault(&p, ZelAllocatorGetDefault());
    p.architecture = architecture;
    p.vendor = vendor;
    p.model = model;
    p.numLogicalCores = cores;
    p.speed = speed;
    if (architecture == ZEL_PROCESSOR_ARCHITECTURE_ARM || architecture == ZEL_PROCESSOR_ARCHITECTURE_ARM64)
        p.arch.arm.neon = neon;
    else
        p.arch.x86.htt = hyperThreading;
    return p;
}

/* Appends a constraint of the class with the value to a list; the registry must be up. */
template <typename T>
inline bool AddConstraint(ZelConstraintList* list, const char* className, const void* owner, T value)
{
    ZelConstraintValue v;
    v.u64 = 0;
    if constexpr (std::is_same_v<T, float>)
        v.f = value;
    else if constexpr (std::is_same_v<T, int64_t>)
        v.i64 = value;
    else if constexpr (std::is_same_v<T, uint64_t>)
        v.u64 = value;
    else
        v.u32 = value;
    return ZelConstraintListAppendNew(list, className, owner, v);
}

/* A video source with its id and nothing else set. */
struct TestVideoSource
{
    ZelVideoSourceConstraints record;
    explicit TestVideoSource(const char* id, ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        ZelVideoSourceConstraintsConstructDefault(&record, allocator);
        ZelStringAssignCStr(&record.sourceId, id);
    }
    ~TestVideoSource() { ZelVideoSourceConstraintsDestruct(&record); }
    TestVideoSource(const TestVideoSource&) = delete;
    TestVideoSource& operator=(const TestVideoSource&) = delete;
    template <typename T>
    TestVideoSource& Set(T (&layers)[2], uint32_t bit, T value, uint32_t layer = 0)
    {
        ZelLayeredLimitSet<T>(&record.presence, bit, layers, layer, value);
        return *this;
    }
    /* One capability range of a single interval per size. */
    TestVideoSource& AddCapability(uint32_t width, uint32_t height, int64_t longest, int64_t shortest)
    {
        ZelVideoCapabilityRange range;
        ZelVideoCapabilityRangeConstructDefault(&range, record.capabilityRanges.allocator);
        range.width = width;
        range.height = height;
        ZelTimeRange pair = {longest, shortest};
        ZelVectorPushBack(&range.frameIntervals, &pair);
        ZelVectorPushBack(&record.capabilityRanges, &range);
        ZelVideoCapabilityRangeDestruct(&range);
        ZelBitVectorSet(&record.presence, ZEL_VIDEOSOURCE_BIT_CapabilityRanges);
        return *this;
    }
};

/* A manager with the members the solver reads, over a test processor and a fake media session. */
struct TestManager
{
    ZelResourceManager m;
    ZelProcessor processor;
    uint32_t sourceType = 2;
    uint32_t encodeFactor = 0;
    uint32_t decodeFactor = 0;
    ZelResourceManagerMediaSessionOps ops = {};

    explicit TestManager(ZelProcessor p, ZelAllocator* allocator = ZelAllocatorGetDefault()) : processor(p)
    {
        ZelResourceManagerConfigConstructDefault(&m.configuration);
        ZelResourceManagerConstraintsConstruct(&m.constraints, &m.configuration, allocator);
        m.constraints.processor = &processor;
        ZelResourceUpdateConstruct(&m.currentState, allocator);
        ZelResourceManagerResetTileSamples(&m);
        ZelMutexConstruct(&m.managerLock);
        ops.getSourceType = [](void* s, const ZelString*) { return static_cast<TestManager*>(s)->sourceType; };
        ops.getCpuEncodeFactor = [](void* s) { return static_cast<TestManager*>(s)->encodeFactor; };
        ops.getCpuDecodeFactor = [](void* s) { return static_cast<TestManager*>(s)->decodeFactor; };
        m.mediaSessionOps = &ops;
        m.mediaSession = this;
        m.allocator = allocator;
    }
    ~TestManager()
    {
        ZelMutexDestruct(&m.managerLock);
        ZelResourceUpdateDestruct(&m.currentState);
        ZelResourceManagerConstraintsDestruct(&m.constraints);
        ZelProcessorDestruct(&processor);
    }
    TestManager(const TestManager&) = delete;
    TestManager& operator=(const TestManager&) = delete;
};

#endif
