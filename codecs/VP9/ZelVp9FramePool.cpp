/*
 * Owns the padded pictures that frames are coded into and tracks how long each must live. A
 * picture is handed out marked in use, becomes a valid reference when the reference slots are
 * updated, and is reset once no slot holds it. When a pool is retired, pictures still held by
 * slots move to a retired list, and the slot update deletes each of them as its last slot lets go.
 * The encoder's path works with the pictures it has, while the decoder's path may grow the pool.
 */
#include "codecs/VP9/ZelVp9FramePool.h"

#include <string.h>

namespace
{

ZelAllocator* Base_(ZelAlignedAllocator* allocator)
{
    return &allocator->allocator;
}

ZelPaddedImage* NewPicture_(uint32_t width, uint32_t height, ZelAlignedAllocator* allocator)
{
    ZelPaddedImage* picture = ZelAllocatorNew_<ZelPaddedImage>(Base_(allocator));
    if (picture == NULL)
        return NULL;
    if (ZelPaddedImageConstruct(picture, width, height, ZEL_VP9_LUMA_MARGIN, ZEL_VP9_CHROMA_MARGIN, 0,
                                ZEL_FALSE, 0, allocator) == NULL)
    {
        // Only the raw storage goes back here; a picture that was never constructed must not be
        // destructed.
        ZelAllocatorDeallocate(Base_(allocator), picture, sizeof(*picture));
        return NULL;
    }
    return picture;
}

/* The picture with its companion, if it has one. */
void DeletePicture_(ZelPaddedImage* picture, ZelAlignedAllocator* allocator)
{
    if (picture->next != NULL)
        ZelPaddedImageDelete(picture->next);
    ZelPaddedImageDestruct(picture);
    ZelAllocatorDeallocate(Base_(allocator), picture, sizeof(*picture));
}

// The count must be the one the array was allocated with, because the allocator is given the size
// back. Growth therefore passes the old count, and retirement clears the count only afterwards.
void FreeArray_(ZelVp9FramePool* pool, uint32_t count)
{
    if (pool->pictures != NULL)
        ZelAllocatorDeallocate(Base_(pool->allocator), pool->pictures, count * sizeof(ZelPaddedImage*));
    pool->pictures = NULL;
}

// Both tests matter: inUse covers the codec's own hold, exclusivity covers a frame that someone
// outside still shares.
bool IsFree_(const ZelPaddedImage* picture)
{
    return picture->inUse == 0 && ZelPaddedImageIsExclusive(picture);
}

ZelPaddedImage* FindFree_(const ZelVp9FramePool* pool)
{
    for (uint32_t i = 0; i < pool->count; ++i)
        if (pool->pictures[i] != NULL && IsFree_(pool->pictures[i]))
            return pool->pictures[i];
    return NULL;
}

// Adds one picture with the size of the first, so an empty pool cannot grow. The new array and
// picture are both obtained before the pool is touched, and a failure leaves it as it was.
int32_t ZelVp9FramePoolGrow_(ZelVp9FramePool* pool)
{
    if (pool->count >= ZEL_VP9_POOL_MAX_PICTURES || pool->count == 0 || pool->pictures[0] == NULL)
        return ZEL_VP9_ERROR_POOL_FULL;
    const uint32_t count = pool->count;
    ZelPaddedImage** array = static_cast<ZelPaddedImage**>(
        ZelAllocatorAllocate(Base_(pool->allocator), (count + 1) * sizeof(*array)));
    if (array == NULL)
        return ZEL_VP9_ERROR_POOL_FULL;
    ZelPaddedImage* picture =
        NewPicture_(pool->pictures[0]->width, pool->pictures[0]->height, pool->allocator);
    if (picture == NULL)
    {
        ZelAllocatorDeallocate(Base_(pool->allocator), array, (count + 1) * sizeof(*array));
        return ZEL_VP9_ERROR_POOL_FULL;
    }
    memcpy(array, pool->pictures, count * sizeof(*array));
    array[count] = picture;
    FreeArray_(pool, count);
    pool->pictures = array;
    pool->count = static_cast<uint8_t>(count + 1);
    return 0;
}

// Tries a free picture first, then growth, then a picture that is not in use but whose frame is
// shared. Without grow it stops after the first step and may return null.
ZelPaddedImage* ZelVp9FramePoolFindFree_(ZelVp9FramePool* pool, ZelBool grow)
{
    ZelPaddedImage* picture = FindFree_(pool);
    if (picture != NULL || !grow)
        return picture;
    if (ZelVp9FramePoolGrow_(pool) == 0 && (picture = FindFree_(pool)) != NULL)
        return picture;
    /* Last resort: a picture whose frame someone outside still shows. It gets a frame of its own,
       so the shared one is never written. */
    for (uint32_t i = 0; i < pool->count; ++i)
        if (pool->pictures[i] != NULL && pool->pictures[i]->inUse == 0)
            return ZelPaddedImageMakeExclusiveDiscard(pool->pictures[i]) ? pool->pictures[i] : NULL;
    return NULL;
}

/* A free picture, reset and marked for the frame being coded: in use, not yet a valid reference. */
ZelPaddedImage* HandOut_(ZelPaddedImage* picture, uint32_t temporalId, uint8_t reference, uint8_t show)
{
    if (picture == NULL)
        return NULL;
    // The reset comes before the marks so that it cannot undo them. A refMark of 0 makes the
    // active-reference lookup reject the picture until the slot update sets it to 1.
    ZelPaddedImageResetPadding(picture);
    picture->isReference = reference;
    picture->temporalClass = static_cast<int32_t>(temporalId);
    picture->cyclePosition = temporalId;
    picture->output = show;
    picture->inUse = 1;
    picture->refMark = 0;
    return picture;
}

} // namespace

ZelVp9FramePool* ZelVp9FramePoolConstruct(ZelVp9FramePool* pool, uint8_t extra, uint32_t width,
                                          uint32_t height, ZelAlignedAllocator* allocator)
{
    if (pool == NULL || allocator == NULL)
        return NULL;
    memset(pool, 0, sizeof(*pool));
    pool->allocator = allocator;
    // The count is kept in 8 bits: an extra of 3 gives 4 pictures, while 255 wraps to 0 and is
    // refused.
    const uint32_t count = static_cast<uint8_t>(extra + 1);
    if (count == 0)
        return NULL;
    pool->pictures = static_cast<ZelPaddedImage**>(
        ZelAllocatorAllocate(Base_(allocator), count * sizeof(ZelPaddedImage*)));
    if (pool->pictures == NULL)
        return NULL;
    // Cleared entries let the destructor stop at the first null when a later picture cannot be
    // made.
    memset(pool->pictures, 0, count * sizeof(ZelPaddedImage*));
    pool->count = static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; ++i)
        if ((pool->pictures[i] = NewPicture_(width, height, allocator)) == NULL)
        {
            ZelVp9FramePoolDestruct(pool);
            return NULL;
        }
    return pool;
}

// Also cleans up a partly built pool. A second call does nothing, since the count is then 0 and
// the array pointer null.
void ZelVp9FramePoolDestruct(ZelVp9FramePool* pool)
{
    if (pool == NULL || pool->allocator == NULL)
        return;
    for (uint32_t i = 0; i < pool->count && pool->pictures[i] != NULL; ++i)
        DeletePicture_(pool->pictures[i], pool->allocator);
    FreeArray_(pool, pool->count);
    pool->count = 0;
}

// Resets every picture except keep, which may be null to spare none; the pictures stay allocated.
void ZelVp9FramePoolReleaseAll(ZelVp9FramePool* pool, ZelPaddedImage* keep)
{
    for (uint32_t i = 0; i < pool->count; ++i)
        if (pool->pictures[i] != NULL && pool->pictures[i] != keep)
            ZelPaddedImageResetPadding(pool->pictures[i]);
    pool->codecPointer = NULL;
}

// Picks the frame's temporal id from a small state machine kept in the pool, so calls must follow
// coding order. A restart returns to the start of the pattern and releases every picture first.
ZelPaddedImage* ZelVp9FramePoolGetEncodeFrame(ZelVp9FramePool* pool, uint32_t temporalLayers, ZelBool restart)
{
    if (restart)
    {
        pool->patternState = 0;
        ZelVp9FramePoolReleaseAll(pool, NULL);
    }
    uint8_t temporalId = 0;
    uint8_t reference = 1;
    uint8_t& s = pool->patternState;
    if (temporalLayers == 1)
        s = 1;
    else if (temporalLayers == 2)
    {
        // With two layers the state is itself the id: 0 is a reference, 1 is not, and they
        // alternate.
        temporalId = s;
        reference = temporalId == 0;
        s ^= 1;
    }
    else if (temporalLayers == 3 || temporalLayers == 4)
    {
        /* Temporal ids 0, 2, 1, 2: only the top layer is never referenced. */
        if (s == 0)
            s = 1;
        else if (s == 2)
        {
            temporalId = 1;
            s = 3;
        }
        else
        {
            temporalId = 2;
            reference = 0;
            // The states run 0, 1, 2, 3 and wrap: state 1 gives id 2 and moves to 2, state 2 gives
            // id 1 and moves to 3, state 3 gives id 2 and (3 + 1) & 3 returns to 0. Four layers
            // use the same pattern as three.
            s = static_cast<uint8_t>((s + 1) & 3);
        }
    }
    else
        s = 0;
    return HandOut_(ZelVp9FramePoolFindFree_(pool, ZEL_FALSE), temporalId, reference, 1);
}

ZelPaddedImage* ZelVp9FramePoolGetDecodeFrame(ZelVp9FramePool* pool, uint32_t temporalId,
                                              uint32_t callerValue, uint8_t show)
{
    ZelPaddedImage* picture = HandOut_(ZelVp9FramePoolFindFree_(pool, ZEL_TRUE), temporalId, 1, show);
    if (picture != NULL)
        picture->codecField = callerValue;
    return picture;
}

// Pictures that already have a companion are skipped, so a repeated call fills only the gaps. On
// failure all companions are removed, including those from earlier calls.
int32_t ZelVp9FramePoolCreateQuarterSize(ZelVp9FramePool* pool)
{
    for (uint32_t i = 0; i < pool->count; ++i)
    {
        ZelPaddedImage* picture = pool->pictures[i];
        if (picture == NULL || picture->next != NULL)
            continue;
        picture->next = ZelPaddedImageCreateQuarterSize(picture->width, picture->height, ZEL_VP9_LUMA_MARGIN,
                                                        ZEL_VP9_CHROMA_MARGIN, pool->allocator);
        if (picture->next == NULL)
        {
            ZelVp9FramePoolDeleteQuarterSize(pool);
            return ZEL_VP9_ERROR_OUT_OF_MEMORY;
        }
        picture->next->ownBase = picture;
    }
    return 0;
}

void ZelVp9FramePoolDeleteQuarterSize(ZelVp9FramePool* pool)
{
    for (uint32_t i = 0; i < pool->count; ++i)
        if (pool->pictures[i] != NULL && pool->pictures[i]->next != NULL)
        {
            ZelPaddedImageDelete(pool->pictures[i]->next);
            // Cleared so that deleting the picture later does not delete the companion twice, and
            // a new one can be created.
            pool->pictures[i]->next = NULL;
        }
}

// Bit i of the mask stores the picture in slot i, so a mask of 5 refreshes slots 0 and 2. If both
// held the same older picture, it survives the first replacement because slot 2 still has it, and
// is released at the second.
void ZelVp9RefSlotsUpdate(ZelPaddedImage** slots, ZelPaddedImage* picture, uint8_t refreshMask,
                          ZelPaddedImage** retired, uint32_t* retiredCount, ZelAlignedAllocator* allocator)
{
    picture->refMark = 1;
    if (refreshMask == 0)
    {
        // With no slot to hold it, the picture is released at once.
        ZelPaddedImageResetPadding(picture);
        return;
    }
    for (uint32_t i = 0; i < ZEL_VP9_REF_SLOTS; ++i)
    {
        if ((refreshMask & (1u << i)) == 0)
            continue;
        ZelPaddedImage* previous = slots[i];
        /* A slot refreshed with the picture it already holds keeps it. */
        bool held = previous == NULL || previous == picture;
        for (uint32_t j = 0; j < ZEL_VP9_REF_SLOTS && !held; ++j)
            held = j != i && slots[j] == previous;
        if (!held)
        {
            ZelPaddedImageResetPadding(previous);
            // A retired picture has no pool to return to, so losing its last slot deletes it; the
            // list is then closed up to stay contiguous.
            for (uint32_t k = 0; k < *retiredCount; ++k)
                if (retired[k] == previous)
                {
                    DeletePicture_(previous, allocator);
                    memmove(&retired[k], &retired[k + 1], (*retiredCount - k - 1) * sizeof(*retired));
                    --*retiredCount;
                    break;
                }
        }
        slots[i] = picture;
    }
}

int32_t ZelVp9RefSlotsGetActive(ZelPaddedImage** active, ZelPaddedImage* const* slots, const uint8_t* indices)
{
    for (uint32_t i = 0; i < 3; ++i)
    {
        // Only the low three bits of an index count, so 9 reads slot 1. An error leaves the
        // entries after the failing one unset by this call.
        active[i] = slots[indices[i] & 7];
        if (active[i] == NULL || active[i]->refMark == 0)
            return ZEL_VP9_ERROR_INVALID_REFERENCE;
        /* Margins are extended once per use, when the picture first serves as a reference. */
        if (active[i]->lumaPadded == 0)
            ZelPaddedImagePadBorders(active[i]);
    }
    return 0;
}

void ZelVp9RefreshReferenceSlots(ZelPaddedImage** slots, ZelPaddedImage* picture, uint8_t refreshMask,
                                 ZelPaddedImage** retired, uint32_t* retiredCount,
                                 ZelAlignedAllocator* allocator)
{
    ZelVp9RefSlotsUpdate(slots, picture, refreshMask, retired, retiredCount, allocator);
}

int32_t ZelVp9BuildActiveRefs(ZelPaddedImage** active, ZelPaddedImage* const* slots, const uint8_t* indices)
{
    return ZelVp9RefSlotsGetActive(active, slots, indices);
}

// Ownership of pictures held by a slot passes to the retired list, which needs room for up to
// ZEL_VP9_REF_SLOTS more entries per call. All others are deleted even if marked in use, so no
// frame may still be coding into them.
void ZelVp9FramePoolRetire(ZelVp9FramePool* pool, ZelPaddedImage* const* slots, ZelPaddedImage** retired,
                           uint32_t* retiredCount)
{
    for (uint32_t i = 0; i < pool->count; ++i)
    {
        ZelPaddedImage* picture = pool->pictures[i];
        if (picture == NULL)
            continue;
        bool held = false;
        for (uint32_t j = 0; j < ZEL_VP9_REF_SLOTS && !held; ++j)
            held = slots[j] == picture;
        if (held)
            retired[(*retiredCount)++] = picture;
        else
            DeletePicture_(picture, pool->allocator);
        pool->pictures[i] = NULL;
    }
    /* The array goes too: the layer's next pool is built afresh. */
    FreeArray_(pool, pool->count);
    pool->count = 0;
}
