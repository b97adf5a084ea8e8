#ifndef ZEL_CLIENT_ZELVIDEODECODECONSTRAINTS_H
#define ZEL_CLIENT_ZELVIDEODECODECONSTRAINTS_H

#include "Zel/Client/ZelResourceUpdate.h"

/* The working record of one pixel-rate distribution, behind a ZelSharedPtr. It has no lock: its
   owner serialises the calls. */
typedef struct ZelVideoDecodeConstraints
{
    ZelConstraintList globalConstraints; /* the store's own decode pixel rate */
    ZelVector<ZelVideoSinkConstraints> sinks;
    ZelAllocator* allocator;
} ZelVideoDecodeConstraints;

/* Both lists empty; NULL, with nothing left allocated, when an allocation fails. */
ZelSharedPtr* ZelVideoDecodeConstraintsCreate(ZelSharedPtr* handle, ZelAllocator* allocator);
/* A failed growth leaves the item out. */
ZelBool ZelVideoDecodeConstraintsAppendConstraint(const ZelSharedPtr* handle, const ZelSharedPtr* constraint);
ZelBool ZelVideoDecodeConstraintsAppendSink(const ZelSharedPtr* handle, const ZelVideoSinkConstraints* sink);

/* The shared list of sink configurations that carries a solve's result to its consumers. */
typedef struct ZelVideoSinkConfigurationList
{
    ZelVector<ZelVideoSinkConfiguration> configurations;
    ZelWeakPtr self;
    ZelAllocator* allocator;
} ZelVideoSinkConfigurationList;

/* NULL, with nothing left allocated, when an allocation or the copy fails. */
ZelSharedPtr* ZelVideoSinkConfigurationListCreate(ZelSharedPtr* handle,
                                                  const ZelVector<ZelVideoSinkConfiguration>* from,
                                                  ZelAllocator* allocator);
ZelBool ZelVideoSinkConfigurationListAssign(const ZelSharedPtr* handle,
                                            const ZelVector<ZelVideoSinkConfiguration>* configurations);

/* Shares the decode pixel rate among the sinks by their maximum pixel rates. All or nothing:
   false, with `out` untouched, when the rate or the weight sum is 0 or a sink's share rounds to 0. */
ZelBool ZelVideoDecodeConstraintsDistributePixelRate(const ZelSharedPtr* handle,
                                                     ZelVector<ZelVideoSinkConfiguration>* out);

#endif
