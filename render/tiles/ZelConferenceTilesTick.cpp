/*
 * Advances the whole scene once per frame: animations, layout phases, strip scrolling, statistics
 * and timed events, all under tiles->lock. Animations are restarted by setting flags, and their
 * targets are computed when a later tick picks the flags up. A layout pass moves through three
 * phases, start, settle and hold, and the per-tile loop reacts to the first two by showing,
 * moving, deleting or clearing tiles. Strips step before that loop so their tiles can be
 * repositioned in the same frame.
 */
#include "render/tiles/ZelConferenceTiles.h"

#include <atomic>
#include <math.h>

typedef ZelConferenceTilesTile Tile_;

// Milliseconds, the unit of the tick's t, before the shared factor is applied.
static const double kBaseDurations_[6] = {1000, 1000, 500, 500, 1000, 3000};
/* Shared by every tiles object; a factor compounds with the earlier ones. */
static std::atomic<double> gSpeed_{1.0};

double ZelConferenceTilesGetDuration(uint32_t index)
{
    // An index past the table gives 0. With a factor of 0.5, index 5 gives 1500.
    return index < 6 ? kBaseDurations_[index] * gSpeed_.load() : 0;
}

// The factor multiplies durations, so 2 makes them twice as long and 0.5 halves them.
void ZelConferenceTilesSetAnimationSpeed(double factor)
{
    double speed = gSpeed_.load();
    // A failed exchange reloads speed with the current value, so the product is recomputed and a
    // concurrent change is not lost.
    while (!gSpeed_.compare_exchange_weak(speed, speed * factor))
    {
    }
}

void ZelConferenceTilesResetAnimationSpeed_(void)
{
    gSpeed_.store(1.0);
}

/* ---------------------------------------------------------------- animations */

ZelBool ZelConferenceTilesAnimationConstruct(ZelConferenceTilesAnimation* animation, ZelConferenceTiles* tiles,
                                             uint32_t n, void (*computeTarget)(void*, double*),
                                             void (*apply)(void*, const double*), void* context)
{
    // n may be at most 4, the number of values prepared here. The animation starts idle, and the
    // tick leaves it alone until a restart is flagged.
    animation->n = n;
    for (uint32_t i = 0; i < 4; ++i)
        animation->values[i] = 0;
    animation->computeTarget = computeTarget;
    animation->apply = apply;
    animation->context = context;
    animation->running = animation->restart = animation->jump = 0;
    animation->duration = 0;
    return ZelValueAnimationConstruct(&animation->engine, animation->values, n, tiles->curve, tiles->allocator) != NULL;
}

void ZelConferenceTilesAnimationDestruct(ZelConferenceTilesAnimation* animation)
{
    ZelValueAnimationDestruct(&animation->engine);
}

// Returns true only in the tick where the values come to rest with no restart waiting, which
// callers use to hide things after their move. An idle animation returns false.
ZelBool ZelConferenceTilesAnimationTick(ZelConferenceTilesAnimation* animation, double now)
{
    if (animation->running)
    {
        if (ZelValueAnimationGetValues(&animation->engine, now, animation->values))
            animation->running = 0;
        animation->apply(animation->context, animation->values);
        // A restart flagged during the run waits for it to finish. Returning false then tells the
        // caller that more movement follows.
        return !animation->running && !animation->restart;
    }
    if (animation->restart)
    {
        // The target is computed now rather than when the restart was requested, so changes made
        // in between are included.
        animation->computeTarget(animation->context, animation->values);
        if (animation->jump)
        {
            animation->apply(animation->context, animation->values);
            // Gives the engine the values just applied, so the next animated run starts from this
            // position.
            ZelValueAnimationSetValues(&animation->engine, animation->values);
            animation->jump = animation->restart = 0;
            return ZEL_TRUE;
        }
        ZelValueAnimationStart(&animation->engine, now, animation->duration, animation->values);
        animation->running = 1;
        animation->restart = 0;
        return ZEL_FALSE;
    }
    return ZEL_FALSE;
}

// Moves an idle animation to its target in one step at the next tick. A running one finishes first
// and then animates to the new target.
void ZelConferenceTilesAnimationRestart(ZelConferenceTilesAnimation* animation, double duration)
{
    animation->restart = 1;
    animation->duration = duration;
    if (!animation->running)
        animation->jump = 1;
}

// Always ends in an animated move. A jump still waiting is settled first by making its target the
// starting point, so the item does not travel from an outdated position.
void ZelConferenceTilesAnimationRestartAnimated(ZelConferenceTilesAnimation* animation, double duration)
{
    if (animation->jump)
    {
        double values[4];
        animation->computeTarget(animation->context, values);
        ZelValueAnimationSetValues(&animation->engine, values);
        animation->jump = 0;
    }
    animation->restart = 1;
    animation->duration = duration;
}

/* ---------------------------------------------------------------- bars, strips, rates */

void ZelConferenceTilesToggleBars(ZelConferenceTiles* tiles, ZelTime now)
{
    // Showing makes the bars visible at once so that the slide in can be seen. Hiding leaves them
    // visible here, and ZelConferenceTilesFrameTick turns them off when the slide out ends.
    tiles->barsShown = !tiles->barsShown;
    if (tiles->barsShown)
    {
        tiles->bars[0].group.base.visible = tiles->bars[0].visible = tiles->topBarDefault;
        tiles->bars[1].group.base.visible = tiles->bars[1].visible = tiles->bottomBarDefault;
        // Auto-hide is armed for five seconds ahead, in nanoseconds, unless a lock holds the bars.
        if (tiles->hideLocks == 0)
            tiles->autoHideDeadline = now + 5000000000LL;
        if (tiles->statusMode == 2)
            ZelConferenceTilesUpdateTimer(tiles, now);
    }
    const double d2 = ZelConferenceTilesGetDuration(2);
    ZelConferenceTilesAnimationRestartAnimated(&tiles->bars[0].animation, d2);
    ZelConferenceTilesAnimationRestartAnimated(&tiles->bars[1].animation, d2);
}

// Lays the strip out again and lets idle tiles jump to their new places, so they follow the scroll
// without lag. The requests are a partial pass, which leaves unused slots and request rates alone.
static void StripRelayout_(ZelConferenceTiles* tiles, ZelConferenceTilesStrip* strip)
{
    ZelConferenceTilesLayoutStrip(tiles, strip, ZEL_TRUE);
    const double d3 = ZelConferenceTilesGetDuration(3);
    for (Tile_** t = strip->tiles.begin; t != strip->tiles.end; ++t)
        ZelConferenceTilesAnimationRestart(&(*t)->animation, d3);
    ZelConferenceTilesApplyRequests(tiles, strip->tiles.begin, (uint32_t)ZelVectorSize(&strip->tiles), ZEL_FALSE);
}

// Advances scrolling by one frame. State 0 is at rest, state 1 only lays the strip out at its
// current scroll, and state 2 moves it by its velocity with springs at both ends.
void ZelConferenceTilesStripStep(ZelConferenceTiles* tiles, ZelConferenceTilesStrip* strip, ZelTime now)
{
    if (strip->scrollState == 1)
    {
        StripRelayout_(tiles, strip);
        return;
    }
    if (strip->scrollState != 2)
        return;
    // Seconds since the last step. The first step in state 2 measures from whatever lastStep held,
    // so it must be current when that state begins.
    const double dt = (now - strip->lastStep) / 1e9;
    strip->lastStep = now;
    // The move is cut to whole units: velocity 1000 over 0.016 s moves 16.
    strip->scroll += (int32_t)(strip->velocity * dt);
    // A strip pulled back by a spring stops exactly at the limit once it reaches or passes it, so
    // it does not swing through the range.
    if (strip->springFromBelow && strip->scroll >= strip->lowest)
    {
        strip->scrollState = 0;
        strip->scroll = strip->lowest;
    }
    else if (strip->springFromAbove && strip->scroll <= strip->highest)
    {
        strip->scrollState = 0;
        strip->scroll = strip->highest;
    }
    if (strip->scrollState == 0)
        strip->springFromBelow = strip->springFromAbove = 0;
    StripRelayout_(tiles, strip);
    if (strip->scrollState != 2)
        return;
    // Beyond a limit, velocity changes in proportion to the overshoot. At 30 units out and 0.016
    // s, it gains 30 * 200 * 0.016 = 96 towards the range.
    if (strip->scroll < strip->lowest)
    {
        strip->springFromBelow = 1;
        strip->velocity += (strip->lowest - strip->scroll) * 200 * dt;
    }
    else if (strip->scroll > strip->highest)
    {
        strip->springFromAbove = 1;
        strip->velocity -= (strip->scroll - strip->highest) * 200 * dt;
    }
    else
    {
        // Within the range, speed drops by 4000 per second, so 1000 takes about a quarter of a
        // second to stop. Reaching or crossing zero ends the motion instead of reversing it.
        const double friction = 4000 * dt;
        if (strip->velocity > 0)
        {
            strip->velocity -= friction;
            if (strip->velocity <= 0)
                strip->scrollState = 0;
        }
        else
        {
            strip->velocity += friction;
            if (strip->velocity >= 0)
                strip->scrollState = 0;
        }
        if (strip->scrollState == 0)
            strip->velocity = 0;
    }
}

// Works in thousandths of a frame per second. Drops are followed quickly and rises slowly: from
// 30000, 10 fps gives 20000, while from 10000, 30 fps gives only 12500.
uint32_t ZelConferenceTilesSmoothRate_(uint32_t smoothed, uint32_t fps)
{
    const uint32_t rate = 1000 * fps;
    return rate < smoothed ? (smoothed + rate) / 2 : (rate + 7 * smoothed) / 8;
}

/* ---------------------------------------------------------------- the tick */

static ZelBool ShownByLayout_(ZelConferenceTiles* tiles, const Tile_* tile)
{
    // A strip tile counts only while its strip is shown and the tile is fully visible.
    return tile == tiles->selected || tile->placedBy == ZEL_CONFERENCETILES_PLACED_GRID ||
           (tile->placedBy == ZEL_CONFERENCETILES_PLACED_STRIP && tile->strip->shown && tile->fullyVisible);
}

static void SetGroupVisible_(Tile_* tile, ZelBool visible)
{
    tile->groupVisible = visible ? 1 : 0;
    tile->group.base.visible = tile->groupVisible;
}

void ZelConferenceTilesFrameTick(ZelConferenceTilesView* tickView, uint32_t frameCount)
{
    // The tick of one view drives the state shared by all views of the same tiles object.
    ZelConferenceTiles* tiles = tickView->tiles_;
    ZelMutexLock(&tiles->lock);
    const ZelTime now = ZelConferenceTilesNow_(tiles);
    // t is in milliseconds for animations and layout timing, while now stays in nanoseconds for
    // deadlines.
    const double t = now / 1e6;
    for (ZelConferenceTilesView** v = tiles->views.begin; v != tiles->views.end; ++v)
    {
        ZelConferenceTilesAnimationTick(&(*v)->cameraAnimation, t);
        ZelConferenceTilesAnimationTick(&(*v)->overlayAnimation, t);
    }
    // A bar is hidden only when its animation has come to rest and the bars are still meant to be
    // off.
    for (ZelConferenceTilesBar* bar = tiles->bars; bar != tiles->bars + 2; ++bar)
        if (ZelConferenceTilesAnimationTick(&bar->animation, t) && !tiles->barsShown)
            bar->group.base.visible = bar->visible = 0;

    ZelBool started = ZEL_FALSE, ended = ZEL_FALSE;
    switch (tiles->layoutState)
    {
    case 0:
        if (tiles->layoutNeeded)
        {
            tiles->layoutState = 1;
            tiles->layoutStart = t;
            // When layoutFaster is set, the previous duration is kept instead of being reset from
            // the table.
            if (!tiles->layoutFaster)
                tiles->layoutDuration = ZelConferenceTilesGetDuration(tiles->layoutQuick ? 3 : 4);
            // Cleared before the layout runs, so a flag raised during ZelConferenceTilesDoLayout
            // survives. If that pass sets layoutFaster, the duration shrinks by a quarter, and
            // repeated passes compound: 1000, 750, 562.5.
            tiles->layoutNeeded = tiles->layoutUrgent = tiles->layoutQuick = tiles->layoutFaster = 0;
            ZelConferenceTilesDoLayout(tiles);
            if (tiles->layoutFaster)
                tiles->layoutDuration *= 0.75;
            started = ZEL_TRUE;
        }
        break;
    case 1:
        if (t - tiles->layoutStart >= tiles->layoutDuration)
        {
            // Entered once per layout, so ended is true for a single tick.
            tiles->layoutState = 2;
            ended = ZEL_TRUE;
        }
        break;
    default:
    {
        // Measured from the layout's start. A 1000 ms layout normally blocks the next for 4000 ms
        // at the default factor, while an urgent one waits only for the duration. Both strips must
        // also be at rest.
        const double hold = tiles->layoutDuration + (tiles->layoutUrgent ? 0 : ZelConferenceTilesGetDuration(5));
        if (t - tiles->layoutStart > hold && tiles->strips[0].scrollState == 0 && tiles->strips[1].scrollState == 0)
            tiles->layoutState = 0;
        break;
    }
    }

    ZelConferenceTilesStripStep(tiles, &tiles->strips[0], now);
    ZelConferenceTilesStripStep(tiles, &tiles->strips[1], now);

    ZelBool statistics = ZEL_FALSE;
    double elapsed = t - tiles->lastStatistics;
    if (elapsed > 1000)
    {
        statistics = ZEL_TRUE;
        tickView->frames = frameCount;
        for (ZelConferenceTilesView** v = tiles->views.begin; v != tiles->views.end; ++v)
        {
            ZelConferenceTilesView* view = *v;
            // Scales by the real interval, which is somewhat over a second: 61 frames in 1020 ms
            // give 60.
            const uint32_t fps = (uint32_t)lround((view->frames - view->framesAtPass) * 1000.0 / elapsed);
            view->framesAtPass = view->frames;
            view->smoothedRate = ZelConferenceTilesSmoothRate_(view->smoothedRate, fps);
            const int32_t rate = (int32_t)lround(view->smoothedRate / 1000.0);
            // Asks for a new layout when the smoothed rate is at least 5 away from the requested
            // one, such as 25 against 30. The wait of five seconds keeps the load of a recent
            // layout from triggering another.
            if (t - tiles->layoutStart > 5000 && abs(rate - (int32_t)view->requestRate) >= 5)
                ZelConferenceTilesRequestLayout_(tiles, ZEL_FALSE, ZEL_FALSE);
            if (tiles->showDebug)
                ZelSceneTextPrintf(&view->label, "%u", fps);
        }
        if (tiles->barsShown && tiles->statusMode == 2)
            ZelConferenceTilesUpdateTimer(tiles, now);
        tiles->lastStatistics = t;
    }

    const double layoutDuration = tiles->layoutDuration;
    // The index advances at the end of the body because deletion removes the current tile and
    // brings the next one to the same index. The array start is read again on each pass for the
    // same reason.
    for (size_t i = 0; i < ZelVectorSize(&tiles->tiles);)
    {
        Tile_* tile = tiles->tiles.begin[i];
        /* Only hides: what shows a tile is the layout pass or the strip it scrolled into. */
        if (ZelConferenceTilesAnimationTick(&tile->animation, t) && tile != tiles->selected &&
            !ShownByLayout_(tiles, tile))
            SetGroupVisible_(tile, ZEL_FALSE);
        if (started)
        {
            // Shown before the move begins, so an arriving tile is visible on its way. A tile that
            // leaves is hidden when its own animation ends.
            if (ShownByLayout_(tiles, tile))
                SetGroupVisible_(tile, ZEL_TRUE);
            ZelConferenceTilesAnimationRestartAnimated(&tile->animation, layoutDuration);
        }
        if (ended)
        {
            // Removed tiles stay until the layout has settled, so they can take part in the
            // closing movement.
            if (tile->state == ZEL_CONFERENCETILESTATE_REMOVED)
            {
                ZelConferenceTilesDeleteTile_(tiles, tile);
                continue;
            }
            if (tile->clearOnSettle)
            {
                ZelConferenceTilesClearVideo_(tile);
                tile->clearOnSettle = 0;
            }
        }
        if (statistics)
        {
            ZelSceneTextPrintf(&tile->texts[ZEL_CONFERENCETILES_TEXT_FRAMERATE], "%u",
                               (uint32_t)lround(tile->frames * 1000.0 / elapsed));
            // Restarts the count for the next interval, after the rate above has been taken from
            // it.
            tile->frames = 0;
            ZelVideoBufferStats stats;
            ZelVideoBufferStatsConstruct(&stats, tiles->allocator);
            if (ZelSceneVideoGetStats(&tile->video, &stats))
                ZelSceneTextPrintf(&tile->texts[ZEL_CONFERENCETILES_TEXT_PLAYOUT], "V: %u ms / %u. A: %s",
                                   (uint32_t)(stats.currentDelay / 1000000), stats.overruns,
                                   ZelStringCStr(&tile->participant->audioText));
            ZelVideoBufferStatsDestruct(&stats);
        }
        if (tiles->highlightMode == 3)
            ZelConferenceTilesApplyBorder_(tiles, tile, now);
        ++i;
    }

    // The flag gathers several requests into one bar layout per tick.
    if (tiles->bars[0].layoutNeeded)
    {
        ZelConferenceTilesLayoutTopBar(tiles);
        tiles->bars[0].layoutNeeded = 0;
    }
    if (tiles->bars[1].layoutNeeded)
    {
        ZelConferenceTilesLayoutBottomBar(tiles);
        tiles->bars[1].layoutNeeded = 0;
    }

    while (ZelVectorSize(&tiles->presses) != 0)
    {
        ZelConferenceTilesButton* button = tiles->presses.begin[0];
        if (button->releases == button->presses && button->pressEnd > now)
            break;
        button->presses--;
        button->releases--;
        // A button may be queued several times, so its background is cleared only when its last
        // press leaves.
        if (button->presses == 0)
            ZelSceneVideoSetBackgroundAlpha(&button->quad, 0);
        ZelVectorErase(&tiles->presses, tiles->presses.begin);
        // The queue's reference is dropped last, after the button and its entry are no longer
        // used.
        ZelRefCountedRelease(&button->ref);
    }

    // Meters without an update for 250 ms are removed. Looking only at the front relies on the
    // list being ordered from the oldest update to the newest.
    while (ZelVectorSize(&tiles->liveMeters) != 0 && now - tiles->liveMeters.begin[0]->updated > 250000000)
        ZelConferenceTilesMeterRemove_(tiles, tiles->liveMeters.begin[0]);

    if (tiles->barsShown && tiles->hideLocks == 0 && now > tiles->autoHideDeadline)
    {
        const double d2 = ZelConferenceTilesGetDuration(2);
        ZelConferenceTilesAnimationRestartAnimated(&tiles->bars[0].animation, d2);
        ZelConferenceTilesAnimationRestartAnimated(&tiles->bars[1].animation, d2);
        // The restarts above only flag the bars, so their end position is computed in a later
        // tick, when barsShown is already off.
        tiles->barsShown = 0;
    }

    if (tiles->pendingTap != NULL && now > tiles->pendingTapDeadline)
    {
        // Must run before the toggle, which changes barsShown. A tap while neither bars nor strips
        // are shown also makes the tapped tile's view primary.
        if (!tiles->barsShown && !tiles->strips[0].shown && !tiles->strips[1].shown && tiles->pendingTap->view != NULL)
            tiles->primary = tiles->pendingTap->view;
        ZelConferenceTilesToggleBars(tiles, now);
        // Cleared so that one tap toggles the bars once.
        tiles->pendingTap = NULL;
    }
    ZelMutexUnlock(&tiles->lock);
}
