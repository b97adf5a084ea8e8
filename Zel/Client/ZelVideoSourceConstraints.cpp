/*
 * Manages the lifetime of a record of layered limits for one video source and answers reads of
 * them. Copying and assignment handle the string, vectors and shared handle first and the plain
 * values last, and report failure by returning NULL. Reads go through macro-made functions that
 * hand a value pair and its presence bit to the layered-limit helpers, so a stored number has
 * meaning only together with its bit. The capability query passes the stored ranges on to the
 * range expansion.
 */
#include "Zel/Client/ZelVideoSourceConstraints.h"

#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

#include <string.h>

enum
{
    ZEL_LEVEL_LOW_ = 0,
    ZEL_LEVEL_MED_ = 1,
    ZEL_LEVEL_HIGH_ = 2
};

// Copies the members that need no constructor, so it serves both the raw memory of ConstructCopy
// and the live record of Assign. A new plain field must be added here, or copies lose it.
static void ZelVideoSourceConstraintsCopyValues_(ZelVideoSourceConstraints* record,
                                                 const ZelVideoSourceConstraints* other)
{
// sizeof sees the whole array, so both layers go in one copy: 8 bytes for a uint32_t pair, 16 for
// an int64_t pair. This holds only while the members are arrays, not pointers.
#define ZEL_COPY_PAIR_(member) memcpy(record->member, other->member, sizeof(record->member))
    ZEL_COPY_PAIR_(tradeoff);
    ZEL_COPY_PAIR_(tradeoffLevels);
    ZEL_COPY_PAIR_(aspectWidth);
    ZEL_COPY_PAIR_(aspectHeight);
    ZEL_COPY_PAIR_(minWidth);
    ZEL_COPY_PAIR_(maxWidth);
    ZEL_COPY_PAIR_(minHeight);
    ZEL_COPY_PAIR_(maxHeight);
    ZEL_COPY_PAIR_(minFrameInterval);
    ZEL_COPY_PAIR_(maxFrameInterval);
    ZEL_COPY_PAIR_(minPixelRate);
    ZEL_COPY_PAIR_(maxPixelRate);
    ZEL_COPY_PAIR_(preference);
#undef ZEL_COPY_PAIR_
    record->secondContentHint = other->secondContentHint;
    record->firstContentHint = other->firstContentHint;
    // Copies the pointer alone: both records then name the same context, which Destruct leaves
    // untouched.
    record->sourceContext = other->sourceContext;
}

ZelVideoSourceConstraints* ZelVideoSourceConstraintsConstructDefault(ZelVideoSourceConstraints* record,
                                                                     ZelAllocator* allocator)
{
    // Of the value pairs only these two are zeroed. The rest hold nothing meaningful until they
    // are set, so they must be read through presence.
    memset(record->tradeoff, 0, sizeof(record->tradeoff));
    memset(record->tradeoffLevels, 0, sizeof(record->tradeoffLevels));
    record->secondContentHint = 0;
    record->firstContentHint = 0;
    record->sourceContext = NULL;
    // Nothing before this needs undoing, so a failure can return at once.
    if (ZelStringConstructDefault(&record->sourceId, allocator) == NULL)
        return NULL;
    ZelVectorConstructDefault(&record->capabilityRanges, allocator);
    ZelBitVectorConstructDefault(&record->presence, allocator);
    // The levels passed are 2, 2, 1, 1, so a new record already has an operating mode, though no
    // presence bit is set for it here.
    if (ZelSharedPtr_ZelVideoOperatingModeConstruct(&record->operatingMode, ZEL_LEVEL_HIGH_, ZEL_LEVEL_HIGH_,
                                                    ZEL_LEVEL_MED_, ZEL_LEVEL_MED_, allocator) == NULL)
    {
        ZelStringDestruct(&record->sourceId);
        return NULL;
    }
    return record;
}

ZelVideoSourceConstraints* ZelVideoSourceConstraintsConstructCopy(ZelVideoSourceConstraints* record,
                                                                  const ZelVideoSourceConstraints* other)
{
    // The nesting undoes a partial copy in reverse: if the bit vector fails, the vector and then
    // the string are destructed; if the vector fails, only the string is. After NULL the record
    // holds nothing to destruct.
    if (ZelStringConstructCopy(&record->sourceId, &other->sourceId) == NULL)
        return NULL;
    if (ZelVectorConstructCopy(&record->capabilityRanges, &other->capabilityRanges) != NULL)
    {
        if (ZelBitVectorConstructCopy(&record->presence, &other->presence) != NULL)
        {
            // Comes after the steps whose failure is tested, so the unwinding below never has to
            // release the handle.
            ZelSharedPtrConstructCopy(&record->operatingMode, &other->operatingMode);
            ZelVideoSourceConstraintsCopyValues_(record, other);
            return record;
        }
        ZelVectorDestruct(&record->capabilityRanges);
    }
    ZelStringDestruct(&record->sourceId);
    return NULL;
}

ZelVideoSourceConstraints* ZelVideoSourceConstraintsAssign(ZelVideoSourceConstraints* record,
                                                           const ZelVideoSourceConstraints* other)
{
    // Assigning a record to itself ends here, before any member is both source and target.
    if (record == other)
        return record;
    // Stops at the first failure. Members assigned before it keep their new content, and the plain
    // values are not copied.
    if (ZelStringAssign(&record->sourceId, &other->sourceId) == NULL ||
        ZelVectorAssign(&record->capabilityRanges, &other->capabilityRanges) == NULL ||
        ZelBitVectorAssign(&record->presence, &other->presence) == NULL ||
        ZelSharedPtrAssign(&record->operatingMode, &other->operatingMode) == NULL)
        return NULL;
    ZelVideoSourceConstraintsCopyValues_(record, other);
    return record;
}

void ZelVideoSourceConstraintsDestruct(ZelVideoSourceConstraints* record)
{
    // Releases the members in the reverse of their construction order.
    ZelSharedPtrDestruct(&record->operatingMode);
    ZelBitVectorDestruct(&record->presence);
    ZelVectorDestruct(&record->capabilityRanges);
    ZelStringDestruct(&record->sourceId);
}

// Makes one typed getter. The bit given is that of layer 1; MinWidth passes 4, which stands for
// bits 4 and 5 and the pair minWidth[0], minWidth[1]. The last argument is the value for a limit
// that is not present.
#define ZEL_SOURCE_GETTER_(Name, Type, member, bit, absent)                                 \
    Type ZelVideoSourceConstraintsGet##Name(const ZelVideoSourceConstraints* record)        \
    {                                                                                       \
        return ZelLayeredLimitGet<Type>(&record->presence, bit, record->member, absent);    \
    }
// Makes the matching presence test, which looks at the bits and never at the stored values.
#define ZEL_SOURCE_TEST_(Name, bit)                                                         \
    ZelBool ZelVideoSourceConstraintsHas##Name(const ZelVideoSourceConstraints* record)     \
    {                                                                                       \
        return ZelLayeredLimitIsPresent(&record->presence, bit);                            \
    }

// Tradeoff and its levels share one bit, as do aspect width and height, so each couple must be
// stored together.
ZEL_SOURCE_GETTER_(TemporalSpatialTradeoff, uint32_t, tradeoff, ZEL_VIDEOSOURCE_BIT_Tradeoff, 0)
ZEL_SOURCE_GETTER_(TradeoffLevels, uint32_t, tradeoffLevels, ZEL_VIDEOSOURCE_BIT_Tradeoff, 0)
ZEL_SOURCE_GETTER_(AspectWidth, uint32_t, aspectWidth, ZEL_VIDEOSOURCE_BIT_Aspect, 0)
ZEL_SOURCE_GETTER_(AspectHeight, uint32_t, aspectHeight, ZEL_VIDEOSOURCE_BIT_Aspect, 0)
ZEL_SOURCE_GETTER_(MinWidth, uint32_t, minWidth, ZEL_VIDEOSOURCE_BIT_MinWidth, 0)
ZEL_SOURCE_GETTER_(MaxWidth, uint32_t, maxWidth, ZEL_VIDEOSOURCE_BIT_MaxWidth, 0)
ZEL_SOURCE_GETTER_(MinHeight, uint32_t, minHeight, ZEL_VIDEOSOURCE_BIT_MinHeight, 0)
ZEL_SOURCE_GETTER_(MaxHeight, uint32_t, maxHeight, ZEL_VIDEOSOURCE_BIT_MaxHeight, 0)
ZEL_SOURCE_GETTER_(MinFrameInterval, int64_t, minFrameInterval, ZEL_VIDEOSOURCE_BIT_MinFrameInterval, INT64_MAX)
ZEL_SOURCE_GETTER_(MaxFrameInterval, int64_t, maxFrameInterval, ZEL_VIDEOSOURCE_BIT_MaxFrameInterval, INT64_MAX)
ZEL_SOURCE_GETTER_(MinPixelRate, uint32_t, minPixelRate, ZEL_VIDEOSOURCE_BIT_MinPixelRate, 0)
ZEL_SOURCE_GETTER_(MaxPixelRate, uint32_t, maxPixelRate, ZEL_VIDEOSOURCE_BIT_MaxPixelRate, 0)
ZEL_SOURCE_GETTER_(Preference, uint32_t, preference, ZEL_VIDEOSOURCE_BIT_Preference, 5)

ZEL_SOURCE_TEST_(Aspect, ZEL_VIDEOSOURCE_BIT_Aspect)
ZEL_SOURCE_TEST_(MinWidth, ZEL_VIDEOSOURCE_BIT_MinWidth)
ZEL_SOURCE_TEST_(MaxWidth, ZEL_VIDEOSOURCE_BIT_MaxWidth)
ZEL_SOURCE_TEST_(MinHeight, ZEL_VIDEOSOURCE_BIT_MinHeight)
ZEL_SOURCE_TEST_(MaxHeight, ZEL_VIDEOSOURCE_BIT_MaxHeight)
ZEL_SOURCE_TEST_(MinFrameInterval, ZEL_VIDEOSOURCE_BIT_MinFrameInterval)
ZEL_SOURCE_TEST_(MaxFrameInterval, ZEL_VIDEOSOURCE_BIT_MaxFrameInterval)
ZEL_SOURCE_TEST_(MinPixelRate, ZEL_VIDEOSOURCE_BIT_MinPixelRate)
ZEL_SOURCE_TEST_(MaxPixelRate, ZEL_VIDEOSOURCE_BIT_MaxPixelRate)

void ZelVideoSourceConstraintsGetCapabilities(const ZelVideoSourceConstraints* record, uint32_t numerator,
                                              uint32_t denominator, ZelVector<ZelVideoCapability>* out)
{
    // The presence bit for capability ranges is not consulted; the content of the vector alone
    // decides what is expanded.
    ZelVideoCapabilityRangeExpand(out, &record->capabilityRanges, numerator, denominator);
}
