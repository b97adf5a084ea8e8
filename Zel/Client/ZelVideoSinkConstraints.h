#ifndef ZEL_CLIENT_ZELVIDEOSINKCONSTRAINTS_H
#define ZEL_CLIENT_ZELVIDEOSINKCONSTRAINTS_H

#include "Zel/Client/ZelConstraintClass.h"
#include "Zel/Os/ZelStopGuard.h"

#define ZEL_VIDEOSINKTARGET_SOURCEID 1u
#define ZEL_VIDEOSINKTARGET_SLOT 2u

/* Kind 1 names a remote source by id (slot 0xFFFFFFFF); kind 2 a slot, named "SLOT:%u". */
typedef struct ZelVideoSinkTarget
{
    uint32_t kind;
    ZelString name;
    uint32_t slot;
} ZelVideoSinkTarget;

ZelVideoSinkTarget* ZelVideoSinkTargetConstructSourceId(ZelVideoSinkTarget* target, const char* sourceId,
                                                        ZelAllocator* allocator);
ZelVideoSinkTarget* ZelVideoSinkTargetConstructSlot(ZelVideoSinkTarget* target, uint32_t slot, ZelAllocator* allocator);
void ZelVideoSinkTargetDestruct(ZelVideoSinkTarget* target);
/* Same kind and, for kind 1, same name or, for kind 2, same slot; other kinds never match. */
ZelBool ZelVideoSinkTargetMatches(uint32_t kind, const ZelString* name, uint32_t slot, uint32_t otherKind,
                                  const ZelString* otherName, uint32_t otherSlot);

/* What a sink's callbacks share with its owner, behind a ZelSharedPtr. */
typedef struct ZelVideoSinkContext
{
    ZelStopGuard guard;
    uint32_t kind;
    ZelString name;
    uint32_t slot;
    void* owner;
    ZelAllocator* allocator;
} ZelVideoSinkContext;

ZelSharedPtr* ZelVideoSinkContextCreate(ZelSharedPtr* handle, uint32_t kind, const ZelString* name, uint32_t slot,
                                        void* owner, ZelAllocator* allocator);
ZelBool ZelVideoSinkContextEnter(const ZelSharedPtr* handle);
void ZelVideoSinkContextLeave(const ZelSharedPtr* handle);
ZelBool ZelVideoSinkContextStop(const ZelSharedPtr* handle);
ZelBool ZelVideoSinkContextEqual(const ZelSharedPtr* a, const ZelSharedPtr* b);

/* The limits a receiver places on one sink. */
typedef struct ZelVideoSinkConstraints
{
    ZelConstraintList constraints;
    ZelSharedPtr context; /* ZelVideoSinkContext */
    uint32_t kind;
    ZelString name;
    uint32_t slot;
    void* owner;
    ZelAllocator* allocator;
} ZelVideoSinkConstraints;

ZelVideoSinkConstraints* ZelVideoSinkConstraintsConstruct(ZelVideoSinkConstraints* sink,
                                                          const ZelConstraintList* constraints,
                                                          const ZelSharedPtr* context, const ZelVideoSinkTarget* target,
                                                          void* owner, ZelAllocator* allocator);
ZelVideoSinkConstraints* ZelVideoSinkConstraintsConstructCopy(ZelVideoSinkConstraints* sink,
                                                              const ZelVideoSinkConstraints* other);
ZelVideoSinkConstraints* ZelVideoSinkConstraintsAssign(ZelVideoSinkConstraints* sink,
                                                       const ZelVideoSinkConstraints* other);
ZelBool ZelVideoSinkConstraintsSwap(ZelVideoSinkConstraints* a, ZelVideoSinkConstraints* b);
void ZelVideoSinkConstraintsDestruct(ZelVideoSinkConstraints* sink);

template <>
struct ZelElementTraits<ZelVideoSinkConstraints>
    : ZelRecordElementTraits<ZelVideoSinkConstraints, ZelVideoSinkConstraintsConstructCopy,
                             ZelVideoSinkConstraintsAssign, ZelVideoSinkConstraintsDestruct>
{
    /* strings, vectors and handles only: nothing points into the record */
    static constexpr bool bitwiseMovable = true;
};

/* Appends a copy of every handle of the class, in list order; one that cannot be appended is skipped. */
void ZelVideoSinkConstraintsGetConstraintsOfClass(const ZelVideoSinkConstraints* sink, const char* className,
                                                  ZelConstraintList* out);
/* The largest preference constraint, never below 0.5. */
float ZelVideoSinkConstraintsGetPreference(const ZelVideoSinkConstraints* sink);
/* "name: c1; c2" for the log. */
ZelBool ZelVideoSinkConstraintsToString(const ZelVideoSinkConstraints* sink, ZelString* text);

#endif
