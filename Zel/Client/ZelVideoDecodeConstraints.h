#ifndef ZEL_CLIENT_ZELVIDEODECODECONSTRAINTS_H
#define ZEL_CLIENT_ZELVIDEODECODECONSTRAINTS_H

#include "Zel/Client/ZelResourceUpdate.h"

/* What changed in a decode-constraints record; the element is a sink record or a constraint handle. */
enum
{
    ZEL_DECODECONSTRAINTS_SinkAppended = 0,
    ZEL_DECODECONSTRAINTS_SinkUpdated = 1,
    ZEL_DECODECONSTRAINTS_SinkRemoved = 2,
    ZEL_DECODECONSTRAINTS_ConstraintAppended = 3,
    ZEL_DECODECONSTRAINTS_ConstraintRemoved = 4
};

typedef void (*ZelVideoDecodeConstraintsChangeCallback)(const ZelSharedPtr* handle, uint32_t change,
                                                        const void* element, void* context);

/* The working record of one pixel-rate distribution, behind a ZelSharedPtr. It has no lock: its
   owner serialises the calls. */
typedef struct ZelVideoDecodeConstraints
{
    ZelConstraintList globalConstraints; /* the store's own decode pixel rate */
    ZelVector<ZelVideoSinkConstraints> sinks;
    ZelVideoDecodeConstraintsChangeCallback changeCallback;
    void* changeContext;
    ZelWeakPtr self;
    ZelAllocator* allocator;
} ZelVideoDecodeConstraints;

/* Both lists empty; NULL, with nothing left allocated, when an allocation fails. */
ZelSharedPtr* ZelVideoDecodeConstraintsCreate(ZelSharedPtr* handle, ZelAllocator* allocator);
/* A failed growth leaves the item out. */
ZelBool ZelVideoDecodeConstraintsAppendConstraint(const ZelSharedPtr* handle, const ZelSharedPtr* constraint);
ZelBool ZelVideoDecodeConstraintsAppendSink(const ZelSharedPtr* handle, const ZelVideoSinkConstraints* sink);
void ZelVideoDecodeConstraintsSetCallback(const ZelSharedPtr* handle, ZelVideoDecodeConstraintsChangeCallback callback,
                                          void* context);
/* Replaces the sink of the same owner; false when there is none. */
ZelBool ZelVideoDecodeConstraintsUpdateSink(const ZelSharedPtr* handle, const ZelVideoSinkConstraints* sink);
/* Removes the sink of the owner; false when there is none. */
ZelBool ZelVideoDecodeConstraintsRemoveSink(const ZelSharedPtr* handle, const void* owner);
/* Removes the global constraint that is the same object; false when there is none. */
ZelBool ZelVideoDecodeConstraintsRemoveConstraint(const ZelSharedPtr* handle, const ZelSharedPtr* constraint);
/* A new strong handle from the record itself; empty once the last one has gone. */
ZelSharedPtr* ZelVideoDecodeConstraintsGetHandle(ZelVideoDecodeConstraints* record, ZelSharedPtr* handle);

/* The shared list of sink configurations that carries a solve's result to its consumers. */
typedef struct ZelVideoSinkConfigurationList
{
    ZelVector<ZelVideoSinkConfiguration> configurations;
    ZelWeakPtr self;
    ZelAllocator* allocator;
} ZelVideoSinkConfigurationList;

/* NULL, with nothing left allocated, when an allocation or the copy fails. */
ZelSharedPtr* ZelVideoSinkConfigurationListCreate(ZelSharedPtr* handle, const ZelVector<ZelVideoSinkConfiguration>* from,
                                                  ZelAllocator* allocator);
ZelBool ZelVideoSinkConfigurationListAssign(const ZelSharedPtr* handle,
                                            const ZelVector<ZelVideoSinkConfiguration>* configurations);

/* Shares the decode pixel rate among the sinks by their maximum pixel rates. All or nothing:
   false, with `out` untouched, when the rate or the weight sum is 0 or a sink's share rounds to 0. */
ZelBool ZelVideoDecodeConstraintsDistributePixelRate(const ZelSharedPtr* handle,
                                                     ZelVector<ZelVideoSinkConfiguration>* out);

#endif
