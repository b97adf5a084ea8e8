/*
 * Describes which remote picture a sink wants and the limits placed on it. A target names either a
 * source id or a slot, and the constraints record takes over its kind, name and slot. The context
 * sits behind a shared handle, and its guard gates callbacks through enter, leave and stop; the
 * constraints record owns its list and name and holds a reference to that context. The remaining
 * code reads the list: it picks out one class, finds the preference and writes the log text.
 */
#include "Zel/Client/ZelVideoSinkConstraints.h"

#include "Zel/Client/ZelRecordSwap.h"

#include <string.h>

ZelVideoSinkTarget* ZelVideoSinkTargetConstructSourceId(ZelVideoSinkTarget* target, const char* sourceId,
                                                        ZelAllocator* allocator)
{
    // Making the string comes first as the one step that can fail, so a NULL return leaves nothing
    // to destruct.
    if (ZelStringConstructCStr(&target->name, sourceId, allocator) == NULL)
        return NULL;
    target->kind = ZEL_VIDEOSINKTARGET_SOURCEID;
    target->slot = 0xFFFFFFFFu;
    return target;
}

ZelVideoSinkTarget* ZelVideoSinkTargetConstructSlot(ZelVideoSinkTarget* target, uint32_t slot, ZelAllocator* allocator)
{
    // Slot 3 gets the name "SLOT:3", though matching goes by the number.
    if (ZelStringConstructFormatted(&target->name, allocator, "SLOT:%u", slot) == NULL)
        return NULL;
    target->kind = ZEL_VIDEOSINKTARGET_SLOT;
    target->slot = slot;
    return target;
}

void ZelVideoSinkTargetDestruct(ZelVideoSinkTarget* target)
{
    ZelStringDestruct(&target->name);
}

ZelBool ZelVideoSinkTargetMatches(uint32_t kind, const ZelString* name, uint32_t slot, uint32_t otherKind,
                                  const ZelString* otherName, uint32_t otherSlot)
{
    // Kinds are compared first, so a source whose id happens to be "SLOT:3" does not match slot 3.
    if (kind != otherKind)
        return ZEL_FALSE;
    if (kind == ZEL_VIDEOSINKTARGET_SOURCEID)
        return ZelStringEqual(name, otherName);
    if (kind == ZEL_VIDEOSINKTARGET_SLOT)
        return slot == otherSlot;
    return ZEL_FALSE;
}

static void ZelVideoSinkContextDelete_(void* object, ZelAllocator*)
{
    ZelVideoSinkContext* context = static_cast<ZelVideoSinkContext*>(object);
    // Read before the record that holds it is freed.
    ZelAllocator* allocator = context->allocator;
    ZelStopGuardDestruct(&context->guard);
    ZelStringDestruct(&context->name);
    ZelAllocatorDeallocate(allocator, context, sizeof(ZelVideoSinkContext));
}

ZelSharedPtr* ZelVideoSinkContextCreate(ZelSharedPtr* handle, uint32_t kind, const ZelString* name, uint32_t slot,
                                        void* owner, ZelAllocator* allocator)
{
    ZelVideoSinkContext* context =
        static_cast<ZelVideoSinkContext*>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoSinkContext)));
    if (context == NULL)
        return NULL;
    // Each nested step has its undo right after its block, so a failure releases just what was
    // built, newest first. The plain members are filled in before the handle is made, because the
    // deleter relies on the allocator member.
    if (ZelStringConstructCopy(&context->name, name) != NULL)
    {
        if (ZelStopGuardConstruct(&context->guard, ZEL_TRUE, allocator) != NULL)
        {
            context->kind = kind;
            context->slot = slot;
            context->owner = owner;
            context->allocator = allocator;
            if (ZelSharedPtrConstruct(handle, context, ZelVideoSinkContextDelete_, allocator) != NULL)
                return handle;
            ZelStopGuardDestruct(&context->guard);
        }
        ZelStringDestruct(&context->name);
    }
    ZelAllocatorDeallocate(allocator, context, sizeof(ZelVideoSinkContext));
    return NULL;
}

static ZelVideoSinkContext* ZelVideoSinkContextGet_(const ZelSharedPtr* handle)
{
    return static_cast<ZelVideoSinkContext*>(handle->object);
}

// An empty handle gives false, as a refusing guard does, so callers need one test for both. Leave
// belongs only after a true result.
ZelBool ZelVideoSinkContextEnter(const ZelSharedPtr* handle)
{
    ZelVideoSinkContext* context = ZelVideoSinkContextGet_(handle);
    return context != NULL && ZelStopGuardEnter(&context->guard);
}

void ZelVideoSinkContextLeave(const ZelSharedPtr* handle)
{
    ZelVideoSinkContext* context = ZelVideoSinkContextGet_(handle);
    if (context != NULL)
        ZelStopGuardLeave(&context->guard);
}

// An empty handle has nothing to stop and gives false.
ZelBool ZelVideoSinkContextStop(const ZelSharedPtr* handle)
{
    ZelVideoSinkContext* context = ZelVideoSinkContextGet_(handle);
    return context != NULL && ZelStopGuardStop(&context->guard);
}

// Identity, not content: two contexts made for the same slot differ, while two empty handles are
// equal.
ZelBool ZelVideoSinkContextEqual(const ZelSharedPtr* a, const ZelSharedPtr* b)
{
    return a->object == b->object;
}

ZelVideoSinkConstraints* ZelVideoSinkConstraintsConstruct(ZelVideoSinkConstraints* sink,
                                                          const ZelConstraintList* constraints,
                                                          const ZelSharedPtr* context, const ZelVideoSinkTarget* target,
                                                          void* owner, ZelAllocator* allocator)
{
    if (ZelVectorConstructRange(&sink->constraints, constraints->begin, constraints->end, allocator) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&sink->name, &target->name) == NULL)
    {
        ZelVectorDestruct(&sink->constraints);
        return NULL;
    }
    // The context reference is taken after the two steps that can return NULL, so their exits need
    // not drop it.
    ZelSharedPtrConstructCopy(&sink->context, context);
    sink->kind = target->kind;
    sink->slot = target->slot;
    sink->owner = owner;
    sink->allocator = allocator;
    return sink;
}

ZelVideoSinkConstraints* ZelVideoSinkConstraintsConstructCopy(ZelVideoSinkConstraints* sink,
                                                              const ZelVideoSinkConstraints* other)
{
    // This target only borrows the other record's name for the call; Construct makes its own copy,
    // so the target is not destructed.
    ZelVideoSinkTarget target = {other->kind, other->name, other->slot};
    return ZelVideoSinkConstraintsConstruct(sink, &other->constraints, &other->context, &target, other->owner,
                                            other->allocator);
}

ZelVideoSinkConstraints* ZelVideoSinkConstraintsAssign(ZelVideoSinkConstraints* sink,
                                                       const ZelVideoSinkConstraints* other)
{
    if (sink == other)
        return sink;
    // The name is assigned after the constraints, so NULL can leave new constraints beside the old
    // name, kind and context.
    if (ZelVectorAssign(&sink->constraints, &other->constraints) == NULL ||
        ZelStringAssign(&sink->name, &other->name) == NULL)
        return NULL;
    sink->kind = other->kind;
    sink->slot = other->slot;
    if (ZelSharedPtrAssign(&sink->context, &other->context) == NULL)
        return NULL;
    sink->owner = other->owner;
    sink->allocator = other->allocator;
    return sink;
}

ZelBool ZelVideoSinkConstraintsSwap(ZelVideoSinkConstraints* a, ZelVideoSinkConstraints* b)
{
    return ZelRecordSwap(a, b);
}

void ZelVideoSinkConstraintsDestruct(ZelVideoSinkConstraints* sink)
{
    ZelStringDestruct(&sink->name);
    ZelSharedPtrDestruct(&sink->context);
    ZelVectorDestruct(&sink->constraints);
}

void ZelVideoSinkConstraintsGetConstraintsOfClass(const ZelVideoSinkConstraints* sink, const char* className,
                                                  ZelConstraintList* out)
{
    // out must already be constructed and is not emptied first, so earlier entries stay in front.
    for (const ZelSharedPtr* h = sink->constraints.begin; h != sink->constraints.end; ++h)
        if (strcmp(ZelConstraintGetClassName(h), className) == 0)
            ZelVectorPushBack(out, h);
}

float ZelVideoSinkConstraintsGetPreference(const ZelVideoSinkConstraints* sink)
{
    ZelConstraintList preferences;
    ZelVectorConstructDefault(&preferences, sink->allocator);
    ZelVideoSinkConstraintsGetConstraintsOfClass(sink, ZEL_CONSTRAINT_PREFERENCE, &preferences);
    // Both the floor and the answer when there is no preference at all: 0.2 alone gives 0.5, while
    // 0.2 and 0.8 give 0.8.
    float result = 0.5f;
    for (const ZelSharedPtr* h = preferences.begin; h != preferences.end; ++h)
        if (ZelConstraintGet(h)->value.f > result)
            result = ZelConstraintGet(h)->value.f;
    ZelVectorDestruct(&preferences);
    return result;
}

/* A zero interval has no frame rate; it prints as 0. */
static float ZelVideoSinkFrameRate_(int64_t interval)
{
    // The division is between integers, so the printed decimals are .00: 16,666,667 ns shows as
    // 59.00 and anything longer than a second as 0.00.
    return interval == 0 ? 0.0f : (float)(1000000000 / interval);
}

ZelBool ZelVideoSinkConstraintsToString(const ZelVideoSinkConstraints* sink, ZelString* text)
{
    // Replaces whatever text held. A sink for slot 3 limited to 1280x720 reads "SLOT:3: maxWidth:
    // 1280; maxHeight: 720".
    ZelStringAssign(text, &sink->name);
    ZelStringAppendCStr(text, ": ");
    for (const ZelSharedPtr* h = sink->constraints.begin; h != sink->constraints.end; ++h)
    {
        if (h != sink->constraints.begin)
            ZelStringAppendCStr(text, "; ");
        const ZelConstraint* c = ZelConstraintGet(h);
        // The class name decides which member of value is read, so a new class needs its own
        // branch here; until then its name is printed as unhandled.
        const char* name = ZelConstraintGetClassName(h);
        if (strcmp(name, ZEL_CONSTRAINT_MIN_WIDTH) == 0)
            ZelStringAppendFormatted(text, "minWidth: %u", c->value.u32);
        else if (strcmp(name, ZEL_CONSTRAINT_MAX_WIDTH) == 0)
            ZelStringAppendFormatted(text, "maxWidth: %u", c->value.u32);
        else if (strcmp(name, ZEL_CONSTRAINT_MIN_HEIGHT) == 0)
            ZelStringAppendFormatted(text, "minHeight: %u", c->value.u32);
        else if (strcmp(name, ZEL_CONSTRAINT_MAX_HEIGHT) == 0)
            ZelStringAppendFormatted(text, "maxHeight: %u", c->value.u32);
        else if (strcmp(name, ZEL_CONSTRAINT_MIN_FRAME_INTERVAL) == 0)
            ZelStringAppendFormatted(text, "minFrameInterval: %lld (%.02f fps)", (long long)c->value.i64,
                                     (double)ZelVideoSinkFrameRate_(c->value.i64));
        else if (strcmp(name, ZEL_CONSTRAINT_MAX_FRAME_INTERVAL) == 0)
            ZelStringAppendFormatted(text, "maxFrameInterval: %lld (%.02f fps)", (long long)c->value.i64,
                                     (double)ZelVideoSinkFrameRate_(c->value.i64));
        else if (strcmp(name, ZEL_CONSTRAINT_PREFERENCE) == 0)
            ZelStringAppendFormatted(text, "pref: %f", (double)c->value.f);
        else
            ZelStringAppendFormatted(text, "unhandled constraint class \"%s\"", name);
    }
    return ZEL_TRUE;
}
