/*
 * Turns mouse and touch events on the conference view into taps, drags, pinches, button clicks and
 * camera commands. The mouse and touch entry points take the tiles lock, pick the one stroke the
 * event belongs to and pass it to the started, moved or ended handler, which switches on the
 * stroke's state. Handlers learn what lies under the pointer from a hit test, in which the scene
 * calls back into the Hit_ functions and these fill a record. Callbacks to the owner are collected
 * in a Deferred_ and run after the lock is released. Changes of placement, selection or corner are
 * stored on the shared tiles object and end in a layout request.
 */
#include "render/tiles/ZelConferenceTiles.h"

#include "Zel/Os/ZelAssert.h"
#include "render/ZelWindow.h"

#include <math.h>
#include <string.h>

typedef ZelConferenceTilesTile Tile_;
typedef ZelConferenceTilesStroke Stroke_;

// Has to stay zero: HitTest_ clears the record and the callbacks write a kind when they match, so
// an untouched record reads as nothing.
#define HIT_NOTHING_ 0u
#define HIT_BUTTON_ 1u
#define HIT_TILE_ 2u
// The icon callback has already dealt with this hit, so a press that gets it leaves its stroke
// idle.
#define HIT_TOGGLED_ 3u
#define HIT_CONTROL_ 4u

// Travels through the scene as the opaque event data of a pointer event and comes back filled by
// the callback whose node was picked.
typedef struct Hit_
{
    // Tells the icon callback whether it may toggle. Hit tests made during a move clear it, so
    // sliding over an icon changes nothing.
    uint8_t act;
    uint32_t kind;
    ZelConferenceTilesButton* button;
    Tile_* tile;
    uint32_t control;
    // Place within a control, from -1 to 1 with 0 in the middle: x and y for the pad, z for the
    // other control. Those that don't apply stay 0.
    double x, y, z;
} Hit_;

/* What runs after the main lock is released. */
typedef struct Deferred_
{
    // Holds a reference taken in StrokeEnded and given back in RunDeferred_. The stream below is
    // held the same way through Command_.
    ZelConferenceTilesButton* button;
    ZelConferenceTilesStream* stream;
    uint32_t command;
    double values[3];
    // Tells a command without values from one whose values are all zero; without it the callback
    // gets NULL.
    uint8_t hasValues;
} Deferred_;

// Nanoseconds in a millisecond, the unit in which deadlines are added to a ZelTime.
static const int64_t kMs_ = 1000000;

// Unpinning does not lead to one fixed result: a local camera remains FIXED, while other tiles go
// back to NORMAL and may again be bumped to a strip.
static void TogglePin_(ZelConferenceTiles* tiles, Tile_* tile)
{
    tile->pinned = !tile->pinned;
    if (tile->pinned)
        tile->placement = ZEL_CONFERENCETILES_PLACEMENT_FIXED;
    else
        tile->placement = tile->kind == ZEL_CONFERENCETILES_KIND_CAMERA && !tile->remote
                              ? ZEL_CONFERENCETILES_PLACEMENT_FIXED
                              : ZEL_CONFERENCETILES_PLACEMENT_NORMAL;
    ZelConferenceTilesRefreshIcons(tiles, tile);
    ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_TRUE);
}

// Leaving the strip works out the placement afresh from the pin and the kind of tile. The pin
// itself is untouched on the way in, so a pinned tile comes back as FIXED.
static void ToggleStrip_(ZelConferenceTiles* tiles, Tile_* tile)
{
    if (tile->placement == ZEL_CONFERENCETILES_PLACEMENT_STRIP)
        tile->placement = tile->pinned || (tile->kind == ZEL_CONFERENCETILES_KIND_CAMERA && !tile->remote)
                              ? ZEL_CONFERENCETILES_PLACEMENT_FIXED
                              : ZEL_CONFERENCETILES_PLACEMENT_NORMAL;
    else
    {
        tile->placement = ZEL_CONFERENCETILES_PLACEMENT_STRIP;
        // A selected tile is drawn large over its view, which would contradict having just been
        // sent to the strip.
        if (tiles->selected == tile)
            tiles->selected = NULL;
    }
    ZelConferenceTilesRefreshIcons(tiles, tile);
    ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_TRUE);
}

static ZelConferenceTiles* TilesOf_(void* userData)
{
    return static_cast<ZelConferenceTilesView*>(userData)->tiles_;
}

// Finds the tile by comparing the address of its embedded node with the picked one. The list is
// walked under the tiles lock, which the event entry points take before any hit test.
void ZelConferenceTilesTileHit_(ZelSceneNode* node, const float*, void* eventData, void* userData)
{
    ZelConferenceTiles* tiles = TilesOf_(userData);
    Hit_* hit = static_cast<Hit_*>(eventData);
    for (Tile_** t = tiles->tiles.begin; t != tiles->tiles.end; ++t)
        if (&(*t)->video.base == node)
        {
            hit->kind = HIT_TILE_;
            hit->tile = *t;
            return;
        }
}

void ZelConferenceTilesButtonHit_(ZelSceneNode* node, const float*, void* eventData, void* userData)
{
    ZelConferenceTiles* tiles = TilesOf_(userData);
    Hit_* hit = static_cast<Hit_*>(eventData);
    for (uint32_t b = 0; b < 2; ++b)
    {
        ZelConferenceTilesBar* bar = &tiles->bars[b];
        for (ZelConferenceTilesButton** button = bar->buttons.begin; button != bar->buttons.end; ++button)
            if (&(*button)->quad.base == node)
            {
                hit->kind = HIT_BUTTON_;
                hit->button = *button;
                return;
            }
    }
}

// Pin and strip icons take effect right here, on the press. The other icons are reported as
// controls, with the place of the pointer inside them, and the stroke handlers decide what to
// send.
void ZelConferenceTilesIconHit_(ZelSceneNode* node, const float* picked, void* eventData, void* userData)
{
    ZelConferenceTiles* tiles = TilesOf_(userData);
    Hit_* hit = static_cast<Hit_*>(eventData);
    for (Tile_** t = tiles->tiles.begin; t != tiles->tiles.end; ++t)
        for (uint32_t i = 0; i < 4; ++i)
        {
            ZelSceneVideo* icon = &(*t)->icons[i];
            if (&icon->base != node)
                continue;
            hit->tile = *t;
            if (i == ZEL_CONFERENCETILES_ICON_PIN || i == ZEL_CONFERENCETILES_ICON_STRIP)
            {
                hit->kind = HIT_TOGGLED_;
                if (hit->act)
                    (i == ZEL_CONFERENCETILES_ICON_PIN ? TogglePin_ : ToggleStrip_)(tiles, *t);
                return;
            }
            /* The pick answers in the drawn picture, which an icon fits into its quad: the controls
               read the place within the quad. */
            double u, v;
            // The texture and the rectangle are read together under the icon's own lock, so that
            // crop and size belong to the same picture.
            ZelMutexLock(&icon->lock);
            const ZelSceneTexture* texture = icon->texture;
            const double w = icon->x1 - icon->x0, h = icon->y1 - icon->y0;
            // Goes from a fraction of the drawn picture to a fraction of the quad. With a quad 100
            // wide, cropLeft 10 and cropWidth 80, a pick at 0.5 gives (10 + 40) / 100 = 0.5, and a
            // pick at 0 gives 0.1. An empty quad gives 0 instead of a division by zero.
            u = w > 0 ? (texture->cropLeft + picked[0] * texture->cropWidth) / w : 0;
            v = h > 0 ? (texture->cropBottom + picked[1] * texture->cropHeight) / h : 0;
            ZelMutexUnlock(&icon->lock);
            hit->kind = HIT_CONTROL_;
            hit->control = i;
            // Stretches 0..1 to -1..1, so that the centre of the control is 0 and the sign gives
            // the direction.
            if (i == ZEL_CONFERENCETILES_ICON_PAD)
            {
                hit->x = 2 * u - 1;
                hit->y = 2 * v - 1;
            }
            else
                hit->z = 2 * v - 1;
            return;
        }
}

// Clears the record first, because a pointer event that meets no node calls none of the callbacks
// and must still leave a defined answer.
static void HitTest_(ZelConferenceTiles*, ZelConferenceTilesView* view, int32_t wx, int32_t wy, ZelBool act,
                     Hit_* hit)
{
    memset(hit, 0, sizeof(*hit));
    hit->act = act ? 1 : 0;
    ZelSceneViewportPointerEvent(&view->viewport, wx, wy, hit);
}

// Reduces a place on the pad to one of eight directions. Inside a circle of radius 0.5 there is no
// direction: it returns false and leaves dx and dy unwritten, so callers must check the result.
ZelBool ZelConferenceTilesDirection_(double x, double y, int32_t* dx, int32_t* dy)
{
    if (x * x + y * y < 0.25)
        return ZEL_FALSE;
    // Tangents of 67.5 and 22.5 degrees, the borders between the eight sectors of 45 degrees.
    const double k = 2.41421356, m = 0.41421356;
    // Both true means above the two steep lines, neither means below them, and in both cases x is
    // too small to count. For (0.8, 0.1) only down holds, so dx is 1; the flat lines below then
    // give dy 0. For (0.6, 0.6) both dx and dy become 1.
    const ZelBool up = y >= k * x, down = y >= -k * x;
    *dx = (up && down) || (!up && !down) ? 0 : up ? -1 : 1;
    const ZelBool a = y >= m * x, b = y >= -m * x;
    *dy = a && b ? 1 : !a && !b ? -1 : 0;
    return ZEL_TRUE;
}

// Chooses where the small picture comes to rest from where it was dropped. The result is stored
// per axis as 0 for the low end, 1 for the middle and 2 for the high end, and the next layout
// turns it back into a position.
void ZelConferenceTilesSnapPipCorner(ZelConferenceTiles* tiles, const ZelConferenceTilesIntRect* inner,
                                     const ZelConferenceTilesIntRect* picture)
{
    const int64_t L = picture->x0 - inner->x0, R = inner->x1 - picture->x1, B = picture->y0 - inner->y0,
                  T = inner->y1 - picture->y1;
    // An end wins when its gap is less than half of the opposite one. Gaps of 100 on the left and
    // 300 on the right give 200 < 300, so left; 150 and 200 give the middle. A picture dragged
    // past an edge has a negative gap and snaps to that edge.
    uint32_t h = 2 * L < R ? 0 : 2 * R < L ? 2 : 1;
    uint32_t v = 2 * B < T ? 0 : 2 * T < B ? 2 : 1;
    // The middle on both axes would leave the picture over the centre of the view, so each branch
    // below moves one axis to an end.
    if (h == 1 && v == 1)
    {
        const int64_t a = L * (T + B), c = B * (L + R);
        if (a < c)
        {
            if (a + c <= 0)
                h = 0;
            else
                v = 2;
        }
        else
        {
            if (a + c <= 0)
                v = 0;
            else
                h = 2;
        }
    }
    tiles->pipCorner[0] = h;
    tiles->pipCorner[1] = v;
    ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_TRUE);
}

// Takes a reference on the stream, because the command runs after unlocking, when the stream could
// otherwise go away. There is a single slot, so a handler may call this at most once per event.
static void Command_(Deferred_* deferred, ZelConferenceTilesStream* stream, uint32_t command, const double* values)
{
    ZelConferenceTilesStreamAcquire(stream);
    deferred->stream = stream;
    deferred->command = command;
    deferred->hasValues = values != NULL;
    // A non-null pointer must lead to three doubles; they are copied because callers pass arrays
    // on their stack.
    if (values != NULL)
        memcpy(deferred->values, values, sizeof(deferred->values));
}

static void PushAutoHide_(ZelConferenceTiles* tiles, ZelTime now)
{
    tiles->autoHideDeadline = now + 5000 * kMs_;
}

// Begins a stroke according to what was pressed. The stroke must be idle on entry. Where a case
// leaves it idle, as after a toggled icon or a single-step camera command, the later moves and the
// release find nothing to do.
static void StrokeStarted(ZelConferenceTiles* tiles, ZelConferenceTilesView* view, Stroke_* stroke, int32_t x,
                          int32_t y, Deferred_* deferred)
{
    ZEL_ASSERT(stroke->state == ZEL_CONFERENCETILESSTROKESTATE_IDLE);
    const ZelTime now = ZelConferenceTilesNow_(tiles);
    Hit_ hit;
    // Passes act as true, so a press on a pin or strip icon has already changed the tile when this
    // returns.
    HitTest_(tiles, view, x, y, ZEL_TRUE, &hit);
    stroke->view = view;
    stroke->movePip = 0;
    switch (hit.kind)
    {
    case HIT_NOTHING_:
        stroke->state = ZEL_CONFERENCETILESSTROKESTATE_BACKGROUND;
        stroke->lastX = x;
        stroke->lastY = y;
        break;
    case HIT_BUTTON_:
        stroke->state = ZEL_CONFERENCETILESSTROKESTATE_BUTTON;
        stroke->button = hit.button;
        // Several strokes can hold one button, so presses counts them and the highlight goes on
        // with the first.
        if (hit.button->presses++ == 0)
            ZelSceneVideoSetBackgroundAlpha(&hit.button->quad, 255);
        PushAutoHide_(tiles, now);
        break;
    case HIT_TILE_:
        // A second stroke on a tile turns both into a pinch, each pointing to the other. A tile
        // whose stroke is already pinching is not paired again: the newcomer becomes a stroke of
        // its own.
        if (hit.tile->stroke != NULL && hit.tile->stroke->state != ZEL_CONFERENCETILESSTROKESTATE_PINCH)
        {
            stroke->partner = hit.tile->stroke;
            hit.tile->stroke->partner = stroke;
            stroke->state = hit.tile->stroke->state = ZEL_CONFERENCETILESSTROKESTATE_PINCH;
        }
        else
        {
            hit.tile->stroke = stroke;
            stroke->state = ZEL_CONFERENCETILESSTROKESTATE_TILE;
        }
        stroke->tile = hit.tile;
        stroke->lastX = x;
        stroke->lastY = y;
        break;
    case HIT_CONTROL_:
    {
        Tile_* tile = hit.tile;
        ZelConferenceTilesStream* stream = tile->stream;
        // One stroke at a time may steer a stream. A second press on its controls is dropped and
        // its stroke stays idle.
        if (stream == NULL || stream->controlStroke != NULL)
            break;
        const int32_t capability = hit.control == ZEL_CONFERENCETILES_ICON_PAD ? tile->panTilt : tile->zoom;
        // With capability 1 a press sends one command, number 3, with directions of -1, 0 or 1,
        // and no stroke is kept. Other values get a continuous stroke: command 0 here, 1 for moves
        // and 2 at the end.
        if (capability == 1)
        {
            double values[3] = {0, 0, 0};
            if (hit.control == ZEL_CONFERENCETILES_ICON_PAD)
            {
                int32_t dx, dy;
                if (!ZelConferenceTilesDirection_(hit.x, hit.y, &dx, &dy))
                    break;
                values[0] = dx;
                values[1] = dy;
            }
            else
            {
                // The middle half of the control is neutral. A press at 0.7 sends 1, one at -0.7
                // sends -1 and one at 0.2 sends nothing.
                if (hit.z > -0.5 && hit.z < 0.5)
                    break;
                values[2] = hit.z >= 0.5 ? 1 : -1;
            }
            Command_(deferred, stream, 3, values);
            break;
        }
        stroke->state = ZEL_CONFERENCETILESSTROKESTATE_CONTROL;
        stroke->tile = tile;
        stroke->stream = stream;
        stroke->control = hit.control;
        // Stroke and stream now point at each other without holding references, so StrokeEnded and
        // Forget_ must clear both sides.
        stream->controlStroke = stroke;
        const double values[3] = {hit.x, hit.y, hit.z};
        Command_(deferred, stream, 0, values);
        break;
    }
    default:
        break;
    }
}

// Advances a stroke that is already under way. It may change the state, for instance from tap to
// drag, or cancel the stroke by making it idle.
static void StrokeMoved(ZelConferenceTiles* tiles, ZelConferenceTilesView* view, Stroke_* stroke, int32_t x, int32_t y,
                        Deferred_* deferred)
{
    const ZelTime now = ZelConferenceTilesNow_(tiles);
    Hit_ hit;
    switch (stroke->state)
    {
    case ZEL_CONFERENCETILESSTROKESTATE_BUTTON:
        HitTest_(tiles, view, x, y, ZEL_FALSE, &hit);
        // Sliding off the button cancels the press for good: the stroke goes idle, so sliding back
        // neither highlights nor clicks.
        if (hit.kind != HIT_BUTTON_ || hit.button != stroke->button)
        {
            if (--stroke->button->presses == 0)
                ZelSceneVideoSetBackgroundAlpha(&stroke->button->quad, 0);
            stroke->button = NULL;
            stroke->state = ZEL_CONFERENCETILESSTROKESTATE_IDLE;
        }
        PushAutoHide_(tiles, now);
        return;
    case ZEL_CONFERENCETILESSTROKESTATE_TILE:
    {
        // Small movements still count as a tap. The press point is kept until the limit is
        // reached, so slow movement adds up: 3 across and 1 down stays a tap, 3 and 2 becomes a
        // drag.
        if (abs(x - stroke->lastX) + abs(y - stroke->lastY) < 5)
            return;
        Tile_* tile = stroke->tile;
        // A drag on a resting strip scrolls the whole strip. State 1 means a stroke is leading the
        // scroll, StrokeEnded turns it into 2, and the layout limits the scroll position in state
        // 0 alone.
        if (tile->placedBy == ZEL_CONFERENCETILES_PLACED_STRIP && tile != tiles->selected &&
            tile->strip->scrollState == 0)
        {
            tile->strip->scrollState = 1;
            tile->strip->lastStep = now;
        }
        stroke->state = ZEL_CONFERENCETILESSTROKESTATE_DRAG;
        stroke->movePip = tiles->pip && !tile->remote;
    }
        // The same event goes on as a drag, so the distance covered before the limit was reached
        // is not lost.
        [[fallthrough]];
    case ZEL_CONFERENCETILESSTROKESTATE_DRAG:
    {
        Tile_* tile = stroke->tile;
        // Window y grows downwards and the scene's upwards, hence the reversed difference.
        int32_t dx = x - stroke->lastX, dy = stroke->lastY - y;
        // Turns the movement into the axes of the rotated view. Case 1 is a half turn, the next
        // two are quarter turns: 10 to the right becomes 10 down in case 2 and 10 up in case 3.
        switch (view->rotation)
        {
        case 1: dx = -dx; dy = -dy; break;
        case 2: { const int32_t t = dx; dx = dy; dy = -t; break; }
        case 3: { const int32_t t = dx; dx = -dy; dy = t; break; }
        default: break;
        }
        stroke->lastX = x;
        stroke->lastY = y;
        ZelConferenceTilesStrip* strip = tile->strip;
        if (tile->placedBy == ZEL_CONFERENCETILES_PLACED_STRIP && strip->scrollState == 1)
        {
            strip->scroll += dx;
            // At least 1, so the division below can't be by zero. This happens on the move that
            // starts the scroll, where lastStep was set to now a moment ago.
            const int64_t elapsed = now - strip->lastStep > 0 ? now - strip->lastStep : 1;
            // Pixels per second: 8 pixels in 16 ms are 8e9 / 16e6 = 500. The cap of 4000 either
            // way bounds the result for very short intervals.
            strip->velocity = dx * 1e9 / (double)elapsed;
            strip->velocity = strip->velocity > 4000 ? 4000 : strip->velocity < -4000 ? -4000 : strip->velocity;
            strip->lastStep = now;
        }
        else if (stroke->movePip)
        {
            // Shifts the target itself, which StrokeEnded later hands to the corner choice as the
            // place of the drop.
            tile->target.x0 += dx;
            tile->target.x1 += dx;
            tile->target.y0 += dy;
            tile->target.y1 += dy;
            ZelConferenceTilesAnimationRestart(&tile->animation, ZelConferenceTilesGetDuration(3));
        }
        else
        {
            const double w = tile->display.x1 - tile->display.x0, h = tile->display.y1 - tile->display.y0;
            // The pan is given as a fraction of the displayed size, so an empty display has to be
            // skipped.
            if (w > 0 && h > 0)
                ZelSceneVideoPanBy(&tile->video, dx / w, dy / h);
        }
        return;
    }
    case ZEL_CONFERENCETILESSTROKESTATE_PINCH:
    {
        const Stroke_* partner = stroke->partner;
        // The partner is NULL once its tile was forgotten. The stroke then just keeps track of its
        // position.
        if (partner != NULL)
        {
            const double px = partner->lastX, py = partner->lastY;
            // Zooms by the ratio of the distances to the partner's last position before and after
            // this move. Squares are compared and one root is taken: from (30, 40) to (60, 80)
            // with the partner at (0, 0) gives sqrt(10000 / 2500) = 2.
            const double before = (px - stroke->lastX) * (px - stroke->lastX) + (py - stroke->lastY) * (py - stroke->lastY);
            const double after = (px - x) * (px - x) + (py - y) * (py - y);
            if (before > 0)
                ZelSceneVideoZoom(&stroke->tile->video, sqrt(after / before));
        }
        stroke->lastX = x;
        stroke->lastY = y;
        return;
    }
    case ZEL_CONFERENCETILESSTROKESTATE_BACKGROUND:
        // Any movement spoils a tap on the background, so the bars toggle for a press and release
        // in place.
        stroke->state = ZEL_CONFERENCETILESSTROKESTATE_IDLE;
        return;
    case ZEL_CONFERENCETILESSTROKESTATE_CONTROL:
        HitTest_(tiles, view, x, y, ZEL_FALSE, &hit);
        // Positions outside the control are not sent, but the stroke stays active, so steering
        // resumes when the pointer returns.
        if (hit.kind == HIT_CONTROL_ && hit.tile == stroke->tile && hit.control == stroke->control &&
            stroke->stream != NULL)
        {
            const double values[3] = {hit.x, hit.y, hit.z};
            Command_(deferred, stroke->stream, 1, values);
        }
        return;
    default:
        return;
    }
}

// Finishes the stroke's action by its state, then resets the stroke so that it can be reused. The
// tile is read before the reset, since the cases and the cleanup both need it.
static void StrokeEnded(ZelConferenceTiles* tiles, ZelConferenceTilesView* view, Stroke_* stroke, Deferred_* deferred)
{
    const ZelTime now = ZelConferenceTilesNow_(tiles);
    Tile_* tile = stroke->tile;
    switch (stroke->state)
    {
    case ZEL_CONFERENCETILESSTROKESTATE_BUTTON:
    {
        ZelConferenceTilesButton* button = stroke->button;
        button->releases++;
        button->pressEnd = now + 300 * kMs_;
        // This reference belongs to the presses list. If the push fails, it and both counters are
        // taken back.
        ZelRefCountedAcquire(&button->ref);
        if (!ZelVectorPushBack(&tiles->presses, &button))
        {
            button->presses--;
            button->releases--;
            ZelRefCountedRelease(&button->ref);
        }
        if (button->click != NULL)
        {
            // A second reference, for the click that runs after unlocking.
            ZelRefCountedAcquire(&button->ref);
            deferred->button = button;
        }
        PushAutoHide_(tiles, now);
        break;
    }
    case ZEL_CONFERENCETILESSTROKESTATE_TILE:
        // A second tap on the same tile toggles its selection. The first tap merely leaves the
        // tile in pendingTap with a deadline 300 ms away, and a tap on another tile replaces it.
        if (tiles->pendingTap == tile)
        {
            tiles->pendingTap = NULL;
            if (tiles->selected == tile)
            {
                tiles->selected = NULL;
                ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_TRUE);
            }
            else
            {
                Tile_* previous = tiles->selected;
                tiles->selected = tile;
                tiles->selectedView = view;
                if (previous != NULL)
                    ZelConferenceTilesRefreshIcons(tiles, previous);
                ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_TRUE);
            }
            ZelConferenceTilesRefreshIcons(tiles, tile);
        }
        else
        {
            tiles->pendingTap = tile;
            tiles->pendingTapDeadline = now + 300 * kMs_;
        }
        break;
    case ZEL_CONFERENCETILESSTROKESTATE_DRAG:
        if (tile->placedBy == ZEL_CONFERENCETILES_PLACED_STRIP && tile->strip->scrollState == 1)
            tile->strip->scrollState = 2;
        if (stroke->movePip && tile->view != NULL)
            ZelConferenceTilesSnapPipCorner(tiles, &tile->view->inner, &tile->target);
        break;
    case ZEL_CONFERENCETILESSTROKESTATE_PINCH:
    {
        Stroke_* partner = stroke->partner;
        if (partner != NULL)
        {
            // The finger still down takes over the tile. It continues as a drag, not as a tile
            // stroke, so that lifting it isn't taken for a tap.
            if (tile->stroke == stroke)
                tile->stroke = partner;
            partner->partner = NULL;
            partner->state = ZEL_CONFERENCETILESSTROKESTATE_DRAG;
            partner->movePip = 0;
        }
        else if (tile->stroke == stroke)
            tile->stroke = NULL;
        break;
    }
    case ZEL_CONFERENCETILESSTROKESTATE_BACKGROUND:
        // When nothing is shown yet, the tapped view becomes the primary one, the view in which
        // the layout places the strips.
        if (!tiles->barsShown && !tiles->strips[0].shown && !tiles->strips[1].shown)
            tiles->primary = view;
        ZelConferenceTilesToggleBars(tiles, now);
        break;
    case ZEL_CONFERENCETILESSTROKESTATE_CONTROL:
        if (stroke->stream != NULL)
        {
            // Ends the sequence that command 0 began; it carries no values.
            Command_(deferred, stroke->stream, 2, NULL);
            stroke->stream->controlStroke = NULL;
        }
        break;
    default:
        break;
    }
    // Detaches the tile only if it still names this stroke, as a later stroke may have taken its
    // place. The pinch case above has done its own handover.
    if ((stroke->state == ZEL_CONFERENCETILESSTROKESTATE_TILE || stroke->state == ZEL_CONFERENCETILESSTROKESTATE_DRAG) &&
        tile != NULL && tile->stroke == stroke)
        tile->stroke = NULL;
    stroke->state = ZEL_CONFERENCETILESSTROKESTATE_IDLE;
    stroke->tile = NULL;
    stroke->stream = NULL;
    stroke->partner = NULL;
    stroke->button = NULL;
}

// Cuts a stroke off from everything that points back at it, without sending commands or clicks. A
// pinch partner stays in its state with a NULL partner, which the move and end handlers allow for.
// The button, its press count and the tile's own pointer are left to the caller.
static void Forget_(Stroke_* stroke)
{
    if (stroke->partner != NULL)
        stroke->partner->partner = NULL;
    stroke->state = ZEL_CONFERENCETILESSTROKESTATE_IDLE;
    stroke->tile = NULL;
    stroke->partner = NULL;
    if (stroke->stream != NULL && stroke->stream->controlStroke == stroke)
        stroke->stream->controlStroke = NULL;
    stroke->stream = NULL;
}

// Makes every stroke let go of the tile, so that no later event reaches it through one.
void ZelConferenceTilesForgetTile_(ZelConferenceTiles* tiles, Tile_* tile)
{
    /* Idle strokes too: a stroke cut short elsewhere may still hold the tile, and the next press reads it. */
    if (tiles->mouse.tile == tile)
        Forget_(&tiles->mouse);
    for (Stroke_** s = tiles->strokes.begin; s != tiles->strokes.end; ++s)
        if ((*s)->tile == tile)
            Forget_(*s);
    tile->stroke = NULL;
}

void ZelConferenceTilesForgetButton_(ZelConferenceTiles* tiles, ZelConferenceTilesButton* button)
{
    if (tiles->mouse.state == ZEL_CONFERENCETILESSTROKESTATE_BUTTON && tiles->mouse.button == button)
    {
        tiles->mouse.state = ZEL_CONFERENCETILESSTROKESTATE_IDLE;
        tiles->mouse.button = NULL;
    }
    for (Stroke_** s = tiles->strokes.begin; s != tiles->strokes.end; ++s)
        if ((*s)->state == ZEL_CONFERENCETILESSTROKESTATE_BUTTON && (*s)->button == button)
        {
            (*s)->state = ZEL_CONFERENCETILESSTROKESTATE_IDLE;
            (*s)->button = NULL;
        }
}

// Must be called without the tiles lock, so that a callback may use functions that take it. The
// references taken earlier keep button and stream alive until their callback has returned.
static void RunDeferred_(ZelConferenceTiles* tiles, Deferred_* deferred)
{
    if (deferred->button != NULL)
    {
        deferred->button->click(deferred->button, deferred->button->clickData);
        ZelRefCountedRelease(&deferred->button->ref);
    }
    if (deferred->stream != NULL)
    {
        if (tiles->cameraControl != NULL)
            tiles->cameraControl(tiles, deferred->stream, deferred->command,
                                 deferred->hasValues ? deferred->values : NULL, tiles->ownerData);
        // Released even if no callback is set, since Command_ took the reference regardless.
        ZelConferenceTilesStreamRelease(deferred->stream);
    }
}

// There is one mouse stroke for all views. Actions are 0 for press, 1 for release, 2 for move and
// 3 for the wheel; others are ignored.
void ZelConferenceTilesViewMouseEvent(ZelConferenceTilesView* view, uint32_t action, int32_t x, int32_t y,
                                      int32_t notches)
{
    ZelConferenceTiles* tiles = view->tiles_;
    Deferred_ deferred;
    memset(&deferred, 0, sizeof(deferred));
    ZelMutexLock(&tiles->lock);
    Stroke_* stroke = &tiles->mouse;
    switch (action)
    {
    case 0:
        // A press can arrive while the previous stroke never saw its release. The tile and the
        // button highlight are let go first, because Forget_ clears the tile pointer needed here.
        if (stroke->tile != NULL && stroke->tile->stroke == stroke)
            stroke->tile->stroke = NULL;
        if (stroke->state == ZEL_CONFERENCETILESSTROKESTATE_BUTTON && stroke->button != NULL &&
            --stroke->button->presses == 0)
            ZelSceneVideoSetBackgroundAlpha(&stroke->button->quad, 0);
        Forget_(stroke);
        stroke->button = NULL;
        StrokeStarted(tiles, view, stroke, x, y, &deferred);
        break;
    case 1:
        if (stroke->state != ZEL_CONFERENCETILESSTROKESTATE_IDLE)
            StrokeEnded(tiles, stroke->view != NULL ? stroke->view : view, stroke, &deferred);
        break;
    case 2:
        if (stroke->state != ZEL_CONFERENCETILESSTROKESTATE_IDLE)
            StrokeMoved(tiles, stroke->view != NULL ? stroke->view : view, stroke, x, y, &deferred);
        break;
    case 3:
    {
        Hit_ hit;
        HitTest_(tiles, view, x, y, ZEL_TRUE, &hit);
        if (hit.kind == HIT_TILE_ && notches != 0)
        {
            // The two factors are inverses, so as many notches back undo the zoom factor. Three
            // notches give about 1.2.
            const double factor = notches < 1 ? 16.0 / 17.0 : 17.0 / 16.0;
            for (int32_t i = 0; i < abs(notches); ++i)
                ZelSceneVideoZoom(&hit.tile->video, factor);
        }
        break;
    }
    default:
        break;
    }
    ZelMutexUnlock(&tiles->lock);
    RunDeferred_(tiles, &deferred);
}

// Each finger has its own stroke, found by its id. Types are 0 for down, 1 for move and 2 for up.
void ZelConferenceTilesViewTouchEvent(ZelConferenceTilesView* view, uint32_t type, int32_t id, int32_t x, int32_t y)
{
    ZelConferenceTiles* tiles = view->tiles_;
    Deferred_ deferred;
    memset(&deferred, 0, sizeof(deferred));
    ZelMutexLock(&tiles->lock);
    Stroke_* stroke = NULL;
    if (type == 0)
    {
        for (Stroke_** s = tiles->strokes.begin; s != tiles->strokes.end && stroke == NULL; ++s)
            if ((*s)->state == ZEL_CONFERENCETILESSTROKESTATE_IDLE)
                stroke = *s;
        if (stroke == NULL)
        {
            // Strokes are allocated one by one and the list holds pointers, so tiles and partners
            // can keep pointing at them when the list grows. Finished ones are reused. If memory
            // runs out, the touch is dropped and its later events find no stroke.
            stroke = static_cast<Stroke_*>(ZelAllocatorAllocate(tiles->allocator, sizeof(Stroke_)));
            if (stroke != NULL && !ZelVectorPushBack(&tiles->strokes, &stroke))
            {
                ZelAllocatorDeallocate(tiles->allocator, stroke, sizeof(*stroke));
                stroke = NULL;
            }
        }
        if (stroke != NULL)
        {
            // A reused stroke may carry leftovers. StrokeStarted asserts the idle state right
            // after this, so idle has to be the zero value.
            memset(static_cast<void*>(stroke), 0, sizeof(*stroke));
            stroke->touchId = id;
            StrokeStarted(tiles, view, stroke, x, y, &deferred);
        }
    }
    else
    {
        // Idle strokes keep their last id, so the state must be checked too, or a reused id could
        // match a finished stroke.
        for (Stroke_** s = tiles->strokes.begin; s != tiles->strokes.end && stroke == NULL; ++s)
            if ((*s)->touchId == id && (*s)->state != ZEL_CONFERENCETILESSTROKESTATE_IDLE)
                stroke = *s;
        if (stroke != NULL && type == 1)
            StrokeMoved(tiles, view, stroke, x, y, &deferred);
        else if (stroke != NULL && type == 2)
            StrokeEnded(tiles, view, stroke, &deferred);
    }
    ZelMutexUnlock(&tiles->lock);
    RunDeferred_(tiles, &deferred);
}

void ZelConferenceTilesViewMouse(ZelConferenceTilesView* view, const ZelWindowMouseEvent* event)
{
    // Negative actions are dropped before the cast, which would turn them into huge numbers.
    if (event->action >= 0)
        ZelConferenceTilesViewMouseEvent(view, (uint32_t)event->action, event->x, event->y, event->wheelSteps);
}
