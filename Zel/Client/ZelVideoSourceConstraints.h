/*
 * Declares the record that holds the limits on one video source, with its lifetime functions and
 * its read access. Most limits are pairs indexed by layer, and a bit vector in the same record
 * tells which entries are set. Code that stores a limit has to keep value and bit in step, while
 * readers use the Get and Has functions instead of the arrays. The element traits let vectors hold
 * such records by way of the same copy, assign and destruct functions.
 */
#ifndef ZEL_CLIENT_ZELVIDEOSOURCECONSTRAINTS_H
#define ZEL_CLIENT_ZELVIDEOSOURCECONSTRAINTS_H

#include "Zel/Client/ZelLayeredLimit.h"
#include "Zel/Client/ZelVideoCapability.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"

/* Presence bits: a limit's layer 1 is its even bit, layer 2 the next one. */
enum
{
    /* Also covers tradeoffLevels. Paired limits advance by two to leave room for layer 2: bit 0 is
       layer 1 and bit 1 is layer 2. */
    ZEL_VIDEOSOURCE_BIT_Tradeoff = 0,
    /* One pair of bits for both aspect width and aspect height. */
    ZEL_VIDEOSOURCE_BIT_Aspect = 2,
    ZEL_VIDEOSOURCE_BIT_MinWidth = 4,
    ZEL_VIDEOSOURCE_BIT_MaxWidth = 6,
    ZEL_VIDEOSOURCE_BIT_MinHeight = 8,
    ZEL_VIDEOSOURCE_BIT_MaxHeight = 10,
    ZEL_VIDEOSOURCE_BIT_MinFrameInterval = 12,
    ZEL_VIDEOSOURCE_BIT_MaxFrameInterval = 14,
    ZEL_VIDEOSOURCE_BIT_MinPixelRate = 16,
    ZEL_VIDEOSOURCE_BIT_MaxPixelRate = 18,
    ZEL_VIDEOSOURCE_BIT_Preference = 20,
    /* From here on each member has a single bit and no second layer, so these must not be passed
       to the layered helpers, which would take the neighbouring bit for layer 2. The numbering
       ends at 25, giving 26 bits in all. */
    ZEL_VIDEOSOURCE_BIT_CapabilityRanges = 22,
    ZEL_VIDEOSOURCE_BIT_OperatingMode = 23,
    ZEL_VIDEOSOURCE_BIT_FirstContentHint = 24,
    ZEL_VIDEOSOURCE_BIT_SecondContentHint = 25
};

/* The limits the application (layer 1) and the far end (layer 2) put on one local video source. */
typedef struct ZelVideoSourceConstraints
{
    /* Owned by the record, like the two vectors; a copy gets its own. */
    ZelString sourceId;
    ZelVector<ZelVideoCapabilityRange> capabilityRanges;
    uint32_t tradeoff[2]; /* 0 to 32, 16 neutral, below 16 favours frame rate */
    /* Valid under the same bits as tradeoff, so a layer sets both or neither. */
    uint32_t tradeoffLevels[2];
    /* Width and height form one ratio and share their presence bits. */
    uint32_t aspectWidth[2];
    uint32_t aspectHeight[2];
    uint32_t minWidth[2];
    uint32_t maxWidth[2];
    uint32_t minHeight[2];
    uint32_t maxHeight[2];
    /* Reads as INT64_MAX when absent, unlike the size and pixel rate limits, which read as 0. */
    int64_t minFrameInterval[2];
    int64_t maxFrameInterval[2];
    uint32_t minPixelRate[2];
    uint32_t maxPixelRate[2];
    /* Reads as 5 when neither layer has set it. */
    uint32_t preference[2];
    /* Filled by ConstructDefault, so it exists even before its presence bit is set. */
    ZelSharedPtr operatingMode; /* ZelVideoOperatingMode */
    uint32_t secondContentHint;
    uint32_t firstContentHint;
    /* Held but not owned: copied as a bare pointer and not released with the record. */
    void* sourceContext;
    /* Indexed by the ZEL_VIDEOSOURCE_BIT_ values; decides whether an entry of the pairs above
       counts. */
    ZelBitVector presence;
} ZelVideoSourceConstraints;

/* Returns NULL on failure; such a record must not be used. */
ZelVideoSourceConstraints* ZelVideoSourceConstraintsConstructDefault(ZelVideoSourceConstraints* record,
                                                                     ZelAllocator* allocator);
/* Expects unconstructed memory in record; for a live record use Assign, since this would overwrite
   its members without releasing them. */
ZelVideoSourceConstraints* ZelVideoSourceConstraintsConstructCopy(ZelVideoSourceConstraints* record,
                                                                  const ZelVideoSourceConstraints* other);
/* Expects both records to be constructed. Accepts the same record twice and returns it unchanged. */
ZelVideoSourceConstraints* ZelVideoSourceConstraintsAssign(ZelVideoSourceConstraints* record,
                                                           const ZelVideoSourceConstraints* other);
void ZelVideoSourceConstraintsDestruct(ZelVideoSourceConstraints* record);

/* A new field that holds the address of another field would break bitwiseMovable, because a move
   by bytes would leave it pointing at the old place. */
template <>
struct ZelElementTraits<ZelVideoSourceConstraints>
    : ZelRecordElementTraits<ZelVideoSourceConstraints, ZelVideoSourceConstraintsConstructCopy,
                             ZelVideoSourceConstraintsAssign, ZelVideoSourceConstraintsDestruct>
{
    /* strings, vectors and handles only: nothing points into the record */
    static constexpr bool bitwiseMovable = true;
};

uint32_t ZelVideoSourceConstraintsGetTemporalSpatialTradeoff(const ZelVideoSourceConstraints* record);
uint32_t ZelVideoSourceConstraintsGetTradeoffLevels(const ZelVideoSourceConstraints* record);
uint32_t ZelVideoSourceConstraintsGetAspectWidth(const ZelVideoSourceConstraints* record);
uint32_t ZelVideoSourceConstraintsGetAspectHeight(const ZelVideoSourceConstraints* record);
uint32_t ZelVideoSourceConstraintsGetMinWidth(const ZelVideoSourceConstraints* record);
uint32_t ZelVideoSourceConstraintsGetMaxWidth(const ZelVideoSourceConstraints* record);
uint32_t ZelVideoSourceConstraintsGetMinHeight(const ZelVideoSourceConstraints* record);
uint32_t ZelVideoSourceConstraintsGetMaxHeight(const ZelVideoSourceConstraints* record);
/* INT64_MAX stands for absent here, so test with Has before using the result in arithmetic, where
   it could overflow. */
int64_t ZelVideoSourceConstraintsGetMinFrameInterval(const ZelVideoSourceConstraints* record);
int64_t ZelVideoSourceConstraintsGetMaxFrameInterval(const ZelVideoSourceConstraints* record);
uint32_t ZelVideoSourceConstraintsGetMinPixelRate(const ZelVideoSourceConstraints* record);
uint32_t ZelVideoSourceConstraintsGetMaxPixelRate(const ZelVideoSourceConstraints* record);
uint32_t ZelVideoSourceConstraintsGetPreference(const ZelVideoSourceConstraints* record);

/* Tells an unset limit from a stored value equal to the getter's fallback, such as a width of 0. */
ZelBool ZelVideoSourceConstraintsHasAspect(const ZelVideoSourceConstraints* record);
ZelBool ZelVideoSourceConstraintsHasMinWidth(const ZelVideoSourceConstraints* record);
ZelBool ZelVideoSourceConstraintsHasMaxWidth(const ZelVideoSourceConstraints* record);
ZelBool ZelVideoSourceConstraintsHasMinHeight(const ZelVideoSourceConstraints* record);
ZelBool ZelVideoSourceConstraintsHasMaxHeight(const ZelVideoSourceConstraints* record);
ZelBool ZelVideoSourceConstraintsHasMinFrameInterval(const ZelVideoSourceConstraints* record);
ZelBool ZelVideoSourceConstraintsHasMaxFrameInterval(const ZelVideoSourceConstraints* record);
ZelBool ZelVideoSourceConstraintsHasMinPixelRate(const ZelVideoSourceConstraints* record);
ZelBool ZelVideoSourceConstraintsHasMaxPixelRate(const ZelVideoSourceConstraints* record);

/* Appends the expansion of the record's capability ranges. */
void ZelVideoSourceConstraintsGetCapabilities(const ZelVideoSourceConstraints* record, uint32_t numerator,
                                              uint32_t denominator, ZelVector<ZelVideoCapability>* out);

#endif
