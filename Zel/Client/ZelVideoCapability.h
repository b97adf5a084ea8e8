#ifndef ZEL_CLIENT_ZELVIDEOCAPABILITY_H
#define ZEL_CLIENT_ZELVIDEOCAPABILITY_H

#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelVector.h"

/* One format a local source can deliver. */
typedef struct ZelVideoCapability
{
    uint32_t width;
    uint32_t height;
    int64_t frameInterval; /* ns */
} ZelVideoCapability;

/* One size with its frame-interval ranges. In each pair `minimum` holds the longest interval
   (lowest frame rate) and `maximum` the shortest. */
typedef struct ZelVideoCapabilityRange
{
    uint32_t width;
    uint32_t height;
    ZelVector<ZelTimeRange> frameIntervals;
} ZelVideoCapabilityRange;

ZelVideoCapabilityRange* ZelVideoCapabilityRangeConstructDefault(ZelVideoCapabilityRange* range, ZelAllocator* allocator);
ZelVideoCapabilityRange* ZelVideoCapabilityRangeConstruct(ZelVideoCapabilityRange* range, uint32_t width,
                                                          uint32_t height, const ZelVector<ZelTimeRange>* intervals);
ZelVideoCapabilityRange* ZelVideoCapabilityRangeConstructCopy(ZelVideoCapabilityRange* range,
                                                              const ZelVideoCapabilityRange* other);
void ZelVideoCapabilityRangeDestruct(ZelVideoCapabilityRange* range);
ZelVideoCapabilityRange* ZelVideoCapabilityRangeAssign(ZelVideoCapabilityRange* range,
                                                       const ZelVideoCapabilityRange* other);
ZelBool ZelVideoCapabilityRangeSwap(ZelVideoCapabilityRange* a, ZelVideoCapabilityRange* b);
uint32_t ZelVideoCapabilityRangeGetWidth(const ZelVideoCapabilityRange* range);
uint32_t ZelVideoCapabilityRangeGetHeight(const ZelVideoCapabilityRange* range);
const ZelVector<ZelTimeRange>* ZelVideoCapabilityRangeGetFrameIntervals(const ZelVideoCapabilityRange* range);
ZelBool ZelVideoCapabilityRangeHasFrameInterval(const ZelVideoCapabilityRange* range, int64_t interval);
/* INT64_MAX for an empty list. */
int64_t ZelVideoCapabilityRangeGetMinFrameInterval(const ZelVideoCapabilityRange* range);
/* 0 for an empty list. */
int64_t ZelVideoCapabilityRangeGetMaxFrameInterval(const ZelVideoCapabilityRange* range);

template <>
struct ZelElementTraits<ZelVideoCapabilityRange>
    : ZelRecordElementTraits<ZelVideoCapabilityRange, ZelVideoCapabilityRangeConstructCopy,
                             ZelVideoCapabilityRangeAssign, ZelVideoCapabilityRangeDestruct>
{
    /* strings, vectors and handles only: nothing points into the record */
    static constexpr bool bitwiseMovable = true;
};

/* Appends every range's discrete capabilities, stepped by numerator / denominator frames per
   second. An entry that cannot be appended is left out. */
void ZelVideoCapabilityRangeExpand(ZelVector<ZelVideoCapability>* out, const ZelVector<ZelVideoCapabilityRange>* ranges,
                                   uint32_t numerator, uint32_t denominator);

#endif
