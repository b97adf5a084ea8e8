/*
 * Lends out audio frames from a pool bounded by a capacity, and holds the circular list helpers
 * that the frame factory uses too. A request looks at the frame under the cursor: if the pool is
 * its sole holder, the frame is reshaped and shared with the caller, otherwise a new frame is
 * made. At capacity the busy frame leaves the pool and lives on with its holders. Requests run
 * under the lock, and a caller returns a frame by destructing its handle, without calling the
 * pool.
 */
#include "audio/ZelAudioFramePool.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioFrameLogCategory, __VA_ARGS__)

// On an empty list position is ignored and the node links to itself; otherwise position must be in
// the list. The head stays put, so inserting before it appends at the tail. On NULL the frame
// still belongs to the caller.
ZelAudioFrameNode* ZelAudioFrameNodeInsertBefore_(ZelAudioFrameNode** head, ZelAudioFrameNode* position,
                                                  ZelAudioFrame* frame, ZelAllocator* allocator)
{
    ZelAudioFrameNode* node = ZelAllocatorNew_<ZelAudioFrameNode>(allocator);
    if (node == NULL)
        return NULL;
    node->frame = frame;
    if (*head == NULL)
    {
        node->previous = node->next = node;
        *head = node;
        return node;
    }
    node->next = position;
    node->previous = position->previous;
    position->previous->next = node;
    position->previous = node;
    return node;
}

// Frees the node but not its frame, and returns the next node, or NULL once the list is empty.
// Unlinking the head moves it on.
ZelAudioFrameNode* ZelAudioFrameNodeUnlink_(ZelAudioFrameNode** head, ZelAudioFrameNode* node, ZelAllocator* allocator)
{
    ZelAudioFrameNode* following = node->next;
    if (following == node)
    {
        *head = NULL;
        following = NULL;
    }
    else
    {
        node->previous->next = following;
        following->previous = node->previous;
        if (*head == node)
            *head = following;
    }
    ZelAllocatorDeallocate(allocator, node, sizeof(ZelAudioFrameNode));
    return following;
}

void ZelAudioFrameHandleDelete_(ZelAudioFrame* frame, ZelAllocator* allocator)
{
    ZelAudioFrameDestruct(frame);
    ZelAllocatorDeallocate(allocator, frame, sizeof(ZelAudioFrame));
}

static void ZelAudioFramePoolDeleteAudioFrame_(ZelAudioFramePool* pool, ZelAudioFrame* frame)
{
    ZelAudioFrameHandleDelete_(frame, pool->allocator);
    --pool->numberOfFrames;
}

ZelAudioFramePool* ZelAudioFramePoolConstruct(ZelAudioFramePool* pool, uint32_t maximumCapacity,
                                              ZelAllocator* allocator)
{
    pool->allocator = allocator;
    pool->maximumCapacity = maximumCapacity;
    pool->numberOfFrames = 0;
    pool->cursor = NULL;
    pool->head = NULL;
    ZelStringConstructDefault(&pool->name, allocator);
    if (ZelMutexConstruct(&pool->lock) == NULL)
    {
        ZelStringDestruct(&pool->name);
        return NULL;
    }
    return pool;
}

// Takes over the capacity and allocator alone; the new pool starts without frames and without the
// other's name.
ZelAudioFramePool* ZelAudioFramePoolConstructCopy(ZelAudioFramePool* pool, const ZelAudioFramePool* other)
{
    return ZelAudioFramePoolConstruct(pool, other->maximumCapacity, other->allocator);
}

// Other threads must be done with the pool, as the lock is not taken here and is itself destroyed.
void ZelAudioFramePoolDestruct(ZelAudioFramePool* pool)
{
    while (pool->head != NULL)
    {
        ZelAudioFramePoolDeleteAudioFrame_(pool, pool->head->frame);
        ZelAudioFrameNodeUnlink_(&pool->head, pool->head, pool->allocator);
    }
    pool->cursor = NULL;
    pool->numberOfFrames = 0;
    ZelMutexDestruct(&pool->lock);
    ZelStringDestruct(&pool->name);
}

// Locked because frame requests log the name under the same lock.
ZelBool ZelAudioFramePoolSetName(ZelAudioFramePool* pool, const char* name)
{
    ZelMutexLock(&pool->lock);
    ZelBool ok = ZelStringAssignCStr(&pool->name, name) != NULL;
    ZelMutexUnlock(&pool->lock);
    return ok;
}

static ZelAudioFrame* ZelAudioFramePoolCreateAudioFrame(ZelAudioFramePool* pool)
{
    ZelAudioFrame* frame = ZelAllocatorNew_<ZelAudioFrame>(pool->allocator);
    if (frame == NULL)
        return NULL;
    if (ZelAudioFrameConstructDefault(frame, pool->allocator) == NULL)
    {
        ZelAllocatorDeallocate(pool->allocator, frame, sizeof(ZelAudioFrame));
        return NULL;
    }
    ++pool->numberOfFrames;
    LOG_(ZEL_LOGLEVEL_DEBUG, "Empty frame constructed for %s", ZelStringCStr(&pool->name));
    if (pool->numberOfFrames > 1000)
        LOG_(ZEL_LOGLEVEL_WARNING, "Creating over 1000 frames for %s", ZelStringCStr(&pool->name));
    return frame;
}

/* A new frame in a node before position; the frame is not offered when the node cannot be made. */
static ZelAudioFrameNode* AddFrame_(ZelAudioFramePool* pool, ZelAudioFrameNode* position)
{
    ZelAudioFrame* frame = ZelAudioFramePoolCreateAudioFrame(pool);
    if (frame == NULL)
        return NULL;
    ZelAudioFrameNode* node = ZelAudioFrameNodeInsertBefore_(&pool->head, position, frame, pool->allocator);
    if (node == NULL)
    {
        // The frame was already counted, so it is deleted through the pool to bring numberOfFrames
        // back down.
        ZelAudioFramePoolDeleteAudioFrame_(pool, frame);
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add a frame node for %s", ZelStringCStr(&pool->name));
    }
    return node;
}

ZelAudioFrame* ZelAudioFramePoolConstructEmptyFrame(ZelAudioFramePool* pool, ZelAudioFrame* frame,
                                                    uint32_t numberOfSamples, uint32_t sampleRate,
                                                    uint32_t numberOfChannels, const ZelMediaFormat* format)
{
    ZelAudioFrame* result = NULL;
    ZelMutexLock(&pool->lock);
    if (pool->head == NULL)
        pool->cursor = AddFrame_(pool, NULL);
    ZelAudioFrameNode* node = pool->cursor;
    // Take frames A, B, C with a busy A under the cursor. At capacity 3, A is removed, D goes in
    // before B and the count returns to 3. Below capacity A stays and D goes in before it, so the
    // next request tries A again.
    if (node != NULL && node->frame->refCount->useCount.load() != 1)
    {
        if (pool->numberOfFrames >= pool->maximumCapacity)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "Maximum capacity of %d reached for %s, making a full copy of the frame.",
                 (int)pool->maximumCapacity, ZelStringCStr(&pool->name));
            ZelAudioFrame* busy = node->frame;
            pool->cursor = ZelAudioFrameNodeUnlink_(&pool->head, node, pool->allocator);
            ZelAudioFramePoolDeleteAudioFrame_(pool, busy);
        }
        // At capacity 1 the cursor is NULL here, which works because the list is then empty.
        ZelAudioFrameNode* fresh = AddFrame_(pool, pool->cursor);
        if (fresh != NULL)
            pool->cursor = fresh;
        node = fresh;
    }
    if (node != NULL)
    {
        // Re-shaping is allowed because the pool is the sole holder at this point. A reused buffer
        // keeps its earlier samples.
        if (ZelAudioFrameReconstruct(node->frame, format, numberOfSamples, sampleRate, numberOfChannels) ==
            ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED)
            LOG_(ZEL_LOGLEVEL_ERROR, "Unable to reconstruct audio frame for %s", ZelStringCStr(&pool->name));
        else
        {
            pool->cursor = node->next;
            // The copy raises the use count before the lock is released, so no other request can
            // mistake this frame for a free one.
            result = ZelAudioFrameConstructCopy(frame, node->frame);
            if (result == NULL)
                LOG_(ZEL_LOGLEVEL_WARNING, "Unable to copy ZelAudioFrame for %s", ZelStringCStr(&pool->name));
        }
    }
    ZelMutexUnlock(&pool->lock);
    return result;
}
