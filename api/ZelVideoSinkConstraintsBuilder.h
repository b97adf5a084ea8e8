#ifndef API_ZELVIDEOSINKCONSTRAINTSBUILDER_H
#define API_ZELVIDEOSINKCONSTRAINTSBUILDER_H

#include "Zel/Client/ZelVideoSinkConstraints.h"

/* The six size and frame-interval limits of one shown remote source or renderer slot. Intervals
   are nanoseconds; context is the owner the constraints and the sink carry. */
ZelBool ZelVideoSinkConstraintsBuildForSource(ZelVideoSinkConstraints* out, uint32_t maxWidth, uint32_t maxHeight,
                                              int64_t minFrameInterval, void* context, ZelBool cameraLike,
                                              const ZelString* sourceId, ZelAllocator* allocator);
ZelBool ZelVideoSinkConstraintsBuildForSlot(ZelVideoSinkConstraints* out, uint32_t maxWidth, uint32_t maxHeight,
                                            int64_t minFrameInterval, void* context, uint32_t slot,
                                            ZelAllocator* allocator);

#endif
