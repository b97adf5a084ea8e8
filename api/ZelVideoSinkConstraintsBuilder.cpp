#include "api/ZelVideoSinkConstraintsBuilder.h"

#include <algorithm>

static const int64_t kCameraFloorInterval_ = 1000000000 / 15;
static const int64_t kOtherFloorInterval_ = 1000000000;

static ZelBool AppendConstraint_(ZelConstraintClassRegistry* registry, ZelConstraintList* list, const char* className,
                                 void* context, ZelConstraintValue value)
{
    ZelSharedPtr* holder = ZelConstraintClassRegistryCreateConstraint(registry, className, context);
    if (!holder)
        return 0;
    ZelConstraintGet(holder)->value = value;
    ZelBool appended = ZelVectorPushBack(list, holder);
    ZelConstraintClassRegistryDestroyConstraint(registry, holder);
    return appended;
}

/* The record keeps copies of its own: the caller's list, identifier and sink handle go once the build returns. */
static ZelVideoSinkConstraints* ZelVideoSinkConstraintsConstruct_(ZelVideoSinkConstraints* out,
                                                                  const ZelConstraintList* constraints,
                                                                  const ZelSharedPtr* sink,
                                                                  const ZelVideoSinkTarget* target, void* context,
                                                                  ZelAllocator* allocator)
{
    return ZelVideoSinkConstraintsConstruct(out, constraints, sink, target, context, allocator);
}

static ZelBool ZelVideoSinkConstraintsBuild_(ZelVideoSinkConstraints* out, uint32_t maxWidth, uint32_t maxHeight,
                                             int64_t minFrameInterval, void* context, const ZelSharedPtr* sink,
                                             const ZelVideoSinkTarget* target, ZelBool cameraLike,
                                             ZelAllocator* allocator)
{
    uint32_t minWidth = std::min<uint32_t>(maxWidth / 2, 320);
    uint32_t minHeight = std::min<uint32_t>(maxHeight / 2, 180);
    int64_t maxFrameInterval =
        std::max<int64_t>(cameraLike ? kCameraFloorInterval_ : kOtherFloorInterval_, minFrameInterval / 2);

    ZelConstraintClassRegistry* registry = ZelConstraintClassRegistryGet();
    if (!registry)
        return 0;
    ZelConstraintValue values[6];
    values[0].u32 = maxWidth;
    values[1].u32 = minWidth;
    values[2].u32 = maxHeight;
    values[3].u32 = minHeight;
    values[4].i64 = maxFrameInterval;
    values[5].i64 = minFrameInterval;
    static const char* const kClasses[6] = {ZEL_CONSTRAINT_MAX_WIDTH, ZEL_CONSTRAINT_MIN_WIDTH,
                                            ZEL_CONSTRAINT_MAX_HEIGHT, ZEL_CONSTRAINT_MIN_HEIGHT,
                                            ZEL_CONSTRAINT_MAX_FRAME_INTERVAL, ZEL_CONSTRAINT_MIN_FRAME_INTERVAL};
    ZelConstraintList list;
    ZelVectorConstructDefault(&list, allocator);
    ZelBool ok = 1;
    for (size_t i = 0; ok && i < 6; ++i)
        ok = AppendConstraint_(registry, &list, kClasses[i], context, values[i]);
    if (ok)
        ok = ZelVideoSinkConstraintsConstruct_(out, &list, sink, target, context, allocator) != NULL;
    ZelVectorDestruct(&list);
    return ok;
}

static ZelBool BuildForTarget_(ZelVideoSinkConstraints* out, uint32_t maxWidth, uint32_t maxHeight,
                               int64_t minFrameInterval, void* context, ZelBool cameraLike, ZelVideoSinkTarget* target,
                               ZelAllocator* allocator)
{
    ZelSharedPtr sink;
    ZelBool ok = ZelVideoSinkContextCreate(&sink, target->kind, &target->name, target->slot, context, allocator) != NULL;
    if (ok)
    {
        ok = ZelVideoSinkConstraintsBuild_(out, maxWidth, maxHeight, minFrameInterval, context, &sink, target,
                                           cameraLike, allocator);
        ZelSharedPtrDestruct(&sink);
    }
    ZelVideoSinkTargetDestruct(target);
    return ok;
}

ZelBool ZelVideoSinkConstraintsBuildForSource(ZelVideoSinkConstraints* out, uint32_t maxWidth, uint32_t maxHeight,
                                              int64_t minFrameInterval, void* context, ZelBool cameraLike,
                                              const ZelString* sourceId, ZelAllocator* allocator)
{
    ZelVideoSinkTarget target;
    if (!ZelVideoSinkTargetConstructSourceId(&target, ZelStringCStr(sourceId), allocator))
        return 0;
    return BuildForTarget_(out, maxWidth, maxHeight, minFrameInterval, context, cameraLike, &target, allocator);
}

ZelBool ZelVideoSinkConstraintsBuildForSlot(ZelVideoSinkConstraints* out, uint32_t maxWidth, uint32_t maxHeight,
                                            int64_t minFrameInterval, void* context, uint32_t slot,
                                            ZelAllocator* allocator)
{
    ZelVideoSinkTarget target;
    if (!ZelVideoSinkTargetConstructSlot(&target, slot, allocator))
        return 0;
    return BuildForTarget_(out, maxWidth, maxHeight, minFrameInterval, context, 1, &target, allocator);
}
