/*
 * Computes where a conference tile's icons, labels, audio meters and border colour go, lays out
 * the two button bars, and passes the results to scene objects. The layout functions turn a tile's
 * display rectangle, or the primary view's width for the bars, into stored rectangles plus
 * matching scene calls; larger y is treated as the top. Audio levels, video frames and strip
 * clicks enter through functions that take tiles->lock and then call the layout helpers, which
 * take no lock themselves. Icon layout reads the shown flags, and meter placement reads the area
 * set by label layout, so those steps must come first.
 */
#include "render/tiles/ZelConferenceTiles.h"

#include "Zel/Video/Common/ZelVideoFrameProperties.h"

#include <algorithm>
#include <math.h>
#include <string.h>

typedef ZelConferenceTilesTile Tile_;

// Remembers the last image and visibility per icon, so the scene is touched only when one of them
// changes. This lets the refresh below run often without flushing frames or adding a child twice.
static void ShowIcon_(ZelConferenceTiles* tiles, Tile_* tile, uint32_t index, ZelBool shown, uint32_t image)
{
    if (tile->iconImage[index] != image)
    {
        tile->iconImage[index] = image;
        ZelSceneVideoFlush(&tile->icons[index]);
        ZelSceneVideoAddFrame(&tile->icons[index], &tiles->icons[image]);
    }
    // Both sides are reduced to 0 or 1 before comparing, so two different non-zero values do not
    // count as a change.
    if ((shown != 0) != (tile->iconShown[index] != 0))
    {
        tile->iconShown[index] = shown ? 1 : 0;
        if (shown)
            ZelSceneGroupAddChild(&tile->group, &tile->icons[index].base);
        else
            ZelSceneGroupRemoveChild(&tile->group, &tile->icons[index].base);
    }
}

// The pin and strip icons need buttonsAllowed; the pad and zoom icons depend only on selection and
// on the tile having that ability. A pinned or strip-placed tile keeps its icon when not selected,
// with the image showing the current state.
void ZelConferenceTilesRefreshIcons(ZelConferenceTiles* tiles, Tile_* tile)
{
    const ZelBool selected = tiles->selected == tile, strip = tile->placement == ZEL_CONFERENCETILES_PLACEMENT_STRIP;
    ShowIcon_(tiles, tile, ZEL_CONFERENCETILES_ICON_PIN, tile->buttonsAllowed && (tile->pinned || selected),
              tile->pinned ? 1 : 0);
    ShowIcon_(tiles, tile, ZEL_CONFERENCETILES_ICON_STRIP, tile->buttonsAllowed && (strip || selected), strip ? 3 : 2);
    ShowIcon_(tiles, tile, ZEL_CONFERENCETILES_ICON_PAD, selected && tile->panTilt != 0, 4);
    ShowIcon_(tiles, tile, ZEL_CONFERENCETILES_ICON_ZOOM, selected && tile->zoom != 0, 5);
    // Layout comes last because the positions depend on the iconShown flags just updated: the pin
    // moves aside for the strip icon, and the pad for the zoom icon.
    ZelConferenceTilesLayoutIcons(tiles, tile);
}

// Anchors the icons to the tile's upper right corner, with rectangles computed for hidden icons
// too. Sizes are given at full scale and then shrunk together by one factor, so proportions and
// gaps hold on small tiles.
void ZelConferenceTilesLayoutIcons(ZelConferenceTiles*, Tile_* tile)
{
    const ZelConferenceTilesRect d = tile->display;
    const double w = d.x1 - d.x0, h = d.y1 - d.y0;
    const double xr = d.x0 + 0.96875 * w, yt = d.y0 + 0.96875 * h;
    const ZelBool strip = tile->iconShown[ZEL_CONFERENCETILES_ICON_STRIP], pad = tile->iconShown[ZEL_CONFERENCETILES_ICON_PAD],
                  zoom = tile->iconShown[ZEL_CONFERENCETILES_ICON_ZOOM];
    // The widths and heights are sums of full-size parts: 99 is two 44 buttons and an 11 gap, 107
    // is a 64 pad, an 11 gap and a 32 zoom control, and 119 is a 44 button, an 11 gap and a 64
    // pad.
    double needW = strip ? 99 : 44, needH = 44;
    if (pad || zoom)
    {
        needW = std::max(needW, pad && zoom ? 107.0 : pad ? 64.0 : 32.0);
        needH = 119;
    }
    // The icon block may take at most 0.46875 of the tile in either direction, never exceeds full
    // size, and shrinks below a height of 220. A 320 by 180 tile with only the strip icon shown
    // gets min(1.52, 1.92, 1, 0.82) = 0.82, so buttons are 36 wide with gaps of 9.
    double s = std::min(std::min(0.46875 * w / needW, 0.46875 * h / needH), std::min(1.0, h / 220));
    // An inverted rectangle would give a negative scale and flip the icons; zero collapses them
    // instead.
    if (s < 0)
        s = 0;
    const double b = 44 * s, g = 11 * s, p = 64 * s;
    ZelConferenceTilesRect* r = tile->iconRects;
    r[ZEL_CONFERENCETILES_ICON_STRIP] = {xr - b, yt - b, xr, yt};
    const double pinRight = strip ? xr - b - g : xr;
    r[ZEL_CONFERENCETILES_ICON_PIN] = {pinRight - b, yt - b, pinRight, yt};
    r[ZEL_CONFERENCETILES_ICON_ZOOM] = {xr - p / 2, yt - b - g - p, xr, yt - b - g};
    const double padRight = zoom ? xr - p / 2 - g : xr;
    r[ZEL_CONFERENCETILES_ICON_PAD] = {padRight - p, yt - b - g - p, padRight, yt - b - g};
    for (uint32_t i = 0; i < 4; ++i)
        ZelSceneVideoSetRect(&tile->icons[i], r[i].x0, r[i].y0, r[i].x1, r[i].y1, tile->front);
}

// Returns the height of one label row for a tile of height h that needs c rows. Tall tiles get the
// fixed 8 * labelScale; below that the row shrinks smoothly. At scale 1 and 30 rows, h = 480 gives
// u = 16 and a row of 8, while h = 240 gives u = 8 and (1 - 8/32) * 8 = 6. The two branches meet
// at u = 2 * l, so there is no jump while resizing.
double ZelConferenceTilesTextUnit_(double h, uint32_t c, double labelScale)
{
    // Counting at least 30 rows keeps the text size the same when a few optional labels are
    // switched on or off.
    const double u = h / std::max((double)c, 30.0);
    double l = 8 * labelScale;
    if (u <= 2 * l)
        l = (1 - u / (4 * l)) * u;
    return l;
}

void ZelConferenceTilesAttachTexts_(ZelConferenceTiles* tiles, Tile_* tile)
{
    // Entries follow the index order of tile->texts, so a change to that order must be made here
    // too. Slot 1 is never wanted by this function and slot 5 always is.
    const ZelBool want[6] = {tiles->showNames, 0, tiles->showDebug, tiles->showDebug, tiles->showPlayout, 1};
    for (uint32_t i = 0; i < 6; ++i)
        if ((want[i] != 0) != (tile->textAttached[i] != 0))
        {
            // The flag records whether the add succeeded, so a failed attach is tried again on the
            // next call.
            if (want[i])
                tile->textAttached[i] = ZelSceneGroupAddChild(&tile->group, &tile->texts[i].base) ? 1 : 0;
            else
            {
                ZelSceneGroupRemoveChild(&tile->group, &tile->texts[i].base);
                tile->textAttached[i] = 0;
            }
        }
}

// Stacks meters and name upwards from the tile's bottom edge and the other texts downwards from
// its top, all in multiples of one row height l. It also sets area and z of the meters, which
// ZelConferenceTilesPlaceMeter_ relies on.
void ZelConferenceTilesLayoutLabels(ZelConferenceTiles* tiles, Tile_* tile)
{
    const ZelConferenceTilesRect d = tile->display;
    const double w = d.x1 - d.x0, h = d.y1 - d.y0;
    // Rows in the name bar: a name takes 8 (six of text and a margin row on both sides), and
    // meters add one row of bar and one of gap. Without a name a single margin row remains.
    const uint32_t a = (tiles->showNames ? 8 : 1) + (tiles->showMeters ? 2 : 0);
    // Debug adds two text lines of four rows plus a gap, and playout adds one. With everything on,
    // c is 8 + 2 + 10 + 5 = 25.
    const uint32_t c = a + (tiles->showDebug ? 10 : 0) + (tiles->showPlayout ? 5 : 0);
    // c is below 2 only when names, meters, debug and playout are all off; the previous rectangles
    // then stay as they were.
    if (c < 2)
        return;
    const double l = ZelConferenceTilesTextUnit_(h, c, tiles->labelScale);
    const double xl = d.x0 + 0.03125 * w, xr = d.x0 + 0.96875 * w;
    double y = d.y0 + l;
    const size_t n = ZelVectorSize(&tile->meters);
    if (tiles->showMeters)
    {
        /* The meter rows are kept even before a meter arrives, so the name does not jump. */
        const double r = n != 0 ? std::min((xr - xl) / (11.0 * n - 1), 1200.0) : 0;
        double x = xl;
        for (ZelConferenceTilesAudioMeter** m = tile->meters.begin; m != tile->meters.end; ++m, x += 11 * r)
        {
            (*m)->area = {x, y, x + 10 * r, y + l};
            (*m)->z = tile->front;
            ZelConferenceTilesPlaceMeter_(*m);
        }
        y += 2 * l;
    }
    ZelConferenceTilesRect* t = tile->textRects;
    t[ZEL_CONFERENCETILES_TEXT_NAME] = {xl, y, xr, y + 6 * l};
    const double xm = d.x0 + w / 2;
    // top moves down only past texts that are switched on, so a hidden text's rectangle coincides
    // with the next one and leaves no hole.
    double top = d.y1 - l;
    t[ZEL_CONFERENCETILES_TEXT_RESOLUTION] = {xl, top - 4 * l, xm, top};
    if (tiles->showDebug)
        top -= 5 * l;
    t[ZEL_CONFERENCETILES_TEXT_FRAMERATE] = {xl, top - 4 * l, xm, top};
    if (tiles->showDebug)
        top -= 5 * l;
    t[ZEL_CONFERENCETILES_TEXT_PLAYOUT] = {xl, top - 4 * l, xm, top};
    if (tiles->showPlayout)
        top -= 5 * l;
    t[ZEL_CONFERENCETILES_TEXT_RANK] = {xl, top - 4 * l, xm, top};
    t[ZEL_CONFERENCETILES_TEXT_STREAM] = t[ZEL_CONFERENCETILES_TEXT_NAME];
    for (uint32_t i = 0; i < 6; ++i)
        ZelSceneTextSetRect(&tile->texts[i], t[i].x0, t[i].y0, t[i].x1, t[i].y1, tile->front);
    tile->nameBarRect = {d.x0, d.y0, d.x1, d.y0 + a * l};
    // The bar lies midway between the tile's back and front depths, while texts and meters use the
    // front depth.
    ZelSceneVideoSetRect(&tile->nameBar, d.x0, d.y0, d.x1, d.y0 + a * l, (tile->front + tile->back) / 2);
}

// Writes the goal rectangle as x0, y0, x1, y1. Unselected tiles in a strip, or in a grid of two or
// more without pip, are pulled in slightly so that neighbours do not touch.
void ZelConferenceTilesTileTarget(ZelConferenceTiles* tiles, Tile_* tile, double* values)
{
    const ZelConferenceTilesIntRect r = tile->target;
    values[0] = r.x0;
    values[1] = r.y0;
    values[2] = r.x1;
    values[3] = r.y1;
    const ZelBool inStrip = tile->placedBy == ZEL_CONFERENCETILES_PLACED_STRIP;
    const ZelBool inSharedGrid = tile->placedBy == ZEL_CONFERENCETILES_PLACED_GRID && tile->view != NULL &&
                                 ZelVectorSize(&tile->view->tiles) >= 2 && !tiles->pip;
    if (tile != tiles->selected && (inStrip || inSharedGrid))
    {
        const double w = r.x1 - r.x0, h = r.y1 - r.y0, larger = std::max(w, h);
        // One fraction serves both axes, so the aspect ratio is kept. The inset is 1 percent,
        // capped at 3 units on the longer side: 200 by 100 loses 2 and 1 per edge, 640 by 360
        // loses 3 and about 1.7. An empty rectangle skips the division.
        const double f = larger > 0 ? std::min(3 / larger, 0.01) : 0;
        values[0] += f * w;
        values[2] -= f * w;
        values[1] += f * h;
        values[3] -= f * h;
    }
}

// Picks the border colour from the participant's place in the selection. The result depends on
// now, so blinking needs repeated calls.
void ZelConferenceTilesApplyBorder_(ZelConferenceTiles* tiles, Tile_* tile, ZelTime now)
{
    const ZelConferenceTilesParticipant* p = tile->participant;
    // Position 0 counts only if it belongs to the current selection generation; a position left
    // from an earlier one is ignored, and generation 0 never matches.
    const ZelBool first = p->selectionGeneration != 0 && p->selectionGeneration == tiles->selectionGeneration &&
                          p->selectionPosition == 0;
    uint32_t color = 8;
    if (first && (tiles->highlightMode == 2 || tiles->highlightMode == 3))
    {
        color = 9;
        if (tiles->highlightMode == 3)
        {
            // Nanoseconds become milliseconds. Colour 10 shows for 0-199, 400-599 and 800-999 ms,
            // colour 9 in between and for good from 1000 ms on, giving a short blink that settles
            // on the highlight.
            const int64_t t = (now - p->firstSince) / 1000000;
            color = t > 999 || (t > 599 && t < 800) || (t > 199 && t < 400) ? 9 : 10;
        }
    }
    ZelSceneVideoSetBorderColor(&tile->video, tiles->colors[color]);
}

void ZelConferenceTilesPlaceOverlayImage(ZelConferenceTiles* tiles, ZelConferenceTilesView* view, double* values)
{
    const ZelConferenceTilesIntRect r = view->rotated;
    const double iw = tiles->overlaySize[0], ih = tiles->overlaySize[1], w = r.x1 - r.x0, h = r.y1 - r.y0;
    // values[0] is the image's right edge and values[1] its lower edge. With room to spare it sits
    // 4 units inside the corner; otherwise it is centred on that axis. An image 300 wide in a 200
    // wide view gets its right edge at x0 + 250, so it overhangs by 50 on both sides.
    values[0] = iw + 8 < w ? r.x1 - 4 : r.x0 + (w + iw) / 2;
    values[1] = ih + 8 < h ? r.y0 + 4 : r.y0 + (h - ih) / 2;
}

static double BarWidth_(ZelConferenceTiles* tiles)
{
    const ZelConferenceTilesView* view = tiles->primary;
    return view != NULL ? view->rotated.x1 - view->rotated.x0 : tiles->defaultWidth;
}

// The title gets the left half and the timer the right end; the buttons go between them.
// Coordinates are local to the bar, whose upper edge is y = 0. shownButtons must agree with the
// shown flags, or the row is misaligned.
void ZelConferenceTilesLayoutTopBar(ZelConferenceTiles* tiles)
{
    ZelConferenceTilesBar* bar = &tiles->bars[0];
    const double W = BarWidth_(tiles);
    ZelSceneVideoSetRect(&bar->background, 0, -28, W, 0, 9.7);
    const double r = W <= 240 ? W / 4 : 60;
    ZelSceneTextSetRect(&tiles->title, 4, -24, W / 2 - 4, -4, 9.8);
    ZelSceneTextSetRect(&tiles->timer, W - r + 4, -24, W - 4, -4, 9.8);
    const uint32_t n = bar->shownButtons;
    // Buttons take 24 units each and end next to the timer if they fit, otherwise they start just
    // right of the middle. For W = 640 the room is 640 - 60 - 320 - 4 = 256: four buttons need 96
    // and start at 484, while eleven need 264 and start at 324.
    double x = 24.0 * n < W - r - W / 2 - 4 ? W - r - 24.0 * n : W / 2 + 4;
    for (ZelConferenceTilesButton** b = bar->buttons.begin; b != bar->buttons.end; ++b)
        if ((*b)->shown)
        {
            (*b)->rect = {x, -24, x + 20, -4};
            ZelSceneVideoSetRect(&(*b)->quad, x, -24, x + 20, -4, 9.8);
            x += 24;
        }
}

void ZelConferenceTilesLayoutBottomBar(ZelConferenceTiles* tiles)
{
    ZelConferenceTilesBar* bar = &tiles->bars[1];
    const double W = BarWidth_(tiles);
    ZelSceneVideoSetRect(&bar->background, 0, 0, W, 40, 9.7);
    const uint32_t n = bar->shownButtons;
    // Also guards the division by n below.
    if (n == 0)
        return;
    // Buttons share the width with 4 unit gaps, held between 32 and 64. For W = 320 and six
    // buttons d is 292 / 6, about 48.7, and the centred row starts at x = 4.
    const double d = std::min(std::max((W - 4.0 * n - 4) / n, 32.0), 64.0);
    double x = (W - (d + 4) * n + 4) / 2;
    for (ZelConferenceTilesButton** b = bar->buttons.begin; b != bar->buttons.end; ++b)
        if ((*b)->shown)
        {
            (*b)->rect = {x, 4, x + d, 36};
            ZelSceneVideoSetRect(&(*b)->quad, x, 4, x + d, 36, 9.8);
            for (ZelConferenceTilesStrip* strip = tiles->strips; strip != tiles->strips + 2; ++strip)
                if (strip->button == *b)
                {
                    // The count is an 11 by 11 box centred 9 units left of the button's middle, at
                    // a greater depth value than the button so it is drawn over it.
                    const double c = x + d / 2 - 9;
                    strip->countRect = {c - 5.5, 23.5, c + 5.5, 34.5};
                    ZelSceneTextSetRect(&strip->count, c - 5.5, 23.5, c + 5.5, 34.5, 9.9);
                }
            x += d + 4;
        }
}

double ZelConferenceTilesMeterFill_(int32_t level)
{
    const double e = pow((level + 96) / 96.0, 3);
    return std::min(std::max(e, 0.0), 1.0);
}

void ZelConferenceTilesPlaceMeter_(ZelConferenceTilesAudioMeter* meter)
{
    const ZelConferenceTilesRect a = meter->area;
    const double e = ZelConferenceTilesMeterFill_(meter->level);
    // The bar grows along the longer side of its area, from the left or from the bottom; a square
    // area grows upwards.
    if (a.x1 - a.x0 > a.y1 - a.y0)
        ZelSceneVideoSetRect(&meter->quad, a.x0, a.y0, a.x0 + e * (a.x1 - a.x0), a.y1, meter->z);
    else
        ZelSceneVideoSetRect(&meter->quad, a.x0, a.y0, a.x1, a.y0 + e * (a.y1 - a.y0), meter->z);
}

// Detaches a meter from its tile and the live list, then keeps it for reuse. It takes no lock,
// though it edits lists that other functions here change under tiles->lock, and it erases from
// liveMeters, so a caller walking that list must allow for the shift.
void ZelConferenceTilesMeterRemove_(ZelConferenceTiles* tiles, ZelConferenceTilesAudioMeter* meter)
{
    Tile_* tile = meter->tile;
    if (tile != NULL)
    {
        for (ZelConferenceTilesAudioMeter** m = tile->meters.begin; m != tile->meters.end; ++m)
            if (*m == meter)
            {
                ZelVectorErase(&tile->meters, m);
                break;
            }
        ZelSceneGroupRemoveChild(&tile->group, &meter->quad.base);
        // Runs after the erase so the remaining meters widen to fill the row.
        ZelConferenceTilesLayoutLabels(tiles, tile);
    }
    meter->tile = NULL;
    for (ZelConferenceTilesAudioMeter** m = tiles->liveMeters.begin; m != tiles->liveMeters.end; ++m)
        if (*m == meter)
        {
            ZelVectorErase(&tiles->liveMeters, m);
            break;
        }
    // If the free list cannot grow, nothing would own the meter any more, so it is destroyed here.
    if (!ZelVectorPushBack(&tiles->freeMeters, &meter))
    {
        ZelSceneVideoDestruct(&meter->quad);
        ZelAllocatorDeallocate(tiles->allocator, meter, sizeof(*meter));
    }
}

// Feeds one level into the meter for key on the participant's first tile, creating the meter on
// first use. Reports are dropped while meters are hidden or the participant has no tile.
void ZelConferenceTilesParticipantAudioEnergy(ZelConferenceTilesParticipant* p, uint32_t key, int32_t level)
{
    ZelConferenceTiles* tiles = p->tiles_;
    ZelMutexLock(&tiles->lock);
    if (tiles->showMeters && ZelVectorSize(&p->tiles) != 0)
    {
        Tile_* tile = p->tiles.begin[0];
        ZelConferenceTilesAudioMeter* meter = NULL;
        for (ZelConferenceTilesAudioMeter** m = tile->meters.begin; m != tile->meters.end; ++m)
            if ((*m)->key == key)
                meter = *m;
        if (meter != NULL)
        {
            // Moving the meter to the back keeps liveMeters ordered by last update, with the
            // longest silent one in front.
            for (ZelConferenceTilesAudioMeter** m = tiles->liveMeters.begin; m != tiles->liveMeters.end; ++m)
                if (*m == meter)
                {
                    ZelVectorErase(&tiles->liveMeters, m);
                    break;
                }
            ZelVectorPushBack(&tiles->liveMeters, &meter);
        }
        else
        {
            // A recycled meter still has its constructed quad and colours, so only a newly
            // allocated one needs the setup below.
            if (ZelVectorSize(&tiles->freeMeters) != 0)
            {
                meter = *ZelVectorBack(&tiles->freeMeters);
                ZelVectorPopBack(&tiles->freeMeters);
            }
            else
            {
                meter = static_cast<ZelConferenceTilesAudioMeter*>(
                    ZelAllocatorAllocate(tiles->allocator, sizeof(ZelConferenceTilesAudioMeter)));
                if (meter != NULL)
                {
                    memset(static_cast<void*>(meter), 0, sizeof(*meter));
                    ZelSceneVideoConstruct(&meter->quad, tiles->allocator);
                    meter->quad.base.pickable = 0;
                    const uint8_t green[3] = {0, 255, 0};
                    ZelSceneVideoSetBackgroundColor(&meter->quad, green);
                    ZelSceneVideoSetBackgroundAlpha(&meter->quad, 96);
                }
            }
            if (meter != NULL)
            {
                /* A meter freed while meters were hidden kept its hidden flag. */
                meter->quad.base.visible = 1;
                meter->level = -96;
                meter->tile = tile;
                meter->key = key;
                ZelVectorPushBack(&tiles->liveMeters, &meter);
                ZelConferenceTilesAudioMeter** at = tile->meters.begin;
                // Sorting by key gives the bars a fixed left to right order, whatever order the
                // sources first report in.
                while (at != tile->meters.end && (*at)->key < key)
                    ++at;
                ZelVectorInsert(&tile->meters, at, &meter);
                ZelSceneGroupAddChild(&tile->group, &meter->quad.base);
                // Sets the new meter's area and narrows its neighbours; the placement further down
                // needs that area.
                ZelConferenceTilesLayoutLabels(tiles, tile);
            }
        }
        if (meter != NULL)
        {
            meter->updated = ZelConferenceTilesNow_(tiles);
            // Smooths the level by giving the new value a weight of one fifth, in integers that
            // round towards zero. A new meter at -96 hearing -20 goes to -404 / 5 = -80, then to
            // -340 / 5 = -68.
            meter->level = (level + 4 * meter->level) / 5;
            ZelConferenceTilesPlaceMeter_(meter);
        }
    }
    ZelMutexUnlock(&tiles->lock);
}

// Hidden meters stay attached to their tiles and only lose visibility. Their levels stand still
// meanwhile, because energy reports are ignored until meters are shown again.
void ZelConferenceTilesShowAudioMeters(ZelConferenceTiles* tiles, ZelBool flag)
{
    ZelMutexLock(&tiles->lock);
    tiles->showMeters = flag ? 1 : 0;
    for (ZelConferenceTilesAudioMeter** m = tiles->liveMeters.begin; m != tiles->liveMeters.end; ++m)
        (*m)->quad.base.visible = tiles->showMeters;
    for (Tile_** t = tiles->tiles.begin; t != tiles->tiles.end; ++t)
        if (ZelVectorSize(&(*t)->meters) != 0)
            ZelConferenceTilesLayoutLabels(tiles, *t);
    ZelMutexUnlock(&tiles->lock);
}

// Shows the time since callStart as minutes and seconds, adding hours from 3600 s on: 3725 s reads
// 1:02:05.
void ZelConferenceTilesUpdateTimer(ZelConferenceTiles* tiles, ZelTime now)
{
    const int64_t s = (now - tiles->callStart) / 1000000000;
    if (s >= 3600)
        ZelSceneTextPrintf(&tiles->timer, "%d:%02d:%02d", (int)(s / 3600), (int)(s / 60 % 60), (int)(s % 60));
    else
        ZelSceneTextPrintf(&tiles->timer, "%02d:%02d", (int)(s / 60 % 60), (int)(s % 60));
}

// Toggles a strip and brings its arrows, button image and layout into line, all under tiles->lock.
// An arrow shows only if the strip is open and more tiles lie on that side.
static void StripClick_(ZelConferenceTilesButton* button, void* data)
{
    ZelConferenceTilesStrip* strip = static_cast<ZelConferenceTilesStrip*>(data);
    ZelConferenceTiles* tiles = button->tiles_;
    ZelMutexLock(&tiles->lock);
    const ZelTime now = ZelConferenceTilesNow_(tiles);
    strip->shown = !strip->shown;
    strip->arrows[0].base.visible = strip->arrowVisible[0] = strip->shown && strip->moreLeft;
    strip->arrows[1].base.visible = strip->arrowVisible[1] = strip->shown && strip->moreRight;
    // Clicks in either direction may request refreshes, but at most once in 60 seconds per strip,
    // so rapid toggling does not flood the streams with requests.
    if (now - strip->lastRefresh > 60 * (int64_t)1000000000)
    {
        for (Tile_** t = strip->tiles.begin; t != strip->tiles.end; ++t)
            (*t)->refreshRequested = 1;
        strip->lastRefresh = now;
    }
    ZelConferenceTilesButtonSetImage(button, &tiles->icons[strip->images[strip->shown ? 1 : 0]]);
    if (strip->shown && tiles->barsShown)
        ZelConferenceTilesToggleBars(tiles, now);
    ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_TRUE);
    ZelMutexUnlock(&tiles->lock);
}

// Needs the icons, font, colours, bottom bar group and overlay group to be ready. The button keeps
// the strip's address as click data, so the strip must not move while the button exists. Returns
// false if the button cannot be created, before the vector, text or arrows are constructed.
ZelBool ZelConferenceTilesStripConstruct(ZelConferenceTiles* tiles, ZelConferenceTilesStrip* strip, ZelBool share)
{
    memset(static_cast<void*>(strip), 0, sizeof(*strip));
    strip->tiles_ = tiles;
    strip->isShare = share ? 1 : 0;
    strip->images[0] = share ? 8 : 6;
    strip->images[1] = share ? 9 : 7;
    strip->button = ZelConferenceTilesCreateButton(tiles, StripClick_, strip, share ? 2 : 1);
    if (strip->button == NULL)
        return ZEL_FALSE;
    ZelConferenceTilesButtonSetImage(strip->button, &tiles->icons[strip->images[0]]);
    ZelVectorConstructDefault(&strip->tiles, tiles->allocator);
    ZelSceneTextConstruct(&strip->count, tiles->allocator);
    strip->count.base.pickable = 0;
    ZelTextRun run;
    // Without this run the strip still works, but its count has no text.
    if (ZelTextRunConstruct(&run, "0", &tiles->font, tiles->colors[13], tiles->allocator) != NULL)
    {
        ZelSceneTextAddRun(&strip->count, &run);
        ZelTextRunDestruct(&run);
    }
    ZelSceneGroupAddChild(&tiles->bars[1].group, &strip->count.base);
    for (uint32_t i = 0; i < 2; ++i)
    {
        ZelSceneVideoConstruct(&strip->arrows[i], tiles->allocator);
        strip->arrows[i].base.pickable = 0;
        ZelSceneVideoSetBackgroundAlpha(&strip->arrows[i], 0);
        ZelSceneVideoAddFrame(&strip->arrows[i], &tiles->icons[10 + i]);
        strip->arrows[i].base.visible = 0;
        ZelSceneGroupAddChild(&tiles->overlayGroup, &strip->arrows[i].base);
    }
    // Starting an hour in the past makes the first click pass the 60 second test even if the clock
    // begins at zero.
    strip->lastRefresh = -3600 * (int64_t)1000000000;
    return ZEL_TRUE;
}

// Scene children are taken out of their groups before being destructed, so no group is left
// pointing at a dead object.
void ZelConferenceTilesStripDestruct(ZelConferenceTiles* tiles, ZelConferenceTilesStrip* strip)
{
    for (uint32_t i = 0; i < 2; ++i)
    {
        ZelSceneGroupRemoveChild(&tiles->overlayGroup, &strip->arrows[i].base);
        ZelSceneVideoDestruct(&strip->arrows[i]);
    }
    ZelSceneGroupRemoveChild(&tiles->bars[1].group, &strip->count.base);
    ZelSceneTextDestruct(&strip->count);
    ZelVectorDestruct(&strip->tiles);
    ZelConferenceTilesButtonDestroy(strip->button);
}

// Hands a frame to the stream's tile and updates what depends on its size. A null frame or a
// stream without a tile is ignored.
void ZelConferenceTilesStreamAddFrame(ZelConferenceTilesStream* stream, const ZelVideoFrame* frame)
{
    ZelConferenceTiles* tiles = stream->participant->tiles_;
    ZelMutexLock(&tiles->lock);
    Tile_* tile = stream->tile;
    if (tile != NULL && frame != NULL)
    {
        ZelSceneVideoAddFrame(&tile->video, frame);
        tile->frames++;
        const uint32_t w = ZelVideoFrameGetWidth(frame), h = ZelVideoFrameGetHeight(frame);
        // Cross-multiplying compares aspect ratios without rounding, and 64 bits hold the product.
        // Going from 1280 x 720 to 640 x 360 gives 460800 on both sides, so no new layout is
        // requested. This must run before the stored size is overwritten below.
        const ZelBool aspectChanged = (uint64_t)w * tile->videoHeight != (uint64_t)h * tile->videoWidth;
        if (!tile->hasFrame || aspectChanged)
        {
            if (tile->fit)
                ZelConferenceTilesRequestLayout_(tiles, ZEL_TRUE, ZEL_FALSE);
            if (h > w)
                ZelSceneVideoSetPan(&tile->video, 0.5, 0);
        }
        if (!tile->hasFrame || w != tile->videoWidth || h != tile->videoHeight)
        {
            tile->videoWidth = w;
            tile->videoHeight = h;
            tile->hasFrame = 1;
            ZelSceneVideoSetBackgroundColor(&tile->video, tiles->colors[7]);
            ZelSceneTextPrintf(&tile->texts[ZEL_CONFERENCETILES_TEXT_RESOLUTION], "%u x %u", w, h);
        }
        // A thumbnail request ends at the first frame whose quality is not 1, or at the eighth
        // frame at the latest, so it cannot stay open while frames keep coming.
        if (tile->thumbnailRequested && (++tile->thumbnailFrames >= 8 || ZelVideoFrameGetQuality(frame) != 1))
            ZelConferenceTilesThumbnailEnd_(tiles, tile);
    }
    ZelMutexUnlock(&tiles->lock);
}
