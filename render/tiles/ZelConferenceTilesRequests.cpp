/*
 * Works out which video each tile needs from its placement and hands the differences to a thread
 * that reports them through the streamChange callback. A change record is taken from the free
 * ring, filled with stream, slot and participant entries, and put in the pending ring. The
 * semaphore wakes the update thread, which pops the record, drops entries for destroyed objects,
 * calls back and returns the record to the free ring. Both threads use the rings, so the functions
 * that touch them need tiles->lock held. A record owns references to the streams and participants
 * it lists until it is emptied.
 */
#include "render/tiles/ZelConferenceTiles.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

typedef ZelConferenceTilesTile Tile_;

/* ---------------------------------------------------------------- rings and records */

ZelBool ZelConferenceTilesRingPush_(ZelConferenceTiles* tiles, ZelConferenceTilesRing* ring,
                                    ZelConferenceTilesChange* change)
{
    // The first push allocates 32 slots and later growth doubles the capacity. If the allocation
    // fails, the ring is unchanged and the caller still owns the record.
    if (ring->count == ring->capacity)
    {
        const uint32_t capacity = ring->capacity != 0 ? 2 * ring->capacity : 32;
        ZelConferenceTilesChange** slots = static_cast<ZelConferenceTilesChange**>(
            ZelAllocatorAllocate(tiles->allocator, capacity * sizeof(ZelConferenceTilesChange*)));
        if (slots == NULL)
            return ZEL_FALSE;
        // Copying in queue order straightens a wrapped ring, so head can restart at 0. With
        // capacity 32 and head 30, old slots 30, 31, 0 become 0, 1, 2. A ring without storage has
        // count 0, so the modulo by zero is never reached.
        for (uint32_t i = 0; i < ring->count; ++i)
            slots[i] = ring->slots[(ring->head + i) % ring->capacity];
        ZelAllocatorDeallocate(tiles->allocator, ring->slots, ring->capacity * sizeof(*ring->slots));
        ring->slots = slots;
        ring->capacity = capacity;
        ring->head = 0;
    }
    ring->slots[(ring->head + ring->count) % ring->capacity] = change;
    ring->count++;
    return ZEL_TRUE;
}

ZelConferenceTilesChange* ZelConferenceTilesRingPop_(ZelConferenceTilesRing* ring)
{
    if (ring->count == 0)
        return NULL;
    ZelConferenceTilesChange* change = ring->slots[ring->head];
    ring->head = (ring->head + 1) % ring->capacity;
    ring->count--;
    return change;
}

// Prefers a recycled record, whose vectors are empty but keep their storage. The caller owns the
// result and gives it up through ZelConferenceTilesChangeQueue_. NULL means no memory was
// available.
ZelConferenceTilesChange* ZelConferenceTilesChangeTake_(ZelConferenceTiles* tiles)
{
    ZelConferenceTilesChange* change = ZelConferenceTilesRingPop_(&tiles->freeChanges);
    if (change != NULL)
        return change;
    change = static_cast<ZelConferenceTilesChange*>(ZelAllocatorAllocate(tiles->allocator, sizeof(*change)));
    if (change == NULL)
        return NULL;
    ZelVectorConstructDefault(&change->streams, tiles->allocator);
    ZelVectorConstructDefault(&change->slots, tiles->allocator);
    ZelVectorConstructDefault(&change->participants, tiles->allocator);
    ZelVectorReserve(&change->streams, 2);
    ZelVectorReserve(&change->slots, 2);
    ZelVectorReserve(&change->participants, 2);
    return change;
}

/* Drops the references a record holds and empties it; its vectors keep their capacity. */
static void ChangeEmpty_(ZelConferenceTilesChange* change)
{
    // Balances the references taken when the entries were pushed. Slot entries hold plain numbers
    // and need no release.
    for (ZelConferenceTilesStreamChange* s = change->streams.begin; s != change->streams.end; ++s)
        ZelConferenceTilesStreamRelease(s->stream);
    for (ZelConferenceTilesParticipantChange* p = change->participants.begin; p != change->participants.end; ++p)
        ZelConferenceTilesParticipantRelease(p->participant);
    ZelVectorClear(&change->streams);
    ZelVectorClear(&change->slots);
    ZelVectorClear(&change->participants);
}

void ZelConferenceTilesChangeFree_(ZelConferenceTiles* tiles, ZelConferenceTilesChange* change)
{
    // The references must go first, because they are reached through the vectors destroyed next.
    ChangeEmpty_(change);
    ZelVectorDestruct(&change->streams);
    ZelVectorDestruct(&change->slots);
    ZelVectorDestruct(&change->participants);
    ZelAllocatorDeallocate(tiles->allocator, change, sizeof(*change));
}

static void ChangeRecycle_(ZelConferenceTiles* tiles, ZelConferenceTilesChange* change)
{
    ChangeEmpty_(change);
    // A record that the free ring cannot hold is destroyed instead, so it does not leak.
    if (!ZelConferenceTilesRingPush_(tiles, &tiles->freeChanges, change))
        ZelConferenceTilesChangeFree_(tiles, change);
}

// Takes ownership of the record in every outcome: recycled when it has no entries, freed when the
// pending ring cannot grow, otherwise queued.
void ZelConferenceTilesChangeQueue_(ZelConferenceTiles* tiles, ZelConferenceTilesChange* change)
{
    if (ZelVectorSize(&change->streams) == 0 && ZelVectorSize(&change->slots) == 0 &&
        ZelVectorSize(&change->participants) == 0)
    {
        ChangeRecycle_(tiles, change);
        return;
    }
    if (!ZelConferenceTilesRingPush_(tiles, &tiles->pending, change))
    {
        ZelConferenceTilesChangeFree_(tiles, change);
        return;
    }
    // One release per queued record matches the single record that the update thread pops after
    // each wait.
    ZelSemaphoreRelease_(&tiles->wake);
}

/* ---------------------------------------------------------------- requests */

static void TileSize_(const Tile_* tile, uint32_t* width, uint32_t* height, uint32_t* rate)
{
    // Converts the target rectangle to pixels by the view's scale, dropping fractions: 320 wide at
    // scale 1.5 asks for 480. A tile without a view uses scale 1 and rate 1.
    const float scale = tile->view != NULL ? tile->view->scale : 1.0f;
    *width = (uint32_t)(float)((double)(tile->target.x1 - tile->target.x0) * scale);
    *height = (uint32_t)(float)((double)(tile->target.y1 - tile->target.y0) * scale);
    *rate = tile->view != NULL ? tile->view->requestRate : 1;
}

static uint32_t Diff_(uint32_t a, uint32_t b)
{
    // Subtracting the smaller from the larger keeps the unsigned result from wrapping: 3 and 5
    // give 2.
    return a > b ? a - b : b - a;
}

static void ParticipantChange_(ZelConferenceTilesChange* change, Tile_* tile)
{
    // Reads the mode from tile->request, so Request_ must store the new request before calling
    // this. A camera tile counts as shown directly in any mode but AUTO.
    const uint8_t shown =
        tile->request.mode != ZEL_CONFERENCETILES_REQUEST_AUTO && tile->kind == ZEL_CONFERENCETILES_KIND_CAMERA;
    ZelConferenceTilesParticipant* p = tile->participant;
    if (shown == p->shownDirectly)
        return;
    ZelConferenceTilesParticipantChange c = {p, shown};
    if (ZelVectorPushBack(&change->participants, &c))
        ZelConferenceTilesParticipantAcquire(p);
    p->shownDirectly = shown;
}

/* Records the request when it differs from the last one sent. */
static void Request_(ZelConferenceTilesChange* change, Tile_* tile, uint32_t mode, uint32_t width, uint32_t height,
                     uint32_t rate)
{
    // This is a reference into the tile, so the comparison has to finish before tile->request is
    // overwritten below.
    const ZelConferenceTilesRequest& last = tile->request;
    // Size changes of one pixel are ignored to avoid a stream of tiny updates. The comparison is
    // with the last recorded size, so slow drift still gets through: from 640, 641 is skipped but
    // 642 is recorded. Modes other than ON have no size to compare.
    if (mode == last.mode && (mode != ZEL_CONFERENCETILES_REQUEST_ON ||
                              (rate == last.frameRate && Diff_(width, last.width) <= 1 && Diff_(height, last.height) <= 1)))
        return;
    if (mode != ZEL_CONFERENCETILES_REQUEST_ON)
        width = height = rate = 0;
    if (tile->stream != NULL)
    {
        ZelConferenceTilesStreamChange c = {tile->stream, mode, (uint8_t)(mode == ZEL_CONFERENCETILES_REQUEST_ON),
                                            width, height, rate};
        // The reference is taken only if the entry was stored, which keeps the count matched with
        // the release in ChangeEmpty_.
        if (ZelVectorPushBack(&change->streams, &c))
            ZelConferenceTilesStreamAcquire(tile->stream);
    }
    // Stored even when the tile has no stream, so the participant state below still follows the
    // mode.
    tile->request = {mode, width, height, rate};
    ParticipantChange_(change, tile);
}

static uint32_t FallbackMode_(const ZelConferenceTiles* tiles, const Tile_* tile)
{
    // Chooses what a tile falls back to once its own request ends: AUTO if it could be served by a
    // dynamic slot, otherwise OFF.
    return tile->dynamic && tile->placement == ZEL_CONFERENCETILES_PLACEMENT_NORMAL && tiles->dynamicSlots != 0
               ? ZEL_CONFERENCETILES_REQUEST_AUTO
               : ZEL_CONFERENCETILES_REQUEST_OFF;
}

// Compares the listed tiles with their last requests and queues the differences as one record.
// Pass full only when the list covers the whole layout, since that also refreshes the views'
// request rates and closes slots this pass did not use. List order decides which tiles get the
// dynamic slots.
void ZelConferenceTilesApplyRequests(ZelConferenceTiles* tiles, Tile_* const* list, uint32_t count, ZelBool full)
{
    ZelConferenceTilesChange* change = ZelConferenceTilesChangeTake_(tiles);
    if (change == NULL)
        return;
    // smoothedRate is in thousandths of a frame per second, so 29600 becomes 30. This must precede
    // the loop, where TileSize_ reads requestRate.
    if (full)
        for (ZelConferenceTilesView** v = tiles->views.begin; v != tiles->views.end; ++v)
            (*v)->requestRate = (uint32_t)lround((*v)->smoothedRate / 1000.0);
    uint32_t slot = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        Tile_* tile = list[i];
        if (tile->state != ZEL_CONFERENCETILESTATE_ACTIVE)
            continue;
        uint32_t width, height, rate;
        TileSize_(tile, &width, &height, &rate);
        if (tile == tiles->selected)
        {
            tile->fullSizeRequested = 1;
            tile->thumbnailRequested = 0;
            Request_(change, tile, ZEL_CONFERENCETILES_REQUEST_ON, width, height, rate);
        }
        else if (tile->placedBy == ZEL_CONFERENCETILES_PLACED_GRID)
        {
            tile->fullSizeRequested = 1;
            tile->thumbnailRequested = 0;
            // Slots are given out from 0 upwards. With two dynamic slots and three eligible tiles,
            // the first two use slots 0 and 1 with AUTO, and the third requests its stream
            // directly.
            if (tile->dynamic && tile->placement == ZEL_CONFERENCETILES_PLACEMENT_NORMAL && slot < tiles->dynamicSlots)
            {
                ZelConferenceTilesSlot* record = &tiles->slots[slot];
                // An open slot is reported again only if its rate changed or a side moved by more
                // than one pixel.
                if (!(tiles->slotInUse[slot] && record->frameRate == rate && Diff_(record->width, width) <= 1 &&
                      Diff_(record->height, height) <= 1))
                {
                    ZelConferenceTilesSlotChange c = {slot, 1, 1, width, height, rate};
                    ZelVectorPushBack(&change->slots, &c);
                    tiles->slotInUse[slot] = 1;
                    *record = {width, height, rate};
                }
                // Advances even when nothing was reported, because the slot is still taken by this
                // tile.
                slot++;
                Request_(change, tile, ZEL_CONFERENCETILES_REQUEST_AUTO, 0, 0, 0);
            }
            else
                Request_(change, tile, ZEL_CONFERENCETILES_REQUEST_ON, width, height, rate);
        }
        else if (tile->placedBy == ZEL_CONFERENCETILES_PLACED_STRIP && tile->strip->shown && !tile->parked &&
                 (!tile->hasFrame || tile->refreshRequested))
        {
            // A strip tile that lacks a frame, or was asked to refresh, gets a minimal 1x1 request
            // at rate 1. Setting both flags marks it as a thumbnail request, which the last branch
            // leaves running until ZelConferenceTilesThumbnailEnd_ ends it.
            tile->fullSizeRequested = 1;
            tile->thumbnailRequested = 1;
            tile->thumbnailFrames = 0;
            tile->refreshRequested = 0;
            Request_(change, tile, ZEL_CONFERENCETILES_REQUEST_ON, 1, 1, 1);
        }
        else if (tile->fullSizeRequested && !tile->thumbnailRequested)
        {
            // Reached by a tile that had a full-size request and no longer qualifies for one.
            // Clearing the flags makes this happen once.
            tile->fullSizeRequested = tile->thumbnailRequested = 0;
            Request_(change, tile, FallbackMode_(tiles, tile), 0, 0, 0);
        }
    }
    // Closes the slots left over from an earlier, larger pass. Slots are opened from 0 without
    // gaps, so the first unused one ends the search: with 0 to 3 open and two assigned now, 2 and
    // 3 are closed.
    if (full)
        for (; slot < ZEL_CONFERENCETILES_MAX_TILES && tiles->slotInUse[slot]; ++slot)
        {
            ZelConferenceTilesSlotChange c = {slot, 0, 0, 0, 0, 0};
            ZelVectorPushBack(&change->slots, &c);
            tiles->slotInUse[slot] = 0;
        }
    ZelConferenceTilesChangeQueue_(tiles, change);
}

// Ends a thumbnail request and returns the tile to its fallback mode. If that equals the last
// request the record stays empty, and queueing it merely recycles it.
void ZelConferenceTilesThumbnailEnd_(ZelConferenceTiles* tiles, Tile_* tile)
{
    tile->fullSizeRequested = tile->thumbnailRequested = 0;
    ZelConferenceTilesChange* change = ZelConferenceTilesChangeTake_(tiles);
    if (change == NULL)
        return;
    Request_(change, tile, FallbackMode_(tiles, tile), 0, 0, 0);
    ZelConferenceTilesChangeQueue_(tiles, change);
}

/* ---------------------------------------------------------------- the "TilesUpdate" thread */

uint32_t ZelConferenceTilesUpdateThread(ZelThread*, void* data)
{
    ZelConferenceTiles* tiles = static_cast<ZelConferenceTiles*>(data);
    for (;;)
    {
        ZelSemaphoreWait(&tiles->wake);
        // Checked straight after waking, so records still pending at a stop are not delivered. The
        // thread can be blocked in the wait, so setting stop takes effect only with a release of
        // wake.
        if (tiles->stop.load())
            return 0;
        // Held just for the pop, so the callback below does not block work done under tiles->lock.
        ZelMutexLock(&tiles->lock);
        ZelConferenceTilesChange* change = ZelConferenceTilesRingPop_(&tiles->pending);
        ZelMutexUnlock(&tiles->lock);
        if (change == NULL)
            continue;
        /* Destroying a stream marks it under this lock, so nothing about it arrives after. */
        ZelMutexLock(&tiles->deliveryLock);
        // Compacts the array in place. For A, B, C with B destroyed, B is released, C moves into
        // its place and the array ends after C.
        ZelConferenceTilesStreamChange* keep = change->streams.begin;
        for (ZelConferenceTilesStreamChange* s = change->streams.begin; s != change->streams.end; ++s)
            if (s->stream->destroyed)
                ZelConferenceTilesStreamRelease(s->stream);
            else
                *keep++ = *s;
        // Shortening the array keeps ChangeEmpty_ from releasing the dropped entries a second
        // time.
        change->streams.end = keep;
        ZelConferenceTilesParticipantChange* keepP = change->participants.begin;
        for (ZelConferenceTilesParticipantChange* p = change->participants.begin; p != change->participants.end; ++p)
            if (p->participant->destroyed)
                ZelConferenceTilesParticipantRelease(p->participant);
            else
                *keepP++ = *p;
        change->participants.end = keepP;
        // Filtering may have removed the last entry, so emptiness is tested again before the
        // callback.
        if ((ZelVectorSize(&change->streams) != 0 || ZelVectorSize(&change->slots) != 0 ||
             ZelVectorSize(&change->participants) != 0) &&
            tiles->streamChange != NULL)
            tiles->streamChange(tiles, change->streams.begin, (uint32_t)ZelVectorSize(&change->streams),
                                change->slots.begin, (uint32_t)ZelVectorSize(&change->slots),
                                change->participants.begin, (uint32_t)ZelVectorSize(&change->participants),
                                tiles->ownerData);
        ZelMutexUnlock(&tiles->deliveryLock);
        // The arrays passed to the callback are cleared here, so they are valid only during the
        // call. The record is still private to this thread, so tiles->lock is not needed yet.
        ChangeEmpty_(change);
        ZelMutexLock(&tiles->lock);
        if (!ZelConferenceTilesRingPush_(tiles, &tiles->freeChanges, change))
            ZelConferenceTilesChangeFree_(tiles, change);
        ZelMutexUnlock(&tiles->lock);
    }
}
